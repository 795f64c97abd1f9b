#pragma once

#include <memory>

class PHAsset;
class PHAssetCollection;

/// What the browser needs of a container that the library model describes in its own terms,
/// beyond what every PHAssetCollection answers (type, subtype, title, identifier, edit
/// operations, which a wrapper overrides): the collection behind it, a count and the two key
/// assets. Fetches always go to `underlyingCollection`.
class AssetCollectionProtocol {
public:
    virtual ~AssetCollectionProtocol() = default;
    virtual void setAssetCollectionType(long long type) = 0;
    virtual void setAssetCollectionSubtype(long long subtype) = 0;
    virtual std::shared_ptr<PHAssetCollection> underlyingCollection() const = 0;
    virtual void setUnderlyingCollection(const std::shared_ptr<PHAssetCollection>& collection) = 0;
    virtual long long assetCount() const = 0;
    virtual void setAssetCount(long long count) = 0;
    virtual std::shared_ptr<PHAsset> firstKeyAsset() const = 0;
    virtual void setFirstKeyAsset(const std::shared_ptr<PHAsset>& asset) = 0;
    virtual std::shared_ptr<PHAsset> lastKeyAsset() const = 0;
    virtual void setLastKeyAsset(const std::shared_ptr<PHAsset>& asset) = 0;
};
