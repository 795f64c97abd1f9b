// The loading plate, the download pie and the viewing count, as the loading roads and edit
// mode drive them.
#include "ViewerTestSupport.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/photos/PHAsset.h"

#include <QImage>
#include <gtest/gtest.h>

using namespace lumora::viewer_test;

namespace {

std::shared_ptr<PHAsset> fileAsset(const char* name)
{
    return PHURLAsset::assetWithURL(QUrl::fromLocalFile(QStringLiteral("/photos/%1").arg(QLatin1String(name))));
}

} // namespace

TEST(ViewerIndicators, TheLoadingPlateShowsOnlyWhenArmedAndWidensForLongerText)
{
    ViewerWindow w(NSMakeSize(900, 700), 0);
    ViewerEditViewController& viewer = *w.viewer;
    viewer.startLoadingOrSaving(1);
    EXPECT_TRUE(viewer.loadingView()->isHidden()) << "not armed";
    viewer.setShowLoadingIndicator(true);
    viewer.startLoadingOrSaving(1);
    EXPECT_FALSE(viewer.loadingView()->isHidden());
    EXPECT_EQ(viewer.savingTextField()->stringValue(), localizedString(QStringLiteral("Loading Text")));
    const double loading = viewer.loadingViewWidth();
    viewer.startLoadingOrSaving(2);
    EXPECT_EQ(viewer.savingTextField()->stringValue(), localizedString(QStringLiteral("Waiting Text")));
    EXPECT_GT(viewer.loadingViewWidth(), loading) << "the longer text widens the plate";
    EXPECT_EQ(viewer.loadingView()->frame().size.width, viewer.loadingViewWidth());
    viewer.stopLoadingOrSaving();
    EXPECT_TRUE(viewer.loadingView()->isHidden());
    viewer.startLoadingOrSaving(0);
    EXPECT_TRUE(viewer.loadingView()->isHidden()) << "stopping disarms it";
}

TEST(ViewerIndicators, DownloadProgressOfTheShownAssetDrawsThePieUntilDone)
{
    ViewerWindow w(NSMakeSize(900, 700), 0);
    ViewerEditViewController& viewer = *w.viewer;
    const auto asset = fileAsset("shown.jpg");
    viewer.loadImageIntoViewer(asset);
    const QString id = asset->localIdentifier();
    viewer.showHideDownloadingIndicatorForAssetIdentifier(QStringLiteral("another"), QStringLiteral("Starting"), 0.2, true);
    EXPECT_TRUE(viewer.loadingView()->isHidden()) << "another asset's download";
    viewer.showHideDownloadingIndicatorForAssetIdentifier(id, QStringLiteral("Starting"), 0.2, false);
    EXPECT_TRUE(viewer.loadingView()->isHidden()) << "not yet worth showing";
    viewer.showHideDownloadingIndicatorForAssetIdentifier(id, QStringLiteral("Downloading"), 0.4, true);
    EXPECT_FALSE(viewer.loadingView()->isHidden());
    EXPECT_EQ(viewer.savingTextField()->stringValue(), localizedString(QStringLiteral("Downloading Preview")));
    ASSERT_TRUE(viewer.downloadingShapeLayer());
    const auto first = viewer.downloadingShapeLayer();
    viewer.showHideDownloadingIndicatorForAssetIdentifier(id, QStringLiteral("Downloading"), 0.7, true);
    EXPECT_NE(viewer.downloadingShapeLayer(), first) << "each report draws its slice";
    viewer.showHideDownloadingIndicatorForAssetIdentifier(id, QStringLiteral("Downloading"), 1.0, true);
    EXPECT_TRUE(viewer.loadingView()->isHidden());
    EXPECT_FALSE(viewer.downloadingShapeLayer());
}

TEST(ViewerIndicators, AnAssetLookedAtForMoreThanFiveSecondsCountsAsViewed)
{
    ViewerWindow w(NSMakeSize(900, 700), 0);
    ViewerEditViewController& viewer = *w.viewer;
    QList<const void*> viewed, carried;
    const NSObserverToken token = NSNotificationCenter::defaultCenter().addObserverForName(
        QStringLiteral("Asset Was Viewed"), nullptr, nullptr, [&](const NSNotification& n) {
            viewed << n.object;
            // The recents take the asset from here: an object is only compared.
            carried << n.userInfo.value(QStringLiteral("object")).value<NSObjectPtr>().get();
        });
    const auto image = NSCGImage::imageWithNSImage(QImage(30, 20, QImage::Format_RGB32));
    const auto a = fileAsset("a.jpg"), b = fileAsset("b.jpg"), c = fileAsset("c.jpg");
    DispatchVirtualClock::install();
    viewer.loadImage(image, a, true);
    DispatchVirtualClock::advance(6 * NSEC_PER_SEC);
    viewer.loadImage(image, b, true); // a was looked at for six seconds
    DispatchVirtualClock::advance(3 * NSEC_PER_SEC);
    viewer.loadImage(image, c, true); // b was skipped after three
    DispatchVirtualClock::advance(5 * NSEC_PER_SEC);
    viewer.endWatchTimer(); // exactly five: not more
    DispatchVirtualClock::uninstall();
    EXPECT_EQ(viewed, QList<const void*>{a.get()});
    EXPECT_EQ(carried, QList<const void*>{a.get()});
}
