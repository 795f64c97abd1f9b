/*
 * Turns library notifications into background tasks and keeps the fetch results that later changes
 * are compared against. The load notification leads to one full scan, the special-albums
 * notification to a full rating and flag pass, and a library change to small tasks for just the
 * photos it names. Both full passes store their fetch results first, and until they have, a change
 * has nothing to be compared with and yields no tasks. The stored results are guarded by
 * m_resultsMutex, the list of running indexing tasks by a dispatch queue, and the completions
 * waiting for the scan by m_completionMutex. Completion handlers are attached before a task is
 * handed to the task manager.
 */
#include "LumoraExtension/library/PhotoLibraryIndexer.h"

#include "LumoraExtension/foundation/DiagnosticLog.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/BackgroundFlagMetadataTask.h"
#include "LumoraExtension/library/BackgroundIndexingTask.h"
#include "LumoraExtension/library/BackgroundRatingMetadataTask.h"
#include "LumoraExtension/library/BackgroundTaskManager.h"
#include "LumoraExtension/library/PHMetadataDBManager.h"
#include "LumoraExtension/library/PhotoLibrary.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHChange.h"

namespace {

const QString kFlagAndRatingIndexingCompleted = QStringLiteral("Flag and Rating Indexing Has Completed");

// Registration with the task manager belongs to the main thread.
void onMainThread(dispatch_block_t block)
{
    // On the main thread the block has finished when this returns. From another thread it is only
    // queued, so the caller must not assume that the registration has happened yet.
    if (isMainThread())
        block();
    else
        dispatch_async_main_queue(std::move(block));
}

std::shared_ptr<PHChange> changeFromUserInfo(const QVariantMap& userInfo)
{
    // The cast gives null when the key is missing or holds another kind of object, and
    // processLibraryChangeWithInfo ignores a null change.
    return std::dynamic_pointer_cast<PHChange>(userInfo.value(QStringLiteral("PHChange")).value<NSObjectPtr>());
}

} // namespace

std::shared_ptr<PhotoLibraryIndexer> PhotoLibraryIndexer::create(const std::shared_ptr<PHMetadataDBManager>& database,
                                                                 bool rebuildDatabase)
{
    // The constructor is private, so make_shared cannot reach it. Observing waits until a
    // shared_ptr owns the object, because weak_from_this() yields an empty pointer inside the
    // constructor and the handlers would then never find the indexer.
    std::shared_ptr<PhotoLibraryIndexer> indexer(new PhotoLibraryIndexer(database, rebuildDatabase));
    indexer->observeNotifications();
    return indexer;
}

// The database is held weakly, so phMetadataManager() returns null once its owner has let go of
// it. Code that uses the database directly has to check for that.
PhotoLibraryIndexer::PhotoLibraryIndexer(const std::shared_ptr<PHMetadataDBManager>& database, bool rebuildDatabase)
    : m_database(database), m_rebuildDatabase(rebuildDatabase),
      m_indexerArrayLock(dispatch_queue_create(QStringLiteral("indexer array")))
{
    m_indexerArray.reserve(10);
    m_completionArrayForLibraryIndex.reserve(10);
}

PhotoLibraryIndexer::~PhotoLibraryIndexer() = default;

void PhotoLibraryIndexer::observeNotifications()
{
    // The handlers capture a weak pointer, since a strong one would let the notification center
    // keep the indexer alive. Each handler locks it first and does nothing once the indexer is
    // gone.
    std::weak_ptr<PhotoLibraryIndexer> weak = weak_from_this();
    auto& center = NSNotificationCenter::defaultCenter();
    m_observers.append(center.addObserverForName(QStringLiteral("Library Load Completed"), nullptr, nullptr,
                                                 [weak](const NSNotification&) {
                                                     if (auto self = weak.lock())
                                                         self->libraryLoaded();
                                                 }));
    m_observers.append(center.addObserverForName(QStringLiteral("Library Created Special Albums"), nullptr, nullptr,
                                                 [weak](const NSNotification&) {
                                                     if (auto self = weak.lock())
                                                         self->specialAlbumsCreated();
                                                 }));
    m_observers.append(center.addObserverForName(QStringLiteral("Library Changed Occurred"), nullptr, nullptr,
                                                 [weak](const NSNotification& note) {
                                                     if (auto self = weak.lock())
                                                         self->libraryChangeOccurred(changeFromUserInfo(note.userInfo));
                                                 }));
}

// Repeated load notifications do no harm, as the scan is scheduled once at most.
void PhotoLibraryIndexer::libraryLoaded() { doInitialLibraryScanIfNeeded(); }

void PhotoLibraryIndexer::specialAlbumsCreated() { updateFlagAndRatingFetchResults(); }

void PhotoLibraryIndexer::libraryChangeOccurred(const std::shared_ptr<PHChange>& change)
{
    processLibraryChangeWithInfo(change);
}

// Scanning ---------------------------------------------------------------------------------------

void PhotoLibraryIndexer::doInitialLibraryScanIfNeeded()
{
    // The album is checked before the flag is claimed. A call that comes before the album exists
    // leaves the flag false, so a later call can still start the scan.
    if (m_scheduledInitialScan.load() || !collectionForFullLibraryIndexer())
        return;
    bool expected = false;
    // Two threads can both pass the check above, but the exchange succeeds for just one of them.
    // The flag is not reset afterwards.
    if (!m_scheduledInitialScan.compare_exchange_strong(expected, true))
        return;
    scanLibrary();
}

// A direct call skips the once-only check in doInitialLibraryScanIfNeeded and starts another scan.
// The result is null when the album or the database is gone.
std::shared_ptr<BackgroundIndexingTask> PhotoLibraryIndexer::scanLibrary()
{
    const auto album = collectionForFullLibraryIndexer();
    const auto database = phMetadataManager();
    if (!album || !database)
        return nullptr;
    auto fetchResult = PHAsset::fetchAssetsInAssetCollection(album, nullptr);
    {
        // From here on processLibraryChangeWithInfo can work out which photos of the whole library
        // a change touches.
        std::lock_guard<std::mutex> guard(m_resultsMutex);
        m_allPhotosAlbumFetchResult = fetchResult;
    }
    const qsizetype count = fetchResult ? fetchResult->count() : 0;
    // True when the database has fewer entries than the album has photos: 800 entries for 1000
    // photos give true, 1000 for 1000 give false. An empty or null fetch result counts as 0 and
    // gives false.
    const bool seed = database->numberOfEntries() < count;
    // The album's own identifier goes in as the collection identifier. That is how
    // indexingTaskForLibrary recognises this task among the running ones.
    auto task = std::make_shared<BackgroundIndexingTask>(
        localizedString(QStringLiteral("Indexing Photo Library")), fetchResult, shared_from_this(), database,
        album->localIdentifier(), localizedString(QStringLiteral("Library")), true, 1, seed);
    std::weak_ptr<PhotoLibraryIndexer> weak = weak_from_this();
    task->setCompletionHandler([weak](bool finished) {
        auto self = weak.lock();
        if (!self)
            return;
        // Set however the scan ended; the finished value reaches only the waiting completions.
        self->m_completedInitialScan.store(true);
        QList<Completion> waiting;
        {
            // The list is swapped out under the lock and the completions run after it is released.
            // A completion may call indexFetchResult, which takes the same non-recursive mutex and
            // would deadlock if it were still held.
            std::lock_guard<std::mutex> guard(self->m_completionMutex);
            waiting.swap(self->m_completionArrayForLibraryIndex);
        }
        // indexFetchResult queues whatever completion it is given, including an empty one, and
        // calling an empty std::function throws.
        for (const Completion& completion : waiting)
            if (completion)
                completion(finished);
        NSNotificationCenter::defaultCenter().postNotificationName(QStringLiteral("Library Indexing Finished"));
    });
    onMainThread([task] {
        BackgroundTaskManager::sharedBGTaskManager().registerBackgroundTask(task);
        NSNotificationCenter::defaultCenter().postNotificationName(QStringLiteral("Library Indexing Starting"));
    });
    return task;
}

// Always goes through the main queue, even when already on the main thread. A caller there gets
// control back before the task is registered, so its completion cannot run in the middle of its
// own call.
void PhotoLibraryIndexer::registerIndexingTaskWithManager(const std::shared_ptr<BackgroundIndexingTask>& task,
                                                          Completion completion)
{
    // The handler is in place before the task can run, so no completion is ever missed.
    dispatch_async_main_queue([task, completion = std::move(completion)] {
        task->setCompletionHandler(completion);
        BackgroundTaskManager::sharedBGTaskManager().registerBackgroundTask(task);
    });
}

// Makes a new task on each call without looking for a matching one; indexAssetArrayIfNotScheduled
// adds that check. In this class index type 0 goes with photos that left the library and 1 with
// new or changed ones.
void PhotoLibraryIndexer::indexAssetArray(const AssetList& assets, const QString& indexerIdentifier,
                                          const QString& indexerName, bool updateAdjustmentState, int indexType,
                                          Completion completion)
{
    // The placeholder is filled in after translation, so a translation can put the name where its
    // grammar needs it. With the English text and the name "Holiday" the task is called "Indexing
    // Holiday".
    const QString name = localizedString(QStringLiteral("Indexing %@")).replace(QStringLiteral("%@"), indexerName);
    auto task = std::make_shared<BackgroundIndexingTask>(name, assets, shared_from_this(), phMetadataManager(),
                                                         indexerIdentifier, indexerName, updateAdjustmentState, indexType);
    registerIndexingTaskWithManager(task, std::move(completion));
}

void PhotoLibraryIndexer::indexAssetArray(const AssetList& assets, const QString& indexerIdentifier,
                                          const QString& indexerName, bool updateAdjustmentState, Completion completion)
{
    indexAssetArray(assets, indexerIdentifier, indexerName, updateAdjustmentState, 1, std::move(completion));
}

void PhotoLibraryIndexer::indexFetchResult(const PHFetchResultPtr<PHAsset>& fetchResult, const QString& indexerIdentifier,
                                           const QString& indexerName, bool updateAdjustmentState, Completion completion)
{
    // While a task for the whole library runs, no second one is made: the fetch result passed in
    // is not used, and the completion joins the list that the handler set in scanLibrary empties.
    // An empty identifier never takes this path.
    if (!indexerIdentifier.isEmpty() && indexerIdentifier == identifierForFullLibraryIndexer() && libraryIndexerRunning()) {
        std::lock_guard<std::mutex> guard(m_completionMutex);
        m_completionArrayForLibraryIndex.append(std::move(completion));
        return;
    }
    const QString name = localizedString(QStringLiteral("Indexing %@")).replace(QStringLiteral("%@"), indexerName);
    auto task = std::make_shared<BackgroundIndexingTask>(name, fetchResult, shared_from_this(), phMetadataManager(),
                                                         indexerIdentifier, indexerName, updateAdjustmentState, 1);
    registerIndexingTaskWithManager(task, std::move(completion));
}

// Looks only at tasks between registerIndexingTask and unregisterIndexingTask. The predicate runs
// on the queue that guards the list, so it must not call a method that enters that queue again,
// such as indexerArray, or it would deadlock.
bool PhotoLibraryIndexer::alreadyIndexing(const QString& indexerIdentifier, const QString& indexerName,
                                          bool updateAdjustmentState,
                                          const std::function<bool(const BackgroundIndexingTask&)>& sameInput)
{
    bool found = false;
    dispatch_sync(m_indexerArrayLock, [&] {
        for (const auto& task : m_indexerArray) {
            if (task->collectionIdentifier() == indexerIdentifier && task->updateAdjustmentState() == updateAdjustmentState
                && sameInput(*task)) {
                // The return below leaves only the block. The result travels through the captured
                // variable, which is valid because dispatch_sync does not return before the block
                // has ended.
                found = true;
                return;
            }
        }
    });
    if (found)
        NSLog(QStringLiteral("already indexing %1").arg(indexerName));
    return found;
}

void PhotoLibraryIndexer::indexAssetArrayIfNotScheduled(const AssetList& assets, const QString& indexerIdentifier,
                                                        const QString& indexerName, bool updateAdjustmentState,
                                                        Completion completion)
{
    // When the work is under way, an empty task still brings the caller's completion.
    const bool found = alreadyIndexing(indexerIdentifier, indexerName, updateAdjustmentState, [&](const auto& task) {
        // The lists are compared element by element, by pointer and in order. A running task for
        // photos a, b matches a request for a, b but not one for b, a, which is then indexed
        // again.
        return task.hasAssetArray() && task.assetsToProcess() == assets;
    });
    indexAssetArray(found ? AssetList() : assets, indexerIdentifier, indexerName, updateAdjustmentState,
                    std::move(completion));
}

void PhotoLibraryIndexer::indexFetchResultIfNotScheduled(const PHFetchResultPtr<PHAsset>& fetchResult,
                                                         const QString& indexerIdentifier, const QString& indexerName,
                                                         bool updateAdjustmentState, Completion completion)
{
    // The contents of the fetch results are not compared. A running task made from a fetch result
    // counts as the same work if its collection identifier and adjustment setting match.
    const bool found = alreadyIndexing(indexerIdentifier, indexerName, updateAdjustmentState,
                                       [](const auto& task) { return task.fetchResult() != nullptr; });
    // In the first case the completion belongs to the new empty task, so it reports that task's
    // end and not the end of the one already running.
    if (found)
        indexAssetArray({}, indexerIdentifier, indexerName, updateAdjustmentState, std::move(completion));
    else
        indexFetchResult(fetchResult, indexerIdentifier, indexerName, updateAdjustmentState, std::move(completion));
}

void PhotoLibraryIndexer::processLibraryChangeWithInfo(const std::shared_ptr<PHChange>& change)
{
    if (!change)
        return;
    PHFetchResultPtr<PHAsset> allPhotos;
    {
        // Copied out so that the change details are worked out without holding the mutex.
        std::lock_guard<std::mutex> guard(m_resultsMutex);
        allPhotos = m_allPhotosAlbumFetchResult;
    }
    if (allPhotos) {
        // No details means that this change did not touch the fetch result. Flags and ratings are
        // still checked below, since they have fetch results of their own.
        if (const auto details = change->changeDetailsForFetchResult(allPhotos)) {
            // The stored result moves forward with each change, because the next change has to be
            // compared with the state after this one.
            if (auto after = details->fetchResultAfterChanges()) {
                std::lock_guard<std::mutex> guard(m_resultsMutex);
                m_allPhotosAlbumFetchResult = after;
            }
            const QString library = localizedString(QStringLiteral("Library"));
            // Each non-empty list becomes a task of its own. One removed and two inserted photos
            // give two tasks: type 0 with one photo, then type 1 with two.
            const QList<std::pair<AssetList, int>> lists{
                {details->removedObjects(), 0}, {details->insertedObjects(), 1}, {details->changedObjects(), 1}};
            for (const auto& [assets, indexType] : lists)
                if (!assets.isEmpty())
                    indexAssetArray(assets, QString(), library, true, indexType, nullptr);
        }
    }
    // Both calls only build tasks and update the stored results; registration happens once for the
    // joined list, so a single completion notification covers flags and ratings together.
    QList<std::shared_ptr<BackgroundMetadataTask>> tasks = photoLibraryDidChangeForFlags(change);
    tasks.append(photoLibraryDidChangeForRatings(change));
    registerCountedTasks(tasks, false);
}

// Ratings and flags --------------------------------------------------------------------------------

void PhotoLibraryIndexer::registerCountedTasks(const QList<std::shared_ptr<BackgroundMetadataTask>>& tasks,
                                               bool initialCheck)
{
    std::weak_ptr<PhotoLibraryIndexer> weak = weak_from_this();
    // Runs once per call of this method, after the last task or after the delay below, and does
    // nothing if the indexer has gone by then.
    const auto finished = [weak, initialCheck] {
        auto self = weak.lock();
        if (!self)
            return;
        NSNotificationCenter::defaultCenter().postNotificationName(kFlagAndRatingIndexingCompleted, self.get());
        // Set after the post, so code that runs during the notification still reads false on the
        // first check.
        if (initialCheck)
            self->m_completedInitialRatingsAndFlagCheck.store(true);
    };
    // With no tasks, no handler would ever bring the count to zero, so the end is reported from
    // here. One fifth of 1,000,000,000 nanoseconds is 0.2 seconds, and the delay also means that
    // it never happens inside the caller's own call.
    if (tasks.isEmpty()) {
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, NSEC_PER_SEC / 5), dispatch_get_main_queue(), finished);
        return;
    }
    // Decremented only by the handlers, which run on the main thread.
    auto pending = std::make_shared<qsizetype>(tasks.size());
    for (const auto& task : tasks) {
        // The argument is ignored, so a task that reports false counts as ended too. With three
        // tasks the count goes 3, 2, 1, 0 and only the third handler calls finished.
        task->setCompletionHandler([pending, finished](bool) {
            if (--*pending == 0)
                finished();
        });
    }
    onMainThread([tasks] {
        for (const auto& task : tasks)
            BackgroundTaskManager::sharedBGTaskManager().registerBackgroundTask(task);
    });
}

// Reads all rating albums and the flagged album afresh and replaces the stored results, whatever
// they held before.
void PhotoLibraryIndexer::updateFlagAndRatingFetchResults()
{
    QList<std::shared_ptr<BackgroundMetadataTask>> tasks;
    const auto database = phMetadataManager();
    const auto albums = PhotoLibrary::sharedLibrary().ratingToAssetCollectionDictionary();
    QMap<qint64, PHFetchResultPtr<PHAsset>> results;
    for (auto it = albums.cbegin(); it != albums.cend(); ++it) {
        auto fetchResult = PHAsset::fetchAssetsInAssetCollection(it.value(), nullptr);
        // Stored even when the album is empty and gets no task. Otherwise the first photo added to
        // it later would have nothing to be compared with and would be missed.
        results.insert(it.key(), fetchResult);
        if (fetchResult && fetchResult->count() > 0)
            tasks.append(std::make_shared<BackgroundRatingMetadataTask>(localizedString(QStringLiteral("Updating Ratings")),
                                                                        fetchResult, shared_from_this(), database, 1,
                                                                        it.key()));
    }
    // Stays null when there is no flagged album, and photoLibraryDidChangeForFlags then returns no
    // tasks.
    PHFetchResultPtr<PHAsset> flagged;
    if (const auto album = PhotoLibrary::sharedLibrary().flaggedAssetCollection()) {
        flagged = PHAsset::fetchAssetsInAssetCollection(album, nullptr);
        if (flagged && flagged->count() > 0)
            tasks.append(std::make_shared<BackgroundFlagMetadataTask>(localizedString(QStringLiteral("Updating Flags")),
                                                                      flagged, shared_from_this(), database, 1));
    }
    {
        // The map and the flag that says whether it holds anything change under one lock, so they
        // cannot be seen out of step.
        std::lock_guard<std::mutex> guard(m_resultsMutex);
        m_ratingAlbumFetchResults = results;
        m_haveRatingAlbumFetchResults = !results.isEmpty();
        m_flagFetchResult = flagged;
    }
    // Handlers first, registration after: a task that ends at once must still count down.
    registerCountedTasks(tasks, true);
}

std::shared_ptr<BackgroundRatingMetadataTask> PhotoLibraryIndexer::scheduleBackgroundTaskForRating(
    qint64 rating, const PHFetchResultPtr<PHAsset>& fetchResult)
{
    if (!fetchResult || fetchResult->count() == 0)
        return nullptr;
    auto task = std::make_shared<BackgroundRatingMetadataTask>(localizedString(QStringLiteral("Updating Ratings")),
                                                               fetchResult, shared_from_this(), phMetadataManager(), 1,
                                                               rating);
    // Registers directly instead of through onMainThread, which is why the caller must be on the
    // main thread. The task is already with the manager when it is returned.
    BackgroundTaskManager::sharedBGTaskManager().registerBackgroundTask(task);
    return task;
}

std::shared_ptr<BackgroundFlagMetadataTask> PhotoLibraryIndexer::scheduleBackgroundTaskForFlaggingWithFetchResult(
    const PHFetchResultPtr<PHAsset>& fetchResult)
{
    if (!fetchResult || fetchResult->count() == 0)
        return nullptr;
    auto task = std::make_shared<BackgroundFlagMetadataTask>(localizedString(QStringLiteral("Updating Flags")), fetchResult,
                                                             shared_from_this(), phMetadataManager(), 1);
    // Direct registration as for ratings, with the same demand on the calling thread.
    BackgroundTaskManager::sharedBGTaskManager().registerBackgroundTask(task);
    return task;
}

std::shared_ptr<BackgroundRatingMetadataTask> PhotoLibraryIndexer::backgroundTaskForRating(qint64 rating,
                                                                                           const AssetList& assets,
                                                                                           int changeType)
{
    if (assets.isEmpty())
        return nullptr;
    // The task takes the change type before the rating, the reverse of this method's parameters.
    // Both are integers, so swapping them would still compile.
    return std::make_shared<BackgroundRatingMetadataTask>(localizedString(QStringLiteral("Updating Ratings")), assets,
                                                          shared_from_this(), phMetadataManager(), changeType, rating);
}

std::shared_ptr<BackgroundFlagMetadataTask> PhotoLibraryIndexer::backgroundTaskForFlaggingWithAssetArray(
    const AssetList& assets, int changeType)
{
    // Null instead of an empty task lets callers append only real work, which keeps the count in
    // registerCountedTasks to tasks that have photos.
    if (assets.isEmpty())
        return nullptr;
    return std::make_shared<BackgroundFlagMetadataTask>(localizedString(QStringLiteral("Updating Flags")), assets,
                                                        shared_from_this(), phMetadataManager(), changeType);
}

namespace {

// Keeps the order of the photos: from a, b, c with b suppressed it returns a, c. Without a store
// nothing can be suppressed, so the whole list comes back.
template <typename List, typename Store>
List unsuppressed(const List& assets, const Store& store)
{
    if (!store)
        return assets;
    List kept;
    for (const auto& asset : assets)
        if (!store->shouldSuppressChangeForAsset(asset))
            kept.append(asset);
    return kept;
}

} // namespace

std::shared_ptr<BackgroundRatingMetadataTask> PhotoLibraryIndexer::makeBackgroundTaskForRating(qint64 rating,
                                                                                               const AssetList& assets,
                                                                                               int changeType)
{
    // Filtering applies to changes reported by the library. The full pass in
    // updateFlagAndRatingFetchResults builds its tasks without it.
    const AssetList kept = unsuppressed(assets, phMetadataManager());
    return kept.isEmpty() ? nullptr : backgroundTaskForRating(rating, kept, changeType);
}

std::shared_ptr<BackgroundFlagMetadataTask> PhotoLibraryIndexer::makeBackgroundTaskForFlaggingWithAssetArray(
    const AssetList& assets, int changeType)
{
    const AssetList kept = unsuppressed(assets, phMetadataManager());
    return kept.isEmpty() ? nullptr : backgroundTaskForFlaggingWithAssetArray(kept, changeType);
}

// Returns the tasks unregistered; the caller has to pass them on, as processLibraryChangeWithInfo
// does. A null change, no stored result or no details all give an empty list.
QList<std::shared_ptr<BackgroundMetadataTask>> PhotoLibraryIndexer::photoLibraryDidChangeForFlags(
    const std::shared_ptr<PHChange>& change)
{
    QList<std::shared_ptr<BackgroundMetadataTask>> tasks;
    const auto result = flagFetchResult();
    const auto details = change && result ? change->changeDetailsForFetchResult(result) : nullptr;
    if (!details)
        return tasks;
    // Moves forward even if every photo turns out to be suppressed below, so the same change is
    // not reported again next time.
    if (auto after = details->fetchResultAfterChanges()) {
        std::lock_guard<std::mutex> guard(m_resultsMutex);
        m_flagFetchResult = after;
    }
    // A photo that leaves the flagged album gets change type 0; one that enters it or changes
    // while in it gets 1.
    const QList<std::pair<AssetList, int>> lists{
        {details->removedObjects(), 0}, {details->insertedObjects(), 1}, {details->changedObjects(), 1}};
    for (const auto& [assets, changeType] : lists)
        if (auto task = makeBackgroundTaskForFlaggingWithAssetArray(assets, changeType))
            tasks.append(task);
    return tasks;
}

QList<std::shared_ptr<BackgroundMetadataTask>> PhotoLibraryIndexer::photoLibraryDidChangeForRatings(
    const std::shared_ptr<PHChange>& change)
{
    QList<std::shared_ptr<BackgroundMetadataTask>> tasks;
    if (!change)
        return tasks;
    // This is a copy, so the loop can replace entries without the mutex; the stored map stays as
    // it was until the end.
    auto results = ratingAlbumFetchResultDictionary();
    for (auto it = results.begin(); it != results.end(); ++it) {
        const auto details = it.value() ? change->changeDetailsForFetchResult(it.value()) : nullptr;
        if (!details)
            continue;
        if (auto after = details->fetchResultAfterChanges())
            it.value() = after;
        // A photo whose rating goes from 3 to 5 shows up twice: as removed from the album for 3,
        // with type 0, and as inserted into the album for 5, with type 1. Each becomes part of a
        // separate task.
        const QList<std::pair<AssetList, int>> lists{
            {details->removedObjects(), 0}, {details->insertedObjects(), 1}, {details->changedObjects(), 1}};
        for (const auto& [assets, changeType] : lists)
            if (auto task = makeBackgroundTaskForRating(it.key(), assets, changeType))
                tasks.append(task);
    }
    std::lock_guard<std::mutex> guard(m_resultsMutex);
    // True once updateFlagAndRatingFetchResults has stored a map with entries. Before that there
    // is nothing to move forward.
    if (m_haveRatingAlbumFetchResults)
        m_ratingAlbumFetchResults = results;
    return tasks;
}

// Running indexing tasks ------------------------------------------------------------------------

void PhotoLibraryIndexer::registerIndexingTask(const std::shared_ptr<BackgroundIndexingTask>& task)
{
    // From this point the task counts as running for the lookups, the duplicate check and the
    // cancelling below.
    dispatch_sync(m_indexerArrayLock, [&] { m_indexerArray.append(task); });
}

void PhotoLibraryIndexer::unregisterIndexingTask(const std::shared_ptr<BackgroundIndexingTask>& task)
{
    // Removing a task that is not in the list has no effect, so this may follow
    // cancelAllIncrementalIndexers, which takes out the tasks it cancels.
    dispatch_sync(m_indexerArrayLock, [&] { m_indexerArray.removeAll(task); });
}

QList<std::shared_ptr<BackgroundIndexingTask>> PhotoLibraryIndexer::indexerArray() const
{
    QList<std::shared_ptr<BackgroundIndexingTask>> copy;
    // The caller gets a snapshot that it can walk without the queue; tasks added or removed later
    // do not show up in it.
    dispatch_sync(m_indexerArrayLock, [&] { copy = m_indexerArray; });
    return copy;
}

// Returns the earliest registered match. Incremental tasks have an empty identifier, so an empty
// argument would find one of those.
std::shared_ptr<BackgroundIndexingTask> PhotoLibraryIndexer::indexingTaskForIdentifier(const QString& identifier) const
{
    std::shared_ptr<BackgroundIndexingTask> found;
    dispatch_sync(m_indexerArrayLock, [&] {
        for (const auto& task : m_indexerArray) {
            if (task->collectionIdentifier() == identifier) {
                found = task;
                return;
            }
        }
    });
    return found;
}

std::shared_ptr<BackgroundIndexingTask> PhotoLibraryIndexer::indexingTaskForLibrary() const
{
    const QString identifier = identifierForFullLibraryIndexer();
    // The check for an empty identifier matters when there is no all-photos album: without it, a
    // running incremental task would be taken for the library scan.
    return identifier.isEmpty() ? nullptr : indexingTaskForIdentifier(identifier);
}

bool PhotoLibraryIndexer::libraryIndexerRunning() const { return indexingTaskForLibrary() != nullptr; }

void PhotoLibraryIndexer::cancelAllIncrementalIndexers()
{
    const QString library = identifierForFullLibraryIndexer();
    dispatch_sync(m_indexerArrayLock, [&] {
        // The loop walks a copy because removeAll changes the member list during the iteration.
        const auto tasks = m_indexerArray;
        for (const auto& task : tasks) {
            // The library scan keeps running, and tasks already cancelled stay in the list until
            // they are unregistered.
            if (task->collectionIdentifier() != library && !task->cancelled()) {
                task->cancel(true);
                m_indexerArray.removeAll(task);
            }
        }
    });
}

std::shared_ptr<PHAssetCollection> PhotoLibraryIndexer::collectionForFullLibraryIndexer() const
{
    return PhotoLibrary::sharedLibrary().allPhotosAlbum();
}

QString PhotoLibraryIndexer::identifierForFullLibraryIndexer() const
{
    const auto album = collectionForFullLibraryIndexer();
    // An empty string stands for "no album", and callers have to test for it before comparing
    // identifiers.
    return album ? album->localIdentifier() : QString();
}

double PhotoLibraryIndexer::indexingProgressForCollectionIdentifier(const QString& identifier) const
{
    // The shared pointer keeps the task alive while its progress is read, even if it is
    // unregistered in the meantime.
    const auto task = indexingTaskForIdentifier(identifier);
    return task ? task->indexingProgress() : 0;
}

void PhotoLibraryIndexer::setAssetIsAdjusted(const std::shared_ptr<PHAsset>& asset, bool adjusted)
{
    // Holding the locked pointer keeps the database alive for the length of the call; if it is
    // already gone, the change is dropped.
    if (const auto database = phMetadataManager())
        database->setAssetIsAdjusted(asset, adjusted);
}

bool PhotoLibraryIndexer::adjustmentStatusUnknownForAsset(const std::shared_ptr<PHAsset>& asset)
{
    const auto database = phMetadataManager();
    // Without a database the answer is false, which a caller cannot tell apart from a known
    // status.
    return database && database->adjustmentStatusUnknownForAsset(asset);
}

void PhotoLibraryIndexer::dumpMetadataOnATimer()
{
    if (const auto database = phMetadataManager())
        database->dumpAll();
    // Each run queues the next one, 5 seconds later on the main queue, and the chain ends only
    // when the indexer is destroyed. A second call from outside would start a second chain beside
    // the first.
    std::weak_ptr<PhotoLibraryIndexer> weak = weak_from_this();
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 5 * NSEC_PER_SEC), dispatch_get_main_queue(), [weak] {
        if (auto self = weak.lock())
            self->dumpMetadataOnATimer();
    });
}

PHFetchResultPtr<PHAsset> PhotoLibraryIndexer::allPhotosAlbumFetchResult() const
{
    std::lock_guard<std::mutex> guard(m_resultsMutex);
    return m_allPhotosAlbumFetchResult;
}

QMap<qint64, PHFetchResultPtr<PHAsset>> PhotoLibraryIndexer::ratingAlbumFetchResultDictionary() const
{
    // The map is returned by value, so a caller may change its copy, as
    // photoLibraryDidChangeForRatings does, without touching the stored one.
    std::lock_guard<std::mutex> guard(m_resultsMutex);
    return m_ratingAlbumFetchResults;
}

PHFetchResultPtr<PHAsset> PhotoLibraryIndexer::flagFetchResult() const
{
    // Null until the special albums have been read, and afterwards too if there is no flagged
    // album.
    std::lock_guard<std::mutex> guard(m_resultsMutex);
    return m_flagFetchResult;
}
