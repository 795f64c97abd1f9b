// One export of 50 photos made from the camera fixtures (crops of the Sony carrying its EXIF,
// the eight EXIF orientations, a HEIC and a Kodak RAW), each with an exposure, a vignette and
// (the Sony crops) a crop in its sidecar, a copyright line and a picture watermark, named by
// sequence from 7 with three digits. Every output is checked: its name, its size, upright
// with no orientation tag, the exposure of a flat patch, the watermark only in its corner,
// and (read by exiftool) the copyright and resolution. Short runs then export two photos per
// colour profile, file format and metadata choice, read back by exiftool and by vips.
#include "ExportTestSupport.h"
#include "app/export/BatchExport.h"

#include "LumoraExtension/export/watermark/WatermarkModel.h"
#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/model/CropAdjustment.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/RFTAdjustment.h"
#include "LumoraExtension/model/LibraryServices.h"
#include "LumoraExtension/model/ToneAdjustment.h"
#include "LumoraExtension/model/VignetteAdjustment.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "platform/foundation/NSUserDefaults.h"
#include "tests/support/Fixtures.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QJsonObject>
#include <QRegularExpression>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cmath>
#include <optional>
#include <gtest/gtest.h>

using namespace lumora::export_test;

namespace {

constexpr double kExposure = 0.5;
constexpr int kSonyCrops = 40;

struct Photo {
    QString path;
    QSize upright;        // the size the output must have
    QPoint patch{-1, -1}; // a spot of the source, in output coordinates (-1: none checked)
    QRgb exposedSource = 0; // the patch's mean after the exposure alone, pixel by pixel
    qint32 orientation = 1;
};

double toLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double toSRGB(double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

/// The exposure of `ev` stops on one sRGB channel value, through linear light.
int exposed(int value, double ev) { return int(std::lround(255 * std::min(1.0, toSRGB(toLinear(value / 255.0) * std::exp2(ev))))); }

QRgb meanOf(const QImage& image, const QRect& area, double ev = 0)
{
    double r = 0, g = 0, b = 0;
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            r += exposed(qRed(p), ev), g += exposed(qGreen(p), ev), b += exposed(qBlue(p), ev), ++n;
        }
    return n ? qRgb(int(std::lround(r / n)), int(std::lround(g / n)), int(std::lround(b / n))) : 0;
}

/// The 20 × 20 square at the centre of an image of `size`.
QRect centrePatch(QSize size) { return QRect(size.width() / 2 - 10, size.height() / 2 - 10, 20, 20); }

bool isWatermark(QRgb p) { return qRed(p) > 200 && qGreen(p) < 70 && qBlue(p) > 200; }

/// What the program printed, or nothing when it failed.
std::optional<QString> runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput());
}

/// The photo as vips decodes it, through a PNG in `folder`.
QImage decodedByVips(const QString& path, const QString& folder)
{
    const QString png = QDir(folder).filePath(QFileInfo(path).completeBaseName() + QStringLiteral("-vips.png"));
    if (!runTool(QStringLiteral("vips"), {QStringLiteral("copy"), path, png}))
        return {};
    return QImage(png).convertToFormat(QImage::Format_RGB32);
}

/// LibRaw's own output size for the raw file, turned as its flip says.
QSize rawOutputSize(const QString& path)
{
    const QString report = runTool(QStringLiteral("raw-identify"), {QStringLiteral("-v"), path}).value_or(QString());
    const auto size = QRegularExpression(QStringLiteral("Output size:\\s*(\\d+)\\s*x\\s*(\\d+)")).match(report);
    const auto flip = QRegularExpression(QStringLiteral("Image flip:\\s*(\\d+)")).match(report);
    if (!size.hasMatch())
        return {};
    const QSize out(size.captured(1).toInt(), size.captured(2).toInt());
    return flip.hasMatch() && (flip.captured(1).toInt() & 4) ? out.transposed() : out;
}

class FiftyPhotoExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* fixture : {"jpeg/sony-a6000.jpg", "heic/example.heic", "raw/kodak-c330.kdc.raw", "jpeg/orientation/f8-exif.jpg"})
            if (lumora::test::fixturePath(QString::fromLatin1(fixture)).isEmpty())
                GTEST_SKIP() << "fixture missing: " << fixture;
        for (const char* tool : {"exiftool", "vips", "vipsheader", "raw-identify"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        ASSERT_TRUE(m_folder.isValid());
        PhotoEditingViewController::initialize();
        PhotoEditingViewController::registerInterface();
        FileLibraryServices::install();
        setSimpleAlertService(m_alerts);
        resetExportSettings();
        m_in = QDir(m_folder.path()).filePath(QStringLiteral("in"));
        m_out = QDir(m_folder.path()).filePath(QStringLiteral("out"));
        QDir().mkpath(m_in);
        QDir().mkpath(m_out);
    }
    void TearDown() override
    {
        setSimpleAlertService(nullptr);
        LibraryServices::setShared(nullptr);
        resetExportSettings();
    }

    /// Sony crops (each a different 600 × 400 window, EXIF copied over by exiftool, plus any
    /// further exiftool assignments).
    void makeSonyCrops(int count, const QStringList& moreTags = {})
    {
        const QImage sony(lumora::test::fixturePath(QStringLiteral("jpeg/sony-a6000.jpg")));
        ASSERT_FALSE(sony.isNull());
        QStringList made;
        for (int i = 0; i < count; ++i) {
            const QRect window(200 + (i % 8) * 650, 300 + (i / 8) * 700, 600, 400);
            Photo photo;
            photo.path = QDir(m_in).filePath(QStringLiteral("sony_%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
            ASSERT_TRUE(sony.copy(window).save(photo.path, "JPEG", 97));
            // The sidecar crops 100 px from the left and 50 from the top, 400 × 300.
            photo.upright = QSize(400, 300);
            m_photos << photo;
            made << photo.path;
        }
        QProcess exiftool;
        exiftool.start(QStringLiteral("exiftool"),
                       QStringList{QStringLiteral("-q"), QStringLiteral("-overwrite_original"), QStringLiteral("-TagsFromFile"),
                                   lumora::test::fixturePath(QStringLiteral("jpeg/sony-a6000.jpg")), QStringLiteral("-exif:all"),
                                   QStringLiteral("--Orientation")}
                           + moreTags + QStringList{QStringLiteral("--")} + made);
        ASSERT_TRUE(exiftool.waitForFinished(60000) && exiftool.exitCode() == 0) << exiftool.readAllStandardError().constData();
    }

    void addFixture(const QString& relative, const QString& name, qint32 orientation = 1)
    {
        Photo photo;
        photo.orientation = orientation;
        photo.path = QDir(m_in).filePath(name);
        ASSERT_TRUE(QFile::copy(lumora::test::fixturePath(relative), photo.path));
        QImageReader reader(photo.path);
        reader.setAutoTransform(true);
        const QImage upright = reader.read();
        photo.upright = upright.isNull() ? QSize() : upright.size();
        m_photos << photo;
    }

    /// Exposure and vignette, and the crop when asked; the RAW's own tone curve is off, so
    /// its exposure shows as a plain gain in linear light.
    void writeSidecar(const Photo& photo, bool crop, double exposure = kExposure)
    {
        auto tone = std::make_shared<ToneAdjustment>();
        tone->setExposure(exposure);
        auto vignette = std::make_shared<VignetteAdjustment>();
        vignette->setAmount(0.5);
        QList<AdjustmentPtr> list{tone, vignette};
        if (crop) {
            auto cropping = std::make_shared<CropAdjustment>();
            // Rectangles run up from the bottom edge: 100 from the left, 50 from the top.
            cropping->setCropRect(CGRect{{100, 50}, {400, 300}});
            list << cropping;
        }
        if (photo.path.endsWith(QLatin1String(".kdc"))) {
            auto raw = std::make_shared<RFTAdjustment>();
            raw->setBoost(0);
            list << raw;
        }
        QString failure;
        // As the editor settles them on opening: the file's turn, not changed by the user.
        ASSERT_TRUE(saveSidecar(photo.path, list, photo.orientation, &failure)) << failure.toStdString();
    }

    void usePictureWatermark()
    {
        QImage mark(64, 64, QImage::Format_ARGB32);
        mark.fill(qRgb(255, 0, 255));
        const QString leaf = QStringLiteral("mark.png");
        ASSERT_TRUE(mark.save(QDir(WatermarkModel::watermarkModelDirectoryURL().toLocalFile()).filePath(leaf)));
        WatermarkModel model;
        model.setUseImage(true);
        model.setImageLeafFileName(leaf);
        model.setPosition(3); // bottom right
        model.setOpacity(1);
        model.setSize(0.15);
        model.setXInset(0.2);
        model.setYInset(0.2);
        model.saveChanges();
    }

    QList<std::shared_ptr<PHAsset>> assetsOf(const QList<Photo>& photos) const
    {
        QList<std::shared_ptr<PHAsset>> assets;
        for (const Photo& photo : photos)
            assets << PHURLAsset::assetWithURL(QUrl::fromLocalFile(photo.path));
        return assets;
    }

    QTemporaryDir m_folder;
    QString m_in;
    QString m_out;
    QList<Photo> m_photos;
    std::shared_ptr<AlertRecorder> m_alerts = std::make_shared<AlertRecorder>();
};

} // namespace

TEST_F(FiftyPhotoExport, EveryPhotoIsWrittenWholeUprightEditedAndMarked)
{
    makeSonyCrops(kSonyCrops);
    for (int f = 1; f <= 8; ++f)
        addFixture(QStringLiteral("jpeg/orientation/f%1-exif.jpg").arg(f), QStringLiteral("orient_%1.jpg").arg(f), f);
    addFixture(QStringLiteral("heic/example.heic"), QStringLiteral("phone.heic"));
    addFixture(QStringLiteral("raw/kodak-c330.kdc.raw"), QStringLiteral("kodak.kdc"));
    ASSERT_EQ(m_photos.size(), 50);
    Photo& heic = m_photos[48];
    Photo& raw = m_photos[49];
    for (int i = 0; i < m_photos.size(); ++i) {
        writeSidecar(m_photos[i], i < kSonyCrops);
        if (i < kSonyCrops) {
            // A flat patch of the source, 20 × 20 at the cropped output's centre.
            const QImage source(m_photos[i].path);
            const QRect inSource(100 + 190, 50 + 140, 20, 20);
            m_photos[i].exposedSource = meanOf(source, inSource, kExposure);
            m_photos[i].patch = QPoint(190, 140);
        }
    }
    // The HEIC and the RAW as other decoders see them: vips decodes the HEIC, LibRaw's own
    // tool gives the RAW's size.
    const QImage heicSource = decodedByVips(heic.path, m_folder.path());
    ASSERT_FALSE(heicSource.isNull());
    heic.upright = heicSource.size();
    heic.patch = centrePatch(heic.upright).topLeft();
    heic.exposedSource = meanOf(heicSource, centrePatch(heic.upright), kExposure);
    raw.upright = rawOutputSize(raw.path);
    ASSERT_TRUE(raw.upright.isValid());
    usePictureWatermark();

    NSUserDefaults& d = NSUserDefaults::standardUserDefaults();
    d.setInteger(kExportNamingSequence, QStringLiteral("Last Export File Naming Tag"));
    d.setObject(QStringLiteral("Shot"), QStringLiteral("Last Export File Naming Custom Name"));
    d.setInteger(2, QStringLiteral("Padding Digit Popup Default Tag"));
    d.setInteger(7, QStringLiteral("Last Export File Naming Starting Number"));
    d.setInteger(1, QStringLiteral("Last Export Apply Watermark"));
    d.setObject(QStringLiteral("(c) Test Person 2026"), QStringLiteral("Last Export Copyright String"));
    d.setInteger(240, QStringLiteral("Last Export DPI"));
    d.setInteger(95, QStringLiteral("Last Export Compression Quality Percentage"));

    const QList<QUrl> written = exportAndWait(assetsOf(m_photos), QUrl::fromLocalFile(m_out), false, 600);
    EXPECT_TRUE(m_alerts->alerts.isEmpty()) << m_alerts->alerts.join('|').toStdString();
    EXPECT_EQ(d.integerForKey(QStringLiteral("Last Export File Naming Starting Number")), 57);

    QStringList expectedNames;
    for (int n = 7; n <= 56; ++n)
        expectedNames << QStringLiteral("Shot_%1.jpg").arg(n, 3, 10, QLatin1Char('0'));
    EXPECT_EQ(QDir(m_out).entryList(QDir::Files | QDir::Hidden, QDir::Name), expectedNames) << "no temporary left";
    ASSERT_EQ(written.size(), 50);

    const auto tags = exiftoolTags({m_out}, {QStringLiteral("Copyright"), QStringLiteral("XResolution"),
                                             QStringLiteral("Orientation")});
    for (int i = 0; i < 50; ++i) {
        const QString name = expectedNames.at(i);
        SCOPED_TRACE(QStringLiteral("%1 from %2").arg(name, QFileInfo(m_photos[i].path).fileName()).toStdString());
        const QImage out(QDir(m_out).filePath(name));
        ASSERT_FALSE(out.isNull()) << "decodes whole";
        EXPECT_EQ(out.size(), m_photos[i].upright);
        const QJsonObject t = tags.value(name);
        EXPECT_EQ(t.value(QStringLiteral("Copyright")).toString(), QStringLiteral("(c) Test Person 2026"));
        EXPECT_EQ(t.value(QStringLiteral("XResolution")).toInt(), 240);
        EXPECT_FALSE(t.contains(QStringLiteral("Orientation")) && t.value(QStringLiteral("Orientation")).toInt() != 1)
            << "upright pixels carry no turn";
        // The watermark sits in the bottom-right quarter and nowhere else.
        int inside = 0, outside = 0;
        for (int y = 0; y < out.height(); ++y)
            for (int x = 0; x < out.width(); ++x)
                if (isWatermark(out.pixel(x, y))) {
                    ++((x >= out.width() / 2 && y >= out.height() / 2) ? inside : outside);
                }
        EXPECT_GT(inside, 0);
        EXPECT_EQ(outside, 0);
        if (m_photos[i].patch.x() >= 0) {
            const QRgb got = meanOf(out, QRect(m_photos[i].patch, QSize(20, 20)));
            const QRgb want = m_photos[i].exposedSource;
            EXPECT_NEAR(qRed(got), qRed(want), 10);
            EXPECT_NEAR(qGreen(got), qGreen(want), 10);
            EXPECT_NEAR(qBlue(got), qBlue(want), 10);
        }
    }

    // No other decoder develops the RAW as ours does, so its exposure is checked against the
    // same edit at 0 EV: +0.5 must be that render's pixels through the formula.
    const QImage exposedRaw(written.value(49).toLocalFile());
    writeSidecar(raw, false, 0);
    d.setInteger(0, QStringLiteral("Last Export Apply Watermark"));
    const QString reference = QDir(m_folder.path()).filePath(QStringLiteral("raw-0ev.jpg"));
    ASSERT_EQ(exportAndWait(assetsOf({raw}), QUrl::fromLocalFile(reference), false, 120).size(), 1);
    const QImage atZero(reference);
    ASSERT_EQ(atZero.size(), exposedRaw.size());
    const QRect patch = centrePatch(atZero.size());
    const QRgb got = meanOf(exposedRaw, patch);
    const QRgb want = meanOf(atZero, patch, kExposure);
    EXPECT_NEAR(qRed(got), qRed(want), 10);
    EXPECT_NEAR(qGreen(got), qGreen(want), 10);
    EXPECT_NEAR(qBlue(got), qBlue(want), 10);
    EXPECT_GT(qGray(got), qGray(meanOf(atZero, patch)) + 10) << "the exposure shows";
}

namespace {

// One short run: the remembered tags, and what exiftool and vips must find in each file.
struct ShortRun {
    const char* name;
    long profileTag;
    long formatTag;
    long metadataTag;
    const char* extension;
    int bits;
    const char* profile; // ICC description (nullptr: not checked)
    int dpi;             // 0: not checked
    bool gps, exif, iptc;
};

/// The first number of a tag exiftool may give as "8 8 8".
int firstNumber(const QJsonValue& value) { return value.toVariant().toString().section(QLatin1Char(' '), 0, 0).toInt(); }

} // namespace

TEST_F(FiftyPhotoExport, ShortRunsWriteTheChosenProfileFormatAndMetadata)
{
    // Two crops carrying the camera's EXIF, a place and IPTC keywords.
    makeSonyCrops(2, {QStringLiteral("-GPSLatitude=48.5"), QStringLiteral("-GPSLatitudeRef=N"),
                      QStringLiteral("-GPSLongitude=2.25"), QStringLiteral("-GPSLongitudeRef=E"),
                      QStringLiteral("-IPTC:Keywords=dune")});
    for (const Photo& photo : m_photos)
        writeSidecar(photo, false);
    const char* sRGB = "sRGB IEC61966-2.1";
    const ShortRun runs[] = {
        {"profile 0", 0, 0, 1, "jpg", 8, sRGB, 240, true, true, true},
        {"profile 1", 1, 0, 1, "jpg", 8, "Adobe RGB (1998)", 240, true, true, true},
        {"profile 2", 2, 0, 1, "jpg", 8, "ProPhoto RGB", 240, true, true, true},
        {"profile 3", 3, 0, 1, "jpg", 8, "Display P3", 240, true, true, true},
        {"profile 9 reads as sRGB", 9, 0, 1, "jpg", 8, sRGB, 240, true, true, true},
        {"format 1", 0, 1, 1, "tiff", 8, sRGB, 240, true, true, true},
        {"format 2", 0, 2, 1, "tiff", 16, sRGB, 240, true, true, true},
        {"format 3 at 72 DPI", 0, 3, 1, "png", 8, sRGB, 72, true, true, true},
        {"format 4 at 72 DPI", 0, 4, 1, "png", 16, sRGB, 72, true, true, true},
        {"format 5", 0, 5, 1, "heic", 8, nullptr, 0, true, true, false},
        {"format 6", 0, 6, 1, "heic", 10, nullptr, 0, true, true, false},
        {"format 9 reads as JPEG", 0, 9, 1, "jpg", 8, sRGB, 240, true, true, true},
        {"metadata 0: none", 0, 0, 0, "jpg", 8, sRGB, 240, false, false, false},
        {"metadata 2: no place", 0, 0, 2, "jpg", 8, sRGB, 240, false, true, true},
        {"metadata 3: no camera", 0, 0, 3, "jpg", 8, sRGB, 240, false, false, true},
    };
    NSUserDefaults& d = NSUserDefaults::standardUserDefaults();
    d.setObject(QStringLiteral("(c) Test Person 2026"), QStringLiteral("Last Export Copyright String"));
    d.setInteger(240, QStringLiteral("Last Export DPI"));
    for (const ShortRun& run : runs) {
        SCOPED_TRACE(run.name);
        d.setInteger(run.profileTag, QStringLiteral("Last Export Profile Tag"));
        d.setInteger(run.formatTag, QStringLiteral("Last Export File Format Tag"));
        d.setInteger(run.metadataTag, QStringLiteral("Last Export Metadata Information Tag"));
        const QString folder = QDir(m_out).filePath(QString::fromLatin1(run.name));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QList<QUrl> written = exportAndWait(assetsOf(m_photos), QUrl::fromLocalFile(folder), false, 120);
        ASSERT_EQ(written.size(), 2);
        EXPECT_TRUE(m_alerts->alerts.isEmpty()) << m_alerts->alerts.join('|').toStdString();
        const QString ext = QString::fromLatin1(run.extension);
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                  (QStringList{QStringLiteral("sony_00.") + ext, QStringLiteral("sony_01.") + ext}));

        const auto tags = exiftoolTags({folder});
        for (const QUrl& url : written) {
            const QString path = url.toLocalFile();
            SCOPED_TRACE(path.toStdString());
            const QJsonObject t = tags.value(QFileInfo(path).fileName());
            ASSERT_FALSE(t.isEmpty());
            const int bits = ext == QLatin1String("heic")  ? firstNumber(t.value(QStringLiteral("BitDepthLuma")))
                             : ext == QLatin1String("png") ? firstNumber(t.value(QStringLiteral("BitDepth")))
                                                           : firstNumber(t.value(QStringLiteral("BitsPerSample")));
            EXPECT_EQ(bits, run.bits);
            if (run.profile) {
                EXPECT_EQ(t.value(QStringLiteral("ProfileDescription")).toString(), QString::fromLatin1(run.profile));
            }
            if (ext == QLatin1String("png")) {
                EXPECT_EQ(std::lround(t.value(QStringLiteral("PixelsPerUnitX")).toDouble() * 0.0254), run.dpi);
            } else if (run.dpi) {
                EXPECT_EQ(t.value(QStringLiteral("XResolution")).toInt(), run.dpi);
            }
            EXPECT_EQ(t.contains(QStringLiteral("GPSLatitude")), run.gps);
            EXPECT_EQ(t.contains(QStringLiteral("ExposureTime")), run.exif);
            EXPECT_EQ(t.value(QStringLiteral("Make")).toString() == QLatin1String("SONY"), run.exif);
            EXPECT_EQ(t.value(QStringLiteral("Keywords")).toString() == QLatin1String("dune"), run.iptc);
            EXPECT_EQ(t.value(QStringLiteral("Copyright")).toString(), QStringLiteral("(c) Test Person 2026"));

            // Decoded whole by another decoder, at the photo's size.
            EXPECT_TRUE(runTool(QStringLiteral("vips"), {QStringLiteral("avg"), path})) << "vips decodes it";
            const auto header = [&](const char* field) {
                return runTool(QStringLiteral("vipsheader"), {QStringLiteral("-f"), QString::fromLatin1(field), path})
                    .value_or(QString())
                    .trimmed();
            };
            EXPECT_EQ(header("width"), QStringLiteral("600"));
            EXPECT_EQ(header("height"), QStringLiteral("400"));
        }
    }
}
