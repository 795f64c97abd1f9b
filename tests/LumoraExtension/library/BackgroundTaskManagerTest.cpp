// The task manager's scheduling as the popover and toolbar see it: which task runs, which
// waits, and the order of "Background Task Updated" notifications.
#include "LumoraExtension/library/BackgroundTask.h"
#include "LumoraExtension/library/BackgroundTaskManager.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSNotificationCenter.h"

#include <QHash>
#include <QStringList>
#include <atomic>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

namespace {

/// A task that records its starts; `autoSuspend` makes it behave like an indexing task.
class FakeTask : public BackgroundTask {
public:
    FakeTask(const QString& name, bool autoSuspend, QStringList* starts) : m_auto(autoSuspend), m_starts(starts)
    {
        setName(name);
    }
    bool autoSuspendable() const override { return m_auto; }
    void run() override
    {
        if (m_starts)
            m_starts->append(name());
    }
    /// What a real task does when its work ends, on the main thread.
    void finish()
    {
        auto& manager = BackgroundTaskManager::sharedBGTaskManager();
        auto self = std::static_pointer_cast<BackgroundTask>(shared_from_this());
        manager.unregisterBackgroundTask(self);
        if (auto handler = completionHandler())
            handler(true);
        manager.resumeSuspendedTasks();
    }

private:
    bool m_auto;
    QStringList* m_starts;
};

class BackgroundTaskManagerTest : public ::testing::Test {
public:
    int activeCount() const
    {
        int n = 0;
        for (const auto& task : BackgroundTaskManager::sharedBGTaskManager().tasks())
            n += BackgroundTaskManager::taskIsActive(*task) ? 1 : 0;
        return n;
    }

protected:
    void SetUp() override
    {
        manager().setTasks({});
        m_token = NSNotificationCenter::defaultCenter().addObserverForName(
            kBackgroundTaskUpdatedNotification, nullptr, nullptr,
            [this](const NSNotification& n) { posts.append(m_names.value(n.object, QStringLiteral("?"))); });
    }
    void TearDown() override
    {
        m_token.reset();
        manager().setTasks({});
    }
    BackgroundTaskManager& manager() { return BackgroundTaskManager::sharedBGTaskManager(); }
    std::shared_ptr<FakeTask> make(const QString& name, bool autoSuspend)
    {
        auto task = std::make_shared<FakeTask>(name, autoSuspend, &starts);
        m_names.insert(task.get(), name);
        m_keep.append(task);
        return task;
    }
    QStringList posts;
    QStringList starts;

private:
    NSObserverToken m_token;
    QHash<const void*, QString> m_names;
    QList<std::shared_ptr<FakeTask>> m_keep;
};

struct Scenario {
    const char* name;
    std::function<void(BackgroundTaskManagerTest&, std::function<std::shared_ptr<FakeTask>(QString, bool)>)> steps;
    QStringList expectedPosts;
    QStringList expectedStarts;
};

TEST_F(BackgroundTaskManagerTest, SchedulingScenarios)
{
    auto& m = manager();
    const QList<Scenario> scenarios{
        {"a newer indexing task suspends the running one, which resumes when it ends",
         [&m](BackgroundTaskManagerTest&, auto make) {
             auto older = make("I", true);
             m.registerBackgroundTask(older);
             auto newer = make("J", true);
             m.registerBackgroundTask(newer);
             EXPECT_TRUE(older->suspended());
             EXPECT_TRUE(newer->running());
             EXPECT_FALSE(newer->suspended());
             newer->finish();
             EXPECT_FALSE(older->suspended());
             EXPECT_TRUE(BackgroundTaskManager::taskIsActive(*older));
         },
         {"I", "I", "J", "J", "I"},
         {"I", "J"}},
        {"a running batch task keeps a newer task waiting",
         [&m](BackgroundTaskManagerTest&, auto make) {
             auto batch = make("B", false);
             m.registerBackgroundTask(batch);
             auto waiting = make("T", true);
             m.registerBackgroundTask(waiting);
             EXPECT_FALSE(waiting->running());
             EXPECT_FALSE(batch->suspended());
             batch->finish();
             EXPECT_TRUE(waiting->running());
         },
         {"B", "T", "B"},
         {"B", "T"}},
        {"A, B and C registered during an export run newest first",
         [&m](BackgroundTaskManagerTest&, auto make) {
             auto exportTask = make("E", false);
             m.registerBackgroundTask(exportTask);
             auto a = make("A", false), b = make("B", false), c = make("C", false);
             for (const auto& t : {a, b, c})
                 m.registerBackgroundTask(t);
             exportTask->finish();
             c->finish();
             b->finish();
             a->finish();
             EXPECT_EQ(m.taskCount(), 0);
         },
         {"E", "A", "B", "C", "E", "C", "B", "A"},
         {"E", "C", "B", "A"}},
        {"a user pause lets the next task start; going on gives two active tasks",
         [&m](BackgroundTaskManagerTest& test, auto make) {
             auto batch = make("E", false);
             m.registerBackgroundTask(batch);
             auto other = make("F", false);
             m.registerBackgroundTask(other);
             batch->suspend(true);
             m.scheduleTask();
             EXPECT_TRUE(other->running());
             batch->suspend(false);
             m.scheduleTask();
             EXPECT_EQ(test.activeCount(), 2);
         },
         {"E", "F"},
         {"E", "F"}},
        {"a task registered twice is listed twice, started once and removed at once",
         [&m](BackgroundTaskManagerTest&, auto make) {
             auto task = make("X", false);
             m.registerBackgroundTask(task);
             m.registerBackgroundTask(task);
             EXPECT_EQ(m.taskCount(), 2);
             m.unregisterBackgroundTask(task);
             EXPECT_EQ(m.taskCount(), 0);
         },
         {"X", "X", "X"},
         {"X"}},
        {"resuming while a task is active changes nothing",
         [&m](BackgroundTaskManagerTest&, auto make) {
             auto paused = make("P", true);
             m.registerBackgroundTask(paused);
             auto active = make("Q", false);
             m.registerBackgroundTask(active);
             m.resumeSuspendedTasks();
             EXPECT_TRUE(paused->suspended());
         },
         {"P", "P", "Q"},
         {"P", "Q"}},
        {"a waiting task that is suspended is started and stays suspended",
         [&m](BackgroundTaskManagerTest&, auto make) {
             auto task = make("S", true);
             task->suspend(true);
             m.registerBackgroundTask(task);
             EXPECT_TRUE(task->running());
             EXPECT_TRUE(task->suspended());
         },
         {"S"},
         {"S"}},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        posts.clear();
        starts.clear();
        m.setTasks({});
        scenario.steps(*this, [this](QString name, bool autoSuspend) { return make(name, autoSuspend); });
        EXPECT_EQ(posts, scenario.expectedPosts);
        EXPECT_EQ(starts, scenario.expectedStarts);
    }
}

TEST_F(BackgroundTaskManagerTest, ProgressAndJustStarted)
{
    auto& m = manager();
    EXPECT_EQ(m.percentageComplete(), 0.0);
    EXPECT_FALSE(m.hasTaskThatJustStarted());

    auto fresh = make("fresh", true);
    fresh->setTotal(10);
    fresh->setRemaining(10);
    m.registerBackgroundTask(fresh);
    EXPECT_DOUBLE_EQ(m.percentageComplete(), 0.01);
    EXPECT_TRUE(m.hasTaskThatJustStarted());

    fresh->setRemaining(5);
    auto queued = make("queued", true);
    queued->setTotal(30);
    queued->setRemaining(30);
    m.registerBackgroundTask(queued); // suspends "fresh", starts "queued"
    EXPECT_DOUBLE_EQ(m.percentageComplete(), 0.125);

    queued->suspend(true);
    fresh->setRemaining(10);
    EXPECT_DOUBLE_EQ(m.percentageComplete(), 0.01);
    EXPECT_FALSE(m.hasTaskThatJustStarted()) << "every task is suspended";

    // Counts that make no sense never give NaN.
    m.setTasks({});
    auto odd = make("odd", false);
    odd->setTotal(0);
    odd->setRemaining(3);
    m.registerBackgroundTask(odd);
    EXPECT_EQ(m.percentageComplete(), 0.0);
}

TEST_F(BackgroundTaskManagerTest, LowMemoryNotificationsSuspendAndResume)
{
    auto& m = manager();
    auto indexing = make("I", true);
    auto batch = make("B", false);
    m.registerBackgroundTask(indexing);
    auto& center = NSNotificationCenter::defaultCenter();
    center.postNotificationName(QStringLiteral("Enter Low Memory Mode"));
    EXPECT_TRUE(indexing->suspended());
    EXPECT_FALSE(batch->suspended());
    center.postNotificationName(QStringLiteral("Leaving Low Memory Mode"));
    EXPECT_FALSE(indexing->suspended());
    EXPECT_EQ(posts, (QStringList{"I", "I", "I"}));
}

TEST_F(BackgroundTaskManagerTest, UpdatedTaskInfoPostsOnTheMainThreadFromAWorker)
{
    auto task = make("W", false);
    std::atomic<bool> done{false};
    dispatch_async(dispatch_get_global_queue(), [task, &done] {
        BackgroundTaskManager::sharedBGTaskManager().updatedTaskInfo(task);
        done = true;
    });
    while (!done)
        std::this_thread::yield();
    EXPECT_TRUE(posts.isEmpty());
    dispatch_main_queue_drain();
    EXPECT_EQ(posts, QStringList{"W"});
}

TEST(BackgroundTaskTest, DefaultsDescriptionAndFactory)
{
    BackgroundTask task;
    EXPECT_EQ(task.qos(), 25);
    EXPECT_TRUE(task.userCancellable());
    EXPECT_TRUE(task.userSuspendable());
    EXPECT_FALSE(task.autoSuspendable());
    EXPECT_FALSE(task.taskIsEmpty());
    EXPECT_FALSE(task.running() || task.suspended() || task.cancelled());
    task.setName(QStringLiteral("Job"));
    const QString text = task.description();
    EXPECT_TRUE(text.startsWith(QStringLiteral("BackgroundTask <0x"))) << qPrintable(text);
    EXPECT_TRUE(text.endsWith(QStringLiteral("name = Job, currentItem = (null), total = 0, remaining = 0")))
        << qPrintable(text);

    task.suspend(false);
    EXPECT_FALSE(task.suspended());
    task.cancel(true);
    task.cancel(false);
    EXPECT_FALSE(task.cancelled());
    task.run();
    EXPECT_FALSE(task.running());

    const auto plain = FakeTask::taskWithName(QStringLiteral("Named"));
    EXPECT_EQ(plain->className(), QStringLiteral("BackgroundTask"));
    EXPECT_EQ(dynamic_cast<FakeTask*>(plain.get()), nullptr);
    EXPECT_EQ(plain->name(), QStringLiteral("Named"));
}

} // namespace
