// The extension gets its one photo from the host and never asks the photo library's image
// manager for previews, so there is no request to cancel and no placeholder to wait for.
#include "LumoraExtension/library/AssetInfo.h"

#include "platform/avfoundation/AVAsset.h"
#include "platform/coreimage/CIImage.h"

AssetInfo::~AssetInfo()
{
    if (m_avAsset)
        setAvAsset(nullptr);
}

void AssetInfo::cancelPendingDownloads() {}

std::shared_ptr<CIImage> AssetInfo::placeholderImageWithHighestQuality(bool, bool, bool, PlaceholderCompletion)
{
    // The completion is dropped unanswered: callers take the answer returned here.
    return extensionPlaceholderImage();
}
