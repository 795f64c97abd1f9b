/*
 * Checks how a WatermarkModel is saved, reloaded, judged valid and given a picture, using real
 * files in the folder that watermarkModelDirectoryURL answers. The fixture deletes the plain files
 * of that folder and diverts NSLog before a test body runs, so a test meets only files it wrote
 * itself and can assert on what was logged. Storage tests write through saveChanges, or put
 * prepared bytes at fullPath, and read back with watermarkModelFromData. The remaining tests set
 * fields directly and check anchors, validity and where the picture copy may live.
 */
#include "LumoraExtension/export/watermark/WatermarkModel.h"

#include "platform/foundation/NSKeyedArchiver.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/PropertyList.h"
#include "platform/graphics/NSColor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class WatermarkModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = QDir(WatermarkModel::watermarkModelDirectoryURL().toLocalFile());
        // Nothing here creates the folder, so asking for its URL must already have left one on
        // disk. A fatal failure in SetUp makes googletest skip the test body.
        ASSERT_TRUE(m_folder.exists());
        // Every test starts without settings, pictures or kept-aside files.
        for (const QString& name : m_folder.entryList(QDir::Files))
            m_folder.remove(name);
        // The handler captures this and appends to m_log, so a test can demand silence as well as
        // one exact message.
        m_previous = setNSLogHandler([this](const QString& line) { m_log << line; });
    }
    void TearDown() override { setNSLogHandler(m_previous); }

    // Opening with WriteOnly truncates an existing file, and the QFile destructor flushes and
    // closes, so the bytes are on disk on return. A failed ASSERT leaves only this helper; the
    // calling test goes on.
    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // A missing or unreadable file gives the same empty array as an empty file, so a caller
    // expecting empty bytes has to check separately that the file exists.
    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QDir m_folder;
    QStringList m_log;
    NSLogHandler m_previous;
};

TEST_F(WatermarkModelTest, NoSettingsFileGivesTheDefaultsWhichDrawNothing)
{
    // Guards the premise: with a file left at this path the test would be checking loaded values
    // instead of defaults.
    ASSERT_FALSE(QFile::exists(WatermarkModel::fullPath()));
    const WatermarkModelPtr model = WatermarkModel::watermarkModelFromData();
    ASSERT_TRUE(model);
    EXPECT_FALSE(model->useImage());
    EXPECT_TRUE(model->watermarkText().isEmpty());
    EXPECT_TRUE(model->watermarkTextFamilyName().isEmpty());
    EXPECT_TRUE(model->watermarkTextFontName().isEmpty());
    EXPECT_TRUE(model->imageLeafFileName().isEmpty());
    ASSERT_TRUE(model->watermarkTextColor());
    EXPECT_TRUE(model->watermarkTextColor()->isEqual(NSColor::whiteColor().get()));
    EXPECT_EQ(model->outlineTextOption(), 0);
    EXPECT_EQ(model->position(), 0);
    // Exact comparison works because these doubles never passed through the file. After a save and
    // a load, 0.1 would come back as 0.1f, as the next test shows.
    EXPECT_EQ(model->opacity(), 1.0);
    EXPECT_EQ(model->size(), 0.75);
    EXPECT_EQ(model->xInset(), 0.1);
    EXPECT_EQ(model->yInset(), 0.1);
    // Text mode with an empty text, family and font name is not valid, which is how the defaults
    // come to draw nothing.
    EXPECT_FALSE(model->watermarkIsValid());
    EXPECT_TRUE(model->watermarkImageURL().isEmpty());
    EXPECT_TRUE(m_log.isEmpty()) << "a missing file is not an error";
    EXPECT_EQ(QFileInfo(WatermarkModel::fullPath()).fileName(), QStringLiteral("watermarkData.dat"));
}

TEST_F(WatermarkModelTest, SavingAndLoadingKeepsEveryFieldWithTheFractionsInSinglePrecision)
{
    struct Case {
        bool useImage;
        NSColorPtr color;
        QString leaf;
    };
    // Between them the cases cover text and picture mode, an empty and a set picture name, and a
    // colour made from sRGB parts with alpha against one made from a grey level. Both save to the
    // same path, so the second also replaces an existing file.
    const Case cases[] = {
        { false, NSColor::colorWithSRGBRed(0.25, 0.5, 0.125, 0.75), QString() },
        { true, NSColor::colorWithWhite(0.3, 1), QStringLiteral("logo.png") },
    };
    for (const Case& c : cases) {
        auto model = std::make_shared<WatermarkModel>();
        model->setUseImage(c.useImage);
        model->setOutlineTextOption(2);
        model->setPosition(4);
        model->setImageLeafFileName(c.leaf);
        model->setWatermarkText(QStringLiteral("© Ana Lindqvist — 2026"));
        model->setWatermarkTextFamilyName(QStringLiteral("DejaVu Serif"));
        model->setWatermarkTextFontName(QStringLiteral("DejaVuSerif-Bold"));
        model->setWatermarkTextColor(c.color);
        // None of the four fractions has an exact binary form, so any narrowing on the way to the
        // file and back shows up in the value.
        model->setOpacity(0.1);
        model->setSize(0.33);
        model->setXInset(0.7);
        model->setYInset(1.0 / 3.0);
        model->saveChanges();

        const WatermarkModelPtr loaded = WatermarkModel::watermarkModelFromData();
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->useImage(), c.useImage);
        EXPECT_EQ(loaded->outlineTextOption(), 2);
        EXPECT_EQ(loaded->position(), 4);
        EXPECT_EQ(loaded->imageLeafFileName(), c.leaf);
        EXPECT_EQ(loaded->watermarkText(), model->watermarkText());
        EXPECT_EQ(loaded->watermarkTextFamilyName(), model->watermarkTextFamilyName());
        EXPECT_EQ(loaded->watermarkTextFontName(), model->watermarkTextFontName());
        ASSERT_TRUE(loaded->watermarkTextColor());
        EXPECT_TRUE(loaded->watermarkTextColor()->isEqual(c.color.get()));
        // Narrowed to float and widened again, 0.1 becomes about 0.1000000015. Comparing with
        // plain 0.1 would fail, and the EXPECT_GT below confirms that the rounding really took
        // place.
        EXPECT_EQ(loaded->opacity(), double(0.1f));
        EXPECT_GT(loaded->opacity(), 0.1);
        EXPECT_EQ(loaded->size(), double(0.33f));
        EXPECT_EQ(loaded->xInset(), double(0.7f));
        EXPECT_EQ(loaded->yInset(), double(float(1.0 / 3.0)));
    }
    EXPECT_TRUE(m_log.isEmpty()) << qPrintable(m_log.join(QLatin1Char('\n')));
}

TEST_F(WatermarkModelTest, MissingKeysGiveZeroValuesNotTheDefaults)
{
    // A valid archive from which "opacity", "size" and "watermarkTextColor" were removed.
    auto model = std::make_shared<WatermarkModel>();
    model->setWatermarkText(QStringLiteral("x"));
    QByteArray data = NSKeyedArchiver::archivedDataWithRootObject(model, false, nullptr);
    // The archive is itself a property list whose "$objects" array holds the encoded objects, so a
    // key can be dropped without breaking the archive around it.
    QVariantMap plist = propertyListFromData(data).toMap();
    QVariantList objects = plist.value(QStringLiteral("$objects")).toList();
    bool edited = false;
    // Only the model's own entry has an "opacity" key, which is how it is told from the other
    // objects. toMap gives a copy, so the shortened map has to be assigned back to the element.
    for (QVariant& object : objects) {
        QVariantMap map = object.toMap();
        if (!map.contains(QStringLiteral("opacity")))
            continue;
        map.remove(QStringLiteral("opacity"));
        map.remove(QStringLiteral("size"));
        map.remove(QStringLiteral("watermarkTextColor"));
        object = map;
        edited = true;
    }
    // Without this check, a renamed key would leave the archive whole and the failures below would
    // point at the loader.
    ASSERT_TRUE(edited);
    // toList gave a copy as well, so the edited array must be put back before the list is written
    // out.
    plist[QStringLiteral("$objects")] = objects;
    writeFile(WatermarkModel::fullPath(), dataFromPropertyList(plist, NSPropertyListBinaryFormat_v1_0));

    const WatermarkModelPtr loaded = WatermarkModel::watermarkModelFromData();
    EXPECT_EQ(loaded->watermarkText(), QStringLiteral("x"));
    // An absent number reads as 0 and an absent colour as null, although a new model has 1.0, 0.75
    // and white. The defaults therefore apply to a model as a whole, not key by key.
    EXPECT_EQ(loaded->opacity(), 0.0);
    EXPECT_EQ(loaded->size(), 0.0);
    EXPECT_FALSE(loaded->watermarkTextColor());
    // A key left in place still loads normally, in single precision.
    EXPECT_EQ(loaded->xInset(), double(0.1f));
}

TEST_F(WatermarkModelTest, DamagedSettingsFileGivesDefaultsAndIsKeptAside)
{
    // An archive whose root is no watermark, and one naming a class the file may not hold.
    const QByteArray stringArchive
        = NSKeyedArchiver::archivedDataWithRootObject(QVariant(QStringLiteral("hello")), false, nullptr);
    const QByteArray arrayArchive = NSKeyedArchiver::archivedDataWithRootObject(
        QVariant(QVariantList { QStringLiteral("a") }), false, nullptr);
    // Five kinds of damage: plain text, an empty file, a binary property list header with nothing
    // usable behind it (8 + 3 = 11 bytes), and two well-formed archives with the wrong root.
    const QByteArray damaged[] = {
        QByteArray("not an archive at all"),
        QByteArray(),
        QByteArray("bplist00\xff\xff\xff", 11),
        stringArchive,
        arrayArchive,
    };
    for (const QByteArray& bytes : damaged) {
        SetUp();
        writeFile(WatermarkModel::fullPath(), bytes);
        const WatermarkModelPtr model = WatermarkModel::watermarkModelFromData();
        ASSERT_TRUE(model);
        EXPECT_TRUE(model->isEqual(std::make_shared<WatermarkModel>().get()));
        // One load logs exactly one line. The count holds in each round because m_log is cleared
        // at the end of the loop.
        ASSERT_EQ(m_log.size(), 1) << qPrintable(m_log.join(QLatin1Char('\n')));
        EXPECT_TRUE(m_log[0].startsWith(QStringLiteral("error in WatermarkModel::watermarkModelFromData: ")))
            << qPrintable(m_log[0]);
        EXPECT_FALSE(QFile::exists(WatermarkModel::fullPath()));
        // The part of the name after "corrupt-" varies, so the file is found by pattern and its
        // content compared with the bytes written.
        const QStringList aside = m_folder.entryList({ QStringLiteral("watermarkData.dat.corrupt-*") });
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(readFile(m_folder.filePath(aside[0])), bytes);
        m_log.clear();
    }
}

TEST_F(WatermarkModelTest, PositionCodesGiveTheirAnchors)
{
    WatermarkModel model;
    model.setXInset(0.5); // dx = 0.1
    model.setYInset(0.25); // dy = 0.05
    struct Case {
        int code;
        CGPoint down, up;
    };
    // Codes 0 to 5 run clockwise from the top left, 6 is the centre, 7 and 8 are the middles of
    // the left and right sides. With y running down, code 3 gives x = 1 - 0.1 = 0.9 and y = 1 -
    // 0.05 = 0.95; with y running up, y becomes 0.05. A centred axis ignores its inset, and an
    // unknown code gives (0, 0).
    const Case cases[] = {
        { 0, { 0.1, 0.05 }, { 0.1, 0.95 } },
        { 1, { 0.5, 0.05 }, { 0.5, 0.95 } },
        { 2, { 0.9, 0.05 }, { 0.9, 0.95 } },
        { 3, { 0.9, 0.95 }, { 0.9, 0.05 } },
        { 4, { 0.5, 0.95 }, { 0.5, 0.05 } },
        { 5, { 0.1, 0.95 }, { 0.1, 0.05 } },
        { 6, { 0.5, 0.5 }, { 0.5, 0.5 } },
        { 7, { 0.1, 0.5 }, { 0.1, 0.5 } },
        { 8, { 0.9, 0.5 }, { 0.9, 0.5 } },
        { 9, { 0, 0 }, { 0, 0 } },
        { -1, { 0, 0 }, { 0, 0 } },
    };
    for (const Case& c : cases) {
        const CGPoint down = model.unitizedPointForPosition(c.code, false);
        const CGPoint up = model.unitizedPointForPosition(c.code, true);
        // The tolerance absorbs rounding in sums such as 1 - 0.1.
        EXPECT_NEAR(down.x, c.down.x, 1e-12) << "code " << c.code;
        EXPECT_NEAR(down.y, c.down.y, 1e-12) << "code " << c.code;
        EXPECT_NEAR(up.x, c.up.x, 1e-12) << "code " << c.code;
        EXPECT_NEAR(up.y, c.up.y, 1e-12) << "code " << c.code;
    }
}

TEST_F(WatermarkModelTest, Validity)
{
    // Builds a fresh, complete text model for each case, so one case's change cannot reach the
    // next.
    const auto textModel = [] {
        auto m = std::make_shared<WatermarkModel>();
        m->setWatermarkText(QStringLiteral("x"));
        m->setWatermarkTextFamilyName(QStringLiteral("DejaVu Sans"));
        m->setWatermarkTextFontName(QStringLiteral("DejaVuSans"));
        return m;
    };
    struct Case {
        const char* what;
        std::function<void(WatermarkModel&)> change;
        bool valid;
    };
    // Each change spoils the complete model in one respect. The picture cases keep the full text,
    // which shows that in picture mode the text does not make up for a missing picture name.
    const Case cases[] = {
        { "complete text", [](WatermarkModel&) {}, true },
        { "no text", [](WatermarkModel& m) { m.setWatermarkText(QString()); }, false },
        { "no family", [](WatermarkModel& m) { m.setWatermarkTextFamilyName(QString()); }, false },
        { "no font", [](WatermarkModel& m) { m.setWatermarkTextFontName(QString()); }, false },
        { "no colour", [](WatermarkModel& m) { m.setWatermarkTextColor(nullptr); }, false },
        { "opacity 0", [](WatermarkModel& m) { m.setOpacity(0); }, false },
        { "size 0", [](WatermarkModel& m) { m.setSize(0); }, false },
        { "picture without a name", [](WatermarkModel& m) { m.setUseImage(true); }, false },
        { "picture whose copy is missing",
            [](WatermarkModel& m) {
                // Validity looks at the name, not at the disk: no gone.png exists, yet the model
                // counts as valid.
                m.setUseImage(true);
                m.setImageLeafFileName(QStringLiteral("gone.png"));
            },
            true },
        { "picture with opacity 0",
            [](WatermarkModel& m) {
                m.setUseImage(true);
                m.setImageLeafFileName(QStringLiteral("logo.png"));
                m.setOpacity(0);
            },
            false },
    };
    for (const Case& c : cases) {
        auto m = textModel();
        c.change(*m);
        EXPECT_EQ(m->watermarkIsValid(), c.valid) << c.what;
    }
}

TEST_F(WatermarkModelTest, PictureCopyIsPrivateAndReplacedUnderTheSameName)
{
    // The source sits outside the settings folder, so source and copy can share a leaf name and
    // still be different files.
    QTemporaryDir chosen;
    const QString first = QDir(chosen.path()).filePath(QStringLiteral("logo.png"));
    writeFile(first, "first picture");

    WatermarkModel model;
    ASSERT_TRUE(model.saveWatermarkImageAtURL(QUrl::fromLocalFile(first)));
    EXPECT_EQ(model.imageLeafFileName(), QStringLiteral("logo.png"));
    const QString copy = model.watermarkImageURL().toLocalFile();
    EXPECT_EQ(copy, m_folder.filePath(QStringLiteral("logo.png")));
    EXPECT_EQ(readFile(copy), QByteArray("first picture"));

    // The editor's order for a new choice of the same name: delete, then copy.
    QDir(chosen.path()).mkdir(QStringLiteral("other"));
    const QString second = QDir(chosen.path()).filePath(QStringLiteral("other/logo.png"));
    writeFile(second, "second picture");
    model.deleteWatermarkImage();
    EXPECT_FALSE(QFile::exists(copy));
    // Deleting removes the file but leaves the name in the model, so the name alone does not prove
    // that a copy exists.
    EXPECT_EQ(model.imageLeafFileName(), QStringLiteral("logo.png"));
    ASSERT_TRUE(model.saveWatermarkImageAtURL(QUrl::fromLocalFile(second)));
    EXPECT_EQ(readFile(copy), QByteArray("second picture"));
    EXPECT_EQ(readFile(first), QByteArray("first picture")) << "the chosen file is only read";

    // Choosing the private copy itself keeps it.
    ASSERT_TRUE(model.saveWatermarkImageAtURL(QUrl::fromLocalFile(copy)));
    // Source and destination are the same file here; removing the destination before copying would
    // lose the picture.
    EXPECT_EQ(readFile(copy), QByteArray("second picture"));

    // A failed copy answers NO and keeps the name and the current copy.
    EXPECT_FALSE(model.saveWatermarkImageAtURL(QUrl::fromLocalFile(QDir(chosen.path()).filePath("none.png"))));
    EXPECT_EQ(model.imageLeafFileName(), QStringLiteral("logo.png"));
    EXPECT_EQ(readFile(copy), QByteArray("second picture"));
    // The exact list also rules out leftovers of the failed copy, and shows that handling pictures
    // does not write the settings file.
    EXPECT_EQ(m_folder.entryList(QDir::Files), QStringList { QStringLiteral("logo.png") });
}

TEST_F(WatermarkModelTest, PictureNamesFromTheFileCannotLeaveTheFolder)
{
    QTemporaryDir outside;
    const QString victim = QDir(outside.path()).filePath(QStringLiteral("victim.jpg"));
    writeFile(victim, "keep me");
    const QString relative = QDir(m_folder.path()).relativeFilePath(victim);
    // Confirms that the path really climbs out of the folder; otherwise the loop would not test an
    // escape.
    ASSERT_TRUE(relative.startsWith(QStringLiteral("..")));

    WatermarkModel model;
    model.setUseImage(true);
    // Covers a path out of the folder, the parent folder itself, and the settings file, which lies
    // inside the folder but must not be treated as a picture. Each gives an empty URL.
    for (const QString& name : { relative, QStringLiteral(".."), QStringLiteral("watermarkData.dat") }) {
        model.setImageLeafFileName(name);
        EXPECT_TRUE(model.watermarkImageURL().isEmpty()) << qPrintable(name);
        model.deleteWatermarkImage();
    }
    // Checked after the deletes, since deleteWatermarkImage with the relative name would have hit
    // this file had the name been followed.
    EXPECT_EQ(readFile(victim), QByteArray("keep me"));
}

} // namespace
