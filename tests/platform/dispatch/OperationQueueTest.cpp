#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/NSOperationQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// An operation that holds its worker until released, to inspect a queue with work running.
class GateOperation : public NSOperation {
public:
    void main() override
    {
        started = true;
        std::unique_lock lock(mutex);
        condition.wait(lock, [&] { return open; });
    }
    void release()
    {
        std::unique_lock lock(mutex);
        open = true;
        condition.notify_all();
    }
    std::atomic<bool> started{false};

private:
    std::mutex mutex;
    std::condition_variable condition;
    bool open = false;
};

void waitFor(const std::function<bool()>& done)
{
    for (int i = 0; i < 10000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace

TEST(OperationQueue, OneAtATimeQueueRunsInOrderAndListsPendingAndRunning)
{
    NSOperationQueue queue(QStringLiteral("Render Queue"));
    queue.setMaxConcurrentOperationCount(1);
    queue.setQualityOfService(NSQualityOfServiceUserInitiated);
    EXPECT_EQ(queue.name(), QStringLiteral("Render Queue"));

    auto gate = std::make_shared<GateOperation>();
    gate->setName(QStringLiteral("gate"));
    queue.addOperation(gate);
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> sawCurrentQueue{true};
    for (int i = 0; i < 20; ++i) {
        queue.addOperationWithBlock([&, i] {
            if (inside.fetch_add(1) != 0)
                overlapped = true;
            if (NSOperationQueue::currentQueue() != &queue)
                sawCurrentQueue = false;
            {
                std::lock_guard lock(mutex);
                order.push_back(i);
            }
            inside.fetch_sub(1);
        });
    }
    waitFor([&] { return gate->started.load(); });
    const QList<NSOperationPtr> listed = queue.operations();
    ASSERT_EQ(listed.size(), 21);
    EXPECT_EQ(listed.front(), gate);
    EXPECT_TRUE(gate->isExecuting());
    EXPECT_FALSE(listed.back()->isExecuting());
    EXPECT_EQ(queue.operationCount(), 21);

    queue.addOperation(gate); // already queued: ignored
    EXPECT_EQ(queue.operationCount(), 21);

    gate->release();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(queue.operationCount(), 0);
    EXPECT_TRUE(gate->isFinished());
    EXPECT_FALSE(overlapped.load());
    EXPECT_TRUE(sawCurrentQueue.load());
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i)
        expected[i] = i;
    EXPECT_EQ(order, expected);
    EXPECT_EQ(NSOperationQueue::currentQueue(), NSOperationQueue::mainQueue()); // test thread is main
}

TEST(OperationQueue, SuspensionCancellationAndCompletion)
{
    NSOperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    queue.setSuspended(true);
    std::atomic<int> mainsRun{0};
    std::atomic<int> completions{0};
    std::vector<NSOperationPtr> added;
    for (int i = 0; i < 3; ++i) {
        auto operation = NSBlockOperation::blockOperationWithBlock([&] { mainsRun.fetch_add(1); });
        operation->setCompletionBlock([&] { completions.fetch_add(1); });
        queue.addOperation(operation);
        added.push_back(operation);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(mainsRun.load(), 0);
    EXPECT_EQ(queue.operationCount(), 3);

    added[1]->cancel();
    EXPECT_TRUE(added[1]->isCancelled());
    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(mainsRun.load(), 2);
    EXPECT_EQ(completions.load(), 3); // a cancelled operation still finishes
    for (const auto& operation : added)
        EXPECT_TRUE(operation->isFinished());

    // cancelAllOperations reaches pending ones; the running one decides for itself.
    auto gate = std::make_shared<GateOperation>();
    queue.addOperation(gate);
    std::atomic<bool> laterRan{false};
    queue.addOperationWithBlock([&] { laterRan = true; });
    waitFor([&] { return gate->started.load(); });
    queue.cancelAllOperations();
    EXPECT_TRUE(gate->isCancelled());
    gate->release();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_FALSE(laterRan.load());
}

TEST(OperationQueue, DependenciesAndPrioritiesDecideTheOrder)
{
    NSOperationQueue wide;
    std::mutex mutex;
    std::vector<QString> order;
    auto log = [&](const QString& tag) {
        std::lock_guard lock(mutex);
        order.push_back(tag);
    };

    auto final = NSBlockOperation::blockOperationWithBlock([&] { log(QStringLiteral("final")); });
    std::vector<NSOperationPtr> batches;
    for (int i = 0; i < 8; ++i) {
        auto batch = NSBlockOperation::blockOperationWithBlock([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            log(QStringLiteral("batch"));
        });
        final->addDependency(batch);
        batches.push_back(batch);
    }
    EXPECT_EQ(final->dependencies().size(), 8);
    EXPECT_FALSE(final->isReady());
    wide.addOperation(final); // added first, still runs last
    for (const auto& batch : batches)
        wide.addOperation(batch);
    final->waitUntilFinished();
    ASSERT_EQ(order.size(), 9u);
    EXPECT_EQ(order.back(), QStringLiteral("final"));

    // Among ready operations the higher queue priority starts first.
    order.clear();
    NSOperationQueue serial;
    serial.setMaxConcurrentOperationCount(1);
    serial.setSuspended(true);
    const std::vector<std::pair<QString, NSOperationQueuePriority>> table{
        {QStringLiteral("low"), NSOperationQueuePriorityLow},
        {QStringLiteral("normal"), NSOperationQueuePriorityNormal},
        {QStringLiteral("veryHigh"), NSOperationQueuePriorityVeryHigh},
        {QStringLiteral("normal2"), NSOperationQueuePriorityNormal}};
    for (const auto& [tag, priority] : table) {
        auto operation = NSBlockOperation::blockOperationWithBlock([&, tag = tag] { log(tag); });
        operation->setQueuePriority(priority);
        serial.addOperation(operation);
    }
    serial.setSuspended(false);
    serial.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(order, (std::vector<QString>{QStringLiteral("veryHigh"), QStringLiteral("normal"),
                                           QStringLiteral("normal2"), QStringLiteral("low")}));
}

TEST(OperationQueue, MainQueueOperationsRunOnTheMainThread)
{
    bool onMain = false;
    std::atomic<int> changes{0};
    NSOperationQueue* main = NSOperationQueue::mainQueue();
    EXPECT_EQ(main->maxConcurrentOperationCount(), 1);
    main->addOperationWithBlock([&] { onMain = isMainThread() && NSOperationQueue::currentQueue() == main; });
    main->waitUntilAllOperationsAreFinished(); // serves the main queue instead of deadlocking
    EXPECT_TRUE(onMain);

    NSOperationQueue observed;
    observed.setOperationsChangedHandler([&] { changes.fetch_add(1); });
    observed.addOperationWithBlock([] {});
    observed.waitUntilAllOperationsAreFinished();
    waitFor([&] { return changes.load() >= 2; });
    EXPECT_EQ(changes.load(), 2); // added, then removed
}

TEST(OperationQueue, BlockOperationRunsAllItsBlocks)
{
    auto operation = NSBlockOperation::blockOperationWithBlock([] {});
    std::atomic<int> ran{0};
    for (int i = 0; i < 5; ++i)
        operation->addExecutionBlock([&] { ran.fetch_add(1); });
    operation->start(); // without a queue: on the calling thread
    EXPECT_EQ(ran.load(), 5);
    EXPECT_TRUE(operation->isFinished());
    operation->start(); // a second start does nothing
    EXPECT_EQ(ran.load(), 5);
}
