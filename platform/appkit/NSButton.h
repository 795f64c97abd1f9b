#pragma once

#include "platform/appkit/NSButtonCell.h"
#include "platform/appkit/NSControl.h"
#include "platform/appkit/NSEvent.h"

/// A push button, check box, radio button or on/off button. A click inside changes the state
/// as the button type says (on/off types advance through nextState, radios turn their
/// siblings with the same action off) and then sends the action. A key equivalent ("\r" for
/// the default button) clicks it from the keyboard.
class NSButton : public NSControl {
    LM_RESPONDER_NO_ACTIONS(NSButton, NSControl)
public:
    explicit NSButton(const NSRect& frame = {});
    static NSButton* buttonWithTitle(const QString& title, NSResponder* target, SEL action);
    static NSButton* checkboxWithTitle(const QString& title, NSResponder* target, SEL action);
    static NSButton* buttonWithImage(NSImagePtr image, NSResponder* target, SEL action);

    NSButtonCell* buttonCell() const { return static_cast<NSButtonCell*>(cell()); }

    QString title() const { return buttonCell()->title(); }
    void setTitle(const QString& title);
    NSAttributedString attributedTitle() const { return buttonCell()->attributedTitle(); }
    void setAttributedTitle(const NSAttributedString& title);
    QString alternateTitle() const { return buttonCell()->alternateTitle(); }
    void setAlternateTitle(const QString& title) { buttonCell()->setAlternateTitle(title); }
    NSImagePtr image() const { return buttonCell()->image(); }
    void setImage(NSImagePtr image);
    NSImagePtr alternateImage() const { return buttonCell()->alternateImage(); }
    void setAlternateImage(NSImagePtr image) { buttonCell()->setAlternateImage(std::move(image)); }
    NSCellImagePosition imagePosition() const { return buttonCell()->imagePosition(); }
    void setImagePosition(NSCellImagePosition position) { buttonCell()->setImagePosition(position); }
    NSButtonType buttonType() const { return buttonCell()->buttonType(); }
    void setButtonType(NSButtonType type) { buttonCell()->setButtonType(type); }
    NSBezelStyle bezelStyle() const { return buttonCell()->bezelStyle(); }
    void setBezelStyle(NSBezelStyle style) { buttonCell()->setBezelStyle(style); }
    bool isBordered() const { return cell()->isBordered(); }
    void setBordered(bool bordered) { cell()->setBordered(bordered); }

    NSControlStateValue state() const { return cell()->state(); }
    void setState(NSControlStateValue state) { cell()->setState(state); }
    bool allowsMixedState() const { return cell()->allowsMixedState(); }
    void setAllowsMixedState(bool allows) { cell()->setAllowsMixedState(allows); }

    QString keyEquivalent() const { return m_keyEquivalent; }
    void setKeyEquivalent(const QString& key) { m_keyEquivalent = key; }
    NSEventModifierFlags keyEquivalentModifierMask() const { return m_keyMask; }
    void setKeyEquivalentModifierMask(NSEventModifierFlags mask) { m_keyMask = mask; }

    /// Highlights, changes the state as a click would, and sends the action.
    void performClick(NSObject* sender) override;
    bool performKeyEquivalent(NSEvent* event) override;

protected:
    void clickFinished() override;
    /// The state change of a click.
    void advanceState();

private:
    QString m_keyEquivalent;
    NSEventModifierFlags m_keyMask = 0;
};
