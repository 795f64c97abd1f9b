#pragma once

#include "PanelTestSupport.h"

#include "LumoraExtension/panels/SliderRowsUIController.h"
#include "LumoraExtension/workspace/EditController.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSSliderCell.h"
#include "platform/appkit/NSText.h"
#include "platform/coreimage/CIRAWFilter.h"
#include "platform/coreimage/CIVector.h"

#include <QKeyEvent>
#include <gtest/gtest.h>
#include <QMenu>
#include <QTimer>
#include "platform/appkit/NSPopUpButton.h"

namespace panels_test {

/// A RAW filter stand-in with a chosen as-shot balance; a neutral location sets the
/// temperature and tint a pick there would read.
class FakeNeutralFilter : public CIFilter {
public:
    FakeNeutralFilter(QVariant temperature, QVariant tint)
        : asShotTemperature(temperature)
        , asShotTint(tint)
    {
        setDefaults();
    }
    void setDefaults() override
    {
        temperature = asShotTemperature;
        tint = asShotTint;
    }
    bool setValue(const QVariant& value, const QString& key, NSError* = nullptr) override
    {
        if (key == kCIInputNeutralTemperatureKey)
            temperature = value;
        else if (key == kCIInputNeutralTintKey)
            tint = value;
        else if (key == kCIInputNeutralLocationKey) {
            locations << value;
            temperature = pickTemperature;
            tint = pickTint;
        } else
            others.insert(key, value);
        return true;
    }
    QVariant valueForKey(const QString& key) override
    {
        if (key == kCIInputNeutralTemperatureKey)
            return temperature;
        if (key == kCIInputNeutralTintKey)
            return tint;
        return others.value(key);
    }
    QVariant asShotTemperature, asShotTint, temperature, tint;
    double pickTemperature = 6100, pickTint = 12;
    QVariantList locations;
    QVariantMap others;
};

/// The factory list of the column with the given panels of this library, all in the default set.
inline QVariantMap panelInfo(const QStringList& adjustmentClasses)
{
    const QHash<QString, QString> panels { { QStringLiteral("WhiteBalanceAdjustment"),
                                               QStringLiteral("WhiteBalanceUIController") },
        { QStringLiteral("ToneAdjustment"), QStringLiteral("ToneUIController") },
        { QStringLiteral("BasicsAdjustment"), QStringLiteral("BasicsUIController") },
        { QStringLiteral("EnhanceAdjustment"), QStringLiteral("EnhanceUIController") },
        { QStringLiteral("SharpenAdjustment"), QStringLiteral("SharpenUIController") } };
    QVariantMap order, controllers;
    QVariantList set;
    for (int i = 0; i < adjustmentClasses.size(); ++i) {
        order.insert(adjustmentClasses[i], i);
        controllers.insert(adjustmentClasses[i], panels.value(adjustmentClasses[i]));
        set << adjustmentClasses[i];
    }
    return { { QStringLiteral("defaultAdjustmentsArray"), set },
        { QStringLiteral("defaultAdjustmentsOrderDict"), order },
        { QStringLiteral("adjustmentToControllerDict"), controllers } };
}

/// Makes `info` the list a new column starts from, whatever an earlier column stored or registered.
inline void useFactoryList(const QVariantMap& info)
{
    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    for (const QString& key : { kDefaultAdjustmentClassListKey, kAdjustmentOrderKey })
        defaults.removeObjectForKey(key);
    defaults.registerDefaults(
        { { kDefaultAdjustmentClassListKey, info.value(QStringLiteral("defaultAdjustmentsArray")) },
            { kAdjustmentOrderKey, info.value(QStringLiteral("defaultAdjustmentsOrderDict")) } });
}

/// Gives back the factory list the other panel suites register, once a suite of these is done.
inline void restoreTestFactoryList()
{
    useFactoryList(testAdjustmentInfo());
}

/// Opens every panel of the column (an earlier test may have left its class collapsed).
inline void discloseAll(AdjustmentUIController& column)
{
    for (const auto& panel : column.adjustmentUIControllers())
        if (panel && panel->adjustment() && !panel->adjustment()->disclosed())
            panel->toggleDisclosure();
    turnMainQueue();
    QTest::qWait(350); // the rows' height change
}

/// The first panel of class T in the column.
template <typename T> T* panelOf(const AdjustmentUIController& column)
{
    for (const auto& panel : column.adjustmentUIControllers())
        if (auto* p = dynamic_cast<T*>(panel.get()))
            return p;
    return nullptr;
}

/// Where the knob of `slider` stands at `value`, in its window's coordinates.
inline QPoint knobAt(NSWindow& window, AdjustmentSlider* slider, double value)
{
    const double knob = slider->sliderCell()->knobThickness();
    const double fraction = (value - slider->minValue()) / (slider->maxValue() - slider->minValue());
    return slider->mapTo(
        &window, QPoint(int(knob / 2 + fraction * (slider->width() - knob)), slider->height() / 2));
}

/// Press on the knob, drag in a few moves to `target`, release.
inline void dragSlider(NSWindow& window, AdjustmentSlider* slider, double target)
{
    QWindow* handle = window.windowHandle();
    const double from = slider->doubleValue();
    QTest::mousePress(handle, Qt::LeftButton, {}, knobAt(window, slider, from));
    for (int i = 1; i <= 4; ++i)
        QTest::mouseMove(handle, knobAt(window, slider, from + (target - from) * i / 4), 10);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, knobAt(window, slider, target), 10);
    turnMainQueue();
}

/// Opens the pop-up, runs `inside` while its menu shows, and returns once it closed.
inline void withMenuOpen(NSPopUpButton* popup, const std::function<void(QMenu*)>& inside)
{
    bool ran = false;
    QTimer::singleShot(150, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ran = menu != nullptr;
        if (menu)
            inside(menu);
        else if (QWidget* open = QApplication::activePopupWidget())
            open->close();
    });
    popup->performClick(nullptr);
    turnMainQueue();
    turnMainQueue();
    EXPECT_TRUE(ran) << "the menu showed";
}

/// Edits the field, types `text` over its contents and presses Return.
inline void typeInField(NSTextField* field, const QString& text)
{
    field->selectText(nullptr);
    QTest::qWait(20);
    if (NSText* editor = field->currentEditor())
        editor->selectAll(nullptr);
    QWidget* focus = QApplication::focusWidget();
    if (!focus)
        return;
    QTest::keyClicks(focus, text);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(focus, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(focus, &release);
    QTest::qWait(260); // the field's deferred steps
    turnMainQueue();
}

/// One press and release of `key` with the slider as first responder.
inline void keyOnSlider(NSWindow& window, AdjustmentSlider* slider, Qt::Key key)
{
    window.makeFirstResponder(slider);
    QTest::keyPress(window.windowHandle(), key);
    QTest::keyRelease(window.windowHandle(), key);
    QTest::qWait(10);
    turnMainQueue();
}

/// Holds Ctrl (the platform's Command) for as long as it lives, as the modifier query reads it.
struct CommandHeld {
    CommandHeld()
    {
        previous
            = NSEvent::setModifierFlagsQuery([] { return NSEventModifierFlags(NSEventModifierFlagCommand); });
    }
    ~CommandHeld() { NSEvent::setModifierFlagsQuery(previous); }
    NSEvent::ModifierFlagsQuery previous;
};

} // namespace panels_test
