// The browsing viewer's numbers: the fit factor, the range and actual size, the double-click
// toggle, the focus click, the viewer and strip heights, and an image cleared away.
#include "ViewerTestSupport.h"

#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/workspace/AssetView.h"
#include "app/workspace/AssetScrollContainerView.h"
#include "app/workspace/AssetScrollView.h"
#include "app/workspace/AssetScrollViewController.h"
#include "app/workspace/NSCGImageView.h"
#include "platform/foundation/NSNotificationCenter.h"

#include "tests/support/Fixtures.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>

using namespace lumora::viewer_test;

namespace {

NSCGImagePtr plainImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // The colour plays no part in the zoom numbers; filling just gives the new image defined
    // pixels, which QImage does not do by itself.
    image.fill(QColor(120, 130, 140));
    return NSCGImage::imageWithNSImage(image);
}

// A file asset of that name; the file exists, as the asset reads its kind from it.
std::shared_ptr<PHAsset> stillAsset(const char* name)
{
    // One byte is enough because the picture is handed to setImage separately. The suffix of the
    // name matters: it makes the asset a still or a movie.
    const QString path = QDir(lumora::test::testHome()).filePath(QString::fromLatin1(name));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write("x");
    return PHURLAsset::assetWithURL(QUrl::fromLocalFile(path));
}

} // namespace

TEST(ZoomNumbers, FitAndRangeFollowTheImageAndTheContainer)
{
    // The fit is the smaller of the two side ratios, and small images are scaled up to it. For
    // 6000 x 4000 in 800 x 600 that is min(0.133, 0.15). The maximum is 8 unless the fit is
    // larger: 50 x 50 in 800 x 1200 fits at min(16, 24) = 16, which lifts the maximum to 16.
    const struct {
        int width, height;
        double containerWidth, containerHeight;
        double fit, max;
    } cases[] = {
        {6000, 4000, 800, 600, 800.0 / 6000.0, 8},
        {200, 100, 800, 600, 4.0, 8}, // min(800 / 200, 600 / 100)
        {100, 100, 800, 1200, 8.0, 8},
        {50, 50, 800, 1200, 16.0, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " in " << c.containerWidth << "x" << c.containerHeight);
        AssetScrollViewController controller;
        // The container gets its size before the image arrives, since the fit is worked out from
        // both.
        controller.view()->setFrame(NSMakeRect(0, 0, c.containerWidth, c.containerHeight));
        controller.viewDidLoad();
        controller.setImage(plainImage(c.width, c.height), stillAsset("still.jpg"));
        AssetScrollView* scroll = controller.scrollView();
        ASSERT_TRUE(scroll);
        EXPECT_NEAR(scroll->zoomToFitScaleFactor(), c.fit, 1e-4);
        // The fit is also the lower limit, so an image cannot be zoomed out to less than the
        // fitted size.
        EXPECT_NEAR(scroll->minMagnification(), c.fit, 1e-4);
        EXPECT_NEAR(scroll->maxMagnification(), c.max, 1e-9);
        EXPECT_NEAR(scroll->magnification(), c.fit, 1e-4);
        EXPECT_TRUE(scroll->inZoomToFit());
        // A new image opens at fit, so there is nothing to go back to, while actual size differs
        // from the fit in each case above.
        EXPECT_FALSE(controller.canZoomToFit());
        EXPECT_TRUE(controller.canZoomToActualSize());
    }
}

TEST(ZoomNumbers, ASecondStillReusesTheViewAndAMovieGetsAPlayerView)
{
    AssetScrollViewController controller;
    controller.view()->setFrame(NSMakeRect(0, 0, 800, 600));
    controller.setImage(plainImage(300, 200), stillAsset("a.jpg"));
    AssetScrollView* first = controller.scrollView();
    AssetView* firstView = controller.imageScrollContainerView()->assetView();
    EXPECT_EQ(firstView->kind(), AssetViewKind::Image);
    // A different size but the same kind: both the scroll view and the asset view inside it must
    // be the same objects as before.
    controller.setImage(plainImage(400, 300), stillAsset("b.jpg"));
    EXPECT_EQ(controller.scrollView(), first);
    EXPECT_EQ(controller.imageScrollContainerView()->assetView(), firstView);
    // The picture passed is still a plain image; only the .mp4 name differs, so the asset and not
    // the image decides which view is built.
    controller.setImage(plainImage(320, 240), stillAsset("c.mp4"));
    EXPECT_NE(controller.scrollView(), first);
    EXPECT_EQ(controller.imageScrollContainerView()->assetView()->kind(), AssetViewKind::AudioVideo);
}

TEST(ZoomNumbers, ClearingTheImageKeepsTheMagnificationFinite)
{
    AssetScrollViewController controller;
    controller.view()->setFrame(NSMakeRect(0, 0, 800, 600));
    controller.setImage(plainImage(6000, 4000), stillAsset("big.jpg"));
    // Kept for comparison after the clearing: the last fit has to survive, because a ratio taken
    // against an image of no size would not be finite.
    const double fit = controller.scrollView()->zoomToFitScaleFactor();
    controller.clearImage();
    ASSERT_TRUE(controller.scrollView());
    EXPECT_TRUE(std::isfinite(controller.scrollView()->magnification()));
    EXPECT_NEAR(controller.scrollView()->zoomToFitScaleFactor(), fit, 1e-9);
    // With no image the zoom commands are off, even though the scroll view and its magnification
    // remain.
    EXPECT_FALSE(controller.canZoomIn());
    EXPECT_FALSE(controller.canZoomToActualSize());
    // A container laid out at zero size has no fit either.
    controller.setImage(plainImage(10, 10), stillAsset("small.jpg"));
    // Shrinks the container while an image is loaded, so the other side of the ratio becomes zero
    // this time.
    controller.view()->setFrame(NSMakeRect(0, 0, 0, 0));
    EXPECT_TRUE(std::isfinite(controller.scrollView()->magnification()));
}

TEST(ZoomNumbers, DoubleClickTogglesFitAndActualSizeAndAClickAtFitAsksForFocus)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs X11 (run under xvfb-run)";
    // No column, so the viewer is the full 800 wide, and 720 less the strip's 120 leaves 600. This
    // is the 800 x 600 container of the first test, hence the same fit.
    ViewerWindow w(NSMakeSize(800, 720), 0);
    ASSERT_TRUE(w.exposed);
    w.viewer->mainImageScrollViewController()->setImage(plainImage(6000, 4000), stillAsset("big.jpg"));
    AssetScrollView* scroll = w.viewer->mainImageScrollViewController()->scrollView();
    ASSERT_TRUE(scroll);
    EXPECT_NEAR(scroll->zoomToFitScaleFactor(), 800.0 / 6000.0, 1e-4);
    EXPECT_NEAR(scroll->maxMagnification(), 8, 1e-9);
    const double scale = w.window->backingScaleFactor();
    // Actual size means one image pixel per device pixel, so a backing scale of 2 gives 0.5.
    EXPECT_DOUBLE_EQ(scroll->actualSizeScaleFactor(), 1.0 / scale);
    // Pins the literal value in a doubled run, since the check above would also hold if the
    // backing scale were wrongly reported as 1.
    if (qEnvironmentVariable("QT_SCALE_FACTOR") == QLatin1String("2")) {
        EXPECT_DOUBLE_EQ(scroll->actualSizeScaleFactor(), 0.5);
    }

    int focusClicks = 0;
    // Observes this scroll view only, so focus clicks posted for another one are not counted.
    const NSObserverToken token = NSNotificationCenter::defaultCenter().addObserverForName(
        QStringLiteral("Focus Click in Viewer Notification"), scroll, nullptr, [&](const NSNotification&) { ++focusClicks; });
    QWidget* target = w.viewer->mainImageView()->assetView();
    // The asset view is magnified inside its container, so the container's centre goes through
    // global coordinates to become a point in the asset view.
    const QPoint centre = target->mapFromGlobal(w.viewer->mainImageView()->mapToGlobal(w.viewer->mainImageView()->rect().center()));
    QTest::mouseClick(target, Qt::LeftButton, {}, centre);
    EXPECT_EQ(focusClicks, 1);

    QTest::mouseDClick(target, Qt::LeftButton, {}, centre);
    // The zoom may need several rounds of the event loop, so the state is polled instead of read
    // at once.
    ASSERT_TRUE(waitFor([&] { return scroll->inActualSize(); }, 5)) << scroll->magnification();
    EXPECT_TRUE(w.viewer->canZoomToFit());
    // Taken after the double-click because its own presses may have added to the count; only the
    // next click is judged.
    const int before = focusClicks;
    // The centre is mapped again, as zooming has changed which point of the asset view lies under
    // it.
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFromGlobal(w.viewer->mainImageView()->mapToGlobal(
                                                           w.viewer->mainImageView()->rect().center())));
    EXPECT_EQ(focusClicks, before) << "a click when zoomed in is no focus click";
    // From the menu, actual size when not at fit goes back to fit.
    w.viewer->zoomToActualSize(nullptr);
    ASSERT_TRUE(waitFor([&] { return scroll->inZoomToFit(); }, 5)) << scroll->magnification();
}

TEST(ZoomNumbers, TheViewerAndTheStripShareTheHeight)
{
    ViewerWindow w(NSMakeSize(900, 700), 100);
    ViewerEditGridViewController& split = *w.split;
    split.updateSubviewConstraints(w.grid);
    EXPECT_EQ(split.gridViewHeightConstraint(), 120);
    // The two heights share the window's 700: the strip takes its 120 and the viewer the remaining
    // 580.
    EXPECT_EQ(split.viewerHeightConstraint(), 580);
    EXPECT_EQ(w.viewer->view()->frame().size.height, 580);
    // Setting the double's field notifies nobody; the call that follows makes the split read it
    // and give the viewer all 700.
    w.grid->hide = true;
    split.filmstripSizeChanged(w.grid);
    EXPECT_EQ(split.viewerHeightConstraint(), 700);
    w.grid->hide = false;
    // The opposite case: with the viewer hidden, the strip gets the full height once the
    // constraints are updated.
    w.viewer->hideImageViewer();
    EXPECT_FALSE(w.viewer->imageViewVisible());
    split.updateSubviewConstraints(w.grid);
    EXPECT_EQ(split.gridViewHeightConstraint(), 700);
    EXPECT_EQ(split.viewerHeightConstraint(), 0);
}

TEST(ZoomNumbers, AnImageViewFillsOrFits)
{
    NSCGImageView view(NSMakeRect(0, 0, 200, 100));
    view.setNsCGImage(plainImage(100, 100));
    // The square already has the view's height, so it keeps its size and is centred: (200 - 100) /
    // 2 = 50 on each side.
    EXPECT_EQ(view.imageRect(), NSMakeRect(50, 0, 100, 100));
    view.awakeFromNib(); // fills: a square in a wide view takes the height
    EXPECT_EQ(view.imageRect(), NSMakeRect(50, 0, 100, 100));
    view.setNsCGImage(plainImage(400, 100));
    // The width limits here: 400 is halved to 200, the height becomes 50, and (100 - 50) / 2 = 25
    // is left above and below.
    EXPECT_EQ(view.imageRect(), NSMakeRect(0, 25, 200, 50));
    // Reuse has to drop the image, after which the rectangle is empty and not the last one
    // computed.
    view.prepareForReuse();
    EXPECT_EQ(view.imageRect(), NSRect());
}
