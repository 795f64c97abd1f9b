#include "platform/appkit/NSTextView.h"

#include "platform/appkit/NSControl.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextDocument>

NSTextFinder::NSTextFinder() = default;

NSTextFinder::~NSTextFinder()
{
    delete m_bar;
}

bool NSTextFinder::isFindBarVisible() const
{
    return m_bar && m_bar->isVisible();
}

bool NSTextFinder::validateAction(NSTextFinderAction action) const
{
    if (!m_client)
        return false;
    return action == NSTextFinderActionShowFindInterface || action == NSTextFinderActionHideFindInterface
        || ((action == NSTextFinderActionNextMatch || action == NSTextFinderActionPreviousMatch) && m_field
            && !m_field->text().isEmpty());
}

bool NSTextFinder::findMatch(const QString& text, bool forward)
{
    if (!m_client || text.isEmpty())
        return false;
    QPlainTextEdit* edit = m_client->textEdit();
    QTextDocument* document = edit->document();
    const QTextCursor current = edit->textCursor();
    const QTextDocument::FindFlags flags = forward ? QTextDocument::FindFlags() : QTextDocument::FindBackward;
    QTextCursor found = document->find(text, forward ? current.selectionStart() + (current.hasSelection() ? 1 : 0)
                                                     : current.selectionStart(), flags);
    if (found.isNull()) // wrap around
        found = document->find(text, forward ? 0 : document->characterCount() - 1, flags);
    if (found.isNull())
        return false;
    edit->setTextCursor(found);
    return true;
}

void NSTextFinder::showFindBar()
{
    NSView* container = m_container ? m_container.data() : (m_client ? m_client->superview() : nullptr);
    if (!container && m_client)
        container = m_client;
    if (!container)
        return;
    if (!m_bar) {
        m_bar = new QWidget(container);
        m_bar->setObjectName(QStringLiteral("findBar"));
        m_bar->setAutoFillBackground(true);
        auto* layout = new QHBoxLayout(m_bar);
        layout->setContentsMargins(4, 2, 4, 2);
        m_field = new QLineEdit(m_bar);
        m_field->setObjectName(QStringLiteral("findBarSearchField"));
        m_field->setClearButtonEnabled(true);
        m_field->setPlaceholderText(QStringLiteral("Find"));
        layout->addWidget(m_field);
        QObject::connect(m_field, &QLineEdit::textChanged, m_bar, [this](const QString& text) {
            // The client may change its text for the search first (a filtered list).
            if (m_changed)
                m_changed(text);
            if (m_incremental) {
                // Start from the top so that typing narrows to the first match.
                if (m_client) {
                    QTextCursor cursor = m_client->textEdit()->textCursor();
                    cursor.setPosition(0);
                    m_client->textEdit()->setTextCursor(cursor);
                }
                findMatch(text, true);
            }
        });
        QObject::connect(m_field, &QLineEdit::returnPressed, m_bar, [this] { findMatch(m_field->text(), true); });
    }
    // Across the top of the container, above its content.
    const int height = m_bar->sizeHint().height();
    m_bar->setGeometry(0, 0, container->width(), height);
    m_bar->show();
    m_bar->raise();
    m_field->setFocus(Qt::OtherFocusReason);
    m_field->selectAll();
}

void NSTextFinder::performAction(NSTextFinderAction action)
{
    switch (action) {
    case NSTextFinderActionShowFindInterface:
        showFindBar();
        break;
    case NSTextFinderActionHideFindInterface:
        if (m_bar)
            m_bar->hide();
        break;
    case NSTextFinderActionNextMatch:
    case NSTextFinderActionPreviousMatch:
        if (m_field)
            findMatch(m_field->text(), action == NSTextFinderActionNextMatch);
        break;
    }
}

void NSTextView::registerActions(NSActionTable& table)
{
    table.action(SEL("find:"), &NSTextView::find);
    table.action(SEL("performFindPanelAction:"), &NSTextView::performFindPanelAction);
    table.action(SEL("performTextFinderAction:"), &NSTextView::performFindPanelAction);
    table.action(SEL("selectAll:"), &NSTextView::selectAll);
}

NSTextView::NSTextView(const NSRect& frame)
    : NSText(frame)
{
}

NSTextView::~NSTextView() = default;

NSTextFinder* NSTextView::textFinder() const
{
    if (m_finder)
        return m_finder;
    if (!m_ownFinder) {
        m_ownFinder = std::make_unique<NSTextFinder>();
        m_ownFinder->setClient(const_cast<NSTextView*>(this));
        m_ownFinder->setIncrementalSearchingEnabled(m_incrementalSearching);
    }
    return m_ownFinder.get();
}

void NSTextView::performFindPanelAction(NSObject* sender)
{
    long tag = NSTextFinderActionShowFindInterface;
    if (auto* item = dynamic_cast<NSValidatedUserInterfaceItem*>(sender))
        tag = item->tag();
    if (m_usesFindBar)
        textFinder()->performAction(NSTextFinderAction(tag));
}

void NSTextView::find(NSObject*)
{
    if (m_usesFindBar)
        textFinder()->performAction(NSTextFinderActionShowFindInterface);
}
