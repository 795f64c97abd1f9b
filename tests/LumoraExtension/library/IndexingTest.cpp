// Indexing a real stand-in library into the real "phmetadata.db".
#include "IndexingFixture.h"

#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/BackgroundIndexingTask.h"
#include "LumoraExtension/library/BackgroundTaskManager.h"
#include "LumoraExtension/library/IndexerOperation.h"
#include "LumoraExtension/library/PHMetadataDBManager.h"
#include "LumoraExtension/library/PhotoLibrary.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/PhotoLibraryIndexer.h"
#include "LumoraExtension/library/RAWAssetSupport.h"
#include "LumoraExtension/library/SQLDatabase.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSProcessInfo.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetResource.h"
#include "tests/support/Fixtures.h"

#include <QFile>
#include <QUuid>
#include <QThread>
#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>

namespace lumora::test {
namespace {

// Checks which rows, counters and notifications indexing produces, by running scans and reading
// the database file back. Most tests follow one path: point the service at a library, start work
// with scanLibrary or indexAssetArray, attach a completion handler, pump the main queue until it
// reports, then compare. Hooks on IndexerOperation replace the resource lookup, the adjustment
// probe or the moment before a batch write, and a virtual clock replaces time. These hooks are
// static and shared by the process, so they are installed before the scan they are meant to
// affect.
const QString kCR2 = QStringLiteral("com.canon.cr2-raw-image");

// Runs against the library shared by the whole run, which is costly to make, and so suits tests
// that leave the library itself unchanged. The ids map lets a test name an asset such as "cr2" in
// place of its local identifier.
class IndexingTestWithLibrary : public IndexingTest {
protected:
    // The base set-up comes first because a skip returns from here at once, while TearDown still
    // runs and expects a prepared fixture.
    void SetUp() override
    {
        IndexingTest::SetUp();
        IndexingLibrary& library = IndexingLibrary::shared();
        if (!library.ready)
            GTEST_SKIP() << qPrintable(library.problem);
        useLibrary(library.path);
        ids = library.ids;
    }
    QHash<QString, QString> ids;
};

TEST_F(IndexingTestWithLibrary, FirstScanWritesEveryOriginalsFactsOnceForTwoLoads)
{
    int starting = 0, finished = 0;
    auto& center = NSNotificationCenter::defaultCenter();
    auto t1 = center.addObserverForName(QStringLiteral("Library Indexing Starting"), nullptr, nullptr,
                                        [&](const NSNotification&) { ++starting; });
    auto t2 = center.addObserverForName(QStringLiteral("Library Indexing Finished"), nullptr, nullptr,
                                        [&](const NSNotification&) { ++finished; });
    // Asking for the indexer before posting makes sure that it exists when the load notifications
    // arrive.
    ASSERT_TRUE(indexer());
    // The store's start-up tasks and the indexer both hear the load; the second load is late.
    center.postNotificationName(QStringLiteral("Library Load Completed"));
    // A load that is announced twice must start one scan, which the count of starting
    // notifications checks below.
    center.postNotificationName(QStringLiteral("Library Load Completed"));
    ASSERT_TRUE(pumpUntil([&] { return finished == 1; }));
    EXPECT_EQ(starting, 1);
    EXPECT_TRUE(indexer()->completedInitialScan());
    EXPECT_TRUE(manager()->startupTasksCompletedForFileBrowser(false));

    // The rows are read from the file over a separate connection, so they show what was really
    // stored and not what the store holds in memory.
    const auto rows = readRows(photosDatabasePath());
    struct Expected {
        const char* name;
        bool isRAW, pair;
        QString uti, file;
    };
    const QList<Expected> table{
        {"cr2", true, false, kCR2, "CanonRaw.cr2"},
        {"nef", true, false, "com.nikon.raw-image", "Nikon.nef"},
        {"dng", true, false, "com.adobe.raw-image", "DNG.dng"},
        {"raf", true, false, "com.fuji.raw-image", "FujiFilm.raf"},
        {"heic", false, false, "public.heic", "example.heic"},
        {"f1", false, false, "public.jpeg", "f1-exif.jpg"},
        {"f8", false, false, "public.jpeg", "f8-exif.jpg"},
        {"pair", true, true, kCR2, "IMG_0042.CR2"},
    };
    // The table samples eight of the assets by name. For the pair it expects the type and file
    // name of the RAW file, with both flags set, although the asset also has a JPEG.
    for (const Expected& e : table) {
        SCOPED_TRACE(e.name);
        ASSERT_TRUE(rows.contains(ids.value(e.name)));
        const StoredRow row = rows.value(ids.value(e.name));
        EXPECT_EQ(row.isRAW, e.isRAW);
        EXPECT_EQ(row.rawPlusJPEG, e.pair);
        EXPECT_EQ(row.uti, e.uti);
        EXPECT_EQ(row.originalFileName, e.file);
    }
    // Equal counts mean that the assets left out of the table, such as f2 to f7, have rows as well
    // and that nothing is stored twice or from elsewhere.
    EXPECT_EQ(rows.size(), ids.size());
    // The notifications named exactly the rows written.
    QSet<QString> announced;
    for (const QStringList& change : metadataChanges)
        for (const QString& id : change)
            announced.insert(id);
    // Comparing sets leaves open how the identifiers are spread over notifications. It fails if a
    // written row was not announced or an announced one was not written.
    EXPECT_EQ(announced, QSet<QString>(rows.keyBegin(), rows.keyEnd()));

    // A second scan finds everything up to date: nothing written, nothing announced.
    metadataChanges.clear();
    bool done = false;
    auto task = indexer()->scanLibrary();
    ASSERT_TRUE(task);
    EXPECT_FALSE(task->seedWithCacheFiles());
    // The handler stores the result itself, so a scan that ends with NO leaves done false and the
    // wait below runs into its time limit.
    task->setCompletionHandler([&](bool ok) { done = ok; });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_TRUE(metadataChanges.isEmpty());
    EXPECT_EQ(task->assetsUpdated(), 0);
    // Assets that were already up to date count as skipped, so updated and skipped together still
    // add up to the whole library.
    EXPECT_EQ(task->assetsSkipped(), ids.size());
    EXPECT_EQ(task->remaining(), 0);
    EXPECT_EQ(readRows(photosDatabasePath()), rows);
}

// Which resource decides a new row, whatever order the library keeps them in.
TEST_F(IndexingTest, ResourcesDecideTheRow)
{
    // The row field says whether the asset gets a row at all. The adjusted state is checked for
    // every case, even for those without a row.
    struct Case {
        const char* name;
        QList<ResourceEntry> resources;
        bool row;
        bool isRAW, pair;
        QString uti, file;
        bool adjusted;
    };
    // RAW data is tried both as the alternate photo and as the main photo, because either one
    // beside a JPEG makes a pair in which the RAW file names the row.
    const ResourceEntry raw{PHAssetResourceTypeAlternatePhoto, kCR2, "A.CR2"};
    const ResourceEntry rawPhoto{PHAssetResourceTypePhoto, kCR2, "B.CR2"};
    const ResourceEntry jpeg{PHAssetResourceTypePhoto, "public.jpeg", "A.JPG"};
    const ResourceEntry heic{PHAssetResourceTypePhoto, "public.heic", "C.HEIC"};
    const ResourceEntry edit{PHAssetResourceTypeAdjustmentData, "com.apple.adjustment", "Adjustments.plist"};
    const ResourceEntry video{PHAssetResourceTypeVideo, "com.apple.quicktime-movie", "D.MOV"};
    // A rendered full-size photo is not an original, so an asset that has nothing else gets no
    // row.
    const ResourceEntry full{PHAssetResourceTypeFullSizePhoto, "public.jpeg", "E.JPG"};
    const QList<Case> cases{
        {"JPEG then RAW", {jpeg, raw}, true, true, true, kCR2, "A.CR2", false},
        {"RAW then JPEG", {rawPhoto, jpeg}, true, true, true, kCR2, "B.CR2", false},
        {"HEIC only", {heic}, true, false, false, "public.heic", "C.HEIC", false},
        {"edited JPEG", {jpeg, edit}, true, false, false, "public.jpeg", "A.JPG", true},
        {"movie", {video}, true, false, false, "com.apple.quicktime-movie", "D.MOV", false},
        {"only a rendered photo", {full}, false, false, false, {}, {}, false},
        {"no resource", {}, false, false, false, {}, {}, false},
    };
    QList<std::shared_ptr<PHAsset>> assets;
    for (const Case& c : cases) {
        assets.append(assetWithResources(c.resources));
        ASSERT_TRUE(assets.last());
    }
    ASSERT_TRUE(indexer());
    bool done = false;
    // All seven assets go into one call and fit one batch, which is why a single change
    // notification is expected at the end.
    indexer()->indexAssetArray(assets, QString(), QStringLiteral("Test"), true, [&](bool ok) { done = ok; });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    const auto rows = readRows(photosDatabasePath());
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const QString id = assets[i]->localIdentifier();
        ASSERT_EQ(rows.contains(id), c.row);
        // The adjusted state is asked of the store because StoredRow does not carry it.
        EXPECT_EQ(store()->assetIsAdjusted(assets[i]), c.adjusted);
        if (!c.row)
            continue;
        EXPECT_EQ(rows[id].isRAW, c.isRAW);
        EXPECT_EQ(rows[id].rawPlusJPEG, c.pair);
        EXPECT_EQ(rows[id].uti, c.uti);
        EXPECT_EQ(rows[id].originalFileName, c.file);
    }
    ASSERT_EQ(metadataChanges.size(), 1);
    // Seven cases less the two without an original leave five rows, and only those are announced.
    EXPECT_EQ(metadataChanges.first().size(), 5);
}

TEST_F(IndexingTest, WithoutResourceAccessANewAssetGetsNoRow)
{
    auto asset = assetWithResources({{PHAssetResourceTypePhoto, "public.heic", "X.HEIC"}});
    ASSERT_TRUE(asset && indexer());
    // The version is reported as 10.14.6, where the indexer does without resources. The HEIC would
    // otherwise give this asset a row, as the case "HEIC only" shows.
    NSProcessInfo::setOperatingSystemVersion({10, 14, 6});
    bool done = false;
    indexer()->indexAssetArray({asset}, QString(), QStringLiteral("Test"), true, [&](bool ok) { done = ok; });
    const bool finished = pumpUntil([&] { return done; });
    // The version is shared by the process and a failed ASSERT leaves the function, so it is put
    // back before the result of the wait is checked.
    NSProcessInfo::setOperatingSystemVersion(NSProcessInfo::defaultOperatingSystemVersion());
    // The handler stores its value, so reaching this point also shows that an asset without a row
    // still counts as a successful run.
    ASSERT_TRUE(finished);
    EXPECT_TRUE(readRows(photosDatabasePath()).isEmpty());
    EXPECT_TRUE(metadataChanges.isEmpty());
}


TEST_F(PrivateLibraryTest, SeedingFromTheIdentifierLists)
{
    REQUIRE_LIBRARY(6, {QStringLiteral("heic/example.heic")});
    // Seven identifiers come back, six without files and one HEIC. The HEIC is found by being the
    // asset that has resources, and is then taken out of this list.
    QStringList synthetic = identifiers;
    QString heic;
    for (const QString& id : identifiers)
        if (PHAssetResource::assetResourcesForAsset(PHAsset::fetchAssetsWithLocalIdentifiers({id}, nullptr)->firstObject())
                .size() > 0)
            heic = id;
    ASSERT_FALSE(heic.isEmpty());
    synthetic.removeAll(heic);
    // A row made from resources carries type and file name, while a seeded row knows no more than
    // the RAW answer of its list. This difference shows which way a row was made.
    const StoredRow heicFromResources{false, false, false, QStringLiteral("public.heic"), QStringLiteral("example.heic")};
    const StoredRow seededRAW{false, true, false, {}, {}};
    const StoredRow seededNonRAW{false, false, false, {}, {}};

    struct Case {
        const char* name;
        // A missing value removes the list file, which differs from a file that is there but names
        // no asset: the latter still turns seeding on.
        std::optional<QByteArray> raw, nonRAW;
        bool seeds;
        QHash<QString, StoredRow> rows;
    };
    // With "\r\n" endings the carriage return stays part of each line, so no identifier matches.
    // In the last case synthetic[2] stands in both lists and comes out as RAW, and the HEIC takes
    // the bare non-RAW row from its list although its resources could say more.
    const QList<Case> cases{
        {"no lists", std::nullopt, std::nullopt, false, {{heic, heicFromResources}}},
        {"an empty RAW list seeds but matches nothing", QByteArray(), std::nullopt, true, {{heic, heicFromResources}}},
        {"lines ending in CR LF match nothing", linesOf(synthetic, "\r\n"), std::nullopt, true, {{heic, heicFromResources}}},
        {"listed assets take the list's answer; RAW wins over non-RAW",
         linesOf(synthetic.mid(0, 3)),
         linesOf(synthetic.mid(2) + QStringList{heic}),
         true,
         {{synthetic[0], seededRAW},
          {synthetic[1], seededRAW},
          {synthetic[2], seededRAW},
          {synthetic[3], seededNonRAW},
          {synthetic[4], seededNonRAW},
          {synthetic[5], seededNonRAW},
          {heic, seededNonRAW}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeLists(c.raw, c.nonRAW));
        // Each case must start from an empty table, or rows of the case before would count as up
        // to date. The second condition covers the first round, where there may be nothing to
        // delete.
        ASSERT_TRUE(store()->deleteMetadataForIdentifiers(identifiers) || store()->numberOfEntries() == 0);
        std::shared_ptr<BackgroundIndexingTask> task;
        ASSERT_EQ(scan(&task), std::optional<bool>(true));
        EXPECT_EQ(task->seedWithCacheFiles(), c.seeds);
        EXPECT_EQ(readRows(photosDatabasePath()), c.rows);
        // Only the last case has seven rows, and there every asset is listed. The text is then
        // still the one shown before the first asset.
        if (c.rows.size() == 7) {
            EXPECT_EQ(task->currentItem(), localizedString(QStringLiteral("Preparing to index")))
                << "listed assets leave the current item alone";
        }
    }
}

TEST_F(PrivateLibraryTest, BatchesOf500AndAFailedBatch)
{
    REQUIRE_LIBRARY(1001);
    // Listing all 1001 assets as RAW gives each of them a row without any files, so the batches
    // can be counted exactly.
    ASSERT_TRUE(writeList(QStringLiteral("RAW Asset Identifiers.txt"), linesOf(identifiers)));
    QList<qsizetype> batches;
    // The hook may be called away from the test's own thread, so the list is guarded.
    std::mutex mutex;
    IndexerOperation::setBeforeBatchWriteHookForTesting([&](const IndexerOperation& operation) {
        std::lock_guard<std::mutex> guard(mutex);
        batches.append(operation.assetsToProcess().size());
    });
    // The second batch meets a row the database refuses: none of its rows may land.
    const QString refused = identifiers.at(700);
    {
        SQLDatabase db(photosDatabasePath());
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(db.executeUpdate(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON assets WHEN new.fileIdentifier = "
                                                    "'%1' BEGIN SELECT RAISE(ABORT, 'refused'); END")
                                         .arg(refused)));
        db.close();
    }
    std::shared_ptr<BackgroundIndexingTask> task;
    // One refused batch does not fail the scan: the third batch is still written and the handler
    // gets YES.
    ASSERT_EQ(scan(&task), std::optional<bool>(true));
    EXPECT_EQ(batches, (QList<qsizetype>{500, 500, 1}));
    const auto rows = readRows(photosDatabasePath());
    // 500 rows of the first batch and 1 of the third make 501. The 500 of the refused batch are
    // counted as skipped further down and are not announced.
    EXPECT_EQ(rows.size(), 501);
    for (qsizetype i = 500; i < 1000; ++i)
        ASSERT_FALSE(rows.contains(identifiers.at(i))) << i;
    EXPECT_TRUE(rows.contains(identifiers.at(0)) && rows.contains(identifiers.at(1000)));
    EXPECT_EQ(changeSizes(), (QList<qsizetype>{500, 1}));
    EXPECT_EQ(task->assetsUpdated(), 501);
    EXPECT_EQ(task->assetsSkipped(), 500);
    EXPECT_FALSE(m_alerts->messages.isEmpty()) << "the refused write is reported";
}

TEST_F(PrivateLibraryTest, ProgressIsAnnouncedAtMostEveryFifthOfASecond)
{
    REQUIRE_LIBRARY(40);
    // Progress reports are spaced by the dispatch clock, so a virtual one makes their number
    // independent of how fast the machine is.
    DispatchVirtualClock::install();
    // Each asset takes 50 ms of the dispatch clock.
    IndexerOperation::setResourcesProviderForTesting([](const std::shared_ptr<PHAsset>&) {
        DispatchVirtualClock::advance(50 * NSEC_PER_MSEC);
        return QList<PHAssetResourcePtr>();
    });
    int posts = 0;
    std::shared_ptr<BackgroundIndexingTask> task;
    auto token = NSNotificationCenter::defaultCenter().addObserverForName(
        kBackgroundTaskUpdatedNotification, nullptr, nullptr, [&](const NSNotification& n) {
            // Other tasks post the same notification, so posts are counted only when they come
            // from this scan.
            if (task && n.object == task.get())
                ++posts;
        });
    task = indexer()->scanLibrary();
    ASSERT_TRUE(task);
    bool done = false;
    task->setCompletionHandler([&](bool) { done = true; });
    const bool finished = pumpUntil([&] { return done; });
    // Real time is restored before the assertion, since a failing ASSERT returns at once and would
    // leave the virtual clock to later tests.
    DispatchVirtualClock::uninstall();
    ASSERT_TRUE(finished);
    // Two seconds of work: reports at the first asset and then at every fifth (0.25 s apart),
    // plus the unregistration (the registration came before the observer knew the task).
    EXPECT_EQ(posts - 1, 8);
}

TEST_F(PrivateLibraryTest, SuspendedMidOperationWaitsUntilResumedOrCancelled)
{
    REQUIRE_LIBRARY(30);
    // Both rounds can use the same library, because the provider finds no resources, so no rows
    // are written and all 30 assets are new again.
    for (const bool resume : {true, false}) {
        SCOPED_TRACE(resume ? "resumed" : "cancelled");
        std::atomic<int> seen{0};
        std::atomic<bool> release{false};
        // The tenth lookup blocks until released, which holds the operation in the middle of an
        // asset while the test suspends it.
        IndexerOperation::setResourcesProviderForTesting([&](const std::shared_ptr<PHAsset>&) {
            if (++seen == 10)
                while (!release)
                    QThread::msleep(1);
            return QList<PHAssetResourcePtr>();
        });
        std::optional<bool> result;
        auto task = indexer()->scanLibrary();
        ASSERT_TRUE(task);
        task->setCompletionHandler([&](bool ok) { result = ok; });
        ASSERT_TRUE(pumpUntil([&] { return seen.load() == 10; }));
        // The suspension is set before the release. In the other order the operation could run on
        // past the tenth asset first.
        task->suspend(true);
        release = true;
        // The asset in hand is finished, then nothing moves.
        ASSERT_TRUE(pumpUntil([&] { return task->remaining() == 20; }));
        // The pause and the drain give an operation that failed to stop time to show itself in the
        // counters below.
        QThread::msleep(50);
        dispatch_main_queue_drain();
        EXPECT_EQ(task->remaining(), 20);
        EXPECT_EQ(seen.load(), 10);
        EXPECT_FALSE(result.has_value());
        if (resume)
            task->suspend(false);
        else
            task->cancel(true);
        ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }));
        // A resumed scan ends with YES and a cancelled one with NO.
        EXPECT_EQ(*result, resume);
        EXPECT_EQ(task->remaining(), resume ? 0 : 20);
        // The total is 30 either way. When resumed, all 30 assets are skipped for want of
        // resources; when cancelled, the 10 handled are joined by the 20 never reached, while
        // remaining stays at 20.
        EXPECT_EQ(task->assetsSkipped(), 30);
        EXPECT_EQ(BackgroundTaskManager::sharedBGTaskManager().taskCount(), 0);
    }
}

// Covers the arithmetic alone, on tasks that are built by hand and not run. An estimate of -1
// means that none can be given.
TEST(IndexingEstimateTest, EstimateAndProgressNeverDivideByZero)
{
    struct Case {
        const char* name;
        int total;
        qint64 remaining, updated, skipped;
        double estimate, progress;
    };
    // With 10 seconds elapsed, 80 written assets make 8 a second, so the 20 remaining need 2.5
    // seconds. Progress is the share no longer remaining, here 80 of 100. Skipped assets move the
    // progress but do not feed the rate: 1 written and 49 skipped give 0.5 but no estimate.
    const QList<Case> cases{
        {"rate so far", 100, 20, 80, 0, 2.5, 0.8},
        {"nothing done yet", 100, 100, 0, 0, 0, 0},
        {"too little done", 100, 99, 1, 0, -1, 0.01},
        {"too little written", 100, 50, 1, 49, -1, 0.5},
        {"everything skipped", 100, 0, 0, 100, -1, 1},
        {"empty task", 0, 0, 0, 0, -1, 0},
    };
    DispatchVirtualClock::install();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<std::shared_ptr<PHAsset>> assets;
        // Blank assets will do, since the task needs them here only for their number.
        for (int i = 0; i < c.total; ++i)
            assets.append(std::make_shared<PHAsset>(PHAssetRecord{}));
        BackgroundIndexingTask task(QStringLiteral("Indexing"), assets, nullptr, nullptr, QString(), QStringLiteral("Test"),
                                    false, 1);
        task.setRemaining(c.remaining);
        task.addAssetsUpdated(c.updated);
        task.addAssetsSkipped(c.skipped);
        // Start time and advance use the same clock, so the elapsed time is exactly 10 seconds and
        // the results can be compared to within 1e-9.
        task.setStartTime(DispatchVirtualClock::now());
        DispatchVirtualClock::advance(10 * NSEC_PER_SEC);
        EXPECT_NEAR(task.estimatedSecondsToCompletion(), c.estimate, 1e-9);
        EXPECT_NEAR(task.indexingProgress(), c.progress, 1e-9);
        EXPECT_FALSE(std::isnan(task.estimatedSecondsToCompletion()) || std::isnan(task.indexingProgress()));
    }
    DispatchVirtualClock::uninstall();
}

/// An asset whose description carries a given text, as some systems' assets do.
class DescribedAsset : public PHAsset {
public:
    DescribedAsset(PHAssetRecord record, QString text) : PHAsset(std::move(record)), m_text(std::move(text)) {}
    QString description() const override { return m_text; }

private:
    QString m_text;
};

TEST(IndexerOperationTest, CheapAdjustedStateFromTheDescription)
{
    struct Case {
        const char* text;
        std::optional<bool> answer;
    };
    // Digits other than 0 and 1 give no answer, and neither does a key with nothing behind it. A
    // value that is not a number gives the same answer as 0.
    const QList<Case> cases{
        {"<PHAsset> adjusted=1 hidden=0", true}, {"<PHAsset> adjusted=0", false}, {"adjusted=7", std::nullopt},
        {"adjusted=x", false},                   {"ends with adjusted=", std::nullopt}, {"no such key", std::nullopt},
    };
    // An empty probe means that assets do not answer hasAdjustments, which leaves the description
    // as the source.
    IndexerOperation::setAdjustmentProbeForTesting({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        DescribedAsset asset(PHAssetRecord{}, QString::fromLatin1(c.text));
        // Starts as the opposite of the expected answer, so a call that claims to know but writes
        // nothing is caught.
        bool adjusted = !c.answer.value_or(false);
        const bool told = IndexerOperation::gotAdjustmentStateForAsset(asset, &adjusted);
        EXPECT_EQ(told, c.answer.has_value());
        if (c.answer) {
            EXPECT_EQ(adjusted, *c.answer);
        }
    }
    // Assets that answer hasAdjustments are asked once per process whether they do.
    int asked = 0;
    // The first function says whether assets answer hasAdjustments and counts how often it is
    // asked; the second gives the answer. Here the favourite flag serves as that answer, so the
    // test can set it to contradict the description.
    IndexerOperation::setAdjustmentProbeForTesting({[&](const PHAsset&) { return ++asked > 0; },
                                                    [](const PHAsset& a) { return a.isFavorite(); }});
    PHAssetRecord favourite;
    favourite.favorite = true;
    DescribedAsset plain(favourite, QStringLiteral("adjusted=0"));
    for (int i = 0; i < 3; ++i) {
        bool adjusted = false;
        EXPECT_TRUE(IndexerOperation::gotAdjustmentStateForAsset(plain, &adjusted));
        EXPECT_TRUE(adjusted) << "the property wins over the description";
    }
    // Three calls but one question: the ability is remembered, while the answer itself is fetched
    // for the asset at hand.
    EXPECT_EQ(asked, 1);
    // The probe refers to the local counter and is shared by the process, so it must not outlive
    // this test.
    IndexerOperation::setAdjustmentProbeForTesting({});
}

TEST_F(PrivateLibraryTest, UpToDateRowsReadResourcesOnlyWhenTheCheapTestCannotTell)
{
    REQUIRE_LIBRARY(0, {QStringLiteral("jpeg/orientation/f1-exif.jpg")});
    // This first scan writes the row, so the scans below meet an asset that is up to date.
    ASSERT_EQ(scan(), std::optional<bool>(true));
    const auto asset = PHAsset::fetchAssetsWithLocalIdentifiers(identifiers, nullptr)->firstObject();
    std::atomic<int> reads{0};
    // Installed after the first scan, so its lookups are not counted. The real resources are still
    // returned.
    IndexerOperation::setResourcesProviderForTesting([&](const std::shared_ptr<PHAsset>& a) {
        ++reads;
        return PHAssetResource::assetResourcesForAsset(a);
    });
    struct Case {
        const char* name;
        bool answersHasAdjustments;
        int reads;
        bool adjusted;
    };
    // The order matters: the first round stores YES on the word of the probe, without a lookup.
    // The second has to replace it with NO after one lookup, because the plain JPEG has no
    // adjustment data, so a state left over from before would fail.
    for (const Case& c : {Case{"assets tell", true, 0, true}, Case{"assets cannot tell", false, 1, false}}) {
        SCOPED_TRACE(c.name);
        reads = 0;
        metadataChanges.clear();
        IndexerOperation::AdjustmentProbe probe;
        if (c.answersHasAdjustments)
            probe = {[](const PHAsset&) { return true; }, [](const PHAsset&) { return true; }};
        IndexerOperation::setAdjustmentProbeForTesting(probe);
        ASSERT_EQ(scan(), std::optional<bool>(true));
        EXPECT_EQ(reads.load(), c.reads);
        EXPECT_EQ(store()->assetIsAdjusted(asset), c.adjusted);
        // The adjusted state changed in the store, yet no change is announced, because the row
        // itself was not rewritten.
        EXPECT_TRUE(metadataChanges.isEmpty()) << "the row was up to date";
    }
}

} // namespace
} // namespace lumora::test
