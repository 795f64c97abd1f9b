#pragma once

#include "platform/photos/PHFetchOptions.h"
#include "platform/photos/PHFetchResult.h"

#include <QStringList>
#include <memory>

/// The description of a fetch, kept with its result so that the library can run it again
/// (for change details) and so that a fetch can be turned into one bound statement.
struct PHFetchQuery {
    enum Entity { Assets, AssetCollections, CollectionLists, Collections };
    enum Scope {
        All,              ///< every object of the entity
        LocalIdentifiers, ///< `identifiers`, in that order unless sorted
        InCollection,     ///< members of `containerUUID` (an album, smart album or folder)
        OfType,           ///< collections of `type` and `subtype`
        ContainingAsset,  ///< collections holding the asset `containerUUID`
        TopLevel,         ///< collections without a parent
        ContainingCollection, ///< the folder that holds the collection `containerUUID`
    };

    Entity entity = Assets;
    Scope scope = All;
    QStringList identifiers;
    QString containerUUID;
    int type = 0;
    int subtype = 0;
    /// 0 for any media type.
    int mediaType = 0;
    /// A copy of the caller's options (never nullptr).
    std::shared_ptr<const PHFetchOptions> options = std::make_shared<PHFetchOptions>();
};
