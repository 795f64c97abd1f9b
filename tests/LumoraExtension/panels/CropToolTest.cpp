// The crop and straighten tools driven by the mouse and keys over the fitted photo.
#include "CropPanelTestSupport.h"

using namespace crop_test;

namespace {

CGRect photoExtent() { return CGRectMake(0, 0, 6000, 4000); }

struct Handle {
    int type;
    double fx, fy; // where on the frame, as fractions of its size
    double dx, dy; // an outward drag, in points
};
const Handle kHandles[] = {{8, 0, 0, -30, -25},  {2, 0, 1, -30, 25}, {1, 0, 0.5, -30, 0}, {4, 1, 1, 30, 25},
                           {5, 1, 0.5, 30, 0},   {6, 1, 0, 30, -25}, {7, 0.5, 0, 0, -25}, {3, 0.5, 1, 0, 25},
                           {10, 0.5, 0.5, 35, 20}};

// A press 3 points inside the frame's edge: a frame along the photo's edge may end on the
// overlay's last pixel, which a press at the exact edge would miss.
CGPoint at(CGRect f, double fx, double fy)
{
    const double x = f.origin.x + fx * f.size.width, y = f.origin.y + fy * f.size.height;
    return {x + (fx < 0.5 ? 3 : fx > 0.5 ? -3 : 0), y + (fy < 0.5 ? 3 : fy > 0.5 ? -3 : 0)};
}

class CropTool : public CropEditor {
protected:
    void startCropTool() { startTool(panel()->cropToolButton(), 1); }
    /// The tool's button action (the button's click itself is in the notification test).
    void startTool(NSButton* button, int tool)
    {
        Q_UNUSED(button);
        panel()->cropToolClicked(tool);
        ASSERT_EQ(panel()->cropToolState(), tool);
        settle();
        redraw();
    }
    void startStraightenTool() { startTool(panel()->straightenToolButton(), 2); }
    /// Sets the crop as a typed value would, outside the tool.
    void setCrop(CGRect r, CGSize ratio, bool constrain)
    {
        panel()->_changeCropRect(r, ratio, constrain, true, QStringLiteral("Change Crop Rect"), 0, true);
        turnMainQueue();
    }
};

} // namespace

TEST_F(CropTool, HandlesKeepTheRatioAndStayInside)
{
    ASSERT_TRUE(openPhoto(quadrantPhoto(6000, 4000)));
    const auto p = panel();
    struct Ratio {
        const char* label;
        long tag;
        double value;
    };
    // On a 3:2 photo "3 x 2" is the first entry, "Original".
    const Ratio ratios[] = {{"3 x 2", 0, 1.5}, {"Square", 5, 1}, {"16 x 9", 4, 16.0 / 9}, {"typed 7:3", 7, 7.0 / 3}};
    for (const Ratio& ratio : ratios) {
        SCOPED_TRACE(ratio.label);
        choose(ratio.tag);
        if (ratio.tag == 7) {
            effects_test::typeIntoField(p->aspectRatioWidth(), QStringLiteral("7"));
            effects_test::typeIntoField(p->aspectRatioHeight(), QStringLiteral("3"));
        }
        setCrop(CGRectMake(1800, 1200, 2400, 2400 / ratio.value), crop()->aspectRatio(), true);
        startCropTool();
        for (const Handle& h : kHandles) {
            for (const double direction : {1.0, -1.0, 8.0}) {
                SCOPED_TRACE(testing::Message() << "handle " << h.type << " x" << direction);
                const CGRect f = frameOnScreen();
                const CGPoint from = at(f, h.fx, h.fy);
                drag(from, {from.x + direction * h.dx, from.y + direction * h.dy});
                EXPECT_EQ(p->dragType(), h.type);
                const CGRect r = crop()->cropRect();
                EXPECT_NEAR(r.size.height, r.size.width / ratio.value, 1.5);
                EXPECT_TRUE(insideExtent(r, photoExtent()));
                EXPECT_GE(std::min(r.size.width, r.size.height), 100 - 1e-9);
                EXPECT_EQ(fieldsOf(r), fields());
            }
        }
        key(Qt::Key_Return);
        EXPECT_EQ(p->cropToolState(), 0);
    }
}

TEST_F(CropTool, DragArithmeticAndLimits)
{
    ASSERT_TRUE(openPhoto(quadrantPhoto(6000, 4000)));
    const auto p = panel();
    choose(0);
    setCrop(CGRectMake(1500, 1000, 1500, 1000), {3, 2}, true);
    startCropTool();

    // The right edge 30 image pixels out with 3:2: +30 wide, +20 high, 10 lower.
    const CGRect f = frameOnScreen();
    QWindow* handle = m_window->windowHandle();
    hover(at(f, 1, 0.5));
    QTest::mousePress(handle, Qt::LeftButton, {}, windowPoint(at(f, 1, 0.5)));
    ASSERT_EQ(p->dragType(), 5);
    ASSERT_TRUE(p->_offsetCropForDrag({30, 0}));
    EXPECT_EQ(crop()->cropRect(), CGRectMake(1500, 990, 1530, 1020));
    // A ratio field that reads 0 (being retyped, or no renderer yet) gives no ratio: the
    // drag goes on unconstrained instead of to an infinite or empty crop.
    for (const QString& retyped : {QStringLiteral("0"), QString()}) {
        p->aspectRatioHeight()->setStringValue(retyped);
        ASSERT_TRUE(p->_offsetCropForDrag({30, 0}));
        const CGRect r = crop()->cropRect();
        EXPECT_TRUE(std::isfinite(r.origin.y) && std::isfinite(r.size.height));
        EXPECT_EQ(r.size.height, 1020);
    }
    EXPECT_EQ(crop()->cropRect(), CGRectMake(1500, 990, 1590, 1020));
    p->aspectRatioHeight()->setStringValue(QStringLiteral("2"));
    crop()->setCropRect(CGRectMake(1500, 990, 1530, 1020));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, windowPoint(at(f, 1, 0.5)));
    turnMainQueue();

    // The same by the mouse: the points become image pixels through the fit scale.
    const CGRect before = crop()->cropRect();
    const CGRect g = frameOnScreen();
    drag(at(g, 1, 0.5), {at(g, 1, 0.5).x + 20, at(g, 1, 0.5).y});
    const CGRect after = crop()->cropRect();
    const double grown = after.size.width - before.size.width;
    EXPECT_GT(grown, 100);
    EXPECT_NEAR(after.size.height - before.size.height, grown / 1.5, 1.5);
    EXPECT_NEAR(after.origin.y - before.origin.y, -grown / 3, 1.5);
    EXPECT_EQ(after.origin.x, before.origin.x);

    // The 300 x 300 point hit test: 40 points in from the left edge at mid-height is nothing.
    choose(6);
    const double side = std::round(300 / p->cropToolScale());
    setCrop(CGRectMake(1500, 1000, side, side), {0, 0}, false);
    redraw();
    const CGRect s = frameOnScreen();
    ASSERT_NEAR(s.size.width, 300, 1);
    const CGPoint base = p->overlayDrawBounds().origin;
    const CGRect local{{s.origin.x - base.x, s.origin.y - base.y}, s.size};
    EXPECT_EQ(p->_dragTypeForPoint({local.origin.x + 40, local.origin.y + local.size.height / 2}), 0);
    EXPECT_EQ(p->_dragTypeForPoint({local.origin.x + 150, local.origin.y + 150}), 10);
    EXPECT_EQ(p->_dragTypeForPoint({local.origin.x + 10, local.origin.y + 5}), 8);

    // A corner moved past the left edge in one step leaves the crop as it was.
    setCrop(CGRectMake(300, 1000, 2000, 1500), {0, 0}, false);
    redraw();
    CGRect r0 = crop()->cropRect();
    CGRect h = frameOnScreen();
    QTest::mousePress(handle, Qt::LeftButton, {}, windowPoint(at(h, 0, 0)));
    QTest::mouseMove(handle, windowPoint({at(h, 0, 0).x - 80, at(h, 0, 0).y - 10}), 5);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, windowPoint({at(h, 0, 0).x - 80, at(h, 0, 0).y - 10}), 5);
    turnMainQueue();
    EXPECT_EQ(p->dragType(), 8);
    EXPECT_EQ(crop()->cropRect(), r0);

    // A move past the right edge keeps x while following vertically.
    setCrop(CGRectMake(4000, 1000, 2000, 1500), {0, 0}, false);
    redraw();
    r0 = crop()->cropRect();
    h = frameOnScreen();
    drag(at(h, 0.5, 0.5), {at(h, 0.5, 0.5).x + 40, at(h, 0.5, 0.5).y + 30});
    EXPECT_EQ(crop()->cropRect().origin.x, r0.origin.x);
    EXPECT_GT(crop()->cropRect().origin.y, r0.origin.y + 100);

    // Never smaller than 100 x 100.
    h = frameOnScreen();
    drag(at(h, 1, 1), {at(h, 0, 0).x - 5, at(h, 0, 0).y - 5});
    EXPECT_GE(crop()->cropRect().size.width, 100);
    EXPECT_GE(crop()->cropRect().size.height, 100);

    // Shift: a drag that starts sideways stays horizontal.
    setCrop(CGRectMake(2000, 1000, 2000, 1500), {0, 0}, false);
    redraw();
    r0 = crop()->cropRect();
    h = frameOnScreen();
    const CGPoint c = at(h, 0.5, 0.5);
    QTest::mousePress(handle, Qt::LeftButton, Qt::ShiftModifier, windowPoint(c));
    QTest::mouseMove(handle, windowPoint({c.x + 30, c.y + 5}), 5);
    QTest::mouseMove(handle, windowPoint({c.x + 40, c.y + 60}), 5);
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::ShiftModifier, windowPoint({c.x + 40, c.y + 60}), 5);
    turnMainQueue();
    EXPECT_EQ(crop()->cropRect().origin.y, r0.origin.y);
    EXPECT_GT(crop()->cropRect().origin.x, r0.origin.x + 100);
    // A plain click away from the frame lets Shift go for what comes next.
    QTest::mouseClick(handle, Qt::LeftButton, {}, windowPoint({2, 2}));
    turnMainQueue();
    key(Qt::Key_Escape);
}

TEST_F(CropTool, ReturnIsOneStepAndEscapeRestoresExactly)
{
    ASSERT_TRUE(openPhoto(quadrantPhoto(6000, 4000)));
    const auto p = panel();
    choose(0);
    setCrop(CGRectMake(1500, 1000, 3000, 2000), {3, 2}, true);
    const CGRect before = crop()->cropRect();

    startCropTool();
    for (int i = 0; i < 2; ++i) {
        const CGRect f = frameOnScreen();
        drag(at(f, 0.5, 0.5), {at(f, 0.5, 0.5).x + 20, at(f, 0.5, 0.5).y + 10});
    }
    const CGRect dragged = crop()->cropRect();
    ASSERT_NE(dragged, before);
    key(Qt::Key_Return);
    EXPECT_EQ(p->cropToolState(), 0);
    EXPECT_EQ(crop()->cropRect(), dragged);
    EXPECT_EQ(undo()->undoActionName(), QStringLiteral("Change Crop Rect"));
    undo()->undo();
    turnMainQueue();
    EXPECT_EQ(crop()->cropRect(), before) << "one step for the whole use of the tool";
    undo()->redo();
    turnMainQueue();
    EXPECT_EQ(crop()->cropRect(), dragged);

    // Escape: everything as before the tool, no step, and the fields show it.
    crop()->setStraightenAngle(3);
    setCrop(crop()->cropRect(), {3, 2}, true);
    const auto again = std::static_pointer_cast<CropAdjustment>(crop()->copy());
    const QString stepBefore = undo()->undoActionName();
    startCropTool();
    const CGRect g = frameOnScreen();
    drag(at(g, 0, 0), {at(g, 0, 0).x + 40, at(g, 0, 0).y + 30});
    ASSERT_FALSE(crop()->isEqual(again.get()));
    key(Qt::Key_Escape);
    EXPECT_EQ(p->cropToolState(), 0);
    EXPECT_TRUE(crop()->isEqual(again.get()));
    EXPECT_EQ(undo()->undoActionName(), stepBefore);
    EXPECT_EQ(fieldsOf(crop()->cropRect()), fields());
    // The next typed value starts from the restored crop, not the cancelled drag.
    effects_test::typeIntoField(p->cropOriginY(), fieldsOf(crop()->cropRect())[1]);
    EXPECT_EQ(crop()->cropRect().size, again->cropRect().size);
}

// Ratio choices made while the crop tool runs: Escape takes them back with the crop, the
// popup's choice and titles and the ratio fields, and leaves no step; Return makes them part
// of the tool's one step.
TEST_F(CropTool, RatioChoicesInTheToolAreCancelledOrCommittedWithIt)
{
    ASSERT_TRUE(openPhoto(quadrantPhoto(6000, 4000)));
    const auto p = panel();
    const struct {
        const char* label;
        std::function<void()> gesture;
    } cases[] = {
        {"Square", [&] { choose(5); }},
        {"Don't Constrain", [&] { choose(6); }},
        {"typed 7:3",
         [&] {
             choose(7);
             effects_test::typeIntoField(p->aspectRatioWidth(), QStringLiteral("7"));
             effects_test::typeIntoField(p->aspectRatioHeight(), QStringLiteral("3"));
         }},
        {"swap", [&] { p->cropAspectDirectionChanged(); turnMainQueue(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        startFrom(CGRectMake(1500, 1000, 3000, 2000));
        undo()->removeAllActions();
        const std::string before = aspectState(*p);

        startCropTool();
        c.gesture();
        ASSERT_NE(aspectState(*p), before);
        key(Qt::Key_Escape);
        EXPECT_EQ(p->cropToolState(), 0);
        EXPECT_EQ(aspectState(*p), before) << "Escape";
        EXPECT_FALSE(undo()->canUndo()) << "Escape left a step";

        startCropTool();
        c.gesture();
        key(Qt::Key_Return);
        ASSERT_EQ(p->cropToolState(), 0);
        const std::string committed = aspectState(*p);
        ASSERT_NE(committed, before);
        EXPECT_EQ(undo()->undoActionName(), QStringLiteral("Change Crop Rect"));
        undo()->undo();
        turnMainQueue();
        EXPECT_EQ(aspectState(*p), before) << "undo of Return";
        EXPECT_FALSE(undo()->canUndo()) << "more than one step for the tool";
        undo()->redo();
        turnMainQueue();
        EXPECT_EQ(aspectState(*p), committed) << "redo";
    }
}

TEST_F(CropTool, StraightenLine)
{
    ASSERT_TRUE(openPhoto(quadrantPhoto(6000, 4000)));
    const auto p = panel();
    struct Line {
        CGPoint from, to;
        double degrees;
    };
    const double t = 30 * M_PI / 180;
    const Line lines[] = {{{100, 100}, {300, 120}, -5.71},
                          {{100, 100}, {110, 300}, 2.86},
                          {{100, 100}, {100 + 200 * std::cos(t), 100 + 200 * std::sin(t)}, -20}};
    for (const Line& line : lines) {
        SCOPED_TRACE(line.degrees);
        startStraightenTool();
        drag(line.from, line.to);
        EXPECT_NEAR(p->currentStraightenAngle(), line.degrees, 0.15);
        EXPECT_NE(p->currentOverlay()->overlayLayer(), nullptr) << "the line is drawn";
        key(Qt::Key_Return);
        EXPECT_EQ(p->cropToolState(), 0);
        EXPECT_NEAR(crop()->straightenAngle(), line.degrees, 0.15);
        EXPECT_EQ(undo()->undoActionName(), QStringLiteral("Change Straighten"));
        EXPECT_NEAR(p->straightenAngleTextField()->doubleValue(), line.degrees, 0.15);
        EXPECT_TRUE(insideTurnedImage(crop()->cropRect(), photoExtent(), crop()->straightenAngle()));
    }
    save(QStringLiteral("straightened.png"));

    // Five points or less: nothing drawn, and Apply brings the earlier angle back.
    const double earlier = crop()->straightenAngle();
    startStraightenTool();
    EXPECT_EQ(crop()->straightenAngle(), 0) << "the line is drawn on the photo without the angle";
    drag({200, 200}, {203, 204});
    redraw();
    EXPECT_EQ(p->currentOverlay()->overlayLayer(), nullptr);
    key(Qt::Key_Return);
    EXPECT_EQ(crop()->straightenAngle(), earlier);
}
