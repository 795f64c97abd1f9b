#include "platform/appkit/NSSavePanel.h"

#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSTextField.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/foundation/UniformTypeIdentifiers.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QSortFilterProxyModel>

#include <algorithm>

bool NSOpenSavePanelDelegate::panelValidateURL(NSSavePanel*, const QUrl&, NSError*)
{
    return true;
}

bool NSOpenSavePanelDelegate::panelShouldEnableURL(NSSavePanel*, const QUrl&)
{
    return true;
}

/// Qt's dialog with OK routed through the panel, so that the panel's `ok:` (and a subclass's)
/// decides whether it closes.
class PanelFileDialog : public QFileDialog {
public:
    explicit PanelFileDialog(NSSavePanel* panel, QWidget* parent)
        : QFileDialog(parent)
        , m_panel(panel)
    {
    }
    ~PanelFileDialog() override
    {
        // The panel only shows its accessory; when a closing parent window takes the dialog
        // with it, the accessory's owner still holds it and deletes it later.
        if (QWidget* accessory = m_panel ? m_panel->accessoryView() : nullptr; accessory && accessory->parent() == this) {
            accessory->hide();
            accessory->setParent(nullptr);
        }
    }
    /// The panel is gone; the dialog only waits for its deferred deletion.
    void detachPanel() { m_panel = nullptr; }
    void accept() override
    {
        if (!m_panel || !m_panel->endAccessoryEditing())
            return;
        // A typed or selected folder is entered, as in the platform's panel, unless the panel
        // chooses folders.
        QStringList chosen = selectedFiles();
        if (acceptMode() == QFileDialog::AcceptSave) {
            const QLineEdit* field = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            const QString typed = field ? field->text().trimmed() : QString();
            chosen = typed.isEmpty() ? QStringList() : QStringList{directory().absoluteFilePath(typed)};
        }
        const bool choosesFolders = fileMode() == QFileDialog::Directory
            || (m_panel->isOpenPanel() && static_cast<NSOpenPanel*>(m_panel)->canChooseDirectories());
        if (chosen.size() == 1 && QFileInfo(chosen.first()).isDir() && !choosesFolders) {
            QFileDialog::accept();
            return;
        }
        m_panel->ok(nullptr);
    }
    void reject() override
    {
        if (m_panel)
            m_panel->cancel(nullptr);
    }
    void acceptNow() { QDialog::done(QDialog::Accepted); }
    void rejectNow() { QDialog::done(QDialog::Rejected); }

private:
    NSSavePanel* m_panel;
};

namespace {

/// Hides the entries the delegate refuses; folders stay so that the user can still move.
class DelegateFilter : public QSortFilterProxyModel {
public:
    DelegateFilter(NSSavePanel* panel, QObject* parent) : QSortFilterProxyModel(parent), m_panel(panel) { }
    void detachPanel() { m_panel = nullptr; }

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override
    {
        NSOpenSavePanelDelegate* delegate = m_panel ? m_panel->delegate() : nullptr;
        if (!delegate)
            return true;
        auto* model = qobject_cast<QFileSystemModel*>(sourceModel());
        if (!model)
            return true;
        const QModelIndex index = model->index(row, 0, parent);
        if (model->isDir(index))
            return true;
        return delegate->panelShouldEnableURL(m_panel, QUrl::fromLocalFile(model->filePath(index)));
    }

private:
    NSSavePanel* m_panel;
};

QLineEdit* nameField(QFileDialog* dialog)
{
    return dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
}

} // namespace

NSSavePanel::NSSavePanel() = default;

NSSavePanel::~NSSavePanel()
{
    if (!m_dialogGuard)
        return;
    if (m_accessoryView && m_accessoryView->parent() == m_dialog) {
        m_accessoryView->hide();
        m_accessoryView->setParent(nullptr); // the accessory's owner deletes it
    }
    // A panel is often let go of from its own completion handler, which runs while the key or
    // click that confirmed it is still being delivered to the dialog and its name field: the
    // dialog goes once that event is over.
    m_dialog->detachPanel();
    if (auto* filter = dynamic_cast<DelegateFilter*>(m_dialog->proxyModel()))
        filter->detachPanel();
    m_dialog->hide();
    m_dialog->deleteLater();
}

QStringList NSSavePanel::extensionsForFileTypes(const QStringList& types)
{
    QStringList extensions;
    for (const QString& type : types) {
        QStringList found;
        if (type.contains(QLatin1Char('.')) && UTTypeIsDeclared(type))
            found = UTTypeCopyAllExtensionsConformingTo(type);
        else
            found << (type.startsWith(QLatin1Char('.')) ? type.mid(1) : type); // its own spelling ("lumoraPreset")
        for (const QString& extension : found)
            if (!extension.isEmpty() && !extensions.contains(extension, Qt::CaseInsensitive))
                extensions << extension;
    }
    return extensions;
}

QString NSSavePanel::nameWithAllowedExtension(const QString& name, const QStringList& extensions)
{
    if (name.isEmpty() || extensions.isEmpty())
        return name;
    const QString suffix = QFileInfo(name).suffix();
    if (!suffix.isEmpty() && extensions.contains(suffix, Qt::CaseInsensitive))
        return name;
    return name + QLatin1Char('.') + extensions.first();
}

void NSSavePanel::ensureDialog()
{
    if (m_dialog && !m_dialogGuard)
        m_dialog = nullptr; // its window took it along
    if (m_dialog)
        return;
    m_dialog = new PanelFileDialog(this, nullptr);
    m_dialogGuard = m_dialog;
    m_dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    // Replacing is confirmed here, after the extension is appended.
    m_dialog->setOption(QFileDialog::DontConfirmOverwrite, true);
    m_dialog->setProxyModel(new DelegateFilter(this, m_dialog));
    m_dialog->setWindowTitle(m_title);
    auto* grid = qobject_cast<QGridLayout*>(m_dialog->layout());
    m_messageLabel = new QLabel(m_message, m_dialog);
    m_messageLabel->setObjectName(QStringLiteral("panelMessage"));
    m_messageLabel->setWordWrap(true);
    m_messageLabel->setVisible(!m_message.isEmpty());
    m_errorLabel = new QLabel(m_dialog);
    m_errorLabel->setObjectName(QStringLiteral("panelError"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->hide();
    if (grid) {
        // The message heads the dialog; the error line and the accessory follow the buttons.
        grid->setMenuBar(m_messageLabel);
        grid->addWidget(m_errorLabel, grid->rowCount(), 0, 1, grid->columnCount());
    }
    if (m_accessoryView && grid)
        grid->addWidget(m_accessoryView, grid->rowCount(), 0, 1, grid->columnCount());
}

QFileDialog* NSSavePanel::fileDialog()
{
    ensureDialog();
    return m_dialog;
}

QString NSSavePanel::errorText() const
{
    return m_errorLabel && !m_errorLabel->isHidden() ? m_errorLabel->text() : QString();
}

void NSSavePanel::setTitle(const QString& title)
{
    m_title = title;
    if (m_dialog)
        m_dialog->setWindowTitle(title);
}

void NSSavePanel::setMessage(const QString& message)
{
    m_message = message;
    if (m_messageLabel) {
        m_messageLabel->setText(message);
        m_messageLabel->setVisible(!message.isEmpty());
    }
}

void NSSavePanel::setPrompt(const QString& prompt)
{
    m_prompt = prompt;
    if (m_dialog && !prompt.isEmpty())
        m_dialog->setLabelText(QFileDialog::Accept, prompt);
}

void NSSavePanel::setNameFieldLabel(const QString& label)
{
    m_nameFieldLabel = label;
    if (m_dialog && !label.isEmpty())
        m_dialog->setLabelText(QFileDialog::FileName, label);
}

QString NSSavePanel::nameFieldStringValue() const
{
    if (m_running)
        if (QLineEdit* field = nameField(m_dialog))
            return field->text();
    return m_name;
}

void NSSavePanel::setNameFieldStringValue(const QString& name)
{
    m_name = name;
    if (m_running) {
        if (QLineEdit* field = nameField(m_dialog))
            field->setText(name);
    }
}

QUrl NSSavePanel::directoryURL() const
{
    if (m_running && m_dialog)
        return m_dialog->directoryUrl();
    return m_directory;
}

void NSSavePanel::setDirectoryURL(const QUrl& url)
{
    m_directory = url;
    if (m_running && m_dialog)
        m_dialog->setDirectoryUrl(url);
}

void NSSavePanel::setAllowedFileTypes(const QStringList& types)
{
    m_allowedFileTypes = types;
    if (m_running)
        applyNameFilters();
}

void NSSavePanel::setCanCreateDirectories(bool can)
{
    m_canCreateDirectories = can;
    if (m_dialog)
        m_dialog->setOption(QFileDialog::ReadOnly, !can);
}

void NSSavePanel::setAccessoryView(QWidget* view)
{
    if (m_accessoryView == view)
        return;
    if (m_dialog && m_accessoryView && m_accessoryView->parent() == m_dialog) {
        m_accessoryView->hide();
        m_accessoryView->setParent(nullptr);
    }
    m_accessoryView = view;
    if (m_dialog && view)
        if (auto* grid = qobject_cast<QGridLayout*>(m_dialog->layout()))
            grid->addWidget(view, grid->rowCount(), 0, 1, grid->columnCount());
}

void NSSavePanel::applyNameFilters()
{
    if (!m_dialog)
        return;
    const QStringList extensions = extensionsForFileTypes(m_allowedFileTypes);
    if (extensions.isEmpty()) {
        m_dialog->setNameFilters({});
        return;
    }
    QStringList patterns;
    for (const QString& extension : extensions) {
        patterns << QStringLiteral("*.") + extension;
        if (extension != extension.toLower())
            patterns << QStringLiteral("*.") + extension.toLower();
    }
    m_dialog->setNameFilter(patterns.join(QLatin1Char(' ')));
    // A typed name follows the new type at once (the export format popup relies on it).
    if (!isOpenPanel()) {
        if (QLineEdit* field = nameField(m_dialog)) {
            const QString name = field->text();
            if (!name.isEmpty() && !extensions.contains(QFileInfo(name).suffix(), Qt::CaseInsensitive))
                field->setText(nameWithAllowedExtension(QFileInfo(name).completeBaseName(), extensions));
        }
    }
}

void NSSavePanel::configureDialog()
{
    m_dialog->setAcceptMode(QFileDialog::AcceptSave);
    m_dialog->setFileMode(QFileDialog::AnyFile);
}

namespace {
const QString kLastDirectoryKey = QStringLiteral("NSNavLastRootDirectory");
}

QUrl NSSavePanel::lastConfirmedDirectory()
{
    // A panel asked for no folder opens in the one the last panel was confirmed in, else in the
    // home folder: never in whatever folder the program happened to be started from.
    const QString last = NSUserDefaults::standardUserDefaults().stringForKey(kLastDirectoryKey);
    return QUrl::fromLocalFile(!last.isEmpty() && QFileInfo(last).isDir() ? last : QDir::homePath());
}

void NSSavePanel::begin(std::function<void(NSModalResponse)> handler, QWidget* parent, bool windowModal)
{
    ensureDialog();
    m_handler = std::move(handler);
    m_URLs.clear();
    m_errorLabel->hide();
    if (parent && m_dialog->parentWidget() != parent)
        m_dialog->setParent(parent, m_dialog->windowFlags() | Qt::Dialog);
    m_dialog->setWindowModality(windowModal ? Qt::WindowModal : Qt::ApplicationModal);
    configureDialog();
    m_dialog->setOption(QFileDialog::ReadOnly, !m_canCreateDirectories);
    if (!m_prompt.isEmpty())
        m_dialog->setLabelText(QFileDialog::Accept, m_prompt);
    if (!m_nameFieldLabel.isEmpty())
        m_dialog->setLabelText(QFileDialog::FileName, m_nameFieldLabel);
    m_dialog->setDirectoryUrl(m_directory.isValid() ? m_directory : lastConfirmedDirectory());
    m_running = true;
    applyNameFilters();
    if (!isOpenPanel())
        if (QLineEdit* field = nameField(m_dialog))
            field->setText(m_name);
    if (m_accessoryView)
        m_accessoryView->show();
    m_dialog->show();
}

void NSSavePanel::finish(NSModalResponse response)
{
    if (!m_running)
        return;
    if (!isOpenPanel())
        if (QLineEdit* field = nameField(m_dialog))
            m_name = field->text();
    m_directory = m_dialog->directoryUrl();
    m_running = false;
    // A path typed and confirmed at once leaves the name field's completion list up: it is a
    // window of its own, and outlived the dialog on the screen.
    if (QLineEdit* field = nameField(m_dialog); field && field->completer() && field->completer()->popup())
        field->completer()->popup()->hide();
    if (response == NSModalResponseOK) {
        // A typed path may name another folder than the one shown: the file's own is remembered.
        const QString folder = !isOpenPanel() && !m_URLs.isEmpty() ? QFileInfo(m_URLs.first().toLocalFile()).path()
                                                                   : m_dialog->directory().absolutePath();
        NSUserDefaults::standardUserDefaults().setObject(folder, kLastDirectoryKey);
        m_dialog->acceptNow();
    } else {
        m_dialog->rejectNow();
    }
    auto handler = std::move(m_handler);
    m_handler = nullptr;
    if (handler)
        handler(response);
}

NSModalResponse NSSavePanel::runModal()
{
    NSModalResponse result = NSModalResponseCancel;
    bool done = false;
    begin([&](NSModalResponse response) {
        result = response;
        done = true;
    }, nullptr, false);
    // An ending application answers Cancel for the user: nothing could act on the choice.
    while (!done && m_dialog->isVisible() && !(NSApp && NSApp->isTerminating()))
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (!done)
        finish(NSModalResponseCancel);
    return result;
}

void NSSavePanel::beginSheetModalForWindow(NSWindow* window, std::function<void(NSModalResponse)> handler)
{
    begin(std::move(handler), window, window != nullptr);
    if (!window)
        return;
    // Window-modal, hanging from the middle of the parent's top edge as sheets do. The dialog
    // is placed by the size it was shown at: its size hint can be far wider (a long list of
    // image extensions in the type filter), and centring that put a folder chooser half off
    // the screen's left edge. It stays on the screen whatever the parent's place.
    const QRect parent = window->frameGeometry();
    const QSize size = m_dialog->frameGeometry().size();
    QPoint at(parent.x() + (parent.width() - size.width()) / 2, window->mapToGlobal(QPoint(0, 0)).y());
    if (const QScreen* screen = m_dialog->screen()) {
        const QRect usable = screen->availableGeometry();
        at.setX(std::clamp(at.x(), usable.left(), std::max(usable.left(), usable.right() + 1 - size.width())));
        at.setY(std::clamp(at.y(), usable.top(), std::max(usable.top(), usable.bottom() + 1 - size.height())));
    }
    m_dialog->move(at);
}

void NSSavePanel::beginWithCompletionHandler(std::function<void(NSModalResponse)> handler)
{
    begin(std::move(handler), nullptr, false);
}

bool NSSavePanel::isVisible() const
{
    return m_running && m_dialog && m_dialog->isVisible();
}

QList<QUrl> NSSavePanel::URLsForAcceptance()
{
    QLineEdit* field = nameField(m_dialog);
    const QString typed = field ? field->text().trimmed() : QString();
    if (typed.isEmpty())
        return {};
    QString name = typed;
    const QStringList extensions = extensionsForFileTypes(m_allowedFileTypes);
    const QString suffix = QFileInfo(typed).suffix().toLower();
    // An extension of another type is kept only when other types are allowed.
    if (!(m_allowsOtherFileTypes && !suffix.isEmpty()))
        name = nameWithAllowedExtension(typed, extensions);
    const QDir folder(m_dialog->directory());
    return { QUrl::fromLocalFile(QDir::cleanPath(folder.absoluteFilePath(name))) };
}

bool NSSavePanel::endAccessoryEditing()
{
    if (!m_accessoryView)
        return true;
    // A field of the accessory still being edited holds its typed text in the field editor
    // alone: the click or Return that confirms the panel need not move the keyboard out of
    // it (a sheet's field edits with its window's editor, which no click in the dialog ends).
    for (QWidget* child : m_accessoryView->findChildren<QWidget*>())
        if (auto* field = dynamic_cast<NSTextField*>(child); field && field->currentEditor() && !field->endEditing())
            return false;
    return true;
}

void NSSavePanel::ok(NSObject*)
{
    if (!m_running || !endAccessoryEditing())
        return;
    const QList<QUrl> urls = URLsForAcceptance();
    if (urls.isEmpty())
        return;
    // The delegate first: a name it refuses is not worth a question about replacing it.
    for (const QUrl& url : urls) {
        if (!m_delegate)
            break;
        NSError error;
        if (!m_delegate->panelValidateURL(this, url, &error)) {
            m_errorLabel->setText(error ? error.localizedDescription() : QString());
            m_errorLabel->setVisible(static_cast<bool>(error));
            return;
        }
    }
    if (!isOpenPanel() && QFileInfo::exists(urls.first().toLocalFile())) {
        const auto answer = QMessageBox::question(m_dialog, m_dialog->windowTitle(),
            QStringLiteral("“%1” already exists. Do you want to replace it?").arg(urls.first().fileName()));
        if (answer != QMessageBox::Yes)
            return;
    }
    m_URLs = urls;
    finish(NSModalResponseOK);
}

void NSSavePanel::cancel(NSObject*)
{
    // Typed text is dropped with the panel, so that none is left editing for its next showing.
    if (m_accessoryView)
        for (QWidget* child : m_accessoryView->findChildren<QWidget*>())
            if (auto* field = dynamic_cast<NSTextField*>(child); field && field->currentEditor())
                field->abortEditing();
    m_URLs.clear();
    finish(NSModalResponseCancel);
}

// NSOpenPanel -----------------------------------------------------------------------------

void NSOpenPanel::setCanChooseFiles(bool can)
{
    m_canChooseFiles = can;
}

void NSOpenPanel::setCanChooseDirectories(bool can)
{
    m_canChooseDirectories = can;
}

void NSOpenPanel::setAllowsMultipleSelection(bool allows)
{
    m_allowsMultipleSelection = allows;
}

void NSOpenPanel::configureDialog()
{
    QFileDialog* dialog = fileDialog();
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setOption(QFileDialog::DontResolveSymlinks, !m_resolvesAliases);
    if (m_canChooseDirectories && !m_canChooseFiles) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly, true);
    } else {
        dialog->setOption(QFileDialog::ShowDirsOnly, false);
        dialog->setFileMode(m_allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
}

QList<QUrl> NSOpenPanel::URLsForAcceptance()
{
    QList<QUrl> urls;
    const QStringList extensions = extensionsForFileTypes(allowedFileTypes());
    for (const QString& path : fileDialog()->selectedFiles()) {
        const QFileInfo info(path);
        if (!info.exists())
            return {};
        const bool folder = info.isDir();
        if (folder ? !m_canChooseDirectories : !m_canChooseFiles)
            return {};
        if (!folder && !extensions.isEmpty() && !extensions.contains(info.suffix(), Qt::CaseInsensitive))
            return {};
        urls << QUrl::fromLocalFile(m_resolvesAliases ? info.canonicalFilePath() : info.absoluteFilePath());
    }
    if (!m_allowsMultipleSelection && urls.size() > 1)
        urls = urls.mid(0, 1);
    return urls;
}
