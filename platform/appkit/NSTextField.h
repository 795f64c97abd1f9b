#pragma once

#include "platform/appkit/NSControl.h"
#include "platform/appkit/NSText.h"
#include "platform/foundation/NSNotificationCenter.h"

class NSTextField;
class NSTextView;

inline const QString NSControlTextDidBeginEditingNotification = QStringLiteral("NSControlTextDidBeginEditingNotification");
inline const QString NSControlTextDidChangeNotification = QStringLiteral("NSControlTextDidChangeNotification");
inline const QString NSControlTextDidEndEditingNotification = QStringLiteral("NSControlTextDidEndEditingNotification");
/// userInfo key of the text notifications: the field editor, a QObject* (an NSTextView).
inline const QString NSFieldEditorKey = QStringLiteral("NSFieldEditor");
/// userInfo key of the end-of-editing notification: how editing ended (NSTextMovement).
inline const QString NSTextMovementKey = QStringLiteral("NSTextMovement");
enum NSTextMovement : int {
    NSTextMovementOther = 0,
    NSTextMovementTab = 0x11,
    NSTextMovementBacktab = 0x12,
    NSTextMovementReturn = 0x10,
    NSTextMovementCancel = 0x17,
};

/// A text field's delegate; every method is optional. The notifications' object is the
/// field, their userInfo holds the field editor under "NSFieldEditor".
class NSTextFieldDelegate {
public:
    virtual ~NSTextFieldDelegate() = default;
    virtual void controlTextDidBeginEditing(const NSNotification&) {}
    virtual void controlTextDidChange(const NSNotification&) {}
    virtual void controlTextDidEndEditing(const NSNotification&) {}
    /// control:textShouldEndEditing: — NO keeps the editor open.
    virtual bool controlTextShouldEndEditing(NSControl*, NSText*) { return true; }
    /// control:textView:doCommandBySelector: — YES when the delegate did the command.
    virtual bool controlTextViewDoCommandBySelector(NSControl*, NSTextView*, SEL) { return false; }
};

/// The text field's cell: the text, placeholder, background and bezel.
class NSTextFieldCell : public NSCell {
public:
    NSTextFieldCell();
    QString placeholderString() const { return m_placeholder; }
    void setPlaceholderString(const QString& placeholder) { m_placeholder = placeholder; update(); }
    bool drawsBackground() const { return m_drawsBackground; }
    void setDrawsBackground(bool draws) { m_drawsBackground = draws; update(); }
    NSColorPtr backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(NSColorPtr color) { m_backgroundColor = std::move(color); update(); }
    void drawWithFrame(const NSRect& cellFrame, NSView* controlView) override;
    void drawInteriorWithFrame(const NSRect& cellFrame, NSView* controlView) override;

private:
    QString m_placeholder;
    bool m_drawsBackground = false;
    NSColorPtr m_backgroundColor;
};

/// A label or an editable field. While it edits, the window's field editor (an NSTextView,
/// first responder meanwhile) lies over it: the field is the editor's delegate, turns its
/// calls into the text notifications and the delegate calls above, and passes the editor's
/// commands to control:textView:doCommandBySelector: before their defaults (Return and Tab
/// end editing, Return also sends the action; Escape ends it, restoring the text).
class NSTextField : public NSControl, public NSTextDelegate {
    LM_RESPONDER_NO_ACTIONS(NSTextField, NSControl)
public:
    explicit NSTextField(const NSRect& frame = {});
    ~NSTextField() override;
    static NSTextField* labelWithString(const QString& string);
    static NSTextField* textFieldWithString(const QString& string);

    NSTextFieldCell* textFieldCell() const { return static_cast<NSTextFieldCell*>(cell()); }
    NSTextFieldDelegate* delegate() const { return m_delegate; }
    void setDelegate(NSTextFieldDelegate* delegate) { m_delegate = delegate; }

    bool isEditable() const { return cell()->isEditable(); }
    void setEditable(bool editable);
    bool isSelectable() const { return cell()->isSelectable(); }
    void setSelectable(bool selectable) { cell()->setSelectable(selectable); }
    bool isBordered() const { return cell()->isBordered(); }
    void setBordered(bool bordered) { cell()->setBordered(bordered); }
    bool isBezeled() const { return cell()->isBezeled(); }
    void setBezeled(bool bezeled) { cell()->setBezeled(bezeled); }
    bool drawsBackground() const { return textFieldCell()->drawsBackground(); }
    void setDrawsBackground(bool draws) { textFieldCell()->setDrawsBackground(draws); }
    NSColorPtr backgroundColor() const { return textFieldCell()->backgroundColor(); }
    void setBackgroundColor(NSColorPtr color) { textFieldCell()->setBackgroundColor(std::move(color)); }
    NSColorPtr textColor() const { return cell()->textColor(); }
    void setTextColor(NSColorPtr color) { cell()->setTextColor(std::move(color)); }
    QString placeholderString() const { return textFieldCell()->placeholderString(); }
    void setPlaceholderString(const QString& placeholder) { textFieldCell()->setPlaceholderString(placeholder); }

    /// The field editor while this field edits, else nullptr.
    NSText* currentEditor() const { return m_editor; }
    /// Starts editing with everything selected.
    void selectText(NSObject* sender);
    /// Ends editing, keeping the typed text.
    bool endEditing();
    /// Ends editing and puts back the text editing started from.
    void abortEditing();

    bool acceptsFirstResponder() const override { return isEditable() || isSelectable(); }
    bool becomeFirstResponder() override;
    void mouseDown(NSEvent* event) override;

    // NSTextDelegate (the field editor's calls).
    void textDidBeginEditing(NSText* text) override;
    void textDidChange(NSText* text) override;
    void textDidEndEditing(NSText* text, SEL endingCommand) override;
    bool textViewDoCommandBySelector(NSTextView* textView, SEL selector) override;

    /// Installs the window's field editor maker (an NSTextView set up as field editor).
    static void ensureFieldEditorMaker();

private:
    void postTextNotification(const QString& name, NSTextMovement movement = NSTextMovementOther);
    void finishEditing(NSTextMovement movement, bool keepText);

    NSTextFieldDelegate* m_delegate = nullptr;
    NSText* m_editor = nullptr;
    QString m_textBeforeEditing;
};
