// A photo in another colour space than the screen's looks the same wherever it is drawn: the
// viewer, and the editor on the same photo, both convert it from its own profile to the
// screen's, as an independent colour-managed decoder does.
#include "EditorSession.h"

#include "LumoraExtension/workspace/ImageView2.h"
#include "app/workspace/AssetScrollContainerView.h"
#include "platform/graphics/CGColorSpace.h"
#include "platform/graphics/CGImage.h"
#include "platform/imageio/CGImageDestination.h"
#include "tests/support/Fixtures.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace lumora::viewer_test;

namespace {

// A red of Display P3 that lies outside sRGB's primaries' reach less than it first seems:
// raw, it reads (176, 55, 36); converted, about (191, 40, 21).
const QRgb kP3Red = qRgb(176, 55, 36);

bool writeP3JPEG(const QString& path, const QString& profilePath, QSize size)
{
    QFile profile(profilePath);
    if (!profile.open(QIODevice::ReadOnly))
        return false;
    const CGColorSpaceRef p3 = CGColorSpaceCreateWithICCData(profile.readAll());
    if (!p3)
        return false;
    QImage image(size, QImage::Format_RGB32);
    image.fill(kP3Red);
    const CGImageRef pixels = CGImageCreateWithQImage(image, p3);
    const CGImageDestinationRef destination =
        CGImageDestinationCreateWithURL(QUrl::fromLocalFile(path), QStringLiteral("public.jpeg"), 1);
    if (!pixels || !destination)
        return false;
    CGImageDestinationAddImage(destination, pixels, {{kCGImageDestinationLossyCompressionQuality, 1.0}});
    return CGImageDestinationFinalize(destination);
}

// ImageMagick's reading of the file's middle pixel converted to the sRGB profile; invalid
// when it cannot be asked.
QColor referenceColour(const QString& path, const QString& srgbProfile, QSize size)
{
    const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
    if (convert.isEmpty())
        return {};
    QProcess process;
    process.start(convert, {path, QStringLiteral("-profile"), srgbProfile, QStringLiteral("-depth"), QStringLiteral("8"),
                            QStringLiteral("-crop"),
                            QStringLiteral("1x1+%1+%2").arg(size.width() / 2).arg(size.height() / 2),
                            QStringLiteral("+repage"), QStringLiteral("txt:-")});
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return {};
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("0,0: \\((\\d+),(\\d+),(\\d+)"))
                                          .match(QString::fromLatin1(process.readAllStandardOutput()));
    return m.hasMatch() ? QColor(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()) : QColor();
}

// The mean colour of a small square at the middle of a picture of one colour.
QColor middleColour(const QImage& shot, QPoint middle)
{
    long sum[3] = {0, 0, 0};
    int n = 0;
    for (int y = middle.y() - 4; y <= middle.y() + 4; ++y)
        for (int x = middle.x() - 4; x <= middle.x() + 4; ++x) {
            if (!shot.rect().contains(x, y))
                continue;
            const QRgb p = shot.pixel(x, y);
            sum[0] += qRed(p);
            sum[1] += qGreen(p);
            sum[2] += qBlue(p);
            ++n;
        }
    return n ? QColor(int(sum[0] / n), int(sum[1] / n), int(sum[2] / n)) : QColor();
}

int distance(const QColor& a, const QColor& b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

QString describe(const QColor& c) { return QStringLiteral("(%1,%2,%3)").arg(c.red()).arg(c.green()).arg(c.blue()); }

} // namespace

TEST(DisplayColour, AP3PhotoLooksTheSameInTheViewerAndTheEditor)
{
    if (const QString why = EditorSession::unavailable(); !why.isEmpty())
        GTEST_SKIP() << qPrintable(why);
    LUMORA_REQUIRE_FIXTURE(p3Profile, QStringLiteral("icc/DisplayP3.icm"));
    LUMORA_REQUIRE_FIXTURE(srgbProfile, QStringLiteral("icc/sRGB.icm"));
    const QString folder = QDir(lumora::test::testHome()).filePath(QStringLiteral("P3 Photos"));
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(QStringLiteral("p3 red.jpg"));
    const QSize size(1600, 1200);
    ASSERT_TRUE(writeP3JPEG(path, p3Profile, size));
    const QColor reference = referenceColour(path, srgbProfile, size);
    if (!reference.isValid())
        GTEST_SKIP() << "ImageMagick's convert is needed for the reference colour";
    // The patch really is out of place unconverted, so a path that skips the profile shows.
    ASSERT_GT(distance(reference, QColor(kP3Red)), 10);

    EditorSession session(path);
    AssetScrollContainerView* container = session.viewer().mainImageView();
    ASSERT_TRUE(waitFor([&] { return container && container->assetView() && container->assetView()->image(); }));
    waitFor([] { return false; }, 0.5);
    const QImage viewerShot = grabViewer(session.viewer());
    const QPoint viewerMiddle = container->mapTo(session.viewer().view(), container->rect().center()) * viewerShot.devicePixelRatio();
    const QColor inViewer = middleColour(viewerShot, viewerMiddle);
    saveScreenshot(session.window->window.get(), QStringLiteral("p3-viewer.png"));

    ASSERT_TRUE(session.enter());
    ImageView2* imageView = session.viewer().photoEditingVC()->imageView();
    const QImage editorShot = grabEditorImage(*imageView);
    const QColor inEditor = middleColour(editorShot, editorShot.rect().center());
    saveScreenshot(session.window->window.get(), QStringLiteral("p3-editor.png"));
    ASSERT_TRUE(session.leave());

    // Back in the viewer, nothing shifts.
    waitFor([] { return false; }, 0.5);
    const QColor afterEditing = middleColour(grabViewer(session.viewer()), viewerMiddle);

    EXPECT_LE(distance(inViewer, reference), 2) << "viewer " << qPrintable(describe(inViewer)) << ", reference "
                                                << qPrintable(describe(reference));
    EXPECT_LE(distance(inEditor, reference), 2) << "editor " << qPrintable(describe(inEditor)) << ", reference "
                                                << qPrintable(describe(reference));
    EXPECT_LE(distance(afterEditing, reference), 2) << "viewer after editing " << qPrintable(describe(afterEditing))
                                                    << ", reference " << qPrintable(describe(reference));
}
