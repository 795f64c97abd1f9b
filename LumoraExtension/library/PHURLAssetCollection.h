#pragma once

#include "platform/photos/PHAssetCollection.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>

class PHAsset;
class PHURLAsset;
class PHURLFetchResult;

/// A container of file assets as the grid shows it: a folder of the sidebar, the one file of
/// the single-file editor, or an empty placeholder. Its identity is its title: two folders of
/// one name are equal, whatever they hold.
///
/// A collection made over a directory (the storage locations) can also list, add and delete
/// its files. Listing skips hidden entries and names that are not UTF-8 (with a log line,
/// since such a name would come back as another file's); tree walks never follow linked
/// folders, so a folder linked into itself ends.
///
/// Thread-safety: none; loaded on the main thread, or by one queue at a time.
class PHURLAssetCollection : public PHAssetCollection {
    LM_OBJECT(PHURLAssetCollection)
public:
    explicit PHURLAssetCollection(const QString& title);
    PHURLAssetCollection(const QList<std::shared_ptr<PHAsset>>& assets, const QString& title);
    /// A collection over the folder, listed once.
    static std::shared_ptr<PHURLAssetCollection> initWithContentsOfDirectory(const QString& directory, const QString& title);
    ~PHURLAssetCollection() override;

    QString title() const { return m_title; }
    const QList<std::shared_ptr<PHAsset>>& assets() const { return m_assets; }
    /// Empty for browser collections.
    QString directory() const { return m_directory; }
    /// The last listing: path to asset. Empty before a listing ran.
    const QHash<QString, std::shared_ptr<PHURLAsset>>& assetDictionary() const { return m_assetDictionary; }

    /// Takes the result's assets as the collection's.
    void loadWithFetchResult(const PHURLFetchResult& fetchResult);
    /// The assets sorted for a sort-order tag (0 name, 1 newest first, 2 oldest first).
    QList<std::shared_ptr<PHAsset>> sortAssetsByKey(int sortOrderTag) const;
    std::shared_ptr<PHURLFetchResult> fetchResultWithSort(int sortOrderTag) const;

    // The platform collection's questions.
    QString localIdentifier() const override { return m_title; }
    QString localizedTitle() const override { return m_title; }
    PHAssetCollectionType assetCollectionType() const override { return PHAssetCollectionTypeAlbum; }
    PHAssetCollectionSubtype assetCollectionSubtype() const override { return PHAssetCollectionSubtype(2); }
    qsizetype estimatedAssetCount() const override { return m_assets.size(); }
    QDateTime startDate() const override { return {}; }
    QDateTime endDate() const override { return {}; }
    /// Files may be added and deleted; nothing else.
    bool canPerformEditOperation(PHCollectionEditOperation operation) const override;
    bool isEqual(const NSObject* other) const override;
    std::size_t hash() const override;

    /// File collections are never fetched from the photo library: these answer nullptr.
    static PHFetchResultPtr<PHAssetCollection> fetchAssetCollectionsWithLocalIdentifiers(const QStringList&,
                                                                                          const PHFetchOptions*)
    {
        return nullptr;
    }
    static PHFetchResultPtr<PHAssetCollection> fetchAssetCollectionsWithType(PHAssetCollectionType,
                                                                              PHAssetCollectionSubtype,
                                                                              const PHFetchOptions*)
    {
        return nullptr;
    }
    static PHFetchResultPtr<PHAssetCollection> fetchAssetCollectionsContainingAsset(const std::shared_ptr<PHAsset>&,
                                                                                     PHAssetCollectionType,
                                                                                     const PHFetchOptions*)
    {
        return nullptr;
    }
    static std::shared_ptr<PHAssetCollection> transientAssetCollectionWithAssetFetchResult(const PHFetchResultPtr<PHAsset>&,
                                                                                           const QString&)
    {
        return nullptr;
    }
    static std::shared_ptr<PHAssetCollection> transientAssetCollectionWithAssets(
        const QList<std::shared_ptr<PHAsset>>& assets, const QString& title);

    // Storage locations ----------------------------------------------------------------------

    /// Lists the directory one level deep, keeping image files (an asset already held for a
    /// path is kept); answers whether a file appeared or went since the previous listing (NO
    /// for the first). A folder that cannot be listed lists as empty. `assets` is unchanged.
    bool updateAndReportIfChanged();
    /// Moves (or copies) the files into the directory under their own names. A name already
    /// taken leaves the incoming file where it is (nothing is ever replaced) and counts as
    /// added. Answers one "<name>: <reason>\n" line per failure, empty when all arrived.
    QString addURLs(const QList<QUrl>& urls, bool moveItems);
    /// Moves every image under the shared Documents folder (sub-folders too, not packages or
    /// linked folders) into the directory.
    void addURLsFromSharedStorage();
    /// "Documents" in the app group's shared container, created when missing.
    static QString sharedDocumentsPath();
    /// Removes the files from disk and from the listing; failures are ignored.
    void deleteAssets(const QList<std::shared_ptr<PHAsset>>& assets);
    /// Moves the images and movies at the top of `source` into `originals`, except files
    /// named by a file identifier (the program's own previews); a failure is logged and the
    /// next file moved.
    static void migrateItemsFromURL(const QUrl& source, const QUrl& originals);

private:
    QString m_title;
    QList<std::shared_ptr<PHAsset>> m_assets;
    QString m_directory;
    QHash<QString, std::shared_ptr<PHURLAsset>> m_assetDictionary;
    bool m_listed = false;
};

using PHURLAssetCollectionPtr = std::shared_ptr<PHURLAssetCollection>;
