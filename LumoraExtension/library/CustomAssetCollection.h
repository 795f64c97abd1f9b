#pragma once

#include "LumoraExtension/library/AssetCollectionProtocol.h"
#include "platform/photos/PHAssetCollection.h"

/// A library collection offered as an album of the program's own: its own type and subtype
/// (album, regular), a count the creator gives and the oldest and newest asset as key assets.
/// It accepts every edit operation; fetches use `underlyingCollection`.
class CustomAssetCollection : public PHAssetCollection, public AssetCollectionProtocol {
    LM_OBJECT(CustomAssetCollection)
public:
    CustomAssetCollection(const std::shared_ptr<PHAssetCollection>& collection, long long assetCount);
    ~CustomAssetCollection() override;

    /// Key assets from the collection's assets by creation date; the count stays as it is.
    void updateKeyAssets();
    std::shared_ptr<PHAsset> keyAssetForDescendingOrder(bool descending) const;

    QString localIdentifier() const override;
    QString localizedTitle() const override;
    bool canPerformEditOperation(PHCollectionEditOperation operation) const override;
    PHAssetCollectionType assetCollectionType() const override { return PHAssetCollectionType(m_type); }
    PHAssetCollectionSubtype assetCollectionSubtype() const override { return PHAssetCollectionSubtype(m_subtype); }
    qsizetype estimatedAssetCount() const override { return qsizetype(m_assetCount); }
    QDateTime startDate() const override;
    QDateTime endDate() const override;
    QString description() const override;

    void setAssetCollectionType(long long type) override { m_type = type; }
    void setAssetCollectionSubtype(long long subtype) override { m_subtype = subtype; }
    std::shared_ptr<PHAssetCollection> underlyingCollection() const override { return m_underlying; }
    void setUnderlyingCollection(const std::shared_ptr<PHAssetCollection>& collection) override { m_underlying = collection; }
    long long assetCount() const override { return m_assetCount; }
    void setAssetCount(long long count) override { m_assetCount = count; }
    std::shared_ptr<PHAsset> firstKeyAsset() const override { return m_firstKeyAsset; }
    void setFirstKeyAsset(const std::shared_ptr<PHAsset>& asset) override { m_firstKeyAsset = asset; }
    std::shared_ptr<PHAsset> lastKeyAsset() const override { return m_lastKeyAsset; }
    void setLastKeyAsset(const std::shared_ptr<PHAsset>& asset) override { m_lastKeyAsset = asset; }

    /// The collection behind a wrapper, or the collection itself.
    static std::shared_ptr<PHAssetCollection> unwrapped(const std::shared_ptr<PHAssetCollection>& collection);

private:
    long long m_subtype = PHAssetCollectionSubtypeAlbumRegular;
    long long m_type = PHAssetCollectionTypeAlbum;
    std::shared_ptr<PHAssetCollection> m_underlying;
    long long m_assetCount = 0;
    std::shared_ptr<PHAsset> m_firstKeyAsset;
    std::shared_ptr<PHAsset> m_lastKeyAsset;
};
