#pragma once

#include <QList>
#include <QVariant>
#include <memory>

class NSMenu;
class NSResponder;
class PHAsset;
class SEL;

/// What the viewer, the grid and the window ask of batch processing. Batch processing
/// installs itself; tests install doubles. Main thread.
class BatchProcessingServices {
public:
    virtual ~BatchProcessingServices() = default;
    /// Queues a thumbnail rebuild of the assets.
    virtual void rebuildThumbnailsForAssets(const QList<std::shared_ptr<PHAsset>>& assets, long priority,
                                            bool userInitiated) = 0;
    /// Queues making the thumbnails of Photos library assets.
    virtual void generateThumbnailsForAssetArray(const QList<std::shared_ptr<PHAsset>>& /*assets*/, long /*priority*/,
                                                 bool /*userInitiated*/)
    {
    }
    /// Empties the menu and adds one item per preset, titled with its name, tagged with its
    /// index, with the given target, action and represented object.
    virtual void updatePresetMenu(NSMenu* /*menu*/, NSResponder* /*target*/, const SEL& /*action*/,
                                  const QVariant& /*representedObject*/)
    {
    }

    /// nullptr while none is installed.
    static BatchProcessingServices* installed();
    static void install(BatchProcessingServices* services);
};
