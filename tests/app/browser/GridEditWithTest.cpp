// Edit With as a person uses it: the submenu built from desktop entries of a test's own
// XDG folders, the sheet's pop-ups and buttons clicked, and a recording program as the
// outside application, so every argument it receives can be checked.
#include "tests/app/browser/GridFixture.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/PHURLAssetCollection.h"
#include "app/shell/document/BatchProcessingServices.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSWindow.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSUserDefaults.h"
#include "tests/LumoraExtension/browser/PopoverTestSupport.h"
#include "tests/support/ScopedEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

namespace lumora::test {
namespace {

/// Batch processing as the grid sees it: every render asked for is noted and written as a
/// small image, so the names the grid chose are on disk.
struct BatchDouble : BatchProcessingServices {
    // Kept in the order they were asked for. Tests read the last one for its resolution, depth and
    // colour space, and an empty list means that no render was requested.
    QList<ExportRender> renders;
    void rebuildThumbnailsForAssets(const QList<std::shared_ptr<PHAsset>>&, long, bool) override { }
    // Runs entirely inside the call: the block gets each asset in turn with a render callback and
    // an error callback that does nothing, and `completion` follows after the last asset. A caller
    // can therefore check its results as soon as this returns, provided the block renders at once.
    void exportAssetsRenderingFiles(const QList<std::shared_ptr<PHAsset>>& assets, const QString&,
        ExportRenderingBlock block, std::function<void()> completion) override
    {
        for (const auto& asset : assets)
            block(
                asset,
                [this](const ExportRender& render, std::function<void(bool, const NSError&)> done) {
                    renders.append(render);
                    QImage image(8, 8, QImage::Format_RGB32);
                    image.fill(Qt::red);
                    // QImage picks the file format from the name's extension, so the grid's chosen
                    // name also decides what is written. A path that can't be written comes back
                    // to the caller as a failed render.
                    done(image.save(render.url.toLocalFile()), NSError());
                },
                [](const NSError&) {});
        completion();
    }
};

class GridEditWithTest : public GridTest {
protected:
    void SetUp() override
    {
        GridTest::SetUp();
        NSApplication::sharedApplication();
        // Tests check both what is stored under these keys and that nothing is stored, so values
        // from an earlier run must not be present.
        for (const char* key : { "Last Edit With App File Path", "Last Edit With File to Send Tag",
                 "Last Export Profile Tag", "Last Export DPI" })
            NSUserDefaults::standardUserDefaults().removeObjectForKey(key);
        // Created here and not as plain members because the paths depend on `home()`. They are
        // kept in the fixture so that the settings hold for the whole test.
        dataHome = std::make_unique<ScopedEnv>("XDG_DATA_HOME", home() + "/xdg/data");
        // The system folder stays listed: the type database lives there.
        dataDirs = std::make_unique<ScopedEnv>("XDG_DATA_DIRS", home() + "/xdg/none:/usr/share");
        configHome = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", home() + "/xdg/config");
        QDir().mkpath(home() + "/xdg/data/applications");
        recorder = home() + "/recorder.sh";
        record = home() + "/arguments.log";
        // The script appends each argument with a zero byte after it and closes the run with a
        // byte of value 1. An argument can't contain a zero byte, so spaces, quotes and line
        // breaks in file names survive and recordedRuns can split the log without doubt.
        writeFile(recorder,
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\" >> '" + record.toUtf8()
                + "'; done\nprintf '\\001' >> '" + record.toUtf8() + "'\n");
        // A newly written file isn't executable, and the desktop entry starts the script directly.
        QFile::setPermissions(recorder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        entry = home() + "/xdg/data/applications/recorder.desktop";
        // `%f` stands for a single file, so a selection of several files means one run of the
        // program for each.
        writeFile(entry,
            "[Desktop Entry]\nType=Application\nName=Recorder\nMimeType=image/jpeg;\nExec="
                + recorder.toUtf8() + " %f\n");
        // The quote in this Exec line is opened and not closed, so it can't be split into a
        // command and arguments. The next entry has no Exec line, and the one after that has a
        // valid command but no place for a file.
        writeFile(home() + "/xdg/data/applications/broken.desktop",
            "[Desktop Entry]\nType=Application\nName=Broken\nMimeType=image/jpeg;\nExec=\"/bin/echo %f\n");
        writeFile(home() + "/xdg/data/applications/noexec.desktop",
            "[Desktop Entry]\nType=Application\nName=No Exec\nMimeType=image/jpeg;\n");
        writeFile(home() + "/xdg/data/applications/nofile.desktop",
            "[Desktop Entry]\nType=Application\nName=Takes No File\nMimeType=image/jpeg;\nExec=/bin/true\n");

        makeGrid();
        host = new NSWindow(NSMakeRect(100, 100, 820, 620));
        host->contentView()->addSubview(grid);
        menu = std::make_shared<NSMenu>("Edit With");
        auto last = std::make_shared<NSMenuItem>("Last", SEL("editWith:"), QString());
        // Tag -2 marks the item for the last used application. Items for installed applications
        // have tags from 0 up, which is how the tests tell them apart.
        last->setTag(-2);
        menu->addItem(last);
        controller->setEditWithMenu(menu);
        BatchProcessingServices::install(&batch);
    }
    void TearDown() override
    {
        // The installed pointer refers to a member of this fixture, so it is withdrawn before the
        // fixture is destroyed.
        BatchProcessingServices::install(nullptr);
        controller.reset();
        grid = nullptr; // the window holds it
        delete host;
        GridTest::TearDown();
    }
    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
    }
    void showFiles(const QStringList& names)
    {
        show(folder("Send", names), "send");
        ASSERT_TRUE(waitFor([&] { return controller->assetCount() == names.size(); }));
        NSIndexPathSet all;
        for (long i = 0; i < long(names.size()); ++i)
            all.insert({ 0, i });
        // Selects the files just shown, so Edit With acts on the whole list and not only on the
        // first one.
        controller->selectIndexPaths(all, NSIndexPath { 0, 0 }, 0, true);
    }
    NSMenuItem* recorderItem() const
    {
        for (const NSMenuItemPtr& item : menu->itemArray())
            if (item->tag() >= 0 && item->title() == "Recorder")
                return item.get();
        return nullptr;
    }
    /// Opens the sheet from the submenu's item and shows it.
    void openSheet()
    {
        host->makeKeyAndOrderFront(nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host));
        // Needs setupExternalAppMenu to have run before, as recorderItem finds nothing in a menu
        // that hasn't been built.
        controller->editWith(recorderItem());
        ASSERT_EQ(host->attachedSheet(), controller->editWithExternalAppSheet().sheet);
        // Gives the sheet a moment to be laid out and shown before a test clicks in it.
        QTest::qWait(50);
    }
    /// The arguments of each run of the recorder, once `runs` have ended.
    QList<QStringList> recordedRuns(int runs)
    {
        QList<QStringList> result;
        // The programs run outside the test, so their log is polled for up to 400 times 10 ms,
        // about four seconds. Counting end marks and not arguments avoids reading a run that is
        // half written. After a timeout the runs found so far are returned, and the caller's count
        // check fails.
        for (int i = 0; i < 400; ++i) {
            QFile file(record);
            if (file.open(QIODevice::ReadOnly) && file.readAll().count('\x01') >= runs)
                break;
            QTest::qWait(10);
        }
        QFile file(record);
        file.open(QIODevice::ReadOnly);
        // The log ends with an end mark, so the split leaves an empty last piece, which is
        // skipped. Two runs with one file each are stored as path, 0, 1, path, 0, 1 and give two
        // lists of one argument.
        for (const QByteArray& run : file.readAll().split('\x01')) {
            if (run.isEmpty())
                continue;
            QStringList arguments;
            // The zero byte after the last argument leaves an empty piece here as well. Dropping
            // it means that an argument that is itself empty wouldn't be listed.
            for (const QByteArray& argument : run.split('\0'))
                if (!argument.isEmpty())
                    arguments << QString::fromUtf8(argument);
            result << arguments;
        }
        return result;
    }

    std::unique_ptr<ScopedEnv> dataHome, dataDirs, configHome;
    QString recorder, record, entry;
    NSWindow* host = nullptr;
    std::shared_ptr<NSMenu> menu;
    BatchDouble batch;
};

TEST_F(GridEditWithTest, TheSubmenuListsOnlyEntriesThatOpenFiles)
{
    controller->setupExternalAppMenu();
    QStringList titles;
    for (const NSMenuItemPtr& item : menu->itemArray())
        if (item->tag() >= 0)
            titles << item->title();
    // Checked with `contains` because /usr/share stays in the search path, so applications
    // installed on the machine may be listed too.
    EXPECT_TRUE(titles.contains("Recorder")) << qPrintable(titles.join(", "));
    for (const char* left : { "Broken", "No Exec", "Takes No File" })
        EXPECT_FALSE(titles.contains(left)) << left;
    ASSERT_TRUE(recorderItem());
    // The item carries the desktop entry's address, not the program's. That same path is what gets
    // remembered after a send.
    EXPECT_EQ(recorderItem()->representedObject().toUrl(), QUrl::fromLocalFile(entry));
    EXPECT_TRUE(recorderItem()->isEnabled());
    NSMenuItem* last = menu->itemWithTag(-2);
    EXPECT_EQ(last->title(), localizedString("No App Installed"));
    EXPECT_FALSE(last->isEnabled());
    // Building again replaces the items rather than adding more.
    const long count = menu->numberOfItems();
    controller->setupExternalAppMenu();
    EXPECT_EQ(menu->numberOfItems(), count);
}

TEST_F(GridEditWithTest, OriginalsWithAnyNameArriveAsOneArgumentEach)
{
    // These names hold characters that a shell or a simple split at spaces would act on. Each must
    // reach the program whole, and the absolute path keeps the leading dash from looking like an
    // option.
    const QStringList names { "with space.jpg", "quote\"d.jpg", "single'q.jpg", "$(touch pwned).jpg",
        "semi;colon.jpg", "`touch pwned2`.jpg", "new\nline.jpg", "-leading.jpg" };
    controller->setupExternalAppMenu();
    showFiles(names);
    openSheet();
    const auto& sheet = controller->editWithExternalAppSheet();
    ASSERT_TRUE(pickFromPopup(sheet.editWithFileToSendPopup, "Original File"));
    clickWidget(sheet.okButton);
    EXPECT_EQ(host->attachedSheet(), nullptr);

    const QList<QStringList> runs = recordedRuns(int(names.size()));
    ASSERT_EQ(runs.size(), names.size()) << "one run per file";
    QStringList received;
    for (const QStringList& run : runs) {
        ASSERT_EQ(run.size(), 1) << qPrintable(run.join(" | "));
        received << QFileInfo(run.first()).fileName();
        EXPECT_TRUE(QFileInfo(run.first()).isAbsolute());
    }
    // The programs run separately and may finish in any order, so both lists are sorted before
    // they are compared.
    QStringList expected = names;
    expected.sort();
    received.sort();
    EXPECT_EQ(received, expected);
    // Had a shell evaluated the names, `touch` would have created these files in its working
    // directory, so several likely folders are checked.
    EXPECT_FALSE(QFileInfo::exists(home() + "/Send/pwned"));
    EXPECT_FALSE(QFileInfo::exists(home() + "/pwned"));
    EXPECT_FALSE(QFileInfo::exists(home() + "/pwned2"));
    EXPECT_FALSE(QFileInfo::exists(QDir::currentPath() + "/pwned"));

    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    EXPECT_EQ(defaults.stringForKey("Last Edit With App File Path"), entry);
    // -1 is the tag for sending the original file.
    EXPECT_EQ(defaults.integerForKey("Last Edit With File to Send Tag"), -1);

    // The remembered application shows on the next activation, and goes with its entry.
    NSNotificationCenter::defaultCenter().postNotificationName(
        NSApplication::NSApplicationDidBecomeActiveNotification);
    dispatch_main_queue_drain();
    EXPECT_EQ(menu->itemWithTag(-2)->title(), "Recorder");
    EXPECT_TRUE(menu->itemWithTag(-2)->isEnabled());
    // With the desktop entry gone, the remembered path leads nowhere, and the item must fall back
    // to its disabled state.
    QFile::remove(entry);
    NSNotificationCenter::defaultCenter().postNotificationName(
        NSApplication::NSApplicationDidBecomeActiveNotification);
    dispatch_main_queue_drain();
    EXPECT_EQ(menu->itemWithTag(-2)->title(), localizedString("No App Installed"));
    EXPECT_FALSE(menu->itemWithTag(-2)->isEnabled());
}

TEST_F(GridEditWithTest, TheProfileFollowsTheFileTypeAndCancelStoresNothing)
{
    controller->setupExternalAppMenu();
    showFiles({ "a.jpg" });
    openSheet();
    const auto& sheet = controller->editWithExternalAppSheet();
    NSPopUpButton* profile = sheet.editWithColorProfileToUse;
    // Looks the item up by its tag at every call, so each check sees its present state.
    const auto asOriginal = [&] { return profile->itemAtIndex(profile->indexOfItemWithTag(-1)); };
    EXPECT_EQ(sheet.editWithFileToSendPopup->selectedTag(), 0) << "JPEG when nothing was remembered";
    EXPECT_EQ(profile->selectedTag(), 0);
    EXPECT_FALSE(asOriginal()->isEnabled());
    // An original is sent as it is, so there is no profile to choose: the pop-up is locked on tag
    // -1, the file's own profile. Going on to a rendered format must undo both the lock and that
    // choice.
    ASSERT_TRUE(pickFromPopup(sheet.editWithFileToSendPopup, "Original File"));
    EXPECT_FALSE(profile->isEnabled());
    EXPECT_EQ(profile->selectedTag(), -1);
    EXPECT_TRUE(asOriginal()->isEnabled());
    ASSERT_TRUE(pickFromPopup(sheet.editWithFileToSendPopup, "PNG 16-bit"));
    EXPECT_TRUE(profile->isEnabled());
    EXPECT_EQ(profile->selectedTag(), 0) << "sRGB in place of the original's profile";
    EXPECT_FALSE(asOriginal()->isEnabled());
    // Leaves a picture of the sheet in the temporary folder to look at. The test itself doesn't
    // read it.
    sheet.sheet->contentView()->grab().save(QDir::tempPath() + "/edit-with-sheet.png");
    clickWidget(sheet.cancelButton);
    EXPECT_EQ(host->attachedSheet(), nullptr);
    EXPECT_FALSE(
        NSUserDefaults::standardUserDefaults().objectForKey("Last Edit With App File Path").isValid());
    EXPECT_TRUE(batch.renders.isEmpty());
}

TEST_F(GridEditWithTest, OnlyVideosSelectedSendsNothingAndRemembersNothing)
{
    controller->setupExternalAppMenu();
    showFiles({ "clip.mov" });
    openSheet();
    // OK is clicked, not Cancel, so it is the lack of a file to send that keeps the defaults
    // empty.
    clickWidget(controller->editWithExternalAppSheet().okButton);
    EXPECT_FALSE(
        NSUserDefaults::standardUserDefaults().objectForKey("Last Edit With App File Path").isValid());
    EXPECT_FALSE(
        NSUserDefaults::standardUserDefaults().objectForKey("Last Edit With File to Send Tag").isValid());
    EXPECT_TRUE(batch.renders.isEmpty());
}

TEST_F(GridEditWithTest, CopiesGetFreeNamesBesideTheOriginalAndPNGIsAt72DPI)
{
    showFiles({ "photo.jpg" });
    const auto asset = controller->filteredFetchResult()->objectAtIndex(0);
    // A value other than 72 is stored so that the checks can show which formats follow it: JPEG
    // takes the 300, PNG stays at 72.
    NSUserDefaults::standardUserDefaults().setObject(qlonglong(300), "Last Export DPI");
    QList<QUrl> written;
    const auto render = [&](long format) {
        bool done = false;
        controller->renderAssetForExternalEdit(
            { asset }, format, 0, [&](bool success, const NSError&, const QList<QUrl>& urls) {
                EXPECT_TRUE(success);
                written = urls;
                done = true;
            });
        // Checked right after the call without waiting, which works because BatchDouble renders
        // and completes before it returns.
        EXPECT_TRUE(done);
    };
    render(0);
    ASSERT_EQ(written.size(), 1);
    // photo.jpg is taken by the original, so the first copy gets -1. That copy is really on disk,
    // which is why the second render moves on to -2.
    EXPECT_EQ(QFileInfo(written.first().toLocalFile()).fileName(), "photo-1.jpg");
    render(0);
    EXPECT_EQ(QFileInfo(written.first().toLocalFile()).fileName(), "photo-2.jpg");
    EXPECT_EQ(batch.renders.last().dpi, 300);
    EXPECT_EQ(batch.renders.last().depth, 8);
    render(4); // PNG 16-bit
    // No number is added here, since no photo.png exists yet: only a file with the same extension
    // stands in the way.
    EXPECT_EQ(QFileInfo(written.first().toLocalFile()).fileName(), "photo.png");
    EXPECT_EQ(batch.renders.last().dpi, 72);
    EXPECT_EQ(batch.renders.last().depth, 16);
    EXPECT_TRUE(batch.renders.last().colorSpace);
    QFile original(home() + "/Send/photo.jpg");
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(original.readAll(), QByteArray("x")) << "the original is never written over";
}

} // namespace
} // namespace lumora::test
