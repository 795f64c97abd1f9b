// The info panel on Photos assets of a library made with the tool: the basics first, fuller
// metadata as the library loads it, and only ever the last selection's.
#include "InfoRowLookup.h"
#include "app/browser/MetadataOutlineDataCell.h"
#include "app/browser/MetadataOutlineViewController.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/AssetInfo.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/PHMetadataDBManager.h"
#include "LumoraExtension/library/PhotoLibraryCache.h"
#include "LumoraExtension/library/ThumbnailCache.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/appkit/NSTextField.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/tool/PhotosTool.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Movies.h"

#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <functional>

namespace {

struct InfoPanelPhotos : ::testing::Test {
    void SetUp() override
    {
        const QString sony = lumora::test::fixturePath(QStringLiteral("jpeg/sony-a6000.jpg"));
        const QString f6 = lumora::test::fixturePath(QStringLiteral("jpeg/orientation/f6-exif.jpg"));
        if (sony.isEmpty() || f6.isEmpty())
            GTEST_SKIP() << "fixtures not available";
        const QString libraryPath = dir.filePath(QStringLiteral("Info.photoslibrary"));
        NSError error;
        ASSERT_TRUE(PhotosTool::createLibrary(libraryPath, &error));
        QFile::copy(sony, dir.filePath(QStringLiteral("DSC00001.JPG")));
        QFile::copy(f6, dir.filePath(QStringLiteral("f6.jpg")));
        const QStringList imported = PhotosTool::importFiles(
            libraryPath, {dir.filePath(QStringLiteral("DSC00001.JPG")), dir.filePath(QStringLiteral("f6.jpg"))}, {}, &error);
        ASSERT_EQ(imported.size(), 2);
        PHPhotoLibrary::setLibraryPath(libraryPath);
        PHPhotoLibrary::resetSharedPhotoLibraryForTesting();
        PHPhotoLibrary::setAuthorizationStatusForTesting(PHAuthorizationStatusAuthorized);
        const auto fetched = PHAsset::fetchAssetsWithLocalIdentifiers(imported, nullptr);
        ASSERT_EQ(fetched->count(), 2);
        for (qsizetype i = 0; i < fetched->count(); ++i)
            (fetched->localIdentifierAtIndex(i) == imported[0] ? sonyAsset : otherAsset) = fetched->objectAtIndex(i);
        DispatchVirtualClock::install();
        outline.setFrame(NSMakeRect(0, 0, 320, 900));
        controller.setDocumentController(&window);
        controller.viewDidLoad(&outline);
    }
    void TearDown() override
    {
        DispatchVirtualClock::uninstall();
        PHPhotoLibrary::setLibraryPath(QString());
        PHPhotoLibrary::resetSharedPhotoLibraryForTesting();
    }
    void select(const std::shared_ptr<PHAsset>& asset)
    {
        NSNotificationCenter::defaultCenter().postNotificationName(
            QStringLiteral("Item Selection Changed Notification"), &window,
            {{QStringLiteral("asset"), QVariant::fromValue(std::static_pointer_cast<NSObject>(asset))}});
    }
    /// Moves the virtual clock on in 10 ms steps, running the main queue (the queue's first
    /// step runs on its own thread, so this also waits a little).
    void step(int ms)
    {
        for (int t = 0; t < ms; t += 10) {
            dispatch_main_queue_drain();
            QThread::msleep(1);
            DispatchVirtualClock::advance(10 * NSEC_PER_MSEC);
        }
        dispatch_main_queue_drain();
    }
    /// Steps as above until `done` or `seconds` of real time have passed; whether it is done.
    /// The library reads files and decodes on threads of its own, in real time however far
    /// the clock has moved, and later on a busy machine.
    bool stepUntil(const std::function<bool()>& done, double seconds = 30)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > seconds * 1000)
                return false;
            step(10);
        }
        return true;
    }
    QString value(const char* labelKey) const { return infoRowValue(controller.flatMetadataToDisplay(), labelKey); }
    void postLoaded(const std::shared_ptr<PHAsset>& asset)
    {
        NSNotificationCenter::defaultCenter().postNotificationName(QStringLiteral("Full Size Preview Loaded Notification"),
                                                                   asset.get());
    }

    QTemporaryDir dir;
    int window = 0;
    std::shared_ptr<PHAsset> sonyAsset, otherAsset;
    MetadataOutlineView outline;
    MetadataOutlineViewController controller;
};

TEST_F(InfoPanelPhotos, BasicsFirstThenTheFullMetadataOfTheLastSelectionOnly)
{
    auto& cache = PhotoLibraryCache::sharedLibraryCache();
    select(sonyAsset);
    // The library's placeholder may land within milliseconds on an idle machine, so look for
    // the basics-only state as the main queue runs rather than after a fixed wait.
    bool sawBasicsOnly = false;
    for (int i = 0; i < 2000 && !sawBasicsOnly; ++i) {
        dispatch_main_queue_drain();
        sawBasicsOnly = controller.currentAsset() == sonyAsset && controller.showAssetBasicsOnly();
        if (!sawBasicsOnly)
            QThread::usleep(100);
    }
    EXPECT_TRUE(sawBasicsOnly);
    step(600);
    // The basics the library itself knows: the size and the date.
    EXPECT_TRUE(value("Dimensions").contains(QStringLiteral("6000"))) << value("Dimensions").toStdString();
    EXPECT_NE(value("Capture Date"), QStringLiteral("<none>"));

    // Let the library's own full-size load finish first, then announce a distinctive one.
    for (int i = 0; i < 100 && controller.showAssetBasicsOnly(); ++i)
        step(50);
    step(1000);
    const auto info = cache.assetInfoForAsset(sonyAsset, true);
    ASSERT_TRUE(info);
    QVariantMap preview{{QStringLiteral("{TIFF}"), QVariantMap{{QStringLiteral("Model"), QStringLiteral("Late Model")}}},
                        {QStringLiteral("{Exif}"), QVariantMap{{QStringLiteral("ISOSpeedRatings"), QVariantList{100}}}},
                        {QStringLiteral("PixelWidth"), 6000}, {QStringLiteral("PixelHeight"), 4000}};
    info->updatePreviewMetadataDictionary(preview);
    postLoaded(sonyAsset);
    step(50);
    EXPECT_NE(value("Camera"), QStringLiteral("Late Model")) << "acts a tenth of a second later";
    step(100);
    EXPECT_EQ(value("Camera"), QStringLiteral("Late Model"));
    EXPECT_FALSE(controller.showAssetBasicsOnly());

    // A then B: only B lands; A's late notification changes nothing.
    select(otherAsset);
    select(sonyAsset);
    select(otherAsset);
    step(700);
    EXPECT_EQ(controller.currentAsset(), otherAsset);
    const auto rows = controller.flatMetadataToDisplay();
    postLoaded(sonyAsset);
    step(200);
    EXPECT_EQ(controller.flatMetadataToDisplay(), rows);
    EXPECT_NE(value("Camera"), QStringLiteral("Late Model"));

    // Leaving edit mode reads the Photos asset afresh; a single-file window hides the panel.
    NSNotificationCenter::defaultCenter().postNotificationName(
        QStringLiteral("Did Exit Edit Mode Notification"), &window,
        {{QStringLiteral("asset"), QVariant::fromValue(std::static_pointer_cast<NSObject>(otherAsset))}});
    EXPECT_EQ(controller.currentAsset(), otherAsset) << "loading again";
    step(700);
    EXPECT_NE(value("Dimensions"), QStringLiteral("<none>"));
    controller.setSingleFileEditMode(true);
    EXPECT_TRUE(outline.isHidden());
}

TEST_F(InfoPanelPhotos, ThePlaceholderGoesToTheViewersSlotOnlyWhileItShowsItsImage)
{
    auto& thumbnails = ThumbnailCache::sharedThumbnailCache();
    struct Case {
        std::shared_ptr<PHAsset> asset;
        bool imageViewVisible;
    };
    for (const Case& c : {Case{sonyAsset, false}, Case{otherAsset, true}}) {
        const QString key = ThumbnailCache::thumbnailCacheKeyForAsset(c.asset, 10000);
        thumbnails.removeObjectForKey(key);
        PhotoLibraryCache::sharedLibraryCache().purgeAssetInfoForAsset(c.asset);
        controller.setImageViewVisibleQuery([&c] { return c.imageViewVisible; });
        select(c.asset);
        for (int i = 0; i < 300 && !controller.flatMetadataToDisplay().size(); ++i)
            step(10);
        step(1500);
        EXPECT_EQ(thumbnails.objectForKey(key) != nullptr, c.imageViewVisible) << c.imageViewVisible;
    }
}

// A RAW and a JPEG of one name make one asset, told apart by which of the two is edited; a
// live photo marked HDR by its camera names both.
TEST_F(InfoPanelPhotos, RawPlusJpegPairsAndLiveHdrPhotosSayWhatTheyAre)
{
    const QString raw = lumora::test::fixturePath(QStringLiteral("raw-metadata/CanonRaw.cr2"));
    const QString heic = lumora::test::fixturePath(QStringLiteral("heic/example.heic"));
    const QString movie = lumora::test::testMovie(lumora::test::TestMovie::H264);
    if (raw.isEmpty() || heic.isEmpty() || movie.isEmpty())
        GTEST_SKIP() << "fixtures or ffmpeg not available";
    const QString libraryPath = dir.filePath(QStringLiteral("Info.photoslibrary"));
    QDir(dir.path()).mkpath(QStringLiteral("card"));
    const QString card = dir.filePath(QStringLiteral("card"));
    ASSERT_TRUE(QFile::copy(raw, card + QStringLiteral("/IMG_0001.CR2")));
    ASSERT_TRUE(QFile::copy(lumora::test::fixturePath(QStringLiteral("jpeg/sony-a6000.jpg")),
                            card + QStringLiteral("/IMG_0001.JPG")));
    ASSERT_TRUE(QFile::copy(heic, card + QStringLiteral("/IMG_0002.HEIC")));
    ASSERT_TRUE(QFile::copy(movie, card + QStringLiteral("/IMG_0002.MOV")));
    NSError error;
    const QStringList pairIds = PhotosTool::importFiles(
        libraryPath, {card + QStringLiteral("/IMG_0001.CR2"), card + QStringLiteral("/IMG_0001.JPG")}, {}, &error);
    PhotosTool::ImportOptions hdr;
    hdr.mediaSubtypes = PHAssetMediaSubtypePhotoHDR;
    const QStringList liveIds = PhotosTool::importFiles(
        libraryPath, {card + QStringLiteral("/IMG_0002.HEIC"), card + QStringLiteral("/IMG_0002.MOV")}, hdr, &error);
    ASSERT_EQ(pairIds.size(), 1) << error.localizedDescription().toStdString();
    ASSERT_EQ(liveIds.size(), 1) << error.localizedDescription().toStdString();
    PHPhotoLibrary::resetSharedPhotoLibraryForTesting();
    const auto fetched = PHAsset::fetchAssetsWithLocalIdentifiers(pairIds + liveIds, nullptr);
    ASSERT_EQ(fetched->count(), 2);
    std::shared_ptr<PHAsset> pair, live;
    for (qsizetype i = 0; i < fetched->count(); ++i)
        (fetched->localIdentifierAtIndex(i) == pairIds[0] ? pair : live) = fetched->objectAtIndex(i);

    // The indexer reads the pair's resources into the metadata store.
    const auto store = AssetMetadataManager::sharedAssetMetadataManager()->phMetadataDBManager();
    ASSERT_TRUE(store);
    bool indexed = false;
    store->updateIndexForAssets({pair, live}, QStringLiteral("info-panel"), QStringLiteral("Test Indexer"),
                                [&](bool) { indexed = true; });
    ASSERT_TRUE(stepUntil([&] { return indexed; }));

    // Selected, an asset's rows come once the library has read its files; a moment more lets a
    // later load change them, as it would while a person looks.
    const auto shown = [&](const std::shared_ptr<PHAsset>& asset, const std::function<bool()>& ready) {
        select(asset);
        stepUntil([&] { return controller.currentAsset() == asset && ready(); });
        step(700);
    };
    const QString pairType = localizedString(QStringLiteral("R+J"));
    shown(pair, [&] { return value("File Type") == pairType; });
    EXPECT_EQ(value("File Type"), pairType);
    AssetMetadataManager::sharedAssetMetadataManager()->updateDatabaseForAssetEditingJPEG(pair, true);
    select(otherAsset);
    step(700);
    const QString editingType = localizedString(QStringLiteral("R+J Editing JPEG"));
    shown(pair, [&] { return value("File Type") == editingType; });
    EXPECT_EQ(value("File Type"), editingType);

    shown(live, [&] { return value("Asset Sub Type") != QStringLiteral("<none>"); });
    EXPECT_EQ(live->mediaSubtypes(), unsigned(PHAssetMediaSubtypePhotoHDR | PHAssetMediaSubtypePhotoLive));
    // The row's cell names the subtypes.
    QString subtypeText;
    for (long row = 0; row < outline.numberOfRows(); ++row) {
        auto* cell =
            dynamic_cast<MetadataOutlineDataCell*>(controller.viewForTableColumn(&outline, nullptr, outline.itemAtRow(row)));
        if (cell && cell->keyTextField()->stringValue() == localizedString(QStringLiteral("Asset Sub Type")))
            subtypeText = cell->textField()->stringValue();
    }
    EXPECT_EQ(subtypeText, QStringLiteral("%1, %2").arg(localizedString(QStringLiteral("hdrImage")),
                                                        localizedString(QStringLiteral("liveImage"))));
    EXPECT_NE(value("File Type"), localizedString(QStringLiteral("R+J")));
}

} // namespace
