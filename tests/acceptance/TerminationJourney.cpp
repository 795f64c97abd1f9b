// A session ending sends the program SIGTERM, and kills it a little later: it ends at once,
// whatever is on screen, and the unsaved edit is there at the next start.
#include "Acceptance.h"

#include <QColor>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>

using namespace lumora::acceptance;

namespace {

class TerminationJourney : public AcceptanceTest {
protected:
    /// The single-file window once its editor has the photo: the adjustments are listed (the
    /// exposure slider's knob shows at the column's place) and the loading note is gone.
    QString editorReady(Lumora& run, const QString& titlePattern)
    {
        QString window;
        const bool ready = waitUntil([&] {
            window = run.windows(titlePattern).value(0);
            const QRect frame = window.isEmpty() ? QRect() : desktop->geometry(window);
            if (frame.width() <= 0)
                return false;
            const QColor knob = desktop->screenshot(QRect(frame.right() - 156, frame.top() + 419, 1, 1)).pixelColor(0, 0);
            const QColor note = desktop->screenshot(QRect(frame.x() + 800, frame.top() + 135, 1, 1)).pixelColor(0, 0);
            return knob.value() > 60 && note.value() < 20;
        }, 60s);
        pause(1s);
        return ready ? window : QString();
    }
    /// The mean brightness of the middle of the window's image area.
    double imageBrightness(const QString& window)
    {
        const QRect frame = desktop->geometry(window);
        const QImage shot = desktop->screenshot(QRect(frame.x() + 400, frame.y() + frame.height() / 3, 500, frame.height() / 3));
        double sum = 0;
        for (int y = 0; y < shot.height(); y += 4)
            for (int x = 0; x < shot.width(); x += 4)
                sum += QColor(shot.pixel(x, y)).valueF();
        return sum / ((shot.height() + 3) / 4 * ((shot.width() + 3) / 4));
    }
};

TEST_F(TerminationJourney, SigtermWithAnAlertUpEndsWithinSecondsAndTheUnsavedEditIsKept)
{
    skipWelcome();
    gradientPhoto(QStringLiteral("Field.jpg"));
    Lumora& run = start({QStringLiteral("Field.jpg")});
    QString window = editorReady(run, QStringLiteral("^Field\\.jpg$"));
    ASSERT_FALSE(window.isEmpty()) << "the editor never had the photo";
    const double unedited = imageBrightness(window);

    // Exposure up, by a click on the slider's track right of its knob: an unsaved edit.
    const QRect frame = desktop->geometry(window);
    desktop->click(QPoint(frame.right() - 126, frame.top() + 419));
    ASSERT_TRUE(waitUntil([&] { return imageBrightness(window) > unedited + 0.03; }, 10s)) << "the edit does not show";

    // The photo handed over again while it is being edited: the alert comes up and waits.
    Lumora again(*desktop, home());
    again.start({QStringLiteral("Field.jpg")}, work());
    const QString alert = run.waitForWindow(QStringLiteral("already being edited"), 20s);
    ASSERT_FALSE(alert.isEmpty()) << "the alert never came up";
    again.waitForExit(10s);
    desktop->saveScreenshot(QDir(home()).filePath(QStringLiteral("alert.png")));

    QElapsedTimer ending;
    ending.start();
    EXPECT_TRUE(run.terminate(5s)) << "SIGTERM left the program running";
    EXPECT_LT(ending.elapsed(), 5000);
    if (run.isRunning())
        return;
    EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit) << "ended by the deadline, not by itself";

    // The edit document holds the edit: the next start shows the photo edited.
    QStringList documents;
    for (const QString& root : {home(), work()}) {
        QDirIterator it(root, {QStringLiteral("*.lumora")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            documents << it.next();
    }
    EXPECT_EQ(documents.size(), 1) << documents.join(QStringLiteral(", ")).toStdString();
    Lumora next(*desktop, home());
    next.start({QStringLiteral("Field.jpg")}, work());
    window = editorReady(next, QStringLiteral("^Field\\.jpg$"));
    ASSERT_FALSE(window.isEmpty()) << "the second run never had the photo";
    EXPECT_GT(imageBrightness(window), unedited + 0.03) << "the edit was lost";
    next.terminate(10s);
}

// The same alert answered as a person answers it: the program goes on with the photo, and the
// next start that hands a photo over is served as the first was.
using HandOverJourney = TerminationJourney;

TEST_F(HandOverJourney, TheBeingEditedAlertAnsweredLeavesTheProgramRunning)
{
    skipWelcome();
    gradientPhoto(QStringLiteral("Field.jpg"));
    Lumora& run = start({QStringLiteral("Field.jpg")});
    const QString window = editorReady(run, QStringLiteral("^Field\\.jpg$"));
    ASSERT_FALSE(window.isEmpty()) << "the editor never had the photo";
    const double unedited = imageBrightness(window);

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        Lumora again(*desktop, home());
        again.start({QStringLiteral("Field.jpg")}, work());
        const QString alert = run.waitForWindow(QStringLiteral("already being edited"), 20s);
        ASSERT_FALSE(alert.isEmpty()) << "the alert never came up";
        EXPECT_TRUE(again.waitForExit(10s)) << "the second start waits";
        EXPECT_EQ(again.process().exitCode(), 0);
        // Read a moment, then OK.
        pause(1500ms);
        desktop->focus(alert);
        desktop->key(QStringLiteral("Return"));
        EXPECT_TRUE(run.waitForNoWindow(QStringLiteral("already being edited"), 10s)) << "OK left the alert up";
        ASSERT_FALSE(run.waitForExit(1s)) << "the program ended with the alert: " << run.standardError().right(2000).toStdString();
        EXPECT_EQ(run.windows(QStringLiteral("^Field\\.jpg$")).size(), 1);
    }
    // Still the editor with the photo, taking input.
    const QRect frame = desktop->geometry(window);
    desktop->click(QPoint(frame.right() - 126, frame.top() + 419));
    EXPECT_TRUE(waitUntil([&] { return imageBrightness(window) > unedited + 0.03; }, 10s)) << "the edit does not show";
    EXPECT_TRUE(run.terminate(10s));
    EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit);
}

} // namespace
