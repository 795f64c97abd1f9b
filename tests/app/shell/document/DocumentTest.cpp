/*
 * Checks what a Document keeps when it is archived, decoded and copied. The helpers form a round
 * trip: archive produces keyed-archive bytes, editedArchive changes their property list, and
 * decode reads bytes back, so tests can supply missing or wrongly typed fields. The class has to
 * be registered before decoding, which both the fixture and decode see to. Encoding also changes
 * the live document, pruning and sorting its expand lists. Bad fields are gathered in
 * decodingIssues while the rest of the document still loads.
 */
#include "app/library/CollectionSelection.h"
#include "app/shell/document/Document.h"
#include "tests/app/shell/document/DocumentTestSupport.h"

#include "LumoraExtension/foundation/Utilities.h"
#include "platform/foundation/NSKeyedArchiver.h"
#include "platform/foundation/NSKeyedUnarchiver.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/PropertyList.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using lumora::test::LogCapture;

namespace {

// The error is not passed on, so a failed encoding shows only in the returned bytes. Calling this
// can change the document's expand lists.
QByteArray archive(const std::shared_ptr<Document>& document)
{
    NSError error;
    return Utilities::archivedDataWithRootObject(document, false, &error);
}

// Registers the class itself, so it doesn't depend on the fixture. The error is dropped as well;
// callers assert the pointer before using it.
std::shared_ptr<Document> decode(const QByteArray& data)
{
    ensureDocumentRegistered();
    NSError error;
    return NSKeyedUnarchiver::unarchivedObjectOfClass<Document>(data, &error);
}

class DocumentTest : public ::testing::Test {
protected:
    void SetUp() override { ensureDocumentRegistered(); }
};

TEST_F(DocumentTest, ArchiveIsTheKeyedFormatWithTheExactKeysAndTypes)
{
    // The values differ from what a fresh or empty document has, such as 3 against the default
    // size tag of 2, so reading them back proves that they were stored.
    auto document = std::make_shared<Document>();
    document->setLastBrowserItemSelected(QStringLiteral("Pictures/2024"));
    document->setForPhotoLibrary(false);
    document->setShowViewerOnOpen(true);
    document->setTabWidthConstraint(333);
    document->setThumbnailSizeTag(3);
    document->expandList() = {QStringLiteral("Pictures")};
    // Called for its effect: passing true creates the selection when it is missing, which puts a
    // CollectionSelection into the archive.
    document->collectionSelectionForSelectionIdentifier(QStringLiteral("Pictures"), true);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Configuration-1.lmconfiguration"));
    ASSERT_TRUE(writeDataAtomically(archive(document), path));

    // An outside reader of property lists sees the platform's archive layout.
    QProcess plistutil;
    plistutil.start(QStringLiteral("plistutil"), {QStringLiteral("-i"), path, QStringLiteral("-f"), QStringLiteral("xml")});
    // A tool that is absent, takes over ten seconds or fails ends the test as skipped, including
    // the type checks and the read-back below.
    if (!plistutil.waitForFinished(10000) || plistutil.exitCode() != 0)
        GTEST_SKIP() << "plistutil is not available";
    const QString xml = QString::fromUtf8(plistutil.readAllStandardOutput());
    for (const char* text : {"<key>$archiver</key>", "<string>NSKeyedArchiver</string>", "<key>root</key>",
                             "<key>lastDiskItemSelectedPartialPath</key>", "<key>collectionSelectionDictionary</key>",
                             "<key>expandItemArray</key>", "<key>favoritesExpandItemArray</key>",
                             "<key>tabWidthConstraint</key>", "<string>Document</string>",
                             "<string>CollectionSelection</string>"})
        EXPECT_TRUE(xml.contains(QLatin1String(text))) << text;
    // The file's own path is not archived, although a copy in memory does carry it over.
    EXPECT_FALSE(xml.contains(QLatin1String("fullFileName")));

    // Integers as 64-bit integers, BOOLs as booleans.
    const QVariantMap plist = propertyListFromFile(path).toMap();
    const QVariantList objects = plist.value(QStringLiteral("$objects")).toList();
    QVariantMap root;
    // A keyed archive stores its objects in one flat list, so the document is found by a key that
    // belongs to it.
    for (const QVariant& object : objects)
        if (object.toMap().contains(QStringLiteral("tabWidthConstraint")))
            root = object.toMap();
    ASSERT_FALSE(root.isEmpty());
    // Checks the stored type and not only the value, since a variant would convert silently
    // between number types.
    EXPECT_EQ(root.value(QStringLiteral("tabWidthConstraint")).typeId(), QMetaType::LongLong);
    EXPECT_EQ(root.value(QStringLiteral("thumbnailSizeTag")).typeId(), QMetaType::LongLong);
    EXPECT_EQ(root.value(QStringLiteral("showViewerOnOpen")).typeId(), QMetaType::Bool);
    EXPECT_EQ(root.value(QStringLiteral("forPhotoLibrary")).typeId(), QMetaType::Bool);

    // The lambda is called on the spot to read the file's raw bytes. If the file isn't a valid
    // property list, empty data goes to decode and the assertion below fails.
    const auto read = decode(propertyListFromFile(path).isValid() ? [&] {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }() : QByteArray());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->lastBrowserItemSelected(), QStringLiteral("Pictures/2024"));
    EXPECT_TRUE(read->showViewerOnOpen());
    EXPECT_EQ(read->tabWidthConstraint(), 333);
    EXPECT_EQ(read->thumbnailSizeTag(), 3);
    EXPECT_EQ(read->expandList(), QStringList{QStringLiteral("Pictures")});
    ASSERT_TRUE(read->selectionDictionary().value(QStringLiteral("Pictures")));
    EXPECT_TRUE(read->decodingIssues().isEmpty());
}

// A configuration with a little of everything, its root object's keys edited by `change`.
QByteArray editedArchive(const std::function<void(QVariantMap& root, QVariantList& objects)>& change)
{
    // Uses values that are neither zero nor the defaults, so a field that was reset is easy to
    // tell from one that was read.
    auto document = std::make_shared<Document>();
    document->setTabWidthConstraint(400);
    document->setThumbnailSizeTag(4);
    document->setLastBrowserItemSelected(QStringLiteral("A"));
    document->expandList() = {QStringLiteral("A")};
    document->collectionSelectionForSelectionIdentifier(QStringLiteral("good"), true);
    // The sort order of 7 marks this selection, so the damage test can find it among the archived
    // objects by value.
    document->collectionSelectionForSelectionIdentifier(QStringLiteral("bad"), true)->setSortOrder(7);
    return lumora::test::editedArchive(document, change);
}

TEST_F(DocumentTest, DecodingStartsFromZeroNotFromTheDefaults)
{
    EXPECT_EQ(Document().thumbnailSizeTag(), 2);
    // Empties the root but keeps its class reference, without which the decoder could not tell
    // what to create. What remains is a valid Document with every field missing.
    const auto document = decode(editedArchive([](QVariantMap& root, QVariantList&) {
        const QVariant classReference = root.value(QStringLiteral("$class"));
        root.clear();
        root.insert(QStringLiteral("$class"), classReference);
    }));
    ASSERT_TRUE(document);
    // The constructor's default is 2, so 0 shows that decoding does not fall back on it.
    EXPECT_EQ(document->thumbnailSizeTag(), 0);
    EXPECT_EQ(document->tabWidthConstraint(), 0);
    EXPECT_TRUE(document->lastBrowserItemSelected().isNull());
    EXPECT_TRUE(document->expandList().isEmpty());
    EXPECT_TRUE(document->favoritesExpandList().isEmpty());
    EXPECT_TRUE(document->selectionDictionary().isEmpty());
    EXPECT_TRUE(document->decodingIssues().isEmpty());
}

TEST_F(DocumentTest, EncodingPrunesAndSortsTheLiveLists)
{
    struct Case {
        bool photos;
        QStringList list;
        QStringList expected;
    };
    // Photo library entries use this separator where file entries use a slash.
    const QString s = QStringLiteral("|||");
    const QList<Case> cases = {
        {false, {"A", "A/B", "C/D"}, {"A", "A/B"}},
        {false, {"A/B", "A/B/C"}, {}},  // two passes: A/B first, then A/B/C
        {false, {"b", "B", "a/x", "a"}, {"B", "a", "a/x", "b"}},
        {true, {"x" + s + "y"}, {"x" + s + "y"}},
        {true, {"x" + s + "y" + s + "z"}, {}},
        {true, {"x" + s + "y" + s + "z", "x" + s + "y"}, {"x" + s + "y", "x" + s + "y" + s + "z"}},
    };
    // An entry survives only if its parent is listed: "C/D" goes because "C" is missing. Photo
    // entries of two parts count as top level, so "x|||y" stays alone but "x|||y|||z" needs it.
    // Sorting is by character code, which puts "B" before "a".
    for (const Case& c : cases) {
        // A new capture for each case keeps removal messages of earlier cases out of the check.
        LogCapture log;
        auto document = std::make_shared<Document>();
        document->setForPhotoLibrary(c.photos);
        document->expandList() = c.list;
        document->favoritesExpandList() = c.list;
        // Archiving comes before the checks because it is what prunes the lists. The live document
        // and the decoded one must then agree.
        const auto read = decode(archive(document));
        ASSERT_TRUE(read);
        EXPECT_EQ(document->expandList(), c.expected) << c.list.join(',').toStdString();
        EXPECT_EQ(document->favoritesExpandList(), c.expected);
        EXPECT_EQ(read->expandList(), c.expected);
        // Removal is logged for exactly the entries that were dropped, and never for one that was
        // kept.
        for (const QString& entry : c.list)
            EXPECT_EQ(log.contains(QStringLiteral("removing ") + entry), !c.expected.contains(entry));
    }
}

TEST_F(DocumentTest, CopyHasItsOwnListsAndSharesTheSelections)
{
    Document document;
    document.expandList() = {QStringLiteral("A")};
    const auto selection = document.collectionSelectionForSelectionIdentifier(QStringLiteral("A"), true);
    document.setFileURLToEdit(QUrl::fromLocalFile(QStringLiteral("/tmp/x.jpg")));
    document.setFullFileName(QStringLiteral("/tmp/c.lmconfiguration"));
    const auto copy = document.copy();
    // Changes the copy and then counts in the original: both must still hold one entry.
    copy->expandList().append(QStringLiteral("B"));
    copy->selectionDictionary().insert(QStringLiteral("B"), std::make_shared<CollectionSelection>());
    EXPECT_EQ(document.expandList().size(), 1);
    EXPECT_EQ(document.selectionDictionary().size(), 1);
    // Compares pointers, so a change to this selection through either document is seen by both.
    EXPECT_EQ(copy->selectionDictionary().value(QStringLiteral("A")), selection);
    EXPECT_EQ(copy->fileURLToEdit(), document.fileURLToEdit());
    EXPECT_EQ(copy->fullFileName(), document.fullFileName());

    EXPECT_EQ(document.collectionSelectionForSelectionIdentifier(QStringLiteral("A"), false), selection);
    // Looks up "C" without creating it, so this has to come before the call that does create it.
    // An empty identifier gives null even when creation is asked for.
    EXPECT_FALSE(document.collectionSelectionForSelectionIdentifier(QStringLiteral("C"), false));
    EXPECT_FALSE(document.collectionSelectionForSelectionIdentifier(QString(), true));
    EXPECT_EQ(document.collectionSelectionForSelectionIdentifier(QStringLiteral("C"), true)->selectionIdentifier(),
              QStringLiteral("C"));
}

TEST_F(DocumentTest, DamagedFieldsReadAsZeroAndOneBadSelectionDropsOnlyItself)
{
    // A string where a number belongs.
    auto wrong = decode(editedArchive([](QVariantMap& root, QVariantList&) {
        root.insert(QStringLiteral("tabWidthConstraint"), QStringLiteral("wide"));
    }));
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->tabWidthConstraint(), 0);
    EXPECT_EQ(wrong->thumbnailSizeTag(), 4);  // later fields still read
    EXPECT_EQ(wrong->lastBrowserItemSelected(), QStringLiteral("A"));
    // One issue for one bad field: the fields that read correctly add none.
    EXPECT_EQ(wrong->decodingIssues().size(), 1);

    // A selection whose sort order is a string fails; the other one stays.
    auto oneBad = decode(editedArchive([](QVariantMap&, QVariantList& objects) {
        for (QVariant& object : objects) {
            QVariantMap map = object.toMap();
            // Objects that aren't maps or have no sort order convert to 0 and are passed over. The
            // map is a copy, so it is assigned back to the list entry to take effect.
            if (map.value(QStringLiteral("sort order")).toLongLong() == 7) {
                map.insert(QStringLiteral("sort order"), QStringLiteral("seven"));
                object = map;
            }
        }
    }));
    ASSERT_TRUE(oneBad);
    EXPECT_TRUE(oneBad->selectionDictionary().contains(QStringLiteral("good")));
    EXPECT_FALSE(oneBad->selectionDictionary().contains(QStringLiteral("bad")));
    EXPECT_EQ(oneBad->tabWidthConstraint(), 400);
    // The message names the dropped selection, so the loss can be traced to its identifier.
    ASSERT_EQ(oneBad->decodingIssues().size(), 1);
    EXPECT_TRUE(oneBad->decodingIssues().first().contains(QStringLiteral("bad")));
}

} // namespace
