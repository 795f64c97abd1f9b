/*
 * Carries out the grid's menu commands on files or Photos assets: showing them, trashing or
 * deleting them, taking them out of an album, inverting the selection and splitting RAW+JPEG
 * pairs. Most commands first pick their items from the sender: the viewer's for a primary-only
 * menu item, the contextual ones for a context menu, otherwise the selection. Removing commands
 * also get the index of the last affected item, which becomes the position to select once the
 * removal is through. File trashing and album changes register their own opposite with the grid's
 * undo manager, so undo and redo alternate through one method each. Callbacks that may outlive the
 * controller test a weak copy of m_alive before touching it.
 */
#include "app/browser/MacCollectionViewController.h"

#include "app/browser/GridSupport.h"
#include "app/browser/MacCollectionViewControllerStrings.h"
#include "app/shell/document/SidebarServices.h"
#include "app/shell/document/WindowControllerServices.h"
#include "LumoraExtension/foundation/SimpleAlert.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "platform/appkit/NSWorkspace.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSUndoManager.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetChangeRequest.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHAssetCollectionChangeRequest.h"
#include "platform/photos/PHAssetResource.h"
#include "platform/photos/PHAssetResourceManager.h"
#include "platform/photos/PHContentEditingInput.h"
#include "platform/photos/PHContentEditingOutput.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHPhotoLibrary.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>

namespace {

using AssetPtr = MacCollectionViewController::AssetPtr;

/// The item after the removed ones, or the last one when they ended the list.
qint64 itemToSelectAfter(qint64 lastItem, qint64 count)
{
    // With 10 items, last item 4 gives 5 and last item 9 gives 9. An empty list gives -1, which
    // selectAfterRemoval copes with.
    const qint64 s = lastItem + 1;
    return s >= count ? count - 1 : s;
}

} // namespace

// Takes a position worked out before the removal and fits it to the list as it is now, so callers
// may pass an index that no longer exists.
void MacCollectionViewController::selectAfterRemoval(qint64 item)
{
    // The count is read afresh because the fetch result may have shrunk since the caller computed
    // the item.
    const qint64 count = m_filteredFetchResult ? m_filteredFetchResult->count() : 0;
    if (count <= 0)
        return;
    // Item 9 with 7 items left becomes 6, and -1 becomes 0. The early return above guarantees that
    // the upper bound is not below the lower one, which std::clamp requires.
    const qint64 s = std::clamp<qint64>(item, 0, count - 1);
    const NSIndexPath path{0, long(s)};
    selectIndexPaths(NSIndexPathSet{path}, path, 0, true, true);
}

// ---- reveal ----------------------------------------------------------------------------------------

void MacCollectionViewController::revealInFinder(NSObject* sender)
{
    // The primary-only test comes first, so such an item acts on the viewer's files even if it
    // also sits in a context menu. The null pointer declines the last-item index, which isn't
    // needed as nothing is removed.
    const QList<QUrl> urls = isPrimaryOnlyMenuItem(sender) ? allViewerURLsExceptLiveEdits(false, nullptr)
                             : isSenderContextMenu(sender) ? allContextualURLsExceptLiveEdits(false, nullptr)
                                                           : allSelectedURLsExceptLiveEdits(false, nullptr);
    if (!urls.isEmpty())
        NSWorkspace::sharedWorkspace().activateFileViewerSelectingURLs(urls);
}

void MacCollectionViewController::revealInBrowser(NSObject* sender)
{
    qint64 last = 0;
    const QList<QUrl> urls = isPrimaryOnlyMenuItem(sender) ? allViewerURLsExceptLiveEdits(false, &last)
                             : isSenderContextMenu(sender) ? allContextualURLsExceptLiveEdits(false, &last)
                                                           : allSelectedURLsExceptLiveEdits(false, &last);
    if (urls.isEmpty() || isSenderContextMenu(sender))
        return;
    // The bounds test matters because last stays 0 unless the call above changes it, and index 0
    // is invalid in an empty result.
    const AssetPtr asset =
        m_filteredFetchResult && last < m_filteredFetchResult->count() ? m_filteredFetchResult->objectAtIndex(last) : nullptr;
    // One folder can be opened at a time, so the first URL decides which one the sidebar expands
    // to.
    if (SidebarServices* sidebar = m_outlets.commonBrowser)
        sidebar->expandCurrentItemToShowSubItemWithFullPath(urls.first().toLocalFile());
    // The asset is captured rather than its index, because expanding the sidebar can change what
    // the grid lists. Its position is looked up again after the delay, and nothing is selected if
    // it isn't found.
    grid::afterOnMainQueue(0.2, m_alive, [this, asset] {
        if (const std::optional<NSIndexPath> path = indexPathOfAsset(asset))
            updatePrimarySelection(path->item, false);
    });
}

// ---- trash -------------------------------------------------------------------------------------------

void MacCollectionViewController::moveToTrash(NSObject* sender)
{
    // Items of the Photos library are removed through change requests, not by moving files, so
    // they take a separate path.
    if (m_outlets.documentController && m_outlets.documentController->forPhotosLibrary()) {
        deleteAssets(sender);
        return;
    }
    qint64 last = 0;
    const QList<QUrl> urls = isPrimaryOnlyMenuItem(sender) ? allViewerURLsExceptLiveEdits(false, &last)
                             : isSenderContextMenu(sender) ? allContextualURLsExceptLiveEdits(true, &last)
                                                           : allSelectedURLsExceptLiveEdits(true, &last);
    if (urls.isEmpty())
        return;
    // Counted before the move starts, since last refers to the list that still holds the doomed
    // items.
    const qint64 count = m_filteredFetchResult ? m_filteredFetchResult->count() : 0;
    moveToTrashSourceURLs(urls, {}, itemToSelectAfter(last, count), true);
}

// Works in both directions. With doing set it recycles urls and ignores trashURLs; otherwise it
// ignores urls and moves each value of trashURLs, the place in the trash, back to its key, the
// original place. Each direction registers a call of the other, passing on itemToSelect unchanged.
void MacCollectionViewController::moveToTrashSourceURLs(const QList<QUrl>& urls, const QMap<QUrl, QUrl>& trashURLs,
                                                        qint64 itemToSelect, bool doing)
{
    const std::weak_ptr<bool> alive = m_alive;
    if (doing) {
        NSWorkspace::sharedWorkspace().recycleURLs(
            urls, [this, alive, urls, itemToSelect](const QMap<QUrl, QUrl>& trashed, const NSError* error) {
                // The recycling reports back later, when the window may already be closed; this
                // must come before any use of members.
                if (alive.expired())
                    return;
                if (error)
                    simpleAlertWithMessageText(
                        grid::localizedFormat(QStringLiteral("Move To Trash Message"), error->localizedDescription()));
                else
                    selectAfterRemoval(itemToSelect);
                // Undo can't be registered before this point, because the map from original to
                // trash location is known only once the recycling has reported.
                NSUndoManager* undo = gridUndoManager();
                undo->registerUndoWithTarget(this, [this, alive, urls, trashed, itemToSelect] {
                    if (!alive.expired())
                        moveToTrashSourceURLs(urls, trashed, itemToSelect, false);
                });
                undo->setActionName(localizedString(QStringLiteral("Move to Trash")));
            });
        return;
    }
    // Putting back never replaces a file that took the original's place meanwhile; the redo
    // then trashes only what came back, not that newer file.
    std::optional<NSError> failure;
    // Collects the files that really came back. If two of three moves succeed, this holds two URLs
    // and the redo trashes just those two.
    QList<QUrl> restored;
    // A failed move doesn't stop the others. Later failures overwrite earlier ones, so the user
    // gets a single alert with the last error instead of one per file.
    for (auto it = trashURLs.cbegin(); it != trashURLs.cend(); ++it) {
        NSError error;
        if (NSFileManager::defaultManager().moveItemAtURL(it.value(), it.key(), &error))
            restored.append(it.key());
        else
            failure = error;
    }
    if (failure)
        simpleAlertWithMessageText(
            grid::localizedFormat(QStringLiteral("Undo Move To Trash Message"), failure->localizedDescription()));
    if (m_outlets.collectionView)
        m_outlets.collectionView->deselectAll(nullptr);
    NSUndoManager* undo = gridUndoManager();
    // Registered while the undo is running, so the undo manager files it as the redo. The map is
    // empty because the trash locations will be new ones, delivered by the next recycling.
    undo->registerUndoWithTarget(this, [this, alive, restored, itemToSelect] {
        if (!alive.expired())
            moveToTrashSourceURLs(restored, {}, itemToSelect, true);
    });
}

// ---- the Photos library: delete, albums ----------------------------------------------------------

void MacCollectionViewController::deleteAssets(NSObject* sender)
{
    // Deletes from the library asynchronously. Unlike the file path, it registers no undo step.
    qint64 last = 0;
    const QList<AssetPtr> assets = isPrimaryOnlyMenuItem(sender) ? allViewerAssetsExceptLiveEdits(false, &last)
                                   : isSenderContextMenu(sender) ? allContextualAssetsExceptLiveEdits(true, &last)
                                                                 : allSelectedAssetsExceptLiveEdits(true, &last);
    if (assets.isEmpty() || !catalinaOrLater())
        return;
    const qint64 count = m_filteredFetchResult ? m_filteredFetchResult->count() : 0;
    // Worked out now, from the list before deletion, and carried through both callbacks.
    const qint64 select = itemToSelectAfter(last, count);
    const std::weak_ptr<bool> alive = m_alive;
    PHPhotoLibrary::sharedPhotoLibrary()->performChanges(
        [assets] { PHAssetChangeRequest::deleteAssets(assets); },
        [this, alive, select](bool success, const NSError&) {
            // The library's completion needn't run on the main thread, while alerts and selection
            // must. The liveness test sits inside the inner block, so it is made right before the
            // controller is used.
            dispatch_async(dispatch_get_main_queue(), [this, alive, select, success] {
                if (alive.expired())
                    return;
                if (!success) {
                    simpleAlertWithMessageText(localizedString(QStringLiteral("Unable to delete items from library")));
                    return;
                }
                showInfoMessage(localizedString(QStringLiteral("Delete Items Help Message")),
                                QStringLiteral("Recently Deleted Message Defaults Key"), 2);
                selectAfterRemoval(select);
            });
        });
}

void MacCollectionViewController::removeItemsFromAlbum(NSObject* sender)
{
    qint64 last = 0;
    const QList<AssetPtr> assets = isPrimaryOnlyMenuItem(sender) ? allViewerAssetsExceptLiveEdits(false, &last)
                                   : isSenderContextMenu(sender) ? allContextualAssetsExceptLiveEdits(true, &last)
                                                                 : allSelectedAssetsExceptLiveEdits(true, &last);
    // The cast yields null when the grid shows something other than an album, and
    // addOrRemoveAssets then returns without doing anything.
    addOrRemoveAssets(assets, std::dynamic_pointer_cast<PHAssetCollection>(m_assetCollection), true, last);
}

// Adds or removes the assets in one blocking library change, then registers the same call with
// remove flipped. A remove is thus undone by an add, whose own registration is the redo.
void MacCollectionViewController::addOrRemoveAssets(const QList<AssetPtr>& assets,
                                                    const std::shared_ptr<PHAssetCollection>& collection, bool remove,
                                                    qint64 lastItem)
{
    if (assets.isEmpty() || !collection || !catalinaOrLater())
        return;
    const QList<AssetPtr> copied = assets;
    const qint64 count = m_filteredFetchResult ? m_filteredFetchResult->count() : 0;
    const qint64 select = itemToSelectAfter(lastItem, count);
    // Waiting keeps the opposite step inside the undo or redo that caused it, and lets it be
    // registered only for a change the library took.
    NSError error;
    const bool changed = PHPhotoLibrary::sharedPhotoLibrary()->performChangesAndWait(
        [copied, collection, remove] {
            // Change requests may be created only inside a change block. No request is returned
            // for a collection that can't be changed, and then the block leaves the album as it
            // was.
            if (auto request = PHAssetCollectionChangeRequest::changeRequestForAssetCollection(collection))
                remove ? request->removeAssets(copied) : request->addAssets(copied);
        },
        &error);
    // Returning here leaves the undo stack without an entry for a change that never happened.
    if (!changed) {
        simpleAlertWithMessageText(localizedString(remove ? QStringLiteral("Unable to remove items from album")
                                                          : QStringLiteral("Unable to add items to album")));
        return;
    }
    NSUndoManager* undo = gridUndoManager();
    const std::weak_ptr<bool> alive = m_alive;
    // Passes lastItem and not the computed selection, so that the position is worked out again
    // from the count at that time.
    undo->registerUndoWithTarget(this, [this, alive, copied, collection, remove, lastItem] {
        if (!alive.expired())
            addOrRemoveAssets(copied, collection, !remove, lastItem);
    });
    undo->setActionName(localizedString(QStringLiteral("Remove from Album")));
    // The grid shows the album's new contents once the library's change report arrives.
    grid::afterOnMainQueue(0, m_alive, [this, select] { selectAfterRemoval(select); });
}

// ---- selection ---------------------------------------------------------------------------------------

void MacCollectionViewController::invertSelection(NSObject*)
{
    MacCollectionView* view = m_outlets.collectionView;
    if (!view)
        return;
    // The grid is treated as having one section, as the paths built below all use section 0.
    const long n = view->numberOfItemsInSection(0);
    const NSIndexPathSet selected = selectionIndexSet();
    NSIndexPathSet inverted;
    // The first item that becomes selected turns into the primary one. With five items and 1 and 3
    // selected, the result is 0, 2 and 4 with primary 0; if everything was selected, the set is
    // empty and there is no primary.
    std::optional<NSIndexPath> primary;
    for (long item = 0; item < n; ++item) {
        const NSIndexPath path{0, item};
        if (selected.count(path))
            continue;
        inverted.insert(path);
        if (!primary)
            primary = path;
    }
    selectIndexPaths(inverted, primary, 0, false);
}

// ---- splitting a RAW+JPEG pair -----------------------------------------------------------------

void MacCollectionViewController::splitRAWPlusJPEG(NSObject* sender)
{
    // Handles one asset at a time: export its resources to temporary files, fetch its editing
    // input, create separate RAW and JPEG assets from the files, then apply the existing edit to
    // them. The steps depend on each other, so the method blocks until each has reported.
    if (!catalinaOrLater())
        return;
    for (const AssetPtr& asset : selectedAssetArrayForSender(sender)) {
        // Assets backed by plain file URLs have no Photos resources to split.
        if (!asset || isURLAsset(asset))
            continue;
        const QList<std::shared_ptr<PHAssetResource>> resources = PHAssetResource::assetResourcesForAsset(asset);
        // Photos keeps the second format of a pair as an alternate photo resource, so its presence
        // marks a pair.
        const bool pair = std::any_of(resources.cbegin(), resources.cend(), [](const auto& resource) {
            return resource && resource->type() == PHAssetResourceTypeAlternatePhoto;
        });
        if (!pair)
            continue; // not a RAW+JPEG pair: nothing to split

        // A folder of its own per split and resource, so equal original names never meet.
        auto folder = std::make_shared<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/lumora-split-XXXXXX"));
        folder->setAutoRemove(false);
        QHash<int, QUrl> files;
        // Shared ownership keeps the counter valid for callbacks on another thread.
        auto outstanding = std::make_shared<std::atomic<int>>(0);
        int index = 0;
        for (const std::shared_ptr<PHAssetResource>& resource : resources) {
            const QString sub = folder->path() + QStringLiteral("/") + QString::number(index++);
            QDir().mkpath(sub);
            // Taking just the last path component keeps the export inside its numbered folder:
            // "a/b.jpg" becomes "b.jpg". An empty name falls back to "resource", as a file needs
            // some name.
            const QString name = QFileInfo(resource->originalFilename()).fileName();
            const QUrl url = QUrl::fromLocalFile(sub + QStringLiteral("/") + (name.isEmpty() ? QStringLiteral("resource") : name));
            // Keyed by resource type so that the later steps can find the RAW, the JPEG and the
            // rendered picture without relying on the order of resources.
            files.insert(int(resource->type()), url);
            // Counted before the write starts. Otherwise a fast callback could decrement first,
            // and the count would no longer tell how many writes are pending.
            outstanding->fetch_add(1);
            PHAssetResourceManager::defaultManager()->writeDataForAssetResource(
                resource, url, nullptr, [outstanding](const NSError&) { outstanding->fetch_sub(1); });
        }
        // The writes report on the resource manager's queue; the window waits for them.
        while (outstanding->load() > 0)
            QThread::msleep(5);

        PHContentEditingInputRequestOptions options;
        // Accepting all adjustment data asks Photos for the unrendered base together with the
        // adjustment data, which is copied to the output further down.
        options.canHandleAdjustmentData = [](const PHAdjustmentDataPtr&) { return true; };
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::shared_ptr<PHContentEditingInput> received;
        // The callback writes to the local variable received by reference, which holds only
        // because the loop below doesn't let this iteration end before done is set. done is stored
        // last, so whoever sees it true also sees the input.
        asset->requestContentEditingInputWithOptions(
            &options, [done, &received](const std::shared_ptr<PHContentEditingInput>& input, const QVariantMap&) {
                received = input;
                done->store(true);
            });
        // The reply may be queued on the main queue, which this method is blocking, so the loop
        // drains that queue itself; merely sleeping could wait forever. Other queued main-queue
        // work can therefore run in the middle of the split.
        while (!done->load()) {
            dispatch_main_queue_drain();
            QThread::msleep(2);
        }
        // Without an editing input there is nothing to build the output from, so this asset is
        // passed over before any new one is created.
        if (!received)
            continue;

        const std::shared_ptr<PHPhotoLibrary> library = PHPhotoLibrary::sharedPhotoLibrary();
        // Placeholders supply the identifiers of the new assets while these are still being
        // created. They are declared outside the block because the second change needs them.
        PHObjectPlaceholderPtr rawPlaceholder, jpegPlaceholder;
        NSError error;
        // Both assets are created in one change, so they appear together or not at all.
        if (!library->performChangesAndWait(
                [&] {
                    if (auto raw = PHAssetChangeRequest::creationRequestForAssetFromImageAtFileURL(
                            files.value(PHAssetResourceTypeAlternatePhoto)))
                        rawPlaceholder = raw->placeholderForCreatedAsset();
                    if (auto jpeg = PHAssetChangeRequest::creationRequestForAssetFromImageAtFileURL(
                            files.value(PHAssetResourceTypePhoto)))
                        jpegPlaceholder = jpeg->placeholderForCreatedAsset();
                },
                &error))
            NSLog(QStringLiteral("error = %1").arg(error.localizedDescription()));

        auto output = std::make_shared<PHContentEditingOutput>(received);
        output->setAdjustmentData(received->adjustmentData());
        // The full-size photo resource is the picture with its edits applied. An unedited asset
        // has none; the lookup then gives an empty URL, opening fails and nothing is rendered.
        QFile fullSize(files.value(PHAssetResourceTypeFullSizePhoto).toLocalFile());
        QSaveFile rendered(output->renderedContentURL().toLocalFile());
        if (fullSize.open(QIODevice::ReadOnly) && rendered.open(QIODevice::WriteOnly)) {
            rendered.write(fullSize.readAll());
            // QSaveFile writes to a temporary file, and the target gets the data only on commit.
            rendered.commit();
        }

        QStringList identifiers;
        for (const PHObjectPlaceholderPtr& placeholder : {rawPlaceholder, jpegPlaceholder})
            if (placeholder)
                identifiers.append(placeholder->localIdentifier());
        // A placeholder can't be edited, so the real assets are fetched by identifier after the
        // first change has finished. That is also why the edit needs a second change.
        const auto created = PHAsset::fetchAssetsWithLocalIdentifiers(identifiers, nullptr);
        NSError second;
        if (!library->performChangesAndWait(
                [&] {
                    // Both new assets receive the same output, hence the same rendered picture and
                    // adjustment data.
                    for (qsizetype i = 0; created && i < created->count(); ++i)
                        if (auto request = PHAssetChangeRequest::changeRequestForAsset(created->objectAtIndex(i)))
                            request->setContentEditingOutput(output);
                },
                &second))
            NSLog(QStringLiteral("error = %1").arg(second.localizedDescription()));
    }
}
