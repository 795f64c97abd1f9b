/*
 * Drives slider, pop-up, segmented, progress, box, grid, colour and date controls through their
 * public calls and through synthetic mouse and key events, then checks values, geometry, drawn
 * pixels and sent actions. Controls report to a responder whose registered method stores what it
 * received, so the length of that list tells how many actions went out. Tests that need real
 * events or exposure put the control in a shown window first. Where a press or a click holds the
 * caller until the gesture or menu ends, timers queued beforehand supply the rest of the
 * interaction.
 */
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSBox.h"
#include "platform/appkit/NSColorWell.h"
#include "platform/appkit/NSDatePicker.h"
#include "platform/appkit/NSGridView.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSProgressIndicator.h"
#include "platform/appkit/NSSegmentedControl.h"
#include "platform/appkit/NSSlider.h"
#include "platform/appkit/NSWindow.h"

#include "ControlClicks.h"

#include <QDateTimeEdit>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Keeps the value each sending control had at the moment its action arrived, so a later change to
// the control does not alter the record.
class Recorder : public NSResponder {
    LM_RESPONDER(Recorder, NSResponder)
public:
    void changed(NSObject* sender)
    {
        // A sender that is no control, such as a menu item, adds nothing; the size of the list
        // counts control actions alone.
        if (auto* control = dynamic_cast<NSControl*>(sender))
            values << control->doubleValue();
    }
    QList<double> values;
};

/// Records the title of each menu item whose action reaches it.
class ItemRecorder : public NSResponder {
    LM_RESPONDER(ItemRecorder, NSResponder)
public:
    void picked(NSObject* sender)
    {
        if (auto* item = dynamic_cast<NSMenuItem*>(sender))
            titles << item->title();
    }
    QStringList titles;
};

/// Runs its own code once the inherited tracking is over, as the adjustment sliders do.
class GestureSlider : public NSSlider {
public:
    using NSSlider::NSSlider;
    // The inherited call has to come first: it returns once the button is released, so the value
    // read after it is the final one.
    void mouseDown(NSEvent* event) override
    {
        NSSlider::mouseDown(event);
        valueAfterGesture = doubleValue();
        ++gestures;
    }
    // Outside the slider's default range of 0 to 1, so a gesture that never finished cannot pass
    // for a real value.
    double valueAfterGesture = -1;
    int gestures = 0;
};

} // namespace

// Ties the selector text to the member function. The string must match what the tests pass to
// setAction, colon included, or the action has no method to reach.
void Recorder::registerActions(NSActionTable& table)
{
    table.action("changed:", &Recorder::changed);
}

void ItemRecorder::registerActions(NSActionTable& table)
{
    table.action("picked:", &ItemRecorder::picked);
}

TEST(NSSlider, ValuesFromTheKnobPositionAndTheRange)
{
    NSSlider slider(NSMakeRect(0, 0, 216, 20));
    slider.setMinValue(-100);
    slider.setMaxValue(100);
    const NSRect bar = slider.sliderCell()->barRectFlipped(false);
    EXPECT_EQ(bar.size.width, 200); // half a knob in from each end
    // The bar starts at 8 and is 200 wide, so a point's value is -100 + (x - 8) / 200 * 200. For x
    // = 58 that is a quarter of the way, -50. The last two points lie off the bar on either side
    // and give the nearer end of the range.
    const struct {
        double x, value;
    } cases[] = {{8, -100}, {108, 0}, {208, 100}, {58, -50}, {-20, -100}, {400, 100}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(slider.sliderCell()->valueForPoint({c.x, 10}), c.value) << c.x;
    slider.setDoubleValue(250);
    EXPECT_EQ(slider.doubleValue(), 100); // kept in range
    slider.setDoubleValue(0);
    // Zero is the middle of the range, so the knob's centre is at 8 + 100 = 108 and its left edge
    // half a knob before that, at 100.
    EXPECT_DOUBLE_EQ(slider.sliderCell()->knobRectFlipped(false).origin.x, 100);
    // Five marks from -100 to 100 stand 50 apart. 30 is 20 away from the mark at 50 and 30 away
    // from the one at 0, so it goes to 50.
    slider.setNumberOfTickMarks(5);
    slider.sliderCell()->setAllowsTickMarkValuesOnly(true);
    slider.setDoubleValue(30);
    EXPECT_DOUBLE_EQ(slider.doubleValue(), 50);
}

TEST(NSSlider, ADragSendsValuesAndTheOverrideRunsAfterTheRelease)
{
    NSApplication::sharedApplication();
    NSWindow window(NSMakeRect(200, 200, 300, 120));
    window.makeKeyAndOrderFront(nullptr);
    Recorder recorder;
    auto* slider = new GestureSlider(NSMakeRect(20, 40, 216, 20));
    slider->setTarget(&recorder);
    slider->setAction("changed:");
    window.contentView()->addSubview(slider);
    QTest::qWait(20);
    QWindow* handle = window.windowHandle();
    // The events are sent to the native window, so a point given in the slider's coordinates is
    // first mapped to the window's. 10 is half of the slider's height.
    const auto at = [&](double x) { return slider->mapTo(&window, QPoint(int(x), 10)); };
    // Press at the middle, drag to three quarters, release there.
    QTimer::singleShot(20, [&] {
        QTest::mouseMove(handle, at(158));
        EXPECT_EQ(slider->gestures, 0); // still inside the gesture
    });
    QTimer::singleShot(40, [&] { QTest::mouseRelease(handle, Qt::LeftButton, {}, at(158)); });
    // Both timers must be queued before this press. Tracking keeps control inside mouseDown until
    // the release, so a move or release written after this call would come too late to end it.
    QTest::mousePress(handle, Qt::LeftButton, {}, at(108));
    QTest::qWait(30);
    EXPECT_EQ(slider->gestures, 1);
    // The release at 158 is 150 along the 200 wide bar, which is 0.75; the press at 108 was 100
    // along it, which is 0.5.
    EXPECT_NEAR(slider->valueAfterGesture, 0.75, 0.01);
    // Stops the test here if too few actions came, because first() and last() need a list with
    // something in it. The press and the drag account for the two expected at least.
    ASSERT_GE(recorder.values.size(), 2);
    EXPECT_NEAR(recorder.values.first(), 0.5, 0.01);
    EXPECT_NEAR(recorder.values.last(), 0.75, 0.01);
}

TEST(NSPopUpButton, ItemsSelectionAndChoosing)
{
    NSApplication::sharedApplication();
    Recorder recorder;
    NSPopUpButton popup(NSMakeRect(0, 0, 160, 26));
    popup.setTarget(&recorder);
    popup.setAction("changed:");
    popup.addItemsWithTitles({"JPEG", "TIFF 8-bit", "TIFF 16-bit", "PNG"});
    for (long i = 0; i < popup.numberOfItems(); ++i)
        popup.itemAtIndex(i)->setTag(i + 1);
    // The first item added to an empty pop-up becomes the selected one without any call to select
    // it.
    EXPECT_EQ(popup.titleOfSelectedItem(), "JPEG");
    EXPECT_TRUE(popup.selectItemWithTag(3));
    // Tags were given as index + 1, so tag 3 is the item at index 2. A tag and an index are never
    // interchangeable here.
    EXPECT_EQ(popup.indexOfSelectedItem(), 2);
    EXPECT_EQ(popup.title(), "TIFF 16-bit");
    EXPECT_EQ(popup.selectedItem()->state(), NSControlStateValueOn);
    // A search that finds no item reports false and leaves the earlier selection as it was.
    EXPECT_FALSE(popup.selectItemWithTag(9));
    EXPECT_EQ(popup.selectedTag(), 3);
    // A title added again moves to the end instead of appearing twice.
    popup.addItemWithTitle("JPEG");
    // The selected "TIFF 16-bit" moves from index 2 to 1 when the first item goes. The selection
    // has to follow the item and not the number, as the removal below asks for its index again.
    EXPECT_EQ(popup.itemTitles(), QStringList({"TIFF 8-bit", "TIFF 16-bit", "PNG", "JPEG"}));
    // Removing the selected item selects its neighbour.
    popup.removeItemAtIndex(popup.indexOfSelectedItem());
    // "TIFF 16-bit" was at index 1; once it is gone "PNG" moves into that place and is selected.
    EXPECT_EQ(popup.titleOfSelectedItem(), "PNG");
    // Choosing from the menu selects and sends the button's action.
    popup.menu()->performActionForItemAtIndex(0);
    EXPECT_EQ(popup.titleOfSelectedItem(), "TIFF 8-bit");
    // One action in the whole test: selecting by tag, adding and removing from code send none.
    EXPECT_EQ(recorder.values.size(), 1);
}

namespace {

/// How near the pixels of a control's picture come to a colour: the smallest distance over the picture.
int nearestDistance(const QImage& image, QColor colour)
{
    // Larger than any possible distance, which is at most 3 * 255 = 765. An image without pixels
    // returns this start value, so it counts as far from every colour.
    int nearest = 1 << 30;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The distance is the sum of the differences in red, green and blue; alpha plays no
            // part. From (0, 0, 0) to (10, 20, 30) it is 60.
            const int d = std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green())
                + std::abs(c.blue() - colour.blue());
            nearest = std::min(nearest, d);
        }
    return nearest;
}

} // namespace

TEST(DisabledControls, TitlesDrawInTheDisabledTextColour)
{
    NSApplication::sharedApplication();
    NSWindow window(NSMakeRect(200, 200, 420, 120));
    window.makeKeyAndOrderFront(nullptr);
    auto* popup = new NSPopUpButton(NSMakeRect(10, 60, 180, 26));
    popup->addItemsWithTitles({"WWWWWWWW", "Best"});
    window.contentView()->addSubview(popup);
    auto* segments = new NSSegmentedControl(NSMakeRect(200, 60, 200, 26));
    segments->setSegmentCount(1);
    segments->setLabel("WWWWWWWW", 0);
    window.contentView()->addSubview(segments);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The pop-up's palette supplies the reference colours for both controls, so the segmented
    // control is expected to use the same two.
    const QPalette palette = popup->palette();
    const QColor enabledText = palette.color(QPalette::Active, QPalette::ButtonText);
    const QColor disabledText = palette.color(QPalette::Disabled, QPalette::ButtonText);
    const int apart = std::abs(enabledText.red() - disabledText.red())
        + std::abs(enabledText.green() - disabledText.green()) + std::abs(enabledText.blue() - disabledText.blue());
    // The checks below use 60 as their limit. With the two colours more than 90 apart, a pixel of
    // exactly the disabled colour is well beyond 60 from the enabled one; with closer colours a
    // correct picture could fail.
    ASSERT_GT(apart, 90) << "the style's enabled and disabled text colours are too alike to tell apart";

    // The list type is spelled out because the two pointers have different types, from which a
    // bare braced list could not deduce a common one.
    for (NSControl* control : std::initializer_list<NSControl*>{popup, segments}) {
        SCOPED_TRACE(control == popup ? "pop-up button" : "segmented control");
        control->setEnabled(true);
        // A grab renders the control as it is at that moment, so this picture has to be taken
        // before the control is disabled.
        const QImage enabled = control->grab().toImage();
        control->setEnabled(false);
        const QImage disabled = control->grab().toImage();
        // Enabled, the title has pixels of the enabled text colour; disabled, none come near it.
        EXPECT_LT(nearestDistance(enabled, enabledText), 60);
        // A minimum above 60 means that not one pixel of the whole picture comes near the enabled
        // text colour, edges and background included.
        EXPECT_GT(nearestDistance(disabled, enabledText), 60);
        EXPECT_LT(nearestDistance(disabled, disabledText), 60);
    }
}

TEST(NSSegmentedControl, ClicksSelectByTrackingMode)
{
    NSApplication::sharedApplication();
    NSWindow window(NSMakeRect(200, 200, 320, 100));
    window.makeKeyAndOrderFront(nullptr);
    Recorder recorder;
    auto* control = new NSSegmentedControl(NSMakeRect(10, 30, 300, 24));
    control->setSegmentCount(3);
    for (long i = 0; i < 3; ++i)
        control->setLabel(QStringLiteral("S%1").arg(i), i);
    control->setWidth(60, 0);
    control->setTarget(&recorder);
    control->setAction("changed:");
    window.contentView()->addSubview(control);
    // Segment 0 has a fixed width of 60. The other two share the remaining 240 equally, 120 each,
    // so segment 1 runs from 60 to 180.
    EXPECT_EQ(control->rectForSegment(1), NSMakeRect(60, 0, 120, 24));
    // Clicks the middle of a segment, found from its current rectangle so that it follows the
    // widths. Segment 2 starts at 180 and is 120 wide, which puts the click at 240.
    const auto clickSegment = [&](long segment) {
        const NSRect r = control->rectForSegment(segment);
        clickWidget(control, QPoint(int(r.origin.x + r.size.width / 2), 12));
    };
    clickSegment(2);
    EXPECT_EQ(control->selectedSegment(), 2);
    clickSegment(0);
    EXPECT_EQ(control->selectedSegment(), 0);
    EXPECT_FALSE(control->isSelectedForSegment(2));
    // The second argument limits this to one segment; the control itself stays enabled. The click
    // on it neither moves the selection nor sends an action, so the count below is still that of
    // the two earlier clicks.
    control->setEnabled(false, 1);
    clickSegment(1);
    EXPECT_EQ(control->selectedSegment(), 0);
    EXPECT_EQ(recorder.values.size(), 2);

    // Changing the mode keeps the selection already made. Segment 0 is still on from before, and
    // the click on segment 2 adds to it instead of replacing it.
    control->setTrackingMode(NSSegmentSwitchTrackingSelectAny);
    clickSegment(2);
    EXPECT_TRUE(control->isSelectedForSegment(0));
    EXPECT_TRUE(control->isSelectedForSegment(2));
    // Segment 2 is still on from the mode before, yet it has to be off once the click is over.
    control->setTrackingMode(NSSegmentSwitchTrackingMomentary);
    clickSegment(2);
    EXPECT_FALSE(control->isSelectedForSegment(2)); // momentary: selected only during the action
}

TEST(NSProgressIndicatorAndBox, FillAndContent)
{
    NSProgressIndicator bar(NSMakeRect(0, 0, 200, 12));
    bar.setIndeterminate(false);
    bar.setMinValue(0);
    bar.setMaxValue(1);
    bar.setDoubleValue(0.25);
    EXPECT_DOUBLE_EQ(bar.fraction(), 0.25);
    bar.setDoubleValue(3);
    // 3 is beyond the maximum of 1, so the fraction stops at 1 and the fill cannot run past the
    // bar.
    EXPECT_DOUBLE_EQ(bar.fraction(), 1);
    // The fill reaches a quarter of the width in pixels.
    bar.setDoubleValue(0.25);
    const QImage drawn = bar.grab().toImage();
    const QColor highlight = bar.palette().color(QPalette::Highlight);
    // A quarter of 200 is 50, so 25 lies inside the fill and 150 outside. Both still hold if the
    // picture is grabbed at twice the scale, where the fill ends at 100.
    EXPECT_EQ(drawn.pixelColor(25, 6), highlight);
    EXPECT_NE(drawn.pixelColor(150, 6), highlight);
    bar.startAnimation(nullptr);
    EXPECT_TRUE(bar.isAnimating());
    bar.stopAnimation(nullptr);
    EXPECT_FALSE(bar.isAnimating());

    NSBox box(NSMakeRect(0, 0, 200, 100));
    box.setBoxType(NSBoxCustom);
    box.setBorderWidth(2);
    box.layout();
    // The border takes 2 from each side: the content starts at (2, 2) and measures 200 - 4 by 100
    // - 4.
    EXPECT_EQ(box.contentView()->frame(), NSMakeRect(2, 2, 196, 96));
    EXPECT_EQ(box.contentView()->superview(), &box);
}

TEST(NSGridView, HiddenRowsTakeNoRoom)
{
    NSGridView grid(NSMakeRect(0, 0, 300, 200));
    grid.setRowSpacing(4);
    auto* a = new NSView(NSMakeRect(0, 0, 50, 20));
    auto* b = new NSView(NSMakeRect(0, 0, 80, 30));
    auto* c = new NSView(NSMakeRect(0, 0, 40, 10));
    grid.addRowWithViews({a, b});
    // The row is kept so that it can be hidden later; the grid is asked for its measures both
    // before and after.
    NSGridRow* middle = grid.addRowWithViews({c});
    auto* d = new NSView(NSMakeRect(0, 0, 40, 16));
    grid.addRowWithViews({d});
    EXPECT_EQ(grid.numberOfColumns(), 2);
    // A row is as high as its tallest view, so the first one takes 30 from b and not 20 from a.
    // Spacing counts only between rows, two times for three rows.
    EXPECT_DOUBLE_EQ(grid.fittingHeight(), 30 + 4 + 10 + 4 + 16);
    // The widest view of the first column is a, at 50. The other 6 is the column spacing, which
    // this test leaves at its default.
    EXPECT_EQ(b->frame().origin.x, 56); // after the widest view of the first column
    // Counted from the top: 30 + 4 + 10 + 4 = 48.
    EXPECT_EQ(d->frame().origin.y, 48);
    // Hiding a row hides its views and drops both its height and one spacing. The last row moves
    // up by 10 + 4, from 48 to 34, and its new frame can be read without asking for a layout.
    middle->setHidden(true);
    EXPECT_TRUE(c->isHidden());
    EXPECT_DOUBLE_EQ(grid.fittingHeight(), 30 + 4 + 16);
    EXPECT_EQ(d->frame().origin.y, 34);
}

TEST(NSColorWellAndDatePicker, ValuesAndActions)
{
    NSApplication::sharedApplication();
    Recorder recorder;
    NSColorWell well(NSMakeRect(0, 0, 44, 24));
    well.setTarget(&recorder);
    well.setAction("changed:");
    // Hands over a colour as the chooser would, which sets the well's colour and sends its action
    // once.
    well.takeColorFromChooser(NSColor::colorWithSRGBRed(0, 0.5, 1, 1));
    EXPECT_EQ(qColorFromNSColor(well.color().get()), QColor::fromRgbF(0, 0.5f, 1));
    EXPECT_EQ(recorder.values.size(), 1);

    NSDatePicker picker(NSMakeRect(0, 0, 160, 24));
    picker.setTarget(&recorder);
    picker.setAction("changed:");
    const QDateTime start(QDate(2024, 5, 1), QTime(0, 0));
    picker.setMinDate(start);
    picker.setDateValue(QDateTime(QDate(2020, 1, 1), QTime(0, 0)));
    EXPECT_EQ(picker.dateValue(), start); // kept within the range, without an action
    // The recorder serves both controls, so this 1 is still the colour well's action. Setting the
    // date from code added none.
    EXPECT_EQ(recorder.values.size(), 1);
    // An edit in the inner Qt field is what sends the picker's action; setDateValue on the picker
    // does not.
    picker.dateEdit()->setDateTime(start.addDays(3)); // as the user would
    EXPECT_EQ(recorder.values.size(), 2);
}

TEST(NSPopUpButton, TypedKeysChooseTheEnabledItemsOfItsMenuBeforeTheMainMenu)
{
    NSApplication::sharedApplication();
    NSWindow window(NSMakeRect(200, 200, 400, 300));
    Recorder recorder;
    ItemRecorder items;
    auto* popup = new NSPopUpButton(NSMakeRect(20, 20, 160, 26));
    popup->setTarget(&recorder);
    popup->setAction("changed:");
    popup->addItemsWithTitles({"Small", "Large", "Off"});
    // Command and Option arrive from Qt as Control and Alt, which is why the keys below are sent
    // with those modifiers.
    const NSEventModifierFlags commandOption = NSEventModifierFlagCommand | NSEventModifierFlagOption;
    popup->itemAtIndex(1)->setKeyEquivalent("2");
    popup->itemAtIndex(1)->setKeyEquivalentModifierMask(commandOption);
    popup->itemAtIndex(2)->setKeyEquivalent("3");
    popup->itemAtIndex(2)->setKeyEquivalentModifierMask(commandOption);
    popup->itemAtIndex(2)->setEnabled(false);
    // An item with its own action, and one in a submenu.
    auto hide = std::make_shared<NSMenuItem>("Hide", SEL("picked:"), "v");
    hide->setKeyEquivalentModifierMask(NSEventModifierFlagCommand | NSEventModifierFlagShift);
    hide->setTarget(&items);
    popup->menu()->addItem(hide);
    auto more = std::make_shared<NSMenu>("More");
    // The submenu's item gets the same kind of action and target as "Hide", so its title in the
    // recorder shows that keys reach nested menus too.
    more->addItemWithTitle("Deep", "picked:", "4")->setKeyEquivalentModifierMask(commandOption);
    more->itemAtIndex(0)->setTarget(&items);
    popup->menu()->addItemWithTitle("More", SEL(), QString())->setSubmenu(more);
    window.contentView()->addSubview(popup);

    // The main menu repeats the pop-up's keys 2, 3 and V under other titles, so the recorded title
    // shows which menu answered. Key 9 exists only here.
    auto main = std::make_shared<NSMenu>();
    auto edit = std::make_shared<NSMenu>("Edit");
    main->addItemWithTitle("Edit", SEL(), QString())->setSubmenu(edit);
    for (const char* key : {"2", "3", "9"})
        edit->addItemWithTitle(QStringLiteral("Main %1").arg(key), "picked:", key)->setKeyEquivalentModifierMask(commandOption);
    edit->addItemWithTitle("Main v", "picked:", "v")->setKeyEquivalentModifierMask(NSEventModifierFlagCommand | NSEventModifierFlagShift);
    for (const NSMenuItemPtr& item : edit->itemArray())
        item->setTarget(&items);
    NSApp->setMainMenu(main);
    window.makeKeyAndOrderFront(nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    const Qt::KeyboardModifiers ctrlAlt = Qt::ControlModifier | Qt::AltModifier;
    const Qt::KeyboardModifiers shiftCtrl = Qt::ShiftModifier | Qt::ControlModifier;
    // The item's key selects it and sends the button's action, as choosing it would.
    QTest::keyClick(&window, Qt::Key_2, ctrlAlt);
    EXPECT_EQ(popup->titleOfSelectedItem(), "Large");
    EXPECT_EQ(popup->title(), "Large");
    // "Large" has no action of its own, so choosing it sends the button's.
    EXPECT_EQ(recorder.values.size(), 1);
    // An item with its own action is selected and sends that action only.
    QTest::keyClick(&window, Qt::Key_V, shiftCtrl);
    EXPECT_EQ(items.titles, QStringList{"Hide"});
    EXPECT_EQ(popup->titleOfSelectedItem(), "Hide");
    // Still 1: the item's own action took the place of the button's.
    EXPECT_EQ(recorder.values.size(), 1);
    QTest::keyClick(&window, Qt::Key_4, ctrlAlt);
    EXPECT_EQ(items.titles, QStringList({"Hide", "Deep"}));
    EXPECT_EQ(popup->titleOfSelectedItem(), "Hide"); // a submenu's item is not the pop-up's to select
    // A disabled item, and a key no item has, go on to the main menu.
    items.titles.clear();
    QTest::keyClick(&window, Qt::Key_3, ctrlAlt);
    QTest::keyClick(&window, Qt::Key_9, ctrlAlt);
    EXPECT_EQ(items.titles, QStringList({"Main 3", "Main 9"}));
    EXPECT_EQ(popup->titleOfSelectedItem(), "Hide");

    // A hidden or disabled pop-up answers no key: the main menu gets it.
    const struct {
        const char* name;
        std::function<void(bool)> set;
    } states[] = {{"hidden", [&](bool on) { popup->setHidden(on); }},
                  {"hidden content view", [&](bool on) { window.contentView()->setHidden(on); }},
                  {"disabled", [&](bool on) { popup->setEnabled(!on); }}};
    for (const auto& state : states) {
        SCOPED_TRACE(state.name);
        items.titles.clear();
        state.set(true);
        QTest::keyClick(&window, Qt::Key_2, ctrlAlt);
        QTest::keyClick(&window, Qt::Key_V, shiftCtrl);
        // Both keys chose items of the pop-up earlier in this test; now the same keys must reach
        // the main menu and leave selection and button action untouched.
        EXPECT_EQ(items.titles, QStringList({"Main 2", "Main v"}));
        EXPECT_EQ(popup->titleOfSelectedItem(), "Hide");
        EXPECT_EQ(recorder.values.size(), 1);
        // Undone before the next round, so each state is tried alone.
        state.set(false);
    }
    // The application outlives this test, but the menu's items target a recorder on this stack, so
    // the menu must not stay installed.
    NSApp->setMainMenu(nullptr);
}

// A pop-up opens its menu over itself, in a window and outside one (the accessory of a file
// panel, which is a plain dialog, alone or hung from a window as a sheet).
TEST(NSPopUpButton, TheMenuOpensOverTheButtonInAWindowOrAPlainDialog)
{
    NSApplication::sharedApplication();
    enum Where { InAWindow, InAPlainDialog, InADialogOfAWindow };
    for (const Where where : {InAWindow, InAPlainDialog, InADialogOfAWindow}) {
        SCOPED_TRACE(where == InAWindow        ? "in a window"
                         : where == InAPlainDialog ? "in a plain dialog"
                                                   : "in a sheet's dialog");
        // The order of these two matters. Locals are destroyed in reverse, so the dialog goes
        // before the window that may be its parent. The other way round the window would delete
        // the dialog and the pointer would delete it again.
        std::unique_ptr<NSWindow> window;
        std::unique_ptr<QWidget> dialog;
        auto* popup = new NSPopUpButton(NSMakeRect(120, 80, 160, 26));
        popup->addItemsWithTitles({"100%", "99%", "95%"});
        popup->selectItemAtIndex(1);
        QWidget* top = nullptr;
        if (where != InAPlainDialog) {
            window = std::make_unique<NSWindow>(NSMakeRect(100, 100, 900, 700));
            window->makeKeyAndOrderFront(nullptr);
        }
        if (where == InAWindow) {
            window->contentView()->addSubview(popup);
            top = window.get();
        } else {
            // Without a window the parent is null and the dialog stands alone; otherwise it
            // belongs to the window, as a sheet does.
            dialog = std::make_unique<QWidget>(window.get(), Qt::Dialog);
            dialog->setGeometry(400, 300, 500, 300);
            auto* accessory = new NSView(NSMakeRect(0, 0, 500, 200));
            // Done before the dialog is shown: Qt shows the children along with it, whereas a
            // child added afterwards would stay hidden until shown itself.
            accessory->setParent(dialog.get());
            accessory->move(0, 100);
            accessory->addSubview(popup);
            dialog->show();
            top = dialog.get();
        }
        ASSERT_TRUE(QTest::qWaitForWindowExposed(top));
        // Starts as a null rectangle and stays so if no pop-up menu is up when the timer fires,
        // which the assertion after the click reports.
        QRect opened;
        // Queued before the click because the click holds this function while the menu is open.
        // The timer notes the menu's place and then hides it, which lets the click return.
        QTimer::singleShot(200, [&] {
            if (QWidget* menu = QApplication::activePopupWidget()) {
                opened = menu->geometry();
                menu->hide();
            }
        });
        popup->performClick(nullptr);
        // Put into screen coordinates, the ones the menu's geometry is given in.
        const QRect button(popup->mapToGlobal(QPoint(0, 0)), popup->size());
        ASSERT_FALSE(opened.isNull()) << "no menu opened";
        EXPECT_LT(std::abs(opened.left() - button.left()), 40) << "menu at x " << opened.left() << ", button at " << button.left();
        // The button's height of 26 grows by 60 above and below to a band of 146, and the menu
        // only has to touch it. This leaves room for the menu to be shifted up or down.
        EXPECT_TRUE(opened.intersects(button.adjusted(0, -60, 0, 60)))
            << "menu at y " << opened.top() << ", button at " << button.top();
    }
}
