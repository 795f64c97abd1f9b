#include "platform/appkit/NSTextField.h"

#include "platform/appkit/NSTextView.h"
#include "platform/appkit/NSWindow.h"
#include "platform/foundation/NSNotificationCenter.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QPointer>

NSTextFieldCell::NSTextFieldCell()
{
    setAlignment(NSTextAlignmentNatural);
}

void NSTextFieldCell::drawWithFrame(const NSRect& cellFrame, NSView* controlView)
{
    QPainter* painter = currentPainter();
    if (painter && m_drawsBackground) {
        QColor background = qColorFromNSColor(m_backgroundColor.get());
        if (!background.isValid())
            background = (controlView ? controlView->palette() : QApplication::palette()).color(QPalette::Base);
        painter->fillRect(qtRect(cellFrame), background);
    }
    NSCell::drawWithFrame(cellFrame, controlView);
}

void NSTextFieldCell::drawInteriorWithFrame(const NSRect& cellFrame, NSView* controlView)
{
    if (auto* field = dynamic_cast<NSTextField*>(controlView); field && field->currentEditor())
        return; // the field editor shows the text
    const NSAttributedString text = attributedStringValue();
    if (text.string().isEmpty() && !m_placeholder.isEmpty()) {
        NSTextAttributes attributes = text.attributes();
        attributes.foregroundColor = NSColor::colorWithWhite(0.5, 1);
        drawText(m_placeholder, attributes, titleRectForBounds(cellFrame));
        return;
    }
    drawText(text.string(), text.attributes(), titleRectForBounds(cellFrame));
}

NSTextField::NSTextField(const NSRect& frame)
    : NSControl(frame, std::make_unique<NSTextFieldCell>())
{
    ensureFieldEditorMaker();
    setEditable(true);
    setBezeled(true);
    setDrawsBackground(true);
}

NSTextField::~NSTextField()
{
    if (m_editor)
        m_editor->setDelegate(nullptr);
}

NSTextField* NSTextField::labelWithString(const QString& string)
{
    auto* label = new NSTextField();
    label->setEditable(false);
    label->setSelectable(false);
    label->setBezeled(false);
    label->setBordered(false);
    label->setDrawsBackground(false);
    label->setStringValue(string);
    label->sizeToFit();
    return label;
}

NSTextField* NSTextField::textFieldWithString(const QString& string)
{
    auto* field = new NSTextField();
    field->setStringValue(string);
    field->sizeToFit();
    return field;
}

void NSTextField::ensureFieldEditorMaker()
{
    // A maker installed elsewhere stays; once none is installed (its owner removed it), the
    // next text field installs the standard one again.
    if (NSWindow::hasFieldEditorMaker())
        return;
    NSWindow::setFieldEditorMaker([](NSWindow*) -> NSResponder* {
        auto* editor = new NSTextView();
        editor->setFieldEditor(true);
        editor->hide();
        return editor;
    });
}

void NSTextField::setEditable(bool editable)
{
    cell()->setEditable(editable);
    setFocusPolicy(editable || isSelectable() ? Qt::ClickFocus : Qt::NoFocus);
}

void NSTextField::mouseDown(NSEvent*)
{
    if (!isEnabled())
        return;
    if (!isEditable() && !isSelectable())
        return; // a label: the click goes nowhere, as the platform's labels do
    if (NSWindow* window = this->window())
        window->makeFirstResponder(this);
    else
        becomeFirstResponder(); // outside a window (a panel's accessory): edits on its own
}

namespace {

/// The editor of a field outside any window, such as one in a file panel's accessory: its
/// own, made once as a child of the field. Editing ends when the keyboard moves elsewhere,
/// as a window's first-responder change would end it.
NSText* windowlessEditor(NSTextField* field)
{
    static const char* const kName = "lumoraWindowlessFieldEditor";
    if (auto* existing = field->findChild<NSText*>(QString::fromLatin1(kName), Qt::FindDirectChildrenOnly))
        return existing;
    auto* editor = new NSTextView();
    editor->setObjectName(QString::fromLatin1(kName));
    editor->setFieldEditor(true);
    editor->setParent(field);
    editor->hide();
    QPointer<NSTextField> guard(field);
    QObject::connect(qApp, &QApplication::focusChanged, editor, [guard, editor](QWidget*, QWidget* now) {
        if (!guard || guard->currentEditor() != editor || !editor->isVisible())
            return;
        // Nowhere (the application went inactive) ends nothing, nor the click that gives the
        // field itself the keyboard on its way to the editor; another widget does.
        if (!now || now == guard.data() || now == editor || editor->isAncestorOf(now))
            return;
        guard->endEditing();
    });
    return editor;
}

} // namespace

bool NSTextField::becomeFirstResponder()
{
    if (m_editor)
        return true;
    NSWindow* window = this->window();
    if (!isEnabled())
        return false;
    auto* editor = window ? dynamic_cast<NSText*>(window->fieldEditor(true, this)) : windowlessEditor(this);
    if (!editor)
        return false;
    m_editor = editor;
    m_textBeforeEditing = stringValue();
    editor->setDelegate(this);
    editor->setEditable(isEditable());
    editor->setSelectable(true);
    cell()->editWithFrame(cell()->titleRectForBounds(bounds()), this, editor, this);
    setNeedsDisplay(true);
    // The editor, not the field, is first responder while editing.
    QPointer<NSText> guard(editor);
    QMetaObject::invokeMethod(
        editor,
        [guard, window] {
            if (guard && window)
                window->makeFirstResponder(guard.data());
            else if (guard)
                guard->becomeFirstResponder();
        },
        Qt::QueuedConnection);
    return true;
}

void NSTextField::selectText(NSObject*)
{
    if (NSWindow* window = this->window())
        window->makeFirstResponder(this);
    if (m_editor)
        m_editor->selectAll(nullptr);
}

void NSTextField::postTextNotification(const QString& name, NSTextMovement movement)
{
    QVariantMap userInfo;
    userInfo.insert(NSFieldEditorKey, QVariant::fromValue<QObject*>(m_editor));
    if (name == NSControlTextDidEndEditingNotification)
        userInfo.insert(NSTextMovementKey, int(movement));
    const NSNotification notification{name, static_cast<const void*>(this), userInfo};
    if (m_delegate) {
        if (name == NSControlTextDidBeginEditingNotification)
            m_delegate->controlTextDidBeginEditing(notification);
        else if (name == NSControlTextDidChangeNotification)
            m_delegate->controlTextDidChange(notification);
        else
            m_delegate->controlTextDidEndEditing(notification);
    }
    NSNotificationCenter::defaultCenter().postNotification(notification);
}

void NSTextField::textDidBeginEditing(NSText*)
{
    postTextNotification(NSControlTextDidBeginEditingNotification);
}

void NSTextField::textDidChange(NSText*)
{
    postTextNotification(NSControlTextDidChangeNotification);
}

bool NSTextField::textViewDoCommandBySelector(NSTextView* textView, SEL selector)
{
    return m_delegate && m_delegate->controlTextViewDoCommandBySelector(this, textView, selector);
}

void NSTextField::textDidEndEditing(NSText*, SEL endingCommand)
{
    const QString name = QString::fromLatin1(endingCommand.name());
    if (name == "cancelOperation:") {
        finishEditing(NSTextMovementCancel, false);
        return;
    }
    const NSTextMovement movement = name == "insertNewline:" ? NSTextMovementReturn
        : name == "insertTab:"                               ? NSTextMovementTab
        : name == "insertBacktab:"                           ? NSTextMovementBacktab
                                                             : NSTextMovementOther;
    finishEditing(movement, true);
}

void NSTextField::finishEditing(NSTextMovement movement, bool keepText)
{
    NSText* editor = m_editor;
    if (!editor)
        return;
    if (keepText) {
        if (m_delegate && !m_delegate->controlTextShouldEndEditing(this, editor))
            return;
        // A formatter refuses text it cannot read: editing goes on, with a beep.
        if (NSFormatterPtr formatter = this->formatter()) {
            QVariant value;
            if (!editor->string().isEmpty() && !formatter->getObjectValue(&value, editor->string(), nullptr)) {
                NSBeep();
                return;
            }
        }
        cell()->endEditing(editor);
    } else {
        cell()->setStringValue(m_textBeforeEditing);
    }
    postTextNotification(NSControlTextDidEndEditingNotification, movement);
    editor->setDelegate(nullptr);
    editor->hide();
    m_editor = nullptr;
    setNeedsDisplay(true);
    if (NSWindow* window = this->window())
        if (window->firstResponder() == editor || window->firstResponder() == this)
            window->makeFirstResponder(nullptr);
    if (movement == NSTextMovementReturn)
        sendAction(action(), nullptr);
}

bool NSTextField::endEditing()
{
    if (!m_editor)
        return true;
    finishEditing(NSTextMovementOther, true);
    return m_editor == nullptr;
}

void NSTextField::abortEditing()
{
    finishEditing(NSTextMovementCancel, false);
}
