/*
 * Checks where a tool overlay view sends its input and what the crop, grid, straighten and
 * colour-target overlays draw. The view tests put the overlay inside a recording superview in a
 * real window; the column, tool and superview doubles write to one shared log, so a comparison
 * shows both who got an event and in what order. The pixel tests need no window: an overlay draws
 * into a bare host layer, its own layer is displayed on the spot, and single pixels are compared
 * with positions worked out from the rectangles passed in.
 */
#include "LumoraExtension/panels/PanelColumnToolServices.h"
#include "LumoraExtension/workspace/ToolOverlayView.h"
#include "LumoraExtension/workspace/ViewerOverlay.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSWindow.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/graphics/NSColor.h"

#include "WorkspaceTestSupport.h"

#include <QGuiApplication>
#include <QStringList>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>
#include <iterator>
#include <set>

namespace {

/// The panel column as the tool overlay meets it: it records the closing of its strip.
class ColumnDouble : public PanelColumnToolServices {
public:
    // Keeps a reference, not a copy, so the entries land in the same list as those of the other
    // doubles; the list must outlive this object.
    explicit ColumnDouble(QStringList& log) : m_log(log) {}
    void removeOverlay() override { m_log.append(QStringLiteral("removeOverlay")); }
    void _setupDisclosureTriangle(NSButton*, bool, bool) override {}
    const void* columnNotificationObject() const override { return this; }

private:
    QStringList& m_log;
};

/// A tool implementing the given methods, recording what reaches it.
class ToolDouble : public ToolOverlayDrawingProtocol {
public:
    // The mask is only what the tool claims to implement. The handlers below record whatever
    // arrives, claimed or not, so an event sent to a tool that did not ask for it shows up as a
    // stray "tool" entry.
    ToolDouble(unsigned methods, QStringList& log) : m_methods(methods), m_log(log) {}
    unsigned toolMethods() const override { return m_methods; }
    void toolMouseDown(NSEvent*) override { m_log.append(QStringLiteral("tool mouseDown")); }
    void toolMouseUp(NSEvent*) override { m_log.append(QStringLiteral("tool mouseUp")); }
    void toolMouseDragged(NSEvent*) override { m_log.append(QStringLiteral("tool mouseDragged")); }
    void toolKeyDown(NSEvent*) override { m_log.append(QStringLiteral("tool keyDown")); }
    void toolKeyUp(NSEvent*) override { m_log.append(QStringLiteral("tool keyUp")); }
    void toolMagnifyWithEvent(NSEvent*) override { m_log.append(QStringLiteral("tool magnify")); }

private:
    unsigned m_methods;
    QStringList& m_log;
};

/// The image view's place in the chain: the overlay's superview.
class ChainView : public NSView {
public:
    ChainView(const NSRect& frame, QStringList& log) : NSView(frame), m_log(log) {}
    bool acceptsFirstResponder() const override { return true; }
    void mouseDown(NSEvent*) override { m_log.append(QStringLiteral("chain mouseDown")); }
    void mouseUp(NSEvent*) override { m_log.append(QStringLiteral("chain mouseUp")); }
    void mouseDragged(NSEvent*) override { m_log.append(QStringLiteral("chain mouseDragged")); }
    void keyDown(NSEvent*) override { m_log.append(QStringLiteral("chain keyDown")); }
    void keyUp(NSEvent*) override { m_log.append(QStringLiteral("chain keyUp")); }
    void magnifyWithEvent(NSEvent*) override { m_log.append(QStringLiteral("chain magnify")); }
    // Gestures are recorded here as well, so one that leaked up from the overlay would spoil the
    // empty log that the touchpad test expects.
    void rotateWithEvent(NSEvent*) override { m_log.append(QStringLiteral("chain rotate")); }
    void swipeWithEvent(NSEvent*) override { m_log.append(QStringLiteral("chain swipe")); }

private:
    QStringList& m_log;
};

using Method = ToolOverlayDrawingProtocol::Method;
// KeyDown is in the mask but KeyUp is not, so a single key click is split: the press goes to the
// tool and the release up the chain.
constexpr unsigned kCropMethods = Method::DrawRect | Method::MouseDown | Method::MouseUp | Method::MouseDragged | Method::KeyDown;
constexpr unsigned kHSLMethods = Method::DrawRect | Method::MouseDown | Method::MouseUp | Method::MouseDragged
    | Method::MouseEntered | Method::MouseExited;
// A non-zero mask without an input bit: a tool is present, yet its events must travel the same way
// as with no tool.
constexpr unsigned kPerspectiveMethods = Method::DrawRect;

/// Lets the main queue and Qt's events run for a while.
void pump(int milliseconds)
{
    // The condition never holds, so the wait runs its full time. Dividing by 1000.0 keeps the
    // fraction: 20 ms becomes 0.02 s, where integer division would give 0.
    lumora::workspace_test::waitFor([] { return false; }, milliseconds / 1000.0);
}

class ToolOverlayViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip returns from SetUp with `window` still null and the test body does not run.
        // TearDown still does, and deleting a null pointer has no effect.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs X11 (run under xvfb-run)";
        window = new NSWindow(NSMakeRect(100, 100, 300, 200));
        auto* content = new NSView(NSMakeRect(0, 0, 300, 200));
        window->setContentView(content);
        // Chain view and overlay both fill the content view from its origin, so a point means the
        // same place in each of them.
        chain = new ChainView(NSMakeRect(0, 0, 300, 200), log);
        content->addSubview(chain);
        overlay = new ToolOverlayView(NSMakeRect(0, 0, 300, 200));
        chain->addSubview(overlay);
        // The view is built in code, so the call that loading a nib would make is made by hand.
        overlay->awakeFromNib();
        overlay->setUiController(&column);
        window->makeKeyAndOrderFront(nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    void TearDown() override { delete window; }

    /// Press, drag and release with the pointer, then a key press and release.
    void drive()
    {
        QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(50, 50));
        // Sent between press and release, with the left button still down, so it is expected to
        // arrive as a drag and not as a plain move.
        QTest::mouseMove(overlay, QPoint(80, 60));
        QTest::mouseRelease(overlay, Qt::LeftButton, {}, QPoint(80, 60));
        // Keys go to the first responder, and the superview accepts that role too. Naming the
        // overlay here makes the key events start at it, whatever the mouse events before did to
        // the focus.
        window->makeFirstResponder(overlay);
        QTest::keyClick(overlay, Qt::Key_A);
        // Gives anything still queued the time to reach the log before the caller compares it.
        pump(20);
    }

    // Must stay declared before `column`: members are initialised in the order of declaration, and
    // `column` binds a reference to this list.
    QStringList log;
    ColumnDouble column{log};
    NSWindow* window = nullptr;
    ChainView* chain = nullptr;
    ToolOverlayView* overlay = nullptr;
};

TEST_F(ToolOverlayViewTest, EventsGoToTheToolThatTakesThemAndUpTheChainOtherwise)
{
    struct Case {
        const char* name;
        unsigned methods;
        QStringList expected;
    };
    // Each row expects "removeOverlay" exactly once and ahead of the first mouse entry, with or
    // without a tool. After that, an entry reads "tool" where the mask has the bit and "chain"
    // where it has not.
    const Case cases[] = {
        {"no tool", 0,
         {"removeOverlay", "chain mouseDown", "chain mouseDragged", "chain mouseUp", "chain keyDown", "chain keyUp"}},
        {"crop", kCropMethods,
         {"removeOverlay", "tool mouseDown", "tool mouseDragged", "tool mouseUp", "tool keyDown", "chain keyUp"}},
        {"HSL", kHSLMethods,
         {"removeOverlay", "tool mouseDown", "tool mouseDragged", "tool mouseUp", "chain keyDown", "chain keyUp"}},
        {"perspective", kPerspectiveMethods,
         {"removeOverlay", "chain mouseDown", "chain mouseDragged", "chain mouseUp", "chain keyDown", "chain keyUp"}},
    };
    for (const Case& c : cases) {
        log.clear();
        // A mask of 0 stands for no delegate at all, not for a tool that implements nothing; the
        // perspective row comes closest to that second case.
        overlay->setToolDelegate(c.methods ? std::make_shared<ToolDouble>(c.methods, log) : nullptr);
        drive();
        EXPECT_EQ(log, c.expected) << c.name << ": " << log.join(", ").toStdString();
    }
}

TEST_F(ToolOverlayViewTest, TouchpadGesturesReachOnlyATool)
{
    NSEvent magnify = NSEvent::mouseEvent(NSEventTypeMagnify, NSMakePoint(50, 50), 0, 0, window);
    NSEvent rotate = NSEvent::mouseEvent(NSEventTypeRotate, NSMakePoint(50, 50), 0, 0, window);
    NSEvent swipe = NSEvent::mouseEvent(NSEventTypeSwipe, NSMakePoint(50, 50), 0, 0, window);
    // None of these masks has the Magnify bit, and the superview records gestures, so an empty log
    // shows that they were neither given to the tool nor passed up. The log is not cleared between
    // passes; one check at the end covers all four.
    for (const unsigned methods : {0u, kCropMethods, kHSLMethods, kPerspectiveMethods}) {
        overlay->setToolDelegate(methods ? std::make_shared<ToolDouble>(methods, log) : nullptr);
        overlay->magnifyWithEvent(&magnify);
        overlay->rotateWithEvent(&rotate);
        overlay->swipeWithEvent(&swipe);
    }
    EXPECT_TRUE(log.isEmpty()) << log.join(", ").toStdString();
    // With the Magnify bit as the only one set, the same call now reaches the tool, which shows
    // that the empty log above was not due to the event itself.
    overlay->setToolDelegate(std::make_shared<ToolDouble>(Method::Magnify, log));
    overlay->magnifyWithEvent(&magnify);
    EXPECT_EQ(log, QStringList{QStringLiteral("tool magnify")});
}

TEST_F(ToolOverlayViewTest, RecognizersStartDisabledAndHostedLayersFollowResizes)
{
    for (NSGestureRecognizer* r : {overlay->doubleTapGestureRecognizer(), overlay->panGestureRecognizer(),
                                   overlay->pinchGestureRecognizer()})
        EXPECT_FALSE(r->isEnabled());
    StraightenGridOverlay grid;
    grid.drawInLayer(overlay->layer(), 1, CGRectMake(20, 10, 200, 150));
    EXPECT_TRUE(CGRectEqualToRect(grid.overlayLayer()->frame(), CGRectMake(20, 10, 200, 150)));
    EXPECT_EQ(overlay->layer()->sublayers().first(), grid.overlayLayer());
    // This is the frame the superview already has, so the new size comes from the next line alone.
    // The hosted layer is then expected to fill the overlay, 280 × 190 from the origin, and to
    // lose the placement it was drawn with.
    chain->setFrame(NSMakeRect(0, 0, 300, 200));
    overlay->setFrame(NSMakeRect(0, 0, 280, 190));
    EXPECT_TRUE(CGRectEqualToRect(grid.overlayLayer()->frame(), CGRectMake(0, 0, 280, 190)));
    // Its next draw puts it back over the image.
    grid.drawInLayer(overlay->layer(), 1, CGRectMake(20, 10, 200, 150));
    EXPECT_TRUE(CGRectEqualToRect(grid.overlayLayer()->frame(), CGRectMake(20, 10, 200, 150)));
}

// ---- Overlays in pixels ----

/// The overlay's layer drawn now, as a y-up reader of its pixels.
struct Drawn {
    // Displays the layer at once instead of waiting for a display pass. ARGB32 is not
    // premultiplied, so a half-transparent white still reads as 255 in each colour. A layer
    // without contents gives a null image, which `blank()` reports as blank because its loops
    // never run.
    explicit Drawn(const CALayerPtr& layer)
    {
        layer->display();
        image = layer->contents() ? CGImageCopyQImage(layer->contents()).convertToFormat(QImage::Format_ARGB32)
                                  : QImage();
    }
    // Coordinates are pixels, not points, counted from the bottom left: in an image 200 high, y =
    // 0 reads row 199. At scale 2 a point's position has to be doubled first.
    QColor at(int x, int y) const { return image.pixelColor(x, image.height() - 1 - y); }
    int alpha(int x, int y) const { return at(x, y).alpha(); }
    bool blank() const
    {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)))
                    return false;
        return true;
    }
    QImage image;
};

/// The black outline, mostly covering its pixel.
bool isBlack(const QColor& c)
{
    return c.red() < 10 && c.green() < 10 && c.blue() < 10 && c.alpha() > 150;
}

/// Positions where a profile has a line: ink there, no more ink on either side.
std::set<int> lineCentres(const std::function<int(int)>& ink, int length)
{
    std::set<int> centres;
    for (int i = 0; i < length; ++i) {
        const int here = ink(i);
        // The left comparison allows equality and the right one does not, so a line spread evenly
        // over two pixels counts once, at the second: the profile 0, 5, 5, 0 gives 2. The ends
        // have one neighbour and skip the missing side.
        if (here > 0 && (i == 0 || here >= ink(i - 1)) && (i == length - 1 || here > ink(i + 1)))
            centres.insert(i);
    }
    return centres;
}

class OverlayPixelsTest : public ::testing::Test {
protected:
    void SetUp() override { host->setBounds(CGRectMake(0, 0, 300, 200)); }
    CALayerPtr host = CALayer::layer();
};

TEST_F(OverlayPixelsTest, GridLinesFromTheTopEdgeDownAndTheLeftEdgeRight)
{
    StraightenGridOverlay grid;
    // The height is deliberately no multiple of the 50-point spacing, which tells the two edges
    // apart: going down from the top gives rows 71 and 21, while counting up from the bottom, as
    // the columns count from the left, would give 51 and 101.
    grid.drawInLayer(host, 1, CGRectMake(0, 0, 260, 120));
    const Drawn drawn(grid.overlayLayer());
    ASSERT_EQ(drawn.image.size(), QSize(260, 120));
    // A column between vertical lines, a row between horizontal ones.
    EXPECT_EQ(lineCentres([&](int y) { return drawn.alpha(75, y); }, 120), (std::set<int>{21, 71}));
    EXPECT_EQ(lineCentres([&](int x) { return drawn.alpha(x, 45); }, 260), (std::set<int>{51, 101, 151, 201, 251}));
    // The theme's grid colour.
    EXPECT_GT(drawn.at(51, 45).red(), 200);
    EXPECT_GT(drawn.at(51, 45).green(), 200);
    EXPECT_LT(drawn.at(51, 45).blue(), 60);
}

TEST_F(OverlayPixelsTest, CropDimsOutsideKeepsTheCropClearAndFillsOnlyTheDraggedHandle)
{
    const CGRect viewRect = CGRectMake(10, 10, 260, 160);
    // In the layer the crop spans x 40 to 200 and y 30 to 130; the sample points below are derived
    // from these edges.
    const CGRect crop = CGRectMake(50, 40, 160, 100); // view points; (40, 30) in the layer
    for (const int drag : {0, 8, 5}) {
        // A new overlay for each pass, so a handle filled in one pass cannot leave pixels behind
        // for the next.
        CropToolOverlay overlay;
        overlay.drawInLayer(host, 1, viewRect, crop, false, drag);
        const Drawn d(overlay.overlayLayer());
        ASSERT_EQ(d.image.size(), QSize(260, 160));
        // Outside: black at 0.6; inside: clear.
        EXPECT_NEAR(d.alpha(10, 10), 153, 2);
        EXPECT_LT(d.at(10, 10).red(), 5);
        EXPECT_EQ(d.alpha(120, 80), 0);
        // The border, white.
        EXPECT_EQ(d.at(120, 30), QColor(255, 255, 255));
        // Handle 8 (at the crop's origin) and handle 5 (middle of the right edge): inside each
        // square, filled only while dragged.
        const int handle8 = d.alpha(48, 38);
        // The right edge is at x = 200 and its middle at y = 30 + 50 = 80, so this point lies 10
        // inside the edge.
        const int handle5 = d.alpha(190, 80);
        // Comparing the two truth values checks both directions at once: filled when this handle
        // is dragged, and not filled for the other drag values.
        EXPECT_EQ(handle8 == 255, drag == 8) << "drag " << drag;
        EXPECT_EQ(handle5 == 255, drag == 5) << "drag " << drag;
        if (drag != 8) {
            EXPECT_EQ(handle8, 0);
        }
        // Every corner handle's outline is drawn: each square's inner edge, 16 points in.
        for (const QPoint p : {QPoint(56, 38), QPoint(56, 120), QPoint(183, 120), QPoint(183, 38)})
            EXPECT_EQ(d.alpha(p.x(), p.y()), 255) << p.x() << "," << p.y();
    }
}

TEST_F(OverlayPixelsTest, ACropFrameMovedStepByStepShowsWhatAWholeDrawShows)
{
    // Each step redraws only about the frame's edges, over the pixels of the steps before;
    // the result must be the pixels of a fresh overlay drawn whole at the same place.
    const CGRect viewRect = CGRectMake(10, 10, 260, 160);
    struct Step {
        CGRect crop;
        int drag;
    };
    const Step steps[] = {
        {CGRectMake(50, 40, 160, 100), 10},   {CGRectMake(56, 40, 160, 100), 10},  // moved right
        {CGRectMake(56, 31, 160, 100), 10},   {CGRectMake(120, 90, 140, 70), 10},  // far, past the old frame
        {CGRectMake(120.4, 90.6, 139.3, 70.2), 4}, {CGRectMake(12, 12, 40, 30), 4}, // fractional, a handle; tiny
        {CGRectMake(11, 11, 258, 158), 0},    {CGRectMake(60, 50, 100, 60), 0},    // nearly the view, then inside
    };
    for (const double scale : {1.0, 2.0}) {
        for (const bool guides : {false, true}) {
            // One overlay lives through all the steps of a scale and guides pair. Changing either
            // value in between would force a whole draw, as the checks at the end show.
            CropToolOverlay moving;
            int partial = 0;
            for (const Step& step : steps) {
                // Has to be asked before the draw, which replaces the state it compares with. On
                // the first step there is no layer yet, so the answer is false: 8 steps give 7
                // partial redraws.
                const bool canPartly = moving.overlayLayer() && moving.canRedrawPartly(viewRect, scale, guides);
                moving.drawInLayer(host, scale, viewRect, step.crop, guides, step.drag);
                partial += canPartly;
                // Displaying on every step matters beyond the comparison: it produces the pixels
                // that the next step's partial redraw builds on.
                const Drawn shown(moving.overlayLayer());
                CropToolOverlay whole;
                // Drawn into a host of its own, so the reference overlay does not share a parent
                // layer with the moving one.
                whole.drawInLayer(CALayer::layer(), scale, viewRect, step.crop, guides, step.drag);
                const Drawn expected(whole.overlayLayer());
                ASSERT_EQ(shown.image.size(), expected.image.size());
                EXPECT_TRUE(shown.image == expected.image)
                    << "scale " << scale << " guides " << guides << " crop " << step.crop.origin.x << ","
                    << step.crop.origin.y << " " << step.crop.size.width << "x" << step.crop.size.height;
            }
            EXPECT_EQ(partial, int(std::size(steps)) - 1) << "every step after the first redraws only a part";
        }
    }
    // Another view rectangle or guides setting draws whole.
    CropToolOverlay overlay;
    overlay.drawInLayer(host, 1, viewRect, CGRectMake(50, 40, 160, 100), false, 0);
    Drawn first(overlay.overlayLayer());
    EXPECT_TRUE(overlay.canRedrawPartly(viewRect, 1, false));
    EXPECT_FALSE(overlay.canRedrawPartly(viewRect, 1, true));
    EXPECT_FALSE(overlay.canRedrawPartly(viewRect, 2, false));
    // The size is the same as before and only the origin differs, so the position of the view
    // rectangle counts as well.
    EXPECT_FALSE(overlay.canRedrawPartly(CGRectMake(0, 0, 260, 160), 1, false));
    // A frame that did not move has nothing to redraw.
    EXPECT_TRUE(CropToolOverlay::changedArea(CGRectMake(1, 2, 3, 4), CGRectMake(1, 2, 3, 4), true).isEmpty());
}

TEST_F(OverlayPixelsTest, CropMovedByTheHostRedrawsAFifthOfASecondLater)
{
    CropToolOverlay overlay;
    const CGRect viewRect = CGRectMake(10, 10, 260, 160);
    overlay.drawInLayer(host, 1, viewRect, CGRectMake(50, 40, 160, 100), true, 0);
    EXPECT_FALSE(Drawn(overlay.overlayLayer()).blank());
    // Stretches the overlay's layer from its view rectangle to the full 300 × 200. The overlay
    // must answer by going blank and taking its old frame back, with the redraw left for later.
    overlay.overlayLayer()->setFrame(host->bounds()); // the host's layout after a resize
    EXPECT_TRUE(Drawn(overlay.overlayLayer()).blank());
    EXPECT_TRUE(CGRectEqualToRect(overlay.overlayLayer()->frame(), viewRect));
    EXPECT_FALSE(overlay.overlayLayer()->needsDisplay());
    // The two waits bracket the delay of 200 ms: after 100 ms nothing may be due, after at least
    // 300 ms the redraw must be.
    pump(100);
    EXPECT_FALSE(overlay.overlayLayer()->needsDisplay());
    pump(200);
    EXPECT_TRUE(overlay.overlayLayer()->needsDisplay());
    const Drawn again(overlay.overlayLayer());
    EXPECT_NEAR(again.alpha(10, 10), 153, 2);
    // The guides at a third: a vertical one at trunc(40.5 + 0.33 × 159).
    EXPECT_EQ(again.at(92, 80), QColor(255, 255, 255));
    EXPECT_EQ(again.alpha(100, 80), 0);
}

TEST_F(OverlayPixelsTest, BarsLieAlongTheDragInTheirColours)
{
    // The sides 120 and 90 give the length 150 and a direction with cosine 0.8 and sine 0.6, which
    // keeps the positions easy to work out by hand.
    const CGPoint start = CGPointMake(60, 40), end = CGPointMake(180, 130); // 150 long, angle atan(0.75)
    const double angle = std::atan2(90.0, 120.0);
    const CGPoint centre = CGPointMake(120, 85);
    // Goes `t` along the drag from its centre and `n` to its left, then takes the pixel holding
    // that point. With t = 0 and n = 5.2: x = 120 − 3.12 and y = 85 + 4.16, so pixel (116, 89).
    const auto along = [&](double t, double n) {
        return QPoint(int(std::floor(centre.x + t * std::cos(angle) - n * std::sin(angle))),
                      int(std::floor(centre.y + t * std::sin(angle) + n * std::cos(angle))));
    };
    StraightenToolOverlay straighten;
    straighten.drawInLayer(host, 1, CGRectMake(0, 0, 300, 200), start, end);
    const Drawn s(straighten.overlayLayer());
    // Half the bar is 75 long, so samples at ±50 stay well away from its ends.
    for (const double t : {-50.0, 0.0, 50.0}) {
        const QPoint inner = along(t, 2.5), outer = along(t, 5.2), middle = along(t, 0), off = along(t, 12);
        EXPECT_EQ(s.at(inner.x(), inner.y()), QColor(255, 255, 255)) << t;
        EXPECT_TRUE(isBlack(s.at(outer.x(), outer.y()))) << t;
        EXPECT_EQ(s.alpha(middle.x(), middle.y()), 0) << t;
        EXPECT_EQ(s.alpha(off.x(), off.y()), 0) << t;
    }

    HSLColorTargetOverlay hsl;
    hsl.setTargetColor(NSColor::colorWithHue(240.0 / 360, 1, 1, 1));
    hsl.drawInLayer(host, 1, CGRectMake(0, 0, 300, 200), start, end);
    const Drawn h(hsl.overlayLayer());
    const QPoint inner = along(0, 3), outer = along(0, 6);
    EXPECT_EQ(h.at(inner.x(), inner.y()), QColor(0, 0, 255));
    EXPECT_TRUE(isBlack(h.at(outer.x(), outer.y())));
    // A drag of no length draws nothing, and since the same overlay is used again, the bar drawn
    // before must be gone too.
    hsl.drawInLayer(host, 1, CGRectMake(0, 0, 300, 200), start, start);
    EXPECT_TRUE(Drawn(hsl.overlayLayer()).blank());
}

TEST_F(OverlayPixelsTest, AnOverlayGoneTakesItsLayerFromTheHost)
{
    {
        // The inner scope ends the overlay's life before the host is looked at again. Scale 2
        // turns its 100 points into 200 pixels.
        StraightenGridOverlay grid;
        grid.drawInLayer(host, 2, CGRectMake(0, 0, 100, 100));
        ASSERT_EQ(host->sublayers().size(), 1);
        EXPECT_EQ(Drawn(grid.overlayLayer()).image.size(), QSize(200, 200));
    }
    EXPECT_TRUE(host->sublayers().isEmpty());
}

} // namespace
