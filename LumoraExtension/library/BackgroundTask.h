#pragma once

#include "platform/foundation/NSObject.h"

#include <QList>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class PHAsset;
template <typename T>
class PHFetchResult;

/// One piece of long work shown in the background-task list. The base does no work: subclasses
/// override run() and the policy operations, and the task manager starts, suspends and resumes
/// tasks through them.
///
/// Thread-safety: the counters, the three flags and currentItem may be written by a subclass's
/// worker while the main thread reads them; the name and the completion handler belong to the
/// main thread.
class BackgroundTask : public NSObject {
    LM_OBJECT(BackgroundTask)
public:
    using CompletionHandler = std::function<void(bool)>;

    BackgroundTask() = default;
    ~BackgroundTask() override;

    /// A plain task with that name, whatever class it is called through.
    static std::shared_ptr<BackgroundTask> taskWithName(const QString& name);

    QString name() const;
    void setName(const QString& name);
    /// Null until a worker names the item in hand.
    QString currentItem() const;
    void setCurrentItem(const QString& item);
    qint64 total() const { return m_total.load(); }
    void setTotal(qint64 total) { m_total.store(total); }
    qint64 remaining() const { return m_remaining.load(); }
    void setRemaining(qint64 remaining) { m_remaining.store(remaining); }
    /// Lowers remaining by `count` in one step (workers on several threads never lose a count).
    void decrementRemaining(qint64 count = 1) { m_remaining.fetch_sub(count); }
    bool suspended() const { return m_suspended.load(); }
    void setSuspended(bool suspended) { m_suspended.store(suspended); }
    bool cancelled() const { return m_cancelled.load(); }
    void setCancelled(bool cancelled) { m_cancelled.store(cancelled); }
    bool running() const { return m_running.load(); }
    void setRunning(bool running) { m_running.store(running); }
    CompletionHandler completionHandler() const;
    void setCompletionHandler(CompletionHandler handler);

    QString description() const override;
    /// 25, the user-initiated class.
    virtual int qos() const { return 25; }
    virtual void suspend(bool suspend) { setSuspended(suspend); }
    virtual void cancel(bool cancel) { setCancelled(cancel); }
    virtual bool userCancellable() const { return true; }
    virtual bool userSuspendable() const { return true; }
    virtual bool autoSuspendable() const { return false; }
    virtual bool taskIsEmpty() const { return false; }
    /// Returns at once; the work runs on the subclass's own queues.
    virtual void run() {}

protected:
    using AssetBatch = QList<std::shared_ptr<PHAsset>>;
    /// Calls `body` with the fetch result's assets in slices of `batchSize`, in fetch order
    /// (the last slice shorter), and the slice's size.
    static void forEachBatch(const std::shared_ptr<PHFetchResult<PHAsset>>& fetchResult, qsizetype batchSize,
                             const std::function<void(const AssetBatch& batch, qsizetype size)>& body);
    /// The photos fetched again by identifier: those gone from the library drop out.
    static std::shared_ptr<PHFetchResult<PHAsset>> fetchAssetsAnew(const AssetBatch& assets);

    template <typename T>
    std::shared_ptr<T> selfAs()
    {
        return std::static_pointer_cast<T>(shared_from_this());
    }

private:
    mutable std::mutex m_mutex;
    QString m_name;
    QString m_currentItem;
    CompletionHandler m_completionHandler;
    std::atomic<qint64> m_total{0};
    std::atomic<qint64> m_remaining{0};
    std::atomic<bool> m_suspended{false};
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_running{false};
};

using BackgroundTaskPtr = std::shared_ptr<BackgroundTask>;
