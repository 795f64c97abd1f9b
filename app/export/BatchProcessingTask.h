#pragma once

#include "LumoraExtension/library/BackgroundTask.h"
#include "platform/dispatch/NSOperationQueue.h"
#include "platform/foundation/NSError.h"

#include <condition_variable>

class BatchProcessingTask;
class DispatchSemaphore;

/// How one asset's step says it is done. The first finish() counts and later ones are
/// ignored; a step that lets go of its completion without finishing counts as failed, so the
/// walk never waits for ever. Any thread.
class BatchStepCompletion {
public:
    /// `position`: the asset's place in the walk, which orders its failure among the others.
    BatchStepCompletion(const std::weak_ptr<BatchProcessingTask>& task, const std::shared_ptr<PHAsset>& asset,
                        std::shared_ptr<DispatchSemaphore> semaphore, qsizetype position = -1);
    ~BatchStepCompletion();
    BatchStepCompletion(const BatchStepCompletion&) = delete;
    BatchStepCompletion& operator=(const BatchStepCompletion&) = delete;

    /// No error: the asset was processed.
    void finish(const NSError& error = NSError());

private:
    std::weak_ptr<BatchProcessingTask> m_task;
    std::shared_ptr<PHAsset> m_asset;
    std::shared_ptr<DispatchSemaphore> m_semaphore;
    qsizetype m_position;
    std::atomic<bool> m_finished{false};
};
using BatchStepCompletionPtr = std::shared_ptr<BatchStepCompletion>;

/// A background task that walks its assets in order on a serial queue of its own ("Batch
/// Processing Queue"), waiting for each asset's step, pausing and cancelling between assets,
/// and reporting the first failure (first in the walk's order) once at the end. Subclasses
/// give the step. One step runs at a time unless a subclass lets the next begin while the
/// last is still finishing (stepsInFlight).
///
/// `remaining` never drops below 0 and reaches 0 after a full walk; the completion handler,
/// the report and the end of `running` happen on the main thread.
class BatchProcessingTask : public BackgroundTask {
    LM_OBJECT(BatchProcessingTask)
public:
    BatchProcessingTask(const QString& name, NSQualityOfService qos);
    ~BatchProcessingTask() override;

    QList<std::shared_ptr<PHAsset>> assetsToProcess() const;
    void setAssetsToProcess(const QList<std::shared_ptr<PHAsset>>& assets);
    bool suppressErrors() const { return m_suppressErrors.load(); }
    void setSuppressErrors(bool suppress) { m_suppressErrors.store(suppress); }
    /// The failed assets and their errors, in the walk's order.
    QList<std::shared_ptr<PHAsset>> errorAssets() const;
    QList<NSError> errors() const;
    /// `position` is the asset's place in the walk; -1 puts the failure after the others.
    void addError(const std::shared_ptr<PHAsset>& asset, const NSError& error, qsizetype position = -1);

    int qos() const override { return int(m_queue.qualityOfService()); }
    virtual bool requiresProcessing() const { return true; }
    /// How many assets' steps may run at once: the next starts while the earlier ones finish,
    /// the walk still pausing and cancelling before each new one.
    virtual int stepsInFlight() const { return 1; }
    /// The name shown for an asset in the task list and the error report.
    static QString assetName(const std::shared_ptr<PHAsset>& asset);
    /// The step for one asset. The base finishes at once with nothing done.
    virtual void runOnceForAsset(const std::shared_ptr<PHAsset>& asset, BatchStepCompletionPtr completion);

    void run() override;
    void suspend(bool suspend) override;
    void cancel(bool cancel) override;
    /// The first failure, through the application delegate's alert, unless suppressed.
    void reportErrors();

    /// remaining − count, never below 0.
    void lowerRemaining(qint64 count = 1);

protected:
    NSOperationQueue& queue() { return m_queue; }
    /// The completion steps every task ends with, on the main queue.
    void finishOnMainQueue();
    /// Waits while suspended (woken by resume and cancel); NO once cancelled.
    bool waitWhileSuspended();

private:
    NSOperationQueue m_queue;
    mutable std::mutex m_stateLock;
    std::condition_variable m_resumed;
    std::mutex m_remainingLock;
    QList<std::shared_ptr<PHAsset>> m_assets;
    QList<std::shared_ptr<PHAsset>> m_errorAssets;
    QList<NSError> m_errors;
    QList<qsizetype> m_errorPositions;
    std::atomic<bool> m_suppressErrors{false};
};
using BatchProcessingTaskPtr = std::shared_ptr<BatchProcessingTask>;

/// Rebuilds the thumbnails of its assets by handing them to the shared thumbnailer all at
/// once. It counts what it actually queued (library photos get no operation), so it always
/// ends; pausing cancels the queued renders and resuming queues fresh ones for the unfinished.
class BatchRebuildThumbnailProcessingTask : public BatchProcessingTask {
    LM_OBJECT(BatchRebuildThumbnailProcessingTask)
public:
    BatchRebuildThumbnailProcessingTask(const QString& name, NSQualityOfService qos);
    ~BatchRebuildThumbnailProcessingTask() override;

    bool force() const { return m_force; }
    void setForce(bool force) { m_force = force; }
    bool autoSuspendable() const override { return true; }
    bool requiresProcessing() const override { return false; }
    bool hasRescheduled() const;

    void run() override;
    void suspend(bool suspend) override;
    void cancel(bool cancel) override;

    struct State;

private:
    std::shared_ptr<State> m_state;
    bool m_force = false;
};
