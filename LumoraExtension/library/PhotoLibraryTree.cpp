/*
 * Builds the tree of user albums and folders and keeps two flat lists of it. Loading filters the
 * top level collections, turns each remaining one into a node with its children, and then rebuilds
 * both lists: one of the rows under expanded folders, one of all nodes. Lookup by identifier
 * searches the full list, so it also finds albums inside collapsed folders. Loading and rebuilding
 * belong on the main thread.
 */
#include "LumoraExtension/library/PhotoLibrary.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/CustomSmartAssetCollection.h"
#include "LumoraExtension/library/MainThreadCheck.h"
#include "LumoraExtension/library/OVAssetCollectionService.h"
#include "LumoraExtension/library/UserAlbumCollectionItem.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/photos/NSSortDescriptor.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHCollectionList.h"
#include "platform/photos/PHFetchOptions.h"
#include "platform/photos/PHFetchResult.h"

void PhotoLibrary::loadCollectionItemsForJustSmartAlbums(bool justSmartAlbums)
{
    assertLibraryStateOnMainThread("loadCollectionItemsForJustSmartAlbums");
    if (!catalinaOrLater())
        return;
    ItemList items;
    items.reserve(m_collectionItems.isEmpty() ? 100 : m_collectionItems.size());
    QList<std::shared_ptr<PHCollection>> walk;
    if (justSmartAlbums)
        for (const auto& album : std::as_const(m_smartAlbums))
            walk.append(album);
    else
        walk = m_topLevelAlbums;
    for (const auto& collection : std::as_const(walk)) {
        if (dynamic_cast<const CustomSmartAssetCollection*>(collection.get()))
            continue;
        if (const auto* album = dynamic_cast<const PHAssetCollection*>(collection.get()))
            if (album->assetCollectionType() == PHAssetCollectionTypeSmartAlbum)
                continue;
        // The rating and flag albums are left out here, so their identifiers must be recorded
        // before the load or they appear among the user's albums. Only this outermost level is
        // filtered.
        if (isSpecialCollection(collection))
            continue;
        items.append(collectionItemForCollection(collection, 0, nullptr));
    }
    m_collectionItems = items;
    invalidateFlattenedCollectionItems();
}

// Recurses through folders, one level deeper for each: a top level folder has level 0, an album in
// it level 1. An album returns early, without children or expand state. A folder at the depth
// limit still gets a node, but an empty one.
std::shared_ptr<UserAlbumCollectionItem> PhotoLibrary::collectionItemForCollection(
    const std::shared_ptr<PHCollection>& collection, long long indentationLevel,
    const std::shared_ptr<UserAlbumCollectionItem>& parent)
{
    auto node = std::make_shared<UserAlbumCollectionItem>();
    if (!catalinaOrLater())
        return node;
    node->collection = collection;
    node->isFolder = bool(std::dynamic_pointer_cast<PHCollectionList>(collection));
    node->indentationLevel = indentationLevel;
    node->parentUserAlbumCollectionItem = parent;
    if (!node->isFolder)
        return node;
    const auto folder = std::static_pointer_cast<PHCollectionList>(collection);
    // A folder cycle or absurd nesting in a damaged library must not recurse without end.
    if (indentationLevel >= kMaximumFolderDepth) {
        NSLog(QStringLiteral("folder nesting deeper than %1 levels; not reading below \"%2\"")
                  .arg(kMaximumFolderDepth)
                  .arg(collectionTitle(collection)));
    } else {
        PHFetchOptions options;
        options.setSortDescriptors({NSSortDescriptor::sortDescriptorWithKey(QStringLiteral("localizedTitle"), true)});
        if (const auto children = PHCollection::fetchCollectionsInCollectionList(folder, &options))
            for (const auto& child : *children)
                node->subItems.append(collectionItemForCollection(child, indentationLevel + 1, node));
    }
    const QString special =
        OVAssetCollectionService::sharedAssetCollectionService().localIdentifierToSpecialIdentifier(collection->localIdentifier());
    // The expand state is stored per translated identifier. A folder with no stored value starts
    // collapsed, because boolForKey gives NO for an absent key.
    node->expanded = NSUserDefaults::standardUserDefaults().boolForKey(
        QStringLiteral("Inspector Folder Expand State for Identifier %1").arg(special));
    node->subItemCount = 0;
    return node;
}

// Lists each parent directly before its descendants. For a collapsed folder A holding B, followed
// by C, the result is A, C when respectExpanded is set and A, B, C otherwise. An expanded folder
// inside a collapsed one stays hidden.
PhotoLibrary::ItemList PhotoLibrary::flattenedCollectionList(const ItemList& items, bool respectExpanded)
{
    ItemList flat;
    for (const auto& item : items) {
        if (!item)
            continue;
        flat.append(item);
        if (item->expanded || !respectExpanded)
            flat.append(flattenedCollectionList(item->subItems, respectExpanded));
    }
    return flat;
}

// Rebuilds both lists at once rather than marking them stale, so m_collectionItems must be
// assigned before the call.
void PhotoLibrary::invalidateFlattenedCollectionItems()
{
    assertLibraryStateOnMainThread("invalidateFlattenedCollectionItems");
    m_flattenedDisplayCollectionItems = flattenedCollectionList(m_collectionItems, true);
    m_flattenedCollectionItems = flattenedCollectionList(m_collectionItems, false);
}

// Translates both sides the same way before comparing them. The loop does not stop at a hit, so
// the last of several matches wins.
std::shared_ptr<UserAlbumCollectionItem> PhotoLibrary::collectionItemForCollectionIdentifier(const QString& identifier) const
{
    const auto& service = OVAssetCollectionService::sharedAssetCollectionService();
    const QString wanted = service.localIdentifierToSpecialIdentifier(identifier);
    std::shared_ptr<UserAlbumCollectionItem> match;
    for (const auto& item : m_flattenedCollectionItems)
        if (item->collection && service.localIdentifierToSpecialIdentifier(item->collection->localIdentifier()) == wanted)
            match = item;
    return match;
}
