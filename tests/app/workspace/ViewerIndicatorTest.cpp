// The loading plate, the download pie and the viewing count, as the loading roads and edit
// mode drive them.
#include "ViewerTestSupport.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/photos/PHAsset.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWorkspace.h"
#include "platform/foundation/NSUserDefaults.h"
#include "tests/platform/appkit/ControlClicks.h"
#include "tests/support/Fixtures.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <gtest/gtest.h>

using namespace lumora::viewer_test;

namespace {

// Calls the viewer's indicator methods directly and reads back the plate, its text and the pie
// layer, so no download takes place in the first tests. The viewing test puts a virtual clock
// under dispatch time, and the last test goes through the grid's selection and button clicks, with
// a recorder in place of the URL opener. Clock, opener and the address setting outlive a viewer,
// so the tests that change them put them back at their end. The assets made here are just paths
// under /photos; no test writes those files.
std::shared_ptr<PHAsset> fileAsset(const char* name)
{
    return PHURLAsset::assetWithURL(QUrl::fromLocalFile(QStringLiteral("/photos/%1").arg(QLatin1String(name))));
}

} // namespace

TEST(ViewerIndicators, TheLoadingPlateShowsOnlyWhenArmedAndWidensForLongerText)
{
    ViewerWindow w(NSMakeSize(900, 700), 0);
    ViewerEditViewController& viewer = *w.viewer;
    // This start comes before the arming below, so the same call with the same argument must have
    // no visible effect here and show the plate afterwards.
    viewer.startLoadingOrSaving(1);
    EXPECT_TRUE(viewer.loadingView()->isHidden()) << "not armed";
    viewer.setShowLoadingIndicator(true);
    viewer.startLoadingOrSaving(1);
    EXPECT_FALSE(viewer.loadingView()->isHidden());
    EXPECT_EQ(viewer.savingTextField()->stringValue(), localizedString(QStringLiteral("Loading Text")));
    // The first width is kept for comparison. The check relies on the localized waiting text being
    // longer than the loading text.
    const double loading = viewer.loadingViewWidth();
    viewer.startLoadingOrSaving(2);
    EXPECT_EQ(viewer.savingTextField()->stringValue(), localizedString(QStringLiteral("Waiting Text")));
    EXPECT_GT(viewer.loadingViewWidth(), loading) << "the longer text widens the plate";
    EXPECT_EQ(viewer.loadingView()->frame().size.width, viewer.loadingViewWidth());
    viewer.stopLoadingOrSaving();
    EXPECT_TRUE(viewer.loadingView()->isHidden());
    // No second arming comes between the stop and this start, so a plate that came back would mean
    // the arming had outlived the stop.
    viewer.startLoadingOrSaving(0);
    EXPECT_TRUE(viewer.loadingView()->isHidden()) << "stopping disarms it";
}

TEST(ViewerIndicators, DownloadProgressOfTheShownAssetDrawsThePieUntilDone)
{
    ViewerWindow w(NSMakeSize(900, 700), 0);
    ViewerEditViewController& viewer = *w.viewer;
    const auto asset = fileAsset("shown.jpg");
    // The asset has to be the shown one before any report arrives, because reports are matched by
    // its identifier.
    viewer.loadImageIntoViewer(asset);
    const QString id = asset->localIdentifier();
    // The two refused reports differ from an accepted one in a single respect each: here the
    // identifier is wrong and the flag true, below the identifier is right and the flag false.
    viewer.showHideDownloadingIndicatorForAssetIdentifier(QStringLiteral("another"), QStringLiteral("Starting"), 0.2, true);
    EXPECT_TRUE(viewer.loadingView()->isHidden()) << "another asset's download";
    viewer.showHideDownloadingIndicatorForAssetIdentifier(id, QStringLiteral("Starting"), 0.2, false);
    EXPECT_TRUE(viewer.loadingView()->isHidden()) << "not yet worth showing";
    viewer.showHideDownloadingIndicatorForAssetIdentifier(id, QStringLiteral("Downloading"), 0.4, true);
    EXPECT_FALSE(viewer.loadingView()->isHidden());
    EXPECT_EQ(viewer.savingTextField()->stringValue(), localizedString(QStringLiteral("Downloading Preview")));
    ASSERT_TRUE(viewer.downloadingShapeLayer());
    // Kept to compare identity: the report of 0.7 has to put another layer in place of the one
    // drawn for 0.4, so a layer taken earlier is out of date after the next report.
    const auto first = viewer.downloadingShapeLayer();
    viewer.showHideDownloadingIndicatorForAssetIdentifier(id, QStringLiteral("Downloading"), 0.7, true);
    EXPECT_NE(viewer.downloadingShapeLayer(), first) << "each report draws its slice";
    // A fraction of 1.0 ends the indicator although the flag still says true, and both the plate
    // and its layer must go.
    viewer.showHideDownloadingIndicatorForAssetIdentifier(id, QStringLiteral("Downloading"), 1.0, true);
    EXPECT_TRUE(viewer.loadingView()->isHidden());
    EXPECT_FALSE(viewer.downloadingShapeLayer());
}

TEST(ViewerIndicators, AnAssetLookedAtForMoreThanFiveSecondsCountsAsViewed)
{
    ViewerWindow w(NSMakeSize(900, 700), 0);
    ViewerEditViewController& viewer = *w.viewer;
    // The notification carries the asset twice, as its object and under the "object" key. Two
    // lists check both, by address.
    QList<const void*> viewed, carried;
    const NSObserverToken token = NSNotificationCenter::defaultCenter().addObserverForName(
        QStringLiteral("Asset Was Viewed"), nullptr, nullptr, [&](const NSNotification& n) {
            viewed << n.object;
            // The recents take the asset from here: an object is only compared.
            carried << n.userInfo.value(QStringLiteral("object")).value<NSObjectPtr>().get();
        });
    const auto image = NSCGImage::imageWithNSImage(QImage(30, 20, QImage::Format_RGB32));
    const auto a = fileAsset("a.jpg"), b = fileAsset("b.jpg"), c = fileAsset("c.jpg");
    // Installed before the first load so that the whole watch of a runs in virtual time.
    DispatchVirtualClock::install();
    viewer.loadImage(image, a, true);
    DispatchVirtualClock::advance(6 * NSEC_PER_SEC);
    // Loading the next asset closes the watch on the one before it. With a limit of five seconds,
    // a at 6 is posted, b at 3 is not, and c at 5 is not, since the limit itself does not count.
    viewer.loadImage(image, b, true); // a was looked at for six seconds
    DispatchVirtualClock::advance(3 * NSEC_PER_SEC);
    viewer.loadImage(image, c, true); // b was skipped after three
    DispatchVirtualClock::advance(5 * NSEC_PER_SEC);
    // No further load follows c, so its watch is ended by hand.
    viewer.endWatchTimer(); // exactly five: not more
    DispatchVirtualClock::uninstall();
    EXPECT_EQ(viewed, QList<const void*>{a.get()});
    EXPECT_EQ(carried, QList<const void*>{a.get()});
}

TEST(ViewerIndicators, OnlyTheUnsupportedMessageOffersItsPageAndOnlyAWebAddressOpens)
{
    const QString folder = QDir(lumora::test::testHome()).filePath(QStringLiteral("More Info"));
    QDir().mkpath(folder + QStringLiteral("/Sub folder"));
    QFile corrupt(folder + QStringLiteral("/corrupt.jpg"));
    ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
    // The name says JPEG but the content is one repeated byte, so the viewer accepts the file as
    // an image and then fails to decode it.
    corrupt.write(QByteArray(4096, '\x5a'));
    corrupt.close();
    QList<QUrl> opened;
    // Answers true and just records the address, so no browser starts. It holds a reference to the
    // local list, which is why an empty opener is set at the end of the test.
    NSWorkspace::setURLOpener([&](const QUrl& url) {
        opened << url;
        return true;
    });
    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    ViewerWindow w(NSMakeSize(900, 700), 0);
    ASSERT_TRUE(w.exposed);
    ViewerEditViewController& viewer = *w.viewer;
    const auto file = [&](const char* name) {
        return PHURLAsset::assetWithURL(QUrl::fromLocalFile(folder + QLatin1Char('/') + QLatin1String(name)));
    };
    // The file must exist while its asset is made and be gone before it is selected, so that the
    // viewer meets a listed path with nothing behind it.
    ASSERT_TRUE(writeNumberedJPEG(folder + QStringLiteral("/gone.jpg"), 5));
    w.grid->assets = {file("corrupt.jpg"), file("Sub folder"), file("gone.jpg")};
    QFile::remove(folder + QStringLiteral("/gone.jpg")); // listed, then deleted
    NSButton* button = viewer.unsupportedMoreInfoButton();
    ASSERT_TRUE(button);

    w.grid->select(0);
    ASSERT_TRUE(waitFor([&] { return !w.iconTextMessageViewHidden(); }));
    ASSERT_FALSE(button->isHidden()) << "an image we cannot show";
    saveScreenshot(w.window->contentHost(), QStringLiteral("viewer-unsupported-more-info.png"));
    clickWidget(button);
    // The setting has not been written by this test yet, so the click must open the address that
    // unsupportedMoreInfoURL() gives.
    EXPECT_EQ(opened, QList<QUrl>{ViewerEditViewController::unsupportedMoreInfoURL()});
    EXPECT_EQ(opened.value(0).scheme(), QStringLiteral("https"));

    // The address is a setting: anything but a web page is refused.
    for (const char* setting : {"file:///etc/passwd", "javascript:alert(1)", "https://", "not a url"}) {
        SCOPED_TRACE(setting);
        opened.clear();
        // The image is not selected again between clicks, so the button has to read the setting at
        // the time of the click. The four values are a file address, a script, a web scheme
        // without a host, and text without a scheme.
        defaults.setObject(QString::fromLatin1(setting), QStringLiteral("Unsupported Image Info URL"));
        clickWidget(button);
        EXPECT_TRUE(opened.isEmpty());
    }
    defaults.setObject(QStringLiteral("https://example.org/kinds"), QStringLiteral("Unsupported Image Info URL"));
    opened.clear();
    clickWidget(button);
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://example.org/kinds"))});
    // Removed so that the setting does not reach later tests.
    defaults.removeObjectForKey(QStringLiteral("Unsupported Image Info URL"));

    w.grid->select(1);
    // Waits for the text itself: the message view is already visible from the corrupt image, so
    // its visibility would not tell that the folder has been reached.
    ASSERT_TRUE(waitFor([&] { return viewer.textMessageView()->stringValue() == QStringLiteral("Sub folder"); }));
    EXPECT_TRUE(button->isHidden()) << "a folder";
    w.grid->select(2);
    ASSERT_TRUE(waitFor([&] {
        return viewer.textMessageView()->stringValue() == localizedString(QStringLiteral("unable to access file text"));
    }));
    EXPECT_TRUE(button->isHidden()) << "a file that cannot be read";
    NSWorkspace::setURLOpener({});
}
