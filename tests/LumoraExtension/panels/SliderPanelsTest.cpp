// The tone, basics, enhance, sharpen and white balance rows as a person uses them: each row set
// through its widget (drag, typed value, arrow key), read back through the panel's typed
// adjustment, switched on, undone in one named step; the clamps, the clipped-pixel display the
// tone rows ask for, the resets and the at-default rules.
#include "SliderPanelTestSupport.h"

#include "LumoraExtension/model/EnhanceAdjustment.h"
#include "LumoraExtension/model/WhiteBalanceAdjustment.h"
#include "LumoraExtension/panels/BasicsUIController_Mac.h"
#include "LumoraExtension/panels/EnhanceUIController_Mac.h"
#include "LumoraExtension/panels/SharpenUIController_Mac.h"
#include "LumoraExtension/panels/ToneUIController_Mac.h"
#include "LumoraExtension/panels/WhiteBalanceUIController_Mac.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

using namespace panels_test;

namespace {

enum class Gesture { Drag, Type, Key };

struct RowCase {
    const char* adjustmentClass;
    const char* key;
    Gesture gesture;
    double target; // drag and typed values; ignored for keys (one arrow up)
    const char* undoName;
    int hotPixelsMode; // the multichannel mode Ctrl shows; 0 = the display stays off
    std::function<double(const SingleAdjustmentUIController&)> read;
};

template <typename Panel> const Panel& as(const SingleAdjustmentUIController& panel)
{
    return dynamic_cast<const Panel&>(panel);
}

const QList<RowCase>& rowCases()
{
    static const QList<RowCase> cases {
        { "ToneAdjustment", "exposure", Gesture::Drag, 1.5, "Change Exposure", 1,
            [](auto& p) { return as<ToneUIController_Mac>(p).toneAdjustment()->exposure(); } },
        { "ToneAdjustment", "highlights", Gesture::Type, 0.6, "Change Highlights", 1,
            [](auto& p) { return as<ToneUIController_Mac>(p).toneAdjustment()->highlights(); } },
        { "ToneAdjustment", "shadows", Gesture::Key, 0, "Change Shadows", 2,
            [](auto& p) { return as<ToneUIController_Mac>(p).toneAdjustment()->shadows(); } },
        { "ToneAdjustment", "recovery", Gesture::Drag, 0.5, "Change Recovery", 1,
            [](auto& p) { return as<ToneUIController_Mac>(p).toneAdjustment()->recovery(); } },
        { "BasicsAdjustment", "brightness", Gesture::Type, 1.25, "Change Brightness", 0,
            [](auto& p) { return as<BasicsUIController_Mac>(p).basicsAdjustment()->brightness(); } },
        { "BasicsAdjustment", "contrast", Gesture::Drag, 1.5, "Change Contrast", 0,
            [](auto& p) { return as<BasicsUIController_Mac>(p).basicsAdjustment()->contrast(); } },
        { "BasicsAdjustment", "saturation", Gesture::Key, 0, "Change Saturation", 0,
            [](auto& p) { return as<BasicsUIController_Mac>(p).basicsAdjustment()->saturation(); } },
        { "BasicsAdjustment", "vibrancy", Gesture::Type, -0.4, "Change Vibrancy", 0,
            [](auto& p) { return as<BasicsUIController_Mac>(p).basicsAdjustment()->vibrancy(); } },
        { "EnhanceAdjustment", "definition", Gesture::Drag, 0.6, "Change Definition", 0,
            [](auto& p) { return as<EnhanceUIController_Mac>(p).enhanceAdjustment()->definition(); } },
        { "EnhanceAdjustment", "deepen", Gesture::Type, 0.8, "Change Deepen", 0,
            [](auto& p) { return as<EnhanceUIController_Mac>(p).enhanceAdjustment()->deepen(); } },
        { "EnhanceAdjustment", "lighten", Gesture::Key, 0, "Change Lighten", 0,
            [](auto& p) { return as<EnhanceUIController_Mac>(p).enhanceAdjustment()->lighten(); } },
        { "SharpenAdjustment", "sharpen", Gesture::Drag, 0.7, "Change Sharpen", 0,
            [](auto& p) { return as<SharpenUIController_Mac>(p).sharpenAdjustment()->sharpen(); } },
        { "WhiteBalanceAdjustment", "temperature", Gesture::Type, 6800, "Change Temperature", 0,
            [](auto& p) { return as<WhiteBalanceUIController_Mac>(p).whiteBalanceAdjustment()->temperature(); } },
        { "WhiteBalanceAdjustment", "tint", Gesture::Drag, 40, "Change Tint", 0,
            [](auto& p) { return as<WhiteBalanceUIController_Mac>(p).whiteBalanceAdjustment()->tint(); } },
    };
    return cases;
}

class SliderPanels : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "the panels need X11 (run under xvfb-run)";
        for (const QString& key :
            { kDefaultAdjustmentClassListKey, kAdjustmentOrderKey, kHideAdjustmentHelpKey })
            NSUserDefaults::standardUserDefaults().removeObjectForKey(key);
        NSTextField::ensureFieldEditorMaker();
    }
    void TearDown() override { restoreTestFactoryList(); }

    /// A column showing one panel, set up with an as-shot balance of 5200 K and tint 8.
    std::unique_ptr<Column> columnWith(const QString& adjustmentClass)
    {
        // Each column stores its set; the next one starts from the factory list again.
        useFactoryList(panelInfo({ adjustmentClass }));
        auto c = std::make_unique<Column>(panelInfo({ adjustmentClass }));
        c->column->setEditController(m_editController);
        c->column->_setupControls(std::make_shared<FakeNeutralFilter>(5200.0, 8.0));
        discloseAll(*c->column);
        QTest::qWait(20);
        return c;
    }
    SingleAdjustmentUIController* onlyPanel(const Column& c) const
    {
        return c.column->adjustmentUIControllers().isEmpty()
            ? nullptr
            : c.column->adjustmentUIControllers().first().get();
    }
    static AdjustmentSlider* sliderOf(SingleAdjustmentUIController* panel, const QString& key)
    {
        if (auto* rows = dynamic_cast<SliderRowsUIController*>(panel))
            return rows->slider(key);
        auto* wb = dynamic_cast<WhiteBalanceUIController_Mac*>(panel);
        return key == QLatin1String("tint") ? wb->tintSlider() : wb->temperatureSlider();
    }
    static NSTextField* fieldOf(SingleAdjustmentUIController* panel, const QString& key)
    {
        if (auto* rows = dynamic_cast<SliderRowsUIController*>(panel))
            return rows->field(key);
        auto* wb = dynamic_cast<WhiteBalanceUIController_Mac*>(panel);
        return key == QLatin1String("tint") ? wb->tintSliderValue() : wb->temperatureSliderValue();
    }

    std::shared_ptr<EditController> m_editController = std::make_shared<EditController>();
};

} // namespace

// Every row: the widget sets it, the typed accessor reads it, the adjustment is on, one step
// named by the row undoes it; Ctrl held shows the clipped pixels only for the tone rows, with
// the shadows row on the shadow side (2) and the others on the highlight side (1).
TEST_F(SliderPanels, EveryRowThroughItsWidgetIsOneNamedStep)
{
    for (const RowCase& row : rowCases()) {
        SCOPED_TRACE(row.key);
        const auto c = columnWith(QString::fromLatin1(row.adjustmentClass));
        SingleAdjustmentUIController* panel = onlyPanel(*c);
        ASSERT_TRUE(panel);
        const QString key = QString::fromLatin1(row.key);
        AdjustmentSlider* slider = sliderOf(panel, key);
        NSTextField* field = fieldOf(panel, key);
        ASSERT_TRUE(slider && field);
        ASSERT_TRUE(slider->isVisible());
        const double before = row.read(*panel);
        EXPECT_FALSE(panel->adjustment()->applied());
        {
            CommandHeld ctrl;
            switch (row.gesture) {
            case Gesture::Drag:
                dragSlider(c->window, slider, row.target);
                break;
            case Gesture::Type:
                typeInField(field, QString::number(row.target));
                break;
            case Gesture::Key:
                keyOnSlider(c->window, slider, Qt::Key_Up);
                break;
            }
            if (row.hotPixelsMode) {
                EXPECT_TRUE(m_editController->hotPixelsEnabled());
                EXPECT_EQ(m_editController->hotPixelsMultichannelMode(), row.hotPixelsMode);
            } else {
                EXPECT_FALSE(m_editController->hotPixelsEnabled());
            }
        }
        c->column->_updateHotPixels(0); // Ctrl is up again
        EXPECT_FALSE(m_editController->hotPixelsEnabled());

        const double after = row.read(*panel);
        EXPECT_NE(after, before);
        if (row.gesture == Gesture::Type) {
            EXPECT_DOUBLE_EQ(after, double(float(row.target)));
        } else if (row.gesture == Gesture::Drag) {
            EXPECT_NEAR(after, row.target, (slider->maxValue() - slider->minValue()) * 0.03);
        }
        EXPECT_DOUBLE_EQ(after, double(float(slider->doubleValue())));
        EXPECT_DOUBLE_EQ(field->doubleValue(), slider->doubleValue());
        EXPECT_TRUE(panel->adjustment()->applied());
        EXPECT_EQ(panel->appliedButton()->state(), NSControlStateValueOn);
        EXPECT_EQ(c->undo()->undoActionName(), QString::fromLatin1(row.undoName));

        c->undo()->undo();
        turnMainQueue();
        EXPECT_EQ(row.read(*panel), before);
        EXPECT_FALSE(panel->adjustment()->applied());
        EXPECT_FALSE(c->undo()->canUndo()) << "one step";
    }
}

// Values beyond a row's range (a slider whose range was widened) are stored clamped; the tone
// rows pass anything through.
TEST_F(SliderPanels, RowsClampWhatTheSliderReports)
{
    const struct {
        const char* adjustmentClass;
        const char* key;
        double typed;
        double stored;
    } cases[]
        = { { "BasicsAdjustment", "brightness", 1.7, 1.5 }, { "BasicsAdjustment", "vibrancy", -1.2, -1.0 },
              { "BasicsAdjustment", "contrast", 2.5, 2.0 }, { "EnhanceAdjustment", "definition", 1.3, 1.0 },
              { "SharpenAdjustment", "sharpen", 1.4, 1.0 }, { "ToneAdjustment", "exposure", 5.5, 5.5 } };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.key);
        const auto c = columnWith(QString::fromLatin1(t.adjustmentClass));
        auto* panel = dynamic_cast<SliderRowsUIController*>(onlyPanel(*c));
        ASSERT_TRUE(panel);
        AdjustmentSlider* slider = panel->slider(QString::fromLatin1(t.key));
        slider->setMinValue(-6);
        slider->setMaxValue(6);
        typeInField(panel->field(QString::fromLatin1(t.key)), QString::number(t.typed));
        EXPECT_DOUBLE_EQ(
            panel->adjustment()->valueForKey(QString::fromLatin1(t.key)).toDouble(), double(float(t.stored)));
    }
}

// Reset is one step back to the slider defaults, switched off; at the defaults and off it
// registers nothing. Highlights 1 is a default, 0 is not; Enhance's overlay counts but stays.
TEST_F(SliderPanels, ResetsAndDefaults)
{
    {
        const auto c = columnWith(QStringLiteral("ToneAdjustment"));
        auto* tone = dynamic_cast<ToneUIController_Mac*>(onlyPanel(*c));
        ASSERT_TRUE(tone);
        EXPECT_TRUE(tone->adjustmentIsAtDefaultValues());
        tone->reset();
        EXPECT_FALSE(c->undo()->canUndo()) << "a reset at the defaults registers nothing";
        tone->toneAdjustment()->setHighlights(0);
        EXPECT_FALSE(tone->adjustmentIsAtDefaultValues());
        dragSlider(c->window, tone->slider(QStringLiteral("exposure")), 2);
        tone->reset();
        EXPECT_EQ(c->undo()->undoActionName(), QStringLiteral("Reset Tone"));
        EXPECT_EQ(tone->toneAdjustment()->exposure(), 0.0);
        EXPECT_EQ(tone->toneAdjustment()->highlights(), 1.0);
        EXPECT_FALSE(tone->toneAdjustment()->applied());
        EXPECT_TRUE(tone->adjustmentIsAtDefaultValues());
        EXPECT_TRUE(tone->adjustmentWithDefaultValues(nullptr)->isEqual(tone->toneAdjustment().get()));
        c->undo()->undo();
        EXPECT_EQ(tone->toneAdjustment()->highlights(), 0.0);
        EXPECT_TRUE(tone->toneAdjustment()->applied());
    }
    {
        const auto c = columnWith(QStringLiteral("EnhanceAdjustment"));
        auto* enhance = dynamic_cast<EnhanceUIController_Mac*>(onlyPanel(*c));
        ASSERT_TRUE(enhance);
        enhance->enhanceAdjustment()->setOverlay(0.3);
        EXPECT_FALSE(enhance->adjustmentIsAtDefaultValues());
        typeInField(enhance->field(QStringLiteral("deepen")), QStringLiteral("1"));
        enhance->reset();
        EXPECT_EQ(c->undo()->undoActionName(), QStringLiteral("Reset Enhance"));
        EXPECT_EQ(enhance->enhanceAdjustment()->deepen(), 0.0);
        EXPECT_DOUBLE_EQ(enhance->enhanceAdjustment()->overlay(), 0.3);
        EXPECT_EQ(
            enhance->adjustmentWithDefaultValues(nullptr)->valueForKey(QStringLiteral("overlay")).toDouble(),
            0.0);
    }
}

// Basics and Sharpen: at their slider defaults a reset registers nothing, and switched on
// alone they are still at their defaults (the switch does not count); rows set through their
// fields come back in one named step, off, equal to the panel's default adjustment.
TEST_F(SliderPanels, BasicsAndSharpenResetsAndDefaults)
{
    const struct {
        const char* adjustmentClass;
        QList<std::pair<const char*, double>> typed;
        const char* resetName;
    } cases[] = { { "BasicsAdjustment", { { "brightness", 1.3 }, { "saturation", 0.4 }, { "vibrancy", 0.5 } }, "Reset Basics" },
        { "SharpenAdjustment", { { "sharpen", 0.6 } }, "Reset Sharpen" } };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.adjustmentClass);
        const auto c = columnWith(QString::fromLatin1(t.adjustmentClass));
        auto* panel = dynamic_cast<SliderRowsUIController*>(onlyPanel(*c));
        ASSERT_TRUE(panel);
        const AdjustmentPtr defaults = panel->adjustmentWithDefaultValues(nullptr);
        EXPECT_TRUE(panel->adjustmentIsAtDefaultValues());
        panel->reset();
        EXPECT_FALSE(c->undo()->canUndo()) << "a reset at the defaults registers nothing";

        panel->adjustment()->setApplied(true);
        EXPECT_TRUE(panel->adjustmentIsAtDefaultValues());
        panel->reset();
        EXPECT_FALSE(panel->adjustment()->applied());
        EXPECT_EQ(c->undo()->undoActionName(), QString::fromLatin1(t.resetName)) << "switching off is a change";
        c->undo()->removeAllActions();

        for (const auto& [key, value] : t.typed)
            typeInField(panel->field(QString::fromLatin1(key)), QString::number(value));
        EXPECT_FALSE(panel->adjustmentIsAtDefaultValues());
        panel->reset();
        EXPECT_EQ(c->undo()->undoActionName(), QString::fromLatin1(t.resetName));
        EXPECT_TRUE(panel->adjustmentIsAtDefaultValues());
        EXPECT_FALSE(panel->adjustment()->applied());
        EXPECT_TRUE(defaults->isEqual(panel->adjustment().get()));
        for (const auto& [key, value] : t.typed) {
            const QString k = QString::fromLatin1(key);
            EXPECT_DOUBLE_EQ(panel->slider(k)->doubleValue(), defaults->valueForKey(k).toDouble()) << key;
            EXPECT_DOUBLE_EQ(panel->field(k)->doubleValue(), defaults->valueForKey(k).toDouble()) << key;
        }
        c->undo()->undo();
        turnMainQueue();
        for (const auto& [key, value] : t.typed)
            EXPECT_DOUBLE_EQ(panel->adjustment()->valueForKey(QString::fromLatin1(key)).toDouble(), double(float(value))) << key;
        EXPECT_TRUE(panel->adjustment()->applied());
    }
}

// Ctrl held while shadows move shows the shadow side (mode 2), exposure the highlight side
// (1); releasing Ctrl gives back the earlier display within the 0.5 s poll.
TEST_F(SliderPanels, ClippingKeyFollowsCtrlAndThePollRestores)
{
    const auto c = columnWith(QStringLiteral("ToneAdjustment"));
    auto* tone = dynamic_cast<ToneUIController_Mac*>(onlyPanel(*c));
    ASSERT_TRUE(tone);
    EXPECT_TRUE(c->column->createdHotPixelTimer());
    m_editController->setHotPixelsEnabled(false);
    m_editController->setHotPixelsLuminanceMode(3);
    int overlays = 0;
    const NSObserverToken token = NSNotificationCenter::defaultCenter().addObserverForName(
        kOverlaysChangedNotification, nullptr, nullptr, [&](const NSNotification&) { ++overlays; });

    DispatchVirtualClock::install();
    const struct {
        const char* key;
        int mode;
    } cases[] = { { "shadows", 2 }, { "exposure", 1 } };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.key);
        overlays = 0;
        {
            CommandHeld ctrl;
            keyOnSlider(c->window, tone->slider(QString::fromLatin1(t.key)), Qt::Key_Up);
            EXPECT_TRUE(m_editController->hotPixelsEnabled());
            EXPECT_EQ(m_editController->hotPixelsLuminanceMode(), 0);
            EXPECT_EQ(m_editController->hotPixelsMultichannelMode(), t.mode);
            EXPECT_EQ(overlays, 1);
            DispatchVirtualClock::advance(NSEC_PER_SEC); // still held: the poll leaves it on
            EXPECT_TRUE(m_editController->hotPixelsEnabled());
        }
        DispatchVirtualClock::advance(NSEC_PER_SEC / 2);
        EXPECT_FALSE(m_editController->hotPixelsEnabled());
        EXPECT_EQ(m_editController->hotPixelsLuminanceMode(), 3);
        EXPECT_EQ(m_editController->hotPixelsMultichannelMode(), 0);
        EXPECT_EQ(overlays, 2);
    }
    DispatchVirtualClock::uninstall();
    NSNotificationCenter::defaultCenter().removeObserver(token);
}
