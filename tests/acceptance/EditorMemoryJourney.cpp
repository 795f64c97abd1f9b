// Editing a large photo and leaving the editor, again and again, as a person going through
// their photos does: the memory the editor took comes back each time it closes, so twenty
// rounds on a 12-megapixel HEIC leave the program's resident memory where the first round left
// it.
#include "Acceptance.h"

#include <QDir>
#include <cstdio>
#include <QProcess>
#include <QStandardPaths>

using namespace lumora::acceptance;

namespace {

class EditorMemoryJourney : public AcceptanceTest {};

TEST_F(EditorMemoryJourney, TwentyRoundsInAndOutOfTheEditorOnA12MPHEICGiveTheMemoryBack)
{
    if (QStandardPaths::findExecutable(QStringLiteral("vips")).isEmpty())
        GTEST_SKIP() << "libvips's vips makes the HEIC";
    skipWelcome();
    QDir().mkpath(QDir(work()).filePath(QStringLiteral("Phone")));
    const QString path = QDir(work()).filePath(QStringLiteral("Phone/IMG_0002.heic"));
    // A 12-megapixel sky, blue at the left to sand at the right.
    const QString ramp = QDir(work()).filePath(QStringLiteral("ramp.v"));
    const QString rgb = QDir(work()).filePath(QStringLiteral("rgb.v"));
    const QString sky = QDir(work()).filePath(QStringLiteral("sky.v"));
    const QList<QStringList> steps{
        {QStringLiteral("grey"), ramp, QStringLiteral("4032"), QStringLiteral("3024"), QStringLiteral("--uchar")},
        {QStringLiteral("bandjoin"), ramp + QLatin1Char(' ') + ramp + QLatin1Char(' ') + ramp, rgb},
        {QStringLiteral("linear"), rgb, sky, QStringLiteral("0.72 0.5 -0.25"), QStringLiteral("40 80 192"), QStringLiteral("--uchar")},
        {QStringLiteral("copy"), sky, path + QStringLiteral("[Q=80]"), QStringLiteral("--interpretation"), QStringLiteral("srgb")},
    };
    for (const QStringList& step : steps) {
        QProcess vips;
        vips.start(QStringLiteral("vips"), step);
        ASSERT_TRUE(vips.waitForFinished(120000) && vips.exitCode() == 0)
            << "no HEIC could be made: vips " << qPrintable(step.join(QLatin1Char(' '))) << ": "
            << vips.readAllStandardError().constData();
    }

    Lumora& run = start({QStringLiteral("Phone")});
    // The title follows the photo the grid selects once it has one.
    const QString window = run.waitForWindow(QStringLiteral("Phone|IMG_0002"));
    ASSERT_FALSE(window.isEmpty());
    const QRect frame = desktop->geometry(window);
    desktop->focus(window);
    desktop->key(QStringLiteral("ctrl+alt+y"));
    ASSERT_TRUE(waitUntil([&] { return coloursAcross(desktop->screenshot(frame), frame.height() / 2) > 8; }, 30s))
        << "the viewer never shows the photo";
    pause(2s);
    const QImage viewing = desktop->screenshot(frame);
    // The editor's column takes the place of the info panel at the window's right; the photo
    // stays as it was, so the column is what shows the editor coming and going.
    const QRect column(frame.right() - 300, frame.top() + 60, 300, frame.height() - 160);
    const QImage info = desktop->screenshot(column);

    // One round: the editor's column comes and goes again; what failed, or empty.
    const auto round = [&]() -> QString {
        desktop->key(QStringLiteral("ctrl+e"));
        if (!waitUntil([&] { return meanDifference(desktop->screenshot(column), info) > 8; }, 60s))
            return QStringLiteral("the editor's column never came");
        // Left once the editor is ready, when its window stops changing: the first change
        // may be only the loading text over the viewer.
        QImage before = desktop->screenshot(frame);
        if (!waitUntil([&] {
                pause(1s);
                const QImage now = desktop->screenshot(frame);
                const bool still = meanDifference(now, before) < 0.5;
                before = now;
                return still;
            }, 60s))
            return QStringLiteral("the editor never stopped changing");
        desktop->key(QStringLiteral("ctrl+e"));
        if (!waitUntil([&] {
                return meanDifference(desktop->screenshot(column), info) < 2
                       && meanDifference(desktop->screenshot(frame), viewing) < 2;
            }, 30s))
            return QStringLiteral("Ctrl+E did not leave the editor");
        return {};
    };
    const QString first = round();
    ASSERT_TRUE(first.isEmpty()) << "the first round: " << qPrintable(first);
    // The editor closes a second after its Ctrl+E, once its column has faded out, and its
    // memory goes back once its renderer's last histogram has stopped, a few seconds later.
    pause(5s);
    const qint64 settled = run.residentBytes();
    QStringList figures;
    for (int n = 0; n < 20; ++n) {
        const QString failed = round();
        ASSERT_TRUE(failed.isEmpty()) << "round " << n + 2 << ": " << qPrintable(failed);
        figures << QString::number(run.residentBytes() >> 20);
    }
    pause(5s);
    const qint64 after = run.residentBytes();
    desktop->saveScreenshot(QDir(work()).filePath(QStringLiteral("memory-after.png")));
    std::fprintf(stderr, "resident: %lld MB after the first round, then %s; %lld MB at the end (peak %lld MB)\n",
                 settled >> 20, qPrintable(figures.join(QLatin1Char(' '))), after >> 20, run.peakResidentBytes() >> 20);
    EXPECT_LT(after - settled, 50ll << 20) << "MB gained over twenty rounds: " << ((after - settled) >> 20);
}

} // namespace
