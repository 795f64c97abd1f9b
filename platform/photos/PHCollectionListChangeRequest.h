#pragma once

#include "platform/foundation/NSObject.h"
#include "platform/photos/PHObjectPlaceholder.h"

#include <QList>
#include <memory>

class PHCollectionList;

/// Creates, renames and deletes folders and arranges the albums and folders in them, inside a
/// change block (see PHAssetChangeRequest). Children may be fetched collections or placeholders
/// of collections created earlier in the same block. A child added to a folder leaves the
/// folder it was in; one removed from a folder goes to the top level.
class PHCollectionListChangeRequest : public NSObject {
    LM_OBJECT(PHCollectionListChangeRequest)
public:
    /// A new folder at the top level of the library.
    static std::shared_ptr<PHCollectionListChangeRequest> creationRequestForCollectionListWithTitle(const QString& title);
    static std::shared_ptr<PHCollectionListChangeRequest> changeRequestForCollectionList(
        const std::shared_ptr<PHCollectionList>& collectionList);
    /// The top level of the library's albums and folders, arranged like a folder.
    static std::shared_ptr<PHCollectionListChangeRequest> changeRequestForTopLevelCollectionListUserCollections();
    /// Deletes folders with everything in them; the assets stay in the library.
    static void deleteCollectionLists(const QList<std::shared_ptr<PHCollectionList>>& collectionLists);

    PHObjectPlaceholderPtr placeholderForCreatedCollectionList() const { return m_placeholder; }

    void setTitle(const QString& title);
    void addChildCollections(const QList<PHObjectPtr>& collections);
    void removeChildCollections(const QList<PHObjectPtr>& collections);
    void insertChildCollections(const QList<PHObjectPtr>& collections, const QList<qsizetype>& indexes);
    void removeChildCollectionsAtIndexes(const QList<qsizetype>& indexes);
    void moveChildCollectionsAtIndexes(const QList<qsizetype>& indexes, qsizetype toIndex);

    /// Internal: `folderUUID` "" with `topLevel` for the library's top level.
    PHCollectionListChangeRequest(QString folderUUID, bool topLevel, PHObjectPlaceholderPtr placeholder = nullptr)
        : m_uuid(std::move(folderUUID)), m_topLevel(topLevel), m_placeholder(std::move(placeholder))
    {
    }

private:
    QString m_uuid;
    bool m_topLevel = false;
    PHObjectPlaceholderPtr m_placeholder;
};

using PHCollectionListChangeRequestPtr = std::shared_ptr<PHCollectionListChangeRequest>;
