// The application's forms of AssetInfo's download handling: the placeholder from the photo
// library's image manager, and cancelling the image request this record started. The editing
// extension links its own forms of exactly these functions (extension/), so this source holds
// nothing else and the extension's link never pulls it in.
#include "LumoraExtension/library/AssetInfo.h"

#include "platform/avfoundation/AVAsset.h"
#include "platform/coreimage/CIImage.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/photos/PHImageManager.h"

#include <atomic>

extern std::atomic<std::int32_t> gCurrentDownloadRequestID;

AssetInfo::~AssetInfo()
{
    // Only the download this object started: records are dropped all the time (cache eviction,
    // copies), and the one running download belongs to the photo on screen.
    std::int32_t requestID = m_ownDownloadRequestID.load();
    if (requestID != 0 && gCurrentDownloadRequestID.compare_exchange_strong(requestID, 0))
        dispatch_async(dispatch_get_main_queue(),
                       [requestID] { PHImageManager::defaultManager()->cancelImageRequest(requestID); });
    // Players let go of the movie with the record; a record without one has nothing to tell.
    if (m_avAsset)
        setAvAsset(nullptr);
}

void AssetInfo::cancelPendingDownloads()
{
    // Read and clear in one step, so that two callers never cancel the same request twice.
    std::int32_t requestID = 0;
    dispatch_sync(m_staticsQueue, [&] { requestID = gCurrentDownloadRequestID.exchange(0); });
    if (requestID != 0)
        PHImageManager::defaultManager()->cancelImageRequest(requestID);
}

std::shared_ptr<CIImage> AssetInfo::placeholderImageWithHighestQuality(bool highestQuality, bool synchronous,
                                                                       bool allowDownload,
                                                                       PlaceholderCompletion completionBlock)
{
    CIImagePtr chosen;
    if (highestQuality) {
        if (previewFullSizeImage() || loadingFullSize() || fullSizePreviewFailedToLoad() || m_fullSizeLoadPending) {
            chosen = previewFullSizeImage();
            if (completionBlock)
                completionBlock(true, NSError(), chosen);
        } else {
            startFullSizeLoad(synchronous, allowDownload, std::move(completionBlock));
        }
    } else if (!previewScaledImage()) {
        requestScaledPreview(std::move(completionBlock));
    }

    const CIImagePtr scaled = previewScaledImage();
    if (scaled) {
        setTemporaryPlaceholderImage(nullptr);
        setLowQualityPlaceholderImageSize({0, 0});
    }
    if (chosen)
        return chosen;
    return scaled ? scaled : temporaryPlaceholderImage();
}
