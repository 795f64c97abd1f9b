#pragma once

#include "LumoraExtension/shell/TextButton.h"

/// A slider's title: a double click resets the slider, any other click is the button's.
class ResettableTextField : public TextButton {
    LM_RESPONDER_NO_ACTIONS(ResettableTextField, TextButton)
public:
    explicit ResettableTextField(const NSRect& frame = {});

    /// The slider to reset, held weakly; it answers the "reset" action.
    NSResponder* adjustmentSlider() const { return m_adjustmentSlider.get(); }
    void setAdjustmentSlider(NSResponder* slider) { m_adjustmentSlider = slider; }

    void mouseDown(NSEvent* event) override;

private:
    NSWeakResponder m_adjustmentSlider;
};
