#pragma once

#include "app/shell/document/BatchProcessingServices.h"
#include "app/export/BatchAssetProcessingTask.h"

#include <QString>
#include <functional>

class NSUndoManager;

/// The application's batch work over many assets: thumbnail rebuilds, presets applied to a
/// selection and their menus. One instance, made on first use. Main thread.
class BatchProcessing : public BatchProcessingServices {
public:
    static BatchProcessing& sharedBatchProcessing();

    /// Registers a background task that renders previews of the library photos without an
    /// edit into the persistent cache; errors are shown only when the user asked for it. The
    /// priority is not used.
    void generateThumbnailsForAssetArray(const QList<std::shared_ptr<PHAsset>>& assets, long priority,
                                         bool userInitiated);
    /// Registers a background rebuild of the assets' thumbnails (library photos have theirs
    /// from the library), forced and reporting errors only when the user asked for it. The
    /// priority is not used.
    void rebuildThumbnailsForAssets(const QList<std::shared_ptr<PHAsset>>& assets, long priority,
                                    bool userInitiated) override;
    /// The preset list as it is now, so a menu refreshed after the presets changed shows the
    /// new list.
    void updatePresetMenu(NSMenu* menu, NSResponder* target, const SEL& action,
                          const QVariant& representedObject) override;

    /// Edits the assets in a background task (the block on a windowless editor each) and
    /// applies the results as one undoable command named by the localized command name. The
    /// end is announced with "Background Asset Modification Task Completed" (object: the
    /// command name).
    void modifyAssetArray(const QList<std::shared_ptr<PHAsset>>& assets, NSUndoManager* undoManager,
                          const QString& commandName, BatchAssetProcessingTask::ProcessingBlock processingBlock,
                          BatchAssetProcessingTask::LiveEditBlock liveEditBlock);
    /// A file whose edit document could not be saved, and why.
    using SaveFailure = std::function<void(const std::shared_ptr<PHAsset>& asset, const NSError& error)>;
    /// Applies step results to the files' edit documents and registers the swap that undoes
    /// them (which registers the redo in turn). The completion gets whether anything was saved;
    /// `saveFailed` hears of each file whose edit document could not be written.
    void modifyDocuments(const QList<BatchProcessingOutput>& outputs, NSUndoManager* undoManager,
                         const QString& commandName, std::function<void(bool)> completion,
                         const SaveFailure& saveFailed = {});
    /// The grid's forms of the two calls below, through its service interface: the modify
    /// completion runs when the task has ended, the download one once the task is queued.
    void modifyAssetArray(const QList<std::shared_ptr<PHAsset>>& assets, NSUndoManager* undoManager,
                          const QString& commandName, ProcessingBlock processingBlock, LiveEditBlock liveEditBlock,
                          std::function<void()> completion) override;
    void downloadAssetArray(const QList<std::shared_ptr<PHAsset>>& assets, const QString& commandName,
                            std::function<void()> completion) override;
    /// Downloads the library photos' resources in a background task.
    void downloadAssetArray(const QList<std::shared_ptr<PHAsset>>& assets, const QString& commandName);
    /// Exports in a background task; the completion handler runs after the task, then the
    /// suspended tasks resume. `stepsInFlight`: how many photos' steps may overlap.
    void exportAssets(const QList<std::shared_ptr<PHAsset>>& assets, const QString& commandName,
                      BatchAssetProcessingTask::ProcessingBlock processingBlock, std::function<void()> completionHandler,
                      int stepsInFlight = 1);

    /// exportAssets with each asset rendered through the batch's windowless editor.
    void exportAssetsRenderingFiles(const QList<std::shared_ptr<PHAsset>>& assets, const QString& commandName,
                                    ExportRenderingBlock block, std::function<void()> completionHandler) override;

    /// The notice that library photos are worked on in the background, as a sheet on the key
    /// window, until the user ticks its suppression box.
    void showSheetAboutPHBackground();

private:
    BatchProcessing() = default;
    void applyToPhotoLibrary(const QList<BatchProcessingOutput>& photos, NSUndoManager* undoManager,
                             std::function<void(bool)> completion);
    void fill(const std::shared_ptr<BatchProcessingTask>& task, const QList<std::shared_ptr<PHAsset>>& assets);
    /// Registers the task with a completion that unregisters it.
    void registerTask(const std::shared_ptr<BatchProcessingTask>& task);
};
