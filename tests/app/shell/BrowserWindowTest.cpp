// The browser window as its interface file builds it, used as a person does: a folder of the
// sidebar clicked, its photos appear as thumbnails in the grid.
#include "app/browser/FileBrowserController.h"
#include "app/browser/FileBrowserOutlineView.h"
#include "app/browser/GenericBrowserItem.h"
#include "app/browser/MacCollectionView.h"
#include "app/browser/MacCollectionViewController.h"
#include "app/browser/MacCollectionViewItem.h"
#include "app/browser/CommonBrowserController.h"
#include "app/browser/PhotoBrowserController.h"
#include "app/export/BatchExport.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/MainMenu.h"
#include "app/shell/DocumentController.h"
#include "app/shell/DocumentWindow.h"
#include "app/shell/LaunchEntry.h"
#include "app/workspace/ViewerEditViewController.h"
#include "LumoraExtension/browser/FilteringViewController.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/FBMetadataDBManager.h"
#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/library/FileSystemMonitor.h"
#include "LumoraExtension/library/PhotoLibrary.h"
#include "LumoraExtension/library/MetadataCacheEntry.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/model/LibraryServices.h"
#include "LumoraExtension/shell/ApplicationTheme.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/NSImageView.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSSavePanel.h"
#include "platform/appkit/NSTableView.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSToolbar.h"
#include "platform/appkit/NSToolbarItem.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSURLTags.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/graphics/NSAppearance.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/tool/PhotosTool.h"
#include "tests/LumoraExtension/browser/PopoverTestSupport.h"
#include "tests/platform/appkit/ControlClicks.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QFontMetrics>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QTimer>
#include <QPalette>
#include <QScopeGuard>
#include <QScreen>
#include <QSet>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <functional>

namespace {

constexpr int kPhotos = 6;

QColor colourOf(int n) { return QColor::fromHsv((n * 67) % 360, 230, 220); }

void settle(int rounds = 5)
{
    for (int i = 0; i < rounds; ++i) {
        QApplication::processEvents();
        dispatch_main_queue_drain();
    }
}

class BrowserWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NSApplication::sharedApplication();
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs a display (run under Xvfb)";
        ASSERT_TRUE(tmp.isValid());
        clearLists();
        FileLibraryServices::install();
        DocumentController::setWindowBuilder({});
    }
    void TearDown() override
    {
        controller.reset();
        settle();
        LibraryServices::setShared(nullptr);
        clearLists();
    }
    static void clearLists()
    {
        for (const QString& name : {QStringLiteral("Locations"), QStringLiteral("Favorites")})
            QFile::remove(FileSystemMonitor::sharedMonitorForName(name)->urlToFile().toLocalFile());
        FileSystemMonitor::resetSharedMonitors();
    }

    /// A folder of photos in clearly different colours, listed under "Folders".
    QString listedFolder()
    {
        const QString folder = tmp.filePath(QStringLiteral("Holiday"));
        QDir().mkpath(folder);
        QImage image(240, 160, QImage::Format_RGB32);
        for (int n = 0; n < kPhotos; ++n) {
            image.fill(colourOf(n));
            EXPECT_TRUE(image.save(folder + QStringLiteral("/IMG_%1.jpg").arg(n), "JPG", 95));
        }
        const auto monitor = FileSystemMonitor::sharedMonitorForName(QStringLiteral("Locations"));
        EXPECT_TRUE(monitor->insertURL(QUrl::fromLocalFile(folder), int(monitor->urlArray().size())).isNull());
        return folder;
    }

    void openWindow()
    {
        controller = DocumentController::newForFileBrowser(true);
        ASSERT_TRUE(controller->loadNibForFileBrowser(true, false));
        controller->open(false);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
        // The grid refreshes its thumbnails only while the application is active. Without a
        // window manager nothing hands the new window the focus the closed one had, and a late
        // focus-out from the last test can leave the application inactive.
        controller->window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(controller->window()));
        ASSERT_TRUE(QTest::qWaitFor([] { return NSApp->isActive(); }));
        settle();
    }

    FileBrowserController* sidebar() const
    {
        return dynamic_cast<FileBrowserController*>(controller->parts().fileBrowserController);
    }
    MacCollectionViewController* grid() const
    {
        return dynamic_cast<MacCollectionViewController*>(controller->parts().collectionViewController);
    }

    long rowOf(FileBrowserOutlineView* outline, const QString& name) const
    {
        for (long row = 0; row < outline->numberOfRows(); ++row)
            if (const auto item = std::dynamic_pointer_cast<GenericBrowserItem>(outline->itemAtRow(row)); item && item->name() == name)
                return row;
        return -1;
    }

    /// The colour at the centre of the cell's image, from a grab of the whole window.
    QColor shownColour(const QImage& screen, long index) const
    {
        MacCollectionView* view = grid()->collectionView();
        auto* cell = dynamic_cast<MacCollectionViewItem*>(view->itemAtIndex(index));
        if (!cell)
            return {};
        const CGRect r = cell->imageViewRect();
        const double height = cell->view()->frame().size.height;
        const QPoint inCell(int(r.origin.x + r.size.width / 2), int(height - r.origin.y - r.size.height / 2));
        const QPoint at = cell->view()->mapTo(controller->window(), inCell);
        return screen.pixelColor(at * screen.devicePixelRatio());
    }

    /// Clicks the listed folder's row in the sidebar, as a person picks it.
    void clickFolder()
    {
        FileBrowserOutlineView* outline = sidebar()->browserOutlineView();
        const long row = rowOf(outline, QStringLiteral("Holiday"));
        ASSERT_GE(row, 0) << "the listed folder is in the sidebar";
        NSTableRowView* rowView = outline->rowViewAtRow(row, true);
        ASSERT_NE(rowView, nullptr);
        QTest::mouseClick(rowView, Qt::LeftButton, {}, QPoint(rowView->width() - 10, rowView->height() / 2));
    }
    /// The listed folder picked and its photos in the grid.
    void showFolder()
    {
        clickFolder();
        ASSERT_TRUE(QTest::qWaitFor([&] {
            settle(2);
            const auto result = grid()->filteredFetchResult();
            return result && result->count() == kPhotos;
        }, 30000));
    }
    /// A click on the cell's photo, with the modifiers held.
    void clickCell(long index, Qt::KeyboardModifiers modifiers = {})
    {
        auto* cell = dynamic_cast<MacCollectionViewItem*>(grid()->collectionView()->itemAtIndex(index));
        ASSERT_NE(cell, nullptr);
        const CGRect r = cell->imageViewRect();
        QTest::mouseClick(cell->view(), Qt::LeftButton, modifiers,
                          QPoint(int(r.origin.x + r.size.width / 2), int(cell->view()->height() - r.origin.y - r.size.height / 2)));
        settle();
    }
    QString fileNameAt(long index) const
    {
        return QFileInfo(grid()->filteredFetchResult()->objectAtIndex(index)->localIdentifier()).fileName();
    }
    /// A dialog hanging from this window and holding only it.
    bool isSheetOfTheWindow(NSSavePanel* panel) const
    {
        return panel->fileDialog()->parentWidget() == controller->window()
               && panel->fileDialog()->windowModality() == Qt::WindowModal;
    }
    /// The export dialog the window's command brought up, once it is on screen.
    NSSavePanel* exportPanelAfter(const char* command)
    {
        BatchExport* exporter = controller->batchExporter();
        NSApp->setKeyWindow(controller->window());
        // As the menu item sends it: along the key window's chain.
        EXPECT_TRUE(NSApp->sendAction(SEL(command), nullptr, nullptr)) << command;
        const bool shown = QTest::qWaitFor([&] {
            settle(1);
            return exporter->currentPanel() && exporter->currentPanel()->isVisible();
        }, 5000);
        return shown ? exporter->currentPanel() : nullptr;
    }

    static int numberOf(const std::shared_ptr<PHAsset>& asset)
    {
        return QFileInfo(asset->localIdentifier()).completeBaseName().mid(4).toInt();
    }

    static bool near(const QColor& a, const QColor& b)
    {
        return std::abs(a.red() - b.red()) < 16 && std::abs(a.green() - b.green()) < 16 && std::abs(a.blue() - b.blue()) < 16;
    }

    QTemporaryDir tmp;
    std::shared_ptr<DocumentController> controller;
};

} // namespace

TEST_F(BrowserWindowTest, TheWindowHoldsEveryPartConnected)
{
    openWindow();
    const DocumentController::WindowParts& parts = controller->parts();
    ASSERT_NE(sidebar(), nullptr);
    ASSERT_NE(grid(), nullptr);
    EXPECT_EQ(parts.photoBrowserController, nullptr) << "a folder window makes no Photos sidebar";
    EXPECT_NE(dynamic_cast<ViewerEditViewController*>(parts.viewerEditViewController), nullptr);
    EXPECT_NE(parts.metadataOutlineViewController, nullptr);
    EXPECT_NE(controller->backgroundTaskViewController(), nullptr);
    EXPECT_NE(controller->batchExporter(), nullptr);
    EXPECT_EQ(grid()->outlets().commonBrowser, parts.fileBrowserController);
    EXPECT_EQ(sidebar()->collectionViewController(), parts.collectionViewController);
    // Everything sits in the one window, side by side: sidebar, grid, info panel.
    DocumentWindow* window = controller->window();
    ASSERT_NE(sidebar()->browserOutlineView(), nullptr);
    EXPECT_EQ(sidebar()->browserOutlineView()->window(), window);
    EXPECT_EQ(grid()->collectionView()->window(), window);
    const QRect outline = sidebar()->browserOutlineView()->rect().translated(sidebar()->browserOutlineView()->mapTo(window, QPoint()));
    const QRect cells = grid()->collectionView()->visibleRegion().boundingRect().translated(grid()->collectionView()->mapTo(window, QPoint()));
    EXPECT_LE(outline.right(), cells.left()) << "the grid lies right of the sidebar";
    // The toolbar the sidebar installed announced the window's three items.
    EXPECT_NE(controller->browserToolbarItem(), nullptr);
    EXPECT_NE(controller->infoToolbarItem(), nullptr);
    EXPECT_NE(controller->backgroundTasksToolbarItem(), nullptr);
}

TEST_F(BrowserWindowTest, AFolderClickedInTheSidebarShowsItsThumbnails)
{
    listedFolder();
    openWindow();
    clickFolder();

    // The listing runs off the main thread, then each thumbnail is decoded and drawn.
    QImage screen;
    QSet<int> shown;
    const bool allShown = QTest::qWaitFor([&] {
        // Another program's window may take the focus meanwhile; a person would click back.
        if (!NSApp->isActive())
            controller->window()->activateWindow();
        settle(2);
        const auto result = grid()->filteredFetchResult();
        if (!result || result->count() != kPhotos)
            return false;
        screen = controller->window()->grab().toImage();
        shown.clear();
        for (long i = 0; i < kPhotos; ++i)
            if (near(shownColour(screen, i), colourOf(numberOf(result->objectAtIndex(i)))))
                shown.insert(int(i));
        return shown.size() == kPhotos;
    }, 30000);
    screen.save(QDir::temp().filePath(QStringLiteral("lumora-browser-window.png")));
    ASSERT_TRUE(grid()->filteredFetchResult());
    EXPECT_EQ(grid()->filteredFetchResult()->count(), kPhotos);
    EXPECT_TRUE(allShown) << "cells showing their photo: " << shown.size() << " of " << kPhotos
                          << (grid()->appIsActive() ? "" : " (the grid thinks the application inactive)");
    EXPECT_EQ(sidebar()->currentItem() ? sidebar()->currentItem()->name() : QString(), QStringLiteral("Holiday"));
}

// The title bar follows the photo picked; the window's tab keeps naming the folder it shows.
TEST_F(BrowserWindowTest, TheTabIsNamedAfterTheFolderWhateverPhotoIsPicked)
{
    listedFolder();
    openWindow();
    showFolder();
    DocumentWindow* window = controller->window();
    window->toggleTabBar(nullptr);
    settle();
    ASSERT_NE(window->tabBar(), nullptr);
    ASSERT_GE(window->tabBar()->count(), 1);
    clickCell(2);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        settle(1);
        return window->title() == fileNameAt(2);
    }, 5000)) << qPrintable(window->title());
    EXPECT_EQ(window->tabBar()->tabText(0), QStringLiteral("Holiday"));
    window->toggleTabBar(nullptr);
}

TEST_F(BrowserWindowTest, TheSizePopUpsKeysResizeTheThumbnailsAndHideThem)
{
    listedFolder();
    openWindow();
    showFolder();
    DocumentWindow* window = controller->window();
    NSPopUpButton* popup = grid()->outlets().thumbnailSizePopupMenu;
    ASSERT_NE(popup, nullptr);
    ASSERT_EQ(popup->window(), window) << "the pop-up sits in the window's toolbar";
    MacCollectionView* view = grid()->collectionView();
    ASSERT_EQ(view->thumbnailSizeTag(), 2);
    const auto cellHeight = [&] {
        NSCollectionViewItem* cell = view->itemAtIndex(0);
        return cell ? cell->view()->frame().size.height : 0.0;
    };
    const double mediumHeight = cellHeight();
    ASSERT_GT(mediumHeight, 0);

    // The pop-up's items answer their keys before the main menu does.
    QTest::keyClick(window, Qt::Key_2, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] {
        settle(1);
        return cellHeight() > 0 && cellHeight() < mediumHeight;
    }, 5000)) << "smaller cells";
    EXPECT_EQ(view->thumbnailSizeTag(), 1);
    EXPECT_EQ(popup->selectedTag(), 1);
    EXPECT_EQ(popup->title(), popup->menu()->itemWithTag(1)->title());

    // Shift+Ctrl+V is the pop-up's Hide Thumbs here, not the main menu's paste.
    QTest::keyClick(window, Qt::Key_V, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] {
        settle(1);
        return grid()->view()->isHidden();
    }, 5000)) << "the viewer takes the grid's room";
    EXPECT_TRUE(grid()->hideThumbnails());
    EXPECT_EQ(popup->menu()->itemWithTag(5)->title(), localizedString(QStringLiteral("Show Thumbs")));
    EXPECT_EQ(popup->selectedTag(), 1) << "the pop-up goes on naming the size";
}

TEST_F(BrowserWindowTest, HidingSidebarAndInfoPanelGivesTheGridTheirRoom)
{
    openWindow();
    NSView* gridArea = grid()->view();
    DocumentWindow* window = controller->window();
    const auto span = [&] {
        const QPoint left = gridArea->mapTo(window, QPoint(0, 0));
        return std::pair{left.x(), left.x() + gridArea->width()};
    };
    const int windowWidth = window->contentView()->width();
    const auto [left, right] = span();
    EXPECT_EQ(left, 250);
    EXPECT_EQ(right, windowWidth - 300);

    const struct {
        void (DocumentController::*toggle)(NSObject*);
        int left, right;
    } steps[] = {
        {&DocumentController::showHideInfo, 250, windowWidth},
        {&DocumentController::showHideBrowser, 0, windowWidth},
        {&DocumentController::showHideInfo, 0, windowWidth - 300},
        {&DocumentController::showHideBrowser, 250, windowWidth - 300},
    };
    for (const auto& step : steps) {
        (controller.get()->*step.toggle)(nullptr);
        QTest::qWait(450); // the 0.3 s slide
        settle();
        EXPECT_EQ(span(), std::pair(step.left, step.right));
    }
    EXPECT_TRUE(controller->browserCurrentlyShown());
    EXPECT_TRUE(controller->infoCurrentlyShown());
}

TEST_F(BrowserWindowTest, APhotosWindowGetsThePhotosSidebarOnly)
{
    controller = DocumentController::newForFileBrowser(false);
    ASSERT_TRUE(controller->loadNibForFileBrowser(false, false));
    EXPECT_EQ(controller->parts().fileBrowserController, nullptr);
    EXPECT_NE(dynamic_cast<PhotoBrowserController*>(controller->parts().photoBrowserController), nullptr);
    EXPECT_EQ(controller->currentBrowserController(), controller->parts().photoBrowserController);
}

TEST_F(BrowserWindowTest, APhotosWindowShowsTheThumbnailsOfTheAlbumPicked)
{
    // A library as the Photos application leaves it: six photos, three of them in an album.
    const QString library = tmp.filePath(QStringLiteral("Test.photoslibrary"));
    const QString originals = tmp.filePath(QStringLiteral("originals"));
    QDir().mkpath(originals);
    QStringList files;
    QImage image(240, 160, QImage::Format_RGB32);
    for (int n = 0; n < kPhotos; ++n) {
        image.fill(colourOf(n));
        files << originals + QStringLiteral("/IMG_%1.jpg").arg(n);
        ASSERT_TRUE(image.save(files.last(), "JPG", 95));
    }
    NSError error;
    ASSERT_TRUE(PhotosTool::createLibrary(library, &error)) << qPrintable(error.localizedDescription());
    const QString album = PhotosTool::createAlbum(library, QStringLiteral("Trip"), QString(), &error);
    ASSERT_FALSE(album.isEmpty()) << qPrintable(error.localizedDescription());
    const QStringList photos = PhotosTool::importFiles(library, files, {}, &error);
    ASSERT_EQ(photos.size(), kPhotos) << qPrintable(error.localizedDescription());
    ASSERT_TRUE(PhotosTool::addToAlbum(library, album, {photos[1], photos[3], photos[4]}, &error));

    PHPhotoLibrary::setAuthorizationStatusForTesting(PHAuthorizationStatusAuthorized);
    PHPhotoLibrary::setLibraryPath(library);
    PHPhotoLibrary::resetSharedPhotoLibraryForTesting();
    PhotoLibrary::resetSharedPhotoLibraryForTesting();
    PhotoBrowserController::resetLibraryAccessForTesting();
    const auto restore = qScopeGuard([this] {
        controller.reset();
        settle();
        PhotoLibrary::resetSharedPhotoLibraryForTesting();
        PhotoBrowserController::resetLibraryAccessForTesting();
        PHPhotoLibrary::setLibraryPath(QString());
        PHPhotoLibrary::resetSharedPhotoLibraryForTesting();
    });

    controller = DocumentController::newForFileBrowser(false);
    ASSERT_TRUE(controller->loadNibForFileBrowser(false, false));
    controller->open(false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
    controller->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(controller->window()));
    auto* photosSidebar = dynamic_cast<PhotoBrowserController*>(controller->parts().photoBrowserController);
    ASSERT_NE(photosSidebar, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        settle(2);
        return photosSidebar->libraryLoadedAtLeastOnce();
    }, 30000));
    FileBrowserOutlineView* outline = photosSidebar->browserOutlineView();
    long row = -1;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        settle(2);
        row = rowOf(outline, QStringLiteral("Trip"));
        return row >= 0;
    }, 10000)) << "the album is listed";
    NSTableRowView* rowView = outline->rowViewAtRow(row, true);
    ASSERT_NE(rowView, nullptr);
    QTest::mouseClick(rowView, Qt::LeftButton, {}, QPoint(rowView->width() - 10, rowView->height() / 2));

    QImage screen;
    QSet<int> shown;
    const QList<int> inAlbum{1, 3, 4};
    const bool allShown = QTest::qWaitFor([&] {
        if (!NSApp->isActive())
            controller->window()->activateWindow();
        settle(2);
        const auto result = grid()->filteredFetchResult();
        if (!result || result->count() != 3)
            return false;
        screen = controller->window()->grab().toImage();
        shown.clear();
        for (long i = 0; i < 3; ++i)
            for (int n : inAlbum)
                if (near(shownColour(screen, i), colourOf(n)))
                    shown.insert(n);
        return shown.size() == 3;
    }, 30000);
    screen.save(QDir::temp().filePath(QStringLiteral("lumora-photos-window.png")));
    ASSERT_TRUE(grid()->fetchResult());
    EXPECT_EQ(grid()->fetchResult()->count(), 3);
    ASSERT_TRUE(grid()->filteredFetchResult());
    EXPECT_EQ(grid()->filteredFetchResult()->count(), 3);
    EXPECT_TRUE(allShown) << "album photos shown: " << shown.size() << " of 3";
}

// A first start makes the library the Photos window shows, never over anything already there.
TEST_F(BrowserWindowTest, TheFirstStartMakesAnEmptyLibraryWhereThereIsNone)
{
    const auto restore = qScopeGuard([] { PHPhotoLibrary::setLibraryPath(QString()); });
    const struct {
        const char* name;
        std::function<void(const QString& path)> before;
        bool made;
    } cases[] = {
        {"nothing there", [](const QString&) {}, true},
        {"an empty folder", [](const QString& path) { QDir().mkpath(path); }, true},
        {"a damaged library", [](const QString& path) {
             QDir().mkpath(path + QStringLiteral("/database"));
             QFile file(path + QStringLiteral("/database/Photos.sqlite"));
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("not a database");
         }, false},
        {"a folder of other files", [](const QString& path) {
             QDir().mkpath(path);
             QFile file(path + QStringLiteral("/notes.txt"));
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         }, false},
        {"a plain file", [](const QString& path) {
             QDir().mkpath(QFileInfo(path).path());
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         }, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = tmp.filePath(QStringLiteral("first-%1/Pictures/Lumora Photos.photoslibrary").arg(n++));
        c.before(path);
        const QString database = path + QStringLiteral("/database/Photos.sqlite");
        const auto contents = [&] {
            QFile file(database);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const QByteArray before = contents();
        PHPhotoLibrary::setLibraryPath(path);
        NSError error;
        EXPECT_TRUE(prepareStandardPhotoLibrary(&error)) << qPrintable(error.localizedDescription());
        if (c.made) {
            PhotosTool::listLibrary(path, &error);
            EXPECT_TRUE(error.isNull()) << "a library the service opens: " << qPrintable(error.localizedDescription());
        } else if (!before.isEmpty()) {
            EXPECT_EQ(contents(), before);
        } else {
            EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("/database")));
        }
    }
}

// On a fresh install the Photos window is no dead end: it says what its library holds and how
// photos get there, and New Album makes an album in that library.
TEST_F(BrowserWindowTest, AFreshPhotosWindowSaysHowItIsFilledAndMakesAlbums)
{
    const QString library = tmp.filePath(QStringLiteral("Fresh/Pictures/Lumora Photos.photoslibrary"));
    PHPhotoLibrary::setLibraryPath(library);
    PHPhotoLibrary::setAuthorizationStatusForTesting(PHAuthorizationStatusAuthorized);
    PHPhotoLibrary::resetSharedPhotoLibraryForTesting();
    PhotoLibrary::resetSharedPhotoLibraryForTesting();
    PhotoBrowserController::resetLibraryAccessForTesting();
    const auto restore = qScopeGuard([this] {
        controller.reset();
        settle();
        PhotoLibrary::resetSharedPhotoLibraryForTesting();
        PhotoBrowserController::resetLibraryAccessForTesting();
        PHPhotoLibrary::setLibraryPath(QString());
        PHPhotoLibrary::resetSharedPhotoLibraryForTesting();
    });
    NSError error;
    ASSERT_TRUE(prepareStandardPhotoLibrary(&error)) << qPrintable(error.localizedDescription());

    controller = DocumentController::newForFileBrowser(false);
    ASSERT_TRUE(controller->loadNibForFileBrowser(false, false));
    controller->open(false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
    controller->window()->activateWindow();
    auto* photosSidebar = dynamic_cast<PhotoBrowserController*>(controller->parts().photoBrowserController);
    ASSERT_NE(photosSidebar, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        settle(2);
        return photosSidebar->libraryLoadedAtLeastOnce();
    }, 30000));
    NSTextField* message = grid()->outlets().noItemsToShowTextField;
    ASSERT_NE(message, nullptr);
    const bool explained = QTest::qWaitFor([&] {
        settle(2);
        return message->isVisible() && message->stringValue().contains(QStringLiteral("lumora-photos import"));
    }, 10000);
    EXPECT_TRUE(explained) << qPrintable(message->stringValue());
    EXPECT_TRUE(message->stringValue().contains(QStringLiteral("Lumora Photos.photoslibrary"))) << qPrintable(message->stringValue());
    // The whole explanation is on screen, not cut at the field's edge.
    const QFontMetrics metrics(message->font());
    const QRect needed = metrics.boundingRect(QRect(0, 0, message->width(), 1000), Qt::TextWordWrap, message->stringValue());
    EXPECT_LE(needed.height(), message->height()) << qPrintable(message->stringValue());
    controller->window()->grab().save(QDir::temp().filePath(QStringLiteral("lumora-photos-fresh.png")));

    photosSidebar->addAlbumToolbarItemPressed(nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        settle(1);
        return photosSidebar->theNewItemSheet() && photosSidebar->theNewItemSheet()->isVisible();
    }, 5000));
    NSTextField* name = photosSidebar->theNewItemName();
    ASSERT_NE(name, nullptr);
    name->setStringValue(QStringLiteral("Trip"));
    photosSidebar->okButtonClickedForNewItemSheet(nullptr);
    const bool made = QTest::qWaitFor([&] {
        settle(2);
        NSError listed;
        return PhotosTool::listLibrary(library, &listed).contains(QStringLiteral("Trip"));
    }, 10000);
    EXPECT_TRUE(made) << qPrintable(PhotosTool::listLibrary(library, &error));
}

TEST_F(BrowserWindowTest, TheFilterButtonOpensThePopoverAndShowsWhetherFiltersAreOn)
{
    const QString folder = listedFolder();
    // Two photos rated four stars, the rest unrated.
    const auto metadata = AssetMetadataManager::sharedAssetMetadataManager()->fbMetadataManager();
    for (int n : {1, 4}) {
        const auto entry = metadata->metadataForAsset(PHURLAsset::assetWithURL(QUrl::fromLocalFile(folder + QStringLiteral("/IMG_%1.jpg").arg(n))));
        entry->setRating(4);
        ASSERT_TRUE(metadata->updateMetadataCacheEntry(entry));
    }
    openWindow();
    FileBrowserOutlineView* outline = sidebar()->browserOutlineView();
    NSTableRowView* rowView = outline->rowViewAtRow(rowOf(outline, QStringLiteral("Holiday")), true);
    ASSERT_NE(rowView, nullptr);
    QTest::mouseClick(rowView, Qt::LeftButton, {}, QPoint(rowView->width() - 10, rowView->height() / 2));
    const auto shownCount = [&] {
        settle(2);
        const auto result = grid()->filteredFetchResult();
        return result ? result->count() : -1;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownCount() == kPhotos; }, 30000));

    NSToolbarItem* item = grid()->filterToolbarItem();
    ASSERT_NE(item, nullptr) << "the window's toolbar gave the grid its filter item";
    NSView* button = item->shownView();
    ASSERT_TRUE(button && button->isVisible());
    FilteringViewController* popover = grid()->filteringViewController();
    ASSERT_NE(popover, nullptr);
    // The button's picture tells whether filters are on; without the pictures installed the
    // toolbar shows none, and only the narrowing can be seen.
    const bool pictures = NSImage::imageNamed(QStringLiteral("toolbar_filterIcon_active"))->isValid();
    const auto showsActive = [&] {
        return item->image() && item->image()->name() == QLatin1String("toolbar_filterIcon_active");
    };
    EXPECT_FALSE(showsActive());

    ::clickWidget(button);
    ASSERT_TRUE(QTest::qWaitFor([&] { return popover->popoverShown(); }, 3000)) << "a click on the button opens the popover";
    lumora::test::clickWidget(popover->outlets().filterOverrideCheckbox);
    ASSERT_TRUE(lumora::test::pickFromPopup(popover->outlets().filterRatingValuesPopup, QStringLiteral("★★★★")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return shownCount() == 2; }, 10000));
    if (pictures) {
        EXPECT_TRUE(QTest::qWaitFor(showsActive, 3000)) << "filters on";
    }
    QGuiApplication::primaryScreen()->grabWindow(0).save(QDir::temp().filePath(QStringLiteral("lumora-window-filter-popover.png")));

    // The master box off shows everything again, and the button says so.
    lumora::test::clickWidget(popover->outlets().filterOverrideCheckbox);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shownCount() == kPhotos; }, 10000));
    if (pictures) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !showsActive(); }, 3000)) << "filters off";
    }
    // A second click closes it.
    ::clickWidget(button);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !popover->popoverShown(); }, 3000));
    auto* onOff = dynamic_cast<NSButton*>(button);
    ASSERT_NE(onOff, nullptr);
    settle();
    EXPECT_EQ(onOff->state(), NSControlStateValueOff) << "closed by the button";

}

namespace {

/// Pixels of a control's grab that stand out from its background (its corner), and those
/// in the accent blue.
struct Ink {
    int drawn = 0;
    int blue = 0;
};

Ink inkOf(QWidget* widget)
{
    const QImage image = widget->grab().toImage();
    const int background = image.pixelColor(1, 1).lightness();
    Ink ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            ink.drawn += std::abs(c.lightness() - background) > 30;
            ink.blue += c.blue() > c.red() + 80;
        }
    return ink;
}

} // namespace

TEST_F(BrowserWindowTest, ToolbarButtonsAndSidebarFoldersShowTheirPictures)
{
    // Dark, as the application starts; put back for the tests after this one.
    const QPalette palette = QApplication::palette();
    const NSAppearancePtr appearance = NSAppearance::applicationAppearance();
    applyApplicationTheme();
    const auto restore = qScopeGuard([&] {
        QApplication::setPalette(palette);
        NSAppearance::setApplicationAppearance(appearance);
    });
    listedFolder();
    openWindow();
    const NSToolbarPtr toolbar = windowToolbar(controller->window());
    ASSERT_TRUE(toolbar);
    // Every button of the toolbar shows a picture; only the pop-ups and spaces have none.
    QList<NSToolbarItemPtr> items;
    for (const NSToolbarItemPtr& item : toolbar->visibleItems())
        if (const auto group = std::dynamic_pointer_cast<NSToolbarItemGroup>(item))
            items << group->subitems();
        else
            items << item;
    int buttons = 0;
    for (const NSToolbarItemPtr& item : items) {
        auto* button = dynamic_cast<NSButton*>(item->view());
        if (!button || dynamic_cast<NSPopUpButton*>(button))
            continue;
        SCOPED_TRACE(item->itemIdentifier().toStdString());
        ++buttons;
        ASSERT_TRUE(button->image() && button->image()->isValid());
        EXPECT_GT(inkOf(button).drawn, 20) << "an empty face";
    }
    EXPECT_GE(buttons, 12);
    // The sidebar is shown, so its toggle is drawn selected: in the accent colour.
    auto* browserButton = dynamic_cast<NSButton*>(controller->browserToolbarItem()->view());
    ASSERT_TRUE(browserButton);
    EXPECT_GT(inkOf(browserButton).blue, 20);

    FileBrowserOutlineView* outline = sidebar()->browserOutlineView();
    const long row = rowOf(outline, QStringLiteral("Holiday"));
    ASSERT_GE(row, 0);
    auto* cell = dynamic_cast<NSTableCellView*>(outline->viewAtColumn(0, row, false));
    ASSERT_TRUE(cell && cell->imageView());
    ASSERT_TRUE(cell->imageView()->image());
    EXPECT_EQ(cell->imageView()->image()->name(), QStringLiteral("sidebar_folder"));
    EXPECT_GT(inkOf(cell->imageView()).drawn, 10);

    const QString folder = qEnvironmentVariable("LUMORA_SCREENSHOT_DIR", QDir::tempPath());
    controller->window()->grab().toImage().save(QDir(folder).filePath(QStringLiteral("lumora-browser-toolbar.png")));
}

TEST_F(BrowserWindowTest, TheExportCommandsOpenTheDialogOnThisWindowForTheSelectedPhotos)
{
    listedFolder();
    openWindow();
    showFolder();
    clickCell(1);
    clickCell(4, Qt::ControlModifier);
    ASSERT_EQ(grid()->selectionIndexSet(), (NSIndexPathSet{{0, 1}, {0, 4}}));
    QStringList picked = {fileNameAt(1), fileNameAt(4)};
    picked.sort();

    // A confirmed dialog stores its settings: later tests expect the registered ones.
    const QString domain = NSBundle::mainBundle().bundleIdentifier();
    struct KeepDefaults {
        QString domain;
        QVariantMap saved = NSUserDefaults::standardUserDefaults().persistentDomainForName(domain);
        ~KeepDefaults() { NSUserDefaults::standardUserDefaults().setPersistentDomain(saved, domain); }
    } keepDefaults{domain};

    // Originals: a folder chooser as a sheet of this window.
    BatchExport* exporter = controller->batchExporter();
    ASSERT_NE(exporter, nullptr);
    NSSavePanel* panel = exportPanelAfter("exportOriginalClicked:");
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(isSheetOfTheWindow(panel));
    EXPECT_TRUE(exporter->exportsOriginal());
    QList<QUrl> written;
    exporter->setExportFinishedHandler([&](const QList<QUrl>& urls) { written = urls; });
    QDir(tmp.path()).mkdir(QStringLiteral("out"));
    panel->setDirectoryURL(QUrl::fromLocalFile(tmp.path()));
    QLineEdit* name = panel->fileDialog()->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(QStringLiteral("out"));
    panel->ok(nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        settle(1);
        return !written.isEmpty();
    }, 30000));
    QStringList names;
    for (const QUrl& url : written)
        names << url.fileName();
    names.sort();
    EXPECT_EQ(names, picked) << "the selection, and only it, reached the export";
    EXPECT_EQ(QDir(tmp.filePath(QStringLiteral("out"))).entryList(QDir::Files), picked);

    // Edited photos: the same chooser, for rendering this time.
    panel = exportPanelAfter("exportClicked:");
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(isSheetOfTheWindow(panel));
    EXPECT_FALSE(exporter->exportsOriginal());
    EXPECT_NE(panel, exporter->savePanel()) << "several photos get a folder, not a file name";
    panel->cancel(nullptr);
    settle();

    // One photo: a save panel asking for its file name.
    clickCell(3);
    panel = exportPanelAfter("exportClicked:");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel, exporter->savePanel());
    EXPECT_TRUE(isSheetOfTheWindow(panel));
    EXPECT_EQ(panel->nameFieldStringValue(), fileNameAt(3));
    panel->cancel(nullptr);
    settle();

    // The window closes with its dialogs; the settings accessory they showed is the exporter's.
    controller->window()->close();
    controller.reset();
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(BrowserWindowTest, AWindowBecomingKeyAsksForItsOwnToolbarUpdate)
{
    openWindow();
    std::shared_ptr<DocumentController> first = controller;
    openWindow();
    std::shared_ptr<DocumentController> second = controller;
    ASSERT_NE(first->window(), second->window());
    settle();
    QList<const void*> asked;
    auto& center = NSNotificationCenter::defaultCenter();
    const NSObserverToken token = center.addObserverForName(kToolbarShouldUpdateNotification, nullptr, nullptr,
                                                            [&](const NSNotification& n) { asked << n.object; });
    for (const auto& [becoming, other] : {std::pair{first, second}, std::pair{second, first}}) {
        asked.clear();
        becoming->window()->makeKeyAndOrderFront(nullptr);
        settle();
        ASSERT_TRUE(becoming->window()->isKeyWindow());
        EXPECT_TRUE(asked.contains(becoming.get()));
        EXPECT_FALSE(asked.contains(other.get())) << "the other window's toolbar is left alone";
        EXPECT_TRUE(becoming->browserToolbarItem()->isEnabled());
        EXPECT_TRUE(becoming->infoToolbarItem()->isEnabled());
    }
    center.removeObserver(token);
    first.reset();
    second.reset();
}

// ---- The window driven from the application's menus ------------------------------------------

namespace {

NSMenuItem* menuItem(NSMenu* menu, SEL action, long tag = LONG_MIN)
{
    for (const NSMenuItemPtr& item : menu ? menu->itemArray() : QList<NSMenuItemPtr>()) {
        if (item->action() == action && (tag == LONG_MIN || item->tag() == tag))
            return item.get();
        if (NSMenuItem* inner = menuItem(item->submenu().get(), action, tag))
            return inner;
    }
    return nullptr;
}

/// The application's main menu for the length of a test, as the program installs it.
class MenusFixture : public BrowserWindowTest {
protected:
    void SetUp() override
    {
        BrowserWindowTest::SetUp();
        if (IsSkipped())
            return;
        NSApp->setDelegate(&delegate);
        buildMainMenu(delegate);
    }
    void TearDown() override
    {
        BrowserWindowTest::TearDown();
        NSApp->setKeyWindow(nullptr);
        NSApp->setMainWindow(nullptr);
        NSApp->setMainMenu(nullptr);
        NSApp->setDelegate(nullptr);
    }
    void makeKey()
    {
        delegate.addOpenDocument(controller); // the application's own list, as its windows are
        NSApp->setKeyWindow(controller->window());
        NSApp->setMainWindow(controller->window());
    }
    static NSMenuItem* item(const char* action, long tag = LONG_MIN) { return menuItem(NSApp->mainMenu().get(), SEL(action), tag); }
    /// What the menu shows when opened: each item validated along the key window's chain.
    static NSMenuItem* opened(const char* action, long tag = LONG_MIN)
    {
        NSMenuItem* found = item(action, tag);
        if (found && found->menu())
            found->menu()->update();
        return found;
    }
    /// Chooses the item as a click in the open menu does; NO when it was disabled.
    static bool choose(const char* action, long tag = LONG_MIN)
    {
        NSMenuItem* found = opened(action, tag);
        if (!found || !found->isEnabled())
            return false;
        found->menu()->performActionForItemAtIndex(found->menu()->indexOfItem(found));
        settle();
        return true;
    }
    /// Photos IMG_0 … made a moment apart, in the order given (else in the reverse of their names').
    QString datedFolder(const QString& name, int count, QList<int> order = {})
    {
        const QString folder = tmp.filePath(name);
        QDir().mkpath(folder);
        QImage image(120, 80, QImage::Format_RGB32);
        if (order.isEmpty())
            for (int n = count - 1; n >= 0; --n)
                order << n;
        for (int n : std::as_const(order)) {
            image.fill(colourOf(n));
            EXPECT_TRUE(image.save(folder + QStringLiteral("/IMG_%1.jpg").arg(n), "JPG", 90));
            QTest::qSleep(15);
        }
        const auto monitor = FileSystemMonitor::sharedMonitorForName(QStringLiteral("Locations"));
        EXPECT_TRUE(monitor->insertURL(QUrl::fromLocalFile(folder), int(monitor->urlArray().size())).isNull());
        return folder;
    }
    void clickFolderNamed(const QString& name)
    {
        FileBrowserOutlineView* outline = sidebar()->browserOutlineView();
        const long row = rowOf(outline, name);
        ASSERT_GE(row, 0) << name.toStdString();
        NSTableRowView* rowView = outline->rowViewAtRow(row, true);
        ASSERT_NE(rowView, nullptr);
        QTest::mouseClick(rowView, Qt::LeftButton, {}, QPoint(rowView->width() - 10, rowView->height() / 2));
    }
    bool gridShows(const QString& folder, int count)
    {
        return QTest::qWaitFor([&] {
            settle(2);
            const auto result = grid()->filteredFetchResult();
            return result && result->count() == count && result->count() > 0
                   && QFileInfo(result->objectAtIndex(0)->localIdentifier()).absolutePath() == folder;
        }, 30000);
    }
    QStringList shownNames() const
    {
        QStringList names;
        const auto result = grid()->filteredFetchResult();
        for (qsizetype i = 0; result && i < result->count(); ++i)
            names << QFileInfo(result->objectAtIndex(i)->localIdentifier()).completeBaseName();
        return names;
    }
    QString currentFolder() const { return sidebar()->currentItem() ? sidebar()->currentItem()->name() : QString(); }

    AppDelegate delegate;
};

} // namespace

TEST_F(MenusFixture, AddFolderInTheFileMenuChoosesAFolderThatIsListedAndKept)
{
    const QString folder = tmp.filePath(QStringLiteral("Chosen"));
    QDir().mkpath(folder);
    QImage(64, 48, QImage::Format_RGB32).save(folder + QStringLiteral("/IMG_1.jpg"), "JPG");
    NSUserDefaults::standardUserDefaults().setBool(true, kSuppressAskBrowsePhotoLibraryKey);
    const auto restore = qScopeGuard([] { NSUserDefaults::standardUserDefaults().removeObjectForKey(kSuppressAskBrowsePhotoLibraryKey); });
    openWindow();
    makeKey();
    // Where the focus is must not matter: the grid holds it, as after a click on a photo.
    controller->window()->makeFirstResponder(grid()->collectionView());
    ASSERT_TRUE(choose("addFolderToolbarItemPressed:")) << "Add Folder… is enabled in a folder window";

    QFileDialog* chooser = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        settle(1);
        for (QFileDialog* dialog : controller->window()->findChildren<QFileDialog*>())
            if (dialog->isVisible())
                chooser = dialog;
        return chooser != nullptr;
    }, 5000)) << "the folder chooser hangs from the window";
    EXPECT_EQ(chooser->fileMode(), QFileDialog::Directory);
    chooser->setDirectory(tmp.path());
    QLineEdit* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(QStringLiteral("Chosen"));
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        settle(1);
        return rowOf(sidebar()->browserOutlineView(), QStringLiteral("Chosen")) >= 0;
    }, 5000)) << "the folder appears under FOLDERS";
    EXPECT_EQ(currentFolder(), QStringLiteral("Chosen"));
    EXPECT_TRUE(gridShows(folder, 1));

    // Kept: the list read back from disk, as the next start reads it.
    FileSystemMonitor::resetSharedMonitors();
    const QList<QUrl> kept = FileSystemMonitor::sharedMonitorForName(QStringLiteral("Locations"))->urlArray();
    EXPECT_TRUE(kept.contains(QUrl::fromLocalFile(folder))) << kept.size();
}

TEST_F(MenusFixture, SortByOrdersTheGridAndMarksTheOrderInTheMenuAndThePopUp)
{
    const QString folder = datedFolder(QStringLiteral("Dated"), 5, {2, 0, 4, 1, 3});
    openWindow();
    makeKey();
    clickFolderNamed(QStringLiteral("Dated"));
    ASSERT_TRUE(gridShows(folder, 5));
    clickCell(1);
    const QString picked = fileNameAt(1);
    const QStringList byName{"IMG_0", "IMG_1", "IMG_2", "IMG_3", "IMG_4"};
    const QStringList oldestFirst{"IMG_2", "IMG_0", "IMG_4", "IMG_1", "IMG_3"};
    const QStringList newestFirst{"IMG_3", "IMG_1", "IMG_4", "IMG_0", "IMG_2"};
    ASSERT_EQ(shownNames(), byName);
    EXPECT_EQ(opened("sortChanged:", 0)->state(), NSControlStateValueOn);

    const struct {
        long tag;
        QStringList order;
    } steps[] = {{1, newestFirst}, {2, oldestFirst}, {0, byName}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.tag);
        ASSERT_TRUE(choose("sortChanged:", step.tag));
        EXPECT_TRUE(QTest::qWaitFor([&] {
            settle(1);
            return shownNames() == step.order;
        }, 5000)) << shownNames().join(QLatin1Char(' ')).toStdString();
        for (long tag : {0, 1, 2})
            EXPECT_EQ(opened("sortChanged:", tag)->state(), tag == step.tag ? NSControlStateValueOn : NSControlStateValueOff) << tag;
        EXPECT_TRUE(QTest::qWaitFor([&] {
            settle(1);
            return grid()->sortPopupMenu()->selectedTag() == step.tag;
        }, 3000)) << "the Sort pop-up names the order";
        EXPECT_TRUE(QTest::qWaitFor([&] {
            settle(1);
            const NSIndexPathSet selected = grid()->collectionView()->savedSelectionIndexPathSet();
            return selected.size() == 1 && fileNameAt(selected.begin()->item) == picked;
        }, 3000)) << "the chosen photo stays chosen";
    }

    // The toolbar's pop-up sorts too, and names the order whole.
    NSPopUpButton* popup = grid()->sortPopupMenu();
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(lumora::test::pickFromPopup(popup, localizedString(QStringLiteral("Oldest (Creation Date)"))));
    EXPECT_TRUE(QTest::qWaitFor([&] {
        settle(1);
        return shownNames() == oldestFirst;
    }, 5000)) << shownNames().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(opened("sortChanged:", 2)->state(), NSControlStateValueOn);
    const QFontMetrics metrics(popup->font());
    for (const NSMenuItemPtr& entry : popup->itemArray())
        EXPECT_LT(metrics.horizontalAdvance(entry->title()), popup->width() - 16) << entry->title().toStdString() << " fits the pop-up";
}

TEST_F(MenusFixture, BackAndForwardReturnToTheFoldersVisited)
{
    const QString first = datedFolder(QStringLiteral("First"), 2);
    const QString second = datedFolder(QStringLiteral("Second"), 3);
    openWindow();
    makeKey();
    EXPECT_FALSE(opened("backToolbarItemPressed:")->isEnabled());
    clickFolderNamed(QStringLiteral("First"));
    ASSERT_TRUE(gridShows(first, 2));
    clickFolderNamed(QStringLiteral("Second"));
    ASSERT_TRUE(gridShows(second, 3));
    clickCell(0); // the grid takes the focus
    EXPECT_FALSE(opened("forwardToolbarItemPressed:")->isEnabled());

    ASSERT_TRUE(choose("backToolbarItemPressed:")) << "Back is enabled after moving to another folder";
    EXPECT_EQ(currentFolder(), QStringLiteral("First"));
    EXPECT_TRUE(gridShows(first, 2));
    EXPECT_FALSE(opened("backToolbarItemPressed:")->isEnabled()) << "nothing before the first folder";
    ASSERT_TRUE(choose("forwardToolbarItemPressed:"));
    EXPECT_EQ(currentFolder(), QStringLiteral("Second"));
    EXPECT_TRUE(gridShows(second, 3));

    // The keys: Ctrl+[ goes back.
    QTest::keyClick(controller->window(), Qt::Key_BracketLeft, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] {
        settle(1);
        return currentFolder() == QLatin1String("First");
    }, 3000));
}

TEST_F(MenusFixture, ChangesInTheShownFolderKeepTheSelectionTheScrollAndTheSidebar)
{
    const QString folder = datedFolder(QStringLiteral("Busy"), 60);
    QDir().mkpath(folder + QStringLiteral("/Sub"));
    openWindow();
    makeKey();
    clickFolderNamed(QStringLiteral("Busy"));
    ASSERT_TRUE(gridShows(folder, 60));
    MacCollectionView* view = grid()->collectionView();
    // Far down the grid: photos 40 and 42 chosen.
    view->scrollToItemsAtIndexPaths({NSIndexPath{0, 41}}, NSCollectionViewScrollPositionCenteredVertically);
    settle();
    clickCell(40);
    clickCell(42, Qt::ControlModifier);
    const NSIndexPathSet chosen = view->savedSelectionIndexPathSet();
    ASSERT_EQ(chosen.size(), 2u);
    const double scrolled = view->visibleRect().origin.y;
    ASSERT_GT(std::abs(scrolled), 0.0) << "scrolled away from the top";
    const auto unchanged = [&](const char* what) {
        // The folder watch coalesces for a second, then the grid reloads: wait past both.
        QTest::qWait(3500);
        settle();
        EXPECT_EQ(view->savedSelectionIndexPathSet(), chosen) << what;
        EXPECT_EQ(view->visibleRect().origin.y, scrolled) << what;
        EXPECT_EQ(currentFolder(), QStringLiteral("Busy")) << what;
    };

    ASSERT_TRUE(setTagNamesForPath(folder + QStringLiteral("/IMG_41.jpg"), {QStringLiteral("Red")}));
    unchanged("a tag written to a photo");
    QFile::copy(folder + QStringLiteral("/IMG_5.jpg"), folder + QStringLiteral("/ZZZ copy.jpg"));
    unchanged("a photo copied in at the end");
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/Another")));
    unchanged("a folder made in it");
}

namespace {

/// The entries of the context menu a right click at `at` in `widget` brings up, enabled ones
/// marked "+"; then `pick` (when given) is clicked in it, else the menu is closed with Escape.
QStringList contextMenuAt(QWidget* widget, QPoint at, const QString& pick = {}, const QString& screenshot = {})
{
    QStringList entries;
    QTimer::singleShot(300, [&] {
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!popup)
            return;
        QAction* chosen = nullptr;
        for (QAction* action : popup->actions()) {
            if (action->isSeparator())
                continue;
            const QString title = action->text().section(QLatin1Char('\t'), 0, 0); // less the key shown
            entries << (action->isEnabled() ? QStringLiteral("+") : QStringLiteral("-")) + title;
            if (title == pick)
                chosen = action;
        }
        if (!screenshot.isEmpty())
            QGuiApplication::primaryScreen()->grabWindow(0).save(QDir::temp().filePath(screenshot));
        if (chosen)
            QTest::mouseClick(popup, Qt::LeftButton, {}, popup->actionGeometry(chosen).center());
        else
            QTest::keyClick(popup, Qt::Key_Escape);
    });
    QTest::mouseClick(widget, Qt::RightButton, {}, at);
    (void)QTest::qWaitFor([&] { return !entries.isEmpty() && !QApplication::activePopupWidget(); }, 3000);
    settle();
    return entries;
}

} // namespace

TEST_F(BrowserWindowTest, ContextMenusOfTheSidebarAndTheGridOfferTheirCommands)
{
    listedFolder();
    const QString other = tmp.filePath(QStringLiteral("Other"));
    QDir().mkpath(other);
    const auto monitor = FileSystemMonitor::sharedMonitorForName(QStringLiteral("Locations"));
    ASSERT_TRUE(monitor->insertURL(QUrl::fromLocalFile(other), int(monitor->urlArray().size())).isNull());
    openWindow();
    showFolder();
    FileBrowserOutlineView* outline = sidebar()->browserOutlineView();
    const auto rowCentre = [&](const QString& name) {
        NSTableRowView* rowView = outline->rowViewAtRow(rowOf(outline, name), true);
        return rowView ? rowView->mapTo(outline, QPoint(rowView->width() / 2, rowView->height() / 2)) : QPoint();
    };
    const QString add = localizedString(QStringLiteral("Add Folder Menu Item"));
    const QString remove = localizedString(QStringLiteral("Remove Folder Menu Item"));
    const QString reveal = localizedString(QStringLiteral("Reveal In Finder Menu Item"));

    // The FOLDERS header: a folder can be added there, nothing removed.
    const QStringList header = contextMenuAt(outline, rowCentre(QStringLiteral("Locations")), {}, QStringLiteral("lumora-sidebar-header-menu.png"));
    EXPECT_TRUE(header.contains(QStringLiteral("+") + add)) << header.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(header.contains(QStringLiteral("-") + remove)) << header.join(QLatin1Char('|')).toStdString();

    // A folder's row: its commands, and removing it from the sidebar takes it off the list.
    const QStringList row = contextMenuAt(outline, rowCentre(QStringLiteral("Other")), remove, QStringLiteral("lumora-sidebar-row-menu.png"));
    for (const QString& entry : {add, remove, reveal, localizedString(QStringLiteral("Add Folder to Favorites"))})
        EXPECT_TRUE(row.contains(QStringLiteral("+") + entry)) << entry.toStdString() << " in " << row.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] {
        settle(1);
        return rowOf(outline, QStringLiteral("Other")) < 0;
    }, 3000)) << "the folder left the sidebar";
    EXPECT_FALSE(FileSystemMonitor::sharedMonitorForName(QStringLiteral("Locations"))->urlArray().contains(QUrl::fromLocalFile(other)));
    EXPECT_EQ(sidebar()->currentItem() ? sidebar()->currentItem()->name() : QString(), QStringLiteral("Holiday"))
        << "the folder shown stays shown";
    EXPECT_TRUE(QDir(other).exists()) << "only the listing went, not the folder";

    // A photo: the grid's commands, for it.
    auto* cell = dynamic_cast<MacCollectionViewItem*>(grid()->collectionView()->itemAtIndex(2));
    ASSERT_NE(cell, nullptr);
    const QPoint inCell = cell->view()->mapTo(grid()->collectionView(), QPoint(cell->view()->width() / 2, cell->view()->height() / 2));
    const QStringList photo = contextMenuAt(grid()->collectionView(), inCell, {}, QStringLiteral("lumora-grid-menu.png"));
    // Which of them are enabled depends on the application's services, not installed here.
    EXPECT_GE(photo.size(), 5) << photo.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(photo.contains(QStringLiteral("+") + localizedString(QStringLiteral("Invert Selection")))
                || photo.contains(QStringLiteral("-") + localizedString(QStringLiteral("Invert Selection"))))
        << photo.join(QLatin1Char('|')).toStdString();
}

TEST_F(MenusFixture, TheViewAndWindowMenusAndTheToolbarButtonsSayWhatIsShown)
{
    listedFolder();
    openWindow();
    makeKey();
    showFolder();
    clickCell(0);
    auto* viewerButton = dynamic_cast<NSButton*>(grid()->viewerToolbarItem() ? grid()->viewerToolbarItem()->view() : nullptr);
    NSToolbarItem* thumbsItem = grid()->showHideThumbnailsToolbarItem();
    auto* thumbsButton = dynamic_cast<NSButton*>(thumbsItem ? thumbsItem->view() : nullptr);
    ASSERT_NE(viewerButton, nullptr);
    ASSERT_NE(thumbsButton, nullptr);
    const auto title = [&](const char* action) { return opened(action)->title(); };
    const auto imageName = [&] { return thumbsItem->image() ? thumbsItem->image()->name() : QString(); };

    EXPECT_EQ(title("toggleViewer:"), localizedString(QStringLiteral("Show Viewer")));
    EXPECT_EQ(title("toggleThumbnails:"), localizedString(QStringLiteral("Hide Thumbs")));
    EXPECT_EQ(title("toggleTabBar:"), QStringLiteral("Show Tab Bar"));
    EXPECT_EQ(thumbsButton->state(), NSControlStateValueOn) << "the thumbnails show";
    const QString shownImage = imageName();

    ASSERT_TRUE(choose("toggleViewer:"));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        settle(1);
        return controller->viewerEditViewController()->imageViewVisible();
    }, 5000));
    EXPECT_EQ(viewerButton->state(), NSControlStateValueOn) << "the viewer button shows the viewer on";
    EXPECT_EQ(title("toggleViewer:"), localizedString(QStringLiteral("Hide Viewer")));

    ASSERT_TRUE(choose("toggleThumbnails:"));
    EXPECT_TRUE(QTest::qWaitFor([&] {
        settle(1);
        return grid()->hideThumbnails();
    }, 5000));
    EXPECT_EQ(thumbsButton->state(), NSControlStateValueOff) << "the thumbnails button shows them hidden";
    EXPECT_NE(imageName(), shownImage) << "and its picture says so";
    EXPECT_EQ(title("toggleThumbnails:"), localizedString(QStringLiteral("Show Thumbs")));

    ASSERT_TRUE(choose("toggleTabBar:"));
    EXPECT_EQ(title("toggleTabBar:"), QStringLiteral("Hide Tab Bar"));
    ASSERT_TRUE(choose("toggleTabBar:"));
    EXPECT_EQ(title("toggleTabBar:"), QStringLiteral("Show Tab Bar"));
}
