// Turned photos through the export road: whatever their sidecar says of the turn (never
// settled, settled by the editor, turned by the user), the file comes out at the size and
// with the pixels the turn gives.
#include "ExportTestSupport.h"

#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/model/LibraryServices.h"
#include "LumoraExtension/model/ToneAdjustment.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "tests/support/Fixtures.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

using namespace lumora::export_test;

namespace {

constexpr double kExposure = 0.3;

double toLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double toSRGB(double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }
int exposed(int value) { return int(std::lround(255 * std::min(1.0, toSRGB(toLinear(value / 255.0) * std::exp2(kExposure))))); }

/// Mean channel difference between the output and the upright source after the exposure.
double differenceFromExposed(const QImage& out, const QImage& upright)
{
    double sum = 0;
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            const QRgb p = out.pixel(x, y), q = upright.pixel(x, y);
            sum += std::abs(qRed(p) - exposed(qRed(q))) + std::abs(qGreen(p) - exposed(qGreen(q)))
                 + std::abs(qBlue(p) - exposed(qBlue(q)));
        }
    return sum / (3.0 * out.width() * out.height());
}

struct TurnCase {
    int fixture;     // f1 … f8: 40 × 80 upright, stored 80 × 40 from 5 on
    int orientation; // what the sidecar settled (0: never settled)
    int user;        // the user's turn (0: none)
    QSize size;
};

} // namespace

TEST(ExportOrientation, TheSidecarsTurnNeverSquaresOrSkewsTheOutput)
{
    if (lumora::test::fixturePath(QStringLiteral("jpeg/orientation/f8-exif.jpg")).isEmpty())
        GTEST_SKIP() << "orientation fixtures missing";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    PhotoEditingViewController::initialize();
    PhotoEditingViewController::registerInterface();
    FileLibraryServices::install();
    auto alerts = std::make_shared<AlertRecorder>();
    setSimpleAlertService(alerts);
    resetExportSettings();

    const QSize upright(40, 80), across(80, 40);
    const TurnCase cases[] = {
        // Sidecars written before anything read the file's turn.
        {1, 0, 0, upright}, {2, 0, 0, upright}, {3, 0, 0, upright}, {4, 0, 0, upright},
        {5, 0, 0, upright}, {6, 0, 0, upright}, {7, 0, 0, upright}, {8, 0, 0, upright},
        // Settled by the editor, and then turned a quarter by the user: stored, and read so.
        {6, 6, 0, upright}, {1, 1, 6, across}, {6, 6, 1, across}, {8, 8, 3, across},
    };
    int n = 0;
    for (const TurnCase& c : cases) {
        SCOPED_TRACE(QStringLiteral("f%1, sidecar %2/%3").arg(c.fixture).arg(c.orientation).arg(c.user).toStdString());
        const QString source = QDir(folder.path()).filePath(QStringLiteral("photo%1.jpg").arg(n++));
        ASSERT_TRUE(QFile::copy(lumora::test::fixturePath(QStringLiteral("jpeg/orientation/f%1-exif.jpg").arg(c.fixture)), source));
        QFile::setPermissions(source, QFile::ReadOwner | QFile::WriteOwner);
        auto tone = std::make_shared<ToneAdjustment>();
        tone->setExposure(kExposure);
        QString failure;
        ASSERT_TRUE(saveSidecar(source, {tone}, c.orientation, &failure, c.user)) << failure.toStdString();

        const QString target = source + QStringLiteral(".out.jpg");
        ASSERT_EQ(exportAndWait({PHURLAsset::assetWithURL(QUrl::fromLocalFile(source))}, QUrl::fromLocalFile(target)).size(), 1);
        const QImage out(target);
        ASSERT_FALSE(out.isNull());
        EXPECT_EQ(out.size(), c.size);
        if (c.user == 0) {
            QImageReader reader(source);
            reader.setAutoTransform(true);
            const QImage turned = reader.read().convertToFormat(QImage::Format_RGB32);
            if (turned.size() == out.size()) {
                EXPECT_LT(differenceFromExposed(out, turned), 8.0) << "the pixels stand as the file's turn has them";
            }
        }
    }
    EXPECT_TRUE(alerts->alerts.isEmpty()) << alerts->alerts.join('|').toStdString();
    setSimpleAlertService(nullptr);
    LibraryServices::setShared(nullptr);
}
