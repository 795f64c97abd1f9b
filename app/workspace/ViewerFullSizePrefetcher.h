#pragma once

#include "LumoraExtension/render/PrefetchProtocol.h"
#include "platform/graphics/CGGeometry.h"

#include <atomic>
#include <memory>

/// Decodes a file asset's full-size display image ahead of its showing, at the viewer's pixel
/// size, into the thumbnail cache's 10000 slot, where the viewer looks first. Runs on a global
/// queue; a cancelled decode stores nothing. Other assets are skipped without a completion.
class ViewerFullSizePrefetcher : public PrefetchProtocol {
public:
    /// The pixel size the next prefetchers decode for; the viewer sets it as its size changes.
    static void setTargetPixelSize(CGSize size);
    void prefetchAsset(const std::shared_ptr<PHAsset>& asset, Completion completion) override;
    void cancelPrefetch() override { m_cancelled->store(true); }

private:
    std::shared_ptr<std::atomic<bool>> m_cancelled = std::make_shared<std::atomic<bool>>(false);
};
