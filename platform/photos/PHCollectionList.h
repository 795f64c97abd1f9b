/*
 * Presents a stored collection record as a folder, reusing the title, identifier and key lookup of
 * PHCollection. The accessors read the inherited record directly, and the static fetches return
 * results typed as folders.
 */
#pragma once

#include "platform/photos/PHCollection.h"

#include <QStringList>

/// A folder of albums and folders.
class PHCollectionList : public PHCollection {
    LM_OBJECT(PHCollectionList)
public:
    // Takes the record as it is; record.isList should be true, because the base class picks the
    // identifier suffix from it.
    explicit PHCollectionList(PHCollectionRecord record);
    ~PHCollectionList() override;

    bool canContainCollections() const override { return true; }
    bool canPerformEditOperation(PHCollectionEditOperation operation) const override;

    // A plain cast of the stored integer, with no check that it names an enumerator.
    virtual PHCollectionListType collectionListType() const { return PHCollectionListType(m_record.type); }
    virtual PHCollectionListSubtype collectionListSubtype() const { return PHCollectionListSubtype(m_record.subtype); }
    // Null when the record has no dates.
    virtual QDateTime startDate() const { return m_record.startDate; }
    virtual QDateTime endDate() const { return m_record.endDate; }

    static PHFetchResultPtr<PHCollectionList> fetchCollectionListsWithLocalIdentifiers(
        const QStringList& identifiers, const PHFetchOptions* options);
    /// Folders are type 2 with subtype 100 (regular folder).
    static PHFetchResultPtr<PHCollectionList> fetchCollectionListsWithType(
        PHCollectionListType type, PHCollectionListSubtype subtype, const PHFetchOptions* options);
    /// The folder that directly holds the collection (none at the top level).
    static PHFetchResultPtr<PHCollectionList> fetchCollectionListsContainingCollection(
        const std::shared_ptr<PHCollection>& collection, const PHFetchOptions* options);

protected:
    // Leaves the record at its defaults, where isList is false and the identifier fields are
    // unset.
    PHCollectionList() = default;
};

using PHCollectionListPtr = std::shared_ptr<PHCollectionList>;
