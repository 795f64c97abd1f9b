/*
 * Fills the shared thumbnail cache with display images on a background queue. A request copies the
 * target size under a lock, then its block checks the cache, decodes, renders and stores, testing
 * the cancel flag between steps.
 */
#include "app/workspace/ViewerFullSizePrefetcher.h"

#include "LumoraExtension/foundation/DisplayImages.h"
#include "LumoraExtension/foundation/ImageFunctions.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/ThumbnailCache.h"
#include "platform/dispatch/Dispatch.h"

#include <mutex>

namespace {

std::mutex g_sizeLock;
CGSize g_targetPixelSize = CGSizeMake(1920, 1080);

} // namespace

void ViewerFullSizePrefetcher::setTargetPixelSize(CGSize size)
{
    const std::lock_guard<std::mutex> guard(g_sizeLock);
    g_targetPixelSize = size;
}

// The completion must be callable; it runs on the worker thread, not the caller's.
void ViewerFullSizePrefetcher::prefetchAsset(const std::shared_ptr<PHAsset>& asset, Completion completion)
{
    const auto file = std::dynamic_pointer_cast<PHURLAsset>(asset);
    if (!file || !file->isImage() || file->isDirectory())
        return;
    CGSize target;
    {
        const std::lock_guard<std::mutex> guard(g_sizeLock);
        target = g_targetPixelSize;
    }
    // The block shares ownership of the flag, so it can outlive the prefetcher.
    const auto cancelled = m_cancelled;
    dispatch_async(dispatch_get_global_queue(QOS_CLASS_UTILITY), [file, target, cancelled, completion] {
        const QString key = ThumbnailCache::thumbnailCacheKeyForAsset(file, 10000);
        if (cancelled->load() || ThumbnailCache::sharedThumbnailCache().objectForKey(key)) {
            // An image already cached reports false, since nothing new was stored.
            completion(false, cancelled->load());
            return;
        }
        NSCGImagePtr full = imageForURLForDisplay(file->url(), true, nullptr, 0, target.width, target.height);
        if (!cancelled->load() && full && full->cgImage())
            full = renderImage(full);
        // A decode overtaken by the selection is thrown away, not cached.
        const bool stored = !cancelled->load() && full && full->cgImage();
        if (stored)
            ThumbnailCache::sharedThumbnailCache().setObject(full, key);
        // The flag is read again, so a cancel just after storing reports true for both.
        completion(stored, cancelled->load());
    });
}
