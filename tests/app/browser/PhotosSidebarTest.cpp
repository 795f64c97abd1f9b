// The Photos sidebar over a library made with the tool: its rows, icons, identifiers and
// favourites; access; loading an album; following changes made by another process; the
// toolbar, menus and validation.
#include "PhotosSidebarFixture.h"

#include "app/browser/LocationsPhotosItem.h"
#include "app/browser/PhotoItem.h"
#include "app/browser/PhotosSectionItem.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/PhotoLibrary.h"
#include "LumoraExtension/library/RecentsSupport.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSProcessInfo.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/tool/PhotosTool.h"

#include <QScopeGuard>
#include <QThread>

using namespace sidebar_test;

namespace {

QString iconOf(const std::shared_ptr<PhotoItem>& item)
{
    const auto image = item ? item->iconImageForSize({16, 16}) : nullptr;
    return image ? image->name() : QString();
}

std::shared_ptr<PhotoItem> childWithSubtype(const GenericBrowserItemPtr& section, int subtype)
{
    for (const auto& child : section->children())
        if (const auto item = std::dynamic_pointer_cast<PhotoItem>(child))
            if (const auto album = std::dynamic_pointer_cast<PHAssetCollection>(item->collection());
                album && int(album->assetCollectionSubtype()) == subtype)
                return item;
    return nullptr;
}

struct OperatingSystem {
    explicit OperatingSystem(NSOperatingSystemVersion version) { NSProcessInfo::setOperatingSystemVersion(version); }
    ~OperatingSystem() { NSProcessInfo::setOperatingSystemVersion(NSProcessInfo::defaultOperatingSystemVersion()); }
};

} // namespace

TEST(PhotoItemIdentifiers, ClassOperationsSplitAtEverySeparator)
{
    struct Case {
        QString identifier, section, local, parent;
        bool root;
    } cases[] = {
        {QStringLiteral("Albums|||F|||B"), QStringLiteral("Albums"), QStringLiteral("B"), QStringLiteral("Albums|||F"), false},
        {QStringLiteral("Albums|||A"), QStringLiteral("Albums"), QStringLiteral("A"), QStringLiteral("Albums"), false},
        {QStringLiteral("Favorites|||B"), QStringLiteral("Favorites"), QStringLiteral("B"), QStringLiteral("Favorites"), false},
        {QStringLiteral("Albums"), QStringLiteral("Albums"), QStringLiteral("Albums"), QString(), true},
        {QString(), QString(), QString(), QString(), true},
        // Components are joined as they are: a title with a bar is never part of one.
        {QStringLiteral("Albums|||A/B|||C||D"), QStringLiteral("Albums"), QStringLiteral("C||D"), QStringLiteral("Albums|||A/B"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier.toStdString());
        EXPECT_EQ(PhotoItem::sectionIdentifierFromSelectionIdentifier(c.identifier), c.section);
        EXPECT_EQ(PhotoItem::localIdentifierFromSelectionIdentifier(c.identifier), c.local);
        EXPECT_EQ(PhotoItem::parentIdentifierFromSelectionIdentifier(c.identifier), c.parent);
        EXPECT_EQ(PhotoItem::identifierIsRoot(c.identifier), c.root);
    }
    EXPECT_TRUE(PhotosSectionItem::sectionIdentifierIsAlbums(QStringLiteral("Albums")));
    EXPECT_FALSE(PhotosSectionItem::sectionIdentifierIsAlbums(QStringLiteral("albums")));
    EXPECT_TRUE(PhotosSectionItem::sectionIdentifierIsSmartAlbums(QStringLiteral("Smart Albums")));
    EXPECT_TRUE(PhotosSectionItem::sectionIdentifierIsRecents(QStringLiteral("Recents")));
}

TEST_F(PhotosSidebarTest, TheTreeShowsSectionsAlbumsAndFoldersWithTheirIconsAndIdentifiers)
{
    ASSERT_TRUE(ready);
    auto w = openWindow();
    const QStringList rows = w->rowNames(w->browser);
    ASSERT_GE(rows.size(), 5) << rows.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(rows.first(), QStringLiteral("Recents"));
    EXPECT_TRUE(rows.contains(QStringLiteral("Smart Albums")));
    QStringList albums = rows.mid(rows.indexOf(QStringLiteral("Albums")) + 1);
    albums.sort();
    EXPECT_EQ(albums, (QStringList{QStringLiteral("Travel"), QStringLiteral("Trip")}));

    const auto travelItem = w->itemNamed(w->browser, QStringLiteral("Travel"));
    ASSERT_TRUE(travelItem);
    w->browser->expandItem(travelItem);
    const auto innerItem = w->itemNamed(w->browser, QStringLiteral("Inner"));
    const auto nestedItem = w->itemNamed(w->browser, QStringLiteral("Nested"));
    ASSERT_TRUE(innerItem && nestedItem);
    w->browser->expandItem(nestedItem);
    const auto tripItem = w->itemNamed(w->browser, QStringLiteral("Trip"));
    const auto deepItem = w->itemNamed(w->browser, QStringLiteral("Deep"));
    ASSERT_TRUE(deepItem);

    EXPECT_EQ(tripItem->selectionIdentifier(), QStringLiteral("Albums|||") + trip);
    EXPECT_EQ(innerItem->selectionIdentifier(), QStringLiteral("Albums|||%1|||%2").arg(travel, inner));
    EXPECT_EQ(deepItem->selectionIdentifier(), QStringLiteral("Albums|||%1|||%2|||%3").arg(travel, nested, deep));
    EXPECT_EQ(innerItem->sectionItem(), w->sidebar.albumsSectionItem());

    const auto smart = w->sidebar.photoLocationsNode()->smartAlbumSection();
    ASSERT_TRUE(smart);
    EXPECT_EQ(iconOf(childWithSubtype(smart, PHAssetCollectionSubtypeSmartAlbumUserLibrary)), QStringLiteral("browser_allPhotos"));
    EXPECT_EQ(iconOf(childWithSubtype(smart, PHAssetCollectionSubtypeSmartAlbumFavorites)), QStringLiteral("browser_favorites"));
    EXPECT_EQ(iconOf(travelItem), QStringLiteral("browser_folder"));
    EXPECT_EQ(iconOf(tripItem), QStringLiteral("browser_album"));
    // The flagged and rating albums are regular albums the model knows by identifier.
    PhotoLibrary::sharedLibrary().setSpecialAlbumIdentifiers({{-1, trip}, {3, inner}}, deep);
    EXPECT_EQ(iconOf(tripItem), QStringLiteral("browser_rejected"));
    EXPECT_EQ(iconOf(innerItem), QStringLiteral("browser_rating"));
    EXPECT_EQ(iconOf(deepItem), QStringLiteral("browser_flagged"));
    PhotoLibrary::sharedLibrary().setSpecialAlbumIdentifiers({}, QString());
    {
        OperatingSystem mojave({10, 14, 0});
        EXPECT_EQ(iconOf(tripItem), QString());
        EXPECT_TRUE(innerItem->fetchedChildren().isEmpty());
        EXPECT_TRUE(travelItem->fetchedChildren().isEmpty());
    }

    // A favourite of the same album is the same item, not the same node, with its own identifier.
    w->sidebar.addFavorite(innerItem);
    const auto favourite = w->itemNamed(w->favorites, QStringLiteral("Inner"));
    ASSERT_TRUE(favourite);
    EXPECT_NE(favourite, innerItem);
    EXPECT_TRUE(favourite->isEqualItem(innerItem));
    EXPECT_FALSE(favourite->isEqual(innerItem.get()));
    EXPECT_EQ(favourite->selectionIdentifier(), QStringLiteral("Favorites|||") + inner);
    EXPECT_EQ(NSUserDefaults::standardUserDefaults().stringArrayForKey(kPhotoLibraryFavoritesKey), QStringList{inner});
}

TEST_F(PhotosSidebarTest, FavouritesKeepTheirStoredOrderSkipTheMissingAndDropThemAtTheNextSave)
{
    ASSERT_TRUE(ready);
    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    defaults.setObject(QStringList{inner, QStringLiteral("GONE/L0/001"), trip}, kPhotoLibraryFavoritesKey);
    auto w = openWindow();
    EXPECT_EQ(w->rowNames(w->favorites), (QStringList{QStringLiteral("Favorites"), QStringLiteral("Inner"), QStringLiteral("Trip")}));
    // The missing one stays stored until the favourites are saved again.
    EXPECT_EQ(defaults.stringArrayForKey(kPhotoLibraryFavoritesKey).size(), 3);
    w->sidebar.favoritesSection()->updateFavoritePhotoItems();
    EXPECT_EQ(defaults.stringArrayForKey(kPhotoLibraryFavoritesKey), (QStringList{inner, trip}));

    for (const QString& name : {QStringLiteral("Inner"), QStringLiteral("Trip")})
        w->sidebar.removeFavorite(w->itemNamed(w->favorites, name));
    EXPECT_FALSE(defaults.hasObjectForKey(kPhotoLibraryFavoritesKey));
    EXPECT_EQ(w->rowNames(w->favorites), QStringList{QStringLiteral("Favorites")});
}

TEST_F(PhotosSidebarTest, AFavouritesValueThatIsNotAListOfNamesShowsNoneAndIsLeftAlone)
{
    ASSERT_TRUE(ready);
    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    for (const QVariant& bad : {QVariant(QStringLiteral("just a string")), QVariant(QVariantList{inner, 7}),
                                QVariant(QVariantMap{{QStringLiteral("a"), inner}})}) {
        SCOPED_TRACE(bad.typeName());
        defaults.setObject(bad, kPhotoLibraryFavoritesKey);
        FavoritesPhotosItem root;
        auto section = std::make_shared<FavoritesSectionItem>();
        section->loadChildren();
        EXPECT_EQ(section->childrenCount(), 0);
        EXPECT_EQ(defaults.objectForKey(kPhotoLibraryFavoritesKey), bad);
    }
}

TEST_F(PhotosSidebarTest, AccessIsAskedOnceDenialAndRestrictionCloseTheWindow)
{
    ASSERT_TRUE(ready);
    struct Case {
        PHAuthorizationStatus granted;
        const char* message;
    } cases[] = {
        {PHAuthorizationStatusDenied, "Lumora needs access to the Photo Library"},
        {PHAuthorizationStatusRestricted, "Restricted: Lumora needs access to the Photo Library"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        alerts->texts.clear();
        PHPhotoLibrary::setAuthorizationStatusForTesting(PHAuthorizationStatusNotDetermined);
        PHPhotoLibrary::setGrantedAuthorizationStatusForTesting(c.granted);
        PhotosWindow w;
        ASSERT_TRUE(w.window.isVisible());
        ASSERT_TRUE(stepUntil([&] { return !alerts->texts.isEmpty(); }));
        EXPECT_EQ(alerts->texts, QStringList{localizedString(QString::fromUtf8(c.message))});
        EXPECT_FALSE(w.window.isVisible());
        EXPECT_FALSE(w.sidebar.libraryLoadedAtLeastOnce());
        EXPECT_FALSE(PhotoBrowserController::libraryAccessGranted());
    }

    alerts->texts.clear();
    PHPhotoLibrary::setAuthorizationStatusForTesting(PHAuthorizationStatusNotDetermined);
    PHPhotoLibrary::setGrantedAuthorizationStatusForTesting(PHAuthorizationStatusAuthorized);
    auto first = openWindow();
    EXPECT_TRUE(PhotoBrowserController::libraryAccessGranted());
    // A later window fills its tree at once, asking nothing.
    PhotosWindow second;
    EXPECT_TRUE(second.sidebar.libraryLoadedAtLeastOnce());
    EXPECT_GE(second.rowOf(second.browser, QStringLiteral("Trip")), 0);
    EXPECT_TRUE(alerts->texts.isEmpty());
}

TEST_F(PhotosSidebarTest, LoadingAnAlbumGivesItsPhotosOldestFirstAFolderNothingAndASupersededLoadNo)
{
    ASSERT_TRUE(ready);
    NSError error;
    const QString ten = PhotosTool::createAlbum(libraryPath, QStringLiteral("Ten"), QString(), &error);
    ASSERT_TRUE(PhotosTool::addToAlbum(libraryPath, ten, {photoIds[9], photoIds[2], photoIds[5], photoIds[0], photoIds[1],
                                                         photoIds[3], photoIds[4], photoIds[6], photoIds[7], photoIds[8]},
                                       &error));
    auto w = openWindow();
    const qsizetype before = w->grid.results.size();
    w->status->setHidden(true);
    w->select(w->browser, QStringLiteral("Ten"));
    ASSERT_TRUE(stepUntil([&] { return w->grid.results.size() > before; }));
    const auto result = w->grid.results.last();
    ASSERT_EQ(result->count(), 10);
    for (qsizetype i = 0; i < 10; ++i)
        EXPECT_EQ(result->objectAtIndex(i)->localIdentifier(), photoIds[i]) << i;
    // A short load shows no progress text.
    EXPECT_TRUE(w->status->isHidden()) << w->status->stringValue().toStdString();
    EXPECT_EQ(w->grid.selectionIdentifier, QStringLiteral("Albums|||") + ten);
    EXPECT_TRUE(w->sidebar.fetchResult());

    // A folder is an empty container.
    w->select(w->browser, QStringLiteral("Travel"));
    // Looking at Ten put it in the Recents, which loads the grid again: wait for the folder's answer.
    EXPECT_TRUE(stepUntil([&] { return w->grid.results.size() > before + 1 && w->grid.results.last()->count() == 0; }));

    // A load that a newer one superseded answers NO.
    std::atomic<int> answers{0};
    std::atomic<bool> answer{true};
    w->sidebar.cancelEnumeration();
    w->sidebar.asyncLoadAlbumContentsForPhotoItem(w->itemNamed(w->browser, QStringLiteral("Ten")), 0, nullptr,
                                                  [&](bool success, std::shared_ptr<PHURLFetchResult>) {
                                                      answer = success;
                                                      ++answers;
                                                  });
    ASSERT_TRUE(stepUntil([&] { return answers == 1; }));
    EXPECT_FALSE(answer);
}

TEST(PhotosAlbumLoading, AHundredThousandPhotosCompleteOldestFirstWithRisingCounts)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Large.photoslibrary"));
    NSError error;
    ASSERT_TRUE(PhotosTool::createLibrary(path, &error));
    ASSERT_TRUE(PhotosTool::makeSyntheticAssets(path, 100000, &error));
    PHPhotoLibrary::setLibraryPath(path);
    PHPhotoLibrary::resetSharedPhotoLibraryForTesting();
    const auto all = PHAssetCollection::fetchAssetCollectionsWithType(PHAssetCollectionTypeSmartAlbum,
                                                                      PHAssetCollectionSubtypeSmartAlbumUserLibrary, nullptr);
    ASSERT_TRUE(all && all->firstObject());
    QList<qsizetype> counts;
    qsizetype total = 0;
    std::shared_ptr<PHFetchResult<PHAsset>> fetched;
    const auto assets = PhotoBrowserController::loadUnderQueueForCollection(
        all->firstObject(), double(dispatch_time(DISPATCH_TIME_NOW, 0)) / double(NSEC_PER_SEC) - 0.5, [] { return false; },
        [&](const std::shared_ptr<PHCollection>&, qsizetype count, qsizetype of) {
            counts << count;
            total = of;
            QThread::usleep(20); // as a slower machine would, so that more than one report is due
        },
        &fetched);
    ASSERT_EQ(assets.size(), 100000);
    EXPECT_EQ(total, 100000);
    ASSERT_GE(counts.size(), 2);
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
    EXPECT_EQ(counts.last(), 100000);
    for (qsizetype i = 1; i < assets.size(); i += 997)
        ASSERT_LE(assets[i - 1]->creationDate(), assets[i]->creationDate()) << i;

    // Cancelled after the first photo: the enumeration stops there.
    int asked = 0;
    const auto stopped = PhotoBrowserController::loadUnderQueueForCollection(
        all->firstObject(), 0, [&] { return ++asked > 1; }, nullptr, nullptr);
    EXPECT_EQ(stopped.size(), 1);
    PHPhotoLibrary::setLibraryPath(QString());
    PHPhotoLibrary::resetSharedPhotoLibraryForTesting();
}

TEST_F(PhotosSidebarTest, ChangesFromAnotherProcessRetitleRelistAndRebuildKeepingExpansionAndSelection)
{
    ASSERT_TRUE(ready);
    auto w = openWindow();
    w->browser->expandItem(w->itemNamed(w->browser, QStringLiteral("Travel")));
    w->select(w->browser, QStringLiteral("Trip"));
    ASSERT_TRUE(stepUntil([&] { return w->grid.selectionIdentifier == QStringLiteral("Albums|||") + trip; }));
    const auto tripRow = w->itemNamed(w->browser, QStringLiteral("Trip"));
    const QString identifier = tripRow->selectionIdentifier();
    const int preservedBefore = w->grid.preserved;

    ASSERT_TRUE(tool({QStringLiteral("rename"), trip, QStringLiteral("Holiday")}));
    deliverOutsideChanges();
    ASSERT_TRUE(stepUntil([&] { return w->rowOf(w->browser, QStringLiteral("Holiday")) >= 0; }));
    EXPECT_EQ(w->itemNamed(w->browser, QStringLiteral("Holiday")), tripRow) << "the row object stays";
    EXPECT_EQ(tripRow->selectionIdentifier(), identifier);
    EXPECT_EQ(w->browser->selectedRow(), w->rowOf(w->browser, QStringLiteral("Holiday")));
    EXPECT_TRUE(stepUntil([&] { return w->grid.preserved > preservedBefore; })) << "the grid reloads keeping its selection";

    // A nested album goes: its folder lists its children again and stays open.
    ASSERT_TRUE(tool({QStringLiteral("delete-collection"), inner}));
    deliverOutsideChanges();
    ASSERT_TRUE(stepUntil([&] { return w->rowOf(w->browser, QStringLiteral("Inner")) < 0; }));
    EXPECT_GE(w->rowOf(w->browser, QStringLiteral("Nested")), 0);
    EXPECT_EQ(w->browser->selectedRow(), w->rowOf(w->browser, QStringLiteral("Holiday")));

    // A reordering of the top level changes no rows; a new album rebuilds the section.
    const GenericBrowserItemList before = w->sidebar.albumsSectionItem()->children();
    ASSERT_TRUE(tool({QStringLiteral("folder-move"), QStringLiteral("top"), QStringLiteral("0"), QStringLiteral("1")}));
    deliverOutsideChanges();
    EXPECT_EQ(w->sidebar.albumsSectionItem()->children(), before);
    EXPECT_FALSE(w->sidebar.albumsSectionItem()->reloadAlbumsUsingPhotoLibrary(PhotoLibrary::sharedLibrary()));
    EXPECT_EQ(w->sidebar.albumsSectionItem()->children(), before);

    // A top-level album goes: the Albums section is rebuilt, the folder's expansion and the
    // selection (now in the folder) survive.
    w->select(w->browser, QStringLiteral("Nested"));
    ASSERT_TRUE(tool({QStringLiteral("delete-collection"), trip}));
    deliverOutsideChanges();
    ASSERT_TRUE(stepUntil([&] { return w->rowOf(w->browser, QStringLiteral("Holiday")) < 0; }));
    EXPECT_NE(w->sidebar.albumsSectionItem()->children(), before);
    EXPECT_GE(w->rowOf(w->browser, QStringLiteral("Nested")), 0) << "Travel stays expanded";
    EXPECT_EQ(w->browser->selectedRow(), w->rowOf(w->browser, QStringLiteral("Nested")));

    ASSERT_TRUE(tool({QStringLiteral("album"), QStringLiteral("Fresh")}));
    deliverOutsideChanges();
    EXPECT_TRUE(stepUntil([&] { return w->rowOf(w->browser, QStringLiteral("Fresh")) >= 0; }));
}

TEST_F(PhotosSidebarTest, TheNewFolderItemNeedsAWideScreenOnlyFromMacOS11)
{
    struct Case {
        NSOperatingSystemVersion version;
        std::optional<double> width;
        bool offered;
    } cases[] = {
        {{11, 0, 0}, 1200, false}, {{11, 0, 0}, 1280, true}, {{11, 0, 0}, std::nullopt, false},
        {{10, 15, 0}, 1200, true}, {{10, 15, 0}, std::nullopt, true},
    };
    PhotoBrowserController controller;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.version.majorVersion << "." << c.version.minorVersion << " at "
                                        << (c.width ? *c.width : -1));
        OperatingSystem system(c.version);
        PhotoBrowserController::setScreenWidthQuery([&c] { return c.width; });
        const auto table = controller.setupToolbarItems();
        EXPECT_EQ(table.contains(QStringLiteral("New Photo Folder Toolbar Item")), c.offered);
        EXPECT_EQ(controller.toolbarDefaultItemIdentifiers(nullptr).contains(QStringLiteral("New Photo Folder Toolbar Item")), c.offered);
        for (const char* absent : {"Add Folder Toolbar Item", "Remove Folder Toolbar Item", "Tag Toolbar Item"}) {
            EXPECT_FALSE(table.contains(QString::fromUtf8(absent))) << absent;
            EXPECT_FALSE(controller.toolbarDefaultItemIdentifiers(nullptr).contains(QString::fromUtf8(absent))) << absent;
        }
        EXPECT_TRUE(table.contains(QStringLiteral("New Photo Album Toolbar Item")));
    }
}

// Each button of the Photos toolbar says what it is: no two share a label.
TEST_F(PhotosSidebarTest, ToolbarLabelsAreDistinct)
{
    PhotoBrowserController controller;
    PhotoBrowserController::setScreenWidthQuery([] { return std::optional<double>(1920); });
    const auto restore = qScopeGuard([] { PhotoBrowserController::setScreenWidthQuery({}); });
    const auto table = controller.setupToolbarItems();
    QHash<QString, QString> owners;
    for (const QString& identifier : controller.toolbarDefaultItemIdentifiers(nullptr)) {
        if (!table.contains(identifier))
            continue;
        const QString label = localizedString(table.value(identifier).value(QStringLiteral("title")).toString());
        if (label.isEmpty())
            continue;
        EXPECT_FALSE(owners.contains(label)) << qPrintable(label) << ": " << qPrintable(identifier) << " and "
                                             << qPrintable(owners.value(label));
        owners.insert(label, identifier);
    }
    EXPECT_TRUE(owners.contains(QStringLiteral("Favorite")));
}

TEST_F(PhotosSidebarTest, ContextualMenusAndDeleteValidationFollowTheRow)
{
    ASSERT_TRUE(ready);
    auto w = openWindow();
    w->select(w->browser, QStringLiteral("Trip"));
    const auto menu = std::make_shared<NSMenu>();
    for (const char* action : {"favoriteToolbarItemPressed:", "revealInFinder:", "addToolbarItemPressed:", "restoreEditsForCurrentItem:"})
        menu->addItemWithTitle(QString::fromUtf8(action), SEL(action), QString());
    const auto entries = [&](const QString& rowName) {
        const auto adjusted = w->sidebar.adjustContextualMenu(w->browser, menu, w->rowOf(w->browser, rowName));
        QStringList titles;
        for (const auto& item : adjusted->itemArray())
            titles << item->title() + (item->isEnabled() ? QString() : QStringLiteral(" (off)"));
        return titles;
    };
    const auto smartRow = childWithSubtype(w->sidebar.photoLocationsNode()->smartAlbumSection(), PHAssetCollectionSubtypeSmartAlbumUserLibrary);
    ASSERT_TRUE(smartRow);
    EXPECT_EQ(entries(QStringLiteral("Travel")),
              (QStringList{QStringLiteral("New Folder…"), QStringLiteral("New Album…"), QStringLiteral("Delete Folder…")}));
    EXPECT_EQ(entries(QStringLiteral("Trip")), (QStringList{QStringLiteral("Add Favorite"), QStringLiteral("New Folder…"),
                                                            QStringLiteral("New Album…"), QStringLiteral("Delete Album…")}));
    EXPECT_EQ(entries(smartRow->name()), QStringList{QStringLiteral("Add Favorite")});
    EXPECT_EQ(entries(QStringLiteral("Albums")), (QStringList{QStringLiteral("New Folder…"), QStringLiteral("New Album…")}));
    w->sidebar.addFavorite(w->itemNamed(w->browser, QStringLiteral("Trip")));
    EXPECT_EQ(entries(QStringLiteral("Trip")).first(), QStringLiteral("Remove Favorite"));
    EXPECT_EQ(menu->numberOfItems(), 4) << "the menu given is left as it was";

    NSMenuItem deleteEntry(QStringLiteral("Delete"), SEL("deleteCollection:"));
    NSMenuItem newAlbum(QStringLiteral("New Album"), SEL("addAlbumToolbarItemPressed:"));
    const auto validate = [&](const QString& rowName) {
        w->sidebar.adjustContextualMenu(nullptr, nullptr, -1);
        w->select(w->browser, rowName);
        return w->sidebar.validateMenuItem(&deleteEntry);
    };
    EXPECT_TRUE(validate(QStringLiteral("Travel")));
    EXPECT_EQ(deleteEntry.title(), QStringLiteral("Delete Folder…"));
    EXPECT_TRUE(validate(QStringLiteral("Trip")));
    EXPECT_EQ(deleteEntry.title(), QStringLiteral("Delete Album…"));
    EXPECT_TRUE(w->sidebar.validateMenuItem(&newAlbum));
    EXPECT_FALSE(validate(smartRow->name()));
    validate(QStringLiteral("Trip"));
    w->controller.modal = true;
    EXPECT_FALSE(w->sidebar.validateMenuItem(&deleteEntry));
    EXPECT_FALSE(w->sidebar.validateMenuItem(&newAlbum));
    w->controller.modal = false;
    w->controller.singleFile = true;
    EXPECT_FALSE(w->sidebar.validateMenuItem(&deleteEntry));
    EXPECT_FALSE(w->sidebar.validateMenuItem(&newAlbum));
    w->controller.singleFile = false;
}

TEST_F(PhotosSidebarTest, RecentsListTheAlbumsLookedAtAndTheRecentlyViewedPhotos)
{
    ASSERT_TRUE(ready);
    auto w = openWindow();
    const auto recents = w->sidebar.photoLocationsNode()->recentsSection();
    ASSERT_TRUE(recents);
    const auto recentNames = [&] {
        QStringList names;
        for (const auto& child : recents->children())
            names << child->name();
        return names;
    };
    const auto viewPhoto = [&](int index) {
        const auto asset = photo(index);
        NSNotificationCenter::defaultCenter().postNotificationName(
            QStringLiteral("Asset Was Viewed"), asset.get(), {{QStringLiteral("object"), QVariant::fromValue<NSObjectPtr>(asset)}});
        step(10);
    };
    EXPECT_EQ(recentNames(), QStringList());

    // Looking at an album in the sidebar puts it under Recents.
    w->select(w->browser, QStringLiteral("Trip"));
    ASSERT_TRUE(stepUntil([&] { return recentNames() == QStringList{QStringLiteral("Trip")}; })) << recentNames().join(',').toStdString();
    const auto recentTrip = std::dynamic_pointer_cast<PhotoItem>(recents->childAtIndex(0));
    EXPECT_EQ(recentTrip->selectionIdentifier(), QStringLiteral("Recents|||") + trip);
    EXPECT_EQ(iconOf(recentTrip), QStringLiteral("browser_album"));
    EXPECT_TRUE(stepUntil([&] { return w->grid.selectionIdentifier == QStringLiteral("Albums|||") + trip; }))
        << "the Albums row stays the one shown";

    // The first photo viewed makes the recently viewed row, above the album, which keeps its photos.
    viewPhoto(5);
    ASSERT_EQ(recentNames(), (QStringList{QStringLiteral("Recently Viewed"), QStringLiteral("Trip")}));
    const auto viewedRow = std::dynamic_pointer_cast<PhotoItem>(recents->childAtIndex(0));
    EXPECT_EQ(iconOf(viewedRow), QStringLiteral("browser_recentlyViewed"));
    EXPECT_EQ(std::dynamic_pointer_cast<PhotoItem>(recents->childAtIndex(1))->collection()->localIdentifier(), trip);
    EXPECT_GE(w->rowOf(w->browser, QStringLiteral("Recently Viewed")), 0) << "shown in the outline";

    // Shown in the grid, the row takes each further photo in place, the grid keeping its selection.
    w->select(w->browser, QStringLiteral("Recently Viewed"));
    ASSERT_TRUE(stepUntil([&] { return !w->grid.results.isEmpty() && w->grid.results.last()->count() == 1; }));
    const int preserved = w->grid.preserved;
    viewPhoto(6);
    ASSERT_TRUE(stepUntil([&] { return w->grid.results.last()->count() == 2; }));
    EXPECT_GT(w->grid.preserved, preserved);
    EXPECT_EQ(recents->childAtIndex(0), viewedRow) << "the same row object";
    QStringList shown{w->grid.results.last()->objectAtIndex(0)->localIdentifier(), w->grid.results.last()->objectAtIndex(1)->localIdentifier()};
    shown.sort();
    QStringList viewed{photoIds[5], photoIds[6]};
    viewed.sort();
    EXPECT_EQ(shown, viewed);
    EXPECT_EQ(w->browser->selectedRow(), w->rowOf(w->browser, QStringLiteral("Recently Viewed")));

    // The album deleted by another process leaves the section; the selection stays.
    ASSERT_TRUE(tool({QStringLiteral("delete-collection"), trip}));
    deliverOutsideChanges();
    ASSERT_TRUE(stepUntil([&] { return recentNames() == QStringList{QStringLiteral("Recently Viewed")}; }))
        << recentNames().join(',').toStdString();
    EXPECT_EQ(w->browser->selectedRow(), w->rowOf(w->browser, QStringLiteral("Recently Viewed")));
}
