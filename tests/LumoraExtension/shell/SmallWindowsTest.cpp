/*
 * Exercises popover content that brings its own background, a borderless sheet that can still
 * become key, and a tab item that remembers its container's frame. The objects are built directly
 * in code, so the tab items are woken by hand with awakeFromNib.
 */
#include "LumoraExtension/shell/KeySheetWindow.h"
#include "LumoraExtension/shell/PopoverContentView.h"
#include "LumoraExtension/shell/SmartTabViewItem.h"
#include "platform/appkit/NSPopover.h"
#include "platform/appkit/NSViewController.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

TEST(SmallWindows, PopoverContentGetsOneBackgroundUnderEverythingInTheFrameView)
{
    NSWindow parent(NSMakeRect(200, 200, 400, 300));
    parent.show();
    NSViewController controller;
    auto* content = new PopoverContentView(NSMakeRect(0, 0, 200, 120));
    controller.setView(content);
    NSPopover popover;
    popover.setContentViewController(&controller);
    popover.setContentSize(NSMakeSize(200, 120));
    // Two full rounds of showing and closing come first, so a background added anew at each
    // showing would push the count below past one.
    for (int round = 0; round < 2; ++round) {
        popover.showRelativeToRect(NSMakeRect(10, 10, 20, 20), parent.contentView(), NSRectEdgeMaxY);
        ASSERT_TRUE(popover.isShown());
        popover.close();
    }
    popover.showRelativeToRect(NSMakeRect(10, 10, 20, 20), parent.contentView(), NSRectEdgeMaxY);
    PopoverBackgroundView* background = content->backgroundView();
    ASSERT_TRUE(background);
    NSView* frameView = content->superview();
    ASSERT_TRUE(frameView);
    EXPECT_EQ(background->superview(), frameView);
    EXPECT_EQ(frameView->subviews().first(), background);  // below the content
    EXPECT_EQ(background->frame(), frameView->bounds());
    EXPECT_EQ(background->autoresizingMask(), unsigned(NSViewWidthSizable | NSViewHeightSizable));
    int backgrounds = 0;
    for (NSView* view : frameView->subviews())
        backgrounds += dynamic_cast<PopoverBackgroundView*>(view) ? 1 : 0;
    EXPECT_EQ(backgrounds, 1);
    popover.close();
}

TEST(SmallWindows, ABorderlessKeySheetTakesKeysAndATabItemKeepsItsLoadedFrame)
{
    KeySheetWindow sheet(NSMakeRect(0, 0, 200, 100), NSWindowStyleMaskBorderless);
    EXPECT_TRUE(sheet.canBecomeKeyWindow());

    // With no container there is no frame to take, and waking leaves the zero rectangle.
    SmartTabViewItem empty;
    empty.awakeFromNib();
    EXPECT_EQ(empty.initialFrame(), NSRect{});
    NSView container(NSMakeRect(0, 0, 520, 340));
    SmartTabViewItem item;
    item.setContainerView(&container);
    item.awakeFromNib();
    // Shrinking the container after waking shows that the item copied the frame then and does not
    // read it on demand.
    container.setFrame(NSMakeRect(0, 0, 10, 10));
    EXPECT_EQ(item.initialFrame(), NSMakeRect(0, 0, 520, 340));
}

} // namespace
