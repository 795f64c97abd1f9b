#pragma once

#include "platform/appkit/NSImage.h"
#include "platform/appkit/NSView.h"

/// The program's logo, shown as its layer's contents; a click on it beeps.
class LogoView : public NSView {
    LM_RESPONDER_NO_ACTIONS(LogoView, NSView)
public:
    explicit LogoView(const NSRect& frame = {});

    NSImagePtr logoImage() const { return m_logoImage; }
    void setLogoImage(NSImagePtr image);

    /// The image named "logo".
    void awakeFromNib() override;
    bool wantsUpdateLayer() const override { return true; }
    /// The layer shows the image's bitmap for the screen's scale.
    void updateLayer() override;
    void mouseDown(NSEvent*) override {}
    void mouseUp(NSEvent* event) override;

private:
    NSImagePtr m_logoImage;
};
