/*
 * Turns key path animations into values over time, groups their start into transactions, and
 * drives them from one clock. A layer's animation joins the innermost transaction, starts when the
 * outermost one commits, and is then advanced by a shared ticker until its duration has passed.
 * Plain timers share that ticker but skip the transactions and begin at once. All of this reads
 * time from one function, so putting in a stepped clock moves animations and timers together under
 * manual control.
 */
#include "platform/display/CAAnimation.h"

#include "platform/display/CALayerPrivate.h"

#include "platform/dispatch/Dispatch.h"

#include <QAbstractAnimation>
#include <QAnimationDriver>
#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

// Animations ---------------------------------------------------------------------------------

void CAAnimation::copyTimingTo(CAAnimation& other) const
{
    // The part of a copy that copyAnimation() in a subclass can't forget: key path and values are
    // the subclass's own job, the shared settings are taken here.
    other.m_duration = m_duration;
    other.m_timingFunction = m_timingFunction;
    other.m_delegate = m_delegate;
    other.m_removedOnCompletion = m_removedOnCompletion;
}

void CAAnimation::runActionForKey(const QString& key, CALayer& layer, const QVariant&)
{
    // The layer gets a copy, so one action object can serve many keys and layers, and changing it
    // later leaves the animations already added as they were.
    layer.addAnimation(copyAnimation(), key);
}

std::shared_ptr<CABasicAnimation> CABasicAnimation::animationWithKeyPath(const QString& keyPath)
{
    auto animation = std::make_shared<CABasicAnimation>();
    animation->setKeyPath(keyPath);
    return animation;
}

CAAnimationPtr CABasicAnimation::copyAnimation() const
{
    auto copy = std::make_shared<CABasicAnimation>();
    copyTimingTo(*copy);
    copy->setKeyPath(keyPath());
    copy->m_from = m_from;
    copy->m_to = m_to;
    copy->m_by = m_by;
    return copy;
}

// Fills the gaps of a reusable action before adding it: an empty key path becomes the key that
// changed, and a missing start value becomes the value before the change. The gaps are filled on
// the copy, so the action itself stays general.
void CABasicAnimation::runActionForKey(const QString& key, CALayer& layer, const QVariant& previous)
{
    auto copy = std::static_pointer_cast<CABasicAnimation>(copyAnimation());
    if (copy->keyPath().isEmpty())
        copy->setKeyPath(key);
    // Once the start is filled in, a by value counts only when no end value is set: previous 50
    // with by 5 runs from 50 to 55, but with an end of 80 it runs from 50 to 80.
    if (!copy->m_from.isValid())
        copy->m_from = previous;
    layer.addAnimation(copy, key);
}

namespace {

// a + (b − a)·t for the value types that interpolate, component by component.
template <typename T, typename F> QVariant mix(const QVariant& a, const QVariant& b, F&& f)
{
    return QVariant::fromValue(f(a.value<T>(), b.value<T>()));
}

// a + b for byValue.
QVariant add(const QVariant& a, const QVariant& b, double sign)
{
    const QMetaType type = a.metaType();
    if (type == QMetaType::fromType<CGPoint>()) {
        const CGPoint p = a.value<CGPoint>(), q = b.value<CGPoint>();
        return QVariant::fromValue(CGPoint{p.x + sign * q.x, p.y + sign * q.y});
    }
    if (type == QMetaType::fromType<CGSize>()) {
        const CGSize p = a.value<CGSize>(), q = b.value<CGSize>();
        return QVariant::fromValue(CGSize{p.width + sign * q.width, p.height + sign * q.height});
    }
    // Anything else is added as a number. When either side doesn't convert, the result is invalid
    // and applyToPresentation() sees the value as still missing.
    bool okA = false, okB = false;
    const double x = a.toDouble(&okA), y = b.toDouble(&okB);
    if (okA && okB)
        return x + sign * y;
    return {};
}

} // namespace

// Blends component by component when both ends have the same type, or as plain numbers: 10 to 20
// at t 0.25 gives 12.5. An invalid result means the pair can't be blended, and the caller then
// switches from one value to the other instead.
QVariant CABasicAnimation::interpolate(const QVariant& from, const QVariant& to, double t)
{
    if (!from.isValid() || !to.isValid())
        return {};
    const QMetaType type = from.metaType();
    const auto lerp = [t](double a, double b) { return a + (b - a) * t; };
    if (type == QMetaType::fromType<CGPoint>() && to.metaType() == type)
        return mix<CGPoint>(from, to, [&](CGPoint a, CGPoint b) { return CGPoint{lerp(a.x, b.x), lerp(a.y, b.y)}; });
    if (type == QMetaType::fromType<CGSize>() && to.metaType() == type)
        return mix<CGSize>(from, to, [&](CGSize a, CGSize b) {
            return CGSize{lerp(a.width, b.width), lerp(a.height, b.height)};
        });
    if (type == QMetaType::fromType<CGRect>() && to.metaType() == type)
        return mix<CGRect>(from, to, [&](CGRect a, CGRect b) {
            return CGRect{{lerp(a.origin.x, b.origin.x), lerp(a.origin.y, b.origin.y)},
                          {lerp(a.size.width, b.size.width), lerp(a.size.height, b.size.height)}};
        });
    if (type == QMetaType::fromType<CGAffineTransform>() && to.metaType() == type)
        return mix<CGAffineTransform>(from, to, [&](CGAffineTransform a, CGAffineTransform b) {
            return CGAffineTransform{lerp(a.a, b.a), lerp(a.b, b.b),   lerp(a.c, b.c),
                                     lerp(a.d, b.d), lerp(a.tx, b.tx), lerp(a.ty, b.ty)};
        });
    if (type == QMetaType::fromType<QColor>() && to.metaType() == type) {
        const QColor a = from.value<QColor>(), b = to.value<QColor>();
        // An invalid colour has no usable components, so the start is held until t reaches 1.
        if (!a.isValid() || !b.isValid())
            return t < 1 ? from : to;
        return QColor::fromRgbF(float(lerp(a.redF(), b.redF())), float(lerp(a.greenF(), b.greenF())),
                                float(lerp(a.blueF(), b.blueF())), float(lerp(a.alphaF(), b.alphaF())));
    }
    // A bool would convert to 0 or 1 and give meaningless fractions, so it is refused here, before
    // the numeric case.
    if (type.id() == QMetaType::Bool || to.metaType().id() == QMetaType::Bool)
        return {};
    bool okA = false, okB = false;
    const double a = from.toDouble(&okA), b = to.toDouble(&okB);
    // A string such as "10" converts to a number too, but text should switch, not count up, so a
    // string start is left out.
    if (okA && okB && type.id() != QMetaType::QString)
        return lerp(a, b);
    return {};
}

// Works out both ends first, then writes the blended value to the presentation layer; the model is
// only read. With a model value of 50: by 5 alone runs 50 to 55, from 10 with by 5 runs 10 to 15,
// to 100 with by 30 runs 70 to 100, and from 10 alone runs 10 to 50.
void CABasicAnimation::applyToPresentation(const CALayer& model, CALayer& presentation, double progress) const
{
    const QString key = keyPath();
    QVariant from = m_from, to = m_to;
    // The start must be settled before the end, because the end may be computed from it.
    if (!from.isValid() && m_by.isValid())
        from = to.isValid() ? add(to, m_by, -1) : model.valueForKey(key);
    if (!to.isValid())
        to = m_by.isValid() && from.isValid() ? add(from, m_by, +1) : model.valueForKey(key);
    if (!from.isValid())
        from = model.valueForKey(key);
    QVariant value = interpolate(from, to, progress);
    // Values that can't be blended hold the start until progress reaches 1, then jump to the end.
    if (!value.isValid())
        value = progress < 1 ? from : to;
    // Keep the property's own value type (opacity is a float, colours stay colours).
    const QVariant current = model.valueForKey(key);
    if (current.isValid() && current.metaType() != value.metaType() && value.canConvert(current.metaType()))
        value.convert(current.metaType());
    presentation.setValueWithoutActions(value, key);
}

// Running animations -------------------------------------------------------------------------

double CALayer::RunningAnimation::progress() const
{
    if (!started)
        return 0;
    const double duration = animation->duration();
    const double t = ended || duration <= 0 ? 1 : std::clamp((CACurrentMediaTime() - beginTime) / duration, 0.0, 1.0);
    return animation->timingFunction() ? animation->timingFunction()->valueAtTime(t) : t;
}

// Every running animation advances from one ticker on Qt's animation clock, which runs only
// while some animation does.
struct CAAnimationTicker : QAbstractAnimation {
    // A timer from CAAnimationClock::run(). The ticker owns it until it finishes or is cancelled,
    // unlike the layer animations, which it only watches through weak pointers.
    struct Timer {
        CAAnimationClock::TimerHandle handle;
        double begin, duration;
        CAMediaTimingFunctionPtr timing;
        std::function<void(double)> frame;
        std::function<void(bool)> done;
    };
    std::vector<std::weak_ptr<CALayer::RunningAnimation>> running;
    std::vector<std::shared_ptr<Timer>> timers;
    CAAnimationClock::TimerHandle nextHandle = 1;

    static CAAnimationTicker& shared()
    {
        static CAAnimationTicker* ticker = new CAAnimationTicker; // lives as long as the process
        return *ticker;
    }

    // A duration of -1 tells Qt the length is undefined, so the ticker runs until tick() stops it.
    int duration() const override { return -1; }
    void updateCurrentTime(int) override { tick(); }

    void add(const std::shared_ptr<CALayer::RunningAnimation>& animation)
    {
        running.push_back(animation);
        wake();
    }

    void wake()
    {
        // Without an application object there is nothing to drive the ticker. The entry stays
        // listed, and the next wake() with an application starts it.
        if (state() != QAbstractAnimation::Running && QCoreApplication::instance())
            start();
    }

    static double timed(const Timer& timer, double t)
    {
        return timer.timing ? timer.timing->valueAtTime(t) : t;
    }

    void finish(std::shared_ptr<Timer> timer, bool finished) // a copy: erasing may drop the last other owner
    {
        // The timer leaves the list before its callbacks run, so a callback that cancels the same
        // handle finds nothing and done is called only once.
        timers.erase(std::remove(timers.begin(), timers.end(), timer), timers.end());
        // A completed timer gets a last frame at time 1, so it lands on its end value even if
        // ticks were far apart. A cancelled one stays where it was.
        if (finished && timer->frame)
            timer->frame(timed(*timer, 1));
        if (timer->done)
            timer->done(finished);
    }

    void tick()
    {
        // One reading serves the whole pass, so entries that began together are judged against the
        // same moment.
        const double now = CACurrentMediaTime();
        // Callbacks may add or remove animations: work on a copy.
        const auto current = running;
        for (const auto& weak : current) {
            const auto animation = weak.lock();
            // Checked at each entry because a callback earlier in this pass may have ended this
            // animation or let go of it.
            if (!animation || animation->ended || !animation->layer)
                continue;
            if (now >= animation->beginTime + animation->animation->duration())
                animation->layer->animationEnded(animation->key, true);
            else
                animation->layer->animationAdvanced(animation->key);
        }
        // Runs on the live list, not the copy, so animations added by callbacks during the pass
        // are kept.
        running.erase(std::remove_if(running.begin(), running.end(),
                                     [](const auto& weak) {
                                         const auto animation = weak.lock();
                                         return !animation || animation->ended;
                                     }),
                      running.end());
        const auto currentTimers = timers;
        for (const auto& timer : currentTimers) {
            if (std::find(timers.begin(), timers.end(), timer) == timers.end())
                continue; // cancelled by an earlier callback
            if (now >= timer->begin + timer->duration)
                finish(timer, true);
            else if (timer->frame)
                timer->frame(timed(*timer, std::clamp((now - timer->begin) / timer->duration, 0.0, 1.0)));
        }
        // Checked after all callbacks, so anything they added keeps the ticker running.
        if (running.empty() && timers.empty())
            stop();
    }
};

// Transactions -------------------------------------------------------------------------------

namespace {

// One open transaction. An empty optional means "not set here, ask the enclosing one"; a timing
// that is set but null is a real choice and hides an outer timing function. Pending animations are
// held weakly, so one dropped before the commit is simply skipped.
struct Frame {
    bool implicit = false;
    std::optional<bool> disableActions;
    std::optional<double> duration;
    std::optional<CAMediaTimingFunctionPtr> timing;
    std::shared_ptr<CACompletionGroup> group = std::make_shared<CACompletionGroup>();
    std::vector<std::weak_ptr<CALayer::RunningAnimation>> pending;
};

std::vector<Frame>& frames()
{
    static std::vector<Frame> stack;
    return stack;
}

bool onMainThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

void commitImplicit();

// Returns the innermost transaction, opening an implicit one if none is open and queuing its
// commit for the event loop. Changes made in one go thus start together. The reference points into
// the stack's vector, so don't keep it across a begin() or commit.
Frame& currentFrame()
{
    auto& stack = frames();
    if (stack.empty()) {
        Frame implicit;
        implicit.implicit = true;
        stack.push_back(std::move(implicit));
        if (QCoreApplication::instance())
            QMetaObject::invokeMethod(QCoreApplication::instance(), [] { commitImplicit(); }, Qt::QueuedConnection);
    }
    return stack.back();
}

// Searches from the innermost transaction outwards, separately for each setting: with a duration
// of 1 outside and only disableActions set inside, the inner one still sees duration 1.
template <typename T> std::optional<T> lookUp(std::optional<T> Frame::*member)
{
    const auto& stack = frames();
    for (auto it = stack.rbegin(); it != stack.rend(); ++it)
        if ((*it).*member)
            return (*it).*member;
    return std::nullopt;
}

void commitTop()
{
    auto& stack = frames();
    if (stack.empty())
        return;
    // Taken off the stack before anything starts, so a delegate that changes layers or opens a
    // transaction from animationDidStart() works on the frames that remain, not on this one.
    Frame frame = std::move(stack.back());
    stack.pop_back();
    if (!stack.empty()) {
        // Nested: its animations start with the outermost commit.
        auto& parent = stack.back().pending;
        parent.insert(parent.end(), frame.pending.begin(), frame.pending.end());
        return; // the frame's group lives on in its animations
    }
    for (const auto& weak : frame.pending)
        if (auto running = weak.lock())
            CATransactionPrivate::start(running);
    // The group fires when the last animation holding it ends (or now, without any).
}

void commitImplicit()
{
    auto& stack = frames();
    // The queued call may come after a flush() has already done the work. It then finds no
    // implicit transaction at the bottom and leaves explicit ones alone.
    if (!stack.empty() && stack.front().implicit) {
        // Explicit transactions left open inside the implicit one are closed with it.
        while (stack.size() > 1)
            commitTop();
        commitTop();
    }
}

} // namespace

void CATransactionPrivate::enqueue(const std::shared_ptr<CALayer::RunningAnimation>& animation)
{
    Frame& frame = currentFrame();
    // The animation shares the group from here on, which keeps the completion block waiting after
    // the frame itself is gone.
    animation->group = frame.group;
    frame.pending.push_back(animation);
}

void CATransactionPrivate::start(const std::shared_ptr<CALayer::RunningAnimation>& animation)
{
    if (animation->started)
        return;
    // Set before the delegate is called, so a repeated start from there returns early and doesn't
    // reset the begin time.
    animation->started = true;
    // Time counts from the commit, not from when the animation was added, so work done inside the
    // transaction doesn't eat into the duration.
    animation->beginTime = CACurrentMediaTime();
    if (animation->animation->delegate())
        animation->animation->delegate()->animationDidStart(*animation->animation);
    CAAnimationTicker::shared().add(animation);
}

// Opens an explicit transaction on top of whatever is open. If an implicit one lies beneath,
// commit() only hands the animations down to it, and they start when that one is committed; with
// nothing beneath, commit() starts them directly.
void CATransaction::begin()
{
    auto& stack = frames();
    stack.emplace_back();
}

void CATransaction::commit()
{
    auto& stack = frames();
    if (stack.empty() || (stack.size() == 1 && stack.front().implicit))
        return; // nothing explicit to commit
    commitTop();
}

// Commits the implicit transaction now instead of at the queued call. It does nothing when the
// outermost transaction is explicit.
void CATransaction::flush()
{
    commitImplicit();
}

bool CATransaction::disableActions()
{
    return lookUp(&Frame::disableActions).value_or(false);
}

void CATransaction::setDisableActions(bool disable)
{
    // With no transaction open, this setter and the ones below open an implicit one, so the
    // setting lasts until that is committed and then is forgotten.
    currentFrame().disableActions = disable;
}

double CATransaction::animationDuration()
{
    return lookUp(&Frame::duration).value_or(0.25);
}

void CATransaction::setAnimationDuration(double seconds)
{
    currentFrame().duration = seconds;
}

CAMediaTimingFunctionPtr CATransaction::animationTimingFunction()
{
    return lookUp(&Frame::timing).value_or(nullptr);
}

void CATransaction::setAnimationTimingFunction(const CAMediaTimingFunctionPtr& function)
{
    currentFrame().timing = function;
}

void CATransaction::setCompletionBlock(std::function<void()> block)
{
    Frame& frame = currentFrame();
    // Animations already added keep the group they joined; a new block starts a new group
    // only when the frame has none waiting yet.
    frame.group->block = std::move(block);
}

// The clock ----------------------------------------------------------------------------------

namespace {

// An animation clock that moves only when told to. Time is kept as a fraction and rounded only
// when Qt asks: three steps of 1/60 second read as 50 ms, where rounding each step to 17 would
// give 51.
class SteppedDriver : public QAnimationDriver {
public:
    qint64 elapsed() const override { return qint64(std::llround(m_elapsedMs)); }
    void stepBy(double seconds)
    {
        m_elapsedMs += seconds * 1000;
        // Makes Qt read elapsed() again and update its running animations, so the time must be
        // moved first.
        advance();
    }
    double seconds() const { return m_elapsedMs / 1000; }

private:
    double m_elapsedMs = 0;
};

SteppedDriver* steppedDriver = nullptr;

} // namespace

// Seconds on a clock that never runs backwards, or the stepped time, which starts at 0. The two
// have no common origin, so times are comparable only when taken from the same clock.
double CACurrentMediaTime()
{
    if (steppedDriver)
        return steppedDriver->seconds();
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void CAAnimationClock::installSteppedClock()
{
    if (steppedDriver || !onMainThread())
        return;
    steppedDriver = new SteppedDriver;
    steppedDriver->install();
}

void CAAnimationClock::uninstallSteppedClock()
{
    if (!steppedDriver)
        return;
    steppedDriver->uninstall();
    delete steppedDriver;
    steppedDriver = nullptr;
}

bool CAAnimationClock::isStepped()
{
    return steppedDriver != nullptr;
}

CAAnimationClock::TimerHandle CAAnimationClock::run(double duration, const CAMediaTimingFunctionPtr& timing,
                                                    std::function<void(double)> frame, std::function<void(bool)> done)
{
    auto timer = std::make_shared<CAAnimationTicker::Timer>();
    timer->duration = duration;
    timer->timing = timing;
    timer->frame = std::move(frame);
    timer->done = std::move(done);
    // Written as a negation so that NaN is caught along with zero and negative durations. Such a
    // timer completes inside this call, with a frame at 1 and then done.
    if (!(duration > 0)) {
        if (timer->frame)
            timer->frame(1);
        if (timer->done)
            timer->done(true);
        // Real handles start at 1, so passing 0 to cancel() matches no timer.
        return 0;
    }
    CAAnimationTicker& ticker = CAAnimationTicker::shared();
    timer->handle = ticker.nextHandle++;
    timer->begin = CACurrentMediaTime();
    ticker.timers.push_back(timer);
    ticker.wake();
    return timer->handle;
}

void CAAnimationClock::cancel(TimerHandle handle)
{
    CAAnimationTicker& ticker = CAAnimationTicker::shared();
    for (const auto& timer : ticker.timers) {
        if (timer->handle == handle) {
            // Erases from the list being walked, so the loop must be left straight after. The
            // callback gets false and no last frame is sent; an unknown handle does nothing.
            ticker.finish(timer, false);
            return;
        }
    }
}

// Moves the stepped clock by hand; without one installed it does nothing. Queued calls go first,
// which also commits a waiting implicit transaction, so its animations begin at the time before
// the step and advance by all of it.
void CAAnimationClock::step(double seconds)
{
    if (!steppedDriver)
        return;
    // Qt registers started animations with its timer through queued calls: let them in first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    if (DispatchVirtualClock::isInstalled())
        DispatchVirtualClock::advance(std::int64_t(std::llround(seconds * 1e9)));
    steppedDriver->stepBy(seconds);
    // The frame falls due whatever Qt's timer made of the step.
    CAAnimationTicker::shared().tick();
}
