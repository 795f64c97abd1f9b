/*
 * Checks how frames held as doubles with y pointing up turn into Qt's whole-pixel rectangles with
 * y pointing down, and back. The plain rectangle functions are tried first; nested views, window
 * frames, autoresizing, stacking, drawing and live resizing follow. Expected values are worked out
 * by hand or taken from Qt's own mapping, so an error that cancels itself out on a round trip
 * still shows. A few checks run only when QT_SCALE_FACTOR is 2.
 */
#include "platform/appkit/NSGraphicsContext.h"
#include "platform/appkit/NSScreen.h"
#include "platform/appkit/NSView.h"
#include "platform/appkit/NSWindow.h"
#include "platform/dispatch/Dispatch.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>

namespace {

// Puts y-down views among y-up ones, so that a test can cross between the orientations within one
// view tree.
class FlippedView : public NSView {
public:
    using NSView::NSView;
    bool isFlipped() const override { return true; }
};

// A point in a view's own y-up (or flipped) space as Qt's widget-local point.
QPointF qtLocal(const NSView* view, const NSPoint& p)
{
    // Height minus y is its own inverse, which is why fromQtLocal uses the same formula: in a view
    // 60 high, 7 becomes 53 and 53 becomes 7.
    return {p.x, view->isFlipped() ? p.y : view->frame().size.height - p.y};
}

NSPoint fromQtLocal(const NSView* view, const QPointF& p)
{
    return {p.x(), view->isFlipped() ? p.y() : view->frame().size.height - p.y()};
}

// The comparison is textual: a factor written as "2.0" leaves the scale checks out.
bool scaleTwo() { return qEnvironmentVariable("QT_SCALE_FACTOR") == QLatin1String("2"); }

} // namespace

TEST(ViewGeometry, FramesRoundToQtRectangles)
{
    // Unflipped, the Qt top is superHeight - y - height: 100 - 20 - 40 = 40 in the first case.
    // Flipped, y is taken as it is. In the fractional case the side edges 10.4 and 40.6 round to
    // 10 and 41, a width of 31, while 39.1 and 79.4 round to 39 and 79, a height of 40.
    struct Case {
        NSRect frame;
        double superHeight;
        bool flipped;
        QRect qt;
    } cases[] = {
        {NSMakeRect(10, 20, 30, 40), 100, false, QRect(10, 40, 30, 40)},
        {NSMakeRect(10, 20, 30, 40), 100, true, QRect(10, 20, 30, 40)},
        {NSMakeRect(0, 0, 100, 100), 100, false, QRect(0, 0, 100, 100)},
        // Edges are rounded, so the widget may be a pixel wider than the frame's width.
        {NSMakeRect(10.4, 20.6, 30.2, 40.3), 100, false, QRect(10, 39, 31, 40)},
        {NSMakeRect(0.5, 0.5, 10, 10), 50, true, QRect(1, 1, 10, 10)},
        {NSMakeRect(-5, -5, 10, 10), 20, false, QRect(-5, 15, 10, 10)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NSView::qtRectForFrame(c.frame, c.superHeight, c.flipped), c.qt)
            << NSStringFromRect(c.frame).toStdString() << (c.flipped ? " flipped" : "");
        // A rounded rectangle can't give back the fractional frame it came from, so the round trip
        // is judged on the Qt side.
        const NSRect back = NSView::frameForQtRect(c.qt, c.superHeight, c.flipped);
        EXPECT_EQ(NSView::qtRectForFrame(back, c.superHeight, c.flipped), c.qt);
    }
}

TEST(ViewGeometry, NestedViewsAgreeWithQtMapping)
{
    NSWindow window(NSMakeRect(100, 100, 400, 300));
    NSView* content = window.contentView();
    auto* flipped = new FlippedView(NSMakeRect(20, 30, 200, 150));
    content->addSubview(flipped);
    auto* inner = new NSView(NSMakeRect(10, 15, 80, 60)); // unflipped in a flipped superview
    flipped->addSubview(inner);
    auto* deepest = new FlippedView(NSMakeRect(5, 5, 30, 20));
    inner->addSubview(deepest);
    window.orderFront(nullptr);

    EXPECT_EQ(content->frame(), NSMakeRect(0, 0, 400, 300));
    // The superview's orientation decides, not the view's own: 300 - 30 - 150 = 120 in the y-up
    // content view, while inner keeps its y of 15 because its superview is flipped.
    EXPECT_EQ(flipped->geometry(), QRect(20, 120, 200, 150));
    EXPECT_EQ(inner->geometry(), QRect(10, 15, 80, 60));
    EXPECT_EQ(deepest->geometry(), QRect(5, 35, 30, 20)); // 60 - 5 - 20

    // Integral points convert as Qt maps them, in every direction between the views.
    const QList<NSView*> views{content, flipped, inner, deepest};
    const NSPoint samples[] = {{0, 0}, {3, 7}, {12, 4}};
    for (NSView* from : views) {
        for (NSView* to : views) {
            for (const NSPoint& p : samples) {
                // Going through global coordinates gives an expected value that doesn't depend on
                // the conversion under test. toPoint() loses nothing here, as the samples and
                // frames are whole numbers.
                const QPointF qt = to->mapFromGlobal(from->mapToGlobal(qtLocal(from, p).toPoint()));
                EXPECT_EQ(from->convertPointToView(p, to), fromQtLocal(to, qt));
                EXPECT_EQ(to->convertPointFromView(p, from), fromQtLocal(to, qt));
            }
        }
    }
    // Exact doubles through a fractional frame, which Qt only sees rounded, and back.
    flipped->setFrame(NSMakeRect(20.5, 30.25, 200, 150));
    EXPECT_EQ(flipped->geometry(), QRect(21, 120, 200, 150)); // 300 - 30.25 - 150 = 119.75
    // A null view stands for the window's base coordinates. The result is (37, 127.75), which the
    // rounded widget positions could not produce.
    const NSPoint inWindow = deepest->convertPointToView({1.5, 2.5}, nullptr);
    EXPECT_DOUBLE_EQ(inWindow.x, 20.5 + 10 + 5 + 1.5);
    // deepest's top is 25 up in inner; inner's bottom is 75 down in flipped; flipped's top
    // is 180.25 up in the content view.
    EXPECT_DOUBLE_EQ(inWindow.y, 180.25 - (75 - (25 - 2.5)));
    const NSPoint back = deepest->convertPointFromView(inWindow, nullptr);
    EXPECT_DOUBLE_EQ(back.x, 1.5);
    EXPECT_DOUBLE_EQ(back.y, 2.5);
    // Crossing into a y-up view makes the lower edge the origin: inner's bottom, 75 down in
    // flipped, ends up at 180.25 - 75 = 105.25.
    const NSRect rect = inner->convertRectToView(inner->bounds(), content);
    EXPECT_EQ(rect, NSMakeRect(30.5, 30.25 + 150 - 15 - 60, 80, 60));

    // The hit view of a point in the window's base coordinates.
    EXPECT_EQ(content->hitTest(inWindow), deepest);
    EXPECT_EQ(content->hitTest({399, 299}), content);
    EXPECT_EQ(content->hitTest({401, 10}), nullptr);
}

TEST(ViewGeometry, WindowFramesAreYUpFromThePrimaryScreen)
{
    QScreen* primary = QGuiApplication::primaryScreen();
    ASSERT_NE(primary, nullptr);
    const QRect screen = primary->geometry();
    NSWindow window(NSMakeRect(0, 0, 300, 200));
    const NSRect frames[] = {NSMakeRect(100, 200, 300, 200), NSMakeRect(50.25, 80.75, 320.5, 240.5)};
    for (const NSRect& frame : frames) {
        window.setFrame(frame);
        EXPECT_EQ(window.frame(), frame); // the doubles are kept
        const QRect g = window.geometry();
        EXPECT_EQ(g.x(), int(std::round(frame.origin.x)));
        // A frame's y is its bottom edge, so it is compared with the bottom of the Qt rectangle.
        // On a screen 600 high, y 80.75 would put that edge at 519.25, rounded to 519.
        EXPECT_EQ(g.y() + g.height(), int(std::round(screen.height() - frame.origin.y)));
        EXPECT_EQ(NSScreen::frameFromQtGeometry(g, screen).size.height, g.height());
    }
    // The content view fills the window below its bars, in base coordinates.
    window.setFrame(NSMakeRect(10, 10, 300, 200));
    EXPECT_EQ(window.contentView()->frame().size, window.contentRectForFrameRect(window.frame()).size);
    EXPECT_EQ(window.convertRectToScreen(NSMakeRect(5, 6, 7, 8)), NSMakeRect(15, 16, 7, 8));
    if (scaleTwo()) {
        window.orderFront(nullptr);
        EXPECT_DOUBLE_EQ(window.backingScaleFactor(), 2.0);
    }
}

TEST(ViewGeometry, AutoresizingSpreadsTheChangeOverFlexibleParts)
{
    // The superview grows by 100 across and 50 up, and the flexible parts in one direction share
    // the growth equally. With width and left margin flexible each gets 50, so x goes from 10 to
    // 60 and the width from 20 to 70. With height and top margin flexible each gets 25: the height
    // becomes 45 and y stays.
    struct Case {
        unsigned mask;
        NSRect expected;
    } cases[] = {
        {NSViewNotSizable, NSMakeRect(10, 10, 20, 20)},
        {NSViewWidthSizable, NSMakeRect(10, 10, 120, 20)},
        {NSViewMinXMargin | NSViewMaxXMargin, NSMakeRect(60, 10, 20, 20)},
        {NSViewWidthSizable | NSViewMinXMargin, NSMakeRect(60, 10, 70, 20)},
        {NSViewMinYMargin, NSMakeRect(10, 60, 20, 20)},
        {NSViewHeightSizable | NSViewMaxYMargin, NSMakeRect(10, 10, 20, 45)},
        {NSViewWidthSizable | NSViewHeightSizable, NSMakeRect(10, 10, 120, 70)},
    };
    for (const Case& c : cases) {
        NSView super(NSMakeRect(0, 0, 100, 100));
        auto* child = new NSView(NSMakeRect(10, 10, 20, 20));
        child->setAutoresizingMask(c.mask);
        super.addSubview(child);
        super.setFrameSize({200, 150});
        EXPECT_EQ(child->frame(), c.expected) << "mask " << c.mask;
        // The widget follows: an unflipped child keeps hanging from the bottom edge.
        EXPECT_EQ(child->geometry(), NSView::qtRectForFrame(c.expected, 150, false));
    }
}

TEST(ViewGeometry, SubviewsPositionedAboveAndBelow)
{
    NSView super(NSMakeRect(0, 0, 100, 100));
    auto* a = new NSView(NSMakeRect(0, 0, 10, 10));
    auto* b = new NSView(NSMakeRect(0, 0, 10, 10));
    auto* c = new NSView(NSMakeRect(0, 0, 10, 10));
    auto* d = new NSView(NSMakeRect(0, 0, 10, 10));
    super.addSubview(a);
    super.addSubview(b);
    super.addSubview(c, NSWindowBelow, nullptr); // below everything
    super.addSubview(d, NSWindowAbove, c);       // just above c
    // The list runs from back to front.
    EXPECT_EQ(super.subviews(), (QList<NSView*>{c, d, a, b}));
    // a is already a subview, so adding it again moves it instead of listing it twice.
    super.addSubview(a, NSWindowBelow, d);
    EXPECT_EQ(super.subviews(), (QList<NSView*>{c, a, d, b}));
    // The top of the stack is hit first.
    EXPECT_EQ(super.hitTest({5, 5}), b);
    // Taking b out uncovers d and leaves b to the test, which has to delete it.
    b->removeFromSuperview();
    EXPECT_EQ(super.hitTest({5, 5}), d);
    delete b;
}

namespace {

// Fills the same square at its own origin in both orientations, so the place where the red lands
// shows which transform was in force when drawRect ran.
class CornerView : public NSView {
public:
    CornerView(const NSRect& frame, bool flipped) : NSView(frame), m_flipped(flipped) {}
    bool isFlipped() const override { return m_flipped; }
    void drawRect(const NSRect&) override
    {
        CGContextRef context = NSGraphicsContext::currentContext()->CGContext();
        CGContextSetRGBFillColor(context, 1, 0, 0, 1);
        CGContextFillRect(context, CGRectMake(0, 0, 10, 10));
    }

private:
    bool m_flipped;
};

} // namespace

TEST(ViewGeometry, DrawRectIsYUpUnlessFlipped)
{
    for (const bool flipped : {false, true}) {
        CornerView view(NSMakeRect(0, 0, 40, 30), flipped);
        const QImage image = view.grab().toImage();
        const double ratio = image.devicePixelRatio();
        // pixelColor() counts device pixels: at ratio 2 the point (5, 25) is pixel (10, 50).
        const auto at = [&](int x, int y) { return image.pixelColor(int(x * ratio), int(y * ratio)); };
        // The square sits at the bottom left (y up) or the top left (flipped).
        const int squareTop = flipped ? 2 : 25;
        const int otherTop = flipped ? 25 : 2;
        EXPECT_EQ(at(5, squareTop), QColor(255, 0, 0)) << "flipped " << flipped;
        EXPECT_NE(at(5, otherTop), QColor(255, 0, 0)) << "flipped " << flipped;
        EXPECT_NE(at(20, squareTop), QColor(255, 0, 0));
        if (scaleTwo()) {
            EXPECT_EQ(image.width(), 80);
        }
    }
    // Half transparent over white: the red square comes out pink.
    NSView white(NSMakeRect(0, 0, 40, 30));
    // The filled background gives the half-transparent square a known colour to blend with.
    white.setAutoFillBackground(true);
    white.setPalette(QPalette(Qt::white));
    auto* square = new CornerView(NSMakeRect(0, 0, 40, 30), false);
    white.addSubview(square);
    square->setAlphaValue(0.5);
    const QImage blended = white.grab().toImage();
    const QColor pink = blended.pixelColor(int(5 * blended.devicePixelRatio()), int(25 * blended.devicePixelRatio()));
    // Red is 255 in both colours and stays there; green is half of 0 plus half of 255, or 127.5.
    // The tolerances allow for rounding.
    EXPECT_NEAR(pink.red(), 255, 2);
    EXPECT_NEAR(pink.green(), 128, 3);
}

namespace {

class LiveResizeView : public NSView {
public:
    using NSView::NSView;
    void viewWillStartLiveResize() override { ++starts; }
    void viewDidEndLiveResize() override { ++ends; }
    int starts = 0, ends = 0;
};

} // namespace

TEST(ViewGeometry, LiveResizeEndsAfterAQuietPeriod)
{
    // Installed before the first resize so that the quiet period runs on this clock and advance()
    // can replace sleeping.
    DispatchVirtualClock::install();
    NSWindow window(NSMakeRect(0, 0, 300, 200));
    auto* view = new LiveResizeView(NSMakeRect(0, 0, 50, 50));
    window.contentView()->addSubview(view);
    window.orderFront(nullptr);
    // Resizes from outside the program, as an edge drag delivers them.
    window.resize(320, 220);
    EXPECT_TRUE(view->inLiveResize());
    DispatchVirtualClock::advance(200'000'000);
    window.resize(340, 240);
    DispatchVirtualClock::advance(200'000'000);
    // By now 400 million units have passed since the first resize but 200 million since the
    // second. The end arrives after another 200 million, so the quiet period is longer than 200
    // million and at most 400 million.
    EXPECT_EQ(view->starts, 1);
    EXPECT_EQ(view->ends, 0); // the second resize restarted the quiet period
    DispatchVirtualClock::advance(200'000'000);
    EXPECT_EQ(view->ends, 1);
    EXPECT_FALSE(view->inLiveResize());
    // Frames set by the program are not live resizes.
    window.setFrame(NSMakeRect(0, 0, 400, 300));
    EXPECT_FALSE(view->inLiveResize());
    // Puts the ordinary clock back for the tests that run afterwards.
    DispatchVirtualClock::uninstall();
}
