/*
 * Checks how the library model answers filtered fetches while its metadata index is missing, being
 * built or complete. Each fetch reports to a recorder that appends to a list, so both the order
 * and the number of answers can be tested. Two tests replace the indexer with a double on a
 * virtual clock, and step() decides what happens before or after indexing ends. The last test
 * waits for the indexer's own scan instead and compares filter results with the ratings, flags and
 * edits it has set and with a listing from a separate tool.
 */
#include "PhotoLibraryModelFixture.h"

#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/BrowserFilter.h"
#include "LumoraExtension/library/PhotoLibrary.h"
#include "LumoraExtension/library/PHMetadataDBManager.h"
#include "LumoraExtension/library/PhotoLibraryIndexer.h"
#include "LumoraExtension/library/SQLDatabase.h"
#include "LumoraExtension/library/RatingDateNameFilters.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHCollectionList.h"
#include "platform/photos/PHFetchResult.h"

#include <QDateTime>

namespace lumora::test {
namespace {

// One call of a fetch completion. The total starts at -1, which no real count can equal.
struct Answer {
    bool success = false;
    QStringList names;
    qsizetype total = -1;
    // Kept apart from names, because a null result and an empty one both leave that list empty.
    bool hasResult = false;
};

class PhotoLibraryFilteringTest : public PhotoLibraryModelTest {
protected:
    /// The indexer double: answers after `delayMs` on the virtual clock.
    void useIndexerTaking(qint64 delayMs)
    {
        PhotoLibrary::setLibraryIndexCompleteForTesting(false);
        PhotoLibrary::setIndexUpdaterForTesting([this, delayMs](const auto&, const QString&, const QString&,
                                                               std::function<void(bool)> completion) {
            // Counted when indexing starts, not when it ends, so a run still waiting on the clock
            // is already included.
            ++indexings;
            // The delay is converted to nanoseconds, so 200 ms becomes 200,000,000. The double
            // always reports success.
            dispatch_after(dispatch_time(DISPATCH_TIME_NOW, delayMs * NSEC_PER_MSEC), dispatch_get_main_queue(),
                           [completion] { completion(true); });
        });
    }
    // The returned callback writes through the pointer, so the list has to live until the last
    // answer has come.
    PhotoLibrary::FilteredFetchCompletion recorder(QList<Answer>* answers)
    {
        return [this, answers](bool success, const std::shared_ptr<PHFetchResult<PHAsset>>& result, qsizetype total) {
            Answer a{success, {}, total, bool(result)};
            // The result is tested in the loop condition, so a null one is never dereferenced.
            for (qsizetype i = 0; result && i < result->count(); ++i)
                a.names << name(result->localIdentifierAtIndex(i));
            answers->append(a);
        };
    }
    static QList<std::shared_ptr<BrowserFilter>> ratingAtLeast(qint64 rating)
    {
        auto filter = std::make_shared<RatingFilter>();
        // Operator code 3 means at least. A rating of 0 still counts as a filter, which is how
        // tests that care only about indexing ask for filtered results.
        filter->setOperatorCode(3);
        filter->setRatingToCompare(rating);
        filter->setEnabled(true);
        return {filter};
    }
    int indexings = 0;
};

TEST_F(PhotoLibraryFilteringTest, IndexingAnswersInterimAndOvertakenRequests)
{
    REQUIRE_MODEL_LIBRARY();
    auto& model = PhotoLibrary::sharedLibrary();
    const auto tripAlbum = album(trip);
    const auto betaAlbum = album(beta);

    // A folder answers at once with nothing.
    QList<Answer> folder;
    const auto folders = PHCollectionList::fetchCollectionListsWithLocalIdentifiers({folderA}, nullptr);
    model.filteredFetchResultForCollection(folders->firstObject(), ratingAtLeast(1), 1, true, false, recorder(&folder));
    // No clock step comes first: the folder's answer has to be there when the call returns.
    ASSERT_EQ(folder.size(), 1);
    EXPECT_TRUE(folder[0].success);
    EXPECT_EQ(folder[0].total, 0);

    struct Case {
        const char* what;
        bool filtered;
        bool reindex;
        qint64 indexMs;
        // False stands for an interim answer with the unfiltered list, true for the final one.
        QList<bool> successes; // in order
        int indexingsExpected;
    };
    // With a filter, a 2000 ms index gives an interim answer and then the final one, while a 200
    // ms index finishes early enough that only the final one is sent. Without a filter the first
    // answer is already a success, and asking for a reindex adds a second.
    const QList<Case> cases{
        {"no filter, reindex", false, true, 2000, {true, true}, 1},
        {"no filter, no reindex", false, false, 2000, {true}, 0},
        {"filter, slow index", true, false, 2000, {false, true}, 1},
        {"filter, quick index", true, false, 200, {true}, 1},
    };
    for (const Case& c : cases) {
        useIndexerTaking(c.indexMs);
        // The previous case may have left the album indexed, so it is marked again before every
        // case.
        model.setAssetCollectionNeedsIndexing(tripAlbum);
        indexings = 0;
        QList<Answer> answers;
        model.filteredFetchResultForAssetCollection(tripAlbum, c.filtered ? ratingAtLeast(0) : QList<std::shared_ptr<BrowserFilter>>{},
                                                    0, c.reindex, false, recorder(&answers));
        // Longer than the slowest index of 2000 ms. The later extra second would expose an answer
        // too many.
        step(3000);
        ASSERT_TRUE(stepUntil([&] { return answers.size() >= c.successes.size(); })) << c.what;
        step(1000);
        QList<bool> got;
        for (const Answer& a : answers) {
            got << a.success;
            // The total is the album's size before filtering, so it is 3 in interim and final
            // answers alike.
            EXPECT_EQ(a.total, 3) << c.what;
        }
        EXPECT_EQ(got, c.successes) << c.what;
        EXPECT_EQ(indexings, c.indexingsExpected) << c.what;
        EXPECT_EQ(answers.first().names.size(), 3) << c.what << ": the unfiltered list comes first";
    }

    // Overtaken: the first container gets NO, nil, 0 and never another container's interim list.
    useIndexerTaking(2000);
    model.setAssetCollectionNeedsIndexing(tripAlbum);
    model.setAssetCollectionNeedsIndexing(betaAlbum);
    QList<Answer> first, second;
    model.filteredFetchResultForAssetCollection(tripAlbum, ratingAtLeast(0), 0, false, false, recorder(&first));
    // At 100 ms the first index is still running and no interim answer has gone out, so the second
    // request overtakes a fetch that has not answered yet.
    step(100);
    model.filteredFetchResultForAssetCollection(betaAlbum, ratingAtLeast(0), 0, false, false, recorder(&second));
    step(3000);
    ASSERT_TRUE(stepUntil([&] { return !first.isEmpty() && !second.isEmpty() && second.last().success; }));
    step(1000);
    // The overtaken request is still answered, and exactly once, so its caller is not left
    // waiting.
    ASSERT_EQ(first.size(), 1);
    EXPECT_FALSE(first[0].success);
    EXPECT_FALSE(first[0].hasResult);
    EXPECT_EQ(first[0].total, 0);
    EXPECT_TRUE(second.last().success);
}

TEST_F(PhotoLibraryFilteringTest, AContainerChangedDuringIndexingIsNotRecordedComplete)
{
    REQUIRE_MODEL_LIBRARY();
    ASSERT_TRUE(loadModel());
    auto& model = PhotoLibrary::sharedLibrary();
    const auto tripAlbum = album(trip);
    useIndexerTaking(2000);
    QList<Answer> answers;
    model.filteredFetchResultForAssetCollection(tripAlbum, ratingAtLeast(0), 0, false, false, recorder(&answers));
    // 600 ms falls inside the 2000 ms index, so the photo is added while indexing is under way.
    step(600);
    tool({QStringLiteral("add"), trip, ids["f8"]});
    deliverOutsideChanges();
    ASSERT_TRUE(stepUntil([&] { return !answers.isEmpty() && answers.last().success; }));
    // The pending request is answered for the three photos it began with. The fourth is counted
    // only by the later fetch.
    EXPECT_EQ(answers.last().total, 3);
    EXPECT_FALSE(model.assetCollectionIndexIsComplete(tripAlbum)) << "the new photo has no row yet";
    // The current fetch is indexed again, and then the container is recorded.
    step(2500);
    ASSERT_TRUE(stepUntil([&] { return model.assetCollectionIndexIsComplete(tripAlbum); }));
    // One run for the original request and one for the changed contents.
    EXPECT_EQ(indexings, 2);
    answers.clear();
    model.filteredFetchResultForAssetCollection(tripAlbum, ratingAtLeast(0), 0, false, false, recorder(&answers));
    ASSERT_TRUE(stepUntil([&] { return !answers.isEmpty(); }));
    EXPECT_TRUE(answers.last().success);
    // The three original photos plus f8.
    EXPECT_EQ(answers.last().total, 4);
    EXPECT_EQ(indexings, 2) << "a complete container is not indexed again";

    // A change that inserts into a complete container takes it out until re-indexing succeeds.
    tool({QStringLiteral("add"), trip, ids["f6"]});
    deliverOutsideChanges();
    EXPECT_TRUE(stepUntil([&] { return !model.assetCollectionIndexIsComplete(tripAlbum); }, 10));
    // The third run has been started but not finished, which is why the counter is already 3 while
    // the container is still incomplete.
    EXPECT_EQ(indexings, 3);
    ASSERT_TRUE(stepUntil([&] { return model.assetCollectionIndexIsComplete(tripAlbum); }));
}

TEST_F(PhotoLibraryFilteringTest, FilteredResultsMatchTheRowsAndTheToolsListing)
{
    REQUIRE_MODEL_LIBRARY();
    ASSERT_TRUE(loadModel());
    // The indexer's own scan has to finish first, since the filters and the file type query below
    // read the rows it writes.
    ASSERT_TRUE(stepUntil([this] { return indexer() && indexer()->completedInitialScan(); }));
    auto& model = PhotoLibrary::sharedLibrary();
    // Photos not listed count as 0, so at least 3 selects f1, f2 and f5. The -1 adds a value below
    // zero that must not pass.
    const QHash<QString, qint64> ratings{{QStringLiteral("f1"), 3}, {QStringLiteral("f2"), 5}, {QStringLiteral("sony"), 1},
                                         {QStringLiteral("f5"), 4}, {QStringLiteral("heic"), -1}};
    const QSet<QString> flagged{QStringLiteral("f1"), QStringLiteral("f7"), QStringLiteral("heic")};
    for (auto it = ratings.cbegin(); it != ratings.cend(); ++it) {
        bool done = false;
        manager()->changeRatingWithTag(it.value(), {asset(it.key())}, nullptr, [&done](const auto&, const QVariant&) { done = true; });
        // Changes finish asynchronously, so each one is awaited before the next and before any
        // fetch relies on it.
        ASSERT_TRUE(stepUntil([&done] { return done; }));
    }
    for (const QString& photo : flagged) {
        bool done = false;
        manager()->changeFlag(true, {asset(photo)}, nullptr, [&done](const auto&, const QVariant&) { done = true; });
        ASSERT_TRUE(stepUntil([&done] { return done; }));
    }
    // The tool's listing in another process: visible photos and favourites.
    QSet<QString> visible, favourites;
    // The second word of an "asset" line is the identifier. Hidden photos are skipped, so every
    // expected set below is limited to what the library shows.
    for (const QString& line : tool({QStringLiteral("list")}).split(QLatin1Char('\n'))) {
        if (!line.startsWith(QStringLiteral("asset ")) || line.endsWith(QStringLiteral(" hidden")))
            continue;
        const QString photo = name(line.section(QLatin1Char(' '), 1, 1));
        visible << photo;
        if (line.contains(QStringLiteral(" favorite")))
            favourites << photo;
    }
    const auto rated = [&](qint64 atLeast) {
        QSet<QString> s;
        for (const QString& p : visible)
            if (ratings.value(p, 0) >= atLeast)
                s << p;
        return s;
    };
    auto favourite = std::make_shared<FavoriteFilter>();
    favourite->setFavorited(true);
    favourite->setEnabled(true);
    auto flag = std::make_shared<FlagFilter>();
    flag->setEnabled(true);
    const auto atLeast3 = ratingAtLeast(3).first();
    // Edited state is the store's memory; two photos marked edited, one marked unedited.
    store()->setAssetIsAdjusted(asset(QStringLiteral("f2")), true);
    store()->setAssetIsAdjusted(asset(QStringLiteral("pair")), true);
    // Marked explicitly as unedited, f1 must be treated like the photos that have no mark at all.
    store()->setAssetIsAdjusted(asset(QStringLiteral("f1")), false);
    // The intersection keeps a photo the tool does not list out of the expected result.
    const QSet<QString> adjusted = QSet<QString>{QStringLiteral("f2"), QStringLiteral("pair")} & visible;
    auto edited = std::make_shared<AdjustmentFilter>();
    edited->setAdjusted(true);
    edited->setEnabled(true);
    auto unedited = std::make_shared<AdjustmentFilter>();
    unedited->setAdjusted(false);
    unedited->setEnabled(true);
    // File types from the indexer's own rows, read here with a connection of the test's.
    QHash<int, QSet<QString>> byFileType;
    {
        // Opened read-only and confined to this block, so the test's own connection is gone before
        // the fetches run.
        SQLDatabase rows(store()->dbPath());
        ASSERT_TRUE(rows.openReadOnly());
        auto result = rows.executeQuery(QStringLiteral("SELECT fileIdentifier, isRAW, rawPlusJPEG FROM assets"));
        ASSERT_TRUE(result);
        while (result->next()) {
            const QString photo = name(result->stringForColumn(QStringLiteral("fileIdentifier")));
            if (!visible.contains(photo))
                continue;
            // Keys 0, 1 and 2 stand for not RAW, RAW and pair. A pair is entered under 2 and also
            // under 0 or 1 according to its isRAW column, so the sets overlap.
            byFileType[result->intForColumn(QStringLiteral("isRAW")) ? 1 : 0] << photo;
            if (result->intForColumn(QStringLiteral("rawPlusJPEG")))
                byFileType[2] << photo;
        }
    }
    ASSERT_FALSE(byFileType[0].isEmpty());
    ASSERT_FALSE(byFileType[2].isEmpty()) << "the RAW+JPEG pair is indexed as one";
    const auto fileType = [](qint32 type) {
        auto filter = std::make_shared<FileTypeFilter>();
        filter->setFileType(type);
        filter->setEnabled(true);
        return filter;
    };
    struct Case {
        const char* what;
        QList<std::shared_ptr<BrowserFilter>> filters;
        // True joins the filters with "or", false with "and". The expected sets mirror this with
        // union and intersection.
        bool any;
        QSet<QString> expected;
    };
    const QList<Case> cases{
        {"rating >= 3", {atLeast3}, false, rated(3)},
        {"favourite", {favourite}, false, favourites},
        {"flagged", {flag}, false, flagged & visible},
        {"rating and favourite", {atLeast3, favourite}, false, rated(3) & favourites},
        {"rating or flagged", {atLeast3, flag}, true, rated(3) | (flagged & visible)},
        {"edited", {edited}, false, adjusted},
        {"not edited", {unedited}, false, visible - adjusted},
        {"edited and flagged", {edited, flag}, false, adjusted & flagged},
        {"not RAW", {fileType(0)}, false, byFileType[0]},
        {"RAW", {fileType(1)}, false, byFileType[1]},
        {"RAW+JPEG", {fileType(2)}, false, byFileType[2]},
        {"RAW+JPEG or favourite", {fileType(2), favourite}, true, byFileType[2] | favourites},
    };
    const auto allPhotos = model.allPhotosAlbum();
    for (const Case& c : cases)
        for (const int tag : {0, 1, 2}) {
            // Each filter runs with all three sort tags: 1 puts the newest first, 2 the oldest
            // first, and for 0 no order is checked.
            QList<Answer> answers;
            model.filteredFetchResultForAssetCollection(allPhotos, c.filters, tag, false, c.any, recorder(&answers));
            ASSERT_TRUE(stepUntil([&] { return !answers.isEmpty(); })) << c.what;
            const Answer& a = answers.last();
            EXPECT_TRUE(a.success) << c.what;
            // Compared as sets, so this checks membership only. Order is checked separately below.
            EXPECT_EQ(QSet<QString>(a.names.begin(), a.names.end()), c.expected) << c.what << " tag " << tag;
            // The total ignores the filter and stays the number of visible photos, even if few of
            // them match.
            EXPECT_EQ(a.total, visible.size()) << c.what;
            if (tag != 0)
                for (qsizetype i = 1; i < a.names.size(); ++i) {
                    const QDateTime earlier = asset(a.names[i - 1])->creationDate(), later = asset(a.names[i])->creationDate();
                    // Neighbours with equal creation dates are allowed in either direction, since
                    // their order is not fixed by the date.
                    EXPECT_TRUE(tag == 1 ? earlier >= later : earlier <= later) << c.what << " order";
                }
        }
}

} // namespace
} // namespace lumora::test
