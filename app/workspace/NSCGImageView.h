#pragma once

#include "LumoraExtension/foundation/NSCGImage.h"
#include "platform/appkit/NSView.h"

/// Draws one image: filling the view (centred, possibly overflowing) when asked, else
/// aspect-fitted and centred. Main thread.
class NSCGImageView : public NSView {
    LM_RESPONDER_NO_ACTIONS(NSCGImageView, NSView)
public:
    explicit NSCGImageView(const NSRect& frame = {});
    void awakeFromNib() { m_fillImageInView = true; }
    const NSCGImagePtr& nsCGImage() const { return m_image; }
    void setNsCGImage(const NSCGImagePtr& image);
    bool fillImageInView() const { return m_fillImageInView; }
    void setFillImageInView(bool fill) { m_fillImageInView = fill; }
    void prepareForReuse() { setNsCGImage(nullptr); }
    /// Where drawRect: puts the image in the bounds; zero without an image.
    NSRect imageRect() const;
    void drawRect(const NSRect& dirtyRect) override;

private:
    NSCGImagePtr m_image;
    bool m_fillImageInView = false;
};
