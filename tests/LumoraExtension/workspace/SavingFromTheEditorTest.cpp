// Saving the edit from the editor as a person does it: the result alert, the extension's own
// save panel, and the plug-in host's save with its proposed name and its two result files.
#include "WorkspaceTestSupport.h"

#include "LumoraExtension/foundation/ColorSpaces.h"
#include "LumoraExtension/foundation/RunningInExtension.h"
#include "LumoraExtension/foundation/SimpleAlert.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/render/RendererDefaults.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/workspace/EditController.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSSavePanel.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSView.h"
#include "platform/appkit/NSWindow.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/photos/PHContentEditingInput.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

using namespace lumora::workspace_test;

namespace {

// The application delegate as the editor reaches it: alerts and plug-in mode recorded.
class DelegateRecorder : public SimpleAlertService {
public:
    // Answers at once with 1000, the value AppKit gives for an alert's first button, so the
    // calling code goes on without a dialog that a test would have to dismiss.
    long simpleAlertWithMessageText(const QString& text) override
    {
        alerts << text;
        return 1000;
    }
    // The two further strings are dropped and the text joins the same list, so the size of alerts
    // counts calls to either overload, in the order they came.
    long simpleAlertWithMessageText(const QString& text, const QString&, const QString&) override
    {
        alerts << text;
        return 1000;
    }
    // Hands back a plain field, so a test picks the mode by setting pluginMode before it builds
    // its Editor.
    bool inPluginMode() override { return pluginMode; }
    // Kept so that a test can tell a save that allowed quitting from a failed one, which must
    // leave the flag false.
    void setOkToQuit(bool ok) override { okToQuit = ok; }
    QStringList alerts;
    bool pluginMode = false;
    bool okToQuit = false;
};

// A file that is missing or can't be opened gives a null string, which equals an empty one. That
// lets a waiting loop call this again and again before the file is there.
QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Root ignores permission bits; the immutable flag refuses even root. NO when the folder
// still takes new files.
bool setReadOnly(const QString& folder, bool readOnly)
{
    const QByteArray path = QFile::encodeName(folder);
    ::chmod(path.constData(), readOnly ? 0555 : 0755);
    if (::geteuid() == 0) {
        const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY);
        if (fd >= 0) {
            int flags = 0;
            // The current flags are read first and a single bit is changed in them, so the
            // folder's other attributes survive both locking and unlocking. If the file system has
            // no such flags, the read fails and nothing is set.
            if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags = readOnly ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
                ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            ::close(fd);
        }
    }
    // Unlocking is not probed; the probe matters just for locking, where the caller has to know
    // whether writes are really refused.
    if (!readOnly)
        return true;
    // Tries a real write instead of relying on the calls above, whose results are not enough:
    // chmod doesn't bind root, and the flag may not be supported. A probe that does get created is
    // removed again, so the folder is left as it was.
    QFile probe(QDir(folder).filePath(QStringLiteral(".probe")));
    if (probe.open(QIODevice::WriteOnly)) {
        probe.close();
        probe.remove();
        return false;
    }
    return true;
}

// Walks the sheet's widgets at any depth and keeps the text of those that are NSTextField. With no
// window or no attached sheet the list is empty, so this can be polled while a sheet is still to
// come.
QStringList sheetTexts(NSWindow* window)
{
    QStringList texts;
    if (NSWindow* sheet = window ? window->attachedSheet() : nullptr)
        for (QWidget* child : sheet->findChildren<QWidget*>())
            if (const auto* field = dynamic_cast<const NSTextField*>(child))
                texts << field->stringValue();
    return texts;
}

// Types the name into the open save panel and presses Return, as a person does.
void typeNameAndSave(NSSavePanel* panel, const QString& name)
{
    // A fatal assertion leaves this helper but not the test that called it; the test then fails at
    // its own later waits or checks.
    ASSERT_NE(panel, nullptr);
    // fileNameEdit is the object name of the name field in Qt's own file dialog. A native platform
    // dialog has no such child, and the next check would fail.
    auto* field = panel->fileDialog()->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(field, nullptr);
    // The panel opens with a proposed name in the field, and without clearing it the typed
    // characters would be mixed with that name.
    field->clear();
    QTest::keyClicks(field, name);
    QTest::keyClick(field, Qt::Key_Return);
}

// For looking at by eye: written only when LUMORA_SCREENSHOT_DIR names a folder.
void screenshot(QWidget* widget, const QString& name)
{
    const QString folder = qEnvironmentVariable("LUMORA_SCREENSHOT_DIR");
    if (widget && !folder.isEmpty())
        widget->grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

// The defaults double as the failure answer: 0 bits and an empty profile mean that the file could
// not be opened, so a check for 8 or 16 bits fails on a missing file too.
struct TIFFFacts {
    int bitsPerSample = 0;
    QByteArray profile;
};

TIFFFacts readTIFF(const QString& path)
{
    TIFFFacts facts;
    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tiff)
        return facts;
    // libtiff writes through an untyped variable argument, so the variable must have exactly the
    // width the tag uses, 16 bits here and 32 bits for the profile length below.
    uint16_t bits = 0;
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    facts.bitsPerSample = bits;
    uint32_t length = 0;
    void* data = nullptr;
    // The profile bytes belong to the open TIFF handle, so they are copied into the QByteArray
    // before TIFFClose releases them.
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &length, &data) && data)
        facts.profile = QByteArray(static_cast<const char*>(data), int(length));
    TIFFClose(tiff);
    return facts;
}

// An editor in a shown window on one photo, with the delegate installed before its view loads.
struct Editor {
    // The steps run in a set order: the view goes into the window, the window is shown, the output
    // directory is set, and the photo is handed over last, so editing starts with the plug-in's
    // folder already known. An empty outputDirectory is what the tests outside plug-in mode pass.
    Editor(const QString& photo, const QString& outputDirectory = QString())
    {
        controller->view();
        window->setContentView(controller->view());
        window->makeKeyAndOrderFront(nullptr);
        controller->setPluginOutputDirectory(outputDirectory);
        auto input = std::make_shared<PHContentEditingInput>();
        input->setMediaType(PHAssetMediaTypeImage);
        input->setFullSizeImageURL(QUrl::fromLocalFile(photo));
        controller->startContentEditingWithInput(input, nullptr);
    }
    // The controller is released while the window that holds its view still exists. Written out,
    // this order doesn't depend on the order in which the members are declared.
    ~Editor()
    {
        controller.reset();
        window.reset();
    }
    std::unique_ptr<NSWindow> window = std::make_unique<NSWindow>(NSMakeRect(0, 0, 1280, 800));
    std::unique_ptr<PhotoEditingViewController> controller = PhotoEditingViewController::makeFromInterfaceFile();
};

// User defaults and the alert service are shared by the whole process, so each test starts by
// clearing the remembered formats and profiles and installing a recorder of its own. Tests then
// set the keys they need, and can run in any order.
class SavingFromTheEditor : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so no test runs without a
        // folder to write into.
        ASSERT_TRUE(m_folder.isValid());
        PhotoEditingViewController::initialize();
        PhotoEditingViewController::registerInterface();
        resetWriterDefaults();
        setSimpleAlertService(m_delegate);
        NSUserDefaults& standard = NSUserDefaults::standardUserDefaults();
        for (const char* key : {"Plugin Format Key", "Plugin Color Profile Key", "Last Export File Format Tag",
                                "Last Export Profile Tag"})
            standard.removeObjectForKey(QString::fromLatin1(key));
        // The extension's profile tag lives in the shared suite, a separate store that the
        // removals above don't reach.
        NSUserDefaults::sharedSuite(kLumoraSharedDefaultsSuite)
            .removeObjectForKey(QStringLiteral("Last Extension Export Profile Tag"));
    }
    // Takes this test's recorder out of the process-wide slot, so that later code can't add alerts
    // to it.
    void TearDown() override { setSimpleAlertService(nullptr); }

    struct PluginFolders {
        QString originals, output, photo;
    };
    // Plug-in mode on "IMG.JPG" in its own folder, JPEG chosen, an empty output directory.
    PluginFolders pluginModeWithJPEGOriginal()
    {
        m_delegate->pluginMode = true;
        const QString originals = makeFolder(QStringLiteral("originals"));
        NSUserDefaults::standardUserDefaults().setInteger(0, QStringLiteral("Plugin Format Key"));
        // Braced initialisers are evaluated from left to right and must follow the order of the
        // struct's fields. The tests unpack the result by position as originals, output and photo,
        // so reordering the fields would swap paths without a compile error, since each is a
        // QString.
        return {originals, makeFolder(QStringLiteral("output")), writePhoto(originals, QStringLiteral("IMG.JPG"))};
    }

    // mkpath also succeeds when the folder already exists, so asking twice for one name gives the
    // same path and keeps its contents.
    QString makeFolder(const QString& name) const
    {
        QDir(m_folder.path()).mkpath(name);
        return QDir(m_folder.path()).filePath(name);
    }

    // Deletes itself with its contents at the end of the test. A folder that was locked with
    // setReadOnly must be unlocked before then, or its files can't be removed.
    QTemporaryDir m_folder;
    std::shared_ptr<DelegateRecorder> m_delegate = std::make_shared<DelegateRecorder>();
};

} // namespace

TEST_F(SavingFromTheEditor, TheGeneralEntryWritesAndAnswersOnTheMainThread)
{
    ExtensionSwitch state(false);
    const QString photo = writePhoto(makeFolder(QStringLiteral("in")), QStringLiteral("Beach.jpg"));
    Editor editor(photo);
    const QString target = QDir(m_folder.path()).filePath(QStringLiteral("Beach small.png"));
    // Filled by the completion in a single assignment, with the thread tested inside the callback
    // itself; testing it after the wait would just describe the test's own thread.
    struct {
        bool done = false, success = false, mainThread = false;
        QByteArray archive;
    } result;
    editor.controller->saveEditsToURL(QUrl::fromLocalFile(target), sRGBColorSpace(), 8, QString(), CGSizeZero, 0, 0,
                                      32, [&](const QByteArray& data, const NSError&, bool success) {
                                          result = {true, success, isMainThread(), data};
                                      });
    ASSERT_TRUE(waitFor([&] { return result.done; }));
    EXPECT_TRUE(result.success);
    EXPECT_TRUE(result.mainThread);
    EXPECT_FALSE(result.archive.isEmpty()) << "the edit model's archive comes back for the callers that store it";
    // A missing or unreadable file loads as a null QImage with width 0, so the check for 32 also
    // proves that a real image was written. The width is the side to compare because the test
    // photo is wider than it is high.
    const QImage written(target);
    EXPECT_EQ(written.width(), 32) << "the final size scales the longer side";
    EXPECT_TRUE(m_delegate->alerts.isEmpty()) << "a caller with a completion shows nothing";
}

TEST_F(SavingFromTheEditor, TheExtensionPanelWrites16BitTIFFInItsProfileAndSaysWhere)
{
    ExtensionSwitch state(true);
    const QString photo = writePhoto(makeFolder(QStringLiteral("in")), QStringLiteral("Dunes.jpg"));
    const QString out = makeFolder(QStringLiteral("out"));
    Editor editor(photo);

    editor.controller->exportImage();
    NSSavePanel* panel = editor.controller->savePanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->allowedFileTypes(), QStringList{QStringLiteral("tiff")});
    EXPECT_FALSE(panel->allowsOtherFileTypes());
    panel->setDirectoryURL(QUrl::fromLocalFile(out));
    // The name is typed without an extension, while the expected path ends in .tiff, so the panel
    // has to add the one allowed type itself.
    typeNameAndSave(panel, QStringLiteral("Dunes edited"));
    const QString written = QDir(out).filePath(QStringLiteral("Dunes edited.tiff"));

    // The result sheet names the written file and offers to show it.
    ASSERT_TRUE(waitFor([&] { return sheetTexts(editor.window.get()).join('|').contains(written); }, 60))
        << sheetTexts(editor.window.get()).join('|').toStdString();
    const QString expected = localizedString(QStringLiteral("Export completed plugin message")).arg(written);
    EXPECT_TRUE(sheetTexts(editor.window.get()).contains(expected));
    screenshot(editor.window->attachedSheet(), QStringLiteral("export-result-sheet"));
    EXPECT_EQ(editor.controller->savePanel(), nullptr) << "the panel is let go once it closed";

    const TIFFFacts facts = readTIFF(written);
    EXPECT_EQ(facts.bitsPerSample, 16);
    ASSERT_FALSE(facts.profile.isEmpty());
    EXPECT_TRUE(CGColorSpaceEqualToColorSpace(CGColorSpaceCreateWithICCData(facts.profile), P3ColorSpace()))
        << "the extension's registered profile is Display P3";
    // The success sheet must be gone before the failing write below, because that part ends by
    // checking that no sheet is attached. The folder "gone" was never created, which is what makes
    // that write fail.
    if (NSWindow* sheet = editor.window->attachedSheet())
        editor.window->endSheet(sheet, NSAlertFirstButtonReturn);

    // A write that fails is shown as an alert, never as the success sheet.
    editor.controller->_exportToURL(QUrl::fromLocalFile(QDir(out).filePath(QStringLiteral("gone/x.tiff"))),
                                    P3ColorSpace(), 16, QString(), nullptr);
    ASSERT_TRUE(waitFor([&] { return !m_delegate->alerts.isEmpty(); }, 60));
    EXPECT_EQ(m_delegate->alerts.size(), 1);
    EXPECT_EQ(editor.window->attachedSheet(), nullptr);
}

// The extension's Export button (its action, as the toolbar would send it) writes in the profile
// the shared suite names, whatever the application's own export panel last used.
TEST_F(SavingFromTheEditor, TheExtensionExportsInTheProfileOfTheSharedSuitesTag)
{
    ExtensionSwitch state(true);
    const QString photo = writePhoto(makeFolder(QStringLiteral("in")), QStringLiteral("Reef.jpg"));
    const QString out = makeFolder(QStringLiteral("out"));
    // 3 is a tag that none of the cases below uses, set under the application's key. An export
    // that read this key instead of the shared suite's would ignore the changing tags and miss the
    // expected profiles.
    NSUserDefaults::standardUserDefaults().setInteger(3, QStringLiteral("Last Export Profile Tag"));
    Editor editor(photo);
    const struct {
        long tag;
        CGColorSpaceRef expected;
        const char* name;
    } cases[] = {{0, sRGBColorSpace(), "sRGB"}, {1, adobeRGBColorSpace(), "Adobe RGB"}, {2, ProPhotoColorSpace(), "ProPhoto"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The tag changes after the editor was built, and a single editor serves the three rounds,
        // so the profile has to be looked up at each export and not once when the view loads.
        NSUserDefaults::sharedSuite(kLumoraSharedDefaultsSuite).setInteger(c.tag, QStringLiteral("Last Extension Export Profile Tag"));
        editor.controller->exportButton(nullptr);
        NSSavePanel* panel = editor.controller->savePanel();
        ASSERT_NE(panel, nullptr);
        panel->setDirectoryURL(QUrl::fromLocalFile(out));
        // Each round gets its own file, such as "Reef 0.tiff" and then "Reef 1.tiff", so the wait
        // below can't be satisfied by the sheet or the file of the round before.
        const QString name = QStringLiteral("Reef %1").arg(c.tag);
        typeNameAndSave(panel, name);
        const QString written = QDir(out).filePath(name + QStringLiteral(".tiff"));
        ASSERT_TRUE(waitFor([&] { return sheetTexts(editor.window.get()).join('|').contains(written); }, 60));
        // Ends the sheet so that the next round starts with a window free to show its own panel
        // and result.
        if (NSWindow* sheet = editor.window->attachedSheet())
            editor.window->endSheet(sheet, NSAlertFirstButtonReturn);
        const TIFFFacts facts = readTIFF(written);
        EXPECT_EQ(facts.bitsPerSample, 16);
        ASSERT_FALSE(facts.profile.isEmpty());
        EXPECT_TRUE(CGColorSpaceEqualToColorSpace(CGColorSpaceCreateWithICCData(facts.profile), c.expected));
    }
}

// The name proposed in plug-in mode: never a folder and never the original itself.
TEST_F(SavingFromTheEditor, PluginModeProposesAFreeNameForTheChosenFormat)
{
    // Names are compared without regard to case. For IMG.JPG saved as JPEG, IMG.jpg would clash
    // with the original, so the answer is IMG-1.jpg; where IMG-1.JPG also exists the count goes on
    // to IMG-2.jpg. IMG.jpeg or a TIFF save leaves the plain stem free, so no number is added.
    struct Case {
        const char* original;
        long format;
        const char* existing;   // already beside the original ("" none)
        const char* subfolder;  // a folder in the output directory ("" none)
        const char* proposed;   // relative to the original's folder, or to the output directory with a folder
    } cases[] = {
        {"IMG.JPG", 0, "", "", "IMG-1.jpg"},
        {"IMG.jpg", 0, "IMG-1.JPG", "", "IMG-2.jpg"},
        {"IMG.jpeg", 0, "", "", "IMG.jpg"},
        {"IMG.JPG", 2, "", "", "IMG.tiff"},
        {"My Photo #?%.JPG", 0, "", "", "My Photo #?%-1.jpg"},
        {"Äpfel 東京.jpg", 1, "", "", "Äpfel 東京.tiff"},
        {"IMG.JPG", 0, "", "Lightroom", "Lightroom/IMG.jpg"},
        {"IMG.JPG", 0, "", "Lightroom/IMG.jpg", "Lightroom/IMG-1.jpg"},
    };
    m_delegate->pluginMode = true;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.original);
        const QString originals = makeFolder(QStringLiteral("originals%1").arg(n));
        // The counter moves on here, at its second use, so both folders of a case share one number
        // and no case sees files left by another.
        const QString output = makeFolder(QStringLiteral("output%1").arg(n++));
        const QString photo = writePhoto(originals, QString::fromUtf8(c.original));
        ASSERT_FALSE(photo.isEmpty());
        if (*c.existing)
            writePhoto(originals, QString::fromUtf8(c.existing));
        // In the last case mkpath makes a folder that is itself called IMG.jpg inside Lightroom.
        // That name counts as taken although it is no file, so the proposal becomes
        // Lightroom/IMG-1.jpg.
        if (*c.subfolder)
            QDir(output).mkpath(QString::fromUtf8(c.subfolder));
        NSUserDefaults::standardUserDefaults().setInteger(c.format, QStringLiteral("Plugin Format Key"));
        Editor editor(photo, output);
        // A folder inside the output directory moves the proposal there; with an empty output
        // directory it stays beside the original.
        const QString base = *c.subfolder ? output : originals;
        const QString proposed = editor.controller->outputFileNameForPlugin();
        EXPECT_EQ(proposed, QDir(base).filePath(QString::fromUtf8(c.proposed)));
        EXPECT_NE(proposed, photo);
        EXPECT_FALSE(QFileInfo(proposed).isDir());
    }
}

TEST_F(SavingFromTheEditor, PluginModeWritesTheImageAndBothResultFilesThenCloses)
{
    ExtensionSwitch state(false);
    const auto [originals, output, photo] = pluginModeWithJPEGOriginal();
    Editor editor(photo, output);
    ASSERT_TRUE(editor.controller->pluginMode());

    editor.controller->exportButton(nullptr);
    NSSavePanel* panel = editor.controller->savePanel();
    ASSERT_NE(panel, nullptr);
    // IMG.JPG already occupies the plain name, so the panel opens with the numbered one, in the
    // original's folder and not in the output directory.
    EXPECT_EQ(panel->nameFieldStringValue(), QStringLiteral("IMG-1.jpg"));
    EXPECT_EQ(panel->directoryURL().toLocalFile(), originals);
    NSPopUpButton* formats = editor.controller->exportFileFormatPopupButton;
    ASSERT_TRUE(formats);
    QList<long> offered;
    for (const auto& item : formats->itemArray())
        offered << item->tag();
    EXPECT_EQ(offered, (QList<long>{0, 1, 2})) << "PNG and HEIC are not offered to the host";
    EXPECT_TRUE(editor.controller->revealInFinderWhenExportCompletes->isHidden());

    // Gives the dialog time to lay itself out and paint before it is grabbed.
    QTest::qWait(300);
    screenshot(panel->fileDialog(), QStringLiteral("plugin-save-panel"));
    // Choosing 16-bit TIFF renames the file to match.
    formats->popUpItemChosen(formats->itemAtIndex(formats->indexOfItemWithTag(2)));
    // Just the extension changes. A fresh proposal for TIFF would be IMG.tiff, as the table in the
    // naming test shows, but the stem IMG-1 already in the field is kept.
    EXPECT_EQ(panel->nameFieldStringValue(), QStringLiteral("IMG-1.tiff"));
    EXPECT_EQ(panel->allowedFileTypes(), QStringList{QStringLiteral("tiff")});
    typeNameAndSave(panel, QStringLiteral("IMG-1.tiff"));

    const QString result = QDir(output).filePath(QStringLiteral("Export Result.txt"));
    // The checks that follow read outputFile.txt and the TIFF without waiting again, so they rely
    // on Export Result.txt being the last of the three to appear.
    ASSERT_TRUE(waitFor([&] { return QFile::exists(result); }, 60));
    const QString written = QDir(originals).filePath(QStringLiteral("IMG-1.tiff"));
    EXPECT_EQ(readText(result), QStringLiteral("Success"));
    EXPECT_EQ(readText(QDir(output).filePath(QStringLiteral("outputFile.txt"))), written);
    EXPECT_EQ(readTIFF(written).bitsPerSample, 16);
    // The fixture helper stored 0 under this key, so a 2 here can come just from the choice made
    // in the panel.
    EXPECT_EQ(NSUserDefaults::standardUserDefaults().integerForKey(QStringLiteral("Plugin Format Key")), 2)
        << "the host's next save starts from this format";
    EXPECT_TRUE(QFile::exists(photo)) << "the original is untouched";

    // Closing comes some time after the result file is written, so it is waited for and not
    // checked at once.
    ASSERT_TRUE(waitFor([&] { return !editor.window->isVisible(); }, 10)) << "the window closes after a good save";
    EXPECT_TRUE(m_delegate->okToQuit);
    EXPECT_TRUE(m_delegate->alerts.isEmpty());
}

TEST_F(SavingFromTheEditor, APluginWriteThatFailsReportsTheErrorAndKeepsTheEditorForARetry)
{
    ExtensionSwitch state(false);
    const auto [originals, output, photo] = pluginModeWithJPEGOriginal();
    // The lock comes after the helper has put the photo in the folder, as writing it later would
    // fail. Where the lock has no effect the save would succeed, and the test would have nothing
    // to show, so it is skipped.
    if (!setReadOnly(originals, true))
        GTEST_SKIP() << "this file system lets the folder be written";
    Editor editor(photo, output);

    editor.controller->saveImageForPlugin();
    typeNameAndSave(editor.controller->savePanel(), QStringLiteral("IMG-1.jpg"));
    const QString result = QDir(output).filePath(QStringLiteral("Export Result.txt"));
    // The outcome is stored and asserted after the unlocking. A fatal assertion placed here would
    // leave the test with the folder still locked, and the temporary directory could not be
    // cleared.
    const bool reported = waitFor([&] { return QFile::exists(result); }, 60);
    setReadOnly(originals, false);
    ASSERT_TRUE(reported);

    const QString error = readText(result);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_NE(error, QStringLiteral("Success"));
    // After a failure the host finds the error text but no outputFile.txt, so it is not pointed at
    // an image that was never written.
    EXPECT_FALSE(QFile::exists(QDir(output).filePath(QStringLiteral("outputFile.txt"))));
    EXPECT_FALSE(QFile::exists(QDir(originals).filePath(QStringLiteral("IMG-1.jpg"))));
    ASSERT_EQ(m_delegate->alerts.size(), 1);
    EXPECT_TRUE(m_delegate->alerts.first().contains(error)) << m_delegate->alerts.first().toStdString();

    // Well past the close delay the editor is still there, and the next save goes through.
    QTest::qWait(400);
    // Runs the blocks still waiting on the main queue, so a close that had been scheduled would
    // take effect before the window is checked.
    dispatch_main_queue_drain();
    EXPECT_TRUE(editor.window->isVisible());
    EXPECT_FALSE(m_delegate->okToQuit);
    editor.controller->saveImageForPlugin();
    NSSavePanel* panel = editor.controller->savePanel();
    ASSERT_NE(panel, nullptr);
    panel->setDirectoryURL(QUrl::fromLocalFile(output));
    typeNameAndSave(panel, QStringLiteral("retry.jpg"));
    // Export Result.txt is still there from the failed save, so its existence says nothing now.
    // The wait is for its text to change from the error to Success.
    ASSERT_TRUE(waitFor([&] { return readText(result) == QStringLiteral("Success"); }, 60));
    EXPECT_EQ(readText(QDir(output).filePath(QStringLiteral("outputFile.txt"))),
              QDir(output).filePath(QStringLiteral("retry.jpg")));
    ASSERT_TRUE(waitFor([&] { return !editor.window->isVisible(); }, 10));
}

TEST_F(SavingFromTheEditor, TheApplicationPanelStartsFromTheLastFormatAndRemembersTheChoice)
{
    ExtensionSwitch state(false);
    NSUserDefaults& standard = NSUserDefaults::standardUserDefaults();
    standard.setInteger(3, QStringLiteral("Last Export File Format Tag"));
    standard.setInteger(1, QStringLiteral("Last Export Profile Tag"));
    // The extra dot shows that just the last suffix is replaced: Field.v2.jpg becomes Field.v2.png
    // and then Field.v2.tiff, never Field.png.
    const QString photo = writePhoto(makeFolder(QStringLiteral("in")), QStringLiteral("Field.v2.jpg"));
    const QString out = makeFolder(QStringLiteral("out"));
    Editor editor(photo);

    editor.controller->exportImage();
    NSSavePanel* panel = editor.controller->savePanel();
    ASSERT_NE(panel, nullptr);
    // The stored format tag 3 selects PNG, which sets both the proposed extension and the one
    // allowed type.
    EXPECT_EQ(panel->nameFieldStringValue(), QStringLiteral("Field.v2.png"));
    EXPECT_EQ(panel->allowedFileTypes(), QStringList{QStringLiteral("png")});
    EXPECT_EQ(editor.controller->exportProfilePopupButton->selectedTag(), 1);
    EXPECT_FALSE(editor.controller->revealInFinderWhenExportCompletes->isHidden());

    NSPopUpButton* formats = editor.controller->exportFileFormatPopupButton;
    formats->popUpItemChosen(formats->itemAtIndex(formats->indexOfItemWithTag(4)));
    // Tag 4 shares the png extension with tag 3, so the switch leaves the name alone and doesn't
    // add a second suffix.
    EXPECT_EQ(panel->nameFieldStringValue(), QStringLiteral("Field.v2.png"));
    formats->popUpItemChosen(formats->itemAtIndex(formats->indexOfItemWithTag(1)));
    EXPECT_EQ(panel->nameFieldStringValue(), QStringLiteral("Field.v2.tiff"));
    panel->setDirectoryURL(QUrl::fromLocalFile(out));
    typeNameAndSave(panel, QStringLiteral("Field.v2.tiff"));

    const QString written = QDir(out).filePath(QStringLiteral("Field.v2.tiff"));
    // Any attached sheet ends this wait, and it has to be fatal because the last line ends that
    // sheet without a null check.
    ASSERT_TRUE(waitFor([&] { return editor.window->attachedSheet() != nullptr; }, 60));
    // Tag 1 is the 8-bit TIFF and tag 2, used in the plug-in test, the 16-bit one; they share an
    // extension, so the file itself has to be read to tell them apart.
    EXPECT_EQ(readTIFF(written).bitsPerSample, 8);
    // The format tag moves from 3 to the chosen 1, while the profile, which nobody touched in the
    // panel, keeps its 1.
    EXPECT_EQ(standard.integerForKey(QStringLiteral("Last Export File Format Tag")), 1);
    EXPECT_EQ(standard.integerForKey(QStringLiteral("Last Export Profile Tag")), 1);
    editor.window->endSheet(editor.window->attachedSheet(), NSAlertFirstButtonReturn);
}
