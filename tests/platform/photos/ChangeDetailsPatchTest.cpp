// Change details of a few touched assets are patched into the old result rather than fetched
// again. They must say exactly what a fresh fetch says: these tests compare them, for a table of
// changes, with an independent difference of the result against the same fetch run again.

#include "PhotosTestLibrary.h"

#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetChangeRequest.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHCollection.h"
#include "platform/photos/PHFetchQuery.h"
#include "platform/photos/PHLibraryDatabase.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/PHRecordList.h"
#include "platform/photos/tool/PhotosTool.h"

#include <QHash>
#include <QSet>
#include <QTextStream>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <mutex>

namespace {

// Collects the changes the library announces until a test asks for them. The mutex guards the
// list, so the announcement and the reading may happen on different threads.
struct Changes : PHPhotoLibraryChangeObserver {
    std::mutex mutex;
    QList<PHChangePtr> heard;
    void photoLibraryDidChange(const PHChangePtr& change) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        heard.append(change);
    }
    // Emptying the list under the same lock hands out a change once. A test that calls this after
    // a commit therefore sees nothing left over from the commit before.
    QList<PHChangePtr> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(heard, {});
    }
};

// Removed indexes count positions in the old result; inserted and changed indexes count positions
// in the new one. Mixing the two up would go unnoticed until something is inserted or removed
// ahead of the object.
struct Expected {
    QList<qsizetype> removed, inserted, changed;
    bool moves = false;
    // Tells whether change details should exist at all: when this is false, the library must
    // answer with null.
    bool any() const { return !removed.isEmpty() || !inserted.isEmpty() || !changed.isEmpty() || moves; }
};

// The difference from first principles: identifiers in and out, staying objects touched by the
// change or stored anew, and staying objects out of their old order.
Expected difference(const PHFetchResultBase& before, const PHFetchResultBase& after, const PHChange& change)
{
    Expected e;
    // Positions by identifier. A repeated identifier would keep its last position only, so the
    // comparison relies on a result holding an object once.
    QHash<QString, qsizetype> oldAt, newAt;
    for (qsizetype i = 0; i < before.count(); ++i)
        oldAt.insert(before.localIdentifierAtIndex(i), i);
    for (qsizetype i = 0; i < after.count(); ++i)
        newAt.insert(after.localIdentifierAtIndex(i), i);
    for (qsizetype i = 0; i < before.count(); ++i)
        if (!newAt.contains(before.localIdentifierAtIndex(i)))
            e.removed << i;
    // Starting at -1 means the first staying object cannot count as moved, as no old position is
    // smaller.
    qsizetype previousOld = -1;
    for (qsizetype i = 0; i < after.count(); ++i) {
        const QString id = after.localIdentifierAtIndex(i);
        // Inserted objects are left out of the order check because they have no old position;
        // previousOld stays as it was.
        if (!oldAt.contains(id)) {
            e.inserted << i;
            continue;
        }
        const qsizetype old = oldAt.value(id);
        // Staying objects must appear with rising old positions. From A B C to C A B the old
        // positions read 2, 0, 1, and 0 < 2 reports a move. From A B C to A X C they read 0, 2, so
        // a removal and an insertion alone are no move.
        e.moves = e.moves || old < previousOld;
        previousOld = old;
        // Touched objects are keyed by the part of the identifier before the first slash. An
        // object the change does not mention gives 0, meaning no flags.
        const unsigned touch = change.touchedObjects().value(id.section(QLatin1Char('/'), 0, 0));
        // The sequence comparison is needed besides the flags: a result fetched several commits
        // ago can differ in objects that the latest change does not list. The old sequence is read
        // at the old position, the new one at the new position.
        if ((touch & (PHChange::Updated | PHChange::ContentChanged)) || after.changeSequenceAtIndex(i) != before.changeSequenceAtIndex(old))
            e.changed << i;
    }
    return e;
}

// What a result's objects say, position by position.
QStringList contents(const PHFetchResultBase& result)
{
    QStringList out;
    for (qsizetype i = 0; i < result.count(); ++i) {
        // The change sequence is part of the text, so an outdated record shows up even if the
        // fields printed below agree. Collections fail the cast to an asset and are compared by
        // identifier and sequence alone.
        QString line = result.localIdentifierAtIndex(i) + QLatin1Char(' ') + QString::number(result.changeSequenceAtIndex(i));
        if (const auto asset = std::dynamic_pointer_cast<PHAsset>(result.objectAtIndexUntyped(i)))
            line += QStringLiteral(" fav=%1 hidden=%2 %3")
                        .arg(asset->isFavorite())
                        .arg(asset->isHidden())
                        .arg(asset->creationDate().toMSecsSinceEpoch());
        out << line;
    }
    return out;
}

// One registered result: how to fetch it, the result the owner keeps (replaced by each change's
// after-result) and one never replaced, which must get the whole difference since its fetch.
struct Watched {
    QString name;
    std::function<std::shared_ptr<PHFetchResultBase>()> fetch;
    // Asks a change for the details of a result. Both sides use base types so that asset and
    // collection fetches can sit in one list.
    std::function<std::shared_ptr<PHFetchResultChangeDetailsBase>(const PHChange&, const std::shared_ptr<PHFetchResultBase>&)>
        details;
    std::shared_ptr<PHFetchResultBase> kept;
    std::shared_ptr<PHFetchResultBase> stale;
};

// The caller names T because it cannot be deduced from the fetch. It must be the object type the
// fetch really returns, since the casts inside are unchecked.
template <typename T, typename Fetch>
Watched watch(const QString& name, Fetch fetch)
{
    Watched w;
    w.name = name;
    w.fetch = [fetch] { return std::static_pointer_cast<PHFetchResultBase>(fetch()); };
    // The base pointer is cast back to the typed result that the change needs. This holds for
    // later after-results too, as they come from the same typed call.
    w.details = [](const PHChange& change, const std::shared_ptr<PHFetchResultBase>& result) {
        const auto typed = std::static_pointer_cast<PHFetchResult<T>>(result);
        return std::static_pointer_cast<PHFetchResultChangeDetailsBase>(change.changeDetailsForFetchResult(typed));
    };
    // Both start as the same object and part once the test replaces the kept one. The fetch
    // function has to be set before this line.
    w.kept = w.fetch();
    w.stale = w.kept;
    return w;
}

PHFetchOptions sortedBy(const QString& key, bool ascending)
{
    PHFetchOptions options;
    options.setSortDescriptors({NSSortDescriptor::sortDescriptorWithKey(key, ascending)});
    return options;
}

// The result's fetch run again in full against the database, past the library's kept answers.
std::shared_ptr<PHFetchResultBase> fetchedWhole(const std::shared_ptr<PHFetchResultBase>& like)
{
    // The query is taken from the result itself, so the fresh fetch has the same conditions and
    // order without the caller repeating them.
    const auto query = like->fetchQuery();
    const auto library = PHPhotoLibrary::sharedPhotoLibrary();
    // Assets are fetched as records and other entities as objects, so each kind needs its own
    // call.
    if (query->entity == PHFetchQuery::Assets)
        return std::make_shared<PHFetchResultBase>(library->fetchAssetRecords(*query), query);
    return std::make_shared<PHFetchResultBase>(library->fetchObjects(*query), query);
}

// Call it after the change is committed and before the next one, because the fresh fetch reads the
// database as it stands now. The result passed in is the old state, and the expected difference is
// worked out without using the details under test.
void checkAgainstFetch(const PHChange& change, Watched& w, const std::shared_ptr<PHFetchResultBase>& result,
                       const char* which)
{
    SCOPED_TRACE(qPrintable(w.name + QLatin1Char(' ') + QLatin1String(which)));
    const auto fresh = fetchedWhole(result);
    const Expected expected = difference(*result, *fresh, change);
    const auto details = w.details(change, result);
    // Null details mean that nothing changed for this result, which must match the independent
    // difference both ways. The assertion leaves just this helper, so the caller goes on with its
    // other results.
    ASSERT_EQ(bool(details), expected.any()) << "details " << (details ? "given" : "missing");
    if (!details)
        return;
    EXPECT_EQ(details->removedIndexes(), expected.removed);
    EXPECT_EQ(details->insertedIndexes(), expected.inserted);
    EXPECT_EQ(details->changedIndexes(), expected.changed);
    EXPECT_EQ(details->hasMoves(), expected.moves);
    // Correct indexes are not enough: the after-result must also carry the new values, such as a
    // favourite mark or a date, in the right order.
    EXPECT_EQ(contents(*details->untypedResultAfter()), contents(*fresh));
}

// The same fetch through the public call, whose last answer the library keeps and patches.
void checkRememberedFetch(Watched& w)
{
    SCOPED_TRACE(qPrintable(w.name + QStringLiteral(" fetched through the library")));
    // The first side may come from the answer the library keeps; the second goes past it. If a
    // patch had missed something, the two texts would differ.
    const auto answer = w.fetch();
    EXPECT_EQ(contents(*answer), contents(*fetchedWhole(answer)));
}

// A library of 400 synthesized photos (dates in random order) and two albums, written by the
// tool, with its own connection for changes the tool has no command for.
class ChangeDetailsPatch : public ::testing::Test {
protected:
    // The order matters: the library is filled on disk first, then made the one in use, and the
    // observer is registered last so that the preparation is not taken for a test change.
    void SetUp() override
    {
        path = PhotosTestLibrary::makeEmptyLibrary(QStringLiteral("patch"));
        NSError error;
        ASSERT_TRUE(PhotosTool::makeSyntheticAssets(path, 400, &error)) << qPrintable(error.localizedDescription());
        PhotosTestLibrary::useLibrary(path);
        // The change table and the tests name photos by their index in this list. It is read once
        // and not updated, so an identifier keeps its index after the photo is moved, hidden or
        // deleted.
        const auto all = PHAsset::fetchAssetsWithOptions(nullptr);
        for (qsizetype i = 0; i < all->count(); ++i)
            ids << all->localIdentifierAtIndex(i);
        ASSERT_EQ(ids.size(), 400);
        albumA = PhotosTool::createAlbum(path, QStringLiteral("A"), QString(), &error);
        albumB = PhotosTool::createAlbum(path, QStringLiteral("B"), QString(), &error);
        // Album A gets every third photo, 134 in all; album B gets 1, 51, 101 and so on up to 351,
        // eight in all. Photo 51 is in both.
        QStringList inA, inB;
        for (int i = 0; i < 400; i += 3)
            inA.prepend(ids[i]); // newest first: the album's order is not the date order
        for (int i = 1; i < 400; i += 50)
            inB << ids[i];
        ASSERT_TRUE(PhotosTool::addToAlbum(path, albumA, inA, &error));
        ASSERT_TRUE(PhotosTool::addToAlbum(path, albumB, inB, &error));
        // The change table depends on this start: 10 has its mark removed later, 200 is a
        // favourite that gets hidden, and 30 is hidden and then shown again.
        ASSERT_TRUE(PhotosTool::setFavorite(path, {ids[10], ids[200]}, true, &error));
        ASSERT_TRUE(PhotosTool::setHidden(path, {ids[30]}, true, &error));
        library = PHPhotoLibrary::sharedPhotoLibrary();
        library->registerChangeObserver(changes);
        // Anything still pending from the preparation is fetched and thrown away here. Otherwise
        // the first case could hear more than its own change.
        library->checkForChanges();
        changes->take();
    }
    void TearDown() override
    {
        // GoogleTest also runs TearDown when an assertion ends SetUp early, and then the library
        // may not have been set yet.
        if (library)
            library->unregisterChangeObserver(changes);
    }

    std::shared_ptr<PHAssetCollection> collection(const QString& identifier)
    {
        return PHAssetCollection::fetchAssetCollectionsWithLocalIdentifiers({identifier}, nullptr)->firstObject();
    }
    std::shared_ptr<PHAssetCollection> smartAlbum(PHAssetCollectionSubtype subtype)
    {
        return PHAssetCollection::fetchAssetCollectionsWithType(PHAssetCollectionTypeSmartAlbum, subtype, nullptr)->firstObject();
    }

    // Must be called before the first change, because every watched result is fetched right here.
    // The list mixes orders, conditions, albums, identifiers and collections, so that one change
    // can be an update in one result, a removal in another and nothing in a third.
    QList<Watched> watchEverything()
    {
        // The lambdas below hold these album objects by value, so all later fetches use the albums
        // as they were at this moment.
        const auto a = collection(albumA);
        const auto favourites = smartAlbum(PHAssetCollectionSubtypeSmartAlbumFavorites);
        const auto hiddenAlbum = smartAlbum(PHAssetCollectionSubtypeSmartAlbumAllHidden);
        // Photo 30 starts out hidden and photo 300 gets a new date later, so the fetch by
        // identifier is affected by some of the changes too.
        const QStringList some{ids[5], ids[30], ids[77], ids[300]};
        QList<Watched> w;
        w << watch<PHAsset>(QStringLiteral("all, oldest first"), [] {
            const auto o = sortedBy(QStringLiteral("creationDate"), true);
            return PHAsset::fetchAssetsWithOptions(&o);
        });
        w << watch<PHAsset>(QStringLiteral("all, newest first"), [] {
            const auto o = sortedBy(QStringLiteral("creationDate"), false);
            return PHAsset::fetchAssetsWithOptions(&o);
        });
        w << watch<PHAsset>(QStringLiteral("all, own order"), [] { return PHAsset::fetchAssetsWithOptions(nullptr); });
        // Switching a favourite moves a photo between the two halves of this list. The identifier
        // as second key fixes the order among photos with the same mark.
        w << watch<PHAsset>(QStringLiteral("hidden too, by favourite then identifier"), [] {
            PHFetchOptions o;
            o.setIncludeHiddenAssets(true);
            o.setSortDescriptors({NSSortDescriptor::sortDescriptorWithKey(QStringLiteral("favorite"), false),
                                  NSSortDescriptor::sortDescriptorWithKey(QStringLiteral("localIdentifier"), true)});
            return PHAsset::fetchAssetsWithOptions(&o);
        });
        // Here the favourite mark decides membership, so switching it has to come out as an
        // insertion or a removal and not as an update.
        w << watch<PHAsset>(QStringLiteral("favourite predicate"), [] {
            auto o = sortedBy(QStringLiteral("modificationDate"), false);
            o.setPredicate(NSPredicate::equal(QStringLiteral("favorite"), true));
            return PHAsset::fetchAssetsWithOptions(&o);
        });
        w << watch<PHAsset>(QStringLiteral("album A, its order"), [a] { return PHAsset::fetchAssetsInAssetCollection(a, nullptr); });
        w << watch<PHAsset>(QStringLiteral("album A, newest first"), [a] {
            const auto o = sortedBy(QStringLiteral("creationDate"), false);
            return PHAsset::fetchAssetsInAssetCollection(a, &o);
        });
        w << watch<PHAsset>(QStringLiteral("favourites album"),
                            [favourites] { return PHAsset::fetchAssetsInAssetCollection(favourites, nullptr); });
        w << watch<PHAsset>(QStringLiteral("hidden album"),
                            [hiddenAlbum] { return PHAsset::fetchAssetsInAssetCollection(hiddenAlbum, nullptr); });
        w << watch<PHAsset>(QStringLiteral("by identifier"), [some] { return PHAsset::fetchAssetsWithLocalIdentifiers(some, nullptr); });
        w << watch<PHAssetCollection>(QStringLiteral("user albums"), [] {
            return PHAssetCollection::fetchAssetCollectionsWithType(PHAssetCollectionTypeAlbum, PHAssetCollectionSubtypeAny, nullptr);
        });
        w << watch<PHAssetCollection>(QStringLiteral("smart albums"), [] {
            return PHAssetCollection::fetchAssetCollectionsWithType(PHAssetCollectionTypeSmartAlbum, PHAssetCollectionSubtypeAny,
                                                                    nullptr);
        });
        w << watch<PHCollection>(QStringLiteral("top level"), [] { return PHCollection::fetchTopLevelUserCollectionsWithOptions(nullptr); });
        return w;
    }

    // A change the tool has no command for, written as another program would: the row and the
    // change sequence in one transaction.
    bool writeDirectly(const std::function<bool(PHLibraryDatabase&, NSError*)>& body)
    {
        NSError error;
        auto db = PHLibraryDatabase::open(path, false, &error);
        // If the database cannot be opened, the null pointer stops the expression before the
        // transaction and the caller gets false.
        return db && db->transaction([&](NSError* e) { return body(*db, e); }, &error);
    }
    bool setCreationDate(const QString& identifier, const QDateTime& date)
    {
        // The table stores the bare first part of the identifier, so whatever follows the first
        // slash is cut off.
        const QString uuid = identifier.section(QLatin1Char('/'), 0, 0);
        return writeDirectly([&](PHLibraryDatabase& db, NSError* e) {
            sqlite3_stmt* s = nullptr;
            sqlite3_prepare_v2(db.handle(), "UPDATE assets SET creation_date = ? WHERE uuid = ?", -1, &s, nullptr);
            const QByteArray u = uuid.toUtf8();
            sqlite3_bind_int64(s, 1, date.toMSecsSinceEpoch());
            sqlite3_bind_text(s, 2, u.constData(), int(u.size()), SQLITE_TRANSIENT);
            // An update that matches no row also ends in SQLITE_DONE, so the row count is checked
            // as well. If preparing failed, the statement is null and stepping it does not give
            // SQLITE_DONE, which leads to false too.
            const bool done = sqlite3_step(s) == SQLITE_DONE && sqlite3_changes(db.handle()) == 1;
            sqlite3_finalize(s);
            // The change is recorded only after the row was really updated, and inside the same
            // transaction, so neither is stored without the other.
            return done && db.recordChange(QStringLiteral("update"), QStringLiteral("asset"), uuid, e) > 0;
        });
    }
    // All dates go into one transaction, so several new photos still arrive as a single commit. An
    // empty album identifier leaves them outside any album.
    bool insertAssets(const QList<QDateTime>& dates, const QString& album)
    {
        return writeDirectly([&](PHLibraryDatabase& db, NSError* e) {
            QStringList added;
            for (const QDateTime& date : dates) {
                PHAssetRecord r;
                r.uuid = PHLocalIdentifier::newUUID();
                // The three dates are the same, so a new photo takes the matching place whichever
                // of them a result is sorted by.
                r.creationDate = r.modificationDate = r.addedDate = date;
                r.pixelWidth = r.pixelHeight = 100;
                QList<PHResourceRecord> none;
                if (!db.insertAsset(&r, &none, e))
                    return false;
                added << r.uuid;
            }
            return album.isEmpty() || db.addAssetsToCollection(album.section(QLatin1Char('/'), 0, 0), added, e);
        });
    }
    // One change to try: a name for the failure trace, and a function that makes the change and
    // returns false if it could not.
    struct Case {
        const char* name;
        std::function<bool()> apply;
    };
    // Favourites on and off, dates that move photos, hiding, deletion, insertion, album
    // membership and a rename, each one commit.
    QList<Case> changeCases()
    {
        // These dates are read when the table is built and copied into the lambdas, so moving
        // photos 6 and 300 later does not shift them. The dateOf calls inside the lambdas read the
        // date when their case runs.
        const QDateTime earliest = dateOf(0), latest = dateOf(399);
        // The cases build on one another in this order, as the library is not reset between them.
        // Photo 30, for example, becomes a favourite while hidden and so already has the mark when
        // it is shown again. Reordering changes what a case tests.
        return QList<Case>{
            {"favourite on", [=, this] { return PhotosTool::setFavorite(path, {ids[120]}, true, &error); }},
            {"favourite off", [=, this] { return PhotosTool::setFavorite(path, {ids[10]}, false, &error); }},
            {"favourite on, several at once", [=, this] { return PhotosTool::setFavorite(path, {ids[3], ids[4], ids[399]}, true, &error); }},
            {"favourite of a hidden photo", [=, this] { return PhotosTool::setFavorite(path, {ids[30]}, true, &error); }},
            {"date moves the photo to the end", [=, this] { return setCreationDate(ids[6], latest.addDays(3)); }},
            {"date moves an album photo to the start", [=, this] { return setCreationDate(ids[300], earliest.addDays(-3)); }},
            {"date changes in place", [=, this] { return setCreationDate(ids[150], dateOf(150).addMSecs(1)); }},
            {"hidden", [=, this] { return PhotosTool::setHidden(path, {ids[9], ids[200]}, true, &error); }},
            {"shown again", [=, this] { return PhotosTool::setHidden(path, {ids[30]}, false, &error); }},
            {"deleted", [=, this] {
                 // The photos are fetched first because the request takes objects, not
                 // identifiers. Photo 12 is in album A and 51 in both albums, so the deletion also
                 // has to reach the album results.
                 const auto gone = PHAsset::fetchAssetsWithLocalIdentifiers({ids[12], ids[51]}, nullptr);
                 return library->performChangesAndWait([gone] { PHAssetChangeRequest::deleteAssets(gone->allObjects()); }, &error);
             }},
            {"inserted", [=, this] { return insertAssets({dateOf(100).addSecs(1), latest.addDays(10)}, QString()); }},
            {"inserted into an album", [=, this] { return insertAssets({dateOf(200).addSecs(-1)}, albumA); }},
            {"added to an album at its start", [=, this] { return PhotosTool::insertIntoAlbum(path, albumA, {ids[7]}, 0, &error); }},
            {"album renamed", [this] {
                 // The command writes to these strings instead of the test's own output; success
                 // is judged by the return value 0.
                 QString out, err;
                 QTextStream o(&out), e(&err);
                 return PhotosTool::run({QStringLiteral("--library"), path, QStringLiteral("rename"), albumB, QStringLiteral("B2")}, o, e) == 0;
             }},
        };
    }

    // The photo must still exist, since the first object is used unchecked. Photo 200 is already
    // hidden when its date is asked for, which works because a fetch by identifier returns hidden
    // photos as well.
    QDateTime dateOf(int i) { return PHAsset::fetchAssetsWithLocalIdentifiers({ids[i]}, nullptr)->firstObject()->creationDate(); }

    QString path, albumA, albumB;
    NSError error;
    QStringList ids;
    PHPhotoLibraryPtr library;
    std::shared_ptr<Changes> changes = std::make_shared<Changes>();
};

} // namespace

TEST_F(ChangeDetailsPatch, EveryChangeGivesTheDetailsOfAFetchRunAgain)
{
    // Fetched ahead of all changes, so that the stale results really date from before the first
    // case.
    QList<Watched> watched = watchEverything();
    const QList<Case> cases = changeCases();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.apply()) << qPrintable(error.localizedDescription());
        library->checkForChanges();
        const QList<PHChangePtr> heard = changes->take();
        // A case is one commit and must be announced exactly once. Hearing none or two would make
        // the comparison with a single change meaningless.
        ASSERT_EQ(heard.size(), 1);
        const PHChange& change = *heard.first();
        for (Watched& w : watched) {
            checkAgainstFetch(change, w, w.kept, "kept up to date");
            // This result has to collect the differences of all cases so far. When photo 10 loses
            // its mark in the second case, photo 120 from the first must still be listed.
            checkAgainstFetch(change, w, w.stale, "fetched before every change");
            // Runs after the checks, which need the old result. Without details the kept result is
            // still right and stays; otherwise the after-result becomes the base for the next
            // case, so a wrong patch would carry on into later checks.
            if (const auto details = w.details(change, w.kept))
                w.kept = details->untypedResultAfter();
            checkRememberedFetch(w);
        }
    }
}

TEST_F(ChangeDetailsPatch, SmartAlbumCountsAndDatesFollowEveryChange)
{
    for (const Case& c : changeCases()) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.apply()) << qPrintable(error.localizedDescription());
        library->checkForChanges();
        const auto albums = PHAssetCollection::fetchAssetCollectionsWithType(PHAssetCollectionTypeSmartAlbum,
                                                                             PHAssetCollectionSubtypeAny, nullptr);
        // Makes sure the loop below has albums to look at, since an empty list would pass without
        // checking anything.
        ASSERT_GT(albums->count(), 10);
        for (const auto& album : *albums) {
            SCOPED_TRACE(qPrintable(album->localizedTitle()));
            // The album's own fetch, through its condition in the database.
            const auto members = PHAsset::fetchAssetsInAssetCollection(album, nullptr);
            // An album without members leaves both dates invalid, and the album must then report
            // invalid dates as well.
            QDateTime first, last;
            for (const auto& asset : *members) {
                // The validity test is needed for the first member: Qt orders an invalid date
                // before all valid ones, so the comparison alone would not set the earliest date.
                if (!first.isValid() || asset->creationDate() < first)
                    first = asset->creationDate();
                if (!last.isValid() || asset->creationDate() > last)
                    last = asset->creationDate();
            }
            EXPECT_EQ(album->estimatedAssetCount(), members->count());
            EXPECT_EQ(album->startDate(), first);
            EXPECT_EQ(album->endDate(), last);
        }
    }
}

TEST(PhotosRecordList, RunsSharedAcrossManyPatchesReadAsOneArray)
{
    auto base = std::make_shared<std::vector<PHAssetRecord>>();
    // Row numbers 0 to 999 equal the positions at first, so a misplaced record can be told from
    // its number.
    for (qint64 i = 0; i < 1000; ++i) {
        base->emplace_back();
        base->back().rowID = i;
    }
    PHRecordList list{PHAssetRecordsPtr(base)};
    std::vector<qint64> expected;
    for (const PHAssetRecord& r : *base)
        expected.push_back(r.rowID);
    // Each round replaces one record in the middle, as a patch does; far past the point where
    // the runs are copied back into one array.
    for (qint64 round = 0; round < 600; ++round) {
        // As 999 is 27 * 37, the positions run 0, 37, 74 up to 962 and start again after 27
        // rounds, so records already replaced are replaced again. Position 0 also covers an empty
        // front range.
        const size_t at = size_t((round * 37) % 999);
        PHRecordList::Builder builder;
        // Ranges leave out their end: records 0 to at - 1, the new one, then at + 1 to the last.
        // The size stays at 1000.
        builder.appendRange(list, 0, at);
        PHAssetRecord fresh;
        // Numbers from 10000 up cannot clash with the original 0 to 999, and the round makes them
        // unique, so a leftover from an earlier round is noticed.
        fresh.rowID = 10000 + round;
        builder.append(fresh);
        builder.appendRange(list, at + 1, list.size());
        list = builder.finish();
        expected[at] = fresh.rowID;
        // Checked in every round, because a limit exceeded halfway could be hidden again by the
        // time the loop ends.
        ASSERT_LE(list.runCount(), 257u);
    }
    ASSERT_EQ(list.size(), expected.size());
    // Indexing and walking are two separate ways through the list, so both are compared with the
    // plain array.
    std::vector<qint64> read, walked;
    for (size_t i = 0; i < list.size(); ++i)
        read.push_back(list[i].rowID);
    list.forEach([&](const PHAssetRecord& r, size_t) { walked.push_back(r.rowID); });
    EXPECT_EQ(read, expected);
    EXPECT_EQ(walked, expected);
}

TEST_F(ChangeDetailsPatch, ManyIdentifiersAnswerAsTheDatabaseDoes)
{
    // Out of date order, with a hidden photo, a repeat, a deleted photo, an unknown asset and
    // an album's identifier among them.
    QStringList asked;
    // Takes the odd indexes from 399 down to 1, which is 200 photos. Of the extras, 399 is the
    // repeat, 30 is the hidden photo and 12 is deleted below, so 30 alone adds to the count.
    for (int i = 399; i >= 0; i -= 2)
        asked << ids[i];
    asked << ids[30] << ids[399] << ids[12] << QStringLiteral("00000000-0000-0000-0000-000000000000/L0/001") << albumA;
    // Has to be fetched while photo 12 still exists, as the deletion needs its object.
    const auto gone = PHAsset::fetchAssetsWithLocalIdentifiers({ids[12]}, nullptr);
    ASSERT_TRUE(library->performChangesAndWait([gone] { PHAssetChangeRequest::deleteAssets(gone->allObjects()); }, &error));
    ASSERT_TRUE(PhotosTool::setFavorite(path, {ids[1]}, true, &error)); // the library-wide answer is patched first
    library->checkForChanges();
    // The favourite mark has just two values, so sorting by it leaves long runs of ties. Their
    // order must also match the database's answer.
    const QList<PHFetchOptions> options{PHFetchOptions(), sortedBy(QStringLiteral("creationDate"), false),
                                        sortedBy(QStringLiteral("favorite"), true)};
    for (const PHFetchOptions& o : options) {
        const auto answer = PHAsset::fetchAssetsWithLocalIdentifiers(asked, &o);
        SCOPED_TRACE(o.sortDescriptors().isEmpty() ? "in the order asked" : qPrintable(o.sortDescriptors().first().key));
        EXPECT_EQ(answer->count(), 201); // the 200 asked for once, and the hidden one
        EXPECT_EQ(contents(*answer), contents(*fetchedWhole(answer)));
    }
}
