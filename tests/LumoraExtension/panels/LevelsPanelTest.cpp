// The levels panel and its point strips as a person uses them: grabbing and dragging the
// handles, the computed mid point becoming a knot, the output strip and its guide lines,
// typed values, auto levels' channel display and the clipped-pixel display under Ctrl.
#include "CurvesPanelTestSupport.h"

#include "LumoraExtension/workspace/EditController.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSText.h"
#include "platform/appkit/NSTextField.h"

#include <QFontMetrics>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

using namespace panels_test;

namespace {

class LevelsPanel : public CurvesColumnTest {
protected:
    QString adjustmentClass() const override { return QStringLiteral("LevelsAdjustment"); }
    LevelsUIController_Mac* levels() const { return dynamic_cast<LevelsUIController_Mac*>(panel()); }
    CurvesBlackWhitePointView_Mac* input() const { return panel()->blackWhitePointView(); }
    CurvesBlackWhitePointView_Mac* upper() const { return levels()->upperBlackWhitePointView(); }
    /// The window point at value v along a strip, `dx` points off the handle's centre.
    QPoint onStrip(CurvesBlackWhitePointView_Mac* strip, double v, double dx = 0) const
    {
        const double x = v * 256 + CurvesBlackWhitePointView_Mac::kHandleWidth + dx;
        // The handles lie along the top edge, or along the bottom of a mirrored strip.
        const int y = strip->flip() ? strip->height() - 3 : 3;
        return strip->mapTo(&window(), QPoint(int(std::floor(x)), y));
    }
    void storeSomeHistogram() { storeFlatHistogram(panel()->histogramView()); }
};

TEST_F(LevelsPanel, AFreshPanelShowsAllChannelsAndTheInputBlackHandleEditsTheMaster)
{
    ASSERT_TRUE(levels());
    EXPECT_EQ(panel()->currentChannel(), 10);
    EXPECT_EQ(panel()->histogramView()->topmostChannel(), 10);
    EXPECT_FALSE(panel()->histogramView()->onlyDrawTopmostChannel());
    EXPECT_EQ(panel()->histogramView()->whichHistogramImage(), 2);
    drag(window(), onStrip(input(), 0), onStrip(input(), 0, 128), 8);
    EXPECT_NEAR(visiblePoints(list(0))[0].x, 0.5, 1e-9);
    EXPECT_EQ(lastStepName(), QStringLiteral("Change Black / White Point"));
    saveScreenshot(panel()->adjustmentView(), window().backingScaleFactor() == 2 ? QStringLiteral("levels-panel@2x.png")
                                                                                 : QStringLiteral("levels-panel.png"));
    // Beyond the end the point stops at 0.
    drag(window(), onStrip(input(), 0.5), onStrip(input(), 0.5, -200), 8);
    EXPECT_EQ(visiblePoints(list(0))[0].x, 0.0);
}

// The black and white triangles at 0 and at 1 of both strips show whole: no view on the way
// up to the window cuts them (they stood three and a half points outside the panel on either
// side, which is 260 points wide where the strips with their triangles need 268).
TEST_F(LevelsPanel, TheTrianglesAtBothEndsShowWhole)
{
    for (CurvesBlackWhitePointView_Mac* strip : {input(), upper()})
        for (const CurvePointPtr& end : {knot(0, 0), knot(1, 1)})
            EXPECT_EQ(triangleCutBy(strip, end), "")
                << (strip == upper() ? "output" : "input") << " strip, triangle at " << end->point().x;
    saveScreenshot(panel()->adjustmentView(), QStringLiteral("levels-triangles.png"));
}

TEST_F(LevelsPanel, APressThreePointsOffTheHandleGrabsItFiveDoNot)
{
    setList(0, curveThrough({{0.25, 0}, {1, 1}}));
    // The handle's image starts half a handle right of v · 256: 3 and 5 points left of it.
    const double imageLeft = 0.5 * CurvesBlackWhitePointView_Mac::kHandleWidth - CurvesBlackWhitePointView_Mac::kHandleWidth;
    drag(window(), onStrip(input(), 0.25, imageLeft - 5), onStrip(input(), 0.25, imageLeft - 5 + 32));
    EXPECT_EQ(visiblePoints(list(0))[0].x, 0.25);
    EXPECT_FALSE(undo()->canUndo());
    drag(window(), onStrip(input(), 0.25, imageLeft - 3), onStrip(input(), 0.25, imageLeft - 3 + 32));
    EXPECT_NEAR(visiblePoints(list(0))[0].x, 0.375, 1e-9);
}

TEST_F(LevelsPanel, AHandleDraggedPastItsNeighbourStopsShortOfItAsOneStep)
{
    // Point by point past the neighbour and released there: the release is refused, the moves
    // before it are one step.
    const struct {
        const char* handle;
        long knot;
        double from, to;
        double least, most;
        const char* step;
    } cases[] = {
        {"black past the mid point", 1, 0, 0.7, 0.48 - 1 / 256.0, 0.48, "Change Black / White Point"},
        {"white past the mid point", 3, 1, 0.3, 0.52, 0.52 + 1 / 256.0, "Change Black / White Point"},
        {"mid point past the white", 2, 0.5, 1.1, 0.98 - 1 / 256.0, 0.98, "Change Mid Point"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.handle);
        setList(0, curveThrough({{0, 0}, {0.5, 0.5}, {1, 1}}));
        undo()->removeAllActions();
        const CurvePointArray before = list(0);
        QWindow* handle = window().windowHandle();
        QTest::mousePress(handle, Qt::LeftButton, {}, onStrip(input(), c.from));
        const int points = int(std::lround((c.to - c.from) * 256));
        for (int i = 1; i <= std::abs(points); ++i)
            QTest::mouseMove(handle, onStrip(input(), c.from, points > 0 ? i : -i), 1);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, onStrip(input(), c.from, points), 1);
        turnMainQueue();
        ASSERT_EQ(list(0).size(), 5);
        const double x = list(0)[c.knot]->point().x;
        EXPECT_GE(x, c.least - 1e-9);
        EXPECT_LE(x, c.most + 1e-9);
        ASSERT_TRUE(undo()->canUndo()) << "the accepted moves left no step";
        EXPECT_EQ(lastStepName(), QString::fromLatin1(c.step));
        undo()->undo();
        turnMainQueue();
        EXPECT_TRUE(curvesEqual(list(0), before));
        EXPECT_FALSE(undo()->canUndo()) << "the drag left more than one step";
        undo()->redo();
        turnMainQueue();
        EXPECT_EQ(list(0)[c.knot]->point().x, x);
    }
}

TEST_F(LevelsPanel, DraggingTheComputedMidPointInsertsItAsOneStep)
{
    ASSERT_TRUE(input()->showMidPoint());
    // A press released in place leaves four knots and no step.
    press(window(), onStrip(input(), 0.5));
    release(window(), onStrip(input(), 0.5));
    EXPECT_EQ(list(0).size(), 4);
    EXPECT_FALSE(undo()->canUndo());

    drag(window(), onStrip(input(), 0.5), onStrip(input(), 0.5, 32));
    ASSERT_EQ(list(0).size(), 5);
    // From the computed mid point, a multiple of 1/255 near 0.5, an eighth to the right.
    EXPECT_NEAR(list(0)[2]->point().x, 0.625, 1 / 255.0);
    EXPECT_EQ(list(0)[2]->point().y, 0.5);
    EXPECT_EQ(lastStepName(), QStringLiteral("Set Midpoint of Levels"));
    undo()->undo();
    turnMainQueue();
    EXPECT_EQ(list(0).size(), 4) << "one undo removes the inserted mid point";
    EXPECT_FALSE(undo()->canUndo());

    // Once it is a knot the mid handle moves knot 2.
    undo()->redo();
    drag(window(), onStrip(input(), 0.625), onStrip(input(), 0.625, -32));
    EXPECT_EQ(list(0).size(), 5);
    EXPECT_NEAR(list(0)[2]->point().x, 0.5, 1 / 255.0);
    EXPECT_EQ(lastStepName(), QStringLiteral("Change Mid Point"));
}

TEST_F(LevelsPanel, TheUpperStripMovesOutputLevelsAndTheGuideLineFollows)
{
    ASSERT_TRUE(upper()->showingOutputValues() && upper()->flip());
    // 51.2 points left is 0.8; the pointer moves whole points, so end there through the field
    // arithmetic: 51 points is 1 - 51/256.
    drag(window(), onStrip(upper(), 1), onStrip(upper(), 1, -51), 6);
    const NSPoint white = visiblePoints(list(0)).back();
    EXPECT_EQ(white.x, 1.0);
    EXPECT_NEAR(white.y, 1 - 51 / 256.0, 1e-9);

    setList(0, curveThrough({{0, 0}, {1, 0.8}}));
    LevelsLineView* lines = levels()->levelLinesView();
    const QImage image = grabbed(lines);
    const double s = image.devicePixelRatio();
    const auto brightestX = [&image](int row) {
        int best = -1, value = 0;
        for (int x = 0; x < image.width(); ++x)
            if (qRed(image.pixel(x, row)) > value) {
                value = qRed(image.pixel(x, row));
                best = x;
            }
        return std::pair{best, value};
    };
    // At the top the white line stands at 80% of the width; at the bottom at the input 1.
    const auto [topX, topValue] = brightestX(int(s));
    EXPECT_GT(topValue, 150);
    // The black and mid lines start at 0 and about 0.5: look right of them.
    int whiteTop = -1;
    for (int x = int(image.width() * 0.6); x < image.width(); ++x)
        if (qRed(image.pixel(x, int(s))) > 150) {
            whiteTop = x;
            break;
        }
    // One row down the slanted line has moved about two points right.
    EXPECT_NEAR(whiteTop / s, 0.8 * lines->width(), 4.0);
    int whiteBottom = -1;
    for (int x = image.width() - 1; x >= 0; --x)
        if (qRed(image.pixel(x, image.height() - 1 - int(s))) > 150) {
            whiteBottom = x;
            break;
        }
    EXPECT_NEAR(whiteBottom / s, lines->width(), 3.0);
    (void)topX;
}

// Each input handle dragged shows its new level in its field, the black one as the grey and
// white ones, also while the person was typing in that field.
TEST_F(LevelsPanel, EachFieldFollowsItsHandle)
{
    const struct {
        const char* handle;
        double from, by; // level, points
        bool editing;
        long knot;
    } cases[] = {{"black", 0, 64, false, 1},   {"black, its field being edited", 0, 48, true, 1},
                 {"mid", 0.5, 32, false, 2},   {"white", 1, -64, false, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.handle);
        setList(0, curveThrough({{0, 0}, {0.5, 0.5}, {1, 1}}));
        turnMainQueue();
        NSTextField* fields[] = {input()->blackTextField(), input()->midPointTextField(), input()->whiteTextField()};
        NSTextField* field = fields[c.knot - 1];
        ASSERT_TRUE(field);
        if (c.editing) {
            field->selectText(nullptr);
            QTest::qWait(20);
        }
        drag(window(), onStrip(input(), c.from), onStrip(input(), c.from, c.by), 8);
        turnMainQueue();
        QTest::qWait(20);
        const double level = list(0)[c.knot]->point().x;
        EXPECT_NEAR(level, c.from + c.by / 256, 1.0 / 256);
        // What the field shows: its editor's text while it is being edited.
        const QString shown = field->currentEditor() ? field->currentEditor()->string() : field->stringValue();
        EXPECT_NEAR(shown.toDouble(), level, 1e-3) << "the field shows " << qPrintable(shown);
        if (field->currentEditor())
            field->abortEditing();
    }
}

// A level in 256ths reads to three digits in its field and in its editor, whole inside the
// field; Return in an untouched field keeps the exact level and takes no step, a typed level
// moves the knot.
TEST_F(LevelsPanel, TheFieldsShowLevelsToThreeDigitsAndAnUntouchedFieldChangesNothing)
{
    setList(0, curveThrough({{63 / 256.0, 0}, {1, 1}}));
    turnMainQueue();
    undo()->removeAllActions();
    NSTextField* black = input()->blackTextField();
    ASSERT_TRUE(black);
    EXPECT_EQ(black->stringValue(), QStringLiteral("0.246"));
    EXPECT_EQ(input()->whiteTextField()->stringValue(), QStringLiteral("1.000"));
    const QFontMetrics metrics(black->font());
    EXPECT_LT(metrics.horizontalAdvance(QStringLiteral("0.246")) + 8, black->frame().size.width)
        << "the level is cut in its field";
    black->selectText(nullptr);
    QTest::qWait(20);
    ASSERT_TRUE(black->currentEditor());
    EXPECT_EQ(black->currentEditor()->string(), QStringLiteral("0.246"));
    black->abortEditing();
    typeInField(black, QString()); // Return with the text as shown
    EXPECT_EQ(visiblePoints(list(0))[0].x, 63 / 256.0);
    EXPECT_FALSE(undo()->canUndo());
    typeInField(black, QStringLiteral("0.25"));
    EXPECT_EQ(visiblePoints(list(0))[0].x, 0.25f);
    EXPECT_EQ(black->stringValue(), QStringLiteral("0.250"));
    EXPECT_EQ(lastStepName(), QStringLiteral("Change Black / White Point"));
}

TEST_F(LevelsPanel, TypedValuesAreClampedAndNearMidValuesChangeNothing)
{
    setList(0, curveThrough({{0, 0}, {0.8, 1}}));
    NSTextField* white = input()->whiteTextField();
    ASSERT_TRUE(white);
    typeInField(white, QStringLiteral("1.5"));
    EXPECT_EQ(visiblePoints(list(0)).back().x, 1.0);
    EXPECT_EQ(lastStepName(), QStringLiteral("Change Black / White Point"));
    undo()->undo();
    turnMainQueue();
    EXPECT_EQ(visiblePoints(list(0)).back().x, 0.8);
    undo()->redo();
    EXPECT_EQ(visiblePoints(list(0)).back().x, 1.0);

    // The computed mid point of the identity lies at about 0.5: 0.505 is within 0.01.
    setList(0, LevelsCurvesAdjustment::defaultCurve());
    undo()->removeAllActions();
    typeInField(input()->midPointTextField(), QStringLiteral("0.505"));
    EXPECT_EQ(list(0).size(), 4);
    typeInField(input()->midPointTextField(), QStringLiteral("0.3"));
    ASSERT_EQ(list(0).size(), 5);
    EXPECT_NEAR(list(0)[2]->point().x, 0.3, 1e-6);
}

TEST_F(LevelsPanel, AutoLevelsShowTheChannelsTheyChanged)
{
    storeSomeHistogram();
    levels()->switchToChannel(1);
    panel()->autoBlackHit();
    turnMainQueue();
    EXPECT_EQ(panel()->histogramView()->topmostChannel(), 10);
    EXPECT_EQ(lastStepName(), QStringLiteral("Auto Black and White"));
    EXPECT_EQ(adj()->autoAlgorithm(), 1);
    undo()->undo();
    turnMainQueue();
    EXPECT_EQ(adj()->autoAlgorithm(), 0);
    EXPECT_FALSE(undo()->canUndo()) << "auto levels left more than one step";
    undo()->redo();
    EXPECT_EQ(adj()->autoAlgorithm(), 1);
    panel()->autoRGBHit();
    turnMainQueue();
    EXPECT_EQ(panel()->histogramView()->topmostChannel(), 1);
    EXPECT_EQ(adj()->autoAlgorithm(), 2);
    EXPECT_EQ(panel()->autoRGBImageName(), QStringLiteral("auto-RGB-active"));
    panel()->reset();
    EXPECT_EQ(lastStepName(), QStringLiteral("Reset Levels"));
}

TEST_F(LevelsPanel, FieldsAndAutoLevelsAreOneStepThatRestoresKnotsAndApplied)
{
    // Each starts from a panel that is off: the change switches it on within its one step.
    const struct {
        const char* step;
        QList<NSPoint> knots;
        std::function<void()> gesture;
    } cases[] = {
        {"Change Black / White Point", {{0, 0}, {1, 1}}, [&] { typeInField(input()->blackTextField(), QStringLiteral("0.2")); }},
        {"Change Black / White Point", {{0, 0}, {1, 1}}, [&] { typeInField(input()->whiteTextField(), QStringLiteral("0.8")); }},
        {"Set Midpoint of Levels", {{0, 0}, {1, 1}}, [&] { typeInField(input()->midPointTextField(), QStringLiteral("0.3")); }},
        {"Change Mid Point", {{0, 0}, {0.5, 0.5}, {1, 1}},
         [&] { typeInField(input()->midPointTextField(), QStringLiteral("0.4")); }},
        {"Auto Black and White", {{0, 0}, {1, 1}}, [&] { panel()->autoBlackHit(); }},
        {"Auto RGB", {{0, 0}, {1, 1}}, [&] { panel()->autoRGBHit(); }},
    };
    storeFlatHistogram(panel()->histogramView(), 20, 230);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        adj()->setCurvePoints(LevelsCurvesAdjustment::defaultCurves());
        adj()->setAutoAlgorithm(0);
        setList(0, curveThrough(c.knots));
        m_column->column->_applyAdjustment(adj(), false, panel()->appliedButton());
        turnMainQueue();
        undo()->removeAllActions();
        const CurvesState before = CurvesState::of(*adj());
        c.gesture();
        turnMainQueue();
        const CurvesState after = CurvesState::of(*adj());
        EXPECT_FALSE(after == before) << "nothing changed";
        EXPECT_TRUE(after.applied);
        ASSERT_TRUE(undo()->canUndo());
        EXPECT_EQ(lastStepName(), QString::fromLatin1(c.step));
        undo()->undo();
        turnMainQueue();
        EXPECT_TRUE(CurvesState::of(*adj()) == before) << "undo did not restore knots and applied together";
        EXPECT_EQ(panel()->appliedButton()->state(), NSControlStateValueOff);
        EXPECT_FALSE(undo()->canUndo()) << "more than one step";
        undo()->redo();
        turnMainQueue();
        EXPECT_TRUE(CurvesState::of(*adj()) == after) << "redo did not repeat";
    }
}

TEST_F(LevelsPanel, HoldingCtrlOnTheBlackHandleShowsTheClippedPixels)
{
    const auto controller = std::make_shared<EditController>();
    m_column->column->setEditController(controller);
    {
        CommandHeld held;
        press(window(), onStrip(input(), 0));
        EXPECT_TRUE(controller->hotPixelsEnabled());
        EXPECT_EQ(controller->hotPixelsMultichannelMode(), 2);
    }
    // Released: the next drag step restores the display.
    QTest::mouseMove(window().windowHandle(), onStrip(input(), 0, 10), 10);
    turnMainQueue();
    release(window(), onStrip(input(), 0, 10));
    EXPECT_FALSE(controller->hotPixelsEnabled());
}

TEST_F(LevelsPanel, TheFieldsFollowTheDisclosure)
{
    EXPECT_FALSE(levels()->textFieldView()->isHidden());
    panel()->toggleDisclosure();
    EXPECT_TRUE(levels()->textFieldView()->isHidden());
    panel()->toggleDisclosure();
    EXPECT_FALSE(levels()->textFieldView()->isHidden());
}

TEST_F(LevelsPanel, SwitchedOffTheStripIgnoresTheMouse)
{
    m_column->column->_applyAdjustment(adj(), false, panel()->appliedButton());
    drag(window(), onStrip(input(), 0), onStrip(input(), 0, 64));
    EXPECT_TRUE(curvesEqual(list(0), LevelsCurvesAdjustment::defaultCurve()));
}

} // namespace
