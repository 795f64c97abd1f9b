/*
 * Fills a folder outline's root with a single section: the root's own name selects the folder
 * list, while the localized key changes just the title shown.
 */
#include "app/browser/FilesRootItem.h"

#include "app/browser/FilesSectionItem.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"

void FilesRootItem::loadSection(const QString& shownNameKey)
{
    auto section = std::make_shared<FilesSectionItem>(name(), nullptr, QString());
    section->setDisplayName(localizedString(shownNameKey));
    // Called for its side effect, which is loading the section's folders now.
    section->children();
    setChildren({section});
    setChildrenLoaded(true);
}

void FavoritesFilesItem::loadChildren() { loadSection(QStringLiteral("Favorites")); }

void LocationsFilesItem::loadChildren() { loadSection(QStringLiteral("Folders")); }
