/*
 * Builds the shared setup for grid command tests: doubles that stand in for the shell and batch
 * services, helpers that select items and add menu entries, and a photo library made on disk.
 * SetUp installs the doubles process-wide, and TearDown takes them out again. The batch double
 * only records the requests it gets, so a test inspects those records instead of waiting for edits
 * or downloads. A test that needs real assets calls makeLibraryAlbum first, since select and asset
 * work on the controller's current contents.
 */
#include "tests/app/browser/GridCommandsFixture.h"

#include "app/browser/MacCollectionViewController.h"
#include "LumoraExtension/library/PhotoLibrary.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/tool/PhotosTool.h"
#include "tests/support/Fixtures.h"

#include <QApplication>
#include <QDir>
#include <QImage>

namespace lumora::test {

bool ShellDouble::isAssetBeingEdited(const std::shared_ptr<PHAsset>& asset)
{
    return asset && edited.contains(asset->localIdentifier());
}

void BatchDouble::updatePresetMenu(NSMenu* menu, NSResponder* target, const SEL& action, const QVariant& object)
{
    // Counts rebuilds, while clearing the menu keeps repeated calls from piling up entries: two
    // calls leave a count of 2 but still two items.
    ++presetMenus;
    menu->removeAllItems();
    for (const char* name : {"Vivid", "Soft"}) {
        auto item = std::make_shared<NSMenuItem>(name, action);
        item->setTarget(target);
        item->setRepresentedObject(object);
        menu->addItem(item);
    }
}

namespace {
QStringList identifiersOf(const QList<std::shared_ptr<PHAsset>>& assets)
{
    QStringList ids;
    for (const auto& asset : assets)
        ids << asset->localIdentifier();
    return ids;
}
} // namespace

// Keeps both blocks without running them, so a test can invoke them itself. The undo manager and
// the final callback are ignored, so code waiting on that callback gets no signal from here.
void BatchDouble::modifyAssetArray(const QList<std::shared_ptr<PHAsset>>& assets, NSUndoManager*,
                                   const QString& commandName, ProcessingBlock processingBlock,
                                   LiveEditBlock liveEditBlock, std::function<void()>)
{
    modified.append({commandName, identifiersOf(assets), std::move(processingBlock), std::move(liveEditBlock)});
}

void BatchDouble::downloadAssetArray(const QList<std::shared_ptr<PHAsset>>& assets, const QString& commandName,
                                     std::function<void()>)
{
    // The record type is shared with modifyAssetArray, so the two block slots stay empty here and
    // must not be called.
    downloaded.append({commandName, identifiersOf(assets), {}, {}});
}

void CommandsTest::SetUp()
{
    GridTest::SetUp();
    m_notices = std::make_shared<NoticeRecorder>();
    setSimpleAlertService(m_notices);
    // Installed by address, so the doubles must outlive the installation; TearDown clears both
    // pointers while the fixture still exists.
    ShellServices::install(&shell);
    BatchProcessingServices::install(&batch);
    MacCollectionViewController::resetSpecialAlbumsCheck();
    contextualMenu->setIdentifier("CollectionViewContextualMenuIdentifier");
}

void CommandsTest::TearDown()
{
    // Runs queued work while the doubles are still installed, before the pointers it may use
    // become null.
    settle();
    ShellServices::install(nullptr);
    BatchProcessingServices::install(nullptr);
    MacCollectionViewController::resetSpecialAlbumsCheck();
    NSUserDefaults::standardUserDefaults().removeObjectForKey("Maintain Ratings and Flagged Albums");
    GridTest::TearDown();
    // An empty path means makeLibraryAlbum never ran, so the library overrides need no undoing.
    if (!libraryPath.isEmpty()) {
        PHPhotoLibrary::setChangeFailureForTesting(NSError());
        PhotoLibrary::setLibraryIndexCompleteForTesting(std::nullopt);
        PhotoLibrary::resetSharedPhotoLibraryForTesting();
        PHPhotoLibrary::setLibraryPath(QString());
        PHPhotoLibrary::resetSharedPhotoLibraryForTesting();
    }
}

void CommandsTest::settle()
{
    // Handling an event can queue a main-queue block and the reverse, so one pass may leave work
    // behind. Five rounds let short chains finish, and the fixed limit keeps self-renewing work
    // from hanging the test.
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        dispatch_main_queue_drain();
    }
}

void CommandsTest::select(const QList<long>& items, long primary)
{
    NSIndexPathSet paths;
    for (long item : items)
        paths.insert({0, item});
    // A negative primary falls back to the first listed item: {4, 2} with -1 gives 4. An empty
    // list leaves -1, which is passed on as no primary at all, whereas 0 is a valid item.
    const long first = primary >= 0 ? primary : (items.isEmpty() ? -1 : items.first());
    controller->selectIndexPaths(paths, first >= 0 ? std::optional<NSIndexPath>(NSIndexPath{0, first}) : std::nullopt, 0,
                                 true, true);
    settle();
}

std::shared_ptr<PHAsset> CommandsTest::asset(long item) const
{
    return controller->filteredFetchResult()->objectAtIndex(item);
}

std::shared_ptr<NSMenuItem> CommandsTest::menuItem(const char* action, long tag)
{
    auto item = std::make_shared<NSMenuItem>(QString::fromLatin1(action), SEL(action));
    item->setTag(tag);
    mainMenu->addItem(item);
    return item;
}

std::shared_ptr<NSMenuItem> CommandsTest::contextualItem(const char* action, long tag)
{
    auto item = std::make_shared<NSMenuItem>(QString::fromLatin1(action), SEL(action));
    item->setTag(tag);
    contextualMenu->addItem(item);
    return item;
}

std::shared_ptr<PHAssetCollection> CommandsTest::makeLibraryAlbum(int count, int rawPairs, int videos)
{
    libraryPath = home() + "/Commands.photoslibrary";
    NSError error;
    EXPECT_TRUE(PhotosTool::createLibrary(libraryPath, &error));
    QStringList files;
    QImage image(48, 32, QImage::Format_RGB32);
    for (int n = 0; n < count; ++n) {
        const QString folder = home() + QStringLiteral("/staging/%1").arg(n);
        QDir().mkpath(folder);
        // Hues step by 40 degrees and repeat after nine images: n = 9 gives 360 % 360 = 0, the
        // same as n = 0.
        image.fill(QColor::fromHsv(n * 40 % 360, 200, 200));
        files << folder + QStringLiteral("/P_%1.jpg").arg(n);
        image.save(files.last(), "JPG");
        // The last rawPairs images get a raw partner: with count 5 and rawPairs 2, those are n = 3
        // and n = 4.
        if (n >= count - rawPairs) {
            // A camera file beside its JPEG: the tool makes them one asset.
            const QString raw = folder + QStringLiteral("/P_%1.kdc").arg(n);
            EXPECT_TRUE(QFile::copy(fixturePath("raw/kodak-c330.kdc.raw"), raw));
            files << raw;
        }
    }
    for (int v = 0; v < videos; ++v) {
        QFile movie(home() + QStringLiteral("/staging/V_%1.mov").arg(v));
        movie.open(QIODevice::WriteOnly);
        movie.write("movie bytes");
        files << movie.fileName();
    }
    // From here count means expected assets, not files. Raw partners add none: 5 images, 2 pairs
    // and 1 video make 8 files but 6 assets. The image loop needs the old value, so this must
    // follow it.
    count += videos;
    const QStringList imported = PhotosTool::importFiles(libraryPath, files, {}, &error);
    EXPECT_EQ(imported.size(), count) << qPrintable(error.localizedDescription());
    const QString albumId = PhotosTool::createAlbum(libraryPath, "Album", QString(), &error);
    EXPECT_TRUE(PhotosTool::addToAlbum(libraryPath, albumId, imported, &error));
    // The path is set before the shared library is reset, so an instance created afterwards cannot
    // start from the previous path.
    PHPhotoLibrary::setLibraryPath(libraryPath);
    PHPhotoLibrary::resetSharedPhotoLibraryForTesting();
    PHPhotoLibrary::setAuthorizationStatusForTesting(PHAuthorizationStatusAuthorized);
    PhotoLibrary::resetSharedPhotoLibraryForTesting();
    PhotoLibrary::setLibraryIndexCompleteForTesting(true);
    const auto albums = PHAssetCollection::fetchAssetCollectionsWithLocalIdentifiers({albumId}, nullptr);
    EXPECT_EQ(albums->count(), 1);
    const auto album = albums->firstObject();
    makeGrid(true);
    controller->setSelectionIdentifier(albumId);
    window.doc->collectionSelectionForSelectionIdentifier(albumId, true);
    controller->setFetchResult(PHAsset::fetchAssetsInAssetCollection(album, nullptr), album, false, {});
    // Waits until the grid reports the full count, so callers can use item indexes at once. A
    // timeout is recorded as a failure but does not stop the function, as EXPECT checks are
    // non-fatal.
    EXPECT_TRUE(waitFor([&] { return controller->assetCount() == count; }));
    return album;
}

} // namespace lumora::test
