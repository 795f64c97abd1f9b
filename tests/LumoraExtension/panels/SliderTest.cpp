#include "PanelTestSupport.h"

#include "LumoraExtension/panels/CustomSliderCell.h"
#include "LumoraExtension/panels/InteractiveSlider.h"
#include "LumoraExtension/shell/ThemeManager.h"
#include "platform/appkit/NSEvent.h"
#include "platform/foundation/NSNotificationCenter.h"

#include <QImage>
#include <QKeyEvent>
#include <gtest/gtest.h>

using namespace panels_test;

namespace {

/// A lone slider (−1…1) in a shown window whose action and notifications are logged in order.
struct SliderWindow {
    explicit SliderWindow(AdjustmentSlider* made = nullptr) : window(NSMakeRect(120, 120, 320, 80))
    {
        NSApplication::sharedApplication();
        slider = made ? made : new AdjustmentSlider;
        slider->setFrame(NSMakeRect(20, 30, 200, 20));
        slider->setMinValue(-1);
        slider->setMaxValue(1);
        slider->setDefaultValue(0);
        slider->setDoubleValue(0);
        window.contentView()->addSubview(slider);
        slider->setActionHandler(owner, [this] {
            log << QStringLiteral("%1@%2").arg(slider->sliderState()).arg(slider->doubleValue(), 0, 'f', 2);
        });
        for (const QString& name : {kEnteringInteractiveModeNotification, kExitingInteractiveModeNotification,
                                    kInteractiveSliderStartedNotification, kInteractiveSliderEndedNotification})
            tokens << NSNotificationCenter::defaultCenter().addObserverForName(
                name, nullptr, nullptr, [this](const NSNotification& note) {
                    const bool fromWindow = note.object == &window;
                    log << note.name.section(QLatin1Char(' '), 0, 0) + (fromWindow ? QString() : QStringLiteral("(slider)"));
                });
        window.makeKeyAndOrderFront(nullptr);
        QApplication::setActiveWindow(&window);
        QTest::qWait(30);
    }
    QPoint at(double fraction) const
    {
        // The track spans the slider less half a knob at each end.
        const double knob = slider->sliderCell()->knobThickness();
        const int x = int(knob / 2 + fraction * (slider->width() - knob));
        return slider->mapTo(const_cast<NSWindow*>(&window), QPoint(x, slider->height() / 2));
    }
    void drag(std::initializer_list<double> fractions, Qt::KeyboardModifiers modifiers = {})
    {
        QWindow* handle = window.windowHandle();
        auto it = fractions.begin();
        QTest::mousePress(handle, Qt::LeftButton, modifiers, at(*it));
        for (++it; it != fractions.end(); ++it)
            QTest::mouseMove(handle, at(*it), 10);
        QTest::mouseRelease(handle, Qt::LeftButton, modifiers, at(*std::prev(fractions.end())), 10);
        QTest::qWait(20);
    }
    NSWindow window;
    AdjustmentSlider* slider = nullptr;
    std::shared_ptr<int> owner = std::make_shared<int>(0);
    QStringList log;
    QList<NSObserverToken> tokens;
};

} // namespace

// The bracket every panel relies on: Entering, 0 (old value), 1 for each move, Exiting, 2.
TEST(AdjustmentSlider, DragIsEnteringZeroOnesExitingTwo)
{
    SliderWindow w;
    w.drag({0.5, 0.75, 1.0});
    ASSERT_GE(w.log.size(), 5);
    EXPECT_EQ(w.log.first(), QStringLiteral("Entering"));
    EXPECT_EQ(w.log[1], QStringLiteral("0@0.00"));
    EXPECT_EQ(w.log[w.log.size() - 2], QStringLiteral("Exiting"));
    EXPECT_EQ(w.log.last(), QStringLiteral("2@1.00"));
    for (int i = 2; i < w.log.size() - 2; ++i)
        EXPECT_TRUE(w.log[i].startsWith(QStringLiteral("1@"))) << w.log.join(' ').toStdString();
    EXPECT_TRUE(w.log.contains(QStringLiteral("1@0.50"))) << w.log.join(' ').toStdString();
    EXPECT_DOUBLE_EQ(w.slider->doubleValue(), 1.0);
}

// Option held at the press (through the injectable modifier query) ends at the default; a
// double-click closes the gesture its second press opened and resets without notifications;
// the release that follows sends nothing.
TEST(AdjustmentSlider, OptionClickAndDoubleClickEndAtTheDefault)
{
    {
        SliderWindow w;
        w.slider->setDoubleValue(0.5);
        const auto previous = NSEvent::setModifierFlagsQuery([] { return NSEventModifierFlagOption; });
        w.drag({0.9});
        NSEvent::setModifierFlagsQuery(previous);
        ASSERT_EQ(w.log.size(), 5) << w.log.join(' ').toStdString();
        EXPECT_EQ(w.log[1], QStringLiteral("0@0.50"));
        EXPECT_TRUE(w.log[2].startsWith(QStringLiteral("1@0.")));
        EXPECT_EQ(w.log.mid(3), (QStringList{"Exiting", "2@0.00"})) << w.log.join(' ').toStdString();
    }
    {
        SliderWindow w;
        w.slider->setDoubleValue(0.5);
        const QPoint point = w.at(0.75);
        QTest::mouseDClick(w.window.windowHandle(), Qt::LeftButton, {}, point);
        QTest::qWait(30);
        ASSERT_GE(w.log.size(), 2);
        EXPECT_EQ(w.log.mid(w.log.size() - 2), (QStringList{"0@0.50", "2@0.00"})) << w.log.join(' ').toStdString();
        EXPECT_EQ(w.log.count(QStringLiteral("Entering")), w.log.count(QStringLiteral("Exiting")));
        EXPECT_DOUBLE_EQ(w.slider->doubleValue(), 0.0);
    }
}

TEST(AdjustmentSlider, ForceValueResetAndTitleDoubleClickAreOneChange)
{
    SliderWindow w;
    w.slider->forceValue(0.25);
    EXPECT_EQ(w.log, (QStringList{"0@0.00", "2@0.25"}));
    EXPECT_EQ(w.slider->sliderState(), 0);
    w.log.clear();
    w.slider->forceValue(0.25 + 1e-9); // the same value in single precision
    EXPECT_TRUE(w.log.isEmpty());
    EXPECT_TRUE(w.slider->performAction(SEL("reset"), nullptr));
    EXPECT_EQ(w.log, (QStringList{"0@0.25", "2@0.00"}));
}

// Arrows step by the field's table (0.1 for a range of 2), Page keys by twice that, Home/End go
// to the ends; a press is 0 then 2 on release, a held key repeats with 1.
TEST(AdjustmentSlider, KeysStepAsOneChangePerPress)
{
    SliderWindow w;
    w.window.makeFirstResponder(w.slider);
    QWindow* handle = w.window.windowHandle();
    const struct {
        Qt::Key key;
        double expected;
    } presses[] = {{Qt::Key_Up, 0.1}, {Qt::Key_Right, 0.2}, {Qt::Key_PageUp, 0.4}, {Qt::Key_Down, 0.3},
                   {Qt::Key_PageDown, 0.1}, {Qt::Key_End, 1.0}, {Qt::Key_Home, -1.0}};
    for (const auto& press : presses) {
        w.log.clear();
        const double before = w.slider->doubleValue();
        QTest::keyPress(handle, press.key);
        QTest::keyRelease(handle, press.key);
        QTest::qWait(10);
        EXPECT_NEAR(w.slider->doubleValue(), press.expected, 1e-9) << press.key;
        ASSERT_EQ(w.log.size(), 2) << w.log.join(' ').toStdString();
        EXPECT_EQ(w.log[0], QStringLiteral("0@%1").arg(before, 0, 'f', 2));
        EXPECT_TRUE(w.log[1].startsWith(QStringLiteral("2@")));
    }
    w.log.clear();
    w.slider->setDoubleValue(0);
    QTest::keyPress(handle, Qt::Key_Up);
    for (int i = 0; i < 2; ++i) {
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(w.slider, &repeat);
    }
    QTest::keyRelease(handle, Qt::Key_Up);
    EXPECT_EQ(w.log.first(), QStringLiteral("0@0.00"));
    EXPECT_EQ(w.log.count(QStringLiteral("0@0.00")), 1);
    EXPECT_EQ(w.log.mid(1), (QStringList{"1@0.20", "1@0.30", "2@0.30"})) << w.log.join(' ').toStdString();
}

TEST(AdjustmentSlider, DisabledSlidersDifferBetweenKinds)
{
    {
        SliderWindow w;
        w.slider->setEnabled(false);
        w.drag({0.9});
        EXPECT_EQ(w.log, (QStringList{"Entering", "0@0.00", "Exiting", "2@0.00"})) << "tracking does nothing";
    }
    {
        SliderWindow w(new InteractiveSlider);
        w.drag({0.75});
        EXPECT_EQ(w.log.first(), QStringLiteral("Interactive(slider)"));
        EXPECT_EQ(w.log.last(), QStringLiteral("Interactive(slider)"));
        EXPECT_TRUE(w.log.contains(QStringLiteral("Entering")));
        w.log.clear();
        w.slider->setEnabled(false);
        w.drag({0.25});
        EXPECT_TRUE(w.log.isEmpty()) << w.log.join(' ').toStdString();
    }
}

// The slider no longer reaches a panel that went away.
TEST(AdjustmentSlider, ActionTargetIsHeldWeakly)
{
    SliderWindow w;
    w.owner.reset();
    w.drag({0.75});
    EXPECT_EQ(w.log, (QStringList{"Entering", "Exiting"}));
}

namespace {

// The x where a fill end lands for fraction f on a track of width w at x0 (the drawing rule).
double fillEndX(double f, double w, double x0, bool atMaximum)
{
    double p = f * w - 1.5;
    if (!(w - 3 > p + 3))
        p = w - 3;
    p = std::max(0.0, p);
    if (atMaximum)
        p += 1;
    return std::trunc(x0 + p);
}

QImage render(QWidget* widget)
{
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

// Fill rectangles by the rule, checked against a formula written here, including the value at
// the maximum, the 3-point widening and defaults outside the range; then the fill and knob in
// pixels.
TEST(CustomSliderCell, ValueFillFollowsTheRuleAndShowsInPixels)
{
    SliderWindow w;
    CustomSliderCell* cell = w.slider->customSliderCell();
    ASSERT_TRUE(cell);
    const NSRect track = cell->barRectFlipped(false);
    const double W = track.size.width, x0 = track.origin.x;
    const struct {
        double value, defaultValue;
    } cases[] = {{0.5, 0}, {-0.5, 0}, {1.0, 0}, {0.0, 0}, {0.5, -3}, {0.5, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        SCOPED_TRACE(c.defaultValue);
        w.slider->setDefaultValue(c.defaultValue);
        w.slider->setDoubleValue(c.value);
        const NSRect fill = cell->valueFillRectForTrack(track);
        if (c.value == c.defaultValue) {
            EXPECT_EQ(fill.size.width, 0);
            continue;
        }
        const double fv = (c.value + 1) / 2, fd = (c.defaultValue + 1) / 2;
        const double xv = fillEndX(fv, W, x0, fv == 1.0), xd = fillEndX(fd, W, x0, false);
        EXPECT_DOUBLE_EQ(fill.origin.x, std::min(xv, xd));
        EXPECT_DOUBLE_EQ(fill.size.width, std::min(std::fabs(xv - xd), x0 + W - std::min(xv, xd)));
    }

    // Pixels: at 0.5 the fill between the middle and three quarters has the accent colour,
    // the rest of the track does not, and the knob is a solid accent dot; at the default the
    // track carries no accent at all.
    w.slider->setDefaultValue(0);
    w.slider->setDoubleValue(0.5);
    QImage image = render(w.slider);
    const QColor accent = CustomSlider::accentColor()->qtColor();
    const int y = w.slider->height() / 2;
    auto isAccent = [&](int x) {
        const QColor c = image.pixelColor(x, y);
        return std::abs(c.red() - accent.red()) < 12 && std::abs(c.green() - accent.green()) < 12
            && std::abs(c.blue() - accent.blue()) < 12;
    };
    const double quarter = x0 + W * 0.625;
    EXPECT_TRUE(isAccent(int(quarter))) << "fill between default and value";
    EXPECT_FALSE(isAccent(int(x0 + W * 0.25))) << "no fill left of the default";
    const NSRect knob = cell->knobRectFlipped(false);
    EXPECT_TRUE(isAccent(int(knob.origin.x + knob.size.width / 2))) << "solid knob off the default";
    w.slider->setDoubleValue(0);
    image = render(w.slider);
    int accentPixels = 0;
    for (int x = 0; x < image.width(); ++x)
        accentPixels += isAccent(x);
    EXPECT_EQ(accentPixels, 0) << "standard knob and no fill at the default";
    image.save(QStringLiteral("/tmp/panels-slider.png"));
}
