/*
 * Runs blocks on serial, concurrent and main queues and builds timers, groups, semaphores and
 * one-time execution on the same parts. Serial and concurrent queues hand their work to one shared
 * worker pool, while main-queue blocks wait in a list until the event loop or
 * dispatch_main_queue_drain() runs them. A per-thread chain of frames records which queues the
 * thread is running for, and dispatch_sync uses it to avoid waiting for itself. Timers are kept in
 * the pool by deadline: its manager thread fires them on the real clock, and an installed virtual
 * clock leaves them to advance() and the drain.
 */
#include "platform/dispatch/Dispatch.h"

#include "platform/dispatch/DispatchLeaving.h"
#include "platform/dispatch/DispatchWorkerPool.h"

#include <QCoreApplication>
#include <QThread>
#include <QtGlobal>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The thread that runs static initialisation is the program's main thread; it answers
// isMainThread() until a QCoreApplication exists.
const std::thread::id g_startThread = std::this_thread::get_id();

// Rethrows the captured exception so that the catch clauses can sort it by type. `error` must not
// be null; the callers pass std::current_exception() from inside a handler.
void logException(const char* where, const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        qWarning("dispatch: a block on %s threw: %s", where, e.what());
    } catch (...) {
        qWarning("dispatch: a block on %s threw an unknown exception", where);
    }
}

// Clock ---------------------------------------------------------------------------------

std::atomic<bool> g_virtualInstalled{false};
// Meaningful only while g_virtualInstalled is set. install() stores it before the flag, so a
// thread that sees the flag also sees a valid start time.
std::atomic<std::uint64_t> g_virtualNow{0};
// Added to the monotonic clock so that time never runs backwards after a virtual stretch.
std::atomic<std::uint64_t> g_realOffset{0};

// Deadlines and timer keys use this shifted scale, so they must not be compared with raw
// steady_clock values.
std::uint64_t monotonicNow()
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    // One second of headroom keeps real times clear of DISPATCH_TIME_NOW (0).
    return static_cast<std::uint64_t>(ns) + static_cast<std::uint64_t>(NSEC_PER_SEC) + g_realOffset.load();
}

std::uint64_t clockNow()
{
    return g_virtualInstalled.load(std::memory_order_acquire) ? g_virtualNow.load() : monotonicNow();
}

// Waits on `cv` until `ready()` or the dispatch clock passes `deadline`. On the virtual clock
// the wait polls, because only advance() moves time on.
template <typename Ready>
bool waitUntilDeadline(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, dispatch_time_t deadline,
                       Ready ready)
{
    // No deadline to subtract from here, so this case needs neither the clock nor polling.
    if (deadline == DISPATCH_TIME_FOREVER) {
        cv.wait(lock, ready);
        return true;
    }
    // The condition is tested before the time, so a wait that is already satisfied succeeds even
    // with DISPATCH_TIME_NOW or a past deadline.
    while (!ready()) {
        const std::uint64_t now = clockNow();
        if (deadline == DISPATCH_TIME_NOW || now >= deadline)
            return false;
        // now < deadline holds here, so the subtraction below cannot wrap: deadline 5000 and now
        // 3000 sleep at most 2000 ns, then the loop tests again.
        if (g_virtualInstalled.load())
            cv.wait_for(lock, std::chrono::milliseconds(1));
        else
            cv.wait_for(lock, std::chrono::nanoseconds(deadline - now));
    }
    return true;
}

// Current queue -------------------------------------------------------------------------

struct QueueFrame {
    DispatchQueue* queue;
    // Frames sit on the stack inside QueueScope and link outwards, so a dispatch_sync made from
    // within a block adds a frame in front of the block's own.
    const QueueFrame* outer;
};
thread_local const QueueFrame* t_currentFrame = nullptr;

// Marks this thread as running for a queue and unmarks it on every way out, exceptions included.
// Scopes must end in reverse order on their own thread, and copying is barred because the chain
// points at m_frame itself.
class QueueScope {
public:
    explicit QueueScope(DispatchQueue* queue) : m_frame{queue, t_currentFrame} { t_currentFrame = &m_frame; }
    ~QueueScope() { t_currentFrame = m_frame.outer; }
    QueueScope(const QueueScope&) = delete;
    QueueScope& operator=(const QueueScope&) = delete;

private:
    QueueFrame m_frame;
};

// Walks the whole chain, not just the innermost frame: in a nesting A, B, A the second
// dispatch_sync to A must be recognised, or it would wait for a queue its own thread holds.
bool frameChainContains(const DispatchQueue* queue)
{
    for (const QueueFrame* frame = t_currentFrame; frame; frame = frame->outer) {
        if (frame->queue == queue)
            return true;
    }
    return false;
}

// Worker pool ---------------------------------------------------------------------------

int qosBucket(int qos)
{
    // Bucket 0 is served first. A value between two classes falls to the lower one, except that
    // unspecified or lower values count as default (2) and do not sink to 4.
    if (qos >= QOS_CLASS_USER_INTERACTIVE)
        return 0;
    if (qos >= QOS_CLASS_USER_INITIATED)
        return 1;
    if (qos >= QOS_CLASS_DEFAULT || qos <= QOS_CLASS_UNSPECIFIED)
        return 2;
    if (qos >= QOS_CLASS_UTILITY)
        return 3;
    return 4;
}

// A block with the queue it is bound for. Groups use it too, for their notifications.
struct TimerEntry {
    dispatch_queue_t queue;
    dispatch_block_t block;
};

// One manager thread fires wall-clock timers and grows the pool when every worker has been
// busy without taking new work for a while (workers blocked on one another).
class WorkerPool {
public:
    static WorkerPool& shared()
    {
        // Never destroyed: detached workers may still wait on it while the program exits.
        static WorkerPool* pool = new WorkerPool;
        return *pool;
    }

    // Needs no lock because m_softCap is set only in the constructor. Threads added later for
    // stalls are not counted.
    int width() const { return m_softCap; }

    void submit(int qos, std::function<void()> task)
    {
        std::unique_lock lock(m_mutex);
        m_buckets[qosBucket(qos)].push_back(std::move(task));
        ++m_queued;
        // A notified worker stays in m_idle until it has woken, so idle workers are compared with
        // all queued tasks. With one idle worker, a first task gives 1 >= 1 and notifies; a second
        // right behind it gives 1 < 2 and needs another thread.
        if (m_idle >= m_queued) {
            m_workCondition.notify_one();
        } else if (m_threads < m_softCap) {
            // The new worker needs no notification: it finds m_queued above zero and goes straight
            // to the buckets.
            spawnLocked();
        } else {
            // Some workers may still be idle, only fewer than there are tasks. If none is, the
            // notification is lost without harm, since a worker tests m_queued before it waits.
            m_workCondition.notify_one();
            // The manager only needs to hear of queued work while it sleeps its long sleep:
            // waking it for every block submitted while all workers were busy was a system
            // call per block for nothing.
            if (m_managerNapping) {
                m_managerNapping = false;
                m_managerCondition.notify_one();
            }
        }
    }

    void addTimer(dispatch_time_t deadline, TimerEntry entry)
    {
        std::unique_lock lock(m_mutex);
        m_timers.emplace(deadline, std::move(entry));
        // The new deadline may come before the time the manager is sleeping until, so it has to
        // work out its sleep again.
        m_managerCondition.notify_one();
    }

    /// Removes the earliest timer due by `limit`, if any.
    bool takeDueTimer(std::uint64_t limit, dispatch_time_t* deadline, TimerEntry* entry)
    {
        std::unique_lock lock(m_mutex);
        auto it = m_timers.begin();
        if (it == m_timers.end() || it->first > limit)
            return false;
        *deadline = it->first;
        *entry = std::move(it->second);
        // Found and erased under one lock, so the manager, a drain and advance() cannot take the
        // same timer twice.
        m_timers.erase(it);
        return true;
    }

    // Called when the clock is switched, because the manager chose its sleep by the clock that was
    // in force before.
    void wakeManager()
    {
        std::unique_lock lock(m_mutex);
        m_managerCondition.notify_one();
    }

    /// Blocks queued plus workers not waiting for work.
    std::size_t busy()
    {
        std::unique_lock lock(m_mutex);
        // With 8 threads, 6 of them idle, and 1 queued task this gives 3. A worker leaves m_idle
        // and takes its task under one hold of the lock, so the sum does not dip to zero in
        // between; a new thread counts until it first waits.
        return m_queued + std::size_t(m_threads) - m_idle;
    }

private:
    WorkerPool()
    {
        // hardware_concurrency() may answer 0, hence the floor of 2. With 8 cores the caps are 8
        // and 64, with 24 cores 24 and 96.
        m_softCap = std::max(2, static_cast<int>(std::thread::hardware_concurrency()));
        m_hardCap = std::max(64, m_softCap * 4);
        // Must come after the caps are set, because manage() reads m_hardCap.
        std::thread([this] { manage(); }).detach();
        // A worker per core from the start: made on demand, the first burst of work (the
        // first scrolled screen of a grid) paid for creating each thread on the thread that
        // submitted it.
        std::unique_lock lock(m_mutex);
        while (m_threads < m_softCap) {
            // spawnLocked() shows failure only by leaving m_threads unchanged; without this
            // comparison the loop would go on trying for as long as threads cannot be made.
            const int before = m_threads;
            spawnLocked();
            if (m_threads == before)
                break;
        }
    }

    void spawnLocked()
    {
        try {
            // The caller holds m_mutex, so the new worker cannot count itself idle before
            // m_threads includes it. Otherwise the subtraction in busy() could wrap.
            std::thread([this] { work(); }).detach();
            ++m_threads;
        } catch (const std::system_error& e) {
            // Out of threads: the workers we have carry on with the queue.
            qWarning("dispatch: cannot start a worker thread: %s", e.what());
        }
    }

    void work()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            // Tested again after each wake-up, since another worker may have taken the task first.
            // m_queued equals the total size of the buckets, so once it is above zero the search
            // below finds a task.
            while (m_queued == 0) {
                ++m_idle;
                m_workCondition.wait(lock);
                --m_idle;
            }
            std::function<void()> task;
            // Strict priority: a later bucket is served only when all earlier ones are empty, and
            // within a bucket the oldest task goes first.
            for (auto& bucket : m_buckets) {
                if (!bucket.empty()) {
                    task = std::move(bucket.front());
                    bucket.pop_front();
                    break;
                }
            }
            --m_queued;
            // The manager compares this count between checks to tell a busy pool from a stalled
            // one.
            ++m_taken;
            lock.unlock();
            try {
                task();
            } catch (...) {
                logException("a worker thread", std::current_exception());
            }
            // Destroys the task's captures while the lock is free. They may hold the last
            // reference to something whose destructor submits work, which would lock m_mutex
            // again.
            task = nullptr;
            lock.lock();
        }
    }

    void manage()
    {
        constexpr auto stallInterval = std::chrono::milliseconds(20);
        std::unique_lock lock(m_mutex);
        std::uint64_t lastTaken = m_taken;
        auto lastCheck = std::chrono::steady_clock::now();
        for (;;) {
            auto wakeAt = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            // While work is queued, look again soon: idle workers may not have woken yet.
            if (m_queued > 0)
                wakeAt = std::chrono::steady_clock::now() + stallInterval;
            // Set just before sleeping so that submit() knows a notification is needed. With work
            // already queued the manager wakes by itself after the stall interval.
            m_managerNapping = m_queued == 0;
            if (!g_virtualInstalled.load() && !m_timers.empty()) {
                const std::uint64_t now = monotonicNow();
                const std::uint64_t first = m_timers.begin()->first;
                // The two clocks have different origins, so only the time remaining is carried
                // over. An overdue timer gives 0 where the unsigned subtraction would wrap to a
                // huge wait.
                const auto due = std::chrono::steady_clock::now() +
                                 std::chrono::nanoseconds(first > now ? first - now : 0);
                wakeAt = std::min(wakeAt, due);
            }
            m_managerCondition.wait_until(lock, wakeAt);
            m_managerNapping = false;

            // Grow only after a full interval without progress, not on every wake-up.
            const auto checkedAt = std::chrono::steady_clock::now();
            if (checkedAt - lastCheck >= stallInterval) {
                // Adds at most one thread per check. If 8 workers are all blocked and a task is
                // queued, a ninth thread comes once an interval of at least 20 ms has passed with
                // nothing taken, and that thread can run what the others wait for.
                if (m_queued > 0 && m_idle == 0 && m_taken == lastTaken && m_threads < m_hardCap)
                    spawnLocked();
                lastTaken = m_taken;
                lastCheck = checkedAt;
            }

            // Placed after the stall check, so the pool still grows under the virtual clock while
            // its timers are left alone.
            if (g_virtualInstalled.load())
                continue;
            const std::uint64_t now = monotonicNow();
            std::vector<TimerEntry> due;
            while (!m_timers.empty() && m_timers.begin()->first <= now) {
                due.push_back(std::move(m_timers.begin()->second));
                m_timers.erase(m_timers.begin());
            }
            if (due.empty())
                continue;
            // dispatch_async may end in submit(), which locks m_mutex, so the due entries are
            // gathered first and sent with the lock released.
            lock.unlock();
            for (auto& entry : due)
                dispatch_async(entry.queue, std::move(entry.block));
            // Lets go of the queues before the lock is taken again, so none is destroyed under it.
            due.clear();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_workCondition;
    std::condition_variable m_managerCondition;
    std::array<std::deque<std::function<void()>>, 5> m_buckets;
    std::size_t m_queued = 0;
    // Includes workers that were notified but have not yet run.
    std::size_t m_idle = 0;
    std::uint64_t m_taken = 0;
    bool m_managerNapping = false; // waiting without queued work, so not watching for stalls
    int m_threads = 0;
    int m_softCap = 2;
    int m_hardCap = 64;
    // Ordered by deadline, then by insertion (multimap keeps equal keys in insertion order).
    std::multimap<dispatch_time_t, TimerEntry> m_timers;
};

// Queues --------------------------------------------------------------------------------

class SerialQueue final : public DispatchQueue {
public:
    explicit SerialQueue(const QString& label) : DispatchQueue(label, true, false, QOS_CLASS_DEFAULT) {}

    void async(dispatch_block_t block)
    {
        std::unique_lock lock(m_mutex);
        m_items.push_back(Item{std::move(block), nullptr});
        // Only the caller that finds the queue unowned schedules a drain. Otherwise the present
        // owner will see the new item before it gives the queue up, so two drains never run side
        // by side.
        if (!m_running) {
            m_running = true;
            lock.unlock();
            scheduleDrain();
        }
    }

    void sync(const dispatch_block_t& block)
    {
        {
            std::unique_lock lock(m_mutex);
            // An unowned queue has no items left, so taking it here overtakes nobody, and the
            // block runs on the calling thread without a worker.
            if (!m_running) {
                m_running = true;
            } else {
                // Wait for our turn; the drainer hands the queue over to this thread.
                SyncTurn turn;
                // The turn lives on this stack. That holds because the wait ends only after it is
                // granted, and the granting side touches it only under m_mutex.
                m_items.push_back(Item{{}, &turn});
                m_condition.wait(lock, [&] { return turn.granted; });
            }
        }
        // Declared before `scope`, so it is destroyed after it: the frame is popped first, then
        // the queue is passed on. This also happens when the block throws, and the exception goes
        // on to the caller.
        struct Release {
            SerialQueue* queue;
            ~Release() { queue->releaseOwnership(); }
        } release{this};
        QueueScope scope(this);
        block();
    }

private:
    struct SyncTurn {
        bool granted = false;
    };
    struct Item {
        dispatch_block_t block;
        SyncTurn* turn;
    };

    void scheduleDrain()
    {
        // The task owns a reference, so the queue outlives its queued blocks even if every caller
        // has dropped it.
        auto self = std::static_pointer_cast<SerialQueue>(shared_from_this());
        lumora::dispatch_detail::submitToWorkerPool(qos(), [self] { self->drain(); });
    }

    // Runs queued blocks in order. A waiting dispatch_sync takes the queue over and this
    // drain ends; after a batch the drain yields its worker so one busy queue cannot hog it.
    void drain()
    {
        constexpr int batch = 64;
        for (int ran = 0;; ++ran) {
            std::unique_lock lock(m_mutex);
            if (m_items.empty()) {
                m_running = false;
                return;
            }
            // m_running stays true while the new drain is pending, so nobody else can take the
            // queue and order is kept. The new task joins the end of its bucket, behind work from
            // other queues.
            if (ran == batch) {
                lock.unlock();
                scheduleDrain();
                return;
            }
            Item item = std::move(m_items.front());
            m_items.pop_front();
            if (item.turn) {
                // m_running is left set, because ownership moves to the waiting thread. Its
                // releaseOwnership() later continues with the rest. All waiters are notified since
                // they share one condition, and each tests its own turn.
                item.turn->granted = true;
                m_condition.notify_all();
                return;
            }
            // The block runs without the lock, so it can add work to this same queue.
            lock.unlock();
            QueueScope scope(this);
            try {
                item.block();
            } catch (...) {
                logException(qPrintable(label()), std::current_exception());
            }
        }
    }

    void releaseOwnership()
    {
        std::unique_lock lock(m_mutex);
        if (m_items.empty()) {
            m_running = false;
            return;
        }
        // A waiting dispatch_sync gets the queue straight from us: a detour through a worker
        // would cost a thread wake-up per hand-over when many threads share one queue.
        if (m_items.front().turn) {
            SyncTurn* turn = m_items.front().turn;
            m_items.pop_front();
            turn->granted = true;
            m_condition.notify_all();
            return;
        }
        // The next item is an ordinary block. It goes to a worker so that the thread returning
        // from dispatch_sync does not have to run other callers' work.
        lock.unlock();
        scheduleDrain();
    }

    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::deque<Item> m_items;
    // True while a drain is scheduled or running, or a dispatch_sync holds the queue. It is
    // cleared only under m_mutex with m_items empty, so an item cannot be left without an owner.
    bool m_running = false;
};

// Keeps no list of its own: each block becomes a separate pool task, so blocks may overlap and
// finish in a different order from the one they were queued in.
class ConcurrentQueue final : public DispatchQueue {
public:
    ConcurrentQueue(const QString& label, int qos) : DispatchQueue(label, false, false, qos) {}

    void async(dispatch_block_t block)
    {
        auto self = shared_from_this();
        lumora::dispatch_detail::submitToWorkerPool(qos(), [self, block = std::move(block)] {
            QueueScope scope(self.get());
            try {
                block();
            } catch (...) {
                logException(qPrintable(self->label()), std::current_exception());
            }
        });
    }
};

class MainQueue final : public DispatchQueue {
public:
    MainQueue() : DispatchQueue(QStringLiteral("com.apple.main-thread"), true, true, QOS_CLASS_USER_INTERACTIVE) {}

    void async(dispatch_block_t block)
    {
        {
            std::unique_lock lock(m_mutex);
            m_items.push_back(std::move(block));
        }
        requestPump();
    }

    // Runs queued blocks on the main thread; `limit` bounds a turn of the event loop so that
    // blocks queueing blocks cannot starve it. Returns how many ran.
    std::size_t runQueued(std::size_t limit)
    {
        std::size_t ran = 0;
        while (ran < limit) {
            // Declared outside the locked scope so that the block is both run and destroyed with
            // m_mutex free; it may queue more main-thread work.
            dispatch_block_t block;
            {
                std::unique_lock lock(m_mutex);
                if (m_items.empty())
                    break;
                block = std::move(m_items.front());
                m_items.pop_front();
            }
            ++ran;
            QueueScope scope(this);
            try {
                block();
            } catch (...) {
                logException("the main queue", std::current_exception());
            }
        }
        return ran;
    }

    std::size_t pending()
    {
        std::unique_lock lock(m_mutex);
        return m_items.size();
    }

    void pumpFromEventLoop()
    {
        // Cleared before the blocks run. Were it cleared afterwards, a block queued meanwhile
        // would find a pump already posted and could be left waiting.
        m_pumpPosted.store(false);
        // The count is fixed at the start: with 3 blocks pending and the first queueing a fourth,
        // this turn runs 3 and the fourth waits for the pump it requested.
        const std::size_t ran = runQueued(pending());
        Q_UNUSED(ran);
    }

    void requestPump()
    {
        // Many blocks share one posted event; only the request that turns the flag from false to
        // true goes on.
        if (m_pumpPosted.exchange(true))
            return;
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) {
            // Without an event loop only dispatch_main_queue_drain() runs the queue.
            m_pumpPosted.store(false);
            return;
        }
        auto self = std::static_pointer_cast<MainQueue>(shared_from_this());
        // A queued call runs on the thread `app` belongs to, which is the thread isMainThread()
        // tests for, even when a worker asks for it.
        QMetaObject::invokeMethod(app, [self] { self->pumpFromEventLoop(); }, Qt::QueuedConnection);
    }

private:
    std::mutex m_mutex;
    std::deque<dispatch_block_t> m_items;
    std::atomic<bool> m_pumpPosted{false};
};

std::shared_ptr<MainQueue> mainQueue()
{
    // Never destroyed: workers may still queue main-thread work while the program exits.
    static const auto* queue = new std::shared_ptr<MainQueue>(std::make_shared<MainQueue>());
    return *queue;
}

// Asks the pool afresh for each timer, so one added meanwhile with a deadline within `limit` fires
// as well.
std::size_t fireDueTimers(std::uint64_t limit)
{
    std::size_t fired = 0;
    dispatch_time_t deadline = 0;
    TimerEntry entry;
    while (WorkerPool::shared().takeDueTimer(limit, &deadline, &entry)) {
        dispatch_async(entry.queue, std::move(entry.block));
        entry = {};
        ++fired;
    }
    return fired;
}

} // namespace

namespace lumora::dispatch_detail {

void submitToWorkerPool(int qos, std::function<void()> task)
{
    WorkerPool::shared().submit(qos, std::move(task));
}

int workerPoolWidth()
{
    return WorkerPool::shared().width();
}

} // namespace lumora::dispatch_detail

// Public calls ------------------------------------------------------------------------------

DispatchQueue::DispatchQueue(const QString& label, bool serial, bool main, int qos)
    : m_label(label), m_serial(serial), m_main(main), m_qos(qos)
{
}

DispatchQueue::~DispatchQueue() = default;

dispatch_time_t dispatch_time(dispatch_time_t when, std::int64_t delta)
{
    if (when == DISPATCH_TIME_FOREVER)
        return DISPATCH_TIME_FOREVER;
    // Only DISPATCH_TIME_NOW reads the clock. Other values are absolute times to which delta is
    // added.
    const std::uint64_t base = when == DISPATCH_TIME_NOW ? clockNow() : when;
    if (delta >= 0) {
        const auto step = static_cast<std::uint64_t>(delta);
        // Compared by subtraction so that the sum cannot overflow. A step that is too large stops
        // one short of DISPATCH_TIME_FOREVER, which keeps it a real deadline.
        if (base >= DISPATCH_TIME_FOREVER - 1 - step)
            return DISPATCH_TIME_FOREVER - 1;
        return base + step;
    }
    // Adding 1 before negating avoids overflow for the smallest int64 value: -5 becomes 4, then 5.
    const auto back = static_cast<std::uint64_t>(-(delta + 1)) + 1;
    // Stops at 1 because 0 means DISPATCH_TIME_NOW. Base 10 less 5 gives 5; base 3 less 5 gives 1.
    return base > back + 1 ? base - back : 1;
}

dispatch_queue_t dispatch_queue_create(const QString& label, DispatchQueueAttr attr)
{
    if (attr == DISPATCH_QUEUE_CONCURRENT)
        return std::make_shared<ConcurrentQueue>(label, QOS_CLASS_DEFAULT);
    return std::make_shared<SerialQueue>(label);
}

dispatch_queue_t dispatch_get_main_queue()
{
    return mainQueue();
}

dispatch_queue_t dispatch_get_global_queue(long qos, unsigned long flags)
{
    Q_UNUSED(flags);
    struct Global {
        int qos;
        const char* label;
    };
    // Shares its indexes with `queues` below, and the last return counts on the default class
    // staying at index 2.
    static const std::array<Global, 5> kGlobals{{{QOS_CLASS_USER_INTERACTIVE, "com.apple.root.user-interactive-qos"},
                                                 {QOS_CLASS_USER_INITIATED, "com.apple.root.user-initiated-qos"},
                                                 {QOS_CLASS_DEFAULT, "com.apple.root.default-qos"},
                                                 {QOS_CLASS_UTILITY, "com.apple.root.utility-qos"},
                                                 {QOS_CLASS_BACKGROUND, "com.apple.root.background-qos"}}};
    // Never destroyed, like the main queue.
    static const auto& queues = *[] {
        auto* made = new std::array<dispatch_queue_t, 5>;
        for (std::size_t i = 0; i < made->size(); ++i)
            (*made)[i] = std::make_shared<ConcurrentQueue>(QString::fromLatin1(kGlobals[i].label), kGlobals[i].qos);
        return made;
    }();

    // Both the older priority values and the QoS classes are accepted; a value that no case names
    // gets the default queue.
    int cls = QOS_CLASS_DEFAULT;
    switch (qos) {
    case DISPATCH_QUEUE_PRIORITY_HIGH: cls = QOS_CLASS_USER_INITIATED; break;
    case DISPATCH_QUEUE_PRIORITY_LOW: cls = QOS_CLASS_UTILITY; break;
    case DISPATCH_QUEUE_PRIORITY_BACKGROUND: cls = QOS_CLASS_BACKGROUND; break;
    case QOS_CLASS_USER_INTERACTIVE:
    case QOS_CLASS_USER_INITIATED:
    case QOS_CLASS_UTILITY:
    case QOS_CLASS_BACKGROUND: cls = static_cast<int>(qos); break;
    default: break;
    }
    for (std::size_t i = 0; i < kGlobals.size(); ++i) {
        if (kGlobals[i].qos == cls)
            return queues[i];
    }
    return queues[2];
}

QString dispatch_queue_get_label(const dispatch_queue_t& queue)
{
    return queue ? queue->label() : QString();
}

void dispatch_async(const dispatch_queue_t& queue, dispatch_block_t block)
{
    // A null queue or an empty block is dropped silently.
    if (!queue || !block)
        return;
    // The main queue must be tested first: it is marked serial too, and would otherwise be cast to
    // SerialQueue.
    if (queue->isMain())
        static_cast<MainQueue*>(queue.get())->async(std::move(block));
    else if (queue->isSerial())
        static_cast<SerialQueue*>(queue.get())->async(std::move(block));
    else
        static_cast<ConcurrentQueue*>(queue.get())->async(std::move(block));
}

void dispatch_sync(const dispatch_queue_t& queue, dispatch_block_t block)
{
    if (!queue || !block)
        return;
    // Runs in place when this thread already holds the queue, where waiting would never end, when
    // the main thread targets its own queue, or when the queue is concurrent and there is no turn
    // to wait for.
    if (frameChainContains(queue.get()) || (queue->isMain() && isMainThread()) || !queue->isSerial()) {
        QueueScope scope(queue.get());
        block();
        return;
    }
    if (!queue->isMain()) {
        static_cast<SerialQueue*>(queue.get())->sync(block);
        return;
    }
    // The main queue's blocks run on the main thread: queue it and wait.
    struct Waiter {
        std::mutex mutex;
        std::condition_variable condition;
        bool done = false;
        std::exception_ptr error;
    };
    // Shared, so that the main thread can finish notifying and unlocking even if this thread has
    // already woken and returned.
    auto waiter = std::make_shared<Waiter>();
    // `block` is captured by reference, which holds because this call does not return before the
    // block has run. The main thread must be running its event loop or a drain, or the wait goes
    // on.
    static_cast<MainQueue*>(queue.get())->async([waiter, &block] {
        std::exception_ptr error;
        try {
            block();
        } catch (...) {
            error = std::current_exception();
        }
        std::unique_lock lock(waiter->mutex);
        waiter->error = error;
        waiter->done = true;
        waiter->condition.notify_all();
    });
    std::unique_lock lock(waiter->mutex);
    waiter->condition.wait(lock, [&] { return waiter->done; });
    // The exception was caught on the main thread and is thrown again here, so it reaches the
    // caller and is not just logged by the queue.
    if (waiter->error)
        std::rethrow_exception(waiter->error);
}

void dispatch_after(dispatch_time_t when, const dispatch_queue_t& queue, dispatch_block_t block)
{
    // A deadline of DISPATCH_TIME_FOREVER would not come, so the block is dropped and no timer is
    // kept.
    if (!queue || !block || when == DISPATCH_TIME_FOREVER)
        return;
    if (when == DISPATCH_TIME_NOW || when <= clockNow()) {
        dispatch_async(queue, std::move(block));
        return;
    }
    WorkerPool::shared().addTimer(when, TimerEntry{queue, std::move(block)});
}

void dispatch_apply(std::size_t count, const dispatch_queue_t& queue, const std::function<void(std::size_t)>& block)
{
    if (count == 0 || !block)
        return;
    if (!queue || queue->isSerial()) {
        // Iterations run in order as a single block on a serial queue. An exception ends this loop
        // at once, whereas the concurrent path below still runs the remaining iterations.
        auto loop = [&] {
            for (std::size_t i = 0; i < count; ++i)
                block(i);
        };
        if (queue)
            dispatch_sync(queue, loop);
        else
            loop();
        return;
    }

    // Owned jointly by the helpers, because one may start only after dispatch_apply has returned.
    struct Shared {
        std::size_t count;
        const std::function<void(std::size_t)>* block;
        DispatchQueue* queue;
        std::atomic<std::size_t> next{0};
        std::mutex mutex;
        std::condition_variable condition;
        std::size_t done = 0;
        std::exception_ptr error;

        // Claims iterations until none is left; a helper that starts late claims none and
        // never touches `block`.
        void run()
        {
            QueueScope scope(queue);
            std::size_t finished = 0;
            std::exception_ptr failure;
            // fetch_add gives each index to one thread. With count 3, one thread may draw 0 and 2
            // and another 1; the next draws are 3 and above and end both loops.
            for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
                try {
                    (*block)(i);
                } catch (...) {
                    // Keeps this thread's first failure and carries on, since `done` must still
                    // reach `count` for the caller to wake.
                    if (!failure)
                        failure = std::current_exception();
                }
                ++finished;
            }
            if (finished == 0)
                return;
            std::unique_lock lock(mutex);
            // Added once per thread, not per iteration, so short iterations do not contend for the
            // mutex.
            done += finished;
            if (failure && !error)
                error = failure;
            if (done == count)
                condition.notify_all();
        }
    };
    auto shared = std::make_shared<Shared>();
    shared->count = count;
    shared->block = &block;
    shared->queue = queue.get();
    // The calling thread takes part, hence the minus one: count 3 with width 8 gives 2 helpers,
    // count 100 gives 7. Both numbers are at least 1, so the result cannot wrap.
    const std::size_t helpers =
        std::min(count, static_cast<std::size_t>(lumora::dispatch_detail::workerPoolWidth())) - 1;
    for (std::size_t i = 0; i < helpers; ++i)
        lumora::dispatch_detail::submitToWorkerPool(queue->qos(), [shared] { shared->run(); });
    // Because the caller claims iterations too, the loop completes even when no worker is free to
    // help.
    shared->run();
    std::unique_lock lock(shared->mutex);
    shared->condition.wait(lock, [&] { return shared->done == count; });
    if (shared->error)
        std::rethrow_exception(shared->error);
}

void dispatch_once(dispatch_once_t* predicate, const dispatch_block_t& block)
{
    if (!predicate)
        return;
    // The predicate must start at 0, the idle state.
    constexpr int idle = 0, running = 1, done = 2;
    for (;;) {
        int state = predicate->load(std::memory_order_acquire);
        if (state == done)
            return;
        // A caller that loses this exchange gets the current value in `state`, so it falls through
        // to the wait below if another thread is running the block.
        if (state == idle && predicate->compare_exchange_strong(state, running, std::memory_order_acq_rel)) {
            try {
                if (block)
                    block();
            } catch (...) {
                // A block that failed has not run: a later caller may try again.
                predicate->store(idle, std::memory_order_release);
                predicate->notify_all();
                throw;
            }
            // The release pairs with the acquire load above, so callers that return early see what
            // the block wrote.
            predicate->store(done, std::memory_order_release);
            predicate->notify_all();
            return;
        }
        // After waking the loop looks again: done returns, while idle means the block threw and
        // this caller may run it.
        if (state == running)
            predicate->wait(running, std::memory_order_acquire);
    }
}

bool dispatch_queue_is_current(const dispatch_queue_t& queue)
{
    if (!queue)
        return false;
    // The main thread counts as being on the main queue even outside any block.
    if (queue->isMain() && isMainThread())
        return true;
    return frameChainContains(queue.get());
}

dispatch_queue_t dispatch_get_current_queue()
{
    // Answers the innermost queue. A thread without a frame gets the main queue if it is the main
    // thread, and null otherwise.
    if (t_currentFrame)
        return t_currentFrame->queue->shared_from_this();
    return isMainThread() ? dispatch_get_main_queue() : nullptr;
}

bool isMainThread()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        return QThread::currentThread() == app->thread();
    return std::this_thread::get_id() == g_startThread;
}

// Groups ------------------------------------------------------------------------------------

class DispatchGroup {
public:
    std::mutex mutex;
    std::condition_variable condition;
    long count = 0;
    // Filled only while count is above zero and emptied as a whole when it returns to zero.
    std::vector<TimerEntry> notifications;
};

dispatch_group_t dispatch_group_create()
{
    return std::make_shared<DispatchGroup>();
}

void dispatch_group_enter(const dispatch_group_t& group)
{
    if (!group)
        return;
    std::unique_lock lock(group->mutex);
    ++group->count;
}

void dispatch_group_leave(const dispatch_group_t& group)
{
    if (!group)
        return;
    std::vector<TimerEntry> ready;
    {
        std::unique_lock lock(group->mutex);
        // An unmatched leave is refused here, which keeps the count from going negative.
        if (group->count == 0) {
            qWarning("dispatch: dispatch_group_leave without a matching dispatch_group_enter");
            return;
        }
        if (--group->count > 0)
            return;
        // Taken out under the lock, so each notification is sent once, but dispatched below after
        // the lock is released.
        ready.swap(group->notifications);
        group->condition.notify_all();
    }
    for (auto& entry : ready)
        dispatch_async(entry.queue, std::move(entry.block));
}

void dispatch_group_async(const dispatch_group_t& group, const dispatch_queue_t& queue, dispatch_block_t block)
{
    if (!group || !queue || !block)
        return;
    // Entered before the block is queued, so a wait or notify made straight after this call
    // already counts it.
    dispatch_group_enter(group);
    dispatch_async(queue, [group, block = std::move(block)] {
        // Leaving from a destructor keeps the group balanced when the block throws; the exception
        // then goes on to the queue's handler.
        struct Leave {
            const dispatch_group_t& group;
            ~Leave() { dispatch_group_leave(group); }
        } leave{group};
        block();
    });
}

void dispatch_group_notify(const dispatch_group_t& group, const dispatch_queue_t& queue, dispatch_block_t block)
{
    if (!group || !queue || !block)
        return;
    {
        std::unique_lock lock(group->mutex);
        // A group with nothing outstanding, even one that was never entered, sends the block at
        // once.
        if (group->count > 0) {
            group->notifications.push_back(TimerEntry{queue, std::move(block)});
            return;
        }
    }
    dispatch_async(queue, std::move(block));
}

long dispatch_group_wait(const dispatch_group_t& group, dispatch_time_t timeout)
{
    if (!group)
        return 0;
    std::unique_lock lock(group->mutex);
    // Answers 0 once the group is empty and 1 if the deadline passes first.
    return waitUntilDeadline(lock, group->condition, timeout, [&] { return group->count == 0; }) ? 0 : 1;
}

// Semaphores --------------------------------------------------------------------------------

class DispatchSemaphore {
public:
    explicit DispatchSemaphore(long initial) : value(initial) {}
    std::mutex mutex;
    std::condition_variable condition;
    long value;
    // Threads now inside dispatch_semaphore_wait, so that a signal knows whether there is anyone
    // to wake.
    long waiters = 0;
};

dispatch_semaphore_t dispatch_semaphore_create(long value)
{
    if (value < 0)
        return nullptr;
    return std::make_shared<DispatchSemaphore>(value);
}

long dispatch_semaphore_wait(const dispatch_semaphore_t& semaphore, dispatch_time_t timeout)
{
    if (!semaphore)
        return 1;
    std::unique_lock lock(semaphore->mutex);
    ++semaphore->waiters;
    // The mutex is held again on return, so the unit that was seen is still there for the
    // decrement below.
    const bool taken = waitUntilDeadline(lock, semaphore->condition, timeout, [&] { return semaphore->value > 0; });
    --semaphore->waiters;
    if (!taken)
        return 1;
    --semaphore->value;
    return 0;
}

long dispatch_semaphore_signal(const dispatch_semaphore_t& semaphore)
{
    if (!semaphore)
        return 0;
    std::unique_lock lock(semaphore->mutex);
    // Raised even when nobody waits, so a later wait passes without blocking.
    ++semaphore->value;
    if (semaphore->waiters == 0)
        return 0;
    semaphore->condition.notify_one();
    return 1;
}

// Test support ------------------------------------------------------------------------------

std::size_t dispatch_main_queue_drain()
{
    // Off the main thread nothing is run, since these blocks belong to the main thread.
    if (!isMainThread())
        return 0;
    auto queue = mainQueue();
    std::size_t total = 0;
    for (;;) {
        // Due timers go first because they may target the main queue. Going round again also picks
        // up blocks and timers added by the blocks just run.
        fireDueTimers(clockNow());
        const std::size_t ran = queue->runQueued(static_cast<std::size_t>(-1));
        total += ran;
        // The second test catches a block that a worker queued just after runQueued() found the
        // list empty.
        if (ran == 0 && queue->pending() == 0)
            break;
    }
    return total;
}

bool dispatch_workers_wait_idle(std::int64_t timeoutNanoseconds)
{
    // Uses the steady clock, so the timeout still runs out while a virtual clock stands still. A
    // negative timeout counts as 0 and still gets one drain and one check.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(std::max<std::int64_t>(timeoutNanoseconds, 0));
    for (;;) {
        // Work in flight may wait on the main thread; keep it turning while we wait.
        dispatch_main_queue_drain();
        if (WorkerPool::shared().busy() == 0)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void DispatchVirtualClock::install()
{
    if (g_virtualInstalled.load())
        return;
    // Virtual time starts at the present real time, so deadlines made earlier keep their distance.
    // It must be stored before the flag is set.
    g_virtualNow.store(monotonicNow());
    g_virtualInstalled.store(true, std::memory_order_release);
    WorkerPool::shared().wakeManager();
}

void DispatchVirtualClock::uninstall()
{
    if (!g_virtualInstalled.load())
        return;
    const std::uint64_t virtualNow = g_virtualNow.load();
    const std::uint64_t realNow = monotonicNow();
    // With virtual time at 15 s and real time at 5 s, 10 s are added and the real clock continues
    // from 15. If real time is already ahead, nothing changes.
    if (virtualNow > realNow)
        g_realOffset.fetch_add(virtualNow - realNow);
    g_virtualInstalled.store(false, std::memory_order_release);
    WorkerPool::shared().wakeManager();
}

bool DispatchVirtualClock::isInstalled()
{
    return g_virtualInstalled.load();
}

void DispatchVirtualClock::advance(std::int64_t nanoseconds)
{
    if (!g_virtualInstalled.load()) {
        qWarning("dispatch: DispatchVirtualClock::advance without an installed virtual clock");
        return;
    }
    if (nanoseconds < 0)
        nanoseconds = 0;
    const std::uint64_t target = g_virtualNow.load() + static_cast<std::uint64_t>(nanoseconds);
    const bool onMain = isMainThread();
    dispatch_time_t deadline = 0;
    TimerEntry entry;
    // Steps from timer to timer in deadline order. On the main thread, advancing from 0 to 10 with
    // a main-queue timer at 3 runs its block at time 3; if that block sets a timer for 7, it fires
    // in the same call.
    while (WorkerPool::shared().takeDueTimer(target, &deadline, &entry)) {
        // An overdue timer fires without turning the clock back.
        if (deadline > g_virtualNow.load())
            g_virtualNow.store(deadline);
        dispatch_async(entry.queue, std::move(entry.block));
        entry = {};
        if (onMain)
            dispatch_main_queue_drain();
    }
    // A block run above may itself have advanced the clock beyond `target`; the maximum keeps time
    // from going back.
    g_virtualNow.store(std::max(target, g_virtualNow.load()));
    if (onMain)
        dispatch_main_queue_drain();
}

dispatch_time_t DispatchVirtualClock::now()
{
    return clockNow();
}
