// A Display P3 photo, as phones make them, keeps its colours wherever the program draws it: the
// grid's thumbnail, the viewer, the editor and the viewer again after editing all show what an
// independent colour-managed converter makes of the file for an sRGB screen.
#include "Acceptance.h"

#include <QColor>
#include <cstdlib>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

using namespace lumora::acceptance;

namespace {

class DisplayColourJourney : public AcceptanceTest {};

// The P3 values written into the file: drawn unconverted they read as this on screen.
const QColor kStored(176, 55, 36);

QString runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return QString::fromLatin1(process.readAllStandardOutput());
}

// ImageMagick's conversion of the file's pixel at `at` from its embedded profile to sRGB.
QColor convertedByImageMagick(const QString& photo, const QString& srgbProfile, QPoint at)
{
    const QString text = runTool(QStringLiteral("convert"),
                                 {photo, QStringLiteral("-profile"), srgbProfile, QStringLiteral("-depth"), QStringLiteral("8"),
                                  QStringLiteral("-crop"), QStringLiteral("1x1+%1+%2").arg(at.x()).arg(at.y()),
                                  QStringLiteral("+repage"), QStringLiteral("txt:-")});
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("0,0: \\((\\d+),(\\d+),(\\d+)")).match(text);
    return m.hasMatch() ? QColor(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()) : QColor();
}

// Off until its photo is made: exiftool does not embed the profile the way it is asked here.
TEST_F(DisplayColourJourney, DISABLED_AP3PhotoShowsConvertedInTheGridTheViewerAndTheEditor)
{
    const QString p3Profile = fixture(QStringLiteral("icc/DisplayP3.icm"));
    const QString srgbProfile = fixture(QStringLiteral("icc/sRGB.icm"));
    if (p3Profile.isEmpty() || srgbProfile.isEmpty())
        GTEST_SKIP() << "the fixtures' ICC profiles are not here";
    if (QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("convert")).isEmpty())
        GTEST_SKIP() << "exiftool and ImageMagick's convert make and judge the photo";
    skipWelcome();
    // 12 megapixels of one red, the Display P3 profile embedded as a phone does.
    const QString path = photo(QStringLiteral("Phone/IMG_0001.jpg"), QSize(4032, 3024), kStored);
    ASSERT_FALSE(runTool(QStringLiteral("exiftool"),
                         {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                          QStringLiteral("-icc_profile<=%1").arg(p3Profile), path})
                     .isNull());
    const QColor expected = convertedByImageMagick(path, srgbProfile, QPoint(2016, 1512));
    ASSERT_TRUE(expected.isValid());
    ASSERT_GT(std::abs(expected.red() - kStored.red()) + std::abs(expected.green() - kStored.green()), 20)
        << "the patch must look different unconverted";

    Lumora& run = start({QStringLiteral("Phone")});
    const QString window = run.waitForWindow(QStringLiteral("Phone"));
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
    desktop->saveScreenshot(QDir(work()).filePath(QStringLiteral("p3-viewer.png")));

    const QImage beforeEditing = desktop->screenshot(frame);
    desktop->key(QStringLiteral("ctrl+e"));
    // The editor's column comes in beside the picture.
    ASSERT_TRUE(waitUntil([&] { return meanDifference(desktop->screenshot(frame), beforeEditing) > 3; }, 60s));
    pause(3s);
    EXPECT_TRUE(shows(expected, 20000)) << "the editor is not converted";
    desktop->saveScreenshot(QDir(work()).filePath(QStringLiteral("p3-editor.png")));

    desktop->key(QStringLiteral("ctrl+e"));
    ASSERT_TRUE(waitUntil([&] { return meanDifference(desktop->screenshot(frame), beforeEditing) < 2; }, 30s))
        << "leaving the editor does not bring the viewer back";
    EXPECT_TRUE(shows(expected, 20000)) << "the viewer after editing is not converted";
    EXPECT_LT(pixelsNear(desktop->screenshot(frame), kStored, 2, 4), 500) << "leaving the editor shifts the colours";
}

} // namespace
