// The task popover as a person sees it: real tasks of the shared manager in a shown popover,
// their rows' texts and colours, and clicks on the pause and cancel buttons.
#include "LumoraExtension/browser/BackgroundTaskViewController.h"
#include "LumoraExtension/browser/TableCellViewButton.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/BackgroundIndexingTask.h"
#include "LumoraExtension/library/BackgroundTask.h"
#include "LumoraExtension/library/BackgroundTaskManager.h"
#include "LumoraExtension/shell/ThemeManager.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSPopover.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindow.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/graphics/NSColor.h"
#include "tests/LumoraExtension/browser/PopoverTestSupport.h"

#include <QDir>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Gives each test an empty task list and a popover open beside a view in a shown window. The
// helpers read cells by column and row: column 0 holds the task's name, 1 its current item or
// state, 2 a text with the remaining count, 3 the pause button and 4 the cancel button.
class TaskPopoverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The manager is shared by the whole process, so tasks left by an earlier test would show
        // up as extra rows.
        manager().setTasks({});
        window = new NSWindow(NSMakeRect(100, 100, 600, 300));
        anchor = new NSView(NSMakeRect(20, 240, 40, 30));
        window->contentView()->addSubview(anchor);
        window->makeKeyAndOrderFront(nullptr);
        // A failed assertion here ends SetUp and skips the test body, but TearDown still runs; it
        // copes with a controller that was never made.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        controller = std::make_unique<BackgroundTaskViewController>();
        // Called by hand because the controller is constructed directly here.
        controller->awakeFromNib();
        controller->popover()->setAnimates(false);
        controller->popover()->showRelativeToRect(anchor->bounds(), anchor, NSRectEdgeMinY);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->view()->window()));
        QTest::qWait(50);
    }
    void TearDown() override
    {
        // The controller goes before the window, since its popover is shown against the anchor
        // view inside that window.
        controller.reset();
        delete window;
        manager().setTasks({});
    }
    static BackgroundTaskManager& manager() { return BackgroundTaskManager::sharedBGTaskManager(); }
    // Makes a task with all ten items still to do. It is not registered; each test decides when
    // and in which order that happens.
    BackgroundTaskPtr task(const QString& name)
    {
        auto made = BackgroundTask::taskWithName(name);
        made->setTotal(10);
        made->setRemaining(10);
        return made;
    }
    QString text(long column, long row) const
    {
        auto* cell = dynamic_cast<NSTableCellView*>(controller->tableView()->viewAtColumn(column, row, true));
        // The marker keeps a missing cell or text field apart from a cell whose text is empty.
        return cell && cell->textField() ? cell->textField()->stringValue() : QStringLiteral("<none>");
    }
    QColor textColor(long column, long row) const
    {
        auto* cell = dynamic_cast<NSTableCellView*>(controller->tableView()->viewAtColumn(column, row, true));
        return cell && cell->textField() && cell->textField()->textColor()
            ? cell->textField()->textColor()->qtColor()
            : QColor();
    }
    NSButton* button(long column, long row) const
    {
        auto* cell
            = dynamic_cast<TableCellViewButton*>(controller->tableView()->viewAtColumn(column, row, true));
        // Null when the cell is missing or is of another kind; click() reports that as a failure.
        return cell ? cell->button() : nullptr;
    }
    static void click(NSButton* target)
    {
        // The assertion leaves only this helper, not the calling test, which goes on with its next
        // line.
        ASSERT_TRUE(target);
        lumora::test::clickWidget(target);
        // Runs the blocks the click queued on the main queue, so that the checks that follow see
        // their effects.
        dispatch_main_queue_drain();
    }

    NSWindow* window = nullptr;
    NSView* anchor = nullptr;
    std::unique_ptr<BackgroundTaskViewController> controller;
};

TEST_F(TaskPopoverTest, RowsFollowTheManagersList)
{
    EXPECT_TRUE(controller->popover()->isShown());
    EXPECT_EQ(controller->tableView()->numberOfRows(), 0);

    const BackgroundTaskPtr rating = task("Ratings");
    manager().registerBackgroundTask(rating);
    const BackgroundTaskPtr export_ = task("Export");
    export_->setRemaining(7);
    export_->setCurrentItem("IMG_0001.CR2");
    manager().registerBackgroundTask(export_);
    // The rows are compared only after the main queue has run what the two registrations queued on
    // it.
    dispatch_main_queue_drain();

    ASSERT_EQ(controller->tableView()->numberOfRows(), 2);
    EXPECT_EQ(text(0, 0), "Ratings");
    EXPECT_EQ(text(1, 0), "Waiting"); // no current item yet
    EXPECT_EQ(text(1, 1), "IMG_0001.CR2");
    // Only the number is looked for, so the wording around it may change.
    EXPECT_TRUE(text(2, 1).contains("7")) << qPrintable(text(2, 1));
    EXPECT_EQ(textColor(0, 1), QColor(Qt::white));
    EXPECT_EQ(button(3, 0)->image(), BackgroundTaskViewController::buttonImageNamed("background_pause"));
    EXPECT_EQ(button(4, 0)->image(), BackgroundTaskViewController::buttonImageNamed("background_cancel"));

    // The popover's picture: two rows with their buttons.
    const QImage shot = controller->view()->grab().toImage();
    // Saved for a person to look at; the test itself requires only that the grab produced an
    // image.
    shot.save(QDir::tempPath() + "/task-popover.png");
    EXPECT_FALSE(shot.isNull());
}

TEST_F(TaskPopoverTest, PauseSwitchesImageAndColourAndResumes)
{
    const BackgroundTaskPtr only = task("Flags");
    manager().registerBackgroundTask(only);
    dispatch_main_queue_drain();
    // The lone task must be running already, otherwise the click below would not be testing a
    // pause.
    ASSERT_TRUE(only->running());

    // The same button pauses and resumes. It is looked up again for each check, so a cell replaced
    // by an update does no harm.
    click(button(3, 0));
    EXPECT_TRUE(only->suspended());
    EXPECT_EQ(button(3, 0)->image(), BackgroundTaskViewController::buttonImageNamed("background_resume"));
    // Taken from the theme rather than written out, so the test follows a change of the theme's
    // colour.
    const QColor paused
        = ThemeManager::sharedThemeManager().colorForKey("Background Tasks Paused Text Color")->qtColor();
    EXPECT_EQ(textColor(0, 0), paused);
    EXPECT_EQ(text(1, 0), localizedString("Item Name Suspended"));

    click(button(3, 0));
    EXPECT_FALSE(only->suspended());
    EXPECT_EQ(button(3, 0)->image(), BackgroundTaskViewController::buttonImageNamed("background_pause"));
    EXPECT_EQ(textColor(0, 0), QColor(Qt::white));
}

TEST_F(TaskPopoverTest, IndexingHasNeitherPauseNorCancel)
{
    auto indexing = std::make_shared<BackgroundIndexingTask>(
        "Indexing", QList<std::shared_ptr<PHAsset>> {}, nullptr, nullptr, "collection", "indexer", false, 0);
    // Setting the list directly does not refresh the table, so the controller is told by hand on
    // the next line.
    manager().setTasks({ indexing });
    controller->backgroundTaskUpdated({});
    ASSERT_EQ(controller->tableView()->numberOfRows(), 1);
    EXPECT_FALSE(button(3, 0)->image());
    EXPECT_FALSE(button(4, 0)->image());
    EXPECT_TRUE(button(4, 0)->action().isNull());
    // The button is still there without image or action; pressing it must leave the task in the
    // list and not cancelled.
    click(button(4, 0));
    EXPECT_EQ(manager().taskCount(), 1);
    EXPECT_FALSE(indexing->cancelled());
    manager().setTasks({});
}

TEST_F(TaskPopoverTest, CancelRemovesTheRowAndStartsTheNewestWaitingTask)
{
    // Registration order decides the outcome: First runs while the others wait. Cancelling it
    // moves Second up to row 0, yet Third starts, because the newest waiting task goes first.
    const BackgroundTaskPtr first = task("First"), second = task("Second"), third = task("Third");
    for (const auto& each : { first, second, third })
        manager().registerBackgroundTask(each);
    dispatch_main_queue_drain();
    // Both preconditions matter: if Third were already running, the later check could not show
    // that the cancel started it.
    ASSERT_TRUE(first->running());
    ASSERT_FALSE(third->running());

    click(button(4, 0));
    EXPECT_TRUE(first->cancelled());
    ASSERT_EQ(controller->tableView()->numberOfRows(), 2);
    EXPECT_EQ(text(0, 0), "Second");
    EXPECT_TRUE(third->running());
    EXPECT_FALSE(second->running());
}

TEST_F(TaskPopoverTest, AButtonWhoseTaskLeftTheListDoesNothing)
{
    const BackgroundTaskPtr first = task("First"), second = task("Second");
    manager().registerBackgroundTask(first);
    manager().registerBackgroundTask(second);
    dispatch_main_queue_drain();
    // Both buttons are fetched while First is in row 0. Once the list holds only Second, that row
    // number belongs to Second, so a handler going by the row alone would pause or cancel the
    // wrong task.
    NSButton* firstPause = button(3, 0);
    NSButton* firstCancel = button(4, 0);
    ASSERT_TRUE(firstPause && firstCancel);

    // The list changes under the pointer without a reload: the first task ends on its own.
    manager().setTasks({ second });
    click(firstPause);
    click(firstCancel);
    // Second must be untouched by both clicks and still be the one task in the list.
    EXPECT_FALSE(second->suspended());
    EXPECT_FALSE(second->cancelled());
    EXPECT_EQ(manager().taskCount(), 1);

    // A row beyond the shrunk list: its tag is out of range.
    manager().setTasks({});
    controller->tableView()->reloadData();
    EXPECT_EQ(controller->tableView()->numberOfRows(), 0);
}

} // namespace
