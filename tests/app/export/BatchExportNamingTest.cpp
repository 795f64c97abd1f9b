// The export's size and file names from the remembered settings: sequence numbers, free names
// in a folder that already holds some, the asset's own name, and names that must stay one
// path component.
#include "app/export/BatchExport.h"
#include "app/export/BatchProcessing.h"

#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/model/Preset.h"
#include "LumoraExtension/model/PresetManager.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/foundation/NSProcessInfo.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/tool/PhotosTool.h"
#include "tests/support/Fixtures.h"

#include <QAction>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

namespace {

// The default content marks a file as the user's own, so a later comparison can show that it was
// not overwritten. Returns nothing because ASSERT_TRUE needs a void function.
void touch(const QString& path, const QByteArray& bytes = "user's own")
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A file that cannot be opened gives empty bytes, so a missing file fails a comparison with real
// content.
QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Maps the remembered size tag to a longest side in pixels, where 0 means no limit.
TEST(BatchExportNaming, SizeTagsGiveTheLongestSide)
{
    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    // Tags 3 and 4 are fixed sizes, and -1 takes the custom size, with 100000 still accepted and
    // 100001, 0 and -5 giving 0. Unknown tags such as 9 and -7 also give 0, even with a usable
    // custom size of 640 beside them.
    const struct {
        long tag;
        qint64 custom;
        qint64 side;
    } cases[] = {
        {0, 0, 0},     {3, 0, 2048},     {4, 0, 1024},      {-1, 640, 640}, {-1, 100000, 100000},
        {-1, 0, 0},    {-1, -5, 0},      {-1, 100001, 0},   {9, 0, 0},      {-7, 640, 0},
    };
    // One exporter serves all the rows, which works because the settings are read again on each
    // call.
    BatchExport exporter;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "tag " << c.tag << " custom " << c.custom);
        defaults.setInteger(c.tag, QStringLiteral("Last Export Size Tag"));
        defaults.setInteger(c.custom, QStringLiteral("Last Export Custom Size"));
        EXPECT_EQ(exporter.exportSize(), c.side);
    }
    // The two fixed sizes lie between full size and 2048, larger first.
    defaults.setInteger(1, QStringLiteral("Last Export Size Tag"));
    const qint64 large = exporter.exportSize();
    defaults.setInteger(2, QStringLiteral("Last Export Size Tag"));
    const qint64 medium = exporter.exportSize();
    // Only the order of the two sizes is checked, not their values. The custom size still holds
    // 640 from the last row, so it is also clear that these tags ignore it.
    EXPECT_GT(large, medium);
    EXPECT_GT(medium, 2048);
    // The settings are shared with other tests, so both are removed and not left at the last
    // values.
    defaults.removeObjectForKey(QStringLiteral("Last Export Size Tag"));
    defaults.removeObjectForKey(QStringLiteral("Last Export Custom Size"));
}

// Builds names from a base, a naming tag, a number and a suffix. Tag 1 adds the date, 2 the
// sequence number and 3 the suffix, while 0 and an unknown tag such as 42 give the plain base
// name.
TEST(BatchExportNaming, CustomNamesFollowTheNamingTag)
{
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    const struct {
        const char* base;
        long naming;
        // The number gets at least one digit more than this: 2 turns 7 into "007", 1 turns 3 into
        // "03" and 0 leaves "1". Longer numbers such as 1000 are not cut.
        long padding;
        // Numbers below 1 count as 1, so both 0 and -4 give "Trip_1.tiff".
        qint64 index;
        const char* extension;
        // Slashes are taken out and dots stay, so "/../../etc/x" after "IMG_1" becomes
        // "IMG_1....etcx". A base that comes down to nothing or to ".." is replaced by "Unknown
        // File Name". Signs such as "%1" are kept as text and not filled in.
        const char* suffix;
        QString expected;
    } cases[] = {
        {"Trip", 2, 2, 7, "jpg", "", QStringLiteral("Trip_007.jpg")},
        {"Trip", 2, 2, 8, "jpg", "", QStringLiteral("Trip_008.jpg")},
        {"Trip", 2, 2, 9, "jpg", "", QStringLiteral("Trip_009.jpg")},
        {"Trip", 2, 2, 1000, "jpg", "", QStringLiteral("Trip_1000.jpg")},
        {"Trip", 2, 0, 0, "tiff", "", QStringLiteral("Trip_1.tiff")},
        {"Trip", 2, 0, -4, "tiff", "", QStringLiteral("Trip_1.tiff")},
        {"IMG_1", 0, 0, 1, "jpg", "", QStringLiteral("IMG_1.jpg")},
        {"IMG_1", 1, 0, 1, "png", "", QStringLiteral("IMG_1 %1.png").arg(today)},
        {"IMG_1", 3, 0, 1, "jpg", "", QStringLiteral("IMG_1.jpg")},
        {"IMG_1", 3, 0, 1, "heic", " small", QStringLiteral("IMG_1 small.heic")},
        {"IMG_1", 42, 0, 1, "jpg", "", QStringLiteral("IMG_1.jpg")},
        // Names people give: kept as typed, except that "/" cannot leave the folder.
        {"Sea view", 3, 0, 1, "jpg", " (web)", QStringLiteral("Sea view (web).jpg")},
        {"#?%", 0, 0, 1, "jpg", "", QStringLiteral("#?%.jpg")},
        {"50%1 off %2", 2, 1, 3, "jpg", "", QStringLiteral("50%1 off %2_03.jpg")},
        {"Äpfel 東京 😀", 3, 0, 1, "png", "-ü", QStringLiteral("Äpfel 東京 😀-ü.png")},
        {"IMG_1", 3, 0, 1, "jpg", "/../../etc/x", QStringLiteral("IMG_1....etcx.jpg")},
        {"../../x", 0, 0, 1, "jpg", "", QStringLiteral("....x.jpg")},
        {"..", 0, 0, 1, "jpg", "", QStringLiteral("Unknown File Name.jpg")},
        {"", 3, 0, 1, "jpg", "", QStringLiteral("Unknown File Name.jpg")},
        {"/", 3, 0, 1, "jpg", "/", QStringLiteral("Unknown File Name.jpg")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        // The table holds UTF-8 text with characters outside ASCII, so the strings are converted
        // as such.
        const QString name = BatchExport::customNameWithBaseName(QString::fromUtf8(c.base), c.naming, c.padding,
                                                                 c.index, QString::fromUtf8(c.extension),
                                                                 QString::fromUtf8(c.suffix));
        EXPECT_EQ(name, c.expected);
        EXPECT_FALSE(name.contains(QLatin1Char('/')));
    }

    // A name too long for the file system is cut on a character, with room for "-n.ext".
    const QString longName = BatchExport::customNameWithBaseName(QString(300, QChar(0x6771)), 0, 0, 1,
                                                                 QStringLiteral("jpg"), QString());
    // The limit is in bytes, not characters: 300 of these characters at 3 bytes each make 900. The
    // check on the ending shows that the extension survives and that the character before it is
    // whole.
    EXPECT_LE(longName.toUtf8().size(), 210);
    EXPECT_TRUE(longName.endsWith(QStringLiteral("東.jpg")));
}

TEST(BatchExportNaming, OutputURLsAreFreeNamesInsideTheFolder)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QDir dir(folder.path());
    // The lower-case name takes "IMG_1.jpg" as well, because names are compared without regard to
    // case. With "IMG_1-1.jpg" also taken, the first free name is "IMG_1-2.jpg".
    touch(dir.filePath(QStringLiteral("img_1.jpg")));
    touch(dir.filePath(QStringLiteral("IMG_1-1.jpg")));
    const QUrl base = QUrl::fromLocalFile(folder.path());

    // "IMG_2" is free and gets no number. The suffix "/../escape" loses its slashes and stays in
    // the folder as part of the name.
    const struct {
        const char* name;
        long naming;
        const char* suffix;
        QString expected;
    } cases[] = {
        {"IMG_1", 0, "", QStringLiteral("IMG_1-2.jpg")},
        {"IMG_2", 0, "", QStringLiteral("IMG_2.jpg")},
        {"IMG_1", 3, "/../escape", QStringLiteral("IMG_1..escape.jpg")},
        {"..", 3, "", QStringLiteral("Unknown File Name.jpg")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QUrl url = BatchExport::outputFileURLWithBaseURL(base, QString::fromUtf8(c.name), 1, c.naming, 0,
                                                               QStringLiteral("jpg"), QString::fromUtf8(c.suffix));
        EXPECT_EQ(url.toLocalFile(), dir.filePath(c.expected));
        // Checked apart from the full path: whatever the name holds, the file's parent must be the
        // chosen folder.
        EXPECT_EQ(QFileInfo(url.toLocalFile()).dir().absolutePath(), QDir(folder.path()).absolutePath());
    }
    // Choosing a name must leave the files already there as they were.
    EXPECT_EQ(bytesOf(dir.filePath(QStringLiteral("img_1.jpg"))), QByteArray("user's own"));
    EXPECT_EQ(bytesOf(dir.filePath(QStringLiteral("IMG_1-1.jpg"))), QByteArray("user's own"));
}

TEST(BatchExportNaming, TheAssetsOwnNameOrUnknownFileName)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The "#" would begin a fragment if the path were read as a URL, and the extra dot tests which
    // part counts as the extension.
    const QString path = QDir(folder.path()).filePath(QStringLiteral("Sea view #2.Ä.jpeg"));
    touch(path);
    const auto file = PHURLAsset::assetWithURL(QUrl::fromLocalFile(path));
    EXPECT_EQ(BatchExport::exportFileNameForAsset(file, false), QStringLiteral("Sea view #2.Ä.jpeg"));
    // Only the last extension goes, so ".Ä" stays in the name.
    EXPECT_EQ(BatchExport::exportFileNameForAsset(file, true), QStringLiteral("Sea view #2.Ä"));
    // A null asset is allowed and gets the fallback name.
    EXPECT_EQ(BatchExport::exportFileNameForAsset(nullptr, false), QStringLiteral("Unknown File Name"));

    // A library photo nobody has indexed, on a system without resource names.
    PHAssetRecord record;
    record.uuid = QStringLiteral("3E7A2C1D-0000-4000-8000-0000000000AA");
    const auto photo = std::make_shared<PHAsset>(record);
    // The version is set for the whole process, so the default is put back after the two checks.
    NSProcessInfo::setOperatingSystemVersion({10, 14, 6});
    EXPECT_EQ(BatchExport::exportFileNameForAsset(photo, false), QStringLiteral("Unknown File Name"));
    // The fallback name has no extension, so both forms are the same.
    EXPECT_EQ(BatchExport::exportFileNameForAsset(photo, true), QStringLiteral("Unknown File Name"));
    NSProcessInfo::setOperatingSystemVersion(NSProcessInfo::defaultOperatingSystemVersion());
}

// On current systems a library photo is named by its photo resource, as the library recorded it.
TEST(BatchExportNaming, ALibraryPhotoIsNamedByItsPhotoResource)
{
    const QString library = QDir(lumora::test::testHome())
                                .filePath(QStringLiteral("naming-%1.photoslibrary")
                                              .arg(QUuid::createUuid().toString(QUuid::Id128)));
    NSError error;
    ASSERT_TRUE(PhotosTool::createLibrary(library, &error)) << qPrintable(error.localizedDescription());
    QTemporaryDir folder;
    // The space and the upper-case extension must come back just as they were, since the name is
    // taken from the library's record.
    const QString original = QDir(folder.path()).filePath(QStringLiteral("DSC 0042.JPG"));
    QImage(8, 8, QImage::Format_RGB32).save(original, "JPEG");
    const QStringList ids = PhotosTool::importFiles(library, {original}, {}, &error);
    ASSERT_EQ(ids.size(), 1) << qPrintable(error.localizedDescription());
    // The path must be set before the reset, so that the fetch below goes to the new library.
    PHPhotoLibrary::setLibraryPath(library);
    PHPhotoLibrary::resetSharedPhotoLibraryForTesting();
    const PHAssetPtr photo = PHAsset::fetchAssetsWithLocalIdentifiers(ids, nullptr)->firstObject();
    ASSERT_TRUE(photo);
    EXPECT_EQ(BatchExport::exportFileNameForAsset(photo, false), QStringLiteral("DSC 0042.JPG"));
    EXPECT_EQ(BatchExport::exportFileNameForAsset(photo, true), QStringLiteral("DSC 0042"));
}

// Rebuilds one menu from three preset lists in a row and checks that only the current presets are
// in it.
TEST(BatchProcessingMenus, ThePresetMenuHoldsTheCurrentPresetsTaggedByIndex)
{
    auto menu = std::make_shared<NSMenu>(QStringLiteral("Apply Preset"));
    // An item from before, which the first rebuild has to remove.
    menu->addItemWithTitle(QStringLiteral("stale"), SEL(), QString());
    const SEL action("applyPresetAdd:");
    PresetManager& manager = PresetManager::sharedPresetManager();
    // The manager is shared, so its presets are kept here and put back at the end.
    const QList<PresetPtr> saved = manager.presets();
    // Two presets share the name "Warm", so only the tag tells them apart. The lists then shrink
    // to one and to none, which shows that old items are removed.
    for (const QStringList& names : {QStringList{"Warm", "Cool", "Warm"}, QStringList{"Matte"}, QStringList{}}) {
        SCOPED_TRACE(names.join(',').toStdString());
        QList<PresetPtr> presets;
        for (const QString& name : names)
            presets << std::make_shared<Preset>(name, QList<AdjustmentPtr>{});
        manager.setPresets(presets); // as after "Presets Did Change"
        BatchProcessing::sharedBatchProcessing().updatePresetMenu(menu.get(), nullptr, action, QStringLiteral("add"));
        // Fatal on a mismatch, so the loop below does not ask for items that aren't there.
        ASSERT_EQ(menu->numberOfItems(), names.size());
        for (qsizetype i = 0; i < names.size(); ++i) {
            NSMenuItem* item = menu->itemAtIndex(long(i));
            EXPECT_EQ(item->title(), names.at(i));
            EXPECT_EQ(item->tag(), long(i));
            EXPECT_EQ(item->action(), action);
            // Each item carries the mode string given to updatePresetMenu, so the action can read
            // it from the item that was chosen.
            EXPECT_EQ(item->representedObject().toString(), QStringLiteral("add"));
        }
    }
    manager.setPresets(saved);
}
