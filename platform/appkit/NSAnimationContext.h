#pragma once

#include "platform/display/CAMediaTimingFunction.h"

#include <QVariant>
#include <functional>
#include <memory>

/// The settings of an animation group: changes made through animators while a group is open
/// animate with its duration and timing, and its completion handler runs when the last of
/// them has ended. Outside any group animators take 0.25 seconds; a duration of 0 applies
/// changes at once. Groups nest; each has its own settings. Main thread only.
class NSAnimationContext {
public:
    /// Opens a group, runs `changes` with its context, closes it.
    static void runAnimationGroup(const std::function<void(NSAnimationContext&)>& changes,
                                  std::function<void()> completionHandler = {});
    static void beginGrouping();
    static void endGrouping();
    /// The innermost open group, or the context of changes made outside any.
    static NSAnimationContext& currentContext();
    static bool isInsideGroup();

    double duration() const { return m_duration; }
    void setDuration(double seconds) { m_duration = seconds; }
    /// Null: ease-in-ease-out for animators.
    CAMediaTimingFunctionPtr timingFunction() const { return m_timingFunction; }
    void setTimingFunction(const CAMediaTimingFunctionPtr& function) { m_timingFunction = function; }
    /// Whether layer-backed views animate their layers' implicit changes inside the group.
    bool allowsImplicitAnimation() const { return m_allowsImplicitAnimation; }
    void setAllowsImplicitAnimation(bool allows) { m_allowsImplicitAnimation = allows; }
    void setCompletionHandler(std::function<void()> handler);

    /// What animators do for one property: calls `apply` with values from `from` to `to` over
    /// the current context's duration (or `duration` when given above 0) on the animation clock,
    /// ending with `to`. A newer change of the same `key` of the same `owner` replaces a running
    /// one. `apply` must itself check that its object still lives (capture a QPointer or a
    /// weak pointer). Values that do not interpolate (booleans, strings) are applied at once.
    static void animate(const void* owner, const QString& key, const QVariant& from, const QVariant& to,
                        std::function<void(const QVariant&)> apply, double duration = 0,
                        const CAMediaTimingFunctionPtr& timing = nullptr);
    /// Stops the running change of `key` of `owner`, if there is one, as a newer change would.
    static void cancelAnimation(const void* owner, const QString& key);

    struct Group;

private:
    double m_duration = 0.25;
    CAMediaTimingFunctionPtr m_timingFunction;
    bool m_allowsImplicitAnimation = false;
    std::shared_ptr<Group> m_group;
    friend struct NSAnimationContextStack;
};
