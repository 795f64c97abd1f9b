#include "platform/appkit/DesktopEntry.h"
#include "platform/appkit/NSDocumentController.h"
#include "platform/appkit/NSWorkspace.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSLog.h"
#include "tests/support/FakeFileManager.h"
#include "tests/support/ScopedEnv.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <gtest/gtest.h>

using lumora::test::ScopedEnv;

namespace {

bool waitFor(const std::function<bool()>& condition, int milliseconds = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        dispatch_main_queue_drain();
        QThread::msleep(5);
    }
    return true;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

/// A private desktop: XDG folders in a temporary directory that hold only the entries a test
/// writes, and a recorder program (in a folder whose name has a space) that stores the
/// arguments of each run in a file of its own.
class Desktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_env.emplace_back("XDG_DATA_HOME", path("data"));
        m_env.emplace_back("XDG_CONFIG_HOME", path("config"));
        m_env.emplace_back("XDG_DATA_DIRS", path("system"));
        m_env.emplace_back("XDG_CONFIG_DIRS", path("system-config"));
        m_env.emplace_back("XDG_CURRENT_DESKTOP", QString());
        QDir().mkpath(path("runs"));
        QDir().mkpath(path("system/applications"));
        // The system's MIME database, without the system's applications.
        if (QFileInfo::exists("/usr/share/mime"))
            QFile::link("/usr/share/mime", path("system/mime"));
        m_recorder = path("bin dir/record");
        writeFile(m_recorder,
            QStringLiteral("#!/bin/sh\n"
                           "out=\"%1/run-$$\"\n"
                           "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$out.tmp\"\n"
                           "mv \"$out.tmp\" \"$out.args\"\n")
                .arg(path("runs"))
                .toUtf8());
        QFile::setPermissions(m_recorder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString path(const QString& relative) const { return QDir(m_root.path()).filePath(relative); }

    /// Writes an entry below $XDG_DATA_HOME/applications; answers its URL.
    QUrl writeEntry(const QString& relative, const QString& text)
    {
        const QString file = path("data/applications/" + relative);
        writeFile(file, text.toUtf8());
        return QUrl::fromLocalFile(file);
    }
    /// An entry running the recorder with `arguments` after it (Exec quoting, as written).
    QUrl writeRecorder(const QString& relative, const QString& arguments, const QString& extra = QString())
    {
        return writeEntry(relative,
            QStringLiteral("[Desktop Entry]\nType=Application\nName=Recorder\nExec=\"%1\" %2\n%3")
                .arg(m_recorder, arguments, extra));
    }

    /// The argument lists of the runs so far, in no particular order.
    QList<QStringList> runs() const
    {
        QList<QStringList> result;
        for (const QFileInfo& info : QDir(path("runs")).entryInfoList({ "*.args" }, QDir::Files)) {
            QFile file(info.filePath());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            QStringList arguments;
            for (const QByteArray& argument : file.readAll().split('\0'))
                arguments << QString::fromUtf8(argument);
            arguments.removeLast(); // after the last NUL
            result << arguments;
        }
        return result;
    }
    void clearRuns()
    {
        for (const QString& name : QDir(path("runs")).entryList(QDir::Files))
            QFile::remove(path("runs/" + name));
    }

    QTemporaryDir m_root;
    std::list<ScopedEnv> m_env;
    QString m_recorder;
};

using lumora::test::FakeFileManager;

} // namespace

TEST_F(Desktop, HostileFileNamesArriveAsSingleArguments)
{
    const QStringList names { "plain.jpg", "with space.jpg", "quote\"s.jpg", "it's.jpg", "semi;colon.jpg",
        "$(touch pwned).jpg", "`touch pwned`.jpg", "back\\slash.jpg", "100%.jpg" };
    QList<QUrl> urls;
    QStringList paths;
    for (const QString& name : names) {
        writeFile(path("photos/" + name), "x");
        paths << path("photos/" + name);
        urls << QUrl::fromLocalFile(paths.last());
    }
    QStringList urlStrings;
    for (const QUrl& url : urls)
        urlStrings << url.toString(QUrl::FullyEncoded);

    const struct {
        const char* exec; // after the recorder's own quoted path
        QList<QStringList> expected;
    } cases[] = {
        { "--open %F", { QStringList { "--open" } + paths } },
        { "%U", { urlStrings } },
        // A quoted argument with escapes, a literal percent, the name and no files code.
        { "\"say \\\\\"hi\\\\\" \\\\$HOME\" 100%% %c", { { "say \"hi\" $HOME", "100%", "Recorder" } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exec);
        clearRuns();
        const QUrl application = writeRecorder("record.desktop", QString::fromLatin1(c.exec));
        bool answered = false;
        bool failed = true;
        NSWorkspace::sharedWorkspace().openURLs(urls, application, [&](const NSError* error) {
            answered = true;
            failed = error != nullptr;
        });
        ASSERT_TRUE(waitFor([&] { return answered && runs().size() == c.expected.size(); }));
        EXPECT_FALSE(failed);
        EXPECT_EQ(runs(), c.expected);
    }

    // A single-file code starts one run per file.
    clearRuns();
    const QUrl each = writeRecorder("each.desktop", "--file=%f");
    NSWorkspace::sharedWorkspace().openURLs(urls.mid(0, 3), each, {});
    ASSERT_TRUE(waitFor([&] { return runs().size() == 3; }));
    QStringList seen;
    for (const QStringList& run : runs()) {
        ASSERT_EQ(run.size(), 1);
        seen << run.first();
    }
    seen.sort();
    QStringList wanted { "--file=" + paths[0], "--file=" + paths[1], "--file=" + paths[2] };
    wanted.sort();
    EXPECT_EQ(seen, wanted);
    EXPECT_FALSE(QFileInfo::exists(path("bin dir/pwned")));
    EXPECT_FALSE(QFileInfo::exists(path("pwned")));
    EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath("pwned")));

    // A program whose own folder has a percent sign, written "%%" in Exec, is found and runs.
    clearRuns();
    const QString percentProgram = path("bin 100%/record");
    QDir().mkpath(QFileInfo(percentProgram).path());
    ASSERT_TRUE(QFile::copy(m_recorder, percentProgram));
    const QUrl percent = writeEntry("percent.desktop",
        QStringLiteral("[Desktop Entry]\nType=Application\nName=Percent\nExec=\"%1\" %F\n")
            .arg(QString(percentProgram).replace("%", "%%")));
    const auto entry = DesktopEntry::entryAtPath(percent.toLocalFile(), nullptr);
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->isRunnable());
    NSWorkspace::sharedWorkspace().openURLs(urls.mid(0, 1), percent, {});
    ASSERT_TRUE(waitFor([&] { return runs().size() == 1; }));
    EXPECT_EQ(runs().value(0), QStringList { paths[0] });
}

TEST_F(Desktop, MissingOrMalformedEntriesAreErrorsAndLaunchNothing)
{
    const QString head = QStringLiteral("[Desktop Entry]\nType=Application\nName=Bad\n");
    const QString recorder = "\"" + m_recorder + "\"";
    const struct {
        const char* name;
        QString text; // empty: no file at all
    } cases[] = {
        { "missing", QString() },
        { "no group", "Type=Application\nExec=" + recorder + " %F\n" },
        { "other group only", "[Desktop Action New]\nExec=" + recorder + " %F\n" },
        { "a link", "[Desktop Entry]\nType=Link\nURL=https://example.com\nExec=" + recorder + "\n" },
        { "no exec", head },
        { "unclosed quote", head + "Exec=\"" + m_recorder + " %F\n" },
        { "stray escape", head + "Exec=" + recorder + " \"a\\\\qb\" %F\n" },
        { "unknown field code", head + "Exec=" + recorder + " %z %F\n" },
        { "program not installed", head + "Exec=/nonexistent/program %F\n" },
        { "not a key file", "just some text\n" },
    };
    writeFile(path("photos/a.jpg"), "x");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QUrl application = c.text.isEmpty() ? QUrl::fromLocalFile(path("data/applications/none.desktop"))
                                                  : writeEntry("bad.desktop", c.text);
        QStringList lines;
        const NSLogHandler previous = setNSLogHandler([&lines](const QString& line) { lines << line; });
        bool answered = false;
        NSError reported;
        NSWorkspace::sharedWorkspace().openURLs({ QUrl::fromLocalFile(path("photos/a.jpg")) }, application,
            [&](const NSError* error) {
                answered = true;
                if (error)
                    reported = *error;
            });
        ASSERT_TRUE(waitFor([&] { return answered; }));
        setNSLogHandler(previous);
        EXPECT_TRUE(reported.code() != 0) << "no error";
        EXPECT_FALSE(reported.localizedDescription().isEmpty());
        EXPECT_FALSE(lines.isEmpty());
    }
    QThread::msleep(200);
    EXPECT_TRUE(runs().isEmpty());
}

TEST_F(Desktop, ApplicationsForATypeFollowMimeappsAndTheirMimeTypes)
{
    writeRecorder("viewer.desktop", "%F", "Name[de]=Betrachter\nMimeType=image/jpeg;image/png;\n");
    writeRecorder("editor.desktop", "%F", "MimeType=image/png;\n");
    writeRecorder("vendor/tool.desktop", "%F", "MimeType=image/jpeg;\n");
    writeRecorder("hidden.desktop", "%F", "MimeType=image/jpeg;\nHidden=true\n");
    writeRecorder("helper.desktop", "%F", "MimeType=image/jpeg;\nNoDisplay=true\n");
    writeRecorder("removed.desktop", "%F", "MimeType=image/jpeg;\n");
    writeRecorder("text.desktop", "%F", "MimeType=text/plain;\n");
    writeEntry("broken.desktop", "[Desktop Entry]\nType=Application\nMimeType=image/jpeg;\n");
    // Lower in precedence: a system entry that the user's entry of the same id hides.
    writeFile(path("system/applications/viewer.desktop"),
        "[Desktop Entry]\nType=Application\nName=System Viewer\nExec=/bin/true\nMimeType=image/jpeg;\n");
    writeFile(path("config/mimeapps.list"),
        "[Default Applications]\nimage/jpeg=gone.desktop;editor.desktop;\n"
        "[Added Associations]\nimage/jpeg=editor.desktop;\n"
        "[Removed Associations]\nimage/jpeg=removed.desktop;\n");
    writeFile(path("photos/a.jpg"), "\xff\xd8\xff\xe0");

    NSWorkspace& workspace = NSWorkspace::sharedWorkspace();
    const QUrl photo = QUrl::fromLocalFile(path("photos/a.jpg"));
    EXPECT_EQ(NSWorkspace::typeForURL(photo), "image/jpeg");
    EXPECT_EQ(workspace.URLForApplicationToOpenURL(photo).toLocalFile(), path("data/applications/editor.desktop"));
    QStringList ids;
    for (const QUrl& application : workspace.URLsForApplicationsToOpenURL(photo))
        ids << application.toLocalFile().mid(path("data/applications/").size());
    EXPECT_EQ(ids, QStringList({ "editor.desktop", "vendor/tool.desktop", "viewer.desktop" }));
    EXPECT_EQ(workspace.localizedNameForApplicationURL(QUrl::fromLocalFile(path("data/applications/viewer.desktop"))),
        "Recorder");
    EXPECT_EQ(DesktopEntry::pathForEntryId("vendor-tool.desktop"), path("data/applications/vendor/tool.desktop"));
    // Ids never lead out of the applications folders.
    writeRecorder("../outside.desktop", "%F");
    EXPECT_EQ(DesktopEntry::pathForEntryId("../outside.desktop"), QString());
    EXPECT_EQ(DesktopEntry::pathForEntryId("..-outside.desktop"), QString());
    EXPECT_EQ(DesktopEntry::pathForEntryId("applications-..-outside.desktop"), QString());

    // Links open with the scheme's handler; a scheme without one is refused.
    writeFile(path("config/mimeapps.list"), "[Default Applications]\nx-scheme-handler/https=viewer.desktop\n");
    writeRecorder("viewer.desktop", "%u", "MimeType=x-scheme-handler/https;\n");
    const QUrl page("https://example.com/a%20page?q=1;x=$(id)");
    EXPECT_TRUE(workspace.openURL(page));
    ASSERT_TRUE(waitFor([&] { return runs().size() == 1; }));
    EXPECT_EQ(runs().first(), QStringList { page.toString(QUrl::FullyEncoded) });
    EXPECT_FALSE(workspace.openURL(QUrl("lumora-nothing:x")));
    EXPECT_FALSE(workspace.openURL(QUrl()));
}

TEST_F(Desktop, TrashedFilesAreReportedAndComeBack)
{
    // The data folder that will hold the trash does not exist yet.
    ASSERT_FALSE(QFileInfo::exists(path("data")));
    writeFile(path("photos/a.jpg"), "a");
    writeFile(path("photos/b c.jpg"), "b");
    const QList<QUrl> urls { QUrl::fromLocalFile(path("photos/a.jpg")), QUrl::fromLocalFile(path("photos/b c.jpg")),
        QUrl::fromLocalFile(path("photos/missing.jpg")), QUrl("https://example.com/x.jpg") };
    bool answered = false;
    QMap<QUrl, QUrl> moved;
    QString failure;
    NSWorkspace::sharedWorkspace().recycleURLs(urls, [&](const QMap<QUrl, QUrl>& newURLs, const NSError* error) {
        answered = true;
        moved = newURLs;
        failure = error ? error->localizedDescription() : QString();
    });
    ASSERT_TRUE(waitFor([&] { return answered; }));
    EXPECT_FALSE(failure.isEmpty());
    ASSERT_EQ(moved.size(), 2);
    for (const QUrl& original : urls.mid(0, 2)) {
        SCOPED_TRACE(original.toLocalFile().toStdString());
        const QString inTrash = moved.value(original).toLocalFile();
        EXPECT_FALSE(QFileInfo::exists(original.toLocalFile()));
        EXPECT_TRUE(inTrash.startsWith(path("data/Trash/files/"))) << qPrintable(inTrash);
        EXPECT_TRUE(QFileInfo::exists(inTrash));
        const QString record = path("data/Trash/info/") + QFileInfo(inTrash).fileName() + ".trashinfo";
        ASSERT_TRUE(QFileInfo::exists(record));

        // Undo: back where it was, and the trash forgets it.
        NSError error;
        ASSERT_TRUE(NSFileManager::defaultManager().moveItemAtURL(moved.value(original), original, &error))
            << error.localizedDescription().toStdString();
        EXPECT_TRUE(QFileInfo::exists(original.toLocalFile()));
        EXPECT_FALSE(QFileInfo::exists(inTrash));
        EXPECT_FALSE(QFileInfo::exists(record));
    }
    EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath("files/a.jpg")));
    // Moving onto an existing file replaces nothing.
    NSError error;
    EXPECT_FALSE(NSFileManager::defaultManager().moveItemAtURL(urls[0], urls[1], &error));
    EXPECT_EQ(error.code(), NSFileWriteFileExistsError);
    QFile b(path("photos/b c.jpg"));
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    EXPECT_EQ(b.readAll(), "b");
}

TEST_F(Desktop, RevealAsksTheFileManagerAndOpensTheFolderWhenNobodyAnswers)
{
    // Nobody answers there: the folder opens with the default application for folders.
    writeRecorder("files.desktop", "%F", "MimeType=inode/directory;\n");
    writeFile(path("config/mimeapps.list"), "[Default Applications]\ninode/directory=files.desktop\n");
    writeFile(path("photos/a b.jpg"), "a");
    writeFile(path("photos/c.jpg"), "c");
    const QList<QUrl> files { QUrl::fromLocalFile(path("photos/a b.jpg")), QUrl::fromLocalFile(path("photos/c.jpg")) };
    {
        ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path("no-bus-here"));
        NSWorkspace::sharedWorkspace().activateFileViewerSelectingURLs(files);
        ASSERT_TRUE(waitFor([&] { return runs().size() == 1; }));
        EXPECT_EQ(runs().first(), QStringList { path("photos") });
    }

    const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
    if (daemon.isEmpty())
        GTEST_SKIP() << "dbus-daemon is not installed";
    QProcess bus;
    bus.start(daemon, { "--session", "--nofork", "--print-address=1" });
    ASSERT_TRUE(bus.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return bus.canReadLine() || bus.waitForReadyRead(50); }, 5000));
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();
    ASSERT_FALSE(address.isEmpty());
    ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", address);

    FakeFileManager fake;
    {
        QDBusConnection service = QDBusConnection::connectToBus(address, "fake-file-manager");
        ASSERT_TRUE(service.isConnected());
        ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/FileManager1", &fake));
        ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1"));

        clearRuns();
        NSWorkspace::sharedWorkspace().activateFileViewerSelectingURLs(files);
        ASSERT_TRUE(waitFor([&] { return !fake.shown.isEmpty(); }));
        EXPECT_EQ(fake.shown.first(),
            QStringList({ files[0].toString(QUrl::FullyEncoded), files[1].toString(QUrl::FullyEncoded) }));
        QThread::msleep(100);
        EXPECT_TRUE(runs().isEmpty());

        // The service leaves: the folder opens instead.
        service.unregisterService("org.freedesktop.FileManager1");
        service.unregisterObject("/org/freedesktop/FileManager1");
        NSWorkspace::sharedWorkspace().activateFileViewerSelectingURLs(files.mid(1));
        ASSERT_TRUE(waitFor([&] { return runs().size() == 1; }));
        EXPECT_EQ(runs().first(), QStringList { path("photos") });
        EXPECT_EQ(fake.shown.size(), 1);
    }
    QDBusConnection::disconnectFromBus("fake-file-manager");
    bus.terminate();
    bus.waitForFinished();
}

// Without a session bus the folder goes to a file manager: never to an image viewer that also
// takes folders, nor to the desktop's generic opener, which would pick one.
TEST_F(Desktop, RevealWithoutABusStartsAFileManagerOrSaysThereIsNone)
{
    ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path("no-bus-here"));
    // A generic opener that would be found first on the search path, recording any run.
    writeFile(path("openers/xdg-open"), QStringLiteral("#!/bin/sh\nexec \"%1\" xdg-open \"$@\"\n").arg(m_recorder).toUtf8());
    QFile::setPermissions(path("openers/xdg-open"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ScopedEnv openers("PATH", path("openers") + ":" + qEnvironmentVariable("PATH"));
    QStringList problems;
    NSWorkspace::setProblemHandler([&](const QString& message) { problems << message; });
    const auto restore = qScopeGuard([] { NSWorkspace::setProblemHandler({}); });
    writeFile(path("photos/a.jpg"), "a");
    const QList<QUrl> files { QUrl::fromLocalFile(path("photos/a.jpg")) };

    writeRecorder("viewer.desktop", "--viewer %U", "MimeType=image/jpeg;inode/directory;\nCategories=Graphics;Viewer;\n");
    NSWorkspace::sharedWorkspace().activateFileViewerSelectingURLs(files);
    ASSERT_TRUE(waitFor([&] { return !problems.isEmpty(); }));
    EXPECT_TRUE(problems.first().contains("inode/directory")) << qPrintable(problems.first());
    EXPECT_TRUE(problems.first().contains(path("photos"))) << qPrintable(problems.first());
    QThread::msleep(200);
    QCoreApplication::processEvents();
    EXPECT_TRUE(runs().isEmpty()) << "nothing but a file manager is started";

    problems.clear();
    writeRecorder("files.desktop", "--files %U", "MimeType=inode/directory;\nCategories=System;FileManager;\n");
    NSWorkspace::sharedWorkspace().activateFileViewerSelectingURLs(files);
    ASSERT_TRUE(waitFor([&] { return runs().size() == 1; }));
    EXPECT_EQ(runs().first(), (QStringList { "--files", QUrl::fromLocalFile(path("photos")).toString(QUrl::FullyEncoded) }));
    EXPECT_TRUE(problems.isEmpty());
}

TEST_F(Desktop, RecentDocumentsJoinTheDesktopsListAtomically)
{
    // Another program's list: its entries must survive ours.
    const QString list = path("data/recently-used.xbel");
    writeFile(list,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<xbel version=\"1.0\" xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\""
        " xmlns:mime=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
        "  <bookmark href=\"file:///home/someone/notes.txt\" added=\"2025-01-01T00:00:00Z\""
        " modified=\"2025-01-01T00:00:00Z\" visited=\"2025-01-01T00:00:00Z\">\n"
        "    <info><metadata owner=\"http://freedesktop.org\"><mime:mime-type type=\"text/plain\"/>"
        "<bookmark:applications><bookmark:application name=\"Editor\" exec=\"'editor %u'\""
        " modified=\"2025-01-01T00:00:00Z\" count=\"3\"/></bookmark:applications></metadata></info>\n"
        "  </bookmark>\n"
        "</xbel>\n");
    writeFile(path("photos/first photo.jpg"), "a");
    writeFile(path("photos/second.jpg"), "b");
    NSDocumentController& documents = NSDocumentController::sharedDocumentController();
    const QUrl first = QUrl::fromLocalFile(path("photos/first photo.jpg"));
    const QUrl second = QUrl::fromLocalFile(path("photos/second.jpg"));
    documents.noteNewRecentDocumentURL(first);
    QThread::msleep(5);
    documents.noteNewRecentDocumentURL(second);
    QThread::msleep(5);
    documents.noteNewRecentDocumentURL(first);
    documents.noteNewRecentDocumentURL(QUrl("https://example.com/x.jpg"));
    EXPECT_EQ(documents.recentDocumentURLs(), QList<QUrl>({ first, second }));

    QFile file(list);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    file.close();
    EXPECT_TRUE(text.contains("file:///home/someone/notes.txt"));
    EXPECT_TRUE(text.contains("name=\"Editor\""));
    EXPECT_EQ(text.count("<bookmark "), 3);
    EXPECT_TRUE(text.contains("count=\"2\"")); // the first photo, twice
    EXPECT_TRUE(text.contains(first.toString(QUrl::FullyEncoded)));
    EXPECT_TRUE(text.contains("image/jpeg"));
    EXPECT_TRUE(QDir(path("data")).entryList({ "recently-used.xbel.*" }, QDir::Files).isEmpty());

    // A damaged list is kept aside, not overwritten.
    writeFile(list, "<xbel><bookmark");
    documents.noteNewRecentDocumentURL(second);
    EXPECT_EQ(documents.recentDocumentURLs(), QList<QUrl>({ second }));
    EXPECT_EQ(QDir(path("data")).entryList({ "recently-used.xbel.corrupt-*" }, QDir::Files).size(), 1);
}
