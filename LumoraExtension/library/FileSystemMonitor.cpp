/*
 * Keeps named lists of locations on disk and reports changes in the listed folders. A monitor
 * loads its list once by name, then each insertion, removal or move updates two parallel arrays,
 * the bookmark entries and the resolved URLs, and rewrites the file. Every watched path has its
 * own event stream, but the streams of all monitors feed one process-wide set of changed paths,
 * which is emptied into a single notification on the main queue. The registry, the set and each
 * monitor have separate mutexes.
 */
#include "LumoraExtension/library/FileSystemMonitor.h"

#include "LumoraExtension/foundation/FilesAndPlaces.h"
#include "LumoraExtension/foundation/Utilities.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSURLBookmarks.h"
#include "platform/foundation/PropertyList.h"
#include "platform/services/FSEventStream.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

const QString kDirectoryChangedNotification = QStringLiteral("Directory Changed Notification");
const QString kDirectoryChangedPathsKey = QStringLiteral("Paths");

namespace {

// Guards registry(). It is taken before a monitor's own mutex when a list is loaded, so code that
// holds a monitor's mutex must not ask for this one, or two threads could deadlock.
std::mutex g_registryMutex;
QHash<QString, std::shared_ptr<FileSystemMonitor>>& registry()
{
    static QHash<QString, std::shared_ptr<FileSystemMonitor>> monitors;
    return monitors;
}

// Guards changedPaths(), which is shared by the streams of every monitor and by the flush on the
// main queue.
std::mutex g_changedMutex;
QSet<QString>& changedPaths()
{
    static QSet<QString> paths = [] {
        QSet<QString> set;
        set.reserve(100);
        return set;
    }();
    return paths;
}

// Each call of callBack schedules one flush, so several may be pending together. The first to run
// takes the whole set and the later ones find it empty and post nothing.
void flushChangedPaths()
{
    QStringList paths;
    {
        std::lock_guard lock(g_changedMutex);
        if (changedPaths().isEmpty())
            return;
        // Copied and cleared under one lock, so a path that arrives in between is neither lost nor
        // posted twice.
        paths = QStringList(changedPaths().cbegin(), changedPaths().cend());
        changedPaths().clear();
    }
    // Posted after the lock is released, because an observer may cause further paths to be
    // collected, and that needs the same non-recursive mutex.
    NSNotificationCenter::defaultCenter().postNotificationName(kDirectoryChangedNotification, nullptr,
                                                               {{kDirectoryChangedPathsKey, paths}});
}

// The classes the decoder is allowed to create while it reads a list: the containers, the path
// strings and the bookmark bytes.
const QStringList& listClasses()
{
    static const QStringList classes{QStringLiteral("NSArray"),  QStringLiteral("NSDictionary"),
                                     QStringLiteral("NSMutableArray"), QStringLiteral("NSMutableDictionary"),
                                     QStringLiteral("NSString"), QStringLiteral("NSData"),
                                     QStringLiteral("NSMutableData")};
    return classes;
}

// An entry maps one path to one bookmark, so the first value is the bookmark. Anything that is not
// such a dictionary turns into an empty map and gives empty bytes.
QByteArray bookmarkOfElement(const QVariant& element)
{
    const QVariantMap entry = element.toMap();
    return entry.isEmpty() ? QByteArray() : entry.cbegin().value().toByteArray();
}

} // namespace

std::optional<QVariantList> FileSystemMonitor::bookmarkListFromData(const QByteArray& data, NSError* error)
{
    const QVariant root = Utilities::unarchivedObjectOfClasses(listClasses(), true, data, error);
    // Decoding may succeed and still give another kind of root, such as a dictionary. That also
    // answers nullopt, and then the error may be left unset.
    if (root.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    return root.toList();
}

QUrl FileSystemMonitor::urlOfBookmarkListEntry(const QVariant& entry)
{
    NSError error;
    return urlFromBookmarkData(bookmarkOfElement(entry), &error);
}

std::shared_ptr<FileSystemMonitor> FileSystemMonitor::sharedMonitorForName(const QString& name)
{
    // Held through the load as well, so that two threads asking first for the same name get one
    // monitor and the file is read once.
    std::lock_guard lock(g_registryMutex);
    auto& monitors = registry();
    auto it = monitors.find(name);
    if (it != monitors.end())
        return it.value();
    auto monitor = std::make_shared<FileSystemMonitor>();
    monitor->initWithName(name);
    monitors.insert(name, monitor);
    return monitor;
}

void FileSystemMonitor::resetSharedMonitors()
{
    // Declared outside the locked block so that the monitors are released after the mutex is free.
    // Their destructors stop streams, which should not hold up other users of the registry. A
    // monitor that someone else still holds lives on, but the next request for its name makes a
    // new one.
    QHash<QString, std::shared_ptr<FileSystemMonitor>> old;
    {
        std::lock_guard lock(g_registryMutex);
        old.swap(registry());
    }
}

FileSystemMonitor::FileSystemMonitor() = default;

FileSystemMonitor::~FileSystemMonitor()
{
    for (const auto& stream : std::as_const(m_streams)) {
        // A stream has to be stopped before it is invalidated, and invalidating takes it off its
        // run loop.
        stream->stop();
        stream->invalidate();
    }
    // Balances the access that was started when each URL was listed.
    for (const QUrl& url : std::as_const(m_securityScopedURLArray))
        stopAccessingSecurityScopedResource(url);
}

void FileSystemMonitor::initWithName(const QString& name)
{
    // The mutex is recursive because urlToFile, called below and again from saveDataLocked, locks
    // it a second time on this thread.
    std::lock_guard lock(m_mutex);
    m_name = name;
    m_streams.clear();
    QVariantList list;
    QFile file(urlToFile().toLocalFile());
    if (file.exists()) {
        QByteArray data;
        if (file.open(QIODevice::ReadOnly))
            data = file.readAll();
        NSError error;
        if (std::optional<QVariantList> read = bookmarkListFromData(data, &error)) {
            list = std::move(*read);
        } else {
            // Keep what the user had before the next change rewrites the file.
            const QString aside = moveUnreadableFileAside(file.fileName());
            NSLog(QStringLiteral("bookmark list '%1' cannot be read (%2); kept as '%3'")
                      .arg(file.fileName(), error.localizedDescription(), aside));
        }
    }
    QVariantList kept;
    bool anyFailed = false;
    for (const QVariant& element : std::as_const(list)) {
        const QUrl url = urlOfBookmarkListEntry(element);
        // An entry is dropped when its bookmark resolves to nothing or to something other than a
        // local file.
        if (url.isEmpty() || !url.isLocalFile()) {
            anyFailed = true;
            continue;
        }
        startAccessingSecurityScopedResource(url);
        m_securityScopedURLArray.append(url);
        // Appended in step with the URL array, so that one index names the same location in both;
        // removeURL and moveURL depend on this.
        kept.append(element);
        addDirectoryToMonitoringLocked(url.toLocalFile());
    }
    m_bookmarkArray = kept;
    // The file is rewritten only if an entry was dropped; a list that loaded whole leaves it
    // untouched.
    if (anyFailed)
        saveDataLocked();
}

QString FileSystemMonitor::name() const
{
    std::lock_guard lock(m_mutex);
    return m_name;
}

void FileSystemMonitor::setName(const QString& name)
{
    std::lock_guard lock(m_mutex);
    m_name = name;
}

QList<QUrl> FileSystemMonitor::urlArray() const
{
    std::lock_guard lock(m_mutex);
    return m_securityScopedURLArray;
}

QVariantList FileSystemMonitor::bookmarkArray() const
{
    std::lock_guard lock(m_mutex);
    return m_bookmarkArray;
}

NSError FileSystemMonitor::insertURL(const QUrl& url, int index)
{
    std::lock_guard lock(m_mutex);
    // A location is listed once. Asking again succeeds without moving the existing entry to the
    // new index.
    if (m_securityScopedURLArray.contains(url))
        return {};
    const QString path = url.toLocalFile();
    const bool folder = QFileInfo(path).isDir();
    NSError error;
    // Folders get an ordinary bookmark and single files a read-only one. Both arrays are still
    // untouched here, so a failure leaves the list as it was.
    const QByteArray bookmark = folder ? bookmarkDataFromURL(url, &error) : readOnlyBookmarkDataFromURL(url, &error);
    if (!error.isNull() || bookmark.isEmpty()) {
        NSLog(QStringLiteral("unable to create bookmark data for url = %1").arg(url.toString()));
        // Empty bytes without an error still count as failure, so a general read error stands in
        // and the caller never mistakes the result for success.
        return error.isNull() ? NSError(NSCocoaErrorDomain, NSFileReadUnknownError) : error;
    }
    // An index out of range is pulled to the nearest end: with 3 entries, 9 becomes 3 and appends,
    // and -1 becomes 0.
    index = std::clamp(index, 0, int(m_bookmarkArray.size()));
    m_bookmarkArray.insert(index, QVariantMap{{path, bookmark}});
    m_securityScopedURLArray.insert(index, url);
    startAccessingSecurityScopedResource(url);
    saveDataLocked();
    if (folder)
        addDirectoryToMonitoringLocked(path);
    return {};
}

void FileSystemMonitor::removeURL(const QUrl& url, int index)
{
    std::lock_guard lock(m_mutex);
    // The URL must be the one at that index, so a call made with an index that has since shifted
    // removes nothing.
    if (index < 0 || index >= m_securityScopedURLArray.size() || m_securityScopedURLArray.at(index) != url)
        return;
    m_bookmarkArray.removeAt(index);
    m_securityScopedURLArray.removeAt(index);
    stopAccessingSecurityScopedResource(url);
    removeDirectoryFromMonitoring(url.toLocalFile());
    saveDataLocked();
}

void FileSystemMonitor::moveURL(const QUrl& url, int oldIndex, int newIndex)
{
    std::lock_guard lock(m_mutex);
    // indexOf gives -1 for a URL that is not listed, which would match an oldIndex of -1; the
    // second test rejects that case.
    if (m_securityScopedURLArray.indexOf(url) != oldIndex || oldIndex < 0)
        return;
    const QVariant element = m_bookmarkArray.takeAt(oldIndex);
    const QUrl moved = m_securityScopedURLArray.takeAt(oldIndex);
    // Taking the entry out shifts the later ones down by one. Moving A in A, B, C, D from 0 to 2
    // gives 1 here and the result B, A, C, D: A lands before C, which stood at 2.
    int insertAt = oldIndex < newIndex ? newIndex - 1 : newIndex;
    insertAt = std::clamp(insertAt, 0, int(m_bookmarkArray.size()));
    m_bookmarkArray.insert(insertAt, element);
    m_securityScopedURLArray.insert(insertAt, moved);
    saveDataLocked();
}

bool FileSystemMonitor::saveData()
{
    std::lock_guard lock(m_mutex);
    return saveDataLocked();
}

bool FileSystemMonitor::saveDataLocked()
{
    // Without a name there is no file to write to, as for a monitor that was never loaded.
    if (m_name.isEmpty())
        return false;
    NSError error;
    const QByteArray data = Utilities::archivedDataWithRootObject(QVariant(m_bookmarkArray), true, &error);
    if (data.isEmpty())
        return false;
    const QString path = urlToFile().toLocalFile();
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile writes to a temporary file and replaces the real one on commit. Returning before
    // that discards the temporary file, so a failed write leaves the previous list intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return false;
    return file.commit();
}

QUrl FileSystemMonitor::urlToFile() const
{
    std::lock_guard lock(m_mutex);
    const QString folder =
        NSFileManager::defaultManager().URLsForDirectory(NSApplicationSupportDirectory, NSUserDomainMask).value(0).toLocalFile();
    return QUrl::fromLocalFile(QDir(folder).filePath(m_name + QStringLiteral(".lmbookmarklist")));
}

void FileSystemMonitor::addDirectoryToMonitoring(const QString& path)
{
    std::lock_guard lock(m_mutex);
    addDirectoryToMonitoringLocked(path);
}

void FileSystemMonitor::addDirectoryToMonitoringLocked(const QString& path)
{
    // One stream per path, so adding a watched path again does not report its changes twice.
    if (m_streams.contains(path))
        return;
    // Events are gathered for up to 1.0 second before delivery. The handler captures no monitor
    // and calls a static method, so it does not depend on this object's lifetime.
    auto stream = FSEventStream::create({path}, 1.0, kFSEventStreamCreateFlagUseCFTypes,
                                        [](const std::shared_ptr<FSEventStream>&, const QStringList& paths,
                                           const QList<unsigned>&) { FileSystemMonitor::callBack(paths); });
    if (!stream)
        return;
    // A stream must be scheduled before it can be started.
    stream->scheduleWithRunLoop();
    stream->start();
    m_streams.insert(path, stream);
}

void FileSystemMonitor::removeDirectoryFromMonitoring(const QString& path)
{
    std::lock_guard lock(m_mutex);
    // take gives null for a path that is not watched, such as a single file inserted as a
    // location, and then nothing happens.
    if (auto stream = m_streams.take(path)) {
        stream->stop();
        stream->invalidate();
    }
}

QStringList FileSystemMonitor::monitoredPaths() const
{
    std::lock_guard lock(m_mutex);
    return m_streams.keys();
}

void FileSystemMonitor::callBack(const QStringList& eventPaths)
{
    if (eventPaths.isEmpty())
        return;
    {
        std::lock_guard lock(g_changedMutex);
        for (const QString& path : eventPaths)
            changedPaths().insert(path);
    }
    // Half a second from now. With calls at 0 and 0.3 seconds the flush at 0.5 posts the paths of
    // both, and the one at 0.8 finds nothing left.
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, NSEC_PER_SEC / 2), dispatch_get_main_queue(), [] { flushChangedPaths(); });
}
