// Every slider row of the depth, mix, vignette and perspective panels as a person uses it:
// set through the widget with Ctrl held, read back through the adjustment's own accessor,
// switched on, one undo step under the row's name, values beyond the panel's limits written
// clamped, and the clipped-pixel display the row turns on.
#include "EffectPanelsTestSupport.h"
#include "SliderPanelTestSupport.h"

#include "LumoraExtension/panels/BlackAndWhiteUIController_Mac.h"
#include "LumoraExtension/panels/ChannelMixerUIController_Mac.h"
#include "LumoraExtension/panels/ChromaticAberrationUIController_Mac.h"
#include "LumoraExtension/panels/DepthUIController_Mac.h"
#include "LumoraExtension/panels/InteractiveSlider.h"
#include "LumoraExtension/panels/PerspectiveUIController_Mac.h"
#include "LumoraExtension/panels/VignetteUIController_Mac.h"

#include <QGuiApplication>

using namespace effects_test;

namespace {

// Drives the sliders of six effect panels from tables, one table per test. runRows is the shared
// engine: for each row it builds a fresh panel, prepares it, makes one gesture, compares the
// adjustment with the controls and the undo stack, then undoes everything and looks for the
// starting value. The tables tie it to a panel class P and an adjustment class A through small
// accessor functions, and Way picks the gesture helper. The checks depend on their order, because
// counting the undo steps also takes the edit back.
enum class Way { Drag, Type, Key };

/// One row: how to reach its controls, the gesture, and what the adjustment must then hold.
template <typename P, typename A>
struct RowCase {
    // The tables fill these fields by position, so their order is fixed; a new field belongs at
    // the end with a default, as the last three have.
    const char* label;
    std::function<AdjustmentSlider*(P&)> slider;
    std::function<NSTextField*(P&)> field;
    Way way;
    double input; // the drag's or typed value; for a key, +1 up or −1 down
    // The absolute value after the gesture, not the change: a key row includes where the row
    // started, and a clamped row gives the limit.
    double expected;
    const char* undoName;
    std::function<double(const A&)> read;
    /// The clipped-pixel display's channel mode while Ctrl is held: the depth panel's tone rows
    /// show the highlight side (1) or the shadow side (2), its blur the blurred area (6); 0 for
    /// rows that leave the display off.
    int clipping;
    /// A wider slider range than the panel's limits, as an interface file could give it.
    double wideMinimum = 0, wideMaximum = 0;
    // Prepares the panel before its controls are looked up. A row that needs it but no wider range
    // passes 0, 0 for the range first.
    std::function<void(P&)> before {};
};

// An ASSERT failure returns from here, so the rows after it do not run; a failed EXPECT lets the
// table go on.
template <typename P, typename A>
void runRows(const QList<RowCase<P, A>>& cases)
{
    for (const RowCase<P, A>& row : cases) {
        SCOPED_TRACE(row.label);
        // A new panel per row, switched off and with an empty undo stack, so no row builds on the
        // one before.
        OnePanel<P, A> t;
        ASSERT_TRUE(t.panel);
        if (row.before) {
            row.before(*t.panel);
            // Steps left by the preparation would otherwise be counted with the gesture and undone
            // with it.
            t.c.undo()->removeAllActions();
        }
        AdjustmentSlider* slider = row.slider(*t.panel);
        NSTextField* field = row.field(*t.panel);
        ASSERT_TRUE(slider && field);
        // Equal bounds, as in the default 0 and 0, leave the slider's own range alone.
        if (row.wideMinimum != row.wideMaximum) {
            slider->setMinValue(row.wideMinimum);
            slider->setMaxValue(row.wideMaximum);
        }
        // A new controller for each row, so the display state read below cannot come from an
        // earlier row.
        const auto editor = std::make_shared<EditController>();
        t.c.column->setEditController(editor);
        // Read after the preparation and before the gesture: this is the value that undo must
        // bring back.
        const double before = row.read(*t.adjustment());
        // Lives to the end of the loop body, so Ctrl is still down when the display is checked.
        CommandHeld ctrl; // Ctrl on this keyboard
        switch (row.way) {
        case Way::Drag:
            dragSlider(slider, row.input);
            break;
        case Way::Type:
            // QString::number keeps six significant digits and writes a decimal point in any
            // locale, so inputs have to fit that.
            typeIntoField(field, QString::number(row.input));
            break;
        case Way::Key:
            pressKey(slider, row.input > 0 ? Qt::Key_Up : Qt::Key_Down);
            break;
        }
        EXPECT_EQ(editor->hotPixelsEnabled(), row.clipping != 0);
        // A row without the display says nothing about the mode, so the mode is compared only when
        // one is given.
        if (row.clipping) {
            EXPECT_EQ(editor->hotPixelsMultichannelMode(), row.clipping);
        }
        // A drag lands on the pixel nearest its target.
        const double tolerance = row.way == Way::Drag ? (slider->maxValue() - slider->minValue()) / 60 : 1e-6;
        const double value = row.read(*t.adjustment());
        // A drag may miss by a sixtieth of the slider's range, for example 0.1 on a range of 6;
        // typed and keyed values must match to 1e-6.
        EXPECT_NEAR(value, row.expected, tolerance);
        EXPECT_TRUE(t.adjustment()->applied());
        EXPECT_EQ(t.panel->appliedButton()->state(), NSControlStateValueOn);
        // Slider and field are held to the stored value, not the expected one, so a drag's pixel
        // error does not matter. After a clamp both must show the limit, not what was typed.
        EXPECT_NEAR(slider->doubleValue(), value, 1e-6);
        EXPECT_NEAR(field->doubleValue(), value, 1e-6);
        // Has to come before undoSteps, which empties the stack.
        EXPECT_EQ(t.c.undo()->undoActionName(), QString::fromUtf8(row.undoName));
        // Undoes every step while counting, so the two checks below see the restored adjustment.
        EXPECT_EQ(t.undoSteps(), 1);
        EXPECT_DOUBLE_EQ(row.read(*t.adjustment()), before);
        // The one step must take back the switching on as well as the value.
        EXPECT_FALSE(t.adjustment()->applied());
    }
}

class EffectPanelRows : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "drags and keys need X11 (run under xvfb-run)";
    }
};

} // namespace

// The only table with display modes; the others pass 0 and so require the display to stay off
// while Ctrl is held.
TEST_F(EffectPanelRows, Depth)
{
    using P = DepthUIController_Mac;
    using A = DepthAdjustment;
    // The index is captured by copy because the returned function is called later, inside runRows,
    // when the parameter is gone.
    const auto s = [](int i) { return [i](P& p) { return p.slider(i); }; };
    const auto f = [](int i) { return [i](P& p) { return p.field(i); }; };
    runRows<P, A>({
        {"blur effect", s(0), f(0), Way::Drag, 2.5, 2.5, "Change Blur Effect", [](const A& a) { return a.depthEffect(); }, 6},
        {"exposure", s(1), f(1), Way::Type, 1.5, 1.5, "Change Exposure", [](const A& a) { return a.exposure(); }, 1},
        {"highlights", s(2), f(2), Way::Key, -1, 0.9, "Change Highlights", [](const A& a) { return a.highlights(); }, 1},
        {"shadows", s(3), f(3), Way::Drag, 0.5, 0.5, "Change Shadows", [](const A& a) { return a.shadows(); }, 2},
        {"background highlights", s(4), f(4), Way::Type, 0.4, 0.4, "Change BG Highlights",
         [](const A& a) { return a.bg_highlights(); }, 1},
        {"background shadows", s(5), f(5), Way::Key, 1, 0.1, "Change BG Shadows", [](const A& a) { return a.bg_shadows(); }, 2},
    });
}

// In the last row the slider is widened to −2…2 and 1.4 is typed; the adjustment, slider and field
// must all end at 1.
TEST_F(EffectPanelRows, BlackAndWhite)
{
    using P = BlackAndWhiteUIController_Mac;
    using A = BlackAndWhiteAdjustment;
    runRows<P, A>({
        {"red", &P::redSlider, [](P& p) { return p.sliderValue(0); }, Way::Type, 0.5, 0.5, "Change Red",
         [](const A& a) { return a.red(); }, 0},
        {"green", &P::greenSlider, [](P& p) { return p.sliderValue(1); }, Way::Drag, 0.25, 0.25, "Change Green",
         [](const A& a) { return a.green(); }, 0},
        {"blue", &P::blueSlider, [](P& p) { return p.sliderValue(2); }, Way::Key, 1, 0.21, "Change Blue",
         [](const A& a) { return a.blue(); }, 0},
        {"red beyond 1", &P::redSlider, [](P& p) { return p.sliderValue(0); }, Way::Type, 1.4, 1, "Change Red",
         [](const A& a) { return a.red(); }, 0, -2, 2},
    });
}

// Both blue / yellow rows start from a new panel, so the key gives −0.1 rather than a step on from
// the dragged −1.5.
TEST_F(EffectPanelRows, ChromaticAberration)
{
    using P = ChromaticAberrationUIController_Mac;
    using A = ChromaticAberrationAdjustment;
    const auto s = [](P::Row r) { return [r](P& p) { return p.slider(r); }; };
    const auto f = [](P::Row r) { return [r](P& p) { return p.sliderValue(r); }; };
    runRows<P, A>({
        {"red / cyan", s(P::RedCyan), f(P::RedCyan), Way::Type, 1.5, 1.5, "Change Red / Cyan Amount",
         [](const A& a) { return a.redCyanAmount(); }, 0},
        {"blue / yellow", s(P::BlueYellow), f(P::BlueYellow), Way::Drag, -1.5, -1.5, "Change Blue / Yellow Amount",
         [](const A& a) { return a.blueYellowAmount(); }, 0},
        {"blue / yellow key", s(P::BlueYellow), f(P::BlueYellow), Way::Key, -1, -0.1, "Change Blue / Yellow Amount",
         [](const A& a) { return a.blueYellowAmount(); }, 0},
        {"red / cyan 4", s(P::RedCyan), f(P::RedCyan), Way::Type, 4, 3, "Change Red / Cyan Amount",
         [](const A& a) { return a.redCyanAmount(); }, 0, -5, 5},
    });
}

// The same sliders serve several output channels, and the accessor decides which is checked. Rows
// without onGreen read the red channel; the others select green first, so the starting value is
// green's too.
TEST_F(EffectPanelRows, ChannelMixer)
{
    using P = ChannelMixerUIController_Mac;
    using A = ChannelMixerAdjustment;
    const auto s = [](P::Row r) { return [r](P& p) { return p.slider(r); }; };
    const auto f = [](P::Row r) { return [r](P& p) { return p.sliderValue(r); }; };
    // The green output channel, chosen by a click on its segment.
    const auto onGreen = [](P& p) { clickSegment(p.channelControl(), 1); };
    runRows<P, A>({
        {"red of red", s(P::Red), f(P::Red), Way::Type, 0.5, 0.5, "Change Red", [](const A& a) { return a.redChannel_red(); }, 0},
        {"green of red", s(P::Green), f(P::Green), Way::Drag, 1, 1, "Change Green",
         [](const A& a) { return a.redChannel_green(); }, 0},
        {"blue of red", s(P::Blue), f(P::Blue), Way::Key, 1, 0.1, "Change Blue", [](const A& a) { return a.redChannel_blue(); }, 0},
        {"constant of green", s(P::Bias), f(P::Bias), Way::Type, 0.25, 0.25, "Change Constant",
         [](const A& a) { return a.greenChannel_bias(); }, 0, 0, 0, onGreen},
        {"red of green", s(P::Red), f(P::Red), Way::Drag, -1, -1, "Change Red",
         [](const A& a) { return a.greenChannel_red(); }, 0, 0, 0, onGreen},
        {"red of red −2.5", s(P::Red), f(P::Red), Way::Type, -2.5, -2, "Change Red",
         [](const A& a) { return a.redChannel_red(); }, 0, -3, 3},
    });
}

// Radius 12 fits the widened 0…20 slider, yet 10 must be stored.
TEST_F(EffectPanelRows, Vignette)
{
    using P = VignetteUIController_Mac;
    using A = VignetteAdjustment;
    runRows<P, A>({
        {"amount", &P::amountSlider, &P::amountSliderValue, Way::Drag, 0.6, 0.6, "Change Amount",
         [](const A& a) { return a.amount(); }, 0},
        {"amount key", &P::amountSlider, &P::amountSliderValue, Way::Key, -1, -0.1, "Change Amount",
         [](const A& a) { return a.amount(); }, 0},
        {"radius", &P::radiusSlider, &P::radiusSliderValue, Way::Type, 2, 2, "Change Radius",
         [](const A& a) { return a.radius(); }, 0},
        {"radius 12", &P::radiusSlider, &P::radiusSliderValue, Way::Type, 12, 10, "Change Radius",
         [](const A& a) { return a.radius(); }, 0, 0, 20},
    });
}

// Vertical 40 on a −45…45 slider must end at 30, and scale 0.5 on a 0…2 slider at 1.
TEST_F(EffectPanelRows, Perspective)
{
    using P = PerspectiveUIController_Mac;
    using A = PerspectiveAdjustment;
    const auto vertical = [](P& p) -> AdjustmentSlider* { return p.verticalSlider(); };
    const auto horizontal = [](P& p) -> AdjustmentSlider* { return p.horizontalSlider(); };
    const auto scale = [](P& p) -> AdjustmentSlider* { return p.scaleSlider(); };
    const auto f = [](int i) { return [i](P& p) { return p.sliderValue(i); }; };
    runRows<P, A>({
        {"vertical", vertical, f(0), Way::Type, 10, 10, "Change Vertical Degrees", [](const A& a) { return a.verticalDegrees(); }, 0},
        {"horizontal", horizontal, f(1), Way::Drag, -12, -12, "Change Horizontal Degrees",
         [](const A& a) { return a.horizontalDegrees(); }, 0},
        {"scale", scale, f(2), Way::Key, 1, 1.1, "Change Scale Factor", [](const A& a) { return a.scaleFactor(); }, 0},
        {"vertical 40", vertical, f(0), Way::Type, 40, 30, "Change Vertical Degrees",
         [](const A& a) { return a.verticalDegrees(); }, 0, -45, 45},
        // From 1.5, so that the clamped value is a change.
        {"scale 0.5", scale, f(2), Way::Type, 0.5, 1, "Change Scale Factor", [](const A& a) { return a.scaleFactor(); }, 0, 0, 2,
         [](P& p) {
             // Written straight to the adjustment, so the controls are set up again afterwards.
             // runRows then reads 1.5 as the start, typing 0.5 gives 1, and undo must return to
             // 1.5.
             p.perspectiveAdjustment()->setScaleFactor(1.5);
             p.setupControls(nullptr);
         }},
    });
}
