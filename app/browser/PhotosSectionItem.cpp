#include "app/browser/PhotosSectionItem.h"

#include "app/browser/LocationsPhotosItem.h"
#include "app/browser/PhotoItem.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/PhotoLibrary.h"
#include "LumoraExtension/library/RecentsSupport.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHFetchResult.h"

#include <QHash>
#include <QSet>
#include <algorithm>

// PhotosSectionItem ------------------------------------------------------------------------------

void PhotosSectionItem::loadChildren()
{
    GenericBrowserItemList list;
    list.reserve(m_albums.size());
    const auto self = std::static_pointer_cast<GenericBrowserItem>(shared_from_this());
    for (const auto& album : std::as_const(m_albums))
        if (album)
            list.append(std::make_shared<PhotoItem>(album, PhotoLibrary::collectionTitle(album), self));
    setChildren(list);
    setChildrenLoaded(true);
}

bool PhotosSectionItem::reloadAlbumsUsingPhotoLibrary(PhotoLibrary& library)
{
    const GenericBrowserItemList old = children();
    setAlbumsUsingPhotoLibrary(library);
    loadChildren();
    const GenericBrowserItemList& fresh = storedChildren();
    if (old.size() != fresh.size())
        return true;
    QSet<QString> freshIdentifiers;
    for (const auto& node : fresh)
        if (const auto item = std::dynamic_pointer_cast<PhotoItem>(node); item && item->collection())
            freshIdentifiers.insert(item->collection()->localIdentifier());
    for (const auto& node : old) {
        const auto item = std::dynamic_pointer_cast<PhotoItem>(node);
        if (!item || !item->collection() || !freshIdentifiers.contains(item->collection()->localIdentifier()))
            return true;
    }
    setChildren(old);
    return false;
}

// The sections --------------------------------------------------------------------------------------

RecentsSectionItem::RecentsSectionItem()
    : PhotosSectionItem(localizedString(QStringLiteral("Recents")), nullptr, QStringLiteral("Recents"))
{
}

void RecentsSectionItem::setAlbumsUsingPhotoLibrary(PhotoLibrary&) { setAlbums(recentAlbums()); }

QList<std::shared_ptr<PHCollection>> RecentsSectionItem::recentAlbums()
{
    const auto recents = RecentsSupport::sharedRecentsSupport();
    QList<std::shared_ptr<PHCollection>> list;
    if (const auto viewed = recents->recentlyViewedAssetCollection())
        list.append(viewed);
    if (!catalinaOrLater())
        return list;
    for (const auto& album : recents->recentAlbumsForReading()) {
        if (!album)
            continue;
        const auto found = PHAssetCollection::fetchAssetCollectionsWithLocalIdentifiers({album->localIdentifier()}, nullptr);
        if (const auto current = found ? found->firstObject() : nullptr)
            list.append(current);
    }
    return list;
}

SmartAlbumsSectionItem::SmartAlbumsSectionItem()
    : PhotosSectionItem(localizedString(QStringLiteral("Smart Albums")), nullptr, QStringLiteral("Smart Albums"))
{
}

void SmartAlbumsSectionItem::setAlbumsUsingPhotoLibrary(PhotoLibrary& library)
{
    QList<std::shared_ptr<PHCollection>> list;
    for (const auto& album : library.smartAlbums())
        list.append(album);
    setAlbums(list);
}

AlbumsSectionItem::AlbumsSectionItem()
    : PhotosSectionItem(localizedString(QStringLiteral("Albums")), nullptr, QStringLiteral("Albums"))
{
}

void AlbumsSectionItem::setAlbumsUsingPhotoLibrary(PhotoLibrary& library) { setAlbums(library.userAlbums()); }

// Favourites ----------------------------------------------------------------------------------------

FavoritesSectionItem::FavoritesSectionItem(const GenericBrowserItemPtr& parent)
    : PhotosSectionItem(localizedString(QStringLiteral("Favorites")))
{
    setParent(parent);
}

std::optional<QStringList> FavoritesSectionItem::storedFavoriteIdentifiers()
{
    const QVariant value = NSUserDefaults::standardUserDefaults().objectForKey(kPhotoLibraryFavoritesKey);
    if (!value.isValid())
        return std::nullopt;
    if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList) {
        NSLog(QStringLiteral("Ignoring favourite albums: the stored value is not a list"));
        return std::nullopt;
    }
    QStringList identifiers;
    for (const QVariant& element : value.toList()) {
        if (element.typeId() != QMetaType::QString) {
            NSLog(QStringLiteral("Ignoring favourite albums: the stored list holds something other than names"));
            return std::nullopt;
        }
        identifiers.append(element.toString());
    }
    return identifiers;
}

void FavoritesSectionItem::loadChildren()
{
    GenericBrowserItemList list;
    const std::optional<QStringList> stored = storedFavoriteIdentifiers();
    if (stored && !stored->isEmpty() && catalinaOrLater()) {
        QHash<QString, qsizetype> position;
        for (qsizetype i = 0; i < stored->size(); ++i)
            position.insert(stored->at(i), i);
        QList<std::shared_ptr<PHAssetCollection>> albums;
        if (const auto fetched = PHAssetCollection::fetchAssetCollectionsWithLocalIdentifiers(*stored, nullptr))
            for (const auto& album : *fetched)
                if (album)
                    albums.append(album);
        std::stable_sort(albums.begin(), albums.end(), [&](const auto& a, const auto& b) {
            return position.value(a->localIdentifier()) < position.value(b->localIdentifier());
        });
        const auto self = std::static_pointer_cast<GenericBrowserItem>(shared_from_this());
        for (const auto& album : std::as_const(albums))
            list.append(std::make_shared<PhotoItem>(album, PhotoLibrary::collectionTitle(album), self));
    }
    setChildren(list);
    setChildrenLoaded(true);
}

void FavoritesSectionItem::updateFavoritePhotoItemsWithArray(const GenericBrowserItemList& items)
{
    QStringList identifiers;
    for (const auto& node : items)
        if (const auto item = std::dynamic_pointer_cast<PhotoItem>(node); item && item->collection())
            identifiers.append(item->collection()->localIdentifier());
    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    if (identifiers.isEmpty())
        defaults.removeObjectForKey(kPhotoLibraryFavoritesKey);
    else
        defaults.setObject(identifiers, kPhotoLibraryFavoritesKey);
}

// Roots ----------------------------------------------------------------------------------------------

std::shared_ptr<AlbumsSectionItem> LocationsPhotosItem::albumsSection()
{
    return std::dynamic_pointer_cast<AlbumsSectionItem>(childAtIndex(indexOfSectionWithClass<AlbumsSectionItem>()));
}

std::shared_ptr<RecentsSectionItem> LocationsPhotosItem::recentsSection()
{
    return std::dynamic_pointer_cast<RecentsSectionItem>(childAtIndex(indexOfSectionWithClass<RecentsSectionItem>()));
}

std::shared_ptr<SmartAlbumsSectionItem> LocationsPhotosItem::smartAlbumSection()
{
    return std::dynamic_pointer_cast<SmartAlbumsSectionItem>(childAtIndex(indexOfSectionWithClass<SmartAlbumsSectionItem>()));
}

void LocationsPhotosItem::refreshRecentsSection()
{
    if (const auto recents = recentsSection())
        recents->reloadAlbumsUsingPhotoLibrary(PhotoLibrary::sharedLibrary());
}

void LocationsPhotosItem::setAlbumsForPhotoLibrary(PhotoLibrary& library)
{
    for (const std::shared_ptr<PhotosSectionItem>& section :
         {std::static_pointer_cast<PhotosSectionItem>(albumsSection()), std::static_pointer_cast<PhotosSectionItem>(smartAlbumSection()),
          std::static_pointer_cast<PhotosSectionItem>(recentsSection())}) {
        if (!section)
            continue;
        section->setAlbumsUsingPhotoLibrary(library);
        section->loadChildren();
    }
}

void LocationsPhotosItem::loadChildren()
{
    setChildren({std::make_shared<RecentsSectionItem>(), std::make_shared<SmartAlbumsSectionItem>(),
                 std::make_shared<AlbumsSectionItem>()});
    setChildrenLoaded(true);
}

GenericBrowserItemPtr LocationsPhotosItem::sectionItemFromIdentifier(const QString& name)
{
    for (const auto& section : children())
        if (section->name() == name)
            return section;
    return nullptr;
}

void FavoritesPhotosItem::loadChildren()
{
    const auto self = std::static_pointer_cast<GenericBrowserItem>(shared_from_this());
    setChildren({std::make_shared<FavoritesSectionItem>(self)});
    setChildrenLoaded(true);
}
