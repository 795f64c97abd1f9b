#include "app/export/BatchProcessingTask.h"

#include "app/export/BatchExport.h"
#include "LumoraExtension/foundation/SimpleAlert.h"
#include "platform/foundation/NSLog.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/BackgroundTaskManager.h"
#include "LumoraExtension/library/Thumbnailer.h"
#include "platform/dispatch/Dispatch.h"

#include <chrono>
#include <deque>
#include <limits>

namespace {

// A step that gave up its completion without a word.
constexpr qint64 kStepEndedWithoutResult = 210;

void announce(const std::shared_ptr<BackgroundTask>& task)
{
    BackgroundTaskManager::sharedBGTaskManager().updatedTaskInfo(task);
}

} // namespace

// Step completion ---------------------------------------------------------------------------------

BatchStepCompletion::BatchStepCompletion(const std::weak_ptr<BatchProcessingTask>& task,
                                         const std::shared_ptr<PHAsset>& asset,
                                         std::shared_ptr<DispatchSemaphore> semaphore, qsizetype position)
    : m_task(task)
    , m_asset(asset)
    , m_semaphore(std::move(semaphore))
    , m_position(position)
{
}

BatchStepCompletion::~BatchStepCompletion()
{
    if (!m_finished.load())
        finish(NSError(QStringLiteral("com.orvane"), kStepEndedWithoutResult,
                       {{NSLocalizedDescriptionKey, localizedString(QStringLiteral("Batch step ended without result"))}}));
}

void BatchStepCompletion::finish(const NSError& error)
{
    if (m_finished.exchange(true))
        return;
    if (error)
        if (const auto task = m_task.lock())
            task->addError(m_asset, error, m_position);
    dispatch_semaphore_signal(m_semaphore);
}

// The walk -----------------------------------------------------------------------------------------

BatchProcessingTask::BatchProcessingTask(const QString& name, NSQualityOfService qos)
    : m_queue(QStringLiteral("Batch Processing Queue"))
{
    setName(name);
    m_queue.setMaxConcurrentOperationCount(1);
    m_queue.setQualityOfService(qos);
}

BatchProcessingTask::~BatchProcessingTask() = default;

QList<std::shared_ptr<PHAsset>> BatchProcessingTask::assetsToProcess() const
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    return m_assets;
}

void BatchProcessingTask::setAssetsToProcess(const QList<std::shared_ptr<PHAsset>>& assets)
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    m_assets = assets;
}

QList<std::shared_ptr<PHAsset>> BatchProcessingTask::errorAssets() const
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    return m_errorAssets;
}

QList<NSError> BatchProcessingTask::errors() const
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    return m_errors;
}

void BatchProcessingTask::addError(const std::shared_ptr<PHAsset>& asset, const NSError& error, qsizetype position)
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    // Steps running side by side may fail out of order; the list keeps the walk's.
    const qsizetype key = position < 0 ? std::numeric_limits<qsizetype>::max() : position;
    qsizetype at = m_errorPositions.size();
    while (at > 0 && m_errorPositions.at(at - 1) > key)
        --at;
    m_errorPositions.insert(at, key);
    m_errorAssets.insert(at, asset);
    m_errors.insert(at, error);
}

QString BatchProcessingTask::assetName(const std::shared_ptr<PHAsset>& asset)
{
    const QString name = BatchExport::exportFileNameForAsset(asset, false);
    return name == QLatin1String("Unknown File Name") ? localizedString(name) : name;
}

void BatchProcessingTask::runOnceForAsset(const std::shared_ptr<PHAsset>&, BatchStepCompletionPtr completion)
{
    completion->finish();
}

void BatchProcessingTask::lowerRemaining(qint64 count)
{
    // Workers on several threads may lower it at once; none takes it below 0.
    std::lock_guard<std::mutex> guard(m_remainingLock);
    setRemaining(std::max<qint64>(remaining() - count, 0));
}

bool BatchProcessingTask::waitWhileSuspended()
{
    std::unique_lock<std::mutex> lock(m_stateLock);
    while (suspended() && !cancelled())
        m_resumed.wait_for(lock, std::chrono::seconds(1));
    return !cancelled();
}

void BatchProcessingTask::run()
{
    setRunning(true);
    const QList<std::shared_ptr<PHAsset>> assets = assetsToProcess();
    const auto self = selfAs<BatchProcessingTask>();
    m_queue.addOperationWithBlock([self, assets] {
        bool walkedAll = true;
        const int inFlight = std::max(1, self->stepsInFlight());
        std::deque<dispatch_semaphore_t> running;
        for (qsizetype i = 0; i < assets.size(); ++i) {
            while (qsizetype(running.size()) >= inFlight) {
                dispatch_semaphore_wait(running.front(), DISPATCH_TIME_FOREVER);
                running.pop_front();
            }
            const auto& asset = assets.at(i);
            self->setCurrentItem(assetName(asset));
            self->setRemaining(assets.size() - i);
            announce(self);
            if (!self->waitWhileSuspended()) {
                walkedAll = false;
                break;
            }
            const dispatch_semaphore_t semaphore = dispatch_semaphore_create(0);
            running.push_back(semaphore);
            self->runOnceForAsset(asset, std::make_shared<BatchStepCompletion>(self, asset, semaphore, i));
        }
        for (const dispatch_semaphore_t& semaphore : running)
            dispatch_semaphore_wait(semaphore, DISPATCH_TIME_FOREVER);
        if (walkedAll) {
            self->setRemaining(0);
            announce(self);
        }
        self->finishOnMainQueue();
    });
}

void BatchProcessingTask::finishOnMainQueue()
{
    const auto self = selfAs<BatchProcessingTask>();
    dispatch_async_main_queue([self] {
        if (const CompletionHandler handler = self->completionHandler())
            handler(true);
        self->reportErrors();
        self->setRunning(false);
    });
}

void BatchProcessingTask::suspend(bool suspend)
{
    BackgroundTask::suspend(suspend);
    m_queue.setSuspended(suspend);
    std::lock_guard<std::mutex> guard(m_stateLock);
    m_resumed.notify_all();
}

void BatchProcessingTask::cancel(bool cancel)
{
    BackgroundTask::cancel(cancel);
    std::lock_guard<std::mutex> guard(m_stateLock);
    m_resumed.notify_all();
}

void BatchProcessingTask::reportErrors()
{
    const QList<NSError> failures = errors();
    if (failures.isEmpty() || suppressErrors())
        return;
    const QList<std::shared_ptr<PHAsset>> assets = errorAssets();
    if (failures.size() == 1) {
        simpleAlertWithMessageText(localizedString(QStringLiteral("background task error format"))
                                       .arg(name(), assetName(assets.first()), failures.first().localizedDescription()));
        return;
    }
    // Every file left undone is named with its reason, in one alert at the end of the batch.
    constexpr qsizetype kListed = 40;
    QStringList lines;
    for (qsizetype i = 0; i < failures.size() && i < kListed; ++i)
        lines << QStringLiteral("“%1”: %2").arg(assetName(assets.value(i)), failures.at(i).localizedDescription());
    if (failures.size() > kListed)
        lines << QStringLiteral("… and %1 more (the log names them all)").arg(failures.size() - kListed);
    for (qsizetype i = 0; i < failures.size(); ++i)
        NSLog(QStringLiteral("%1 could not finish “%2”: %3")
                  .arg(name(), assetName(assets.value(i)), failures.at(i).localizedDescription()));
    simpleAlertWithMessageText(QStringLiteral("%1 could not finish %2 files:\n%3")
                                   .arg(name())
                                   .arg(failures.size())
                                   .arg(lines.join(QLatin1Char('\n'))));
}

// Thumbnail rebuilds ----------------------------------------------------------------------------------

struct BatchRebuildThumbnailProcessingTask::State {
    struct Pending {
        std::shared_ptr<PHAsset> asset;
        std::shared_ptr<ThumbnailRenderOperation> operation;
        // Cleared when the operation no longer counts (cancelled for a pause, or finished):
        // whatever it reports afterwards is ignored.
        std::shared_ptr<std::atomic<bool>> live;
    };
    std::mutex lock;
    QList<Pending> pending;
    qint64 made = 0;
    qint64 finished = 0;
    bool done = false;
    bool rescheduled = false;
    bool force = false;
    dispatch_semaphore_t semaphore = dispatch_semaphore_create(0);

    // Under `lock`.
    void endLocked()
    {
        if (done)
            return;
        for (const Pending& entry : pending) {
            entry.live->store(false);
            entry.operation->cancel();
        }
        pending.clear();
        done = true;
        dispatch_semaphore_signal(semaphore);
    }

    // A fresh render for the asset, not yet queued; none for an asset the thumbnailer
    // does not render (a library photo).
    static bool makePending(const std::shared_ptr<State>& state,
                            const std::weak_ptr<BatchRebuildThumbnailProcessingTask>& task,
                            const std::shared_ptr<PHAsset>& asset, Pending* out)
    {
        auto live = std::make_shared<std::atomic<bool>>(true);
        const std::weak_ptr<State> weakState = state;
        auto operation = Thumbnailer::sharedThumbnailer().thumbnailOperationForAsset(
            asset, 0, state->force,
            [task, weakState, live](bool started, const std::shared_ptr<PHAsset>& reported, const NSError& error) {
                if (!live->load())
                    return;
                const auto owner = task.lock();
                const auto shared = weakState.lock();
                if (!owner || !shared)
                    return;
                if (started) {
                    owner->setCurrentItem(assetName(reported));
                    announce(owner);
                    return;
                }
                std::lock_guard<std::mutex> guard(shared->lock);
                if (shared->done || !live->exchange(false))
                    return;
                owner->lowerRemaining();
                ++shared->finished;
                shared->pending.removeIf([&](const Pending& entry) { return entry.live == live; });
                if (error)
                    owner->addError(reported, error);
                if (owner->cancelled() || shared->finished >= shared->made) {
                    shared->endLocked();
                } else if (owner->suspended() && !shared->rescheduled) {
                    for (const Pending& entry : shared->pending) {
                        entry.live->store(false);
                        entry.operation->cancel();
                    }
                    shared->rescheduled = true;
                }
                announce(owner);
            });
        if (!operation)
            return false;
        *out = {asset, operation, live};
        return true;
    }
};

BatchRebuildThumbnailProcessingTask::BatchRebuildThumbnailProcessingTask(const QString& name, NSQualityOfService qos)
    : BatchProcessingTask(name, qos)
    , m_state(std::make_shared<State>())
{
}

BatchRebuildThumbnailProcessingTask::~BatchRebuildThumbnailProcessingTask()
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->endLocked();
}

bool BatchRebuildThumbnailProcessingTask::hasRescheduled() const
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->rescheduled;
}

void BatchRebuildThumbnailProcessingTask::run()
{
    setRunning(true);
    m_state->force = m_force;
    const QList<std::shared_ptr<PHAsset>> assets = assetsToProcess();
    const std::weak_ptr<BatchRebuildThumbnailProcessingTask> weak = selfAs<BatchRebuildThumbnailProcessingTask>();
    const std::shared_ptr<State> state = m_state;
    queue().addOperationWithBlock([weak, state, assets] {
        QList<std::shared_ptr<ThumbnailRenderOperation>> toQueue;
        {
            std::lock_guard<std::mutex> guard(state->lock);
            for (const auto& asset : assets) {
                State::Pending entry;
                if (State::makePending(state, weak, asset, &entry)) {
                    state->pending.append(entry);
                    toQueue.append(entry.operation);
                }
            }
            state->made = toQueue.size();
            if (toQueue.isEmpty())
                state->done = true;
        }
        // Progress counts the renders actually queued.
        if (const auto task = weak.lock()) {
            task->setTotal(toQueue.size());
            task->setRemaining(toQueue.size());
            announce(task);
            if (task->cancelled()) {
                std::lock_guard<std::mutex> guard(state->lock);
                state->endLocked();
            }
        }
        for (const auto& operation : toQueue)
            Thumbnailer::sharedThumbnailer().addOperation(operation);
        if (!toQueue.isEmpty())
            dispatch_semaphore_wait(state->semaphore, DISPATCH_TIME_FOREVER);
        if (const auto task = weak.lock())
            task->finishOnMainQueue();
    });
}

void BatchRebuildThumbnailProcessingTask::suspend(bool suspend)
{
    BatchProcessingTask::suspend(suspend);
    if (suspend)
        return;
    QList<std::shared_ptr<ThumbnailRenderOperation>> toQueue;
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        if (!m_state->rescheduled || m_state->done)
            return;
        m_state->rescheduled = false;
        const std::weak_ptr<BatchRebuildThumbnailProcessingTask> weak = selfAs<BatchRebuildThumbnailProcessingTask>();
        QList<State::Pending> renewed;
        for (const State::Pending& old : m_state->pending) {
            State::Pending entry;
            if (State::makePending(m_state, weak, old.asset, &entry)) {
                renewed.append(entry);
                toQueue.append(entry.operation);
            }
        }
        // An asset the thumbnailer now refuses counts as done.
        m_state->finished += m_state->pending.size() - renewed.size();
        lowerRemaining(m_state->pending.size() - renewed.size());
        m_state->pending = renewed;
        if (m_state->finished >= m_state->made)
            m_state->endLocked();
    }
    for (const auto& operation : toQueue)
        Thumbnailer::sharedThumbnailer().addOperation(operation);
}

void BatchRebuildThumbnailProcessingTask::cancel(bool cancel)
{
    BatchProcessingTask::cancel(cancel);
    if (!cancel)
        return;
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->endLocked();
}
