// Quitting the running application from the keyboard, in a real process.
#include "LumoraProcess.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"

#include <QColor>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QSet>
#include <gtest/gtest.h>

using namespace lumora::test;

namespace {

class QuitProcess : public EditorProcessTest {
protected:
    /// The save question, once it is up: a sheet titled with the application's name.
    static QString waitForSheet(LumoraRun& run)
    {
        QString sheet;
        const bool up = QTest::qWaitFor([&] {
            sheet = run.windowsTitled(QStringLiteral("Lumora")).value(0);
            return !sheet.isEmpty();
        }, 10000);
        return up ? sheet : QString();
    }
    /// The question's buttons lie along its bottom: Don't Save, Cancel, Save.
    enum Answer { DontSave = 0, Cancel = 1, Save = 2 };
    static void answer(const QString& sheet, Answer button)
    {
        const QRect frame = LumoraRun::geometry(sheet);
        const int centres[] = {75, 225, 345};
        LumoraRun::click(QPoint(frame.x() + centres[button], frame.bottom() - 29));
    }
};

} // namespace

TEST_F(QuitProcess, CtrlQWithADirtyEditAsksFirstCancelKeepsEditingDontSaveEnds)
{
    gradientPhoto(QStringLiteral("Field.jpg"));
    LumoraRun run(home);
    run.start({QStringLiteral("Field.jpg")}, work);
    const QString window = editorReady(run, QStringLiteral("^Field\\.jpg$"));
    ASSERT_FALSE(window.isEmpty()) << "the editor has the photo";
    touchExposure(window);

    LumoraRun::key(window, QStringLiteral("ctrl+q"));
    QString sheet = waitForSheet(run);
    ASSERT_FALSE(sheet.isEmpty()) << "the save question comes up";
    answer(sheet, Cancel);
    QTest::qWait(1500); // well past the quit's last step
    EXPECT_EQ(run.process().state(), QProcess::Running) << "Cancel keeps the application";
    EXPECT_TRUE(run.windowsTitled(QStringLiteral("Lumora")).isEmpty());
    EXPECT_FALSE(run.windows(QStringLiteral("^Field\\.jpg$")).isEmpty()) << "and the window with its edit";

    // Asked again, the edit is still unsaved; Don't Save lets the quit go on.
    LumoraRun::key(run.windows(QStringLiteral("^Field\\.jpg$")).value(0), QStringLiteral("ctrl+q"));
    sheet = waitForSheet(run);
    ASSERT_FALSE(sheet.isEmpty()) << "the edit is still there to ask about";
    QElapsedTimer answered;
    answer(sheet, DontSave);
    answered.start();
    ASSERT_TRUE(run.process().waitForFinished(20000));
    EXPECT_GE(answered.elapsed(), 400) << "the end waits half a second after the last answer";
    EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.process().exitCode(), 0);
    const QVariantMap stored = defaults();
    EXPECT_EQ(stored.value(QStringLiteral("Launch Count")).toLongLong(), 1);
    EXPECT_TRUE(stored.value(QStringLiteral("successful termination")).toBool());
}

TEST_F(QuitProcess, SaveInTheQuitQuestionStoresTheEditBesideTheOthersAndEnds)
{
    gradientPhoto(QStringLiteral("Meadow.jpg"));
    LumoraRun run(home);
    run.start({QStringLiteral("Meadow.jpg")}, work);
    const QString window = editorReady(run, QStringLiteral("^Meadow\\.jpg$"));
    ASSERT_FALSE(window.isEmpty()) << "the editor has the photo";
    touchExposure(window);

    LumoraRun::key(window, QStringLiteral("ctrl+q"));
    const QString sheet = waitForSheet(run);
    ASSERT_FALSE(sheet.isEmpty()) << "the save question comes up";
    answer(sheet, Save);
    // A failed save would put up its alert and keep the application.
    ASSERT_TRUE(run.process().waitForFinished(30000)) << "the edit is saved and the run ends";
    EXPECT_EQ(run.process().exitCode(), 0);
    QStringList sidecars;
    for (const QString& root : {home, work}) {
        QDirIterator it(root, {QStringLiteral("*.lumora")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            sidecars << it.next();
    }
    ASSERT_EQ(sidecars.size(), 1) << "one stored edit: " << sidecars.join(", ").toStdString();
    EXPECT_TRUE(QFileInfo(sidecars.first()).fileName().contains(QStringLiteral("Meadow")));
}

TEST_F(QuitProcess, CtrlQWithNothingUnsavedEndsAtOnce)
{
    gradientPhoto(QStringLiteral("Calm.jpg"));
    LumoraRun run(home);
    run.start({QStringLiteral("Calm.jpg")}, work);
    const QString window = photoShowing(run, QStringLiteral("^Calm\\.jpg$"));
    ASSERT_FALSE(window.isEmpty()) << "the window shows the photo";
    LumoraRun::key(window, QStringLiteral("ctrl+q"));
    ASSERT_TRUE(run.process().waitForFinished(10000)) << "no question without an unsaved edit";
    EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.process().exitCode(), 0);
    const QVariantMap stored = defaults();
    EXPECT_EQ(stored.value(QStringLiteral("Launch Count")).toLongLong(), 1);
    EXPECT_TRUE(stored.value(QStringLiteral("successful termination")).toBool());
}

TEST_F(QuitProcess, APlugInRunWithADirtyEditAsksContinueRunsOnQuitEnds)
{
    gradientPhoto(QStringLiteral("Host.jpg"));
    const QString output = QDir(work).filePath(QStringLiteral("out"));
    QDir().mkpath(output);
    LumoraRun run(home);
    run.start({QStringLiteral("--PlugIn"), output, QStringLiteral("Host.jpg")}, work);
    const QString window = editorReady(run, QStringLiteral("^Host\\.jpg$"));
    ASSERT_FALSE(window.isEmpty()) << "the editor has the photo";
    touchExposure(window);

    // The alert's first button, Continue, is the rightmost; Quit is left of it.
    const QString title = localizedString(QStringLiteral("Cancel Plugin Title"));
    const auto askedToStop = [&] {
        QString alert;
        const bool up = QTest::qWaitFor([&] {
            alert = run.windowsTitled(title).value(0);
            return !alert.isEmpty();
        }, 10000);
        return up ? alert : QString();
    };
    LumoraRun::key(window, QStringLiteral("ctrl+q"));
    QString alert = askedToStop();
    ASSERT_FALSE(alert.isEmpty()) << "the host's edit is not dropped without asking";
    QRect frame = LumoraRun::geometry(alert);
    LumoraRun::click(QPoint(frame.right() - 62, frame.bottom() - 33));
    QTest::qWait(1500);
    EXPECT_EQ(run.process().state(), QProcess::Running) << "Continue runs on";
    EXPECT_TRUE(run.windowsTitled(title).isEmpty());

    LumoraRun::key(run.windows(QStringLiteral("^Host\\.jpg$")).value(0), QStringLiteral("ctrl+q"));
    alert = askedToStop();
    ASSERT_FALSE(alert.isEmpty());
    frame = LumoraRun::geometry(alert);
    LumoraRun::click(QPoint(frame.right() - 155, frame.bottom() - 33));
    ASSERT_TRUE(run.process().waitForFinished(20000)) << "Quit ends the run";
    EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.process().exitCode(), 0);
    const QVariantMap stored = defaults();
    EXPECT_EQ(stored.value(QStringLiteral("Launch Count")).toLongLong(), 1);
    EXPECT_TRUE(stored.value(QStringLiteral("successful termination")).toBool());
    EXPECT_FALSE(stored.contains(QStringLiteral("Array of Documents to reopen"))) << "a plug-in run leaves the reopen list";
    EXPECT_TRUE(QFileInfo::exists(output + QStringLiteral("/Launch Success")));
    EXPECT_FALSE(QFileInfo::exists(output + QStringLiteral("/outputFile.txt"))) << "nothing was saved for the host";
}

// A session ending right after an edit: the edit's renders and the saved edit's thumbnails are
// still running on the worker threads when the main loop ends. Ending must wait for them, not
// destroy the windows, the application object and the statics under them (it crashed there,
// most often on two loaded cores). Each round ends at another moment of that work.
TEST_F(QuitProcess, SigtermDuringAnEditsBackgroundWorkEndsCleanlyAndKeepsTheEdit)
{
    for (const int delayMs : {0, 150, 400, 900}) {
        SCOPED_TRACE(delayMs);
        const QString name = QStringLiteral("After%1.jpg").arg(delayMs);
        // A home of its own, or the next round would reopen this round's window too.
        const QString roundHome = tmp.filePath(QStringLiteral("home%1").arg(delayMs));
        home = roundHome;
        seedDefaults({{QStringLiteral("defaultNewWindow"), 0}});
        gradientPhoto(name);
        LumoraRun run(roundHome);
        run.start({name}, work);
        const QString window = editorReady(run, QStringLiteral("^After%1\\.jpg$").arg(delayMs));
        ASSERT_FALSE(window.isEmpty()) << "the editor has the photo";
        const QRect frame = LumoraRun::geometry(window);
        LumoraRun::click(QPoint(frame.right() - 124, frame.top() + 419));
        QTest::qWait(delayMs);
        run.process().terminate();
        ASSERT_TRUE(run.process().waitForFinished(20000)) << "SIGTERM ends the run";
        EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit) << run.standardError().right(3000).toStdString();
        EXPECT_EQ(run.process().exitCode(), 0);
        QStringList sidecars;
        for (const QString& root : {roundHome, work}) {
            QDirIterator it(root, {QStringLiteral("*.lumora")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext())
                if (const QString path = it.next(); QFileInfo(path).fileName().contains(QStringLiteral("After%1").arg(delayMs)))
                    sidecars << path;
        }
        EXPECT_EQ(sidecars.size(), 1) << "the edit is kept: " << sidecars.join(", ").toStdString();
    }
}
