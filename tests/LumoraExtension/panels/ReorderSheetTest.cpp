// The reorder sheet: drops within its own table, the three results and what the column stores.
#include "PanelTestSupport.h"

#include "LumoraExtension/panels/ReorderAdjustmentsController.h"
#include "LumoraExtension/shell/KeySheetWindow.h"
#include "platform/appkit/NSDragging.h"
#include "platform/appkit/NSScrollView.h"
#include "platform/appkit/NSTableView.h"

#include <gtest/gtest.h>

using namespace panels_test;

namespace {

/// Drops the named rows at `row` as a drag from the sheet's table (or from elsewhere) would.
bool drop(ReorderAdjustmentsController& sheet, const QStringList& names, long row, bool own = true)
{
    // A uniquely named pasteboard per call keeps the items of one simulated drag from turning up
    // in the next.
    auto pasteboard = NSPasteboard::pasteboardWithUniqueName();
    QList<NSPasteboardItemPtr> items;
    for (const QString& name : names) {
        auto item = NSPasteboardItem::item();
        // The row travels as its name, not its index, so the sheet has to look the name up in its
        // current list when the drop arrives.
        item->setStringForType(name, ReorderAdjustmentsController::kDragType);
        items << item;
    }
    pasteboard->writeObjects(items);
    NSTableView* table = sheet.adjustmentReorderTableView();
    // The session's source is all that differs between a drag of the sheet's own and one from
    // elsewhere; the pasteboard contents are the same in both cases.
    NSDraggingSession session({}, table, own ? table : nullptr, pasteboard);
    const NSDraggingInfo info(pasteboard.get(), NSDragOperationMove, NSPoint{}, nullptr, &session);
    return sheet.acceptDrop(table, &info, row, NSTableViewDropAbove);
}

// Gives each test a newly built column whose reorder sheet starts from no stored order. Defaults
// and the auto enhance switch outlive a test, so both are set before the column is built and put
// back after it is gone.
class ReorderSheet : public ::testing::Test {
protected:
    void SetUp() override
    {
        forgetStoredPanelSet();
        NSUserDefaults::standardUserDefaults().setBool(true, kAddAdjustmentsToDefaultsHasBeenAskedKey);
        keepAutoEnhancePanel() = true;
        c = std::make_unique<Column>();
        // Adds the sharpen panel that the save test later looks for when it compares panel
        // positions.
        c->column->addAdjustmentIfNotPresent(std::make_shared<SharpenAdjustment>());
        turnMainQueue();
    }
    void TearDown() override
    {
        c.reset();
        keepAutoEnhancePanel() = false;
        // Saving leaves an order in the defaults shared by the whole process; without this a later
        // suite would begin with it.
        NSUserDefaults::standardUserDefaults().removeObjectForKey(kAdjustmentOrderKey);
    }
    ReorderAdjustmentsController& sheet() { return *c->column->reorderAdjustmentsController(); }
    QStringList listed() { return sheet().adjustmentReorderList(); }
    // Ends the sheet with one of its result codes, then turns the main queue so that work deferred
    // by the ending has run before the caller checks anything.
    void finish(long code)
    {
        sheet().exitReorderWithCode(code);
        turnMainQueue();
    }
    std::unique_ptr<Column> c;
};

} // namespace

TEST_F(ReorderSheet, DropsMoveNamesWithinTheSheetOnly)
{
    ReorderAdjustmentsController& s = sheet();
    s.reorderAdjustments({"A", "B", "C", "D"}, &c->window, {});
    // Rows are counted as gaps in the list before the move: gap 3 lies between C and D. Taking A
    // out shifts that gap to index 2, which gives B, C, A, D.
    EXPECT_TRUE(drop(s, {"A"}, 3)) << "the first of four into the gap after the third";
    EXPECT_EQ(listed(), (QStringList{"B", "C", "A", "D"}));
    // C stands at index 1 and gap 1 is the one right above it, so the order stays as it was, yet
    // the drop still counts as accepted.
    EXPECT_TRUE(drop(s, {"C"}, 1)) << "into the gap it already occupies";
    EXPECT_EQ(listed(), (QStringList{"B", "C", "A", "D"}));
    EXPECT_FALSE(drop(s, {"Nonesuch"}, 0)) << "a name not listed is ignored";
    // D is a listed name, so only the foreign source can be the reason for the refusal.
    EXPECT_FALSE(drop(s, {"D"}, 0, false)) << "a drag from elsewhere is refused";
    EXPECT_EQ(listed(), (QStringList{"B", "C", "A", "D"}));
    // Asks for a drop on row 1 itself instead of above it. The source is the sheet's own table, so
    // a foreign source can't explain the refusal.
    const auto onto = [&] {
        auto pasteboard = NSPasteboard::pasteboardWithUniqueName();
        NSDraggingSession session({}, s.adjustmentReorderTableView(), s.adjustmentReorderTableView(), pasteboard);
        const NSDraggingInfo info(pasteboard.get(), NSDragOperationMove, NSPoint{}, nullptr, &session);
        return s.validateDrop(s.adjustmentReorderTableView(), &info, 1, NSTableViewDropOn);
    };
    EXPECT_EQ(onto(), NSDragOperationNone) << "never onto a row";
    finish(ReorderAdjustmentsController::kCancel);
}

TEST_F(ReorderSheet, CancelRestoreAndSaveAsTheColumnStoresThem)
{
    // Maps each adjustment's class name to its position; it is the reference for both the
    // cancelled and the restored order.
    const QVariantMap factory = c->column->adjustmentClassOrderList();
    const QVariant before = NSUserDefaults::standardUserDefaults().objectForKey(kAdjustmentOrderKey);
    // Opened through the column rather than on the controller directly, so the column's own
    // handling of the result is tested too.
    c->column->reorderAdjustments(nullptr);
    const QStringList shown = listed();
    ASSERT_EQ(shown.size(), factory.size());
    ASSERT_TRUE(sheet().reorderWindow()->isVisible());

    ASSERT_TRUE(drop(sheet(), {shown[0]}, 3));
    finish(ReorderAdjustmentsController::kCancel);
    EXPECT_EQ(c->column->adjustmentClassOrderList(), factory);
    EXPECT_EQ(NSUserDefaults::standardUserDefaults().objectForKey(kAdjustmentOrderKey), before);

    // The same drop works again only because the reopened sheet lists the original order: the
    // first name moves from index 0 to index 2.
    c->column->reorderAdjustments(nullptr);
    ASSERT_TRUE(drop(sheet(), {shown[0]}, 3));
    const QStringList saved = listed();
    finish(ReorderAdjustmentsController::kSave);
    const QVariantMap stored = NSUserDefaults::standardUserDefaults().objectForKey(kAdjustmentOrderKey).toMap();
    ASSERT_EQ(stored.size(), factory.size());
    // The sheet lists localized names while the defaults are keyed by class name, so each name is
    // led back to its adjustment first. The stored number must equal the name's index in the saved
    // list.
    for (int i = 0; i < saved.size(); ++i) {
        const AdjustmentPtr a = c->column->adjustmentLocalizedNameToAdjustment().value(saved[i]);
        ASSERT_TRUE(a);
        EXPECT_EQ(stored.value(a->className()).toInt(), i) << saved[i].toStdString();
    }
    EXPECT_EQ(c->column->adjustmentClassOrderList(), stored);
    const QStringList panels = c->panelClasses();
    EXPECT_EQ(panels.first(), QStringLiteral("AutoEnhanceUIController_Mac")) << "auto enhance stays first";
    // Tone moved from index 0 to 2, which shifted sharpen from 2 to 1; the panels have to follow
    // that order.
    EXPECT_LT(panels.indexOf(QStringLiteral("TestSharpen_Mac")), panels.indexOf(QStringLiteral("TestExposurePanel_Mac")))
        << "tone (first) went after sharpen (third)";

    // Starts from the order just saved, so getting the factory order back shows that restoring
    // replaced it, with no drop needed.
    c->column->reorderAdjustments(nullptr);
    finish(ReorderAdjustmentsController::kRestore);
    EXPECT_EQ(c->column->adjustmentClassOrderList(), factory);
    EXPECT_EQ(NSUserDefaults::standardUserDefaults().objectForKey(kAdjustmentOrderKey).toMap(), factory);
    EXPECT_EQ(c->panelClasses().first(), QStringLiteral("AutoEnhanceUIController_Mac"));
}

// Every adjustment the program has a panel for is in sight when the sheet opens, none below
// the list's edge; the sheet hangs from its window's top and stays inside it.
TEST_F(ReorderSheet, EveryAdjustmentIsInSightInsideTheWindow)
{
    c->window.setFrame(NSMakeRect(100, 100, 900, 700));
    QStringList names;
    // Fills the list with exactly as many rows as the sheet is meant to show without scrolling.
    for (int i = 0; i < ReorderAdjustmentsController::kRowsInSight; ++i)
        names << QStringLiteral("Adjustment %1").arg(i + 1);
    ReorderAdjustmentsController& s = sheet();
    s.reorderAdjustments(names, &c->window, {});
    turnMainQueue();
    NSTableView* table = s.adjustmentReorderTableView();
    NSScrollView* scroll = nullptr;
    // The scroll view is recognised by having the table as its document, so another scroll view in
    // the sheet can't be measured by mistake.
    for (QWidget* widget : s.reorderWindow()->contentView()->findChildren<QWidget*>())
        if (auto* candidate = dynamic_cast<NSScrollView*>(widget); candidate && candidate->documentView() == table)
            scroll = candidate;
    ASSERT_TRUE(scroll);
    // Both rectangles are in the table's own coordinates, with y growing downwards, so the row's
    // bottom edge can be compared directly with the visible bottom.
    const NSRect visible = scroll->documentVisibleRect();
    const NSRect last = table->rectOfRow(long(names.size()) - 1);
    EXPECT_LE(last.origin.y + last.size.height, visible.origin.y + visible.size.height) << "the last row is cut";
    EXPECT_GE(last.origin.y, visible.origin.y);
    EXPECT_TRUE(scroll->hasVerticalScroller()) << "a longer list shows that it scrolls";
    const QRect sheetArea = s.reorderWindow()->geometry();
    const QRect windowArea = c->window.geometry();
    // Shared edges still count as inside, so a sheet flush with the window's top passes.
    EXPECT_TRUE(windowArea.contains(sheetArea)) << "the sheet runs out of its window";
    finish(ReorderAdjustmentsController::kCancel);
}
