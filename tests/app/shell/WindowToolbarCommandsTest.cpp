// The window controller's toolbar items, task indicator, menu validation, own commands and
// adjustment clipboard: the real window under Xvfb where the toolbar matters, doubles for the
// parts elsewhere.
#include "tests/app/shell/WindowDoubles.h"
#include "tests/platform/appkit/ControlClicks.h"

#include "LumoraExtension/library/BackgroundTask.h"
#include "LumoraExtension/library/BackgroundTaskManager.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/Thumbnailer.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/ToneAdjustment.h"
#include "LumoraExtension/render/AutoEnhanceAdjustment.h"
#include "app/browser/CommonBrowserController.h"
#include "app/shell/DocumentController.h"
#include "app/shell/DocumentWindow.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSToolbarItem.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/graphics/NSColor.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumora::test;

namespace {

// Runs Qt events and the dispatch main queue in turn, because work done by one can queue work for
// the other. A single pass could stop with a follow-up still pending, so the default is five
// rounds. It doesn't wait for time to pass, so timers and animations need waitForSlide.
void settle(int rounds = 5)
{
    for (int i = 0; i < rounds; ++i) {
        QApplication::processEvents();
        dispatch_main_queue_drain();
    }
}

// Null for a missing item and also for an item whose view is not a button, so tests assert the
// result before they dereference it.
NSButton* buttonOf(NSToolbarItem* item) { return item ? dynamic_cast<NSButton*>(item->view()) : nullptr; }

// Stands in for the senders of notifications. The object is the sender that observers can filter
// on: the tests pass the controller, a window, or null where no particular sender is meant.
struct Posted {
    static void post(const QString& name, const void* object, const QVariantMap& info = {})
    {
        NSNotificationCenter::defaultCenter().postNotificationName(name, object, info);
    }
};

/// The real browser window, shown.
class RealWindowTest : public ::testing::Test {
protected:
    // Needs a real X server, since the toolbar is only exercised in an exposed window. On any
    // other platform plugin the skip leaves this method early with controller still null. TearDown
    // runs even then, so it has to cope with that.
    void SetUp() override
    {
        NSApplication::sharedApplication();
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs a display (run under Xvfb)";
        // An empty builder makes the controller load its real window instead of the doubles that
        // WindowCommandsTest installs.
        DocumentController::setWindowBuilder({});
        controller = DocumentController::newForFileBrowser(true);
        ASSERT_TRUE(controller->loadNibForFileBrowser(true, false));
        controller->open(false);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
        settle();
    }
    // The task manager is shared by the whole process, so its list is emptied here; otherwise a
    // task from one test would show in the next window's indicator. The settle after the reset
    // handles events and blocks that closing the window left queued.
    void TearDown() override
    {
        BackgroundTaskManager::sharedBGTaskManager().setTasks({});
        controller.reset();
        settle();
    }
    /// Waits out the 0.3 s slide of the sidebar or the info panel.
    void waitForSlide() { QTest::qWait(450), settle(); }

    std::shared_ptr<DocumentController> controller;
};

} // namespace

TEST_F(RealWindowTest, TheThreeItemsAreAdoptedAndFollowTheSheets)
{
    // The items exist by now because SetUp has loaded and opened the window. The pointers are
    // fetched once, and the same items are then followed through each state change below.
    NSToolbarItem* browser = controller->browserToolbarItem();
    NSToolbarItem* info = controller->infoToolbarItem();
    NSToolbarItem* tasks = controller->backgroundTasksToolbarItem();
    ASSERT_TRUE(browser && info && tasks);
    const struct {
        NSToolbarItem* item;
        const char* action;
    } adopted[] = {{browser, "showHideBrowser:"}, {info, "showHideInfo:"}, {tasks, "showHideBackgroundTasks:"}};
    // The target is the controller's command responder, not the controller itself. That is the
    // same object that ends the window's responder chain, so buttons and menu commands arrive at
    // one place.
    for (const auto& c : adopted) {
        EXPECT_EQ(c.item->target(), controller->commandResponder()) << c.action;
        EXPECT_EQ(c.item->action(), SEL(c.action));
    }
    // A fresh tasks item shows the idle image.
    ASSERT_TRUE(buttonOf(tasks));
    ASSERT_TRUE(controller->backgroundImageWhenEmpty());
    // Compares image pointers, not pixels: the button must hold the very image the controller
    // keeps for the idle state.
    EXPECT_EQ(buttonOf(tasks)->image(), controller->backgroundImageWhenEmpty());

    // Sidebar and info panel shown: both buttons pressed.
    Posted::post(kToolbarShouldUpdateNotification, controller.get());
    // Enabled flags and button states are refreshed by validation, which the update notification
    // above triggers, so they are read only after it.
    EXPECT_TRUE(browser->isEnabled());
    EXPECT_EQ(buttonOf(browser)->state(), NSControlStateValueOn);
    EXPECT_EQ(buttonOf(info)->state(), NSControlStateValueOn);

    // A sheet on the window: every item validates as disabled while it runs.
    NSWindow sheet(NSMakeRect(0, 0, 300, 120));
    // The test posts the modal notification by hand after beginning the sheet. The controller's
    // flag follows that notification, and the sender must be the controller's own window for it to
    // count.
    controller->window()->beginSheet(&sheet);
    Posted::post(QStringLiteral("entering modal state"), controller->window());
    EXPECT_TRUE(controller->inModalState());
    // The items are revalidated by an explicit update here, unlike at the end of the sheet. The
    // tasks item is asked through validateToolbarItem directly, so its answer is checked rather
    // than its enabled flag.
    Posted::post(kToolbarShouldUpdateNotification, controller.get());
    EXPECT_FALSE(browser->isEnabled());
    EXPECT_FALSE(info->isEnabled());
    EXPECT_FALSE(controller->validateToolbarItem(tasks));
    // Another window's sheet ending changes nothing here.
    NSWindow other;
    // The sender is a window the controller does not own, so the flag must stay set; clearing it
    // would enable the items under a sheet that is still running.
    Posted::post(QStringLiteral("exiting modal state"), &other);
    EXPECT_TRUE(controller->inModalState());
    // When it ends the browser and info items come back at once, without another update.
    controller->window()->endSheet(&sheet);
    Posted::post(QStringLiteral("exiting modal state"), controller->window());
    EXPECT_FALSE(controller->inModalState());
    EXPECT_TRUE(browser->isEnabled());
    EXPECT_TRUE(info->isEnabled());
    EXPECT_TRUE(controller->validateToolbarItem(tasks));
}

TEST_F(RealWindowTest, ClickingTheBrowserButtonHidesTheSidebarAndRetitlesTheMenu)
{
    NSToolbarItem* browser = controller->browserToolbarItem();
    ASSERT_TRUE(buttonOf(browser));
    // The plain title is only a starting value. Validation overwrites it with Hide or Show
    // according to whether the sidebar is visible at that moment.
    NSMenuItem menuItem(QStringLiteral("Browser"), SEL("showHideBrowser:"));
    EXPECT_TRUE(controller->validateMenuItem(&menuItem));
    EXPECT_EQ(menuItem.title(), QStringLiteral("Hide Browser"));

    clickWidget(buttonOf(browser));
    // The button's state is settled when the animation ends, so checking straight after the click
    // would be too early.
    waitForSlide();
    EXPECT_FALSE(controller->browserCurrentlyShown());
    EXPECT_EQ(buttonOf(browser)->state(), NSControlStateValueOff) << "the slide's end revalidated the item";
    EXPECT_TRUE(controller->validateMenuItem(&menuItem));
    EXPECT_EQ(menuItem.title(), QStringLiteral("Show Browser"));

    // The menu command reaches the controller through the window's responder chain.
    EXPECT_TRUE(NSApplication::sharedApplication()->sendAction(SEL("showHideBrowser:"), controller->commandResponder(), nullptr));
    waitForSlide();
    EXPECT_TRUE(controller->browserCurrentlyShown());
    NSResponder* last = controller->window();
    // Follows nextResponder until it is null. The object reached there must be the command
    // responder, so commands that no view or window handles still arrive at the controller.
    while (last->nextResponder())
        last = last->nextResponder();
    EXPECT_EQ(last, controller->commandResponder());
}

TEST_F(RealWindowTest, ARemovedInfoItemIsForgottenAndValidationActsOnNothing)
{
    ASSERT_TRUE(controller->infoToolbarItem());
    // The removal is announced by identifier in the notification's info, not by item pointer. Only
    // the info item may be dropped, which is why the browser item is checked as well.
    Posted::post(kToolbarItemRemovedNotification, controller.get(),
                 {{kToolbarItemAddedIdentifierKey, QStringLiteral("Info Toolbar Item")}});
    EXPECT_EQ(controller->infoToolbarItem(), nullptr);
    EXPECT_NE(controller->browserToolbarItem(), nullptr);
    // Runs validation while the info item is null: the controller must skip it rather than
    // dereference it. The direct call two lines below does the same with a null notification.
    Posted::post(kToolbarShouldUpdateNotification, controller.get());
    Posted::post(kToolbarShouldUpdateNotification, nullptr); // another window's: ignored
    controller->toolbarShouldUpdateNotification(nullptr);
    // Other identifiers are not the controller's.
    NSToolbarItem foreign(QStringLiteral("Filter Toolbar Item"));
    // An item with an identifier the controller does not know validates as disabled, even though
    // it was never part of this window's toolbar.
    EXPECT_FALSE(controller->validateToolbarItem(&foreign));
}

TEST_F(RealWindowTest, TheTaskIndicatorShowsSpinnerPieOrEmpty)
{
    // The button stays the same throughout and only its image is replaced, so one pointer serves
    // all three states.
    NSButton* button = buttonOf(controller->backgroundTasksToolbarItem());
    ASSERT_TRUE(button);
    BackgroundTaskManager& manager = BackgroundTaskManager::sharedBGTaskManager();
    auto task = BackgroundTask::taskWithName(QStringLiteral("Thumbnails"));
    // Total equal to remaining means a running task with 0 of 100 done. A pie would be empty at
    // that point, so the spinner is shown instead.
    task->setTotal(100);
    task->setRemaining(100);
    task->setRunning(true);
    manager.setTasks({task});
    // Changing the task or the manager's list is followed by this post each time, which makes the
    // indicator choose its image again. The sender is null because the manager serves every
    // window.
    const auto update = [] { Posted::post(kBackgroundTaskUpdatedNotification, nullptr); };

    update(); // just started, nothing done
    ASSERT_TRUE(controller->backgroundImageSpinner());
    EXPECT_EQ(button->image(), controller->backgroundImageSpinner());

    // With 75 of 100 remaining, a quarter is done and a pie replaces the spinner. The pie is drawn
    // for the figure, so the test can only say which images it is not, and check its size of 20 by
    // 14 points.
    task->setRemaining(75);
    update();
    EXPECT_NE(button->image(), controller->backgroundImageSpinner());
    EXPECT_NE(button->image(), controller->backgroundImageWhenEmpty());
    ASSERT_TRUE(button->image());
    EXPECT_EQ(button->image()->size().width, 20);
    EXPECT_EQ(button->image()->size().height, 14);

    // With no tasks left the indicator returns to the idle image instead of keeping the last pie.
    manager.setTasks({});
    update();
    EXPECT_EQ(button->image(), controller->backgroundImageWhenEmpty());
}

TEST(WindowTaskPie, AQuarterFromTheTopMatchesOneDrawnHere)
{
    // At scale 4 the 20 by 14 point image becomes 80 by 56 pixels, enough to compare shapes
    // without edge pixels dominating the result.
    const double scale = 4;
    const auto image = DocumentController::backgroundTasksPieImage(0.25, scale);
    ASSERT_TRUE(image && image->isValid());
    const QImage drawn = image->qtImage(scale).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(drawn.size(), QSize(80, 56));

    // The reference: the slice's disc (diameter d − 2 inside the ring's square, moved by one
    // pixel) from 12 o'clock to 3 o'clock.
    const double d = 54;
    const QRectF disc((80 - d) / 2 + 1, (56 - d) / 2 + 1, d - 2, d - 2);
    QImage reference(80, 56, QImage::Format_ARGB32);
    reference.fill(Qt::transparent);
    {
        QPainter painter(&reference);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        // Angles are in sixteenths of a degree, so 90 * 16 is a quarter turn. Going
        // counter-clockwise from 3 o'clock to 12 covers the same area as a progress slice going
        // clockwise from 12 to 3.
        painter.drawPie(disc, 0, 90 * 16); // Qt's angles: 0 at 3 o'clock, counter-clockwise
    }
    // Compare inside the disc only, where the ring does not reach.
    const QPointF centre = disc.center();
    // The radius of 26 less one point of ring (4 pixels) and one spare pixel leaves 21.
    const double inner = disc.width() / 2 - scale - 1;
    int both = 0, either = 0;
    for (int y = 0; y < 56; ++y)
        for (int x = 0; x < 80; ++x) {
            // Half a pixel is added so that the distance is measured from the pixel's middle, not
            // its corner.
            if (QLineF(centre, QPointF(x + 0.5, y + 0.5)).length() > inner)
                continue;
            // Pixels more than half opaque count as covered. The quotient of both over either is
            // the overlap of the two shapes: 1 for identical ones, falling for a slice that is
            // shifted, turned or of the wrong size.
            const bool a = qAlpha(drawn.pixel(x, y)) > 128;
            const bool b = qAlpha(reference.pixel(x, y)) > 128;
            both += a && b;
            either += a || b;
        }
    // Guards the division below, and fails clearly if neither image has anything drawn inside the
    // disc.
    ASSERT_GT(either, 0);
    EXPECT_GT(double(both) / either, 0.93) << both << " of " << either;
    // The ring is stroked: its leftmost point is covered, the centre-left inside is not.
    EXPECT_GT(qAlpha(drawn.pixel(int((80 - d) / 2 + 1), 28)), 128);
    // The point (30, 38) lies in the lower left of the disc, about 14 pixels from the centre. It
    // is well inside the ring and outside the upper right quarter, so it must stay nearly
    // transparent.
    EXPECT_LT(qAlpha(drawn.pixel(int(centre.x()) - 10, int(centre.y()) + 10)), 64);
    // Drawn in the named colour.
    const QColor fill = drawn.pixelColor(int(centre.x()) + 8, int(centre.y()) - 8);
    const NSColorPtr named = NSColor::colorNamed(QStringLiteral("tasksPieColor"));
    ASSERT_TRUE(named);
    // Allows 3 steps out of 255 for rounding when the colour is drawn and the image converted.
    EXPECT_NEAR(fill.red(), named->qtColor().red(), 3);
    // Nothing done and a bad figure draw only the ring.
    for (const double p : {0.0, std::nan("")}) {
        // Samples the same point that was filled at 0.25. NaN compares false with every number, so
        // a range check alone can let it through to the angle computation.
        const QImage empty = DocumentController::backgroundTasksPieImage(p, scale)->qtImage(scale).convertToFormat(QImage::Format_ARGB32);
        EXPECT_LT(qAlpha(empty.pixel(int(centre.x()) + 8, int(centre.y()) - 8)), 16) << p;
    }
}

// Menu validation and the commands the controller handles itself, on doubles.
namespace {

// A viewer whose answers are set by the test and whose calls are counted. Whether it is editing
// comes from ViewerDouble. A paste records only the number of adjustments and the replace flag,
// which is enough to tell whether and how it was called.
struct CommandViewer : ViewerDouble {
    bool hotPixels = false;
    int toggles = 0;
    bool canPaste = false;
    QList<std::shared_ptr<Adjustment>> copied;
    QList<std::pair<int, bool>> pasted;
    bool showingHotPixels() const override { return hotPixels; }
    void toggleHotPixels() override { ++toggles; }
    QList<std::shared_ptr<Adjustment>> copyAdjustments() const override { return copied; }
    bool canPasteAdjustments() const override { return canPaste; }
    void pasteAdjustments(const QList<std::shared_ptr<Adjustment>>& adjustments, bool replace) override
    {
        pasted.append({int(adjustments.size()), replace});
    }
};

// The viewer toggle is recorded here because the controller hands that command to the grid. A null
// primary means that no photo is selected.
struct CommandGrid : GridDouble {
    QStringList toggles;
    std::shared_ptr<PHAsset> primary;
    void viewerToolbarItemPressed(NSObject*) override { toggles << QStringLiteral("viewer"); }
    std::shared_ptr<PHAsset> primarySelectionAsset() const override { return primary; }
};

// Pairs the enabled answer with the resulting title so a case table can compare both at once. The
// stream operator below lets a failed comparison print them in readable form.
struct Validation {
    bool enabled;
    QString title;
    bool operator==(const Validation&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Validation& v)
{
    return out << (v.enabled ? "enabled" : "disabled") << " \"" << v.title.toStdString() << '"';
}

class WindowCommandsTest : public ::testing::Test {
protected:
    // The builder replaces the real window with a bare one and hands the controller pointers to
    // this fixture's doubles, so the tests run without a display. The lambda captures this, so it
    // must not stay installed after the fixture is gone; TearDown clears it.
    void SetUp() override
    {
        NSApplication::sharedApplication();
        DocumentController::setWindowBuilder([this](DocumentController&, DocumentController::WindowParts& parts) {
            parts.window = new DocumentWindow(NSMakeRect(100, 100, 800, 600));
            auto* side = new NSView(NSMakeRect(0, 0, 250, 600));
            parts.window->contentView()->addSubview(side);
            // The parts take raw pointers, so the fixture keeps both constraints alive through
            // shared pointers. Their constants describe what is visible: a leading constant of 0
            // is a shown sidebar, and a trailing constant of -300 is a hidden info panel.
            leading = std::make_shared<NSLayoutConstraint>(side, NSLayoutAttributeLeading, NSLayoutRelationEqual, nullptr,
                                                           NSLayoutAttributeNotAnAttribute, 1, 0);
            trailing = std::make_shared<NSLayoutConstraint>(side, NSLayoutAttributeTrailing, NSLayoutRelationEqual, nullptr,
                                                            NSLayoutAttributeNotAnAttribute, 1, infoShown ? 0 : -300);
            parts.browserLeadingConstraint = leading.get();
            parts.infoTrailingConstraint = trailing.get();
            parts.fileBrowserController = &sidebar;
            parts.fileBrowserResponder = &sidebarResponder;
            parts.viewerEditViewController = &viewer;
            parts.collectionViewController = &grid;
            parts.collectionViewResponder = &gridResponder;
            return true;
        });
        // Removed before and after each test: a stored size would otherwise change the check mark
        // test, and that test writes the key itself.
        NSUserDefaults::standardUserDefaults().removeObjectForKey(kPreviewSizeDefaultsKey);
    }
    // The controller goes first, while the doubles it points to still exist.
    void TearDown() override
    {
        controller.reset();
        DocumentController::setWindowBuilder({});
        NSUserDefaults::standardUserDefaults().removeObjectForKey(kPreviewSizeDefaultsKey);
    }
    // The file URL is set before loading, because the window is set up as a single-file one from
    // it. The assertion is in a helper, so a failure leaves only open and not the calling test.
    // Calling it again replaces the controller but keeps the doubles and their settings.
    void open(bool singleFile)
    {
        controller = DocumentController::newForFileBrowser(true);
        if (singleFile)
            controller->setFileURLToEdit(QUrl::fromLocalFile(QStringLiteral("/tmp/absent.jpg")));
        ASSERT_TRUE(controller->loadNibForFileBrowser(true, false));
    }
    // Uses a new item for each call, so the title shows what this validation did. If it is still
    // "Item", validation left it alone.
    Validation validate(const char* action, long tag = 0)
    {
        NSMenuItem item(QStringLiteral("Item"), SEL(action));
        item.setTag(tag);
        const bool enabled = controller->validateMenuItem(&item);
        return {enabled, item.title()};
    }

    bool infoShown = false;
    std::shared_ptr<NSLayoutConstraint> leading;
    std::shared_ptr<NSLayoutConstraint> trailing;
    SidebarDouble sidebar;
    QStringList commands;
    // Each recorder answers only the actions listed for it and appends its label and the action to
    // the shared list. One list for both keeps the order and shows who got the command, as in
    // "sidebar goBack:".
    CommandRecorder sidebarResponder{{QStringLiteral("goBack:")}, &commands, QStringLiteral("sidebar")};
    CommandRecorder gridResponder{{QStringLiteral("hideThumbnailsPicked:"), QStringLiteral("sortChanged:"),
                                   QStringLiteral("rebuildThumbnails:")},
                                  &commands, QStringLiteral("grid")};
    CommandViewer viewer;
    CommandGrid grid;
    std::shared_ptr<DocumentController> controller;
};

} // namespace

TEST_F(WindowCommandsTest, MenuItemsTakeTheirTitlesAndStatesFromTheWindow)
{
    // Single-file windows disable the sidebar and info commands but still title them by
    // visibility. The hot pixel command is enabled by editing and titled by whether the pixels are
    // shown, so the two are varied separately.
    const struct {
        const char* name;
        bool singleFile, editing, hotPixels;
        const char* action;
        Validation expected;
    } cases[] = {
        {"browser shown", false, false, false, "showHideBrowser:", {true, "Hide Browser"}},
        {"info hidden", false, false, false, "showHideInfo:", {true, "Show Info"}},
        {"single-file browser", true, false, false, "showHideBrowser:", {false, "Hide Browser"}},
        {"single-file info", true, false, false, "showHideInfo:", {false, "Show Info"}},
        {"hot pixels, browsing", false, false, false, "showHideHotPixels:", {false, "Show Hot / Cold Pixels"}},
        {"hot pixels, editing", false, true, false, "showHideHotPixels:", {true, "Show Hot / Cold Pixels"}},
        {"hot pixels shown", false, true, true, "showHideHotPixels:", {true, "Hide Hot / Cold Pixels"}},
        {"nobody's action", false, false, false, "frobnicate:", {false, "Item"}},
    };
    for (const auto& c : cases) {
        open(c.singleFile);
        // The viewer outlives the reopened controller, so both flags are set for every case rather
        // than left over from the one before.
        viewer.isEditing = c.editing;
        viewer.hotPixels = c.hotPixels;
        EXPECT_EQ(validate(c.action), c.expected) << c.name;
    }
}

TEST_F(WindowCommandsTest, ThePreviewSizeCheckMarkFollowsTheDefault)
{
    open(false);
    NSUserDefaults::standardUserDefaults().setInteger(1, kPreviewSizeDefaultsKey);
    QList<NSControlStateValue> states;
    // With the default at 1, only the second of the tags 0 to 3 may be checked. Each item is
    // enabled whether it is checked or not.
    for (long tag = 0; tag < 4; ++tag) {
        NSMenuItem item(QStringLiteral("Size"), SEL("changePreviewSize:"));
        item.setTag(tag);
        EXPECT_TRUE(controller->validateMenuItem(&item));
        states << item.state();
    }
    EXPECT_EQ(states, (QList<NSControlStateValue>{NSControlStateValueOff, NSControlStateValueOn, NSControlStateValueOff,
                                                   NSControlStateValueOff}));
    // Choosing another writes its tag.
    NSMenuItem chosen(QStringLiteral("Large"), SEL("changePreviewSize:"));
    chosen.setTag(3);
    // The chosen item is passed as the sender because its tag is the value to store, here 3 in
    // place of 1.
    EXPECT_TRUE(NSApplication::sharedApplication()->sendAction(SEL("changePreviewSize:"), controller->commandResponder(), &chosen));
    EXPECT_EQ(NSUserDefaults::standardUserDefaults().integerForKey(kPreviewSizeDefaultsKey), 3);
}

TEST_F(WindowCommandsTest, OwnCommandsReachViewerAndGrid)
{
    open(false);
    // Hot pixels only toggle while the viewer edits.
    controller->showHideHotPixels(nullptr);
    EXPECT_EQ(viewer.toggles, 0);
    viewer.isEditing = true;
    controller->showHideHotPixels(nullptr);
    EXPECT_EQ(viewer.toggles, 1);

    controller->toggleViewer(nullptr);
    EXPECT_EQ(grid.toggles, QStringList{QStringLiteral("viewer")});
    // The toggle is translated on the way: the grid responder receives hideThumbnailsPicked:,
    // while sortChanged: is passed on under its own name.
    controller->toggleThumbnails(nullptr);
    controller->sortChanged(nullptr);
    EXPECT_EQ(commands, (QStringList{QStringLiteral("grid hideThumbnailsPicked:"), QStringLiteral("grid sortChanged:")}));
    // Other commands go to the part that answers them; the grid validates its own.
    commands.clear();
    // The return value tells whether some part took the command. An unknown one returns false and
    // leaves no entry, so the list compared below holds just the sidebar's.
    EXPECT_TRUE(controller->commonCommandDispatch(SEL("goBack:"), nullptr));
    EXPECT_FALSE(controller->commonCommandDispatch(SEL("frobnicate:"), nullptr));
    EXPECT_EQ(commands, QStringList{QStringLiteral("sidebar goBack:")});
}

TEST_F(WindowCommandsTest, TheEditedAssetIsTheViewersOnlyWhileEditing)
{
    open(false);
    // The viewer double isn't editing here, so there is no asset and its adjustment data is empty.
    EXPECT_EQ(controller->currentlyEditedAsset(), nullptr);
    EXPECT_TRUE(controller->currentlyEditedAssetAdjustmentData().isEmpty());
}

// Adjustments --------------------------------------------------------------------------------------

namespace {

std::shared_ptr<ToneAdjustment> tone(double exposure, bool applied)
{
    auto adjustment = std::make_shared<ToneAdjustment>();
    adjustment->setExposure(exposure);
    adjustment->setApplied(applied);
    return adjustment;
}

// Archives through a real EditModel, so the cases below decode data in the format the model writes
// instead of hand-made bytes.
QByteArray dataOf(const QList<AdjustmentPtr>& adjustments)
{
    auto model = std::make_shared<EditModel>(QUrl::fromLocalFile(QStringLiteral("/photos/a.jpg")));
    model->setAdjustments(adjustments);
    return model->adjustmentData();
}

} // namespace

TEST(WindowAdjustmentClipboard, OnlyAppliedAdjustmentsThatAllowTheClipboardAreCopied)
{
    auto enhance = std::make_shared<AutoEnhanceAdjustment>();
    enhance->setApplied(true);
    // A precondition for the table: if this kind allowed the clipboard, the cases that expect it
    // to be dropped would test nothing. It is set as applied so that refusal is the only reason
    // for leaving it out.
    ASSERT_FALSE(enhance->canBeAddedToPresetOrClipboard());
    const struct {
        const char* name;
        QByteArray data;
        int expected;
    } cases[] = {
        {"applied kept, unapplied dropped", dataOf({tone(0.5, true), tone(0, false)}), 1},
        {"the automatic enhancement refuses", dataOf({enhance, tone(0.7, true)}), 1},
        {"only refusing and unapplied", dataOf({enhance, tone(0.1, false)}), 0},
        {"unreadable data", QByteArray("not an archive"), 0},
    };
    for (const auto& c : cases) {
        int calls = 0;
        QList<std::shared_ptr<Adjustment>> got;
        // The block writes to locals by reference and the results are read right after the call,
        // so the test relies on the block running before the function returns.
        DocumentController::adjustmentDataToAdjustments(c.data, [&](const QList<std::shared_ptr<Adjustment>>& list) {
            ++calls;
            got = list;
        });
        EXPECT_EQ(calls, 1) << c.name << ": the block is called even for nothing";
        ASSERT_EQ(got.size(), c.expected) << c.name;
        for (const auto& adjustment : got)
            EXPECT_TRUE(adjustment->applied() && adjustment->canBeAddedToPresetOrClipboard()) << c.name;
    }
}

TEST_F(WindowCommandsTest, CopyAndPasteGoThroughViewerOrGrid)
{
    open(false);
    int calls = 0;
    // Starts at -1 so that a block called with an empty list, which gives 0, differs from a block
    // never called.
    int count = -1;
    const auto record = [&](const QList<std::shared_ptr<Adjustment>>& list) { ++calls, count = int(list.size()); };
    // No edit and no primary photo: nothing, not even the block.
    controller->copyAdjustmentsWithCompletionHandler(record);
    EXPECT_EQ(calls, 0);
    // A primary photo never edited: its (empty) stored adjustments.
    grid.primary = PHURLAsset::assetWithURL(QUrl::fromLocalFile(QStringLiteral("/nonexistent/photo.jpg")));
    controller->copyAdjustmentsWithCompletionHandler(record);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(count, 0);
    // While editing, the viewer's adjustments at once, not the stored ones.
    viewer.isEditing = true;
    viewer.copied = {tone(0.2, true), tone(0.3, true)};
    controller->copyAdjustmentsWithCompletionHandler(record);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(count, 2);

    // Pasting needs a viewer that can take them.
    controller->pasteAdjustments(viewer.copied, true);
    EXPECT_TRUE(viewer.pasted.isEmpty());
    viewer.canPaste = true;
    controller->pasteAdjustments(viewer.copied, true);
    EXPECT_EQ(viewer.pasted, (QList<std::pair<int, bool>>{{2, true}}));
}
