/*
 * Checks how a folder's assets are sorted and filtered before they are shown. A request without an
 * active filter is answered inside the call; one with filters goes through the metadata store and
 * is answered later, so those tests wait until a recorder has been called. Filtering must hand on
 * the folder's own asset objects in the order its sort gives them. A request for another folder
 * makes an earlier, unanswered one fail, while the sort order itself is given as a small integer
 * tag.
 */
#include "app/library/CollectionSelection.h"
#include "app/library/FilesLibrary.h"
#include "tests/LumoraExtension/library/MetadataStoreFixture.h"

#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/BrowserFilter.h"
#include "LumoraExtension/library/FBMetadataDBManager.h"
#include "LumoraExtension/library/OVFetchOptionsExtensions.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/PHURLAssetCollection.h"
#include "LumoraExtension/library/PHURLFetchResult.h"
#include "LumoraExtension/library/RatingDateNameFilters.h"
#include "platform/foundation/NSKeyedArchiver.h"
#include "platform/foundation/NSKeyedUnarchiver.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/photos/PHFetchOptions.h"

#include <QDir>
#include <QFileInfo>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace lumora::test;

namespace {

// A null result gives an empty list just as an empty result does, so a test that must tell them
// apart has to look at the pointer itself.
QStringList names(const std::shared_ptr<PHFetchResult<PHAsset>>& result)
{
    QStringList out;
    if (result)
        for (const auto& asset : *result)
            out.append(QFileInfo(asset->localIdentifier()).fileName());
    return out;
}

// What a completion delivered. Counting the calls tells no answer from one answer and from a
// repeated one, and the count starts at -1 so that a reported 0 can be recognised.
struct Answer {
    int calls = 0;
    bool success = false;
    std::shared_ptr<PHFetchResult<PHAsset>> result;
    qsizetype count = -1;
};

CommonLibraryProtocol::FilteredFetchCompletion recorder(Answer& answer)
{
    // The callback holds a reference to the answer, which therefore has to outlive the request.
    return [&answer](bool success, const std::shared_ptr<PHFetchResult<PHAsset>>& result, qsizetype count) {
        ++answer.calls;
        answer.success = success;
        answer.result = result;
        answer.count = count;
    };
}

class FilesLibraryTest : public MetadataStoreTest {
protected:
    /// A folder collection over files of those names (with ratings where one is given).
    std::shared_ptr<PHURLAssetCollection> folder(const QString& title, const QList<std::pair<QString, qint64>>& files)
    {
        QList<std::shared_ptr<PHAsset>> assets;
        for (const auto& [name, rating] : files) {
            auto asset = fileAsset(title + "/" + name);
            // A negative rating means that no entry is written to the store for the file, which is
            // not the same as a rating of 0.
            if (rating >= 0) {
                auto entry = manager()->fbMetadataManager()->metadataForAsset(asset);
                entry->setRating(rating);
                EXPECT_TRUE(manager()->fbMetadataManager()->updateMetadataCacheEntry(entry));
            }
            assets.append(asset);
        }
        auto collection = std::make_shared<PHURLAssetCollection>(title);
        collection->loadWithFetchResult(PHURLFetchResult(assets));
        return collection;
    }

    // Operator code 3 keeps ratings equal to or above the given one. With 3, the Trip folder below
    // keeps its files rated 4, 5 and 3 and drops the one rated 1 and the one without a rating.
    static std::shared_ptr<RatingFilter> atLeast(qint64 rating)
    {
        auto filter = std::make_shared<RatingFilter>();
        filter->setEnabled(true);
        filter->setOperatorCode(3);
        filter->setRatingToCompare(rating);
        return filter;
    }
};

} // namespace

TEST(FetchOptionsExtensions, SortOrderTagsRoundTrip)
{
    // Tags 1 and 2 carry sort descriptors. The others tried here, such as 3, -1 and 7, give an
    // empty list and read back as 0, so an unknown tag can no longer be told from 0 once it has
    // become fetch options.
    const struct {
        int tag, readBack;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {-1, 0}, {7, 0}};
    for (const auto& c : cases) {
        const auto options = OVFetchOptionsExtensions::fetchOptionsWithSortOrderTag(c.tag);
        EXPECT_EQ(OVFetchOptionsExtensions::sortOrderTag(options.get()), c.readBack) << c.tag;
        EXPECT_EQ(OVFetchOptionsExtensions::sortDescriptorsFromSortOrderTag(c.tag).isEmpty(), c.readBack == 0) << c.tag;
    }
    // Descriptors that do not belong to a tag read back as 0, and so do missing options.
    PHFetchOptions other;
    other.setSortDescriptors({NSSortDescriptor::sortDescriptorWithKey("modificationDate", true)});
    EXPECT_EQ(OVFetchOptionsExtensions::sortOrderTag(&other), 0);
    EXPECT_EQ(OVFetchOptionsExtensions::sortOrderTag(nullptr), 0);
}

TEST_F(FilesLibraryTest, UnfilteredAnswersAtOnceSortedByTheTag)
{
    // Plain text order would fail with these names: it puts IMG_10 before both others' natural
    // places and separates img from IMG. The expected order ignores case and compares the digits
    // as numbers: 1, 2, 10.
    const auto photos = folder("Photos", {{"IMG_10.jpg", -1}, {"img_2.jpg", -1}, {"IMG_1.jpg", -1}});
    auto library = std::make_shared<FilesLibrary>(photos->fetchResultWithSort(0));
    auto off = std::make_shared<RatingFilter>(); // disabled: narrows nothing
    for (const auto& filters : {QList<std::shared_ptr<BrowserFilter>>{}, QList<std::shared_ptr<BrowserFilter>>{off}}) {
        for (int tag : {0, 3, -1}) {
            Answer answer;
            library->filteredFetchResultForAssetCollection(photos, filters, tag, true, false, recorder(answer));
            ASSERT_EQ(answer.calls, 1) << "synchronous";
            EXPECT_TRUE(answer.success);
            EXPECT_EQ(names(answer.result), (QStringList{"IMG_1.jpg", "img_2.jpg", "IMG_10.jpg"})) << tag;
            EXPECT_EQ(answer.count, 3);
            // Compares pointers: the answer is the very object the library keeps as its current
            // result.
            EXPECT_EQ(answer.result, std::static_pointer_cast<PHFetchResult<PHAsset>>(library->fetchResult()));
        }
    }
    EXPECT_TRUE(library->assetCollectionCurrentlyFiltered()->isEqual(photos.get()));
    // A missing collection gives an empty result that can be used like any other, not a null one.
    EXPECT_EQ(library->fetchAssetsInAssetCollection(nullptr, nullptr)->count(), 0);
}

TEST_F(FilesLibraryTest, FiltersThroughTheMetadataStore)
{
    const auto photos = folder("Trip", {{"a-beach.jpg", 4}, {"b-beach.jpg", 1}, {"c-hill.jpg", 5}, {"d-beach.jpg", 3}, {"e.jpg", -1}});
    auto library = std::make_shared<FilesLibrary>();
    auto beach = std::make_shared<FileNameFilter>();
    beach->setEnabled(true);
    beach->comparison = 99; // contains
    beach->filePattern = "beach";
    beach->limitToLeafName = true;

    // When any is false a file must pass both filters; when it is true one is enough. In the third
    // case c-hill comes in through its rating of 5, and the three beach files through their names,
    // although they are rated 4, 1 and 3. The file e.jpg has neither and stays out.
    const struct {
        QList<std::shared_ptr<BrowserFilter>> filters;
        bool any;
        QStringList expected;
    } cases[] = {
        {{atLeast(3)}, false, {"a-beach.jpg", "c-hill.jpg", "d-beach.jpg"}},
        {{atLeast(3), beach}, false, {"a-beach.jpg", "d-beach.jpg"}},
        {{atLeast(5), beach}, true, {"a-beach.jpg", "b-beach.jpg", "c-hill.jpg", "d-beach.jpg"}},
        {{atLeast(6)}, false, {}},
    };
    for (const auto& c : cases) {
        Answer answer;
        library->filteredFetchResultForAssetCollection(photos, c.filters, 0, false, c.any, recorder(answer));
        EXPECT_EQ(answer.calls, 0) << "filtering answers later";
        ASSERT_TRUE(waitFor([&] { return answer.calls > 0; }));
        EXPECT_TRUE(answer.success);
        EXPECT_EQ(names(answer.result), c.expected);
        EXPECT_EQ(answer.count, 5) << "the count before filtering";
    }
}

TEST_F(FilesLibraryTest, AFilteredResultHoldsTheFoldersOwnAssetsInTheirOrder)
{
    // Dates unlike the name order and unlike the files' own, and tags the files don't carry:
    // what the assets read once is what the filtered grid shows, and nothing is read again.
    const auto photos = folder("Kept", {{"IMG_3.jpg", 4}, {"IMG_20.jpg", 1}, {"IMG_1.jpg", 5}, {"IMG_100.jpg", 3}, {"IMG_7.jpg", 4}});
    const QDateTime base = QDateTime::fromSecsSinceEpoch(1'400'000'000, QTimeZone::utc());
    // Days added to the base date, by position in the folder. The shared date checks that a tie
    // falls the same way in the filtered result as in the folder's own sort.
    const int days[] = {2, 5, 0, 3, 2}; // IMG_3 and IMG_7 share a date
    for (qsizetype i = 0; i < photos->assets().size(); ++i) {
        auto file = std::static_pointer_cast<PHURLAsset>(photos->assets().at(i));
        file->setCreationDate(base.addDays(days[i]));
        file->setTags({QStringLiteral("Red")});
    }
    auto library = std::make_shared<FilesLibrary>();
    for (int tag : {0, 1, 2}) {
        // The expected list is the folder's own sort with one file left out: IMG_20 is rated 1,
        // while the others have 4, 5, 3 and 4 and pass the filter of at least 3.
        QList<std::shared_ptr<PHAsset>> expected;
        for (const auto& asset : photos->sortAssetsByKey(tag))
            if (!asset->localIdentifier().endsWith("IMG_20.jpg"))
                expected.append(asset);
        Answer answer;
        library->filteredFetchResultForAssetCollection(photos, {atLeast(3)}, tag, false, false, recorder(answer));
        ASSERT_TRUE(waitFor([&] { return answer.calls > 0; }));
        ASSERT_TRUE(answer.success);
        ASSERT_EQ(answer.result->count(), expected.size()) << tag;
        for (qsizetype i = 0; i < expected.size(); ++i) {
            const auto shown = answer.result->objectAtIndex(i);
            // Compares pointers, so an equal asset built anew from the same path would fail here.
            EXPECT_EQ(shown, expected.at(i)) << "tag " << tag << ", position " << i << ": the folder's own asset";
            EXPECT_EQ(std::static_pointer_cast<PHURLAsset>(shown)->tags(), QStringList{"Red"});
            // Looking an asset up has to give the position at which it is shown.
            EXPECT_EQ(answer.result->indexOfObject(expected.at(i).get()), i);
        }
    }
}

TEST_F(FilesLibraryTest, AQuickSecondRequestOvertakesTheFirst)
{
    const auto first = folder("Photos", {{"a.jpg", 4}, {"b.jpg", 1}});
    const auto second = folder("Holiday", {{"c.jpg", 5}, {"d.jpg", 2}});
    const auto sameName = folder("Photos", {{"e.jpg", 5}});
    auto library = std::make_shared<FilesLibrary>();
    Answer a, b;
    library->filteredFetchResultForAssetCollection(first, {atLeast(3)}, 0, false, false, recorder(a));
    // Sent before the first request has been waited for, so that the two overlap.
    library->filteredFetchResultForAssetCollection(second, {atLeast(3)}, 0, false, false, recorder(b));
    ASSERT_TRUE(waitFor([&] { return a.calls && b.calls; }));
    // The overtaken request is still answered, with failure, no result and a count of 0, so a
    // caller waiting for it is not left hanging.
    EXPECT_FALSE(a.success);
    EXPECT_FALSE(a.result);
    EXPECT_EQ(a.count, 0);
    EXPECT_TRUE(b.success);
    EXPECT_EQ(names(b.result), QStringList{"c.jpg"});
    EXPECT_EQ(b.count, 2);

    // A folder of the same name is the same container: not overtaken.
    Answer c, d;
    library->filteredFetchResultForAssetCollection(first, {atLeast(3)}, 0, false, false, recorder(c));
    // The container is told by its title. Both folders are called Photos, so the earlier request
    // succeeds although this one follows at once and holds other files.
    library->filteredFetchResultForAssetCollection(sameName, {atLeast(3)}, 0, false, false, recorder(d));
    ASSERT_TRUE(waitFor([&] { return c.calls && d.calls; }));
    EXPECT_TRUE(c.success);
    EXPECT_EQ(names(c.result), QStringList{"a.jpg"});
    EXPECT_TRUE(d.success);
}

// A stored selection's sort order drives the library; an unknown tag sorts by name.
TEST_F(FilesLibraryTest, AStoredSortOrderOfSevenSortsByName)
{
    ensureCollectionSelectionRegistered();
    CollectionSelection stored;
    stored.setSortOrder(7);
    const QByteArray archive = NSKeyedArchiver::archivedDataWithRootObject(std::make_shared<CollectionSelection>(stored), true, nullptr);
    NSError error;
    const auto decoded = NSKeyedUnarchiver::unarchivedObjectOfClass<CollectionSelection>(archive, &error);
    ASSERT_TRUE(decoded) << qPrintable(error.localizedDescription());
    // The 7 survives the archive unchanged, so the fallback to name order happens in the library
    // and not while decoding.
    EXPECT_EQ(decoded->sortOrder(), 7);
    const auto photos = folder("Sorted", {{"b.jpg", -1}, {"a10.jpg", -1}, {"a9.jpg", -1}});
    auto library = std::make_shared<FilesLibrary>();
    Answer answer;
    // There are no filters, so the answer is complete when the call returns and needs no wait. The
    // names again sort by number: a9 comes before a10.
    library->filteredFetchResultForAssetCollection(photos, {}, decoded->sortOrder(), false, false, recorder(answer));
    EXPECT_EQ(names(answer.result), (QStringList{"a9.jpg", "a10.jpg", "b.jpg"}));
    // Decoding wrote the 7 into the user default; it is removed so that selections made by later
    // tests start from the unset state.
    NSUserDefaults::standardUserDefaults().removeObjectForKey(kSortOrderDefaultKey);
}
