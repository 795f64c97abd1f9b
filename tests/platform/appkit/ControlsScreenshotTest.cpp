/*
 * Builds one window with a toolbar and a spread of controls, some in less common states such as a
 * mixed check box, hangs a dark popover from a toolbar item, and saves a picture of the screen; a
 * second picture shows an alert as a sheet. The pictures are for a person to look at: the test
 * itself checks just that the popover is up and that both files are written. The order matters.
 * The toolbar must be on the window before the popover can be anchored to one of its items, and
 * the popover is closed before the alert opens.
 */
#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSPopover.h"
#include "platform/appkit/NSProgressIndicator.h"
#include "platform/appkit/NSSegmentedControl.h"
#include "platform/appkit/NSSlider.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSToolbar.h"
#include "platform/appkit/NSViewController.h"
#include "platform/appkit/NSWindow.h"
#include "platform/graphics/CGImage.h"
#include "platform/graphics/NSAppearance.h"

#include "ControlClicks.h"

#include "platform/appkit/NSPanel.h"
#include "platform/appkit/NSScreen.h"

#include <QDir>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

namespace {

NSImagePtr swatch(QColor colour)
{
    QImage image(18, 18, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it is cleared before the circle is drawn.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colour);
    painter.setPen(Qt::NoPen);
    // Sixteen units across in an image of eighteen leaves one pixel on each side, so the smoothed
    // edge is not cut off.
    painter.drawEllipse(QRectF(1, 1, 16, 16));
    // Ends painting before the image is handed on; the painter would otherwise stay active on it
    // until the function returns.
    painter.end();
    return NSImage::imageWithCGImage(CGImageCreateWithQImage(image), {});
}

// Supplies the toolbar's content: the identifier list gives the order, and the item method builds
// whatever is asked for by identifier, which also serves as the label.
class Items : public NSToolbarDelegate {
public:
    NSToolbarItemPtr toolbarItemForItemIdentifier(NSToolbar*, const QString& identifier, bool) override
    {
        auto item = std::make_shared<NSToolbarItem>(identifier);
        item->setLabel(identifier);
        item->setImage(swatch(identifier == "Info" ? QColor(45, 125, 236) : QColor(120, 120, 120)));
        // Tasks carries a real button as its view, because the popover below needs a view to point
        // at.
        if (identifier == "Tasks") {
            auto* button = new NSButton(NSMakeRect(0, 0, 44, 30));
            button->setBezelStyle(NSBezelStyleTexturedRounded);
            button->setImagePosition(NSImageOnly);
            button->setImage(swatch(QColor(230, 140, 30)));
            item->setView(button);
        }
        // The items have no action to validate, so their enabled look is not left to validation.
        item->setAutovalidates(false);
        return item;
    }
    QStringList toolbarDefaultItemIdentifiers(NSToolbar*) override
    {
        // The flexible space takes up the spare width and pushes Tasks and Info to the far end.
        return {"Browser", "Filter", NSToolbarFlexibleSpaceItemIdentifier, "Tasks", "Info"};
    }
};

} // namespace

// Writes a picture of the controls to $LUMORA_SCREENSHOT_DIR (only when set, on X11).
TEST(ControlsScreenshot, WindowWithToolbarControlsAndPopover)
{
    const QString folder = qEnvironmentVariable("LUMORA_SCREENSHOT_DIR");
    if (folder.isEmpty() || !runningOnX11())
        GTEST_SKIP() << "set LUMORA_SCREENSHOT_DIR and run under Xvfb";
    NSApplication::sharedApplication();
    NSWindow window(NSMakeRect(100, 300, 640, 360));
    window.setTitle("Controls");
    Items items;
    auto toolbar = std::make_shared<NSToolbar>("Screenshot Toolbar");
    // Set before the toolbar goes on the window, so the delegate is there when items are needed.
    toolbar->setDelegate(&items);
    setWindowToolbar(&window, toolbar);
    NSView* content = window.contentView();
    content->setAutoFillBackground(true);
    auto place = [&](NSView* view, NSRect frame) {
        view->setFrame(frame);
        content->addSubview(view);
    };
    // A null target and an empty selector will do, as nothing here waits for an action.
    auto* push = NSButton::buttonWithTitle("Export…", nullptr, SEL());
    push->setKeyEquivalent("\r");
    place(push, NSMakeRect(20, 290, 110, 30));
    auto* check = NSButton::checkboxWithTitle("Mixed check box", nullptr, SEL());
    check->setAllowsMixedState(true);
    check->setState(NSControlStateValueMixed);
    place(check, NSMakeRect(150, 294, 160, 22));
    auto* radio = NSButton::checkboxWithTitle("Radio on", nullptr, SEL());
    // Turns the check box into a radio button before its state is set.
    radio->setButtonType(NSButtonTypeRadio);
    radio->setState(NSControlStateValueOn);
    place(radio, NSMakeRect(320, 294, 120, 22));
    auto* coloured = new NSButton;
    NSTextAttributes red;
    red.foregroundColor = NSColor::colorWithSRGBRed(0.85, 0.1, 0.1, 1);
    red.underlineStyle = NSUnderlineStyleSingle;
    coloured->setAttributedTitle(NSAttributedString("Underlined red title", red));
    coloured->setBordered(false);
    place(coloured, NSMakeRect(450, 294, 170, 22));
    auto* label = NSTextField::labelWithString("Exposure");
    place(label, NSMakeRect(20, 250, 80, 20));
    auto* slider = NSSlider::sliderWithValue(0.3, 0, 1, nullptr, SEL());
    place(slider, NSMakeRect(100, 250, 240, 20));
    auto* field = NSTextField::textFieldWithString("Sunset over the dunes");
    place(field, NSMakeRect(360, 248, 260, 24));
    auto* popup = new NSPopUpButton;
    popup->addItemsWithTitles({"JPEG", "TIFF 8-bit", "TIFF 16-bit"});
    popup->selectItemAtIndex(2);
    place(popup, NSMakeRect(20, 200, 160, 28));
    auto* segments = new NSSegmentedControl;
    // The count comes first, since labels are then set by index 0 to 2.
    segments->setSegmentCount(3);
    for (long i = 0; i < 3; ++i)
        segments->setLabel(QStringList{"Grid", "Viewer", "Edit"}[i], i);
    segments->setSelectedSegment(1);
    place(segments, NSMakeRect(200, 202, 240, 26));
    auto* progress = new NSProgressIndicator;
    progress->setIndeterminate(false);
    progress->setMaxValue(1);
    progress->setDoubleValue(0.6);
    place(progress, NSMakeRect(20, 170, 420, 12));
    window.makeKeyAndOrderFront(nullptr);
    QTest::qWait(50);
    // Start editing the field: the field editor lies over it.
    clickWidget(field);
    QTest::qWait(20);

    NSViewController tasks;
    auto* panel = new NSView(NSMakeRect(0, 0, 220, 90));
    auto* tasksLabel = NSTextField::labelWithString("Exporting 3 of 12 photos");
    tasksLabel->setTextColor(NSColor::whiteColor());
    tasksLabel->setFrameOrigin(NSMakePoint(14, 52));
    panel->addSubview(tasksLabel);
    auto* tasksBar = new NSProgressIndicator(NSMakeRect(14, 24, 192, 10));
    // Determinate, with 3 out of 12: a quarter full, matching the label above it.
    tasksBar->setIndeterminate(false);
    tasksBar->setMaxValue(12);
    tasksBar->setDoubleValue(3);
    panel->addSubview(tasksBar);
    tasks.setView(panel);
    NSPopover popover;
    popover.setContentViewController(&tasks);
    popover.setBehavior(NSPopoverBehaviorTransient);
    popover.setAppearance(NSAppearance::appearanceNamed(NSAppearanceNameDarkAqua));
    NSView* anchor = toolbar->itemWithIdentifier("Tasks")->view();
    popover.showRelativeToRect(anchor->bounds(), anchor, NSRectEdgeMinY);
    QTest::qWait(50);
    ASSERT_TRUE(popover.isShown());

    // Window 0 is the whole screen, so windows other than the main one get into the picture too.
    const QImage shot = window.screen()->qtScreen()->grabWindow(0).toImage();
    // Saving does not create folders; mkpath also succeeds when the folder is already there.
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath("controls.png");
    ASSERT_TRUE(shot.save(path));

    // And an alert as a sheet on the window.
    NSAlert alert;
    alert.setMessageText("Reconnect the originals?");
    alert.setInformativeText("Choose whether the files were moved or copied to their new folder.");
    alert.addButtonWithTitle("Move");
    alert.addButtonWithTitle("Copy");
    alert.addButtonWithTitle("Cancel");
    alert.setShowsSuppressionButton(true);
    // Closed here so that it does not show in the alert's picture.
    popover.close();
    alert.beginSheetModalForWindow(&window, [](NSModalResponse) {});
    QTest::qWait(50);
    ASSERT_TRUE(window.screen()->qtScreen()->grabWindow(0).toImage().save(QDir(folder).filePath("alert.png")));
    // Escape is meant for Cancel, to end the sheet before the alert and the window go out of
    // scope.
    QTest::keyClick(alert.window(), Qt::Key_Escape);
}
