#pragma once

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSObject.h"
#include "platform/photos/PHChange.h"
#include "platform/photos/PhotosTypes.h"

#include <QHash>
#include <QList>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class PHLibraryDatabase;
class PHLibraryWatch;
class PHObject;
class PHPhotoLibrary;
struct PHAssetRecord;
struct PHFetchQuery;
struct PHResourceRecord;

/// Told of every change of the library, on the service's queue (not the main thread).
class PHPhotoLibraryChangeObserver {
public:
    virtual ~PHPhotoLibraryChangeObserver() = default;
    virtual void photoLibraryDidChange(const std::shared_ptr<PHChange>& changeInstance) = 0;
};

/// Told, on the service's queue, when the library can no longer be used.
class PHPhotoLibraryAvailabilityObserver {
public:
    virtual ~PHPhotoLibraryAvailabilityObserver() = default;
    virtual void photoLibraryDidBecomeUnavailable(const std::shared_ptr<PHPhotoLibrary>& photoLibrary) = 0;
};

/// Stand-in for the network between this machine and the cloud that holds originals marked as
/// not downloaded. Tests inject slowness, failures and a missing network through it.
struct PHNetworkSimulation {
    bool networkAvailable = true;
    /// A download reports progress in this many equal steps, ending at 1.0.
    int progressSteps = 4;
    /// Wall-clock pause after each step.
    int stepDelayMilliseconds = 0;
    /// When ≥ 0, the download fails after this many steps with `failure`.
    int failAfterStep = -1;
    NSError failure = NSError(PHPhotosErrorDomain, PHPhotosErrorNetworkError,
                              {{QStringLiteral("NSLocalizedDescription"), QStringLiteral("The network connection was lost.")}});
};

/// The standard user default that names the library folder.
inline const QString PHPhotoLibraryPathDefaultsKey = QStringLiteral("Photos Library Path");

/// The photo library service: one library folder per process, opened on first use.
///
/// The library folder is, in order of precedence, the folder set with setLibraryPath, the
/// environment variable LUMORA_PHOTOS_LIBRARY, the standard user default "Photos Library Path",
/// or "Lumora Photos.photoslibrary" in the Pictures folder ($LUMORA_HOME/Pictures when
/// LUMORA_HOME is set). The service never creates a library:
/// the command-line tool does, as the platform's Photos application would. A missing or damaged
/// database makes the library unavailable: fetches answer empty results and requests errors,
/// and the folder's files are left as they are. An open library whose folder or database is
/// removed, renamed or replaced is noticed at once (a file-system watch, and a check on each
/// use) and reported to the availability observers, once for each loss.
class PHPhotoLibrary : public NSObject {
    LM_OBJECT(PHPhotoLibrary)
public:
    ~PHPhotoLibrary() override;

    static std::shared_ptr<PHPhotoLibrary> sharedPhotoLibrary();

    // Access. The stand-in grants read-write access unless a test says otherwise.
    static PHAuthorizationStatus authorizationStatus();
    static PHAuthorizationStatus authorizationStatusForAccessLevel(PHAccessLevel accessLevel);
    /// The handler runs on a background queue with the new status.
    static void requestAuthorization(std::function<void(PHAuthorizationStatus)> handler);
    static void requestAuthorizationForAccessLevel(PHAccessLevel accessLevel,
                                                   std::function<void(PHAuthorizationStatus)> handler);
    /// What the status reads before a request (the default: not determined).
    static void setAuthorizationStatusForTesting(PHAuthorizationStatus status);
    /// What a request grants (the default: authorized).
    static void setGrantedAuthorizationStatusForTesting(PHAuthorizationStatus status);

    // Location.
    static QString defaultLibraryPath();
    /// The setting; an empty path returns to the default. Takes effect for the next opening.
    static void setLibraryPath(const QString& path);
    static QString libraryPath();

    // Observers are held weakly; they are told on the service's queue.
    void registerChangeObserver(const std::shared_ptr<PHPhotoLibraryChangeObserver>& observer);
    void unregisterChangeObserver(const std::shared_ptr<PHPhotoLibraryChangeObserver>& observer);
    void registerAvailabilityObserver(const std::shared_ptr<PHPhotoLibraryAvailabilityObserver>& observer);
    void unregisterAvailabilityObserver(const std::shared_ptr<PHPhotoLibraryAvailabilityObserver>& observer);

    /// Why the library cannot be used; a nil error while it can.
    NSError unavailabilityReason();
    bool isAvailable();

    /// Runs `changeBlock` on the service's queue; the change requests it makes are applied in one
    /// transaction when it returns. Then, on the same queue, the change observers hear of it and
    /// `completionHandler` gets whether it committed (on failure nothing was changed, and files
    /// the block copied in are removed again).
    void performChanges(std::function<void()> changeBlock,
                        std::function<void(bool success, const NSError& error)> completionHandler);
    /// The same, waiting for the outcome. Not from the service's queue (an error answers).
    bool performChangesAndWait(const std::function<void()>& changeBlock, NSError* error);
    /// The next transaction of performChanges fails with `error` after its steps ran, before it
    /// commits; a null error switches this off.
    static void setChangeFailureForTesting(const NSError& error);

    /// Looks for changes made since the last look (by this process or another) and tells the
    /// change observers. The service also looks by itself whenever the library's database is
    /// written while observers exist (every half second where the system cannot watch it).
    void checkForChanges();

    // Service internals, for the fetch classes, the managers and the tool ----------------------

    /// A service of its own for the library folder at `path`, apart from the shared one: the
    /// command-line tool's functions change the library they are given through it, whatever
    /// folder the shared service of the same process has open. Others hear its changes through
    /// the library's change sequence, as they hear another process's.
    static std::shared_ptr<PHPhotoLibrary> photoLibraryAtPath(const QString& path);

    /// The serial queue that owns the database connection.
    dispatch_queue_t serviceQueue() const { return m_queue; }
    /// Runs `body` on the service queue with the open database (nullptr with the error when the
    /// library is unavailable). Returns when it has run.
    void withDatabase(const std::function<void(PHLibraryDatabase* database, const NSError& error)>& body);
    /// A fetch through the database; logs and answers an empty list on failure. `sequence` gets
    /// the change sequence read just before it ran (-1 when unknown).
    QList<std::shared_ptr<PHObject>> fetchObjects(const PHFetchQuery& query, NSError* error = nullptr,
                                                  qint64* sequence = nullptr);
    /// An asset fetch as records (never nullptr).
    std::shared_ptr<const std::vector<PHAssetRecord>> fetchAssetRecords(const PHFetchQuery& query, NSError* error = nullptr,
                                                                        qint64* sequence = nullptr);

    /// The last answer of a plain asset fetch (no predicate, no limit) by its description, kept
    /// so that the next identical fetch is the old answer brought up to date.
    std::shared_ptr<PHFetchResultBase> rememberedFetch(const QString& key);
    void rememberFetch(const QString& key, const std::shared_ptr<PHFetchResultBase>& result);

    static PHNetworkSimulation networkSimulation();
    static void setNetworkSimulation(const PHNetworkSimulation& simulation);
    /// Brings a not-downloaded original into the library: progress from 0 to 1 through the
    /// handler (which may stop it), then the file is copied into the originals and the database
    /// updated. Runs on the calling thread. Answers the local path, or "" with the error.
    QString downloadResource(qint64 resourceRowID, const std::function<void(double progress, bool* stop)>& progress,
                             NSError* error);

    /// Closes the library so that the next use opens the current libraryPath() afresh.
    static void resetSharedPhotoLibraryForTesting();

private:
    explicit PHPhotoLibrary(QString fixedPath = QString());
    QString currentLibraryPath() const;
    PHLibraryDatabase* databaseOnQueue(NSError* error);
    /// Whether the open database file is still the one at the library's path.
    bool databaseStillThere() const;
    void checkAvailabilityOnQueue();
    /// The watch saw the database written: look for changes now and once more shortly after.
    void databaseWrittenOnQueue();
    void markUnavailable(const NSError& reason);
    void schedulePolling();
    void checkForChangesOnQueue();
    bool applyChangesOnQueue(const std::function<void()>& changeBlock, NSError* error);

    dispatch_queue_t m_queue;
    const QString m_fixedPath;
    std::unique_ptr<PHLibraryDatabase> m_database;
    QString m_databasePath;
    quint64 m_databaseDevice = 0;
    quint64 m_databaseInode = 0;
    std::unique_ptr<PHLibraryWatch> m_watch;
    NSError m_unavailabilityReason;
    NSError m_lossReason; ///< why the open library at m_lostPath went away, until one opens again
    QString m_lostPath;
    bool m_wasOpen = false;
    qint64 m_lastSequence = -1;
    bool m_polling = false;
    /// Set by the watch's thread while a look for its write waits on the queue.
    std::shared_ptr<std::atomic<bool>> m_writeLookQueued = std::make_shared<std::atomic<bool>>(false);
    bool m_secondLookScheduled = false;
    std::mutex m_observerMutex;
    QList<std::weak_ptr<PHPhotoLibraryChangeObserver>> m_changeObservers;
    QList<std::weak_ptr<PHPhotoLibraryAvailabilityObserver>> m_availabilityObservers;
    std::mutex m_rememberedMutex;
    QHash<QString, std::shared_ptr<PHFetchResultBase>> m_remembered;
};

using PHPhotoLibraryPtr = std::shared_ptr<PHPhotoLibrary>;
