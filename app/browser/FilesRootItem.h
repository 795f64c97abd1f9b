#pragma once

#include "app/browser/RootItem.h"

class FilesSectionItem;

/// The root of a folder outline, with its one section.
class FilesRootItem : public RootItem {
    LM_BROWSER_ITEM(FilesRootItem)
public:
    using RootItem::RootItem;

protected:
    /// One section named like the root, shown as `shownName`, loaded at once.
    void loadSection(const QString& shownNameKey);
};

/// The root of the folder browser's favourites outline: "Favorites".
class FavoritesFilesItem : public FilesRootItem {
    LM_BROWSER_ITEM(FavoritesFilesItem)
public:
    explicit FavoritesFilesItem(const QString& name = QStringLiteral("Favorites")) : FilesRootItem(name) {}
    void loadChildren() override;
};

/// The root of the folder browser's browser outline: "Locations", shown as "Folders".
class LocationsFilesItem : public FilesRootItem {
    LM_BROWSER_ITEM(LocationsFilesItem)
public:
    explicit LocationsFilesItem(const QString& name = QStringLiteral("Locations")) : FilesRootItem(name) {}
    void loadChildren() override;
};
