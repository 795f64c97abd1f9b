// Library photos in the viewer, from a stand-in library made by its own tool: the preview,
// then the full-size image; a cached full-size image at once; the viewing count.
#include "ViewerTestSupport.h"

#include "LumoraExtension/library/PhotoLibraryCache.h"
#include "LumoraExtension/library/ThumbnailCache.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/tool/PhotosTool.h"
#include "tests/support/Fixtures.h"

#include <QDir>
#include <QGuiApplication>
#include <gtest/gtest.h>

using namespace lumora::viewer_test;

// Both tests write a photo library to disk, point the shared PHPhotoLibrary at it and load its
// assets into a viewer, where shownNumber reads the picture back. The path has to be set before
// the shared library is reset, both at the start and when the test puts things back. The first
// test follows a photo into ThumbnailCache and back out of it; the second slows the simulated
// network so that the states during a download can be seen. Either one skips unless Qt runs on
// xcb.
TEST(ViewerLibrary, APhotoShowsItsPreviewThenItsFullSizeWhichIsReusedAndCountsAsViewed)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "the viewer is checked on X11 (run under xvfb-run)";
    const QString home = lumora::test::testHome();
    const QString library = QDir(home).filePath(QStringLiteral("Viewer Library.photoslibrary"));
    QStringList files;
    // The numbers are drawn into the pictures, which lets the test tell from the screen which
    // photo is shown.
    for (int n : {42, 43}) {
        files << QDir(home).filePath(QStringLiteral("library-%1.jpg").arg(n));
        ASSERT_TRUE(writeNumberedJPEG(files.last(), n));
    }
    NSError error;
    ASSERT_TRUE(PhotosTool::createLibrary(library, &error)) << error.localizedDescription().toStdString();
    const QStringList ids = PhotosTool::importFiles(library, files, {}, &error);
    // The identifiers are used in file order from here on: ids[0] stands for the photo numbered
    // 42, and the fetch is expected to keep that order.
    ASSERT_EQ(ids.size(), 2) << error.localizedDescription().toStdString();
    PHPhotoLibrary::setLibraryPath(library);
    PHPhotoLibrary::resetSharedPhotoLibraryForTesting();
    const auto fetched = PHAsset::fetchAssetsWithLocalIdentifiers(ids, nullptr);
    ASSERT_TRUE(fetched && fetched->count() == 2);
    const auto first = fetched->objectAtIndex(0), second = fetched->objectAtIndex(1);

    ViewerWindow w;
    ASSERT_TRUE(w.exposed);
    QStringList viewed, fullSizeLoaded;
    QList<NSObserverToken> tokens;
    // The callbacks write to the lists by reference, so the lists are declared before the tokens
    // and outlive them.
    tokens << NSNotificationCenter::defaultCenter().addObserverForName(
        QStringLiteral("Asset Was Viewed"), nullptr, nullptr,
        [&](const NSNotification& n) { viewed << n.userInfo.value(QStringLiteral("Asset")).toString(); });
    tokens << NSNotificationCenter::defaultCenter().addObserverForName(
        QStringLiteral("Full Size Preview Loaded Notification"), nullptr, nullptr,
        [&](const NSNotification& n) {
            // The library posts it too, for its own loads; the viewer's names the asset.
            if (n.userInfo.contains(QStringLiteral("Asset")))
                fullSizeLoaded << n.userInfo.value(QStringLiteral("Asset")).toString();
        });
    ThumbnailCache& cache = ThumbnailCache::sharedThumbnailCache();
    // The entry for size 10000 is the one whose arrival marks the end of the full-size fetch.
    const QString fullKey = ThumbnailCache::thumbnailCacheKeyForAsset(first, 10000);

    w.viewer->loadImageIntoViewer(first);
    // The preview can already read as 42, so this wait does not show that the full size has come.
    // The wait on the cache entry does, and the return to this photo further down depends on it.
    ASSERT_TRUE(waitFor([&] { return shownNumber(*w.viewer) == 42; }, 20));
    ASSERT_TRUE(waitFor([&] { return cache.objectForKey(fullKey) != nullptr; }, 20)) << "the full-size fetch";
    EXPECT_TRUE(w.iconTextMessageViewHidden());

    // Away and back: the cached full-size image is shown before anything is fetched.
    w.viewer->loadImageIntoViewer(second);
    ASSERT_TRUE(waitFor([&] { return shownNumber(*w.viewer) == 43; }, 20));
    DispatchVirtualClock::install();
    // Emptied because the loads above may have added names already; what is in the list afterwards
    // comes from the next load.
    fullSizeLoaded.clear();
    w.viewer->loadImageIntoViewer(first);
    // No waitFor stands between the load and these two checks, so the picture and the notification
    // must both come from within the call.
    EXPECT_EQ(shownNumber(*w.viewer), 42) << "at once, from the cache";
    EXPECT_EQ(fullSizeLoaded, QStringList{ids[0]});
    // Six seconds lies above the five that a viewing needs, and the virtual clock passes them
    // without a real wait.
    DispatchVirtualClock::advance(6 * NSEC_PER_SEC); // a six-second look
    // Real time is restored before the next load, whose outcome is awaited with waitFor.
    DispatchVirtualClock::uninstall();
    w.viewer->loadImageIntoViewer(second); // its full size ends the first one's count
    ASSERT_TRUE(waitFor([&] { return !viewed.isEmpty(); }, 20));
    EXPECT_EQ(viewed, QStringList{ids[0]}) << "the second photo was only glanced at";
    PHPhotoLibrary::setLibraryPath(QString());
    PHPhotoLibrary::resetSharedPhotoLibraryForTesting();
}

// Runs the same import twice, once with a download that completes and once with one that breaks
// off, and first waits for the pie in both.
TEST(ViewerLibrary, ANotDownloadedOriginalShowsTheDownloadPieUntilItArrivesOrAlertsWhenItFails)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "the viewer is checked on X11 (run under xvfb-run)";
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the download fails" : "the download arrives");
        const QString home = lumora::test::testHome();
        // The bool becomes 0 or 1 in the names, so the second pass gets a library and a source
        // file of its own.
        const QString library = QDir(home).filePath(QStringLiteral("Cloud Library %1.photoslibrary").arg(fails));
        const QString file = QDir(home).filePath(QStringLiteral("cloud-57-%1.jpg").arg(fails));
        ASSERT_TRUE(writeNumberedJPEG(file, 57));
        NSError error;
        ASSERT_TRUE(PhotosTool::createLibrary(library, &error));
        PhotosTool::ImportOptions options;
        // Imports the asset with its original marked as not on disk, so that showing it has to go
        // through the simulated network set up below.
        options.notDownloaded = true;
        const QStringList ids = PhotosTool::importFiles(library, {file}, options, &error);
        ASSERT_EQ(ids.size(), 1) << error.localizedDescription().toStdString();
        PHPhotoLibrary::setLibraryPath(library);
        PHPhotoLibrary::resetSharedPhotoLibraryForTesting();
        PHNetworkSimulation slow;
        slow.progressSteps = 30;
        slow.stepDelayMilliseconds = 80; // 2.4 s: long enough for the indicator to be worth showing
        // The failing pass breaks off after step 20, about 20 × 80 ms = 1.6 s in, which leaves
        // time for the pie to appear first.
        if (fails)
            slow.failAfterStep = 20;
        PHPhotoLibrary::setNetworkSimulation(slow);
        const auto fetched = PHAsset::fetchAssetsWithLocalIdentifiers(ids, nullptr);
        ASSERT_TRUE(fetched && fetched->count() == 1);

        ViewerWindow w;
        ASSERT_TRUE(w.exposed);
        w.viewer->loadImageIntoViewer(fetched->objectAtIndex(0));
        // Both conditions are needed: the plate also serves for plain loading and saving texts,
        // and the layer is what makes it a download.
        ASSERT_TRUE(waitFor([&] { return !w.viewer->loadingView()->isHidden() && w.viewer->downloadingShapeLayer(); }, 20))
            << "the pie while the original downloads";
        if (fails) {
            // The alert lands in the test window's shell, which keeps its text in a list instead
            // of waiting for an answer.
            ASSERT_TRUE(waitFor([&] { return !w.shell.alerts.isEmpty(); }, 30));
            EXPECT_TRUE(w.shell.alerts.first().contains(QStringLiteral("The network connection was lost.")))
                << w.shell.alerts.first().toStdString();
        } else {
            // The number alone could come from a preview while the download still runs. The plate
            // was seen visible above, so its being hidden now marks the end.
            ASSERT_TRUE(waitFor([&] { return shownNumber(*w.viewer) == 57 && w.viewer->loadingView()->isHidden(); }, 30));
            EXPECT_FALSE(w.viewer->downloadingShapeLayer()) << "gone at 1";
            EXPECT_TRUE(w.shell.alerts.isEmpty());
        }
        // Put back inside the loop, so that the second pass and later tests do not inherit this
        // pass's network or library.
        PHPhotoLibrary::setNetworkSimulation({});
        PHPhotoLibrary::setLibraryPath(QString());
        PHPhotoLibrary::resetSharedPhotoLibraryForTesting();
    }
}
