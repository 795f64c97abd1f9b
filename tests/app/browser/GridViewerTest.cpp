// The grid with the real one-up viewer in one window, used as a person uses it: clicks and
// keys in the grid, the viewer showing the primary photo, edit mode's save prompt, double
// clicks, the space bar, the thumbnail sizes and the filmstrip.
#include "tests/app/browser/GridFixture.h"
#include "tests/app/workspace/ViewerTestSupport.h"

#include "app/browser/MacCollectionViewItem.h"
#include "LumoraExtension/workspace/AssetView.h"
#include "LumoraExtension/workspace/ImageView.h"
#include "app/workspace/AssetScrollContainerView.h"
#include "app/workspace/AssetScrollView.h"
#include "app/workspace/AssetScrollViewController.h"
#include "LumoraExtension/foundation/RunningInExtension.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/PHURLAssetCollection.h"
#include "LumoraExtension/library/PHURLFetchResult.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/LibraryServices.h"
#include "LumoraExtension/model/ToneAdjustment.h"
#include "LumoraExtension/panels/AdjustmentUIController.h"
#include "LumoraExtension/workspace/EditController.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "LumoraExtension/workspace/PromptToSaveViewController.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSClipView.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSScrollView.h"
#include "platform/appkit/NSSlider.h"
#include "platform/appkit/NSToolbarItem.h"
#include "platform/appkit/NSWindow.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/photos/PHFetchResult.h"
#include "tests/platform/appkit/ControlClicks.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QOpenGLContext>
#include <QTest>

#include <gtest/gtest.h>

using namespace lumora::test;
using lumora::viewer_test::shownNumber;


namespace {

// Stands in for the sidebar and writes each request for a move, a folder or a tab into `calls` as
// a short string, so that a test can compare the whole list, order included. Setting up and asking
// for a toolbar image are not recorded, and the image name comes back unchanged.
struct SidebarDouble : SidebarServices {
    QStringList calls;
    void setupAndRestoreSelection(bool) override {}
    QString toolbarImageNamed(const QString& name, bool) override { return name; }
    void selectPreviousItem() override { calls << "previous"; }
    void goToFirstImageOrSelectionOfCurrentItem() override { calls << "first image"; }
    // Just the last part of the path is kept, so the expected strings do not depend on where the
    // test's home folder lies.
    void selectSubItemAtURL(const QUrl& url) override { calls << "open " + QFileInfo(url.toLocalFile()).fileName(); }
    bool openNewTabForFolderURL(const QUrl& url, bool activate) override
    {
        // The flag becomes a word, so opening "A folder" with `activate` true is recorded as "tab
        // A folder front".
        calls << QStringLiteral("tab %1 %2").arg(QFileInfo(url.toLocalFile()).fileName()).arg(activate ? "front" : "behind");
        return true;
    }
    bool openNewTabForGridAsset(const std::shared_ptr<PHAsset>& asset, bool activate) override
    {
        // Grid assets here are file based and their identifier is a path, so its file name is
        // enough to tell which photo was asked for.
        calls << QStringLiteral("tab %1 %2").arg(QFileInfo(asset->localIdentifier()).fileName()).arg(activate ? "front" : "behind");
        return true;
    }
};

// Builds the window by hand in `open()`, then drives it with real mouse and key events. Each test
// calls `open()` first, because the helpers below use the grid, the controller and the viewer it
// makes.
class GridViewerTest : public GridTest {
protected:
    void SetUp() override
    {
        GridTest::SetUp();
        NSApplication::sharedApplication();
        // A skip here leaves `SetUp` at once and the test body is not run, but GoogleTest still
        // calls `TearDown`. That is why `TearDown` has to cope with a window, viewer and split
        // controller that were not made.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs a display (run under Xvfb)";
        LibraryServices::setShared(std::make_shared<FileLibraryServices>());
        ShellServices::install(&shell);
        // With automatic saving off, leaving a changed photo has to ask. The test of the save
        // prompt depends on this.
        NSUserDefaults::standardUserDefaults().setBool(false, "Save Edits Automatically");
    }
    void TearDown() override
    {
        // The controllers go before the window, since they were handed plain pointers to views
        // that the window deletes. The viewer goes first, as it was also given the collection view
        // controller and the split view's area.
        viewer.reset();
        split.reset();
        controller.reset();
        NSApplication::sharedApplication()->setMainMenu(nullptr);
        delete nsWindow; // with the grid and its views
        // The grid was deleted along with the window, so the pointer is cleared before the base
        // class tears down.
        grid = nullptr;
        ShellServices::install(nullptr);
        LibraryServices::setShared(nullptr);
        GridTest::TearDown();
    }

    /// A folder of numbered photos (and folders named in `folders`) shown in a window with
    /// the viewer above the grid, the size pop-up, slider and toolbar buttons.
    void open(int photos, const QStringList& folders = {})
    {
        const QString directory = home() + "/Numbered";
        QDir().mkpath(directory);
        QList<std::shared_ptr<PHAsset>> assets;
        // Folders are added ahead of the photos and so take the lowest item indexes. With one
        // folder, item 0 is the folder and item 3 is "photo 002", so item index and photo number
        // then differ by one.
        for (const QString& name : folders) {
            QDir().mkpath(directory + "/" + name);
            assets << PHURLAsset::assetWithURL(QUrl::fromLocalFile(directory + "/" + name));
        }
        for (int n = 0; n < photos; ++n) {
            // The number is padded to three digits, as in "photo 007.jpg". `number()` relies on
            // this form, because it reads the digits after the first six characters.
            const QString path = directory + QStringLiteral("/photo %1.jpg").arg(n, 3, 10, QLatin1Char('0'));
            // The photo's number goes to the writer as well as into the file name, so the tests
            // can compare what the viewer shows with the name of the item in the grid.
            ASSERT_TRUE(lumora::viewer_test::writeNumberedJPEG(path, n));
            assets << PHURLAsset::assetWithURL(QUrl::fromLocalFile(path));
        }
        auto collection = std::make_shared<PHURLAssetCollection>("Numbered");
        collection->loadWithFetchResult(PHURLFetchResult(assets));

        nsWindow = new NSWindow(NSMakeRect(40, 40, 1200, 800));
        auto* content = new NSView(NSMakeRect(0, 0, 1200, 800));
        nsWindow->setContentView(content);
        split = std::make_unique<ViewerEditGridViewController>();
        NSView* area = split->view();
        // The origin is at the bottom left: a 40 point bar for the pop-up and slider lies below
        // the 880 by 760 area of the grid and viewer, and the 320 point adjustment column fills
        // the right side, which makes 1200 by 800.
        area->setFrame(NSMakeRect(0, 40, 880, 760));
        content->addSubview(area);
        column = new NSView(NSMakeRect(880, 0, 320, 800));
        content->addSubview(column);
        popup = new NSPopUpButton(NSMakeRect(10, 5, 160, 28));
        content->addSubview(popup);
        slider = new NSSlider(NSMakeRect(200, 5, 160, 28));
        // The slider's range matches the five size tags, 0 to 4, with one tick for each, so its
        // value can be compared directly with a tag.
        slider->setMinValue(0);
        slider->setMaxValue(4);
        slider->setNumberOfTickMarks(5);
        content->addSubview(slider);

        controller = std::make_unique<MacCollectionViewController>();
        grid = new MacCollectionView(NSMakeRect(0, 0, 880, 760));
        scroll = new NSScrollView(NSMakeRect(0, 0, 880, 760));
        scroll->setHasVerticalScroller(true);
        scroll->setDocumentView(grid);
        statusView = nullptr;
        viewer = std::make_unique<ViewerEditViewController>();
        viewer->setCollectionViewController(controller.get());
        viewer->setCollectionViewResponder(controller.get());
        viewer->setDocumentController(&window);
        viewer->setAdjustmentView(column);
        viewer->setViewerEditGridViewControllerView(area);
        split->setCollectionViewController(controller.get());
        split->setViewerView(viewer->view());
        split->setGridView(scroll);

        auto sizeMenu = std::make_shared<NSMenu>("Size");
        // The size commands are built twice, once for the pop-up and once for the View menu of the
        // main menu, because the tests choose sizes both from the pop-up and by typing shortcuts
        // into the window.
        MacCollectionViewController::setupThumbnailSizeMenu(*sizeMenu, controller.get());
        popup->setMenu(sizeMenu);
        popup->setTarget(controller.get());
        popup->setAction("thumbnailSizePressed:");
        slider->setTarget(controller.get());
        slider->setAction("thumbnailSizePressed:");
        auto viewMenu = std::make_shared<NSMenu>("View");
        MacCollectionViewController::setupThumbnailSizeMenu(*viewMenu, controller.get());
        auto mainMenu = std::make_shared<NSMenu>("Main");
        auto viewItem = std::make_shared<NSMenuItem>("View");
        viewItem->setSubmenu(viewMenu);
        mainMenu->addItem(viewItem);
        NSApplication::sharedApplication()->setMainMenu(mainMenu);
        viewerItem = std::make_shared<NSToolbarItem>("Viewer");
        // The toolbar items get real buttons because the tests cast the item's view to `NSButton`
        // and read its on or off state.
        viewerItem->setView(new NSButton(NSMakeRect(0, 0, 30, 30)));
        thumbsItem = std::make_shared<NSToolbarItem>("Thumbs");
        thumbsItem->setView(new NSButton(NSMakeRect(0, 0, 30, 30)));

        MacCollectionViewController::Outlets outlets;
        outlets.documentController = &window;
        outlets.collectionView = grid;
        outlets.viewerEditViewController = viewer.get();
        outlets.commonBrowser = &sidebar;
        outlets.viewerEditGridViewController = split.get();
        outlets.thumbnailSizePopupMenu = popup;
        outlets.thumbnailSizeSlider = slider;
        outlets.viewerToolbarItem = viewerItem.get();
        outlets.showHideThumbnailsToolbarItem = thumbsItem.get();
        // The outlets are set before `awakeFromNib`, the order nib loading keeps on the Mac, so
        // that the controller finds its views and neighbours when it wakes.
        controller->setOutlets(outlets);
        controller->awakeFromNib();
        viewer->viewDidLoad();
        nsWindow->makeKeyAndOrderFront(nullptr);
        // The appear and layout calls follow once the window is really on screen. If it does not
        // get there, the rest of the set-up is left out.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(nsWindow));
        viewer->viewWillAppear();
        viewer->viewDidLayout();
        controller->viewWillAppear();
        show(collection, "numbered");
        nsWindow->makeFirstResponder(grid);
        settle();
        // Added after the collection is shown, so that first load is not recorded. Just the
        // notifications sent for this document's object are taken, and each adds the photo's base
        // name, or "none" when it carries no asset.
        observer = NSNotificationCenter::defaultCenter().addObserverForName(
            "Item Selection Changed Notification", window.notificationObject(), nullptr, [this](const NSNotification& n) {
                const auto asset = std::dynamic_pointer_cast<PHAsset>(n.userInfo.value("asset").value<NSObjectPtr>());
                announced << (asset ? QFileInfo(asset->localIdentifier()).completeBaseName() : QString("none"));
            });
    }
    // The condition is false each time it is asked, so the wait lasts the full time. It is meant
    // for delayed work that has no state to wait for, or for showing that nothing happens.
    void settle(double seconds = 0.05) { lumora::viewer_test::waitFor([] { return false; }, seconds); }
    // Gives the number in the item's file name, not its index: "photo 004" without its first six
    // characters is "004", so 4. It uses the filtered result, so the index means the same item as
    // in the grid.
    long number(long item) const
    {
        return QFileInfo(controller->filteredFetchResult()->objectAtIndex(item)->localIdentifier()).completeBaseName().mid(6).toLong();
    }
    // Gives the middle of the item's picture in the cell's widget coordinates, which is where the
    // clicks are aimed.
    QPoint imageCentre(long item)
    {
        auto* cell = dynamic_cast<MacCollectionViewItem*>(grid->itemAtIndex(item));
        // GoogleTest's fatal assertions work only in functions that return void, so this one
        // records the failure and returns a null point.
        EXPECT_TRUE(cell) << item;
        if (!cell)
            return {};
        const CGRect r = cell->imageViewRect();
        // The image rectangle counts y from the bottom while Qt counts from the top, so y is
        // turned over. In a cell 100 high with an image at y 30 and 60 high, the centre is 100 -
        // 30 - 30 = 40 from the top.
        return QPoint(int(r.origin.x + r.size.width / 2), int(cell->view()->height() - r.origin.y - r.size.height / 2));
    }
    // Brings the item into view before clicking, because a collection view has cell objects just
    // for items at or near the visible part. The pause in between lets the layout make the cell.
    void click(long item, Qt::KeyboardModifiers modifiers = {})
    {
        grid->scrollToItemsAtIndexPaths({{0, item}}, NSCollectionViewScrollPositionNearestHorizontalEdge);
        settle();
        auto* cell = grid->itemAtIndex(item);
        ASSERT_TRUE(cell) << item;
        QTest::mouseClick(cell->view(), Qt::LeftButton, modifiers, imageCentre(item));
        settle(0.3);
    }
    // Unlike `click()`, this does not scroll, so the item must already be in view. The wait of 0.7
    // s outlasts the 0.5 s after which entering a folder makes its second request to the sidebar.
    void doubleClick(long item, Qt::KeyboardModifiers modifiers = {})
    {
        auto* cell = grid->itemAtIndex(item);
        ASSERT_TRUE(cell) << item;
        QTest::mouseDClick(cell->view(), Qt::LeftButton, modifiers, imageCentre(item));
        settle(0.7);
    }
    // Sends the key straight to the grid, whichever view has the focus. Shortcuts meant for the
    // window are typed into `nsWindow` by the tests instead.
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(grid, k, modifiers);
        settle(0.3);
    }
    // All the items lie in section 0, so a set of plain indexes is enough to describe a selection.
    NSIndexPathSet items(std::initializer_list<long> list)
    {
        NSIndexPathSet set;
        for (long i : list)
            set.insert({0, i});
        return set;
    }
    bool viewerShown() const { return viewer->imageViewVisible(); }
    QString screenshot(const QString& name) { return lumora::viewer_test::saveScreenshot(nsWindow, name); }

    // The real window on screen. The inherited `window` is something else: it serves as the
    // document controller, holds the document and is the object the notifications are sent for.
    NSWindow* nsWindow = nullptr;
    NSView* column = nullptr;
    NSScrollView* scroll = nullptr;
    NSPopUpButton* popup = nullptr;
    NSSlider* slider = nullptr;
    std::shared_ptr<NSToolbarItem> viewerItem, thumbsItem;
    std::unique_ptr<ViewerEditGridViewController> split;
    std::unique_ptr<ViewerEditViewController> viewer;
    SidebarDouble sidebar;
    lumora::viewer_test::ShellDouble shell;
    NSObserverToken observer;
    // Base names of the photos announced, oldest first. Tests clear it before an action when older
    // entries could be mistaken for its result.
    QStringList announced;
};

} // namespace

TEST_F(GridViewerTest, ClicksKeysAndTheViewerShowingThePrimaryPhoto)
{
    open(40);
    // On screen the refresh passes load every visible cell's thumbnail from the files.
    EXPECT_TRUE(lumora::viewer_test::waitFor([&] {
        for (const NSIndexPath& path : grid->indexPathsForVisibleItems()) {
            auto* cell = dynamic_cast<MacCollectionViewItem*>(grid->itemAtIndexPath(path));
            if (!cell || cell->cgImageView()->image() == controller->placeholderImage())
                return false;
        }
        // With no visible cells the loop would pass without checking anything, so an empty set
        // counts as not ready yet.
        return !grid->indexPathsForVisibleItems().empty();
    }, 20));
    // Taken from the grid because the number of columns follows from its width and cell size. The
    // step that goes down from item 0 expects to land on exactly this item.
    const long perRow = grid->itemsPerRow();
    ASSERT_GT(perRow, 2);
    const long last = 39;
    // Each step starts from the selection the one before it left, so the rows cannot be reordered
    // or removed singly. The actions are stored here and run in the loop below.
    const struct {
        const char* what;
        std::function<void()> act;
        NSIndexPathSet selection;
        long primary;
    } steps[] = {
        {"click", [&] { click(3); }, items({3}), 3},
        {"shift-click", [&] { click(5, Qt::ShiftModifier); }, items({3, 4, 5}), 5},
        {"ctrl-click adds", [&] { click(8, Qt::ControlModifier); }, items({3, 4, 5, 8}), 8},
        {"ctrl-click removes", [&] { click(8, Qt::ControlModifier); }, items({3, 4, 5}), 3},
        {"right onto a selected item keeps the set", [&] { key(Qt::Key_Right); }, items({3, 4, 5}), 4},
        {"right past the set collapses it", [&] { key(Qt::Key_Right); key(Qt::Key_Right); }, items({6}), 6},
        {"shift+right extends", [&] { key(Qt::Key_Right, Qt::ShiftModifier); }, items({6, 7}), 7},
        {"home", [&] { key(Qt::Key_Home); }, items({0}), 0},
        {"left on the first does nothing", [&] { key(Qt::Key_Left); }, items({0}), 0},
        {"up on the first row goes to item 0", [&] { key(Qt::Key_Up); }, items({0}), 0},
        {"down a row", [&] { key(Qt::Key_Down); }, items({perRow}), perRow},
        {"end", [&] { key(Qt::Key_End); }, items({last}), last},
        {"right on the last does nothing", [&] { key(Qt::Key_Right); }, items({last}), last},
        {"down on the last row stays on the last", [&] { key(Qt::Key_Down); }, items({last}), last},
    };
    // For example, removing 8 from {3, 4, 5, 8} moves the primary to 3. Right then makes it 4
    // within the kept set, and two more presses pass 5 and reach 6, which is outside the set, so
    // the selection becomes {6}.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(controller->selectionIndexSet(), step.selection);
        // The primary may be absent, so this stops the test before the next line reads its item.
        ASSERT_TRUE(controller->primarySelection());
        EXPECT_EQ(controller->primarySelection()->item, step.primary);
    }
    // Ctrl+Up asks the sidebar for the previous item.
    key(Qt::Key_Up, Qt::ControlModifier);
    // The list has not been cleared since the test began, so this also shows that none of the
    // clicks and keys above made a recorded request to the sidebar.
    EXPECT_EQ(sidebar.calls, QStringList{"previous"});

    // "v" opens the viewer on the primary photo; every change of the primary reaches it and is
    // announced with the photo.
    key(Qt::Key_V);
    ASSERT_TRUE(viewerShown());
    // The photo arrives some time after the viewer opens, so the number shown is waited for, not
    // read once.
    EXPECT_TRUE(lumora::viewer_test::waitFor([&] { return shownNumber(*viewer) == number(last); }));
    announced.clear();
    key(Qt::Key_Home);
    EXPECT_TRUE(lumora::viewer_test::waitFor([&] { return shownNumber(*viewer) == number(0); }));
    // `value()` gives an empty string for an index outside the list, so with nothing announced the
    // comparison fails and the test goes on.
    EXPECT_EQ(announced.value(announced.size() - 1), QStringLiteral("photo 000"));
    key(Qt::Key_Right);
    EXPECT_TRUE(lumora::viewer_test::waitFor([&] { return shownNumber(*viewer) == number(1); }));
    EXPECT_EQ(announced.value(announced.size() - 1), QStringLiteral("photo 001"));
    const QString shot = screenshot("grid-viewer-filmstrip.png");
    EXPECT_FALSE(shot.isEmpty());
    // Deselecting all clears the viewer and announces nothing selected.
    grid->deselectAll(nullptr);
    settle();
    EXPECT_EQ(announced.value(announced.size() - 1), QStringLiteral("none"));
}

TEST_F(GridViewerTest, DoubleClicksSpaceAndScrollingIntoView)
{
    // The folder takes item 0 and moves the photos up by one: item 2 is "photo 001" and item 60 is
    // the last.
    open(60, {"A folder"});
    // A double click on a photo shows the viewer and hides it again.
    doubleClick(2);
    EXPECT_TRUE(viewerShown());
    // A missing button gives -1, which fails the comparison and avoids reading through a null
    // pointer.
    EXPECT_EQ(viewerItem->view() ? static_cast<NSButton*>(viewerItem->view())->state() : -1, NSControlStateValueOn);
    doubleClick(2);
    EXPECT_FALSE(viewerShown());
    // With Ctrl a tab in front, with Ctrl+Shift behind.
    sidebar.calls.clear();
    doubleClick(3, Qt::ControlModifier);
    doubleClick(4, Qt::ControlModifier | Qt::ShiftModifier);
    // Items 3 and 4 are photos 002 and 003 because of the folder at item 0.
    EXPECT_EQ(sidebar.calls.join(" | ").toStdString(), "tab photo 002.jpg front | tab photo 003.jpg behind");
    // On a folder while a folder is the current selection: the sidebar enters it, then its
    // first image or saved selection 0.5 s later.
    sidebar.calls.clear();
    click(0);
    ASSERT_EQ(controller->selectionIndexSet(), items({0}));
    // The double click below depends on this state: the same click is expected to do nothing when
    // an image is the current selection.
    ASSERT_TRUE(controller->currentSelectionIsDirectory());
    doubleClick(0);
    EXPECT_EQ(sidebar.calls.join(" | ").toStdString(), "open A folder | first image");
    // On a folder while an image is selected: nothing but the toolbar refresh.
    click(1);
    // Cleared after the click on the photo, so the list holds just what the double click on the
    // folder causes.
    sidebar.calls.clear();
    doubleClick(0);
    EXPECT_TRUE(sidebar.calls.isEmpty());

    // Space: with "spaceBarZoomsIn" and the viewer shown it zooms; otherwise it toggles the viewer.
    // A photo larger than the viewer, so that actual size differs from the fitted size.
    const QString large = controller->filteredFetchResult()->objectAtIndex(5)->localIdentifier();
    // The file is replaced before the item is selected, so the viewer reads the large version.
    // `scaled()` ignores the old proportions by default, so the picture is exactly 2400 by 1600.
    QImage(large).scaled(2400, 1600).save(large, "JPG", 90);
    click(5);
    NSUserDefaults::standardUserDefaults().setBool(false, "spaceBarZoomsIn");
    key(Qt::Key_Space);
    EXPECT_TRUE(lumora::viewer_test::waitFor([&] { return viewerShown(); })) << "the space bar opens the viewer";
    // The viewer shows a preview of at most 1024 pixels first and the photo decoded for the
    // screen (here 1200 x 800) once it is there, and each new image goes back to fit: zoomed
    // before the photo came, the view would be at fit again once it came.
    const auto shownSize = [&] {
        AssetScrollContainerView* container = viewer->mainImageView();
        AssetView* shown = container ? container->assetView() : nullptr;
        return shown && shown->image() ? shown->image()->size() : CGSizeZero;
    };
    ASSERT_TRUE(lumora::viewer_test::waitFor([&] {
        // Both parts are needed: the number shows that it is the right photo, and a width above
        // 1024 that it is no longer the preview. Item 5 is "photo 004", so the number waited for
        // is 4.
        return shownNumber(*viewer) == number(5) && shownSize().width > 1024;
    })) << "shows " << shownNumber(*viewer) << " at " << shownSize().width << " x " << shownSize().height;
    NSUserDefaults::standardUserDefaults().setBool(true, "spaceBarZoomsIn");
    AssetScrollView* zoomable = viewer->mainImageScrollViewController()->scrollView();
    ASSERT_TRUE(zoomable);
    // Checks the starting state, without which the later check for having left fit would prove
    // nothing.
    EXPECT_TRUE(zoomable->inZoomToFit());
    key(Qt::Key_Space);
    settle(0.3);
    EXPECT_TRUE(viewerShown()) << "zoomed, not toggled";
    EXPECT_TRUE(lumora::viewer_test::waitFor([&] { return !zoomable->inZoomToFit(); })) << "at actual size";
    key(Qt::Key_V);
    EXPECT_FALSE(viewerShown());
    key(Qt::Key_Space); // the viewer hidden: the space bar opens it
    EXPECT_TRUE(lumora::viewer_test::waitFor([&] { return viewerShown(); }));
    // The viewer is closed again so that the scrolling checks below work on the full grid, and the
    // setting is removed because the defaults are shared with other tests.
    key(Qt::Key_V);
    NSUserDefaults::standardUserDefaults().removeObjectForKey("spaceBarZoomsIn");

    // Scrolling into view: an item in view stays; one far away is scrolled to 0.2 s later.
    const double origin = grid->visibleRect().origin.y;
    controller->scrollIndexPathIntoView({0, 0});
    // Twice the 0.2 s delay, so a scroll that was wrongly started would have shown by now.
    settle(0.4);
    EXPECT_EQ(grid->visibleRect().origin.y, origin) << "in view";
    controller->scrollIndexPathIntoView({0, 59});
    // Read straight after the call with no wait between, which is what shows that the scroll is
    // put off.
    EXPECT_EQ(grid->visibleRect().origin.y, origin) << "0.2 s later, not at once";
    settle(0.4);
    EXPECT_GT(grid->visibleRect().origin.y, origin);

    // In the filmstrip an item cut off at either side by less than a fifth of a cell's width
    // is left alone; cut off by more, it is centred.
    key(Qt::Key_V);
    settle(0.8);
    ASSERT_TRUE(controller->filmstripMode());
    // An item near the middle of the 61 leaves the strip room to scroll in both directions, which
    // cutting it off at either side and then centring it needs.
    const long item = 30;
    const double width = MacCollectionViewItem::computeCellSize(
        {double(controller->thumbnailHeight() * 4 / 3), double(controller->thumbnailHeight())}).width;
    // Two cuts on each side, one below the limit of a fifth and one above it: 0.1 and 0.3 on the
    // right, 0.15 and 0.35 on the left.
    const struct {
        bool right;
        double hidden; // of the cell's width
        bool scrolls;
    } cuts[] = {{true, 0.1, false}, {true, 0.3, true}, {false, 0.15, false}, {false, 0.35, true}};
    for (const auto& cut : cuts) {
        SCOPED_TRACE(std::string(cut.right ? "right " : "left ") + std::to_string(cut.hidden));
        const NSRect frame = grid->frameForItemAtIndex(item);
        EXPECT_EQ(frame.size.width, width);
        const NSRect before = grid->visibleRect();
        // Finds the scroll position that hides the wanted share of the cell. For a cell at 5000,
        // 200 wide, in a strip 880 wide, hiding 0.3 on the right gives 5000 + 200 - 60 - 880 =
        // 4260, so the view ends at 5140, 60 short of the cell's end. On the left it gives 5060.
        const double x = cut.right ? frame.origin.x + frame.size.width - cut.hidden * width - before.size.width
                                   : frame.origin.x + cut.hidden * width;
        scroll->contentView()->scrollToPoint({x, before.origin.y});
        // Moving the clip view directly does not tell the scroll view, so this brings its
        // scrollers into line with the new position.
        scroll->reflectScrolledClipView(scroll->contentView());
        settle();
        const NSRect cutOff = grid->visibleRect();
        // If the strip had stopped short at one of its ends, the cell would not be cut off as
        // planned and the checks below would say nothing about the limit.
        ASSERT_NEAR(cutOff.origin.x, x, 0.5) << "the strip scrolls that far";
        controller->scrollIndexPathIntoView({0, item});
        settle(0.4);
        const NSRect after = grid->visibleRect();
        if (!cut.scrolls) {
            EXPECT_EQ(after.origin.x, cutOff.origin.x);
            continue;
        }
        EXPECT_NE(after.origin.x, cutOff.origin.x);
        // Being centred does not by itself prove that the cell fits, so both edges are checked
        // against the visible part as well.
        EXPECT_GE(frame.origin.x, after.origin.x) << "wholly in view";
        EXPECT_LE(frame.origin.x + frame.size.width, after.origin.x + after.size.width);
        EXPECT_NEAR(frame.origin.x + frame.size.width / 2, after.origin.x + after.size.width / 2, 1.0) << "centred";
    }
    key(Qt::Key_V);
}

TEST_F(GridViewerTest, SizesFilmstripAndTheDisplayStates)
{
    // There are no folders here, so item index and photo number are the same.
    open(30);
    click(4);
    // Every size from the pop-up, the slider and the keys; the cell asked for is 4:3 of the height.
    const struct {
        const char* how;
        // Chooses the size with the given tag. The pop-up and slider ways set the control and then
        // call the action directly, while the keys way types into the window: Ctrl+Alt+1 for tag 0
        // up to Ctrl+Alt+5 for tag 4.
        std::function<void(int)> choose;
    } ways[] = {
        {"pop-up", [&](int tag) { popup->selectItemWithTag(tag); controller->thumbnailSizePressed(popup); }},
        {"slider", [&](int tag) { slider->setDoubleValue(tag); controller->thumbnailSizePressed(slider); }},
        {"keys", [&](int tag) { QTest::keyClick(nsWindow, Qt::Key(Qt::Key_1 + tag), Qt::ControlModifier | Qt::AltModifier); }},
    };
    // The height for each tag, with the tag as the index.
    const qint64 heights[] = {60, 80, 120, 180, 240};
    // Each way runs through all five tags and ends on 4, so the next way's first choice, tag 0, is
    // a real change and not a repeat.
    for (const auto& way : ways)
        for (int tag = 0; tag <= 4; ++tag) {
            SCOPED_TRACE(std::string(way.how) + " " + std::to_string(tag));
            way.choose(tag);
            settle(0.2);
            EXPECT_EQ(window.doc->thumbnailSizeTag(), tag);
            EXPECT_EQ(controller->thumbnailHeight(), heights[tag]);
            // The division is between whole numbers, before the conversion to double: 60, 80, 120,
            // 180 and 240 give widths of 80, 106, 160, 240 and 320. The real cell size is then
            // computed from this request.
            const CGSize asked{double(heights[tag] * 4 / 3), double(heights[tag])};
            const CGSize cell = MacCollectionViewItem::computeCellSize(asked);
            const NSSize size = controller->sizeForItemAtIndexPath(grid, nullptr, {0, 0});
            EXPECT_EQ(size.width, cell.width);
            // Whichever way was used, the pop-up, the slider and the mark in the menu must agree,
            // so a control that did not make the choice has to follow it.
            EXPECT_EQ(popup->selectedTag(), tag);
            EXPECT_EQ(slider->doubleValue(), tag);
            EXPECT_EQ(popup->itemAtIndex(tag)->state(), NSControlStateValueOn);
            EXPECT_EQ(controller->selectionIndexSet(), items({4})) << "the selection kept";
            const int strip = controller->filmstripHeight();
            EXPECT_EQ(strip, double(strip));
        }
    EXPECT_EQ(controller->thumbnailSizeOffset(), 2u);
    EXPECT_EQ(MacCollectionViewController::thumbnailHeightForSizeTag(7), 120) << "a foreign tag reads as 2";
    // Size tag 1 asks for 106 × 80.
    popup->selectItemWithTag(1);
    controller->thumbnailSizePressed(popup);
    EXPECT_EQ(controller->thumbnailHeight() * 4 / 3, 106);

    // Tag 5 is the command that hides or shows the thumbnails, placed after the sizes 0 to 4. Its
    // title is read anew at each call, as it changes with the state.
    const auto hideShowTitle = [&] { return popup->menu()->itemWithTag(5)->title(); };
    // grid → filmstrip → viewer only → grid.
    EXPECT_FALSE(viewerShown());
    // A viewer height of 0 is the plain grid state, in which the viewer takes no room.
    EXPECT_EQ(split->viewerHeightConstraint(), 0);
    EXPECT_EQ(hideShowTitle(), localizedString("Hide Thumbs"));
    key(Qt::Key_V);
    EXPECT_TRUE(controller->filmstripMode());
    // In this state the grid is held to the height of one strip and the viewer gets a height above
    // zero.
    EXPECT_EQ(split->gridViewHeightConstraint(), controller->filmstripHeight());
    EXPECT_GT(split->viewerHeightConstraint(), 0);
    screenshot("grid-filmstrip.png");
    controller->hideThumbnailsPicked(nullptr);
    EXPECT_TRUE(controller->hideThumbnails());
    // With the strip gone the viewer takes the full height of the split view.
    EXPECT_EQ(split->viewerHeightConstraint(), split->view()->bounds().size.height);
    EXPECT_TRUE(scroll->isHidden());
    EXPECT_EQ(hideShowTitle(), localizedString("Show Thumbs"));
    EXPECT_EQ(static_cast<NSButton*>(thumbsItem->view())->state(), NSControlStateValueOff);
    screenshot("grid-viewer-only.png");
    controller->viewerToolbarItemPressed(nullptr);
    settle(0.3);
    EXPECT_FALSE(viewerShown());
    EXPECT_FALSE(controller->hideThumbnails()) << "closing the viewer brings back the grid";
    EXPECT_EQ(split->viewerHeightConstraint(), 0);
    EXPECT_EQ(hideShowTitle(), localizedString("Hide Thumbs"));

    // Hiding in the grid state opens the viewer 0.1 s later: the window shows one of the two.
    controller->hideThumbnailsPicked(nullptr);
    settle(0.8); // the viewer opens, then its strip scrolls (animated) to the primary item
    EXPECT_TRUE(viewerShown());
    EXPECT_TRUE(controller->hideThumbnails());
    // A size chosen in viewer-only brings the strip back at the new size, the selection centred.
    popup->selectItemWithTag(3);
    // Tag 3 stands for a height of 180. The size is picked while the strip is hidden, so this one
    // action has to both show the strip and resize it.
    controller->thumbnailSizePressed(popup);
    settle(0.3);
    EXPECT_FALSE(controller->hideThumbnails());
    EXPECT_FALSE(scroll->isHidden());
    EXPECT_EQ(controller->thumbnailHeight(), 180);
    EXPECT_EQ(controller->selectionIndexSet(), items({4}));
    EXPECT_EQ(popup->selectedTag(), 3) << "the pop-up names the size, not the command";
    // The strip scrolls to the primary item with an animation.
    EXPECT_TRUE(lumora::viewer_test::waitFor([&] {
        const NSRect primary = grid->frameForItemAtIndex(4);
        const NSRect visible = grid->visibleRect();
        // Only the horizontal edges matter, as the strip scrolls sideways. The item has to lie
        // wholly between them.
        return primary.origin.x >= visible.origin.x && primary.origin.x + primary.size.width <= visible.origin.x + visible.size.width;
    }, 3)) << "the primary item is in the strip's view";
    screenshot("grid-filmstrip-large.png");
    // Choosing the current filmstrip mode changes nothing.
    controller->setFilmstripMode(true);
    EXPECT_TRUE(controller->filmstripMode());
    // Shift+Ctrl+V as typed: the thumbnails go (the viewer alone), typed again they come back
    // with the selection.
    for (const bool hidden : {true, false}) {
        SCOPED_TRACE(hidden ? "hide" : "show");
        QTest::keyClick(nsWindow, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
        settle(0.3);
        EXPECT_EQ(controller->hideThumbnails(), hidden);
        EXPECT_EQ(scroll->isHidden(), hidden);
        EXPECT_TRUE(viewerShown());
        EXPECT_EQ(hideShowTitle(), localizedString(hidden ? "Show Thumbs" : "Hide Thumbs"));
        EXPECT_EQ(static_cast<NSButton*>(thumbsItem->view())->state(), hidden ? NSControlStateValueOff : NSControlStateValueOn);
        EXPECT_EQ(controller->selectionIndexSet(), items({4}));
        if (hidden) {
            EXPECT_EQ(split->viewerHeightConstraint(), split->view()->bounds().size.height);
        }
    }
    // A tab for a path past the end does nothing.
    sidebar.calls.clear();
    // With 30 photos the last item is 29, so 99 is out of range. The valid call after it must
    // leave the only entry in the list, which shows that this one added nothing.
    controller->openImageInNewTab({0, 99}, true);
    controller->openImageInNewTab({0, 2}, true);
    EXPECT_EQ(sidebar.calls, QStringList{"tab photo 002.jpg front"});
}

// Another photo clicked while the viewer edits: the save prompt comes first; Cancel changes
// nothing; Save selects the new photo and edit mode resumes on it.
TEST_F(GridViewerTest, ChangingPhotoWhileEditingAsksToSaveFirst)
{
    // The editor draws with OpenGL, so a trial context is made before any set-up and the test is
    // skipped on a machine that cannot provide one.
    QOpenGLContext probe;
    if (!probe.create())
        GTEST_SKIP() << "no OpenGL context can be made here";
    // This is a global, so its value is kept and put back at the end for the tests that run later
    // in the same process.
    const bool savedSwitch = gRunningInExtension;
    open(6);
    click(1);
    key(Qt::Key_V);
    ASSERT_TRUE(lumora::viewer_test::waitFor([&] { return shownNumber(*viewer) == number(1); }));
    // Editing counts as ready when the mode is on, no start or stop is in progress and the editor
    // has had its first render notice. The pointers are tested first, since the editor may not
    // exist yet.
    const auto editorReady = [&] {
        PhotoEditingViewController* editor = viewer->photoEditingVC();
        return viewer->editing() && !viewer->inStartStopEditing() && editor && editor->editController()
            && editor->editController()->alreadyReceivedRenderNotification();
    };
    viewer->editToolbarItemPressed(nullptr);
    ASSERT_TRUE(lumora::viewer_test::waitFor(editorReady, 60));
    lumora::viewer_test::brightenEdit(*viewer); // one change, so that leaving asks
    // The prompt's controller can exist without being on screen, so it counts as shown only while
    // something presents it.
    const auto promptShown = [&] {
        return viewer->promptToSaveViewController() && viewer->promptToSaveViewController()->presentingViewController();
    };
    // Both assets are fetched before anything is clicked, so the later checks compare the edited
    // photo with fixed objects and not with whatever the selection has become.
    const auto first = controller->filteredFetchResult()->objectAtIndex(1);
    const auto third = controller->filteredFetchResult()->objectAtIndex(3);

    click(3);
    ASSERT_TRUE(lumora::viewer_test::waitFor(promptShown, 10));
    ASSERT_TRUE(controller->primarySelection());
    EXPECT_EQ(controller->primarySelection()->item, 1) << "nothing changes before the answer";
    EXPECT_EQ(controller->selectionIndexSet(), items({1}));
    clickWidget(viewer->promptToSaveViewController()->cancelButton());
    // Cancelling has two ends, the prompt going away and the viewer finishing its change of mode,
    // and both must be reached before the state is checked.
    ASSERT_TRUE(lumora::viewer_test::waitFor([&] { return !viewer->inStartStopEditing() && !promptShown(); }, 30));
    // Edit mode resumes 0.2 s after a photo change, so this longer pause would reveal a switch
    // that happened in spite of Cancel.
    settle(0.5);
    EXPECT_TRUE(viewer->editing());
    EXPECT_EQ(viewer->currentEditedAsset(), first);
    ASSERT_TRUE(controller->primarySelection());
    EXPECT_EQ(controller->primarySelection()->item, 1);
    EXPECT_EQ(controller->selectionIndexSet(), items({1}));

    // Cancel left the edit unsaved, so the same click has to bring up the prompt a second time.
    click(3);
    ASSERT_TRUE(lumora::viewer_test::waitFor(promptShown, 10));
    clickWidget(viewer->promptToSaveViewController()->saveButton());
    // The selection moves after the save is done, so it is waited for. Its change is what shows
    // that the answer was carried out.
    ASSERT_TRUE(lumora::viewer_test::waitFor(
        [&] { return controller->primarySelection() && controller->primarySelection()->item == 3; }, 30));
    EXPECT_EQ(controller->selectionIndexSet(), items({3}));
    // Edit mode comes back 0.2 s later, on the new photo.
    ASSERT_TRUE(lumora::viewer_test::waitFor([&] { return editorReady() && viewer->currentEditedAsset() == third; }, 60));
    EXPECT_FALSE(promptShown());
    screenshot("grid-editing-resumed.png");
    // Edit mode is left and its end waited for, so that `TearDown` does not destroy the viewer in
    // the middle of an editing session.
    viewer->startStopEditing(false, true, false, {});
    lumora::viewer_test::waitFor([&] { return !viewer->editing() && !viewer->inStartStopEditing(); }, 20);
    gRunningInExtension = savedSwitch;
}
