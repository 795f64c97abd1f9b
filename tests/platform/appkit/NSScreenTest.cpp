/*
 * Checks the conversion between Qt's screen geometry, where y grows downwards, and frames whose y
 * grows upwards from the primary screen's bottom edge, then checks that the main screen sits at
 * the origin.
 */
#include "platform/appkit/NSScreen.h"

#include <gtest/gtest.h>

TEST(NSScreen, QtGeometryToYUpFramesAndBack)
{
    // The primary screen is 1920×1080 at Qt's origin; a second one stands above it, shifted.
    const QRect primary(0, 0, 1920, 1080);
    struct Case {
        QRect geometry;
        NSRect frame;
    } cases[] = {
        {QRect(0, 0, 1920, 1080), NSMakeRect(0, 0, 1920, 1080)},
        {QRect(1920, 0, 1280, 1024), NSMakeRect(1920, 56, 1280, 1024)},
        {QRect(200, -900, 1600, 900), NSMakeRect(200, 1080, 1600, 900)},
        {QRect(-1280, 300, 1280, 800), NSMakeRect(-1280, -20, 1280, 800)},
    };
    // The frame's y is the primary height less the screen's lower edge: 1080 - (0 + 1024) = 56,
    // and 1080 - (300 + 800) = -20 for a screen reaching below the primary.
    for (const Case& c : cases) {
        EXPECT_EQ(NSScreen::frameFromQtGeometry(c.geometry, primary), c.frame);
        const NSRect back = NSScreen::qtRectFromFrame(c.frame, primary);
        EXPECT_EQ(back, NSMakeRect(c.geometry.x(), c.geometry.y(), c.geometry.width(), c.geometry.height()));
    }
}

TEST(NSScreen, MainScreenIsThePrimaryAtTheOrigin)
{
    const NSScreen* main = NSScreen::mainScreen();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->frame().origin.x, 0);
    EXPECT_EQ(main->frame().origin.y, 0);
    EXPECT_GT(main->frame().size.width, 0);
    EXPECT_GE(main->backingScaleFactor(), 1.0);
    // value(0) gives null for an empty list where indexing would fail.
    EXPECT_EQ(NSScreen::screens().value(0), main);
}
