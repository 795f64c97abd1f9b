// Files handed to the application: the command line's request, single-file windows and their
// configuration names, refusals, files already being edited, and plug-in mode's marker file.
#include "app/shell/AppDelegate.h"
#include "app/shell/DocumentController.h"
#include "app/shell/DocumentWindow.h"
#include "app/shell/LaunchEntry.h"
#include "app/shell/OpenFilesRequest.h"
#include "app/shell/document/ViewerServices.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "platform/appkit/DesktopEntry.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSDocumentController.h"
#include "platform/appkit/NSTextField.h"
#include "platform/foundation/NSLog.h"
#include "platform/photos/PHAdjustmentData.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetRecord.h"
#include "platform/photos/PHContentEditingInput.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/// A viewer that edits the asset it was given.
struct EditingViewer : ViewerServices {
    // Doubles as the editing flag: null means the viewer edits nothing. Tests set it after the
    // window is built, since this viewer does not pick up the file by itself.
    std::shared_ptr<PHAsset> asset;
    QByteArray adjustmentData;
    bool editing() const override { return asset != nullptr; }
    // The completion function is dropped without being called, so code that waits for it would not
    // go on.
    void startStopEditing(bool, bool, bool, std::function<void(bool)>) override {}
    void doToggleEditAndClose(bool, bool, std::function<void(bool)>) override {}
    void editToolbarItemPressed(NSObject*) override {}
    void showOriginalKeyDown() override {}
    void showOriginalKeyUp() override {}
    std::shared_ptr<PHAsset> currentEditedAsset() const override { return asset; }
    QByteArray currentAdjustmentData() const override { return adjustmentData; }
};

/// Every window the delegate makes gets a plain window and a viewer of its own.
struct Windows {
    // Held by pointer so that a viewer's address survives the vector growing: the window parts
    // keep only a raw pointer to it.
    std::vector<std::unique_ptr<EditingViewer>> viewers;
    int built = 0;
    Windows()
    {
        // The builder is shared by the whole process and captures this, so the object must stay in
        // place while documents are being opened. A builder call adds one viewer, which is why
        // viewers.back() is the latest window's.
        DocumentController::setWindowBuilder([this](DocumentController&, DocumentController::WindowParts& parts) {
            ++built;
            parts.window = new DocumentWindow(NSMakeRect(100, 100, 640, 480));
            viewers.push_back(std::make_unique<EditingViewer>());
            parts.viewerEditViewController = viewers.back().get();
            return true;
        });
    }
    // Without this the installed builder would keep a dangling pointer to this object into the
    // next test.
    ~Windows() { DocumentController::setWindowBuilder({}); }
};

/// Once an alert is up, notes its texts and clicks its first button as a person would.
void clickFirstButtonWhenShown(QStringList* texts)
{
    // Call this before the code that raises the alert: that call blocks in a modal loop, and the
    // timer fires inside it. While no panel is up the function arms itself again, 20 ms at a time.
    // The list must outlive the timers.
    QTimer::singleShot(20, [texts] {
        QWidget* panel = QApplication::activeModalWidget();
        if (!panel) {
            clickFirstButtonWhenShown(texts);
            return;
        }
        // Guards against the alert going away between the press and the queued release, since the
        // pointer turns null when the button is destroyed.
        QPointer<NSButton> button;
        for (QWidget* child : panel->findChildren<QWidget*>()) {
            // Texts and button are gathered in one pass over the children. Hidden controls are
            // passed over, so a concealed button is not taken for the first one.
            if (auto* field = dynamic_cast<NSTextField*>(child); field && field->isVisible() && !field->stringValue().isEmpty())
                texts->append(field->stringValue());
            if (auto* candidate = dynamic_cast<NSButton*>(child); candidate && candidate->isVisible() && !button)
                button = candidate;
        }
        if (!button)
            return;
        // The release is queued before the press is sent. If handling the press runs a loop of its
        // own until the mouse goes up, the call at the end does not return by itself, and this
        // timer is what lets it finish.
        QTimer::singleShot(0, [button] {
            if (button)
                QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
        });
        QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
    });
}

/// Standard error and the log while it lives.
class Captured {
public:
    Captured() : m_file(std::tmpfile())
    {
        // Text still buffered belongs to the old stream; without the flush it would end up in the
        // capture.
        std::fflush(stderr);
        // A duplicate of the real descriptor is the way back, because dup2 closes what descriptor
        // 2 referred to.
        m_saved = ::dup(2);
        ::dup2(::fileno(m_file), 2);
        // The handler captures this, so the previous one is kept and put back in the destructor.
        m_previous = setNSLogHandler([this](const QString& line) { log << line; });
    }
    ~Captured()
    {
        // Does nothing if standardError() has already ended the capture. Otherwise descriptor 2
        // must leave the temporary file before the object goes away.
        restore();
        setNSLogHandler(m_previous);
        std::fclose(m_file);
    }
    QString standardError()
    {
        // Reading ends the capture: later output goes to the real standard error again, while log
        // keeps collecting until destruction. Restoring first also flushes pending text into the
        // file.
        restore();
        // Descriptor 2 was a duplicate of this file's and shared its offset, which writing left at
        // the end.
        std::rewind(m_file);
        QByteArray text;
        char buffer[512];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0;)
            text.append(buffer, qsizetype(n));
        return QString::fromLocal8Bit(text);
    }
    QStringList log;

private:
    void restore()
    {
        // A negative descriptor means already restored, so reading the text and then destroying
        // the object does not close the saved descriptor twice.
        if (m_saved < 0)
            return;
        // Flushed while descriptor 2 still points at the file; after the switch the buffered text
        // would miss the capture.
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
    }
    // Made by tmpfile, so it disappears when closed and needs no cleaning up.
    std::FILE* m_file;
    int m_saved = -1;
    NSLogHandler m_previous;
};

class OpenFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        NSApplication::sharedApplication();
        ASSERT_TRUE(dir.isValid());
        delegate = std::make_unique<AppDelegate>();
        NSApp->setDelegate(delegate.get());
    }
    void TearDown() override
    {
        // Detached before it is destroyed, so the application does not hold a pointer to a dead
        // delegate.
        NSApp->setDelegate(nullptr);
        delegate.reset();
        // The application object is shared between tests. The refused Photos edit leaves it
        // terminating, and that state would leak into the next test.
        NSApp->resetTerminationForTesting();
    }
    // Creates the folders in the name as needed, overwrites a file already there and returns the
    // full path.
    QString file(const QString& name, const QByteArray& contents = "photo")
    {
        const QString path = QDir(dir.path()).filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly)) << qPrintable(path);
        out.write(contents);
        return path;
    }
    // Lists the documents in the same order as editedFiles(), so entries at the same index belong
    // to one window.
    QStringList configurationNames() const
    {
        QStringList names;
        for (const auto& controller : delegate->openDocuments())
            names << QFileInfo(controller->fullFileName()).fileName();
        return names;
    }
    QList<QUrl> editedFiles() const
    {
        QList<QUrl> urls;
        for (const auto& controller : delegate->openDocuments())
            urls << controller->fileURLToEdit();
        return urls;
    }

    // Members are destroyed in reverse order: delegate, then windows, then dir. The documents
    // therefore go before the viewers they point to, and the folder goes last.
    QTemporaryDir dir;
    Windows windows;
    std::unique_ptr<AppDelegate> delegate;
};

} // namespace

TEST(OpenFilesRequestTest, ArgumentsBecomeAbsolutePathsAndThePluginFolder)
{
    // Handed in rather than taken from the process, so the expected paths hold wherever the test
    // runs.
    const QString cwd = QStringLiteral("/work/here");
    // The first argument is the program's name and yields no path. The folder is read from index 2
    // whatever the switch's position: in Lumora, IMG.CR2, /tmp/out, --PlugIn it is /tmp/out, and
    // IMG.CR2 remains a file. The first -- is swallowed and ends the search for the switch, so a
    // second one is a file name. When -- stands in the folder's slot, the folder stays empty.
    const struct {
        const char* what;
        QStringList arguments;
        bool plugin;
        QString output;
        QStringList paths;
    } cases[] = {
        {"plain files, relative and absolute", {"Lumora", "a.jpg", "/x/b.CR2", "../up/c.dng"}, false, {},
         {"/work/here/a.jpg", "/x/b.CR2", "/work/up/c.dng"}},
        {"names a shell or an option parser would misread",
         {"Lumora", "-rf.jpg", "two words.jpg", "$(touch pwned).jpg", "line\nbreak.jpg", "--help"}, false, {},
         {"/work/here/-rf.jpg", "/work/here/two words.jpg", "/work/here/$(touch pwned).jpg", "/work/here/line\nbreak.jpg",
          "/work/here/--help"}},
        {"plug-in switch, folder, file", {"Lumora", "--PlugIn", "out", "IMG.CR2"}, true, "/work/here/out",
         {"/work/here/IMG.CR2"}},
        {"the switch anywhere, the folder still at index 2", {"Lumora", "IMG.CR2", "/tmp/out", "--PlugIn"}, true,
         "/tmp/out", {"/work/here/IMG.CR2"}},
        {"switch alone", {"Lumora", "--PlugIn"}, true, {}, {}},
        {"empty folder argument", {"Lumora", "--PlugIn", "", "IMG.CR2"}, true, {}, {"/work/here/IMG.CR2"}},
        {"spelled otherwise is a file", {"Lumora", "--plugin", "out"}, false, {}, {"/work/here/--plugin", "/work/here/out"}},
        {"an empty argument stays empty", {"Lumora", ""}, false, {}, {QString()}},
        {"after -- everything is a path", {"Lumora", "x.jpg", "--", "--PlugIn", "--", "-y.jpg"}, false, {},
         {"/work/here/x.jpg", "/work/here/--PlugIn", "/work/here/--", "/work/here/-y.jpg"}},
        {"a folder slot taken by --", {"Lumora", "--PlugIn", "--", "x.jpg"}, true, {}, {"/work/here/x.jpg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const OpenFilesRequest request = OpenFilesRequest::fromArguments(c.arguments, cwd);
        EXPECT_EQ(request.pluginMode, c.plugin);
        EXPECT_EQ(request.pluginOutputDirectory, c.output);
        // An empty folder counts as lacking only when the switch was given; ordinary runs have
        // none either.
        EXPECT_EQ(request.lacksOutputDirectory(), c.plugin && c.output.isEmpty());
        EXPECT_EQ(request.paths, c.paths);
    }
}

TEST_F(OpenFiles, EachFileOpensInASingleFileWindowNamedAfterIt)
{
    const QString first = file(QStringLiteral("IMG_0042.CR2"));
    const QString second = file(QStringLiteral("other/IMG_0042.CR2"));
    // Left over from an earlier run: a file is replaced, a folder is never touched.
    const QString support = DocumentController::pathToApplicationSupport();
    // Blocks counter 2 with a folder. The first photo takes IMG_00421 over the leftover file, the
    // second finds 1 in use and 2 blocked, and so gets IMG_00423. Both photos share a base name to
    // force this.
    QDir().mkpath(support + QStringLiteral("/IMG_00422.lmconfiguration"));
    QFile leftover(support + QStringLiteral("/IMG_00421.lmconfiguration"));
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    // Five bytes, the size compared further down to tell the leftover from a rewritten file.
    leftover.write("stale");
    leftover.close();

    // Goes through the application object, so the path from NSApp to its delegate is covered too.
    NSApp->openFiles({first, second});
    EXPECT_EQ(windows.built, 2);
    EXPECT_EQ(editedFiles(), (QList<QUrl>{QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)}));
    EXPECT_EQ(configurationNames(), (QStringList{QStringLiteral("IMG_00421.lmconfiguration"),
                                                 QStringLiteral("IMG_00423.lmconfiguration")}));
    EXPECT_TRUE(QFileInfo(support + QStringLiteral("/IMG_00422.lmconfiguration")).isDir());
    EXPECT_NE(QFileInfo(support + QStringLiteral("/IMG_00421.lmconfiguration")).size(), 5) << "rewritten, not the leftover";
    EXPECT_TRUE(delegate->gotOpenFilesEvent());
    for (const auto& controller : delegate->openDocuments()) {
        EXPECT_TRUE(controller->singleFileEditMode());
        EXPECT_FALSE(controller->forPhotosLibrary());
        EXPECT_TRUE(controller->window()->isVisible());
        EXPECT_EQ(controller->pluginOutputDirectory(), QString());
    }
    // The recent list starts with the newest entry, hence the file opened last.
    EXPECT_EQ(NSDocumentController::sharedDocumentController().recentDocumentURLs().value(0), QUrl::fromLocalFile(second));
}

TEST_F(OpenFiles, AFileBeingEditedIsNotOpenedTwice)
{
    const QString path = file(QStringLiteral("IMG_0001.JPG"));
    const QUrl url = QUrl::fromLocalFile(path);
    ASSERT_TRUE(delegate->openURLForEditingInNewWindow(url));
    // The stub viewer has to be told that it edits this file; until then the delegate would find
    // an open window with no edited asset.
    windows.viewers.back()->asset = PHURLAsset::assetWithURL(url);
    windows.viewers.back()->adjustmentData = "live edit";
    EXPECT_TRUE(delegate->isURLBeingEdited(url));
    // Asks with a new asset made from the URL, not the viewer's own object, so the match cannot
    // depend on both being the same instance.
    EXPECT_TRUE(delegate->isAssetBeingEdited(PHURLAsset::assetWithURL(url)));
    const auto input = delegate->liveContentEditingInputForAsset(PHURLAsset::assetWithURL(url));
    ASSERT_TRUE(input);
    EXPECT_EQ(input->fullSizeImageURL(), url);

    QStringList shown;
    // Armed first, because the open below does not return until its alert has been answered.
    clickFirstButtonWhenShown(&shown);
    EXPECT_FALSE(delegate->applicationOpenFile(NSApp, path));
    EXPECT_TRUE(shown.contains(localizedString(QStringLiteral("asset being edited already message")))) << shown.join('|').toStdString();
    // Still the one window from the start of the test: the second request was turned away before a
    // window was built.
    EXPECT_EQ(windows.built, 1);
    EXPECT_EQ(delegate->openDocuments().size(), 1);

    // A window that only shows the file, without editing it, does not count.
    windows.viewers.back()->asset = nullptr;
    EXPECT_FALSE(delegate->isURLBeingEdited(url));
    EXPECT_FALSE(delegate->liveContentEditingInputForAsset(PHURLAsset::assetWithURL(url)));

    // A Photos library photo is never reported, even while a window edits it.
    const auto libraryPhoto = std::make_shared<PHAsset>(PHAssetRecord{});
    // The viewer holds the very object asked about, so the negative answers come from the kind of
    // asset and not from a failed comparison.
    windows.viewers.back()->asset = libraryPhoto;
    EXPECT_FALSE(delegate->isAssetBeingEdited(libraryPhoto));
    EXPECT_FALSE(delegate->liveContentEditingInputForAsset(libraryPhoto));
}

TEST_F(OpenFiles, RefusedPathsOpenNoWindowAndSayWhy)
{
    const QString pipe = QDir(dir.path()).filePath(QStringLiteral("pipe.jpg"));
    // Opening a pipe for reading blocks until someone writes to it, so the kind of file has to be
    // checked before it is opened, or this case would hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString dangling = QDir(dir.path()).filePath(QStringLiteral("gone.jpg"));
    // The link itself exists and its target does not, so a check that looks at the link alone
    // would let it through.
    ASSERT_TRUE(QFile::link(QDir(dir.path()).filePath(QStringLiteral("nowhere")), dangling));
    // Other tests may have left configurations here, so the folder is compared with its earlier
    // listing instead of being expected empty.
    const QStringList configurationsBefore = QDir(DocumentController::pathToApplicationSupport()).entryList(QDir::Files);
    const struct {
        const char* what;
        QString path;
        QString said;
    } cases[] = {
        {"missing", QDir(dir.path()).filePath(QStringLiteral("missing.jpg")), QStringLiteral("No such file")},
        {"a link to nothing", dangling, QStringLiteral("No such file")},
        {"a pipe", pipe, QStringLiteral("not a regular file")},
        {"an edit sidecar", file(QStringLiteral("IMG_0001.JPG.lumora")), QStringLiteral("sidecar")},
        {"an empty argument", QString(), QStringLiteral("an empty path names no file")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, so a message from an earlier refusal cannot satisfy a later
        // check.
        Captured captured;
        EXPECT_FALSE(delegate->applicationOpenFile(NSApp, c.path));
        // The log is a list of lines, so this needs a line equal to the text, whereas the standard
        // error check below looks for a part of it.
        EXPECT_TRUE(captured.log.contains(QStringLiteral("failed to open file for editing"))) << captured.log.join('|').toStdString();
        const QString said = captured.standardError();
        EXPECT_TRUE(said.contains(c.said) && said.contains(c.path)) << said.toStdString();
    }
    EXPECT_EQ(windows.built, 0);
    EXPECT_TRUE(delegate->openDocuments().isEmpty());
    // A refused file does not count as an open request; the flag is true in the test where files
    // do open.
    EXPECT_FALSE(delegate->gotOpenFilesEvent());
    EXPECT_EQ(QDir(DocumentController::pathToApplicationSupport()).entryList(QDir::Files), configurationsBefore);
}

TEST_F(OpenFiles, PhotosExternalEditsAreRefusedAndTheApplicationEnds)
{
    // Both paths lie inside a photo library. What sets them apart is the ExternalEditSessions
    // folder; a file under originals is not taken for a call from Photos.
    const QString path = file(QStringLiteral("Lib.photoslibrary/private/com.apple.Photos/ExternalEditSessions/1/IMG.JPG"));
    ASSERT_TRUE(delegate->calledByPhotos(nullptr, path));
    EXPECT_FALSE(delegate->calledByPhotos(nullptr, file(QStringLiteral("Lib.photoslibrary/originals/IMG.JPG"))));
    QStringList shown;
    clickFirstButtonWhenShown(&shown);
    EXPECT_FALSE(delegate->applicationOpenFile(NSApp, path));
    EXPECT_TRUE(shown.contains(localizedString(QStringLiteral("Edit With Warning Message"))));
    // Termination is observed as a state of the application object; the test process runs on and
    // TearDown clears the state.
    EXPECT_TRUE(NSApp->isTerminating());
    EXPECT_EQ(windows.built, 0);
}

TEST_F(OpenFiles, TheOpenCommandOpensTheChosenFiles)
{
    // Replaces the panel with a prepared answer, so the command can run without a person. An empty
    // list plays the part of a cancelled panel.
    struct Choosing : AppDelegate {
        QList<QUrl> chosen;
        QList<QUrl> openPanel() override { return chosen; }
    } choosing;
    NSApp->setDelegate(&choosing);
    choosing.open(nullptr);
    EXPECT_TRUE(choosing.openDocuments().isEmpty()) << "cancelled";
    EXPECT_FALSE(choosing.commonOpen({}));
    choosing.chosen = {QUrl::fromLocalFile(file(QStringLiteral("a.jpg"))), QUrl::fromLocalFile(file(QStringLiteral("b.jpg")))};
    choosing.open(nullptr);
    EXPECT_EQ(choosing.openDocuments().size(), 2);
    // The local delegate dies at the end of this scope, so the application must be pointed back at
    // the fixture's first.
    NSApp->setDelegate(delegate.get());
}

TEST_F(OpenFiles, PluginModeHandsItsFolderToTheWindow)
{
    const QString output = QDir(dir.path()).filePath(QStringLiteral("out"));
    QDir().mkpath(output);
    const QString photo = file(QStringLiteral("IMG_0007.CR2"));
    // This call takes the arguments with the program's name in front, as the folder's fixed index
    // 2 requires; parseLaunchArguments below takes them without it.
    delegate->determinePluginState({QStringLiteral("Lumora"), QStringLiteral("--PlugIn"), output, photo});
    EXPECT_TRUE(static_cast<const ShellServices&>(*delegate).inPluginMode());
    EXPECT_TRUE(inPluginMode()) << "the editing workspace asks through the alert service";
    EXPECT_EQ(delegate->pluginOutputDirectory(), output);
    // The folder is not passed along here: the new document has to get it from the state the
    // delegate stored above.
    NSApp->openFiles({photo});
    ASSERT_EQ(delegate->openDocuments().size(), 1);
    EXPECT_EQ(delegate->openDocuments().first()->pluginOutputDirectory(), output);

    const LaunchArguments launch = parseLaunchArguments({QStringLiteral("--PlugIn"), output, photo}, dir.path());
    EXPECT_TRUE(launch.plugIn);
    EXPECT_FALSE(launch.lacksOutputDirectory);
    // The folder is consumed by the switch and must not turn up among the files to open.
    EXPECT_EQ(launch.paths, QStringList{photo});
    EXPECT_TRUE(parseLaunchArguments({QStringLiteral("--PlugIn")}, dir.path()).lacksOutputDirectory);
}

TEST_F(OpenFiles, LaunchSuccessReplacesWhatHoldsItsNameAndNeverWritesThroughALink)
{
    const QString output = QDir(dir.path()).filePath(QStringLiteral("out"));
    QDir().mkpath(output);
    const QString marker = output + QStringLiteral("/Launch Success");
    const QString victim = file(QStringLiteral("precious.txt"), "keep me");
    // Set directly, so the marker is tested without going through the command line.
    delegate->setPluginOutputDirectory(output);
    for (const char* what : {"nothing there", "a link to another file", "an old marker with contents"}) {
        SCOPED_TRACE(what);
        // Clears the previous round's marker, so each case starts from the state it names.
        // Removing a link would delete the link and leave its target.
        QFile::remove(marker);
        if (QByteArray(what).startsWith("a link"))
            ASSERT_TRUE(QFile::link(victim, marker));
        else if (QByteArray(what).startsWith("an old"))
            file(QStringLiteral("out/Launch Success"), "old");
        delegate->writePluginLaunchSuccess();
        const QFileInfo info(marker);
        // isFile() follows links and would accept one pointing at a regular file, so the link test
        // is needed to show that the link itself was replaced.
        EXPECT_TRUE(info.isFile() && !info.isSymLink());
        EXPECT_EQ(info.size(), 0);
    }
    // Checked after the loop: a marker written through the link would have emptied this file.
    QFile kept(victim);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("keep me"));
    // Hidden files are listed too, so a temporary file with a leading dot would be noticed.
    EXPECT_EQ(QDir(output).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Launch Success")})
        << "no temporary left";

    // No folder, or one that cannot take the file: nothing happens, nothing is reported.
    delegate->setPluginOutputDirectory(QDir(dir.path()).filePath(QStringLiteral("absent")));
    delegate->writePluginLaunchSuccess();
    // The missing folder must not be created just to hold the marker.
    EXPECT_FALSE(QFileInfo::exists(QDir(dir.path()).filePath(QStringLiteral("absent"))));
}

TEST_F(OpenFiles, AwkwardNamesOpenAsFilesAndReachAnOutsideEditorWhole)
{
    const QStringList names = {QStringLiteral("-rf.jpg"), QStringLiteral("two words.jpg"),
                               QStringLiteral("$(touch pwned).jpg"), QStringLiteral("line\nbreak.jpg")};
    for (const QString& name : names)
        file(name);
    QStringList arguments = {QStringLiteral("Lumora")};
    arguments << names;
    // mid(1) drops the program's name, which parseLaunchArguments does not expect. The relative
    // names are resolved against the test folder, where the files were made.
    NSApp->openFiles(parseLaunchArguments(arguments.mid(1), dir.path()).paths);
    ASSERT_EQ(delegate->openDocuments().size(), names.size());
    QList<QUrl> expected;
    for (const QString& name : names)
        expected << QUrl::fromLocalFile(QDir(dir.path()).filePath(name));
    EXPECT_EQ(editedFiles(), expected);

    // An outside editor whose entry takes a list of files records each argument it gets.
    const QString received = QDir(dir.path()).filePath(QStringLiteral("received"));
    // Arguments are separated by NUL because one of the names contains a line break. The script
    // writes to a temporary file and renames it, so the received file appears complete and the
    // wait below can rely on its existence alone.
    const QString script = file(QStringLiteral("editor.sh"),
                                "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$0.out.tmp\" && mv \"$0.out.tmp\" \"" +
                                    QFile::encodeName(received) + "\"\n");
    ASSERT_TRUE(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // %F hands over the files as separate arguments of a single run, so one recording holds them
    // all. The quotes keep the script's path in one piece.
    const QString entryPath = file(QStringLiteral("editor.desktop"),
                                   "[Desktop Entry]\nType=Application\nName=Recorder\nExec=\"" + QFile::encodeName(script) + "\" %F\n");
    const auto entry = DesktopEntry::entryAtPath(entryPath);
    ASSERT_TRUE(entry);
    ASSERT_TRUE(entry->launch(editedFiles()));
    // The editor is a separate process, and launch() returning says nothing about the script
    // having finished.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(received), 10000);
    QFile out(received);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    QStringList got;
    // The NUL after the last argument leaves an empty piece at the end of the split, which is
    // skipped.
    for (const QByteArray& part : out.readAll().split('\0'))
        if (!part.isEmpty())
            got << QFile::decodeName(part);
    QStringList wanted;
    for (const QUrl& url : expected)
        wanted << url.toLocalFile();
    // Order and text must match exactly: a name split at its space or line break would add
    // entries, and $(touch pwned) has to arrive as plain characters, not as the result of a
    // command.
    EXPECT_EQ(got, wanted);
    EXPECT_FALSE(QFileInfo::exists(QDir(dir.path()).filePath(QStringLiteral("pwned"))));
}
