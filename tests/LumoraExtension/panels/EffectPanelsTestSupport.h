#pragma once

#include "PanelTestSupport.h"

#include "LumoraExtension/model/BlackAndWhiteAdjustment.h"
#include "LumoraExtension/model/ChannelMixerAdjustment.h"
#include "LumoraExtension/model/ChromaticAberrationAdjustment.h"
#include "LumoraExtension/model/DepthAdjustment.h"
#include "LumoraExtension/model/PerspectiveAdjustment.h"
#include "LumoraExtension/model/VignetteAdjustment.h"
#include "LumoraExtension/panels/CustomSliderCell.h"
#include "platform/appkit/NSSegmentedControl.h"
#include "platform/appkit/NSText.h"
#include "platform/appkit/NSTextField.h"

#include <QKeyEvent>
#include <QTimer>
#include <gtest/gtest.h>

namespace effects_test {

using namespace panels_test;

/// The factory list of the named panels ("Depth" for DepthAdjustment and DepthUIController),
/// nothing in the default set.
inline QVariantMap namedPanelsInfo(const QStringList& names)
{
    QVariantMap order, controllers;
    for (int i = 0; i < names.size(); ++i) {
        order.insert(names[i] + QStringLiteral("Adjustment"), i);
        controllers.insert(names[i] + QStringLiteral("Adjustment"), names[i] + QStringLiteral("UIController"));
    }
    return {{QStringLiteral("defaultAdjustmentsArray"), QVariantList{}},
            {QStringLiteral("defaultAdjustmentsOrderDict"), order},
            {QStringLiteral("adjustmentToControllerDict"), controllers}};
}

/// The factory list of the depth, mix, vignette and perspective panels, nothing in the default set.
inline QVariantMap effectPanelsInfo()
{
    return namedPanelsInfo({QStringLiteral("Depth"), QStringLiteral("BlackAndWhite"), QStringLiteral("ChannelMixer"),
                            QStringLiteral("ChromaticAberration"), QStringLiteral("Vignette"),
                            QStringLiteral("Perspective")});
}

inline void clearColumnDefaults()
{
    for (const QString& key : {kDefaultAdjustmentClassListKey, kAdjustmentOrderKey, kHideAdjustmentHelpKey,
                               kSoloAdjustmentModeKey, kAddAdjustmentsToDefaultsAutomaticallyKey})
        NSUserDefaults::standardUserDefaults().removeObjectForKey(key);
    // The first added panel would ask about the default set.
    NSUserDefaults::standardUserDefaults().setBool(true, kAddAdjustmentsToDefaultsHasBeenAskedKey);
    NSUserDefaults::standardUserDefaults().setBool(true, kHideAdjustmentHelpKey);
}

/// A shown column holding one panel of class P over a new adjustment A, switched off, with
/// an empty undo stack: every test starts from a panel a person has just added.
template <typename P, typename A>
struct OnePanel {
    explicit OnePanel(EditModelPtr model = nullptr, bool canApplyDepth = true)
        : c((clearColumnDefaults(), effectPanelsInfo()), std::move(model))
    {
        c.column->setCanApplyDepth(canApplyDepth);
        c.column->addAdjustmentIfNotPresent(std::make_shared<A>());
        turnMainQueue();
        QTest::qWait(450); // the inserted row's slide
        for (const auto& each : c.column->adjustmentUIControllers())
            if (auto* p = dynamic_cast<P*>(each.get()))
                panel = std::static_pointer_cast<P>(each);
        if (panel) {
            panel->adjustment()->setApplied(false);
            if (NSButton* button = panel->appliedButton())
                button->setState(NSControlStateValueOff);
        }
        c.undo()->removeAllActions();
        turnMainQueue();
    }
    std::shared_ptr<A> adjustment() const { return panel ? std::dynamic_pointer_cast<A>(panel->adjustment()) : nullptr; }
    int undoSteps()
    {
        int steps = 0;
        while (c.undo()->canUndo() && steps < 50) {
            c.undo()->undo();
            turnMainQueue();
            ++steps;
        }
        return steps;
    }

    Column c;
    std::shared_ptr<P> panel;
};

/// Where a slider shows `value`, in its window.
inline QPoint sliderPoint(AdjustmentSlider* slider, double value)
{
    const double knob = slider->sliderCell()->knobThickness();
    const double fraction = (value - slider->minValue()) / (slider->maxValue() - slider->minValue());
    return slider->mapTo(slider->window(), QPoint(int(knob / 2 + fraction * (slider->width() - knob)), slider->height() / 2));
}

/// Presses at the knob and drags through the window system to `to`.
inline void dragSlider(AdjustmentSlider* slider, double to)
{
    QWindow* handle = slider->window()->windowHandle();
    const double from = slider->doubleValue();
    QTest::mousePress(handle, Qt::LeftButton, {}, sliderPoint(slider, from));
    QTest::mouseMove(handle, sliderPoint(slider, (from + to) / 2), 10);
    QTest::mouseMove(handle, sliderPoint(slider, to), 10);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, sliderPoint(slider, to), 10);
    turnMainQueue();
}

/// Types `text` into a numeric field and presses Return, as at the keyboard.
inline void typeIntoField(NSTextField* field, const QString& text)
{
    NSTextField::ensureFieldEditorMaker();
    // Keys go to the active window only.
    if (QApplication::activeWindow() != field->window())
        QApplication::setActiveWindow(field->window());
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

/// A click on a control that tracks the mouse in a loop of its own: the release comes from
/// inside that loop.
inline void clickControl(QWidget* control, QPoint local)
{
    QPointer<QWidget> target(control);
    QTimer::singleShot(0, [target, local] {
        if (target)
            QTest::mouseRelease(target, Qt::LeftButton, {}, local);
    });
    QTest::mousePress(control, Qt::LeftButton, {}, local);
    QTest::qWait(1);
    turnMainQueue();
}

/// A click in the middle of one segment of a segmented control.
inline void clickSegment(NSSegmentedControl* control, int segment)
{
    const NSRect rect = control->rectForSegment(segment);
    clickControl(control, QPoint(int(rect.origin.x + rect.size.width / 2), control->height() / 2));
}

/// One arrow key on the slider, which takes the focus first.
inline void pressKey(AdjustmentSlider* slider, Qt::Key key)
{
    slider->window()->makeFirstResponder(slider);
    QWindow* handle = slider->window()->windowHandle();
    QTest::keyPress(handle, key);
    QTest::keyRelease(handle, key);
    QTest::qWait(10);
    turnMainQueue();
}

} // namespace effects_test
