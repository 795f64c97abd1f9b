#pragma once

#include "platform/display/CALayer.h"
#include "platform/display/CAMediaTimingFunction.h"

#include <cstdint>
#include <functional>

/// Told when an animation starts and stops (not owned; clear it or remove the animation before
/// the delegate goes away).
class CAAnimationDelegate {
public:
    virtual ~CAAnimationDelegate() = default;
    virtual void animationDidStart(CAAnimation&) {}
    /// `finished` is false when the animation was removed before its end.
    virtual void animationDidStop(CAAnimation&, bool /*finished*/) {}
};

/// An animation of a layer. Adding one to a layer adds a copy, so changing an animation after
/// adding it changes nothing that runs. As an action it adds itself under the changed key.
class CAAnimation : public CAAction {
public:
    ~CAAnimation() override = default;

    /// Seconds; 0 takes the transaction's animation duration when added.
    double duration() const { return m_duration; }
    void setDuration(double seconds) { m_duration = seconds; }
    /// Null: the transaction's timing function, else linear.
    CAMediaTimingFunctionPtr timingFunction() const { return m_timingFunction; }
    void setTimingFunction(const CAMediaTimingFunctionPtr& function) { m_timingFunction = function; }
    CAAnimationDelegate* delegate() const { return m_delegate; }
    void setDelegate(CAAnimationDelegate* delegate) { m_delegate = delegate; }
    /// Whether the layer drops the animation at its end; when NO the last value stays shown.
    bool isRemovedOnCompletion() const { return m_removedOnCompletion; }
    void setRemovedOnCompletion(bool removed) { m_removedOnCompletion = removed; }

    virtual CAAnimationPtr copyAnimation() const = 0;
    /// Writes the animated values at `progress` (the timed fraction, 0…1) into a presentation
    /// copy of `model`.
    virtual void applyToPresentation(const CALayer& model, CALayer& presentation, double progress) const = 0;

    void runActionForKey(const QString& key, CALayer& layer, const QVariant& previous) override;

protected:
    void copyTimingTo(CAAnimation& other) const;

private:
    double m_duration = 0;
    CAMediaTimingFunctionPtr m_timingFunction;
    CAAnimationDelegate* m_delegate = nullptr;
    bool m_removedOnCompletion = true;
};

/// An animation of one property, named by key.
class CAPropertyAnimation : public CAAnimation {
public:
    QString keyPath() const { return m_keyPath; }
    void setKeyPath(const QString& keyPath) { m_keyPath = keyPath; }

private:
    QString m_keyPath;
};

/// From one value to another. A missing fromValue is the value before the change (for an
/// action) or the model's value; a missing toValue is the model's current value; byValue
/// completes whichever of the two is missing. Numbers, points, sizes, rectangles, colours and
/// affine transforms interpolate; other values switch at the end.
class CABasicAnimation : public CAPropertyAnimation {
public:
    static std::shared_ptr<CABasicAnimation> animationWithKeyPath(const QString& keyPath);

    QVariant fromValue() const { return m_from; }
    void setFromValue(const QVariant& value) { m_from = value; }
    QVariant toValue() const { return m_to; }
    void setToValue(const QVariant& value) { m_to = value; }
    QVariant byValue() const { return m_by; }
    void setByValue(const QVariant& value) { m_by = value; }

    CAAnimationPtr copyAnimation() const override;
    void applyToPresentation(const CALayer& model, CALayer& presentation, double progress) const override;
    void runActionForKey(const QString& key, CALayer& layer, const QVariant& previous) override;

    /// The value between `from` and `to` at `progress`; invalid when they do not interpolate.
    static QVariant interpolate(const QVariant& from, const QVariant& to, double progress);

private:
    QVariant m_from, m_to, m_by;
};

/// Groups property changes: their actions use its settings, and the animations they add start
/// when the outermost transaction commits. Changes made outside any transaction join an
/// implicit one, committed when the event loop next runs posted events (or at flush()).
/// Settings of an outer transaction hold in nested ones unless these change them.
class CATransaction {
public:
    static void begin();
    static void commit();
    /// Commits the implicit transaction now, if there is one.
    static void flush();
    static bool disableActions();
    static void setDisableActions(bool disable);
    /// Seconds; 0.25 unless set.
    static double animationDuration();
    static void setAnimationDuration(double seconds);
    static CAMediaTimingFunctionPtr animationTimingFunction();
    static void setAnimationTimingFunction(const CAMediaTimingFunctionPtr& function);
    /// Runs once every animation added in this transaction has stopped, or at commit when
    /// none was added.
    static void setCompletionBlock(std::function<void()> block);
};

/// Seconds on the animation clock.
double CACurrentMediaTime();

/// The animation clock is Qt's animation driver. Tests replace it by one that moves only when
/// stepped, in step with DispatchVirtualClock when that is installed.
namespace CAAnimationClock {
void installSteppedClock();
void uninstallSteppedClock();
bool isStepped();
/// Moves the stepped clock on and runs every animation frame that falls due.
void step(double seconds);

/// A timed change that is no layer animation (a view's frame, a window's, a constraint):
/// `frame` gets the timed progress (0…1) on each tick of the same clock, then `done` runs
/// with finished YES after a last frame at 1, or NO when cancelled. Answers a handle for
/// cancel; a duration of 0 or less runs the last frame and `done` at once and answers 0.
using TimerHandle = std::uint64_t;
TimerHandle run(double duration, const CAMediaTimingFunctionPtr& timing, std::function<void(double)> frame,
                std::function<void(bool)> done);
/// Stops a timed change: its `done` runs with NO. Unknown or ended handles do nothing.
void cancel(TimerHandle handle);
} // namespace CAAnimationClock
