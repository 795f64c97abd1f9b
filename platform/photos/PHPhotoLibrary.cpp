/*
 * Serves a photo library kept in a folder with a SQLite database: it opens the database on demand,
 * runs fetches and change blocks, tells observers about changes or loss, and brings cloud
 * originals into local storage. Database work runs on the library's own queue, which also guards
 * the members that have no mutex; methods ending in OnQueue must be called there. Each access goes
 * through databaseOnQueue, which opens, checks or gives up the connection. Writes seen by the
 * watch, by a timer or after a commit all lead to checkForChangesOnQueue, which compares change
 * sequence numbers and reports the difference.
 */
#include "platform/photos/PHPhotoLibrary.h"

#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/photos/PHChangeTransaction.h"
#include "platform/photos/PHLibraryDatabase.h"
#include "platform/photos/PHLibraryWatch.h"
#include "platform/photos/PHObject.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <sqlite3.h>
#include <sys/stat.h>

namespace {

// Guards the gShared pointer only, not the library behind it.
std::mutex gSharedMutex;
std::shared_ptr<PHPhotoLibrary> gShared;

// Guards the path setting, the network simulation and gChangeFailure, which callers on different
// threads read and replace.
std::mutex gSettingsMutex;
QString gLibraryPathSetting;
PHNetworkSimulation gNetwork;

// Used up by the next change that reaches the database: applyChangesOnQueue swaps it out, so one
// setting fails one change.
NSError gChangeFailure;

// The decision so far, and the decision the next request will get. Both belong to the process, not
// to a library object, and are atomic because requests may come from different threads.
std::atomic<int> gAuthorizationStatus{PHAuthorizationStatusNotDetermined};
std::atomic<int> gGrantedStatus{PHAuthorizationStatusAuthorized};

constexpr std::int64_t kPollIntervalNs = 500 * NSEC_PER_MSEC;
constexpr std::int64_t kSecondLookNs = 250 * NSEC_PER_MSEC;

// Failures after which the database cannot be trusted any more.
bool isDamage(const NSError& error)
{
    // SQLite's extended result codes keep the primary code in the low byte, so the mask covers the
    // whole family: SQLITE_IOERR_READ is 266, and 266 & 0xff gives 10, SQLITE_IOERR. An error
    // without the key gives 0 and does not count as damage.
    const int rc = error.userInfo().value(QStringLiteral("SQLiteResultCode")).toInt() & 0xff;
    return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB || rc == SQLITE_IOERR || rc == SQLITE_CANTOPEN;
}

// Returns the observers still alive as strong pointers and drops the dead ones from the list,
// keeping the order of registration. The caller holds m_observerMutex here but calls the observers
// after releasing it, so that an observer may register or unregister from within its callback.
template <typename T>
QList<std::shared_ptr<T>> lockAll(QList<std::weak_ptr<T>>* observers)
{
    QList<std::shared_ptr<T>> live;
    QList<std::weak_ptr<T>> kept;
    for (const auto& weak : *observers) {
        if (auto strong = weak.lock()) {
            live.append(strong);
            kept.append(weak);
        }
    }
    *observers = kept;
    return live;
}

// Takes out dead entries along with the given observer. Registering calls it before appending, so
// an observer registered twice is still told once. The caller holds m_observerMutex.
template <typename T>
void removeObserver(QList<std::weak_ptr<T>>* observers, const std::shared_ptr<T>& observer)
{
    observers->removeIf([&](const std::weak_ptr<T>& weak) {
        auto strong = weak.lock();
        return !strong || strong == observer;
    });
}

} // namespace

PHPhotoLibrary::PHPhotoLibrary(QString fixedPath)
    : m_queue(dispatch_queue_create(QStringLiteral("Photo Library Service"))), m_fixedPath(std::move(fixedPath))
{
}

PHPhotoLibrary::~PHPhotoLibrary()
{
    m_watch.reset(); // its thread first: it may still hand an event to the queue
}

// An empty path is resolved here, once: the object then stays with that folder even if
// setLibraryPath is called later.
std::shared_ptr<PHPhotoLibrary> PHPhotoLibrary::photoLibraryAtPath(const QString& path)
{
    return std::shared_ptr<PHPhotoLibrary>(new PHPhotoLibrary(path.isEmpty() ? libraryPath() : path));
}

// Without a fixed path the setting is looked up on each call. databaseOnQueue asks only when it
// has no open database, so a new setting does not move a library that is already open.
QString PHPhotoLibrary::currentLibraryPath() const
{
    return m_fixedPath.isEmpty() ? libraryPath() : m_fixedPath;
}

std::shared_ptr<PHPhotoLibrary> PHPhotoLibrary::sharedPhotoLibrary()
{
    std::lock_guard<std::mutex> lock(gSharedMutex);
    if (!gShared)
        gShared = std::shared_ptr<PHPhotoLibrary>(new PHPhotoLibrary());
    return gShared;
}

// Anyone still holding the old object can go on using it; its next access opens the database
// again.
void PHPhotoLibrary::resetSharedPhotoLibraryForTesting()
{
    std::shared_ptr<PHPhotoLibrary> old;
    {
        // The lock covers only the swap. Waiting for the old library's queue while holding it
        // could deadlock with work on that queue that asks for the shared library.
        std::lock_guard<std::mutex> lock(gSharedMutex);
        old.swap(gShared);
    }
    if (old)
        dispatch_sync(old->m_queue, [&] {
            old->m_watch.reset();
            old->m_database.reset();
        });
}

PHAuthorizationStatus PHPhotoLibrary::authorizationStatus()
{
    return PHAuthorizationStatus(gAuthorizationStatus.load());
}

PHAuthorizationStatus PHPhotoLibrary::authorizationStatusForAccessLevel(PHAccessLevel)
{
    return authorizationStatus();
}

void PHPhotoLibrary::requestAuthorization(std::function<void(PHAuthorizationStatus)> handler)
{
    requestAuthorizationForAccessLevel(PHAccessLevelReadWrite, std::move(handler));
}

// The access level makes no difference: there is one status for both. The handler is called later
// on a global queue, never before this method returns, and gets the status as it stood after the
// request.
void PHPhotoLibrary::requestAuthorizationForAccessLevel(PHAccessLevel, std::function<void(PHAuthorizationStatus)> handler)
{
    // A decision once made stands, as on the platform; only "not determined" asks.
    int expected = PHAuthorizationStatusNotDetermined;
    // The exchange happens only while the status is still "not determined", in one atomic step, so
    // of two requests at once only one decides and the other sees its result.
    gAuthorizationStatus.compare_exchange_strong(expected, gGrantedStatus.load());
    const auto status = authorizationStatus();
    if (handler)
        dispatch_async(dispatch_get_global_queue(QOS_CLASS_USER_INITIATED), [handler, status] { handler(status); });
}

void PHPhotoLibrary::setAuthorizationStatusForTesting(PHAuthorizationStatus status)
{
    gAuthorizationStatus = status;
}

void PHPhotoLibrary::setGrantedAuthorizationStatusForTesting(PHAuthorizationStatus status)
{
    gGrantedStatus = status;
}

// Tries the file manager's Pictures folder, then Qt's, then "Pictures" in the home folder, so that
// a system without a configured folder still gets a path. Nothing is created here.
QString PHPhotoLibrary::defaultLibraryPath()
{
    const QList<QUrl> folders = NSFileManager::defaultManager().URLsForDirectory(NSPicturesDirectory, NSUserDomainMask);
    QString pictures = folders.isEmpty() ? QString() : folders.first().toLocalFile();
    if (pictures.isEmpty())
        pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (pictures.isEmpty())
        pictures = QDir::home().filePath(QStringLiteral("Pictures"));
    return QDir(pictures).filePath(QStringLiteral("Lumora Photos.photoslibrary"));
}

void PHPhotoLibrary::setLibraryPath(const QString& path)
{
    std::lock_guard<std::mutex> lock(gSettingsMutex);
    gLibraryPathSetting = path;
}

// The first source that is not empty wins: the path set in this process, the environment variable,
// the user default, then the default folder. The lock is released before the other sources are
// read.
QString PHPhotoLibrary::libraryPath()
{
    {
        std::lock_guard<std::mutex> lock(gSettingsMutex);
        if (!gLibraryPathSetting.isEmpty())
            return gLibraryPathSetting;
    }
    const QString fromEnvironment = qEnvironmentVariable("LUMORA_PHOTOS_LIBRARY");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    const QString fromDefaults = NSUserDefaults::standardUserDefaults().stringForKey(PHPhotoLibraryPathDefaultsKey);
    return fromDefaults.isEmpty() ? defaultLibraryPath() : fromDefaults;
}

// Returns a copy, so a download works with one consistent set of values even if the simulation is
// replaced meanwhile.
PHNetworkSimulation PHPhotoLibrary::networkSimulation()
{
    std::lock_guard<std::mutex> lock(gSettingsMutex);
    return gNetwork;
}

void PHPhotoLibrary::setNetworkSimulation(const PHNetworkSimulation& simulation)
{
    std::lock_guard<std::mutex> lock(gSettingsMutex);
    gNetwork = simulation;
}

// Returns the open database, or nullptr with the reason in error. A connection whose file has left
// its place is closed and reported, and that call fails without trying to reopen; the next call
// tries the path afresh. The pointer holds only until the next databaseOnQueue or markUnavailable,
// so callers must not keep it across queue blocks.
PHLibraryDatabase* PHPhotoLibrary::databaseOnQueue(NSError* error)
{
    if (m_database) {
        if (databaseStillThere())
            return m_database.get();
        // A connection to a file that left its place would read and write a library nobody
        // else sees.
        const NSError lost = NSError::withDescription(
            PHPhotosErrorDomain, PHPhotosErrorLibraryVolumeOffline,
            QStringLiteral("The photo library \"%1\" was moved or removed.").arg(m_database->libraryPath()));
        NSLog(QStringLiteral("Photo library unavailable: %1").arg(lost.localizedDescription()));
        m_lossReason = lost;
        // Must be read before markUnavailable, which closes the database it comes from.
        m_lostPath = m_database->libraryPath();
        markUnavailable(lost);
        setError(error, lost);
        return nullptr;
    }
    NSError openError;
    const QString path = currentLibraryPath();
    m_database = PHLibraryDatabase::open(path, false, &openError);
    {
        // Answers kept from another database file would be patched from this one's changes.
        std::lock_guard<std::mutex> lock(m_rememberedMutex);
        m_remembered.clear();
    }
    if (!m_database) {
        // A closed library is tried again on every access, so only the first failure in a row is
        // logged.
        if (m_unavailabilityReason.isNull() || m_wasOpen)
            NSLog(QStringLiteral("Photo library unavailable: %1").arg(openError.localizedDescription()));
        // Taken before the flag is cleared: observers hear of a loss only if the library had been
        // open, not of each failed attempt after it.
        const bool lost = m_wasOpen;
        m_wasOpen = false;
        // A library that went away stays unavailable for that reason while it is gone.
        const bool stillLost = m_lossReason && QDir::cleanPath(QFileInfo(path).absoluteFilePath()) == m_lostPath;
        m_unavailabilityReason = stillLost ? m_lossReason : openError;
        if (lost)
            markUnavailable(m_unavailabilityReason);
        setError(error, m_unavailabilityReason);
        return nullptr;
    }
    m_wasOpen = true;
    m_unavailabilityReason = NSError();
    m_lossReason = NSError();
    // Counting starts at the present end of the sequence, so changes made while the library was
    // closed are not reported to observers.
    m_lastSequence = m_database->lastChangeSequence(nullptr);
    m_databasePath = PHLibraryDatabase::databasePath(m_database->libraryPath());
    // Device and inode together identify the file itself, not its name; databaseStillThere
    // compares against them later.
    struct stat info {};
    if (::stat(QFile::encodeName(m_databasePath).constData(), &info) == 0) {
        m_databaseDevice = quint64(info.st_dev);
        m_databaseInode = quint64(info.st_ino);
    }
    // The callbacks hold the library weakly, since the library owns the watch and a strong pointer
    // would keep both alive for good. The queue is captured on its own so that they can hand over
    // work without locking the library.
    std::weak_ptr<NSObject> weak = weak_from_this();
    dispatch_queue_t queue = m_queue;
    // The watch's callbacks only hand over: the library may not be locked or released on the
    // watch's thread.
    m_watch = PHLibraryWatch::start(
        m_database->libraryPath(), m_databasePath,
        [weak, queue] {
            dispatch_async(queue, [weak] {
                if (auto strong = std::static_pointer_cast<PHPhotoLibrary>(weak.lock()))
                    strong->checkAvailabilityOnQueue();
            });
        },
        [weak, queue, queued = m_writeLookQueued] {
            // One look queued at a time: a long import writes the log many times over.
            if (queued->exchange(true))
                return;
            dispatch_async(queue, [weak] {
                if (auto strong = std::static_pointer_cast<PHPhotoLibrary>(weak.lock()))
                    strong->databaseWrittenOnQueue();
            });
        });
    return m_database.get();
}

// Looks at the path, not at the open connection, which would go on working after a rename. A
// missing file fails the stat call; another file put in the same place has a different inode and
// counts as gone too.
bool PHPhotoLibrary::databaseStillThere() const
{
    struct stat info {};
    if (::stat(QFile::encodeName(m_databasePath).constData(), &info) != 0)
        return false;
    return quint64(info.st_dev) == m_databaseDevice && quint64(info.st_ino) == m_databaseInode;
}

// Called for its side effect: databaseOnQueue notices the loss and tells the observers. A library
// already closed is left closed, since an event is no reason to open it.
void PHPhotoLibrary::checkAvailabilityOnQueue()
{
    if (m_database)
        databaseOnQueue(nullptr);
}

// The flag is cleared before the look, not after, so that a write arriving during the look queues
// another one and is not missed.
void PHPhotoLibrary::databaseWrittenOnQueue()
{
    *m_writeLookQueued = false;
    // A library closed meanwhile is not opened again for a write it no longer sees.
    if (!m_database)
        return;
    checkForChangesOnQueue();
    // The write seen may be a commit whose writer has not yet made it visible to readers; a
    // second look a moment later finds it. Its own reading writes nothing, so it ends there.
    if (m_secondLookScheduled)
        return;
    // One second look serves all the writes that arrive while it is pending; each of them still
    // gets its own immediate look.
    m_secondLookScheduled = true;
    std::weak_ptr<NSObject> weak = weak_from_this();
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, kSecondLookNs), m_queue, [weak] {
        auto strong = std::static_pointer_cast<PHPhotoLibrary>(weak.lock());
        if (!strong)
            return;
        strong->m_secondLookScheduled = false;
        if (strong->m_database)
            strong->checkForChangesOnQueue();
    });
}

// Closes the library and tells the availability observers. Every PHLibraryDatabase pointer got
// from databaseOnQueue is dead afterwards, so callers make this their last step with the database.
// Resetting the watch waits for its thread, which works because the watch's callbacks only queue
// work and never wait for this queue.
void PHPhotoLibrary::markUnavailable(const NSError& reason)
{
    m_watch.reset();
    m_database.reset();
    m_wasOpen = false;
    m_unavailabilityReason = reason;
    QList<std::shared_ptr<PHPhotoLibraryAvailabilityObserver>> observers;
    {
        std::lock_guard<std::mutex> lock(m_observerMutex);
        observers = lockAll(&m_availabilityObservers);
    }
    // Observers are told in later queue blocks, after the caller has finished its own cleanup; the
    // strong pointer keeps the library alive until then.
    auto self = std::static_pointer_cast<PHPhotoLibrary>(shared_from_this());
    for (const auto& observer : observers)
        dispatch_async(m_queue, [observer, self] { observer->photoLibraryDidBecomeUnavailable(self); });
}

// Runs body exactly once, on the queue, and returns when it is done. When the library cannot be
// opened, body gets nullptr and the reason. Already on the queue it runs in place, as waiting for
// the own queue would never end.
void PHPhotoLibrary::withDatabase(const std::function<void(PHLibraryDatabase*, const NSError&)>& body)
{
    auto run = [&] {
        NSError error;
        PHLibraryDatabase* database = databaseOnQueue(&error);
        body(database, error);
    };
    // Observers ask for change details from the queue itself.
    if (dispatch_queue_is_current(m_queue))
        run();
    else
        dispatch_sync(m_queue, run);
}

void PHPhotoLibrary::setChangeFailureForTesting(const NSError& error)
{
    std::lock_guard<std::mutex> lock(gSettingsMutex);
    gChangeFailure = error;
}

// Works in two steps: the block runs first, with the transaction set as current, and what it
// leaves in operations is then carried out in one database transaction. A block that asks for
// nothing succeeds without opening the library.
bool PHPhotoLibrary::applyChangesOnQueue(const std::function<void()>& changeBlock, NSError* error)
{
    PHChangeTransaction transaction;
    PHChangeTransaction::setCurrent(&transaction);
    if (changeBlock)
        changeBlock();
    PHChangeTransaction::setCurrent(nullptr);
    if (transaction.operations.empty())
        return true;

    PHLibraryDatabase* database = databaseOnQueue(error);
    if (!database)
        return false;
    NSError injected;
    {
        std::lock_guard<std::mutex> lock(gSettingsMutex);
        std::swap(injected, gChangeFailure);
    }
    NSError failure;
    const bool committed = database->transaction(
        [&](NSError* e) {
            for (const auto& operation : transaction.operations)
                if (!operation(*database, transaction, e))
                    return false;
            // Checked after the operations have run, so that the failure comes at the latest point
            // and the cleanup of created files is exercised as well.
            if (injected) {
                setError(e, injected);
                return false;
            }
            return true;
        },
        &failure);
    // Files follow the database's outcome: created ones are removed when the commit fails,
    // obsolete ones only after it succeeds, because until then the stored rows may still refer to
    // them.
    if (!committed) {
        for (const QString& path : transaction.createdFiles)
            QFile::remove(path);
        NSLog(QStringLiteral("Photo library changes failed: %1").arg(failure.localizedDescription()));
        if (isDamage(failure))
            markUnavailable(failure);
        setError(error, failure);
        return false;
    }
    for (const QString& path : transaction.obsoleteFiles) {
        QFile::remove(path);
        QDir().rmdir(QFileInfo(path).absolutePath()); // the edit's folder, once empty
    }
    return true;
}

// Returns at once; the block, the observers and the completion handler all run on the library's
// queue. Observers hear of the change before the handler is called, and on failure only the
// handler is called.
void PHPhotoLibrary::performChanges(std::function<void()> changeBlock,
                                    std::function<void(bool, const NSError&)> completionHandler)
{
    auto self = std::static_pointer_cast<PHPhotoLibrary>(shared_from_this());
    dispatch_async(m_queue, [self, changeBlock = std::move(changeBlock), completionHandler = std::move(completionHandler)] {
        NSError error;
        const bool success = self->applyChangesOnQueue(changeBlock, &error);
        if (success)
            self->checkForChangesOnQueue();
        if (completionHandler)
            completionHandler(success, error);
    });
}

bool PHPhotoLibrary::performChangesAndWait(const std::function<void()>& changeBlock, NSError* error)
{
    // Change observers are called on this queue, so a call from within one ends here with an error
    // instead of waiting for itself. Use performChanges there.
    if (dispatch_queue_is_current(m_queue)) {
        setError(error, NSError::withDescription(PHPhotosErrorDomain, PHPhotosErrorChangeNotSupported,
                                                 QStringLiteral("Changes cannot wait on the library's own queue.")));
        return false;
    }
    bool success = false;
    dispatch_sync(m_queue, [&] {
        success = applyChangesOnQueue(changeBlock, error);
        if (success)
            checkForChangesOnQueue();
    });
    return success;
}

// Sequence receives the change number the answer is based on, or -1 when the library is
// unavailable or the fetch failed. On failure the returned list may be empty or incomplete, so
// check error.
QList<PHObjectPtr> PHPhotoLibrary::fetchObjects(const PHFetchQuery& query, NSError* error, qint64* sequence)
{
    QList<PHObjectPtr> objects;
    if (sequence)
        *sequence = -1;
    withDatabase([&](PHLibraryDatabase* database, const NSError& openError) {
        if (!database) {
            setError(error, openError);
            return;
        }
        // Read before the fetch on purpose. If another process commits in between, the answer is
        // newer than its number and a change is looked at twice; the other way round it would be
        // missed.
        if (sequence)
            *sequence = database->lastChangeSequence(nullptr);
        NSError fetchError;
        if (!database->fetch(query, &objects, &fetchError)) {
            if (sequence)
                *sequence = -1; // an incomplete answer is never patched, always fetched again
            NSLog(QStringLiteral("Photo library fetch failed: %1").arg(fetchError.localizedDescription()));
            setError(error, fetchError);
            if (isDamage(fetchError))
                markUnavailable(fetchError);
        }
    });
    return objects;
}

// Follows the same rules as fetchObjects, but returns plain records. The pointer is never null,
// even on failure, and the records are const because holders share them.
std::shared_ptr<const std::vector<PHAssetRecord>> PHPhotoLibrary::fetchAssetRecords(const PHFetchQuery& query, NSError* error,
                                                                                    qint64* sequence)
{
    auto records = std::make_shared<std::vector<PHAssetRecord>>();
    if (sequence)
        *sequence = -1;
    withDatabase([&](PHLibraryDatabase* database, const NSError& openError) {
        if (!database) {
            setError(error, openError);
            return;
        }
        if (sequence)
            *sequence = database->lastChangeSequence(nullptr);
        NSError fetchError;
        if (!database->fetchAssetRecords(query, records.get(), &fetchError)) {
            if (sequence)
                *sequence = -1; // an incomplete answer is never patched, always fetched again
            NSLog(QStringLiteral("Photo library fetch failed: %1").arg(fetchError.localizedDescription()));
            setError(error, fetchError);
            if (isDamage(fetchError))
                markUnavailable(fetchError);
        }
    });
    return records;
}

// Really tries to open the library, so asking can bring back one that has returned to its place. A
// null error means it is available.
NSError PHPhotoLibrary::unavailabilityReason()
{
    NSError reason;
    withDatabase([&](PHLibraryDatabase*, const NSError& error) { reason = error; });
    return reason;
}

bool PHPhotoLibrary::isAvailable()
{
    return unavailabilityReason().isNull();
}

// Only a weak pointer is kept: the caller must keep the observer alive, and one that is gone
// simply drops out.
void PHPhotoLibrary::registerChangeObserver(const std::shared_ptr<PHPhotoLibraryChangeObserver>& observer)
{
    if (!observer)
        return;
    {
        std::lock_guard<std::mutex> lock(m_observerMutex);
        removeObserver(&m_changeObservers, observer);
        m_changeObservers.append(observer);
    }
    // Changes made from now on are reported: take the current end of the sequence.
    auto self = std::static_pointer_cast<PHPhotoLibrary>(shared_from_this());
    // Opening comes first because it sets the starting sequence and tries to start the watch, and
    // schedulePolling depends on whether there is one.
    dispatch_async(m_queue, [self] {
        self->databaseOnQueue(nullptr);
        self->schedulePolling();
    });
}

// A report already under way works from its own list of strong pointers, so the observer may still
// get one last call after this returns.
void PHPhotoLibrary::unregisterChangeObserver(const std::shared_ptr<PHPhotoLibraryChangeObserver>& observer)
{
    std::lock_guard<std::mutex> lock(m_observerMutex);
    removeObserver(&m_changeObservers, observer);
}

void PHPhotoLibrary::registerAvailabilityObserver(const std::shared_ptr<PHPhotoLibraryAvailabilityObserver>& observer)
{
    if (!observer)
        return;
    std::lock_guard<std::mutex> lock(m_observerMutex);
    removeObserver(&m_availabilityObservers, observer);
    m_availabilityObservers.append(observer);
}

void PHPhotoLibrary::unregisterAvailabilityObserver(const std::shared_ptr<PHPhotoLibraryAvailabilityObserver>& observer)
{
    std::lock_guard<std::mutex> lock(m_observerMutex);
    removeObserver(&m_availabilityObservers, observer);
}

// Each look arranges the next, and m_polling keeps it to one chain however many observers
// register. The chain ends when a watch exists, no observer is left or the library object is gone.
void PHPhotoLibrary::schedulePolling()
{
    // The watch reports every write of the database; only without one does the service look on a
    // timer.
    if (m_polling || m_watch)
        return;
    m_polling = true;
    std::weak_ptr<NSObject> weak = weak_from_this();
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, kPollIntervalNs), m_queue, [weak] {
        auto strong = std::static_pointer_cast<PHPhotoLibrary>(weak.lock());
        if (!strong)
            return;
        strong->m_polling = false;
        if (strong->m_watch)
            return;
        strong->checkForChangesOnQueue();
        bool observed;
        {
            std::lock_guard<std::mutex> lock(strong->m_observerMutex);
            observed = !lockAll(&strong->m_changeObservers).isEmpty();
        }
        if (observed)
            strong->schedulePolling();
    });
}

// Waits for the queue, so it must not be called from it, which includes change observers.
void PHPhotoLibrary::checkForChanges()
{
    dispatch_sync(m_queue, [this] { checkForChangesOnQueue(); });
}

// Reports everything between the last reported sequence and the present one as a single change.
// With m_lastSequence at 40 and the database at 43, observers get one PHChange from 40 to 43, and
// the next look starts at 43.
void PHPhotoLibrary::checkForChangesOnQueue()
{
    PHLibraryDatabase* database = databaseOnQueue(nullptr);
    if (!database)
        return;
    NSError error;
    const qint64 sequence = database->lastChangeSequence(&error);
    if (sequence < 0) {
        if (isDamage(error))
            markUnavailable(error);
        return;
    }
    if (sequence <= m_lastSequence)
        return;
    // What each object went through, so that observers can ask about it cheaply.
    QList<PHLibraryDatabase::ChangeEntry> entries;
    database->changesBetween(m_lastSequence, sequence, &entries, nullptr);
    // Several entries for one object are merged by OR into one set of flags. The uuid "*" stands
    // for no single object and marks the whole library as changed instead.
    QHash<QString, unsigned> touched;
    bool everything = false;
    for (const auto& entry : entries) {
        if (entry.uuid == QLatin1String("*")) {
            everything = true;
            continue;
        }
        touched[entry.uuid] |= PHChange::touchOf(entry.kind, entry.entity);
    }
    auto change = std::make_shared<PHChange>(m_lastSequence, sequence, touched, everything);
    // Moved on before the observers are called, so that a look started from within a callback does
    // not report the same range again.
    m_lastSequence = sequence;
    QList<std::shared_ptr<PHPhotoLibraryChangeObserver>> observers;
    {
        std::lock_guard<std::mutex> lock(m_observerMutex);
        observers = lockAll(&m_changeObservers);
    }
    for (const auto& observer : observers)
        observer->photoLibraryDidChange(change);
}

// Returns null for an unknown key. This store has its own mutex, so looking up an answer does not
// wait for the queue.
std::shared_ptr<PHFetchResultBase> PHPhotoLibrary::rememberedFetch(const QString& key)
{
    std::lock_guard<std::mutex> lock(m_rememberedMutex);
    return m_remembered.value(key);
}

void PHPhotoLibrary::rememberFetch(const QString& key, const std::shared_ptr<PHFetchResultBase>& result)
{
    // A handful of views are open at a time; a library-sized answer each is enough to keep.
    constexpr qsizetype kMostRemembered = 16;
    std::lock_guard<std::mutex> lock(m_rememberedMutex);
    // A new key arriving at 16 entries empties the store and leaves only itself; replacing the
    // answer of a known key never does.
    if (m_remembered.size() >= kMostRemembered && !m_remembered.contains(key))
        m_remembered.clear();
    m_remembered.insert(key, result);
}

// Reads the resource's record on the queue, transfers the file on the calling thread so that other
// library work can go on, then returns to the queue to store the new location. Returns the local
// path, or an empty string with error set. A resource that is already local is only checked for
// its file.
QString PHPhotoLibrary::downloadResource(qint64 resourceRowID, const std::function<void(double, bool*)>& progress,
                                         NSError* error)
{
    std::optional<PHResourceRecord> record;
    QString cloudPath, localPath, localRelative;
    NSError failure;
    withDatabase([&](PHLibraryDatabase* database, const NSError& openError) {
        if (!database) {
            failure = openError;
            return;
        }
        record = database->resourceWithRowID(resourceRowID, &failure);
        if (!record)
            return;
        const QString current = database->absolutePath(record->relativePath);
        if (!record->inCloud) {
            localPath = current;
            return;
        }
        if (!record->relativePath.startsWith(PHLibraryLayout::cloudFolder + QLatin1Char('/')))
            return; // a not-downloaded original must be in the cloud folder
        cloudPath = current;
        localRelative = record->relativePath;
        // Only the leading folder is swapped; the rest of the path stays the same, so the local
        // copy sits at the same place under the originals folder as it did under the cloud folder.
        localRelative.replace(0, PHLibraryLayout::cloudFolder.size(), PHLibraryLayout::originalsFolder);
        localPath = database->absolutePath(localRelative);
    });
    if (!record) {
        // An empty record with no failure means that the query worked but found no such row.
        setError(error, failure ? failure
                                : NSError::withDescription(PHPhotosErrorDomain, PHPhotosErrorMissingResource,
                                                           QStringLiteral("The resource is not in the library.")));
        return {};
    }
    if (!record->inCloud) {
        if (localPath.isEmpty() || !QFileInfo(localPath).isFile()) {
            setError(error, NSError::withDescription(PHPhotosErrorDomain, PHPhotosErrorMissingResource,
                                                     QStringLiteral("The original file is missing.")));
            return {};
        }
        return localPath;
    }
    if (cloudPath.isEmpty() || localPath.isEmpty() || !localRelative.startsWith(PHLibraryLayout::originalsFolder)) {
        setError(error, NSError::withDescription(PHPhotosErrorDomain, PHPhotosErrorInvalidResource,
                                                 QStringLiteral("The resource's stored location is not valid.")));
        return {};
    }

    const PHNetworkSimulation network = networkSimulation();
    if (!network.networkAvailable) {
        setError(error, NSError::withDescription(PHPhotosErrorDomain, PHPhotosErrorNetworkError,
                                                 QStringLiteral("The Internet connection appears to be offline.")));
        return {};
    }
    // At least one step, so that progress reaches 1.0 even when zero steps are set.
    const int steps = std::max(1, network.progressSteps);
    for (int step = 1; step <= steps; ++step) {
        // With 4 steps and failAfterStep 2, progress reports 0.25 and 0.5, then step 3 fails. 0
        // fails before any progress, and a negative value never fails.
        if (network.failAfterStep >= 0 && step > network.failAfterStep) {
            setError(error, network.failure);
            return {};
        }
        if (network.stepDelayMilliseconds > 0)
            QThread::msleep(network.stepDelayMilliseconds);
        bool stop = false;
        if (progress)
            progress(double(step) / steps, &stop);
        // Checked after the last step too, so a stop at 1.0 still cancels before anything is
        // written.
        if (stop) {
            setError(error, NSError(PHPhotosErrorDomain, PHPhotosErrorUserCancelled));
            return {};
        }
    }

    QFile source(cloudPath);
    if (!source.open(QIODevice::ReadOnly)) {
        setError(error, NSError::withDescription(PHPhotosErrorDomain, PHPhotosErrorMissingResource,
                                                 QStringLiteral("The original is not in the cloud.")));
        return {};
    }
    QDir().mkpath(QFileInfo(localPath).absolutePath());
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write
    // leaves no half-written original under the final name.
    QSaveFile target(localPath);
    if (!target.open(QIODevice::WriteOnly) || target.write(source.readAll()) < 0 || !target.commit()) {
        setError(error, NSError::withDescription(PHPhotosErrorDomain, PHPhotosErrorNotEnoughSpace,
                                                 QStringLiteral("The downloaded original could not be stored.")));
        return {};
    }
    bool stored = false;
    // The database is asked for again, as it may have been closed during the transfer. The row
    // changes only after the file is in place, so it never points to a copy not yet written; if
    // this step fails, the resource still counts as in the cloud and a new download replaces the
    // file.
    withDatabase([&](PHLibraryDatabase* database, const NSError& openError) {
        if (!database) {
            failure = openError;
            return;
        }
        stored = database->transaction(
            [&](NSError* e) { return database->setResourceLocation(resourceRowID, localRelative, false, e); }, &failure);
    });
    if (!stored) {
        setError(error, failure);
        return {};
    }
    return localPath;
}
