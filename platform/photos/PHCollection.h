#pragma once

#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHObject.h"
#include "platform/photos/PhotosTypes.h"

#include <QDateTime>
#include <QVariant>

class PHAsset;
class PHCollectionList;
class PHFetchOptions;

/// What the library stores about one album, smart album or folder.
struct PHCollectionRecord {
    qint64 rowID = 0;
    QString uuid;
    /// True for a folder (collection list), false for an album or smart album.
    bool isList = false;
    int type = PHAssetCollectionTypeAlbum;
    int subtype = PHAssetCollectionSubtypeAlbumRegular;
    QString title;
    qint64 parentRowID = 0;
    qint64 position = 0;
    /// Members of an album (assets) or children of a folder; -1 when not counted.
    qint64 estimatedCount = -1;
    /// Creation dates of the oldest and newest member; null when the collection holds none.
    QDateTime startDate;
    QDateTime endDate;
    /// The library's change sequence when the collection last changed.
    qint64 changeSequence = 0;
};

/// An album, smart album or folder.
class PHCollection : public PHObject {
    LM_OBJECT(PHCollection)
public:
    ~PHCollection() override;

    QString localIdentifier() const override;
    /// May be empty; the program substitutes its own "Unnamed".
    virtual QString localizedTitle() const { return m_record.title; }
    virtual bool canContainAssets() const { return false; }
    virtual bool canContainCollections() const { return false; }
    virtual bool canPerformEditOperation(PHCollectionEditOperation operation) const;
    /// The property of that platform name ("localIdentifier", "localizedTitle",
    /// "assetCollectionType", "assetCollectionSubtype", "collectionListType",
    /// "estimatedAssetCount", "startDate", "endDate"); invalid when there is none.
    virtual QVariant valueForKey(const QString& key) const;

    const PHCollectionRecord& record() const { return m_record; }

    /// The albums and folders directly inside a folder, in the folder's order unless sorted
    /// ("localizedTitle" is the sort key folders support).
    static PHFetchResultPtr<PHCollection> fetchCollectionsInCollectionList(
        const std::shared_ptr<PHCollectionList>& collectionList, const PHFetchOptions* options);
    /// The albums and folders at the top of the library's own hierarchy.
    static PHFetchResultPtr<PHCollection> fetchTopLevelUserCollectionsWithOptions(const PHFetchOptions* options);

protected:
    PHCollection() = default;
    explicit PHCollection(PHCollectionRecord record);

    PHCollectionRecord m_record;
};

using PHCollectionPtr = std::shared_ptr<PHCollection>;
