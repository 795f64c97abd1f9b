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
    if (QStandardPaths::findExecutable(QStringLiteral("convert")).isEmpty())
        GTEST_SKIP() << "ImageMagick's convert makes the HEIC";
    skipWelcome();
    QDir().mkpath(QDir(work()).filePath(QStringLiteral("Phone")));
    const QString path = QDir(work()).filePath(QStringLiteral("Phone/IMG_0002.heic"));
    QProcess convert;
    convert.start(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("4032x3024"),
                                              QStringLiteral("gradient:#2850c0-#e0d080"), QStringLiteral("-quality"),
                                              QStringLiteral("80"), path});
    ASSERT_TRUE(convert.waitForFinished(120000) && convert.exitCode() == 0) << "no HEIC could be made";

    Lumora& run = start({QStringLiteral("Phone")});
    const QString window = run.waitForWindow(QStringLiteral("Phone"));
    ASSERT_FALSE(window.isEmpty());
    const QRect frame = desktop->geometry(window);
    desktop->focus(window);
    desktop->key(QStringLiteral("ctrl+alt+y"));
    ASSERT_TRUE(waitUntil([&] { return coloursAcross(desktop->screenshot(frame), frame.height() / 2) > 8; }, 30s))
        << "the viewer never shows the photo";
    pause(2s);
    const QImage viewing = desktop->screenshot(frame);

    // One round: the editor's column comes and goes again.
    const auto round = [&] {
        desktop->key(QStringLiteral("ctrl+e"));
        if (!waitUntil([&] { return meanDifference(desktop->screenshot(frame), viewing) > 3; }, 60s))
            return false;
        pause(1500ms); // the full-size render
        desktop->key(QStringLiteral("ctrl+e"));
        return waitUntil([&] { return meanDifference(desktop->screenshot(frame), viewing) < 2; }, 30s);
    };
    ASSERT_TRUE(round()) << "the first round";
    pause(2s);
    const qint64 settled = run.residentBytes();
    QStringList figures;
    for (int n = 0; n < 20; ++n) {
        ASSERT_TRUE(round()) << "round " << n + 2;
        figures << QString::number(run.residentBytes() >> 20);
    }
    pause(2s);
    const qint64 after = run.residentBytes();
    desktop->saveScreenshot(QDir(work()).filePath(QStringLiteral("memory-after.png")));
    std::fprintf(stderr, "resident: %lld MB after the first round, then %s; %lld MB at the end (peak %lld MB)\n",
                 settled >> 20, qPrintable(figures.join(QLatin1Char(' '))), after >> 20, run.peakResidentBytes() >> 20);
    EXPECT_LT(after - settled, 50ll << 20) << "MB gained over twenty rounds: " << ((after - settled) >> 20);
}

} // namespace
