/*
 * Edits a small photo library by several routes and checks what change observers are told about
 * it. A test builds a new library of four photos, keeps fetch results taken before a write, then
 * asks the latest recorded change how those results differ now. Writes come from change blocks on
 * the shared library object, from PhotosTool calls given the library's path, or from the
 * command-line tool in a process of its own. Removed indexes count positions in the old result,
 * inserted ones positions in the new. Tests that register a Recorder unregister it at their end,
 * because the shared library object outlives them.
 */
#include "PhotosTestLibrary.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetChangeRequest.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHAssetCollectionChangeRequest.h"
#include "platform/photos/PHCollectionList.h"
#include "platform/photos/PHCollectionListChangeRequest.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/tool/PhotosTool.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include "LumoraBuildPaths.h"

namespace {

// Collects the changes in the order they arrive. Notifications come on a thread other than the
// main one while the test reads from its own, so the list is touched only under the mutex.
struct Recorder : PHPhotoLibraryChangeObserver {
    std::mutex mutex;
    QList<PHChangePtr> changes;
    bool onMainThread = false;
    void photoLibraryDidChange(const PHChangePtr& change) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        changes.append(change);
        // Or-ing with the old value makes the flag stick: one delivery on the main thread stays
        // visible however many follow elsewhere.
        onMainThread = onMainThread || QThread::currentThread() == qApp->thread();
    }
    // Null until the first change arrives, so a caller that dereferences it must know that one has
    // been heard. The pointer is returned by value and stays usable when the list grows later.
    PHChangePtr last()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return changes.isEmpty() ? nullptr : changes.last();
    }
    // Tests note this number before a write and wait for it to grow, which tells a new delivery
    // from those left by the set-up.
    qsizetype count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return changes.size();
    }
};

// A fresh library of four photos, f1 … f4 in date order, the service pointed at it.
struct SmallLibrary {
    QString path;
    QStringList ids;
    // Photo i is dated noon UTC on i February 2020, so ids[0] is 1 February and ids[3] is 4
    // February, and a photo's place in ids is also its index in a fetch of all assets. Success is
    // judged by the number of identifiers returned, not by the NSError.
    bool make()
    {
        path = PhotosTestLibrary::makeEmptyLibrary(QStringLiteral("changes"));
        QStringList files;
        for (int i = 1; i <= 4; ++i)
            files << PhotosTestLibrary::stageFile(QStringLiteral("jpeg/orientation/f%1-exif.jpg").arg(i),
                                                  QStringLiteral("c%1.jpg").arg(i),
                                                  QDateTime(QDate(2020, 2, i), QTime(12, 0), Qt::UTC));
        // QString() compares equal to any empty string, so a single photo without a staged path is
        // enough to stop before the import.
        if (path.isEmpty() || files.contains(QString()))
            return false;
        NSError error;
        ids = PhotosTool::importFiles(path, files, {}, &error);
        // Comes after the import, so the service is pointed at a library that already holds its
        // photos.
        PhotosTestLibrary::useLibrary(path);
        return ids.size() == 4;
    }
    // Fetches again on each call, so flags such as isFavorite are those stored now and not those
    // of an earlier fetch. The index must be 0 to 3; it is not checked here.
    PHAssetPtr asset(int i) const { return PHAsset::fetchAssetsWithLocalIdentifiers({ids[i]}, nullptr)->firstObject(); }
};

// Has to be a macro: GTEST_SKIP returns from the function it stands in, so it must expand in the
// test's own body, where the library variable is declared as well.
#define REQUIRE_SMALL_LIBRARY(var)                 \
    SmallLibrary var;                              \
    if (!var.make())                               \
        GTEST_SKIP() << "orientation fixtures not present"

// Looks the album up anew; null when no album has the identifier, which is how the tests see that
// one was deleted.
PHAssetCollectionPtr album(const QString& identifier)
{
    return PHAssetCollection::fetchAssetCollectionsWithLocalIdentifiers({identifier}, nullptr)->firstObject();
}

// Keeps the result's order, so comparing two of these lists checks positions as well as members.
QStringList identifiers(const PHFetchResultPtr<PHAsset>& result)
{
    QStringList out;
    for (qsizetype i = 0; i < result->count(); ++i)
        out << result->localIdentifierAtIndex(i);
    return out;
}

// Runs the block and waits; true means it was committed. Callers read recorder->last() straight
// afterwards without waiting, so they count on observers having been told by the time this
// returns.
bool change(const std::function<void()>& block, NSError* error = nullptr)
{
    return PHPhotoLibrary::sharedPhotoLibrary()->performChangesAndWait(block, error);
}

} // namespace

// Takes one album through its whole life: created, filled, edited, reordered, renamed and deleted.
// Steps build on each other, so expected indexes depend on what ran before.
TEST(PhotosChanges, AlbumRequestsAndTheDetailsAnOldResultReceives)
{
    REQUIRE_SMALL_LIBRARY(lib);
    auto library = PHPhotoLibrary::sharedPhotoLibrary();
    auto recorder = std::make_shared<Recorder>();
    library->registerChangeObserver(recorder);

    // Created and filled in one block through the placeholder.
    QString albumID;
    // The completion handler may run on another thread. It sets success before done, and the
    // atomic store makes the plain bool visible to the loop that polls done.
    std::atomic<bool> done{false};
    bool success = false;
    library->performChanges(
        [&] {
            auto create = PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle(QStringLiteral("Trip"));
            // The placeholder gives the identifier before the album exists. It must still be the
            // album's identifier after the commit, since the test fetches by it below.
            albumID = create->placeholderForCreatedAssetCollection()->localIdentifier();
            create->addAssets(QList<PHAssetPtr>{lib.asset(0), lib.asset(1), lib.asset(2)});
        },
        [&](bool ok, const NSError&) {
            success = ok;
            done = true;
        });
    // Polls for 5000 sleeps of 1 ms, so at least five seconds, before giving up.
    for (int i = 0; i < 5000 && !done; ++i)
        QThread::msleep(1);
    ASSERT_TRUE(success);
    // There is no further wait here: the observer must have heard of the commit by the time
    // completion is reported.
    ASSERT_GE(recorder->count(), 1);
    EXPECT_FALSE(recorder->onMainThread);
    auto trip = album(albumID);
    ASSERT_TRUE(trip);
    EXPECT_EQ(trip->localizedTitle(), QStringLiteral("Trip"));

    // Kept unchanged until after the move below, where it stands for a result that missed several
    // changes.
    const auto before = PHAsset::fetchAssetsInAssetCollection(trip, nullptr);
    ASSERT_EQ(identifiers(before), (QStringList{lib.ids[0], lib.ids[1], lib.ids[2]}));

    // One edit of the album with the members expected after it. For example, removing at 1 from [0
    // 1 2] leaves [0 2], with removed {1} and nothing inserted.
    struct Case {
        const char* name;
        std::function<void(const PHAssetCollectionChangeRequestPtr&)> edit;
        QStringList after;
        QList<qsizetype> removed, inserted;
    };
    // Each runs against the album as the previous case left it: [0 1 2].
    const QList<Case> cases{
        {"remove at 1", [&](auto r) { r->removeAssetsAtIndexes({1}); }, {lib.ids[0], lib.ids[2]}, {1}, {}},
        {"insert at 0", [&](auto r) { r->insertAssets(QList<PHAssetPtr>{lib.asset(3)}, {0}); },
         {lib.ids[3], lib.ids[0], lib.ids[2]}, {}, {0}},
        {"add and remove", [&](auto r) {
             // The album is [3 0 2] here. Adding 1 at the end gives [3 0 2 1] and removing 3
             // leaves [0 2 1]. The added photo is therefore reported at 2, its final place, not at
             // 3 where it stood inside the block.
             r->addAssets(QList<PHAssetPtr>{lib.asset(1)});
             r->removeAssets(QList<PHAssetPtr>{lib.asset(3)});
         },
         {lib.ids[0], lib.ids[2], lib.ids[1]}, {0}, {2}},
    };
    auto previous = before;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(change([&] { c.edit(PHAssetCollectionChangeRequest::changeRequestForAssetCollection(trip)); }));
        auto details = recorder->last()->changeDetailsForFetchResult(previous);
        ASSERT_TRUE(details);
        EXPECT_EQ(details->removedIndexes(), c.removed);
        EXPECT_EQ(details->insertedIndexes(), c.inserted);
        EXPECT_EQ(identifiers(details->fetchResultAfterChanges()), c.after);
        // The next case compares against the result the details produced rather than a new fetch,
        // so that result must itself be fit for asking about later changes.
        previous = details->fetchResultAfterChanges();
    }

    // A move keeps the members; a result fetched long before gets the whole difference.
    ASSERT_TRUE(change([&] { PHAssetCollectionChangeRequest::changeRequestForAssetCollection(trip)->moveAssetsAtIndexes({2}, 0); }));
    // The album was [0 2 1]; taking index 2 to the front gives [1 0 2].
    auto moved = recorder->last()->changeDetailsForFetchResult(previous);
    ASSERT_TRUE(moved);
    EXPECT_TRUE(moved->hasMoves());
    EXPECT_EQ(identifiers(moved->fetchResultAfterChanges()), (QStringList{lib.ids[1], lib.ids[0], lib.ids[2]}));
    // From [0 1 2] to [1 0 2]. Photo 1 left and came back, and photo 3 came and left, so neither
    // shows as removed or inserted: the difference is between the two end states, not a list of
    // the steps. Only the order differs, hence a move.
    auto sinceFirst = recorder->last()->changeDetailsForFetchResult(before);
    ASSERT_TRUE(sinceFirst);
    EXPECT_TRUE(sinceFirst->insertedIndexes().isEmpty());
    EXPECT_TRUE(sinceFirst->removedIndexes().isEmpty());
    EXPECT_TRUE(sinceFirst->hasMoves());

    // A favourite changes an object in place: changed index, object details before and after.
    const auto all = PHAsset::fetchAssetsWithOptions(nullptr);
    const auto first = lib.asset(0);
    ASSERT_TRUE(change([&] { PHAssetChangeRequest::changeRequestForAsset(first)->setFavorite(true); }));
    auto favourite = recorder->last()->changeDetailsForFetchResult(all);
    ASSERT_TRUE(favourite);
    EXPECT_EQ(favourite->changedIndexes(), QList<qsizetype>{0});
    auto objectDetails = recorder->last()->changeDetailsForObject(first);
    ASSERT_TRUE(objectDetails);
    // The object before the change keeps the old flag although the library already holds the new
    // one.
    EXPECT_FALSE(objectDetails->objectBeforeChanges()->isFavorite());
    EXPECT_TRUE(objectDetails->objectAfterChanges()->isFavorite());
    // Photo 3 is still in the library, but this change did not touch it, so there are no details.
    EXPECT_FALSE(recorder->last()->changeDetailsForObject(lib.asset(3)));

    // Rename, delete an asset, delete the album.
    ASSERT_TRUE(change([&] { PHAssetCollectionChangeRequest::changeRequestForAssetCollection(trip)->setTitle(QStringLiteral("Holiday")); }));
    EXPECT_EQ(recorder->last()->changeDetailsForObject(trip)->objectAfterChanges()->localizedTitle(), QStringLiteral("Holiday"));
    // Fetched again so that the deletion is measured against all four photos, with photo 1 at
    // index 1.
    const auto allBeforeDelete = PHAsset::fetchAssetsWithOptions(nullptr);
    ASSERT_TRUE(change([&] { PHAssetChangeRequest::deleteAssets({lib.asset(1)}); }));
    auto deletion = recorder->last()->changeDetailsForFetchResult(allBeforeDelete);
    ASSERT_TRUE(deletion);
    EXPECT_EQ(deletion->removedIndexes(), QList<qsizetype>{1});
    // Photo 0 was made a favourite in an earlier change. The latest change deals with the deletion
    // alone and has nothing to say about it.
    EXPECT_TRUE(recorder->last()->changeDetailsForObject(lib.asset(0)) == nullptr);
    ASSERT_TRUE(change([&] { PHAssetCollectionChangeRequest::deleteAssetCollections({trip}); }));
    EXPECT_TRUE(recorder->last()->changeDetailsForObject(trip)->objectWasDeleted());
    EXPECT_FALSE(album(albumID));
    EXPECT_EQ(PHAsset::fetchAssetsWithOptions(nullptr)->count(), 3); // the album's assets stay

    // A position outside the album fails the whole block.
    NSError error;
    EXPECT_FALSE(change([&] { PHAssetCollectionChangeRequest::changeRequestForAssetCollection(trip)->removeAssetsAtIndexes({7}); },
                        &error));
    EXPECT_TRUE(error);
    library->unregisterChangeObserver(recorder);
}

// Follows a folder holding an album and an inner folder through reordering, removal and deletion,
// and checks which of them go with it.
TEST(PhotosChanges, FoldersArrangeTheirChildren)
{
    REQUIRE_SMALL_LIBRARY(lib);
    auto recorder = std::make_shared<Recorder>();
    PHPhotoLibrary::sharedPhotoLibrary()->registerChangeObserver(recorder);
    QString folderID, innerID, albumID;
    // None of the three exists until the block commits, so they are put inside one another through
    // their placeholders.
    ASSERT_TRUE(change([&] {
        auto folder = PHCollectionListChangeRequest::creationRequestForCollectionListWithTitle(QStringLiteral("Travel"));
        auto inner = PHCollectionListChangeRequest::creationRequestForCollectionListWithTitle(QStringLiteral("Inner"));
        auto albumRequest = PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle(QStringLiteral("A"));
        folderID = folder->placeholderForCreatedCollectionList()->localIdentifier();
        innerID = inner->placeholderForCreatedCollectionList()->localIdentifier();
        albumID = albumRequest->placeholderForCreatedAssetCollection()->localIdentifier();
        folder->addChildCollections({albumRequest->placeholderForCreatedAssetCollection()});
        // The album was added first; inserting the inner folder at 0 pushes it back, which gives
        // [inner, album].
        folder->insertChildCollections({inner->placeholderForCreatedCollectionList()}, {0});
    }));
    auto folder = PHCollectionList::fetchCollectionListsWithLocalIdentifiers({folderID}, nullptr)->firstObject();
    ASSERT_TRUE(folder);
    // Fetches on each call, so it shows the stored order at that moment, while `before` stays as
    // it was.
    auto children = [&] {
        QStringList out;
        const auto result = PHCollection::fetchCollectionsInCollectionList(folder, nullptr);
        for (qsizetype i = 0; i < result->count(); ++i)
            out << result->localIdentifierAtIndex(i);
        return out;
    };
    EXPECT_EQ(children(), (QStringList{innerID, albumID}));
    const auto before = PHCollection::fetchCollectionsInCollectionList(folder, nullptr); // [inner, album]

    ASSERT_TRUE(change([&] { PHCollectionListChangeRequest::changeRequestForCollectionList(folder)->moveChildCollectionsAtIndexes({1}, 0); }));
    EXPECT_EQ(children(), (QStringList{albumID, innerID}));
    // A folder cannot go inside itself; the failed block changes nothing.
    auto inner = PHCollectionList::fetchCollectionListsWithLocalIdentifiers({innerID}, nullptr)->firstObject();
    EXPECT_FALSE(change([&] { PHCollectionListChangeRequest::changeRequestForCollectionList(inner)->addChildCollections({folder}); }));
    // Removed from the folder, the album goes to the top level.
    ASSERT_TRUE(change([&] {
        auto request = PHCollectionListChangeRequest::changeRequestForCollectionList(folder);
        request->removeChildCollections({album(albumID)});
        request->setTitle(QStringLiteral("Journeys"));
    }));
    EXPECT_EQ(children(), QStringList{innerID});
    // The folder held [album, inner] just before the removal, but `before` was fetched ahead of
    // the move, as [inner, album]. The index reported is the album's place in that result: 1, not
    // 0.
    auto details = recorder->last()->changeDetailsForFetchResult(before);
    ASSERT_TRUE(details);
    EXPECT_EQ(details->removedIndexes(), QList<qsizetype>{1});
    EXPECT_EQ(recorder->last()->changeDetailsForObject(folder)->objectAfterChanges()->localizedTitle(), QStringLiteral("Journeys"));
    EXPECT_TRUE(album(albumID));

    ASSERT_TRUE(change([&] { PHCollectionListChangeRequest::deleteCollectionLists({folder}); }));
    // Nobody deleted the inner folder by name; it goes because it was inside the deleted one. The
    // album had already left for the top level, so it survives.
    EXPECT_TRUE(recorder->last()->changeDetailsForObject(inner)->objectWasDeleted());
    EXPECT_TRUE(album(albumID));
    PHPhotoLibrary::sharedPhotoLibrary()->unregisterChangeObserver(recorder);
}

// A block that fails must leave no trace of any of its edits, in the database or on disk.
TEST(PhotosChanges, FailedTransactionChangesNothingAndReportsTheError)
{
    REQUIRE_SMALL_LIBRARY(lib);
    const QString file = PhotosTestLibrary::stageFile(QStringLiteral("jpeg/orientation/f5-exif.jpg"), QStringLiteral("new.jpg"),
                                                      QDateTime(QDate(2021, 1, 1), QTime(0, 0), Qt::UTC));
    const QStringList originalsBefore = QDir(lib.path + QStringLiteral("/originals")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // The failure is spent on the next block: the later one commits without any call to clear it.
    PHPhotoLibrary::setChangeFailureForTesting(NSError::withDescription(PHPhotosErrorDomain, PHPhotosErrorNotEnoughSpace,
                                                                       QStringLiteral("disk full")));
    std::atomic<bool> done{false};
    // Starts as true so that only the handler's report can make the check for failure pass.
    bool success = true;
    NSError reported;
    QString createdID;
    PHPhotoLibrary::sharedPhotoLibrary()->performChanges(
        [&] {
            // Three kinds of edit share the block: a flag on an existing photo, a new photo from a
            // file and a new album. The checks after it look for each of them separately.
            PHAssetChangeRequest::changeRequestForAsset(lib.asset(0))->setFavorite(true);
            createdID = PHAssetChangeRequest::creationRequestForAssetFromImageAtFileURL(QUrl::fromLocalFile(file))
                            ->placeholderForCreatedAsset()->localIdentifier();
            PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle(QStringLiteral("Never"));
        },
        [&](bool ok, const NSError& error) {
            success = ok;
            reported = error;
            done = true;
        });
    for (int i = 0; i < 5000 && !done; ++i)
        QThread::msleep(1);
    ASSERT_TRUE(done);
    EXPECT_FALSE(success);
    EXPECT_EQ(reported.code(), PHPhotosErrorNotEnoughSpace);
    EXPECT_FALSE(lib.asset(0)->isFavorite());
    EXPECT_EQ(PHAsset::fetchAssetsWithOptions(nullptr)->count(), 4);
    EXPECT_EQ(PHAssetCollection::fetchAssetCollectionsWithType(PHAssetCollectionTypeAlbum, PHAssetCollectionSubtypeAny, nullptr)->count(), 0);
    // A local identifier begins with a UUID of 36 characters, and what follows it is cut off. The
    // original lies under the UUID's first character, then the UUID:
    // 0BAD0000-0000-0000-0000-000000000000/L0/040 would give
    // originals/0/0BAD0000-0000-0000-0000-000000000000.
    const QString uuid = createdID.left(36);
    EXPECT_FALSE(QFileInfo::exists(lib.path + QStringLiteral("/originals/%1/%2/new.jpg").arg(uuid.left(1), uuid)));

    // Without the failure the same block commits, the new asset from the file included.
    ASSERT_TRUE(change([&] {
        createdID = PHAssetChangeRequest::creationRequestForAssetFromImageAtFileURL(QUrl::fromLocalFile(file))
                        ->placeholderForCreatedAsset()->localIdentifier();
    }));
    auto created = PHAsset::fetchAssetsWithLocalIdentifiers({createdID}, nullptr)->firstObject();
    ASSERT_TRUE(created);
    EXPECT_GT(created->pixelWidth(), 0u);
    // Creating an asset must copy the file and leave the source where it was.
    EXPECT_TRUE(QFileInfo::exists(file));
    // Not a photo: refused with an error.
    NSError error;
    // The path is the library's own directory, which exists but is no image.
    EXPECT_FALSE(change([&] { PHAssetChangeRequest::creationRequestForAssetFromImageAtFileURL(QUrl::fromLocalFile(lib.path)); }, &error));
    EXPECT_EQ(error.code(), PHPhotosErrorInvalidResource);
}

// The writes come from another process, and checkForChanges has the service look for them at once.
TEST(PhotosChanges, ChangesByTheToolReachObservers)
{
    REQUIRE_SMALL_LIBRARY(lib);
    auto recorder = std::make_shared<Recorder>();
    auto library = PHPhotoLibrary::sharedPhotoLibrary();
    library->registerChangeObserver(recorder);
    // Catches up with the set-up before the results and the count are taken, so neither includes
    // old news.
    library->checkForChanges();
    const auto all = PHAsset::fetchAssetsWithOptions(nullptr);
    const qsizetype seen = recorder->count();

    // Both cases are compared with the same `all`, so differences add up: the second reports the
    // first one's favourite at 2 beside its own removal at 3.
    struct Case {
        QStringList arguments;
        QList<qsizetype> changed, removed;
    };
    const QList<Case> cases{
        {{QStringLiteral("favorite"), lib.ids[2]}, {2}, {}},
        {{QStringLiteral("delete"), lib.ids[3]}, {2}, {3}}, // the favourite still differs from `all`
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.arguments.join(QLatin1Char(' '))));
        QProcess tool;
        tool.start(QStringLiteral(LUMORA_PHOTOS_TOOL), QStringList{QStringLiteral("--library"), lib.path} + c.arguments);
        ASSERT_TRUE(tool.waitForFinished(20000));
        ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().constData();
        // The recorder is read right after this call with no wait, so the look and the
        // notification must both be over when it returns.
        library->checkForChanges();
        ASSERT_GT(recorder->count(), seen);
        auto details = recorder->last()->changeDetailsForFetchResult(all);
        ASSERT_TRUE(details);
        EXPECT_EQ(details->changedIndexes(), c.changed);
        EXPECT_EQ(details->removedIndexes(), c.removed);
    }
    library->unregisterChangeObserver(recorder);
}

namespace {

// Runs the command-line tool in a process of its own; its standard output, or nullopt.
std::optional<QString> runTool(const QString& libraryPath, const QStringList& arguments, QString* problem)
{
    QProcess tool;
    tool.start(QStringLiteral(LUMORA_PHOTOS_TOOL), QStringList{QStringLiteral("--library"), libraryPath} + arguments);
    // A run counts as good only if it ended in time, did not crash and returned 0. The exit status
    // is asked first because an exit code means nothing after a crash. `problem` is written only
    // on failure.
    if (!tool.waitForFinished(60000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        *problem = QString::fromUtf8(tool.readAllStandardError());
        return std::nullopt;
    }
    // Trimming drops the final newline so that a printed identifier can be compared directly. A
    // good run that prints nothing still yields a value, an empty string, so testing the optional
    // tests the run and not its output.
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

// Tries 6000 times with 5 ms between, at least thirty seconds in all. The last call catches a
// condition that came true during the final sleep.
bool waitFor(const std::function<bool()>& condition)
{
    for (int i = 0; i < 6000; ++i) {
        if (condition())
            return true;
        QThread::msleep(5);
    }
    return condition();
}

// The counterpart of identifiers() for results that untyped() has wrapped.
QStringList identifiersOf(const PHFetchResultPtr<PHObject>& result)
{
    QStringList out;
    for (qsizetype i = 0; i < result->count(); ++i)
        out << result->localIdentifierAtIndex(i);
    return out;
}

// Goes through the common base of fetch results so that assets and collections can sit in one
// container and be checked by the same loop.
template <typename T>
PHFetchResultPtr<PHObject> untyped(const PHFetchResultPtr<T>& result)
{
    return std::make_shared<PHFetchResult<PHObject>>(std::static_pointer_cast<PHFetchResultBase>(result));
}

} // namespace

// The tool rearranges an album, a folder and the top level while three results are followed from
// case to case. An edit of one can alter another, since a collection put into a folder leaves the
// top level.
TEST(PhotosChanges, ToolArrangesAlbumsAndFoldersForObserversElsewhere)
{
    REQUIRE_SMALL_LIBRARY(lib);
    NSError error;
    // The order of creation matters: the top level is expected to list A, F, G, B, and the indexes
    // in the cases rest on it.
    const QString albumA = PhotosTool::createAlbum(lib.path, QStringLiteral("A"), QString(), &error);
    const QString folderF = PhotosTool::createFolder(lib.path, QStringLiteral("F"), QString(), &error);
    const QString folderG = PhotosTool::createFolder(lib.path, QStringLiteral("G"), QString(), &error);
    const QString albumB = PhotosTool::createAlbum(lib.path, QStringLiteral("B"), QString(), &error);
    ASSERT_TRUE(PhotosTool::addToAlbum(lib.path, albumA, {lib.ids[0], lib.ids[1]}, &error)) << qPrintable(error.localizedDescription());
    ASSERT_FALSE(albumB.isEmpty());

    auto library = PHPhotoLibrary::sharedPhotoLibrary();
    auto recorder = std::make_shared<Recorder>();
    library->registerChangeObserver(recorder);
    library->checkForChanges(); // the set-up is behind us

    auto folder = PHCollectionList::fetchCollectionListsWithLocalIdentifiers({folderF}, nullptr)->firstObject();
    ASSERT_TRUE(folder);
    QHash<QString, PHFetchResultPtr<PHObject>> results{
        {QStringLiteral("album A"), untyped(PHAsset::fetchAssetsInAssetCollection(album(albumA), nullptr))},
        {QStringLiteral("folder F"), untyped(PHCollection::fetchCollectionsInCollectionList(folder, nullptr))},
        {QStringLiteral("top level"), untyped(PHCollection::fetchTopLevelUserCollectionsWithOptions(nullptr))},
    };
    ASSERT_EQ(identifiersOf(results[QStringLiteral("top level")]), (QStringList{albumA, folderF, folderG, albumB}));

    struct Expected {
        QString result;
        // With A and B moved into F, the top level goes from [A F G B] to [F G]: removed {0, 3}.
        // When A leaves F again, the top level goes from [F] to [F A]: inserted {1}.
        QList<qsizetype> removed, inserted;
        // True only when members that stay change their order among themselves; neighbours
        // shifting because of an insert or removal do not count.
        bool moves;
        QStringList after;
    };
    struct Case {
        QStringList arguments;
        QList<Expected> expected; // results not named here keep their members and order
    };
    // Each runs on what the one before left.
    const QList<Case> cases{
        {{QStringLiteral("insert"), albumA, QStringLiteral("1"), lib.ids[3], lib.ids[2]},
         {{QStringLiteral("album A"), {}, {1, 2}, false, {lib.ids[0], lib.ids[3], lib.ids[2], lib.ids[1]}}}},
        {{QStringLiteral("folder-add"), folderF, albumA, albumB},
         {{QStringLiteral("folder F"), {}, {0, 1}, false, {albumA, albumB}},
          {QStringLiteral("top level"), {0, 3}, {}, false, {folderF, folderG}}}},
        {{QStringLiteral("folder-insert"), folderF, QStringLiteral("0"), folderG},
         {{QStringLiteral("folder F"), {}, {0}, false, {folderG, albumA, albumB}},
          {QStringLiteral("top level"), {1}, {}, false, {folderF}}}},
        {{QStringLiteral("folder-move"), folderF, QStringLiteral("2"), QStringLiteral("0")},
         {{QStringLiteral("folder F"), {}, {}, true, {albumB, folderG, albumA}}}},
        {{QStringLiteral("folder-remove"), folderF, albumA},
         {{QStringLiteral("folder F"), {2}, {}, false, {albumB, folderG}},
          {QStringLiteral("top level"), {}, {1}, false, {folderF, albumA}}}},
        {{QStringLiteral("folder-move"), QStringLiteral("top"), QStringLiteral("1"), QStringLiteral("0")},
         {{QStringLiteral("top level"), {}, {}, true, {albumA, folderF}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.arguments.join(QLatin1Char(' '))));
        // Taken before the tool starts, so a notification that arrives while it is still running
        // is counted as new.
        const qsizetype seen = recorder->count();
        QString problem;
        ASSERT_TRUE(runTool(lib.path, c.arguments, &problem)) << qPrintable(problem);
        // No checkForChanges here: the service has to notice the other process's write by itself.
        ASSERT_TRUE(waitFor([&] { return recorder->count() > seen; }));
        // Hides the helper change() for the rest of the loop body.
        const PHChangePtr change = recorder->last();
        for (auto it = results.begin(); it != results.end(); ++it) {
            SCOPED_TRACE(qPrintable(it.key()));
            // Finds the expectation by name, so the hash's unspecified order does not matter. The
            // end iterator means that this case should leave the result's members and order alone.
            const auto expected = std::find_if(c.expected.begin(), c.expected.end(),
                                               [&](const Expected& e) { return e.result == it.key(); });
            auto details = change->changeDetailsForFetchResult(it.value());
            if (expected == c.expected.end()) {
                // At most a child that changed in place (an album's members, a folder's children).
                if (details) {
                    EXPECT_TRUE(details->removedIndexes().isEmpty());
                    EXPECT_TRUE(details->insertedIndexes().isEmpty());
                    EXPECT_FALSE(details->hasMoves());
                }
                continue;
            }
            ASSERT_TRUE(details);
            EXPECT_EQ(details->removedIndexes(), expected->removed);
            EXPECT_EQ(details->insertedIndexes(), expected->inserted);
            EXPECT_EQ(details->hasMoves(), expected->moves);
            EXPECT_EQ(identifiersOf(details->fetchResultAfterChanges()), expected->after);
            // Moves on to the new state so that the next case's indexes count from it. Results
            // without an expectation keep their older fetch, which still has the same members in
            // the same order.
            it.value() = details->fetchResultAfterChanges();
        }
    }
    EXPECT_FALSE(recorder->onMainThread);

    // A bad position or an identifier not in the library: an error, and nothing changes.
    const qint64 sequence = recorder->last()->toSequence();
    // In order: a position past the album's four members, a negative one, an unknown identifier, a
    // photo where a collection is needed, F put into G although G is inside F, and a removal from
    // the top level, which is not a folder.
    for (const QStringList& arguments : QList<QStringList>{
             {QStringLiteral("insert"), albumA, QStringLiteral("9"), lib.ids[0]},
             {QStringLiteral("insert"), albumA, QStringLiteral("-1"), lib.ids[0]},
             {QStringLiteral("folder-add"), folderF, QStringLiteral("0BAD0000-0000-0000-0000-000000000000/L0/040")},
             {QStringLiteral("folder-add"), folderF, lib.ids[0]},
             {QStringLiteral("folder-insert"), folderG, QStringLiteral("0"), folderF},
             {QStringLiteral("folder-remove"), QStringLiteral("top"), albumA},
         }) {
        SCOPED_TRACE(qPrintable(arguments.join(QLatin1Char(' '))));
        QString problem;
        EXPECT_FALSE(runTool(lib.path, arguments, &problem));
        // The prefix shows that the tool itself refused and said why; a process that failed to
        // start would leave this text empty.
        EXPECT_TRUE(problem.contains(QStringLiteral("lumora-photos: "))) << qPrintable(problem);
    }
    library->checkForChanges();
    EXPECT_EQ(recorder->last()->toSequence(), sequence);
    library->unregisterChangeObserver(recorder);
}

// One import command also sets the favourite flag and fills an album. All three effects are read
// from a single change.
TEST(PhotosChanges, ImportByTheToolIsHeardAsAnInsert)
{
    REQUIRE_SMALL_LIBRARY(lib);
    NSError error;
    const QString albumID = PhotosTool::createAlbum(lib.path, QStringLiteral("Trip"), QString(), &error);
    ASSERT_TRUE(PhotosTool::addToAlbum(lib.path, albumID, {lib.ids[0], lib.ids[1]}, &error));
    // Dated between the second and the third photo.
    const QString file = PhotosTestLibrary::stageFile(QStringLiteral("jpeg/orientation/f5-exif.jpg"), QStringLiteral("later.jpg"),
                                                      QDateTime(QDate(2020, 2, 2), QTime(18, 0), Qt::UTC));
    ASSERT_FALSE(file.isEmpty());

    auto library = PHPhotoLibrary::sharedPhotoLibrary();
    auto recorder = std::make_shared<Recorder>();
    library->registerChangeObserver(recorder);
    library->checkForChanges();
    const auto all = PHAsset::fetchAssetsWithOptions(nullptr);
    const auto inAlbum = PHAsset::fetchAssetsInAssetCollection(album(albumID), nullptr);
    const qsizetype seen = recorder->count();

    QString problem;
    const auto printed = runTool(lib.path, {QStringLiteral("import"), QStringLiteral("--favorite"), QStringLiteral("--album"), albumID, file},
                                 &problem);
    ASSERT_TRUE(printed) << qPrintable(problem);
    ASSERT_TRUE(waitFor([&] { return recorder->count() > seen; }));
    const PHChangePtr change = recorder->last();
    auto details = change->changeDetailsForFetchResult(all);
    ASSERT_TRUE(details);
    // The file is dated 18:00 on 2 February, after photo 1 (noon that day) and before photo 2 (3
    // February), so it lands at index 2.
    EXPECT_EQ(details->insertedIndexes(), QList<qsizetype>{2});
    EXPECT_TRUE(details->removedIndexes().isEmpty());
    // The favourite flag was set on a photo the old result did not have, so it belongs to the
    // insert and is not a change of its own.
    EXPECT_TRUE(details->changedIndexes().isEmpty());
    const auto inserted = details->insertedObjects();
    ASSERT_EQ(inserted.size(), 1);
    // The tool's whole output is the new asset's local identifier.
    EXPECT_EQ(inserted.first()->localIdentifier(), *printed);
    EXPECT_TRUE(inserted.first()->isFavorite());
    auto albumDetails = change->changeDetailsForFetchResult(inAlbum);
    ASSERT_TRUE(albumDetails);
    // Also 2, but for another reason: the album had two members and the new one goes to its end.
    EXPECT_EQ(albumDetails->insertedIndexes(), QList<qsizetype>{2});

    // The copy sits where the service's own creation puts one; the imported file stays.
    const QString uuid = printed->left(36);
    EXPECT_TRUE(QFileInfo::exists(lib.path + QStringLiteral("/originals/%1/%2/later.jpg").arg(uuid.left(1), uuid)));
    EXPECT_TRUE(QFileInfo::exists(file));
    library->unregisterChangeObserver(recorder);
}

TEST(PhotosChanges, WritesElsewhereReachObserversWithoutATimer)
{
    REQUIRE_SMALL_LIBRARY(lib);
    // No delayed work runs unless the test moves the clock: what reaches the observer came from
    // the database being written, not from a look on a timer.
    DispatchVirtualClock::install();
    auto library = PHPhotoLibrary::sharedPhotoLibrary();
    auto recorder = std::make_shared<Recorder>();
    library->registerChangeObserver(recorder);
    library->checkForChanges(); // the library is open and watched

    struct Case {
        const char* what;
        std::function<bool(QString*)> write;
        QList<qsizetype> changed, inserted;
    };
    // Dated 1 March, after the four February photos, so it is expected at index 4.
    const QString later = PhotosTestLibrary::stageFile(QStringLiteral("jpeg/orientation/f5-exif.jpg"), QStringLiteral("w.jpg"),
                                                       QDateTime(QDate(2020, 3, 1), QTime(12, 0), Qt::UTC));
    const QList<Case> cases{
        {"another connection of this process",
         [&](QString* problem) {
             NSError error;
             const bool done = PhotosTool::setFavorite(lib.path, {lib.ids[1]}, true, &error);
             *problem = error.localizedDescription();
             return done;
         },
         {1},
         {}},
        {"the tool importing in a process of its own",
         [&](QString* problem) { return runTool(lib.path, {QStringLiteral("import"), later}, problem).has_value(); },
         {},
         {4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fetched again for each case, so the second one does not report the first one's favourite
        // as well.
        const auto all = PHAsset::fetchAssetsWithOptions(nullptr);
        const qsizetype seen = recorder->count();
        QString problem;
        ASSERT_TRUE(c.write(&problem)) << qPrintable(problem);
        // waitFor sleeps in real time and leaves the virtual clock still, so waiting here cannot
        // set off delayed work.
        ASSERT_TRUE(waitFor([&] { return recorder->count() > seen; })) << "never heard";
        const auto details = recorder->last()->changeDetailsForFetchResult(all);
        ASSERT_TRUE(details);
        EXPECT_EQ(details->changedIndexes(), c.changed);
        EXPECT_EQ(details->insertedIndexes(), c.inserted);
        // The look that follows a write a moment later finds nothing new and tells nobody.
        const qsizetype heard = recorder->count();
        // Lets work that was put off by up to two seconds run, then forces a look. Neither may
        // repeat the change already told.
        DispatchVirtualClock::advance(2 * NSEC_PER_SEC);
        library->checkForChanges();
        EXPECT_EQ(recorder->count(), heard);
    }
    library->unregisterChangeObserver(recorder);
    // Gives real time back to the tests that run after this one in the same process.
    DispatchVirtualClock::uninstall();
}

// A change asked late answers from the library as it stands at that time, and its answers about
// lists and about single objects have to match.
TEST(PhotosChanges, AChangeHeardLateTellsOfObjectsALaterOneTouched)
{
    REQUIRE_SMALL_LIBRARY(lib);
    NSError error;
    const QString tripID = PhotosTool::createAlbum(lib.path, QStringLiteral("Trip"), QString(), &error);
    ASSERT_FALSE(tripID.isEmpty()) << qPrintable(error.localizedDescription());
    auto library = PHPhotoLibrary::sharedPhotoLibrary();
    auto recorder = std::make_shared<Recorder>();
    library->registerChangeObserver(recorder);
    library->checkForChanges();
    // Fetched while the album still exists; both are needed later to ask about its removal.
    const auto trip = album(tripID);
    const auto albums = PHAssetCollection::fetchAssetCollectionsWithType(PHAssetCollectionTypeAlbum, PHAssetCollectionSubtypeAny, nullptr);
    ASSERT_TRUE(trip && albums);

    ASSERT_TRUE(PhotosTool::setFavorite(lib.path, {lib.ids[0]}, true, &error));
    library->checkForChanges();
    // Held on to while the library moves on. Everything below is asked of this change, not of a
    // newer one.
    const PHChangePtr favourite = recorder->last();
    ASSERT_TRUE(favourite);
    // The album goes before anyone has looked at the favourite's change, as when an observer's
    // queue is still busy with it.
    QString problem;
    // No checkForChanges follows, so the deletion has to be found through the older change.
    ASSERT_TRUE(runTool(lib.path, {QStringLiteral("delete-collection"), tripID}, &problem)) << qPrintable(problem);

    // What the results say and what the objects say agree: the album is gone in both.
    const auto listed = favourite->changeDetailsForFetchResult(albums);
    ASSERT_TRUE(listed);
    // The expected index is the album's place in the old result, looked up there rather than
    // written as a number.
    EXPECT_EQ(listed->removedIndexes(), QList<qsizetype>{albums->indexOfObject(trip.get())});
    const auto gone = favourite->changeDetailsForObject(trip);
    ASSERT_TRUE(gone) << "the album's removal is told by its list but not by the album";
    EXPECT_TRUE(gone->objectWasDeleted());
    // An object that no change touched has no details.
    EXPECT_FALSE(favourite->changeDetailsForObject(lib.asset(2)));
    library->unregisterChangeObserver(recorder);
}
