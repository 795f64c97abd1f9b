// One export of 50 photos made from the camera fixtures (crops of the Sony carrying its EXIF,
// the eight EXIF orientations, a HEIC and a Kodak RAW), each with an exposure, a vignette and
// (the Sony crops) a crop in its sidecar, a copyright line and a picture watermark, named by
// sequence from 7 with three digits. Every output is checked: its name, its size, upright
// with no orientation tag, the exposure of a flat patch, the watermark only in its corner,
// and (read by exiftool) the copyright and resolution.
#include "ExportTestSupport.h"
#include "app/export/BatchExport.h"

#include "LumoraExtension/export/watermark/WatermarkModel.h"
#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/model/CropAdjustment.h"
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/EditDocumentManager.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/LibraryServices.h"
#include "LumoraExtension/model/ToneAdjustment.h"
#include "LumoraExtension/model/VignetteAdjustment.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSUserDefaults.h"
#include "tests/support/Fixtures.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

using namespace lumora::export_test;

namespace {

constexpr double kExposure = 0.5;
constexpr int kSonyCrops = 40;

struct Photo {
    QString path;
    QSize upright;        // the size the output must have
    QPoint patch{-1, -1}; // a flat spot of the source, in output coordinates (-1: none checked)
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

bool isWatermark(QRgb p) { return qRed(p) > 200 && qGreen(p) < 70 && qBlue(p) > 200; }

class FiftyPhotoExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* fixture : {"jpeg/sony-a6000.jpg", "heic/example.heic", "raw/kodak-c330.kdc.raw", "jpeg/orientation/f8-exif.jpg"})
            if (lumora::test::fixturePath(QString::fromLatin1(fixture)).isEmpty())
                GTEST_SKIP() << "fixture missing: " << fixture;
        if (QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty())
            GTEST_SKIP() << "exiftool is not installed";
        ASSERT_TRUE(m_folder.isValid());
        PhotoEditingViewController::initialize();
        PhotoEditingViewController::registerInterface();
        FileLibraryServices::install();
        setSimpleAlertService(m_alerts);
        m_in = QDir(m_folder.path()).filePath(QStringLiteral("in"));
        m_out = QDir(m_folder.path()).filePath(QStringLiteral("out"));
        QDir().mkpath(m_in);
        QDir().mkpath(m_out);
    }
    void TearDown() override
    {
        setSimpleAlertService(nullptr);
        LibraryServices::setShared(nullptr);
        NSUserDefaults& d = NSUserDefaults::standardUserDefaults();
        for (const char* key : {"Last Export File Naming Tag", "Padding Digit Popup Default Tag",
                                "Last Export File Naming Starting Number", "Last Export Apply Watermark",
                                "Last Export Copyright String", "Last Export DPI", "Last Export Compression Quality Percentage",
                                "Last Export File Naming Custom Name"})
            d.removeObjectForKey(QString::fromLatin1(key));
    }

    /// The 40 Sony crops (each a different 600 × 400 window, EXIF copied over by exiftool).
    void makeSonyCrops()
    {
        const QImage sony(lumora::test::fixturePath(QStringLiteral("jpeg/sony-a6000.jpg")));
        ASSERT_FALSE(sony.isNull());
        QStringList made;
        for (int i = 0; i < kSonyCrops; ++i) {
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
                                   QStringLiteral("--Orientation"), QStringLiteral("--")} + made);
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

    void writeSidecar(const Photo& photo, bool crop)
    {
        const auto asset = PHURLAsset::assetWithURL(QUrl::fromLocalFile(photo.path));
        auto model = std::make_shared<EditModel>(QUrl::fromLocalFile(photo.path));
        // As the editor settles them on opening: the file's turn, not changed by the user.
        model->setFileOrientation(photo.orientation);
        model->setTiffOrientation(photo.orientation);
        model->setOrientationSet(true);
        auto tone = std::make_shared<ToneAdjustment>();
        tone->setExposure(kExposure);
        auto vignette = std::make_shared<VignetteAdjustment>();
        vignette->setAmount(0.5);
        QList<AdjustmentPtr> list{tone, vignette};
        if (crop) {
            auto cropping = std::make_shared<CropAdjustment>();
            // Rectangles run up from the bottom edge: 100 from the left, 50 from the top.
            cropping->setCropRect(CGRect{{100, 50}, {400, 300}});
            list << cropping;
        }
        for (const AdjustmentPtr& a : list)
            a->setApplied(true);
        model->setAdjustments(QList<AdjustmentPtr>(model->adjustments()) << list);
        const auto document = EditDocumentManager::sharedManager().editDocumentForAsset(asset, true, false);
        ASSERT_TRUE(document);
        document->setAdjustmentData(model->adjustmentData());
        NSError error;
        ASSERT_TRUE(document->saveWithError(&error)) << qPrintable(error.localizedDescription());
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

    QTemporaryDir m_folder;
    QString m_in;
    QString m_out;
    QList<Photo> m_photos;
    std::shared_ptr<AlertRecorder> m_alerts = std::make_shared<AlertRecorder>();
};

} // namespace

TEST_F(FiftyPhotoExport, EveryPhotoIsWrittenWholeUprightEditedAndMarked)
{
    makeSonyCrops();
    for (int f = 1; f <= 8; ++f)
        addFixture(QStringLiteral("jpeg/orientation/f%1-exif.jpg").arg(f), QStringLiteral("orient_%1.jpg").arg(f), f);
    addFixture(QStringLiteral("heic/example.heic"), QStringLiteral("phone.heic"));
    addFixture(QStringLiteral("raw/kodak-c330.kdc.raw"), QStringLiteral("kodak.kdc"));
    ASSERT_EQ(m_photos.size(), 50);
    // The raw's size is the decoder's; it is checked against the number only.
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

    QList<std::shared_ptr<PHAsset>> assets;
    for (const Photo& photo : m_photos)
        assets << PHURLAsset::assetWithURL(QUrl::fromLocalFile(photo.path));
    BatchExport exporter;
    bool done = false;
    QList<QUrl> written;
    exporter.setExportFinishedHandler([&](const QList<QUrl>& urls) {
        written = urls;
        done = true;
    });
    exporter.exportAssets(assets, QUrl::fromLocalFile(m_out), false);
    ASSERT_TRUE(waitUntil([&] { return done; }, 600));
    EXPECT_TRUE(m_alerts->alerts.isEmpty()) << m_alerts->alerts.join('|').toStdString();
    EXPECT_EQ(d.integerForKey(QStringLiteral("Last Export File Naming Starting Number")), 57);

    QStringList expectedNames;
    for (int n = 7; n <= 56; ++n)
        expectedNames << QStringLiteral("Shot_%1.jpg").arg(n, 3, 10, QLatin1Char('0'));
    EXPECT_EQ(QDir(m_out).entryList(QDir::Files | QDir::Hidden, QDir::Name), expectedNames) << "no temporary left";
    ASSERT_EQ(written.size(), 50);

    QProcess exiftool;
    exiftool.start(QStringLiteral("exiftool"), {QStringLiteral("-j"), QStringLiteral("-n"), QStringLiteral("-Copyright"),
                                                QStringLiteral("-XResolution"), QStringLiteral("-Orientation"),
                                                QStringLiteral("-FileName"), m_out});
    ASSERT_TRUE(exiftool.waitForFinished(60000));
    QHash<QString, QJsonObject> tags;
    for (const QJsonValue& value : QJsonDocument::fromJson(exiftool.readAllStandardOutput()).array())
        tags.insert(value.toObject().value(QStringLiteral("FileName")).toString(), value.toObject());

    for (int i = 0; i < 50; ++i) {
        const QString name = expectedNames.at(i);
        SCOPED_TRACE(QStringLiteral("%1 from %2").arg(name, QFileInfo(m_photos[i].path).fileName()).toStdString());
        const QImage out(QDir(m_out).filePath(name));
        ASSERT_FALSE(out.isNull()) << "decodes whole";
        if (m_photos[i].upright.isValid() && !m_photos[i].path.endsWith(QStringLiteral(".kdc"))) {
            EXPECT_EQ(out.size(), m_photos[i].upright);
        }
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
}
