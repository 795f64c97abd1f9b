#pragma once

#include "app/shell/document/BatchProcessingServices.h"

/// The application's batch work over many assets: thumbnail rebuilds, presets applied to a
/// selection and their menus. One instance, made on first use. Main thread.
class BatchProcessing : public BatchProcessingServices {
public:
    static BatchProcessing& sharedBatchProcessing();

    /// Rebuilds the thumbnails of the file assets (library photos have theirs from the
    /// library), forced when the user asked for it.
    void rebuildThumbnailsForAssets(const QList<std::shared_ptr<PHAsset>>& assets, long priority,
                                    bool userInitiated) override;
    /// The preset list as it is now, so a menu refreshed after the presets changed shows the
    /// new list.
    void updatePresetMenu(NSMenu* menu, NSResponder* target, const SEL& action,
                          const QVariant& representedObject) override;

private:
    BatchProcessing() = default;
};
