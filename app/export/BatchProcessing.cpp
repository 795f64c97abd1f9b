#include "app/export/BatchProcessing.h"

#include "app/export/BatchProcessingTask.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/BackgroundTaskManager.h"
#include "LumoraExtension/model/Preset.h"
#include "LumoraExtension/model/PresetManager.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"

#include <QAction>

BatchProcessing& BatchProcessing::sharedBatchProcessing()
{
    static BatchProcessing* shared = new BatchProcessing();
    return *shared;
}

void BatchProcessing::rebuildThumbnailsForAssets(const QList<std::shared_ptr<PHAsset>>& assets, long /*priority*/,
                                                 bool userInitiated)
{
    auto task = std::make_shared<BatchRebuildThumbnailProcessingTask>(
        localizedString(QStringLiteral("Generating Thumbnails")), NSQualityOfServiceBackground);
    task->setAssetsToProcess(assets);
    task->setTotal(assets.size());
    task->setRemaining(assets.size());
    task->setCurrentItem(assets.isEmpty() ? localizedString(QStringLiteral("Waiting"))
                                          : BatchProcessingTask::assetName(assets.first()));
    task->setSuppressErrors(!userInitiated);
    task->setForce(userInitiated);
    registerTask(task);
}

void BatchProcessing::registerTask(const std::shared_ptr<BatchProcessingTask>& task)
{
    const std::weak_ptr<BatchProcessingTask> weak = task;
    task->setCompletionHandler([weak](bool) {
        if (const auto finished = weak.lock())
            BackgroundTaskManager::sharedBGTaskManager().unregisterBackgroundTask(finished);
    });
    BackgroundTaskManager::sharedBGTaskManager().registerBackgroundTask(task);
}

void BatchProcessing::updatePresetMenu(NSMenu* menu, NSResponder* target, const SEL& action,
                                       const QVariant& representedObject)
{
    if (!menu)
        return;
    menu->removeAllItems();
    const auto& presets = PresetManager::sharedPresetManager().presets();
    for (qsizetype index = 0; index < presets.size(); ++index) {
        const auto& preset = presets.at(index);
        auto item = std::make_shared<NSMenuItem>(preset ? preset->name() : QString(), action, QString());
        item->setTarget(target);
        item->setTag(long(index));
        item->setRepresentedObject(representedObject);
        menu->addItem(item);
    }
}
