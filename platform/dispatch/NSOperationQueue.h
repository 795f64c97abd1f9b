#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class NSOperationQueue;
class NSOperation;
using NSOperationPtr = std::shared_ptr<NSOperation>;

/// Quality of service with the platform's raw values; higher starts first.
enum NSQualityOfService : int {
    NSQualityOfServiceUserInteractive = 0x21,
    NSQualityOfServiceUserInitiated = 0x19,
    NSQualityOfServiceUtility = 0x11,
    NSQualityOfServiceBackground = 0x09,
    NSQualityOfServiceDefault = -1,
};

enum NSOperationQueuePriority : int {
    NSOperationQueuePriorityVeryLow = -8,
    NSOperationQueuePriorityLow = -4,
    NSOperationQueuePriorityNormal = 0,
    NSOperationQueuePriorityHigh = 4,
    NSOperationQueuePriorityVeryHigh = 8,
};

/// One unit of work. Subclasses override main() and look at isCancelled() while they run.
/// Thread-safe; always held by std::shared_ptr.
class NSOperation : public std::enable_shared_from_this<NSOperation> {
public:
    NSOperation();
    virtual ~NSOperation();
    NSOperation(const NSOperation&) = delete;
    NSOperation& operator=(const NSOperation&) = delete;

    /// Runs main() on the calling thread unless cancelled, then finishes (completion block
    /// included). A second start, or a start while executing, does nothing.
    void start();
    virtual void main() {}

    /// Marks the operation cancelled. A pending one becomes ready at once (its dependencies
    /// no longer hold it) and finishes without running main().
    virtual void cancel();
    bool isCancelled() const;
    bool isExecuting() const;
    bool isFinished() const;
    /// True when every dependency has finished, or when cancelled.
    bool isReady() const;

    QString name() const;
    void setName(const QString& name);
    NSOperationQueuePriority queuePriority() const;
    void setQueuePriority(NSOperationQueuePriority priority);
    NSQualityOfService qualityOfService() const;
    void setQualityOfService(NSQualityOfService qos);

    /// Called once after the operation has finished, on the thread that finished it.
    std::function<void()> completionBlock() const;
    void setCompletionBlock(std::function<void()> block);

    /// This operation starts only after `operation` has finished (or was cancelled and finished).
    void addDependency(const NSOperationPtr& operation);
    void removeDependency(const NSOperationPtr& operation);
    QList<NSOperationPtr> dependencies() const;

    /// Blocks until finished. Must not be called from the operation itself.
    void waitUntilFinished();

private:
    friend class NSOperationQueue;
    struct State;
    std::shared_ptr<State> m_state;
    void dependencyFinished();
};

/// An operation running one or more blocks, side by side when there are several.
class NSBlockOperation : public NSOperation {
public:
    static std::shared_ptr<NSBlockOperation> blockOperationWithBlock(std::function<void()> block);
    void addExecutionBlock(std::function<void()> block);
    std::vector<std::function<void()>> executionBlocks() const;
    void main() override;

private:
    mutable std::mutex m_blocksMutex;
    std::vector<std::function<void()>> m_blocks;
};

/// Runs operations on worker threads (the main queue: on the main thread), at most
/// maxConcurrentOperationCount at a time, ready ones by queue priority then in the order
/// added. Thread-safe. Operations already handed to a queue keep running after the queue
/// object is destroyed.
class NSOperationQueue {
public:
    static constexpr int NSOperationQueueDefaultMaxConcurrentOperationCount = -1;

    NSOperationQueue();
    explicit NSOperationQueue(const QString& name);
    ~NSOperationQueue();
    NSOperationQueue(const NSOperationQueue&) = delete;
    NSOperationQueue& operator=(const NSOperationQueue&) = delete;

    /// The queue whose operations run on the main queue, one at a time.
    static NSOperationQueue* mainQueue();
    /// The queue running the calling thread's operation; the main queue on the main thread;
    /// otherwise nullptr.
    static NSOperationQueue* currentQueue();

    QString name() const;
    void setName(const QString& name);
    /// -1 (the default) lets the worker pool decide; 1 runs one operation at a time.
    int maxConcurrentOperationCount() const;
    void setMaxConcurrentOperationCount(int count);
    /// The quality of service of operations that set none.
    NSQualityOfService qualityOfService() const;
    void setQualityOfService(NSQualityOfService qos);

    /// Adds an operation that is neither finished, executing nor in a queue; others are
    /// logged and ignored.
    void addOperation(const NSOperationPtr& operation);
    void addOperations(const QList<NSOperationPtr>& operations, bool waitUntilFinished);
    void addOperationWithBlock(std::function<void()> block);

    /// The pending and running operations, in the order added.
    QList<NSOperationPtr> operations() const;
    int operationCount() const;
    void cancelAllOperations();
    /// Blocks until no operation is left. On the main thread, for the main queue, it runs the
    /// main queue's blocks meanwhile instead of deadlocking.
    void waitUntilAllOperationsAreFinished();

    /// A suspended queue starts no new operation; running ones go on.
    bool isSuspended() const;
    void setSuspended(bool suspended);

    /// Called (on the thread that changed it) whenever the list of operations changes.
    void setOperationsChangedHandler(std::function<void()> handler);

    struct Impl;

private:
    explicit NSOperationQueue(bool main);
    std::shared_ptr<Impl> m_impl;
};
