// exiftool over a folder window's selection: the real tool with file names that look like its
// options, a missing tool, a tool without execute permission, and one that never ends.
#include "tests/app/browser/GridFixture.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/PHURLAssetCollection.h"
#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSWorkspace.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSUserDefaults.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTest>

namespace lumora::test {
namespace {

// The candidate paths and the timeout are process-wide values handed out by reference, so a test
// assigns to them directly. SetUp keeps a copy of both and TearDown writes them back; a test that
// changes another static setting has to save and restore it the same way.
class GridExiftoolTest : public GridTest {
protected:
    void SetUp() override
    {
        GridTest::SetUp();
        savedPaths = MacCollectionViewController::exiftoolCandidatePaths();
        savedTimeout = MacCollectionViewController::exiftoolTimeoutMilliseconds();
        // The log is where a run's result can be read once the process is gone, so the lines are
        // collected for the tests to filter.
        previousLog = setNSLogHandler([this](const QString& line) { log << line; });
        // Web addresses are recorded and reported as opened, so no browser starts during the
        // tests.
        NSWorkspace::setURLOpener([this](const QUrl& url) {
            opened << url;
            return true;
        });
        // A bookmark left by an earlier test would count as a choice already made; the access test
        // has to see it being written.
        NSUserDefaults::standardUserDefaults().removeObjectForKey("exiftool bookmark data");
    }
    void TearDown() override
    {
        // A test that stops at a failed assertion can leave its tool running. The controller is
        // null when a test is skipped before makeGrid, and GridTest::TearDown destroys it, so this
        // has to come first.
        if (QProcess* process = controller ? controller->exiftoolProcess() : nullptr)
            process->kill();
        // Both handlers capture this fixture, so they are replaced before it goes away.
        setNSLogHandler(previousLog);
        NSWorkspace::setURLOpener({});
        MacCollectionViewController::exiftoolCandidatePaths() = savedPaths;
        MacCollectionViewController::exiftoolTimeoutMilliseconds() = savedTimeout;
        GridTest::TearDown();
    }
    /// Real JPEGs of those names, all selected in the grid.
    void selectFiles(const QStringList& names)
    {
        makeGrid();
        // folder() fills the files with a single byte. They are overwritten with real images
        // below, before show() hands the collection to the controller.
        auto collection = folder("Exif", names);
        QImage image(32, 24, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        for (const QString& name : names)
            ASSERT_TRUE(image.save(home() + "/Exif/" + name, "JPG"));
        show(collection, "exif");
        ASSERT_TRUE(waitFor([&] { return controller->assetCount() == names.size(); }));
        NSIndexPathSet all;
        // Every item of section 0 is selected, with the first one passed as the primary path, so a
        // command gets all the names in one run.
        for (long i = 0; i < long(names.size()); ++i)
            all.insert({ 0, i });
        controller->selectIndexPaths(all, NSIndexPath { 0, 0 }, 0, true);
    }
    /// Runs the event loop (the tool's signals arrive there) until `done`.
    static bool spinUntil(const std::function<bool()>& done)
    {
        // Up to 1000 rounds of 5 ms give a limit of about five seconds. qWait delivers the process
        // signals, and the drain then runs the blocks queued for the main thread.
        for (int i = 0; i < 1000 && !done(); ++i) {
            QTest::qWait(5);
            dispatch_main_queue_drain();
        }
        // Asked once more, so a condition met in the last round still counts.
        return done();
    }
    // Hashes the whole file, so a change to the metadata shows up as well as a change to the
    // pixels.
    QByteArray digest(const QString& name) const
    {
        QFile file(home() + "/Exif/" + name);
        file.open(QIODevice::ReadOnly);
        return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
    }
    QString script(const QString& name, const QByteArray& body, bool executable)
    {
        const QString path = home() + "/" + name;
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("#!/bin/sh\n" + body);
        file.close();
        // The permissions are set outright: without ExeOwner the file exists but cannot be
        // started, which is a different case from a missing tool.
        file.setPermissions(executable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                       : QFile::ReadOwner | QFile::WriteOwner);
        return path;
    }

    QStringList log;
    QList<QUrl> opened;
    QStringList savedPaths;
    int savedTimeout = 0;
    NSLogHandler previousLog;
};

TEST_F(GridExiftoolTest, TheRealToolReadsFilesNamedLikeItsOptionsAndChangesNothing)
{
    if (!QFileInfo("/usr/bin/exiftool").isExecutable())
        GTEST_SKIP() << "exiftool is not installed";
    // To exiftool, "-all=" is the option that deletes all metadata, so a file name taken for an
    // option could alter the other files.
    const QStringList names { "-n.jpg", "-all=.jpg", "plain.jpg" };
    selectFiles(names);
    QHash<QString, QByteArray> before;
    for (const QString& name : names)
        before.insert(name, digest(name));
    controller->openWithExiftool(nullptr);
    ASSERT_TRUE(controller->exiftoolProcess());
    // By convention "--" ends the options, so it has to stand before the first file name.
    EXPECT_EQ(controller->exiftoolProcess()->arguments().first(), "--");
    // The controller gives up its process pointer when the run is over; that is how all the tests
    // here recognise the end.
    ASSERT_TRUE(spinUntil([&] { return !controller->exiftoolProcess(); }));
    const QString output = log.filter("tool returned:\n").join("\n");
    ASSERT_FALSE(output.isEmpty()) << qPrintable(log.join("\n"));
    // The name appears in the output only if it was treated as a file, and "Image Size" only if
    // the image was parsed.
    EXPECT_TRUE(output.contains("-all=.jpg")) << qPrintable(output);
    EXPECT_TRUE(output.contains("Image Size")) << qPrintable(output);
    for (const QString& name : names)
        EXPECT_EQ(digest(name), before.value(name)) << qPrintable(name);
    // When exiftool rewrites a file it keeps the old one under the suffix "_original", so this
    // name would betray a write.
    EXPECT_FALSE(QFileInfo::exists(home() + "/Exif/-all=.jpg_original"));
    EXPECT_TRUE(m_alerts->messages.isEmpty());
}

TEST_F(GridExiftoolTest, NoToolOffersTheInstallPage)
{
    MacCollectionViewController::exiftoolCandidatePaths() = { home() + "/none/exiftool" };
    selectFiles({ "a.jpg" });
    controller->openWithExiftool(nullptr);
    ASSERT_EQ(m_alerts->messages.size(), 1);
    EXPECT_EQ(m_alerts->messages.first(), localizedString("Exiftool not installed error"));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().scheme(), "https");
    // The first call opened the page under the alert's initial answer. With the second button the
    // count stays at 1, so nothing more was opened.
    m_alerts->answer = NSAlertSecondButtonReturn;
    controller->openWithExiftool(nullptr);
    EXPECT_EQ(opened.size(), 1);
    EXPECT_FALSE(controller->exiftoolProcess());
}

TEST_F(GridExiftoolTest, AHangingToolIsStoppedWhileTheWindowGoesOn)
{
    // With exec the shell is replaced by sleep, so killing the process ends the sleep itself and
    // leaves no child holding the output pipe. Thirty seconds is far beyond both the 300 ms limit
    // and the wait in spinUntil.
    const QString hang = script("exiftool", "exec sleep 30\n", true);
    MacCollectionViewController::exiftoolCandidatePaths() = { hang };
    MacCollectionViewController::exiftoolTimeoutMilliseconds() = 300;
    selectFiles({ "a.jpg" });
    controller->openWithExiftool(nullptr);
    QProcess* process = controller->exiftoolProcess();
    ASSERT_TRUE(process);
    ASSERT_TRUE(process->waitForStarted(5000));
    // The call came back at once: the main queue keeps running while the tool hangs.
    bool ran = false;
    dispatch_async(dispatch_get_main_queue(), [&] { ran = true; });
    ASSERT_TRUE(waitFor([&] { return ran; }));
    // The block has run and the tool is still there, so the queue was not waiting for the tool to
    // end.
    EXPECT_TRUE(controller->exiftoolProcess());
    ASSERT_TRUE(spinUntil([&] { return !controller->exiftoolProcess(); }));
    EXPECT_FALSE(log.filter("did not finish in time").isEmpty()) << qPrintable(log.join("\n"));
    // A run that was cut off is still reported like a finished one, in addition to the timeout
    // line.
    EXPECT_FALSE(log.filter("tool returned:").isEmpty());
}

TEST_F(GridExiftoolTest, AToolThatCannotRunAsksForAccessUntilThePathIsChosen)
{
    const QString tool = script("exiftool", "echo \"ran with $#\"\n", false);
    MacCollectionViewController::exiftoolCandidatePaths() = { tool };
    selectFiles({ "a.jpg", "b.jpg" });
    QStringList asked;
    // The chooser takes these in turn: first a path that is not the tool, then the tool itself. An
    // empty URL, given once the list is used up, stands for a cancelled panel.
    QList<QUrl> answers { QUrl::fromLocalFile(home() + "/other"), QUrl::fromLocalFile(tool) };
    controller->setExiftoolChooser([&](const QString& directory, const QString&) {
        asked << directory;
        return answers.isEmpty() ? QUrl() : answers.takeFirst();
    });
    m_alerts->answer = NSAlertSecondButtonReturn; // "Cancel"
    controller->openWithExiftool(nullptr);
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(m_alerts->messages, QStringList { localizedString("Need access to exiftool") });

    m_alerts->answer = NSAlertFirstButtonReturn;
    controller->openWithExiftool(nullptr);
    // Both calls get the folder that holds the tool as their directory.
    EXPECT_EQ(asked, (QStringList { home(), home() })) << "a wrong choice shows the panel again";
    EXPECT_FALSE(NSUserDefaults::standardUserDefaults().dataForKey("exiftool bookmark data").isEmpty());
    // Without execute permission the run fails to start; it is logged and nothing hangs.
    ASSERT_TRUE(spinUntil([&] { return !controller->exiftoolProcess(); }));
    EXPECT_FALSE(log.filter("tool returned:").isEmpty());

    // Cancelling the panel ends it quietly.
    m_alerts->messages.clear();
    answers.clear();
    controller->openWithExiftool(nullptr);
    // The alert is still answered with its first button, so the panel is reached and returns an
    // empty URL. The single message is the alert itself; the cancelled panel adds none.
    EXPECT_EQ(m_alerts->messages.size(), 1);
}

} // namespace
} // namespace lumora::test
