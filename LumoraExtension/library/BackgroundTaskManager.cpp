/*
 * Keeps the list of background tasks and decides which one works, using the tasks' own running,
 * suspended and cancelled flags as its state. Registering pauses the tasks that allow it, appends
 * the new one and starts the newest task not yet started; unregistering frees the place and
 * schedules again. Starting and resuming both return early while some task is active, and both
 * search from the end of the list. The list has no lock, so these calls have to stay on one
 * thread.
 */
#include "LumoraExtension/library/BackgroundTaskManager.h"

#include "LumoraExtension/library/BackgroundTask.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSNotificationCenter.h"

const QString kBackgroundTaskUpdatedNotification = QStringLiteral("Background Task Updated");

BackgroundTaskManager& BackgroundTaskManager::sharedBGTaskManager()
{
    // Never destroyed: tasks may still call in while the process exits.
    static BackgroundTaskManager* manager = new BackgroundTaskManager();
    return *manager;
}

BackgroundTaskManager::BackgroundTaskManager()
{
    m_tasks.reserve(10);
    auto& center = NSNotificationCenter::defaultCenter();
    // The observers capture this without a guard, which holds because the shared manager is never
    // destroyed.
    m_enterLowMemory = center.addObserverForName(QStringLiteral("Enter Low Memory Mode"), nullptr, nullptr,
                                                 [this](const NSNotification&) { enteringLowMemoryMode(); });
    m_leaveLowMemory = center.addObserverForName(QStringLiteral("Leaving Low Memory Mode"), nullptr, nullptr,
                                                 [this](const NSNotification&) { leavingLowMemoryMode(); });
}

bool BackgroundTaskManager::taskIsActive(const BackgroundTask& task)
{
    // Suspending leaves the running flag set, so a paused task frees the place for others but is
    // not started a second time by scheduleTask().
    return task.running() && !task.suspended() && !task.cancelled();
}

bool BackgroundTaskManager::anyTaskActive() const
{
    for (const auto& task : m_tasks)
        if (task && taskIsActive(*task))
            return true;
    return false;
}

void BackgroundTaskManager::post(const std::shared_ptr<BackgroundTask>& task)
{
    NSNotificationCenter::defaultCenter().postNotificationName(kBackgroundTaskUpdatedNotification, task.get());
}

void BackgroundTaskManager::registerBackgroundTask(const std::shared_ptr<BackgroundTask>& task)
{
    if (!task)
        return;
    // Comes before the append so that the new task is not paused along with the others, and so
    // that scheduleTask() below can find the place free.
    suspendBackgroundTasks();
    m_tasks.append(task);
    post(task);
    scheduleTask();
}

void BackgroundTaskManager::unregisterBackgroundTask(const std::shared_ptr<BackgroundTask>& task)
{
    m_tasks.removeAll(task);
    post(task);
    scheduleTask();
}

void BackgroundTaskManager::suspendBackgroundTasks()
{
    // A copy: an observer may register or unregister while we post.
    const auto tasks = m_tasks;
    for (const auto& task : tasks) {
        if (task && task->autoSuspendable() && !task->suspended()) {
            task->suspend(true);
            post(task);
        }
    }
}

void BackgroundTaskManager::resumeSuspendedTasks()
{
    if (anyTaskActive())
        return;
    for (qsizetype i = m_tasks.size() - 1; i >= 0; --i) {
        // The copied pointer keeps the task alive if an observer of the post below removes it from
        // the list.
        const auto task = m_tasks.at(i);
        if (task && task->suspended()) {
            task->suspend(false);
            post(task);
            return;
        }
    }
}

void BackgroundTaskManager::scheduleTask()
{
    if (anyTaskActive())
        return;
    for (qsizetype i = m_tasks.size() - 1; i >= 0; --i) {
        const auto task = m_tasks.at(i);
        // A task cancelled before its start is passed over but stays listed until someone
        // unregisters it.
        if (task && !task->running() && !task->cancelled()) {
            // Set before run(), so that a nested call to scheduleTask() sees an active task and
            // does not start another.
            task->setRunning(true);
            // An empty task still runs: its run ends it, and so unregisters it.
            if (task->taskIsEmpty())
                NSLog(QStringLiteral("starting empty task %1").arg(task->name()));
            task->run();
            return;
        }
    }
}

std::shared_ptr<BackgroundTask> BackgroundTaskManager::taskAtIndex(qsizetype index) const
{
    return index >= 0 && index < m_tasks.size() ? m_tasks.at(index) : nullptr;
}

double BackgroundTaskManager::percentageComplete() const
{
    qint64 total = 0;
    qint64 remaining = 0;
    for (const auto& task : m_tasks) {
        if (!task)
            continue;
        total += task->total();
        remaining += task->remaining();
    }
    if (total <= 0)
        return 0;
    // Totals of 100 and 300 with 100 and 200 remaining give 1 - 300/400 = 0.25, so large tasks
    // weigh more than small ones.
    const double done = 1.0 - double(remaining) / double(total);
    // Exactly nothing done is reported as 0.01, which is why hasTaskThatJustStarted() compares
    // with 0.01 and not with 0.
    return done == 0 ? 0.01 : done;
}

bool BackgroundTaskManager::hasTaskThatJustStarted() const
{
    return anyTaskActive() && percentageComplete() <= 0.01;
}

void BackgroundTaskManager::updatedTaskInfo(const std::shared_ptr<BackgroundTask>& task)
{
    // The block keeps the task alive, so the object observers compare is never a reused address.
    dispatch_async(dispatch_get_main_queue(), [task] {
        NSNotificationCenter::defaultCenter().postNotificationName(kBackgroundTaskUpdatedNotification, task.get());
    });
}

void BackgroundTaskManager::enteringLowMemoryMode() { suspendBackgroundTasks(); }

void BackgroundTaskManager::leavingLowMemoryMode() { resumeSuspendedTasks(); }
