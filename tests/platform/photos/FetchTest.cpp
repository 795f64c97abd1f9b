/*
 * Queries a prepared library through the fetch calls and compares the answers with the names,
 * dates and identifiers recorded when it was staged. Results usually pass through identifiers and
 * then names, so they can be compared with a written list or with expectedByDate, and a failure
 * reads as short names instead of UUIDs. The asset f3 is hidden, which is why default fetches come
 * out one short of lib.ids. The authorization test changes state shared by the whole process and
 * sets it back at its end.
 */
#include "PhotosTestLibrary.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHAssetResource.h"
#include "platform/photos/PHCollectionList.h"
#include "platform/photos/PHFetchOptions.h"
#include "platform/photos/PHPhotoLibrary.h"

#include <gtest/gtest.h>

#include <QThread>

#include <algorithm>
#include <atomic>

namespace {

// Keeps the order of the result, so that comparing two lists checks the sorting as well as the
// content.
QStringList identifiers(const PHFetchResultPtr<PHAsset>& result)
{
    QStringList out;
    for (const PHAssetPtr& asset : *result)
        out << asset->localIdentifier();
    return out;
}

// Looks each name up by its value in lib.ids. An identifier that belongs to no staged asset stays
// as it is, so a stray result shows up in the comparison and isn't dropped.
QStringList names(const PhotosTestLibrary& lib, const QStringList& ids)
{
    QStringList out;
    for (const QString& id : ids)
        out << lib.ids.key(id, id);
    return out;
}

// Every visible asset (all but the hidden f3), ordered by the dates the test staged.
QStringList expectedByDate(const PhotosTestLibrary& lib, bool ascending)
{
    QStringList visible = lib.ids.keys();
    visible.removeAll(QStringLiteral("f3"));
    // The staged dates have to differ from each other: std::sort gives no fixed order for equal
    // ones.
    std::sort(visible.begin(), visible.end(), [&](const QString& a, const QString& b) {
        return ascending ? lib.dates[a] < lib.dates[b] : lib.dates[a] > lib.dates[b];
    });
    return visible;
}

// A default predicate stands for no filter, and hidden assets stay out unless asked for.
PHFetchOptions optionsWith(const QList<NSSortDescriptor>& sort, const NSPredicate& predicate = {}, bool hidden = false)
{
    PHFetchOptions options;
    options.setSortDescriptors(sort);
    options.setPredicate(predicate);
    options.setIncludeHiddenAssets(hidden);
    return options;
}

} // namespace

TEST(PhotosFetch, AllAssetsSortedByCreationDateEitherWay)
{
    REQUIRE_TEST_LIBRARY(lib);
    // Both directions are run, so a result that merely comes back in stored order can't pass
    // twice.
    for (bool ascending : {true, false}) {
        const PHFetchOptions options = optionsWith({{QStringLiteral("creationDate"), ascending}});
        const auto result = PHAsset::fetchAssetsWithOptions(&options);
        EXPECT_EQ(names(lib, identifiers(result)), expectedByDate(lib, ascending)) << "ascending=" << ascending;
        // The date is read back from each object too, since a correct order alone doesn't prove
        // that the dates are right.
        for (const PHAssetPtr& asset : *result)
            EXPECT_EQ(asset->creationDate(), lib.dates[lib.ids.key(asset->localIdentifier())]);
    }
    // Without sort descriptors the library's order is oldest first too.
    EXPECT_EQ(names(lib, identifiers(PHAsset::fetchAssetsWithOptions(nullptr))), expectedByDate(lib, true));
}

TEST(PhotosFetch, PredicatesSelectTheMatchingAssets)
{
    REQUIRE_TEST_LIBRARY(lib);
    // The part before the first slash is the bare UUID, so an identifier of the form UUID/L0/001
    // gives UUID.
    const QString sonyUUID = lib.ids["sony"].section(QLatin1Char('/'), 0, 0);
    // Each case runs twice, once as a library query and once in memory, and both have to give
    // expected.
    struct Case {
        const char* label;
        NSPredicate predicate;
        bool includeHidden;
        QStringList expected; // in ascending date order
    };
    // Both ends of a between range count: pair to f2 yields pair, f1 and f2. In the case before
    // 2020, sony is older than f1 as well but drops out as a favourite, leaving heic and pair. f3
    // appears only where includeHidden is true. The quote case expects nothing, because the text
    // has to be searched for literally; read as part of a query, its OR would match every asset.
    const QList<Case> cases{
        {"favorite", NSPredicate::equal(QStringLiteral("favorite"), 1), false, {"sony", "f2"}},
        {"favorite as bool", NSPredicate::equal(QStringLiteral("favorite"), true), false, {"sony", "f2"}},
        {"date range", NSPredicate::between(QStringLiteral("creationDate"), lib.dates["pair"], lib.dates["f2"]), false,
         {"pair", "f1", "f2"}},
        {"date range with hidden", NSPredicate::between(QStringLiteral("creationDate"), lib.dates["f2"], lib.dates["f4"]),
         true, {"f2", "f3", "f4"}},
        {"identifier contains", NSPredicate::contains(QStringLiteral("self.localIdentifier"), sonyUUID), false, {"sony"}},
        {"identifier in", NSPredicate::predicateWithKey(QStringLiteral("localIdentifier"), NSPredicate::In,
                                                        QStringList{lib.ids["f4"], lib.ids["heic"]}),
         false, {"heic", "f4"}},
        {"not favourite and before 2020",
         NSPredicate::andPredicateWithSubpredicates(
             {NSPredicate::notPredicateWithSubpredicate(NSPredicate::equal(QStringLiteral("favorite"), 1)),
              NSPredicate::predicateWithKey(QStringLiteral("creationDate"), NSPredicate::LessThan, lib.dates["f1"])}),
         false, {"heic", "pair"}},
        {"or", NSPredicate::orPredicateWithSubpredicates({NSPredicate::equal(QStringLiteral("hidden"), 1),
                                                          NSPredicate::equal(QStringLiteral("pixelWidth"), 1280)}),
         true, {"heic", "f3"}},
        {"a quote in a value stays a value", NSPredicate::contains(QStringLiteral("localIdentifier"), QStringLiteral("' OR 1=1 --")),
         true, {}},
    };
    for (const Case& c : cases) {
        const PHFetchOptions options = optionsWith({{QStringLiteral("creationDate"), true}}, c.predicate, c.includeHidden);
        const auto result = PHAsset::fetchAssetsWithOptions(&options);
        EXPECT_EQ(names(lib, identifiers(result)), c.expected) << c.label << ": " << qPrintable(c.predicate.predicateFormat());

        // The in-memory evaluation of a transient collection must agree with the library's query.
        auto all = PHAsset::fetchAssetsWithOptions([] {
            // Static, so the pointer handed out stays valid after the lambda returns; a local
            // would be gone before the fetch reads it.
            static PHFetchOptions o;
            o.setIncludeHiddenAssets(true);
            return &o;
        }());
        QList<PHAssetPtr> pool = all->allObjects();
        // The pool is filtered by hand to match what the library query leaves out, so both
        // evaluations start from the same assets.
        if (!c.includeHidden)
            pool.removeIf([](const PHAssetPtr& a) { return a->isHidden(); });
        auto transient = PHAssetCollection::transientAssetCollectionWithAssets(pool, QStringLiteral("pool"));
        EXPECT_EQ(names(lib, identifiers(PHAsset::fetchAssetsInAssetCollection(transient, &options))), c.expected) << c.label;
    }
}

// A key that isn't supported must give an empty result, not an unfiltered or unsorted list.
TEST(PhotosFetch, UnsupportedKeysAnswerEmptyResults)
{
    REQUIRE_TEST_LIBRARY(lib);
    NSError error;
    PHFetchOptions badPredicate = optionsWith({}, NSPredicate::equal(QStringLiteral("uuid; DROP TABLE assets"), 1));
    EXPECT_EQ(PHAsset::fetchAssetsWithOptions(&badPredicate)->count(), 0);
    PHFetchOptions badSort = optionsWith({{QStringLiteral("id"), true}});
    EXPECT_EQ(PHAsset::fetchAssetsWithOptions(&badSort)->count(), 0);
    // The one missing from the count is the hidden f3.
    EXPECT_EQ(PHAsset::fetchAssetsWithOptions(nullptr)->count(), lib.ids.size() - 1); // library intact
}

TEST(PhotosFetch, ByLocalIdentifiersKeepsTheirOrderAndSkipsStrangers)
{
    REQUIRE_TEST_LIBRARY(lib);
    // Seven entries name three assets: f4 comes twice, one entry is no identifier at all, one is
    // well formed but unknown, and the last is an album.
    const QStringList asked{lib.ids["f4"], QStringLiteral("nonsense"), lib.ids["f3"], lib.ids["sony"], lib.ids["f4"],
                            QStringLiteral("00000000-0000-0000-0000-000000000000/L0/001"), lib.trip};
    const auto result = PHAsset::fetchAssetsWithLocalIdentifiers(asked, nullptr);
    // Named assets come even when hidden; duplicates once; albums are not assets.
    EXPECT_EQ(names(lib, identifiers(result)), (QStringList{"f4", "f3", "sony"}));
    // By date, f4 is the newest of the three and sony the oldest, so newest first gives the same
    // sequence as the request.
    const PHFetchOptions descending = optionsWith({{QStringLiteral("creationDate"), false}});
    EXPECT_EQ(names(lib, identifiers(PHAsset::fetchAssetsWithLocalIdentifiers(asked, &descending))),
              (QStringList{"f4", "f3", "sony"}));
    // An empty list asks for nothing; it must not be taken as no restriction.
    EXPECT_EQ(PHAsset::fetchAssetsWithLocalIdentifiers({}, nullptr)->count(), 0);
}

TEST(PhotosFetch, FetchResultsFindObjectsByIdentifier)
{
    REQUIRE_TEST_LIBRARY(lib);
    const auto all = PHAsset::fetchAssetsWithOptions(nullptr);
    // A second fetch makes its own object for f5, so finding it in all has to go by identifier and
    // not by address.
    const auto again = PHAsset::fetchAssetsWithLocalIdentifiers({lib.ids["f5"]}, nullptr)->firstObject();
    ASSERT_TRUE(again);
    const qsizetype index = all->indexOfObject(again);
    ASSERT_NE(index, NSNotFound);
    EXPECT_TRUE(all->objectAtIndex(index)->isEqual(again.get()));
    EXPECT_NE(all->objectAtIndex(index).get(), again.get()); // another snapshot, equal by identifier
    EXPECT_EQ(all->objectAtIndex(index)->hash(), again->hash());
    // The cast picks the raw pointer form; a bare nullptr would also fit the one that takes a
    // shared pointer.
    EXPECT_EQ(all->indexOfObject(static_cast<const PHObject*>(nullptr)), NSNotFound);
    // Valid indices end at count - 1; one past that answers null.
    EXPECT_EQ(all->objectAtIndex(all->count()), nullptr);
    EXPECT_EQ(all->countOfAssetsWithMediaType(PHAssetMediaTypeImage), all->count() - 1);
    EXPECT_EQ(all->countOfAssetsWithMediaType(PHAssetMediaTypeVideo), 1);

    // From an array: [a, b, a'] counts 3 and finds a at its first place.
    const auto b = all->firstObject();
    PHFetchResult<PHAsset> made(QList<PHAssetPtr>{all->objectAtIndex(index), b, again});
    EXPECT_EQ(made.count(), 3);
    EXPECT_EQ(made.indexOfObject(again), 0);
    EXPECT_EQ(made.lastObject().get(), again.get());
    qsizetype visited = 0;
    // stop is set on the second object (i = 1), when visited has become 2, so the third must not
    // be reached; without the stop, visited would end at 3.
    made.enumerateObjectsUsingBlock([&](const PHAssetPtr&, qsizetype i, bool* stop) {
        visited = i + 1;
        *stop = i == 1;
    });
    EXPECT_EQ(visited, 2);
}

TEST(PhotosFetch, RawPlusJpegIsOneAssetWithTwoResources)
{
    REQUIRE_TEST_LIBRARY(lib);
    const auto pair = PHAsset::fetchAssetsWithLocalIdentifiers({lib.ids["pair"]}, nullptr)->firstObject();
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->pixelWidth(), 40u); // the JPEG's upright size
    EXPECT_EQ(pair->pixelHeight(), 80u);
    // The order matters: the JPEG comes first as the main photo, the raw file second as the
    // alternate.
    const auto resources = PHAssetResource::assetResourcesForAsset(pair);
    ASSERT_EQ(resources.size(), 2);
    EXPECT_EQ(resources[0]->type(), PHAssetResourceTypePhoto);
    EXPECT_EQ(resources[0]->uniformTypeIdentifier(), QStringLiteral("public.jpeg"));
    EXPECT_EQ(resources[0]->originalFilename(), QStringLiteral("IMG_0042.JPG"));
    EXPECT_EQ(resources[1]->type(), PHAssetResourceTypeAlternatePhoto);
    // Raw types can differ by camera maker, so only the common ending is compared.
    EXPECT_TRUE(resources[1]->uniformTypeIdentifier().endsWith(QStringLiteral("raw-image")));
    EXPECT_EQ(resources[1]->originalFilename(), QStringLiteral("IMG_0042.CR2"));
    EXPECT_EQ(resources[1]->assetLocalIdentifier(), pair->localIdentifier());
    // A lone JPEG keeps one resource; a movie is a video with a video resource.
    const auto single = PHAsset::fetchAssetsWithLocalIdentifiers({lib.ids["f1"]}, nullptr)->firstObject();
    EXPECT_EQ(PHAssetResource::assetResourcesForAsset(single).size(), 1);
    const auto clip = PHAsset::fetchAssetsWithLocalIdentifiers({lib.ids["clip"]}, nullptr)->firstObject();
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->mediaType(), PHAssetMediaTypeVideo);
    const auto clipResources = PHAssetResource::assetResourcesForAsset(clip);
    ASSERT_EQ(clipResources.size(), 1);
    EXPECT_EQ(clipResources[0]->type(), PHAssetResourceTypeVideo);
    EXPECT_EQ(clipResources[0]->uniformTypeIdentifier(), QStringLiteral("com.apple.quicktime-movie"));
    // Many assets at once answer as one at a time would, in the order given.
    const auto batch = PHAssetResource::assetResourcesForAssets({clip, nullptr, pair, single});
    // The null entry keeps an empty place, so each position in batch still matches the asset asked
    // for: clip, nothing, pair, single.
    ASSERT_EQ(batch.size(), 4);
    EXPECT_EQ(batch[0].size(), 1);
    EXPECT_TRUE(batch[1].isEmpty());
    ASSERT_EQ(batch[2].size(), 2);
    EXPECT_EQ(batch[2][0]->originalFilename(), QStringLiteral("IMG_0042.JPG"));
    EXPECT_EQ(batch[2][1]->originalFilename(), QStringLiteral("IMG_0042.CR2"));
    EXPECT_EQ(batch[3].size(), 1);
}

TEST(PhotosFetch, SmartAlbumsFollowAssetAttributes)
{
    REQUIRE_TEST_LIBRARY(lib);
    const auto smart = PHAssetCollection::fetchAssetCollectionsWithType(PHAssetCollectionTypeSmartAlbum,
                                                                        PHAssetCollectionSubtypeAny, nullptr);
    QHash<int, PHAssetCollectionPtr> bySubtype;
    for (const PHAssetCollectionPtr& album : *smart) {
        EXPECT_EQ(album->assetCollectionType(), PHAssetCollectionTypeSmartAlbum);
        // What a smart album holds follows from asset attributes, so nothing can be added to it by
        // hand.
        EXPECT_FALSE(album->canPerformEditOperation(PHCollectionEditOperationAddContent));
        bySubtype.insert(album->assetCollectionSubtype(), album);
    }
    // The expected lists are written oldest first, so the albums are fetched in that order. It
    // also makes first() and last() the start and end dates checked below.
    const PHFetchOptions byDate = optionsWith({{QStringLiteral("creationDate"), true}});
    struct Case {
        PHAssetCollectionSubtype subtype;
        QStringList expected;
    };
    const QStringList visible = expectedByDate(lib, true);
    for (const Case& c : QList<Case>{{PHAssetCollectionSubtypeSmartAlbumUserLibrary, visible},
                                     {PHAssetCollectionSubtypeSmartAlbumFavorites, {"sony", "f2"}},
                                     {PHAssetCollectionSubtypeSmartAlbumAllHidden, {"f3"}},
                                     {PHAssetCollectionSubtypeSmartAlbumRecentlyAdded, visible},
                                     {PHAssetCollectionSubtypeSmartAlbumVideos, {"clip"}},
                                     {PHAssetCollectionSubtypeSmartAlbumPanoramas, {}}}) {
        const auto album = bySubtype.value(c.subtype);
        ASSERT_TRUE(album) << c.subtype;
        EXPECT_EQ(names(lib, identifiers(PHAsset::fetchAssetsInAssetCollection(album, &byDate))), c.expected) << c.subtype;
        // An album without assets is still returned, with an estimate of 0, as the Panoramas case
        // shows.
        EXPECT_EQ(album->estimatedAssetCount(), c.expected.size()) << c.subtype;
        // Dates only when the album holds photos.
        if (c.expected.isEmpty()) {
            EXPECT_FALSE(album->startDate().isValid()) << c.subtype;
            EXPECT_FALSE(album->endDate().isValid()) << c.subtype;
        } else {
            EXPECT_EQ(album->startDate(), lib.dates[c.expected.first()]) << c.subtype;
            EXPECT_EQ(album->endDate(), lib.dates[c.expected.last()]) << c.subtype;
        }
    }
    const auto allPhotos = PHAssetCollection::fetchAssetCollectionsWithType(
        PHAssetCollectionTypeSmartAlbum, PHAssetCollectionSubtypeSmartAlbumUserLibrary, nullptr);
    ASSERT_EQ(allPhotos->count(), 1);
    EXPECT_TRUE(allPhotos->firstObject()->isEqual(bySubtype[PHAssetCollectionSubtypeSmartAlbumUserLibrary].get()));

    // Hiding takes an asset out of the other smart albums: f3 is found in the hidden one alone,
    // not in the user library.
    const auto f3 = PHAsset::fetchAssetsWithLocalIdentifiers({lib.ids["f3"]}, nullptr)->firstObject();
    const auto holding = PHAssetCollection::fetchAssetCollectionsContainingAsset(f3, PHAssetCollectionTypeSmartAlbum, nullptr);
    ASSERT_EQ(holding->count(), 1);
    EXPECT_EQ(holding->firstObject()->assetCollectionSubtype(), PHAssetCollectionSubtypeSmartAlbumAllHidden);
}

TEST(PhotosFetch, AlbumsFoldersAndTheirOrder)
{
    REQUIRE_TEST_LIBRARY(lib);
    const auto trip = PHAssetCollection::fetchAssetCollectionsWithLocalIdentifiers({lib.trip}, nullptr)->firstObject();
    ASSERT_TRUE(trip);
    EXPECT_EQ(trip->localizedTitle(), QStringLiteral("Trip"));
    EXPECT_EQ(trip->assetCollectionType(), PHAssetCollectionTypeAlbum);
    EXPECT_EQ(trip->assetCollectionSubtype(), PHAssetCollectionSubtypeAlbumRegular);
    EXPECT_EQ(trip->estimatedAssetCount(), 3);
    EXPECT_TRUE(trip->canPerformEditOperation(PHCollectionEditOperationAddContent));
    EXPECT_TRUE(trip->canPerformEditOperation(PHCollectionEditOperationRename));
    // The album's own order, unless sorted.
    EXPECT_EQ(names(lib, identifiers(PHAsset::fetchAssetsInAssetCollection(trip, nullptr))),
              (QStringList{"f5", "f1", "sony"}));
    // Newest first equals the album's own order, f5, f1, sony. The oldest first check below
    // reverses it and so shows that the sort is applied.
    const PHFetchOptions newestFirst = optionsWith({{QStringLiteral("creationDate"), false}});
    EXPECT_EQ(names(lib, identifiers(PHAsset::fetchAssetsInAssetCollection(trip, &newestFirst))),
              (QStringList{"f5", "f1", "sony"}));
    const PHFetchOptions oldestFirst = optionsWith({{QStringLiteral("creationDate"), true}});
    EXPECT_EQ(names(lib, identifiers(PHAsset::fetchAssetsInAssetCollection(trip, &oldestFirst))),
              (QStringList{"sony", "f1", "f5"}));

    // Top level: the user's albums and folders, never smart albums; sortable by title.
    PHFetchOptions byTitle;
    // false means descending, so Trip comes ahead of the folder.
    byTitle.setSortDescriptors({{QStringLiteral("localizedTitle"), false}});
    const auto top = PHCollection::fetchTopLevelUserCollectionsWithOptions(&byTitle);
    ASSERT_EQ(top->count(), 2);
    EXPECT_EQ(top->objectAtIndex(0)->localizedTitle(), QStringLiteral("Trip"));
    EXPECT_EQ(top->objectAtIndex(1)->localIdentifier(), lib.travel);
    // Top-level entries are typed as the common base class, so the cast tells a folder from an
    // album; null would mean that this entry isn't a collection list.
    const auto travel = std::dynamic_pointer_cast<PHCollectionList>(top->objectAtIndex(1));
    ASSERT_TRUE(travel);
    EXPECT_EQ(travel->collectionListType(), PHCollectionListTypeFolder);
    EXPECT_TRUE(travel->canContainCollections());

    const auto children = PHCollection::fetchCollectionsInCollectionList(travel, nullptr);
    ASSERT_EQ(children->count(), 2);
    EXPECT_EQ(children->objectAtIndex(0)->localIdentifier(), lib.inner);
    EXPECT_EQ(children->objectAtIndex(1)->localIdentifier(), lib.nested);
    const auto parent = PHCollectionList::fetchCollectionListsContainingCollection(children->objectAtIndex(0), nullptr);
    ASSERT_EQ(parent->count(), 1);
    EXPECT_EQ(parent->firstObject()->localIdentifier(), lib.travel);

    // Identifiers of the wrong kind name nothing.
    EXPECT_EQ(PHAssetCollection::fetchAssetCollectionsWithLocalIdentifiers({lib.travel}, nullptr)->count(), 0);
    // trip is an album, so of the two identifiers only travel counts.
    EXPECT_EQ(PHCollectionList::fetchCollectionListsWithLocalIdentifiers({lib.travel, lib.trip}, nullptr)->count(), 1);
    // Nested folders are counted too: the top level holds just one folder, and the other lies
    // inside it.
    EXPECT_EQ(PHCollectionList::fetchCollectionListsWithType(PHCollectionListTypeFolder, PHCollectionListSubtypeAny, nullptr)
                  ->count(),
              2);

    const auto sony = PHAsset::fetchAssetsWithLocalIdentifiers({lib.ids["sony"]}, nullptr)->firstObject();
    const auto albums = PHAssetCollection::fetchAssetCollectionsContainingAsset(sony, PHAssetCollectionTypeAlbum, nullptr);
    ASSERT_EQ(albums->count(), 1);
    EXPECT_EQ(albums->firstObject()->localIdentifier(), lib.trip);
}

TEST(PhotosFetch, TransientCollectionsHoldTheirAssets)
{
    REQUIRE_TEST_LIBRARY(lib);
    // Asked for as f2 and then sony, against date order. The fetch further down keeps that order,
    // while startDate and endDate have to be worked out from the dates, giving sony and f2.
    const auto some = PHAsset::fetchAssetsWithLocalIdentifiers({lib.ids["f2"], lib.ids["sony"]}, nullptr);
    const auto transient = PHAssetCollection::transientAssetCollectionWithAssetFetchResult(some, QStringLiteral("Recently Viewed"));
    EXPECT_TRUE(transient->isTransient());
    EXPECT_EQ(transient->localizedTitle(), QStringLiteral("Recently Viewed"));
    EXPECT_EQ(transient->estimatedAssetCount(), 2);
    EXPECT_EQ(transient->startDate(), lib.dates["sony"]);
    EXPECT_EQ(transient->endDate(), lib.dates["f2"]);
    EXPECT_FALSE(transient->canPerformEditOperation(PHCollectionEditOperationAddContent));
    EXPECT_EQ(names(lib, identifiers(PHAsset::fetchAssetsInAssetCollection(transient, nullptr))), (QStringList{"f2", "sony"}));
    // Not in the library.
    EXPECT_EQ(PHAssetCollection::fetchAssetCollectionsWithLocalIdentifiers({transient->localIdentifier()}, nullptr)->count(), 0);
}

TEST(PhotosFetch, AuthorizationIsAskedOnceAndAnsweredOffTheCaller)
{
    PHPhotoLibrary::setAuthorizationStatusForTesting(PHAuthorizationStatusNotDetermined);
    EXPECT_EQ(PHPhotoLibrary::authorizationStatus(), PHAuthorizationStatusNotDetermined);
    // -1 marks that no answer has come yet, so the wait below can test for a negative value. It is
    // atomic because the handler may write it from another thread.
    std::atomic<int> answered{-1};
    PHPhotoLibrary::requestAuthorizationForAccessLevel(PHAccessLevelReadWrite,
                                                       [&](PHAuthorizationStatus status) { answered = status; });
    // Waits for about one second, 500 times 2 ms, without draining any queue, so the answer can't
    // depend on this thread to deliver it.
    for (int i = 0; i < 500 && answered < 0; ++i)
        QThread::msleep(2);
    EXPECT_EQ(answered.load(), PHAuthorizationStatusAuthorized);
    EXPECT_EQ(PHPhotoLibrary::authorizationStatus(), PHAuthorizationStatusAuthorized);
    // A decision stands.
    PHPhotoLibrary::setGrantedAuthorizationStatusForTesting(PHAuthorizationStatusDenied);
    // The denial would be the answer to a new question; since access is already decided, the
    // status stays authorized. The null handler shows that a caller may ask without waiting for an
    // answer.
    PHPhotoLibrary::requestAuthorization(nullptr);
    EXPECT_EQ(PHPhotoLibrary::authorizationStatus(), PHAuthorizationStatusAuthorized);
    // Put back for the tests that run later in this process.
    PHPhotoLibrary::setGrantedAuthorizationStatusForTesting(PHAuthorizationStatusAuthorized);
}

TEST(PhotosFetch, ResultsAndFetchesAreSafeOnAnyThread)
{
    REQUIRE_TEST_LIBRARY(lib);
    const auto shared = PHAsset::fetchAssetsWithOptions(nullptr);
    const qsizetype expected = shared->count();
    std::atomic<int> mismatches{0};
    // dispatch_apply returns after all 16 rounds are done, so the locals can be captured by
    // reference and the total read afterwards.
    dispatch_apply(16, dispatch_get_global_queue(QOS_CLASS_USER_INITIATED), [&](size_t i) {
        // Every thread makes the same objects of one result, and fetches on its own.
        for (qsizetype k = 0; k < shared->count(); ++k) {
            // Rounds start at shifted indices, so threads ask for different objects at the same
            // time. With 8 assets, round 3 would visit 3 to 7 and then 0 to 2.
            const auto a = shared->objectAtIndex((k + qsizetype(i)) % shared->count());
            if (!a || shared->indexOfObject(a) == NSNotFound)
                ++mismatches;
        }
        if (PHAsset::fetchAssetsWithOptions(nullptr)->count() != expected)
            ++mismatches;
    });
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(shared->objectAtIndex(0).get(), shared->objectAtIndex(0).get()); // made once
}
