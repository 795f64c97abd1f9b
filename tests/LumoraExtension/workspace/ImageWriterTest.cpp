// The edit controller's image-file writer: files decoded by other readers (Qt's JPEG and PNG
// readers, libtiff, exiftool) against a direct export render of the same edit.
#include "WorkspaceTestSupport.h"

#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/ToneAdjustment.h"
#include "LumoraExtension/render/Renderer.h"
#include "LumoraExtension/render/RendererDefaults.h"
#include "LumoraExtension/workspace/EditController.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/imageio/CGImageDestination.h"
#include "platform/imageio/CGImageProperties.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <tiffio.h>

using namespace lumora::workspace_test;

namespace {

// A 96 × 64 photo with camera metadata and a place, written once per test folder.
QString writeSourcePhoto(const QString& folder, const QString& name)
{
    QImage image(96, 64, QImage::Format_RGB32);
    // The ramps stay inside 0…255: red ends at 40 + 95 × 2 = 230, green at 30 + 63 × 3 = 219 and
    // blue at 200 − 95 = 105. A smooth picture also loses little in JPEG, which lets the later
    // comparison use tight limits.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(40 + x * 2, 30 + y * 3, 200 - x));
    const QString path = QDir(folder).filePath(name);
    const auto destination = CGImageDestinationCreateWithURL(QUrl::fromLocalFile(path), QStringLiteral("public.jpeg"), 1);
    const QVariantMap properties{
        {kCGImageDestinationLossyCompressionQuality, 1.0},
        {QStringLiteral("{TIFF}"), QVariantMap{{QStringLiteral("Make"), QStringLiteral("Lumora Test")},
                                               {QStringLiteral("Model"), QStringLiteral("Bench Camera")},
                                               {QStringLiteral("Orientation"), 1}}},
        {QStringLiteral("{Exif}"), QVariantMap{{QStringLiteral("ExposureTime"), 0.01},
                                               {QStringLiteral("FNumber"), 2.8}}},
        {QStringLiteral("{GPS}"), QVariantMap{{QStringLiteral("Latitude"), 48.5},
                                              {QStringLiteral("LatitudeRef"), QStringLiteral("N")},
                                              {QStringLiteral("Longitude"), 2.25},
                                              {QStringLiteral("LongitudeRef"), QStringLiteral("E")}}}};
    CGImageDestinationAddImage(destination, CGImageCreateWithQImage(image), properties);
    return CGImageDestinationFinalize(destination) ? path : QString();
}

// Decodes through libtiff's RGBA interface, which hides the file's compression and sample layout
// behind packed 32-bit pixels. A file that cannot be opened or decoded gives a null image, which
// the size check in the test then rejects.
QImage decodeTIFF(const QString& path)
{
    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tiff)
        return {};
    uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    QImage image(int(width), int(height), QImage::Format_RGB32);
    std::vector<uint32_t> raster(std::size_t(width) * height);
    // ORIENTATION_TOPLEFT makes raster row 0 the top row, as in QImage; the plain
    // TIFFReadRGBAImage starts at the bottom, and the picture would come out upside down. The
    // final 0 lets libtiff go on after a read error.
    if (TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), ORIENTATION_TOPLEFT, 0)) {
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                // libtiff keeps red in the lowest byte and QRgb keeps blue there, so the channels
                // are taken apart and packed again; copying the word would swap red and blue.
                const uint32_t p = raster[y * width + x];
                image.setPixel(int(x), int(y), qRgb(TIFFGetR(p), TIFFGetG(p), TIFFGetB(p)));
            }
    } else {
        image = QImage();
    }
    TIFFClose(tiff);
    return image;
}

// The file as another reader sees it, whatever its extension says.
QImage decodeIndependently(const QString& path, QByteArray* magic)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    *magic = file.read(4);
    file.close();
    if (magic->startsWith("II*") || magic->startsWith("MM"))
        return decodeTIFF(path);
    QImage image;
    // Naming the format keeps Qt from going by the extension, so "noextension" is read as the JPEG
    // its first bytes announce. Whatever is neither TIFF nor JPEG is tried as PNG, and a failed
    // load stays null through the conversion.
    image.load(path, magic->startsWith("\xff\xd8") ? "JPEG" : "PNG");
    return image.convertToFormat(QImage::Format_RGB32);
}

// Mean and largest channel difference over the whole picture.
std::pair<double, int> difference(const QImage& a, const QImage& b)
{
    // Both pictures must have the same size and at least one pixel: the loops take their bounds
    // from a and use them to read b, and the divisor is a's pixel count. The test asserts equal
    // sizes first.
    double sum = 0;
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            for (int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)}) {
                sum += std::abs(d);
                worst = std::max(worst, std::abs(d));
            }
        }
    // Alpha takes no part, hence the factor 3. For 96 × 64 pixels the divisor is 18432, so a mean
    // of 1.5 corresponds to a sum of 27648.
    return {sum / (3.0 * a.width() * a.height()), worst};
}

// Asks for JSON (-j) with raw numbers (-n), so that Orientation and Rating come back as integers
// and not as descriptions. The output is an array with one object per file. A tool that does not
// start, or not finish in 20 seconds, gives an empty object.
QJsonObject exiftool(const QString& path)
{
    QProcess process;
    process.start(QStringLiteral("exiftool"), {QStringLiteral("-j"), QStringLiteral("-n"), path});
    if (!process.waitForFinished(20000))
        return {};
    return QJsonDocument::fromJson(process.readAllStandardOutput()).array().first().toObject();
}

// One row of the export table. The rows fill the fields by position, so a field added or moved
// here has to be added or moved in each row too.
struct WriterCase {
    const char* name;
    const char* fileName;
    qint64 metadataTag;
    bool overrideMetadata;
    qint64 rating;
    const char* copyright;
    // Saved in the shared suite and used when dpi is 0; a nonzero dpi wins, as in the row with 600
    // and 72 that must give 72. The fraction is dropped, so 300.7 becomes 300.
    double suiteDPI;
    qint64 dpi;
    bool rotate;
    // What another reader must find.
    const char* magic;
    bool gps;
    bool camera;
    // Neither -1 nor 0 could stand for a missing tag: -1 is the rating of a rejected photo, and an
    // absent number reads as 0.
    int starRating; // 99: none
    int resolution;
};

class ImageWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        resetWriterDefaults();
    }
    void TearDown() override { resetWriterDefaults(); }

    QTemporaryDir m_folder;
};

} // namespace

// Runs the complete export once per row and checks the file from outside: its type by the first
// bytes, its pixels against a render of the same model, its tags through exiftool, and the folder
// for leftovers.
TEST_F(ImageWriter, EveryCaseWritesTheRenderWithItsMetadata)
{
    if (QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty())
        GTEST_SKIP() << "exiftool not installed";
    const WriterCase cases[] = {
        {"JPG in capitals, suite quality", "capitals.JPG", 1, false, 0, "", 600, 0, false, "\xff\xd8", true, true, 99, 600},
        {".tif with tag 1 keeps everything", "kept.tif", 1, false, 3, "", 600, 0, false, "II*", true, true, 3, 600},
        {"no extension is JPEG", "noextension", 1, false, 0, "", 600, 0, false, "\xff\xd8", true, true, 99, 600},
        {"png", "lossless.png", 1, false, 0, "", 600, 0, false, "\x89PNG", true, true, 99, 0},
        {"suite DPI 300.7 truncates", "dpi.jpg", 1, false, 0, "", 300.7, 0, false, "\xff\xd8", true, true, 99, 300},
        {"tag 2 drops the place", "tag2.jpg", 2, false, 0, "", 600, 0, false, "\xff\xd8", false, true, 99, 600},
        {"tag 2 with override keeps it", "tag2override.jpg", 2, true, 0, "", 600, 0, false, "\xff\xd8", true, true, 99, 600},
        {"tag 3 drops the camera", "tag3.jpg", 3, false, 4, "", 600, 0, false, "\xff\xd8", false, false, 4, 600},
        {"tag 0 drops the rating too", "tag0.jpg", 0, false, 5, "(c) Lumora", 600, 72, false, "\xff\xd8", false, false, 99, 72},
        {"tag 0 with override keeps all", "tag0override.jpg", 0, true, 2, "", 600, 0, false, "\xff\xd8", true, true, 2, 600},
        {"rejected photo", "rejected.jpg", 1, false, -1, "", 600, 0, false, "\xff\xd8", true, true, -1, 600},
        {"rotated model", "rotated.jpg", 1, false, 0, "", 600, 0, true, "\xff\xd8", true, true, 99, 600},
    };
    for (const WriterCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The "source-" prefix matters: the check at the end of the row accepts files with that
        // prefix beside the target and nothing else.
        const QString source = writeSourcePhoto(m_folder.path(), QStringLiteral("source-%1.jpg").arg(QString::fromUtf8(c.fileName)));
        ASSERT_FALSE(source.isEmpty());
        // The three settings are written anew for each row, so that none carries over from the row
        // before, and they must be in place before the write starts.
        NSUserDefaults::standardUserDefaults().setInteger(c.metadataTag, QStringLiteral("Last Export Metadata Information Tag"));
        NSUserDefaults::standardUserDefaults().setObject(QString::fromUtf8(c.copyright), QStringLiteral("Last Export Copyright String"));
        NSUserDefaults::sharedSuite(kLumoraSharedDefaultsSuite).setDouble(c.suiteDPI, QStringLiteral("DPI"));

        EditController controller;
        startEdit(controller, source);
        const EditModelPtr model = controller.editModel();
        ASSERT_TRUE(model);
        // The exposure change separates an edited export from a plain copy of the source: a writer
        // that ignored the model would miss the pixel comparison below.
        auto tone = std::make_shared<ToneAdjustment>();
        tone->setApplied(true);
        tone->setExposure(0.5);
        model->setAdjustments(QList<AdjustmentPtr>(model->adjustments()) << tone);
        if (c.rotate)
            model->rotate(90);
        auto asset = PHURLAsset::assetWithURL(QUrl::fromLocalFile(source));
        PHAssetOV::setRating(asset, c.rating);

        const QString target = QDir(m_folder.path()).filePath(QString::fromUtf8(c.fileName));
        const WriteResult result = writeAndWait(controller, QUrl::fromLocalFile(target), asset, c.overrideMetadata, c.dpi);
        ASSERT_TRUE(result.success) << qPrintable(result.error.localizedDescription());
        EXPECT_TRUE(result.error.isNull());
        EXPECT_FALSE(controller.exporting());
        EXPECT_EQ(EditModel::editModelFromAdjustmentData(result.data)->isEqual(model.get()), true);

        QByteArray magic;
        const QImage written = decodeIndependently(target, &magic);
        EXPECT_TRUE(magic.startsWith(QByteArray(c.magic)));
        const QImage expected = exportRender(model, CGSizeZero);
        ASSERT_FALSE(expected.isNull());
        ASSERT_EQ(written.size(), expected.size());
        if (c.rotate) {
            EXPECT_EQ(written.width(), 64);
        }
        const auto [mean, worst] = difference(written, expected);
        EXPECT_LT(mean, 1.5);
        EXPECT_LE(worst, 20);

        const QJsonObject tags = exiftool(target);
        ASSERT_FALSE(tags.isEmpty());
        EXPECT_EQ(tags.contains(QStringLiteral("GPSLatitude")), c.gps);
        EXPECT_EQ(tags.value(QStringLiteral("Make")).toString() == QLatin1String("Lumora Test"), c.camera);
        EXPECT_EQ(tags.contains(QStringLiteral("ExposureTime")), c.camera);
        // A missing number reads as 0, so absence is tested with contains() and not by value.
        if (c.starRating == 99) {
            EXPECT_FALSE(tags.contains(QStringLiteral("Rating")));
        } else {
            EXPECT_EQ(tags.value(QStringLiteral("Rating")).toInt(), c.starRating);
        }
        EXPECT_EQ(tags.value(QStringLiteral("Copyright")).toString(), QString::fromUtf8(c.copyright));
        if (c.resolution) {
            EXPECT_EQ(tags.value(QStringLiteral("XResolution")).toInt(), c.resolution);
        }
        // Orientation 6 asks a viewer for a quarter turn, which would turn pixels that are already
        // upright. A missing tag reads as 0 and passes.
        EXPECT_NE(tags.value(QStringLiteral("Orientation")).toInt(), 6);
        // Nothing but the written file and the sources in the folder: no temporary left.
        for (const QString& entry : QDir(m_folder.path()).entryList(QDir::Files | QDir::Hidden))
            EXPECT_TRUE(entry.startsWith(QLatin1String("source-")) || entry == QLatin1String(c.fileName)) << qPrintable(entry);
        // The next row's folder check would take this file for a leftover, so it goes before the
        // loop continues.
        QFile::remove(target);
    }
}

// Calls exportProperties directly, without rendering or files, and reads the dictionary it
// returns. The order of the statements matters, since a metadata tag stays in the defaults until
// it is set again.
TEST_F(ImageWriter, PropertiesFollowTheTypeThePreferenceAndTheArguments)
{
    // Mixes entries that describe the source file itself, such as orientation, width, profile and
    // compression, with ones that carry over, such as Make.
    const QVariantMap original{
        {QStringLiteral("Orientation"), 6},
        {QStringLiteral("PixelWidth"), 10},
        {QStringLiteral("ProfileName"), QStringLiteral("sRGB")},
        {QStringLiteral("{TIFF}"), QVariantMap{{QStringLiteral("Orientation"), 6}, {QStringLiteral("Compression"), 6},
                                               {QStringLiteral("Make"), QStringLiteral("M")},
                                               {QStringLiteral("XResolution"), 72}}},
        {QStringLiteral("{Exif}"), QVariantMap{{QStringLiteral("FNumber"), 2.0}}},
        {QStringLiteral("{IPTC}"), QVariantMap{{QStringLiteral("Keywords"), QStringLiteral("k")}}}};
    const QVariantMap gps{{QStringLiteral("Latitude"), 1.0}};
    NSUserDefaults::standardUserDefaults().setInteger(1, QStringLiteral("Last Export Metadata Information Tag"));

    // Quality is a fraction of the percentage, never an integer division; TIFF files are
    // uncompressed; PNG gets neither.
    QVariantMap jpeg = EditController::exportProperties(original, QStringLiteral("public.jpeg"), 0, {}, 0, 0, false);
    // The fifth argument is the quality in percent. 0 falls back, here to 99, which becomes 0.99;
    // the 85 below becomes 0.85. An integer division would make both 0.
    EXPECT_DOUBLE_EQ(jpeg.value(kCGImageDestinationLossyCompressionQuality).toDouble(), 0.99);
    EXPECT_DOUBLE_EQ(EditController::exportProperties(original, QStringLiteral("public.heic"), 0, {}, 85, 0, false)
                         .value(kCGImageDestinationLossyCompressionQuality).toDouble(), 0.85);
    EXPECT_FALSE(jpeg.contains(QStringLiteral("Orientation")));
    EXPECT_FALSE(jpeg.contains(QStringLiteral("PixelWidth")));
    EXPECT_FALSE(jpeg.contains(QStringLiteral("ProfileName")));
    EXPECT_FALSE(jpeg.value(QStringLiteral("{TIFF}")).toMap().contains(QStringLiteral("Orientation")));
    EXPECT_FALSE(jpeg.value(QStringLiteral("{IPTC}")).toMap().contains(QStringLiteral("StarRating")));
    EXPECT_EQ(jpeg.value(QStringLiteral("DPIWidth")).toLongLong(), 600);
    const QVariantMap tiff = EditController::exportProperties(original, QStringLiteral("public.tiff"), 0, {}, 0, 0, false);
    // The source's value 6 gives way to 1, the TIFF code for no compression. Make survives beside
    // it, so the dictionary is amended and not replaced.
    EXPECT_EQ(tiff.value(QStringLiteral("{TIFF}")).toMap().value(QStringLiteral("Compression")).toInt(), 1);
    EXPECT_EQ(tiff.value(QStringLiteral("{TIFF}")).toMap().value(QStringLiteral("Make")).toString(), QStringLiteral("M"));
    EXPECT_FALSE(tiff.contains(kCGImageDestinationLossyCompressionQuality));
    const QVariantMap png = EditController::exportProperties(original, QStringLiteral("public.png"), 0, {}, 0, 0, false);
    EXPECT_FALSE(png.contains(kCGImageDestinationLossyCompressionQuality));
    EXPECT_FALSE(png.value(QStringLiteral("{TIFF}")).toMap().contains(QStringLiteral("Compression")));

    // Tag 3 reduces the TIFF dictionary to its image-structure keys; tag 0 also drops IPTC;
    // a copyright is written whatever the tag.
    NSUserDefaults::standardUserDefaults().setInteger(3, QStringLiteral("Last Export Metadata Information Tag"));
    const QVariantMap tag3 = EditController::exportProperties(original, QStringLiteral("public.jpeg"), 2, gps, 0, 0, false);
    EXPECT_EQ(tag3.value(QStringLiteral("{TIFF}")).toMap().keys(), QStringList{QStringLiteral("XResolution")});
    EXPECT_FALSE(tag3.contains(QStringLiteral("{Exif}")));
    EXPECT_FALSE(tag3.contains(QStringLiteral("{GPS}")));
    EXPECT_EQ(tag3.value(QStringLiteral("{IPTC}")).toMap().value(QStringLiteral("StarRating")).toInt(), 2);
    NSUserDefaults::standardUserDefaults().setInteger(0, QStringLiteral("Last Export Metadata Information Tag"));
    NSUserDefaults::standardUserDefaults().setObject(QStringLiteral("© me"), QStringLiteral("Last Export Copyright String"));
    // Starting from an empty dictionary means that whatever turns up was added by the function.
    // Rating 2 and a place are passed, yet tag 0 lets neither through.
    const QVariantMap tag0 = EditController::exportProperties({}, QStringLiteral("public.jpeg"), 2, gps, 0, 0, false);
    EXPECT_FALSE(tag0.contains(QStringLiteral("{IPTC}")));
    EXPECT_EQ(tag0.value(QStringLiteral("{TIFF}")).toMap(), (QVariantMap{{QStringLiteral("Copyright"), QStringLiteral("© me")}}));
    const QVariantMap overridden = EditController::exportProperties({}, QStringLiteral("public.jpeg"), 2, gps, 0, 0, true);
    EXPECT_EQ(overridden.value(QStringLiteral("{GPS}")).toMap(), gps);
    EXPECT_EQ(overridden.value(QStringLiteral("{IPTC}")).toMap().value(QStringLiteral("StarRating")).toInt(), 2);

    // Settings that are not plain numbers fall back instead of converting undefinedly.
    NSUserDefaults::sharedSuite(kLumoraSharedDefaultsSuite).setDouble(std::nan(""), QStringLiteral("DPI"));
    // NaN has no integer value and 1e40 lies far beyond the 64-bit limit of about 9.2e18, so
    // casting either would be undefined. The DPI is then left out and the quality goes back to 99
    // percent.
    NSUserDefaults::sharedSuite(kLumoraSharedDefaultsSuite).setDouble(1e40, QStringLiteral("Compression Quality Percentage"));
    const QVariantMap odd = EditController::exportProperties({}, QStringLiteral("public.jpeg"), 0, {}, 0, 0, true);
    EXPECT_FALSE(odd.contains(QStringLiteral("DPIWidth")));
    EXPECT_DOUBLE_EQ(odd.value(kCGImageDestinationLossyCompressionQuality).toDouble(), 0.99);
}

// The first three kinds of failure share one controller, so each also shows that the failure
// before it left the controller able to take another write.
TEST_F(ImageWriter, FailuresCarryAnErrorAndLeaveNoFile)
{
    const QString source = writeSourcePhoto(m_folder.path(), QStringLiteral("source-errors.jpg"));
    ASSERT_FALSE(source.isEmpty());
    EditController controller;
    startEdit(controller, source);

    // 100: no destination for a URL that is not a local file.
    WriteResult result = writeAndWait(controller, QUrl(QStringLiteral("https://example.com/x.jpg")));
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error.code(), 100);
    EXPECT_EQ(result.error.domain(), QStringLiteral("com.orvane"));
    EXPECT_EQ(result.error.localizedDescription(), QStringLiteral("100"));

    // 101: a missing folder, a folder where the file should go, a place nobody may write.
    const QString directory = QDir(m_folder.path()).filePath(QStringLiteral("taken.jpg"));
    ASSERT_TRUE(QDir().mkpath(directory));
    // Under /proc the kernel refuses new files even to root, whereas a folder made read-only would
    // not stop a test run as root.
    for (const QString& path : {QDir(m_folder.path()).filePath(QStringLiteral("missing/x.jpg")), directory,
                                QStringLiteral("/proc/lumora-cannot-write.jpg")}) {
        SCOPED_TRACE(qPrintable(path));
        result = writeAndWait(controller, QUrl::fromLocalFile(path));
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.error.code(), 101);
        EXPECT_FALSE(result.data.isEmpty()); // the archive is handed over all the same
        EXPECT_FALSE(controller.exporting());
    }
    EXPECT_TRUE(QFileInfo(directory).isDir());

    // A render that gives no image: its error, and an existing file untouched.
    const QString existing = QDir(m_folder.path()).filePath(QStringLiteral("existing.jpg"));
    {
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    // A height of 0 leaves nothing to render, so the failure comes before there is anything to put
    // in the target.
    result = writeAndWait(controller, QUrl::fromLocalFile(existing), nullptr, false, 0, CGSizeMake(96, 0));
    EXPECT_FALSE(result.success);
    EXPECT_FALSE(result.error.isNull());
    QFile kept(existing);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("keep me"));
    // Hidden files are listed too, so a temporary with a leading dot would show up. The folder
    // taken.jpg does not appear because only files are asked for, and QDir sorts by name, which
    // fixes the order.
    const QStringList left = QDir(m_folder.path()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(left, (QStringList{QStringLiteral("existing.jpg"), QStringLiteral("source-errors.jpg")}));

    // 102: an original no renderer can read, before the writer ever counts as running.
    const QString broken = QDir(m_folder.path()).filePath(QStringLiteral("broken.jpg"));
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not an image at all");
    }
    EditController unreadable;
    startEdit(unreadable, broken);
    bool sawExporting = false;
    result = writeAndWait(unreadable, QUrl::fromLocalFile(QDir(m_folder.path()).filePath(QStringLiteral("never.jpg"))),
                          nullptr, false, 0, CGSizeZero, &sawExporting);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error.code(), 102);
    // Unlike the 101 failures, which still return the archive, this one returns none.
    EXPECT_TRUE(result.data.isNull());
    EXPECT_FALSE(sawExporting);
    EXPECT_FALSE(QFileInfo::exists(QDir(m_folder.path()).filePath(QStringLiteral("never.jpg"))));
}

TEST_F(ImageWriter, HEICIsWrittenAsHEICWhenAnEncoderIsThere)
{
    if (!CGImageDestinationCopyTypeIdentifiers().contains(QStringLiteral("public.heic")))
        GTEST_SKIP() << "no HEVC encoder on this system";
    if (QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty())
        GTEST_SKIP() << "exiftool not installed";
    const QString source = writeSourcePhoto(m_folder.path(), QStringLiteral("source-heic.jpg"));
    NSUserDefaults::standardUserDefaults().setInteger(1, QStringLiteral("Last Export Metadata Information Tag"));
    EditController controller;
    startEdit(controller, source);
    const QString target = QDir(m_folder.path()).filePath(QStringLiteral("photo.HEIC"));
    const WriteResult result = writeAndWait(controller, QUrl::fromLocalFile(target));
    ASSERT_TRUE(result.success) << qPrintable(result.error.localizedDescription());
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // An ISO media file starts with a four-byte box size followed by the type "ftyp", so bytes 4
    // to 7 identify the container.
    EXPECT_EQ(file.read(12).mid(4, 4), QByteArray("ftyp"));
    const QJsonObject tags = exiftool(target);
    EXPECT_EQ(tags.value(QStringLiteral("ImageWidth")).toInt(), 96);
    EXPECT_EQ(tags.value(QStringLiteral("Make")).toString(), QStringLiteral("Lumora Test"));
}
