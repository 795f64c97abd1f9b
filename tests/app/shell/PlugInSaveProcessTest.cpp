// A host program's editing session, in a real process: the photo is edited, saved the way the
// window offers, and the host finds the result in its output folder once the run has ended.
#include "LumoraProcess.h"

#include "platform/graphics/CGImage.h"
#include "platform/imageio/CGImageSource.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

using namespace lumora::test;

namespace {

using PlugInSaveProcess = EditorProcessTest;

/// The Save button's centre: from the window's left edge, and up from its bottom edge.
const QPoint kSaveButton(211, 53);

QString contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

double meanLightness(const QImage& image)
{
    double sum = 0;
    int count = 0;
    for (int y = 0; y < image.height(); y += 8)
        for (int x = 0; x < image.width(); x += 8, ++count)
            sum += image.pixelColor(x, y).lightnessF();
    return count ? sum / count : 0;
}

} // namespace

TEST_F(PlugInSaveProcess, SaveWritesTheEditedImageAndTheResultFilesThenEndsTheRun)
{
    const QString original = gradientPhoto(QStringLiteral("Host.jpg"));
    const QString output = QDir(work).filePath(QStringLiteral("out"));
    QDir().mkpath(output);
    LumoraRun run(home);
    run.start({QStringLiteral("--PlugIn"), output, QStringLiteral("Host.jpg")}, work);
    const QString window = editorReady(run, QStringLiteral("^Host\\.jpg$"));
    ASSERT_FALSE(window.isEmpty()) << "the editor has the photo";
    touchExposure(window);

    // The editor's bar under the photo: revert, then Save.
    const QRect frame = LumoraRun::geometry(window);
    screenArea(frame).save(QDir::temp().filePath(QStringLiteral("lumora-plugin-window.png")));
    LumoraRun::click(QPoint(frame.x() + kSaveButton.x(), frame.bottom() - kSaveButton.y()));
    QString panel;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // The save sheet carries no title.
        for (const QString& candidate : run.windows(QString()))
            if (candidate != window && LumoraRun::geometry(candidate).width() > 200)
                panel = candidate;
        return !panel.isEmpty();
    }, 10000)) << "Save asks where, proposing a name beside the original";
    QTest::qWait(500);
    LumoraRun::key(panel, QStringLiteral("Return"));

    ASSERT_TRUE(run.process().waitForFinished(60000)) << "the run ends once the image is written";
    EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.process().exitCode(), 0);

    // 8-bit TIFF is the first format offered; the original's own name is never proposed.
    const QString written = QDir(work).filePath(QStringLiteral("Host.tiff"));
    EXPECT_EQ(contentsOf(output + QStringLiteral("/outputFile.txt")), written);
    EXPECT_EQ(contentsOf(output + QStringLiteral("/Export Result.txt")), QStringLiteral("Success"));
    const CGImageSourceRef source = CGImageSourceCreateWithURL(QUrl::fromLocalFile(written));
    ASSERT_TRUE(source) << "the image is written";
    EXPECT_EQ(CGImageSourceGetType(source), QStringLiteral("public.tiff"));
    const CGImageRef image = CGImageSourceCreateImageAtIndex(source, 0);
    ASSERT_TRUE(image);
    EXPECT_EQ(CGImageGetBitsPerComponent(image), 8u);
    const QImage saved = CGImageCopyQImage(image);
    EXPECT_EQ(saved.size(), QSize(900, 600));
    EXPECT_GT(meanLightness(saved), meanLightness(QImage(original)) + 0.03) << "the raised exposure is in the saved image";
    const QVariantMap stored = defaults();
    EXPECT_TRUE(stored.value(QStringLiteral("successful termination")).toBool());
    EXPECT_EQ(stored.value(QStringLiteral("Plugin Format Key")).toLongLong(), 1);
}
