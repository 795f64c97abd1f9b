#pragma once

#include <QMap>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>

class PHAsset;
class PHAssetCollection;

/// The Photos library model; here the special-album moves that rating and flag changes ask for
/// (for now they move nothing and complete with success on the main queue) and the albums the
/// indexer reads.
class PhotoLibrary {
public:
    static PhotoLibrary& sharedLibrary();
    void updateRatingCollectionsForAsset(const std::shared_ptr<PHAsset>& asset, long long rating,
                                         std::function<void(bool success)> completion);
    void updateFlagCollectionForAsset(const std::shared_ptr<PHAsset>& asset, bool flagged,
                                      std::function<void(bool success)> completion);

    /// The smart album of every photo (subtype 209), looked up on first use after each reset;
    /// nullptr while the library has none.
    std::shared_ptr<PHAssetCollection> allPhotosAlbum();
    void setAllPhotosAlbum(const std::shared_ptr<PHAssetCollection>& album);
    /// Rating (-1, 1 … 5) to its album, fetched anew; albums that no longer exist are left out.
    QMap<qint64, std::shared_ptr<PHAssetCollection>> ratingToAssetCollectionDictionary() const;
    std::shared_ptr<PHAssetCollection> flaggedAssetCollection() const;
    /// What the special-album check records: the rating albums' and the flagged album's local
    /// identifiers (empty for none). Replaces both whole.
    void setSpecialAlbumIdentifiers(const QMap<qint64, QString>& ratingToAlbumIdentifier,
                                    const QString& flaggedAlbumIdentifier);
    /// Forgets the albums (a test's new library).
    void resetAlbums();

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<PHAssetCollection> m_allPhotosAlbum;
    QMap<qint64, QString> m_ratingToAlbumIdentifier;
    QString m_flaggedAlbumIdentifier;
    std::shared_ptr<PHAssetCollection> m_flaggedAssetCollection;
};
