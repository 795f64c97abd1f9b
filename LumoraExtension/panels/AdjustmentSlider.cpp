#include "LumoraExtension/panels/AdjustmentSlider.h"

#include "LumoraExtension/panels/ParameterSteps.h"
#include "platform/appkit/NSEvent.h"
#include "platform/foundation/NSNotificationCenter.h"

#include <QPointer>

AdjustmentSlider::AdjustmentSlider(const NSRect& frame) : CustomSlider(frame) {}
AdjustmentSlider::~AdjustmentSlider() = default;

void AdjustmentSlider::setActionHandler(std::weak_ptr<void> owner, std::function<void()> handler)
{
    m_owner = std::move(owner);
    m_handler = std::move(handler);
}

void AdjustmentSlider::invokeAction()
{
    if (!m_handler)
        return;
    // A panel that went away (its column ended the edit) takes no more actions.
    const std::shared_ptr<void> owner = m_owner.lock();
    if (!owner)
        return;
    const std::function<void()> handler = m_handler; // the handler may replace itself
    handler();
}

void AdjustmentSlider::postInteractive(const QString& name)
{
    NSNotificationCenter::defaultCenter().postNotificationName(name, window());
}

double AdjustmentSlider::valueAtEvent(const NSEvent& event) const
{
    return sliderCell()->valueForPoint(convertPointFromView(event.locationInWindow(), nullptr));
}

void AdjustmentSlider::trackTo(const NSEvent& event)
{
    if (!isEnabled())
        return;
    const double before = doubleValue();
    setDoubleValue(valueAtEvent(event));
    if (isContinuous() && doubleValue() != before)
        invokeAction();
}

void AdjustmentSlider::mouseDown(NSEvent* event)
{
    if (!event)
        return;
    QPointer<AdjustmentSlider> self(this);
    if (event->clickCount() == 2) {
        // Qt reports the second press as a plain press first: close the gesture it opened
        // (it moved nothing), then reset. The release that follows has nothing left to do.
        if (m_tracking) {
            m_tracking = false;
            setHighlighted(false);
            m_sliderState = 2;
            postInteractive(kExitingInteractiveModeNotification);
            if (!self)
                return;
            invokeAction();
            if (!self)
                return;
        }
        reset();
        return;
    }
    m_optionAtPress = ((event->modifierFlags() | NSEvent::currentModifierFlags()) & NSEventModifierFlagOption) != 0;
    postInteractive(kEnteringInteractiveModeNotification);
    if (!self)
        return;
    m_sliderState = 0;
    invokeAction();
    if (!self)
        return;
    m_sliderState = 1;
    m_tracking = true;
    setHighlighted(isEnabled());
    trackTo(*event); // the knob jumps to the press
}

void AdjustmentSlider::mouseDragged(NSEvent* event)
{
    if (m_tracking && event)
        trackTo(*event);
}

void AdjustmentSlider::mouseUp(NSEvent* event)
{
    if (!m_tracking)
        return; // the release after a double-click reset
    QPointer<AdjustmentSlider> self(this);
    if (event && isEnabled())
        setDoubleValue(valueAtEvent(*event));
    m_tracking = false;
    setHighlighted(false);
    m_sliderState = 2;
    if (m_optionAtPress)
        setDoubleValue(defaultValue());
    postInteractive(kExitingInteractiveModeNotification);
    if (!self)
        return;
    invokeAction();
}

void AdjustmentSlider::reset()
{
    QPointer<AdjustmentSlider> self(this);
    m_sliderState = 0;
    invokeAction();
    if (!self)
        return;
    m_sliderState = 2;
    setDoubleValue(defaultValue());
    invokeAction();
}

void AdjustmentSlider::forceValue(double value)
{
    if (double(floatValue()) == double(float(value)))
        return;
    QPointer<AdjustmentSlider> self(this);
    m_sliderState = 0;
    invokeAction();
    if (!self)
        return;
    setDoubleValue(value);
    m_sliderState = 2;
    invokeAction();
    if (self)
        m_sliderState = 0;
}

void AdjustmentSlider::takeFloatValueFrom(const NSControl* sender)
{
    if (sender)
        forceValue(sender->doubleValue());
}

bool AdjustmentSlider::performAction(SEL action, NSObject* sender)
{
    if (action == SEL("reset")) {
        reset();
        return true;
    }
    if (action == SEL("takeFloatValueFrom:")) {
        takeFloatValueFrom(dynamic_cast<const NSControl*>(sender));
        return true;
    }
    return CustomSlider::performAction(action, sender);
}

bool AdjustmentSlider::respondsToSelector(SEL selector) const
{
    return selector == SEL("reset") || selector == SEL("takeFloatValueFrom:") || CustomSlider::respondsToSelector(selector);
}

void AdjustmentSlider::keyDown(NSEvent* event)
{
    if (!event || !isEnabled()) {
        CustomSlider::keyDown(event);
        return;
    }
    const double range = maxValue() - minValue();
    const double step = parameterStepForRange(range);
    const double large = step * parameterLargeStepFactor(range);
    double target = doubleValue();
    switch (event->keyCode()) {
    case kVK_UpArrow:
    case kVK_RightArrow: target = parameterSteppedValue(target, step); break;
    case kVK_DownArrow:
    case kVK_LeftArrow: target = parameterSteppedValue(target, -step); break;
    case kVK_PageUp: target = parameterSteppedValue(target, large); break;
    case kVK_PageDown: target = parameterSteppedValue(target, -large); break;
    case kVK_Home: target = minValue(); break;
    case kVK_End: target = maxValue(); break;
    default: CustomSlider::keyDown(event); return;
    }
    QPointer<AdjustmentSlider> self(this);
    if (!m_keyGesture) {
        m_keyGesture = true;
        m_sliderState = 0;
        invokeAction();
        if (!self)
            return;
        setDoubleValue(target);
        return;
    }
    const double before = doubleValue();
    setDoubleValue(target);
    m_sliderState = 1;
    if (doubleValue() != before)
        invokeAction();
}

void AdjustmentSlider::keyUp(NSEvent* event)
{
    if (!m_keyGesture) {
        CustomSlider::keyUp(event);
        return;
    }
    m_keyGesture = false;
    m_sliderState = 2;
    invokeAction();
}
