#pragma once

#include <functional>
#include <memory>

class PHAsset;

/// Something that prepares an asset before it is shown (a warmed renderer, a downloaded
/// original). Made by a PrefetchController, one per asset.
class PrefetchProtocol {
public:
    using Completion = std::function<void(bool finished, bool cancelled)>;
    virtual ~PrefetchProtocol() = default;
    /// Starts preparing the asset; the completion is called once when the work ends (some
    /// prefetchers skip assets they cannot prepare and never call it).
    virtual void prefetchAsset(const std::shared_ptr<PHAsset>& asset, Completion completion) = 0;
    /// Stops the preparation as soon as possible.
    virtual void cancelPrefetch() = 0;
};
