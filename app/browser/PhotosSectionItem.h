#pragma once

#include "app/browser/SectionItem.h"

#include <QList>

class PHCollection;
class PhotoLibrary;

inline const QString kPhotoLibraryFavoritesKey = QStringLiteral("Photo Library Favorites Identifier Array");

/// A Photos section whose rows are made from a list of collections (`albums`), in order.
class PhotosSectionItem : public SectionItem {
    LM_BROWSER_ITEM(PhotosSectionItem)
public:
    using SectionItem::SectionItem;

    /// One node per collection; none while `albums` is empty.
    void loadChildren() override;
    /// Fills `albums` from the library model; the base leaves them.
    virtual void setAlbumsUsingPhotoLibrary(PhotoLibrary& library) { (void)library; }
    /// Refreshes the rows; YES when the list of collections changed. When only the order
    /// changed, or nothing, the old nodes (with their children and identifiers) stay.
    bool reloadAlbumsUsingPhotoLibrary(PhotoLibrary& library);
    const QList<std::shared_ptr<PHCollection>>& albums() const { return m_albums; }
    void setAlbums(const QList<std::shared_ptr<PHCollection>>& albums) { m_albums = albums; }

    /// Exact comparisons with the sections' keys.
    static bool sectionIdentifierIsRecents(const QString& identifier) { return identifier == QLatin1String("Recents"); }
    static bool sectionIdentifierIsSmartAlbums(const QString& identifier) { return identifier == QLatin1String("Smart Albums"); }
    static bool sectionIdentifierIsAlbums(const QString& identifier) { return identifier == QLatin1String("Albums"); }

private:
    QList<std::shared_ptr<PHCollection>> m_albums;
};

/// "Recents": the recently viewed photos, then the recently viewed albums that still exist.
class RecentsSectionItem : public PhotosSectionItem {
    LM_BROWSER_ITEM(RecentsSectionItem)
public:
    RecentsSectionItem();
    void setAlbumsUsingPhotoLibrary(PhotoLibrary& library) override;
    static QList<std::shared_ptr<PHCollection>> recentAlbums();
};

class SmartAlbumsSectionItem : public PhotosSectionItem {
    LM_BROWSER_ITEM(SmartAlbumsSectionItem)
public:
    SmartAlbumsSectionItem();
    void setAlbumsUsingPhotoLibrary(PhotoLibrary& library) override;
};

/// The library's top-level albums and folders.
class AlbumsSectionItem : public PhotosSectionItem {
    LM_BROWSER_ITEM(AlbumsSectionItem)
public:
    AlbumsSectionItem();
    void setAlbumsUsingPhotoLibrary(PhotoLibrary& library) override;
};

/// The albums the user marked as favourites, kept by local identifier in the user defaults.
/// A stored identifier whose album is gone is skipped, and dropped at the next save.
class FavoritesSectionItem : public PhotosSectionItem {
    LM_BROWSER_ITEM(FavoritesSectionItem)
public:
    explicit FavoritesSectionItem(const GenericBrowserItemPtr& parent = nullptr);
    void loadChildren() override;
    /// Stores the nodes' identifiers in order; removes the key when there are none.
    static void updateFavoritePhotoItemsWithArray(const GenericBrowserItemList& items);
    void updateFavoritePhotoItems() { updateFavoritePhotoItemsWithArray(children()); }
    /// The stored identifiers; nullopt when the value is absent or not a list of strings.
    static std::optional<QStringList> storedFavoriteIdentifiers();
};
