/*
 * Funnels key equivalents and programmatic clicks into one path: performKeyEquivalent() checks the
 * event and calls performClick(), which flashes the highlight and ends in clickFinished(). Title,
 * image and state rules live in the button cell. The factory methods configure a button, wire its
 * target and action, and size it last so the fit covers its content.
 */
#include "platform/appkit/NSButton.h"

#include "platform/appkit/NSEvent.h"

#include <QCoreApplication>
#include <QEventLoop>

NSButton::NSButton(const NSRect& frame)
    : NSControl(frame, std::make_unique<NSButtonCell>())
{
}

NSButton* NSButton::buttonWithTitle(const QString& title, NSResponder* target, SEL action)
{
    auto* button = new NSButton();
    button->setTitle(title);
    button->setTarget(target);
    button->setAction(action);
    button->sizeToFit();
    return button;
}

NSButton* NSButton::checkboxWithTitle(const QString& title, NSResponder* target, SEL action)
{
    auto* button = new NSButton();
    button->setButtonType(NSButtonTypeSwitch);
    button->setTitle(title);
    button->setTarget(target);
    button->setAction(action);
    button->sizeToFit();
    return button;
}

NSButton* NSButton::buttonWithImage(NSImagePtr image, NSResponder* target, SEL action)
{
    auto* button = new NSButton();
    button->setImage(std::move(image));
    button->setImagePosition(NSImageOnly);
    button->setTarget(target);
    button->setAction(action);
    button->sizeToFit();
    return button;
}

void NSButton::setTitle(const QString& title)
{
    buttonCell()->setTitle(title);
}

void NSButton::setAttributedTitle(const NSAttributedString& title)
{
    buttonCell()->setAttributedTitle(title);
}

void NSButton::setImage(NSImagePtr image)
{
    buttonCell()->setImage(std::move(image));
}

// Does nothing when the cell keeps no state. A radio is only ever turned on by its own click, so
// clicking a selected one leaves it on; its group matches on the action alone, not the target.
// Other buttons take the cell's next state.
void NSButton::advanceState()
{
    NSButtonCell* buttonCell = this->buttonCell();
    if (!buttonCell->keepsState())
        return;
    if (buttonCell->buttonType() == NSButtonTypeRadio) {
        setState(NSControlStateValueOn);
        // Radios of one action in one superview form a group.
        if (NSView* parent = superview())
            for (NSView* sibling : parent->subviews())
                if (auto* radio = dynamic_cast<NSButton*>(sibling); radio && radio != this
                    && radio->buttonType() == NSButtonTypeRadio && radio->action() == action())
                    radio->setState(NSControlStateValueOff);
        return;
    }
    setState(buttonCell->nextState());
}

void NSButton::clickFinished()
{
    // Advances first so that NSControl's part of the click already sees the new state.
    advanceState();
    NSControl::clickFinished();
}

void NSButton::performClick(NSObject*)
{
    if (!isEnabled())
        return;
    setHighlighted(true);
    // repaint() draws at once; a queued update would run only after the highlight had been
    // cleared.
    repaint();
    setHighlighted(false);
    clickFinished();
}

bool NSButton::performKeyEquivalent(NSEvent* event)
{
    if (!event || m_keyEquivalent.isEmpty() || !isEnabled() || isHiddenOrHasHiddenAncestor())
        return false;
    const NSEventModifierFlags relevant = NSEventModifierFlagShift | NSEventModifierFlagControl
        | NSEventModifierFlagOption | NSEventModifierFlagCommand;
    // These four modifiers must match exactly: with a Command mask, Command+Shift is refused,
    // while flags outside `relevant` are ignored.
    if ((event->modifierFlags() & relevant) != (m_keyMask & relevant))
        return false;
    // Letter case is ignored below, so "s" matches "S"; Shift was already settled by the mask.
    const QString key = event->charactersIgnoringModifiers();
    // Return and the keypad's Enter both press the default button.
    const bool matches = key == m_keyEquivalent
        || (m_keyEquivalent == QStringLiteral("\r") && key == QString(QChar(NSEnterCharacter)))
        || key.compare(m_keyEquivalent, Qt::CaseInsensitive) == 0;
    if (!matches)
        return false;
    performClick(this);
    return true;
}
