#pragma once

#include "platform/display/CAAnimation.h"


// Shared by the layer and the animation sources: the state of one added animation.

/// Fires the owner's function when the last holder lets go: a transaction's completion block.
struct CACompletionGroup {
    std::function<void()> block;
    ~CACompletionGroup()
    {
        if (block)
            block();
    }
};

struct CALayer::RunningAnimation {
    CALayer* layer = nullptr;
    QString key;
    CAAnimationPtr animation;
    std::shared_ptr<CACompletionGroup> group;
    double beginTime = 0; // on the animation clock, from the start
    bool started = false;
    bool ended = false; // kept after its end because it is not removed on completion

    /// The timed fraction shown now.
    double progress() const;
};

namespace CATransactionPrivate {
/// Registers an animation to start when the outermost transaction commits, in the current
/// transaction's completion group.
void enqueue(const std::shared_ptr<CALayer::RunningAnimation>& animation);
/// Starts an animation now (reports didStart).
void start(const std::shared_ptr<CALayer::RunningAnimation>& animation);
} // namespace CATransactionPrivate
