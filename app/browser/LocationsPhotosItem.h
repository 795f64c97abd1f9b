#pragma once

#include "app/browser/RootItem.h"

class AlbumsSectionItem;
class PhotoLibrary;
class RecentsSectionItem;
class SmartAlbumsSectionItem;

/// The root of a Photos window's browser outline: Recents, Smart Albums and Albums.
class LocationsPhotosItem : public RootItem {
    LM_BROWSER_ITEM(LocationsPhotosItem)
public:
    explicit LocationsPhotosItem(const QString& name = QStringLiteral("Library")) : RootItem(name) {}

    /// -1 when no section is a T.
    template <typename T>
    long indexOfSectionWithClass()
    {
        const GenericBrowserItemList& list = children();
        for (long i = 0; i < list.size(); ++i)
            if (std::dynamic_pointer_cast<T>(list[i]))
                return i;
        return -1;
    }
    std::shared_ptr<AlbumsSectionItem> albumsSection();
    std::shared_ptr<RecentsSectionItem> recentsSection();
    std::shared_ptr<SmartAlbumsSectionItem> smartAlbumSection();
    void refreshRecentsSection();
    /// Fills Albums, Smart Albums and Recents from the model and lists their rows.
    void setAlbumsForPhotoLibrary(PhotoLibrary& library);
    void loadChildren() override;
    /// The section of that shown name; nullptr when none.
    GenericBrowserItemPtr sectionItemFromIdentifier(const QString& name);
};

/// The root of a Photos window's favourites outline, with its one section.
class FavoritesPhotosItem : public RootItem {
    LM_BROWSER_ITEM(FavoritesPhotosItem)
public:
    explicit FavoritesPhotosItem(const QString& name = QStringLiteral("Favorites")) : RootItem(name) {}
    void loadChildren() override;
};
