// The built application started as a desktop or a host program would start it: files on the
// command line, plug-in runs, refusals.
#include "LumoraProcess.h"

#include "platform/foundation/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using namespace lumora::test;

namespace {
using OpenFilesProcess = ProcessTest;
} // namespace

TEST_F(OpenFilesProcess, PluginWithoutItsFolderEndsAtOnceWithStatus2)
{
    // Either the switch comes last or an empty string stands in the folder's place. Both leave
    // plug-in mode without a folder, and the process must give up by itself.
    for (const QStringList& arguments : {QStringList{QStringLiteral("--PlugIn")}, QStringList{QStringLiteral("--PlugIn"), QString()}}) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        LumoraRun run(home);
        run.start(arguments, work);
        // Asserted, because the exit status and code below mean nothing while the process still
        // runs.
        ASSERT_TRUE(run.process().waitForFinished(kStartTimeout));
        EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(run.process().exitCode(), 2);
        EXPECT_TRUE(run.standardError().contains(QStringLiteral("--PlugIn"))) << run.standardError().toStdString();
    }
}

TEST_F(OpenFilesProcess, EachPathOpensAWindowAndAMissingOneIsSaid)
{
    photo(QStringLiteral("a.jpg"));
    photo(QStringLiteral("b one.jpg"));
    photo(QStringLiteral("-rf.jpg"));
    LumoraRun run(home);
    // The names are relative to work, the directory the process starts in. The missing file sits
    // second, so the two windows after it show that one refusal does not stop the rest of the
    // list.
    run.start({QStringLiteral("a.jpg"), QStringLiteral("missing.jpg"), QStringLiteral("b one.jpg"), QStringLiteral("-rf.jpg")},
              work);
    // The anchors and the escaped dot demand that the title be the bare file name, with no folder
    // or other text around it.
    EXPECT_TRUE(run.waitForWindow(QStringLiteral("^a\\.jpg$")));
    EXPECT_TRUE(run.waitForWindow(QStringLiteral("^b one\\.jpg$")));
    EXPECT_TRUE(run.waitForWindow(QStringLiteral("^-rf\\.jpg$"))) << "a name like an option is a file";
    EXPECT_TRUE(run.waitForStandardError(QStringLiteral("cannot open “%1/missing.jpg”").arg(work)))
        << run.standardError().toStdString();
    // Looked up after the refusal has been written and the other windows are up, so an empty
    // result is not just a matter of asking too early.
    EXPECT_TRUE(run.windows(QStringLiteral("missing")).isEmpty());
}

TEST_F(OpenFilesProcess, APluginRunMarksItsLaunchAndLeavesTheLastRunsWindowsAlone)
{
    // The last normal run left a window to reopen; the file is no configuration at all, so an
    // attempt to read it would move it aside.
    const QString support = home + QStringLiteral("/Lumora/Application Support");
    QDir().mkpath(support);
    const QString listed = support + QStringLiteral("/Configuration-1.lmconfiguration");
    QFile configuration(listed);
    ASSERT_TRUE(configuration.open(QIODevice::WriteOnly));
    configuration.write("not read in a plug-in run");
    configuration.close();
    // Stored before the process starts, so the list is already there when the launch decides what
    // to reopen.
    seedDefaults({{QStringLiteral("Array of Documents to reopen"), QVariantList{listed}}});

    const QString output = QDir(work).filePath(QStringLiteral("out"));
    QDir().mkpath(output);
    photo(QStringLiteral("IMG_0042.jpg"));
    LumoraRun run(home);
    run.start({QStringLiteral("--PlugIn"), output, QStringLiteral("IMG_0042.jpg")}, work);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(output + QStringLiteral("/Launch Success")); }, kStartTimeout));
    EXPECT_TRUE(run.waitForWindow(QStringLiteral("^IMG_0042\\.jpg$")));
    EXPECT_EQ(QFileInfo(output + QStringLiteral("/Launch Success")).size(), 0);
    // The configuration's name is the photo's base name, a counter and the suffix: IMG_0042 with
    // counter 1 gives IMG_00421.
    EXPECT_TRUE(QFileInfo::exists(support + QStringLiteral("/IMG_00421.lmconfiguration")));

    // The run is ended before its leftovers are inspected, so the checks below also cover what it
    // writes while quitting.
    run.process().terminate();
    EXPECT_TRUE(run.process().waitForFinished(kStartTimeout));
    QFile kept(listed);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << "the listed configuration stays";
    EXPECT_EQ(kept.readAll(), QByteArray("not read in a plug-in run"));
    EXPECT_EQ(QDir(support).entryList({QStringLiteral("*corrupt*")}, QDir::Files), QStringList()) << "nothing was reopened";
    // The list must still hold just the earlier entry: the plug-in run's own window neither joins
    // nor replaces it.
    EXPECT_EQ(propertyListFromFile(defaultsPath()).toMap().value(QStringLiteral("Array of Documents to reopen")).toList(),
              QVariantList{listed});
}

TEST_F(OpenFilesProcess, APhotosExternalEditIsRefusedAndTheApplicationEnds)
{
    const QString path = photo(QStringLiteral("Lib.photoslibrary/private/com.apple.Photos/ExternalEditSessions/7/IMG.jpg"));
    LumoraRun run(home);
    run.start({path}, work);
    QString alert;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // With no window yet, value(0) gives an empty string and the polling goes on. The first
        // window found is kept as the alert's id for xdotool.
        alert = run.windows().value(0);
        return !alert.isEmpty();
    }, kStartTimeout)) << "the warning is shown";
    EXPECT_TRUE(run.windows(QStringLiteral("IMG")).isEmpty()) << "no window for the photo";
    // The key press goes to whatever has the focus, so --sync waits until the alert really has it.
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), alert});
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
    // Nothing terminates the process here: dismissing the warning has to be enough to end it.
    ASSERT_TRUE(run.process().waitForFinished(kStartTimeout));
    EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.process().exitCode(), 0);
}

TEST_F(OpenFilesProcess, AFolderWindowEndsCleanlyWhenTheSessionEnds)
{
    photo(QStringLiteral("shoot/a.jpg"));
    LumoraRun run(home);
    run.start({QStringLiteral("shoot")}, work);
    ASSERT_TRUE(run.waitForWindow(QStringLiteral(".")));
    QTest::qWait(1500); // the folder is listed and watched
    // On Unix this sends SIGTERM. A process killed by the signal would be reported as CrashExit,
    // so the checks below need the application to turn it into an ordinary quit.
    run.process().terminate();
    ASSERT_TRUE(run.process().waitForFinished(kStartTimeout));
    // The folder monitors stop watching after everything else has been torn down at exit.
    EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit) << run.standardError().toStdString();
    EXPECT_EQ(run.process().exitCode(), 0);
}
