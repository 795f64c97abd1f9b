// The HSL colour panel: the four rows on the selected pot, the pot selector, the hue-to-pots
// table and reset; and target picking in the editor on a drawn Display P3 photo: presses on
// its patches, axis-locked drags, one step per press, and the render of the changed pots.
#include "ColorPanelsTestSupport.h"
#include "EditorOpening.h"
#include "EffectPanelsTestSupport.h"

#include "LumoraExtension/model/HSLColorAdjustment.h"
#include "LumoraExtension/panels/HSLColorUIController_Mac.h"
#include "LumoraExtension/workspace/ToolOverlayView.h"
#include "LumoraExtension/workspace/ViewerOverlay.h"
#include "platform/appkit/NSCursor.h"
#include "platform/appkit/NSSegmentedControl.h"
#include "platform/coreimage/CIContext.h"
#include "platform/graphics/NSColor.h"

#include <QColorSpace>
#include <QImage>
#include <cmath>

using namespace color_test;

namespace {

using Panel = OnePanel<HSLColorUIController_Mac, HSLColorAdjustment>;

double amount(const HSLColorAdjustment& hsl, long pot, const char* name)
{
    return hsl.valueForKey(QStringLiteral("%1|%2").arg(pot).arg(QLatin1String(name))).toDouble();
}

/// Clicks the segment tagged `tag` as a person does.
void clickSegment(NSSegmentedControl* control, long tag)
{
    for (long segment = 0; segment < control->segmentCount(); ++segment)
        if (control->tagForSegment(segment) == tag) {
            const NSRect r = control->rectForSegment(segment);
            // The control's rectangles are y-up; Qt's are y-down.
            const QPoint at(int(r.origin.x + r.size.width / 2), int(control->height() - r.origin.y - r.size.height / 2));
            effects_test::clickControl(control, at);
            return;
        }
}

} // namespace

// Rows edit the selected pot, one named step per drag; choosing a pot is remembered without
// a step; a stored pot out of range becomes Red; reset is one step and ends target picking.
TEST(HSLColorPanel, RowsPotsAndReset)
{
    if (const QString why = xcbSkipReason(); !why.isEmpty())
        GTEST_SKIP() << qPrintable(why);
    Panel p;
    ASSERT_TRUE(p.panel);
    const auto hsl = p.adjustment();

    hsl->setSelectedPot(42);
    p.panel->setupControls(nullptr);
    EXPECT_EQ(hsl->selectedPot(), 0);
    EXPECT_EQ(p.panel->selectedPotIndex(), 0);

    NSUserDefaults::standardUserDefaults().removeObjectForKey(kHSLSelectedPotKey);
    clickSegment(p.panel->colorPotSegmentedControl(), 3);
    EXPECT_EQ(p.panel->selectedPotIndex(), 3);
    EXPECT_EQ(hsl->selectedPot(), 3);
    EXPECT_EQ(NSUserDefaults::standardUserDefaults().integerForKey(kHSLSelectedPotKey), 3);
    EXPECT_FALSE(p.c.undo()->canUndo()) << "choosing a pot is no edit";
    EXPECT_EQ(p.panel->imageNameForPot(3), QStringLiteral("pot_green_selected"));
    EXPECT_EQ(std::make_shared<HSLColorAdjustment>()->selectedPot(), 3) << "a new adjustment starts there";

    const struct {
        const char* name;
        double target;
        const char* undoName;
    } rows[] = {{"hue", 30, "Change Hue"},
                {"saturation", -0.5, "Change Saturation"},
                {"lightness", 0.5, "Change Luminance"},
                {"range", 0.6, "Change Range"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        AdjustmentSlider* slider = p.panel->sliderForName(QLatin1String(row.name));
        ASSERT_TRUE(slider && slider->isVisible());
        dragSlider(p.c.window, slider, row.target);
        EXPECT_NEAR(amount(*hsl, 3, row.name), row.target, (slider->maxValue() - slider->minValue()) * 0.04);
        EXPECT_EQ(amount(*hsl, 0, row.name), 0.0) << "only the selected pot";
        EXPECT_EQ(p.c.undo()->undoActionName(), QLatin1String(row.undoName));
        EXPECT_TRUE(hsl->applied());
    }
    EXPECT_EQ(p.panel->imageNameForPot(3), QStringLiteral("pot_green_selected_active"));
    p.screenshot(QStringLiteral("hsl-rows"));
    p.c.undo()->undo();
    turnMainQueue();
    EXPECT_EQ(amount(*hsl, 3, "range"), 0.0);
    EXPECT_NE(amount(*hsl, 3, "lightness"), 0.0) << "one step per drag";

    // Reset while picking: one step, the target segment off, Red highlighted, the tool gone.
    clickSegment(p.panel->colorPotSegmentedControl(), HSLColorUIController_Mac::kTargetSegmentTag);
    ASSERT_TRUE(p.panel->showingTargetPot());
    EXPECT_TRUE(p.panel->targetControlView()->isVisible());
    EXPECT_FALSE(p.panel->rowsView()->isVisible());
    p.screenshot(QStringLiteral("hsl-target"));
    p.panel->reset();
    turnMainQueue();
    EXPECT_EQ(p.c.undo()->undoActionName(), QStringLiteral("Reset HSL Color"));
    EXPECT_FALSE(p.panel->showingTargetPot());
    EXPECT_EQ(p.panel->colorPotSegmentedControl()->selectedSegment(), 0);
    EXPECT_EQ(p.panel->currentOverlay(), nullptr);
    EXPECT_TRUE(p.panel->adjustmentIsAtDefaultValues() || !hsl->applied());
    EXPECT_EQ(amount(*hsl, 3, "lightness"), 0.0);
    p.c.undo()->undo();
    turnMainQueue();
    EXPECT_NE(amount(*hsl, 3, "lightness"), 0.0);
    NSUserDefaults::standardUserDefaults().removeObjectForKey(kHSLSelectedPotKey);
}

// The hue of a sample to the pots enclosing it and the share of the lower one.
TEST(HSLColorPanel, HueToPotPair)
{
    HSLColorUIController_Mac panel;
    const struct {
        double hue;
        long lower, upper;
        double proportion;
    } cases[] = {{45, 1, 2, 0.5},   {285, 7, 8, 0.5}, {300, 8, 0, 1.0}, {330, 8, 0, 0.5},
                 {0, 0, 1, 1.0},    {359.5, 0, 1, 29.5 / 30}, {-30, 8, 0, 0.5}, {120, 3, 4, 1.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hue);
        panel.closestHueIndicesToTargetHue(c.hue);
        EXPECT_EQ(panel.lowerHueIndex(), c.lower);
        EXPECT_EQ(panel.upperHueIndex(), c.upper);
        EXPECT_NEAR(panel.proportionOfLowerHueToApply(), c.proportion, 1e-9);
    }
    // No colour (a transparent pixel, a press beside the image): nothing is picked.
    panel.targetSampleArrived(true, 0, 0, 0, 0);
    EXPECT_FALSE(panel.hasTargetPixelValue());
    panel.targetSampleArrived(false, 1, 0, 0, 1);
    EXPECT_FALSE(panel.hasTargetPixelValue());
}

namespace {

/// The editor over a drawn photo in Display P3: hue 45 top left, grey top right, hue 330
/// bottom left, transparent bottom right.
class HSLTargetPicking : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString why = xcbSkipReason(); !why.isEmpty())
            GTEST_SKIP() << qPrintable(why);
        m_saved = gRunningInExtension;
        clearColumnDefaults();
        AdjustmentUIController::setAdjustmentInfoOverride(colorPanelsInfo());
        QImage image(400, 300, QImage::Format_RGBA8888);
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 400; ++x) {
                const bool left = x < 200, top = y < 150;
                image.setPixelColor(x, y, top ? (left ? QColor(252, 189, 0) : QColor(128, 128, 128))
                                              : (left ? QColor(255, 0, 128) : QColor(0, 0, 0, 0)));
            }
        image.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
        const QString folder = QDir(lumora::test::testHome()).filePath(QStringLiteral("hsl-photos"));
        QDir().mkpath(folder);
        const QString path = QDir(folder).filePath(QStringLiteral("patches.png"));
        QFile::remove(path);
        ASSERT_TRUE(image.save(path));
        ASSERT_TRUE(openPathInEditor(path, NSMakeRect(40, 40, 1200, 800), m_window, m_controller));
        settleRenders(view());
        column().addAdjustmentIfNotPresent(std::make_shared<HSLColorAdjustment>());
        turnMainQueue();
        QTest::qWait(450);
        for (const auto& each : column().adjustmentUIControllers())
            if (auto panel = std::dynamic_pointer_cast<HSLColorUIController_Mac>(each))
                m_panel = panel;
        ASSERT_TRUE(m_panel);
        if (!m_panel->adjustment()->disclosed())
            m_panel->toggleDisclosure();
        // As a panel a person has just added and not yet used: off.
        m_panel->adjustment()->setApplied(false);
        m_panel->appliedButton()->setState(NSControlStateValueOff);
        turnMainQueue();
        settleRenders(view());
        undo()->removeAllActions();
    }
    void TearDown() override
    {
        m_panel.reset();
        m_controller.reset();
        m_window.reset();
        AdjustmentUIController::clearAdjustmentInfoOverride();
        gRunningInExtension = m_saved;
        restoreTestFactoryList();
    }
    ImageView2& view() const { return *m_controller->imageView(); }
    AdjustmentUIController& column() const { return *m_controller->adjustmentUIController(); }
    NSUndoManager* undo() const { return m_window->undoManager(); }
    HSLColorAdjustment& hsl() const { return *m_panel->hslColorAdjustment(); }
    /// A point of the shown image (fractions from its top left) in the window.
    QPoint onImage(double fx, double fy) const
    {
        const CGRect dest = view().destRect();
        const double x = dest.origin.x + fx * dest.size.width;
        const double yUp = dest.origin.y + (1 - fy) * dest.size.height;
        return view().mapTo(m_window.get(), QPoint(int(x), int(view().height() - yUp)));
    }
    /// Presses at `at`, waits for the sample, moves through `moves` (window offsets), releases.
    void press(QPoint at, const QList<QPoint>& moves)
    {
        QWindow* handle = m_window->windowHandle();
        QTest::mousePress(handle, Qt::LeftButton, {}, at);
        pumpUntil([&] { return m_panel->hasTargetPixelValue(); }, 5000);
        QPoint last = at;
        for (const QPoint& move : moves) {
            last = at + move;
            QTest::mouseMove(handle, last, 10);
            turnMainQueue();
        }
        QTest::mouseRelease(handle, Qt::LeftButton, {}, last, 10);
        turnMainQueue();
    }
    void setQuantity(long segment)
    {
        clickSegment(m_panel->targetHSLSegmentedControl(), segment);
        ASSERT_EQ(m_panel->targetHSLSegmentedControl()->selectedSegment(), segment);
    }

    bool m_saved = true;
    std::unique_ptr<NSWindow> m_window;
    std::unique_ptr<PhotoEditingViewController> m_controller;
    std::shared_ptr<HSLColorUIController_Mac> m_panel;
};

} // namespace

// Target picking as a person does it: the cursor over the image, a press on the hue-45 patch
// picks Orange and Yellow half each, a drag right adds to both (hue, then saturation), each
// press is one step, an axis once chosen stays, and grey, hue 330 and a transparent pixel pick
// as they should. The render then changes the picked hue only.
TEST_F(HSLTargetPicking, PressAndDragOnThePatches)
{
    clickSegment(m_panel->colorPotSegmentedControl(), HSLColorUIController_Mac::kTargetSegmentTag);
    ASSERT_TRUE(m_panel->showingTargetPot());
    ASSERT_NE(m_panel->toolOverlayView(), nullptr);
    EXPECT_EQ(m_panel->toolOverlayView()->toolDelegate().get(), static_cast<ToolOverlayDrawingProtocol*>(m_panel.get()));

    // The pointer entering the image area shows the target cursor. It starts over the column,
    // wherever an earlier test left it, so that it truly enters.
    QTest::mouseMove(m_window->windowHandle(), QPoint(m_window->width() - 20, m_window->height() / 2), 10);
    turnMainQueue();
    QTest::mouseMove(m_window->windowHandle(), onImage(0.25, 0.25), 10);
    turnMainQueue();
    EXPECT_TRUE(m_panel->mouseInView());
    ASSERT_TRUE(m_panel->targetCursor());
    EXPECT_EQ(m_panel->targetCursor()->hotSpot().x, 17);
    EXPECT_EQ(m_panel->targetCursor()->hotSpot().y, 17);
    EXPECT_EQ(NSCursor::currentCursor(), m_panel->targetCursor());

    setQuantity(0);
    press(onImage(0.25, 0.25), {QPoint(3, 0), QPoint(50, 0), QPoint(100, 0)});
    EXPECT_EQ(m_panel->lowerHueIndex(), 1);
    EXPECT_EQ(m_panel->upperHueIndex(), 2);
    EXPECT_NEAR(m_panel->proportionOfLowerHueToApply(), 0.5, 0.03);
    EXPECT_NEAR(amount(hsl(), 1, "hue"), 5, 0.3);
    EXPECT_NEAR(amount(hsl(), 2, "hue"), 5, 0.3);
    EXPECT_NEAR(amount(hsl(), 1, "hue") + amount(hsl(), 2, "hue"), 10, 1e-6);
    EXPECT_TRUE(hsl().applied());
    EXPECT_EQ(undo()->undoActionName(), QStringLiteral("Change Custom Hue"));
    ASSERT_TRUE(m_panel->currentOverlay());
    pumpUntil([&] { return m_panel->currentOverlay()->targetColor() != nullptr; }, 3000);
    ASSERT_TRUE(m_panel->currentOverlay()->targetColor()) << "the image drew the tool";
    EXPECT_NEAR(m_panel->currentOverlay()->targetColor()->hueComponent(), 45.0 / 360, 0.01)
        << "the bar in the target colour";

    // The render: the picked hue moves, a far hue does not.
    QByteArray patch(2 * 16, Qt::Uninitialized);
    const float colours[8] = {0.85f, 0.45f, 0.02f, 1, 0.02f, 0.35f, 0.85f, 1}; // orange-yellow, azure
    std::memcpy(patch.data(), colours, sizeof colours);
    const CIImagePtr input = CIImage::imageWithBitmapData(patch, 32, CGSizeMake(2, 1), kCIFormatRGBAf, nullptr);
    const QList<CIFilterPtr> filters = hsl().configuredFiltersForImage(input, false, false, 1);
    ASSERT_FALSE(filters.isEmpty());
    CIImagePtr output = input;
    for (const CIFilterPtr& filter : filters) {
        filter->setValue(QVariant::fromValue<NSObjectPtr>(output), kCIInputImageKey);
        output = filter->outputImage();
    }
    float rendered[8] = {};
    CIContext::contextWithOptions({{kCIContextOutputColorSpace, QVariant()}})
        ->render(output, rendered, 32, CGRectMake(0, 0, 2, 1), kCIFormatRGBAf, nullptr);
    EXPECT_GT(std::fabs(rendered[0] - colours[0]) + std::fabs(rendered[1] - colours[1]), 0.01);
    for (int c = 4; c < 7; ++c)
        EXPECT_NEAR(rendered[c], colours[c], 2e-3) << "channel " << c;
    m_window->grab().save(QStringLiteral("/tmp/c43/hsl-editor.png"));

    undo()->undo();
    turnMainQueue();
    EXPECT_EQ(amount(hsl(), 1, "hue"), 0.0);
    EXPECT_EQ(amount(hsl(), 2, "hue"), 0.0);
    EXPECT_FALSE(hsl().applied()) << "undo restores both pots and the applied state";

    setQuantity(1);
    press(onImage(0.25, 0.25), {QPoint(50, 0), QPoint(100, 0)});
    EXPECT_NEAR(amount(hsl(), 1, "saturation"), 0.25, 0.015);
    EXPECT_NEAR(amount(hsl(), 2, "saturation"), 0.25, 0.015);
    undo()->undo();
    turnMainQueue();

    // Six points right fixes the horizontal axis; forty up then counts nothing.
    setQuantity(0);
    press(onImage(0.25, 0.25), {QPoint(6, -1), QPoint(6, -40)});
    EXPECT_TRUE(m_panel->constrainHorizontal());
    EXPECT_EQ(m_panel->startDragPoint().y, m_panel->endDragPoint().y);
    EXPECT_NEAR(amount(hsl(), 1, "hue") + amount(hsl(), 2, "hue"), 0.6, 1e-6);
    undo()->undo();
    turnMainQueue();

    press(onImage(0.75, 0.25), {QPoint(100, 0)});
    EXPECT_EQ(m_panel->lowerHueIndex(), 0) << "grey is red";
    EXPECT_NEAR(m_panel->proportionOfLowerHueToApply(), 1.0, 1e-9);
    EXPECT_NEAR(amount(hsl(), 0, "hue"), 10, 1e-6);
    undo()->undo();
    turnMainQueue();

    press(onImage(0.25, 0.75), {QPoint(100, 0)});
    EXPECT_EQ(m_panel->lowerHueIndex(), 8);
    EXPECT_EQ(m_panel->upperHueIndex(), 0);
    EXPECT_NEAR(m_panel->proportionOfLowerHueToApply(), 0.5, 0.03);
    undo()->undo();
    turnMainQueue();

    // A transparent pixel, and a press in the editor beside the image, pick nothing.
    undo()->removeAllActions();
    const CGRect dest = view().destRect();
    ASSERT_GT(dest.origin.x, 40) << "the image fills the editor's width";
    for (const auto& [where, at] : {std::pair{"a transparent pixel", onImage(0.75, 0.75)},
                                    std::pair{"beside the image", onImage(-20 / dest.size.width, 0.5)}}) {
        SCOPED_TRACE(where);
        ASSERT_TRUE(view().rect().contains(view().mapFrom(m_window.get(), at)));
        press(at, {QPoint(100, 0)});
        EXPECT_FALSE(m_panel->hasTargetPixelValue());
        EXPECT_TRUE(m_panel->adjustmentIsAtDefaultValues());
        EXPECT_FALSE(hsl().applied());
        EXPECT_FALSE(undo()->canUndo());
    }
}
