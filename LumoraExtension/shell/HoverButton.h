#pragma once

#include "LumoraExtension/shell/MomentaryImageButton.h"

/// A two-click toggle: the pressing click fires the action highlighted, the next click (or
/// the pointer leaving meanwhile) fires it again unhighlighted. Mouse-up does nothing.
class HoverButton : public MomentaryImageButton {
    LM_RESPONDER_NO_ACTIONS(HoverButton, MomentaryImageButton)
public:
    explicit HoverButton(const NSRect& frame = {});
    void mouseDown(NSEvent* event) override;
    void mouseUp(NSEvent*) override {}
    void mouseExited(NSEvent* event) override;
};
