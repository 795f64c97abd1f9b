/*
 * Serves the assets of folder collections, sorted and optionally filtered, and passes file changes
 * on to the collections. A filter request first stores the sorted result and the collection it is
 * for, then either answers at once or hands the assets to the metadata manager. The stored
 * collection is the token that tells a late answer whether it is still wanted. The update, add and
 * delete methods let the collections do the file work and post notifications so that observers can
 * refresh.
 */
#include "app/library/FilesLibrary.h"

#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/BrowserFilter.h"
#include "LumoraExtension/library/OVFetchOptionsExtensions.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/PHURLAssetCollection.h"
#include "LumoraExtension/library/PHURLCollectionList.h"
#include "LumoraExtension/library/PHURLFetchResult.h"
#include "LumoraExtension/model/EditDocument.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/photos/PHFetchOptions.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

FilesLibrary::FilesLibrary() = default;

FilesLibrary::FilesLibrary(const std::shared_ptr<PHURLFetchResult>& fetchResult) : m_fetchResult(fetchResult) {}

FilesLibrary::~FilesLibrary() = default;

std::shared_ptr<PHFetchResult<PHAsset>> FilesLibrary::fetchAssetsInAssetCollection(
    const std::shared_ptr<PHAssetCollection>& collection, const PHFetchOptions* options)
{
    const auto files = std::dynamic_pointer_cast<PHURLAssetCollection>(collection);
    if (!files)
        return std::make_shared<PHURLFetchResult>(QList<std::shared_ptr<PHAsset>>());
    return files->fetchResultWithSort(OVFetchOptionsExtensions::sortOrderTag(options));
}

bool FilesLibrary::isCurrentlyFiltering(const std::shared_ptr<PHAssetCollection>& collection) const
{
    // The comparison is by isEqual and not by pointer, so another object that counts as equal to
    // the stored collection still passes as the current one.
    return NSObject::isEqual(m_assetCollectionCurrentlyFiltered.get(), collection.get());
}

void FilesLibrary::filteredFetchResultForAssetCollection(const std::shared_ptr<PHAssetCollection>& collection,
                                                         const QList<std::shared_ptr<BrowserFilter>>& filters,
                                                         int sortOrderTag, bool, bool filterAny,
                                                         FilteredFetchCompletion completionHandler)
{
    const auto options = OVFetchOptionsExtensions::fetchOptionsWithSortOrderTag(sortOrderTag);
    // The cast is unchecked, so fetchAssetsInAssetCollection must go on returning a
    // PHURLFetchResult on every path, including the empty result for other kinds of collection.
    m_fetchResult = std::static_pointer_cast<PHURLFetchResult>(fetchAssetsInAssetCollection(collection, options.get()));
    // Recording the new collection here is what overtakes an earlier request for a different one:
    // its callback compares against this member and then answers with failure.
    if (!isCurrentlyFiltering(collection))
        m_assetCollectionCurrentlyFiltered = collection;

    const auto answer = [&](bool success, const std::shared_ptr<PHFetchResult<PHAsset>>& result, qsizetype count) {
        if (completionHandler)
            completionHandler(success, result, count);
    };
    // Nothing would be narrowed, so the metadata manager is not asked and the handler runs before
    // this method returns.
    if (filters.isEmpty() || BrowserFilter::filterArrayIsNOP(filters))
        return answer(true, m_fetchResult, m_fetchResult->count());
    if (!isCurrentlyFiltering(collection))
        return answer(false, nullptr, 0);

    const qsizetype countBeforeFiltering = m_fetchResult->count();
    // The callback gets its own reference to this result, because a later request may replace
    // m_fetchResult while the matching is still under way.
    const std::shared_ptr<PHURLFetchResult> sorted = m_fetchResult;
    auto self = std::static_pointer_cast<FilesLibrary>(shared_from_this());
    AssetMetadataManager::sharedAssetMetadataManager()->matchAssets(
        sorted->assetArray(), filters, filterAny,
        [self, collection, sorted, countBeforeFiltering, completionHandler](const QList<std::shared_ptr<PHAsset>>& matching) {
            // Only a change of collection makes an answer stale. A second request for the same
            // collection, say with another sort order, does not stop the first from answering with
            // its own matches.
            if (!self->isCurrentlyFiltering(collection)) {
                if (completionHandler)
                    completionHandler(false, nullptr, 0);
                return;
            }
            // The matches are the sorted result's own assets: kept in its order, they need
            // neither new assets (each a few file reads) nor a second sort.
            QSet<const PHAsset*> matched;
            matched.reserve(matching.size());
            for (const auto& asset : matching)
                matched.insert(asset.get());
            // Walking the sorted list restores its order whatever order the matches came in: with
            // a, b, c, d sorted and d, b matching, the result is b, d and the reported count is 4.
            // Membership goes by object address, so the matches must be the very objects handed
            // in.
            QList<std::shared_ptr<PHAsset>> kept;
            kept.reserve(matching.size());
            for (const auto& asset : sorted->assetArray())
                if (asset && matched.contains(asset.get()))
                    kept.append(asset);
            if (completionHandler)
                completionHandler(true, std::make_shared<PHURLFetchResult>(kept), countBeforeFiltering);
        });
}

std::shared_ptr<PHURLFetchResult> FilesLibrary::fetchAssetsWithLocalIdentifiers(const QStringList& identifiers,
                                                                                const std::shared_ptr<PHAssetCollection>&,
                                                                                const PHFetchOptions* options)
{
    return PHURLAsset::fetchAssetsWithLocalIdentifiers(identifiers, options);
}

void FilesLibrary::setCollectionList(const QString& identifier, const std::shared_ptr<PHURLCollectionList>& list)
{
    // A null list removes the entry instead of being stored. updateLibrary relies on this, as it
    // dereferences each list without a check.
    if (list)
        m_collectionLists.insert(identifier, list);
    else
        m_collectionLists.remove(identifier);
}

std::shared_ptr<PHURLCollectionList> FilesLibrary::collectionListWithIdentifier(const QString& identifier) const
{
    // An unknown identifier gives a null pointer.
    return m_collectionLists.value(identifier);
}

bool FilesLibrary::updateLibrary()
{
    bool changed = false;
    // The update call stands to the left of the ||, so each collection is refreshed even after a
    // change has been found; the other way round, the first change would skip the rest.
    for (const auto& list : std::as_const(m_collectionLists))
        for (const auto& collection : list->collections())
            changed = updateAssetCollection(collection) || changed;
    // One notification covers the whole pass, however many collections changed.
    if (changed)
        NSNotificationCenter::defaultCenter().postNotificationName(FilesLibraryChangedNotification);
    return changed;
}

bool FilesLibrary::updateAssetCollection(const std::shared_ptr<PHURLAssetCollection>& collection)
{
    return collection && collection->updateAndReportIfChanged();
}

QString FilesLibrary::addURLs(const QList<QUrl>& urls, const std::shared_ptr<PHURLAssetCollection>& collection, bool moveItems)
{
    if (!collection)
        return {};
    const QString message = collection->addURLs(urls, moveItems);
    // Posted whatever the message says, since a text about failures does not mean that no file was
    // added.
    NSNotificationCenter::defaultCenter().postNotificationName(FilesLibraryUpdatedNotification, collection.get());
    return message;
}

void FilesLibrary::deleteAssets(const QList<std::shared_ptr<PHAsset>>& assets,
                                const std::shared_ptr<PHURLAssetCollection>& collection)
{
    // The document is opened from its asset, so its sidecar and thumbnails go first, while the
    // file is still in place. Assets that are not files are skipped, and an error from this
    // clean-up does not stop the deletion.
    for (const auto& asset : assets) {
        if (!isURLAsset(asset))
            continue;
        auto document = std::make_shared<EditDocument>();
        if (document->openWithAsset(asset))
            document->deleteThumbnailDataAndDocumentFileOnDiskWithError(nullptr);
    }
    // The files themselves are deleted through the collection, so without one the work ends here
    // and nothing is posted.
    if (!collection)
        return;
    collection->deleteAssets(assets);
    NSNotificationCenter::defaultCenter().postNotificationName(FilesLibraryUpdatedNotification, collection.get());
}

std::shared_ptr<PHAsset> FilesLibrary::matchURLAssetWithIdentifier(const QString& identifier,
                                                                   const std::shared_ptr<PHURLAssetCollection>& collection)
{
    if (!collection || collection->directory().isEmpty())
        return nullptr;
    // Only the file name of the identifier counts, so a file can be found after its folder has
    // moved: "/old/a.jpg" looked up in "/new" becomes "/new/a.jpg".
    const QString path = QDir(collection->directory()).filePath(QFileInfo(identifier).fileName());
    const auto result = fetchAssetsWithLocalIdentifiers({path}, collection, nullptr);
    return result->firstObject();
}
