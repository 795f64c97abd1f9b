#pragma once

#include "platform/photos/PHAssetResourceManager.h"

/// Reads the resources of file assets from disk. Every request has finished when it returns,
/// so there is nothing to cancel; the manager keeps no state.
class PHURLAssetResourceManager : public PHAssetResourceManager {
    LM_OBJECT(PHURLAssetResourceManager)
public:
    static std::shared_ptr<PHURLAssetResourceManager> defaultManager();

    /// Reads the whole file of the resource, then calls the data handler once (empty data when
    /// the file cannot be read) and the completion with the reading error, both on the calling
    /// thread before returning 0. A resource with no file (adjustment data, or one that is not a
    /// file resource) gets empty data and an error. The options are ignored.
    PHAssetResourceDataRequestID requestDataForAssetResource(const std::shared_ptr<PHAssetResource>& resource,
                                                             const PHAssetResourceRequestOptions* options,
                                                             DataReceivedHandler dataReceivedHandler,
                                                             CompletionHandler completionHandler) override;
    /// Does nothing, and does not call the completion: files are not written through here.
    void writeDataForAssetResource(const std::shared_ptr<PHAssetResource>& resource, const QUrl& fileURL,
                                   const PHAssetResourceRequestOptions* options,
                                   CompletionHandler completionHandler) override;
    void cancelDataRequest(PHAssetResourceDataRequestID requestID) override;
};

/// The manager that reads `resource`: the file manager for a file asset's resource, else the
/// photo library's.
std::shared_ptr<PHAssetResourceManager> assetResourceManagerForResource(const std::shared_ptr<PHAssetResource>& resource);
