/*
 * Drives the shared PhotoLibrary model against a test library on disk, from access and loading
 * through ordering, rating and flag albums to change handling and key assets. Most tests call
 * loadModel() first, then change the library either through the model or, as another program
 * would, through tool() followed by deliverOutsideChanges(). Answers often arrive later, so
 * callbacks set local variables and stepUntil() waits for them, while step() lets a fixed number
 * of milliseconds pass before a check that something did not happen. The model, the authorization
 * status, the system version and the user defaults are shared by the whole process, so several
 * tests set them explicitly at the start or put them back at the end.
 */
#include "PhotoLibraryModelFixture.h"

#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/CustomAssetCollection.h"
#include "LumoraExtension/library/CustomSmartAssetCollection.h"
#include "LumoraExtension/library/MainThreadCheck.h"
#include "LumoraExtension/library/PhotoLibrary.h"
#include "LumoraExtension/library/RecentsSupport.h"
#include "LumoraExtension/library/UserAlbumCollectionItem.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSProcessInfo.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHCollectionList.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHPhotoLibrary.h"

#include "platform/photos/tool/PhotosTool.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <optional>
#include <thread>

namespace lumora::test {
namespace {

// Order and duplicates are kept, so comparing the result with a literal list checks sorting and
// content at once. An empty list gives an empty result; the entries must not be null.
QStringList titlesOf(const QList<std::shared_ptr<PHCollection>>& list)
{
    QStringList titles;
    for (const auto& c : list)
        titles << c->localizedTitle();
    return titles;
}

// Walks through both refusing states first and only then authorizes, because the same shared model
// must go from nothing loaded and nothing registered to a working load.
TEST_F(PhotoLibraryModelTest, AccessGatesTheLoadAndRegistersObserversOnce)
{
    REQUIRE_MODEL_LIBRARY();
    auto& model = PhotoLibrary::sharedLibrary();
    for (const auto status : {PHAuthorizationStatusDenied, PHAuthorizationStatusRestricted}) {
        PHPhotoLibrary::setAuthorizationStatusForTesting(status);
        bool called = false;
        model.okayToLoadLibraryWithCompletion([&called] { called = true; });
        // No step() lies between the call and this check, so the completion has to run before
        // okayToLoadLibraryWithCompletion returns.
        EXPECT_TRUE(called) << "status " << int(status) << " answers at once";
        // Gives a load that was queued by mistake a second to show itself; without this pause the
        // negative checks below would pass too early to mean anything.
        step(1000);
        EXPECT_FALSE(model.libraryLoaded());
        EXPECT_FALSE(model.changeObserverRegistered());
        EXPECT_TRUE(model.smartAlbums().isEmpty());
    }
    PHPhotoLibrary::setAuthorizationStatusForTesting(PHAuthorizationStatusAuthorized);
    int loads = 0;
    const auto token = NSNotificationCenter::defaultCenter().addObserverForName(
        QStringLiteral("Library Load Completed"), nullptr, nullptr, [&loads](const NSNotification&) { ++loads; });
    ASSERT_TRUE(loadModel());
    ASSERT_TRUE(loadModel());
    EXPECT_TRUE(model.changeObserverRegistered());
    // Both loads announce themselves, so two here is right. The observers, in contrast, must not
    // be registered a second time, which the change count below proves.
    EXPECT_EQ(loads, 2);
    // One registration: a change from another process is handled once.
    int changes = 0;
    const auto changed = NSNotificationCenter::defaultCenter().addObserverForName(
        QStringLiteral("Library Changed Occurred"), nullptr, nullptr, [&changes](const NSNotification&) { ++changes; });
    tool({QStringLiteral("favorite"), ids["f8"]});
    deliverOutsideChanges();
    ASSERT_TRUE(stepUntil([&changes] { return changes > 0; }));
    // The wait above ends at the first notification. This extra second lets a duplicate arrive,
    // which would raise the count to 2.
    step(1000);
    EXPECT_EQ(changes, 1);
}

TEST_F(PhotoLibraryModelTest, AccessAnswersOnTheMainQueueAFifthOfASecondLater)
{
    REQUIRE_MODEL_LIBRARY();
    for (const auto status : {PHAuthorizationStatusAuthorized, PHAuthorizationStatusDenied}) {
        PHPhotoLibrary::setAuthorizationStatusForTesting(status);
        // The empty optional means "not answered yet", which a plain int could not tell apart from
        // a status value.
        std::optional<int> answer;
        bool onMain = false;
        PhotoLibrary::sharedLibrary().requestPhotoLibraryAuthorizationWithAuthorizationBlock([&](int s) {
            answer = s;
            // qApp lives on the thread that created it, so this is true only when the block runs
            // on the main thread.
            onMain = QThread::currentThread() == qApp->thread();
        });
        // 150 ms is short of the promised 200 ms, so an answer already present here came too
        // early.
        step(150);
        EXPECT_FALSE(answer.has_value()) << "status " << int(status);
        ASSERT_TRUE(stepUntil([&] { return answer.has_value(); }, 10));
        EXPECT_EQ(*answer, int(status));
        EXPECT_TRUE(onMain);
    }
    // The last round leaves the process-wide status at denied, so it is put back.
    PHPhotoLibrary::setAuthorizationStatusForTesting(PHAuthorizationStatusAuthorized);
}

TEST_F(PhotoLibraryModelTest, AlbumListsOrderTreeAndSentAlbum)
{
    REQUIRE_MODEL_LIBRARY();
    // Marks folder A as expanded before the load. Folder B gets no such entry, which is why the
    // displayed list further down shows B but nothing beneath it.
    NSUserDefaults::standardUserDefaults().setBool(
        true, QStringLiteral("Inspector Folder Expand State for Identifier %1").arg(folderA));
    ASSERT_TRUE(loadModel());
    auto& model = PhotoLibrary::sharedLibrary();

    // Smart albums: only those holding photos, by rank; the seven special albums (made because
    // the user agreed to them) come after every system smart album.
    const auto& smart = model.smartAlbums();
    ASSERT_FALSE(smart.isEmpty());
    EXPECT_EQ(smart.first()->assetCollectionSubtype(), PHAssetCollectionSubtypeSmartAlbumUserLibrary);
    // Starting at 0 also requires that the first rank is not negative. Equal neighbours pass, so
    // albums may share a rank.
    int lastRank = 0;
    qsizetype specialCount = 0;
    bool seenSpecial = false;
    for (const auto& album : smart) {
        const int rank = PhotoLibrary::albumOrder(album->assetCollectionType(), album->assetCollectionSubtype());
        EXPECT_LE(lastRank, rank);
        lastRank = rank;
        const bool special = model.isSpecialCollection(album);
        // A valid start date serves as the sign that an album holds photos. Special albums are
        // exempt from this check.
        EXPECT_TRUE(special || album->startDate().isValid()) << qPrintable(album->localizedTitle());
        // seenSpecial is updated only after this check, so the first special album passes and any
        // ordinary album after it fails. System, system, special is fine; system, special, system
        // is not.
        EXPECT_TRUE(!seenSpecial || special) << "special albums are last";
        seenSpecial = seenSpecial || special;
        specialCount += special ? 1 : 0;
    }
    // Six rating albums and the flagged album make seven.
    EXPECT_EQ(specialCount, 7);
    for (const auto& album : smart)
        EXPECT_NE(album->assetCollectionSubtype(), PHAssetCollectionSubtypeSmartAlbumPanoramas) << "empty smart album kept";

    // User albums: titles ignoring case, hostile titles as plain values, no special album.
    const QStringList users = titlesOf(model.userAlbums());
    // "beta" between "Alpha" and "Sent to Lumora" proves that case is ignored: by plain character
    // codes it would come after "Trip". "%@" and the title with a line break must come through
    // unchanged rather than being treated as a format or split.
    EXPECT_EQ(users, (QStringList{QStringLiteral("%@"), QStringLiteral("<!x"), QStringLiteral("A"), QStringLiteral("Alpha"),
                                  QStringLiteral("beta"), QStringLiteral("Sent to Lumora"), QStringLiteral("Trip"),
                                  QStringLiteral("two\nlines")}));
    // Albums inside folders are not part of the top level, so the two flat lists account for its
    // whole size.
    EXPECT_EQ(model.topLevelAlbums().size(), smart.size() + model.userAlbums().size());

    // "Sent to Lumora" reached the recents from the top level, the nested one did not.
    const auto recents = RecentsSupport::sharedRecentsSupport()->recentAlbumsForReading();
    ASSERT_EQ(recents.size(), 1);
    EXPECT_EQ(recents.first()->localIdentifier(), sent);

    // The tree: A (expanded) > B (closed) > C and the nested album.
    QStringList display, full;
    for (const auto& item : model.flattenedDisplayCollectionItems())
        display << item->collection->localizedTitle();
    for (const auto& item : model.flattenedCollectionItems())
        full << item->collection->localizedTitle();
    EXPECT_TRUE(display.contains(QStringLiteral("B")));
    EXPECT_FALSE(display.contains(QStringLiteral("C")));
    // The two extra entries are C and the nested album, both hidden because B is closed.
    EXPECT_EQ(full.size(), display.size() + 2);
    const auto c = model.collectionItemForCollectionIdentifier(albumC);
    ASSERT_TRUE(c);
    // Depth is counted from 0: A is at 0, B at 1 and C at 2.
    EXPECT_EQ(c->indentationLevel, 2);
    // An item holds its parent weakly, so the link has to be locked and may come back null. The
    // assertion keeps the next line from dereferencing a null parent.
    ASSERT_TRUE(c->parentUserAlbumCollectionItem.lock());
    EXPECT_EQ(c->parentUserAlbumCollectionItem.lock()->collection->localIdentifier(), folderB);
    EXPECT_FALSE(model.collectionItemForCollectionIdentifier(QStringLiteral("nothing")));
    const auto copy = model.collectionItemForCollectionIdentifier(folderB)->copy();
    // The copy is shallow: it shares the very same child objects. Its indentation level is carried
    // over, but the link to the parent is not, as the next two checks show.
    EXPECT_EQ(copy->subItems.first(), model.collectionItemForCollectionIdentifier(folderB)->subItems.first());
    EXPECT_FALSE(copy->parentUserAlbumCollectionItem.lock());
    EXPECT_EQ(copy->indentationLevel, 1);

    // An unknown identifier gives -1, never a valid index, so callers have to test for it before
    // indexing.
    EXPECT_EQ(model.assetCollectionIndexFromLocalIdentifier(QStringLiteral("none")), -1);
    EXPECT_GE(model.assetCollectionIndexFromLocalIdentifier(trip), 0);
}

TEST_F(PhotoLibraryModelTest, WrappersUnwrapForFetchesAndKeepTheirOwnKind)
{
    REQUIRE_MODEL_LIBRARY();
    const auto tripAlbum = album(trip);
    ASSERT_TRUE(tripAlbum);
    // Both wrappers are built around the same album with the number 3, which equals its photo
    // count, so every difference checked below comes from the wrapper class alone.
    const auto plain = std::make_shared<CustomAssetCollection>(tripAlbum, 3);
    const auto smart = std::make_shared<CustomSmartAssetCollection>(tripAlbum, 3);
    EXPECT_EQ(plain->assetCollectionType(), PHAssetCollectionTypeAlbum);
    EXPECT_EQ(smart->assetCollectionType(), PHAssetCollectionTypeSmartAlbum);
    // The wrapper's kind decides, not the wrapped album: the plain one permits each of these
    // operations, the smart one refuses each of them, although both hold trip.
    for (int op = 1; op <= 6; ++op) {
        EXPECT_TRUE(plain->canPerformEditOperation(PHCollectionEditOperation(op)));
        EXPECT_FALSE(smart->canPerformEditOperation(PHCollectionEditOperation(op)));
    }
    // Oldest and newest by creation date, whatever the album's order (f5, f1, sony).
    EXPECT_EQ(name(plain->keyAssetForDescendingOrder(false)->localIdentifier()), QStringLiteral("sony"));
    // Descending order asks for the newest photo, f5; the ascending call above gives the oldest,
    // sony.
    EXPECT_EQ(name(plain->keyAssetForDescendingOrder(true)->localIdentifier()), QStringLiteral("f5"));
    EXPECT_EQ(plain->localIdentifier(), trip);
    // A wrapper is not itself an album of the library, so the fetch has to reach the wrapped album
    // to find its three photos.
    EXPECT_EQ(PhotoLibrary::sharedLibrary().fetchAssetsInAssetCollection(plain, nullptr)->count(), 3);
    // An album without photos yields a null key asset, which callers must expect.
    const auto empty = std::make_shared<CustomAssetCollection>(album(beta), 0);
    EXPECT_FALSE(empty->firstKeyAsset());
}

TEST_F(PhotoLibraryModelTest, RatingAndFlagMovesEachInOneChange)
{
    REQUIRE_MODEL_LIBRARY();
    ASSERT_TRUE(loadModel());
    auto& model = PhotoLibrary::sharedLibrary();
    const auto albums = model.ratingToAlbumIdentifierDictionary();
    // The flagged album is not in this dictionary, hence six here and seven where all special
    // albums are counted.
    ASSERT_EQ(albums.size(), 6);
    const auto photo = asset(QStringLiteral("f1"));
    // Returns true once the completion has run. Its arguments are ignored, so this proves only
    // that the change was answered; the membership check after each call proves its effect.
    const auto rate = [&](qint64 rating) {
        bool done = false;
        manager()->changeRatingWithTag(rating, {photo}, nullptr, [&done](const auto&, const QVariant&) { done = true; });
        return stepUntil([&done] { return done; });
    };
    // Collects each rating whose album holds f1. Returning a list rather than one value exposes a
    // photo left behind in a second album: a move from 3 to 5 that forgot the removal would give
    // both.
    const auto ratingAlbumsHolding = [&] {
        QList<qint64> in;
        for (auto it = albums.cbegin(); it != albums.cend(); ++it)
            if (members(it.value()).contains(QStringLiteral("f1")))
                in << it.key();
        return in;
    };
    ASSERT_TRUE(rate(3));
    EXPECT_EQ(ratingAlbumsHolding(), QList<qint64>{3});
    ASSERT_TRUE(rate(5));
    EXPECT_EQ(ratingAlbumsHolding(), QList<qint64>{5});
    // Reads the counts through the tool as well, so the result does not rest on the lookup in
    // members() alone.
    const QString listing = tool({QStringLiteral("list")});
    EXPECT_EQ(listedCount(listing, albums[5]), 1);
    EXPECT_EQ(listedCount(listing, albums[3]), 0);
    // Rating 0 leaves f1 in none of the albums, so it acts as taking the rating away.
    ASSERT_TRUE(rate(0));
    EXPECT_TRUE(ratingAlbumsHolding().isEmpty());

    // Already in the five-star album but also in the three-star one (added outside the program):
    // setting five takes it out of three.
    tool({QStringLiteral("add"), albums[5], ids["f1"]});
    tool({QStringLiteral("add"), albums[3], ids["f1"]});
    bool finished = false;
    // Starts as a real error so that isNull() below can pass only if the completion has
    // overwritten it.
    NSError failure(QStringLiteral("x"), 1);
    model.updateRatingCollectionsForAsset(photo, 5, [&](bool ok, const NSError& e) {
        finished = ok;
        failure = e;
    });
    ASSERT_TRUE(stepUntil([&finished] { return finished; }));
    EXPECT_TRUE(failure.isNull());
    EXPECT_EQ(ratingAlbumsHolding(), QList<qint64>{5});
    finished = false;
    // f1 is now in the five-star album alone, so there is nothing to do. The flag is read without
    // a wait, which requires the completion to run before the call returns.
    model.updateRatingCollectionsForAsset(photo, 5, [&](bool ok, const NSError&) { finished = ok; });
    EXPECT_TRUE(finished) << "nothing to change answers at once";

    // Flagging twice, unflagging twice.
    for (const bool flag : {true, true, false, false}) {
        bool ok = false;
        model.updateFlagCollectionForAsset(photo, flag, [&ok](bool success, const NSError&) { ok = success; });
        ASSERT_TRUE(stepUntil([&ok] { return ok; }));
        EXPECT_EQ(members(model.flaggedAlbumIdentifier()).contains(QStringLiteral("f1")), flag);
    }

    // A forced failure completes with NO and the error.
    PHPhotoLibrary::setChangeFailureForTesting(NSError(QStringLiteral("Test"), 42));
    // success starts as true, the opposite of the expected value, so the check below cannot pass
    // merely because nothing was written to it.
    bool called = false, success = true;
    NSError error;
    // f2 has not been rated in this test, so rating 2 needs a real change. A photo that was
    // already in place would be answered early and never meet the forced failure.
    model.updateRatingCollectionsForAsset(asset(QStringLiteral("f2")), 2, [&](bool ok, const NSError& e) {
        called = true;
        success = ok;
        error = e;
    });
    ASSERT_TRUE(stepUntil([&called] { return called; }));
    EXPECT_FALSE(success);
    EXPECT_EQ(error.code(), 42);
}

// The first argument says whether creation is wanted, but the outcome also depends on what exists:
// false with no albums creates nothing, while false with six of seven restores the missing one.
TEST_F(PhotoLibraryModelTest, SpecialAlbumCheckCases)
{
    REQUIRE_MODEL_LIBRARY();
    auto& model = PhotoLibrary::sharedLibrary();
    // Removes the stored agreement first, since a value left in the defaults could permit
    // creation.
    NSUserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("Maintain Ratings and Flagged Albums"));
    // Without agreement and without any album, nothing is created.
    bool done = false;
    model.checkForSpecialAlbumsAndCreateIfMissing(false, [&done] { done = true; });
    ASSERT_TRUE(stepUntil([&done] { return done; }));
    EXPECT_TRUE(model.ratingToAlbumIdentifierDictionary().isEmpty());
    // With creation all seven appear, in one change.
    int created = 0;
    const auto token = NSNotificationCenter::defaultCenter().addObserverForName(
        QStringLiteral("Library Created Special Albums"), nullptr, nullptr, [&created](const NSNotification&) { ++created; });
    done = false;
    model.checkForSpecialAlbumsAndCreateIfMissing(true, [&done] { done = true; });
    ASSERT_TRUE(stepUntil([&done] { return done; }));
    EXPECT_EQ(model.specialAlbumNameToIdentifierDictionary().size(), 7);
    // One notification for seven new albums shows that they are announced together and not one by
    // one.
    EXPECT_EQ(created, 1);
    // All present: a further check changes nothing and answers at once.
    done = false;
    model.checkForSpecialAlbumsAndCreateIfMissing(false, [&done] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_EQ(created, 1);
    // Six of seven: the check without creation repairs the set.
    const QString two = model.ratingToAlbumIdentifierDictionary().value(2);
    tool({QStringLiteral("delete-collection"), two});
    deliverOutsideChanges();
    done = false;
    model.checkForSpecialAlbumsAndCreateIfMissing(false, [&done] { done = true; });
    ASSERT_TRUE(stepUntil([&done] { return done; }));
    EXPECT_NE(model.ratingToAlbumIdentifierDictionary().value(2), two);
    // A changed identifier alone could also be an empty or outdated one, so it has to lead to an
    // existing album.
    EXPECT_TRUE(album(model.ratingToAlbumIdentifierDictionary().value(2)));
    // A titled like a special album but another identifier is a normal tree node.
    EXPECT_FALSE(model.isSpecialCollection(album(trip)));
    // -1 marks a title that belongs to no rating; 0 would be mistaken for a rating.
    EXPECT_EQ(PhotoLibrary::ratingForLocalizedAlbumTitle(QStringLiteral("Trip")), -1);
    // At this position the index in the title list equals the rating: the title at index 4 stands
    // for rating 4.
    EXPECT_EQ(PhotoLibrary::ratingForLocalizedAlbumTitle(PhotoLibrary::specialAlbumTitles()[4]), 4);
}

TEST_F(PhotoLibraryModelTest, MaintainedAlbumDeletedOutsideComesBack)
{
    REQUIRE_MODEL_LIBRARY();
    ASSERT_TRUE(loadModel());
    auto& model = PhotoLibrary::sharedLibrary();
    const QString flagged = model.flaggedAlbumIdentifier();
    ASSERT_FALSE(flagged.isEmpty());
    int changes = 0;
    const auto token = NSNotificationCenter::defaultCenter().addObserverForName(
        QStringLiteral("Library Changed Occurred"), nullptr, nullptr, [&changes](const NSNotification&) { ++changes; });
    tool({QStringLiteral("delete-collection"), flagged});
    deliverOutsideChanges();
    // Waits for both conditions, since the notification and the new identifier need not arrive
    // together. A mere difference from the old value is not yet proof of a replacement, which the
    // next check supplies.
    ASSERT_TRUE(stepUntil([&] { return changes > 0 && model.flaggedAlbumIdentifier() != flagged; }));
    EXPECT_TRUE(album(model.flaggedAlbumIdentifier()));
    // Still seven: the new album takes the place of the deleted one in the dictionary instead of
    // being added beside it.
    EXPECT_EQ(model.specialAlbumNameToIdentifierDictionary().size(), 7);
}

TEST_F(PhotoLibraryModelTest, ChangeHandlingNotificationsAndMainThread)
{
    REQUIRE_MODEL_LIBRARY();
    ASSERT_TRUE(loadModel());
    auto& model = PhotoLibrary::sharedLibrary();
    // Records the notifications as they arrive, so a single comparison covers both their order and
    // how often each came.
    QStringList order;
    bool allPhotosChanged = false;
    QVariantList thumbnails;
    auto& center = NSNotificationCenter::defaultCenter();
    const auto a = center.addObserverForName(QStringLiteral("Library Load Completed"), nullptr, nullptr,
                                             [&order](const NSNotification&) { order << QStringLiteral("load"); });
    const auto b = center.addObserverForName(QStringLiteral("Library Changed Occurred"), nullptr, nullptr,
                                             [&](const NSNotification& n) {
                                                 order << QStringLiteral("changed");
                                                 allPhotosChanged = n.userInfo.value(QStringLiteral("All Photos Changed")).toBool();
                                             });
    const auto c = center.addObserverForName(QStringLiteral("Thumbnail Array Updated Notification"), nullptr, nullptr,
                                             [&](const NSNotification& n) {
                                                 thumbnails = n.userInfo.value(QStringLiteral("assets")).toList();
                                             });
    // The counter runs for the whole process, so only its growth during this change means
    // anything. It shows that the handling really passed through the main thread checks.
    const auto checksBefore = libraryMainThreadChecksPassed();
    tool({QStringLiteral("favorite"), ids["f6"]});
    deliverOutsideChanges();
    ASSERT_TRUE(stepUntil([&order] { return order.contains(QStringLiteral("changed")); }));
    // A change from outside first reloads the lists and then announces the change, so whoever
    // listens for "changed" already finds the new lists.
    EXPECT_EQ(order, (QStringList{QStringLiteral("load"), QStringLiteral("changed")}));
    EXPECT_TRUE(allPhotosChanged);
    EXPECT_GT(libraryMainThreadChecksPassed(), checksBefore);
    // Waited for separately, because the thumbnails need not be announced by the time the change
    // is.
    ASSERT_TRUE(stepUntil([&thumbnails] { return !thumbnails.isEmpty(); }));
    ASSERT_EQ(thumbnails.size(), 1);
    // The variant carries a pointer to the base class, so it must be cast back to PHAsset before
    // the identifier can be read.
    EXPECT_EQ(std::dynamic_pointer_cast<PHAsset>(thumbnails.first().value<NSObjectPtr>())->localIdentifier(), ids["f6"]);

    // A change of the flagged album alone does not ask for the rating albums again.
    bool ok = false;
    model.updateFlagCollectionForAsset(asset(QStringLiteral("f7")), true, [&ok](bool s, const NSError&) { ok = s; });
    ASSERT_TRUE(stepUntil([&ok] { return ok; }));
    deliverOutsideChanges();
    // Leaves half a second for a reload request to turn up before its absence is checked.
    step(500);
    EXPECT_FALSE(model.specialAlbumsNeedReload());

    // Counts after the tool adds, deletes and moves: lists and All Photos equal its listing.
    tool({QStringLiteral("add"), beta, ids["f8"], ids["heic"]});
    tool({QStringLiteral("delete"), ids["f4"]});
    tool({QStringLiteral("move"), trip, QStringLiteral("0"), QStringLiteral("2")});
    deliverOutsideChanges();
    step(500);
    const QString listing = tool({QStringLiteral("list")});
    // Hidden photos do not belong to All Photos, so lines ending in " hidden" are left out. With
    // ten asset lines of which one is hidden, the expected count would be nine.
    qint64 visible = 0;
    for (const QString& line : listing.split(QLatin1Char('\n')))
        if (line.startsWith(QStringLiteral("asset ")) && !line.endsWith(QStringLiteral(" hidden")))
            ++visible;
    EXPECT_EQ(model.allPhotosFetchResult()->count(), visible);
    // Each album stands for one kind of change: beta was added to, trip was only reordered and
    // sent lost f4. All three must agree with the tool's listing.
    for (const QString& id : {beta, trip, sent})
        EXPECT_EQ(model.fetchAssetsInAssetCollection(album(id), nullptr)->count(), listedCount(listing, id));
}

TEST_F(PhotoLibraryModelTest, StateChangesOffTheMainThreadStopTheProgram)
{
    REQUIRE_MODEL_LIBRARY();
    // In this style the child process runs the test binary again from the start instead of
    // continuing after a fork, which matters because the statements start threads. The lines above
    // EXPECT_DEATH therefore run in each child as well.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto collection = album(trip);
    // Creates the shared object on the main thread, so the worker in the second death test finds
    // it ready and the program stops in invalidateRecents rather than during creation.
    RecentsSupport::sharedRecentsSupport();
    // The last argument must match the error output, so dying is not enough: the message has to
    // name the method that was called from the wrong thread.
    EXPECT_DEATH(
        {
            std::thread worker([collection] { PhotoLibrary::sharedLibrary().monitorCollectionForChanges(collection); });
            worker.join();
        },
        "monitorCollectionForChanges");
    EXPECT_DEATH(
        {
            std::thread worker([] { RecentsSupport::sharedRecentsSupport()->invalidateRecents(); });
            worker.join();
        },
        "invalidateRecents");
}

TEST_F(PhotoLibraryModelTest, LibraryRemovedWhileOpenAlertsOnTheMainQueueThenQuits)
{
    REQUIRE_MODEL_LIBRARY();
    // Stands in for the real alert and the real quit, recording both so that the test process
    // survives and can check their order.
    struct Services : PhotoLibraryApplicationServices {
        QStringList events;
        bool onMain = true;
        void runUnavailableLibraryAlert(const QString& message, const QString& button) override
        {
            // Combined with the earlier value, so one call from another thread keeps the flag
            // false for good.
            onMain = onMain && isMainThread();
            // Records only whether the message has text, so its wording may change without
            // breaking the test, while the button title is compared exactly.
            events << QStringLiteral("alert:") + button + QStringLiteral(":") + (message.isEmpty() ? "" : "text");
        }
        void terminate() override
        {
            onMain = onMain && isMainThread();
            events << QStringLiteral("terminate");
        }
    } services;
    // Set before the library is removed, so that the alert and the quit reach the recorder.
    PhotoLibrary::setApplicationServices(&services);
    ASSERT_TRUE(loadModel());
    ASSERT_TRUE(QDir(libraryPath).removeRecursively());
    // Asks for the check directly instead of waiting for the removal to be noticed.
    PHPhotoLibrary::sharedPhotoLibrary()->checkForChanges();
    ASSERT_TRUE(stepUntil([&services] { return services.events.size() == 2; }));
    // The alert must come first, since nobody could read it after the program has ended.
    EXPECT_EQ(services.events, (QStringList{QStringLiteral("alert:Quit:text"), QStringLiteral("terminate")}));
    EXPECT_TRUE(services.onMain);
}

TEST_F(PhotoLibraryModelTest, MissingLibraryGivesEmptyLists)
{
    REQUIRE_MODEL_LIBRARY();
    // Points at a path that does not exist. The load must still complete, and not even the special
    // albums may appear.
    useLibrary(QDir(home()).filePath(QStringLiteral("absent.photoslibrary")));
    ASSERT_TRUE(loadModel());
    auto& model = PhotoLibrary::sharedLibrary();
    EXPECT_TRUE(model.smartAlbums().isEmpty());
    EXPECT_TRUE(model.userAlbums().isEmpty());
    EXPECT_TRUE(model.collectionItems().isEmpty());
}

} // namespace
} // namespace lumora::test

namespace lumora::test {
namespace {

// Builds one chain of folders that is deeper than the model reads and checks that the tree is cut
// off at the limit.
TEST_F(PhotoLibraryModelTest, DeepFolderNestingIsReadToALimit)
{
    REQUIRE_MODEL_LIBRARY();
    NSError error;
    QString parent;
    for (int level = 0; level < PhotoLibrary::kMaximumFolderDepth + 8; ++level) {
        // Each new folder becomes the parent of the next. The first call gets an empty parent and
        // so creates a folder at the top level.
        parent = PhotosTool::createFolder(libraryPath, QStringLiteral("deep %1").arg(level), parent, &error);
        // An empty identifier means failure. Going on with it would start a second chain at the
        // top level and make the nesting too shallow for the test.
        ASSERT_FALSE(parent.isEmpty());
    }
    // Opens the library again, since the folders were written directly at its path.
    useLibrary(libraryPath);
    ASSERT_TRUE(loadModel());
    long long deepest = 0;
    // Uses the full list, because closed folders hide their children from the displayed one.
    for (const auto& item : PhotoLibrary::sharedLibrary().flattenedCollectionItems())
        deepest = std::max(deepest, item->indentationLevel);
    // The chain covers levels 0 to kMaximumFolderDepth + 7, so reading all of it would give a
    // larger number. Equality also shows that the limit itself is still included.
    EXPECT_EQ(deepest, PhotoLibrary::kMaximumFolderDepth);
}

} // namespace
} // namespace lumora::test

namespace lumora::test {
namespace {

TEST_F(PhotoLibraryModelTest, BeforeCatalinaNothingLoadsAndNothingIsRecorded)
{
    REQUIRE_MODEL_LIBRARY();
    const auto version = NSProcessInfo::processInfo().operatingSystemVersion();
    // Catalina is 10.15, so 10.14.6 lies just below it. The true version was saved above because
    // this setting applies to the whole process.
    NSProcessInfo::setOperatingSystemVersion({10, 14, 6});
    auto& model = PhotoLibrary::sharedLibrary();
    bool loaded = false;
    model.okayToLoadLibraryWithCompletion([&loaded] { loaded = true; });
    step(2000);
    // The reverse of denied access: there the completion runs at once and no observer is
    // registered, here the observers are registered and the completion stays silent.
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(model.changeObserverRegistered()) << "observers are still registered";
    EXPECT_TRUE(model.smartAlbums().isEmpty());
    EXPECT_TRUE(model.ratingToAssetCollectionDictionary().isEmpty());
    const auto recents = RecentsSupport::sharedRecentsSupport();
    // Viewing an ordinary user album would normally be recorded; on this system version the lists
    // must stay empty.
    recents->assetCollectionWasViewed(album(trip));
    EXPECT_TRUE(recents->recentAlbumsForReading().isEmpty());
    EXPECT_FALSE(recents->recentlyViewedAssetCollection());
    NSProcessInfo::setOperatingSystemVersion(version);
}

TEST_F(PhotoLibraryModelTest, AlbumOperationsForToolsAndTests)
{
    REQUIRE_MODEL_LIBRARY();
    ASSERT_TRUE(loadModel());
    auto& model = PhotoLibrary::sharedLibrary();
    EXPECT_EQ(model.checkForAlbumIdentifierForCollection(album(trip)), trip);
    EXPECT_TRUE(model.checkForAlbumIdentifierForCollection(album(albumC)).isEmpty()) << "only the top level counts";
    EXPECT_TRUE(model.checkForAlbumIdentifierForCollection(nullptr).isEmpty());

    // Adding by identifier: an album takes the photos; All Photos and a missing album refuse.
    struct AddCase {
        const char* what;
        QString identifier;
        bool ok;
    };
    const AddCase adds[] = {
        {"user album", beta, true},
        {"all photos", model.allPhotosAlbum()->localIdentifier(), false},
        {"missing", QStringLiteral("missing/L0/040"), false},
    };
    for (const AddCase& c : adds) {
        SCOPED_TRACE(c.what);
        std::optional<bool> result;
        // Starts as a real error, so the null check below proves that the completion delivered
        // one. A refusal is reported by false alone, without an error.
        NSError error(QStringLiteral("unset"), 1);
        model.addAssetsToCollectionWithIdentifier({asset(QStringLiteral("f2"))}, c.identifier,
                                                  [&](bool ok, const NSError& e) {
                                                      result = ok;
                                                      error = e;
                                                  });
        ASSERT_TRUE(stepUntil([&] { return result.has_value(); }));
        EXPECT_EQ(*result, c.ok);
        EXPECT_TRUE(error.isNull());
    }
    // Exactly one photo: the accepted case stored it, and neither refused case slipped it in a
    // second time.
    EXPECT_EQ(members(beta), QStringList{QStringLiteral("f2")});

    // A new album, then an asset in and out of it, each answered on the main thread.
    std::shared_ptr<PHAssetCollection> made;
    bool madeOnMain = false;
    // made is filled only on success, so a failed creation shows up as a timeout of the wait
    // below.
    model.makeNewAlbumWithCompletion([&](bool ok, const NSError&, const std::shared_ptr<PHAssetCollection>& album) {
        madeOnMain = QThread::currentThread() == qApp->thread();
        if (ok)
            made = album;
    });
    ASSERT_TRUE(stepUntil([&] { return made != nullptr; }));
    EXPECT_TRUE(madeOnMain);
    EXPECT_EQ(made->localizedTitle(), QStringLiteral("test album"));
    std::shared_ptr<PHAsset> added;
    model.addAssetToCollection(asset(QStringLiteral("f8")), made,
                               [&](bool ok, const NSError&, const std::shared_ptr<PHAsset>& a) { added = ok ? a : nullptr; });
    ASSERT_TRUE(stepUntil([&] { return added != nullptr; }));
    EXPECT_EQ(members(made->localIdentifier()), QStringList{QStringLiteral("f8")});
    bool removed = false;
    // Removes the asset that the add operation handed back, so that object must be usable for
    // further changes.
    model.removeAssetFromAssetCollection(added, made, [&](bool ok, const NSError&) { removed = ok; });
    ASSERT_TRUE(stepUntil([&] { return removed; }));
    EXPECT_TRUE(members(made->localIdentifier()).isEmpty());

    // The round trip: one more "test album", and the given album as it was.
    const auto testAlbums = [&] {
        int n = 0;
        const auto albums = PHAssetCollection::fetchAssetCollectionsWithType(PHAssetCollectionTypeAlbum,
                                                                             PHAssetCollectionSubtypeAny, nullptr);
        for (const auto& a : *albums)
            n += a->localizedTitle() == QStringLiteral("test album");
        return n;
    };
    const int before = testAlbums();
    const QStringList tripBefore = members(trip);
    model.startTestWithAsset(asset(QStringLiteral("f6")), album(trip));
    ASSERT_TRUE(stepUntil([&] { return testAlbums() == before + 1; }));
    // startTestWithAsset takes no completion, and the new album may appear before the trip is
    // over. The pause lets the remaining steps finish before the album is compared with its
    // earlier contents.
    step(2000);
    EXPECT_EQ(members(trip), tripBefore);
}

TEST_F(PhotoLibraryModelTest, KeyAssetsByAlbumOrderAndStaleEntries)
{
    REQUIRE_MODEL_LIBRARY();
    ASSERT_TRUE(loadModel());
    auto& model = PhotoLibrary::sharedLibrary();
    auto& defaults = NSUserDefaults::standardUserDefaults();
    // Clears both settings, so the first key assets are chosen by the built-in default, oldest
    // first.
    defaults.removeObjectForKey(QStringLiteral("Sort Descending By Default"));
    defaults.removeObjectForKey(QStringLiteral("Sort Descending for %1").arg(trip));
    EXPECT_FALSE(model.keyAssetsDictionary());
    model.loadKeyAssetsForSmartAlbumsOnly(false);
    EXPECT_TRUE(model.initialLoadCompleted()) << "few albums: all of them at once";
    // Taken once and used to the end: later calls must update these same dictionaries, otherwise
    // keyName() would keep giving old answers.
    const auto keys = model.keyAssetsDictionary();
    const auto counts = model.assetCountDictionary();
    ASSERT_TRUE(keys && counts);
    const auto keyName = [&](const QString& identifier) {
        const auto key = keys->objectForKey(identifier);
        return !key ? QStringLiteral("<none>") : *key ? name((*key)->localIdentifier()) : QStringLiteral("<empty>");
    };
    EXPECT_EQ(keyName(trip), QStringLiteral("sony")) << "oldest first by default";
    // -1 stands for a missing entry, so a missing count cannot pass for the count 0 that beta is
    // expected to have.
    EXPECT_EQ(counts->objectForKey(trip).value_or(-1), 3);
    EXPECT_EQ(keyName(beta), QStringLiteral("<empty>"));
    EXPECT_EQ(counts->objectForKey(beta).value_or(-1), 0);
    EXPECT_EQ(keyName(folderA), QStringLiteral("<none>")) << "folders have no key asset";
    EXPECT_EQ(keyName(sent), QStringLiteral("f4"));

    // The album's own order wins over the default; without it the default counts.
    defaults.setBool(true, QStringLiteral("Sort Descending By Default"));
    EXPECT_TRUE(model.isDescendingOrderForCollection(album(trip)));
    // An explicit false must beat the general true; reading a missing key and a stored false alike
    // would give the wrong order here.
    defaults.setBool(false, QStringLiteral("Sort Descending for %1").arg(trip));
    EXPECT_FALSE(model.isDescendingOrderForCollection(album(trip)));
    defaults.setBool(true, QStringLiteral("Sort Descending for %1").arg(trip));
    // Changing the setting does not by itself replace the stored key asset; this call does, and
    // sony gives way to f5.
    model.setKeyAssetForCollection(album(trip));
    EXPECT_EQ(keyName(trip), QStringLiteral("f5"));
    // A smart wrapper answers its own key asset, newest when descending.
    const auto smart = std::make_shared<CustomSmartAssetCollection>(album(trip), 3);
    smart->updateKeyAssets();
    model.setKeyAssetForCollection(smart);
    EXPECT_EQ(keyName(trip), QStringLiteral("f5"));
    defaults.removeObjectForKey(QStringLiteral("Sort Descending By Default"));
    defaults.removeObjectForKey(QStringLiteral("Sort Descending for %1").arg(trip));
    EXPECT_EQ(model.loadOneAlbum(album(trip)).size(), 3);

    // Later loads prune entries of albums that are gone, and the queue's half is announced.
    keys->setObject(nullptr, QStringLiteral("gone/L0/040"));
    counts->setObject(7, QStringLiteral("gone/L0/040"));
    QStringList announced;
    auto token = NSNotificationCenter::defaultCenter().addObserverForName(
        QStringLiteral("Key Assets Changed Notification"), nullptr, nullptr,
        [&](const NSNotification& note) { announced = note.userInfo.value(QStringLiteral("object")).toStringList(); });
    model.loadKeyAssetsForSmartAlbumsOnly(true);
    // Checked without a wait, so pruning must happen within the call. Only the announcement that
    // follows comes later, through the queue.
    EXPECT_FALSE(keys->objectForKey(QStringLiteral("gone/L0/040")));
    EXPECT_FALSE(counts->objectForKey(QStringLiteral("gone/L0/040")));
    ASSERT_TRUE(stepUntil([&] { return !announced.isEmpty(); }));
    // One identifier for each smart album, since the call asked for smart albums only.
    EXPECT_EQ(announced.size(), model.smartAlbums().size());
}

} // namespace
} // namespace lumora::test
