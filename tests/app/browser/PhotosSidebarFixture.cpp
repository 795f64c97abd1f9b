#include "PhotosSidebarFixture.h"

#include "app/browser/PhotoItem.h"
#include "app/browser/PhotosSectionItem.h"
#include "LumoraExtension/library/PhotoLibrary.h"
#include "LumoraExtension/library/RecentsSupport.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHFetchOptions.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/tool/PhotosTool.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include "LumoraBuildPaths.h"

namespace sidebar_test {

PhotosWindow::PhotosWindow()
{
    controller.win = &window;
    const SidebarLayout views = layOutSidebar(window, sidebar, grid, viewer, controller);
    browser = views.browser;
    favorites = views.favorites;
    status = views.status;
    window.makeKeyAndOrderFront(nullptr);
    sidebar.setupAndRestoreSelection(true);
}

long PhotosWindow::rowOf(FileBrowserOutlineView* outline, const QString& name) const
{
    // Recents repeat the albums looked at: a name is looked for in the other sections first.
    long recent = -1;
    for (long row = 0; row < outline->numberOfRows(); ++row) {
        const auto item = std::dynamic_pointer_cast<GenericBrowserItem>(outline->itemAtRow(row));
        if (!item || item->name() != name)
            continue;
        if (!std::dynamic_pointer_cast<RecentsSectionItem>(item->parent()))
            return row;
        if (recent < 0)
            recent = row;
    }
    return recent;
}

std::shared_ptr<PhotoItem> PhotosWindow::itemNamed(FileBrowserOutlineView* outline, const QString& name) const
{
    return std::dynamic_pointer_cast<PhotoItem>(outline->itemAtRow(rowOf(outline, name)));
}

void PhotosWindow::select(FileBrowserOutlineView* outline, const QString& name)
{
    const long row = rowOf(outline, name);
    ASSERT_GE(row, 0) << name.toStdString();
    outline->selectRowIndexes(NSIndexSet::indexSetWithIndex(row), false);
}

QStringList PhotosWindow::rowNames(FileBrowserOutlineView* outline) const
{
    QStringList names;
    for (long row = 0; row < outline->numberOfRows(); ++row)
        if (const auto item = std::dynamic_pointer_cast<GenericBrowserItem>(outline->itemAtRow(row)))
            names << item->name();
    return names;
}

void PhotosSidebarTest::SetUp()
{
    DispatchVirtualClock::install();
    setSimpleAlertService(alerts);
    PhotoLibrary::resetSharedPhotoLibraryForTesting();
    // Albums viewed by an earlier test are no business of this one.
    RecentsSupport::sharedRecentsSupport()->deleteRecentItemsListsFromDisk();
    RecentsSupport::resetSharedRecentsSupportForTesting();
    PhotoBrowserController::resetLibraryAccessForTesting();
    PHPhotoLibrary::setAuthorizationStatusForTesting(PHAuthorizationStatusAuthorized);
    NSUserDefaults::standardUserDefaults().removeObjectForKey(kPhotoLibraryFavoritesKey);

    libraryPath = dir.filePath(QStringLiteral("Sidebar.photoslibrary"));
    NSError error;
    ASSERT_TRUE(PhotosTool::createLibrary(libraryPath, &error)) << qPrintable(error.localizedDescription());
    ASSERT_TRUE(PhotosTool::makeSyntheticAssets(libraryPath, 12, &error));
    PHPhotoLibrary::setLibraryPath(libraryPath);
    PHPhotoLibrary::resetSharedPhotoLibraryForTesting();
    PhotoLibrary::sharedLibrary().resetAlbums();
    PHFetchOptions options;
    options.setSortDescriptors({NSSortDescriptor::sortDescriptorWithKey(QStringLiteral("creationDate"), true)});
    const auto all = PHAsset::fetchAssetsWithOptions(&options);
    ASSERT_TRUE(all);
    for (qsizetype i = 0; i < all->count(); ++i)
        photoIds << all->objectAtIndex(i)->localIdentifier();
    ASSERT_EQ(photoIds.size(), 12);
    trip = PhotosTool::createAlbum(libraryPath, QStringLiteral("Trip"), QString(), &error);
    travel = PhotosTool::createFolder(libraryPath, QStringLiteral("Travel"), QString(), &error);
    inner = PhotosTool::createAlbum(libraryPath, QStringLiteral("Inner"), travel, &error);
    nested = PhotosTool::createFolder(libraryPath, QStringLiteral("Nested"), travel, &error);
    deep = PhotosTool::createAlbum(libraryPath, QStringLiteral("Deep"), nested, &error);
    ASSERT_FALSE(deep.isEmpty());
    ASSERT_TRUE(PhotosTool::addToAlbum(libraryPath, trip, photoIds.mid(0, 3), &error));
    ASSERT_TRUE(PhotosTool::addToAlbum(libraryPath, inner, {photoIds[3]}, &error));
    ready = true;
}

void PhotosSidebarTest::TearDown()
{
    PHPhotoLibrary::setChangeFailureForTesting(NSError());
    PhotoBrowserController::setScreenWidthQuery({});
    DispatchVirtualClock::uninstall();
    for (int i = 0; i < 10; ++i) {
        QThread::msleep(2);
        dispatch_main_queue_drain();
    }
    PhotoLibrary::resetSharedPhotoLibraryForTesting();
    RecentsSupport::resetSharedRecentsSupportForTesting();
    PhotoBrowserController::resetLibraryAccessForTesting();
    PHPhotoLibrary::setLibraryPath(QString());
    PHPhotoLibrary::resetSharedPhotoLibraryForTesting();
    setSimpleAlertService(nullptr);
    NSUserDefaults::standardUserDefaults().removeObjectForKey(kPhotoLibraryFavoritesKey);
}

void PhotosSidebarTest::step(qint64 ms)
{
    DispatchVirtualClock::advance(ms * NSEC_PER_MSEC);
    dispatch_main_queue_drain();
}

bool PhotosSidebarTest::stepUntil(const std::function<bool()>& done, qint64 stepMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 30000)
            return false;
        step(stepMs);
        QThread::msleep(1);
    }
    return true;
}

std::unique_ptr<PhotosWindow> PhotosSidebarTest::openWindow()
{
    auto window = std::make_unique<PhotosWindow>();
    PhotosWindow* shown = window.get();
    EXPECT_TRUE(stepUntil([shown] { return shown->sidebar.libraryLoadedAtLeastOnce(); }));
    // The restored selection's load.
    stepUntil([shown] { return !shown->grid.results.isEmpty(); });
    return window;
}

bool PhotosSidebarTest::tool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(LUMORA_PHOTOS_TOOL), QStringList{QStringLiteral("--library"), libraryPath} + arguments);
    process.waitForFinished(60000);
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

void PhotosSidebarTest::deliverOutsideChanges()
{
    PHPhotoLibrary::sharedPhotoLibrary()->checkForChanges();
    for (int i = 0; i < 40; ++i) {
        QThread::msleep(5);
        step(100);
    }
}

std::shared_ptr<PHAsset> PhotosSidebarTest::photo(int index) const
{
    const auto found = PHAsset::fetchAssetsWithLocalIdentifiers({photoIds.value(index)}, nullptr);
    return found ? found->firstObject() : nullptr;
}

} // namespace sidebar_test
