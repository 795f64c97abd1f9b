#pragma once

#include "platform/appkit/NSButton.h"

#include <memory>

class NSTrackingArea;

/// A button that fires on press and again when the press ends (mouse-up, or the pointer
/// leaving while pressed, whichever comes first). The target tells the two apart by the
/// button's highlighted state.
class MomentaryImageButton : public NSButton {
    LM_RESPONDER_NO_ACTIONS(MomentaryImageButton, NSButton)
public:
    explicit MomentaryImageButton(const NSRect& frame = {});

    /// Takes the action over from the interface file, so the ordinary click fires nothing,
    /// and adds a tracking area over the bounds for entering and leaving in the key window.
    void awakeFromNib() override;
    /// Moves the tracking area onto the new bounds after a resize.
    void updateTrackingAreas() override;
    const std::shared_ptr<NSTrackingArea>& trackingArea() const { return m_trackingArea; }
    SEL saveAction() const { return m_saveAction; }
    bool isMouseDown() const { return m_mouseDown; }

    /// Sends the saved action to the target on the next pass of the main queue, and shows
    /// `pressed` as the highlight. The keyboard drives the button through it too.
    void performMomentaryAction(bool pressed);

    void mouseDown(NSEvent* event) override;
    void mouseUp(NSEvent* event) override;
    void mouseExited(NSEvent* event) override;

protected:
    void sendSavedActionSoon();

    SEL m_saveAction;
    bool m_mouseDown = false;
    std::shared_ptr<NSTrackingArea> m_trackingArea;
};
