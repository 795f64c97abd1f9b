// Entering and leaving the editor gives back what the editor took: its renders, caches and
// pictures go with it, so that twenty rounds on a 12-megapixel HEIC leave the process's
// resident memory where the first round left it.
#include "EditorSession.h"

#include "LumoraExtension/render/Renderer.h"
#include "platform/graphics/CGColorSpace.h"
#include "platform/graphics/CGImage.h"
#include "platform/imageio/CGImageDestination.h"
#include "tests/support/Fixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QLinearGradient>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <unistd.h>

using namespace lumora::viewer_test;

namespace {

/// The process's resident set in megabytes, as the kernel counts it.
double residentMegabytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : -1;
}

/// The lowest resident set over `seconds`, looked at every tenth of a second while the
/// program runs. The editor gives its memory back a moment after its renderer goes, later on a
/// busy machine; the lowest figure is what the program keeps, where one look may fall on a
/// moment before it let go.
double lowestResidentMegabytesOver(double seconds)
{
    QElapsedTimer timer;
    timer.start();
    double lowest = residentMegabytes();
    while (timer.elapsed() < seconds * 1000) {
        waitFor([] { return false; }, 0.1);
        lowest = std::min(lowest, residentMegabytes());
    }
    return lowest;
}

bool writeHEIC(const QString& path, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor(40, 90, 190));
    sky.setColorAt(1, QColor(200, 210, 160));
    painter.fillRect(image.rect(), sky);
    painter.end();
    const CGImageRef pixels = CGImageCreateWithQImage(image, CGColorSpaceCreateWithName(kCGColorSpaceDisplayP3));
    const CGImageDestinationRef destination =
        CGImageDestinationCreateWithURL(QUrl::fromLocalFile(path), QStringLiteral("public.heic"), 1);
    if (!pixels || !destination)
        return false;
    CGImageDestinationAddImage(destination, pixels, {{kCGImageDestinationLossyCompressionQuality, 0.8}});
    return CGImageDestinationFinalize(destination);
}

} // namespace

TEST(EditorMemory, TwentyRoundsInAndOutOfTheEditorKeepTheResidentSetFlat)
{
    if (const QString why = EditorSession::unavailable(); !why.isEmpty())
        GTEST_SKIP() << qPrintable(why);
    const QString folder = QDir(lumora::test::testHome()).filePath(QStringLiteral("Memory Photos"));
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(QStringLiteral("twelve megapixels.heic"));
    ASSERT_TRUE(QFileInfo::exists(path) || writeHEIC(path, QSize(4032, 3024)));

    EditorSession session(path);
    ASSERT_TRUE(waitFor([&] {
        AssetScrollContainerView* c = session.viewer().mainImageView();
        return c && c->assetView() && c->assetView()->image();
    }, 60));
    // The first round fills what lives as long as the program (kernels, shared tables). The
    // editor's renderer, with the decoded and rendered pictures it keeps, goes with the editor.
    const auto editorGoes = [&session] {
        std::weak_ptr<Renderer> renderer = session.viewer().photoEditingVC()->imageView()->renderer();
        QPointer<ImageView2> imageView = session.viewer().photoEditingVC()->imageView();
        EXPECT_FALSE(renderer.expired());
        return [renderer, imageView] { return renderer.expired() && !imageView; };
    };
    ASSERT_TRUE(session.enter());
    const auto firstGone = editorGoes();
    ASSERT_TRUE(session.leave());
    EXPECT_TRUE(waitFor(firstGone, 10)) << "the editor's image view and renderer outlive it";
    const double settled = lowestResidentMegabytesOver(6);
    QList<int> figures;
    std::function<bool()> lastGone;
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(session.enter()) << "round " << round;
        lastGone = editorGoes();
        ASSERT_TRUE(session.leave()) << "round " << round;
        waitFor([] { return false; }, 0.3);
        figures << int(residentMegabytes());
    }
    EXPECT_TRUE(waitFor(lastGone, 30)) << "the last editor's image view and renderer outlive it";
    const double after = lowestResidentMegabytesOver(6);
    QStringList text;
    for (int f : figures)
        text << QString::number(f);
    RecordProperty("resident_mb_after_first_round", int(settled));
    RecordProperty("resident_mb_after_twenty_more", int(after));
    std::fprintf(stderr, "resident set: %.0f MB after the first round (the lowest over six seconds), then %s, %.0f MB "
                         "at the end (the lowest over six seconds once the last editor had gone)\n", settled,
                 qPrintable(text.join(QStringLiteral(" "))), after);
    EXPECT_LT(after - settled, 50) << "MB more after twenty rounds";
}
