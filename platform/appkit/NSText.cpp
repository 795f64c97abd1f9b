/*
 * Wraps a QPlainTextEdit in an NSView and translates between Qt's editing events and AppKit-style
 * commands and delegate calls. Key presses are caught by an event filter on the editor, mapped to
 * selectors, offered to the delegate if the object is an NSTextView, and otherwise carried out on
 * the editor's text cursor. Keys without a command go on to the Qt editor, which does the ordinary
 * typing. In field editor mode, return, tab, backtab and escape end the editing instead of
 * changing the text. Two flags steer the change notifications: one silences setString, the other
 * marks whether the current editing has been announced.
 */
#include "platform/appkit/NSText.h"

#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSKeyBindings.h"
#include "platform/appkit/NSTextView.h"
#include "platform/appkit/NSWindow.h"

#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>

NSText::NSText(const NSRect& frame)
    : NSView(frame)
    , m_edit(new QPlainTextEdit(this))
{
    m_edit->setFrameShape(QFrame::NoFrame);
    // The editor, not this view, holds the keyboard focus, so its keys can only be seen first
    // through a filter.
    m_edit->installEventFilter(this);
    m_edit->setGeometry(rect());
    QObject::connect(m_edit, &QPlainTextEdit::textChanged, m_edit, [this] {
        if (m_settingString)
            return;
        // Beginning is reported with the first change, not on gaining focus, and always ahead of
        // that change's own notification. becomeFirstResponder rearms it.
        if (!m_began) {
            m_began = true;
            if (m_delegate)
                m_delegate->textDidBeginEditing(this);
        }
        if (m_delegate)
            m_delegate->textDidChange(this);
    });
}

// The editor is a Qt child of this widget, so Qt deletes it.
NSText::~NSText() = default;

QString NSText::string() const
{
    return m_edit->toPlainText();
}

void NSText::setString(const QString& string)
{
    // textChanged is emitted during setPlainText, so the flag keeps the delegate from hearing of
    // text set by code. setPlainText also clears the undo history.
    m_settingString = true;
    m_edit->setPlainText(string);
    m_settingString = false;
}

QFont NSText::font() const
{
    return m_edit->font();
}

void NSText::setFont(const QFont& font)
{
    m_edit->setFont(font);
}

void NSText::setAlignment(NSTextAlignment alignment)
{
    m_alignment = alignment;
    // Alignments other than centre and right are shown as left, while m_alignment keeps the value
    // that was asked for.
    const Qt::Alignment flags = alignment == NSTextAlignmentCenter ? Qt::AlignHCenter
        : alignment == NSTextAlignmentRight                        ? Qt::AlignRight
                                                                   : Qt::AlignLeft;
    // The option is changed as a copy and set back whole, which preserves its other settings, such
    // as the wrap mode.
    QTextOption option = m_edit->document()->defaultTextOption();
    option.setAlignment(flags);
    m_edit->document()->setDefaultTextOption(option);
}

void NSText::applyColors()
{
    QPalette palette = m_edit->palette();
    const QColor text = qColorFromNSColor(m_textColor.get());
    // An invalid colour leaves the palette's present text colour in place.
    if (text.isValid())
        palette.setColor(QPalette::Text, text);
    const QColor background = qColorFromNSColor(m_backgroundColor.get());
    palette.setColor(QPalette::Base, m_drawsBackground ? (background.isValid() ? background : palette.color(QPalette::Base))
                                                       : QColor(Qt::transparent));
    m_edit->setPalette(palette);
}

void NSText::setTextColor(NSColorPtr color)
{
    m_textColor = std::move(color);
    applyColors();
}

void NSText::setBackgroundColor(NSColorPtr color)
{
    m_backgroundColor = std::move(color);
    applyColors();
}

void NSText::setDrawsBackground(bool draws)
{
    m_drawsBackground = draws;
    applyColors();
}

void NSText::setFieldEditor(bool fieldEditor)
{
    m_fieldEditor = fieldEditor;
    // A field editor has no scroll bars, wrapping or margin, so its text starts right at the edge
    // of the rectangle it is placed over.
    const Qt::ScrollBarPolicy policy = fieldEditor ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded;
    m_edit->setVerticalScrollBarPolicy(policy);
    m_edit->setHorizontalScrollBarPolicy(policy);
    m_edit->setLineWrapMode(fieldEditor ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
    m_edit->document()->setDocumentMargin(fieldEditor ? 0 : 4);
}

void NSText::setEditable(bool editable)
{
    m_editable = editable;
    m_edit->setReadOnly(!editable);
}

void NSText::setSelectable(bool selectable)
{
    m_selectable = selectable;
    // Editable wins: editable text gets full interaction even when selectable is false. The flag
    // only decides between selecting and no interaction for read-only text.
    m_edit->setTextInteractionFlags(selectable || m_editable
                                        ? (m_editable ? Qt::TextEditorInteraction : Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard)
                                        : Qt::NoTextInteraction);
}

NSText::Range NSText::selectedRange() const
{
    const QTextCursor cursor = m_edit->textCursor();
    // Start and end are in order whichever way the selection was made: an anchor at 7 with the
    // cursor at 3 gives location 3, length 4.
    return {long(cursor.selectionStart()), long(cursor.selectionEnd() - cursor.selectionStart())};
}

void NSText::setSelectedRange(long location, long length)
{
    QTextCursor cursor = m_edit->textCursor();
    // characterCount includes the closing paragraph separator, so "hello" counts 6 and its last
    // cursor position is 5. Location 3 with length 10 then selects from 3 to 5.
    const int end = int(m_edit->document()->characterCount() - 1);
    cursor.setPosition(std::clamp(int(location), 0, end));
    // The first call placed the anchor; keeping it here makes the span between the two the
    // selection.
    cursor.setPosition(std::clamp(int(location + length), 0, end), QTextCursor::KeepAnchor);
    m_edit->setTextCursor(cursor);
}

void NSText::selectAll(NSObject*)
{
    m_edit->selectAll();
}

void NSText::placeOver(NSView* view, const NSRect& rect)
{
    if (!view)
        return;
    if (superview() != view)
        view->addSubview(this);
    setFrame(rect);
    // Qt keeps a child added to a visible parent hidden until it is shown; raising then puts it
    // above its siblings.
    show();
    raise();
}

void NSText::resizeEvent(QResizeEvent* event)
{
    NSView::resizeEvent(event);
    // No layout manages the editor, so it has to be resized by hand.
    m_edit->setGeometry(rect());
}

bool NSText::becomeFirstResponder()
{
    m_began = false;
    m_edit->setFocus(Qt::OtherFocusReason);
    return true;
}

// The empty selector tells the delegate that no command ended the editing, unlike performCommand,
// which passes the one that did.
bool NSText::resignFirstResponder()
{
    // A field editor that loses the keyboard ends its field's editing.
    if (m_fieldEditor && m_delegate)
        m_delegate->textDidEndEditing(this, SEL());
    return true;
}

SEL NSText::commandForKey(int key, Qt::KeyboardModifiers modifiers)
{
    const bool shift = modifiers & Qt::ShiftModifier;
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The Option form is not among the commands that end a field editor, so it inserts a line
        // break even there.
        return modifiers & Qt::AltModifier ? SEL("insertNewlineIgnoringFieldEditor:") : SEL("insertNewline:");
    case Qt::Key_Escape:
        return SEL("cancelOperation:");
    case Qt::Key_Tab:
        return SEL("insertTab:");
    // Qt reports Shift+Tab as its own key, so the Tab case needs no check of Shift.
    case Qt::Key_Backtab:
        return SEL("insertBacktab:");
    case Qt::Key_Up:
        return shift ? SEL("moveUpAndModifySelection:") : SEL("moveUp:");
    case Qt::Key_Down:
        return shift ? SEL("moveDownAndModifySelection:") : SEL("moveDown:");
    case Qt::Key_Left:
        return shift ? SEL("moveLeftAndModifySelection:") : SEL("moveLeft:");
    case Qt::Key_Right:
        return shift ? SEL("moveRightAndModifySelection:") : SEL("moveRight:");
    case Qt::Key_Home:
        return SEL("moveToBeginningOfDocument:");
    case Qt::Key_End:
        return SEL("moveToEndOfDocument:");
    case Qt::Key_PageUp:
        return SEL("pageUp:");
    case Qt::Key_PageDown:
        return SEL("pageDown:");
    default:
        // An empty selector makes eventFilter pass the key on, which is how ordinary characters
        // reach the editor.
        return SEL();
    }
}

bool NSText::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_edit && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Option combinations follow the standard key bindings (Option+Up is two commands).
        NSEvent ns;
        if ((key->modifiers() & Qt::AltModifier) && NSEvent::fromQt(event, this, window(), &ns)) {
            const QList<SEL> commands = NSStandardKeyBindingCommands(ns);
            if (!commands.isEmpty()) {
                for (const SEL& command : commands)
                    doCommandBySelector(command);
                // Returning true stops the event here; otherwise the Qt editor would act on the
                // same key a second time.
                return true;
            }
        }
        const SEL command = commandForKey(key->key(), key->modifiers());
        if (command) {
            doCommandBySelector(command);
            return true;
        }
    }
    return NSView::eventFilter(watched, event);
}

void NSText::keyDown(NSEvent*)
{
    // Text keys are handled by the Qt editor, which has the focus.
}

void NSText::doCommandBySelector(SEL selector)
{
    // The delegate's callback takes an NSTextView, so a plain NSText goes straight to
    // performCommand. A true answer means the delegate has dealt with the command.
    auto* textView = dynamic_cast<NSTextView*>(this);
    if (m_delegate && textView && m_delegate->textViewDoCommandBySelector(textView, selector))
        return;
    performCommand(selector);
}

void NSText::performCommand(SEL selector)
{
    const QString name = QString::fromLatin1(selector.name());
    if (m_fieldEditor && (name == "insertNewline:" || name == "insertTab:" || name == "insertBacktab:"
                          || name == "cancelOperation:")) {
        if (m_delegate)
            m_delegate->textDidEndEditing(this, selector);
        // The command is consumed even without a delegate, so no line break or tab gets into a
        // field.
        return;
    }
    // Inserting through a QTextCursor bypasses the editor's read-only state, so it has to be
    // checked here.
    if (!m_editable && (name.startsWith(QLatin1String("insertNewline")) || name == "insertTab:"))
        return;
    QTextCursor cursor = m_edit->textCursor();
    // The prefix tests below match both forms of a move, such as moveUp: and
    // moveUpAndModifySelection:, and this suffix alone decides whether the selection grows.
    const bool extend = name.endsWith(QLatin1String("AndModifySelection:"));
    const QTextCursor::MoveMode mode = extend ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor;
    if (name.startsWith(QLatin1String("insertNewline")))
        cursor.insertText(QStringLiteral("\n"));
    else if (name == "insertTab:")
        cursor.insertText(QStringLiteral("\t"));
    else if (name.startsWith(QLatin1String("moveUp")))
        cursor.movePosition(QTextCursor::Up, mode);
    else if (name.startsWith(QLatin1String("moveDown")))
        cursor.movePosition(QTextCursor::Down, mode);
    else if (name.startsWith(QLatin1String("moveLeft")))
        cursor.movePosition(QTextCursor::Left, mode);
    else if (name.startsWith(QLatin1String("moveRight")))
        cursor.movePosition(QTextCursor::Right, mode);
    else if (name == "moveToBeginningOfDocument:")
        cursor.movePosition(QTextCursor::Start);
    else if (name == "moveToEndOfDocument:")
        cursor.movePosition(QTextCursor::End);
    else if (name == "pageUp:" || name == "pageDown:")
        cursor.movePosition(name == "pageUp:" ? QTextCursor::Start : QTextCursor::End);
    else {
        NSView::doCommandBySelector(selector);
        return;
    }
    // textCursor returned a copy, so the visible caret and selection only follow once it is set
    // back.
    m_edit->setTextCursor(cursor);
}
