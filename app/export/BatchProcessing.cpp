#include "app/export/BatchProcessing.h"

#include "app/export/BatchProcessingTask.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/BackgroundTaskManager.h"
#include "LumoraExtension/model/Preset.h"
#include "LumoraExtension/model/PresetManager.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/foundation/SimpleAlert.h"
#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSMenu.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSUndoManager.h"
#include "platform/foundation/NSUserDefaults.h"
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

void BatchProcessing::fill(const std::shared_ptr<BatchProcessingTask>& task,
                           const QList<std::shared_ptr<PHAsset>>& assets)
{
    task->setAssetsToProcess(assets);
    task->setTotal(assets.size());
    task->setRemaining(assets.size());
    task->setCurrentItem(localizedString(QStringLiteral("Waiting")));
}

void BatchProcessing::modifyAssetArray(const QList<std::shared_ptr<PHAsset>>& assets, NSUndoManager* undoManager,
                                       const QString& commandName,
                                       BatchAssetProcessingTask::ProcessingBlock processingBlock,
                                       BatchAssetProcessingTask::LiveEditBlock liveEditBlock)
{
    if (!assets.isEmpty() && !isURLAsset(assets.first()))
        showSheetAboutPHBackground();
    auto task = std::make_shared<BatchAssetProcessingTask>(localizedString(commandName), NSQualityOfServiceUtility);
    fill(task, assets);
    task->setProcessingBlock(std::move(processingBlock));
    task->setLiveEditBlock(std::move(liveEditBlock));
    const std::weak_ptr<BatchAssetProcessingTask> weak = task;
    // The undo manager belongs to a window that outlives its batch work.
    task->setCompletionHandler([this, weak, undoManager, commandName, assets](bool) {
        const auto finished = weak.lock();
        if (!finished)
            return;
        BackgroundTaskManager::sharedBGTaskManager().unregisterBackgroundTask(finished);
        modifyDocuments(finished->processingDictArray(), undoManager, commandName, [commandName, assets](bool) {
            BackgroundTaskManager::sharedBGTaskManager().resumeSuspendedTasks();
            AssetMetadataManager::sharedAssetMetadataManager()->updateIndexForAssets(
                assets, localizedString(QStringLiteral("Library")), localizedString(QStringLiteral("Library")),
                nullptr);
            // A name has no identity to filter on: it travels in the user info.
            NSNotificationCenter::defaultCenter().postNotificationName(
                QStringLiteral("Background Asset Modification Task Completed"), nullptr,
                {{QStringLiteral("commandName"), commandName}});
        });
    });
    BackgroundTaskManager::sharedBGTaskManager().suspendBackgroundTasks();
    BackgroundTaskManager::sharedBGTaskManager().registerBackgroundTask(task);
}

void BatchProcessing::modifyDocuments(const QList<BatchProcessingOutput>& outputs, NSUndoManager* undoManager,
                                      const QString& commandName, std::function<void(bool)> completion)
{
    if (undoManager) {
        undoManager->registerUndoWithTarget(this, [this, outputs, undoManager, commandName, completion] {
            QList<BatchProcessingOutput> swapped = outputs;
            for (BatchProcessingOutput& output : swapped)
                std::swap(output.inputData, output.outputData);
            modifyDocuments(swapped, undoManager, commandName, completion);
        });
        if (!undoManager->isUndoing())
            undoManager->setActionName(localizedString(commandName));
    }

    QList<std::shared_ptr<PHAsset>> saved;
    for (const BatchProcessingOutput& output : outputs) {
        if (!output.document || !output.asset || !output.hasOutputData)
            continue;
        output.document->setAdjustmentData(output.outputData.isEmpty() ? QByteArray() : output.outputData);
        NSError error;
        if (!output.document->saveWithError(&error)) {
            NSLog(QStringLiteral("error saving = %1").arg(error.localizedDescription()));
            continue;
        }
        saved << output.asset;
        const EditModelPtr model = EditModel::editModelFromAdjustmentData(output.outputData);
        NSNotificationCenter::defaultCenter().postNotificationName(
            QStringLiteral("Edit Model Changed Notification"), model.get(),
            {{QStringLiteral("asset"), QVariant::fromValue(std::static_pointer_cast<NSObject>(output.asset))}});
    }
    if (!saved.isEmpty()) {
        rebuildThumbnailsForAssets(saved, 0, true);
        NSNotificationCenter::defaultCenter().postNotificationName(QStringLiteral("Undo State Changed Notification"),
                                                                   undoManager,
                                                                   {{QStringLiteral("changeType"),
                                                                     QStringLiteral("adjustments")}});
    }
    if (completion)
        completion(!saved.isEmpty());
}

void BatchProcessing::downloadAssetArray(const QList<std::shared_ptr<PHAsset>>& assets, const QString& commandName)
{
    auto task = std::make_shared<BatchAssetProcessingTask>(localizedString(commandName), NSQualityOfServiceUtility);
    fill(task, assets);
    BackgroundTaskManager::sharedBGTaskManager().suspendBackgroundTasks();
    registerTask(task);
}

void BatchProcessing::exportAssets(const QList<std::shared_ptr<PHAsset>>& assets, const QString& /*commandName*/,
                                   BatchAssetProcessingTask::ProcessingBlock processingBlock,
                                   std::function<void()> completionHandler)
{
    auto task = std::make_shared<BatchExportTask>(localizedString(QStringLiteral("Export")), NSQualityOfServiceUtility);
    fill(task, assets);
    task->setProcessingBlock(std::move(processingBlock));
    const std::weak_ptr<BatchExportTask> weak = task;
    task->setCompletionHandler([weak, completionHandler](bool) {
        if (const auto finished = weak.lock())
            BackgroundTaskManager::sharedBGTaskManager().unregisterBackgroundTask(finished);
        if (completionHandler)
            completionHandler();
        BackgroundTaskManager::sharedBGTaskManager().resumeSuspendedTasks();
    });
    BackgroundTaskManager::sharedBGTaskManager().suspendBackgroundTasks();
    BackgroundTaskManager::sharedBGTaskManager().registerBackgroundTask(task);
}

void BatchProcessing::generateThumbnailsForAssetArray(const QList<std::shared_ptr<PHAsset>>& assets,
                                                      long /*priority*/, bool userInitiated)
{
    auto task = std::make_shared<BatchAssetThumbnailProcessingTask>(
        localizedString(QStringLiteral("Generating Thumbnails")), NSQualityOfServiceBackground);
    fill(task, assets);
    if (!assets.isEmpty())
        task->setCurrentItem(BatchProcessingTask::assetName(assets.first()));
    task->setSuppressErrors(!userInitiated);
    registerTask(task);
}

void BatchProcessing::showSheetAboutPHBackground()
{
    const QString key = QStringLiteral("Suppress Background Processing Task Message Key");
    if (NSUserDefaults::standardUserDefaults().boolForKey(key))
        return;
    auto alert = std::make_shared<NSAlert>();
    alert->setIcon(nullptr);
    alert->setMessageText(localizedString(QStringLiteral("Batch Processing Message")));
    alert->addButtonWithTitle(localizedString(QStringLiteral("OK")));
    alert->addButtonWithTitle(localizedString(QStringLiteral("Show Tasks")));
    alert->setShowsSuppressionButton(true);
    NSApplication* application = NSApplication::sharedApplication();
    alert->beginSheetModalForWindow(application ? application->keyWindow() : nullptr,
                                    [alert, key](NSModalResponse response) {
                                        if (response == NSAlertSecondButtonReturn)
                                            showHideBackgroundTasks();
                                        if (alert->suppressionButton()->state() == NSControlStateValueOn)
                                            NSUserDefaults::standardUserDefaults().setBool(true, key);
                                    });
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
