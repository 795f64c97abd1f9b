// The curves pickers and auto curves on a real rendering: patches of a Display P3 test image
// picked through the image view's renderer, one undo step per picking pass, picks at the
// edge and on transparent pixels, on a cropped and on a turned photo; auto curves from the
// histogram of an image with known extremes.
#include "CurvesPanelTestSupport.h"

#include "LumoraExtension/render/Renderer.h"
#include "LumoraExtension/render/RendererDefaults.h"
#include "LumoraExtension/render/macOSRenderer.h"
#include "LumoraExtension/model/CropAdjustment.h"
#include "LumoraExtension/workspace/ImageView2.h"
#include "platform/display/CGLContext.h"
#include "platform/foundation/NSLog.h"
#include "platform/graphics/CGColorSpace.h"
#include "platform/graphics/CGImage.h"
#include "platform/graphics/CGContext.h"
#include "platform/imageio/CGImageDestination.h"
#include "tests/platform/appkit/ControlClicks.h"

#include <QTemporaryDir>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>

using namespace panels_test;

namespace {

// Each patch is a quarter of the image, 32 by 24 pixels. The pick points, the crop rectangle and
// the quarter turn below are written as plain numbers for this size, so changing it means working
// them out again.
constexpr int kWidth = 64, kHeight = 48;
// The patches, y down as the image is written: top left, top right, bottom left; the bottom
// right quarter is transparent.
const QRgb kDark = qRgb(77, 51, 26);      // about (0.3, 0.2, 0.1)
// The three components differ so that a colour list filled from the wrong channel shows up, and so
// that the plain mean and the luminance of the patch can be told apart.
const QRgb kGrey = qRgb(153, 128, 102);   // about (0.6, 0.5, 0.4)
const QRgb kBright = qRgb(255, 100, 50);  // red at 1

QRgb patchAt(int x, int y)
{
    if (y < kHeight / 2)
        return x < kWidth / 2 ? kDark : kGrey;
    return x < kWidth / 2 ? kBright : qRgba(0, 0, 0, 0);
}

// Each test calls open() itself with the image it needs, picks through notifications as the image
// view would send them, and reads the curves and the undo list back. SetUp builds no column, so a
// test that skips there leaves the pointers null for TearDown.
class CurvesPickers : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "the panel needs X11 (run under xvfb-run)";
        NSUserDefaults::standardUserDefaults().setBool(true, kHideAdjustmentHelpKey);
    }
    void TearDown() override
    {
        // The column was handed the image view as a raw pointer, so it goes first; the view is
        // deleted by hand because nothing here owns it.
        m_column.reset();
        delete m_imageView;
        restoreTestFactoryList();
    }
    /// A column whose curves panel samples `f` through a renderer; `prepare` edits the model first.
    void open(const std::function<QRgb(int, int)>& f, const std::function<void(EditModel&)>& prepare = {},
              bool minimal = false)
    {
        // The image keeps its alpha, which the transparent quarter needs. Row 0 is the top,
        // whereas picks count y from the bottom.
        QImage image(kWidth, kHeight, QImage::Format_RGBA8888);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                image.setPixel(x, y, f(x, y));
        const QUrl url = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("patches.png")));
        // The pixels are tagged Display P3, and the tests expect the picked components to be these
        // same numbers over 255, such as 77 / 255. Another colour space here would break those
        // expectations.
        const CGImageRef cg = CGImageCreateWithQImage(image, CGColorSpaceCreateWithName(kCGColorSpaceDisplayP3));
        const CGImageDestinationRef destination = CGImageDestinationCreateWithURL(url, QStringLiteral("public.png"), 1, {});
        CGImageDestinationAddImage(destination, cg, {});
        // Fatal assertions need a function that returns void, which is why open() and pickAt()
        // hand nothing back.
        ASSERT_TRUE(CGImageDestinationFinalize(destination));

        // The file has to be complete by now, since the model, and the minimal renderer further
        // down, are opened on its URL.
        m_model = std::make_shared<EditModel>(url);
        useFactoryList(curvesInfo(QStringLiteral("CurvesAdjustment")));
        m_column = std::make_unique<Column>(curvesInfo(QStringLiteral("CurvesAdjustment")), m_model);
        discloseAll(*m_column->column);
        // The edit comes after the column has its panel but before the image view gets the model,
        // so the view's renderer starts out with the crop or the orientation in place.
        if (prepare)
            prepare(*m_model);
        CGLContextRef gl;
        // This format and context are shared: the image view is established on them, and the
        // minimal renderer, when asked for, is built on the same pair.
        const auto format = std::make_shared<CGLPixelFormat>();
        CGLCreateContext(format, nullptr, &gl);
        // The image view makes its renderer as the editor's does once its OpenGL context exists.
        m_imageView = new ImageView2(NSMakeRect(0, 0, 200, 150));
        m_imageView->setImmediateLoading(true);
        m_imageView->setEditModel(m_model);
        m_imageView->contextEstablished(gl, format);
        // The renderer is fetched after the view has both its model and its context. pickAt() uses
        // this one to map points, also when a minimal renderer exists.
        m_renderer = m_imageView->renderer();
        ASSERT_TRUE(m_renderer);
        // A second renderer on the same model and file. It stays unused until a test passes it to
        // the panel with setRenderer().
        if (minimal)
            m_minimalRenderer = std::make_shared<macOSRenderer>(m_model, url, gl, format, QVariantMap(), QByteArray(),
                                                                QString(), true, false);
        m_column->column->setImageView(m_imageView);
        m_column->column->_applyAdjustment(panel()->adjustment(), true, panel()->appliedButton());
        panel()->setupControls(nullptr);
        // The panel is told its window here, and pickAt() and endPicking() post their
        // notifications with that same window as the sender.
        panel()->viewWillAppearInWindow(&m_column->window);
        turnMainQueue();
        // Cleared last, after the panel is applied and the queue has turned, so that canUndo() in
        // a test speaks for the test's own steps.
        undo()->removeAllActions();
    }
    CurvesUIController_Mac* panel() const { return panelOf<CurvesUIController_Mac>(*m_column->column); }
    std::shared_ptr<LevelsCurvesAdjustment> adj() const { return panel()->levelsCurvesAdjustment(); }
    NSUndoManager* undo() const { return m_column->undo(); }
    // The bare address identifies the sender of a notification; nobody reads through it here.
    const void* window() const { return static_cast<const void*>(&m_column->window); }

    /// The point of the shown (cropped, turned) image as the image view reports a pick there.
    void pickAt(CGPoint shown)
    {
        // The callback fills these two locals by reference and they are read right after the call,
        // so the mapping has to answer before it returns. The assertion catches a point that could
        // not be mapped.
        bool mapped = false;
        CGPoint original{0, 0};
        m_renderer->calculatePointInOriginalSpace(shown, m_model, true, [&](bool ok, CGPoint p) {
            mapped = ok;
            original = p;
        });
        ASSERT_TRUE(mapped);
        // The notification carries the point in the original image, not the shown one. On the
        // cropped photo, for instance, shown (16, 36) is sent as (48, 36).
        NSNotificationCenter::defaultCenter().postNotificationName(
            kPickerToolCoordinatePickedNotification, window(),
            {{QStringLiteral("pixelInfo"),
              QVariantMap{{QStringLiteral("transformedImagePoint"), QVariant::fromValue(original)}}}});
    }
    /// Waits until the curves differ from `before` (or a while, for picks that change nothing).
    void awaitChange(const CurveSet& before, int milliseconds = 3000)
    {
        // A time-out is not reported here, so the caller's own expectations have to notice that
        // nothing changed. Tests that expect no change pump for a shorter fixed time instead of
        // sitting through the full three seconds.
        pumpUntil([&] { return !ParameterTraits<CurveSet>::equal(adj()->curvePoints(), before); }, milliseconds);
    }
    /// Ends the pass; with a step expected, waits for it: the step is made once the pass's last
    /// region has rendered, which under load comes well after the notification.
    void endPicking(bool stepExpected = true)
    {
        NSNotificationCenter::defaultCenter().postNotificationName(kPickerToolEndedNotification, window());
        // With no step expected there is no event to wait for, so the queue is pumped for a fixed
        // 250 ms to give an unwanted step the chance to appear before the caller checks canUndo().
        if (stepExpected)
            pumpUntil([&] { return undo()->canUndo(); }, 3000);
        else
            pumpUntil([] { return false; }, 250);
    }
    // The lists hold pointers to knots, so a snapshot is made through ParameterTraits and not by
    // plain assignment, to be compared later with the live curves.
    CurveSet curves() const { return ParameterTraits<CurveSet>::copy(adj()->curvePoints()); }
    /// One pick with the black picker; the picked colour read back from the colour lists' black points.
    std::array<double, 3> blackPickAt(CGPoint shown)
    {
        panel()->blackPointSamplerHit();
        const CurveSet before = curves();
        pickAt(shown);
        awaitChange(before);
        endPicking();
        // List 0 is the master curve and lists 1 to 3 are red, green and blue, hence the shift by
        // one. A refused pick leaves the default black points, so it reads back as 0, 0, 0;
        // value(0) also copes with a list that has no visible knot.
        std::array<double, 3> picked{};
        for (int c = 1; c < 4; ++c)
            picked[std::size_t(c - 1)] = visiblePoints(adj()->curvePoints()[c]).value(0).x;
        // The next pick starts from default curves. The undo step of this pass stays in the list,
        // so a caller that checks canUndo() afterwards has to clear it first.
        adj()->setCurvePoints(LevelsCurvesAdjustment::defaultCurves());
        return picked;
    }

    QTemporaryDir m_dir;
    EditModelPtr m_model;
    RendererPtr m_renderer;
    RendererPtr m_minimalRenderer;
    ImageView2* m_imageView = nullptr;
    std::unique_ptr<Column> m_column;
};

// These points count y from the bottom: (16, 36) lies 48 - 36 = 12 rows below the top edge, the
// middle of the dark patch, and (16, 12) is in the bright one at the bottom left.
constexpr CGPoint kDarkCentre{16, 36}, kGreyCentre{48, 36}, kBrightCentre{16, 12}, kClearCentre{48, 12};

TEST_F(CurvesPickers, ABlackPickSetsTheColourBlackPointsAndOneUndoRestoresAll)
{
    open(patchAt);
    const CurveSet saved = curves();
    panel()->blackPointSamplerHit();
    EXPECT_EQ(panel()->currentEyeDropper(), panel()->blackEyeDropper());
    pickAt(kDarkCentre);
    awaitChange(saved);
    const double expected[3] = {77 / 255.0, 51 / 255.0, 26 / 255.0};
    // In each colour list the black point slides along the bottom to the picked component, for red
    // from (0, 0) to about (0.302, 0), while the white point stays at (1, 1).
    for (int c = 1; c < 4; ++c) {
        const QList<NSPoint> points = visiblePoints(adj()->curvePoints()[c]);
        ASSERT_EQ(points.size(), 2) << c;
        // Half a level of tolerance: the neighbouring values 76 and 78 would both fail for a red
        // of 77.
        EXPECT_NEAR(points[0].x, expected[c - 1], 0.5 / 255) << c;
        EXPECT_EQ(points[0].y, 0.0);
        EXPECT_EQ(points[1].x, 1.0);
        EXPECT_EQ(points[1].y, 1.0);
    }
    EXPECT_TRUE(curvesEqual(adj()->curvePoints()[0], LevelsCurvesAdjustment::defaultCurve()));
    EXPECT_FALSE(undo()->canUndo()) << "a pick previews without a step";
    endPicking();
    EXPECT_EQ(panel()->currentEyeDropper(), nullptr);
    EXPECT_EQ(panel()->blackEyeDropper()->state(), NSControlStateValueOff);
    ASSERT_EQ(undo()->undoActionName(), QStringLiteral("Set Black / White Point"));
    undo()->undo();
    turnMainQueue();
    // A single undo has to reach the state before the pick, and the empty list after it shows that
    // the whole pass was one step.
    EXPECT_TRUE(ParameterTraits<CurveSet>::equal(adj()->curvePoints(), saved));
    EXPECT_FALSE(undo()->canUndo());
}

// As a person picks: the picker's button is pressed with the mouse and shows pressed, and a
// click on the photo is released before its region has rendered, as a large photo's does;
// the pick still lands, as the pass's one undo step. Each of the four pickers.
TEST_F(CurvesPickers, AClickedPickerAndAQuickClickOnTheImageMakeTheirStep)
{
    open(patchAt);
    // The region answers 0.4 s after it is asked for, from a worker, in the dark patch's colour.
    m_imageView->setPickerRenderingForTesting({}, [](CGRect, std::function<void(const CGContextRef&, const NSError*, bool)> done) {
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 400 * NSEC_PER_MSEC), dispatch_get_global_queue(), [done] {
            // Six by six pixels at four bytes each, which makes the 24 bytes per row.
            const CGContextRef bitmap = CGBitmapContextCreate(nullptr, 6, 6, 8, 24, CGColorSpaceCreateWithName(kCGColorSpaceDisplayP3),
                                                              kCGImageAlphaPremultipliedLast);
            CGContextSetRGBFillColor(bitmap, 0.3, 0.2, 0.1, 1);
            CGContextFillRect(bitmap, CGRectMake(0, 0, 6, 6));
            done(bitmap, nullptr, true);
        });
    });
    // The buttons are kept as member pointers and looked up on the live panel in each round. Black
    // and white picks share one step name.
    const struct {
        const char* name;
        PanelButton* (CurvesUIController_Mac::*button)() const;
        const char* step;
    } pickers[] = {
        {"black", &CurvesUIController_Mac::blackEyeDropper, "Set Black / White Point"},
        {"grey", &CurvesUIController_Mac::grayEyeDropper, "Set Curve Midpoint"},
        {"white", &CurvesUIController_Mac::whiteEyeDropper, "Set Black / White Point"},
        {"target", &CurvesUIController_Mac::targetEyeDropper, "Add Point with Picker"},
    };
    for (const auto& picker : pickers) {
        SCOPED_TRACE(picker.name);
        // Curves and undo list both start fresh in each round. A step left from the round before
        // would end the wait for canUndo() at once and hide a pick that made none.
        adj()->setCurvePoints(LevelsCurvesAdjustment::defaultCurves());
        undo()->removeAllActions();
        const CurveSet saved = curves();
        PanelButton* button = (panel()->*picker.button)();
        ASSERT_TRUE(button);
        clickWidget(button);
        turnMainQueue();
        EXPECT_EQ(button->state(), NSControlStateValueOn) << "the pressed picker shows pressed";
        EXPECT_EQ(panel()->currentEyeDropper(), button);
        pickAt(kDarkCentre);
        // The image view ends the pass at the release, which comes at once.
        NSNotificationCenter::defaultCenter().postNotificationName(kPickerToolEndedNotification, window());
        // The button goes off with the notification itself, while the region is still on its way;
        // the step follows when the colour arrives.
        EXPECT_EQ(button->state(), NSControlStateValueOff);
        pumpUntil([&] { return undo()->canUndo(); }, 3000);
        ASSERT_TRUE(undo()->canUndo()) << "the pick made no step";
        EXPECT_EQ(undo()->undoActionName(), QString::fromLatin1(picker.step));
        EXPECT_FALSE(ParameterTraits<CurveSet>::equal(adj()->curvePoints(), saved));
        undo()->undo();
        turnMainQueue();
        EXPECT_TRUE(ParameterTraits<CurveSet>::equal(adj()->curvePoints(), saved));
    }
}

TEST_F(CurvesPickers, AGreyPickSetsTheMidPointsAndAComponentOfOneIsRefusedAsBlack)
{
    open(patchAt);
    panel()->grayPointSamplerHit();
    const CurveSet saved = curves();
    pickAt(kGreyCentre);
    awaitChange(saved);
    const double expected[3] = {153 / 255.0, 128 / 255.0, 102 / 255.0};
    for (int c = 1; c < 4; ++c) {
        const CurvePointArray list = adj()->curvePoints()[c];
        // The new knot sits in the middle of five, at index 2, with the picked component as its
        // input and 0.5 as its level. Red 0.6, green 0.5 and blue 0.4 are thus all mapped to one
        // half, which turns the picked colour neutral.
        ASSERT_EQ(list.size(), 5) << c;
        EXPECT_NEAR(list[2]->point().x, expected[c - 1], 0.5 / 255) << c;
        EXPECT_EQ(list[2]->point().y, 0.5);
    }
    endPicking();
    EXPECT_EQ(undo()->undoActionName(), QStringLiteral("Set Curve Midpoint"));

    adj()->setCurvePoints(LevelsCurvesAdjustment::defaultCurves());
    undo()->removeAllActions();
    panel()->blackPointSamplerHit();
    pickAt(kBrightCentre);
    // Nothing is expected to change, so a fixed wait gives the region time to render. Red is 255
    // here while green and blue are well inside the range: one component at the end is enough to
    // refuse the pick for all three lists.
    pumpUntil([] { return false; }, 600);
    EXPECT_TRUE(ParameterTraits<CurveSet>::equal(adj()->curvePoints(), LevelsCurvesAdjustment::defaultCurves()));
    endPicking(false);
    EXPECT_FALSE(undo()->canUndo());
}

// A red of 2 lies below 0.02, one of 253 above 0.98.
QRgb nearTheEnds(int x, int y)
{
    // Red alone is near an end in the top patches, 2 / 255 being about 0.008 and 253 / 255 about
    // 0.992, so a refusal there can come from no other channel. The bottom patches can be picked
    // normally.
    if (y < kHeight / 2)
        return x < kWidth / 2 ? qRgb(2, 128, 200) : qRgb(253, 128, 60);
    return x < kWidth / 2 ? kGrey : kDark;
}

TEST_F(CurvesPickers, WhiteAndBlackPicksNearTheEndsAndOneStepForAPassThatSwitchedThePanelOn)
{
    open(nearTheEnds);
    using Hit = void (CurvesUIController_Mac::*)();
    // The points count y from the bottom, so {16, 12} is the grey patch at the bottom left and
    // {16, 36} the one above it with a red of 2. `levels` holds the components a taken pick should
    // set.
    const struct {
        const char* name;
        Hit hit;
        CGPoint at;
        bool taken;
        double levels[3];
    } cases[] = {
        {"white pick", &CurvesUIController_Mac::whitePointSamplerHit, {16, 12}, true, {153, 128, 102}},
        {"white pick with a red below 0.02", &CurvesUIController_Mac::whitePointSamplerHit, {16, 36}, false, {}},
        {"black pick", &CurvesUIController_Mac::blackPointSamplerHit, {48, 12}, true, {77, 51, 26}},
        {"black pick with a red above 0.98", &CurvesUIController_Mac::blackPointSamplerHit, {48, 36}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Off, as auto RGB left it: the pass switches it on, and its undo switches it off again.
        adj()->setCurvePoints(LevelsCurvesAdjustment::defaultCurves());
        adj()->setAutoAlgorithm(2);
        m_column->column->_applyAdjustment(adj(), false, panel()->appliedButton());
        // Switching the panel off must not count as a step of the pass, so the list is cleared
        // after it and the snapshot is taken last.
        undo()->removeAllActions();
        const CurvesState before = CurvesState::of(*adj());
        (panel()->*c.hit)();
        pickAt(c.at);
        if (c.taken)
            awaitChange(before.curves);
        else
            pumpUntil([] { return false; }, 600);
        endPicking(c.taken);
        if (!c.taken) {
            // A single visible knot would read 0 and turn the channel black.
            EXPECT_TRUE(CurvesState::of(*adj()) == before);
            EXPECT_FALSE(undo()->canUndo());
            continue;
        }
        const bool white = c.hit == &CurvesUIController_Mac::whitePointSamplerHit;
        for (int channel = 1; channel < 4; ++channel) {
            const QList<NSPoint> points = visiblePoints(adj()->curvePoints()[channel]);
            ASSERT_EQ(points.size(), 2) << channel;
            // The visible knots run from black to white, so a white pick moves the second and a
            // black pick the first. The other one must still be at its end of the curve.
            const NSPoint moved = white ? points[1] : points[0];
            const NSPoint kept = white ? points[0] : points[1];
            EXPECT_NEAR(moved.x, c.levels[channel - 1] / 255, 0.5 / 255) << channel;
            EXPECT_EQ(moved.y, white ? 1.0 : 0.0) << channel;
            EXPECT_EQ(kept.x, white ? 0.0 : 1.0) << channel;
        }
        // Taken before the undo, so that redo can be checked against exactly what the pass had
        // produced.
        const CurvesState after = CurvesState::of(*adj());
        EXPECT_TRUE(after.applied);
        ASSERT_EQ(undo()->undoActionName(), QStringLiteral("Set Black / White Point"));
        undo()->undo();
        turnMainQueue();
        EXPECT_TRUE(CurvesState::of(*adj()) == before) << "undo restores the knots, applied and auto together";
        EXPECT_FALSE(undo()->canUndo());
        undo()->redo();
        turnMainQueue();
        EXPECT_TRUE(CurvesState::of(*adj()) == after) << "redo repeats the pass";
    }
}

TEST_F(CurvesPickers, AGreyDragUpdatesLiveAndLeavesOneStep)
{
    open(patchAt);
    panel()->grayPointSamplerHit();
    const CurveSet saved = curves();
    pickAt(kGreyCentre);
    awaitChange(saved);
    // A second baseline: the wait after the dark pick has to look for a change from the grey
    // result, since the curves already differ from `saved`.
    const CurveSet first = curves();
    // Row 18 from the top and x 44 are still inside the grey patch, with room for the whole 6 by 6
    // region. There is no change to wait for, so the next pick follows directly.
    pickAt({44, 30}); // further along the same patch: the same lists
    pickAt(kDarkCentre);
    awaitChange(first);
    // The latest pick moves the mid-point instead of adding another: red goes from 153 / 255 to 77
    // / 255.
    EXPECT_NEAR(adj()->curvePoints()[1][2]->point().x, 77 / 255.0, 0.5 / 255);
    endPicking();
    EXPECT_EQ(undo()->undoActionName(), QStringLiteral("Set Curve Midpoint"));
    // One undo skips the picks in between and returns to the curves from before the drag.
    undo()->undo();
    EXPECT_TRUE(ParameterTraits<CurveSet>::equal(adj()->curvePoints(), saved));
    EXPECT_FALSE(undo()->canUndo());
}

TEST_F(CurvesPickers, TheTargetPickerFollowsTheMode)
{
    open(patchAt);
    const double r = 153 / 255.0, g = 128 / 255.0, b = 102 / 255.0;
    for (const bool equalRGB : {true, false}) {
        SCOPED_TRACE(equalRGB ? "equal RGB" : "luminance");
        adj()->setCurvePoints(LevelsCurvesAdjustment::defaultCurves());
        adj()->setOperateOnGray(equalRGB);
        panel()->arbitraryPointSamplerHit();
        const CurveSet saved = curves();
        pickAt(kGreyCentre);
        awaitChange(saved);
        // For the grey patch the mean is about 0.501 and the luminance about 0.520. They are
        // nearly five levels apart, well beyond the tolerance of one, so a picker that ignored the
        // mode would fail one of the rounds.
        const double t = equalRGB ? (r + g + b) / 3 : 0.299 * r + 0.587 * g + 0.114 * b;
        const CurvePointArray master = adj()->curvePoints()[0];
        ASSERT_EQ(master.size(), 5);
        EXPECT_NEAR(master[2]->point().x, t, 1.0 / 255);
        EXPECT_NEAR(master[2]->point().y, t, 1.0 / 255) << "on the identity the knot's level is its input";
        endPicking();
        EXPECT_EQ(undo()->undoActionName(), QStringLiteral("Add Point with Picker"));
    }
}

TEST_F(CurvesPickers, PicksAtTheEdgeTakeTheImageAndTransparentPicksChangeNothing)
{
    open(patchAt);
    // Half of the 6 by 6 region lies left of the image: the image's own pixels decide.
    const std::array<double, 3> edge = blackPickAt({1, 36});
    EXPECT_NEAR(edge[0], 77 / 255.0, 0.5 / 255);
    EXPECT_NEAR(edge[2], 26 / 255.0, 0.5 / 255);
    // Half over the transparent quarter: the grey half decides.
    const std::array<double, 3> border = blackPickAt({48, 24});
    // Counting the clear half as black would give a red near 77 / 255, about half the expected 153
    // / 255.
    EXPECT_NEAR(border[0], 153 / 255.0, 0.5 / 255);
    EXPECT_NEAR(border[1], 128 / 255.0, 0.5 / 255);

    // The two picks above left their steps behind; without clearing them the final canUndo() check
    // would fail whatever the transparent pick did.
    undo()->removeAllActions();
    panel()->blackPointSamplerHit();
    pickAt(kClearCentre);
    pumpUntil([] { return false; }, 600);
    EXPECT_TRUE(ParameterTraits<CurveSet>::equal(adj()->curvePoints(), LevelsCurvesAdjustment::defaultCurves()));
    endPicking(false);
    EXPECT_FALSE(undo()->canUndo());
}

TEST_F(CurvesPickers, PicksOnACroppedPhotoTakeTheColourUnderThePointer)
{
    // The right half only: the shown point (16, 36) is the grey patch.
    open(patchAt, [](EditModel& model) {
        auto crop = std::make_shared<CropAdjustment>();
        crop->setApplied(true);
        // The crop begins at x 32, so shown x 16 is original x 48, in the grey patch. Without that
        // shift the pick would read the dark patch, 77 instead of 153.
        crop->setCropRect(CGRectMake(32, 0, 32, 48));
        QList<AdjustmentPtr> adjustments = model.adjustments();
        adjustments.prepend(crop);
        model.setAdjustments(adjustments);
    });
    const std::array<double, 3> picked = blackPickAt({16, 36});
    EXPECT_NEAR(picked[0], 153 / 255.0, 0.5 / 255);
    EXPECT_NEAR(picked[1], 128 / 255.0, 0.5 / 255);
}

TEST_F(CurvesPickers, PicksOnATurnedPhotoTakeTheColourUnderThePointer)
{
    // Turned a quarter: the shown image is 48 wide and 64 high.
    open(patchAt, [](EditModel& model) { model.setTiffOrientation(6); });
    ASSERT_TRUE(m_model->rotatedFromFile());
    // What the shown image holds at each probe, from the whole edited image.
    std::promise<QImage> rendered;
    // Width and height are swapped for the quarter turn. The result comes back through a promise
    // captured by reference, so the test has to wait for it before leaving.
    m_renderer->renderCGImageAtSize(CGSizeMake(kHeight, kWidth), m_model,
                                    CGColorSpaceCreateWithName(kCGColorSpaceDisplayP3), 1.0, 8, nullptr,
                                    [&rendered](const CGImageRef& image, const NSError*, bool ok) {
                                        // A failed rendering is passed on as a null image, which
                                        // the size check below then reports.
                                        rendered.set_value(ok ? CGImageCopyQImage(image) : QImage());
                                    });
    auto future = rendered.get_future();
    // The future is polled with a zero wait while the queue keeps turning; blocking on it would
    // stop any main-queue work the rendering depends on.
    ASSERT_TRUE(pumpUntil([&future] { return future.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
    const QImage shown = future.get().convertToFormat(QImage::Format_RGBA8888);
    ASSERT_EQ(shown.size(), QSize(kHeight, kWidth));
    int probes = 0;
    // The centres of the four quarters, each 24 by 32 in the turned image.
    for (const CGPoint p : {CGPointMake(12, 16), CGPointMake(36, 16), CGPointMake(12, 48), CGPointMake(36, 48)}) {
        // Picks count y from the bottom and QImage rows from the top, so with 64 rows a y of 16
        // reads row 47.
        const QRgb under = shown.pixel(int(p.x), kWidth - 1 - int(p.y));
        if (qAlpha(under) < 255 || qRed(under) == 255)
            continue; // transparent, or a red of 1 that the black picker refuses
        SCOPED_TRACE(QStringLiteral("(%1, %2)").arg(p.x).arg(p.y).toStdString());
        const std::array<double, 3> picked = blackPickAt(p);
        EXPECT_NEAR(picked[0], qRed(under) / 255.0, 1.0 / 255);
        EXPECT_NEAR(picked[1], qGreen(under) / 255.0, 1.0 / 255);
        EXPECT_NEAR(picked[2], qBlue(under) / 255.0, 1.0 / 255);
        ++probes;
    }
    // Of the four patches the transparent and the bright one are skipped, leaving dark and grey.
    // The count keeps the test from passing with every probe skipped.
    EXPECT_EQ(probes, 2);
}

// ---- auto curves ------------------------------------------------------------------------------

// Red 40..200, green 20..230, blue 60..180 across the image.
QRgb ramps(int x, int y)
{
    // The index runs through the image row by row, so t is 0 at the first pixel and 1 at the last,
    // number 3071. The first pixel is (40, 20, 60) and the last (200, 230, 180), the extremes the
    // auto tests look for.
    const double t = double(x + kWidth * y) / (kWidth * kHeight - 1);
    return qRgb(int(std::lround(40 + 160 * t)), int(std::lround(20 + 210 * t)), int(std::lround(60 + 120 * t)));
}

class AutoCurves : public CurvesPickers {
protected:
    void SetUp() override
    {
        CurvesPickers::SetUp();
        NSUserDefaults& shared = NSUserDefaults::sharedSuite(kLumoraSharedDefaultsSuite);
        // With nothing clipped at either end, the clip points should fall on the darkest and
        // brightest levels present, which is what the tests compare with.
        shared.setFloat(0, QStringLiteral("Auto Clip Black"));
        shared.setFloat(0, QStringLiteral("Auto Clip White"));
    }
    void measure()
    {
        bool done = false;
        // The completion's result is ignored; this waits for an answer of either kind, and the
        // caller checks hasHistogramData() for success.
        panel()->histogramView()->requestHistogramWithCompletion([&done](bool) { done = true; });
        ASSERT_TRUE(pumpUntil([&done] { return done; }));
    }
};

TEST_F(AutoCurves, AutoRGBSetsTheColourListsFromTheClipPointsAndAPressAgainResets)
{
    open(ramps);
    measure();
    ASSERT_TRUE(panel()->histogramView()->hasHistogramData());
    panel()->autoRGBHit();
    turnMainQueue();
    const double low[3] = {40, 20, 60}, high[3] = {200, 230, 180};
    for (int c = 1; c < 4; ++c) {
        const QList<NSPoint> points = visiblePoints(adj()->curvePoints()[c]);
        ASSERT_EQ(points.size(), 2);
        EXPECT_NEAR(points[0].x * 255, low[c - 1], 2.0) << c;
        EXPECT_NEAR(points[1].x * 255, high[c - 1], 2.0) << c;
    }
    EXPECT_TRUE(curvesEqual(adj()->curvePoints()[0], LevelsCurvesAdjustment::defaultCurve()));
    EXPECT_EQ(undo()->undoActionName(), QStringLiteral("Auto RGB"));

    // Auto black, and auto black again: a reset of everything.
    panel()->autoBlackHit();
    // Auto black is algorithm 1 and moves the black point of the master curve, the list that auto
    // RGB had left at its default.
    EXPECT_EQ(adj()->autoAlgorithm(), 1);
    EXPECT_GT(visiblePoints(adj()->curvePoints()[0])[0].x, 0.0);
    panel()->autoBlackHit();
    EXPECT_EQ(undo()->undoActionName(), QStringLiteral("Reset Curves"));
    EXPECT_TRUE(adj()->curvesAtDefault());
    // The reset clears the curves and the algorithm but leaves the panel applied.
    EXPECT_EQ(adj()->autoAlgorithm(), 0);
    EXPECT_TRUE(adj()->applied());
}

TEST_F(AutoCurves, AStoredAutoEditIsRecomputedForTheImageAtHand)
{
    open(ramps);
    // Just the algorithm is stored while the curves are still at default, so whatever appears in
    // the lists afterwards was computed from this image.
    adj()->setAutoAlgorithm(2);
    panel()->runAutoCalculation();
    // Checked with no pumping after runAutoCalculation(), so the histogram and the new curves have
    // to be in place when that call returns.
    EXPECT_NEAR(visiblePoints(adj()->curvePoints()[1])[0].x * 255, 40, 2.0);
    EXPECT_NEAR(visiblePoints(adj()->curvePoints()[2])[1].x * 255, 230, 2.0);
    EXPECT_EQ(adj()->autoAlgorithm(), 2);
}

TEST_F(AutoCurves, AFailedHistogramIsLoggedAndChangesNothing)
{
    // A minimal renderer has no histogram queues: every request fails.
    open(ramps, {}, true);
    // The panel is switched over after open(), which set it up with the image view's full
    // renderer.
    panel()->setRenderer(m_minimalRenderer);
    adj()->setAutoAlgorithm(1);
    QStringList lines;
    // Log lines may come from another thread, so the list is guarded. The handler refers to both
    // locals and has to be replaced before they go out of scope.
    std::mutex lock;
    const NSLogHandler previous = setNSLogHandler([&](const QString& line) {
        const std::lock_guard<std::mutex> guard(lock);
        lines << line;
    });
    panel()->runAutoCalculation();
    setNSLogHandler(previous);
    EXPECT_TRUE(lines.contains(QStringLiteral("failed to calculate histogram for Auto Curves"))) << lines.join('\n').toStdString();
    EXPECT_TRUE(adj()->curvesAtDefault());
}

} // namespace
