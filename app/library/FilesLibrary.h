#pragma once

#include "LumoraExtension/library/CommonLibraryProtocol.h"
#include "platform/foundation/NSObject.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>

class PHURLAssetCollection;
class PHURLCollectionList;
class PHURLFetchResult;

inline const QString FilesLibraryChangedNotification = QStringLiteral("Files Library Changed Notification");
inline const QString FilesLibraryUpdatedNotification = QStringLiteral("Files Library Updated Notification");

/// The library of one folder container: its assets sorted by the container's sort order and
/// narrowed by its browser filters through the metadata store. The grid makes one per
/// container it loads and keeps it until the next.
///
/// Filtering is asynchronous and can be overtaken: when the library is asked for another
/// container (by title) before the matches come back, the earlier request answers (NO,
/// nullptr, 0). Make libraries with std::make_shared: a filtered request keeps its library
/// alive until it has answered.
///
/// Thread-safety: main thread only.
class FilesLibrary : public NSObject, public CommonLibraryProtocol {
    LM_OBJECT(FilesLibrary)
public:
    FilesLibrary();
    explicit FilesLibrary(const std::shared_ptr<PHURLFetchResult>& fetchResult);
    ~FilesLibrary() override;

    /// The sorted, unfiltered result of the last request (at first the one it was made for).
    std::shared_ptr<PHURLFetchResult> fetchResult() const { return m_fetchResult; }
    std::shared_ptr<PHAssetCollection> assetCollectionCurrentlyFiltered() const { return m_assetCollectionCurrentlyFiltered; }

    /// The collection's assets in the order of the options' sort-order tag; an empty result
    /// for anything but a file collection.
    std::shared_ptr<PHFetchResult<PHAsset>> fetchAssetsInAssetCollection(const std::shared_ptr<PHAssetCollection>& collection,
                                                                         const PHFetchOptions* options) override;
    /// Without filters that narrow anything, answers at once on the calling thread with
    /// (YES, the sorted result, its count); otherwise later on the main queue with the
    /// matching files, sorted, and the folder's whole count. The matches are the
    /// collection's own assets (what they read of their files is not read again). The reindex flag is not used
    /// (folders have no index).
    void filteredFetchResultForAssetCollection(const std::shared_ptr<PHAssetCollection>& collection,
                                               const QList<std::shared_ptr<BrowserFilter>>& filters, int sortOrderTag,
                                               bool reindex, bool filterAny,
                                               FilteredFetchCompletion completionHandler) override;
    /// New file assets for the paths (tags read), sorted by the options; the collection is
    /// not consulted.
    std::shared_ptr<PHURLFetchResult> fetchAssetsWithLocalIdentifiers(const QStringList& identifiers,
                                                                      const std::shared_ptr<PHAssetCollection>& collection,
                                                                      const PHFetchOptions* options);

    // Storage locations (kept ready; the browser does not use them yet) ----------------------

    const QHash<QString, std::shared_ptr<PHURLCollectionList>>& collectionLists() const { return m_collectionLists; }
    void setCollectionList(const QString& identifier, const std::shared_ptr<PHURLCollectionList>& list);
    std::shared_ptr<PHURLCollectionList> collectionListWithIdentifier(const QString& identifier) const;
    /// Lists every collection of every list again; posts "Files Library Changed
    /// Notification" and answers YES when any changed.
    bool updateLibrary();
    bool updateAssetCollection(const std::shared_ptr<PHURLAssetCollection>& collection);
    /// The collection's addURLs; posts "Files Library Updated Notification" (object: the
    /// collection) and answers the failures' text.
    QString addURLs(const QList<QUrl>& urls, const std::shared_ptr<PHURLAssetCollection>& collection, bool moveItems);
    /// Deletes the files' sidecars and thumbnails, then the files; posts the updated
    /// notification.
    void deleteAssets(const QList<std::shared_ptr<PHAsset>>& assets, const std::shared_ptr<PHURLAssetCollection>& collection);
    /// The file of the identifier's name in the collection's directory, or nullptr.
    std::shared_ptr<PHAsset> matchURLAssetWithIdentifier(const QString& identifier,
                                                         const std::shared_ptr<PHURLAssetCollection>& collection);

private:
    bool isCurrentlyFiltering(const std::shared_ptr<PHAssetCollection>& collection) const;

    std::shared_ptr<PHURLFetchResult> m_fetchResult;
    std::shared_ptr<PHAssetCollection> m_assetCollectionCurrentlyFiltered;
    QHash<QString, std::shared_ptr<PHURLCollectionList>> m_collectionLists;
};
