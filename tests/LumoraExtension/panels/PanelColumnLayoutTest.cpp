// The editor's column as panels come and go through the Add Adjustment menu and undo: every
// row is as tall as its panel asks, the rows follow one another without a gap or an overlap,
// each panel's header shows at the top of its own row, uncovered, and the column is as tall as
// its rows together.
#include "EditorOpening.h"
#include "SliderPanelTestSupport.h"

#include "LumoraExtension/panels/ToneUIController_Mac.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSTableView.h"
#include "platform/foundation/NSUndoManager.h"

#include <gtest/gtest.h>
#include <sstream>

using namespace panels_test;

namespace {

constexpr double kHelpRowHeight = 70;

class PanelColumnLayout : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString why = editorSkipReason(QStringLiteral("jpeg/sony-a6000.jpg")); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        m_savedSwitch = gRunningInExtension;
        registerTestPanels();
        AdjustmentUIController::clearAdjustmentInfoOverride();
        forgetStoredPanelSet();
        NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
        defaults.setBool(true, kAddAdjustmentsToDefaultsHasBeenAskedKey);
        defaults.setBool(false, kAddAdjustmentsToDefaultsAutomaticallyKey);
        defaults.removeObjectForKey(kHideAdjustmentHelpKey);
        ASSERT_TRUE(openInEditor(QStringLiteral("jpeg/sony-a6000.jpg"), QStringLiteral("column-layout"),
                                 NSMakeRect(40, 40, 1400, 1000), m_window, m_controller));
        ASSERT_TRUE(pumpUntil([this] { return m_controller->imageView()->image() && panelOf<ToneUIController_Mac>(column()); }));
        settleRenders(*m_controller->imageView());
        m_window->undoManager()->removeAllActions();
    }
    void TearDown() override
    {
        m_controller.reset();
        m_window.reset();
        gRunningInExtension = m_savedSwitch;
        forgetStoredPanelSet();
        NSUserDefaults::standardUserDefaults().removeObjectForKey(kAddAdjustmentsToDefaultsAutomaticallyKey);
    }
    AdjustmentUIController& column() const { return *m_controller->adjustmentUIController(); }

    /// What is wrong with the column's rows, or nothing.
    std::string layoutFault() const
    {
        NSTableView* table = column().adjustmentTableView();
        const AdjustmentUIController::PanelList& panels = column().adjustmentUIControllers();
        const long helpRows = column().shouldShowAdjustmentHelp() ? 1 : 0;
        std::ostringstream fault;
        if (table->numberOfRows() != long(panels.size()) + helpRows) {
            fault << "the table has " << table->numberOfRows() << " rows for " << panels.size() << " panels";
            return fault.str();
        }
        double bottom = 0;
        for (long row = 0; row < table->numberOfRows(); ++row) {
            const NSRect rect = table->rectOfRow(row);
            const bool help = row == long(panels.size());
            const std::string name = help ? std::string("the help row") : panels[row]->className().toStdString();
            if (table->hiddenRowIndexes().containsIndex(row)) {
                if (rect.size.height != 0)
                    fault << name << " is hidden but " << rect.size.height << " high; ";
                continue;
            }
            const double asked = help ? kHelpRowHeight : panels[row]->heightForAdjustmentUI();
            if (rect.origin.y != bottom)
                fault << name << " starts at " << rect.origin.y << ", the row above ends at " << bottom << "; ";
            if (rect.size.height != asked)
                fault << name << "'s row is " << rect.size.height << " high, its panel " << asked << "; ";
            bottom = rect.origin.y + rect.size.height;
            if (help || !table->rowViewAtRow(row, false))
                continue;
            NSView* view = panels[row]->adjustmentView();
            NSView* header = panels[row]->headerView();
            const QRect shown(view->mapTo(table, QPoint(0, 0)), view->size());
            const QRect rowRect(int(rect.origin.x), int(rect.origin.y), int(rect.size.width), int(rect.size.height));
            if (shown != rowRect)
                fault << name << " shows at y " << shown.y() << ", " << shown.height() << " high, in a row at y "
                      << rowRect.y() << ", " << rowRect.height() << " high; ";
            // The title's place: whatever the table shows there must be the header's own.
            const QPoint title = header->mapTo(table, QPoint(60, header->height() / 2));
            QWidget* there = table->childAt(title);
            if (!rowRect.contains(title) || !there || (there != header && !header->isAncestorOf(there)))
                fault << name << "'s header (at y " << title.y() << ") is covered or outside its row; ";
        }
        if (table->frame().size.height != bottom)
            fault << "the column is " << table->frame().size.height << " high, its rows " << bottom;
        return fault.str();
    }
    /// Waits for the rows to settle (the insertion slides, the added row scrolls in), then
    /// gives what is still wrong.
    std::string settledFault() const
    {
        std::string fault;
        pumpUntil([&] { return (fault = layoutFault()).empty(); }, 1500);
        return fault;
    }

    bool m_savedSwitch = true;
    std::unique_ptr<NSWindow> m_window;
    std::unique_ptr<PhotoEditingViewController> m_controller;
};

// Every adjustment the menu offers added in its order, each one above, below or between the
// panels already there (HSL Color and then LUT, right above it, among them), one deleted and
// put back, then every step undone: after each change each panel's row is its panel's height
// and its header is seen. A panel set up before its row went in gave its height to the row
// below, whose panel then stood over or under its neighbour.
TEST_F(PanelColumnLayout, AddingAndUndoingEachPanelKeepsEveryHeaderInItsOwnRow)
{
    ASSERT_EQ(settledFault(), "") << "as the editor opens";
    const long panelsAtStart = long(column().adjustmentUIControllers().size());
    QList<NSMenuItemPtr> entries;
    for (const NSMenuItemPtr& item : column().adjustmentMenu()->menu()->itemArray())
        if (item->tag() >= 0 && objectFromVariant<Adjustment>(item->representedObject()))
            entries << item;
    ASSERT_GE(entries.size(), 15) << "the menu offers every adjustment a JPEG can take";
    int added = 0;
    for (const NSMenuItemPtr& item : entries) {
        const long before = long(column().adjustmentUIControllers().size());
        column().addAdjustmentFromMenuItem(item.get());
        turnMainQueue();
        added += long(column().adjustmentUIControllers().size()) > before;
        EXPECT_EQ(settledFault(), "") << "after adding " << item->title().toStdString();
    }
    EXPECT_GE(added, 10) << "the entries for panels not yet there add them";
    // A panel deleted from its header's menu and put back by undo.
    for (const auto& panel : column().adjustmentUIControllers())
        if (panel->className() == QStringLiteral("HSLColorUIController_Mac")) {
            panel->deleteAdjustment();
            turnMainQueue();
            EXPECT_EQ(settledFault(), "") << "after deleting HSL Color";
            m_window->undoManager()->undo();
            turnMainQueue();
            EXPECT_EQ(settledFault(), "") << "after undoing the deletion";
            break;
        }
    // One step per entry: an addition, or switching on a panel that was there.
    for (int step = 0; step < entries.size(); ++step) {
        ASSERT_TRUE(m_window->undoManager()->canUndo()) << "step " << step + 1;
        const QString name = m_window->undoManager()->undoActionName();
        m_window->undoManager()->undo();
        turnMainQueue();
        EXPECT_EQ(settledFault(), "") << "after undoing step " << step + 1 << " (" << name.toStdString() << ")";
    }
    EXPECT_EQ(long(column().adjustmentUIControllers().size()), panelsAtStart) << "every addition undone";
}

} // namespace
