#include "platform/appkit/NSAnimationContext.h"

#include "platform/display/CAAnimation.h"

#include <QHash>
#include <vector>

// Runs the completion handler when the last animation of the group, and the group itself,
// let go of it.
struct NSAnimationContext::Group {
    std::function<void()> completion;
    ~Group()
    {
        if (completion)
            completion();
    }
};

struct NSAnimationContextStack {
    std::vector<std::unique_ptr<NSAnimationContext>> open;
    NSAnimationContext outside; // changes made outside any group

    static NSAnimationContextStack& shared()
    {
        static NSAnimationContextStack stack;
        return stack;
    }
};

namespace {


// The running animation per owner and key, so that a newer change replaces it.
QHash<QPair<const void*, QString>, CAAnimationClock::TimerHandle>& running()
{
    static QHash<QPair<const void*, QString>, CAAnimationClock::TimerHandle> table;
    return table;
}

} // namespace

void NSAnimationContext::beginGrouping()
{
    auto context = std::make_unique<NSAnimationContext>();
    context->m_group = std::make_shared<Group>();
    NSAnimationContextStack::shared().open.push_back(std::move(context));
}

void NSAnimationContext::endGrouping()
{
    auto& open = NSAnimationContextStack::shared().open;
    if (open.empty())
        return;
    std::unique_ptr<NSAnimationContext> context = std::move(open.back());
    open.pop_back();
    // Dropping the context lets the handler run once its animations are over (now if none).
}

void NSAnimationContext::runAnimationGroup(const std::function<void(NSAnimationContext&)>& changes,
                                           std::function<void()> completionHandler)
{
    beginGrouping();
    NSAnimationContext& context = currentContext();
    context.setCompletionHandler(std::move(completionHandler));
    if (changes)
        changes(context);
    endGrouping();
}

NSAnimationContext& NSAnimationContext::currentContext()
{
    auto& stack = NSAnimationContextStack::shared();
    return stack.open.empty() ? stack.outside : *stack.open.back();
}

bool NSAnimationContext::isInsideGroup()
{
    return !NSAnimationContextStack::shared().open.empty();
}

void NSAnimationContext::setCompletionHandler(std::function<void()> handler)
{
    if (m_group)
        m_group->completion = std::move(handler);
    else if (handler)
        handler(); // outside a group there is nothing to wait for
}

void NSAnimationContext::cancelAnimation(const void* owner, const QString& key)
{
    if (const auto previous = running().take(QPair<const void*, QString>{owner, key}))
        CAAnimationClock::cancel(previous);
}

void NSAnimationContext::animate(const void* owner, const QString& key, const QVariant& from, const QVariant& to,
                                 std::function<void(const QVariant&)> apply, double duration,
                                 const CAMediaTimingFunctionPtr& timing)
{
    if (!apply)
        return;
    NSAnimationContext& context = currentContext();
    const double seconds = duration > 0 ? duration : context.duration();
    const CAMediaTimingFunctionPtr curve = timing ? timing
        : context.timingFunction()              ? context.timingFunction()
                                                : CAMediaTimingFunction::functionWithName(kCAMediaTimingFunctionEaseInEaseOut);
    const QPair<const void*, QString> slot{owner, key};
    if (const auto previous = running().take(slot))
        CAAnimationClock::cancel(previous);
    const bool interpolates = CABasicAnimation::interpolate(from, to, 0.5).isValid();
    if (!(seconds > 0) || !interpolates) {
        apply(to);
        return;
    }
    std::shared_ptr<Group> group = context.m_group;
    auto handle = std::make_shared<CAAnimationClock::TimerHandle>(0);
    *handle = CAAnimationClock::run(
        seconds, curve,
        [from, to, apply](double progress) { apply(CABasicAnimation::interpolate(from, to, progress)); },
        [slot, handle, group](bool) mutable {
            if (running().value(slot) == *handle)
                running().remove(slot);
            group.reset();
        });
    if (*handle)
        running().insert(slot, *handle);
}
