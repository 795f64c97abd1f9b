// What the indexer makes of library events: special albums, changes, requests and
// cancellation, and a library or database that goes bad.
#include "IndexingFixture.h"

#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/BackgroundFlagMetadataTask.h"
#include "LumoraExtension/library/BackgroundIndexingTask.h"
#include "LumoraExtension/library/BackgroundRatingMetadataTask.h"
#include "LumoraExtension/library/BackgroundTaskManager.h"
#include "LumoraExtension/library/IndexerOperation.h"
#include "LumoraExtension/library/MetadataCacheEntry.h"
#include "LumoraExtension/library/PHMetadataDBManager.h"
#include "LumoraExtension/library/PhotoLibrary.h"

#include <cmath>
#include "LumoraExtension/library/PhotoLibraryIndexer.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetChangeRequest.h"
#include "platform/photos/PHAssetResource.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/tool/PhotosTool.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include <cmath>

namespace lumora::test {
namespace {

/// Keeps the library's change reports.
class ChangeCollector : public PHPhotoLibraryChangeObserver {
public:
    // Reports may be appended on another thread while changeBy() polls last(), so both take the
    // mutex.
    void photoLibraryDidChange(const std::shared_ptr<PHChange>& change) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        changes.append(change);
    }
    // Null until a first report has come, which is the state changeBy() waits to leave. With
    // several reports the newest wins.
    std::shared_ptr<PHChange> last()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return changes.isEmpty() ? nullptr : changes.last();
    }
    std::mutex mutex;
    QList<std::shared_ptr<PHChange>> changes;
};

// Looks a photo up afresh on each call, so a photo deleted since is no longer found. Tests that
// need a photo after its deletion fetch it beforehand and keep the pointer.
std::shared_ptr<PHAsset> assetWithIdentifier(const QString& identifier)
{
    const auto result = PHAsset::fetchAssetsWithLocalIdentifiers({identifier}, nullptr);
    return result ? result->firstObject() : nullptr;
}

// Adds two things to the private library: a running count of the flag and rating notifications,
// and helpers that split a library change into making it and handing it to the indexer. changeBy()
// only collects the report; the test then decides with postChange() when the indexer is told.
class IndexerTest : public PrivateLibraryTest {
protected:
    /// Runs `change` (with the tool) and answers the library's report of it.
    std::shared_ptr<PHChange> changeBy(const std::function<bool()>& change)
    {
        // The collector is registered before the change is made, as a report sent earlier would be
        // lost.
        auto collector = std::make_shared<ChangeCollector>();
        auto library = PHPhotoLibrary::sharedPhotoLibrary();
        library->registerChangeObserver(collector);
        if (!change())
            return nullptr;
        // Asks for the change at once instead of leaving it to be noticed later. The report may
        // still arrive after this call returns, hence the pumping; if none comes in time the
        // answer is null and the caller's ASSERT_TRUE stops the test.
        library->checkForChanges();
        pumpUntil([&] { return collector->last() != nullptr; }, 5);
        library->unregisterChangeObserver(collector);
        return collector->last();
    }
    void postChange(const std::shared_ptr<PHChange>& change)
    {
        // QVariant keeps the static type it is given, so the change is cast to the NSObject
        // pointer first. Stored as a PHChange pointer it would be a different type to a reader
        // asking for the base.
        NSNotificationCenter::defaultCenter().postNotificationName(
            QStringLiteral("Library Changed Occurred"), nullptr,
            {{QStringLiteral("PHChange"), QVariant::fromValue(std::static_pointer_cast<NSObject>(change))}});
    }
    // Gives the new top-level album's identifier, or an empty string when it could not be made;
    // then nothing is added either. An empty member list leaves an empty album, which some tests
    // want.
    QString album(const QString& title, const QStringList& members)
    {
        NSError error;
        const QString id = PhotosTool::createAlbum(libraryPath, title, QString(), &error);
        if (!id.isEmpty() && !members.isEmpty())
            PhotosTool::addToAlbum(libraryPath, id, members, &error);
        return id;
    }
    // Picks the tasks of one type out of registeredTasks, in the order they were registered. That
    // list keeps growing through a test, so a test with several steps clears it before each step
    // it wants to count.
    template <typename T>
    QList<std::shared_ptr<T>> registered() const
    {
        QList<std::shared_ptr<T>> out;
        for (const auto& task : registeredTasks)
            if (auto typed = std::dynamic_pointer_cast<T>(task))
                out.append(typed);
        return out;
    }
    // Never reset within a test: later steps expect the running total, as LibraryChanges does with
    // 1, 2 and 3.
    int flagAndRatingNotifications = 0;
    NSObserverToken m_flagToken;
    void SetUp() override
    {
        PrivateLibraryTest::SetUp();
        m_flagToken = NSNotificationCenter::defaultCenter().addObserverForName(
            QStringLiteral("Flag and Rating Indexing Has Completed"), nullptr, nullptr,
            [this](const NSNotification&) { ++flagAndRatingNotifications; });
    }
    void TearDown() override
    {
        // The callback captures this, so its token is given up before the base is torn down and no
        // later notification reaches the counter.
        m_flagToken.reset();
        PrivateLibraryTest::TearDown();
    }
};

TEST_F(IndexerTest, FourAlbumTasksOneNotificationEvenFromAnotherThread)
{
    REQUIRE_LIBRARY(8);
    const QStringList& a = identifiers;
    // Four ratings are mapped but the album for 2 is empty and 4 has none. Three rating tasks and
    // one flag task are therefore expected, while the fetch result dictionary still holds four
    // entries.
    const QMap<qint64, QString> ratings{{1, album("1 star", {a[0], a[1]})},
                                        {2, album("2 stars", {})},
                                        {3, album("3 stars", {a[2]})},
                                        {5, album("5 stars", {a[3]})}};
    const QString flagged = album("Flagged", {a[4], a[5]});
    PhotoLibrary::sharedLibrary().setSpecialAlbumIdentifiers(ratings, flagged);
    // The album check may report from the library's queue.
    std::atomic<bool> posted{false};
    // The block uses locals of the test by reference; the wait below asks for posted, which is set
    // only after the notification has been delivered.
    dispatch_async(dispatch_get_global_queue(), [&] {
        NSNotificationCenter::defaultCenter().postNotificationName(QStringLiteral("Library Created Special Albums"));
        posted = true;
    });
    // A task count of 0 also holds before the first task is registered, so it counts only together
    // with the post having happened and a completion having been seen.
    ASSERT_TRUE(pumpUntil([&] { return posted && BackgroundTaskManager::sharedBGTaskManager().taskCount() == 0 &&
                                       flagAndRatingNotifications > 0; }));
    // Gives a surplus notification the chance to arrive before the count is compared with exactly
    // 1.
    QThread::msleep(20);
    dispatch_main_queue_drain();
    EXPECT_EQ(flagAndRatingNotifications, 1);
    EXPECT_TRUE(indexer()->completedInitialRatingsAndFlagCheck());
    EXPECT_EQ(registered<BackgroundRatingMetadataTask>().size(), 3) << "the empty album makes no task";
    EXPECT_EQ(registered<BackgroundFlagMetadataTask>().size(), 1);
    // Reads what the finished tasks left in the store. Photo 6 is in no album and serves as the
    // counterexample to photo 4.
    const auto entry = [&](int i) { return store()->metadataForAsset(assetWithIdentifier(a[i])); };
    EXPECT_EQ(entry(0)->rating(), 1);
    EXPECT_EQ(entry(2)->rating(), 3);
    EXPECT_EQ(entry(3)->rating(), 5);
    EXPECT_TRUE(entry(4)->flagged());
    EXPECT_FALSE(entry(6)->flagged());
    EXPECT_EQ(indexer()->ratingAlbumFetchResultDictionary().size(), 4);
}

TEST_F(IndexerTest, WithoutSpecialAlbumsTheCheckEndsAFifthOfASecondLater)
{
    REQUIRE_LIBRARY(2);
    // Installed before the notification is posted, so that the delay it starts runs on the virtual
    // clock and the test need not wait in real time.
    DispatchVirtualClock::install();
    NSNotificationCenter::defaultCenter().postNotificationName(QStringLiteral("Library Created Special Albums"));
    dispatch_main_queue_drain();
    EXPECT_EQ(flagAndRatingNotifications, 0);
    // The delay is 200 ms: at 150 nothing may have been reported, and the next 60 bring the clock
    // to 210, just past it.
    DispatchVirtualClock::advance(150 * NSEC_PER_MSEC);
    EXPECT_EQ(flagAndRatingNotifications, 0);
    DispatchVirtualClock::advance(60 * NSEC_PER_MSEC);
    // The checks so far are EXPECT, which carry on after a failure, so the real clock is restored
    // either way.
    DispatchVirtualClock::uninstall();
    EXPECT_EQ(flagAndRatingNotifications, 1);
    EXPECT_TRUE(indexer()->completedInitialRatingsAndFlagCheck());
    EXPECT_TRUE(registeredTasks.isEmpty());
}

TEST_F(IndexerTest, LibraryChanges)
{
    REQUIRE_LIBRARY(4);
    ASSERT_TRUE(writeList(QStringLiteral("Non RAW Asset Identifiers.txt"), linesOf(identifiers)));
    const QString three = album("3 stars", {});
    PhotoLibrary::sharedLibrary().setSpecialAlbumIdentifiers({{3, three}}, QString());
    // The fetch results are taken while the 3-star album is still empty, so that photos added to
    // it later show up as a change.
    indexer()->updateFlagAndRatingFetchResults();
    ASSERT_EQ(scan(), std::optional<bool>(true));
    // The first completion must be in before the changes start, since the steps below wait for the
    // count to reach 2 and then 3. Clearing the task list afterwards keeps the tasks of this
    // preparation out of the assertions.
    pumpUntil([&] { return flagAndRatingNotifications == 1; });
    registeredTasks.clear();

    // Removing a photo makes one indexing task, of index type 0.
    const auto removed = assetWithIdentifier(identifiers[0]);
    auto change = changeBy([&] {
        return PHPhotoLibrary::sharedPhotoLibrary()->performChangesAndWait(
            [&] { PHAssetChangeRequest::deleteAssets({removed}); }, nullptr);
    });
    ASSERT_TRUE(change);
    postChange(change);
    // Waits for both effects: the indexing task and another completion notification, which comes
    // even though this change touches no special album.
    ASSERT_TRUE(pumpUntil([&] { return !registeredTasks.isEmpty() && flagAndRatingNotifications == 2; }));
    const auto indexing = registered<BackgroundIndexingTask>();
    ASSERT_EQ(indexing.size(), 1);
    EXPECT_EQ(indexing.first()->indexType(), 0);
    EXPECT_EQ(indexing.first()->assetsToProcess().size(), 1);
    EXPECT_EQ(indexer()->allPhotosAlbumFetchResult()->count(), 3);
    // The row is deleted by the task, so the database is read only once no task is left. Four
    // photos less one leaves three rows.
    pumpUntil([] { return BackgroundTaskManager::sharedBGTaskManager().taskCount() == 0; });
    const auto rows = readRows(photosDatabasePath());
    EXPECT_EQ(rows.size(), 3);
    EXPECT_FALSE(rows.contains(identifiers[0])) << "the removed photo's row goes";

    // A rating the program itself set comes back as an album change: only the other photo
    // gets a task.
    registeredTasks.clear();
    const auto mine = assetWithIdentifier(identifiers[1]);
    const auto theirs = assetWithIdentifier(identifiers[2]);
    // Stands for the program having just set the rating itself. The five seconds must still be
    // running when the change is handled below, or this photo would get a task as well.
    store()->suppressChangesForAsset(mine, QDateTime::currentDateTimeUtc().addSecs(5));
    change = changeBy([&] {
        NSError error;
        // Both photos go in with one call, so the same report carries the suppressed photo and the
        // one that must be indexed.
        return PhotosTool::addToAlbum(libraryPath, three, {identifiers[1], identifiers[2]}, &error);
    });
    ASSERT_TRUE(change);
    postChange(change);
    ASSERT_TRUE(pumpUntil([&] { return flagAndRatingNotifications == 3; }));
    // One task with one photo shows that the suppressed photo was taken out of the list, not that
    // the whole change was dropped. Its rating stays 0 although it now sits in the album.
    const auto ratingTasks = registered<BackgroundRatingMetadataTask>();
    ASSERT_EQ(ratingTasks.size(), 1);
    ASSERT_EQ(ratingTasks.first()->assetsToProcess().size(), 1);
    EXPECT_EQ(ratingTasks.first()->assetsToProcess().first()->localIdentifier(), identifiers[2]);
    EXPECT_EQ(store()->metadataForAsset(theirs)->rating(), 3);
    EXPECT_EQ(store()->metadataForAsset(mine)->rating(), 0);
}

TEST_F(IndexerTest, CancellingIncrementalTasksSparesTheScanWhoseRequestsWait)
{
    REQUIRE_LIBRARY(20);
    const auto all = PHAsset::fetchAssetsInAssetCollection(indexer()->collectionForFullLibraryIndexer(), nullptr);
    ASSERT_EQ(all->count(), 20);
    // Hold the scan at its first photo and the incremental task at its only one.
    std::mutex mutex;
    // Index 0 is the first photo the scan meets and 19 the last. With the scan stuck at 0, only
    // the incremental task can reach 19.
    QSet<QString> held{all->localIdentifierAtIndex(0), all->localIdentifierAtIndex(19)};
    std::atomic<int> waiting{0};
    std::atomic<bool> release{false};
    // Each held identifier is removed when first met, so a photo stops one operation only. When
    // the resumed scan comes to photo 19 it passes straight through.
    IndexerOperation::setResourcesProviderForTesting([&](const std::shared_ptr<PHAsset>& asset) {
        bool hold;
        {
            // The lock ends before the waiting loop. Kept any longer, the first held operation
            // would block the second at the mutex and waiting would never reach 2.
            std::lock_guard<std::mutex> guard(mutex);
            hold = held.remove(asset->localIdentifier());
        }
        if (hold) {
            ++waiting;
            while (!release)
                QThread::msleep(1);
        }
        return QList<PHAssetResourcePtr>();
    });
    // Optionals tell a completion that has not run from one that reported false, which matters for
    // the cancelled task.
    std::optional<bool> scanResult, queuedResult, incrementalResult;
    // scanLibrary() returns the task and takes no completion, so the end of the scan is learned
    // from its notification.
    auto token = NSNotificationCenter::defaultCenter().addObserverForName(
        QStringLiteral("Library Indexing Finished"), nullptr, nullptr, [&](const NSNotification&) { scanResult = true; });
    auto library = indexer()->scanLibrary();
    ASSERT_TRUE(library);
    // From here the scan is known to be running and stands still, so two readings of its progress
    // can be compared for equality.
    ASSERT_TRUE(pumpUntil([&] { return waiting.load() == 1; }));
    // The store reads the running scan's progress for the library; nothing after it ends.
    EXPECT_TRUE(store()->libraryIndexerRunning());
    EXPECT_EQ(store()->libraryIndexingTask(), library);
    EXPECT_EQ(store()->currentIndexingProgressForLibrary(), library->indexingProgress());
    EXPECT_EQ(store()->indexingProgressForCollectionIdentifier(indexer()->identifierForFullLibraryIndexer()),
              library->indexingProgress());
    EXPECT_FALSE(std::isnan(store()->estimatedSecondsToCompleteLibraryIndex()));

    indexer()->indexAssetArray({all->lastObject()}, QStringLiteral("album"), QStringLiteral("Album"), true,
                               [&](bool ok) { incrementalResult = ok; });
    // The second wait shows that the incremental task is at work, and it is during this time that
    // the scan must be suspended.
    ASSERT_TRUE(pumpUntil([&] { return waiting.load() == 2; }));
    EXPECT_TRUE(library->suspended());

    // A request for the whole library while its scan runs registers nothing.
    const qsizetype before = BackgroundTaskManager::sharedBGTaskManager().taskCount();
    // The request leaves its completion behind without a task. The main queue is drained before
    // counting, so that a registration put off to it would be noticed.
    indexer()->indexFetchResult(all, indexer()->identifierForFullLibraryIndexer(), QStringLiteral("Library"), true,
                                [&](bool ok) { queuedResult = ok; });
    dispatch_main_queue_drain();
    EXPECT_EQ(BackgroundTaskManager::sharedBGTaskManager().taskCount(), before);

    // Both tasks are still held here, so the checks see the state right after cancelling: the scan
    // is the one task left in the array.
    indexer()->cancelAllIncrementalIndexers();
    EXPECT_FALSE(library->cancelled());
    EXPECT_EQ(indexer()->indexerArray().size(), 1);
    EXPECT_TRUE(indexer()->libraryIndexerRunning());
    // Held operations look at nothing but this flag, so neither task can end before it is set.
    release = true;
    ASSERT_TRUE(pumpUntil([&] { return scanResult && queuedResult && incrementalResult; }));
    EXPECT_FALSE(*incrementalResult);
    EXPECT_TRUE(*queuedResult) << "the queued request gets the scan's result";
    EXPECT_TRUE(indexer()->completedInitialScan());
    EXPECT_FALSE(indexer()->libraryIndexerRunning());
    EXPECT_FALSE(store()->libraryIndexerRunning());
    // These are the answers for no running scan: progress 0, no file name and an estimate of -1,
    // which cannot be taken for a remaining time.
    EXPECT_EQ(store()->currentIndexingProgressForLibrary(), 0.0);
    EXPECT_TRUE(store()->lastIndexedFileForLibrary().isEmpty());
    EXPECT_EQ(store()->estimatedSecondsToCompleteLibraryIndex(), -1.0);
}

TEST_F(IndexerTest, PhotosDeletedAfterTheFetchAreSkipped)
{
    REQUIRE_LIBRARY(0, {QStringLiteral("heic/example.heic"), QStringLiteral("jpeg/orientation/f1-exif.jpg")});
    // The result and its photo objects are taken before the deletion and stay in hand after it,
    // which is how the request below comes to name a photo that no longer exists.
    const auto fetched = PHAsset::fetchAssetsWithLocalIdentifiers(identifiers, nullptr);
    const auto gone = fetched->objectAtIndex(0);
    ASSERT_TRUE(PHPhotoLibrary::sharedPhotoLibrary()->performChangesAndWait(
        [&] { PHAssetChangeRequest::deleteAssets({gone}); }, nullptr));
    PHPhotoLibrary::sharedPhotoLibrary()->checkForChanges();

    // An array task fetches its photos again: the deleted one is not found.
    std::optional<bool> done;
    indexer()->indexAssetArray(fetched->allObjects(), QString(), QStringLiteral("Test"), true, [&](bool ok) { done = ok; });
    ASSERT_TRUE(pumpUntil([&] { return done.has_value(); }));
    // A photo that cannot be found is no failure: the request completes with true, and the one
    // reported change holds just the remaining photo.
    EXPECT_TRUE(*done);
    const auto rows = readRows(photosDatabasePath());
    EXPECT_EQ(rows.size(), 1);
    EXPECT_TRUE(rows.contains(identifiers[1]));
    EXPECT_FALSE(rows.contains(gone->localIdentifier()));
    EXPECT_EQ(changeSizes(), QList<qsizetype>{1});
}

TEST_F(IndexerTest, LibraryGoingAwayMidScanEndsTheTaskWithoutPartialRows)
{
    REQUIRE_LIBRARY(600, {QStringLiteral("heic/example.heic"), QStringLiteral("jpeg/orientation/f1-exif.jpg"),
                          QStringLiteral("jpeg/orientation/f2-exif.jpg")});
    std::atomic<int> seen{0};
    const QString moved = libraryPath + QStringLiteral("-moved");
    IndexerOperation::setResourcesProviderForTesting([&](const std::shared_ptr<PHAsset>& asset) {
        // The atomic increment gives each call its own number, so the rename happens once, at the
        // 300th photo, even with operations running side by side. Later lookups go to the real
        // library code, which now finds the folder gone.
        if (++seen == 300)
            QDir().rename(libraryPath, moved);
        return PHAssetResource::assetResourcesForAsset(asset);
    });
    std::shared_ptr<BackgroundIndexingTask> task;
    // The scan still ends with true and nothing remaining, so photos it could not read are counted
    // off too and the task does not hang.
    ASSERT_EQ(scan(&task), std::optional<bool>(true));
    EXPECT_EQ(task->remaining(), 0);
    // How many rows were written before the rename depends on timing, so no number is checked.
    // Each row that exists must have both its type and its file name.
    for (const StoredRow& row : readRows(photosDatabasePath())) {
        EXPECT_FALSE(row.uti.isEmpty());
        EXPECT_FALSE(row.originalFileName.isEmpty());
    }
    // Puts the library back at the path it was made at before the fixture is torn down.
    QDir().rename(moved, libraryPath);
}

TEST_F(IndexerTest, DamagedDatabaseIsKeptAsideAndBuiltAgain)
{
    REQUIRE_LIBRARY(3, {QStringLiteral("jpeg/orientation/f1-exif.jpg")});
    reopen();
    // An SQLite file starts with a fixed header text; this run of one repeated byte has none, so
    // it cannot be opened as a database.
    const QByteArray garbage(8192, '\x5a');
    {
        QFile file(photosDatabasePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(garbage);
    }
    // SQLite reads a leftover write-ahead log when it opens the database. Without these two files,
    // only the garbage is left to be met.
    for (const QString& companion : {QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(photosDatabasePath() + companion);
    ASSERT_TRUE(store()) << "a new store replaces the damaged one";
    ASSERT_EQ(scan(), std::optional<bool>(true));
    EXPECT_EQ(readRows(photosDatabasePath()).size(), 1);
    // The end of the name varies, so it is matched by pattern. Exactly one file means the damage
    // was dealt with once, not again at each later opening.
    const QStringList kept = QDir(QFileInfo(photosDatabasePath()).absolutePath())
                                 .entryList({QStringLiteral("phmetadata.db.corrupt-*")}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    QFile aside(QFileInfo(photosDatabasePath()).absoluteDir().filePath(kept.first()));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    // The bytes are unchanged, so the damaged file was set aside as it was and not written to.
    EXPECT_EQ(aside.readAll(), garbage);
}

// A second request for work already under way registers a task with nothing to do, so the
// caller's completion still runs; any other request indexes as usual.
TEST_F(IndexerTest, RequestsForWorkAlreadyScheduledIndexNothingButComplete)
{
    REQUIRE_LIBRARY(6);
    const auto all = PHAsset::fetchAssetsInAssetCollection(indexer()->collectionForFullLibraryIndexer(), nullptr);
    ASSERT_EQ(all->count(), 6);
    std::atomic<bool> release{false};
    std::atomic<int> waiting{0};
    // Every photo waits for the release, so no task with work ends while the cases look.
    IndexerOperation::setResourcesProviderForTesting([&](const std::shared_ptr<PHAsset>&) {
        // Counts arrivals without saying which photo; the first wait needs only to know that the
        // opening request's task has started.
        ++waiting;
        while (!release)
            QThread::msleep(1);
        return QList<PHAssetResourcePtr>();
    });
    QStringList log;
    setNSLogHandler([&](const QString& line) { log.append(line); });
    const QList<std::shared_ptr<PHAsset>> held{all->firstObject()};
    int completions = 0;
    const auto count = [&](bool) { ++completions; };
    // The task the cases are measured against: this photo, container "album", adjustment state
    // true. It goes through the call that does not look for scheduled work.
    indexer()->indexAssetArray(held, QStringLiteral("album"), QStringLiteral("Album"), true, count);
    ASSERT_TRUE(pumpUntil([&] { return waiting.load() >= 1; }));

    struct Case {
        const char* what;
        std::function<void()> request;
        const char* loggedName; // the "already indexing" line's name, or none
        qsizetype assets;       // of the task the request registered; -1 for a fetch-result task
    };
    const QList<std::shared_ptr<PHAsset>> other{all->objectAtIndex(1)};
    const auto array = [&](const QList<std::shared_ptr<PHAsset>>& assets, const char* identifier, const char* name,
                           bool adjust) {
        // The parameters are copied because the request runs from the loop, long after array() has
        // returned.
        return [=, &count, this] {
            indexer()->indexAssetArrayIfNotScheduled(assets, QString::fromUtf8(identifier), QString::fromUtf8(name),
                                                     adjust, count);
        };
    };
    // Used by two cases in a row: the first run finds no fetch-result task and registers one, the
    // second finds that one still held.
    const auto fetch = [&] { indexer()->indexFetchResultIfNotScheduled(all, QStringLiteral("album"), QStringLiteral("Fetch"), true, count); };
    // The order matters, since tasks from earlier cases stay held and are still there for later
    // ones. Photos, container and adjustment state each make a request new when they alone differ
    // from the opening one, apart from the display name.
    const Case cases[] = {
        {"equal array", array(held, "album", "Album", true), "Album", 0},
        {"other array", array(other, "album", "Other", true), nullptr, 1},
        {"other container", array(held, "elsewhere", "Else", true), nullptr, 1},
        {"other adjustment state", array(held, "album", "NoAdj", false), nullptr, 1},
        {"fetch result, none running", fetch, nullptr, -1},
        {"fetch result, one running", fetch, "Fetch", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        // The request returns no task, so the new one is found by comparing the array before and
        // after.
        const auto before = indexer()->indexerArray();
        c.request();
        dispatch_main_queue_drain();
        bool logged = false;
        // Looks for the line under whatever name, so a case that expects none also fails when
        // another name is logged.
        for (const QString& line : log)
            logged |= line.startsWith(QStringLiteral("already indexing"));
        EXPECT_EQ(logged, c.loggedName != nullptr);
        if (c.loggedName) {
            EXPECT_TRUE(log.contains(QStringLiteral("already indexing %1").arg(QString::fromUtf8(c.loggedName))));
        }
        std::shared_ptr<BackgroundIndexingTask> added;
        for (const auto& task : indexer()->indexerArray())
            if (!before.contains(task))
                added = task;
        if (!added) {
            // A task with nothing to do may already have ended.
            EXPECT_EQ(c.assets, 0);
            continue;
        }
        if (c.assets < 0) {
            EXPECT_NE(added->fetchResult(), nullptr);
        } else {
            EXPECT_EQ(added->assetsToProcess().size(), c.assets);
        }
    }
    // With the release the held tasks can end. Seven completions are due: one for the opening
    // request and six for the cases.
    release = true;
    ASSERT_TRUE(pumpUntil([&] { return completions == 1 + int(std::size(cases)); }, 10))
        << "every request completes, the ones with nothing to do too";
    // The handler writes to a local list, so it is taken out before that list goes.
    setNSLogHandler(nullptr);
}

TEST_F(IndexerTest, DumpsListTheSetsSortedInTheirOrder)
{
    REQUIRE_LIBRARY(3);
    const auto all = PHAsset::fetchAssetsInAssetCollection(indexer()->collectionForFullLibraryIndexer(), nullptr);
    ASSERT_EQ(all->count(), 3);
    const auto a = all->objectAtIndex(0), b = all->objectAtIndex(1), c = all->objectAtIndex(2);
    QStringList ids{a->localIdentifier(), b->localIdentifier(), c->localIdentifier()};
    store()->setAssetIsAdjusted(a, true);
    store()->setAssetIsAdjusted(b, false);
    store()->setAssetIsFlagged(c, true);
    // Photos a and c share rating 3 and b has 1, so the dump must group two identifiers on one
    // line and print no line for the unused ratings.
    store()->setAssetRating(a, 3, true);
    store()->setAssetRating(c, 3, true);
    store()->setAssetRating(b, 1, true);
    QStringList log;
    setNSLogHandler([&](const QString& line) { log.append(line); });
    store()->dumpAll();
    setNSLogHandler(nullptr);
    // Takes the list by value and sorts its own copy. Identifiers b and a, for example, give {(a,
    // b)} whatever order they were passed in.
    const auto list = [](QStringList set) {
        set.sort();
        return QStringLiteral("{(") + set.join(QStringLiteral(", ")) + QStringLiteral(")}");
    };
    const QStringList expected{
        QStringLiteral("adjusted = ") + list({ids[0]}),
        QStringLiteral("UNadjusted = ") + list({ids[1]}),
        QStringLiteral("flags = ") + list({ids[2]}),
        QStringLiteral("rating = 1, asset IDs = ") + list({ids[1]}),
        QStringLiteral("rating = 3, asset IDs = ") + list({ids[0], ids[2]}),
    };
    // The scan may log too; the dump's own lines come in this order.
    QStringList dumped;
    for (const QString& line : log)
        if (line.startsWith(QStringLiteral("adjusted")) || line.startsWith(QStringLiteral("UNadjusted"))
            || line.startsWith(QStringLiteral("flags")) || line.startsWith(QStringLiteral("rating")))
            dumped.append(line);
    EXPECT_EQ(dumped, expected);
}

} // namespace
} // namespace lumora::test
