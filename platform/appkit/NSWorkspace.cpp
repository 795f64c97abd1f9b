#include "platform/appkit/NSWorkspace.h"

#include "platform/appkit/DesktopEntry.h"
#include "platform/appkit/NSAlert.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSLog.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QSet>

#include <memory>

namespace {

constexpr int kRevealTimeoutMs = 5000;

/// The mimeapps.list files, highest precedence first, desktop-specific ones before the
/// general one of each folder.
QStringList mimeappsFiles()
{
    QStringList folders { xdgBaseDirectory("XDG_CONFIG_HOME", QStringLiteral(".config")) };
    const QString configDirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
    for (const QString& dir : (configDirs.isEmpty() ? QStringLiteral("/etc/xdg") : configDirs)
                                  .split(QLatin1Char(':'), Qt::SkipEmptyParts))
        folders << QDir::cleanPath(dir);
    folders << DesktopEntry::applicationDirectories();
    QStringList desktops;
    for (const QString& desktop : qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        desktops << desktop.toLower();
    QStringList files;
    for (const QString& folder : folders) {
        if (!QDir::isAbsolutePath(folder))
            continue;
        for (const QString& desktop : desktops)
            files << folder + QLatin1Char('/') + desktop + QStringLiteral("-mimeapps.list");
        files << folder + QStringLiteral("/mimeapps.list");
    }
    return files;
}

/// The three groups of one mimeapps.list: type → entry ids.
struct Associations {
    QHash<QString, QStringList> defaults;
    QHash<QString, QStringList> added;
    QHash<QString, QStringList> removed;
};

Associations readMimeapps(const QString& path)
{
    Associations result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return result;
    QHash<QString, QStringList>* group = nullptr;
    for (const QByteArray& raw : file.read(1 << 20).split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            group = line == QLatin1String("[Default Applications]") ? &result.defaults
                : line == QLatin1String("[Added Associations]")     ? &result.added
                : line == QLatin1String("[Removed Associations]")   ? &result.removed
                                                                     : nullptr;
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!group || equals <= 0)
            continue;
        QStringList& ids = (*group)[line.left(equals).trimmed()];
        for (const QString& id : line.mid(equals + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts))
            if (!id.trimmed().isEmpty())
                ids << id.trimmed();
    }
    return result;
}

/// The type and the types it belongs to, most specific first.
QStringList typeChain(const QString& type)
{
    QStringList chain { type };
    if (!type.startsWith(QLatin1String("x-scheme-handler/"))) {
        const QMimeType mime = QMimeDatabase().mimeTypeForName(type);
        if (mime.isValid())
            chain << mime.allAncestors();
    }
    chain.removeDuplicates();
    return chain;
}

std::optional<DesktopEntry> usableEntry(const QString& id)
{
    const QString path = DesktopEntry::pathForEntryId(id);
    if (path.isEmpty())
        return std::nullopt;
    std::optional<DesktopEntry> entry = DesktopEntry::entryAtPath(path);
    if (entry && (entry->isHidden() || !entry->isRunnable()))
        return std::nullopt;
    return entry;
}

QString defaultEntryIdForType(const QString& type)
{
    const QStringList files = mimeappsFiles();
    for (const QString& member : typeChain(type)) {
        for (const QString& file : files) {
            for (const QString& id : readMimeapps(file).defaults.value(member)) {
                if (usableEntry(id))
                    return id;
            }
        }
    }
    return {};
}

void log(const QString& message)
{
    NSLog(QStringLiteral("NSWorkspace: ") + message);
}

/// A connection to the session bus named in the environment now; reconnects when the
/// address changes (a desktop session restarted, or tests with a private bus).
QDBusConnection sessionBus()
{
    static QString connectedAddress;
    static bool connected = false;
    const QString name = QStringLiteral("lumora-workspace");
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (connected && address != connectedAddress) {
        QDBusConnection::disconnectFromBus(name);
        connected = false;
    }
    if (!connected) {
        connectedAddress = address;
        connected = true;
        return address.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)
                                 : QDBusConnection::connectToBus(address, name);
    }
    return QDBusConnection(name);
}

NSWorkspace::ProblemHandler& problemHandler()
{
    static NSWorkspace::ProblemHandler handler;
    return handler;
}

/// Told to the person: through the installed handler, else in an alert of its own, after the
/// current event (a reveal may be asked for from inside a menu or a D-Bus reply).
void reportProblem(const QString& message)
{
    log(message);
    if (problemHandler()) {
        problemHandler()(message);
        return;
    }
    dispatch_async(dispatch_get_main_queue(), [message] {
        NSAlert alert;
        alert.setMessageText(QStringLiteral("The folder cannot be shown"));
        alert.setInformativeText(message);
        alert.addButtonWithTitle(QStringLiteral("OK"));
        alert.runModal();
    });
}

/// The application that shows folders: the desktop's default for folders, else one that
/// calls itself a file manager. Never just any program that accepts folders (image viewers
/// list them to open a folder of pictures), and never the desktop's generic opener, which
/// picks such a program when no default is set.
std::optional<DesktopEntry> fileManagerEntry()
{
    const QString folders = QStringLiteral("inode/directory");
    const QString chosen = defaultEntryIdForType(folders);
    if (!chosen.isEmpty())
        return usableEntry(chosen);
    for (const DesktopEntry& entry : DesktopEntry::allEntries()) {
        if (entry.mimeTypes().contains(folders) && entry.categories().contains(QStringLiteral("FileManager"))
            && !entry.isHidden() && entry.isRunnable())
            return entry;
    }
    return std::nullopt;
}

void openParentFolders(const QList<QUrl>& fileURLs)
{
    QList<QUrl> folders;
    QSet<QString> seen;
    for (const QUrl& url : fileURLs) {
        const QString folder = QFileInfo(url.toLocalFile()).absolutePath();
        if (!seen.contains(folder)) {
            seen.insert(folder);
            folders << QUrl::fromLocalFile(folder);
        }
    }
    const std::optional<DesktopEntry> manager = fileManagerEntry();
    if (!manager) {
        reportProblem(QStringLiteral("No file manager is set up to show \u201c%1\u201d: set a default application for "
                                     "folders (inode/directory), for example with \u201cxdg-mime default "
                                     "<file manager>.desktop inode/directory\u201d.")
                          .arg(folders.value(0).toLocalFile()));
        return;
    }
    for (const QUrl& folder : folders) {
        NSError error;
        if (!manager->launch({ folder }, &error))
            reportProblem(QStringLiteral("%1 could not show \u201c%2\u201d: %3")
                              .arg(manager->name(), folder.toLocalFile(), error.localizedDescription()));
    }
}

NSError trashError(const QUrl& url, const QString& reason)
{
    return NSError(NSCocoaErrorDomain, NSFileWriteUnknownError,
        { { NSLocalizedDescriptionKey,
              QStringLiteral("\u201c%1\u201d couldn\u2019t be moved to the Trash: %2.").arg(url.fileName(), reason) },
            { NSURLErrorKey, url } });
}

} // namespace

NSWorkspace& NSWorkspace::sharedWorkspace()
{
    static NSWorkspace workspace;
    return workspace;
}

QString NSWorkspace::typeForURL(const QUrl& url)
{
    if (!url.isLocalFile())
        return url.scheme().isEmpty() ? QString() : QStringLiteral("x-scheme-handler/") + url.scheme().toLower();
    const QFileInfo info(url.toLocalFile());
    if (info.isDir())
        return QStringLiteral("inode/directory");
    return QMimeDatabase().mimeTypeForFile(info).name();
}

void NSWorkspace::activateFileViewerSelectingURLs(const QList<QUrl>& fileURLs)
{
    QList<QUrl> files;
    QStringList uris;
    for (const QUrl& url : fileURLs) {
        if (url.isLocalFile()) {
            files << url;
            uris << url.toString(QUrl::FullyEncoded);
        }
    }
    if (files.isEmpty())
        return;
    const QDBusConnection bus = sessionBus();
    if (!bus.isConnected()) {
        log(QStringLiteral("no session bus; opening the folder instead"));
        openParentFolders(files);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("ShowItems"));
    call << uris << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kRevealTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [files](QDBusPendingCallWatcher* done) {
        if (done->isError()) {
            log(QStringLiteral("the file manager did not answer (%1); opening the folder instead")
                    .arg(done->error().name()));
            openParentFolders(files);
        }
        done->deleteLater();
    });
}

void NSWorkspace::recycleURLs(const QList<QUrl>& urls, RecycleCompletion completion)
{
    QMap<QUrl, QUrl> trashed;
    std::shared_ptr<NSError> failure;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) {
            failure = std::make_shared<NSError>(trashError(url, QStringLiteral("it is not a file")));
            continue;
        }
        const QString path = url.toLocalFile();
        QString inTrash;
        if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink()) {
            failure = std::make_shared<NSError>(trashError(url, QStringLiteral("it does not exist")));
            continue;
        }
        // Qt puts the trash in the current folder, and reports success, when the data folder
        // that holds the home trash is missing: make it first, and check where the file went.
        QDir().mkpath(xdgBaseDirectory("XDG_DATA_HOME", QStringLiteral(".local/share")));
        if (!QFile::moveToTrash(path, &inTrash)) {
            failure = std::make_shared<NSError>(trashError(url, QStringLiteral("the trash refused it")));
            continue;
        }
        if (!QDir::isAbsolutePath(inTrash)) {
            const QString misplaced = QFileInfo(inTrash).absoluteFilePath();
            if (QDir().rename(misplaced, path))
                QFile::remove(QFileInfo(misplaced).dir().absoluteFilePath(
                    QStringLiteral("../info/") + QFileInfo(misplaced).fileName() + QStringLiteral(".trashinfo")));
            failure = std::make_shared<NSError>(trashError(url, QStringLiteral("there is no usable trash")));
            continue;
        }
        trashed.insert(url, QUrl::fromLocalFile(inTrash));
    }
    if (failure)
        log(failure->localizedDescription());
    if (!completion)
        return;
    dispatch_async(dispatch_get_main_queue(), [completion, trashed, failure] { completion(trashed, failure.get()); });
}

namespace {
NSWorkspace::URLOpener& urlOpener()
{
    static NSWorkspace::URLOpener opener;
    return opener;
}
} // namespace

void NSWorkspace::setProblemHandler(ProblemHandler handler)
{
    problemHandler() = std::move(handler);
}

void NSWorkspace::setURLOpener(URLOpener opener)
{
    urlOpener() = std::move(opener);
}

bool NSWorkspace::openURL(const QUrl& url)
{
    if (urlOpener())
        return urlOpener()(url);
    if (!url.isValid() || url.scheme().isEmpty()) {
        log(QStringLiteral("cannot open \u201c%1\u201d").arg(url.toDisplayString()));
        return false;
    }
    const QUrl application = URLForApplicationToOpenURL(url);
    if (!application.isEmpty()) {
        if (const std::optional<DesktopEntry> entry = DesktopEntry::entryAtPath(application.toLocalFile())) {
            if (entry->launch({ url }))
                return true;
        }
    }
    // The desktop's own openers, started with the link as their one argument (no shell).
    const QString scheme = url.scheme().toLower();
    static const QStringList desktopSchemes { QStringLiteral("file"), QStringLiteral("http"), QStringLiteral("https") };
    const QString opener = scheme == QLatin1String("mailto") ? QStringLiteral("xdg-email")
        : desktopSchemes.contains(scheme)                 ? QStringLiteral("xdg-open")
                                                          : QString();
    if (!opener.isEmpty() && QProcess::startDetached(opener, { url.toString(QUrl::FullyEncoded) }))
        return true;
    log(QStringLiteral("no application opens \u201c%1\u201d").arg(url.toDisplayString()));
    return false;
}

void NSWorkspace::openURLs(const QList<QUrl>& urls, const QUrl& applicationURL, std::function<void(const NSError*)> completion)
{
    NSError error;
    bool started = false;
    if (!applicationURL.isLocalFile()) {
        error = NSError(NSCocoaErrorDomain, NSFileReadNoSuchFileError,
            { { NSLocalizedDescriptionKey, QStringLiteral("No application was named.") } });
        log(error.localizedDescription());
    } else if (const std::optional<DesktopEntry> entry = DesktopEntry::entryAtPath(applicationURL.toLocalFile(), &error)) {
        started = entry->launch(urls, &error);
    }
    if (!completion)
        return;
    const std::shared_ptr<NSError> failure = started ? nullptr : std::make_shared<NSError>(error);
    dispatch_async(dispatch_get_main_queue(), [completion, failure] { completion(failure.get()); });
}

QUrl NSWorkspace::URLForApplicationToOpenURL(const QUrl& url) const
{
    const QString type = typeForURL(url);
    if (type.isEmpty())
        return {};
    const QString id = defaultEntryIdForType(type);
    return id.isEmpty() ? QUrl() : QUrl::fromLocalFile(DesktopEntry::pathForEntryId(id));
}

QList<QUrl> NSWorkspace::URLsForApplicationsToOpenURL(const QUrl& url) const
{
    const QString type = typeForURL(url);
    if (type.isEmpty())
        return {};
    const QStringList chain = typeChain(type);
    QStringList ids;
    QSet<QString> removed;
    QList<Associations> files;
    for (const QString& file : mimeappsFiles())
        files << readMimeapps(file);
    for (const QString& member : chain) {
        for (const Associations& file : files) {
            for (const QString& id : file.defaults.value(member))
                if (usableEntry(id))
                    ids << id;
        }
    }
    for (const QString& member : chain) {
        QSet<QString> removedAbove;
        for (const Associations& file : files) {
            for (const QString& id : file.added.value(member)) {
                if (!removedAbove.contains(id))
                    ids << id;
            }
            for (const QString& id : file.removed.value(member)) {
                removedAbove.insert(id);
                removed.insert(id);
            }
        }
    }
    // Named by a default or an added association: shown even when it hides from menus.
    const QSet<QString> associated(ids.begin(), ids.end());
    QStringList listed;
    const QList<DesktopEntry> entries = DesktopEntry::allEntries();
    for (const QString& member : chain) {
        for (const DesktopEntry& entry : entries) {
            if (entry.mimeTypes().contains(member) && !removed.contains(entry.id())
                && (!entry.noDisplay() || associated.contains(entry.id())))
                listed << entry.id();
        }
    }
    ids << listed;
    ids.removeDuplicates();
    QList<QUrl> applications;
    for (const QString& id : ids) {
        const std::optional<DesktopEntry> entry = usableEntry(id);
        if (entry && (!entry->noDisplay() || associated.contains(id)))
            applications << QUrl::fromLocalFile(entry->path());
    }
    return applications;
}

QString NSWorkspace::localizedNameForApplicationURL(const QUrl& applicationURL) const
{
    if (const std::optional<DesktopEntry> entry = DesktopEntry::entryAtPath(applicationURL.toLocalFile()))
        return entry->name();
    QString name = applicationURL.fileName();
    if (name.endsWith(QLatin1String(".desktop")))
        name.chop(8);
    return name;
}
