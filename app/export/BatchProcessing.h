#pragma once

#include "app/shell/document/BatchProcessingServices.h"

class BatchProcessingTask;

/// The application's batch work over many assets: thumbnail rebuilds, presets applied to a
/// selection and their menus. One instance, made on first use. Main thread.
class BatchProcessing : public BatchProcessingServices {
public:
    static BatchProcessing& sharedBatchProcessing();

    /// Registers a background rebuild of the assets' thumbnails (library photos have theirs
    /// from the library), forced and reporting errors only when the user asked for it. The
    /// priority is not used.
    void rebuildThumbnailsForAssets(const QList<std::shared_ptr<PHAsset>>& assets, long priority,
                                    bool userInitiated) override;
    /// The preset list as it is now, so a menu refreshed after the presets changed shows the
    /// new list.
    void updatePresetMenu(NSMenu* menu, NSResponder* target, const SEL& action,
                          const QVariant& representedObject) override;

private:
    BatchProcessing() = default;
    /// Registers the task with a completion that unregisters it.
    void registerTask(const std::shared_ptr<BatchProcessingTask>& task);
};
