#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSPanel.h"
#include "platform/appkit/NSPopover.h"
#include "platform/appkit/NSToolbar.h"
#include "platform/appkit/NSViewController.h"
#include "platform/appkit/NSWindow.h"
#include "platform/graphics/NSAppearance.h"

#include "ControlClicks.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

/// A content view that looks for its frame view once it is in the popover's window.
class ContentView : public NSView {
public:
    using NSView::NSView;
    void viewDidMoveToWindow() override
    {
        NSView::viewDidMoveToWindow();
        if (window() && window()->contentView() == this && superview())
            frameViewSeen = superview();
    }
    NSView* frameViewSeen = nullptr;
};

/// The tasks button's target: toggles the popover as the window controller does.
class TasksController : public NSResponder, public NSPopoverDelegate {
    LM_RESPONDER(TasksController, NSResponder)
public:
    void showHideBackgroundTasks(NSObject*)
    {
        ++presses;
        if (popover->isShown())
            popover->performClose(nullptr);
        else
            popover->showRelativeToRect(button->bounds(), button, NSRectEdgeMinY);
    }
    void popoverDidClose(const NSNotification& notification) override
    {
        if (notification.object == popover)
            ++closes;
    }
    NSPopover* popover = nullptr;
    NSButton* button = nullptr;
    int presses = 0;
    int closes = 0;
};

class TasksDelegate : public NSToolbarDelegate {
public:
    explicit TasksDelegate(TasksController* controller) : m_controller(controller) {}
    NSToolbarItemPtr toolbarItemForItemIdentifier(NSToolbar*, const QString& identifier, bool) override
    {
        auto item = std::make_shared<NSToolbarItem>(identifier);
        item->setLabel(QStringLiteral("Tasks"));
        auto* button = new NSButton(NSMakeRect(0, 0, 44, 30));
        button->setBezelStyle(NSBezelStyleTexturedRounded);
        button->setTitle(QStringLiteral("T"));
        item->setView(button);
        item->setTarget(m_controller);
        item->setAction(SEL("showHideBackgroundTasks:"));
        m_controller->button = button;
        return item;
    }
    QStringList toolbarDefaultItemIdentifiers(NSToolbar*) override
    {
        return {NSToolbarFlexibleSpaceItemIdentifier, "Background Tasks Toolbar Item"};
    }

private:
    TasksController* m_controller;
};

} // namespace

void TasksController::registerActions(NSActionTable& table)
{
    table.action(SEL("showHideBackgroundTasks:"), &TasksController::showHideBackgroundTasks);
}

TEST(NSPopover, FrameForEdgesAndTheScreenBorder)
{
    const NSRect screen = NSMakeRect(0, 0, 1000, 800);
    const NSSize size{200, 100};
    const struct {
        NSRect anchor;
        NSRectEdge edge;
        NSRect frame;
    } cases[] = {
        {NSMakeRect(400, 500, 40, 30), NSRectEdgeMinY, NSMakeRect(320, 398, 200, 100)}, // below
        {NSMakeRect(400, 500, 40, 30), NSRectEdgeMaxY, NSMakeRect(320, 532, 200, 100)}, // above
        {NSMakeRect(400, 500, 40, 30), NSRectEdgeMinX, NSMakeRect(198, 465, 200, 100)}, // left
        {NSMakeRect(400, 500, 40, 30), NSRectEdgeMaxX, NSMakeRect(442, 465, 200, 100)}, // right
        {NSMakeRect(400, 50, 40, 30), NSRectEdgeMinY, NSMakeRect(320, 82, 200, 100)},   // no room below: above
        {NSMakeRect(10, 500, 40, 30), NSRectEdgeMinY, NSMakeRect(0, 398, 200, 100)},    // slides right
    };
    for (const auto& c : cases)
        EXPECT_EQ(NSPopover::frameForPopover(size, c.anchor, c.edge, screen), c.frame)
            << NSStringFromRect(c.anchor).toStdString() << " edge " << c.edge;
}

TEST(NSPopover, TransientClosesOnAnOutsideClickAndOnItsOwnButtonWithoutReopening)
{
    if (!runningOnX11())
        GTEST_SKIP() << "needs X11 (run under Xvfb)";
    NSApplication::sharedApplication();
    TasksController controller;
    NSPopover popover;
    controller.popover = &popover;
    NSViewController content;
    auto* contentView = new ContentView(NSMakeRect(0, 0, 240, 120));
    content.setView(contentView);
    popover.setContentViewController(&content);
    popover.setBehavior(NSPopoverBehaviorTransient);
    popover.setAppearance(NSAppearance::appearanceNamed(NSAppearanceNameDarkAqua));
    popover.setDelegate(&controller);

    NSWindow window(NSMakeRect(300, 300, 700, 400));
    TasksDelegate delegate(&controller);
    auto toolbar = std::make_shared<NSToolbar>("Popover Toolbar");
    toolbar->setDelegate(&delegate);
    setWindowToolbar(&window, toolbar);
    window.makeKeyAndOrderFront(nullptr);
    QTest::qWait(30);
    ASSERT_NE(controller.button, nullptr);

    clickWidget(controller.button);
    ASSERT_TRUE(popover.isShown());
    EXPECT_EQ(controller.presses, 1);
    // The content sits in the frame view, which is dark; the popover hangs below the button.
    EXPECT_EQ(popover.window()->contentView(), contentView);
    EXPECT_EQ(contentView->superview(), popover.frameView());
    EXPECT_EQ(contentView->frameViewSeen, popover.frameView());
    ASSERT_NE(contentView->effectiveAppearance(), nullptr);
    EXPECT_TRUE(contentView->effectiveAppearance()->isDark());
    const NSRect buttonOnScreen =
        window.convertRectToScreen(controller.button->convertRectToView(controller.button->bounds(), nullptr));
    const NSRect frame = popover.window()->frame();
    EXPECT_LE(frame.origin.y + frame.size.height, buttonOnScreen.origin.y + 0.5);
    EXPECT_NEAR(frame.origin.x + frame.size.width / 2, buttonOnScreen.origin.x + buttonOnScreen.size.width / 2, 1);
    EXPECT_EQ(frame.size, NSMakeSize(240, 120));

    // A click in the window, away from the popover, closes it.
    NSView* windowContent = window.contentView();
    clickWidget(windowContent, QPoint(20, windowContent->height() - 20));
    EXPECT_FALSE(popover.isShown());
    EXPECT_EQ(controller.closes, 1);

    // Open again, then a click on the same button only closes it.
    clickWidget(controller.button);
    ASSERT_TRUE(popover.isShown());
    EXPECT_EQ(controller.presses, 2);
    clickWidget(controller.button);
    QTest::qWait(20);
    EXPECT_FALSE(popover.isShown());
    EXPECT_EQ(controller.presses, 2);
    EXPECT_EQ(controller.closes, 2);

    // Clicks inside the popover leave it open; Escape closes it.
    clickWidget(controller.button);
    ASSERT_TRUE(popover.isShown());
    clickWidget(contentView);
    EXPECT_TRUE(popover.isShown());
    QTest::keyClick(contentView, Qt::Key_Escape);
    EXPECT_FALSE(popover.isShown());

    // The window it hangs from keeps the keyboard, as it does after a toolbar click: Escape
    // there closes it too.
    clickWidget(controller.button);
    ASSERT_TRUE(popover.isShown());
    QTest::keyClick(windowContent, Qt::Key_Escape);
    EXPECT_FALSE(popover.isShown());
}

TEST(NSPopover, ApplicationDefinedStaysOpenAndTheDelegateMayRefuse)
{
    NSApplication::sharedApplication();
    struct Refusing : NSPopoverDelegate {
        bool popoverShouldClose(NSPopover*) override { return allow; }
        bool allow = false;
    } delegate;
    NSWindow window(NSMakeRect(300, 300, 500, 300));
    window.makeKeyAndOrderFront(nullptr);
    NSViewController content;
    content.setView(new NSView(NSMakeRect(0, 0, 100, 60)));
    NSPopover popover;
    popover.setContentViewController(&content);
    popover.setDelegate(&delegate);
    popover.showRelativeToRect(NSMakeRect(10, 10, 20, 20), window.contentView(), NSRectEdgeMaxY);
    ASSERT_TRUE(popover.isShown());
    clickWidget(window.contentView(), QPoint(400, 250));
    EXPECT_TRUE(popover.isShown()); // not transient
    popover.performClose(nullptr);
    EXPECT_TRUE(popover.isShown()); // refused
    delegate.allow = true;
    popover.performClose(nullptr);
    EXPECT_FALSE(popover.isShown());
}
