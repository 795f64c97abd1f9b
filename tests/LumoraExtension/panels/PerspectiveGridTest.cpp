// The perspective panel in the editor: its alignment grid shows over the fitted photo exactly
// while one of its sliders is held, and never for a typed value.
#include "EditorTestSupport.h"
#include "EffectPanelsTestSupport.h"

#include "LumoraExtension/panels/InteractiveSlider.h"
#include "LumoraExtension/panels/PerspectiveUIController_Mac.h"
#include "LumoraExtension/workspace/ToolOverlayView.h"
#include "LumoraExtension/workspace/ViewerOverlay.h"

using namespace panels_test;

namespace {

// The editor fixture with the effect panels' factory list, so that the column can build the
// perspective panel. The finders search the live column and view on each call and answer null when
// nothing matches, so a test asserts their result before using it.
class PerspectiveGrid : public EditorFixture {
protected:
    QVariantMap adjustmentInfo() const override { return effects_test::effectPanelsInfo(); }
    std::shared_ptr<PerspectiveUIController_Mac> panel() const
    {
        for (const auto& p : column().adjustmentUIControllers())
            if (auto perspective = std::dynamic_pointer_cast<PerspectiveUIController_Mac>(p))
                return perspective;
        return nullptr;
    }
    ToolOverlayView* overlayView() const
    {
        // Looks at the view's direct children only. The pointer returned is not owned by the
        // caller.
        for (NSView* child : view().subviews())
            if (auto* overlay = dynamic_cast<ToolOverlayView*>(child))
                return overlay;
        return nullptr;
    }
    /// The image area of the window, as shown.
    QImage shownImage() const
    {
        // Lets pending repaints happen before the window is grabbed. The conversion gives every
        // picture the same pixel format, so two of them can be compared pixel by pixel.
        QTest::qWait(100);
        return m_window->grab(view().geometry()).toImage().convertToFormat(QImage::Format_RGB32);
    }
    void save(const QString& name) const
    {
        // Pictures for a person to look at. The results of both saves are ignored, so a failed
        // write does not fail the test.
        m_window->grab().save(QDir(lumora::test::testHome()).filePath(name));
        m_window->grab().save(QStringLiteral("/tmp/") + name);
    }
};

/// Pixels that differ clearly between two pictures of the same size.
int changedPixels(const QImage& a, const QImage& b)
{
    // Pictures of different sizes have no matching pixels; -1 cannot be mistaken for a count.
    if (a.size() != b.size())
        return -1;
    int changed = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            // The comparison yields 0 or 1, which is added to the count. The three channel
            // differences are summed first: 8 in each makes 24 and does not count, while 9, 8 and
            // 8 make 25 and do.
            changed += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) > 24;
        }
    return changed;
}

} // namespace

TEST_F(PerspectiveGrid, ShowsExactlyWhileASliderIsHeld)
{
    NSUserDefaults::standardUserDefaults().setBool(true, kAddAdjustmentsToDefaultsHasBeenAskedKey);
    ASSERT_TRUE(open());
    // The image may not be there when open() returns, so the test polls for it, up to the helper's
    // default of 30 seconds.
    ASSERT_TRUE(pumpUntil([this] { return view().image() != nullptr; }));
    column().addAdjustmentIfNotPresent(std::make_shared<PerspectiveAdjustment>());
    settle();
    const auto perspective = panel();
    ASSERT_TRUE(perspective);
    ASSERT_TRUE(perspective->verticalSlider()->isVisible());
    // The grid is drawn only over the fitted photo, so the checks in the loop depend on this
    // state.
    ASSERT_TRUE(view().zoomToFit());
    ToolOverlayView* overlay = overlayView();
    ASSERT_TRUE(overlay);
    // One reference picture serves all three sliders, since holding a knob still leaves the photo
    // as it was.
    const QImage before = shownImage();

    // Held without moving: the value stays, the grid shows over the image.
    for (InteractiveSlider* slider : {perspective->verticalSlider(), perspective->horizontalSlider(), perspective->scaleSlider()}) {
        SCOPED_TRACE(slider == perspective->scaleSlider() ? "scale" : "angle");
        QWindow* handle = m_window->windowHandle();
        // The point of the slider's current value: pressing exactly there takes hold of the knob
        // without changing the value.
        const QPoint knob = effects_test::sliderPoint(slider, slider->doubleValue());
        // Without this pause a press soon after the previous slider's could be taken for a double
        // click.
        QTest::qWait(QApplication::doubleClickInterval() + 50);
        QTest::mousePress(handle, Qt::LeftButton, {}, knob);
        settle();
        // The image view and its overlay must both name the panel as their tool. The cast brings
        // the panel to the interface type the delegates are compared in.
        EXPECT_EQ(view().toolDelegate().get(), static_cast<ToolOverlayDrawingProtocol*>(perspective.get()));
        EXPECT_EQ(overlay->toolDelegate().get(), static_cast<ToolOverlayDrawingProtocol*>(perspective.get()));
        EXPECT_TRUE(overlay->enableGestureRecognizing());
        ASSERT_TRUE(perspective->currentOverlay()) << "drawn with the image";
        const QImage held = shownImage();
        const int gridPixels = changedPixels(before, held);
        // Lines every 50 points both ways over a fitted photo of about 1000 × 660 points.
        EXPECT_GT(gridPixels, 5000);
        if (slider == perspective->verticalSlider())
            save(QStringLiteral("perspective-grid-held.png"));

        QTest::mouseRelease(handle, Qt::LeftButton, {}, knob, 10);
        settle();
        EXPECT_EQ(view().toolDelegate(), nullptr);
        EXPECT_EQ(overlay->toolDelegate(), nullptr);
        EXPECT_FALSE(overlay->enableGestureRecognizing());
        EXPECT_EQ(perspective->currentOverlay(), nullptr);
        // The limit follows the grid just measured: with 26000 changed pixels, fewer than 520 may
        // still differ after the release.
        EXPECT_LT(changedPixels(before, shownImage()), gridPixels / 50) << "the grid went with the release";
    }
    save(QStringLiteral("perspective-grid-released.png"));

    // Zoomed in, the panel is still the tool while held, but the image view draws no grid.
    view().doZoomToActualSize(true);
    settle();
    ASSERT_FALSE(view().zoomToFit());
    {
        QWindow* handle = m_window->windowHandle();
        InteractiveSlider* slider = perspective->horizontalSlider();
        const QPoint knob = effects_test::sliderPoint(slider, slider->doubleValue());
        QTest::qWait(QApplication::doubleClickInterval() + 50);
        QTest::mousePress(handle, Qt::LeftButton, {}, knob);
        settle();
        EXPECT_EQ(view().toolDelegate().get(), static_cast<ToolOverlayDrawingProtocol*>(perspective.get()));
        // The press made the panel the tool, yet it holds no overlay, which separates being the
        // tool from drawing the grid.
        EXPECT_EQ(perspective->currentOverlay(), nullptr);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, knob, 10);
        settle();
        EXPECT_EQ(view().toolDelegate(), nullptr);
    }
    // Back to the state in which a held slider does show the grid, so the zoom cannot be why the
    // typed value shows none.
    view().doZoomToFit(true);
    settle();

    // A typed angle is one change, without the grid.
    effects_test::typeIntoField(perspective->sliderValue(0), QStringLiteral("8"));
    settle();
    EXPECT_EQ(perspective->perspectiveAdjustment()->verticalDegrees(), 8);
    EXPECT_EQ(view().toolDelegate(), nullptr);
    // The action name shows that the typed value went through the undoable change of this one
    // parameter.
    EXPECT_EQ(m_window->undoManager()->undoActionName(), QStringLiteral("Change Vertical Degrees"));
}
