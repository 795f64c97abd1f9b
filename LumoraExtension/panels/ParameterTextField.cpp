/*
 * Lets a number be typed or stepped in a text field and passes the result to the attached slider.
 * Key commands arrive in controlTextViewDoCommandBySelector, which works out a target and hands it
 * to commit; the end of an edit arrives in textDidEndEditing, which reads the text through
 * typedValue. Both ways end in the slider's forceValue, after which a QPointer to the field is
 * tested, because the change may delete the field. Focus changes are queued on the main queue
 * rather than made inside the editing callbacks.
 */
#include "LumoraExtension/panels/ParameterTextField.h"

#include "LumoraExtension/panels/AdjustmentSlider.h"
#include "LumoraExtension/panels/ParameterSteps.h"
#include "LumoraExtension/shell/ThemeManager.h"
#include "platform/appkit/NSText.h"
#include "platform/appkit/NSTextView.h"
#include "platform/appkit/NSWindow.h"
#include "platform/dispatch/Dispatch.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::int64_t kActivationDelay = 200 * 1000 * 1000; // 0.2 s

// Deferred so that the current end-of-edit handling finishes before the focus moves. The field may
// be gone by then, hence the QPointer.
void clearFirstResponderSoon(QPointer<ParameterTextField> field)
{
    dispatch_async(dispatch_get_main_queue(), [field] {
        if (field && field->window())
            field->window()->makeFirstResponder(nullptr);
    });
}

} // namespace

ParameterTextField::ParameterTextField(const NSRect& frame) : NSTextField(frame) { awakeFromNib(); }

ParameterTextField::~ParameterTextField() = default;

void ParameterTextField::awakeFromNib()
{
    setDelegate(this);
    setBezeled(false);
    setBordered(false);
    setDrawsBackground(true);
    setBackgroundColor(NSColor::clearColor());
    if (NSColorPtr color = ThemeManager::sharedThemeManager().colorForKey(QStringLiteral("Label Text Field Text Color")))
        setTextColor(color);
    setEditable(false);
    setSelectable(true);
    // Kept so that becomeFirstResponder can restore the link if something has changed it
    // meanwhile.
    m_trueNextKeyView = nextKeyView();
}

// For a slider from 0 to 10, 12 gives 10 and -3 gives 0, while 7 comes back as the original
// variant. An invalid variant stays invalid only when there is no slider to supply a value.
QVariant ParameterTextField::rangeCheck(const QVariant& number) const
{
    QVariant value = number;
    if (!value.isValid()) {
        if (!m_slider)
            return {};
        value = double(m_slider->floatValue());
    }
    if (!m_slider)
        return value;
    const double v = value.toDouble();
    const double c = std::min(m_slider->maxValue(), std::max(m_slider->minValue(), v));
    return c != v ? QVariant(c) : value;
}

double ParameterTextField::typedValue(const QString& text) const
{
    QVariant parsed;
    if (formatter() && !formatter()->getObjectValue(&parsed, text, nullptr))
        parsed = QVariant();
    else if (!formatter()) {
        bool ok = false;
        const double number = text.toDouble(&ok);
        if (ok && std::isfinite(number))
            parsed = number;
    }
    return rangeCheck(parsed).toDouble();
}

bool ParameterTextField::becomeFirstResponder()
{
    // The field turns editable the first time it is edited and stays so.
    setEditable(true);
    setBackgroundColor(NSColor::clearColor());
    if (m_trueNextKeyView)
        setNextKeyView(m_trueNextKeyView);
    const bool became = NSTextField::becomeFirstResponder();
    // Styled after the base call, because the editor is looked up once the field has taken the
    // focus.
    if (NSText* editor = currentEditor())
        styleEditor(editor);
    return became;
}

bool ParameterTextField::resignFirstResponder()
{
    setBackgroundColor(NSColor::clearColor());
    return true;
}

void ParameterTextField::styleEditor(NSText* editor)
{
    editor->setDrawsBackground(true);
    editor->setBackgroundColor(NSColor::blackColor());
    editor->setTextColor(NSColor::whiteColor());
    editor->setEditable(true);
}

void ParameterTextField::textDidEndEditing(NSText* text, SEL endingCommand)
{
    // Cancelling skips the block below, so the typed text never reaches the slider.
    const bool cancelled = QString::fromLatin1(endingCommand.name()) == QLatin1String("cancelOperation:");
    QPointer<ParameterTextField> self(this);
    if (!cancelled && text) {
        // Unreadable text shows the slider's value again instead of holding the editor open.
        const double value = typedValue(text->string());
        // The editor text is replaced before the base class ends the edit, so that the base class
        // sees the clamped and formatted number rather than what was typed.
        text->setString(formatter() ? formatter()->stringForObjectValue(value) : QString::number(value));
        if (m_slider)
            m_slider->forceValue(value);
        if (!self)
            return;
    }
    NSTextField::textDidEndEditing(text, endingCommand);
    if (self)
        clearFirstResponderSoon(self);
}

void ParameterTextField::commit(double value, NSText* editor)
{
    if (!m_slider)
        return;
    const double clamped = value < m_slider->minValue() ? m_slider->minValue()
        : value > m_slider->maxValue()                 ? m_slider->maxValue()
                                                       : value;
    // An unchanged value stops here, so pressing Up at the maximum makes no new change.
    if (clamped == m_slider->doubleValue())
        return;
    QPointer<ParameterTextField> self(this);
    m_slider->forceValue(clamped);
    if (!self || !editor)
        return;
    const double shown = rangeCheck(clamped).toDouble();
    editor->setString(formatter() ? formatter()->stringForObjectValue(shown) : QString::number(shown));
}

// Returns true when the command has been dealt with here, false to leave it to the default
// handling. Tab and Shift+Tab do both: they schedule the neighbouring field and still return
// false, so the normal end of the edit takes place.
bool ParameterTextField::controlTextViewDoCommandBySelector(NSControl*, NSTextView* textView, SEL selector)
{
    const QString command = QString::fromLatin1(selector.name());
    if (command == QLatin1String("insertTab:")) {
        activateTextField(nextKeyView());
        return false;
    }
    if (command == QLatin1String("insertBacktab:")) {
        activateTextField(previousKeyView());
        return false;
    }
    if (!m_slider)
        return false;

    // A range of 100 gives step 1 and factor 10: moveUp adds 1, moveBackward 0.1 and
    // moveUpAndModifySelection 10. A range of 2 gives step 0.1 and factor 2, so the same commands
    // add 0.1, 0.01 and 0.2. Targets may overshoot the range, as commit clamps them.
    const double value = m_slider->doubleValue();
    const double range = m_slider->maxValue() - m_slider->minValue();
    const double step = parameterStepForRange(range);
    const double factor = parameterLargeStepFactor(range);
    double target = 0;
    if (command == QLatin1String("moveUp:"))
        target = parameterSteppedValue(value, step);
    else if (command == QLatin1String("moveDown:"))
        target = parameterSteppedValue(value, -step);
    else if (command == QLatin1String("moveBackward:"))
        target = parameterSteppedValue(value, step / 10);
    else if (command == QLatin1String("moveForward:"))
        target = parameterSteppedValue(value, -step / 10);
    else if (command == QLatin1String("moveUpAndModifySelection:"))
        target = parameterSteppedValue(value, step * factor);
    else if (command == QLatin1String("moveDownAndModifySelection:"))
        target = parameterSteppedValue(value, -step * factor);
    else if (command == QLatin1String("moveParagraphBackwardAndModifySelection:"))
        target = std::round(value + 1);
    else if (command == QLatin1String("moveParagraphForwardAndModifySelection:"))
        target = std::round(value - 1);
    else if (command == QLatin1String("scrollToBeginningOfDocument:")
             || command == QLatin1String("moveToBeginningOfDocument:"))
        target = m_slider->minValue();
    else if (command == QLatin1String("scrollToEndOfDocument:") || command == QLatin1String("moveToEndOfDocument:"))
        target = m_slider->maxValue();
    else if (command == QLatin1String("moveToBeginningOfParagraph:")
             || command == QLatin1String("moveToEndOfParagraph:"))
        return true; // the second half of Option+Up/Down
    else if (command == QLatin1String("insertNewline:")) {
        // Narrowed to float before comparing, so that typing 0.1 matches a slider value that has
        // been through single precision. An equal value returns false and leaves Return to the
        // default handling.
        const double typed = double(float(typedValue(textView ? textView->string() : stringValue())));
        if (typed == value)
            return false;
        QPointer<NSTextView> editor(textView);
        // Selects the text after the commit below has rewritten it; the editor may be deleted
        // during the delay.
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, kActivationDelay), dispatch_get_main_queue(), [editor] {
            if (editor)
                editor->selectAll(nullptr);
        });
        target = typed;
    } else
        return false;
    commit(target, textView);
    return true;
}

// Null, a view that is not a text field and a disabled field are ignored, so callers can pass a
// key view unchecked.
void ParameterTextField::activateTextField(NSView* view)
{
    auto* field = dynamic_cast<NSTextField*>(view);
    if (!field || !field->isEnabled())
        return;
    QPointer<NSTextField> guard(field);
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, kActivationDelay), dispatch_get_main_queue(), [guard] {
        // Tested again because the field can be deleted or leave its window during the delay.
        if (!guard || !guard->window())
            return;
        guard->setEditable(true);
        guard->window()->makeFirstResponder(guard);
        if (NSText* editor = guard->currentEditor())
            editor->selectAll(nullptr);
    });
}
