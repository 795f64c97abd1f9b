#pragma once

#include "platform/appkit/NSTableView.h"
#include "platform/appkit/NSViewController.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class NSButton;
class NSTextField;
class NSWindow;

/// Codes the name sheets hand their caller.
enum ConfigurationSheetResult : long {
    ConfigurationSheetConfirmed = 1001,
    ConfigurationSheetCancelled = 1002,
    ConfigurationSheetDelete = 1003,
};

/// The window that lists the saved window configurations and lets the user pick one to open.
/// One per process, made when the first window loads. Main thread.
class DocumentOpenViewController : public NSViewController, public NSTableViewDataSource, public NSTableViewDelegate {
    LM_RESPONDER(DocumentOpenViewController, NSViewController)
public:
    using Completion = std::function<void(bool opened, const QString& path)>;

    DocumentOpenViewController();
    ~DocumentOpenViewController() override;
    /// nullptr until a window has loaded.
    static DocumentOpenViewController* shared();
    static void makeShared();
    /// Tests start over without one.
    static void resetShared();

    void loadView() override;
    /// No configurations: NO at once, nothing shown. Otherwise runs the list modally; YES and
    /// the chosen file's path when Open ended the run.
    void promptToOpenDocumentWithCompletion(const Completion& completion);

    long numberOfRowsInTableView(NSTableView* table) override;
    QVariant objectValueForTableColumn(NSTableView* table, NSTableColumn* column, long row) override;
    NSView* viewForTableColumn(NSTableView* table, NSTableColumn* column, long row) override;
    void tableViewSelectionDidChange(NSTableView* table) override;
    /// Without a selected row only a beep.
    void openButtonPressed(NSObject* sender);
    void cancelButtonPressed(NSObject* sender);

    NSWindow* documentOpenWindow();
    NSTableView* tableView() { view(); return m_tableView; }
    NSButton* openButton() { view(); return m_openButton; }
    NSButton* cancelButton() { view(); return m_cancelButton; }
    const QList<QUrl>& documentNames() const { return m_documentNames; }

private:
    std::unique_ptr<NSWindow> m_window;
    NSTableView* m_tableView = nullptr;
    NSButton* m_openButton = nullptr;
    NSButton* m_cancelButton = nullptr;
    QList<QUrl> m_documentNames;
};

/// The sheet that names a configuration: a name field, Save, Delete and Cancel. Main thread.
class DocumentSaveViewController : public NSViewController {
    LM_RESPONDER(DocumentSaveViewController, NSViewController)
public:
    using CompletionHandler = std::function<void(long result, const QString& name)>;

    DocumentSaveViewController();
    ~DocumentSaveViewController() override;
    void loadView() override;

    void promptToSaveDocument(NSViewController* presenter, CompletionHandler completionHandler);
    void saveButtonClicked(NSObject* sender);
    void deleteButtonClicked(NSObject* sender);
    void cancelButtonClicked(NSObject* sender);
    /// Well formed (nothing fileSystemSafeString would take away) and not empty, and no
    /// configuration has that name in any letter case. A malformed name shows the error field,
    /// a taken one the alert; both, and an empty name, beep.
    bool checkNameForValidity(const QString& name);

    bool saveMode() const { return m_saveMode; }
    NSTextField* saveTextField() { view(); return m_saveTextField; }
    NSTextField* errorTextField() { view(); return m_errorTextField; }
    NSButton* saveButton() { view(); return m_saveButton; }
    NSButton* deleteButton() { view(); return m_deleteButton; }
    NSButton* cancelButton() { view(); return m_cancelButton; }

protected:
    /// The sheet's name field and error line, laid out in `root` from the top.
    void addNameFields(NSView* root, NSTextField*& nameField);
    NSButton* addButton(NSView* root, const char* titleKey, const char* action, double x);
    void dismissFromPresenter(NSViewController* presenter);

    NSTextField* m_errorTextField = nullptr;

private:
    void finish(long result, const QString& name);

    NSTextField* m_saveTextField = nullptr;
    NSButton* m_saveButton = nullptr;
    NSButton* m_deleteButton = nullptr;
    NSButton* m_cancelButton = nullptr;
    bool m_saveMode = false;
    CompletionHandler m_completionHandler;
};

/// The sheet that renames a configuration: a name field, Rename and Cancel. Main thread.
class DocumentRenameViewController : public DocumentSaveViewController {
    LM_RESPONDER(DocumentRenameViewController, DocumentSaveViewController)
public:
    DocumentRenameViewController();
    ~DocumentRenameViewController() override;
    void loadView() override;

    void promptToRenameDocument(NSViewController* presenter, CompletionHandler completionHandler);
    void renameButtonClicked(NSObject* sender);
    void cancelRenameButtonClicked(NSObject* sender);

    NSTextField* renameTextField() { view(); return m_renameTextField; }
    NSButton* renameButton() { view(); return m_renameButton; }
    NSButton* cancelRenameButton() { view(); return m_cancelRenameButton; }
    NSViewController* parVC() const { return m_parVC; }

private:
    void finishRename(long result, const QString& name);

    NSTextField* m_renameTextField = nullptr;
    NSButton* m_renameButton = nullptr;
    NSButton* m_cancelRenameButton = nullptr;
    NSViewController* m_parVC = nullptr;
    CompletionHandler m_renameCompletionHandler;
};
