/*
 * Tests of the dispatch layer: serial, concurrent, global and main queues, groups, semaphores,
 * once, apply, timers and waiting for idle workers. Blocks mostly record into locals captured by
 * reference, so a test has to wait for its blocks, by a sync, a group, a semaphore or a join,
 * before it reads the results or returns. The test thread is the main thread, so main-queue work
 * runs only while the test pumps it. Timing tests install a virtual clock and advance it by hand;
 * limits on real waits turn many would-be hangs into failures.
 */
#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/DispatchLeaving.h"
#include "platform/dispatch/DispatchWorkerPool.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Installs the virtual clock for one test and always removes it again.
class VirtualClockScope {
public:
    VirtualClockScope() { DispatchVirtualClock::install(); }
    // Also runs when a failed ASSERT leaves the test early, so the virtual clock does not leak
    // into the next test.
    ~VirtualClockScope() { DispatchVirtualClock::uninstall(); }
};

// Pumps the main queue from the calling thread until done() holds, giving up after 10000 rounds of
// at least 1 ms. Giving up is silent, so callers must check the condition themselves.
void drainUntil(const std::function<bool()>& done)
{
    for (int i = 0; i < 10000 && !done(); ++i) {
        dispatch_main_queue_drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

TEST(Dispatch, SerialQueueRunsOneBlockAtATimeInSubmissionOrder)
{
    auto queue = dispatch_queue_create(QStringLiteral("Rating Lock"));
    EXPECT_EQ(queue->label(), QStringLiteral("Rating Lock"));

    constexpr int producers = 6;
    constexpr int perProducer = 400;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::vector<int>> seen(producers); // written only from the queue
    int total = 0;                                  // likewise

    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < perProducer; ++i) {
                // p and i are copied because an async block may run after the loop has moved on;
                // the rest is shared by reference and outlives the blocks thanks to the last sync.
                auto body = [&, p, i] {
                    // fetch_add returns the count before the addition, so anything but 0 means
                    // another block was still inside.
                    if (inside.fetch_add(1) != 0)
                        overlapped = true;
                    seen[p].push_back(i);
                    ++total;
                    inside.fetch_sub(1);
                };
                // Mix both submission kinds: a sync must wait its turn behind earlier asyncs.
                if (i % 50 == 49)
                    dispatch_sync(queue, body);
                else
                    dispatch_async(queue, body);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    int counted = 0;
    // All producers have been joined, so this block is queued behind every other one; once it
    // returns, total and seen are final and can be read from this thread.
    dispatch_sync(queue, [&] { counted = total; });

    EXPECT_FALSE(overlapped.load());
    EXPECT_EQ(counted, producers * perProducer);
    // Order is promised per producer only: blocks of different producers may interleave in any
    // way.
    for (int p = 0; p < producers; ++p) {
        ASSERT_EQ(seen[p].size(), static_cast<std::size_t>(perProducer));
        for (int i = 0; i < perProducer; ++i)
            ASSERT_EQ(seen[p][i], i) << "producer " << p;
    }
}

TEST(Dispatch, SyncOntoTheCurrentQueueRunsInlineAndKnowsItsQueue)
{
    auto queue = dispatch_queue_create(QStringLiteral("Renderer Cache"));
    auto other = dispatch_queue_create(QStringLiteral("other"));
    EXPECT_FALSE(dispatch_queue_is_current(queue));
    bool innerRan = false;
    bool currentInside = false;
    bool outerStillCurrent = false;
    bool otherCurrent = true;
    dispatch_sync(queue, [&] {
        currentInside = dispatch_queue_is_current(queue);
        otherCurrent = dispatch_queue_is_current(other);
        // The chain is queue, then other, then queue again, all while the outermost block still
        // holds queue.
        dispatch_sync(other, [&] {
            // A queue counts as current anywhere up the chain of nested syncs, not only when it is
            // the innermost.
            outerStillCurrent = dispatch_queue_is_current(queue);
            dispatch_sync(queue, [&] { innerRan = true; }); // would deadlock on a naive queue
        });
    });
    EXPECT_TRUE(currentInside);
    EXPECT_FALSE(otherCurrent);
    EXPECT_TRUE(outerStillCurrent);
    EXPECT_TRUE(innerRan);
    // The mark must go when the sync returns; a stale one would let later syncs run inline without
    // taking their turn.
    EXPECT_FALSE(dispatch_queue_is_current(queue));
}

TEST(Dispatch, SyncPassesExceptionsAndLeavesTheQueueUsable)
{
    auto queue = dispatch_queue_create(QStringLiteral("throws"));
    EXPECT_THROW(dispatch_sync(queue, [] { throw std::runtime_error("boom"); }), std::runtime_error);
    // An async block has no caller to receive its exception, so the queue has to swallow it or the
    // process would end.
    dispatch_async(queue, [] { throw std::runtime_error("logged, not fatal"); });
    bool ran = false;
    // Queued behind the throwing block, so it runs only if the queue got past that exception.
    dispatch_sync(queue, [&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(Dispatch, ConcurrentQueueRunsBlocksSideBySide)
{
    auto queue = dispatch_queue_create(QStringLiteral("wide"), DISPATCH_QUEUE_CONCURRENT);
    auto first = dispatch_semaphore_create(0);
    auto second = dispatch_semaphore_create(0);
    auto group = dispatch_group_create();
    // -1 marks a wait that never returned; 0 is success and a time-out gives something else.
    long firstSawSecond = -1;
    long secondSawFirst = -1;
    // Each block waits for the other: only side-by-side execution lets both finish in time.
    dispatch_group_async(group, queue, [&] {
        dispatch_semaphore_signal(first);
        // The limit turns serial execution into a failed expectation: the first block would time
        // out after 10 s and not wait for ever.
        firstSawSecond = dispatch_semaphore_wait(second, dispatch_time(DISPATCH_TIME_NOW, 10 * NSEC_PER_SEC));
    });
    dispatch_group_async(group, queue, [&] {
        dispatch_semaphore_signal(second);
        secondSawFirst = dispatch_semaphore_wait(first, dispatch_time(DISPATCH_TIME_NOW, 10 * NSEC_PER_SEC));
    });
    // Besides waiting, this orders the blocks' writes to the two plain longs before the reads
    // below.
    EXPECT_EQ(dispatch_group_wait(group, DISPATCH_TIME_FOREVER), 0);
    EXPECT_EQ(firstSawSecond, 0);
    EXPECT_EQ(secondSawFirst, 0);
}

TEST(Dispatch, PoolGrowsWhenEveryWorkerIsBlocked)
{
    // More blocks than workers, each waiting until all have started: a fixed pool deadlocks.
    const int blocks = lumora::dispatch_detail::workerPoolWidth() + 3;
    auto queue = dispatch_get_global_queue(QOS_CLASS_UTILITY);
    auto group = dispatch_group_create();
    std::atomic<int> started{0};
    std::atomic<int> timedOut{0};
    for (int i = 0; i < blocks; ++i) {
        dispatch_group_async(group, queue, [&] {
            started.fetch_add(1);
            // Blocks hold their worker while they wait. The bound is 20000 × 500 µs, at least 10
            // s, after which a pool that did not grow shows up in timedOut.
            for (int spin = 0; started.load() < blocks && spin < 20000; ++spin)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            if (started.load() < blocks)
                timedOut.fetch_add(1);
        });
    }
    EXPECT_EQ(dispatch_group_wait(group, DISPATCH_TIME_FOREVER), 0);
    EXPECT_EQ(timedOut.load(), 0);
}

TEST(Dispatch, MainQueueRunsOnTheMainThreadThroughTheEventLoopAndThePump)
{
    ASSERT_TRUE(isMainThread());
    auto main = dispatch_get_main_queue();
    EXPECT_TRUE(dispatch_queue_is_current(main));

    std::atomic<int> ranOnMain{0};
    std::thread producer([&] {
        EXPECT_FALSE(isMainThread());
        EXPECT_FALSE(dispatch_queue_is_current(main));
        dispatch_async(main, [&] {
            if (isMainThread())
                ranOnMain.fetch_add(1);
        });
    });
    // Joined first, so the block is certainly queued before the event loop gets its single turn.
    producer.join();
    QCoreApplication::processEvents(); // the event loop alone runs it
    EXPECT_EQ(ranOnMain.load(), 1);

    // dispatch_sync onto the main queue from a worker waits for the main thread.
    std::atomic<bool> syncDone{false};
    bool syncOnMain = false;
    std::thread waiter([&] {
        // Blocks this worker until the main thread runs the block.
        dispatch_sync(main, [&] { syncOnMain = isMainThread(); });
        syncDone = true;
    });
    // Pumping has to come before the join: joining first would leave the main thread waiting for a
    // worker that waits for the main thread.
    drainUntil([&] { return syncDone.load(); });
    waiter.join();
    EXPECT_TRUE(syncOnMain);

    // The pump runs blocks that queue further blocks; sync from the main thread is inline.
    std::vector<int> order;
    dispatch_async(main, [&] {
        order.push_back(1);
        dispatch_async(main, [&] { order.push_back(3); });
        dispatch_sync(main, [&] { order.push_back(2); });
    });
    // Counts the outer block and the one it queued; the nested sync ran inline and is not counted.
    // The inner async goes behind the running block, which is why 3 follows 2.
    EXPECT_EQ(dispatch_main_queue_drain(), 2u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(Dispatch, AfterFollowsTheVirtualClock)
{
    VirtualClockScope clock;
    auto main = dispatch_get_main_queue();
    const dispatch_time_t start = DispatchVirtualClock::now();
    std::vector<std::pair<int, dispatch_time_t>> fired;
    // Stores the virtual time elapsed when the block runs, so a late or early firing shows in the
    // second member.
    auto record = [&](int tag) { fired.emplace_back(tag, DispatchVirtualClock::now() - start); };

    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 5 * NSEC_PER_SEC), main, [&] { record(5); });
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 2 * NSEC_PER_SEC), main, [&] {
        record(2);
        // Delayed work scheduled by delayed work runs within the same advance.
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 1 * NSEC_PER_SEC), main, [&] { record(3); });
    });
    // A deadline of FOREVER must never come due; tag -1 would spoil the comparison at the end.
    dispatch_after(DISPATCH_TIME_FOREVER, main, [&] { record(-1); });

    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // wall time does not count
    dispatch_main_queue_drain();
    EXPECT_TRUE(fired.empty());

    // One nanosecond short of the first deadline, then exactly on it: a timer fires when the clock
    // reaches its time, not before.
    DispatchVirtualClock::advance(2 * NSEC_PER_SEC - 1);
    EXPECT_TRUE(fired.empty());
    DispatchVirtualClock::advance(1);
    ASSERT_EQ(fired.size(), 1u);

    // Moves from 2 s to 12 s in one call. The nested timer is due at 2 + 1 = 3 s.
    DispatchVirtualClock::advance(10 * NSEC_PER_SEC);
    using Fired = std::vector<std::pair<int, dispatch_time_t>>;
    // Each block saw its own deadline as the current time, so advance() must stop at every
    // deadline on the way and not jump straight to 12 s.
    EXPECT_EQ(fired, (Fired{{2, 2 * NSEC_PER_SEC}, {3, 3 * NSEC_PER_SEC}, {5, 5 * NSEC_PER_SEC}}));
    EXPECT_EQ(DispatchVirtualClock::now() - start, static_cast<dispatch_time_t>(12 * NSEC_PER_SEC));
}

TEST(Dispatch, VirtualClockDrivesBackgroundTimersAndTimeOuts)
{
    dispatch_time_t before = 0;
    {
        VirtualClockScope clock;
        auto queue = dispatch_queue_create(QStringLiteral("Reconnect Queue"));
        auto group = dispatch_group_create();
        // dispatch_after takes no group, so the block is entered by hand here and leaves when it
        // has run.
        dispatch_group_enter(group);
        std::atomic<bool> ran{false};
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 30 * NSEC_PER_SEC), queue, [&] {
            ran = true;
            dispatch_group_leave(group);
        });
        // A semaphore time-out of 1 s elapses only when the clock moves.
        auto semaphore = dispatch_semaphore_create(0);
        std::atomic<long> waitResult{-1};
        std::thread waiter([&] {
            waitResult = dispatch_semaphore_wait(semaphore, dispatch_time(DISPATCH_TIME_NOW, NSEC_PER_SEC));
        });
        // Gives the waiter real time to work out its deadline and start waiting; if it began after
        // the advance, its 1 s would count from the later time.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(waitResult.load(), -1);
        DispatchVirtualClock::advance(NSEC_PER_SEC);
        waiter.join();
        // Nonzero means timed out, as nothing signals this semaphore.
        EXPECT_NE(waitResult.load(), 0);
        EXPECT_FALSE(ran.load());

        // 1 s + 29 s reaches the 30 s timer exactly.
        DispatchVirtualClock::advance(29 * NSEC_PER_SEC);
        // The block runs on a worker thread, so the group has to be waited for even though the
        // clock has already moved.
        EXPECT_EQ(dispatch_group_wait(group, DISPATCH_TIME_FOREVER), 0);
        EXPECT_TRUE(ran.load());
        // The virtual clock is now 30 s ahead of where it began, in far less real time; the
        // reading after uninstall must still not fall behind it.
        before = DispatchVirtualClock::now();
    }
    EXPECT_GE(DispatchVirtualClock::now(), before) << "time ran backwards after uninstall";
}

TEST(Dispatch, RealClockTimersFire)
{
    auto queue = dispatch_queue_create(QStringLiteral("timer"));
    auto done = dispatch_semaphore_create(0);
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 5 * NSEC_PER_MSEC), queue, [&] { dispatch_semaphore_signal(done); });
    // The wide limit only keeps a timer that never fires from hanging the test; it does not check
    // punctuality.
    EXPECT_EQ(dispatch_semaphore_wait(done, dispatch_time(DISPATCH_TIME_NOW, 10 * NSEC_PER_SEC)), 0);
}

TEST(Dispatch, GroupsNotifyWaitAndTimeOut)
{
    auto group = dispatch_group_create();
    auto queue = dispatch_get_global_queue(QOS_CLASS_USER_INITIATED);
    std::atomic<int> count{0};
    for (int i = 0; i < 100; ++i)
        dispatch_group_async(group, queue, [&] { count.fetch_add(1); });
    // Plain variables suffice: the notify block runs on the main queue, which this same thread
    // pumps.
    bool notified = false;
    int countAtNotify = 0;
    dispatch_group_notify(group, dispatch_get_main_queue(), [&] {
        notified = true;
        countAtNotify = count.load();
    });
    EXPECT_EQ(dispatch_group_wait(group, DISPATCH_TIME_FOREVER), 0);
    // The wait above does not pump the main queue for the notification, so it is pumped here.
    drainUntil([&] { return notified; });
    EXPECT_TRUE(notified);
    EXPECT_EQ(countAtNotify, 100);

    dispatch_group_enter(group);
    // With a time of NOW the wait is a poll: nonzero says the group still has work inside.
    EXPECT_NE(dispatch_group_wait(group, DISPATCH_TIME_NOW), 0);
    EXPECT_NE(dispatch_group_wait(group, dispatch_time(DISPATCH_TIME_NOW, NSEC_PER_MSEC)), 0);
    dispatch_group_leave(group);
    dispatch_group_leave(group); // unbalanced: logged, no underflow
    EXPECT_EQ(dispatch_group_wait(group, DISPATCH_TIME_NOW), 0);
    // Tells a clamped count from a negative one: had the extra leave taken it to -1, this enter
    // would bring it to 0 and the poll below would find the group empty.
    dispatch_group_enter(group);
    EXPECT_NE(dispatch_group_wait(group, DISPATCH_TIME_NOW), 0);
    dispatch_group_leave(group);
}

TEST(Dispatch, SemaphoresCountAndTimeOut)
{
    // A negative count yields null, and waiting on null fails at once without blocking.
    EXPECT_EQ(dispatch_semaphore_create(-1), nullptr);
    EXPECT_NE(dispatch_semaphore_wait(nullptr, DISPATCH_TIME_NOW), 0);

    auto semaphore = dispatch_semaphore_create(2);
    EXPECT_EQ(dispatch_semaphore_wait(semaphore, DISPATCH_TIME_NOW), 0);
    EXPECT_EQ(dispatch_semaphore_wait(semaphore, DISPATCH_TIME_NOW), 0);
    // Both units are taken, so the third wait can only time out, and it must not use up the unit
    // signalled next.
    EXPECT_NE(dispatch_semaphore_wait(semaphore, dispatch_time(DISPATCH_TIME_NOW, NSEC_PER_MSEC)), 0);
    // signal returns nonzero only when it wakes a waiting thread; here it just stores a unit,
    // which the next wait takes.
    EXPECT_EQ(dispatch_semaphore_signal(semaphore), 0); // nobody waiting
    EXPECT_EQ(dispatch_semaphore_wait(semaphore, DISPATCH_TIME_NOW), 0);

    std::thread waiter([&] { EXPECT_EQ(dispatch_semaphore_wait(semaphore, DISPATCH_TIME_FOREVER), 0); });
    long woke = 0;
    while (woke == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        woke = dispatch_semaphore_signal(semaphore);
        if (woke == 0) // the waiter was not there yet: take the unit back and retry
            dispatch_semaphore_wait(semaphore, DISPATCH_TIME_NOW);
    }
    waiter.join();
}

TEST(Dispatch, OnceRunsExactlyOnceAcrossThreads)
{
    dispatch_once_t token{0}; // static in real use; local so that repeated runs start afresh
    std::atomic<int> runs{0};
    std::atomic<int> sawUnfinished{0};
    std::atomic<bool> finished{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            dispatch_once(&token, [&] {
                runs.fetch_add(1);
                // Holds the block open so that other threads arrive while it is still running.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                finished = true;
            });
            // A caller that lost the race must not return before the winner's block has ended; one
            // that did would see finished still false.
            if (!finished.load())
                sawUnfinished.fetch_add(1);
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(sawUnfinished.load(), 0);
}

TEST(Dispatch, ApplyRunsEveryIterationOnce)
{
    constexpr std::size_t count = 1000;
    for (const auto& queue : {dispatch_get_global_queue(), dispatch_queue_create(QStringLiteral("serial apply"))}) {
        std::vector<std::atomic<int>> hits(count);
        std::atomic<bool> onQueue{true};
        // dispatch_apply returns only after the last iteration, so the counters can be checked
        // straight afterwards and capturing by reference is enough.
        dispatch_apply(count, queue, [&](std::size_t i) {
            hits[i].fetch_add(1);
            // Must hold on whatever thread an iteration lands, for the concurrent queue and the
            // serial one alike.
            if (!dispatch_queue_is_current(queue))
                onQueue = false;
        });
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_EQ(hits[i].load(), 1) << qPrintable(queue->label()) << " iteration " << i;
        EXPECT_TRUE(onQueue.load());
    }
}

TEST(Dispatch, TimeArithmeticSaturates)
{
    // FOREVER absorbs any offset, negative ones included.
    EXPECT_EQ(dispatch_time(DISPATCH_TIME_FOREVER, -5), DISPATCH_TIME_FOREVER);
    EXPECT_EQ(dispatch_time(100, 50), 150u);
    EXPECT_EQ(dispatch_time(100, -500), 1u); // never NOW
    // Plain addition would wrap past the largest value; the result has to stay a finite time,
    // since reaching FOREVER would turn a deadline into none.
    EXPECT_LT(dispatch_time(DISPATCH_TIME_FOREVER - 10, 100), DISPATCH_TIME_FOREVER);
    // NOW is a marker, not a time: even with offset 0 it is replaced by a reading of the clock.
    EXPECT_GT(dispatch_time(DISPATCH_TIME_NOW, 0), DISPATCH_TIME_NOW);
}

// Leaving code waits for the workers: for running work to end, with the main queue turning for
// work that waits on it, and no longer than it was told.
TEST(Dispatch, WaitingForIdleWorkersLetsRunningWorkFinish)
{
    // Begins from idle workers, so leftovers of earlier tests cannot affect the waits below.
    ASSERT_TRUE(dispatch_workers_wait_idle(5 * NSEC_PER_SEC));
    std::atomic<bool> finished{false};
    std::atomic<bool> ranOnMain{false};
    dispatch_async(dispatch_get_global_queue(), [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        // A render hands its result to the main thread and waits for it.
        dispatch_sync(dispatch_get_main_queue(), [&] { ranOnMain = isMainThread(); });
        finished = true;
    });
    EXPECT_TRUE(dispatch_workers_wait_idle(10 * NSEC_PER_SEC));
    EXPECT_TRUE(finished);
    EXPECT_TRUE(ranOnMain);

    std::atomic<bool> release{false};
    dispatch_async(dispatch_get_global_queue(), [&] {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    // 100 ms against a block that loops until released: the wait must give up and say so.
    EXPECT_FALSE(dispatch_workers_wait_idle(100 * 1000 * 1000)) << "work still running after the time given";
    release = true;
    // The block reads release by reference, so it has to end before this test returns.
    EXPECT_TRUE(dispatch_workers_wait_idle(5 * NSEC_PER_SEC));
}
