#pragma once

#include "platform/appkit/NSButton.h"

class HoverTracker;

/// A button that fires on press and again when the press ends (mouse-up, or the pointer
/// leaving while pressed, whichever comes first). The target tells the two apart by the
/// button's highlighted state.
class MomentaryImageButton : public NSButton {
    LM_RESPONDER_NO_ACTIONS(MomentaryImageButton, NSButton)
public:
    explicit MomentaryImageButton(const NSRect& frame = {});

    /// Takes the action over from the interface file, so the ordinary click fires nothing,
    /// and starts tracking the pointer over the bounds.
    void awakeFromNib() override;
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
    HoverTracker* m_tracker = nullptr;
};
