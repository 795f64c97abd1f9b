#include "app/shell/ConfigurationSheets.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "app/shell/DocumentController.h"
#include "app/shell/document/ShellServices.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSScrollView.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSView.h"
#include "platform/appkit/NSWindow.h"

#include <QFileInfo>

namespace {
const QString kExtensionSuffix = QStringLiteral(".lmconfiguration");
constexpr NSModalResponse kOpenCode = 1;
constexpr NSModalResponse kCancelCode = 0;

std::unique_ptr<DocumentOpenViewController>& sharedOpenController()
{
    static std::unique_ptr<DocumentOpenViewController> controller;
    return controller;
}

// The name a configuration is known by: its file name less the extension.
QString configurationName(const QUrl& url)
{
    QString name = QFileInfo(url.toLocalFile()).fileName();
    if (name.endsWith(kExtensionSuffix))
        name.chop(kExtensionSuffix.size());
    return name;
}

// Between presentations the view belongs to no window: it goes with its controller.
void deleteUnparentedView(NSViewController& controller)
{
    if (controller.isViewLoaded() && !controller.view()->parent())
        delete controller.view();
}
} // namespace

// ---- open ------------------------------------------------------------------------------------

void DocumentOpenViewController::registerActions(NSActionTable& table)
{
    table.action(SEL("openButtonPressed:"), &DocumentOpenViewController::openButtonPressed);
    table.action(SEL("cancelButtonPressed:"), &DocumentOpenViewController::cancelButtonPressed);
}

DocumentOpenViewController::DocumentOpenViewController() : NSViewController(QStringLiteral("DocumentOpenViewController")) {}

DocumentOpenViewController::~DocumentOpenViewController()
{
    // Once the view is the window's content the window deletes it; the controller lets go first.
    if (m_window)
        setView(nullptr);
    else
        deleteUnparentedView(*this);
}

DocumentOpenViewController* DocumentOpenViewController::shared() { return sharedOpenController().get(); }

void DocumentOpenViewController::makeShared()
{
    if (!sharedOpenController())
        sharedOpenController() = std::make_unique<DocumentOpenViewController>();
}

void DocumentOpenViewController::resetShared() { sharedOpenController().reset(); }

void DocumentOpenViewController::loadView()
{
    auto* root = new NSView(NSMakeRect(0, 0, 360, 300));
    auto* scroll = new NSScrollView(NSMakeRect(20, 60, 320, 220));
    auto* table = new NSTableView(NSMakeRect(0, 0, 320, 220));
    auto* column = new NSTableColumn(QStringLiteral("name"));
    column->setWidth(316);
    table->addTableColumn(column);
    table->setRowHeight(22);
    table->setDataSource(this);
    table->setDelegate(this);
    scroll->setDocumentView(table);
    root->addSubview(scroll);
    m_tableView = table;
    m_cancelButton = NSButton::buttonWithTitle(localizedString(QStringLiteral("Cancel")), this, SEL("cancelButtonPressed:"));
    m_cancelButton->setFrame(NSMakeRect(140, 16, 96, 28));
    root->addSubview(m_cancelButton);
    m_openButton = NSButton::buttonWithTitle(localizedString(QStringLiteral("Open")), this, SEL("openButtonPressed:"));
    m_openButton->setFrame(NSMakeRect(244, 16, 96, 28));
    root->addSubview(m_openButton);
    setView(root);
}

NSWindow* DocumentOpenViewController::documentOpenWindow()
{
    if (!m_window) {
        NSView* content = view();
        m_window = std::make_unique<NSWindow>(content->frame(), NSWindowStyleMaskTitled);
        m_window->setTitle(localizedString(QStringLiteral("Open Configuration")));
        m_window->setContentView(content);
    }
    return m_window.get();
}

void DocumentOpenViewController::promptToOpenDocumentWithCompletion(const Completion& completion)
{
    m_documentNames = DocumentController::documents();
    NSWindow* window = documentOpenWindow();
    m_openButton->setKeyEquivalent(QStringLiteral("\r"));
    m_tableView->reloadData();
    m_openButton->setEnabled(m_tableView->selectedRow() >= 0);
    if (m_documentNames.isEmpty()) {
        if (completion)
            completion(false, QString());
        return;
    }
    NSApplication* application = NSApplication::sharedApplication();
    const NSModalResponse code = application ? application->runModalForWindow(window) : kCancelCode;
    const long row = m_tableView->selectedRow();
    QString path;
    if (code == kOpenCode && row >= 0 && row < m_documentNames.size())
        path = m_documentNames[row].toLocalFile();
    window->orderOut(nullptr);
    if (completion)
        completion(!path.isEmpty(), path);
}

long DocumentOpenViewController::numberOfRowsInTableView(NSTableView*) { return long(m_documentNames.size()); }

QVariant DocumentOpenViewController::objectValueForTableColumn(NSTableView*, NSTableColumn*, long row)
{
    if (row < 0 || row >= m_documentNames.size())
        return {};
    return configurationName(m_documentNames[row]);
}

NSView* DocumentOpenViewController::viewForTableColumn(NSTableView* table, NSTableColumn* column, long row)
{
    auto* cell = new NSTableCellView(NSMakeRect(0, 0, column ? column->width() : 316, 22));
    NSTextField* label = NSTextField::labelWithString(objectValueForTableColumn(table, column, row).toString());
    label->setFrame(NSMakeRect(4, 2, (column ? column->width() : 316) - 8, 18));
    cell->addSubview(label);
    cell->setTextField(label);
    return cell;
}

void DocumentOpenViewController::tableViewSelectionDidChange(NSTableView* table)
{
    if (m_openButton)
        m_openButton->setEnabled(table && table->selectedRow() >= 0);
}

void DocumentOpenViewController::openButtonPressed(NSObject*)
{
    if (!m_tableView || m_tableView->selectedRow() < 0) {
        NSApplication::beep();
        return;
    }
    if (NSApplication* application = NSApplication::sharedApplication())
        application->stopModalWithCode(kOpenCode);
}

void DocumentOpenViewController::cancelButtonPressed(NSObject*)
{
    if (NSApplication* application = NSApplication::sharedApplication())
        application->stopModalWithCode(kCancelCode);
}

// ---- save ------------------------------------------------------------------------------------

void DocumentSaveViewController::registerActions(NSActionTable& table)
{
    table.action(SEL("saveButtonClicked:"), &DocumentSaveViewController::saveButtonClicked);
    table.action(SEL("deleteButtonClicked:"), &DocumentSaveViewController::deleteButtonClicked);
    table.action(SEL("cancelButtonClicked:"), &DocumentSaveViewController::cancelButtonClicked);
}

DocumentSaveViewController::DocumentSaveViewController() : NSViewController(QStringLiteral("DocumentSaveViewController")) {}

DocumentSaveViewController::~DocumentSaveViewController() { deleteUnparentedView(*this); }

void DocumentSaveViewController::addNameFields(NSView* root, NSTextField*& nameField)
{
    NSTextField* prompt = NSTextField::labelWithString(localizedString(QStringLiteral("Configuration Name Prompt")));
    prompt->setFrame(NSMakeRect(20, 128, 340, 20));
    root->addSubview(prompt);
    nameField = NSTextField::textFieldWithString(QString());
    nameField->setFrame(NSMakeRect(20, 96, 340, 24));
    root->addSubview(nameField);
    m_errorTextField = NSTextField::labelWithString(
        localizedString(QStringLiteral("Invalid Configuration Name Message")));
    m_errorTextField->setFrame(NSMakeRect(20, 62, 340, 28));
    m_errorTextField->setHidden(true);
    root->addSubview(m_errorTextField);
}

NSButton* DocumentSaveViewController::addButton(NSView* root, const char* titleKey, const char* action, double x)
{
    NSButton* button = NSButton::buttonWithTitle(localizedString(QString::fromLatin1(titleKey)), this, SEL(action));
    button->setFrame(NSMakeRect(x, 16, 100, 28));
    root->addSubview(button);
    return button;
}

void DocumentSaveViewController::loadView()
{
    auto* root = new NSView(NSMakeRect(0, 0, 380, 164));
    addNameFields(root, m_saveTextField);
    m_deleteButton = addButton(root, "Delete", "deleteButtonClicked:", 20);
    m_cancelButton = addButton(root, "Cancel", "cancelButtonClicked:", 152);
    m_saveButton = addButton(root, "Save", "saveButtonClicked:", 260);
    m_saveButton->setKeyEquivalent(QStringLiteral("\r"));
    setView(root);
}

void DocumentSaveViewController::promptToSaveDocument(NSViewController* presenter, CompletionHandler completionHandler)
{
    errorTextField()->setHidden(true);
    m_saveMode = true;
    m_completionHandler = std::move(completionHandler);
    if (presenter)
        presenter->presentViewControllerAsSheet(this);
}

void DocumentSaveViewController::dismissFromPresenter(NSViewController* presenter)
{
    if (presenter)
        presenter->dismissViewController(this);
}

void DocumentSaveViewController::finish(long result, const QString& name)
{
    dismissFromPresenter(presentingViewController());
    // Taken out first: the handler may present the sheet again.
    const CompletionHandler handler = std::exchange(m_completionHandler, {});
    if (handler)
        handler(result, name);
}

void DocumentSaveViewController::saveButtonClicked(NSObject*)
{
    const QString name = saveTextField()->stringValue();
    if (checkNameForValidity(name))
        finish(ConfigurationSheetConfirmed, name);
}

void DocumentSaveViewController::deleteButtonClicked(NSObject*) { finish(ConfigurationSheetDelete, QString()); }

void DocumentSaveViewController::cancelButtonClicked(NSObject*) { finish(ConfigurationSheetCancelled, QString()); }

bool DocumentSaveViewController::checkNameForValidity(const QString& name)
{
    const bool wellFormed = fileSystemSafeString(name) == name;
    if (NSTextField* error = errorTextField())
        error->setHidden(wellFormed);
    if (!wellFormed || name.isEmpty()) {
        NSApplication::beep();
        return false;
    }
    const QString wanted = name.toLower();
    for (const QUrl& url : DocumentController::documents()) {
        if (configurationName(url).toLower() != wanted)
            continue;
        if (ShellServices* shell = ShellServices::installed())
            shell->simpleAlertWithMessageText(
                localizedString(QStringLiteral("File name is already in use. Please enter another name.")));
        return false;
    }
    return true;
}

// ---- rename ----------------------------------------------------------------------------------

void DocumentRenameViewController::registerActions(NSActionTable& table)
{
    table.action(SEL("renameButtonClicked:"), &DocumentRenameViewController::renameButtonClicked);
    table.action(SEL("cancelRenameButtonClicked:"), &DocumentRenameViewController::cancelRenameButtonClicked);
}

DocumentRenameViewController::DocumentRenameViewController() = default;

DocumentRenameViewController::~DocumentRenameViewController() = default;

void DocumentRenameViewController::loadView()
{
    auto* root = new NSView(NSMakeRect(0, 0, 380, 164));
    addNameFields(root, m_renameTextField);
    m_cancelRenameButton = addButton(root, "Cancel", "cancelRenameButtonClicked:", 152);
    m_renameButton = addButton(root, "Rename", "renameButtonClicked:", 260);
    m_renameButton->setKeyEquivalent(QStringLiteral("\r"));
    setView(root);
}

void DocumentRenameViewController::promptToRenameDocument(NSViewController* presenter, CompletionHandler completionHandler)
{
    view();
    m_renameCompletionHandler = std::move(completionHandler);
    m_parVC = presenter;
    if (presenter)
        presenter->presentViewControllerAsSheet(this);
}

void DocumentRenameViewController::finishRename(long result, const QString& name)
{
    dismissFromPresenter(m_parVC);
    m_parVC = nullptr;
    const CompletionHandler handler = std::exchange(m_renameCompletionHandler, {});
    if (handler)
        handler(result, name);
}

void DocumentRenameViewController::renameButtonClicked(NSObject*)
{
    const QString name = renameTextField()->stringValue();
    if (checkNameForValidity(name))
        finishRename(ConfigurationSheetConfirmed, name);
}

void DocumentRenameViewController::cancelRenameButtonClicked(NSObject*)
{
    finishRename(ConfigurationSheetCancelled, QString());
}
