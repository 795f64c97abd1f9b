#pragma once

#include <QList>
#include <functional>
#include <memory>

class BrowserFilter;
class PHAsset;
class PHAssetCollection;
class PHFetchOptions;
template <typename T>
class PHFetchResult;

/// The library interface the grid drives, for folders of files and the Photos library alike.
class CommonLibraryProtocol {
public:
    /// (success, the result, the number of assets before filtering). Success NO means
    /// filtering did not complete (the request was overtaken, or the index is not ready).
    using FilteredFetchCompletion = std::function<void(bool success, const std::shared_ptr<PHFetchResult<PHAsset>>& result,
                                                       qsizetype countBeforeFiltering)>;

    virtual ~CommonLibraryProtocol() = default;
    /// The container's assets for the fetch options (which may be nullptr).
    virtual std::shared_ptr<PHFetchResult<PHAsset>> fetchAssetsInAssetCollection(
        const std::shared_ptr<PHAssetCollection>& collection, const PHFetchOptions* options) = 0;
    /// The container's assets sorted by the sort-order tag and narrowed by the filters (all of
    /// them, or any with `filterAny`); the completion runs on the main thread.
    virtual void filteredFetchResultForAssetCollection(const std::shared_ptr<PHAssetCollection>& collection,
                                                       const QList<std::shared_ptr<BrowserFilter>>& filters,
                                                       int sortOrderTag, bool reindex, bool filterAny,
                                                       FilteredFetchCompletion completionHandler) = 0;
};
