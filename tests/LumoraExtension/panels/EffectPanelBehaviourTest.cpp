// Resets, the at-default rules, the mixer's channels, the depth blur switch, the black and
// white mix menu and the vignette centre picker of the depth, mix, vignette and perspective
// panels, driven through their controls.
#include "EffectPanelsTestSupport.h"

#include "LumoraExtension/panels/BlackAndWhiteUIController_Mac.h"
#include "LumoraExtension/panels/ChannelMixerUIController_Mac.h"
#include "LumoraExtension/panels/ChromaticAberrationUIController_Mac.h"
#include "LumoraExtension/panels/DepthUIController_Mac.h"
#include "LumoraExtension/panels/InteractiveSlider.h"
#include "LumoraExtension/panels/PanelButton.h"
#include "LumoraExtension/panels/PerspectiveUIController_Mac.h"
#include "LumoraExtension/panels/VignetteUIController_Mac.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSSegmentedControl.h"

#include <QGuiApplication>
#include <QMenu>
#include <cmath>
#include <limits>
#include <optional>

using namespace effects_test;

namespace {

// Shares no state between tests: each one builds its own panel and column, and the fixture only
// decides whether the test can run.
class EffectPanels : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "clicks and menus need X11 (run under xvfb-run)";
    }
};

/// The header menu's Reset, as a person chooses it.
void chooseReset(SingleAdjustmentUIController& panel)
{
    // Runs the action of the item tagged 0 without opening the menu. If no item had that tag,
    // nothing would be reset and the caller's checks would fail.
    for (const auto& item : panel.setupAdjustmentPopupMenu())
        if (item.tag == 0) {
            // A failed ASSERT leaves only this helper, not the test that called it.
            ASSERT_TRUE(item.enabled);
            item.action();
        }
    turnMainQueue();
}

/// Reset from a changed, applied adjustment: the defaults and off in one named step whose
/// undo brings every value and the switch back at once; a second reset at the defaults and
/// off is no step.
template <typename P, typename A>
void checkReset(const char* undoName, const std::function<void(A&)>& change,
                const std::function<bool(const A&)>& atDefaults)
{
    SCOPED_TRACE(undoName);
    OnePanel<P, A> t;
    ASSERT_TRUE(t.panel);
    // The values are set on the adjustment itself and not through controls, so that the reset is
    // the only step on the undo stack when it is counted.
    change(*t.adjustment());
    t.adjustment()->setApplied(true);
    // Brings the controls in line with the values just set behind their back.
    t.panel->setupControls(nullptr);
    // Taken after the switch is turned on, so that the comparison after the undo is with the
    // applied state.
    const AdjustmentPtr changed = t.adjustment()->copy();
    chooseReset(*t.panel);
    EXPECT_TRUE(atDefaults(*t.adjustment()));
    EXPECT_FALSE(t.adjustment()->applied());
    EXPECT_EQ(t.panel->appliedButton()->state(), NSControlStateValueOff);
    EXPECT_EQ(t.c.undo()->undoActionName(), QString::fromUtf8(undoName));
    t.c.undo()->undo();
    turnMainQueue();
    EXPECT_TRUE(t.adjustment()->isEqual(changed.get()));
    // Empty after a single undo, so values and switch went back together; a reset that made a step
    // for each value would leave some behind.
    EXPECT_FALSE(t.c.undo()->canUndo()) << "one step";
    t.c.undo()->redo();
    turnMainQueue();
    EXPECT_TRUE(atDefaults(*t.adjustment()));
    EXPECT_FALSE(t.adjustment()->applied());
    // Clears what the redo put back, so that a step found below could only come from the second
    // reset.
    t.c.undo()->removeAllActions();
    t.panel->reset();
    turnMainQueue();
    EXPECT_FALSE(t.c.undo()->canUndo()) << "a reset that changes nothing";
}

} // namespace

// Each call names the step, changes a few values and tells how the defaults look. The predicates
// leave out the switch, which checkReset() checks by itself.
TEST_F(EffectPanels, ResetsReturnToTheDefaultsAndOffInOneStep)
{
    // Three values are changed but six are compared, so a reset that upset an untouched one would
    // fail too. The depth effect and both highlights rest at 1, the others at 0.
    checkReset<DepthUIController_Mac, DepthAdjustment>(
        "Reset Depth",
        [](DepthAdjustment& a) {
            a.setDepthEffect(2);
            a.setExposure(1);
            a.setBg_shadows(0.5);
        },
        [](const DepthAdjustment& a) {
            return a.depthEffect() == 1 && a.exposure() == 0 && a.highlights() == 1 && a.shadows() == 0
                   && a.bg_highlights() == 1 && a.bg_shadows() == 0;
        });
    // The defaults are the Rec. 601 luma weights, which add up to 1: 0.299 + 0.587 + 0.114. Exact
    // comparison works because a reset assigns them and computes nothing.
    checkReset<BlackAndWhiteUIController_Mac, BlackAndWhiteAdjustment>(
        "Reset blackAndWhite", [](BlackAndWhiteAdjustment& a) { a.setRed(0.9); a.setBlue(0.5); },
        [](const BlackAndWhiteAdjustment& a) { return a.red() == 0.299 && a.green() == 0.587 && a.blue() == 0.114; });
    checkReset<ChromaticAberrationUIController_Mac, ChromaticAberrationAdjustment>(
        "Reset Chromatic Aberration", [](ChromaticAberrationAdjustment& a) { a.setRedCyanAmount(2); a.setBlueYellowAmount(-1); },
        [](const ChromaticAberrationAdjustment& a) { return a.redCyanAmount() == 0 && a.blueYellowAmount() == 0; });
    checkReset<ChannelMixerUIController_Mac, ChannelMixerAdjustment>(
        "Reset Channel Mixer",
        [](ChannelMixerAdjustment& a) {
            a.setRedChannel_green(0.7);
            a.setGreenChannel_bias(-0.2);
            a.setBlueChannel_blue(1.6);
        },
        [](const ChannelMixerAdjustment& a) {
            // Compares with a newly made mixer instead of listing every channel value. The switch
            // is copied over first, so that only the channel values can make the two differ.
            ChannelMixerAdjustment fresh;
            fresh.setApplied(a.applied());
            return a.isEqual(&fresh);
        });
    checkReset<VignetteUIController_Mac, VignetteAdjustment>(
        "Reset Vignette",
        [](VignetteAdjustment& a) {
            a.setAmount(0.7);
            a.setRadius(2);
            a.setCenter(CGPointMake(0.2, 0.8));
        },
        [](const VignetteAdjustment& a) {
            // The centre is a fraction of the image, so 0.5 and 0.5 is the middle.
            return a.amount() == 0 && a.radius() == 0.5 && a.center() == CGPointMake(0.5, 0.5);
        });
    checkReset<PerspectiveUIController_Mac, PerspectiveAdjustment>(
        "Reset Perspective", [](PerspectiveAdjustment& a) { a.setVerticalDegrees(12); a.setScaleFactor(1.4); },
        [](const PerspectiveAdjustment& a) {
            return a.verticalDegrees() == 0 && a.horizontalDegrees() == 0 && a.scaleFactor() == 1;
        });
}

// An applied adjustment at its defaults still changes the picture for black and white, depth
// and the mixer, so it is not at its defaults; the others ignore the switch.
TEST_F(EffectPanels, AtDefaultsCountsTheSwitchOnlyWhereItActs)
{
    // Asks the same panel twice, with nothing changed in between but the switch, so a different
    // second answer can only come from the switch.
    const auto check = [](auto t, bool appliedCounts, const char* name) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(t->panel);
        EXPECT_TRUE(t->panel->adjustmentIsAtDefaultValues());
        t->adjustment()->setApplied(true);
        // For black and white appliedCounts is true, so the panel must now answer false; for the
        // vignette it is false, and the panel must still answer true.
        EXPECT_EQ(t->panel->adjustmentIsAtDefaultValues(), !appliedCounts);
    };
    check(std::make_unique<OnePanel<BlackAndWhiteUIController_Mac, BlackAndWhiteAdjustment>>(), true, "black and white");
    check(std::make_unique<OnePanel<DepthUIController_Mac, DepthAdjustment>>(), true, "depth");
    check(std::make_unique<OnePanel<ChannelMixerUIController_Mac, ChannelMixerAdjustment>>(), true, "mixer");
    check(std::make_unique<OnePanel<ChromaticAberrationUIController_Mac, ChromaticAberrationAdjustment>>(), false,
          "chromatic aberration");
    check(std::make_unique<OnePanel<VignetteUIController_Mac, VignetteAdjustment>>(), false, "vignette");
    check(std::make_unique<OnePanel<PerspectiveUIController_Mac, PerspectiveAdjustment>>(), false, "perspective");

    // Depth: the blur switch survives a reset, so the panel is then not at its defaults.
    OnePanel<DepthUIController_Mac, DepthAdjustment> depth;
    depth.adjustment()->setApplyBlur(true);
    // Gives the reset a value to take back: the exposure returns to 0 while the blur stays on,
    // which shows that the reset ran and passed over the switch.
    depth.adjustment()->setExposure(1);
    depth.panel->setupControls(nullptr);
    depth.panel->reset();
    turnMainQueue();
    EXPECT_TRUE(depth.adjustment()->applyBlur());
    EXPECT_EQ(depth.adjustment()->exposure(), 0);
    EXPECT_FALSE(depth.panel->adjustmentIsAtDefaultValues());
    // The scale slider's own default is 1, so its reset gives the unscaled image back.
    OnePanel<PerspectiveUIController_Mac, PerspectiveAdjustment> perspective;
    EXPECT_EQ(perspective.panel->scaleSlider()->defaultValue(), 1.0);
}

// Clicks the check box on and off again, then undoes both clicks. The adjustment starts switched
// off, and the first click turns it on along with the blur.
TEST_F(EffectPanels, DepthBlurSwitchIsOneStepPerClick)
{
    OnePanel<DepthUIController_Mac, DepthAdjustment> t;
    PanelButton* box = t.panel->applyBlurCheckbox();
    ASSERT_TRUE(box);
    // Aims near the left edge, where a check box has its box, rather than at the middle of the
    // control.
    clickControl(box, QPoint(8, box->height() / 2));
    EXPECT_TRUE(t.adjustment()->applyBlur());
    EXPECT_EQ(box->state(), NSControlStateValueOn);
    EXPECT_TRUE(t.adjustment()->applied());
    // A second click inside the double-click interval would count as a double click, so the test
    // waits 50 ms longer than that.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    clickControl(box, QPoint(8, box->height() / 2));
    EXPECT_FALSE(t.adjustment()->applyBlur());
    EXPECT_EQ(box->state(), NSControlStateValueOff);
    EXPECT_EQ(t.c.undo()->undoActionName(), QStringLiteral("Change Apply Blur"));
    // undoSteps() counts by undoing, so the two checks after it read the state before the first
    // click; the switch is off again as well, though no click was aimed at it.
    EXPECT_EQ(t.undoSteps(), 2);
    EXPECT_FALSE(t.adjustment()->applyBlur());
    EXPECT_FALSE(t.adjustment()->applied());
}

// The panel shows one output channel at a time in four rows. Values are stored in the blue channel
// while red is on show, and picking the third segment has to bring them up without touching the
// mix.
TEST_F(EffectPanels, MixerShowsOneChannelAndItsMarkers)
{
    OnePanel<ChannelMixerUIController_Mac, ChannelMixerAdjustment> t;
    t.adjustment()->setBlueChannel_red(0.3);
    t.adjustment()->setBlueChannel_bias(-0.4);
    t.panel->setupControls(nullptr);
    using Row = ChannelMixerUIController_Mac::Row;
    // Reads the default marker of each row, from red down to bias, for whichever channel is on
    // show at the time.
    const auto markers = [&] {
        QList<double> values;
        for (Row row : {Row::Red, Row::Green, Row::Blue, Row::Bias})
            values << t.panel->slider(row)->defaultValue();
        return values;
    };
    // The neutral mix passes each colour through to its own channel, so the red channel has its
    // marker at 1 in the red row, and the blue channel further down has it in the blue row.
    EXPECT_EQ(markers(), (QList<double>{1, 0, 0, 0}));
    NSSegmentedControl* control = t.panel->channelControl();
    // Segments count from 0, so 2 is blue; the click goes to the middle of its rectangle, wherever
    // the widths place it.
    const NSRect blue = control->rectForSegment(2);
    clickControl(control, QPoint(int(blue.origin.x + blue.size.width / 2), control->height() / 2));
    EXPECT_EQ(t.panel->currentChannel(), 2);
    EXPECT_EQ(markers(), (QList<double>{0, 0, 1, 0}));
    // Red and bias show the values stored above, while blue was left alone and shows its default
    // of 1. The small tolerance allows for rounding on the way through the controls.
    EXPECT_NEAR(t.panel->slider(Row::Red)->doubleValue(), 0.3, 1e-6);
    EXPECT_NEAR(t.panel->sliderValue(Row::Bias)->doubleValue(), -0.4, 1e-6);
    EXPECT_NEAR(t.panel->slider(Row::Blue)->doubleValue(), 1.0, 1e-6);
    EXPECT_FALSE(t.c.undo()->canUndo()) << "choosing a channel changes no parameter";
    // The choice survives a set-up of the same panel.
    t.panel->setupControls(nullptr);
    // The channel on show belongs to the panel and not to the adjustment, so reading the
    // adjustment again must not put it back to red.
    EXPECT_EQ(t.panel->currentChannel(), 2);
    EXPECT_EQ(control->selectedSegment(), 2);
}

// A panel header's "…" menu reads in the font of the other menus (a face of its own at 12
// points made it larger than every other menu).
TEST_F(EffectPanels, HeaderMenuReadsInTheMenusFont)
{
    OnePanel<BlackAndWhiteUIController_Mac, BlackAndWhiteAdjustment> t;
    // Opens a menu, notes its font and closes it again. The result stays empty if no menu came up,
    // so a menu that failed to show is told apart from one in the wrong font.
    const auto fontOfMenuOpenedBy = [](const std::function<void()>& open) {
        std::optional<QFont> font;
        // Set before the menu is opened, because an open menu can hold the caller in its own event
        // loop; the timer fires inside that loop and closes the menu.
        QTimer::singleShot(100, [&font] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                font = menu->font();
                menu->close();
            }
        });
        open();
        turnMainQueue();
        turnMainQueue();
        return font;
    };
    // The header menu is opened by its method, the mix menu by a real click; each one is closed
    // before the next is opened.
    const std::optional<QFont> header = fontOfMenuOpenedBy([&] { t.panel->adjustmentPopupMenuHit(); });
    NSPopUpButton* popup = t.panel->presetNSPopup();
    ASSERT_TRUE(popup);
    const std::optional<QFont> mix = fontOfMenuOpenedBy(
        [&] { QTest::mouseClick(popup, Qt::LeftButton, {}, QPoint(20, popup->height() / 2)); });
    // Guards the dereferences below, which are not allowed on an empty optional.
    ASSERT_TRUE(header && mix) << "both menus showed";
    EXPECT_EQ(header->family(), mix->family());
    EXPECT_EQ(header->pointSizeF(), mix->pointSizeF());
}

// The mix pull-down: highlights preview their mix, the chosen one is one step from the mix
// before the menu, and a dismissed menu leaves the mix (and the switch) as they were.
TEST_F(EffectPanels, MixMenuPreviewsCommitsOnceAndWithdrawsOnDismiss)
{
    OnePanel<BlackAndWhiteUIController_Mac, BlackAndWhiteAdjustment> t;
    NSPopUpButton* popup = t.panel->presetNSPopup();
    ASSERT_TRUE(popup);
    // Opens the menu with a click, goes down the given number of items and ends with Return to
    // choose or Escape to dismiss. The mix and the switch, as they stand at the last highlight, go
    // to previewed.
    const auto drive = [&](int downs, Qt::Key last, QList<double>* previewed) {
        const auto bw = t.adjustment();
        // Started before the click for the same reason as in the font test. It holds the
        // adjustment by shared pointer, so it reads the live values even while the menu keeps the
        // caller waiting.
        QTimer::singleShot(100, [downs, last, previewed, bw] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            // Without a menu the list keeps its old content, which then fails the comparison in
            // the caller.
            if (!menu)
                return;
            for (int i = 0; i < downs; ++i) {
                QTest::keyClick(menu, Qt::Key_Down);
                // Gives the highlight time to reach the adjustment before the next key.
                QTest::qWait(10);
            }
            *previewed = {bw->red(), bw->green(), bw->blue(), double(bw->applied())};
            // The values were read before this key, while the menu was still open, so they show
            // the preview and not what Return commits or Escape takes back.
            QTest::keyClick(menu, last);
        });
        QTest::mouseClick(popup, Qt::LeftButton, {}, QPoint(20, popup->height() / 2));
        turnMainQueue();
        turnMainQueue();
    };

    // Six steps down from the title: the item tagged 4.
    QList<double> previewed;
    drive(6, Qt::Key_Return, &previewed);
    // The fourth number is the switch as 0 or 1: a highlight alone already turns the adjustment
    // on.
    EXPECT_EQ(previewed, (QList<double>{0.33, 0.64, 0, 1}));
    EXPECT_EQ(t.adjustment()->red(), 0.33);
    EXPECT_EQ(t.adjustment()->green(), 0.64);
    EXPECT_EQ(t.adjustment()->blue(), 0);
    EXPECT_TRUE(t.adjustment()->applied());
    EXPECT_NEAR(t.panel->redSlider()->doubleValue(), 0.33, 1e-6);
    EXPECT_EQ(popup->selectedTag(), -1) << "no mix stays marked";
    EXPECT_EQ(t.c.undo()->undoActionName(), QStringLiteral("Change All Channels"));
    // The way down passed several items, and the undo must lead past all of them to the mix from
    // before the menu. A step made by a preview would leave one of those mixes here.
    t.c.undo()->undo();
    turnMainQueue();
    EXPECT_EQ(t.adjustment()->red(), 0.299);
    EXPECT_EQ(t.adjustment()->green(), 0.587);
    EXPECT_EQ(t.adjustment()->blue(), 0.114);
    EXPECT_FALSE(t.adjustment()->applied());
    EXPECT_FALSE(t.c.undo()->canUndo()) << "one step";

    // Highlight "Red Filter" (tag 2), then Escape.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    // Emptied, so that a step found at the end could only come from the dismissed menu.
    t.c.undo()->removeAllActions();
    drive(4, Qt::Key_Escape, &previewed);
    // The preview had really changed the mix and the switch, so the checks below test a withdrawal
    // and not a menu that did nothing.
    EXPECT_EQ(previewed, (QList<double>{1, 0, 0, 1}));
    EXPECT_EQ(t.adjustment()->red(), 0.299);
    EXPECT_EQ(t.adjustment()->green(), 0.587);
    EXPECT_EQ(t.adjustment()->blue(), 0.114);
    EXPECT_FALSE(t.adjustment()->applied());
    // The slider has to go back along with the adjustment, or it would show a mix that is no
    // longer in force.
    EXPECT_NEAR(t.panel->greenSlider()->doubleValue(), 0.587, 1e-6);
    EXPECT_FALSE(t.c.undo()->canUndo());
}

namespace {

/// The image view's report of a pick at `point` of an image of `size`.
void postPick(NSWindow* window, CGPoint point, CGSize size)
{
    // The window goes along as the sender; point and size lie one level down, inside the pixelInfo
    // map, and the panel has to work out the relative centre from them.
    NSNotificationCenter::defaultCenter().postNotificationName(
        kPickerToolCoordinatePickedNotification, window,
        {{QStringLiteral("pixelInfo"),
          QVariantMap{{QStringLiteral("transformedImagePoint"), QVariant::fromValue(point)},
                      {QStringLiteral("masterImageSize"), QVariant::fromValue(size)}}}});
    turnMainQueue();
}

/// The image view ending the pick at the mouse-up.
void postPickEnded(NSWindow* window)
{
    // Carries no point, so the centre that is committed is the one from the last pick.
    NSNotificationCenter::defaultCenter().postNotificationName(kPickerToolEndedNotification, window);
    turnMainQueue();
}

// The values a pick can touch, taken together so that one comparison covers them and a leftover in
// any of them shows. The comparison is exact.
struct VignetteState {
    CGPoint center;
    double amount, radius;
    bool applied;
    friend bool operator==(const VignetteState&, const VignetteState&) = default;
};

// Copies the values out, since the adjustment itself goes on changing during the test.
VignetteState stateOf(const VignetteAdjustment& v) { return {v.center(), v.amount(), v.radius(), v.applied()}; }

} // namespace

// Plays the part of the image view: the button starts the picker, posted notifications bring the
// points, and a last one ends it. Between start and end the adjustment changes live while the undo
// stack stays empty.
TEST_F(EffectPanels, VignettePickerMovesTheCentreLiveAndCommitsOneStep)
{
    OnePanel<VignetteUIController_Mac, VignetteAdjustment> t;
    const auto v = t.adjustment();
    NSWindow* window = &t.c.window;
    PanelButton* button = t.panel->vignetteCenterPickerButton();
    ASSERT_TRUE(button);
    const auto clickPicker = [&] {
        // The wait comes before the click, so that repeated calls are not taken for a double
        // click.
        QTest::qWait(QApplication::doubleClickInterval() + 50);
        clickControl(button, QPoint(button->width() / 2, button->height() / 2));
    };
    const VignetteState start = stateOf(*v);

    // Amount 0: the preview vignette while picking, then 0.5 and the radius as it was.
    clickPicker();
    EXPECT_TRUE(t.panel->pickerToolStarted());
    EXPECT_EQ(button->state(), NSControlStateValueOn);
    EXPECT_EQ(v->amount(), 0.8);
    EXPECT_EQ(v->radius(), 1.0);
    EXPECT_EQ(t.panel->amountSlider()->doubleValue(), 0) << "the sliders keep the saved values";
    postPick(window, CGPointMake(150, 100), CGSizeMake(600, 400));
    // 150 / 600 = 0.25 and 100 / 400 = 0.25; the next pick moves only across, to 450 / 600 = 0.75.
    // The vertical value is not turned over.
    EXPECT_EQ(v->center(), CGPointMake(0.25, 0.25));
    EXPECT_TRUE(v->applied());
    postPick(window, CGPointMake(450, 100), CGSizeMake(600, 400));
    EXPECT_EQ(v->center(), CGPointMake(0.75, 0.25));
    EXPECT_FALSE(t.c.undo()->canUndo()) << "live picks are no steps";
    postPickEnded(window);
    EXPECT_FALSE(t.panel->pickerToolStarted());
    EXPECT_EQ(button->state(), NSControlStateValueOff);
    // The centre comes from the last pick, the amount has gone from 0 to 0.5 instead of staying at
    // the preview's 0.8, and the radius is back from 1.0 to the saved 0.5.
    EXPECT_EQ(stateOf(*v), (VignetteState{CGPointMake(0.75, 0.25), 0.5, 0.5, true}));
    EXPECT_EQ(t.panel->amountSliderValue()->doubleValue(), 0.5);
    EXPECT_EQ(t.c.undo()->undoActionName(), QStringLiteral("Change Vignette Center"));
    // Counting undoes the step, so the next line sees the state before the picker: both live
    // picks, the amount and the switch go back together.
    EXPECT_EQ(t.undoSteps(), 1);
    EXPECT_EQ(stateOf(*v), start);

    // Already at the preview values: nothing is forced, and they stay.
    v->setAmount(0.8);
    v->setRadius(1.0);
    clickPicker();
    postPick(window, CGPointMake(60, 300), CGSizeMake(600, 400));
    postPickEnded(window);
    // 60 / 600 = 0.1 and 300 / 400 = 0.75. The amount stays at 0.8, since the replacement by 0.5
    // is for a vignette that had none.
    EXPECT_EQ(stateOf(*v), (VignetteState{CGPointMake(0.1, 0.75), 0.8, 1.0, true}));
    t.c.undo()->removeAllActions();
}

// Covers the ways a pick can come to nothing. One panel serves for every case, so whatever a case
// left behind would also show in the next.
TEST_F(EffectPanels, VignettePickerWithoutAUsablePickChangesNothing)
{
    OnePanel<VignetteUIController_Mac, VignetteAdjustment> t;
    const auto v = t.adjustment();
    // Not 0, so that ending the picker has to bring back 0.3 and cannot fall back on the 0.5 given
    // to an empty vignette.
    v->setAmount(0.3);
    v->setCenter(CGPointMake(0.4, 0.6));
    t.panel->setupControls(nullptr);
    NSWindow* window = &t.c.window;
    PanelButton* button = t.panel->vignetteCenterPickerButton();
    const VignetteState start = stateOf(*v);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The saved centre is hit exactly, 240 / 600 = 0.4 and 240 / 400 = 0.6, so that pick changes
    // nothing. The last two would divide by zero or by a NaN if the size were used as it comes.
    const struct {
        const char* label;
        std::function<void()> picks;
    } cases[] = {
        {"no click", [] {}},
        {"the saved centre", [&] { postPick(window, CGPointMake(240, 240), CGSizeMake(600, 400)); }},
        {"an empty image", [&] { postPick(window, CGPointMake(10, 10), CGSizeMake(0, 0)); }},
        {"a damaged size", [&] { postPick(window, CGPointMake(10, 10), CGSizeMake(nan, 400)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QTest::qWait(QApplication::doubleClickInterval() + 50);
        clickControl(button, QPoint(button->width() / 2, button->height() / 2));
        // If the picker had not started, nothing could change and the checks below would pass
        // without testing anything.
        ASSERT_TRUE(t.panel->pickerToolStarted());
        c.picks();
        // Checked before the pick ends, because a centre that is not finite would already reach
        // the adjustment during the live preview.
        EXPECT_TRUE(std::isfinite(v->center().x) && std::isfinite(v->center().y));
        postPickEnded(window);
        // The switch is part of the state, so an adjustment that the preview turned on has to be
        // off again.
        EXPECT_EQ(stateOf(*v), start);
        EXPECT_FALSE(t.c.undo()->canUndo());
    }
    // A second click on the button ends the picker it started.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    // This time no end is posted by the image view; the second click alone has to stop the picker
    // and take the preview back.
    clickControl(button, QPoint(button->width() / 2, button->height() / 2));
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    clickControl(button, QPoint(button->width() / 2, button->height() / 2));
    EXPECT_FALSE(t.panel->pickerToolStarted());
    EXPECT_EQ(button->state(), NSControlStateValueOff);
    EXPECT_EQ(stateOf(*v), start);
}

// The six panels together in the column, for looking at.
TEST_F(EffectPanels, ScreenshotOfThePanels)
{
    // Comes before the column is made, so that a stored order or class list has no say in which
    // panels appear.
    clearColumnDefaults();
    Column c(effectPanelsInfo());
    // Lets the column take in the depth panel, which is one of the six counted below.
    c.column->setCanApplyDepth(true);
    c.window.setFrame(NSMakeRect(100, 40, 300, 900), true);
    // Sized by hand to fill the enlarged window, before any panel is added.
    c.column->adjustmentView()->setFrame(c.window.contentView()->bounds());
    for (const AdjustmentPtr& adjustment :
         QList<AdjustmentPtr>{std::make_shared<DepthAdjustment>(), std::make_shared<BlackAndWhiteAdjustment>(),
                              std::make_shared<ChannelMixerAdjustment>(), std::make_shared<ChromaticAberrationAdjustment>(),
                              std::make_shared<VignetteAdjustment>(), std::make_shared<PerspectiveAdjustment>()}) {
        // Added one at a time with a turn of the main queue after each, so that work queued by one
        // addition is done before the next.
        c.column->addAdjustmentIfNotPresent(adjustment);
        turnMainQueue();
    }
    // Time for the panels to settle in the window before they are checked and drawn.
    QTest::qWait(500);
    turnMainQueue();
    // One panel for each adjustment added, so the column has neither dropped one nor brought in
    // any of its own.
    EXPECT_EQ(c.column->adjustmentUIControllers().size(), 6);
    for (const auto& panel : c.column->adjustmentUIControllers())
        EXPECT_TRUE(panel->adjustmentView() && panel->adjustmentView()->isVisible()) << panel->className().toStdString();
    c.window.grab().save(QStringLiteral("/tmp/effect-panels.png"));
}
