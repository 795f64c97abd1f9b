#pragma once

#include <QString>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

/// Queues, timers, groups and semaphores with the platform's dispatch calls.
///
/// Every queue runs its blocks on a shared pool of worker threads, except the main queue,
/// which runs on the Qt event loop of the main thread (the thread of QCoreApplication).
/// Tests drive the main queue with dispatch_main_queue_drain() and replace wall time with
/// DispatchVirtualClock, so that delays of seconds pass in microseconds.

using dispatch_block_t = std::function<void()>;

class DispatchQueue;
using dispatch_queue_t = std::shared_ptr<DispatchQueue>;

enum DispatchQueueAttr { DISPATCH_QUEUE_SERIAL, DISPATCH_QUEUE_CONCURRENT };

/// Quality-of-service classes with the platform's raw values (higher runs first).
enum dispatch_qos_class_t : int {
    QOS_CLASS_USER_INTERACTIVE = 0x21,
    QOS_CLASS_USER_INITIATED = 0x19,
    QOS_CLASS_DEFAULT = 0x15,
    QOS_CLASS_UTILITY = 0x11,
    QOS_CLASS_BACKGROUND = 0x09,
    QOS_CLASS_UNSPECIFIED = 0x00,
};

/// The old priority constants, also accepted by dispatch_get_global_queue.
enum : long {
    DISPATCH_QUEUE_PRIORITY_HIGH = 2,
    DISPATCH_QUEUE_PRIORITY_DEFAULT = 0,
    DISPATCH_QUEUE_PRIORITY_LOW = -2,
    DISPATCH_QUEUE_PRIORITY_BACKGROUND = -32768,
};

/// A point in time in nanoseconds of the dispatch clock (monotonic, or virtual when the
/// virtual clock is installed). DISPATCH_TIME_NOW and DISPATCH_TIME_FOREVER are special.
using dispatch_time_t = std::uint64_t;
inline constexpr dispatch_time_t DISPATCH_TIME_NOW = 0;
inline constexpr dispatch_time_t DISPATCH_TIME_FOREVER = ~0ull;
inline constexpr std::int64_t NSEC_PER_SEC = 1000000000ll;
inline constexpr std::int64_t NSEC_PER_MSEC = 1000000ll;
inline constexpr std::int64_t NSEC_PER_USEC = 1000ll;
inline constexpr std::int64_t USEC_PER_SEC = 1000000ll;

/// `when` plus `delta` nanoseconds; DISPATCH_TIME_NOW means the current dispatch clock.
/// FOREVER stays FOREVER; the result never wraps into NOW or FOREVER.
dispatch_time_t dispatch_time(dispatch_time_t when, std::int64_t delta);

/// A queue of blocks. Serial queues run one block at a time in submission order; concurrent
/// queues start blocks in submission order and run them side by side.
class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
public:
    virtual ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    QString label() const { return m_label; }
    bool isSerial() const { return m_serial; }
    bool isMain() const { return m_main; }
    int qos() const { return m_qos; }

protected:
    DispatchQueue(const QString& label, bool serial, bool main, int qos);

private:
    QString m_label;
    bool m_serial;
    bool m_main;
    int m_qos;
};

dispatch_queue_t dispatch_queue_create(const QString& label, DispatchQueueAttr attr = DISPATCH_QUEUE_SERIAL);
/// The serial queue of the main thread, run by its Qt event loop.
dispatch_queue_t dispatch_get_main_queue();
/// One shared concurrent queue per quality-of-service class (or old priority constant);
/// `flags` is reserved and ignored.
dispatch_queue_t dispatch_get_global_queue(long qos = QOS_CLASS_DEFAULT, unsigned long flags = 0);
/// The label of a queue; an empty string for nullptr.
QString dispatch_queue_get_label(const dispatch_queue_t& queue);

/// Submits a block; a nullptr queue or an empty block is ignored.
void dispatch_async(const dispatch_queue_t& queue, dispatch_block_t block);
/// Runs a block on the queue and returns when it has finished. On a serial queue the block
/// runs on the calling thread once every earlier block has finished (the main queue's blocks
/// always run on the main thread). Called from a block of the same queue (which would
/// deadlock) the block runs at once, inline. An exception thrown by the block reaches the caller.
void dispatch_sync(const dispatch_queue_t& queue, dispatch_block_t block);
/// Submits a block when the dispatch clock reaches `when`; DISPATCH_TIME_FOREVER never.
void dispatch_after(dispatch_time_t when, const dispatch_queue_t& queue, dispatch_block_t block);

/// Runs iterations 0 … count-1 and returns when all have finished; side by side on a
/// concurrent queue (the caller takes part), one after another on a serial one.
void dispatch_apply(std::size_t count, const dispatch_queue_t& queue, const std::function<void(std::size_t)>& block);

/// A once-token: a static, zero-initialized value.
using dispatch_once_t = std::atomic<int>;
/// Runs the block exactly once per token; concurrent callers wait until it has finished.
void dispatch_once(dispatch_once_t* predicate, const dispatch_block_t& block);

/// True when the calling thread is running a block of `queue` (directly, or inside a
/// dispatch_sync from it). For the main queue also true on the main thread at any time.
bool dispatch_queue_is_current(const dispatch_queue_t& queue);
/// The queue whose block the calling thread runs, or nullptr.
dispatch_queue_t dispatch_get_current_queue();
/// True on the thread of QCoreApplication (before it exists: the thread that started the program).
bool isMainThread();

// Groups --------------------------------------------------------------------------------

class DispatchGroup;
using dispatch_group_t = std::shared_ptr<DispatchGroup>;

dispatch_group_t dispatch_group_create();
void dispatch_group_enter(const dispatch_group_t& group);
/// An unbalanced leave is logged and ignored.
void dispatch_group_leave(const dispatch_group_t& group);
void dispatch_group_async(const dispatch_group_t& group, const dispatch_queue_t& queue, dispatch_block_t block);
/// Submits the block to the queue once the group is empty (at once if it is empty now).
void dispatch_group_notify(const dispatch_group_t& group, const dispatch_queue_t& queue, dispatch_block_t block);
/// 0 when the group became empty, non-zero when `timeout` passed first.
long dispatch_group_wait(const dispatch_group_t& group, dispatch_time_t timeout);

// Semaphores ----------------------------------------------------------------------------

class DispatchSemaphore;
using dispatch_semaphore_t = std::shared_ptr<DispatchSemaphore>;

/// nullptr for a negative value.
dispatch_semaphore_t dispatch_semaphore_create(long value);
/// 0 when a unit was taken, non-zero when `timeout` passed first (or for nullptr).
long dispatch_semaphore_wait(const dispatch_semaphore_t& semaphore, dispatch_time_t timeout);
/// Non-zero when a waiting thread was woken.
long dispatch_semaphore_signal(const dispatch_semaphore_t& semaphore);

// Test support --------------------------------------------------------------------------

/// Runs, on the main thread, every main-queue block that is due: the queued ones, those that
/// they queue in turn, and dispatch_after blocks whose time has come. Returns how many ran.
/// Does nothing off the main thread.
std::size_t dispatch_main_queue_drain();

/// A clock that stands still until a test advances it. While installed, dispatch_time(NOW,…),
/// dispatch_after on every queue and the time-outs of group and semaphore waits follow it.
/// Uninstalling returns to the monotonic clock without letting time run backwards.
class DispatchVirtualClock {
public:
    static void install();
    static void uninstall();
    static bool isInstalled();
    /// Moves the clock forward, firing due dispatch_after blocks in time order; each one sees
    /// the clock at its own deadline. On the main thread the main queue is drained after each
    /// fired block and at the end, so chains of delayed main-queue work run within one call.
    static void advance(std::int64_t nanoseconds);
    /// The current dispatch clock in nanoseconds.
    static dispatch_time_t now();
};
