#pragma once

#include "platform/foundation/NSError.h"
#include "platform/foundation/NSObject.h"

#include <QHash>
#include <QList>
#include <QUrl>
#include <QVariantMap>
#include <memory>
#include <mutex>
#include <optional>

class FSEventStream;

/// "Directory Changed Notification": the folders in which something changed since the last
/// one, as a string list under kDirectoryChangedPathsKey of the user info (no sender).
extern const QString kDirectoryChangedNotification;
extern const QString kDirectoryChangedPathsKey; // "Paths"

/// One named, ordered list of locations: their security-scoped bookmarks kept in
/// "<name>.lmbookmarklist" in Application Support, access held open while listed, and every
/// listed folder watched, its changes posted (coalesced) as kDirectoryChangedNotification.
///
/// Thread-safety: the registry and each monitor are guarded, so edit documents may add to a
/// list from any thread; the notification is always posted on the main queue.
class FileSystemMonitor : public NSObject {
    LM_OBJECT(FileSystemMonitor)
public:
    /// The process's monitor for the name, made and loaded on first request.
    static std::shared_ptr<FileSystemMonitor> sharedMonitorForName(const QString& name);
    /// Forgets every shared monitor (tests: a new $LUMORA_HOME).
    static void resetSharedMonitors();
    /// The entries of a list file's bytes (each a one-entry dictionary, path to bookmark);
    /// nullopt, with the error when the decoder gave one, unless the root is an array.
    static std::optional<QVariantList> bookmarkListFromData(const QByteArray& data, NSError* error = nullptr);
    /// The location an entry of the list resolves to; empty when it does not resolve.
    static QUrl urlOfBookmarkListEntry(const QVariant& entry);

    /// A monitor with no list that watches nothing.
    FileSystemMonitor();
    ~FileSystemMonitor() override;
    /// Loads the list of that name; unresolvable bookmarks are dropped from it and from the file.
    void initWithName(const QString& name);

    QString name() const;
    void setName(const QString& name);
    QList<QUrl> urlArray() const;
    QVariantList bookmarkArray() const;

    /// Nil error when done or when the location is listed already; the bookmark error otherwise.
    NSError insertURL(const QUrl& url, int index);
    void removeURL(const QUrl& url, int index);
    /// `newIndex` counts positions with the moved location still in place.
    void moveURL(const QUrl& url, int oldIndex, int newIndex);

    /// Writes the list atomically; NO when that failed (the list stays in memory).
    bool saveData();
    QUrl urlToFile() const;

    void addDirectoryToMonitoring(const QString& path);
    void removeDirectoryFromMonitoring(const QString& path);
    QStringList monitoredPaths() const;

    /// Collects event paths and posts them 0.5 s later on the main queue, one notification
    /// per burst however many streams and events it spanned.
    static void callBack(const QStringList& eventPaths);

private:
    bool saveDataLocked();
    void addDirectoryToMonitoringLocked(const QString& path);

    mutable std::recursive_mutex m_mutex;
    QString m_name;
    QHash<QString, std::shared_ptr<FSEventStream>> m_streams;
    QVariantList m_bookmarkArray;
    QList<QUrl> m_securityScopedURLArray;
};
