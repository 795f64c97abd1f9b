// A Display P3 photo, as phones make them, keeps its colours wherever the program draws it: the
// grid's thumbnail, the viewer, the filmstrip, the editor and the viewer again after editing all
// show what an independent colour-managed converter (libvips over lcms2) makes of the file for
// an sRGB screen, within two levels.
#include "Acceptance.h"

#include <QColor>
#include <cstdlib>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>

using namespace lumora::acceptance;

namespace {

class DisplayColourJourney : public AcceptanceTest {};

// The P3 values written into the file: drawn unconverted they read as this on screen.
const QColor kStored(176, 55, 36);

/// Runs the tool; whether it succeeded, with what it printed in `output`.
bool runTool(const QString& program, const QStringList& arguments, QString* output = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return false;
    if (output)
        *output = QString::fromLatin1(process.readAllStandardOutput());
    return true;
}

// libvips's conversion of the file's pixel at `at` from its embedded profile to sRGB.
QColor convertedByVips(const QString& photo, const QString& srgbProfile, const QString& scratch, QPoint at)
{
    const QString converted = scratch + QStringLiteral("/converted.v");
    QString point;
    if (!runTool(QStringLiteral("vips"), {QStringLiteral("icc_transform"), photo, converted, srgbProfile, QStringLiteral("--embedded")})
        || !runTool(QStringLiteral("vips"), {QStringLiteral("getpoint"), converted, QString::number(at.x()), QString::number(at.y())},
                    &point))
        return {};
    const QStringList values = point.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return values.size() >= 3 ? QColor(values[0].toInt(), values[1].toInt(), values[2].toInt()) : QColor();
}

TEST_F(DisplayColourJourney, AP3PhotoShowsConvertedInTheGridTheViewerTheFilmstripAndTheEditor)
{
    const QString p3Profile = fixture(QStringLiteral("icc/DisplayP3.icm"));
    const QString srgbProfile = fixture(QStringLiteral("icc/sRGB.icm"));
    if (p3Profile.isEmpty() || srgbProfile.isEmpty())
        GTEST_SKIP() << "the fixtures' ICC profiles are not here";
    if (QStandardPaths::findExecutable(QStringLiteral("vips")).isEmpty())
        GTEST_SKIP() << "libvips's vips makes and judges the photo";
    skipWelcome();
    // 12 megapixels of one red, the Display P3 profile embedded as a phone does.
    QDir().mkpath(QDir(work()).filePath(QStringLiteral("Phone")));
    const QString path = QDir(work()).filePath(QStringLiteral("Phone/IMG_0001.jpg"));
    const QString black = QDir(work()).filePath(QStringLiteral("black.v"));
    const QString red = QDir(work()).filePath(QStringLiteral("red.v"));
    const QString stored = QStringLiteral("%1 %2 %3").arg(kStored.red()).arg(kStored.green()).arg(kStored.blue());
    const QList<QStringList> steps{
        {QStringLiteral("black"), black, QStringLiteral("4032"), QStringLiteral("3024"), QStringLiteral("--bands"), QStringLiteral("3")},
        {QStringLiteral("linear"), black, red, QStringLiteral("1 1 1"), stored, QStringLiteral("--uchar")},
        {QStringLiteral("copy"), red, path + QStringLiteral("[Q=95,profile=%1]").arg(p3Profile)},
    };
    for (const QStringList& step : steps)
        ASSERT_TRUE(runTool(QStringLiteral("vips"), step)) << "vips " << qPrintable(step.join(QLatin1Char(' ')));
    const QColor expected = convertedByVips(path, srgbProfile, work(), QPoint(2016, 1512));
    ASSERT_TRUE(expected.isValid());
    ASSERT_GT(std::abs(expected.red() - kStored.red()) + std::abs(expected.green() - kStored.green()), 20)
        << "the patch must look different unconverted";

    Lumora& run = start({QStringLiteral("Phone")});
    // The title follows the photo the grid selects once it has one.
    const QString window = run.waitForWindow(QStringLiteral("Phone|IMG_0001"));
    ASSERT_FALSE(window.isEmpty());
    const QRect frame = desktop->geometry(window);
    const auto shows = [&](const QColor& colour, int atLeast) {
        return pixelsNear(desktop->screenshot(frame), colour, 2, 4) >= atLeast;
    };
    // Thumbnails are a few thousand pixels: a quarter of them sampled.
    EXPECT_TRUE(waitUntil([&] { return shows(expected, 300); }, 30s)) << "the grid's thumbnail is not converted";
    EXPECT_LT(pixelsNear(desktop->screenshot(frame), kStored, 2, 4), 50) << "the grid shows the unconverted colour";
    desktop->saveScreenshot(QDir(work()).filePath(QStringLiteral("p3-grid.png")));

    desktop->focus(window);
    desktop->key(QStringLiteral("ctrl+alt+y"));
    EXPECT_TRUE(waitUntil([&] { return shows(expected, 20000); }, 30s)) << "the viewer is not converted";
    EXPECT_LT(pixelsNear(desktop->screenshot(frame), kStored, 2, 4), 500) << "the viewer shows the unconverted colour";
    // The filmstrip below the viewer holds the photo's thumbnail.
    const QRect strip(frame.left(), frame.top() + frame.height() * 3 / 4, frame.width() * 3 / 4, frame.height() / 6);
    EXPECT_GT(pixelsNear(desktop->screenshot(strip), expected, 2, 4), 300) << "the filmstrip is not converted";
    EXPECT_LT(pixelsNear(desktop->screenshot(strip), kStored, 2, 4), 50) << "the filmstrip shows the unconverted colour";
    desktop->saveScreenshot(QDir(work()).filePath(QStringLiteral("p3-viewer.png")));

    const QImage beforeEditing = desktop->screenshot(frame);
    // The editor's column takes the info panel's place at the window's right.
    const QRect column(frame.right() - 300, frame.top() + 60, 300, frame.height() - 160);
    const QImage info = desktop->screenshot(column);
    desktop->key(QStringLiteral("ctrl+e"));
    ASSERT_TRUE(waitUntil([&] { return meanDifference(desktop->screenshot(column), info) > 8; }, 60s))
        << "the editor's column never came";
    pause(3s);
    EXPECT_TRUE(shows(expected, 20000)) << "the editor is not converted";
    EXPECT_LT(pixelsNear(desktop->screenshot(frame), kStored, 2, 4), 500) << "the editor shows the unconverted colour";
    desktop->saveScreenshot(QDir(work()).filePath(QStringLiteral("p3-editor.png")));

    desktop->key(QStringLiteral("ctrl+e"));
    ASSERT_TRUE(waitUntil([&] { return meanDifference(desktop->screenshot(column), info) < 2; }, 30s))
        << "leaving the editor does not bring the viewer back";
    EXPECT_TRUE(shows(expected, 20000)) << "the viewer after editing is not converted";
    EXPECT_LT(pixelsNear(desktop->screenshot(frame), kStored, 2, 4), 500) << "leaving the editor shifts the colours";
}

} // namespace
