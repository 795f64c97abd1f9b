#pragma once

#include "platform/appkit/NSResponder.h"
#include "platform/foundation/NSGeometry.h"

#include <QPointer>
#include <functional>
#include <memory>

class NSEvent;
class NSGestureRecognizer;
class NSView;

enum NSGestureRecognizerState : long {
    NSGestureRecognizerStatePossible = 0,
    NSGestureRecognizerStateBegan = 1,
    NSGestureRecognizerStateChanged = 2,
    NSGestureRecognizerStateEnded = 3,
    NSGestureRecognizerStateCancelled = 4,
    NSGestureRecognizerStateFailed = 5,
    NSGestureRecognizerStateRecognized = NSGestureRecognizerStateEnded,
};

/// Every method is optional; the defaults answer as a recognizer without a delegate.
class NSGestureRecognizerDelegate {
public:
    virtual ~NSGestureRecognizerDelegate() = default;
    /// Asked with the event that would start a gesture; NO makes the recognizer fail it.
    virtual bool gestureRecognizerShouldAttemptToRecognizeWithEvent(NSGestureRecognizer*, NSEvent*) { return true; }
    virtual bool gestureRecognizerShouldBegin(NSGestureRecognizer*) { return true; }
    /// Whether two recognizers may be active at once; either delegate saying YES is enough.
    virtual bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(NSGestureRecognizer*,
                                                                                     NSGestureRecognizer*)
    {
        return false;
    }
    virtual bool gestureRecognizerShouldRequireFailureOfGestureRecognizer(NSGestureRecognizer*, NSGestureRecognizer*)
    {
        return false;
    }
};

/// Recognizes a gesture in the events of its view and the view's subviews. It sees each event
/// before the view does and the view still gets it. The action goes to the target as a
/// responder action with the recognizer as sender (a null target: up the view's responder
/// chain), and to the handler, if any, on every state change the gesture reports.
class NSGestureRecognizer : public NSObject {
public:
    NSGestureRecognizer(NSResponder* target = nullptr, SEL action = {});
    ~NSGestureRecognizer() override;

    NSGestureRecognizerState state() const { return m_state; }
    bool isEnabled() const { return m_enabled; }
    /// Disabling a recognizer in the middle of a gesture cancels it.
    void setEnabled(bool enabled);
    NSView* view() const;
    NSGestureRecognizerDelegate* delegate() const { return m_delegate; }
    void setDelegate(NSGestureRecognizerDelegate* delegate) { m_delegate = delegate; }
    void setTarget(NSResponder* target) { m_target = target; }
    SEL action() const { return m_action; }
    void setAction(SEL action) { m_action = action; }
    using Handler = std::function<void(NSGestureRecognizer*)>;
    void setHandler(Handler handler) { m_handler = std::move(handler); }

    /// Where the last event of the gesture happened, in `view`'s coordinates (nullptr: the
    /// window's base coordinates).
    NSPoint locationInView(const NSView* view) const;

    /// Feeds `event` to the recognizers of `view` and its superviews, innermost first.
    static void deliverEvent(NSView* view, NSEvent* event);

    // Internal, kept by NSView::addGestureRecognizer.
    void setView(NSView* view);

protected:
    virtual void handleEvent(NSEvent* event) = 0;
    /// Back to Possible with the gesture's own state cleared.
    virtual void reset() {}
    /// Whether the gesture may start now: the delegate agrees and no other active
    /// recognizer excludes it.
    bool mayBegin();
    bool shouldAttempt(NSEvent* event);
    void setState(NSGestureRecognizerState state);
    NSPoint m_location; // base coordinates of the last event

private:
    bool canBeActiveWith(NSGestureRecognizer* other);

    NSGestureRecognizerState m_state = NSGestureRecognizerStatePossible;
    bool m_enabled = true;
    QPointer<NSView> m_view;
    NSGestureRecognizerDelegate* m_delegate = nullptr;
    NSWeakResponder m_target;
    SEL m_action;
    Handler m_handler;
};
using NSGestureRecognizerPtr = std::shared_ptr<NSGestureRecognizer>;

/// Clicks of the primary button; recognized on the release of the required click.
class NSClickGestureRecognizer : public NSGestureRecognizer {
    LM_OBJECT(NSClickGestureRecognizer)
public:
    using NSGestureRecognizer::NSGestureRecognizer;
    long numberOfClicksRequired() const { return m_clicksRequired; }
    void setNumberOfClicksRequired(long clicks) { m_clicksRequired = qMax(1L, clicks); }

protected:
    void handleEvent(NSEvent* event) override;
    void reset() override { m_downClicks = 0; }

private:
    long m_clicksRequired = 1;
    int m_downClicks = 0;
    NSPoint m_downLocation;
};

/// A drag of the primary button: began on the first move, changed on each later one, ended
/// at the release.
class NSPanGestureRecognizer : public NSGestureRecognizer {
    LM_OBJECT(NSPanGestureRecognizer)
public:
    using NSGestureRecognizer::NSGestureRecognizer;
    /// The pointer's movement since the gesture started, in `view`'s coordinates.
    NSPoint translationInView(const NSView* view) const;
    void setTranslation(const NSPoint& translation, const NSView* view);

protected:
    void handleEvent(NSEvent* event) override;
    void reset() override { m_tracking = false; }

private:
    bool m_tracking = false;
    NSPoint m_start; // base coordinates where the translation is zero
};

/// A touchpad pinch: magnification accumulates from 0 over the gesture.
class NSMagnificationGestureRecognizer : public NSGestureRecognizer {
    LM_OBJECT(NSMagnificationGestureRecognizer)
public:
    using NSGestureRecognizer::NSGestureRecognizer;
    double magnification() const { return m_magnification; }
    void setMagnification(double magnification) { m_magnification = magnification; }

protected:
    void handleEvent(NSEvent* event) override;

private:
    double m_magnification = 0;
};
