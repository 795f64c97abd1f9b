#include "MetadataStoreFixture.h"

#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/BrowserFilter.h"
#include "LumoraExtension/library/FBMetadataDBManager.h"
#include "LumoraExtension/library/FileIdentifier.h"
#include "LumoraExtension/library/PHMetadataDBManager.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/RatingDateNameFilters.h"
#include "LumoraExtension/library/SQLDatabase.h"
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/EditModel.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSURLTags.h"
#include "platform/foundation/NSUndoManager.h"
#include "platform/photos/PHAsset.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

using namespace lumora::test;

namespace {

struct Recorded {
    QStringList names;
    QList<QVariantMap> userInfos;
};

// Records the notifications of the manager while alive.
class NotificationRecorder {
public:
    NotificationRecorder()
    {
        for (const char* name : {"Ratings Changed Notification", "Flag Changed Notification", "Tags Changed Notification",
                                 "Undo State Changed Notification"}) {
            m_tokens.append(NSNotificationCenter::defaultCenter().addObserverForName(
                QString::fromLatin1(name), nullptr, nullptr, [this](const NSNotification& n) {
                    recorded.names.append(n.name);
                    recorded.userInfos.append(n.userInfo);
                }));
        }
    }
    int count(const QString& name) const { return int(recorded.names.count(name)); }
    Recorded recorded;

private:
    QList<NSObserverToken> m_tokens;
};

std::shared_ptr<PHAsset> libraryPhoto(const QString& uuid)
{
    PHAssetRecord record;
    record.uuid = uuid;
    return std::make_shared<PHAsset>(record);
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

} // namespace

using AssetMetadata = MetadataStoreTest;

TEST(ChangeRating, StepRuleTable)
{
    const struct {
        qint64 tag, current, expected;
    } cases[] = {{10, 5, 5}, {-10, 0, -1}, {-10, -1, -1}, {10, -1, 0}, {3, -1, 3}, {7, 4, 4}, {-1, 4, -1}, {0, 3, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(changeRating(c.tag, c.current), c.expected) << c.tag << " on " << c.current;
}

// Each change is one undo step with its name and notifications; undo and redo give every
// asset its own value back.
TEST_F(AssetMetadata, ChangesAreOneUndoStepWithOwnValues)
{
    const auto a = fileAsset(QStringLiteral("a.jpg"));
    const auto b = fileAsset(QStringLiteral("b.jpg"));
    const auto c = fileAsset(QStringLiteral("c.jpg"));
    const AssetList assets{a, b, c};
    NSError probe;
    if (!setTagNamesForPath(a->url().toLocalFile(), {QStringLiteral("probe")}, &probe) && probe.code() == ENOTSUP)
        GTEST_SKIP() << "the test folder's file system keeps no user attributes (tmpfs?)";
    setTagNamesForPath(a->url().toLocalFile(), {});

    struct Case {
        const char* action;
        const char* notification;
        std::function<void()> before;
        std::function<void(NSUndoManager*)> change;
        std::function<QString(const std::shared_ptr<PHURLAsset>&)> read;
        QStringList original, changed;
    };
    const auto tagsOf = [](const std::shared_ptr<PHURLAsset>& asset) {
        return tagNamesForPath(asset->url().toLocalFile()).join(QLatin1Char('+'));
    };
    const Case cases[] = {
        {"Change Rating", "Ratings Changed Notification",
         [&] { PHAssetOV::setRating(a, 1); PHAssetOV::setRating(b, -1); PHAssetOV::setRating(c, 0); },
         [&](NSUndoManager* um) { manager()->changeRatingWithTag(10, assets, um, nullptr); },
         [](const std::shared_ptr<PHURLAsset>& x) { return QString::number(PHAssetOV::rating(x)); },
         {"1", "-1", "0"}, {"2", "0", "1"}},
        {"Change Flagging", "Flag Changed Notification",
         [&] { PHAssetOV::setFlagged(a, true); PHAssetOV::setFlagged(b, false); PHAssetOV::setFlagged(c, true); },
         [&](NSUndoManager* um) { manager()->changeFlag(false, assets, um, nullptr); },
         [](const std::shared_ptr<PHURLAsset>& x) { return QString::number(PHAssetOV::flagged(x)); },
         {"1", "0", "1"}, {"0", "0", "0"}},
        {"Change Tag", "Tags Changed Notification",
         [&] {
             a->setTags({QStringLiteral("Red")});
             setTagNamesForPath(a->url().toLocalFile(), {QStringLiteral("Red")});
             c->setTags({QStringLiteral("Blue"), QStringLiteral("Red")});
             setTagNamesForPath(c->url().toLocalFile(), c->tags());
         },
         [&](NSUndoManager* um) { manager()->changeTag(QStringLiteral("Red"), false, assets, um, nullptr); },
         tagsOf, {"Red", "", "Blue+Red"}, {"Red", "Red", "Blue+Red"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.action);
        k.before();
        NSUndoManager undo;
        NotificationRecorder recorder;
        k.change(&undo);
        dispatch_main_queue_drain(); // the event's undo group closes
        EXPECT_EQ(undo.undoActionName(), QString::fromLatin1(k.action));
        EXPECT_EQ(recorder.count(QString::fromLatin1(k.notification)), 1);
        ASSERT_EQ(recorder.count(QStringLiteral("Undo State Changed Notification")), 1);
        const int undoIndex = int(recorder.recorded.names.indexOf(QStringLiteral("Undo State Changed Notification")));
        EXPECT_EQ(recorder.recorded.userInfos.at(undoIndex).value(QStringLiteral("changeType")).toString(), QStringLiteral("metadata"));
        EXPECT_EQ((QStringList{k.read(a), k.read(b), k.read(c)}), k.changed);
        undo.undo();
        EXPECT_EQ((QStringList{k.read(a), k.read(b), k.read(c)}), k.original);
        undo.redo();
        EXPECT_EQ((QStringList{k.read(a), k.read(b), k.read(c)}), k.changed);
        EXPECT_EQ(recorder.count(QString::fromLatin1(k.notification)), 3);
        EXPECT_EQ(recorder.count(QStringLiteral("Undo State Changed Notification")), 1);
    }
}

TEST_F(AssetMetadata, DeletedFileAndEmptySelection)
{
    const auto a = fileAsset(QStringLiteral("a.jpg"));
    const auto b = fileAsset(QStringLiteral("b.jpg"));
    const auto c = fileAsset(QStringLiteral("c.jpg"));
    PHAssetOV::setRating(a, 1);
    PHAssetOV::setRating(c, 3);
    QFile::remove(b->url().toLocalFile());
    NSUndoManager undo;
    NotificationRecorder recorder;
    manager()->changeRatingWithTag(10, {a, b, c}, &undo, nullptr);
    dispatch_main_queue_drain();
    EXPECT_EQ(PHAssetOV::rating(a), 2);
    EXPECT_EQ(PHAssetOV::rating(c), 4);
    ASSERT_EQ(recorder.recorded.names.value(0), QStringLiteral("Ratings Changed Notification"));
    EXPECT_EQ(recorder.recorded.userInfos.value(0).value(QStringLiteral("assets")).toList().size(), 2);
    undo.undo();
    EXPECT_EQ(PHAssetOV::rating(a), 1);
    EXPECT_EQ(PHAssetOV::rating(c), 3);

    NSUndoManager untouched;
    NotificationRecorder none;
    manager()->changeFlag(true, {}, &untouched, nullptr);
    dispatch_main_queue_drain();
    EXPECT_TRUE(none.recorded.names.isEmpty());
    EXPECT_FALSE(untouched.canUndo());
}

TEST_F(AssetMetadata, LibraryPhotoRatingsLiveInTheirSets)
{
    auto photos = manager()->phMetadataDBManager();
    ASSERT_TRUE(photos);
    const auto A = libraryPhoto(QStringLiteral("A"));
    const auto B = libraryPhoto(QStringLiteral("B"));
    const auto C = libraryPhoto(QStringLiteral("C"));
    NSUndoManager undo;
    int completed = 0;
    manager()->changeRatingWithTag(3, {A, C}, &undo, [&](const std::shared_ptr<PHAsset>&, const QVariant&) { ++completed; });
    manager()->changeRatingWithTag(1, {B}, &undo, [&](const std::shared_ptr<PHAsset>&, const QVariant&) { ++completed; });
    manager()->changeRatingWithTag(0, {C}, &undo, [&](const std::shared_ptr<PHAsset>&, const QVariant&) { ++completed; });
    ASSERT_TRUE(waitFor([&] { return completed == 4; }));
    EXPECT_EQ(PHAssetOV::rating(A), 3);
    EXPECT_EQ(PHAssetOV::rating(B), 1);
    EXPECT_EQ(PHAssetOV::rating(C), 0);
    EXPECT_TRUE(photos->shouldSuppressChangeForAsset(A));

    const QStringList ids{A->localIdentifier(), B->localIdentifier(), C->localIdentifier()};
    const QHash<QString, std::shared_ptr<PHAsset>> dict{{ids[0], A}, {ids[1], B}, {ids[2], C}};
    const struct {
        quint64 op;
        qint64 value;
        QSet<QString> expected;
    } cases[] = {
        {3, 3, {ids[0]}},                 // at least 3: unrated excluded
        {0, 3, {ids[1], ids[2]}},         // below 3: the unrated photo passes
        {4, 0, {ids[2]}},                 // unrated only
        {5, 3, {ids[1], ids[2]}},         // not 3
        {99, 3, {}},                      // a stored code without meaning passes nothing
    };
    for (const auto& c : cases) {
        auto filter = std::make_shared<RatingFilter>();
        filter->setEnabled(true);
        filter->setOperatorCode(c.op);
        filter->setRatingToCompare(c.value);
        const auto result = manager()->matchAssetIdentifiersNow(ids, dict, photos, {filter}, false);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, c.expected) << "operator " << c.op << " value " << c.value;
    }
    EXPECT_TRUE(m_alerts->messages.isEmpty());
}

TEST_F(AssetMetadata, FilterCombinationWaitsForStartUp)
{
    const auto a = fileAsset(QStringLiteral("a.jpg"));
    const auto b = fileAsset(QStringLiteral("b.jpg"));
    const auto c = fileAsset(QStringLiteral("c.jpg"));
    auto store = manager();
    // Issued before the start-up tasks have begun.
    const auto flag = std::make_shared<FlagFilter>();
    flag->setEnabled(true);
    bool startedFirst = false;
    bool done = false;
    store->matchAssets({a, b, c}, {flag}, false, [&](const AssetList&) {
        startedFirst = store->startupTasksBegun();
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_TRUE(startedFirst);

    PHAssetOV::setFlagged(a, true);
    PHAssetOV::setFlagged(b, true);
    for (const auto& asset : {b, c}) {
        auto entry = store->fbMetadataManager()->metadataForAsset(asset);
        entry->setAdjusted(true);
        store->fbMetadataManager()->updateMetadataCacheEntry(entry);
    }
    const auto adjusted = std::make_shared<AdjustmentFilter>();
    adjusted->setEnabled(true);
    const QStringList ids{identifierForAsset(a), identifierForAsset(b), identifierForAsset(c)};
    const auto files = store->fbMetadataManager();
    EXPECT_EQ(*store->matchAssetIdentifiersNow(ids, {}, files, {flag, adjusted}, false), (QSet<QString>{ids[1]}));
    EXPECT_EQ(*store->matchAssetIdentifiersNow(ids, {}, files, {flag, adjusted}, true), (QSet<QString>{ids[0], ids[1], ids[2]}));
    const auto off = std::make_shared<FlagFilter>();
    EXPECT_FALSE(store->matchAssetIdentifiersNow(ids, {}, files, {off}, false).has_value());
}

TEST_F(AssetMetadata, ReconnectCopiesMovesAndKeepsSameIdentifier)
{
    auto store = manager();
    const auto old = fileAsset(QStringLiteral("old/IMG_1.jpg"));
    PHAssetOV::setRating(old, 4);
    const QString oldID = identifierForAsset(old);
    const QString oldDocument = EditDocument::fullEditDocumentPathForIdentifier(oldID);
    writeFile(oldDocument, "document");

    const auto run = [&](const QHash<QString, QString>& dictionary, bool copy) {
        qint64 count = -1;
        store->reconnectWithDictionary(dictionary, copy, [&](qint64 n) { count = n; });
        waitFor([&] { return count >= 0; });
        return count;
    };
    const QString copied = makeFile(QStringLiteral("new/IMG_1 copy.jpg"));
    EXPECT_EQ(run({{copied, oldID}}, true), 1);
    const auto copiedAsset = PHURLAsset::assetWithURL(QUrl::fromLocalFile(copied));
    EXPECT_EQ(PHAssetOV::rating(copiedAsset), 4);
    EXPECT_EQ(PHAssetOV::rating(old), 4);
    EXPECT_EQ(readAll(EditDocument::fullEditDocumentPathForIdentifier(identifierForAsset(copiedAsset))), "document");
    EXPECT_TRUE(QFileInfo::exists(oldDocument));

    const QString moved = makeFile(QStringLiteral("new/IMG_1 moved.jpg"));
    EXPECT_EQ(run({{moved, oldID}}, false), 1);
    EXPECT_EQ(PHAssetOV::rating(PHURLAsset::assetWithURL(QUrl::fromLocalFile(moved))), 4);
    EXPECT_EQ(store->fbMetadataManager()->databaseIDForAsset(old), 0);
    EXPECT_FALSE(QFileInfo::exists(oldDocument));

    // The same file moved within its volume keeps its identifier: its record and document stay.
    const auto same = fileAsset(QStringLiteral("here/IMG_2.jpg"));
    PHAssetOV::setRating(same, 2);
    const QString sameID = identifierForAsset(same);
    writeFile(EditDocument::fullEditDocumentPathForIdentifier(sameID), "kept");
    const QString there = QFileInfo(same->url().toLocalFile()).absolutePath() + QStringLiteral("/../IMG_2.jpg");
    ASSERT_TRUE(QFile::rename(same->url().toLocalFile(), there));
    EXPECT_EQ(identifierForFullFilePath(there), sameID);
    EXPECT_EQ(run({{QFileInfo(there).absoluteFilePath(), sameID}}, false), 1);
    const auto back = std::dynamic_pointer_cast<FBMetadataCacheEntry>(
        store->fbMetadataManager()->metadataForAsset(PHURLAsset::assetWithURL(QUrl::fromLocalFile(there)), false));
    EXPECT_EQ(back->rating(), 2);
    EXPECT_EQ(back->filePath, QFileInfo(there).absoluteFilePath());
    EXPECT_EQ(readAll(EditDocument::fullEditDocumentPathForIdentifier(sameID)), "kept");
}

// Moving a record whose edit document cannot be copied (here a folder stands where the copy
// goes, as a full disk or a locked folder would refuse it): the old record and its document
// stay, no new record claims edits it does not have, and the person is told which file.
TEST_F(AssetMetadata, ReconnectKeepsTheOldRecordWhenItsEditsCannotBeCopied)
{
    auto store = manager();
    const auto old = fileAsset(QStringLiteral("old/IMG_7.jpg"));
    PHAssetOV::setRating(old, 5);
    {
        auto entry = store->fbMetadataManager()->metadataForAsset(old);
        entry->setAdjusted(true);
        store->fbMetadataManager()->updateMetadataCacheEntry(entry);
    }
    const QString oldID = identifierForAsset(old);
    const QString oldDocument = EditDocument::fullEditDocumentPathForIdentifier(oldID);
    writeFile(oldDocument, "the edits");
    const QString moved = makeFile(QStringLiteral("new/IMG_7 moved.jpg"));
    const QString newID = identifierForFullFilePath(moved);
    ASSERT_TRUE(QDir().mkpath(EditDocument::fullEditDocumentPathForIdentifier(newID)));

    qint64 count = -1;
    store->reconnectWithDictionary({{moved, oldID}}, false, [&](qint64 n) { count = n; });
    ASSERT_TRUE(waitFor([&] { return count >= 0; }));
    EXPECT_EQ(count, 0);
    EXPECT_NE(store->fbMetadataManager()->databaseIDForAsset(old), 0);
    EXPECT_EQ(PHAssetOV::rating(old), 5);
    EXPECT_EQ(readAll(oldDocument), "the edits");
    EXPECT_FALSE(store->fbMetadataManager()->hasEntryForIdentifier(newID));
    ASSERT_TRUE(waitFor([&] { return !m_alerts->messages.isEmpty(); }));
    ASSERT_EQ(m_alerts->messages.size(), 1);
    EXPECT_TRUE(m_alerts->messages.first().contains(QStringLiteral("IMG_7 moved.jpg"))) << qPrintable(m_alerts->messages.first());
}

TEST_F(AssetMetadata, MoveOrCopyItemNeverLosesTheFile)
{
    const QString source = makeFile(QStringLiteral("s.jpg"), "source");
    const QString target = makeFile(QStringLiteral("t.jpg"), "target");
    EXPECT_TRUE(AssetMetadataManager::moveOrCopyItem(source, source, true).isNull());
    EXPECT_EQ(readAll(source), "source");
    EXPECT_TRUE(AssetMetadataManager::moveOrCopyItem(source, target, true).isNull());
    EXPECT_EQ(readAll(target), "source");
    const QString folder = QFileInfo(source).absolutePath();
    EXPECT_FALSE(AssetMetadataManager::moveOrCopyItem(source, folder, true).isNull());
    EXPECT_TRUE(AssetMetadataManager::moveOrCopyItem(home() + QStringLiteral("/missing"), target, false).isNull());
    EXPECT_EQ(readAll(target), "source");
}

// The edited state is stored and announced only when it really changes.
TEST_F(AssetMetadata, AdjustmentStateIsAnnouncedOnlyWhenItChanges)
{
    const auto asset = fileAsset(QStringLiteral("edited.jpg"));
    QList<QVariantMap> posted;
    const NSObserverToken token = NSNotificationCenter::defaultCenter().addObserverForName(
        QStringLiteral("Adjustment State Changed Notification"), nullptr, nullptr,
        [&posted](const NSNotification& n) { posted.append(n.userInfo); });
    EditModel turned;
    turned.rotate(90);
    const QByteArray edited = turned.adjustmentData();
    ASSERT_FALSE(edited.isEmpty());

    const struct {
        const char* step;
        std::optional<QByteArray> data; // none: a document never edited
        bool checkAdjusted;
        bool adjustedAfter, announced;
    } steps[] = {
        {"never edited", std::nullopt, true, false, false},
        {"edits at their defaults", QByteArray(""), true, false, false},
        {"a real edit", edited, true, true, true},
        {"the same edit saved again", edited, true, true, false},
        {"not asked to check", QByteArray(""), false, true, false},
        {"edits undone", QByteArray(""), true, false, true},
        {"unreadable data reads as unedited", QByteArray("not an archive"), true, false, false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        posted.clear();
        auto document = std::make_shared<EditDocument>();
        document->setVersion(EditDocument::kCurrentFormatVersion);
        if (s.data)
            document->setAdjustmentData(*s.data);
        manager()->storeSignatureForAsset(asset, s.checkAdjusted, document, false);
        dispatch_main_queue_drain();
        EXPECT_EQ(manager()->assetIsAdjusted(asset), s.adjustedAfter);
        ASSERT_EQ(posted.size(), s.announced ? 1 : 0);
        if (s.announced) {
            const QVariantList assets = posted.first().value(QStringLiteral("assets")).toList();
            ASSERT_EQ(assets.size(), 1);
            EXPECT_EQ(assets.first().value<NSObjectPtr>(), std::static_pointer_cast<NSObject>(asset));
        }
        EXPECT_EQ(document->dbID(), manager()->databaseIDForAsset(asset)) << "the document learns its row";
    }
    // The state is the database's, not the process's.
    reopen();
    EXPECT_FALSE(manager()->assetIsAdjusted(asset));
    NSNotificationCenter::defaultCenter().removeObserver(token);
}

// Old-scheme documents ("<signature>.dat" in Documents) move to the file's identifier, with
// their previews, once; nothing is ever moved over a document that already exists.
TEST_F(AssetMetadata, LegacyDocumentsMoveToTheIdentifierOnce)
{
    const QString documents = stringByExpandingTildeInPath(QStringLiteral("~/Documents"));
    const auto legacy = [&](const QString& signature) { return QDir(documents).filePath(signature + QStringLiteral(".dat")); };
    const auto previewOf = [](const QString& path) {
        return QFileInfo(path).absolutePath() + QLatin1Char('/') + QFileInfo(path).completeBaseName() + QStringLiteral(".jpg");
    };
    writeFile(legacy(QStringLiteral("counted")), "present before start-up, so the store looks for old documents");

    const struct {
        const char* name;
        bool original, document, preview, checked, occupied, force;
        bool answer, moved;
    } cases[] = {
        {"document and preview move", true, true, true, false, false, false, true, true},
        {"a document without preview", true, true, false, false, false, false, true, true},
        {"the original is gone", false, true, true, false, false, false, true, false},
        {"already checked", true, true, true, true, false, false, true, false},
        {"already checked, forced", true, true, true, true, false, true, true, true},
        {"the old document is gone", true, false, false, false, false, false, false, false},
        {"a document already at the new name", true, true, true, false, true, false, false, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString signature = QStringLiteral("SIG%1").arg(++n);
        const auto asset = fileAsset(QStringLiteral("legacy/IMG_%1.jpg").arg(n));
        const QString original = asset->url().toLocalFile();
        auto files = manager()->fbMetadataManager();
        auto record = std::dynamic_pointer_cast<FBMetadataCacheEntry>(files->metadataForAsset(asset));
        record->assetSignature = c.checked ? QStringLiteral("checked") : kAssetSignatureNotChecked;
        ASSERT_TRUE(files->updateMetadataCacheEntry(record));
        const QString oldPath = legacy(signature);
        if (c.document)
            writeFile(oldPath, "legacy document");
        if (c.preview)
            writeFile(previewOf(oldPath), "legacy preview");
        const QString newPath = QDir(documents).filePath(EditDocument::editDocumentFileNameForAsset(asset));
        if (c.occupied)
            writeFile(newPath, "newer document");
        if (!c.original)
            QFile::remove(original);

        EXPECT_EQ(manager()->processDocumentForOriginalFile(original, oldPath, c.force), c.answer);
        const auto after = std::dynamic_pointer_cast<FBMetadataCacheEntry>(files->metadataForAsset(asset, false));
        if (c.moved) {
            EXPECT_FALSE(QFileInfo::exists(oldPath));
            EXPECT_EQ(readAll(newPath), "legacy document");
            EXPECT_EQ(readAll(previewOf(newPath)), c.preview ? QByteArray("legacy preview") : QByteArray());
            ASSERT_TRUE(after);
            EXPECT_EQ(after->assetSignature, signature);
        } else {
            EXPECT_EQ(QFileInfo::exists(oldPath), c.document);
            EXPECT_EQ(readAll(newPath), c.occupied ? QByteArray("newer document") : QByteArray());
            if (c.preview) {
                EXPECT_EQ(readAll(previewOf(oldPath)), "legacy preview");
            }
            if (after) {
                EXPECT_EQ(after->assetSignature, c.checked ? QStringLiteral("checked") : kAssetSignatureNotChecked);
            }
        }
    }
}

// A rating command over many files commits once: the log grows by a few pages, not by one
// commit per file, and every row is stored by the time the change is announced.
TEST_F(AssetMetadata, ACommandOverManyFilesIsStoredInOneTransactionBeforeItIsAnnounced)
{
    const auto files = manager()->fbMetadataManager();
    AssetList assets;
    for (int i = 0; i < 300; ++i)
        assets.append(fileAsset(QStringLiteral("IMG_%1.jpg").arg(i)));
    {
        SQLDatabase raw(files->dbPath());
        ASSERT_TRUE(raw.open());
        ASSERT_TRUE(raw.checkpoint());
    }
    const auto storedWithRating = [&](int rating) {
        SQLDatabase raw(files->dbPath());
        if (!raw.open())
            return -1;
        auto rs = raw.executeQuery(QStringLiteral("select count(*) as n from assets where rating = ?"), {rating});
        return rs && rs->next() ? rs->intForColumn(QStringLiteral("n")) : -1;
    };
    int storedWhenAnnounced = -1;
    const auto token = NSNotificationCenter::defaultCenter().addObserverForName(
        QStringLiteral("Ratings Changed Notification"), nullptr, nullptr,
        [&](const NSNotification&) { storedWhenAnnounced = storedWithRating(4); });
    NSUndoManager undo;
    manager()->changeRatingWithTag(4, assets, &undo, nullptr);
    NSNotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(storedWhenAnnounced, 300);
    const qint64 walFrames = (QFileInfo(files->dbPath() + QStringLiteral("-wal")).size() - 32) / (4096 + 24);
    EXPECT_LT(walFrames, 30) << "one transaction, not one per file";
    dispatch_main_queue_drain();
    undo.undo();
    EXPECT_EQ(storedWithRating(4), 0);
    EXPECT_EQ(PHAssetOV::rating(assets.at(123)), 0);
}
