#include "LumoraExtension/library/PhotoLibrary.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHFetchResult.h"

PhotoLibrary& PhotoLibrary::sharedLibrary()
{
    static PhotoLibrary library;
    return library;
}

void PhotoLibrary::updateRatingCollectionsForAsset(const std::shared_ptr<PHAsset>&, long long,
                                                   std::function<void(bool)> completion)
{
    if (completion)
        dispatch_async(dispatch_get_main_queue(), [completion] { completion(true); });
}

void PhotoLibrary::updateFlagCollectionForAsset(const std::shared_ptr<PHAsset>&, bool,
                                                std::function<void(bool)> completion)
{
    if (completion)
        dispatch_async(dispatch_get_main_queue(), [completion] { completion(true); });
}

std::shared_ptr<PHAssetCollection> PhotoLibrary::allPhotosAlbum()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_allPhotosAlbum)
            return m_allPhotosAlbum;
    }
    const auto albums = PHAssetCollection::fetchAssetCollectionsWithType(
        PHAssetCollectionTypeSmartAlbum, PHAssetCollectionSubtypeSmartAlbumUserLibrary, nullptr);
    auto album = albums ? albums->firstObject() : nullptr;
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_allPhotosAlbum)
        m_allPhotosAlbum = album;
    return m_allPhotosAlbum;
}

void PhotoLibrary::setAllPhotosAlbum(const std::shared_ptr<PHAssetCollection>& album)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_allPhotosAlbum = album;
}

QMap<qint64, std::shared_ptr<PHAssetCollection>> PhotoLibrary::ratingToAssetCollectionDictionary() const
{
    QMap<qint64, QString> identifiers;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        identifiers = m_ratingToAlbumIdentifier;
    }
    QMap<qint64, std::shared_ptr<PHAssetCollection>> albums;
    for (auto it = identifiers.cbegin(); it != identifiers.cend(); ++it) {
        const auto fetched = PHAssetCollection::fetchAssetCollectionsWithLocalIdentifiers({it.value()}, nullptr);
        if (auto album = fetched ? fetched->firstObject() : nullptr)
            albums.insert(it.key(), album);
    }
    return albums;
}

std::shared_ptr<PHAssetCollection> PhotoLibrary::flaggedAssetCollection() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_flaggedAssetCollection;
}

void PhotoLibrary::setSpecialAlbumIdentifiers(const QMap<qint64, QString>& ratingToAlbumIdentifier,
                                              const QString& flaggedAlbumIdentifier)
{
    std::shared_ptr<PHAssetCollection> flagged;
    if (!flaggedAlbumIdentifier.isEmpty()) {
        const auto fetched = PHAssetCollection::fetchAssetCollectionsWithLocalIdentifiers({flaggedAlbumIdentifier}, nullptr);
        flagged = fetched ? fetched->firstObject() : nullptr;
    }
    std::lock_guard<std::mutex> guard(m_mutex);
    m_ratingToAlbumIdentifier = ratingToAlbumIdentifier;
    m_flaggedAlbumIdentifier = flaggedAlbumIdentifier;
    m_flaggedAssetCollection = flagged;
}

void PhotoLibrary::resetAlbums()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_allPhotosAlbum.reset();
    m_ratingToAlbumIdentifier.clear();
    m_flaggedAlbumIdentifier.clear();
    m_flaggedAssetCollection.reset();
}
