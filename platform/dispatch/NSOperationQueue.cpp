/*
 * Runs operations that can depend on one another, in queues with a limited width, on top of the
 * dispatch worker pool and main queue. Adding an operation records it in the queue and triggers a
 * scheduling pass, which picks ready operations by priority and hands each to a worker or to the
 * main thread. There the operation runs, wakes its dependents and its completion block, and then
 * leaves the queue, which frees a slot and triggers the next pass. Locks nest in one direction,
 * the queue's mutex first and an operation's mutex inside it, so code holding an operation's mutex
 * must release it before it calls into a queue.
 */
#include "platform/dispatch/NSOperationQueue.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/DispatchWorkerPool.h"

#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>

namespace {

// The queue whose operation this thread is running; null outside operations and when that queue
// object has been destroyed.
thread_local NSOperationQueue* t_currentOperationQueue = nullptr;

// Must be called from inside a catch handler: the bare throw re-raises the exception being handled
// to find its type, and with none active it would terminate the process.
void logOperationException(const QString& name)
{
    try {
        throw;
    } catch (const std::exception& e) {
        qWarning("NSOperation %s threw: %s", qPrintable(name), e.what());
    } catch (...) {
        qWarning("NSOperation %s threw an unknown exception", qPrintable(name));
    }
}

// Waits for `done` under `lock`. The main thread keeps running main-queue blocks meanwhile,
// because the work it waits for may itself need the main queue.
template <typename Done>
void waitServingMainQueue(std::unique_lock<std::mutex>& lock, std::condition_variable& condition, Done done)
{
    // Other threads can simply block. The loop below is for the main thread, where blocking would
    // stall the very blocks the awaited work may depend on.
    if (!isMainThread()) {
        condition.wait(lock, done);
        return;
    }
    while (!done()) {
        // Drained blocks run arbitrary code that may take this same mutex, so it must be free
        // during the drain.
        lock.unlock();
        dispatch_main_queue_drain();
        lock.lock();
        // The drain may have completed the work, so the condition is tested again before sleeping.
        // The sleep is limited to 1 ms because a newly queued main-queue block does not signal
        // this condition variable.
        if (!done())
            condition.wait_for(lock, std::chrono::milliseconds(1));
    }
}

} // namespace

// NSOperation -------------------------------------------------------------------------------

struct NSOperation::State {
    // Guards the fields below. It may be taken while a queue's mutex is held, never the other way
    // round.
    mutable std::mutex mutex;
    std::condition_variable finishedCondition;
    bool cancelled = false;
    bool executing = false;
    bool finished = false;
    // Set by the first start() and never cleared, so an operation runs at most once and cannot be
    // queued again afterwards.
    bool started = false;
    QString name;
    NSOperationQueuePriority priority = NSOperationQueuePriorityNormal;
    NSQualityOfService qos = NSQualityOfServiceDefault;
    std::function<void()> completion;
    std::vector<NSOperationPtr> dependencies;
    // Weak, because dependents already hold their dependencies strongly and a strong link back
    // would form a cycle.
    std::vector<std::weak_ptr<NSOperation>> dependents;
    // The queue holding the operation; kept alive until the operation has run.
    std::shared_ptr<NSOperationQueue::Impl> queue;
};

// The queue's state, shared by the queue object, its queued operations and the running tasks. It
// can therefore outlive the NSOperationQueue, and operations already added still run after that
// object is gone.
struct NSOperationQueue::Impl : std::enable_shared_from_this<NSOperationQueue::Impl> {
    struct Entry {
        NSOperationPtr operation;
        // True once a scheduling pass has picked the operation. The entry stays in the list until
        // the operation has finished, so this flag keeps it from being picked twice.
        bool dispatched = false;
    };

    mutable std::mutex mutex;
    std::condition_variable emptyCondition;
    QString name;
    int maxCount = NSOperationQueueDefaultMaxConcurrentOperationCount;
    NSQualityOfService qos = NSQualityOfServiceDefault;
    bool suspended = false;
    bool main = false;
    std::vector<Entry> entries;
    // Counts operations picked but not yet finished, including those still waiting for a free
    // worker thread.
    int running = 0;
    std::function<void()> changedHandler;
    // Raw back pointer, cleared by the queue's destructor under the mutex.
    NSOperationQueue* owner = nullptr;

    void notifyChanged()
    {
        // The handler is copied and called without the mutex, so it can call the queue's own
        // methods, which lock it.
        std::function<void()> handler;
        {
            std::unique_lock lock(mutex);
            handler = changedHandler;
        }
        if (handler)
            handler();
    }

    // Starts ready operations while the width allows: higher queue priority first, then the
    // order added.
    void schedule()
    {
        std::vector<NSOperationPtr> toStart;
        NSQualityOfService queueQos = NSQualityOfServiceDefault;
        {
            std::unique_lock lock(mutex);
            queueQos = qos;
            // A negative limit means no limit, and 0 starts nothing. With a limit of 2 and one
            // operation running, exactly one more can be picked in this pass.
            while (!suspended && (maxCount < 0 || running < maxCount)) {
                Entry* best = nullptr;
                int bestPriority = 0;
                for (Entry& entry : entries) {
                    if (entry.dispatched || !entry.operation->isReady())
                        continue;
                    const int priority = entry.operation->queuePriority();
                    // The first candidate is taken whatever its priority, so negative priorities
                    // work too. The strict comparison keeps the earlier entry on a tie: with
                    // priorities 0, 4, 4 in the order added, the second entry wins.
                    if (!best || priority > bestPriority) {
                        best = &entry;
                        bestPriority = priority;
                    }
                }
                if (!best)
                    break;
                best->dispatched = true;
                ++running;
                toStart.push_back(best->operation);
            }
        }
        // Launching waits until the mutex is released, so no dispatch call is made under the
        // queue's lock.
        for (const NSOperationPtr& operation : toStart)
            launch(operation, queueQos);
    }

    void launch(const NSOperationPtr& operation, NSQualityOfService queueQos)
    {
        // Keeps this state alive until the task has finished, even if the queue object is
        // destroyed meanwhile.
        auto self = shared_from_this();
        auto task = [self, operation] {
            // Saved and restored because operations can nest on one thread: an operation that
            // waits on the main thread drains the main queue, which may run another operation
            // inside it.
            NSOperationQueue* outer = t_currentOperationQueue;
            {
                std::unique_lock lock(self->mutex);
                t_currentOperationQueue = self->owner;
            }
            operation->start();
            t_currentOperationQueue = outer;
            self->finished(operation);
        };
        if (main) {
            dispatch_async(dispatch_get_main_queue(), std::move(task));
            return;
        }
        // The operation's own class wins, then the queue's, then the platform default. An
        // operation left at default in a utility queue thus runs as utility.
        int qos = operation->qualityOfService();
        if (qos == NSQualityOfServiceDefault)
            qos = queueQos;
        if (qos == NSQualityOfServiceDefault)
            qos = QOS_CLASS_DEFAULT;
        lumora::dispatch_detail::submitToWorkerPool(qos, std::move(task));
    }

    // Called by the task after start() has returned, so the completion block has already run when
    // the entry disappears and waiters for an empty queue wake up.
    void finished(const NSOperationPtr& operation)
    {
        {
            std::unique_lock lock(mutex);
            auto it = std::find_if(entries.begin(), entries.end(),
                                   [&](const Entry& entry) { return entry.operation == operation; });
            if (it != entries.end())
                entries.erase(it);
            --running;
            if (entries.empty())
                emptyCondition.notify_all();
        }
        {
            std::unique_lock lock(operation->m_state->mutex);
            // Breaks the reference cycle between queue state and operation. The running task still
            // holds the state, so this cannot destroy the object whose method is executing.
            operation->m_state->queue.reset();
        }
        notifyChanged();
        // The freed slot may let a waiting operation start, including a dependent that became
        // ready while this one still occupied the slot.
        schedule();
    }
};

NSOperation::NSOperation() : m_state(std::make_shared<State>()) {}

NSOperation::~NSOperation() = default;

// Takes the operation through its whole life on the calling thread. A cancelled operation skips
// main() but still becomes finished, so its dependents are released and its completion block runs.
// Dependencies are not checked here; the queue does that before launching.
void NSOperation::start()
{
    bool run = false;
    {
        std::unique_lock lock(m_state->mutex);
        if (m_state->started || m_state->finished)
            return;
        m_state->started = true;
        run = !m_state->cancelled;
        m_state->executing = run;
    }
    if (run) {
        try {
            main();
        } catch (...) {
            // An operation that throws is logged and then counts as finished like any other, so
            // its dependents do not wait forever.
            logOperationException(name());
        }
    }

    std::function<void()> completion;
    std::vector<std::weak_ptr<NSOperation>> dependents;
    {
        std::unique_lock lock(m_state->mutex);
        m_state->executing = false;
        m_state->finished = true;
        // Moved out so that it runs once and its captures are released; a moved-from std::function
        // has an unspecified value, hence the explicit reset.
        completion = std::move(m_state->completion);
        m_state->completion = nullptr;
        dependents = m_state->dependents;
        m_state->finishedCondition.notify_all();
    }
    // Must happen without this operation's mutex: rescheduling a dependent calls isFinished() on
    // this operation, which locks it again. Dependents are woken before the completion block runs,
    // so they may start before it ends.
    for (const auto& weak : dependents) {
        if (NSOperationPtr dependent = weak.lock())
            dependent->dependencyFinished();
    }
    if (completion) {
        try {
            completion();
        } catch (...) {
            logOperationException(name());
        }
    }
}

// Only sets a flag for an operation that is already executing; its main() has to poll
// isCancelled() to stop early. One still waiting becomes ready at once and passes through start()
// without running main().
void NSOperation::cancel()
{
    std::shared_ptr<NSOperationQueue::Impl> queue;
    {
        std::unique_lock lock(m_state->mutex);
        if (m_state->cancelled || m_state->finished)
            return;
        m_state->cancelled = true;
        // Copied so that schedule() runs after the unlock, since it locks this operation again
        // through isReady().
        queue = m_state->queue;
    }
    // A cancelled operation no longer waits for its dependencies.
    if (queue)
        queue->schedule();
}

bool NSOperation::isCancelled() const
{
    std::unique_lock lock(m_state->mutex);
    return m_state->cancelled;
}

bool NSOperation::isExecuting() const
{
    std::unique_lock lock(m_state->mutex);
    return m_state->executing;
}

bool NSOperation::isFinished() const
{
    std::unique_lock lock(m_state->mutex);
    return m_state->finished;
}

bool NSOperation::isReady() const
{
    std::vector<NSOperationPtr> dependencies;
    {
        std::unique_lock lock(m_state->mutex);
        if (m_state->cancelled)
            return true;
        // Copied so that this mutex is not held while each dependency's is taken; two operations
        // depending on each other could otherwise deadlock. Without dependencies the result is
        // true.
        dependencies = m_state->dependencies;
    }
    return std::all_of(dependencies.begin(), dependencies.end(),
                       [](const NSOperationPtr& dependency) { return dependency->isFinished(); });
}

QString NSOperation::name() const
{
    std::unique_lock lock(m_state->mutex);
    return m_state->name;
}

void NSOperation::setName(const QString& name)
{
    std::unique_lock lock(m_state->mutex);
    m_state->name = name;
}

NSOperationQueuePriority NSOperation::queuePriority() const
{
    std::unique_lock lock(m_state->mutex);
    return m_state->priority;
}

void NSOperation::setQueuePriority(NSOperationQueuePriority priority)
{
    std::unique_lock lock(m_state->mutex);
    // Takes effect at the next scheduling pass; an operation already picked keeps its place.
    m_state->priority = priority;
}

NSQualityOfService NSOperation::qualityOfService() const
{
    std::unique_lock lock(m_state->mutex);
    return m_state->qos;
}

void NSOperation::setQualityOfService(NSQualityOfService qos)
{
    std::unique_lock lock(m_state->mutex);
    m_state->qos = qos;
}

std::function<void()> NSOperation::completionBlock() const
{
    std::unique_lock lock(m_state->mutex);
    // Empty once the operation has finished, because start() moves the block out.
    return m_state->completion;
}

void NSOperation::setCompletionBlock(std::function<void()> block)
{
    std::unique_lock lock(m_state->mutex);
    m_state->completion = std::move(block);
}

void NSOperation::addDependency(const NSOperationPtr& operation)
{
    // An operation that depended on itself would never become ready.
    if (!operation || operation.get() == this)
        return;
    {
        std::unique_lock lock(m_state->mutex);
        if (std::find(m_state->dependencies.begin(), m_state->dependencies.end(), operation) !=
            m_state->dependencies.end())
            return;
        m_state->dependencies.push_back(operation);
    }
    std::unique_lock lock(operation->m_state->mutex);
    // The back link lets start() of the dependency reschedule this operation's queue. It works
    // only for an operation owned by a shared_ptr; otherwise the weak pointer is empty.
    operation->m_state->dependents.push_back(weak_from_this());
}

void NSOperation::removeDependency(const NSOperationPtr& operation)
{
    if (!operation)
        return;
    {
        std::unique_lock lock(m_state->mutex);
        auto& list = m_state->dependencies;
        list.erase(std::remove(list.begin(), list.end(), operation), list.end());
    }
    {
        std::unique_lock lock(operation->m_state->mutex);
        auto& list = operation->m_state->dependents;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [this](const std::weak_ptr<NSOperation>& weak) {
                                      auto locked = weak.lock();
                                      // Drops links to destroyed dependents along the way.
                                      return !locked || locked.get() == this;
                                  }),
                   list.end());
    }
    // The removed dependency may have been the last unfinished one, so the queue gets a chance to
    // start this operation now.
    dependencyFinished();
}

QList<NSOperationPtr> NSOperation::dependencies() const
{
    std::unique_lock lock(m_state->mutex);
    return QList<NSOperationPtr>(m_state->dependencies.begin(), m_state->dependencies.end());
}

// Returns once main() is done or was skipped. The completion block may still be running then, and
// the queue may still list the operation.
void NSOperation::waitUntilFinished()
{
    std::unique_lock lock(m_state->mutex);
    waitServingMainQueue(lock, m_state->finishedCondition, [&] { return m_state->finished; });
}

void NSOperation::dependencyFinished()
{
    std::shared_ptr<NSOperationQueue::Impl> queue;
    {
        std::unique_lock lock(m_state->mutex);
        queue = m_state->queue;
    }
    if (queue)
        queue->schedule();
}

// NSBlockOperation --------------------------------------------------------------------------

std::shared_ptr<NSBlockOperation> NSBlockOperation::blockOperationWithBlock(std::function<void()> block)
{
    auto operation = std::make_shared<NSBlockOperation>();
    operation->addExecutionBlock(std::move(block));
    return operation;
}

void NSBlockOperation::addExecutionBlock(std::function<void()> block)
{
    if (!block)
        return;
    std::unique_lock lock(m_blocksMutex);
    m_blocks.push_back(std::move(block));
}

std::vector<std::function<void()>> NSBlockOperation::executionBlocks() const
{
    std::unique_lock lock(m_blocksMutex);
    return m_blocks;
}

void NSBlockOperation::main()
{
    // A snapshot: blocks added after this point are not run.
    const std::vector<std::function<void()>> blocks = executionBlocks();
    if (blocks.size() == 1) {
        blocks.front()();
        return;
    }
    // Several blocks run side by side and main() returns when all have finished. Even for an
    // operation on the main queue, some of them may run on worker threads.
    dispatch_apply(blocks.size(), dispatch_get_global_queue(qualityOfService() == NSQualityOfServiceDefault
                                                               ? static_cast<long>(QOS_CLASS_DEFAULT)
                                                               : static_cast<long>(qualityOfService())),
                   [&](std::size_t i) { blocks[i](); });
}

// NSOperationQueue --------------------------------------------------------------------------

NSOperationQueue::NSOperationQueue() : m_impl(std::make_shared<Impl>())
{
    m_impl->owner = this;
}

NSOperationQueue::NSOperationQueue(const QString& name) : NSOperationQueue()
{
    m_impl->name = name;
}

NSOperationQueue::NSOperationQueue(bool main) : NSOperationQueue()
{
    m_impl->main = main;
    // Width 1 makes the main queue serial; setMaxConcurrentOperationCount() leaves it unchanged.
    m_impl->maxCount = 1;
    m_impl->qos = NSQualityOfServiceUserInteractive;
    m_impl->name = QStringLiteral("NSOperationQueue Main Queue");
}

NSOperationQueue::~NSOperationQueue()
{
    std::unique_lock lock(m_impl->mutex);
    // The shared state may live on in pending operations, so it must not point back here.
    // Operations that start later see no current operation queue of their own.
    m_impl->owner = nullptr;
    m_impl->changedHandler = nullptr;
}

NSOperationQueue* NSOperationQueue::mainQueue()
{
    // Never destroyed: main-queue blocks may still refer to it while the program exits.
    static NSOperationQueue* queue = new NSOperationQueue(true);
    return queue;
}

NSOperationQueue* NSOperationQueue::currentQueue()
{
    if (t_currentOperationQueue)
        return t_currentOperationQueue;
    return isMainThread() ? mainQueue() : nullptr;
}

QString NSOperationQueue::name() const
{
    std::unique_lock lock(m_impl->mutex);
    return m_impl->name;
}

void NSOperationQueue::setName(const QString& name)
{
    std::unique_lock lock(m_impl->mutex);
    m_impl->name = name;
}

int NSOperationQueue::maxConcurrentOperationCount() const
{
    std::unique_lock lock(m_impl->mutex);
    return m_impl->maxCount;
}

void NSOperationQueue::setMaxConcurrentOperationCount(int count)
{
    {
        std::unique_lock lock(m_impl->mutex);
        if (m_impl->main)
            return;
        // Lowering the limit stops nothing: with 4 running and a new limit of 2, the next
        // operation starts when the count has fallen to 1.
        m_impl->maxCount = count < 0 ? NSOperationQueueDefaultMaxConcurrentOperationCount : count;
    }
    m_impl->schedule();
}

NSQualityOfService NSOperationQueue::qualityOfService() const
{
    std::unique_lock lock(m_impl->mutex);
    return m_impl->qos;
}

void NSOperationQueue::setQualityOfService(NSQualityOfService qos)
{
    std::unique_lock lock(m_impl->mutex);
    m_impl->qos = qos;
}

void NSOperationQueue::addOperation(const NSOperationPtr& operation)
{
    if (!operation)
        return;
    bool accepted = false;
    {
        std::unique_lock opLock(operation->m_state->mutex);
        // Checked and claimed under one lock, so when two queues are offered the same operation at
        // once, just one of them accepts it.
        accepted = !operation->m_state->queue && !operation->m_state->started && !operation->m_state->finished;
        if (accepted)
            operation->m_state->queue = m_impl;
    }
    if (!accepted) {
        // Logged outside the operation's lock: name() takes the queue's, which schedule()
        // holds while it looks at operations.
        qWarning("NSOperationQueue %s: operation %s is already queued, running or finished", qPrintable(name()),
                 qPrintable(operation->name()));
        return;
    }
    {
        std::unique_lock lock(m_impl->mutex);
        m_impl->entries.push_back(Impl::Entry{operation, false});
    }
    // The handler is called before this thread's scheduling pass, with the new operation already
    // in the list.
    m_impl->notifyChanged();
    m_impl->schedule();
}

void NSOperationQueue::addOperations(const QList<NSOperationPtr>& operations, bool waitUntilFinished)
{
    for (const NSOperationPtr& operation : operations)
        addOperation(operation);
    if (!waitUntilFinished)
        return;
    // Rejected operations are waited for as well, for example one that is already running in
    // another queue.
    for (const NSOperationPtr& operation : operations) {
        if (operation)
            operation->waitUntilFinished();
    }
}

void NSOperationQueue::addOperationWithBlock(std::function<void()> block)
{
    addOperation(NSBlockOperation::blockOperationWithBlock(std::move(block)));
}

QList<NSOperationPtr> NSOperationQueue::operations() const
{
    std::unique_lock lock(m_impl->mutex);
    QList<NSOperationPtr> list;
    list.reserve(static_cast<qsizetype>(m_impl->entries.size()));
    for (const Impl::Entry& entry : m_impl->entries)
        list.append(entry.operation);
    return list;
}

int NSOperationQueue::operationCount() const
{
    std::unique_lock lock(m_impl->mutex);
    return static_cast<int>(m_impl->entries.size());
}

void NSOperationQueue::cancelAllOperations()
{
    // Iterates over a copy, because cancel() triggers a scheduling pass that locks the queue. In a
    // suspended queue the cancelled operations stay listed until it resumes.
    for (const NSOperationPtr& operation : operations())
        operation->cancel();
}

void NSOperationQueue::waitUntilAllOperationsAreFinished()
{
    std::unique_lock lock(m_impl->mutex);
    waitServingMainQueue(lock, m_impl->emptyCondition, [&] { return m_impl->entries.empty(); });
}

bool NSOperationQueue::isSuspended() const
{
    std::unique_lock lock(m_impl->mutex);
    return m_impl->suspended;
}

void NSOperationQueue::setSuspended(bool suspended)
{
    {
        std::unique_lock lock(m_impl->mutex);
        m_impl->suspended = suspended;
    }
    // Suspending keeps further operations from being picked while those already picked carry on;
    // after resuming, this pass starts what had been held back.
    m_impl->schedule();
}

void NSOperationQueue::setOperationsChangedHandler(std::function<void()> handler)
{
    std::unique_lock lock(m_impl->mutex);
    // Called after an operation is added, on the adding thread, and after one has left the queue,
    // on the thread that ran it.
    m_impl->changedHandler = std::move(handler);
}
