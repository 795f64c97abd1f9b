/*
 * Starts background tasks for lists of photos and writes the results of batch edits back, with
 * undo. The methods that start work build a task, give it its photos, blocks and completion
 * handler, and register it with the BackgroundTaskManager last, when it is fully set up.
 * Completion handlers hold their task weakly and unregister it. The outputs of an edit go to
 * modifyDocuments, which saves file documents itself and hands library photos to
 * applyToPhotoLibrary as a single change; undo runs the same path with the before and after sides
 * exchanged.
 */
#include "app/export/BatchProcessing.h"

#include "app/export/BatchProcessingTask.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/BackgroundTaskManager.h"
#include "LumoraExtension/model/Preset.h"
#include "LumoraExtension/model/PresetManager.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/PhotoLibraryCache.h"
#include "LumoraExtension/library/ThumbnailCache.h"
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/PHEditDocument.h"
#include "platform/foundation/PropertyList.h"
#include "platform/photos/PHAdjustmentData.h"
#include "platform/photos/PHAssetChangeRequest.h"
#include "platform/photos/PHContentEditingOutput.h"
#include "platform/photos/PHPhotoLibrary.h"
#include <QFile>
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
    // Created on first use and never deleted, so the bare `this` held by completion handlers and
    // undo entries stays valid until the process ends.
    static BatchProcessing* shared = new BatchProcessing();
    return *shared;
}

void BatchProcessing::rebuildThumbnailsForAssets(const QList<std::shared_ptr<PHAsset>>& assets, long /*priority*/,
                                                 bool userInitiated)
{
    // A run the user asked for is forced and reports its errors; an automatic one does neither.
    // modifyDocuments asks for the forced kind after saving, when the existing thumbnails are out
    // of date.
    auto task = std::make_shared<BatchRebuildThumbnailProcessingTask>(
        localizedString(QStringLiteral("Generating Thumbnails")), NSQualityOfServiceBackground);
    task->setAssetsToProcess(assets);
    task->setTotal(assets.size());
    task->setRemaining(assets.size());
    // The first photo's name is shown from the start. An empty list has no first photo, hence the
    // other text.
    task->setCurrentItem(assets.isEmpty() ? localizedString(QStringLiteral("Waiting"))
                                          : BatchProcessingTask::assetName(assets.first()));
    task->setSuppressErrors(!userInitiated);
    task->setForce(userInitiated);
    registerTask(task);
}

// Sets the total and the remaining count to the same number, so progress starts at zero. Callers
// that want another first label set it after this call.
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
    // Only the first photo is looked at to tell a library selection from a file selection. The
    // sheet does not hold anything up: the task is built and registered while it is still open.
    if (!assets.isEmpty() && !isURLAsset(assets.first()))
        showSheetAboutPHBackground();
    auto task = std::make_shared<BatchAssetProcessingTask>(localizedString(commandName), NSQualityOfServiceUtility);
    fill(task, assets);
    task->setProcessingBlock(std::move(processingBlock));
    task->setLiveEditBlock(std::move(liveEditBlock));
    // The task owns its completion handler, so a strong pointer in there would keep the task alive
    // for good.
    const std::weak_ptr<BatchAssetProcessingTask> weak = task;
    // The undo manager belongs to a window that outlives its batch work.
    task->setCompletionHandler([this, weak, undoManager, commandName, assets](bool) {
        const auto finished = weak.lock();
        if (!finished)
            return;
        BackgroundTaskManager::sharedBGTaskManager().unregisterBackgroundTask(finished);
        // The task reports its failures right after this handler, a failed save among them.
        const auto saveFailed = [finished, assets](const std::shared_ptr<PHAsset>& asset, const NSError& error) {
            finished->addError(asset, error, assets.indexOf(asset));
        };
        modifyDocuments(
            finished->takeProcessingDictArray(), undoManager, commandName,
            [commandName, assets](bool) {
                // Resumed here and not when the processing ends, because saving to the photo
                // library is asynchronous and the other tasks should wait for it. This runs
                // whether or not the saves succeeded.
                BackgroundTaskManager::sharedBGTaskManager().resumeSuspendedTasks();
                AssetMetadataManager::sharedAssetMetadataManager()->updateIndexForAssets(
                    assets, localizedString(QStringLiteral("Library")), localizedString(QStringLiteral("Library")),
                    nullptr);
                // A name has no identity to filter on: it travels in the user info.
                NSNotificationCenter::defaultCenter().postNotificationName(
                    QStringLiteral("Background Asset Modification Task Completed"), nullptr,
                    {{QStringLiteral("commandName"), commandName}});
            },
            saveFailed);
    });
    // Paired with resumeSuspendedTasks in the innermost callback above: a path through
    // modifyDocuments that failed to call its completion would leave the other tasks suspended.
    BackgroundTaskManager::sharedBGTaskManager().suspendBackgroundTasks();
    BackgroundTaskManager::sharedBGTaskManager().registerBackgroundTask(task);
}

// Applies one set of outputs, for the first edit as well as for undo and redo. `completion` is
// called once on each path; if library photos are among the outputs, it comes later and carries
// the library's result only.
void BatchProcessing::modifyDocuments(const QList<BatchProcessingOutput>& outputs, NSUndoManager* undoManager,
                                      const QString& commandName, std::function<void(bool)> completion,
                                      const SaveFailure& saveFailed)
{
    if (undoManager) {
        // The entry keeps its own copy of the outputs and exchanges before and after. For an edit
        // from A to B, undo saves A and, by registering again while undoing, leaves a redo that
        // saves B. `hasOutputData` is not exchanged, so a document that was skipped the first time
        // is skipped on undo too. No failure callback is passed on, so a failed save is then only
        // logged.
        undoManager->registerUndoWithTarget(this, [this, outputs, undoManager, commandName, completion] {
            QList<BatchProcessingOutput> swapped = outputs;
            for (BatchProcessingOutput& output : swapped) {
                std::swap(output.inputData, output.outputData);
                std::swap(output.inputAdjustmentData, output.outputAdjustmentData);
                std::swap(output.inputFullSize, output.outputFullSize);
            }
            modifyDocuments(swapped, undoManager, commandName, completion);
        });
        if (!undoManager->isUndoing())
            undoManager->setActionName(localizedString(commandName));
    }

    QList<BatchProcessingOutput> photos;
    QList<std::shared_ptr<PHAsset>> saved;
    for (const BatchProcessingOutput& output : outputs) {
        // Library photos are gathered for one common change; other documents are saved on the
        // spot. A null document fails this cast and is dropped by the next test.
        if (dynamic_cast<PHEditDocument*>(output.document.get())) {
            photos << output;
            continue;
        }
        if (!output.document || !output.asset || !output.hasOutputData)
            continue;
        // Empty data is passed as a null QByteArray, so the document sees one form of having no
        // adjustments.
        output.document->setAdjustmentData(output.outputData.isEmpty() ? QByteArray() : output.outputData);
        NSError error;
        // One failed save does not stop the rest. The photo is reported and stays out of `saved`,
        // so its thumbnail is not rebuilt and no change is announced for it.
        if (!output.document->saveWithError(&error)) {
            NSLog(QStringLiteral("error saving = %1").arg(error.localizedDescription()));
            if (saveFailed)
                saveFailed(output.asset, error);
            continue;
        }
        saved << output.asset;
        // The notification carries a bare pointer to this model, which lives only to the end of
        // this pass of the loop. An observer that needs the model for longer has to copy what it
        // wants.
        const EditModelPtr model = EditModel::editModelFromAdjustmentData(output.outputData);
        NSNotificationCenter::defaultCenter().postNotificationName(
            QStringLiteral("Edit Model Changed Notification"), model.get(),
            {{QStringLiteral("asset"), QVariant::fromValue(std::static_pointer_cast<NSObject>(output.asset))}});
    }
    // Done once for the whole batch, so there is a single thumbnail task and a single undo
    // notification however many photos were saved.
    if (!saved.isEmpty()) {
        rebuildThumbnailsForAssets(saved, 0, true);
        NSNotificationCenter::defaultCenter().postNotificationName(QStringLiteral("Undo State Changed Notification"),
                                                                   undoManager,
                                                                   {{QStringLiteral("changeType"),
                                                                     QStringLiteral("adjustments")}});
    }
    if (photos.isEmpty()) {
        if (completion)
            completion(!saved.isEmpty());
        return;
    }
    applyToPhotoLibrary(photos, undoManager, completion);
}

void BatchProcessing::applyToPhotoLibrary(const QList<BatchProcessingOutput>& photos, NSUndoManager* undoManager,
                                          std::function<void(bool)> completion)
{
    const auto library = PHPhotoLibrary::sharedPhotoLibrary();
    // Without a usable library the answer is an immediate false, so a caller waiting to resume
    // suspended tasks is not left hanging.
    if (!library || !catalinaOrLater()) {
        if (completion)
            completion(false);
        return;
    }
    // All photos go into one change, and PhotoKit accepts change requests only inside this block.
    library->performChanges(
        [photos] {
            for (const BatchProcessingOutput& output : photos) {
                // A photo whose output could not be made is left as it is.
                if (!output.contentEditingInput || !output.asset)
                    continue;
                const auto request = PHAssetChangeRequest::changeRequestForAsset(output.asset);
                if (!request)
                    continue;
                // This is how undo gets back to an unedited photo: after the exchange there is no
                // earlier adjustment or render to write, so the library's own original is
                // restored.
                if (!output.outputAdjustmentData || !output.outputFullSize) {
                    request->revertAssetContentToOriginal();
                    continue;
                }
                auto result = std::make_shared<PHContentEditingOutput>(output.contentEditingInput);
                // A second pointer to the same data. Replacing it below changes only what is sent
                // to the library, not the output kept for undo.
                PHAdjustmentDataPtr data = output.outputAdjustmentData;
                // Another program's edit comes back under our identifier, bytes untouched.
                if (data->formatIdentifier() == QLatin1String("com.apple.photo"))
                    data = std::make_shared<PHAdjustmentData>(QStringLiteral("com.orvane.lumora-externaledit"),
                                                              QStringLiteral("1.0"), data->data());
                result->setAdjustmentData(data);
                QFile cached(output.outputFullSize->path());
                // The library wants the rendered image at a place it names itself, so the cached
                // render is copied there. If reading or writing fails, no editing output is set on
                // the request, and the loop moves on to the next photo.
                if (!cached.open(QIODevice::ReadOnly)
                    || !writeDataAtomically(cached.readAll(), result->renderedContentURL().toLocalFile()))
                    continue;
                request->setContentEditingOutput(result);
            }
        },
        [photos, undoManager, completion](bool success, const NSError&) {
            // PhotoKit calls back on a queue of its own choosing, while the caches and observers
            // below are served from the main queue.
            dispatch_async_main_queue([photos, undoManager, completion, success] {
                if (completion)
                    completion(success);
                NSNotificationCenter::defaultCenter().postNotificationName(
                    QStringLiteral("Undo State Changed Notification"), undoManager,
                    {{QStringLiteral("changeType"), QStringLiteral("adjustments")}});
                if (!catalinaOrLater())
                    return;
                for (const BatchProcessingOutput& output : photos) {
                    if (!output.asset)
                        continue;
                    // Both caches are cleared before the notification goes out; an observer that
                    // reloads at once would otherwise be handed the old picture. This happens
                    // after a failed change too.
                    PhotoLibraryCache::sharedLibraryCache().purgeAssetInfoForAsset(output.asset);
                    ThumbnailCache::sharedThumbnailCache().removeAllCacheEntriesForAsset(output.asset);
                    NSNotificationCenter::defaultCenter().postNotificationName(QStringLiteral("PhotoKit Asset Changed"),
                                                                               output.asset.get());
                }
            });
        });
}

// No processing or live edit block is set, so the photos get only what the task does by itself.
void BatchProcessing::downloadAssetArray(const QList<std::shared_ptr<PHAsset>>& assets, const QString& commandName)
{
    auto task = std::make_shared<BatchAssetProcessingTask>(localizedString(commandName), NSQualityOfServiceUtility);
    fill(task, assets);
    BackgroundTaskManager::sharedBGTaskManager().suspendBackgroundTasks();
    registerTask(task);
}

// Serves both rendered exports and copied originals; what happens to a photo is decided by
// `processingBlock`. The title is the same for both, as the command name is not used.
void BatchProcessing::exportAssets(const QList<std::shared_ptr<PHAsset>>& assets, const QString& /*commandName*/,
                                   BatchAssetProcessingTask::ProcessingBlock processingBlock,
                                   std::function<void()> completionHandler, int stepsInFlight)
{
    auto task = std::make_shared<BatchExportTask>(localizedString(QStringLiteral("Export")), NSQualityOfServiceUtility);
    fill(task, assets);
    task->setStepsInFlight(stepsInFlight);
    task->setProcessingBlock(std::move(processingBlock));
    const std::weak_ptr<BatchExportTask> weak = task;
    task->setCompletionHandler([weak, completionHandler](bool) {
        // The task is unregistered before the caller's handler runs, and the others resume after
        // it. The handler is called even if the task is already gone, since the caller relies on
        // it to finish the export.
        if (const auto finished = weak.lock())
            BackgroundTaskManager::sharedBGTaskManager().unregisterBackgroundTask(finished);
        if (completionHandler)
            completionHandler();
        BackgroundTaskManager::sharedBGTaskManager().resumeSuspendedTasks();
    });
    BackgroundTaskManager::sharedBGTaskManager().suspendBackgroundTasks();
    BackgroundTaskManager::sharedBGTaskManager().registerBackgroundTask(task);
}

// Unlike rebuildThumbnailsForAssets this does not set the force flag. `userInitiated` decides only
// whether errors are shown.
void BatchProcessing::generateThumbnailsForAssetArray(const QList<std::shared_ptr<PHAsset>>& assets,
                                                      long /*priority*/, bool userInitiated)
{
    auto task = std::make_shared<BatchAssetThumbnailProcessingTask>(
        localizedString(QStringLiteral("Generating Thumbnails")), NSQualityOfServiceBackground);
    fill(task, assets);
    // Replaces the waiting text that `fill` has just set.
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
    // Shared because the sheet is answered after this function has returned; the response handler
    // keeps the alert alive and still reads its checkbox.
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
                                        // Stored whichever button closed the sheet, so ticking the
                                        // box counts with Show Tasks as well.
                                        if (alert->suppressionButton()->state() == NSControlStateValueOn)
                                            NSUserDefaults::standardUserDefaults().setBool(true, key);
                                    });
}

// For tasks that only need to be unregistered at the end. It sets the completion handler itself,
// so a task with a handler of its own has to be registered directly, as modifyAssetArray and
// exportAssets do.
void BatchProcessing::registerTask(const std::shared_ptr<BatchProcessingTask>& task)
{
    const std::weak_ptr<BatchProcessingTask> weak = task;
    task->setCompletionHandler([weak](bool) {
        if (const auto finished = weak.lock())
            BackgroundTaskManager::sharedBGTaskManager().unregisterBackgroundTask(finished);
    });
    BackgroundTaskManager::sharedBGTaskManager().registerBackgroundTask(task);
}

// Builds the menu anew on each call, so it follows the current presets. The represented object is
// the same for each item and tells the action what to apply the preset to.
void BatchProcessing::updatePresetMenu(NSMenu* menu, NSResponder* target, const SEL& action,
                                       const QVariant& representedObject)
{
    if (!menu)
        return;
    menu->removeAllItems();
    const auto& presets = PresetManager::sharedPresetManager().presets();
    for (qsizetype index = 0; index < presets.size(); ++index) {
        const auto& preset = presets.at(index);
        // A null preset still gets an item, with an empty title, so that positions in the menu and
        // in the preset list agree.
        auto item = std::make_shared<NSMenuItem>(preset ? preset->name() : QString(), action, QString());
        item->setTarget(target);
        // The tag is the preset's index at this moment. Once presets are added, removed or
        // reordered, the menu has to be rebuilt or a tag may lead to another preset.
        item->setTag(long(index));
        item->setRepresentedObject(representedObject);
        menu->addItem(item);
    }
}
