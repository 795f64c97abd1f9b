// The viewer inside the real browser window: the window's hot-pixel command reaching the
// editor, the viewer shown or hidden as the window was left, and the viewer's contextual menu
// validated by the real grid.
#include "ViewerTestSupport.h"

#include "LumoraExtension/foundation/RunningInExtension.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/PHURLAssetCollection.h"
#include "LumoraExtension/library/PHURLFetchResult.h"
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/LibraryServices.h"
#include "LumoraExtension/model/Preset.h"
#include "LumoraExtension/model/PresetManager.h"
#include "LumoraExtension/model/ToneAdjustment.h"
#include "app/export/BatchProcessing.h"
#include "platform/foundation/NSUndoManager.h"
#include "LumoraExtension/workspace/EditController.h"
#include "LumoraExtension/workspace/ImageView2.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "LumoraExtension/workspace/PromptToSaveViewController.h"
#include "app/shell/AdjustmentInfoViewController.h"
#include "app/shell/DocumentController.h"
#include "app/shell/DocumentWindow.h"
#include "app/shell/document/Document.h"
#include "app/workspace/ViewerEditView.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSToolbarItem.h"
#include "platform/foundation/NSUserDefaults.h"
#include "tests/platform/appkit/ControlClicks.h"
#include "tests/support/Fixtures.h"

#include <QDir>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumora::viewer_test;

namespace {

// Opens a real browser window for each test, fills its grid with photo files written to a folder
// of the test's own, and drives the viewer through toolbar clicks, menu validation and menu
// actions. SetUp installs process-wide services that the window needs, and TearDown takes them
// away once the window is gone. A test calls openWindow, then show, and only then uses the viewer
// or enters an edit, because each step relies on the state the one before it waited for. Results
// are judged from the viewer's state and from colours sampled in a grab of the drawn picture. The
// ASSERT checks in the helpers return from the helper alone, so the test body carries on after one
// fails.
class ViewerInWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        NSApplication::sharedApplication();
        // Skipping here leaves SetUp early: googletest then passes over the test body but still
        // runs TearDown, which must therefore cope with a fixture that has no controller.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs a display (run under Xvfb)";
        m_savedSwitch = gRunningInExtension;
        ShellServices::install(&m_shell);
        FileLibraryServices::install();
        // With automatic saving off, leaving an edit can raise the question that
        // leaveWithoutSaving answers.
        NSUserDefaults::standardUserDefaults().setBool(false, QStringLiteral("Save Edits Automatically"));
        DocumentController::setWindowBuilder({});
        // The counter gives each test its own folder, "In Window 1", then "In Window 2", so photos
        // and sidecars left by one test are not met by the next.
        m_folder = QDir(lumora::test::testHome()).filePath(QStringLiteral("In Window %1").arg(++s_counter));
        QDir().mkpath(m_folder);
    }
    void TearDown() override
    {
        // The window goes first, while the services installed in SetUp are still there for
        // anything it does on its way out.
        m_controller.reset();
        // A condition that stays false makes waitFor use up its whole timeout, so this is a fixed
        // pause that lets late work finish before the services are removed. The same idiom serves
        // as a pause throughout the tests.
        waitFor([] { return false; }, 0.3);
        LibraryServices::setShared(nullptr);
        // The installed pointer refers to a member of this fixture, so it has to be cleared before
        // the fixture is destroyed.
        ShellServices::install(nullptr);
        gRunningInExtension = m_savedSwitch;
    }

    // Builds, loads and opens a file browser window, and returns once it is exposed and has had a
    // moment to settle.
    void openWindow(bool showViewerOnOpen = false)
    {
        m_controller = DocumentController::newForFileBrowser(true);
        ASSERT_TRUE(m_controller->document());
        // Set on the document before the window is loaded and opened, since the opening is what
        // reads the choice.
        m_controller->document()->setShowViewerOnOpen(showViewerOnOpen);
        ASSERT_TRUE(m_controller->loadNibForFileBrowser(true, false));
        m_controller->open(false);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_controller->window()));
        waitFor([] { return false; }, 0.3);
    }
    /// The photos shown in the grid, the first selected.
    void show(const QStringList& paths)
    {
        // One asset list feeds both the fetch result and the collection, so the two describe the
        // same photos in the same order.
        QList<std::shared_ptr<PHAsset>> assets;
        for (const QString& path : paths)
            assets << PHURLAsset::assetWithURL(QUrl::fromLocalFile(path));
        bool loaded = false;
        grid()->setFetchResult(std::make_shared<PHURLFetchResult>(assets),
                               std::make_shared<PHURLAssetCollection>(assets, QStringLiteral("In Window")),
                               [&] { loaded = true; });
        // The grid reports through the callback that it has taken the photos; selecting the first
        // one has to wait for that.
        ASSERT_TRUE(waitFor([&] { return loaded; }, 20));
        grid()->goToFirstImage();
        // The selection reaches the viewer on its own time. Waiting until the viewer accepts the
        // asset for editing lets callers toggle it or start an edit straight away, and it works
        // while the viewer is still hidden.
        ASSERT_TRUE(waitFor([this] { return viewer().canEditSelectedAsset(); }, 20));
    }
    GridServices* grid() const { return m_controller->parts().collectionViewController; }
    // Dereferences the cast without a check, so it may be called only while a window is open. The
    // reference belongs to that window and must not be kept past m_controller.reset().
    ViewerEditViewController& viewer() const
    {
        return *dynamic_cast<ViewerEditViewController*>(m_controller->parts().viewerEditViewController);
    }
    /// Enters edit mode by clicking the window's Edit toolbar button.
    void enterByEditButton()
    {
        NSToolbarItem* item = viewer().editToolbarItem();
        ASSERT_TRUE(item) << "the window's toolbar hands its Edit item to the viewer";
        // An item whose view is a button gets a real click; with another view, or none, the cast
        // gives null and the item's action is performed directly.
        if (auto* button = dynamic_cast<NSButton*>(item->view()))
            clickWidget(button);
        else
            item->performAction();
        // Being in edit mode is not enough: the transition must be over and the first render
        // reported, or a grab could catch an unfinished picture. The editor is fetched anew on
        // each poll and tested for null before its controller is used.
        ASSERT_TRUE(waitFor([this] {
            PhotoEditingViewController* editor = viewer().photoEditingVC();
            return viewer().editing() && !viewer().inStartStopEditing() && editor && editor->editController()
                   && editor->editController()->alreadyReceivedRenderNotification();
        }, 60));
    }
    /// Leaves edit mode by the Edit button, answering "Don't Save" if asked.
    void leaveWithoutSaving()
    {
        viewer().editToolbarItemPressed(nullptr);
        PromptToSaveViewController* prompt = viewer().promptToSaveViewController();
        // Ends either when the edit has closed without a question or when the prompt is on screen.
        // The result is ignored because the final wait below decides: if neither happened, nothing
        // is clicked and that wait fails.
        waitFor([&] { return !viewer().editing() || (prompt && prompt->presentingViewController()); }, 10);
        if (prompt && prompt->presentingViewController())
            clickWidget(prompt->dontSaveButton());
        ASSERT_TRUE(waitFor([&] { return !viewer().editing() && !viewer().inStartStopEditing(); }, 30));
    }

    // Static because googletest makes a new fixture object for each test; a plain member would
    // start at 0 every time and the folders would coincide.
    static inline int s_counter = 0;
    // Holds the global flag's value from before the test. TearDown also runs after an early skip,
    // and then writes this initial value.
    bool m_savedSwitch = true;
    ShellDouble m_shell;
    QString m_folder;
    std::shared_ptr<DocumentController> m_controller;
};

/// Thirds of pure white, mid grey and pure black, side by side.
QString writeThirds(const QString& path)
{
    // 480 pixels split into three bands of 160. PNG is lossless, so the file holds exactly 255,
    // 128 and 0.
    QImage image(480, 320, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, 160, 320, Qt::white);
    painter.fillRect(160, 0, 160, 320, QColor(128, 128, 128));
    painter.fillRect(320, 0, 160, 320, Qt::black);
    // The painter has to finish with the image before the image is saved.
    painter.end();
    // An EXPECT, since ASSERT returns without a value and cannot be used in a function that
    // returns a string.
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

/// The colours at the middle of each third of the drawn image (the span brighter or more
/// coloured than the view's black surround is the image; the black third ends it).
QList<QColor> thirdsShown(ImageView2& view)
{
    const QImage shot = grabEditorImage(view);
    const int y = shot.height() / 2;
    int left = -1;
    // Looks along the middle row for the first pixel that stands out from the surround. QColor's
    // value is the largest of the three channels, so pure red counts as 255 just as white does,
    // and the left edge is found with the marking on or off.
    for (int x = 0; x < shot.width() && left < 0; ++x)
        if (QColor(shot.pixel(x, y)).value() > 60)
            left = x;
    // Nothing bright yet, as before the first drawing: the empty list is why callers check for a
    // size of 3 before indexing.
    if (left < 0)
        return {};
    // The picture is centred: its right edge mirrors its left one.
    const double w = shot.width() - 2 * left;
    // Samples the centre of each band, well away from blended edges. In a grab 800 wide with left
    // at 100, w is 600 and the samples fall at x = 200, 400 and 600.
    QList<QColor> colours;
    for (int third = 0; third < 3; ++third)
        colours << QColor(shot.pixel(int(left + (third + 0.5) * w / 3), y));
    return colours;
}

// Allows 12 levels either way in each channel, so small shifts from drawing do not matter: 128
// accepts 116 to 140, and 255 accepts 243 and up.
bool near(const QColor& c, int r, int g, int b)
{
    return std::abs(c.red() - r) <= 12 && std::abs(c.green() - g) <= 12 && std::abs(c.blue() - b) <= 12;
}

} // namespace

TEST_F(ViewerInWindow, TheWindowsHotPixelCommandMarksTheEditedImagesClippedPixels)
{
    // Editing draws through OpenGL, so a machine that cannot make a context skips the test before
    // any window is opened.
    QOpenGLContext probe;
    if (!probe.create())
        GTEST_SKIP() << "no OpenGL context can be made here";
    openWindow();
    show({writeThirds(QDir(m_folder).filePath(QStringLiteral("thirds.png")))});
    m_controller->toggleViewer(nullptr);
    ASSERT_TRUE(viewer().imageViewVisible());
    // The title is a placeholder; validation is expected to replace it with the wording for the
    // current state.
    NSMenuItem command(QStringLiteral("x"), SEL("showHideHotPixels:"), QString());
    EXPECT_FALSE(m_controller->validateMenuItem(&command)) << "browsing: nothing to mark";

    enterByEditButton();
    ImageView2* imageView = viewer().photoEditingVC()->imageView();
    // The unmarked picture has to be seen first, so that the red and blue found later can only
    // come from the command.
    ASSERT_TRUE(waitFor([&] {
        const QList<QColor> c = thirdsShown(*imageView);
        return c.size() == 3 && near(c[0], 255, 255, 255) && near(c[2], 0, 0, 0);
    }, 30)) << "the edited picture as it is";
    ASSERT_TRUE(m_controller->validateMenuItem(&command));
    EXPECT_EQ(command.title(), localizedString(QStringLiteral("Show Hot / Cold Pixels")));

    m_controller->showHideHotPixels(&command);
    EXPECT_TRUE(viewer().showingHotPixels());
    // Validated again because the title is set during validation, not by the command itself.
    ASSERT_TRUE(m_controller->validateMenuItem(&command));
    EXPECT_EQ(command.title(), localizedString(QStringLiteral("Hide Hot / Cold Pixels")));
    // Blown highlights go red, crushed shadows blue; the mid grey is left alone.
    QList<QColor> shown;
    // The lambda writes to the outer list, so the last sample taken is still there for the checks
    // below, even after a timeout.
    EXPECT_TRUE(waitFor([&] {
        shown = thirdsShown(*imageView);
        return shown.size() == 3 && near(shown[0], 255, 0, 0) && near(shown[2], 0, 0, 255);
    }, 30));
    // Stops the test if the last sample was empty, since the next line indexes into it.
    ASSERT_EQ(shown.size(), 3);
    EXPECT_TRUE(near(shown[1], 128, 128, 128)) << qPrintable(shown[1].name());
    saveScreenshot(m_controller->window()->contentHost(), QStringLiteral("viewer-hot-pixels.png"));

    m_controller->showHideHotPixels(&command);
    EXPECT_FALSE(viewer().showingHotPixels());
    // White and black come back, which shows that the marking was laid over the display and did
    // not change the edit.
    EXPECT_TRUE(waitFor([&] {
        const QList<QColor> c = thirdsShown(*imageView);
        return c.size() == 3 && near(c[0], 255, 255, 255) && near(c[2], 0, 0, 0);
    }, 30)) << "off again";
    leaveWithoutSaving();
    EXPECT_FALSE(viewer().showingHotPixels());
}

TEST_F(ViewerInWindow, TheWindowOpensWithTheViewerAsItWasLeft)
{
    const QString photo = QDir(m_folder).filePath(QStringLiteral("left.jpg"));
    ASSERT_TRUE(writeNumberedJPEG(photo, 21));
    // Both starting states are run, so a window that ignored the stored choice would fail in one
    // of the two passes.
    for (const bool shownWhenLeft : {true, false}) {
        SCOPED_TRACE(shownWhenLeft ? "left with the viewer shown" : "left with the grid only");
        openWindow(shownWhenLeft);
        EXPECT_EQ(viewer().imageViewVisible(), shownWhenLeft);
        show({photo});
        if (shownWhenLeft) {
            EXPECT_TRUE(waitFor([this] { return shownNumber(viewer()) == 21; }, 20)) << "its photo in the viewer";
        }
        // The user flips it; a later layout keeps the choice, and the window remembers it.
        m_controller->toggleViewer(nullptr);
        EXPECT_EQ(viewer().imageViewVisible(), !shownWhenLeft);
        NSWindow* window = m_controller->window();
        // Shrinking the window by 40 each way forces a new layout, which must not bring back the
        // state the window opened with.
        NSRect frame = window->frame();
        frame.size.width -= 40;
        frame.size.height -= 40;
        window->setFrame(frame, true);
        waitFor([] { return false; }, 0.3);
        EXPECT_EQ(viewer().imageViewVisible(), !shownWhenLeft);
        EXPECT_EQ(m_controller->document()->showViewerOnOpen(), !shownWhenLeft);
        // Each pass closes its own window, so the next one opens without an earlier window beside
        // it.
        m_controller.reset();
        waitFor([] { return false; }, 0.3);
    }
}

TEST_F(ViewerInWindow, TheContextualMenuKeepsTheGridsCommandsMarkedAndRefillsTheTags)
{
    const QString photo = QDir(m_folder).filePath(QStringLiteral("menu.jpg"));
    ASSERT_TRUE(writeNumberedJPEG(photo, 33));
    openWindow();
    show({photo});
    m_controller->toggleViewer(nullptr);
    auto* view = dynamic_cast<ViewerEditView*>(viewer().view());
    ASSERT_TRUE(view && view->menu());
    // Asks for the menu as a right click would and returns it with its titles, separators written
    // as "-". The menu is returned too so that its submenus can be examined; a null menu gives an
    // empty list.
    const auto shownMenu = [view] {
        const auto menu = view->menuForEvent(nullptr);
        QStringList titles;
        for (const auto& item : menu ? menu->itemArray() : QList<NSMenuItemPtr>()) {
            titles << (item->isSeparatorItem() ? QStringLiteral("-") : item->title());
            if (!item->isSeparatorItem()) {
                EXPECT_EQ(item->representedObject(), QVariant(true)) << qPrintable(item->title()) << " marked as the viewer's";
            }
        }
        return std::make_pair(menu, titles);
    };
    const auto l = [](const char* key) { return localizedString(QLatin1String(key)); };

    // Browsing a folder: the grid keeps what applies to one photo; no edit commands, nothing
    // to paste, no presets to offer.
    const auto [menu, titles] = shownMenu();
    ASSERT_TRUE(menu);
    // Compares the whole list, so an extra item, a stray separator or a changed order fails as
    // well as a missing command.
    EXPECT_EQ(titles, (QStringList{l("Tags"), l("Apply Auto Enhance"), l("Revert Menu Item"), l("Export Menu Item"),
                                   l("Export Original Menu Item"), l("Reveal In Finder Menu Item")}))
        << qPrintable(titles.join('|'));
    // The tags, made again for this showing.
    NSMenuItem* tags = menu->itemWithTag(ViewerEditView::kTagsItemTag);
    ASSERT_TRUE(tags && tags->submenu());
    ASSERT_GT(tags->submenu()->numberOfItems(), 0);
    for (const auto& entry : tags->submenu()->itemArray())
        EXPECT_EQ(entry->representedObject(), QVariant(true));
    // The tags were put into the menu made for this showing. Were they added to the view's own
    // menu, they would pile up from one showing to the next.
    EXPECT_EQ(view->menu()->itemWithTag(ViewerEditView::kTagsItemTag)->submenu()->numberOfItems(), 0)
        << "the view's own menu is left as it was";

    // Editing: the viewer decides its own item, titled for leaving.
    QOpenGLContext probe;
    // Returns instead of skipping, because the browsing half has already been checked and its
    // result should stand.
    if (!probe.create())
        return;
    enterByEditButton();
    // A new menu is requested, since the earlier one was validated while browsing.
    const QStringList editing = shownMenu().second;
    ASSERT_FALSE(editing.isEmpty());
    EXPECT_EQ(editing.first(), l("Done Editing")) << qPrintable(editing.join('|'));
    EXPECT_FALSE(editing.contains(l("Edit in New Window")));
    leaveWithoutSaving();
}

TEST_F(ViewerInWindow, ThePresetSubmenusListThePresetsAndApplyOneToTheEditOrTheGridsPhoto)
{
    QOpenGLContext probe;
    if (!probe.create())
        GTEST_SKIP() << "no OpenGL context can be made here";
    PresetManager& presets = PresetManager::sharedPresetManager();
    // The preset manager is shared by the whole process, so its list is kept here and put back at
    // the end.
    const QList<PresetPtr> savedPresets = presets.presets();
    BatchProcessingServices::install(&BatchProcessing::sharedBatchProcessing());
    // The preset raises exposure by 1.0, enough to move the mid grey clearly while remaining easy
    // to read back from the edit model.
    auto tone = std::make_shared<ToneAdjustment>();
    tone->setApplied(true);
    tone->setExposure(1.0);
    presets.setPresets({std::make_shared<Preset>(QStringLiteral("Brighter"), QList<AdjustmentPtr>{tone})});

    const QString photo = writeThirds(QDir(m_folder).filePath(QStringLiteral("preset.png")));
    openWindow();
    show({photo});
    m_controller->toggleViewer(nullptr);
    // The window's menu asks the viewer, which fills the main menu's submenu for itself.
    NSMenuItem replaceParent(QStringLiteral("x"), SEL("applyPreset_replace:"), QString());
    // Validating the parent item is what fills the submenu; without this call there would be no
    // entry to inspect.
    ASSERT_TRUE(m_controller->validateMenuItem(&replaceParent));
    EXPECT_EQ(replaceParent.title(), localizedString(QStringLiteral("Apply Preset Replace Menu Item")));
    ASSERT_EQ(m_shell.presetsReplace->numberOfItems(), 1);
    NSMenuItem* entry = m_shell.presetsReplace->itemAtIndex(0);
    EXPECT_EQ(entry->title(), QStringLiteral("Brighter"));
    EXPECT_EQ(entry->target(), &viewer());
    EXPECT_TRUE(NSMenu::validateItem(entry)) << "an entry made for the menu can be chosen";

    // Editing: the preset changes the edit as one undo step, and the picture shows it.
    enterByEditButton();
    ImageView2* imageView = viewer().photoEditingVC()->imageView();
    const EditModelPtr model = viewer().photoEditingVC()->editController()->editModel();
    // Starts from the plain grey of 128, so the brighter reading later is due to the preset.
    ASSERT_TRUE(waitFor([&] { const auto c = thirdsShown(*imageView); return c.size() == 3 && near(c[1], 128, 128, 128); }, 30));
    // Validated again now that an edit is on, which may refill the submenu. The action is
    // therefore chosen by index and not through the entry pointer taken earlier.
    ASSERT_TRUE(m_controller->validateMenuItem(&replaceParent));
    m_shell.presetsReplace->performActionForItemAtIndex(0);
    // Reads the first applied tone adjustment. No such adjustment counts as 0.0, so undo may
    // either remove it or reset it and the check still holds.
    const auto exposureOfEdit = [&] {
        for (const AdjustmentPtr& adjustment : model->adjustments())
            if (const auto t = std::dynamic_pointer_cast<ToneAdjustment>(adjustment); t && t->applied())
                return t->exposure();
        return 0.0;
    };
    EXPECT_DOUBLE_EQ(exposureOfEdit(), 1.0);
    // 170 lies well above the 140 that near accepts for the untouched grey, so a small drawing
    // difference cannot pass for the preset.
    EXPECT_TRUE(waitFor([&] { const auto c = thirdsShown(*imageView); return c.size() == 3 && c[1].value() > 170; }, 30))
        << "the mid grey brighter";
    NSUndoManager* undo = m_controller->window()->undoManager();
    ASSERT_TRUE(undo && undo->canUndo());
    undo->undo();
    EXPECT_DOUBLE_EQ(exposureOfEdit(), 0.0) << "one step undoes the preset";
    leaveWithoutSaving();

    // Browsing: the Add submenu's entry goes to the grid, which applies it to the photo.
    const QString sidecar = EditDocument::fullEditDocumentPathForAsset(PHURLAsset::assetWithURL(QUrl::fromLocalFile(photo)));
    // Removed first, so that finding the file afterwards proves the batch wrote it. A file that is
    // not there is no problem; remove just returns false.
    QFile::remove(sidecar);
    NSMenuItem addParent(QStringLiteral("x"), SEL("applyPreset_add:"), QString());
    ASSERT_TRUE(m_controller->validateMenuItem(&addParent));
    ASSERT_EQ(m_shell.presetsAdd->numberOfItems(), 1);
    int completed = 0;
    // Registered before the action is performed, so a quick completion cannot be missed.
    const NSObserverToken done = NSNotificationCenter::defaultCenter().addObserverForName(
        QStringLiteral("Background Asset Modification Task Completed"), nullptr, nullptr,
        [&](const NSNotification&) { ++completed; });
    m_shell.presetsAdd->performActionForItemAtIndex(0);
    EXPECT_TRUE(waitFor([&] { return completed > 0; }, 60)) << "the grid's batch ran";
    EXPECT_TRUE(waitFor([&] { return QFileInfo::exists(sidecar); }, 10)) << "the grid's photo got the preset " << qPrintable(sidecar);

    // Without presets there is nothing to choose.
    presets.setPresets({});
    // The same item was valid with one preset in the list, so the empty list is what disables it.
    EXPECT_FALSE(m_controller->validateMenuItem(&replaceParent));
    presets.setPresets(savedPresets);
    BatchProcessingServices::install(nullptr);
}

TEST_F(ViewerInWindow, AWindowClosedRightAfterLeavingEditModeGoesCleanly)
{
    QOpenGLContext probe;
    if (!probe.create())
        GTEST_SKIP() << "no OpenGL context can be made here";
    const QString photo = QDir(m_folder).filePath(QStringLiteral("close.jpg"));
    ASSERT_TRUE(writeNumberedJPEG(photo, 9));
    openWindow();
    show({photo});
    m_controller->toggleViewer(nullptr);
    enterByEditButton();
    leaveWithoutSaving();
    // The left editor's views are still fading out when the window and its views go.
    ASSERT_TRUE(viewer().photoEditingVC());
    // No pause comes before this: leaveWithoutSaving returns as soon as the viewer reports the
    // edit over, and closing at that moment is the case under test.
    m_controller.reset();
    // There is no value to check here. The pause gives leftover animations and callbacks time to
    // run, and a use of something already destroyed could show up as a crash.
    waitFor([] { return false; }, 0.5);
}

// The window's "preparing the adjustments" view covers the info panel only while an edit is
// on its way: hidden as the window opens, shown as the edit starts, gone once the editor's
// column shows and after the edit.
TEST_F(ViewerInWindow, TheAdjustmentInfoViewShowsOnlyWhileTheEditorLoads)
{
    QOpenGLContext probe;
    if (!probe.create())
        GTEST_SKIP() << "no OpenGL context can be made here";
    const QString photo = QDir(m_folder).filePath(QStringLiteral("info.jpg"));
    ASSERT_TRUE(writeNumberedJPEG(photo, 5));
    openWindow(true);
    show({photo});
    const auto info = m_controller->adjustmentInfoViewController();
    ASSERT_TRUE(info && info->isViewLoaded());
    NSView* view = info->view();
    ASSERT_TRUE(view->superview()) << "placed in the window's info panel";
    EXPECT_FALSE(view->isVisible()) << "no edit: the photo's metadata rows show";

    // Started directly, because enterByEditButton returns only after the editor has rendered, too
    // late to see the view appear. The next check follows without a wait, so the view must show
    // before this call returns.
    viewer().startStopEditing(true, false, false, {});
    EXPECT_TRUE(view->isVisible()) << "the edit is on its way";
    ASSERT_TRUE(waitFor([this] {
        PhotoEditingViewController* editor = viewer().photoEditingVC();
        return viewer().editing() && !viewer().inStartStopEditing() && editor && editor->editController()
               && editor->editController()->alreadyReceivedRenderNotification();
    }, 60));
    // Waited for separately, as the view may go a little after the first render is reported.
    EXPECT_TRUE(waitFor([view] { return !view->isVisible(); }, 10)) << "gone once the column shows";
    PhotoEditingViewController* editor = viewer().photoEditingVC();
    ASSERT_TRUE(editor && editor->adjustmentView());
    EXPECT_TRUE(editor->adjustmentView()->isVisible());
    leaveWithoutSaving();
    // Gives a late change time to happen, so a view that came back after the edit would be caught
    // by the last check.
    waitFor([] { return false; }, 0.3);
    EXPECT_FALSE(view->isVisible()) << "after the edit";
}
