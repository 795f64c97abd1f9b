#pragma once

#include "platform/photos/CLLocation.h"
#include "platform/photos/PHCollection.h"

#include <QStringList>
#include <optional>

class PHAsset;

/// An album (type 1), a smart album (type 2, its members computed from the assets'
/// attributes) or a transient collection made from assets in memory.
class PHAssetCollection : public PHCollection {
    LM_OBJECT(PHAssetCollection)
public:
    explicit PHAssetCollection(PHCollectionRecord record);
    ~PHAssetCollection() override;

    bool canContainAssets() const override { return true; }
    bool canPerformEditOperation(PHCollectionEditOperation operation) const override;

    virtual PHAssetCollectionType assetCollectionType() const { return PHAssetCollectionType(m_record.type); }
    virtual PHAssetCollectionSubtype assetCollectionSubtype() const
    {
        return PHAssetCollectionSubtype(m_record.subtype);
    }
    /// NSNotFound when the count is not known.
    virtual qsizetype estimatedAssetCount() const;
    /// Creation dates of the oldest and newest member; null for an empty collection.
    virtual QDateTime startDate() const { return m_record.startDate; }
    virtual QDateTime endDate() const { return m_record.endDate; }
    virtual std::optional<CLLocation> approximateLocation() const { return std::nullopt; }
    virtual QStringList localizedLocationNames() const { return {}; }

    /// A transient collection holds its assets itself; the library does not know it.
    bool isTransient() const { return m_transientAssets != nullptr; }
    const PHFetchResultPtr<PHAsset>& transientAssets() const { return m_transientAssets; }

    static PHFetchResultPtr<PHAssetCollection> fetchAssetCollectionsWithLocalIdentifiers(
        const QStringList& identifiers, const PHFetchOptions* options);
    /// Every collection of that type; PHAssetCollectionSubtypeAny for all subtypes. Albums come
    /// in the library's order, smart albums by subtype.
    static PHFetchResultPtr<PHAssetCollection> fetchAssetCollectionsWithType(
        PHAssetCollectionType type, PHAssetCollectionSubtype subtype, const PHFetchOptions* options);
    /// The albums (type 1) or smart albums (type 2) that hold the asset.
    static PHFetchResultPtr<PHAssetCollection> fetchAssetCollectionsContainingAsset(
        const std::shared_ptr<PHAsset>& asset, PHAssetCollectionType type, const PHFetchOptions* options);

    static std::shared_ptr<PHAssetCollection> transientAssetCollectionWithAssets(
        const QList<std::shared_ptr<PHAsset>>& assets, const QString& title);
    static std::shared_ptr<PHAssetCollection> transientAssetCollectionWithAssetFetchResult(
        const PHFetchResultPtr<PHAsset>& fetchResult, const QString& title);

protected:
    PHAssetCollection() = default;

private:
    PHFetchResultPtr<PHAsset> m_transientAssets;
};

using PHAssetCollectionPtr = std::shared_ptr<PHAssetCollection>;
