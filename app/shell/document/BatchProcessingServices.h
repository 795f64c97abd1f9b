#pragma once

#include <QList>
#include <memory>

class PHAsset;

/// What the viewer asks of batch processing. Batch processing installs itself; tests install
/// doubles. Main thread.
class BatchProcessingServices {
public:
    virtual ~BatchProcessingServices() = default;
    /// Queues a thumbnail rebuild of the assets.
    virtual void rebuildThumbnailsForAssets(const QList<std::shared_ptr<PHAsset>>& assets, int priority,
                                            bool userInitiated) = 0;

    /// nullptr while none is installed.
    static BatchProcessingServices* installed() { return slot(); }
    static void install(BatchProcessingServices* services) { slot() = services; }

private:
    static BatchProcessingServices*& slot()
    {
        static BatchProcessingServices* services = nullptr;
        return services;
    }
};
