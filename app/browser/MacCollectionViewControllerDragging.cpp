// Dragging photos out of a Photos window's grid, and dropping them back into it to rearrange
// the album shown, with undo.
#include "app/browser/MacCollectionViewController.h"

#include "LumoraExtension/foundation/SimpleAlert.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "app/library/CollectionSelection.h"
#include "app/shell/document/WindowControllerServices.h"
#include "platform/appkit/NSDragging.h"
#include "platform/appkit/NSPasteboard.h"
#include "platform/appkit/NSWindow.h"
#include "platform/foundation/NSKeyedArchiver.h"
#include "platform/foundation/NSKeyedUnarchiver.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSProcessInfo.h"
#include "platform/foundation/NSUndoManager.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHAssetCollectionChangeRequest.h"
#include "platform/photos/PHAssetResource.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHLibraryDatabase.h"
#include "platform/photos/PHPhotoLibrary.h"

#include <QFileInfo>
#include <QSet>
#include <algorithm>

namespace {

// Lets photos leave the grid by drag and turns a drop inside it into a new album order. Each
// dragged photo goes on the pasteboard with its identifier, its position in the filtered result
// and, if its original is on disk, a file URL. m_indexPathsBeingDragged is set while a drag from
// this grid runs, and the drop methods use it to recognise their own drags. A drop then passes
// through three steps: acceptDrop reads grid positions back, moveAssetsAtIndexes turns them into
// album positions, and moveAssets changes the library and registers the reverse move.
const QString kAssetType = QStringLiteral("com.orvane.asset");
// acceptDrop finds photos by this type alone, not by the identifier, so the number must be a
// position in m_filteredFetchResult on both sides.
const QString kIndexType = QStringLiteral("com.orvane.index");

/// The original's file when the library holds it on disk; empty for one not downloaded.
QUrl originalFileURL(const std::shared_ptr<PHAsset>& asset)
{
    const auto resources = PHAssetResource::assetResourcesForAsset(asset);
    if (resources.isEmpty())
        return {};
    const PHResourceRecord& record = resources.first()->record();
    if (record.inCloud || record.relativePath.isEmpty())
        return {};
    const QString path = PHPhotoLibrary::libraryPath() + QLatin1Char('/') + record.relativePath;
    // A record can name a file that is no longer there, so the disk has the last word.
    return QFileInfo(path).isFile() ? QUrl::fromLocalFile(path) : QUrl();
}

QString describe(const QList<qsizetype>& indexes)
{
    QStringList parts;
    for (qsizetype index : indexes)
        parts << QString::number(index);
    return QLatin1Char('[') + parts.join(QLatin1String(", ")) + QLatin1Char(']');
}

} // namespace

// The answer depends only on the kind of window, not on which photos are picked. The masks are set
// here because this runs before the drag starts.
bool MacCollectionViewController::canDragItemsAtIndexPaths(
    NSCollectionView* view, const NSIndexPathSet&, NSEvent*)
{
    const bool photos = m_outlets.documentController && m_outlets.documentController->forPhotosLibrary();
    if (photos && view) {
        // Rearranging inside the grid moves; other applications only ever get copies, so a
        // file manager never moves a library original.
        view->setDraggingSourceOperationMask(NSDragOperationEvery, true);
        view->setDraggingSourceOperationMask(NSDragOperationCopy, false);
    }
    return photos;
}

// A null return keeps that one photo out of the drag.
std::shared_ptr<NSPasteboardItem> MacCollectionViewController::pasteboardWriterForItemAtIndexPath(
    NSCollectionView*, const NSIndexPath& path)
{
    if (!m_filteredFetchResult || path.item < 0 || path.item >= m_filteredFetchResult->count())
        return nullptr;
    const AssetPtr asset = m_filteredFetchResult->objectAtIndex(path.item);
    if (!asset)
        return nullptr;
    auto item = NSPasteboardItem::item();
    item->setStringForType(asset->localIdentifier(), kAssetType);
    item->setDataForType(
        NSKeyedArchiver::archivedDataWithRootObject(QVariant(qlonglong(path.item)), false, nullptr),
        kIndexType);
    // Without a local original the photo can still be rearranged, but other applications get no
    // file. The URL is written as encoded text, so a space becomes %20.
    if (const QUrl original = originalFileURL(asset); original.isValid())
        item->setStringForType(original.toString(QUrl::FullyEncoded), NSPasteboardTypeFileURL);
    return item;
}

void MacCollectionViewController::draggingSessionWillBegin(
    NSCollectionView* view, NSDraggingSession*, NSPoint, const NSIndexPathSet& paths)
{
    m_indexPathsBeingDragged = paths;
    // Keeps the dragged photos visible in the grid during the drag. Photos scrolled out of view
    // may have no item, hence the null checks.
    for (const NSIndexPath& path : paths)
        if (NSCollectionViewItem* item = view ? view->itemAtIndexPath(path) : nullptr)
            if (NSView* itemView = item->view())
                itemView->setHidden(false);
}

void MacCollectionViewController::draggingSessionEnded(
    NSCollectionView*, NSDraggingSession*, NSPoint, NSDragOperation)
{
    // Cleared whatever the outcome, cancelled drags included. If it stayed set, a later drag from
    // elsewhere would be taken for one of this grid's own.
    m_indexPathsBeingDragged.reset();
}

NSDragOperation MacCollectionViewController::validateDrop(
    NSCollectionView*, const NSDraggingInfo*, NSIndexPath*, NSCollectionViewDropOperation* proposedOperation)
{
    if (!m_outlets.documentController || m_outlets.documentController->forFileBrowser())
        return NSDragOperationNone;
    const auto album = std::dynamic_pointer_cast<PHAssetCollection>(m_assetCollection);
    // A smart album's content comes from its rules, so it has no order of its own to rearrange.
    if (NSProcessInfo::processInfo().isOperatingSystemAtLeastVersion({ 10, 15, 0 }) && album
        && album->assetCollectionType() == PHAssetCollectionTypeSmartAlbum)
        return NSDragOperationNone;
    // Photos cannot be dropped into one another: a drop on item 4 becomes a drop in front of item
    // 4.
    if (proposedOperation && *proposedOperation == NSCollectionViewDropOn)
        *proposedOperation = NSCollectionViewDropBefore;
    return m_indexPathsBeingDragged ? NSDragOperationMove : NSDragOperationCopy;
}

bool MacCollectionViewController::acceptDrop(
    NSCollectionView*, const NSDraggingInfo* info, const NSIndexPath& path, NSCollectionViewDropOperation)
{
    if (!m_outlets.documentController || !m_outlets.documentController->forPhotosLibrary())
        return false;
    const std::shared_ptr<CollectionSelection> selection = collectionSelection(false);
    // Under any other sort, a place in the grid says nothing about a place in the album.
    if (!selection || selection->sortOrder() != 0) {
        simpleAlertWithMessageText(
            localizedString(QStringLiteral("Cannot rearrange unless album sort is Sort by Album Order")));
        return false;
    }
    if (!m_indexPathsBeingDragged || !info || !info->draggingPasteboard() || !m_filteredFetchResult)
        return false;

    // Every item must name a distinct shown photo; one that does not refuses the whole drop,
    // so a foreign or damaged pasteboard can never move the wrong photos.
    QList<long> indexes;
    QList<NSIndexPath> paths;
    QSet<long> seen;
    for (const NSPasteboardItemPtr& item : info->draggingPasteboard()->pasteboardItems()) {
        NSError error;
        const QVariant number = NSKeyedUnarchiver::unarchivedObjectOfClass(
            QStringLiteral("NSNumber"), item->dataForType(kIndexType), &error);
        bool ok = false;
        const long index = long(number.toLongLong(&ok));
        // With 10 photos shown, positions 2, 5, 5 are refused at the second 5, and 10 is refused
        // as past the end. A missing type gives an invalid value and ends here too.
        if (!number.isValid() || !ok || index < 0 || index >= m_filteredFetchResult->count()
            || seen.contains(index))
            return false;
        seen.insert(index);
        indexes.append(index);
        paths.append(NSIndexPath { 0, index });
    }
    if (indexes.isEmpty())
        return false;
    return moveAssetsAtIndexes(indexes, path, paths);
}

// Works out where the photos sit in the album now and where they should go, counting the photos
// that filters hide. Returns false without changing anything if a photo can no longer be found.
bool MacCollectionViewController::moveAssetsAtIndexes(
    const QList<long>& indexes, const NSIndexPath& toIndexPath, const QList<NSIndexPath>&)
{
    const auto album = std::dynamic_pointer_cast<PHAssetCollection>(m_assetCollection);
    if (!album || !m_filteredFetchResult)
        return false;
    QList<long> shown = indexes;
    // The pasteboard's order does not matter: 5, 2 becomes 2, 5, so the photos keep their relative
    // order after the move.
    std::sort(shown.begin(), shown.end());
    QList<AssetPtr> assets;
    QSet<QString> dragged;
    for (long index : shown) {
        const AssetPtr asset = m_filteredFetchResult->objectAtIndex(index);
        if (!asset)
            return false;
        assets.append(asset);
        dragged.insert(asset->localIdentifier());
    }

    // The album's own order: with filters on, the grid shows only part of it.
    const auto members = PHAsset::fetchAssetsInAssetCollection(album, nullptr);
    QStringList order;
    for (qsizetype i = 0; members && i < members->count(); ++i)
        order.append(members->localIdentifierAtIndex(i));
    QList<qsizetype> fromIndexes;
    for (const AssetPtr& asset : assets) {
        const qsizetype at = order.indexOf(asset->localIdentifier());
        if (at < 0)
            return false; // gone from the album since the grid was filled
        fromIndexes.append(at);
    }
    // Ascending, like toIndexes below, so that the two lists can be compared directly.
    std::sort(fromIndexes.begin(), fromIndexes.end());
    // The album as it stands once the dragged photos are taken out. insertAt counts in this list,
    // not in the full order.
    QStringList rest;
    for (const QString& identifier : order)
        if (!dragged.contains(identifier))
            rest.append(identifier);

    // Before the first photo shown at or after the drop that is not itself dragged; with
    // none, after the last shown photo that stays.
    qsizetype insertAt = -1;
    // Album A B C D E with only A C E shown: dragging A to item 2 finds E, which is at 3 in B C D
    // E, giving B C D A E. A shown photo that has left the album yields -1, so the search goes on
    // to the next.
    for (long item = toIndexPath.item; item < m_filteredFetchResult->count() && insertAt < 0; ++item) {
        const QString identifier = m_filteredFetchResult->localIdentifierAtIndex(item);
        if (!dragged.contains(identifier))
            insertAt = rest.indexOf(identifier);
    }
    // Same album, A dropped after E: the loop above finds nothing, E is the last one staying, and
    // insertAt becomes 3 + 1 = 4. If no shown photo stays, 0 puts the dragged ones at the album's
    // start.
    if (insertAt < 0) {
        insertAt = 0;
        for (long item = m_filteredFetchResult->count() - 1; item >= 0; --item) {
            const QString identifier = m_filteredFetchResult->localIdentifierAtIndex(item);
            if (!dragged.contains(identifier) && rest.contains(identifier)) {
                insertAt = rest.indexOf(identifier) + 1;
                break;
            }
        }
    }
    QList<qsizetype> toIndexes;
    for (qsizetype i = 0; i < assets.size(); ++i)
        toIndexes.append(insertAt + i);
    // In A B C D, dropping B and C before D gives 1, 2 on both sides. Leaving here avoids an undo
    // step that does nothing.
    if (toIndexes == fromIndexes)
        return true; // dropped where it already was
    moveAssets(assets, fromIndexes, toIndexes);
    return true;
}

// Serves the first move as well as its undo and redo. fromIndexes are places in the album as it is
// now, toIndexes places in the finished order, and both must be ascending and match assets one to
// one.
void MacCollectionViewController::moveAssets(
    const QList<AssetPtr>& assets, const QList<qsizetype>& fromIndexes, const QList<qsizetype>& toIndexes)
{
    const auto album = std::dynamic_pointer_cast<PHAssetCollection>(m_assetCollection);
    NSUndoManager* undo = undoManager();
    if (!undo && collectionView() && collectionView()->window())
        undo = collectionView()->window()->undoManager();
    // The reverse is the same call with the lists swapped: a move from 0 to 3 is undone by one
    // from 3 to 0. As that call registers its own reverse while undoing, redo works as well.
    if (undo) {
        // Named after registering: before it, the name would go to the previous step.
        undo->registerUndoWithTarget(
            this, [this, assets, fromIndexes, toIndexes] { moveAssets(assets, toIndexes, fromIndexes); });
        undo->setActionName(localizedString(QStringLiteral("Rearrange Album")));
    }
    if (!album || !NSProcessInfo::processInfo().isOperatingSystemAtLeastVersion({ 10, 15, 0 }))
        return;
    const std::weak_ptr<bool> alive = m_alive;
    PHPhotoLibrary::sharedPhotoLibrary()->performChanges(
        [album, assets, fromIndexes, toIndexes] {
            // A change request is valid only inside the change block, so it is created here.
            const auto request = PHAssetCollectionChangeRequest::changeRequestForAssetCollection(album);
            // Removal has to come first, because toIndexes were counted without the dragged
            // photos.
            request->removeAssetsAtIndexes(fromIndexes);
            request->insertAssets(assets, toIndexes);
        },
        [this, alive, album, assets, fromIndexes, toIndexes](bool success, const NSError& error) {
            // Copied out as text now, since the error is only a reference and the block below runs
            // later.
            const QString message = error.localizedDescription();
            // The library calls back on a queue of its own, while alerts and the grid belong to
            // the main thread.
            dispatch_async_main_queue([this, alive, album, assets, fromIndexes, toIndexes, success, message] {
                // Tested inside the queued block, because the controller can go away while the
                // block waits.
                if (alive.expired())
                    return;
                if (success) {
                    // The grid takes the new order from a fresh fetch instead of moving its items
                    // by hand.
                    invalidateFetchResultWithReindex(false, true, {});
                    return;
                }
                QStringList names;
                for (const AssetPtr& asset : assets)
                    names << asset->localIdentifier();
                // The log gets the identifiers and both position lists, while the user sees only
                // the library's message.
                NSLog(QStringLiteral(
                    "Error rearranging assets (%1), current index set = %2, updatedIndexSet = %3 to "
                    "collection (%4): %5")
                          .arg(names.join(QLatin1String(", ")), describe(fromIndexes), describe(toIndexes),
                              album->localIdentifier(), message));
                simpleAlertWithMessageText(
                    localizedString(QStringLiteral("Unable to move items in album formatted string"))
                        .replace(QLatin1String("%@"), message));
            });
        });
}
