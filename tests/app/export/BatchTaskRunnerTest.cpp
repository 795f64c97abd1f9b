// The batch task runner: one asset after another, failures reported once, pausing and
// cancelling between assets, and steps or rebuilds that would otherwise never end.
#include "ExportTestSupport.h"
#include "app/export/BatchProcessing.h"
#include "app/export/BatchProcessingTask.h"

#include "LumoraExtension/foundation/SimpleAlert.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/BackgroundTaskManager.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/raw/RAWUtilities.h"
#include "LumoraExtension/foundation/NSCGImage.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/photos/PHAsset.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using namespace lumora::export_test;

namespace {

// Steps scripted per asset name: "ok", "fail", "drop" (lets go of the completion), "twice"
// (finishes twice), "hold" (waits until released), "keep" (the completion is kept until the
// test finishes it). Each step finishes from the main queue, as the real steps do.
class ScriptedTask : public BatchProcessingTask {
public:
    ScriptedTask(QStringList script, int inFlight = 1)
        : BatchProcessingTask(QStringLiteral("Scripted"), NSQualityOfServiceUtility), m_script(std::move(script)),
          m_inFlight(inFlight)
    {
    }
    int stepsInFlight() const override { return m_inFlight; }
    /// Finishes the oldest kept step, failing it with `failure` when not empty.
    bool finishKept(const QString& failure = QString())
    {
        BatchStepCompletionPtr completion;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_kept.isEmpty())
                return false;
            completion = m_kept.takeFirst();
        }
        completion->finish(failure.isEmpty() ? NSError()
                                             : NSError(QStringLiteral("test"), 9, {{NSLocalizedDescriptionKey, failure}}));
        return true;
    }

    void runOnceForAsset(const std::shared_ptr<PHAsset>& asset, BatchStepCompletionPtr completion) override
    {
        const QString name = assetName(asset);
        const QString step = m_script.value(int(started().size()));
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_started << name;
        }
        if (step == QLatin1String("hold")) {
            std::unique_lock<std::mutex> lock(m_lock);
            m_release.wait(lock, [this] { return m_released; });
        }
        if (step == QLatin1String("drop"))
            return;
        if (step == QLatin1String("keep")) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_kept << completion;
            return;
        }
        dispatch_async_main_queue([completion, step] {
            if (step == QLatin1String("fail"))
                completion->finish(NSError(QStringLiteral("test"), 7, {{NSLocalizedDescriptionKey, QStringLiteral("disk full")}}));
            else
                completion->finish();
            if (step == QLatin1String("twice"))
                completion->finish(NSError(QStringLiteral("test"), 8));
        });
    }
    QStringList started() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_started;
    }
    void release()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_released = true;
        m_release.notify_all();
    }

private:
    QStringList m_script;
    int m_inFlight;
    mutable std::mutex m_lock;
    QList<BatchStepCompletionPtr> m_kept;
    std::condition_variable m_release;
    bool m_released = false;
    QStringList m_started;
};

QList<std::shared_ptr<PHAsset>> assetsNamed(const QStringList& names)
{
    QList<std::shared_ptr<PHAsset>> assets;
    for (const QString& name : names)
        assets << PHURLAsset::assetWithURL(QUrl::fromLocalFile(QStringLiteral("/photos/") + name));
    return assets;
}

struct TaskRun {
    int completions = 0;
    int updates = 0;
    NSObserverToken observer;
};

void start(const std::shared_ptr<ScriptedTask>& task, const QStringList& names, TaskRun& run)
{
    task->setAssetsToProcess(assetsNamed(names));
    task->setTotal(names.size());
    task->setRemaining(names.size());
    task->setCompletionHandler([&run](bool) { ++run.completions; });
    run.observer = NSNotificationCenter::defaultCenter().addObserverForName(
        QStringLiteral("Background Task Updated"), static_cast<BackgroundTask*>(task.get()), nullptr,
        [&run](const NSNotification&) { ++run.updates; });
    task->run();
}

class BatchTaskRunner : public ::testing::Test {
protected:
    void SetUp() override { setSimpleAlertService(m_alerts); }
    void TearDown() override { setSimpleAlertService(nullptr); }
    std::shared_ptr<AlertRecorder> m_alerts = std::make_shared<AlertRecorder>();
};

} // namespace

TEST_F(BatchTaskRunner, EveryAssetIsWalkedAndEveryFailureNamedInOneAlert)
{
    const struct {
        const char* name;
        QStringList script;
        bool suppress;
        QStringList failed;
        const char* alertNames; // "" no alert, else the names it holds, split by "|"
    } cases[] = {
        {"second of three fails", {"ok", "fail", "ok"}, false, {"b.jpg"}, "b.jpg"},
        {"two of three fail", {"fail", "ok", "fail"}, false, {"a.jpg", "c.jpg"}, "a.jpg|c.jpg"},
        {"a step that never reports", {"ok", "drop", "ok"}, false, {"b.jpg"}, "b.jpg"},
        {"errors suppressed", {"fail", "fail", "ok"}, true, {"a.jpg", "b.jpg"}, ""},
        {"a step that reports twice", {"twice", "ok", "ok"}, false, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_alerts->alerts.clear();
        auto task = std::make_shared<ScriptedTask>(c.script);
        task->setSuppressErrors(c.suppress);
        TaskRun run;
        start(task, {"a.jpg", "b.jpg", "c.jpg"}, run);
        ASSERT_TRUE(waitUntil([&] { return run.completions > 0 && !task->running(); }));
        EXPECT_EQ(task->started(), (QStringList{"a.jpg", "b.jpg", "c.jpg"}));
        EXPECT_EQ(run.completions, 1);
        EXPECT_EQ(task->remaining(), 0);
        EXPECT_GE(run.updates, 3) << "one announcement per asset at least";
        QStringList failed;
        for (const auto& asset : task->errorAssets())
            failed << BatchProcessingTask::assetName(asset);
        EXPECT_EQ(failed, c.failed);
        if (*c.alertNames) {
            ASSERT_EQ(m_alerts->alerts.size(), 1);
            for (const QString& name : QString::fromUtf8(c.alertNames).split(QLatin1Char('|')))
                EXPECT_TRUE(m_alerts->alerts.first().contains(name)) << m_alerts->alerts.first().toStdString();
            EXPECT_TRUE(m_alerts->alerts.first().contains(QStringLiteral("Scripted")));
        } else {
            EXPECT_TRUE(m_alerts->alerts.isEmpty());
        }
    }

    // Nothing to do: the completion still comes.
    auto empty = std::make_shared<ScriptedTask>(QStringList{});
    TaskRun run;
    start(empty, {}, run);
    ASSERT_TRUE(waitUntil([&] { return run.completions == 1 && !empty->running(); }));
    EXPECT_EQ(empty->remaining(), 0);
}

TEST_F(BatchTaskRunner, PausingLetsTheCurrentAssetFinishAndHoldsTheNext)
{
    auto task = std::make_shared<ScriptedTask>(QStringList{"ok", "hold", "ok"});
    TaskRun run;
    start(task, {"a.jpg", "b.jpg", "c.jpg"}, run);
    ASSERT_TRUE(waitUntil([&] { return task->started().size() == 2; }));
    task->suspend(true);
    task->release();
    ASSERT_TRUE(waitUntil([&] { return task->currentItem() == QStringLiteral("c.jpg"); }));
    // Held across more than one look of the walk.
    QElapsedTimer held;
    held.start();
    while (held.elapsed() < 1300) {
        dispatch_main_queue_drain();
        QThread::msleep(10);
    }
    EXPECT_EQ(task->started().size(), 2);
    EXPECT_EQ(task->remaining(), 1);
    EXPECT_EQ(run.completions, 0);

    task->suspend(false);
    ASSERT_TRUE(waitUntil([&] { return run.completions == 1; }));
    EXPECT_EQ(task->started().size(), 3);
    EXPECT_EQ(task->remaining(), 0);
}

TEST_F(BatchTaskRunner, CancellingEndsTheWalkBeforeTheNextAssetAndStillCompletes)
{
    auto task = std::make_shared<ScriptedTask>(QStringList{"ok", "hold", "ok"});
    TaskRun run;
    start(task, {"a.jpg", "b.jpg", "c.jpg"}, run);
    ASSERT_TRUE(waitUntil([&] { return task->started().size() == 2; }));
    task->cancel(true);
    task->release();
    ASSERT_TRUE(waitUntil([&] { return run.completions == 1 && !task->running(); }));
    EXPECT_EQ(task->started(), (QStringList{"a.jpg", "b.jpg"}));
    EXPECT_TRUE(m_alerts->alerts.isEmpty());

    // Cancelled while paused between assets: it ends without being resumed.
    auto paused = std::make_shared<ScriptedTask>(QStringList{"hold", "ok"});
    TaskRun second;
    start(paused, {"a.jpg", "b.jpg"}, second);
    ASSERT_TRUE(waitUntil([&] { return paused->started().size() == 1; }));
    paused->suspend(true);
    paused->release();
    ASSERT_TRUE(waitUntil([&] { return paused->currentItem() == QStringLiteral("b.jpg"); }));
    paused->cancel(true);
    ASSERT_TRUE(waitUntil([&] { return second.completions == 1; }, 5));
    EXPECT_EQ(paused->started().size(), 1);
}

TEST_F(BatchTaskRunner, TwoStepsInFlightOverlapYetKeepTheWalksOrder)
{
    // The first step is still running when the second starts and fails; the third waits for
    // the first. The report names the first in the list, not the first to fail.
    auto task = std::make_shared<ScriptedTask>(QStringList{"keep", "fail", "fail"}, 2);
    TaskRun run;
    start(task, {"a.jpg", "b.jpg", "c.jpg"}, run);
    ASSERT_TRUE(waitUntil([&] { return task->errorAssets().size() == 1; }));
    EXPECT_EQ(task->started(), (QStringList{"a.jpg", "b.jpg"}));
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 300) {
        dispatch_main_queue_drain();
        QThread::msleep(10);
    }
    EXPECT_EQ(task->started().size(), 2) << "never more than two steps at once";
    ASSERT_TRUE(task->finishKept(QStringLiteral("no room")));
    ASSERT_TRUE(waitUntil([&] { return run.completions == 1 && !task->running(); }));
    QStringList failed;
    for (const auto& asset : task->errorAssets())
        failed << BatchProcessingTask::assetName(asset);
    EXPECT_EQ(failed, (QStringList{"a.jpg", "b.jpg", "c.jpg"}));
    ASSERT_EQ(m_alerts->alerts.size(), 1);
    EXPECT_TRUE(m_alerts->alerts.first().contains(QStringLiteral("a.jpg"))) << m_alerts->alerts.first().toStdString();
    EXPECT_TRUE(m_alerts->alerts.first().contains(QStringLiteral("no room")));
    EXPECT_EQ(task->remaining(), 0);

    // Paused while two are in flight: both finish, the third is held; cancelled there, the
    // walk ends without it and still completes.
    auto paused = std::make_shared<ScriptedTask>(QStringList{"keep", "keep", "ok"}, 2);
    TaskRun second;
    start(paused, {"a.jpg", "b.jpg", "c.jpg"}, second);
    ASSERT_TRUE(waitUntil([&] { return paused->started().size() == 2; }));
    paused->suspend(true);
    ASSERT_TRUE(paused->finishKept());
    ASSERT_TRUE(waitUntil([&] { return paused->currentItem() == QStringLiteral("c.jpg"); }));
    wait.restart();
    while (wait.elapsed() < 1300) {
        dispatch_main_queue_drain();
        QThread::msleep(10);
    }
    EXPECT_EQ(paused->started().size(), 2);
    EXPECT_EQ(paused->remaining(), 1);
    paused->cancel(true);
    wait.restart();
    while (wait.elapsed() < 300) {
        dispatch_main_queue_drain();
        QThread::msleep(10);
    }
    EXPECT_EQ(second.completions, 0) << "the walk waits for the step still running";
    ASSERT_TRUE(paused->finishKept());
    ASSERT_TRUE(waitUntil([&] { return second.completions == 1 && !paused->running(); }, 5));
    EXPECT_EQ(paused->started(), (QStringList{"a.jpg", "b.jpg"}));
    EXPECT_TRUE(paused->errorAssets().isEmpty());
}

// Rebuilds count the renders they queued: library photos (no render) and an empty list end.
TEST_F(BatchTaskRunner, ThumbnailRebuildsEndWhateverTheAssets)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QList<std::shared_ptr<PHAsset>> files;
    for (int i = 0; i < 3; ++i) {
        const QString path = QDir(folder.path()).filePath(QStringLiteral("shot %1.jpg").arg(i));
        QImage image(96, 64, QImage::Format_RGB32);
        image.fill(qRgb(40 * i, 90, 160));
        ASSERT_TRUE(image.save(path, "JPEG"));
        files << PHURLAsset::assetWithURL(QUrl::fromLocalFile(path));
    }
    PHAssetRecord record;
    record.uuid = QStringLiteral("3E7A2C1D-0000-4000-8000-0000000000BB");
    const auto libraryPhoto = std::make_shared<PHAsset>(record);

    BackgroundTaskManager& manager = BackgroundTaskManager::sharedBGTaskManager();
    const struct {
        const char* name;
        QList<std::shared_ptr<PHAsset>> assets;
    } cases[] = {
        {"empty", {}},
        {"library photos only", {libraryPhoto, libraryPhoto}},
        {"files and a library photo", {files[0], libraryPhoto, files[1], files[2]}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = manager.taskCount();
        BatchProcessing::sharedBatchProcessing().rebuildThumbnailsForAssets(c.assets, 0, true);
        ASSERT_EQ(manager.taskCount(), before + 1);
        const auto task = manager.taskAtIndex(before);
        ASSERT_TRUE(task);
        EXPECT_EQ(task->name(), QStringLiteral("Generating Thumbnails"));
        EXPECT_EQ(task->qos(), int(NSQualityOfServiceBackground));
        EXPECT_TRUE(task->autoSuspendable());
        ASSERT_TRUE(waitUntil([&] { return manager.taskCount() == before; }, 60)) << "unregistered once done";
        EXPECT_EQ(task->remaining(), 0);
        EXPECT_FALSE(task->running());
    }
}

TEST_F(BatchTaskRunner, GeneratingThumbnailsStoresAPreviewPerUneditedPhoto)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QList<std::shared_ptr<PHAsset>> assets;
    for (int i = 0; i < 2; ++i) {
        const QString path = QDir(folder.path()).filePath(QStringLiteral("preview %1.jpg").arg(i));
        QImage image(120, 80, QImage::Format_RGB32);
        image.fill(qRgb(30, 60 * i, 200));
        ASSERT_TRUE(image.save(path, "JPEG"));
        assets << PHURLAsset::assetWithURL(QUrl::fromLocalFile(path));
    }
    // A file that is gone by the time its turn comes is passed over.
    assets << PHURLAsset::assetWithURL(QUrl::fromLocalFile(QDir(folder.path()).filePath(QStringLiteral("gone.jpg"))));
    std::mutex lock;
    QList<QSize> stored;
    RAWUtilities::setPreviewStore([&](const NSCGImagePtr& preview, const QVariantMap&, const std::shared_ptr<PHAsset>&) {
        std::lock_guard<std::mutex> guard(lock);
        stored << (preview ? QSize(int(preview->size().width), int(preview->size().height)) : QSize());
    });
    BackgroundTaskManager& manager = BackgroundTaskManager::sharedBGTaskManager();
    const qsizetype before = manager.taskCount();
    BatchProcessing::sharedBatchProcessing().generateThumbnailsForAssetArray(assets, 0, false);
    ASSERT_TRUE(waitUntil([&] { return manager.taskCount() == before; }, 60));
    RAWUtilities::setPreviewStore(nullptr);
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(stored, (QList<QSize>{QSize(120, 80), QSize(120, 80)}));
    EXPECT_TRUE(m_alerts->alerts.isEmpty());
}
