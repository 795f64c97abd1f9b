#pragma once

#include "platform/foundation/NSObject.h"
#include "platform/photos/PHObjectPlaceholder.h"

#include <QList>
#include <memory>

class PHAsset;
class PHAssetCollection;

/// Creates, renames and deletes albums and changes their members, inside a change block (see
/// PHAssetChangeRequest). Assets may be given as fetched assets or as placeholders of assets
/// created earlier in the same block. Positions are those of the album when the step runs.
class PHAssetCollectionChangeRequest : public NSObject {
    LM_OBJECT(PHAssetCollectionChangeRequest)
public:
    /// A new album at the top level of the library.
    static std::shared_ptr<PHAssetCollectionChangeRequest> creationRequestForAssetCollectionWithTitle(const QString& title);
    /// A request for an album; smart albums and missing albums make the block fail.
    static std::shared_ptr<PHAssetCollectionChangeRequest> changeRequestForAssetCollection(
        const std::shared_ptr<PHAssetCollection>& collection);
    /// Deletes albums; their assets stay in the library.
    static void deleteAssetCollections(const QList<std::shared_ptr<PHAssetCollection>>& collections);

    PHObjectPlaceholderPtr placeholderForCreatedAssetCollection() const { return m_placeholder; }

    void setTitle(const QString& title);
    /// Appends the assets not yet in the album.
    void addAssets(const QList<PHObjectPtr>& assets);
    void addAssets(const QList<std::shared_ptr<PHAsset>>& assets);
    void removeAssets(const QList<PHObjectPtr>& assets);
    void removeAssets(const QList<std::shared_ptr<PHAsset>>& assets);
    /// Puts each asset at the matching position of the album afterwards (positions ascending).
    void insertAssets(const QList<PHObjectPtr>& assets, const QList<qsizetype>& indexes);
    void insertAssets(const QList<std::shared_ptr<PHAsset>>& assets, const QList<qsizetype>& indexes);
    void removeAssetsAtIndexes(const QList<qsizetype>& indexes);
    /// Takes out the assets at `indexes` and puts them, in order, at `toIndex` of what is left.
    void moveAssetsAtIndexes(const QList<qsizetype>& indexes, qsizetype toIndex);

    explicit PHAssetCollectionChangeRequest(QString collectionUUID, PHObjectPlaceholderPtr placeholder = nullptr)
        : m_uuid(std::move(collectionUUID)), m_placeholder(std::move(placeholder))
    {
    }

private:
    QString m_uuid;
    PHObjectPlaceholderPtr m_placeholder;
};

using PHAssetCollectionChangeRequestPtr = std::shared_ptr<PHAssetCollectionChangeRequest>;
