#pragma once

#include "platform/appkit/NSAttributedString.h"
#include "platform/appkit/NSView.h"

class NSText;
class NSTextView;
class QPlainTextEdit;

/// What a text object tells its delegate (the edited control, for the field editor).
class NSTextDelegate {
public:
    virtual ~NSTextDelegate() = default;
    virtual void textDidBeginEditing(NSText*) {}
    virtual void textDidChange(NSText*) {}
    virtual void textDidEndEditing(NSText*, SEL endingCommand) { (void)endingCommand; }
    /// textView:doCommandBySelector: — YES when the delegate performed the command itself.
    virtual bool textViewDoCommandBySelector(NSTextView*, SEL) { return false; }
};

/// Editable plain text over a QPlainTextEdit that fills the view. Keys that are commands on
/// the platform (Return, Escape, Tab, arrows, Home, End, page keys) become selectors
/// ("insertNewline:", "cancelOperation:", "insertTab:", "moveUp:", …) that the delegate may
/// take before the default runs; other keys edit the text.
class NSText : public NSView {
    LM_RESPONDER_NO_ACTIONS(NSText, NSView)
public:
    explicit NSText(const NSRect& frame = {});
    ~NSText() override;

    QString string() const;
    void setString(const QString& string);
    QFont font() const;
    void setFont(const QFont& font);
    NSTextAlignment alignment() const { return m_alignment; }
    void setAlignment(NSTextAlignment alignment);
    NSColorPtr textColor() const { return m_textColor; }
    void setTextColor(NSColorPtr color);
    NSColorPtr backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(NSColorPtr color);
    bool drawsBackground() const { return m_drawsBackground; }
    void setDrawsBackground(bool draws);
    bool isEditable() const { return m_editable; }
    void setEditable(bool editable);
    bool isSelectable() const { return m_selectable; }
    void setSelectable(bool selectable);
    /// A field editor ends editing on Return and Tab instead of inserting them.
    bool isFieldEditor() const { return m_fieldEditor; }
    /// A field editor shows one line without scroll bars.
    void setFieldEditor(bool fieldEditor);
    NSTextDelegate* delegate() const { return m_delegate; }
    void setDelegate(NSTextDelegate* delegate) { m_delegate = delegate; }

    /// Location and length, in UTF-16 units.
    struct Range {
        long location = 0;
        long length = 0;
    };
    Range selectedRange() const;
    void setSelectedRange(long location, long length);
    void selectAll(NSObject* sender);

    /// Puts the editor over `rect` of `view` (in its coordinates) and shows it.
    void placeOver(NSView* view, const NSRect& rect);

    bool acceptsFirstResponder() const override { return m_selectable || m_editable; }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    void doCommandBySelector(SEL selector) override;
    void keyDown(NSEvent* event) override;

    /// The Qt editor, for layout and tests.
    QPlainTextEdit* textEdit() const { return m_edit; }
    /// The platform's selector for a key with modifiers, or the null selector for text.
    static SEL commandForKey(int key, Qt::KeyboardModifiers modifiers);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    /// The default of a command nobody took.
    virtual void performCommand(SEL selector);
    void applyColors();

private:
    QPlainTextEdit* m_edit = nullptr;
    NSTextDelegate* m_delegate = nullptr;
    NSTextAlignment m_alignment = NSTextAlignmentNatural;
    NSColorPtr m_textColor;
    NSColorPtr m_backgroundColor;
    bool m_drawsBackground = true;
    bool m_editable = true;
    bool m_selectable = true;
    bool m_fieldEditor = false;
    bool m_settingString = false;
    bool m_began = false;
};
