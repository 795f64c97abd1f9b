#pragma once

#include <QList>
#include <QString>
#include <memory>

class BackgroundTask;
class NSObserverHandle;

/// The one registry and scheduler of background tasks: one task is active at a time, the
/// newest waiting one wins, and auto-suspendable tasks give way whenever work arrives. It owns
/// no queue; tasks work on their own.
///
/// Every operation but updatedTaskInfo() belongs to the main thread. Each change is announced
/// with "Background Task Updated" (object: the task), always on the main thread.
class BackgroundTaskManager {
public:
    static BackgroundTaskManager& sharedBGTaskManager();

    /// Pauses the auto-suspendable tasks, appends the task, announces it and schedules.
    void registerBackgroundTask(const std::shared_ptr<BackgroundTask>& task);
    /// Removes every entry of the task (none is no error), announces it and schedules.
    void unregisterBackgroundTask(const std::shared_ptr<BackgroundTask>& task);
    void suspendBackgroundTasks();
    /// Resumes the newest suspended task, only while no task is active.
    void resumeSuspendedTasks();
    /// Starts the newest waiting task, only while no task is active.
    void scheduleTask();

    qsizetype taskCount() const { return m_tasks.size(); }
    /// nullptr outside 0 … taskCount-1.
    std::shared_ptr<BackgroundTask> taskAtIndex(qsizetype index) const;
    /// 1 − remaining ÷ total over every listed task; 0.01 for a start with nothing done; 0 when
    /// the summed total is not positive. Never NaN.
    double percentageComplete() const;
    bool hasTaskThatJustStarted() const;
    /// From any thread: announces the task's progress on the main queue.
    void updatedTaskInfo(const std::shared_ptr<BackgroundTask>& task);

    void enteringLowMemoryMode();
    void leavingLowMemoryMode();

    const QList<std::shared_ptr<BackgroundTask>>& tasks() const { return m_tasks; }
    void setTasks(const QList<std::shared_ptr<BackgroundTask>>& tasks) { m_tasks = tasks; }

    static bool taskIsActive(const BackgroundTask& task);

private:
    BackgroundTaskManager();
    bool anyTaskActive() const;
    void post(const std::shared_ptr<BackgroundTask>& task);

    QList<std::shared_ptr<BackgroundTask>> m_tasks;
    std::shared_ptr<NSObserverHandle> m_enterLowMemory;
    std::shared_ptr<NSObserverHandle> m_leaveLowMemory;
};

/// "Background Task Updated".
extern const QString kBackgroundTaskUpdatedNotification;
