#include "platform/appkit/NSGestureRecognizer.h"

#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSView.h"

#include <cmath>

namespace {

// Recognizers between Began and their end, to ask about simultaneous recognition.
QList<NSGestureRecognizer*>& activeRecognizers()
{
    static QList<NSGestureRecognizer*> list;
    return list;
}

bool isActive(NSGestureRecognizerState state)
{
    return state == NSGestureRecognizerStateBegan || state == NSGestureRecognizerStateChanged;
}

// A click that moves further than this is a drag.
constexpr double kClickSlop = 4;

} // namespace

NSGestureRecognizer::NSGestureRecognizer(NSResponder* target, SEL action) : m_target(target), m_action(action) {}

NSGestureRecognizer::~NSGestureRecognizer() { activeRecognizers().removeAll(this); }

NSView* NSGestureRecognizer::view() const { return m_view; }

void NSGestureRecognizer::setView(NSView* view)
{
    if (isActive(m_state))
        setState(NSGestureRecognizerStateCancelled);
    m_view = view;
}

void NSGestureRecognizer::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    if (!enabled && isActive(m_state))
        setState(NSGestureRecognizerStateCancelled);
}

NSPoint NSGestureRecognizer::locationInView(const NSView* view) const
{
    if (!view)
        return m_location;
    return view->convertPointFromView(m_location, nullptr);
}

bool NSGestureRecognizer::shouldAttempt(NSEvent* event)
{
    return !m_delegate || m_delegate->gestureRecognizerShouldAttemptToRecognizeWithEvent(this, event);
}

bool NSGestureRecognizer::canBeActiveWith(NSGestureRecognizer* other)
{
    const auto simultaneous = [](NSGestureRecognizer* a, NSGestureRecognizer* b) {
        return a->m_delegate && a->m_delegate->gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(a, b);
    };
    return simultaneous(this, other) || simultaneous(other, this);
}

bool NSGestureRecognizer::mayBegin()
{
    if (m_delegate && !m_delegate->gestureRecognizerShouldBegin(this))
        return false;
    for (NSGestureRecognizer* other : activeRecognizers())
        if (other != this && !canBeActiveWith(other))
            return false;
    return true;
}

void NSGestureRecognizer::setState(NSGestureRecognizerState state)
{
    m_state = state;
    if (isActive(state)) {
        if (!activeRecognizers().contains(this))
            activeRecognizers().append(this);
    } else {
        activeRecognizers().removeAll(this);
    }
    if (state == NSGestureRecognizerStateFailed || state == NSGestureRecognizerStatePossible)
        return;
    // The action may delete the view and its recognizers: keep this one alive meanwhile.
    std::shared_ptr<NSObject> keep = weak_from_this().lock();
    if (m_handler)
        m_handler(this);
    if (m_action) {
        if (NSResponder* target = m_target.get())
            target->performAction(m_action, this);
        else if (!m_target.isDeleted() && m_view)
            m_view->tryToPerform(m_action, this);
    }
}

void NSGestureRecognizer::deliverEvent(NSView* view, NSEvent* event)
{
    if (!event)
        return;
    QList<NSGestureRecognizerPtr> recognizers;
    for (NSView* v = view; v; v = v->superview())
        recognizers += v->gestureRecognizers();
    for (const NSGestureRecognizerPtr& recognizer : recognizers) {
        if (!recognizer->m_enabled || !recognizer->m_view)
            continue;
        // A finished gesture starts over with the next event.
        const NSGestureRecognizerState s = recognizer->m_state;
        if (s == NSGestureRecognizerStateEnded || s == NSGestureRecognizerStateCancelled
            || (s == NSGestureRecognizerStateFailed
                && (event->type() == NSEventTypeLeftMouseDown
                    || (event->type() == NSEventTypeMagnify && event->phase() == NSEventPhaseBegan)))) {
            recognizer->m_state = NSGestureRecognizerStatePossible;
            recognizer->reset();
        }
        if (recognizer->m_state == NSGestureRecognizerStateFailed)
            continue;
        recognizer->m_location = event->locationInWindow();
        recognizer->handleEvent(event);
    }
}

// Clicks --------------------------------------------------------------------------------------------------

void NSClickGestureRecognizer::handleEvent(NSEvent* event)
{
    switch (event->type()) {
    case NSEventTypeLeftMouseDown:
        if (!shouldAttempt(event)) {
            setState(NSGestureRecognizerStateFailed);
            return;
        }
        m_downClicks = event->clickCount();
        m_downLocation = event->locationInWindow();
        break;
    case NSEventTypeLeftMouseDragged:
        if (std::hypot(event->locationInWindow().x - m_downLocation.x, event->locationInWindow().y - m_downLocation.y)
            > kClickSlop)
            setState(NSGestureRecognizerStateFailed);
        break;
    case NSEventTypeLeftMouseUp:
        if (m_downClicks >= m_clicksRequired) {
            setState(mayBegin() ? NSGestureRecognizerStateEnded : NSGestureRecognizerStateFailed);
            m_downClicks = 0;
        }
        break;
    default:
        break;
    }
}

// Pans ------------------------------------------------------------------------------------------------------

NSPoint NSPanGestureRecognizer::translationInView(const NSView* view) const
{
    if (!view)
        return {m_location.x - m_start.x, m_location.y - m_start.y};
    const NSPoint now = view->convertPointFromView(m_location, nullptr);
    const NSPoint start = view->convertPointFromView(m_start, nullptr);
    return {now.x - start.x, now.y - start.y};
}

void NSPanGestureRecognizer::setTranslation(const NSPoint& translation, const NSView* view)
{
    // Moves the start so that the present location reads as `translation`.
    NSPoint now = view ? view->convertPointFromView(m_location, nullptr) : m_location;
    const NSPoint start{now.x - translation.x, now.y - translation.y};
    m_start = view ? view->convertPointToView(start, nullptr) : start;
}

void NSPanGestureRecognizer::handleEvent(NSEvent* event)
{
    switch (event->type()) {
    case NSEventTypeLeftMouseDown:
        if (!shouldAttempt(event)) {
            setState(NSGestureRecognizerStateFailed);
            return;
        }
        m_tracking = true;
        m_start = event->locationInWindow();
        break;
    case NSEventTypeLeftMouseDragged:
        if (!m_tracking)
            return;
        if (state() == NSGestureRecognizerStatePossible)
            setState(mayBegin() ? NSGestureRecognizerStateBegan : NSGestureRecognizerStateFailed);
        else
            setState(NSGestureRecognizerStateChanged);
        break;
    case NSEventTypeLeftMouseUp:
        if (state() == NSGestureRecognizerStateBegan || state() == NSGestureRecognizerStateChanged)
            setState(NSGestureRecognizerStateEnded);
        m_tracking = false;
        break;
    default:
        break;
    }
}

// Magnification -------------------------------------------------------------------------------------------

void NSMagnificationGestureRecognizer::handleEvent(NSEvent* event)
{
    if (event->type() != NSEventTypeMagnify)
        return;
    const bool active = state() == NSGestureRecognizerStateBegan || state() == NSGestureRecognizerStateChanged;
    if (event->phase() == NSEventPhaseEnded || event->phase() == NSEventPhaseCancelled) {
        if (active)
            setState(event->phase() == NSEventPhaseEnded ? NSGestureRecognizerStateEnded
                                                         : NSGestureRecognizerStateCancelled);
        return;
    }
    if (!active) {
        // A pinch may arrive without its begin: its first change starts the gesture.
        if (!shouldAttempt(event) || !mayBegin()) {
            setState(NSGestureRecognizerStateFailed);
            return;
        }
        m_magnification = event->magnification();
        setState(NSGestureRecognizerStateBegan);
        return;
    }
    m_magnification += event->magnification();
    setState(NSGestureRecognizerStateChanged);
}
