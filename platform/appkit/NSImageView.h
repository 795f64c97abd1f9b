#pragma once

#include "platform/appkit/NSControl.h"

enum NSImageScaling : int {
    NSImageScaleProportionallyDown = 0,
    NSImageScaleAxesIndependently = 1,
    NSImageScaleNone = 2,
    NSImageScaleProportionallyUpOrDown = 3,
};

/// A control showing an image, centred and scaled as `imageScaling` says.
class NSImageView : public NSControl {
    LM_RESPONDER_NO_ACTIONS(NSImageView, NSControl)
public:
    explicit NSImageView(const NSRect& frame = {});
    static NSImageView* imageViewWithImage(NSImagePtr image);

    NSImagePtr image() const { return cell()->image(); }
    void setImage(NSImagePtr image) { cell()->setImage(std::move(image)); }
    NSImageScaling imageScaling() const { return m_scaling; }
    void setImageScaling(NSImageScaling scaling);
    bool isEditable() const { return false; }

    /// Where the image is drawn within `bounds`, in the view's coordinates.
    static NSRect imageRectForBounds(const NSRect& bounds, const NSSize& imageSize, NSImageScaling scaling);

    void drawRect(const NSRect& dirtyRect) override;

private:
    NSImageScaling m_scaling = NSImageScaleProportionallyDown;
};
