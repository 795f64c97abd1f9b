// The curves panel as a person uses it: the knot rules, the curve editor's clicks, drags,
// keys and contextual menu, the channel popup with its overlays and preview, one undo step
// per gesture, and stored curves that break the rules.
#include "CurvesPanelTestSupport.h"

#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSPopUpButton.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>

using namespace panels_test;

namespace {

// ---- the knot rules -----------------------------------------------------------------------------

CurvePointArray evenlySpaced(int visibleCount)
{
    // The visible knots lie on the identity, 1 / (visibleCount - 1) apart, so visibleCount must be
    // at least 2.
    QList<NSPoint> points;
    for (int i = 0; i < visibleCount; ++i)
        points << NSPoint{double(i) / (visibleCount - 1), double(i) / (visibleCount - 1)};
    // curveThrough adds an invisible knot at each end, so 16 visible knots make a list of 18. This
    // is also why the first visible knot has index 1 in the tests below.
    return curveThrough(points);
}

// Pairs on either side of a limit pin it down: 18 knots pass and 19 fail, a gap of 0.021 passes
// and 0.019 fails.
TEST(CurveKnotRules, Table)
{
    // The 17 visible knots are 0.0625 apart, so only their number can be the reason for refusal.
    // The accepted list with invisible knots at 0.7 and 0.01 shows that order and spacing are
    // asked of visible knots only.
    const struct {
        const char* name;
        CurvePointArray list;
        bool accepted;
    } cases[] = {
        {"18 knots", evenlySpaced(16), true},
        {"19 knots", evenlySpaced(17), false},
        {"0.019 apart", curveThrough({{0, 0}, {0.5, 0.5}, {0.519, 0.6}, {1, 1}}), false},
        {"0.021 apart", curveThrough({{0, 0}, {0.5, 0.5}, {0.521, 0.6}, {1, 1}}), true},
        {"crossing", curveThrough({{0, 0}, {0.6, 0.5}, {0.4, 0.6}, {1, 1}}), false},
        {"coincident", curveThrough({{0, 0}, {0.5, 0.5}, {0.5, 0.5}, {1, 1}}), false},
        {"invisible knots anywhere", {knot(0.7, 0.2, true), knot(0, 0), knot(1, 1), knot(0.01, 0.9, true)}, true},
        {"one visible knot", curveThrough({{0.4, 0.5}}), false},
        {"one active knot", {knot(0, 0, true), knot(0, 0), knot(0.5, 0.5, false, true), knot(1, 1, true)}, false},
        {"no knots", {}, false},
        {"NaN", curveThrough({{0, 0}, {std::nan(""), 0.5}, {1, 1}}), false},
    };
    // Checked on a deep copy, because validation may write into the knots it is given.
    for (const auto& c : cases)
        EXPECT_EQ(CurvesUIController_Mac::_validateKnots(deepCopyCurve(c.list)), c.accepted) << c.name;

    // Validation writes its clamping into the list it checks.
    const CurvePointArray outside = curveThrough({{0, 0}, {0.5, 0.5}, {1.2, -0.1}});
    // The list is const but holds pointers, so the knots themselves can still be changed.
    ASSERT_TRUE(CurvesUIController_Mac::_validateKnots(outside));
    // Index 3 is the third visible knot, typed as (1.2, -0.1). Both coordinates are brought to the
    // nearest edge, and the list is then accepted.
    EXPECT_EQ(outside[3]->point().x, 1.0);
    EXPECT_EQ(outside[3]->point().y, 0.0);
}

// ---- the editor ---------------------------------------------------------------------------------

class CurvesPanel : public CurvesColumnTest {
protected:
    CurvesView_Mac* view() const { return panel()->curvesView(); }
    // Takes curve coordinates from 0 to 1. The tests count in 256ths, one for each point of the
    // editor's square.
    QPoint at(double x, double y) const { return editorPoint(window(), view(), x, y); }
    void keyClick(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        // The key goes to the window and not straight to the editor, so the tests first click a
        // knot to give the editor the focus and a selection.
        QTest::keyClick(window().windowHandle(), key, modifiers);
        turnMainQueue();
    }
    /// A five-knot master curve with its interior knot at (0.5, 0.5).
    void useMiddleKnot() { setList(0, curveThrough({{0, 0}, {0.5, 0.5}, {1, 1}})); }
};

// The strip's black and white triangles at 0 and at 1 show whole, as on the levels strips.
TEST_F(CurvesPanel, TheStripTrianglesAtBothEndsShowWhole)
{
    // An empty answer means that nothing cuts the triangle.
    for (const CurvePointPtr& end : {knot(0, 0), knot(1, 1)})
        EXPECT_EQ(triangleCutBy(panel()->blackWhitePointView(), end), "") << "triangle at " << end->point().x;
}

TEST_F(CurvesPanel, AClickNearTheCurveAddsAKnotAndFartherAddsNothing)
{
    ASSERT_TRUE(view());
    // 13 points is 0.0508 above the identity at x = 0.5; 26 points 0.1016 above at x = 0.25.
    press(window(), at(0.25, (64 + 26) / 256.0));
    release(window(), at(0.25, (64 + 26) / 256.0));
    // Four is the default curve: the black and white points and the two invisible ends.
    EXPECT_EQ(list(0).size(), 4);
    EXPECT_FALSE(undo()->canUndo());

    press(window(), at(0.5, 141 / 256.0));
    release(window(), at(0.5, 141 / 256.0));
    ASSERT_EQ(list(0).size(), 5);
    // The new knot takes the height of the click, 141 / 256 = 0.5508, and not the curve's own 0.5
    // at that x. It lands at index 2, between the black point at 1 and the white point.
    EXPECT_NEAR(list(0)[2]->point().y, 141 / 256.0, 1e-9);
    EXPECT_EQ(lastStepName(), QStringLiteral("Add Point to Curve"));

    // Within 0.02 in x of a knot, but not on it: nothing.
    press(window(), at(0.51, 141 / 256.0 + 0.03));
    release(window(), at(0.51, 141 / 256.0 + 0.03));
    EXPECT_EQ(list(0).size(), 5);
}

TEST_F(CurvesPanel, EighteenKnotsTakeNoInsertion)
{
    setList(0, evenlySpaced(16));
    press(window(), at(0.5 + 1 / 256.0 * 4, 0.5 + 1 / 256.0 * 4));
    release(window(), at(0.5 + 1 / 256.0 * 4, 0.5 + 1 / 256.0 * 4));
    EXPECT_EQ(list(0).size(), 18);
    // Also shows that setList records no undo step of its own; other tests count steps on the
    // strength of that.
    EXPECT_FALSE(undo()->canUndo());
}

TEST_F(CurvesPanel, ADragIsOneStepAndStopsShortOfItsNeighbour)
{
    useMiddleKnot();
    QWindow* handle = window().windowHandle();
    // Pressed and moved by hand instead of through drag(), because the path matters: single points
    // show exactly where the knot stops.
    QTest::mousePress(handle, Qt::LeftButton, {}, at(0.5, 0.5));
    // Point by point toward the white point and past it.
    for (int px = 129; px <= 258; ++px)
        QTest::mouseMove(handle, at(px / 256.0, 0.5), 1);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, at(258 / 256.0, 0.5), 1);
    turnMainQueue();
    const NSPoint moved = list(0)[2]->point();
    // The white point at 1 keeps 0.02 free, so x may not pass 0.98. The last whole point before
    // that is 250 / 256 = 0.9766, and the lower bound of 0.98 - 1 / 256 = 0.9761 lets the knot
    // stop there.
    EXPECT_LE(moved.x, 0.98 + 1e-9);
    EXPECT_GE(moved.x, 0.98 - 1 / 256.0);
    ASSERT_EQ(lastStepName(), QStringLiteral("Move Point on Curve"));
    undo()->undo();
    turnMainQueue();
    // visiblePoints leaves out the invisible ends, so its index 1 is the same knot as index 2 of
    // the list.
    EXPECT_EQ(visiblePoints(list(0))[1].x, 0.5);
    EXPECT_FALSE(undo()->canUndo()) << "the drag left more than one step";
    undo()->redo();
    EXPECT_EQ(list(0)[2]->point().x, moved.x);
}

TEST_F(CurvesPanel, ADragOutOfTheBoxEndsOnTheEdge)
{
    useMiddleKnot();
    QWindow* handle = window().windowHandle();
    const QPoint start = at(0.5, 0.5);
    // Up and out of the view, released above it in the window.
    const QPoint outside = start - QPoint(0, view()->height());
    QTest::mousePress(handle, Qt::LeftButton, {}, start);
    for (int i = 1; i <= 8; ++i)
        QTest::mouseMove(handle, start + (outside - start) * i / 8, 5);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, outside, 5);
    turnMainQueue();
    // Upwards there is no neighbour to keep clear of, so y is held at the edge and the drag still
    // counts. The sideways position must stay exactly where it was.
    EXPECT_EQ(list(0)[2]->point().y, 1.0);
    EXPECT_EQ(list(0)[2]->point().x, 0.5);
    EXPECT_EQ(lastStepName(), QStringLiteral("Move Point on Curve"));
    undo()->undo();
    // The eight moves and the release together left one step, which has just been undone.
    EXPECT_FALSE(undo()->canUndo());
}

TEST_F(CurvesPanel, APressReleasedInPlaceChangesNothing)
{
    useMiddleKnot();
    press(window(), at(0.5, 0.5));
    release(window(), at(0.5, 0.5));
    // The press selects the knot, and selecting is not an edit, so no step may be recorded.
    EXPECT_EQ(view()->currentlySelectedPointIndex(), 2);
    EXPECT_FALSE(undo()->canUndo());
}

TEST_F(CurvesPanel, BackspaceAndTheMenuDeleteButNotAFourKnotBlackPoint)
{
    useMiddleKnot();
    press(window(), at(0.5, 0.5));
    release(window(), at(0.5, 0.5));
    keyClick(Qt::Key_Backspace);
    EXPECT_EQ(list(0).size(), 4);
    EXPECT_EQ(lastStepName(), QStringLiteral("Delete Curve Point"));

    // The key has just deleted the middle knot, so it is put back for the menu's turn.
    useMiddleKnot();
    press(window(), at(0.5, 0.5));
    release(window(), at(0.5, 0.5));
    // No event is passed, so the menu can only go by the selected knot; the click before it has to
    // come first. The item with tag 1 deletes that knot.
    const std::shared_ptr<NSMenu> menu = view()->menuForEvent(nullptr);
    ASSERT_TRUE(menu);
    ASSERT_TRUE(menu->itemWithTag(1)->isEnabled());
    menu->performActionForItemAtIndex(menu->indexOfItemWithTag(1));
    turnMainQueue();
    EXPECT_EQ(list(0).size(), 4);

    // The black point of the default four knots stays, by key or by menu.
    press(window(), at(0, 0));
    release(window(), at(0, 0));
    // Index 1 is the black point. Deleting it would leave a single visible knot, a list the knot
    // rules refuse.
    ASSERT_EQ(view()->currentlySelectedPointIndex(), 1);
    EXPECT_FALSE(view()->menuForEvent(nullptr)->itemWithTag(1)->isEnabled());
    keyClick(Qt::Key_Delete);
    EXPECT_EQ(list(0).size(), 4);
}

TEST_F(CurvesPanel, ArrowKeysNudgeAndShiftMakesTheStepTen)
{
    useMiddleKnot();
    press(window(), at(0.5, 0.5));
    release(window(), at(0.5, 0.5));
    keyClick(Qt::Key_Right, Qt::ShiftModifier);
    // A nudge is counted in 255ths, the steps of an 8-bit level, while the clicks are placed in
    // 256ths of the square.
    EXPECT_NEAR(list(0)[2]->point().x, 0.5 + 10 / 255.0, 1e-9);
    EXPECT_EQ(lastStepName(), QStringLiteral("Nudge Point on Curve"));
    // The held key read through the modifier query, as the editor asks for it.
    NSEvent::setModifierFlagsQuery([] { return NSEventModifierFlags(NSEventModifierFlagShift); });
    keyClick(Qt::Key_Up);
    EXPECT_NEAR(list(0)[2]->point().y, 0.5 + 10 / 255.0, 1e-9);
    // The query is static and would outlive this test, so it is cleared; otherwise the next key
    // press would still count as ten steps.
    NSEvent::setModifierFlagsQuery({});
    keyClick(Qt::Key_Down);
    // One step down without Shift, from 10 / 255 above the middle to 9 / 255.
    EXPECT_NEAR(list(0)[2]->point().y, 0.5 + 9 / 255.0, 1e-9);
    // A nudge out of the square does nothing.
    setList(0, curveThrough({{0, 0}, {0.5, 0.999}, {1, 1}}));
    press(window(), at(0.5, 0.999));
    release(window(), at(0.5, 0.999));
    // The nudges above left steps behind. They are dropped so that canUndo answers for the refused
    // nudge alone.
    undo()->removeAllActions();
    // 0.999 + 1 / 255 is about 1.003. Unlike a drag, which ends on the edge, a nudge that would
    // leave the square is refused outright and the knot stays at 0.999.
    keyClick(Qt::Key_Up);
    EXPECT_EQ(list(0)[2]->point().y, 0.999);
    EXPECT_FALSE(undo()->canUndo());
}

// ---- drawing ----------------------------------------------------------------------------------

bool near(QRgb pixel, int r, int g, int b, int tolerance = 8)
{
    // Compares red, green and blue separately and ignores alpha.
    return std::abs(qRed(pixel) - r) <= tolerance && std::abs(qGreen(pixel) - g) <= tolerance
           && std::abs(qBlue(pixel) - b) <= tolerance;
}

/// A pixel of an 8-bit RGBA bitmap by its y-up coordinates.
QRgb bitmapPixel(const CGContextRef& bitmap, int x, int y)
{
    const auto* bytes = static_cast<const unsigned char*>(CGBitmapContextGetData(bitmap));
    // The bitmap's first row in memory is the top one, so y = 0 is the last row: row 279 of a
    // bitmap 280 high. The offset uses the bytes per row because rows may be padded.
    const std::size_t row = CGBitmapContextGetHeight(bitmap) - 1 - std::size_t(y);
    const unsigned char* p = bytes + row * CGBitmapContextGetBytesPerRow(bitmap) + 4 * std::size_t(x);
    return qRgba(p[0], p[1], p[2], p[3]);
}

TEST_F(CurvesPanel, TheGrabShowsTheCurveInTheThemeColourAndKnotsWhereTheyBelong)
{
    const QImage image = grabbed(view());
    const double s = window().backingScaleFactor();
    // Along the diagonal the luminance colour (213 grey), as the view is shown.
    const double gs = image.devicePixelRatio();
    // The inset is given in points and the grab is in device pixels, so both the origin and each
    // sample are multiplied by the image's ratio.
    const double gx = view()->inset().x * gs, gy = view()->inset().y * gs;
    int onCurve = 0;
    // Takes 27 samples, from 20 to 228 in steps of 8, clear of the knots at both ends. Two of them
    // may miss the curve.
    for (int i = 20; i < 236; i += 8)
        if (near(image.pixel(int(gx + i * gs), image.height() - 1 - int(gy + i * gs)), 213, 213, 213))
            ++onCurve;
    EXPECT_GE(onCurve, 25);

    // The knot at (0, 0) in the drawn bitmap: 5 pixels from (-2, -2) at scale 1; 11 pixels
    // from (-2, -2), not (-4, -4), at scale 2, so the pixel 8 right of the inset is inside it
    // and the one 3 left of it is not.
    view()->display();
    const CGContextRef bitmap = view()->lastBitmap();
    ASSERT_TRUE(bitmap);
    // The bitmap is sized in device pixels, so the offsets below are in them too and depend on the
    // window's scale.
    ASSERT_EQ(CGBitmapContextGetWidth(bitmap), std::size_t(view()->bounds().size.width * s));
    const int ix = int(view()->inset().x * s), iy = int(view()->inset().y * s);
    // At scale 1 the knot covers -2 to 2, so 2 is its last pixel and -3 the first one outside. At
    // scale 2 it covers -2 to 8, so 8 is the last and -3 is again outside. The rows used, 0 and 3,
    // run through the knot's middle.
    const int inside = s == 2 ? 8 : 2, outside = s == 2 ? -3 : -3;
    EXPECT_TRUE(near(bitmapPixel(bitmap, ix + inside, iy + (s == 2 ? 3 : 0)), 213, 213, 213, 40)) << "scale " << s;
    EXPECT_EQ(qAlpha(bitmapPixel(bitmap, ix + outside, iy + (s == 2 ? 3 : 0))), 0) << "scale " << s;
    saveScreenshot(panel()->adjustmentView(), s == 2 ? QStringLiteral("curves-panel@2x.png")
                                                     : QStringLiteral("curves-panel.png"));
}

// "Auto" and "Pickers" show whole, clear of the buttons beside them.
TEST_F(CurvesPanel, LabelsShowWholeAndClearOfTheirButtons)
{
    ASSERT_TRUE(panel()->adjustmentView());
    expectLabelsWholeAndClear(panel()->adjustmentView());
}

TEST_F(CurvesPanel, ARedKnotChangesOnlyRedAndTheOverlaysFollowTheirItem)
{
    // Channel 1 is red and channel 0 the master. The knot is added off the diagonal so that the
    // red curve stands apart from the master's straight line, which is drawn over it further down.
    panel()->changeChannelTo(1);
    press(window(), at(0.5, 141 / 256.0));
    release(window(), at(0.5, 141 / 256.0));
    EXPECT_EQ(list(1).size(), 5);
    for (int c : {0, 2, 3})
        EXPECT_TRUE(curvesEqual(list(c), LevelsCurvesAdjustment::defaultCurve())) << c;

    // On the master channel the red curve shows behind it; the overlay item hides it.
    panel()->changeChannelTo(0);
    turnMainQueue();
    // Counts pixels near the red overlay's colour in the whole view. It grabs afresh at each call,
    // so the same count serves before and after the overlays are hidden.
    const auto redPixels = [this] {
        const QImage image = grabbed(view());
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (near(image.pixel(x, y), 255, 166, 158, 12))
                    ++n;
        return n;
    };
    EXPECT_GT(redPixels(), 20);
    // The menu is driven through the calls Qt would make, without opening a popup. Highlighting
    // the item with tag 4 and closing the menu is enough to switch the overlays.
    NSMenu* menu = panel()->channelNSPopup()->menu().get();
    menu->menuWillOpenFromQt();
    menu->itemHighlightedFromQt(menu->itemWithTag(4));
    menu->menuDidCloseFromQt();
    // The condition never holds, so this simply handles events for the full 250 ms.
    pumpUntil([this] { return false; }, 250); // the popup settles a tenth of a second later
    EXPECT_TRUE(panel()->hideOverlays());
    // The choice is written to the user defaults as well as to the panel.
    EXPECT_TRUE(NSUserDefaults::standardUserDefaults().boolForKey(QStringLiteral("Hide RGB Overlays")));
    // Tag 4 follows the channels' tags but is not a channel, so the master channel must still be
    // the current one.
    EXPECT_EQ(panel()->currentChannel(), 0);
    EXPECT_EQ(redPixels(), 0);
}

TEST_F(CurvesPanel, HighlightingPreviewsAndCancellingRestoresTheChannel)
{
    NSMenu* menu = panel()->channelNSPopup()->menu().get();
    menu->menuWillOpenFromQt();
    menu->itemHighlightedFromQt(menu->itemWithTag(2));
    // Highlighting alone already switches the panel and brings that channel to the front of the
    // histogram; nothing has been chosen yet.
    EXPECT_EQ(panel()->currentChannel(), 2);
    EXPECT_EQ(panel()->histogramView()->topmostChannel(), 2);
    // Each highlight of the overlay item flips the setting. The channel highlighted in between
    // makes the second one a new highlight, so the two cancel out.
    menu->itemHighlightedFromQt(menu->itemWithTag(4));
    menu->itemHighlightedFromQt(menu->itemWithTag(3));
    menu->itemHighlightedFromQt(menu->itemWithTag(4));
    menu->menuDidCloseFromQt();
    pumpUntil([] { return false; }, 250);
    // The menu closed without a choice, so the channel goes back from the previewed one to the
    // master it was opened on.
    EXPECT_EQ(panel()->currentChannel(), 0);
    EXPECT_FALSE(panel()->hideOverlays()) << "two highlights of the overlay item leave it as it was";

    // A choice stays.
    menu->menuWillOpenFromQt();
    menu->itemHighlightedFromQt(menu->itemWithTag(3));
    menu->menuDidCloseFromQt();
    // The choice arrives after the menu has closed. The preview must therefore not be undone for
    // good at closing, and the wait that follows shows that channel 3 is still there once the
    // popup has settled.
    panel()->channelNSPopup()->popUpItemChosen(menu->itemWithTag(3));
    pumpUntil([] { return false; }, 250);
    EXPECT_EQ(panel()->currentChannel(), 3);
}

TEST_F(CurvesPanel, ShowingTheOriginalDisablesTheControls)
{
    // The panel is given its window first; the notification below is posted with that same window
    // as its object.
    panel()->viewWillAppearInWindow(&window());
    const auto post = [this](bool show) {
        NSNotificationCenter::defaultCenter().postNotificationName(
            QStringLiteral("Show Original Notification"), static_cast<const void*>(&window()),
            {{QStringLiteral("showOriginal"), show}});
        turnMainQueue();
    };
    post(true);
    EXPECT_FALSE(panel()->channelNSPopup()->isEnabled());
    EXPECT_FALSE(panel()->blackEyeDropper()->isEnabled());
    EXPECT_FALSE(panel()->autoRGBButton()->isEnabled());
    EXPECT_FALSE(view()->enabled());
    post(false);
    EXPECT_TRUE(panel()->channelNSPopup()->isEnabled());
    EXPECT_TRUE(view()->enabled());
}

// ---- one step per gesture -----------------------------------------------------------------------

TEST_F(CurvesPanel, EveryGestureIsOneNamedStepThatUndoesAndRedoes)
{
    // Taken by value, so the states before and after a gesture can be compared once undo and redo
    // have changed the adjustment again.
    const auto snap = [this] { return CurvesState::of(*adj()); };
    const auto selectMiddle = [this] {
        press(window(), at(0.5, 0.5));
        release(window(), at(0.5, 0.5));
    };
    CurvesBlackWhitePointView_Mac* strip = panel()->blackWhitePointView();
    const auto switchOff = [this] { m_column->column->_applyAdjustment(adj(), false, panel()->appliedButton()); };
    // prepare builds the starting state and is not counted; gesture is the one action that must
    // leave a single step called step.
    const struct {
        const char* step;
        std::function<void()> prepare;
        std::function<void()> gesture;
    } cases[] = {
        {"Add Point to Curve", [] {}, [&] { press(window(), at(0.5, 141 / 256.0)); release(window(), at(0.5, 141 / 256.0)); }},
        {"Move Point on Curve", [&] { useMiddleKnot(); }, [&] { drag(window(), at(0.5, 0.5), at(0.6, 0.7)); }},
        {"Nudge Point on Curve", [&] { useMiddleKnot(); selectMiddle(); }, [&] { keyClick(Qt::Key_Left); }},
        {"Delete Curve Point", [&] { useMiddleKnot(); selectMiddle(); }, [&] { keyClick(Qt::Key_Backspace); }},
        {"Reset Curves", [&] { useMiddleKnot(); adj()->setAutoAlgorithm(2); switchOff(); },
         [&] { view()->resetSelectedCurve(); turnMainQueue(); }},
        {"Reset Curves", [&] { useMiddleKnot(); adj()->setOperateOnGray(false); },
         [&] { panel()->reset(); turnMainQueue(); }},
        {"Change Black / White Point", [] {},
         [&] {
             const QPoint black = strip->mapTo(&window(), QPoint(int(CurvesBlackWhitePointView_Mac::kHandleWidth), 3));
             drag(window(), black, black + QPoint(64, 0));
         }},
        // Auto curves switch a panel that was off on within their one step.
        {"Auto RGB", [&] { storeFlatHistogram(panel()->histogramView(), 20, 230); switchOff(); },
         [&] { panel()->autoRGBHit(); turnMainQueue(); }},
        {"Auto Black and White", [&] { storeFlatHistogram(panel()->histogramView(), 20, 230); switchOff(); },
         [&] { panel()->autoBlackHit(); turnMainQueue(); }},
        {"Change Luminance / Equal RGB", [] {}, [&] { panel()->luminanceGrayTextButton()->performClick(nullptr); turnMainQueue(); }},
        {"Change Linear / Gamma", [] {}, [&] { panel()->linearGammaTextButton()->performClick(nullptr); turnMainQueue(); }},
    };
    // Each case starts from the default curves, no automatic algorithm and the panel switched on,
    // since the case before ends on a redo and leaves its own result behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        adj()->setCurvePoints(LevelsCurvesAdjustment::defaultCurves());
        adj()->setAutoAlgorithm(0);
        setList(0, LevelsCurvesAdjustment::defaultCurve());
        m_column->column->_applyAdjustment(adj(), true, panel()->appliedButton());
        c.prepare();
        turnMainQueue();
        // Cleared after prepare and after the main queue has turned, so that steps from the
        // preparation, even late ones, are gone before the gesture is counted.
        undo()->removeAllActions();
        const CurvesState before = snap();
        c.gesture();
        const CurvesState after = snap();
        // Without this a gesture that did nothing would pass the undo and redo comparisons below.
        EXPECT_FALSE(after == before) << "nothing changed";
        ASSERT_TRUE(undo()->canUndo());
        EXPECT_EQ(lastStepName(), QString::fromLatin1(c.step));
        undo()->undo();
        turnMainQueue();
        EXPECT_TRUE(snap() == before) << "undo did not restore";
        EXPECT_FALSE(undo()->canUndo()) << "more than one step";
        undo()->redo();
        turnMainQueue();
        EXPECT_TRUE(snap() == after) << "redo did not repeat";
    }
}

// ---- stored curves that break the rules ----------------------------------------------------------

TEST_F(CurvesPanel, StoredCurvesThatBreakTheRulesDrawRefuseEditsAndReset)
{
    // 23 visible knots and two invisible ones make 25. They are 1 / 22 = 0.045 apart, so the list
    // breaks the limit on number but not the one on spacing.
    QList<NSPoint> many;
    for (int i = 0; i < 23; ++i)
        many << NSPoint{i / 22.0, i / 22.0};
    const struct {
        const char* name;
        CurvePointArray stored;
    } cases[] = {
        {"crossing", curveThrough({{0, 0}, {0.7, 0.3}, {0.4, 0.6}, {1, 1}})},
        {"coincident", curveThrough({{0, 0}, {0.5, 0.4}, {0.5, 0.6}, {1, 1}})},
        {"25 knots", curveThrough(many)},
        {"one visible knot", curveThrough({{0.5, 0.3}})},
        {"knots outside 0..1", curveThrough({{-0.2, -0.1}, {0.5, 0.2}, {1.3, 0.4}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The panel gets a copy, because c.stored is what the list is compared with later and must
        // not change along with it.
        setList(0, deepCopyCurve(c.stored));
        undo()->removeAllActions();
        QImage shown = grabbed(view()); // draws without failing
        EXPECT_FALSE(shown.isNull());
        // An insertion or a nudge keeps the broken list: both are refused.
        press(window(), at(0.9, 0.9));
        release(window(), at(0.9, 0.9));
        EXPECT_TRUE(curvesEqual(list(0), c.stored));
        // The reset of the channel is taken, and undo brings the stored list back.
        view()->resetSelectedCurve();
        turnMainQueue();
        EXPECT_TRUE(curvesEqual(list(0), LevelsCurvesAdjustment::defaultCurve()));
        undo()->undo();
        turnMainQueue();
        // Undo has to bring the list back as it was stored, not clamped or put in order. The
        // checks that follow depend on this too: they render the broken curve and not the default
        // one.
        EXPECT_TRUE(curvesEqual(list(0), c.stored));
        // The table it renders with, and the pixels rendered through it, hold numbers only.
        const QByteArray table = adj()->curveData();
        // The table is raw bytes read as floats. The pointer stays valid only as long as table
        // does, and the loop divides the byte count by the size of a float.
        const auto* values = reinterpret_cast<const float*>(table.constData());
        for (qsizetype i = 0; i < table.size() / qsizetype(sizeof(float)); ++i)
            ASSERT_TRUE(std::isfinite(values[i])) << i;
        // Both settings are tried, and the filters are asked for again after each change so that
        // they are built with the new one.
        for (const bool gamma : {true, false}) {
            adj()->setGammaCorrected(gamma);
            const QList<CIFilterPtr> filters = adj()->configuredLinearFilters();
            // Stops here if the list is empty, since front() below needs an element.
            ASSERT_EQ(filters.size(), 1);
            for (const auto& pixel : renderRamp(filters.front(), 64))
                for (const float v : pixel)
                    ASSERT_TRUE(std::isfinite(v)) << (gamma ? "gamma" : "linear");
        }
        // The adjustment is shared by all the cases, and the loop above ends on linear, so the
        // gamma setting is put back for the next one.
        adj()->setGammaCorrected(true);
    }
}

} // namespace
