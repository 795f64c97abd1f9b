#pragma once

#include "platform/appkit/NSTextField.h"

#include <QPointer>

class AdjustmentSlider;

/// The numeric field beside a panel slider. It shows the slider's value, takes a typed value
/// and steps it with the arrow keys by the slider range's step table; every value it commits
/// reaches the slider through forceValue (one change, one undo step). It never keeps the
/// focus after an edit. Typed values are clamped to the slider's range as it is at that
/// moment (ranges may widen after load), and text that is no finite number reads as the
/// slider's current value.
class ParameterTextField : public NSTextField, public NSTextFieldDelegate {
    LM_RESPONDER_NO_ACTIONS(ParameterTextField, NSTextField)
public:
    explicit ParameterTextField(const NSRect& frame = {});
    ~ParameterTextField() override;

    AdjustmentSlider* slider() const { return m_slider.data(); }
    void setSlider(AdjustmentSlider* slider) { m_slider = slider; }
    NSView* trueNextKeyView() const { return m_trueNextKeyView.data(); }

    /// What loading from the interface does: own delegate, clear background, label colour,
    /// selectable but not editable, remembers the next key view.
    void awakeFromNib();

    /// The number clamped to the slider's current range; absent → the slider's value; without
    /// a slider the number unchanged (or absent).
    QVariant rangeCheck(const QVariant& number) const;

    bool acceptsFirstResponder() const override { return true; }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;

    // NSTextDelegate / NSTextFieldDelegate
    void textDidEndEditing(NSText* text, SEL endingCommand) override;
    bool controlTextViewDoCommandBySelector(NSControl* control, NSTextView* textView, SEL selector) override;

    /// 0.2 s later: makes `view` (a field that is enabled) edit with everything selected.
    static void activateTextField(NSView* view);

private:
    /// The field's text parsed and range-checked; the slider's value when it cannot be read.
    double typedValue(const QString& text) const;
    /// Clamps, hands a changed value to the slider and shows it in the editor.
    void commit(double value, NSText* editor);
    void styleEditor(NSText* editor);

    QPointer<AdjustmentSlider> m_slider;
    QPointer<NSView> m_trueNextKeyView;
};
