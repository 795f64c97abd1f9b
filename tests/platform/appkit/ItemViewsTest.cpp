/*
 * Drives scroll views, tables, outlines and collection views with real Qt events and checks the
 * resulting bounds, frames, selection and counts of views made. The ItemViews fixture builds a
 * window with a 400 by 300 scroll view; Tables and Collections add a document view to it, attach a
 * data source and delegate, and reload. Small data classes answer the views' questions and record
 * what was asked, so a test changes their data first and then tells the view. Animations run on a
 * stepped clock that a test installs and TearDown removes. One test without the fixture puts a
 * table, an outline and a collection in one window and reads back painted pixels.
 */
#include "platform/appkit/NSActionTable.h"
#include "platform/appkit/NSAnimationContext.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSClipView.h"
#include "platform/appkit/NSGraphicsContext.h"
#include "platform/appkit/NSCollectionView.h"
#include "platform/appkit/NSOutlineView.h"
#include "platform/appkit/NSScrollView.h"
#include "platform/appkit/NSTableView.h"
#include "platform/appkit/NSText.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSTextView.h"
#include "platform/appkit/NSWindow.h"
#include "platform/display/CAAnimation.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QDir>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace {

// Stands in for both kinds of scrolling device: a null pixelDelta makes a notched wheel event with
// no scroll phase, any other value a touchpad update. sendEvent delivers before it returns, so a
// caller can check the clip's bounds on the next line.
void sendWheel(QWidget* widget, QPoint at, QPoint pixelDelta, QPoint angleDelta)
{
    QWheelEvent event(QPointF(at), QPointF(widget->mapToGlobal(at)), pixelDelta, angleDelta, Qt::NoButton,
                      Qt::NoModifier, pixelDelta.isNull() ? Qt::NoScrollPhase : Qt::ScrollUpdate, false);
    QApplication::sendEvent(widget, &event);
}

// Base of the Tables and Collections fixtures. A derived SetUp must call this one first, because
// it fills the scroll view created here.
struct ItemViews : ::testing::Test {
    void SetUp() override
    {
        NSApplication::sharedApplication();
        // Our own field editor maker, taken away again after each test.
        NSWindow::setFieldEditorMaker([](NSWindow*) -> NSResponder* {
            auto* editor = new NSTextView();
            // The text view has to act as a shared field editor, so that Return ends editing
            // instead of adding a line.
            editor->setFieldEditor(true);
            editor->hide();
            return editor;
        });
        window = new NSWindow(NSMakeRect(100, 100, 400, 300));
        scroll = new NSScrollView(NSMakeRect(0, 0, 400, 300));
        scroll->setHasVerticalScroller(true);
        window->contentView()->addSubview(scroll);
    }
    void TearDown() override
    {
        // TearDown runs before the fixture object is destroyed, so data sources held as members of
        // Tables and Collections are still alive while the window and its views go away.
        delete window;
        NSWindow::setFieldEditorMaker({}); // the next tests start with none installed
        if (CAAnimationClock::isStepped())
            CAAnimationClock::uninstallSteppedClock();
    }
    // Needed before a test clicks, types or waits for idle work. A fatal gtest assertion may only
    // stand in a function returning void, and it ends just that function.
    void show()
    {
        window->makeKeyAndOrderFront(nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    NSWindow* window = nullptr;
    NSScrollView* scroll = nullptr;
};

/// A plain document of a fixed size, flipped or not.
class Document : public NSView {
public:
    // The frame starts at the origin; only the size matters, as the clip view decides where the
    // widget ends up.
    Document(NSSize size, bool flipped) : NSView({{0, 0}, size}), m_flipped(flipped) {}
    bool isFlipped() const override { return m_flipped; }

private:
    bool m_flipped;
};

/// Keeps a document smaller than the clip in its middle.
class CentringClipView : public NSClipView {
public:
    // Lets the base class limit the proposal first, then replaces the origin on an axis where the
    // document is smaller than the clip. The result is negative there: 100 wide in a 400 wide clip
    // gives (100 - 400) / 2 = -150, which leaves 150 free on either side. An axis where the
    // document is larger keeps the base class's answer.
    NSRect constrainBoundsRect(const NSRect& proposed) const override
    {
        NSRect bounds = NSClipView::constrainBoundsRect(proposed);
        const NSSize document = documentSize();
        if (document.width < bounds.size.width)
            bounds.origin.x = (document.width - bounds.size.width) / 2;
        if (document.height < bounds.size.height)
            bounds.origin.y = (document.height - bounds.size.height) / 2;
        return bounds;
    }
};

} // namespace

// Bounds are given in the document's own coordinates, while pos() is Qt's top-left position. For a
// flipped document the position is the negated origin; for one measured from the bottom it is the
// negated distance hidden above, so origin 100 gives 1000 - 300 - 100 = 600 and a position of
// -600.
TEST_F(ItemViews, ClipBoundsAreDocumentCoordinatesWhicheverWayTheDocumentFaces)
{
    struct Case {
        bool flipped;
        // The second case asks for more than the far limit and the last for less than zero, so
        // both ends of the range are held.
        NSPoint scrollTo;
        NSPoint origin;   // after constraining
        QPoint widgetPos; // where the document's widget sits in the clip
    };
    // The document is 1000 tall in a 300 tall clip: origins run 0…700.
    const Case cases[] = {
        {true, {0, 100}, {0, 100}, {0, -100}},
        {true, {0, 5000}, {0, 700}, {0, -700}},
        {false, {0, 100}, {0, 100}, {0, -600}}, // 100 up from the bottom: 600 hidden above
        {false, {-50, -20}, {0, 0}, {0, -700}},
    };
    for (const Case& c : cases) {
        auto* document = new Document({400, 1000}, c.flipped);
        scroll->setDocumentView(document);
        scroll->contentView()->scrollToPoint(c.scrollTo);
        const NSRect bounds = scroll->contentView()->boundsRect();
        EXPECT_EQ(bounds.origin.x, c.origin.x) << c.flipped;
        EXPECT_EQ(bounds.origin.y, c.origin.y) << c.flipped;
        EXPECT_EQ(document->pos(), c.widgetPos) << c.flipped << " " << c.scrollTo.y;
        EXPECT_EQ(scroll->documentVisibleRect().size.height, 300);
        // The scroll view must let go of the document before it is deleted, since the same scroll
        // view takes a new one on the next round.
        scroll->setDocumentView(nullptr);
        delete document;
    }
}

// Autohiding is never switched on here, so the test relies on it being the default until it is
// switched off near the end.
TEST_F(ItemViews, AnOverriddenConstraintCentresASmallDocumentAndScrollersAutohide)
{
    scroll->setHasHorizontalScroller(true);
    // Legacy scrollers take room from the clip, which is what the later width check measures.
    scroll->setScrollerStyle(NSScrollerStyleLegacy);
    auto* document = new Document({100, 50}, true);
    scroll->setContentView(new CentringClipView);
    scroll->setDocumentView(document);
    // The clip is 400 by 300: (100 - 400) / 2 = -150 across and (50 - 300) / 2 = -125 down. The
    // flipped document's widget then sits at the negated origin, (150, 125).
    EXPECT_EQ(scroll->contentView()->boundsRect().origin.x, -150);
    EXPECT_EQ(scroll->contentView()->boundsRect().origin.y, -125);
    EXPECT_EQ(document->pos(), QPoint(150, 125));
    EXPECT_FALSE(scroll->isVerticalScrollerShown());
    EXPECT_FALSE(scroll->isHorizontalScrollerShown());

    // Taller than the clip: only the vertical scroller shows, and takes its width from the clip.
    document->setFrameSize({100, 900});
    // Lays the scroll view out again for the new document size. 900 no longer fits in 300, while
    // 100 still fits across even after the vertical scroller has taken its share.
    scroll->tile();
    EXPECT_TRUE(scroll->isVerticalScrollerShown());
    EXPECT_FALSE(scroll->isHorizontalScrollerShown());
    EXPECT_EQ(scroll->contentSize().width, 400 - 15);
    // With autohiding off the horizontal scroller shows although the document fits across.
    scroll->setAutohidesScrollers(false);
    EXPECT_TRUE(scroll->isHorizontalScrollerShown());
    scroll->setScrollerKnobStyle(NSScrollerKnobStyleLight);
    EXPECT_EQ(scroll->scrollerKnobStyle(), NSScrollerKnobStyleLight);
}

TEST_F(ItemViews, WheelLinesAndTouchpadPixelsScroll)
{
    auto* document = new Document({400, 2000}, true);
    scroll->setDocumentView(document);
    show();
    scroll->setVerticalLineScroll(12);
    const QPoint at(200, 150);
    // Qt counts 120 angle units to a notch, so -240 is two notches of 12 points each: the origin
    // goes from 0 to 24. The point is mapped afresh for each event because the document widget
    // moves as it scrolls.
    sendWheel(document, document->mapFrom(window->contentView(), at), {}, QPoint(0, -240)); // two notches down
    EXPECT_EQ(scroll->contentView()->boundsRect().origin.y, 24);
    // When pixels are given they are used as they are and the angle is ignored: 24 + 37 = 61. Read
    // as an angle, 37 units would move less than 4 points.
    sendWheel(document, document->mapFrom(window->contentView(), at), QPoint(0, -37), QPoint(0, -37));
    EXPECT_EQ(scroll->contentView()->boundsRect().origin.y, 61);
    sendWheel(document, document->mapFrom(window->contentView(), at), QPoint(0, 500), QPoint(0, 500));
    EXPECT_EQ(scroll->contentView()->boundsRect().origin.y, 0); // constrained at the top
}

// Covers three things in turn: the fixed point of a zoom, the limits on it, and the animated
// change. The later parts start from the magnification the earlier ones leave behind.
TEST_F(ItemViews, MagnificationKeepsItsPointAndLimitsAndAnimates)
{
    auto* document = new Document({1000, 1000}, true);
    scroll->setDocumentView(document);
    scroll->setAllowsMagnification(true);
    scroll->contentView()->scrollToPoint({100, 100});
    // Doubling about (300, 250): the point keeps its place 200, 150 from the clip's corner.
    scroll->setMagnification(2, {300, 250});
    EXPECT_EQ(scroll->magnification(), 2);
    NSRect bounds = scroll->contentView()->boundsRect();
    // The clip shows 400 / 2 by 300 / 2 points at double size. The fixed point stays 200 and 150
    // view points from the corner, which is 100 and 75 document points, so the origin is 300 - 100
    // = 200 and 250 - 75 = 175.
    EXPECT_DOUBLE_EQ(bounds.origin.x, 200);
    EXPECT_DOUBLE_EQ(bounds.origin.y, 175);
    EXPECT_DOUBLE_EQ(bounds.size.width, 200);
    EXPECT_DOUBLE_EQ(bounds.size.height, 150);
    EXPECT_DOUBLE_EQ((300 - bounds.origin.x) * 2, 200);

    scroll->setMaxMagnification(3);
    scroll->setMagnification(8);
    // A request beyond a limit is not refused but brought to the limit: 8 becomes 3, and below 0.1
    // becomes 0.5.
    EXPECT_EQ(scroll->magnification(), 3);
    scroll->setMinMagnification(0.5);
    scroll->setMagnification(0.1);
    EXPECT_EQ(scroll->magnification(), 0.5);

    // Installed before the animation starts, so that its time advances by step() alone and the
    // values in between can be checked exactly.
    CAAnimationClock::installSteppedClock();
    NSAnimationContext::runAnimationGroup([&](NSAnimationContext& context) {
        context.setDuration(1);
        // A linear curve makes half the time half the distance, which the check in the middle
        // depends on.
        context.setTimingFunction(CAMediaTimingFunction::functionWithName(kCAMediaTimingFunctionLinear));
        scroll->animator().setMagnification(2.5);
    });
    // Asking through the animator leaves the value where it was until time passes. Halfway from
    // 0.5 to 2.5 is 1.5; the second step brings the clock to 1.1, past the one second duration,
    // and the value lands on 2.5 exactly.
    EXPECT_EQ(scroll->magnification(), 0.5);
    CAAnimationClock::step(0.5);
    EXPECT_NEAR(scroll->magnification(), 1.5, 0.05);
    CAAnimationClock::step(0.6);
    EXPECT_EQ(scroll->magnification(), 2.5);
}

// ---- tables -----------------------------------------------------------------------------------

namespace {

/// Rows "row 0"…; cells are text cell views whose field covers the left half; heights by a
/// table (default 20); odd rows refused by the proposed-selection filter when asked.
class Rows : public NSTableViewDataSource, public NSTableViewDelegate {
public:
    long numberOfRowsInTableView(NSTableView*) override { return long(names.size()); }
    // QStringList::value gives an empty string for a row outside the list, so an odd question from
    // the table does not crash the test.
    QVariant objectValueForTableColumn(NSTableView*, NSTableColumn*, long row) override { return names.value(row); }
    // Supplies the view alone. Its text comes from objectValueForTableColumn, so a reused cell has
    // to be filled again for its new row.
    NSView* viewForTableColumn(NSTableView* table, NSTableColumn*, long) override
    {
        return table->makeViewWithIdentifier(QStringLiteral("Cell"), nullptr);
    }
    double heightOfRow(NSTableView*, long row) override { return heights.value(row, 20); }
    // Receives the whole selection a click would produce and returns the one to use. With row 2
    // selected, a proposal of {3} keeps nothing and so returns {2}, while {2, 3, 4, 5, 6} becomes
    // {2, 4, 6}. Returning the empty set instead would make a refused click clear the selection.
    NSIndexSet selectionIndexesForProposedSelection(NSTableView* table, const NSIndexSet& proposed) override
    {
        if (!evenOnly)
            return proposed;
        NSIndexSet kept;
        for (long row : proposed)
            if (row % 2 == 0)
                kept.addIndex(row);
        // Nothing selectable left: keep what is selected.
        return kept.isEmpty() ? table->selectedRowIndexes() : kept;
    }
    void tableViewSelectionDidChange(NSTableView*) override { ++selectionChanges; }
    QString toolTipForCell(NSTableView*, NSRect*, NSTableColumn*, long row, NSPoint) override
    {
        return QStringLiteral("tip %1").arg(row);
    }

    QStringList names;
    // Keyed by row number, so an entry stays with its position when rows are inserted, removed or
    // moved. A change takes effect once the table is told, by reloadData or
    // noteHeightOfRowsWithIndexesChanged.
    QHash<long, double> heights;
    bool evenOnly = false;
    // Lets a test tell a click that changed the selection from one that was refused.
    int selectionChanges = 0;
};

// Receives the table's action and notes which row the table called clicked at the moment the
// action arrived.
class ClickTarget : public NSResponder {
    LM_RESPONDER(ClickTarget, NSResponder)
public:
    void tableViewClicked(NSObject* sender)
    {
        if (auto* table = dynamic_cast<NSTableView*>(sender))
            clickedRows << table->clickedRow();
    }
    QList<long> clickedRows;
};

// Ties the action's name to the method. The table is given the same string in setAction, so the
// two spellings must agree.
void ClickTarget::registerActions(NSActionTable& table) { table.action("tableViewClicked:", &ClickTarget::tableViewClicked); }

// The label is 150 wide and the rows of the tests are wider, which leaves bare space at the right
// where a click or a pixel sample meets the row and not the text.
NSView* makeTextCell()
{
    auto* cell = new NSTableCellView;
    auto* field = NSTextField::labelWithString(QString());
    field->setFrame(NSMakeRect(0, 0, 150, 18));
    cell->addSubview(field);
    // Adding the label as a subview only draws it; this is what makes it the cell's text field,
    // through which the tests read and edit the text.
    cell->setTextField(field);
    return cell;
}

} // namespace

// A table of a thousand rows named "row 0" to "row 999", 20 points high unless a test says
// otherwise.
struct Tables : ItemViews {
    void SetUp() override
    {
        ItemViews::SetUp();
        for (int i = 0; i < 1000; ++i)
            rows.names << QStringLiteral("row %1").arg(i);
        table = new NSTableView;
        table->addTableColumn(new NSTableColumn(QStringLiteral("Name")));
        table->registerViewBuilder(QStringLiteral("Cell"), [](NSObject*) { return makeTextCell(); });
        // With no gaps, row n starts at the sum of the heights above it, 20 times n by default,
        // and the expected positions in the tests are worked out on that footing.
        table->setIntercellSpacing({0, 0});
        table->setDataSource(&rows);
        table->setDelegate(&rows);
        scroll->setDocumentView(table);
        table->reloadData();
    }
    // Clicks the row at `row` (table coordinates) where no text field lies.
    void clickRow(long row, Qt::KeyboardModifiers modifiers = {})
    {
        const NSRect r = table->rectOfRow(row);
        NSTableRowView* rowView = table->rowViewAtRow(row, false);
        ASSERT_TRUE(rowView);
        QTest::mouseClick(rowView, Qt::LeftButton, modifiers, QPoint(300, int(r.size.height / 2)));
    }
    Rows rows;
    NSTableView* table = nullptr;
};

TEST_F(Tables, VariableHeightsPlaceRowsAndOnlyAScreenfulHasViews)
{
    // Row 1 is 50 high from y 20 and ends at 70, row 2 ends at 90, and row 3 adds 5 to reach 95.
    // From row 4 on each row is 20 again, so row 999 starts at 95 + 995 * 20 = 19995 and the table
    // ends at 20015.
    rows.heights = {{1, 50}, {3, 5}};
    table->reloadData();
    const struct {
        long row;
        double y, height;
    } expected[] = {{0, 0, 20}, {1, 20, 50}, {2, 70, 20}, {3, 90, 5}, {4, 95, 20}, {999, 95 + 995 * 20.0, 20}};
    for (const auto& e : expected) {
        EXPECT_EQ(table->rectOfRow(e.row).origin.y, e.y) << e.row;
        EXPECT_EQ(table->rectOfRow(e.row).size.height, e.height) << e.row;
        EXPECT_EQ(table->rowAtPoint({10, e.y + e.height / 2}), e.row);
    }
    EXPECT_EQ(table->frame().size.height, 95 + 996 * 20.0);
    // A point above the first row or below the last one belongs to no row and gives -1, not the
    // nearest row.
    EXPECT_EQ(table->rowAtPoint({10, -1}), -1);
    EXPECT_EQ(table->rowAtPoint({10, 1e6}), -1);

    long most = 0;
    // 137 is no multiple of 20, so the top edge cuts the rows at differing places and the count of
    // views is tried with partly visible rows at both ends.
    for (double y = 0; y < 15000; y += 137) {
        scroll->contentView()->scrollToPoint({0, y});
        long shown = 0;
        table->enumerateAvailableRowViews([&](NSTableRowView* rowView, long row) {
            ++shown;
            EXPECT_EQ(rowView->frame(), table->rectOfRow(row));
        });
        most = std::max(most, shown);
    }
    // 300 points of 20-point rows, plus the margin rows either side.
    EXPECT_LE(most, 15 + 1 + 4 + 3);
    // About a hundred scroll positions later, the number of cells ever made is still close to the
    // largest number present at once: rows leaving the view hand their cells to rows coming in.
    EXPECT_LE(table->numberOfCellViewsMade(), most + 8);
    auto* cell = dynamic_cast<NSTableCellView*>(table->viewAtColumn(0, table->rowsInRect(table->visibleRect()).first, false));
    ASSERT_TRUE(cell);
    EXPECT_TRUE(cell->textField()->stringValue().startsWith(QStringLiteral("row ")));
}

// A table as wide as its scroll view follows it as the scroll view narrows and widens again
// (a side panel shown and hidden): cells follow too, those made while it was narrow as well.
TEST_F(Tables, CellsFollowTheWidthOfTheTableThroughANarrowingAndBack)
{
    // Checks the rows that have views at the moment. The cell lookup does not make views, so a row
    // with no cell fails here instead of being mended by the check.
    const auto cellsSpan = [&](double width) {
        int checked = 0;
        table->enumerateAvailableRowViews([&](NSTableRowView* rowView, long row) {
            EXPECT_EQ(rowView->frame().size.width, width) << "row " << row;
            NSView* cell = table->viewAtColumn(0, row, false);
            ASSERT_TRUE(cell) << "row " << row;
            EXPECT_EQ(cell->frame().origin.x, 0) << "row " << row;
            EXPECT_EQ(cell->frame().size.width, width) << "row " << row;
            ++checked;
        });
        // Guards against a check that passes because it saw no rows; 300 points hold 15 rows of
        // 20.
        EXPECT_GT(checked, 10);
    };
    const double full = table->frame().size.width;
    ASSERT_GT(full, 300);
    cellsSpan(full);
    // Narrowed in steps, as an animation does; the data changes when it is at its narrowest,
    // so every row is made again at that width; then it widens, again in steps.
    for (double width : {300.0, 120.0, 24.0})
        scroll->setFrameSize({width, 300});
    rows.names[0] = QStringLiteral("a longer first row");
    table->reloadData();
    // The expected width is read from the table, as the point is that cells agree with the table
    // and not what width it settles on.
    cellsSpan(table->frame().size.width);
    // The last width is the one the fixture started with, so the table must come back to exactly
    // its first width.
    for (double width : {90.0, 250.0, 400.0})
        scroll->setFrameSize({width, 300});
    EXPECT_EQ(table->frame().size.width, full);
    cellsSpan(full);
}

TEST_F(Tables, ClicksSelectThroughTheProposedSelectionFilter)
{
    show();
    table->setAllowsMultipleSelection(true);
    rows.evenOnly = true;
    // Records the clicked row with each action, which shows that a click is reported even if the
    // filter turns it down.
    ClickTarget target;
    table->setTarget(&target);
    table->setAction("tableViewClicked:");
    clickRow(2);
    EXPECT_EQ(table->clickedRow(), 2);
    EXPECT_EQ(table->selectedRowIndexes(), NSIndexSet({2}));
    EXPECT_EQ(table->clickedRow(), 2);
    // The proposal {3} is filtered away and {2} comes back, so the selection notice is not sent,
    // while clickedRow still becomes 3.
    clickRow(3); // refused: the selection stays
    EXPECT_EQ(table->clickedRow(), 3);
    EXPECT_EQ(table->selectedRowIndexes(), NSIndexSet({2}));
    clickRow(6, Qt::ShiftModifier); // 2…6 proposed, 2, 4, 6 kept
    EXPECT_EQ(table->selectedRowIndexes(), NSIndexSet({2, 4, 6}));
    clickRow(4, Qt::ControlModifier); // Command toggles
    EXPECT_EQ(table->selectedRowIndexes(), NSIndexSet({2, 6}));
    EXPECT_TRUE(table->rowViewAtRow(6, false)->isSelected());
    EXPECT_FALSE(table->rowViewAtRow(4, false)->isSelected());
    // Clicks on 2, 6 and 4 changed the selection; the one on 3 did not.
    EXPECT_EQ(rows.selectionChanges, 3);
    EXPECT_EQ(target.clickedRows, QList<long>({2, 3, 6, 4})) << "refused rows still send the action";

    // Rows inserted above move the selection down; removing a selected row drops it.
    rows.names.insert(0, QStringLiteral("new"));
    // The names change first and the table is told afterwards, because it may ask for the new rows
    // at once. Selected rows 2 and 6 become 3 and 7, although both are odd: moving a selection
    // along does not go through the filter.
    table->insertRowsAtIndexes(NSIndexSet({0}));
    EXPECT_EQ(table->selectedRowIndexes(), NSIndexSet({3, 7}));
    rows.names.removeAt(3);
    // Row 3 is the selected former row 2, so it leaves the selection, and 7 moves up to 6.
    table->removeRowsAtIndexes(NSIndexSet({3}));
    EXPECT_EQ(table->selectedRowIndexes(), NSIndexSet({6}));
    EXPECT_EQ(table->toolTipAtPoint({10, table->rectOfRow(5).origin.y + 3}), QStringLiteral("tip 5"));
}

TEST_F(Tables, HeightChangesAnimateInAGroupAndHiddenRowsCloseUp)
{
    CAAnimationClock::installSteppedClock();
    rows.heights[0] = 60;
    NSAnimationContext::runAnimationGroup([&](NSAnimationContext& context) {
        context.setDuration(1);
        context.setTimingFunction(CAMediaTimingFunction::functionWithName(kCAMediaTimingFunctionLinear));
        table->noteHeightOfRowsWithIndexesChanged(NSIndexSet({0}));
    });
    // Row 1 is followed because the change in row 0's height pushes it down from 20 to 60.
    NSTableRowView* second = table->rowViewAtRow(1, false);
    ASSERT_TRUE(second);
    // rectOfRow gives the final place at once, while the row view's frame is what moves. Code that
    // needs the place on screen during an animation has to read the frame.
    EXPECT_EQ(table->rectOfRow(1).origin.y, 60);
    CAAnimationClock::step(0.5);
    // Halfway from 20 to 60 on a linear curve. The next step takes the clock past the end, and the
    // frame must match the final place exactly.
    EXPECT_NEAR(second->frame().origin.y, 40, 1);
    CAAnimationClock::step(0.6);
    EXPECT_EQ(second->frame().origin.y, 60);

    // Outside a group the change is at once.
    rows.heights[0] = 20;
    table->noteHeightOfRowsWithIndexesChanged(NSIndexSet({0}));
    EXPECT_EQ(second->frame().origin.y, 20);

    // Hidden rows keep their numbers but take no height: row 3 starts right below row 0, at 20, so
    // y 25 finds row 3. With row 1 back it starts at 40.
    table->hideRowsAtIndexes(NSIndexSet({1, 2}));
    EXPECT_EQ(table->rectOfRow(3).origin.y, 20);
    EXPECT_EQ(table->rowAtPoint({10, 25}), 3);
    EXPECT_TRUE(table->rowViewAtRow(3, false));
    table->unhideRowsAtIndexes(NSIndexSet({1}));
    EXPECT_EQ(table->rectOfRow(3).origin.y, 40);
    EXPECT_EQ(table->hiddenRowIndexes(), NSIndexSet({2}));

    // A move keeps the moved row's view and selection.
    table->selectRowIndexes(NSIndexSet({5}), false);
    // Remembered before the move, to show that the same view object travels with the row instead
    // of being made again.
    NSTableRowView* fifth = table->rowViewAtRow(5, false);
    table->moveRowAtIndex(5, 0);
    EXPECT_EQ(table->selectedRowIndexes(), NSIndexSet({0}));
    EXPECT_EQ(table->rowViewAtRow(0, false), fifth);
}

TEST_F(Tables, DoubleClickEditsInPlaceAndTypingSelects)
{
    show();
    NSView* cellView = table->viewAtColumn(0, 4, false);
    auto* cell = dynamic_cast<NSTableCellView*>(cellView);
    ASSERT_TRUE(cell);
    // Labels are not editable by themselves, and a double click opens an editor only in an
    // editable field.
    cell->textField()->setEditable(true);
    const NSRect r = table->rectOfRow(4);
    // The click lands beside the label, so it is the table that starts the editing and not the
    // field reacting to its own click.
    QTest::mouseDClick(table->rowViewAtRow(4, false), Qt::LeftButton, {}, QPoint(300, int(r.size.height / 2)));
    EXPECT_EQ(table->editedRow(), 4);
    QTest::qWait(10);
    auto* editor = dynamic_cast<NSTextView*>(cell->textField()->currentEditor());
    ASSERT_TRUE(editor);
    EXPECT_EQ(window->firstResponder(), editor);
    // The result is "renamed" and not "row 4renamed", so typing must replace the old text. Return
    // then stores the value and takes the editor away.
    QTest::keyClicks(editor->textEdit(), QStringLiteral("renamed"));
    QTest::keyClick(editor->textEdit(), Qt::Key_Return);
    EXPECT_EQ(cell->textField()->stringValue(), QStringLiteral("renamed"));
    EXPECT_FALSE(cell->textField()->currentEditor());

    // Type-select is on: "row 12" is the first row starting with what was typed.
    window->makeFirstResponder(table);
    // The keys build up one prefix: "row 1" would stop at row 1, and the added 2 moves on to row
    // 12, ahead of 120 to 129.
    QTest::keyClicks(table, QStringLiteral("row 12"));
    EXPECT_EQ(table->selectedRow(), 12);
}

// ---- outlines ---------------------------------------------------------------------------------

namespace {

// One entry of the outline's data. Being an NSObject held by shared_ptr, it can itself serve as
// the outline item, so an item is recognised by its object and not by its name.
class Node : public NSObject {
public:
    explicit Node(QString name) : name(std::move(name)) {}
    QString name;
    std::vector<std::shared_ptr<Node>> children;
    // Kept apart from the list of children, so that a node may count as expandable without holding
    // any.
    bool expandable = false;
};

// Builds a node and the levels below it, adding the child's number to the name. With fan-out 3 and
// depth 3, "n" gets n.0 to n.2, each of those three more, and names such as n.0.2.1 are leaves: 3
// + 9 + 27 nodes below the root.
std::shared_ptr<Node> tree(const QString& name, int fanOut, int depth)
{
    auto node = std::make_shared<Node>(name);
    if (depth > 0) {
        node->expandable = true;
        for (int i = 0; i < fanOut; ++i)
            node->children.push_back(tree(QStringLiteral("%1.%2").arg(name).arg(i), fanOut, depth - 1));
    }
    return node;
}

class Tree : public NSOutlineViewDataSource, public NSOutlineViewDelegate {
public:
    // A null item stands for the root, which never has a row of its own. The cast holds as long as
    // the outline is given nothing but Node objects as items.
    Node* of(const NSOutlineItem& item) const { return item ? static_cast<Node*>(item.get()) : root.get(); }
    long numberOfChildrenOfItem(NSOutlineView*, const NSOutlineItem& item) override { return long(of(item)->children.size()); }
    // Hands out the same shared object for the same place every time, which expansion and
    // rowForItem need to recognise an item again.
    NSOutlineItem child(NSOutlineView*, long index, const NSOutlineItem& item) override { return of(item)->children[size_t(index)]; }
    bool isItemExpandable(NSOutlineView*, const NSOutlineItem& item) override { return of(item)->expandable; }
    QVariant objectValueForTableColumn(NSOutlineView*, NSTableColumn*, const NSOutlineItem& item) override
    {
        return of(item)->name;
    }
    // Takes away the triangle of n.1 alone. It can still be expanded from code, as the test does.
    bool shouldShowOutlineCellForItem(NSOutlineView*, const NSOutlineItem& item) override
    {
        return of(item)->name != QLatin1String("n.1");
    }
    std::shared_ptr<Node> root = tree(QStringLiteral("n"), 3, 3);
};

} // namespace

TEST_F(ItemViews, OutlineExpandsAndCollapsesWithChildrenAndFindsItsRows)
{
    Tree data;
    auto* outline = new NSOutlineView;
    outline->addTableColumn(new NSTableColumn(QStringLiteral("Name")));
    outline->setDataSource(&data);
    outline->setDelegate(&data);
    outline->setIntercellSpacing({0, 0});
    outline->setRowHeight(20);
    scroll->setDocumentView(outline);
    outline->reloadData();
    show();
    // Just the root's three children have rows before anything is expanded.
    EXPECT_EQ(outline->numberOfRows(), 3);
    const NSOutlineItem n0 = data.root->children[0], n1 = data.root->children[1], n2 = data.root->children[2];

    outline->expandItem(n1);
    EXPECT_EQ(outline->numberOfRows(), 6);
    // The rows are now n.0, n.1, n.1.0, n.1.1, n.1.2 and n.2, which puts n.2 at 5 and n.1.0, one
    // level in, at 2.
    EXPECT_EQ(outline->rowForItem(n2), 5);
    EXPECT_EQ(outline->itemAtRow(2), std::static_pointer_cast<NSObject>(data.of(n1)->children[0]));
    EXPECT_EQ(outline->levelForRow(2), 1);
    EXPECT_EQ(outline->parentForItem(outline->itemAtRow(2)), n1);

    // With children: 3 + 3·3 rows under n0.
    outline->expandItem(n0, true);
    EXPECT_EQ(outline->numberOfRows(), 6 + 12);
    // Below n.0 come 3 children with 3 children each, 12 rows, so n.1 moves from row 1 to row 13.
    EXPECT_EQ(outline->rowForItem(n1), 13);
    EXPECT_TRUE(outline->isItemExpanded(data.of(n0)->children[2]));
    outline->collapseItem(n0);
    EXPECT_EQ(outline->numberOfRows(), 6);
    outline->expandItem(n0);
    EXPECT_EQ(outline->numberOfRows(), 18) << "children keep their expansion";
    // Collapsing with the children forgets their expansion too. The next expansion brings back 3
    // rows, 6 + 3 = 9, where the plain collapse above brought back all 12.
    outline->collapseItem(n0, true);
    outline->expandItem(n0);
    EXPECT_EQ(outline->numberOfRows(), 9);
    EXPECT_EQ(outline->rowForItem(std::make_shared<Node>(QStringLiteral("stranger"))), -1);

    // Triangles and indentation: level 1 cells start one step further in.
    EXPECT_EQ(outline->frameOfCellAtColumn(0, 1).origin.x - outline->frameOfCellAtColumn(0, 0).origin.x,
              outline->indentationPerLevel());
    const NSRect triangle = outline->frameOfOutlineCellAtRow(0);
    EXPECT_GT(triangle.size.width, 0);
    EXPECT_EQ(outline->frameOfOutlineCellAtRow(outline->rowForItem(n1)).size.width, 0) << "the delegate hides n.1's";

    // A click on the triangle collapses without selecting.
    NSTableRowView* rowView = outline->rowViewAtRow(0, false);
    ASSERT_TRUE(rowView);
    // The click is 8 points into the triangle and halfway down a 20 point row. It has to be taken
    // as a change of expansion alone, so the selection stays empty.
    QTest::mouseClick(rowView, Qt::LeftButton, {}, QPoint(int(triangle.origin.x + 8), 10));
    EXPECT_FALSE(outline->isItemExpanded(n0));
    EXPECT_EQ(outline->numberOfRows(), 6);
    EXPECT_TRUE(outline->selectedRowIndexes().isEmpty());

    // Drop proposals: the middle of a row is on it, its top edge between rows.
    NSOutlineItem item;
    long index = 0;
    // Collapsing n.0 left n.1.0 at row 2. Ten points down is the middle of the row, so the drop is
    // on the item itself and the index is -1.
    outline->proposedDropAtPoint({50, outline->rectOfRow(2).origin.y + 10}, &item, &index);
    EXPECT_EQ(item, outline->itemAtRow(2));
    EXPECT_EQ(index, -1);
    // One point below the top of row 3 means the gap between n.1.0 and n.1.1. The parent is then
    // n.1 and the index 1, the place the dropped item would take.
    outline->proposedDropAtPoint({50, outline->rectOfRow(3).origin.y + 1}, &item, &index);
    EXPECT_EQ(item, n1);
    EXPECT_EQ(index, 1);
}

// ---- collection views -------------------------------------------------------------------------

namespace {

class Tile : public NSCollectionViewItem {
public:
    // Starts at 10 by 10, a size no test asks for, so the size noted in viewDidLayout proves that
    // a layout took place after the view got its frame.
    void loadView() override { setView(new NSView(NSMakeRect(0, 0, 10, 10))); }
    void prepareForReuse() override { ++reused; }
    void viewDidLayout() override { laidOutAt = view()->frame().size; }
    int reused = 0;
    NSSize laidOutAt;
};

// Answers for one section and lets tests change the count and sizes. A change has to be followed
// by a reload or a matching insert or delete, as the view does not watch these fields.
class Grid : public NSCollectionViewDataSource, public NSCollectionViewDelegate {
public:
    long numberOfItemsInSection(NSCollectionView*, long) override { return count; }
    NSCollectionViewItem* itemForRepresentedObjectAtIndexPath(NSCollectionView* view, const NSIndexPath& path) override
    {
        return view->makeItemWithIdentifier(QStringLiteral("Tile"), path);
    }
    NSSize sizeForItemAtIndexPath(NSCollectionView* view, NSCollectionViewLayout* layout, const NSIndexPath& path) override
    {
        // An item without an entry falls back to the base class's answer. With no entries at all
        // the section counts as uniform, and that is what the large tests rely on.
        return sizes.value(path.item, NSCollectionViewDelegate::sizeForItemAtIndexPath(view, layout, path));
    }
    // Leaves item 7 out of whatever is proposed, so a click on it yields an empty set and selects
    // nothing.
    NSIndexPathSet shouldSelectItemsAtIndexPaths(NSCollectionView*, const NSIndexPathSet& paths) override
    {
        NSIndexPathSet kept;
        for (const NSIndexPath& p : paths)
            if (p.item != 7)
                kept.insert(p);
        return kept;
    }
    // Only adds, so it shows which items were ever reported as selected, not what is selected now.
    void didSelectItemsAtIndexPaths(NSCollectionView*, const NSIndexPathSet& paths) override { selected.insert(paths.begin(), paths.end()); }
    long count = 100000;
    QHash<long, NSSize> sizes;
    NSIndexPathSet selected;
};

} // namespace

struct Collections : ItemViews {
    void SetUp() override
    {
        ItemViews::SetUp();
        collection = new NSCollectionView;
        // The cast relies on a new collection view starting out with a flow layout.
        flow = static_cast<NSCollectionViewFlowLayout*>(collection->collectionViewLayout());
        flow->setItemSize({80, 60});
        flow->setMinimumInteritemSpacing(10);
        flow->setMinimumLineSpacing(10);
        flow->setSectionInset({5, 5, 5, 5});
        collection->registerItemBuilder(QStringLiteral("Tile"), [] { return new Tile; });
        collection->setDataSource(&grid);
        collection->setDelegate(&grid);
        scroll->setDocumentView(collection);
        collection->reloadData();
    }
    Grid grid;
    NSCollectionView* collection = nullptr;
    NSCollectionViewFlowLayout* flow = nullptr;
};

TEST_F(Collections, SpareItemsMadeWhileIdleServeTheNextHalfScreen)
{
    show();
    QCoreApplication::processEvents(); // the idle turn after the first screen
    const long shown = long(collection->visibleItems().size());
    const long made = collection->numberOfItemsMade();
    // Lines start at 5, 75, 145, 215 and 285, so 300 points show 5 lines of 4, or 20 items. Half a
    // screen of spares or more, and a full screen at most, means 30 to 40 items made.
    EXPECT_GE(made, shown + shown / 2);
    EXPECT_LE(made, 2 * shown);
    long hiddenViews = 0;
    for (NSView* view : collection->subviews())
        hiddenViews += view->isHidden() ? 1 : 0;
    EXPECT_EQ(hiddenViews, made - shown) << "spares wait out of sight";

    // Scrolls that bring a line more into view, or jump a screen, make none: the spares and
    // the items leaving serve them.
    for (const double y : {35.0, 70.0, 455.0, 4200.0}) {
        // At 70, for instance, the first line, which ends at 65, has left and the line starting at
        // 355 has come in, so its four items can be served without new ones.
        scroll->contentView()->scrollToPoint({0, y});
        EXPECT_EQ(collection->numberOfItemsMade(), made) << y;
        for (NSCollectionViewItem* item : collection->visibleItems())
            EXPECT_FALSE(item->view()->isHidden()) << y;
    }
}

TEST_F(Collections, ItemsOfANewSizeAreLaidOutBeforeThePassEnds)
{
    show();
    QCoreApplication::processEvents(); // spares made at the old size
    // No event loop turn: what is on view must already fit, whether the pass filled the
    // items again or only placed them.
    const struct {
        NSSize size;
        bool reload;
    } changes[] = {{{100, 50}, true}, {{90, 40}, false}};
    for (const auto& change : changes) {
        flow->setItemSize(change.size);
        if (change.reload)
            collection->reloadData();
        else
            collection->reloadItemsAtIndexPaths({});
        // Without items on view the loop below would pass without checking anything.
        ASSERT_FALSE(collection->visibleItems().empty());
        for (NSCollectionViewItem* item : collection->visibleItems())
            EXPECT_EQ(static_cast<Tile*>(item)->laidOutAt, change.size) << change.reload;
    }
}

TEST_F(Collections, AHundredThousandItemsScrollWithAScreenfulOfReusedViews)
{
    show();
    // 400 wide: 5 + 4·80 + 3·10 = 355 fits four a line; lines every 70 from y = 5.
    EXPECT_TRUE(flow->isSectionUniform(0));
    EXPECT_EQ(collection->frameForItemAtIndex(0), NSMakeRect(5, 5, 80, 60));
    // Item 6 is the third on the second line: 5 + 2 * 90 = 185 across and 5 + 70 = 75 down.
    EXPECT_EQ(collection->frameForItemAtIndex(6), NSMakeRect(5 + 2 * 90, 5 + 70, 80, 60));
    // 100,000 items at four a line make 25,000 lines. The last has no gap after it, hence the 10
    // taken off before the lower inset of 5.
    EXPECT_EQ(collection->frame().size.height, 5 + 25000 * 70.0 - 10 + 5);
    EXPECT_LE(collection->visibleItems().size(), 4u * 6);

    // The wheel: ten notches of 10 points.
    for (int i = 0; i < 10; ++i)
        sendWheel(collection, collection->mapFrom(window->contentView(), QPoint(200, 150)), {}, QPoint(0, -120));
    EXPECT_EQ(scroll->contentView()->boundsRect().origin.y, 100);
    // The first line ends at 65, above the new top edge of 100; the second runs from 75 to 135 and
    // is partly in view, and item 4 leads it.
    EXPECT_EQ(collection->indexPathsForVisibleItems().begin()->item, 4) << "line 1 is the first in view";

    // Centred both ways (18): item 50,001's centre at the clip's centre.
    collection->scrollToItemsAtIndexPaths({{0, 50001}}, NSCollectionViewScrollPositionCenteredVertically |
                                                              NSCollectionViewScrollPositionCenteredHorizontally);
    const NSRect target = collection->frameForItemAtIndex(50001);
    const NSRect bounds = scroll->contentView()->boundsRect();
    EXPECT_DOUBLE_EQ(bounds.origin.y + bounds.size.height / 2, target.origin.y + target.size.height / 2);
    ASSERT_TRUE(collection->itemAtIndexPath({0, 50001}));
    EXPECT_EQ(collection->itemAtIndexPath({0, 50001})->view()->frame(), target);
    EXPECT_LE(collection->visibleItems().size(), 4u * 6);
    // Long jumps included, the items made stay within two screens' worth, because those left
    // behind are taken again.
    EXPECT_LE(collection->numberOfItemsMade(), 4 * 6 * 2);
    // The top (1) and the least move (528: already in view, nothing moves).
    const struct {
        // The order of these cases matters. The first puts the item at the top; the second asks
        // for nothing vertical and so must leave it there; the third moves the item's lower edge
        // to the clip's lower edge.
        unsigned position;
        double y;
    } positions[] = {{NSCollectionViewScrollPositionTop, target.origin.y},
                     {NSCollectionViewScrollPositionNearestHorizontalEdge | NSCollectionViewScrollPositionCenteredHorizontally,
                      target.origin.y},
                     {NSCollectionViewScrollPositionBottom, target.origin.y + 60 - bounds.size.height}};
    for (const auto& p : positions) {
        collection->scrollToItemsAtIndexPaths({{0, 50001}}, p.position);
        EXPECT_DOUBLE_EQ(scroll->contentView()->boundsRect().origin.y, p.y) << p.position;
    }
}

TEST_F(Collections, AfterEveryScrollOnlyTheItemsInViewAreShown)
{
    show();
    // Items leaving the view are hidden only when no other path takes them at once.
    const auto check = [&](const QString& step) {
        QSet<const NSView*> inView;
        for (NSCollectionViewItem* item : collection->visibleItems())
            inView.insert(item->view());
        int shown = 0;
        for (const NSView* view : collection->subviews())
            if (!view->isHidden()) {
                ++shown;
                EXPECT_TRUE(inView.contains(view)) << step.toStdString() << ": a pooled view is still shown";
            }
        EXPECT_EQ(shown, inView.size()) << step.toStdString();
        for (const NSIndexPath& path : collection->indexPathsForVisibleItems())
            EXPECT_EQ(collection->itemAtIndexPath(path)->view()->frame(), collection->frameForItemAtIndexPath(path))
                << step.toStdString() << ", item " << path.item;
    };
    const double screen = scroll->contentView()->boundsRect().size.height;
    // A short move, one full screen, more than a screen, back to the top and a far jump, so items
    // leave with some, all or none of their neighbours staying.
    for (double y : {35.0, screen, 3 * screen + 20, 0.0, 70000.0}) {
        scroll->contentView()->scrollToPoint({0, y});
        check(QStringLiteral("scrolled to %1").arg(y));
    }
    // A smaller window: fewer items in view, and nothing takes the others.
    const NSSize size = scroll->frame().size;
    scroll->setFrameSize({size.width, size.height / 2});
    check(QStringLiteral("half the height"));
    scroll->setFrameSize(size);
    check(QStringLiteral("the height again"));
    grid.count = 3;
    collection->reloadData();
    check(QStringLiteral("three items"));
    EXPECT_EQ(collection->visibleItems().size(), 3u);
}

namespace {
// Keeps each request as its own entry, so a test can tell that no request was made at all.
struct Prefetcher : NSCollectionViewPrefetching {
    void prefetchItemsAtIndexPaths(NSCollectionView*, const std::vector<NSIndexPath>& paths) override
    {
        asked.push_back(paths);
    }
    std::vector<std::vector<NSIndexPath>> asked;
};
} // namespace

TEST_F(Collections, EachScrollPrefetchesTheNewItemsOfTheTwoScreensAhead)
{
    Prefetcher prefetcher;
    collection->setPrefetchDataSource(&prefetcher);
    show();
    const double screen = scroll->contentView()->boundsRect().size.height;
    // Works out the expected items from the layout itself, so the expectations follow when the
    // item size changes later in the test.
    const auto itemsIn = [&](double top, double screens) {
        std::vector<long> items;
        for (const NSIndexPath& path : flow->indexPathsForItemsInRect(NSMakeRect(0, top, 400, screens * screen)))
            items.push_back(path.item);
        return items;
    };
    const auto shown = [&](double top) { return itemsIn(top, 1); };
    const auto below = [&](double top) { return itemsIn(top + screen, 2); };
    const auto above = [&](double top) { return itemsIn(top - 2 * screen, 2); };
    // Returns the latest request and clears the record, so that each check speaks only of what
    // happened since the one before.
    const auto asked = [&] {
        std::vector<long> items;
        if (!prefetcher.asked.empty())
            for (const NSIndexPath& path : prefetcher.asked.back())
                items.push_back(path.item);
        prefetcher.asked.clear();
        return items;
    };
    // A line cut by the screen's edge is found both in view and ahead, and is not asked for. At
    // 4200 the line from 4485 to 4545 crosses the edge at 4500, so its items 256 to 259 are taken
    // out and the request starts with 260.
    const auto without = [](std::vector<long> items, const std::vector<long>& gone) {
        std::erase_if(items, [&](long item) { return std::find(gone.begin(), gone.end(), item) != gone.end(); });
        return items;
    };
    // New contents at the top: the screens below.
    prefetcher.asked.clear();
    collection->reloadData();
    EXPECT_EQ(asked(), without(below(0), shown(0)));
    // Down: the screens below; a line further down asks only for the line that came in
    // ahead; up: the screens above.
    scroll->contentView()->scrollToPoint({0, 4200});
    EXPECT_EQ(asked(), without(below(4200), shown(4200)));
    scroll->contentView()->scrollToPoint({0, 4270});
    // Moving 70 points brings one more line within two screens: the one at 5115, items 292 to 295.
    // The other lines ahead were asked for the last time.
    EXPECT_EQ(asked(), without(without(below(4270), below(4200)), shown(4270)));
    // Whole-number division gives 4270 / 70 * 4 = 61 * 4 = 244, the first item in view. It is not
    // ahead, so reloading it asks for nothing.
    collection->reloadItemsAtIndexPaths({{0, 4270 / 70 * 4}});
    EXPECT_TRUE(prefetcher.asked.empty()) << "a pass without a move: nothing new ahead";
    scroll->contentView()->scrollToPoint({0, 4200});
    EXPECT_EQ(asked(), without(above(4200), shown(4200)));
    // New data, not yet scrolled: the screens below are asked for again, once.
    collection->reloadData();
    EXPECT_EQ(asked(), without(below(4200), shown(4200)));
    // Reloaded items: those of them ahead alone.
    const long inView = 4200 / 70 * 4, ahead = below(4200).back();
    collection->reloadItemsAtIndexPaths({{0, inView}, {0, ahead}});
    EXPECT_EQ(asked(), std::vector<long>{ahead});
    // Items of another size are asked for again.
    flow->setItemSize({80, 50});
    // No item is named here; the new size alone makes the items ahead count as new.
    collection->reloadItemsAtIndexPaths({});
    EXPECT_EQ(asked(), without(below(4200), shown(4200)));
    // At the end, or jumped back to the top, the way on is back.
    const double end = collection->frame().size.height - screen;
    // Nothing lies below the end, so the direction turns although the scroll went down, and the
    // two screens above are asked for.
    scroll->contentView()->scrollToPoint({0, end});
    EXPECT_EQ(asked(), without(without(above(end), shown(end)), below(4200)));
    // Items added past the end while it shows are asked for, not the way back again.
    const long count = grid.count;
    // 40 items are 10 lines of 60 points, which fills exactly the two screens of 300 below the old
    // end.
    grid.count += 40;
    NSIndexPathSet added;
    for (long item = count; item < grid.count; ++item)
        added.insert({0, item});
    collection->insertItemsAtIndexPaths(added);
    EXPECT_EQ(asked(), without(below(end), shown(end)));
    scroll->contentView()->scrollToPoint({0, 0});
    EXPECT_EQ(asked(), without(below(0), shown(0)));
    // Contents that fit on one screen have nothing ahead either way.
    grid.count = 3;
    collection->reloadData();
    EXPECT_TRUE(prefetcher.asked.empty());
    // The prefetcher is local and goes away at the end of the test, before TearDown deletes the
    // collection view, so the view must not keep pointing to it.
    collection->setPrefetchDataSource(nullptr);
}

TEST_F(Collections, DelegateSizesFlowIntoLinesAndAFilmstripRunsSideways)
{
    grid.count = 6;
    grid.sizes = {{1, {200, 100}}, {2, {150, 40}}};
    collection->reloadData();
    EXPECT_FALSE(flow->isSectionUniform(0));
    // Line 1: items 0 and 1 (5 + 80 + 10 + 200 = 295; 150 more overflows 395); line height 100.
    const struct {
        // Items are centred in their line: item 0 is 60 high in a line of 100 and starts at 5 + 20
        // = 25. The second line starts at 5 + 100 + 10 = 115 and is 60 high, so item 2, 40 high,
        // starts at 125. Items 2 to 4 end at 335, and another 10 + 80 would pass 395, so item 5
        // opens the third line at 185.
        long item;
        NSRect frame;
    } expected[] = {{0, NSMakeRect(5, 25, 80, 60)},
                    {1, NSMakeRect(95, 5, 200, 100)},
                    {2, NSMakeRect(5, 115 + 10, 150, 40)},
                    {3, NSMakeRect(165, 115, 80, 60)},
                    {4, NSMakeRect(255, 115, 80, 60)},
                    {5, NSMakeRect(5, 185, 80, 60)}};
    for (const auto& e : expected)
        EXPECT_EQ(collection->frameForItemAtIndex(e.item), e.frame) << e.item;

    // Without the odd sizes the section is uniform again, and the simple column sums below hold.
    grid.sizes.clear();
    grid.count = 50;
    flow->setScrollDirection(NSCollectionViewScrollDirectionHorizontal);
    scroll->setHasHorizontalScroller(true);
    collection->reloadData();
    // 300 tall: 5 + 4·60 + 3·10 = 275 fits four a column, columns every 90.
    EXPECT_EQ(collection->frameForItemAtIndex(5), NSMakeRect(5 + 90, 5 + 70, 80, 60));
    // 50 items at four a column need 13 columns, the last holding two. The gap after the last
    // column is taken off.
    EXPECT_EQ(collection->frame().size.width, 5 + 13 * 90.0 - 10 + 5);
}

TEST_F(Collections, BatchUpdatesMoveViewsAndSelectionAndClicksAskTheDelegate)
{
    show();
    // Five lines of four all fit in view, so the items used below have views to click on.
    grid.count = 20;
    collection->reloadData();
    collection->setSelectable(true);
    NSCollectionViewItem* third = collection->itemAtIndexPath({0, 3});
    ASSERT_TRUE(third);
    QTest::mouseClick(third->view(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(collection->selectionIndexPaths(), NSIndexPathSet({{0, 3}}));
    EXPECT_TRUE(third->isSelected());
    QTest::mouseClick(collection->itemAtIndexPath({0, 7})->view(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(collection->selectionIndexPaths(), NSIndexPathSet({{0, 3}})) << "the delegate refuses item 7";
    EXPECT_EQ(grid.selected, NSIndexPathSet({{0, 3}}));

    bool finished = false;
    collection->performBatchUpdates(
        [&] {
            // The count changes inside the block, together with the edits that explain it: 20 less
            // 2 deleted plus 1 inserted is 19.
            grid.count = 20 - 2 + 1;
            collection->deleteItemsAtIndexPaths({{0, 0}, {0, 1}});
            collection->insertItemsAtIndexPaths({{0, 5}});
        },
        [&](bool done) { finished = done; });
    // Outside an animation group the completion has run by the time the call returns.
    EXPECT_TRUE(finished);
    EXPECT_EQ(collection->numberOfItemsInSection(0), 19);
    // With items 0 and 1 gone, item 3 becomes item 1. The insertion at 5 comes after it and does
    // not move it, and the same item object is kept along with its selection.
    EXPECT_EQ(collection->selectionIndexPaths(), NSIndexPathSet({{0, 1}}));
    EXPECT_EQ(collection->itemAtIndexPath({0, 1}), third);
    EXPECT_EQ(third->view()->frame(), collection->frameForItemAtIndex(1));

    CAAnimationClock::installSteppedClock();
    bool moved = false;
    NSAnimationContext::runAnimationGroup([&](NSAnimationContext& context) {
        context.setDuration(0.5);
        collection->performBatchUpdates([&] { collection->moveItemAtIndexPath({0, 1}, {0, 8}); },
                                        [&](bool) { moved = true; });
    });
    // Inside a group the new index holds at once, while the view is still on its way and the
    // completion waits. The step of 0.6 passes the duration of 0.5, after which both have settled.
    EXPECT_EQ(collection->itemAtIndexPath({0, 8}), third);
    EXPECT_FALSE(moved);
    CAAnimationClock::step(0.6);
    EXPECT_TRUE(moved);
    EXPECT_EQ(third->view()->frame(), collection->frameForItemAtIndex(8));
    EXPECT_EQ(collection->selectionIndexPaths(), NSIndexPathSet({{0, 8}}));
}

// ---- the three side by side, as a person sees them ---------------------------------------------

namespace {

/// A tile that paints itself: grey, or blue while selected.
class Swatch : public NSView {
public:
    // Leaves a border of 2 points unpainted, so a pixel sample must lie at least that far in from
    // the edge.
    void drawRect(const NSRect&) override
    {
        NSGraphicsContext* context = NSGraphicsContext::currentContext();
        const double g = selected ? 0.2 : 0.75;
        CGContextSetRGBFillColor(context->CGContext(), selected ? 0.1 : g, selected ? 0.3 : g, selected ? 0.9 : g, 1);
        const NSRect b = bounds();
        CGContextFillRect(context->CGContext(), CGRect{{2, 2}, {b.size.width - 4, b.size.height - 4}});
    }
    // Read only when painting, so whoever changes it must also ask for a repaint.
    bool selected = false;
};

class SwatchItem : public NSCollectionViewItem {
public:
    void loadView() override
    {
        auto* swatch = new Swatch;
        auto* label = NSTextField::labelWithString(QString());
        label->setFrame(NSMakeRect(6, 6, 70, 18));
        swatch->addSubview(label);
        setTextField(label);
        setView(swatch);
    }
    // The cast holds because loadView always installs a Swatch. Without update() the tile would
    // keep its old colour until something else repainted it.
    void setSelected(bool selected) override
    {
        NSCollectionViewItem::setSelected(selected);
        static_cast<Swatch*>(view())->selected = selected;
        view()->update();
    }
};

class Numbered : public NSCollectionViewDataSource {
public:
    long numberOfItemsInSection(NSCollectionView*, long) override { return 100000; }
    NSCollectionViewItem* itemForRepresentedObjectAtIndexPath(NSCollectionView* view, const NSIndexPath& path) override
    {
        NSCollectionViewItem* item = view->makeItemWithIdentifier(QStringLiteral("Swatch"), path);
        // The label is created in loadView, so textField() has nothing to return before the view
        // is loaded. The text is set on each call because a reused item still carries its former
        // number.
        item->view(); // loads it
        item->textField()->setStringValue(QString::number(path.item));
        return item;
    }
};

} // namespace

// Uses its own window instead of the fixture, to check that the three views work next to each
// other and that selection reaches the screen.
TEST(ItemViewsOnScreen, TableOutlineAndCollectionSideBySide)
{
    NSApplication::sharedApplication();
    NSWindow window(NSMakeRect(100, 100, 900, 360));
    auto makeScroll = [&](double x, double width) {
        auto* scroll = new NSScrollView(NSMakeRect(x, 0, width, 360));
        scroll->setHasVerticalScroller(true);
        window.contentView()->addSubview(scroll);
        return scroll;
    };
    Rows rows;
    for (int i = 0; i < 200; ++i)
        rows.names << QStringLiteral("Photo %1").arg(i);
    rows.heights = {{2, 44}};
    auto* table = new NSTableView;
    table->addTableColumn(new NSTableColumn(QStringLiteral("Name")));
    table->registerViewBuilder(QStringLiteral("Cell"), [](NSObject*) { return makeTextCell(); });
    table->setDataSource(&rows);
    table->setDelegate(&rows);
    makeScroll(0, 220)->setDocumentView(table);
    table->reloadData();

    Tree tree;
    auto* outline = new NSOutlineView;
    outline->addTableColumn(new NSTableColumn(QStringLiteral("Name")));
    outline->setDataSource(&tree);
    outline->setDelegate(&tree);
    makeScroll(225, 220)->setDocumentView(outline);
    outline->reloadData();
    // The parent is opened first and then its second child, which gives 3 + 3 + 3 = 9 rows and
    // leaves n.2 collapsed at row 8 for the click later on.
    outline->expandItem(tree.root->children[0]);
    outline->expandItem(tree.root->children[0]->children[1]);

    Numbered numbers;
    auto* collection = new NSCollectionView;
    auto* flow = static_cast<NSCollectionViewFlowLayout*>(collection->collectionViewLayout());
    flow->setItemSize({96, 64});
    flow->setSectionInset({8, 8, 8, 8});
    collection->registerItemBuilder(QStringLiteral("Swatch"), [] { return new SwatchItem; });
    collection->setDataSource(&numbers);
    collection->setSelectable(true);
    NSScrollView* collectionScroll = makeScroll(450, 450);
    collectionScroll->setDocumentView(collection);
    collection->reloadData();

    window.makeKeyAndOrderFront(nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // The table: a click selects, the selection paints in the row.
    NSTableRowView* rowView = table->rowViewAtRow(1, false);
    ASSERT_TRUE(rowView);
    // x 190 is past the 150 wide label and still inside the 220 wide scroll view.
    QTest::mouseClick(rowView, Qt::LeftButton, {}, QPoint(190, 10));
    EXPECT_EQ(table->selectedRow(), 1);
    // The outline: a click on a collapsed item's triangle opens it.
    const long row = outline->rowForItem(tree.root->children[2]);
    const long before = outline->numberOfRows();
    const NSRect triangle = outline->frameOfOutlineCellAtRow(row);
    QTest::mouseClick(outline->rowViewAtRow(row, false), Qt::LeftButton, {},
                      QPoint(int(triangle.origin.x + triangle.size.width / 2), int(triangle.size.height / 2)));
    EXPECT_TRUE(outline->isItemExpanded(tree.root->children[2]));
    EXPECT_EQ(outline->numberOfRows(), before + 3);
    // The three new rows follow their parent, so the last child of n.2 is three rows below it.
    EXPECT_EQ(outline->itemAtRow(row + 3), std::static_pointer_cast<NSObject>(tree.root->children[2]->children[2]));

    // The collection: the wheel, then item 54,321 centred (18), a click selecting it.
    for (int i = 0; i < 5; ++i)
        sendWheel(collection, QPoint(200, 100), {}, QPoint(0, -120));
    // Five notches at the default 10 points each.
    EXPECT_EQ(collectionScroll->contentView()->boundsRect().origin.y, 50);
    collection->scrollToItemsAtIndexPaths({{0, 54321}}, 18);
    NSCollectionViewItem* item = collection->itemAtIndexPath({0, 54321});
    ASSERT_TRUE(item);
    // The point is right of the label, which ends at x 76, so the tile itself takes the click.
    QTest::mouseClick(item->view(), Qt::LeftButton, {}, QPoint(80, 50));
    EXPECT_EQ(collection->selectionIndexPaths(), NSIndexPathSet({{0, 54321}}));
    EXPECT_LE(collection->numberOfItemsMade(), 2 * long(collection->visibleItems().size()));
    const NSRect bounds = collectionScroll->contentView()->boundsRect();
    const NSRect frame = collection->frameForItemAtIndex(54321);
    EXPECT_NEAR(frame.origin.y + frame.size.height / 2, bounds.origin.y + bounds.size.height / 2, 0.5);

    // Gives the event loop time to carry out the pending layout and painting before the window is
    // grabbed.
    QTest::qWait(50);
    const QImage shot = window.grab().toImage();
    // With the variable unset or empty no file is written, and the pixel checks run either way.
    const QString folder = qEnvironmentVariable("LUMORA_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        shot.save(QDir(folder).filePath(QStringLiteral("itemviews.png")));
    // Pixels: the selected table row is blue; the selected tile, centred, is blue too.
    const QPoint rowPixel = rowView->mapTo(&window, QPoint(200, 4));
    // The grabbed image is in device pixels while the point is in widget units, so on a display
    // with a ratio of 2 the point has to be doubled.
    const QColor rowColour = shot.pixelColor(rowPixel * shot.devicePixelRatio());
    EXPECT_GT(rowColour.blue(), 180);
    EXPECT_LT(rowColour.red(), 60);
    // The painted area of a 96 by 64 tile reaches to 94 and 62, so this point is inside it and
    // clear of the label.
    const QPoint tilePixel = item->view()->mapTo(&window, QPoint(90, 58));
    const QColor tileColour = shot.pixelColor(tilePixel * shot.devicePixelRatio());
    EXPECT_GT(tileColour.blue(), 180);
    // The red value is what tells the colours apart: the unselected grey of 0.75 is about 191 in
    // each channel and would pass the blue check, while the selected tile has about 26 in red and
    // 230 in blue.
    EXPECT_LT(tileColour.red(), 60);
}

// The row stays selected throughout and just the style changes, so a missing highlight in the
// second case comes from the style and not from a lost selection.
TEST_F(Tables, SelectionPaintsUnlessTheHighlightStyleIsNone)
{
    show();
    table->selectRowIndexes(NSIndexSet({1}), false);
    const struct {
        NSTableViewSelectionHighlightStyle style;
        bool blue;
    } cases[] = {{NSTableViewSelectionHighlightStyleRegular, true}, {NSTableViewSelectionHighlightStyleNone, false}};
    for (const auto& c : cases) {
        table->setSelectionHighlightStyle(c.style);
        NSTableRowView* rowView = table->rowViewAtRow(1, false);
        ASSERT_TRUE(rowView);
        const QImage image = rowView->grab().toImage();
        // Samples the bare right part of the row, halfway down, where no text can change the
        // colour.
        const QColor pixel = image.pixelColor(QPoint(350, 10) * image.devicePixelRatio());
        // Blue alone would not do, as a white background is high in blue too; a low red is needed
        // as well. The result is compared with the expected flag, so one check serves both styles.
        EXPECT_EQ(pixel.blue() > 180 && pixel.red() < 60, c.blue) << c.style << " " << pixel.name().toStdString();
    }
}
