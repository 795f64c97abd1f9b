/*
 * Checks how a pasteboard stores typed data on items, and how those items travel through Qt's MIME
 * data and the system clipboard. Most tests use a uniquely named pasteboard or one built from MIME
 * data, so they share nothing; the last one works on the process-wide general pasteboard. Items
 * written together go out twice: as loose formats that other programs can read, and as one
 * container format that keeps every item apart. Reading back takes the container when there is one
 * and accepts it whole or not at all.
 */
#include "platform/appkit/NSPasteboard.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Builds an item with one text type and one data type. The index is stored as decimal text, so 2
// becomes the single byte "2".
NSPasteboardItemPtr itemWith(const QString& asset, int index)
{
    auto item = NSPasteboardItem::item();
    item->setStringForType(asset, "com.orvane.asset");
    item->setDataForType(QByteArray::number(index), "com.orvane.index");
    return item;
}

// Encodes a count or length as the item container holds it: four bytes, highest first, so 2
// becomes 00 00 00 02. The length is passed on because small numbers begin with zero bytes, where
// a plain string would end.
QByteArray number(quint32 value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    return QByteArray(bytes, 4);
}

} // namespace

TEST(NSPasteboard, ItemsKeepTheirTypesInOrderAndRefuseBadText)
{
    auto item = NSPasteboardItem::item();
    item->setStringForType("/photos/a.jpg", "com.orvane.filesystemitem");
    // The byte 0xff occurs nowhere in valid UTF-8. The item still keeps the data and lists the
    // type; only reading it as a string fails.
    item->setDataForType(QByteArray("\xff\xfe\x41", 3), NSPasteboardTypeString);
    item->setStringForType("/photos/b.jpg", "com.orvane.filesystemitem"); // replaces, keeps its place
    EXPECT_EQ(item->types(), (QStringList{"com.orvane.filesystemitem", NSPasteboardTypeString}));
    EXPECT_EQ(item->stringForType("com.orvane.filesystemitem"), "/photos/b.jpg");
    EXPECT_TRUE(item->stringForType(NSPasteboardTypeString).isNull()) << "invalid UTF-8 is no string";
    EXPECT_TRUE(item->stringForType("com.orvane.asset").isNull());
    // The answer is the first requested type that the item has. It goes by presence alone, so the
    // type with unreadable text still counts.
    EXPECT_EQ(item->availableTypeFromArray({"com.orvane.asset", NSPasteboardTypeString}), NSPasteboardTypeString);
    item->setStringForType("", "com.orvane.asset");
    // Null means absent or unreadable, empty means present with no text. Callers have to test
    // isNull and not isEmpty to tell them apart.
    EXPECT_FALSE(item->stringForType("com.orvane.asset").isNull()) << "an empty string is still a string";
}

TEST(NSPasteboard, DeclaredTypesTakeDataOnTheFirstItem)
{
    auto pasteboard = NSPasteboard::pasteboardWithUniqueName();
    const long before = pasteboard->changeCount();
    int owner = 0;
    // Declaring types counts as a change, and the call returns the new, higher count. The owner is
    // passed as a bare address, so any object will do here.
    EXPECT_GT(pasteboard->declareTypes({"com.orvane.Lumora"}, &owner), before);
    EXPECT_EQ(pasteboard->types(), QStringList{"com.orvane.Lumora"});
    EXPECT_TRUE(pasteboard->setDataForType("archive", "com.orvane.Lumora"));
    EXPECT_EQ(pasteboard->dataForType("com.orvane.Lumora"), "archive");
    EXPECT_EQ(pasteboard->pasteboardItems().size(), 1);
    pasteboard->clearContents();
    EXPECT_TRUE(pasteboard->types().isEmpty());
}

TEST(NSPasteboard, ManyItemsTravelThroughMimeDataUnderTheirOwnNames)
{
    QTemporaryDir folder;
    const QString file = folder.filePath("photo one.jpg");
    // Creates an empty file, closed again at once as the temporary goes. It has to exist because
    // readFileURLs leaves out files that do not.
    QFile(file).open(QIODevice::WriteOnly);

    auto source = NSPasteboard::pasteboardWithUniqueName();
    source->writeObjects({itemWith("A1", 0), itemWith("B2", 1), itemWith("C3", 2)});
    auto urlItem = NSPasteboardItem::item();
    urlItem->setStringForType(QUrl::fromLocalFile(file).toString(), NSPasteboardTypeFileURL);
    // A second write adds to the first instead of replacing it, which makes 3 + 1 = 4 items.
    source->writeObjects({urlItem});

    // The caller owns the MIME data that is returned.
    std::unique_ptr<QMimeData> mime(source->makeMimeData());
    EXPECT_TRUE(mime->hasFormat("com.orvane.asset")) << "the private types keep their exact names";
    // A loose format holds one value only, that of the first item. The others survive through the
    // container, as the four items below show.
    EXPECT_EQ(mime->data("com.orvane.asset"), "A1");
    EXPECT_EQ(mime->urls(), QList<QUrl>{QUrl::fromLocalFile(file)}) << "file managers read text/uri-list";

    auto target = NSPasteboard::pasteboardWithMimeData(mime.get());
    const auto items = target->pasteboardItems();
    ASSERT_EQ(items.size(), 4);
    for (int i = 0; i < 3; ++i) {
        // The letter at i followed by i + 1 rebuilds what was written: i = 1 gives "B2".
        EXPECT_EQ(items[i]->stringForType("com.orvane.asset"), QString("ABC"[i]) + QString::number(i + 1));
        EXPECT_EQ(items[i]->dataForType("com.orvane.index"), QByteArray::number(i));
    }
    EXPECT_EQ(target->readFileURLs(), QList<QUrl>{QUrl::fromLocalFile(file)});
}

TEST(NSPasteboard, FilesFromAnotherProgramAreOneItemEachAndMissingOnesAreLeftOut)
{
    QTemporaryDir folder;
    const QString present = folder.filePath("a.jpg");
    QFile(present).open(QIODevice::WriteOnly);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(present), QUrl::fromLocalFile(folder.filePath("gone.jpg"))});
    mime.setText("a.jpg");
    auto pasteboard = NSPasteboard::pasteboardWithMimeData(&mime);
    // Both URLs become items, the missing file's too; the check for existence comes later, in
    // readFileURLs. The text adds no third item.
    ASSERT_EQ(pasteboard->pasteboardItems().size(), 2);
    EXPECT_EQ(pasteboard->stringForType(NSPasteboardTypeString), "a.jpg");
    EXPECT_EQ(pasteboard->readFileURLs(), QList<QUrl>{QUrl::fromLocalFile(present)});
}

TEST(NSPasteboard, MalformedContainersAreRefusedWhole)
{
    // A valid container for two items, from which the broken ones are cut or extended.
    const QByteArray good = [] {
        auto source = NSPasteboard::pasteboardWithUniqueName();
        source->writeObjects({itemWith("A1", 0), itemWith("B2", 1)});
        std::unique_ptr<QMimeData> mime(source->makeMimeData());
        return mime->data(NSPasteboard::kItemContainerFormat);
    }();
    const QByteArray magic = good.left(5);
    // After the five opening bytes come the number of items, then for each its number of types,
    // and for each type the length of its name, the name, the length of its data and the data. The
    // hand-made cases follow that layout up to one fault: in the UTF-8 case the name has its right
    // length of 2, but 0xc3 must be followed by a continuation byte and 0x28 is none.
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"truncated", good.left(good.size() - 3)},
        {"trailing bytes", good + "x"},
        {"garbage", QByteArray(64, '\x7f')},
        {"a huge item count", magic + number(0xFFFFFFFF)},
        {"a type longer than the data", magic + number(1) + number(1) + number(1000) + "com"},
        {"a type that is no UTF-8", magic + number(1) + number(1) + number(2) + "\xc3\x28" + number(0)},
        {"an empty type name", magic + number(1) + number(1) + number(0) + number(0)},
    };
    for (const auto& c : cases) {
        QMimeData mime;
        mime.setData(NSPasteboard::kItemContainerFormat, c.bytes);
        mime.setData("com.orvane.asset", "A1"); // the loose copy is no more trusted than the container
        auto pasteboard = NSPasteboard::pasteboardWithMimeData(&mime);
        // No item may be rescued: in the truncated case the first one is still complete, and it is
        // dropped with the rest.
        EXPECT_TRUE(pasteboard->pasteboardItems().isEmpty()) << c.what;
    }
}

TEST(NSPasteboard, TheGeneralPasteboardIsTheClipboard)
{
    NSPasteboard* general = NSPasteboard::generalPasteboard();
    // Empties the shared pasteboard first, since a write adds to what is there and the checks
    // below read the first item.
    general->clearContents();
    general->writeObjects({itemWith("Z9", 7)});
    const QMimeData* onClipboard = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(onClipboard, nullptr);
    EXPECT_EQ(onClipboard->data("com.orvane.asset"), "Z9");
    EXPECT_EQ(general->stringForType("com.orvane.asset"), "Z9");
    // Asking by name must give this very object, not a second one over the same clipboard.
    EXPECT_EQ(NSPasteboard::pasteboardWithName(NSPasteboardNameGeneral), general);
}
