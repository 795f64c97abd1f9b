#include "app/browser/PhotoItem.h"

#include "app/browser/SectionItem.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/OVAssetCollectionService.h"
#include "LumoraExtension/library/PhotoLibrary.h"
#include "LumoraExtension/library/RecentsSupport.h"
#include "platform/appkit/NSImage.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHChange.h"
#include "platform/photos/PHCollectionList.h"
#include "platform/photos/PHFetchResult.h"

#include <QHash>

namespace {

const QHash<int, QString>& subtypeImages()
{
    static const QHash<int, QString> table{
        {PHAssetCollectionSubtypeSmartAlbumPanoramas, QStringLiteral("browser_panorama")},
        {PHAssetCollectionSubtypeSmartAlbumVideos, QStringLiteral("browser_videos")},
        {PHAssetCollectionSubtypeSmartAlbumFavorites, QStringLiteral("browser_favorites")},
        {PHAssetCollectionSubtypeSmartAlbumTimelapses, QStringLiteral("browser_timeLapse")},
        {PHAssetCollectionSubtypeSmartAlbumAllHidden, QStringLiteral("browser_hidden")},
        {PHAssetCollectionSubtypeSmartAlbumBursts, QStringLiteral("browser_burst")},
        {PHAssetCollectionSubtypeSmartAlbumSlomoVideos, QStringLiteral("browser_sloMo")},
        {PHAssetCollectionSubtypeSmartAlbumUserLibrary, QStringLiteral("browser_allPhotos")},
        {PHAssetCollectionSubtypeSmartAlbumSelfPortraits, QStringLiteral("browser_selfies")},
        {PHAssetCollectionSubtypeSmartAlbumScreenshots, QStringLiteral("browser_screenshot")},
        {PHAssetCollectionSubtypeSmartAlbumDepthEffect, QStringLiteral("browser_portrait")},
        {PHAssetCollectionSubtypeSmartAlbumLivePhotos, QStringLiteral("browser_live")},
        {PHAssetCollectionSubtypeSmartAlbumLongExposures, QStringLiteral("browser_live")},
        {PHAssetCollectionSubtypeSmartAlbumAnimated, QStringLiteral("browser_animated")},
    };
    return table;
}

QString imageNameForAssetCollection(const PHAssetCollection& collection)
{
    const int subtype = int(collection.assetCollectionSubtype());
    if (const auto found = subtypeImages().constFind(subtype); found != subtypeImages().constEnd())
        return found.value();
    const QString identifier = collection.localIdentifier();
    PhotoLibrary& library = PhotoLibrary::sharedLibrary();
    if (!identifier.isEmpty() && identifier == library.flaggedAlbumIdentifier())
        return QStringLiteral("browser_flagged");
    const QHash<QString, qint64> ratings = library.albumIdentifierToRatingDictionary();
    if (const auto rating = ratings.constFind(identifier); rating != ratings.constEnd())
        return rating.value() == -1 ? QStringLiteral("browser_rejected") : QStringLiteral("browser_rating");
    if (subtype == PHAssetCollectionSubtypeAlbumRegular)
        return QStringLiteral("browser_album");
    if (const auto recent = RecentsSupport::sharedRecentsSupport()->recentlyViewedAssetCollection()) {
        const OVAssetCollectionService& service = OVAssetCollectionService::sharedAssetCollectionService();
        if (service.localIdentifierToSpecialIdentifier(identifier)
            == service.localIdentifierToSpecialIdentifier(recent->localIdentifier()))
            return QStringLiteral("browser_recentlyViewed");
    }
    return QStringLiteral("browser_album");
}

} // namespace

PhotoItem::PhotoItem(const std::shared_ptr<PHCollection>& collection, const QString& name, const GenericBrowserItemPtr& parent)
    : FilePhotoItem(name, parent)
{
    m_collection = collection;
}

bool PhotoItem::isFolder() const { return std::dynamic_pointer_cast<PHCollectionList>(m_collection) != nullptr; }

bool PhotoItem::isEqualItem(const GenericBrowserItemPtr& other) const
{
    const auto item = std::dynamic_pointer_cast<PhotoItem>(other);
    if (!item || !isOfClassOf(item.get()) || !m_collection || !item->collection())
        return false;
    return m_collection->localIdentifier() == item->collection()->localIdentifier();
}

void PhotoItem::updateWithChangeDetails(const PHObjectChangeDetailsBase& details)
{
    const auto after = static_cast<const PHObjectChangeDetails<PHCollection>&>(details).objectAfterChanges();
    if (!after)
        return;
    m_collection = after;
    setName(PhotoLibrary::collectionTitle(after));
}

GenericBrowserItemList PhotoItem::fetchedChildren()
{
    const auto folder = std::dynamic_pointer_cast<PHCollectionList>(m_collection);
    if (!folder || !catalinaOrLater())
        return {};
    GenericBrowserItemList children;
    const auto self = std::static_pointer_cast<GenericBrowserItem>(shared_from_this());
    if (const auto fetched = PHCollection::fetchCollectionsInCollectionList(folder, nullptr)) {
        PhotoLibrary& library = PhotoLibrary::sharedLibrary();
        for (const auto& child : *fetched) {
            children.append(std::make_shared<PhotoItem>(child, PhotoLibrary::collectionTitle(child), self));
            library.monitorCollectionForChanges(child);
        }
    }
    return children;
}

std::shared_ptr<NSImage> PhotoItem::imageForCollection(const std::shared_ptr<PHCollection>& collection)
{
    const auto album = std::dynamic_pointer_cast<PHAssetCollection>(collection);
    if (!album || !catalinaOrLater())
        return nullptr;
    return NSImage::imageNamed(imageNameForAssetCollection(*album));
}

std::shared_ptr<NSImage> PhotoItem::iconImageForSize(NSSize)
{
    if (!catalinaOrLater())
        return nullptr;
    if (isFolder())
        return NSImage::imageNamed(QStringLiteral("browser_folder"));
    return imageForCollection(m_collection);
}

GenericBrowserItemPtr PhotoItem::sectionItem() const
{
    for (GenericBrowserItemPtr node = parent(); node; node = node->parent())
        if (std::dynamic_pointer_cast<SectionItem>(node))
            return node;
    return nullptr;
}

QString PhotoItem::partialPath() const
{
    const QString own = m_collection ? m_collection->localIdentifier() : QString();
    const GenericBrowserItemPtr above = parent();
    if (std::dynamic_pointer_cast<SectionItem>(above))
        return above->name() + kSeparator + own;
    if (const auto container = std::dynamic_pointer_cast<FilePhotoItem>(above))
        return container->partialPath() + kSeparator + own;
    return own;
}

QString PhotoItem::selectionIdentifier() const
{
    if (m_selectionIdentifierCached.isNull())
        m_selectionIdentifierCached = partialPath();
    return m_selectionIdentifierCached;
}

QString PhotoItem::description() const
{
    return QStringLiteral("%1\r        [PhotoItem: selectionIdentifier: %2]").arg(FilePhotoItem::description(), selectionIdentifier());
}

QString PhotoItem::sectionIdentifierFromSelectionIdentifier(const QString& identifier)
{
    return identifier.split(kSeparator).constFirst();
}

QString PhotoItem::localIdentifierFromSelectionIdentifier(const QString& identifier)
{
    return identifier.split(kSeparator).constLast();
}

QString PhotoItem::parentIdentifierFromSelectionIdentifier(const QString& identifier)
{
    QStringList components = identifier.split(kSeparator);
    components.removeLast();
    return components.join(kSeparator);
}

bool PhotoItem::identifierIsRoot(const QString& identifier) { return identifier.split(kSeparator).size() < 2; }
