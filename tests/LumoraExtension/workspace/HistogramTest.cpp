#include "LumoraExtension/model/CurvesAdjustment.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/render/RendererDefaults.h"
#include "LumoraExtension/render/macOSRenderer.h"
#include "LumoraExtension/workspace/ClipIndicatorView.h"
#include "LumoraExtension/workspace/EditController.h"
#include "LumoraExtension/workspace/HistogramUIController.h"
#include "LumoraExtension/workspace/HistogramView.h"
#include "LumoraExtension/workspace/ThemeDrawing.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSLayoutConstraint.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSWindow.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/display/CAShapeLayer.h"
#include "platform/display/CGLContext.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/imageio/CGImageDestination.h"
#include "ImageViewTestSupport.h"
#include "WorkspaceTestSupport.h"
#include "LumoraExtension/panels/PanelColumnToolServices.h"
#include "tests/support/Fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace {

const QString kNewRenderedImage = QStringLiteral("New Rendered Image For Viewer");

bool pumpUntil(const std::function<bool()>& done, int milliseconds = 20000)
{
    return lumora::workspace_test::waitFor(done, milliseconds / 1000.0);
}

void pumpFor(int milliseconds)
{
    pumpUntil([] { return false; }, milliseconds);
}

std::vector<quint64> counts(const QByteArray& data)
{
    std::vector<quint64> out(std::size_t(data.size()) / sizeof(quint64));
    if (!out.empty())
        std::memcpy(out.data(), data.constData(), out.size() * sizeof(quint64));
    return out;
}

QByteArray bytes(const std::vector<quint64>& values)
{
    return QByteArray(reinterpret_cast<const char*>(values.data()), qsizetype(values.size() * sizeof(quint64)));
}

/// A histogram view with a chosen backing scale, counting its layer's redraws.
class ScaledHistogramView : public HistogramView {
public:
    using HistogramView::HistogramView;
    void updateLayer() override
    {
        ++layerUpdates;
        HistogramView::updateLayer();
    }
    double scale = 1;
    int layerUpdates = 0;

protected:
    double backingScaleFactor() const override { return scale; }
};

/// A 512 × 256 photo in Display P3 (the renderer's output space, so levels come back as
/// written): four grey stripes and optionally a patch. Its long side is already the
/// measured one, so the rendition holds exactly the written values.
struct Photo {
    static constexpr int kWidth = 512, kHeight = 256;
    QImage image{kWidth, kHeight, QImage::Format_RGBA8888};
    Photo(QRgb patch, bool withPatch)
    {
        const int greys[4] = {32, 96, 160, 224};
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const int g = greys[x / 128];
                image.setPixel(x, y, qRgb(g, g, g));
            }
        if (withPatch)
            for (int y = 50; y < 82; ++y)
                for (int x = 300; x < 364; ++x)
                    image.setPixel(x, y, patch);
    }
    /// The counts the renderer should give: red, green, blue, luminance.
    std::array<std::vector<quint64>, 4> expected() const
    {
        std::array<std::vector<quint64>, 4> c;
        for (auto& channel : c)
            channel.assign(256, 0);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const QRgb p = image.pixel(x, y);
                ++c[0][qRed(p)];
                ++c[1][qGreen(p)];
                ++c[2][qBlue(p)];
                ++c[3][(114 * qBlue(p) + 587 * qGreen(p) + 299 * qRed(p)) / 1000];
            }
        return c;
    }
    QUrl write(const QString& path) const
    {
        const QUrl url = QUrl::fromLocalFile(path);
        const CGImageDestinationRef destination = CGImageDestinationCreateWithURL(url, QStringLiteral("public.png"), 1, {});
        CGImageDestinationAddImage(destination,
                                   CGImageCreateWithQImage(image, CGColorSpaceCreateWithName(kCGColorSpaceDisplayP3)), {});
        EXPECT_TRUE(CGImageDestinationFinalize(destination));
        return url;
    }
};

// (1.0, 0.3, 0.3) in Display P3, 0.3 of 255 being 76.5 written as 77.
const QRgb kP3Patch = qRgb(255, 77, 77);
const QRgb kWhite = qRgb(255, 255, 255);

class HistogramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs X11 (run under xvfb-run)";
        window = new NSWindow(NSMakeRect(100, 100, 320, 220));
        window->setContentView(new NSView(NSMakeRect(0, 0, 320, 220)));
        window->makeKeyAndOrderFront(nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    void TearDown() override
    {
        delete window;
        NSUserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("TopmostChannel"));
    }

    RendererPtr rendererFor(const Photo& photo, EditModelPtr& model)
    {
        const QUrl url = photo.write(dir.filePath(QStringLiteral("photo%1.png").arg(++files)));
        model = std::make_shared<EditModel>(url);
        CGLContextRef gl;
        const auto format = std::make_shared<CGLPixelFormat>();
        CGLCreateContext(format, nullptr, &gl);
        return std::make_shared<macOSRenderer>(model, url, gl, format, QVariantMap(), QByteArray(), QString(), false,
                                               false);
    }

    /// A 260 × 120 view in the window, measuring `renderer`'s image of `model`.
    ScaledHistogramView* measuredView(const RendererPtr& renderer, const EditModelPtr& model, double scale = 1)
    {
        auto* view = new ScaledHistogramView(NSMakeRect(20, 20, 260, 120));
        view->scale = scale;
        window->contentView()->addSubview(view);
        view->awakeFromNib();
        view->setDisclosed(true);
        view->setEditModel(model);
        view->setRenderer(renderer);
        EXPECT_TRUE(pumpUntil([view] { return view->hasHistogramData(); })) << "no histogram came";
        return view;
    }

    /// The layer's bitmap after a redraw, read y-up.
    static QImage bars(HistogramView* view)
    {
        view->updateLayer();
        return CGImageCopyQImage(view->layer()->contents()).convertToFormat(QImage::Format_ARGB32);
    }
    /// The height of the bar in bitmap column x, and the colour at its top.
    static int barHeight(const QImage& image, int x, QColor* top = nullptr)
    {
        const QColor background = themeColor(QStringLiteral("Histogram Background Curve Color"));
        int h = 0;
        for (int y = image.height() - 1; y >= 0; --y) {
            const QColor c = image.pixelColor(x, y);
            if (c.rgb() == background.rgb() || c.alpha() == 0)
                break;
            if (top)
                *top = c;
            ++h;
        }
        return h;
    }

    QTemporaryDir dir;
    int files = 0;
    NSWindow* window = nullptr;
};

TEST_F(HistogramTest, CountsEqualTheImagesOwnAndBarsHaveTheirHeights)
{
    const Photo photo(kP3Patch, true);
    EditModelPtr model;
    const RendererPtr renderer = rendererFor(photo, model);
    ASSERT_TRUE(renderer);
    for (const double scale : {1.0, 2.0}) {
        ScaledHistogramView* view = measuredView(renderer, model, scale);
        EXPECT_TRUE(view->lastHistogramRequestSucceeded());
        EXPECT_EQ(view->bucketCount(), 256u);
        EXPECT_EQ(view->pixelCount(), 512 * 256);
        const auto expected = photo.expected();
        EXPECT_EQ(counts(view->redHistogramData()), expected[0]);
        EXPECT_EQ(counts(view->greenHistogramData()), expected[1]);
        EXPECT_EQ(counts(view->blueHistogramData()), expected[2]);
        EXPECT_EQ(counts(view->lumaHistogramData()), expected[3]);

        // One red bar per bucket, s pixels wide, trunc(120 / 150 × 4000 × count / P) × s high,
        // capped below the view's top.
        view->setOnlyDrawTopmostChannel(true);
        view->setTopmostChannel(1);
        const QImage image = bars(view);
        ASSERT_EQ(image.size(), QSize(int(260 * scale), int(120 * scale)));
        const int s = int(scale);
        for (const int bucket : {32, 77, 96, 255, 100}) {
            const double count = double(expected[0][std::size_t(bucket)]);
            const double full = std::trunc(120.0 / 150 * 4000 * count / (512 * 256)) * s;
            const int want = count > 0 ? int(std::min(std::max(full, double(s)), (118.0 - 0) * s - 2)) : 0;
            for (int column = 0; column < s; ++column)
                EXPECT_EQ(barHeight(image, bucket * s + s + column), want)
                    << "bucket " << bucket << " at scale " << scale;
        }
        // Nothing left of the first bucket.
        EXPECT_EQ(barHeight(image, 0), 0);
        saveScreenshot(view->grab().toImage(), QStringLiteral("histogram-red-%1x.png").arg(s));
        delete view;
    }
}

TEST_F(HistogramTest, ChannelsDrawInTopmostOrderAndLuminanceIsLeftOutForTen)
{
    const Photo photo(kP3Patch, true);
    EditModelPtr model;
    const RendererPtr renderer = rendererFor(photo, model);
    ScaledHistogramView* view = measuredView(renderer, model);
    const QString colours[4] = {QStringLiteral("Luminance Channel Color"), QStringLiteral("Red Channel Color"),
                                QStringLiteral("Green Channel Color"), QStringLiteral("Blue Channel Color")};
    // At a grey level every channel has the same bar: the topmost one shows.
    for (const int top : {0, 1, 2, 3}) {
        view->setTopmostChannel(top);
        QColor shown;
        barHeight(bars(view), 96 + 1, &shown);
        EXPECT_EQ(shown.rgb(), themeColor(colours[top]).rgb()) << "topmost " << top;
    }
    view->setTopmostChannel(10);
    QColor shown;
    const QImage without = bars(view);
    barHeight(without, 96 + 1, &shown);
    EXPECT_EQ(shown.rgb(), themeColor(colours[3]).rgb());
    // Bucket 130 holds only the patch's luminance.
    EXPECT_EQ(barHeight(without, 130 + 1), 0);
    view->setTopmostChannel(0);
    EXPECT_GT(barHeight(bars(view), 130 + 1), 0);
}

TEST_F(HistogramTest, ClipIndicatorsLightForTheChannelsThatReachTheTop)
{
    struct Case {
        const char* name;
        QRgb patch;
        bool withPatch;
        std::array<bool, 4> lit; // luminance, red, green, blue
    };
    const Case cases[] = {{"greys", 0, false, {false, false, false, false}},
                          {"P3 patch", kP3Patch, true, {true, true, false, false}},
                          {"white", kWhite, true, {true, true, true, true}}};
    for (const Case& c : cases) {
        const Photo photo(c.patch, c.withPatch);
        EditModelPtr model;
        ScaledHistogramView* view = measuredView(rendererFor(photo, model), model);
        std::array<ClipIndicatorView*, 4> indicators{};
        for (auto& indicator : indicators) {
            indicator = new ClipIndicatorView(NSMakeRect(0, 0, 14, 14));
            window->contentView()->addSubview(indicator);
            indicator->awakeFromNib();
        }
        view->setClipIndicators(indicators[0], indicators[1], indicators[2], indicators[3]);
        bars(view);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(indicators[std::size_t(i)]->clipped(), c.lit[std::size_t(i)]) << c.name << " channel " << i;
        // With one channel drawn only it is tested.
        view->setOnlyDrawTopmostChannel(true);
        view->setTopmostChannel(2);
        bars(view);
        EXPECT_FALSE(indicators[1]->clipped()) << c.name;
        EXPECT_EQ(indicators[2]->clipped(), c.lit[2]) << c.name;
        delete view;
        for (auto* indicator : indicators)
            delete indicator;
    }
}

TEST_F(HistogramTest, TheCurvesInputIsMeasuredAgainOnlyWhenSomethingBeforeTheCurvesKnotsChanged)
{
    // A knot moved changes nothing of the image the curves take: a new viewer image then
    // asks for no new measurement. Their mode, another setting or another edit does.
    const Photo photo(kP3Patch, true);
    EditModelPtr model;
    const RendererPtr renderer = rendererFor(photo, model);
    const auto curves = std::make_shared<CurvesAdjustment>();
    model->setAdjustments({curves});
    auto* view = new ScaledHistogramView(NSMakeRect(20, 20, 260, 120));
    window->contentView()->addSubview(view);
    view->awakeFromNib();
    view->setWhichHistogramImage(1);
    view->setDisclosed(true);
    view->setEditModel(model);
    view->setRenderer(renderer);
    const auto newImage = [&] {
        const int before = view->histogramRequestCount();
        NSNotificationCenter::defaultCenter().postNotificationName(kNewRenderedImage, window);
        pumpFor(300);
        return view->histogramRequestCount() - before;
    };
    // Given its renderer, the view measured once already.
    ASSERT_TRUE(pumpUntil([view] { return view->hasHistogramData(); })) << "no histogram came";
    pumpFor(100);
    ASSERT_TRUE(view->lastHistogramRequestSucceeded());
    EXPECT_EQ(newImage(), 0) << "the same edit";
    CurvePointArray knots = LevelsCurvesAdjustment::defaultCurve();
    for (const double y : {0.6, 0.7}) {
        knots.insert(2, CurvePoint::curvePointWithPoint({0.5, y}, false));
        curves->replaceCurvePointArray(knots, 0);
        knots.removeAt(2);
        EXPECT_EQ(newImage(), 0) << "a knot at " << y;
    }
    curves->setGammaCorrected(!curves->gammaCorrected());
    EXPECT_EQ(newImage(), 1) << "the curves' mode";
    view->setLinearHistogramData(!view->linearHistogramData());
    EXPECT_EQ(newImage(), 1) << "linear data";
    model->setTiffOrientation(6);
    EXPECT_EQ(newImage(), 1) << "another orientation";
    // Any other measurement leaves the next viewer image to measure again.
    view->requestHistogramWithCompletion(nullptr);
    pumpFor(300);
    EXPECT_EQ(newImage(), 1) << "after a request of the panel's own";
    view->setParent(nullptr);
    delete view;
}

TEST_F(HistogramTest, BadAnswersKeepOrDrawNothing)
{
    const Photo photo(kP3Patch, true);
    EditModelPtr model;
    ScaledHistogramView* view = measuredView(rendererFor(photo, model), model);
    const QByteArray before = view->redHistogramData();
    pumpFor(100);
    const QImage shown = view->grab().toImage();

    // A renderer of a file that is not there. A new viewer image of this window measures
    // through it: the request fails, the data stays, and the view redraws the bars it has.
    const QUrl missing = QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.png")));
    CGLContextRef gl;
    const auto format = std::make_shared<CGLPixelFormat>();
    CGLCreateContext(format, nullptr, &gl);
    const auto broken = std::make_shared<macOSRenderer>(std::make_shared<EditModel>(missing), missing, gl, format,
                                                        QVariantMap(), QByteArray(), QString(), false, false);
    view->setRenderer(broken);
    ASSERT_TRUE(pumpUntil([&] { return !view->lastHistogramRequestSucceeded(); }));
    pumpFor(100);
    view->layerUpdates = 0;
    pumpFor(100);
    ASSERT_EQ(view->layerUpdates, 0) << "the view redraws on its own";
    const int requests = view->histogramRequestCount();
    NSNotificationCenter::defaultCenter().postNotificationName(kNewRenderedImage, window);
    EXPECT_EQ(view->histogramRequestCount(), requests + 1);
    EXPECT_TRUE(pumpUntil([&] { return view->layerUpdates > 0; }, 3000)) << "no redraw after the failure";
    EXPECT_FALSE(view->lastHistogramRequestSucceeded());
    EXPECT_EQ(view->redHistogramData(), before);
    EXPECT_EQ(view->grab().toImage(), shown);

    // No renderer: NO at once.
    bool answered = false, success = true;
    view->setRenderer(nullptr);
    view->requestHistogramWithCompletion([&](bool ok) {
        success = ok;
        answered = true;
    });
    EXPECT_TRUE(answered);
    EXPECT_FALSE(success);

    // A measurement of no pixels: no bars (rather than bars of infinite height).
    std::vector<quint64> some(256, 0);
    some[100] = 5;
    view->storeHistogram(bytes(some), bytes(some), bytes(some), bytes(some), 0);
    const QImage image = bars(view);
    for (int x = 0; x < image.width(); ++x)
        ASSERT_EQ(barHeight(image, x), 0) << "column " << x;
}

TEST_F(HistogramTest, BlackAndWhitePoints)
{
    NSUserDefaults& shared = NSUserDefaults::sharedSuite(kLumoraSharedDefaultsSuite);
    shared.setFloat(0.001f, QStringLiteral("Auto Clip Black"));
    shared.setFloat(0.001f, QStringLiteral("Auto Clip White"));
    HistogramView view(NSMakeRect(0, 0, 260, 120));
    struct Case {
        const char* name;
        std::vector<std::pair<int, quint64>> buckets; // the rest of 100000 pixels in bucket 128
        double black, white;
    };
    // Tb = Tw = trunc(100000 × (0.001 / 100 + 0.00001)) = 2.
    const Case cases[] = {
        {"two pixels below the first heavy bucket", {{10, 2}, {20, 5}}, 19, 129},
        {"three at the bottom", {{10, 3}}, 9, 129},
        {"everything in bucket 0", {{0, 100000}}, 0, 1},
        {"white clipped", {{250, 1}, {255, 3}}, 127, 255},
        {"a tail at the top", {{240, 3}}, 127, 241},
    };
    for (const Case& c : cases) {
        std::vector<quint64> channel(256, 0);
        quint64 rest = 100000;
        for (const auto& [bucket, count] : c.buckets) {
            channel[std::size_t(bucket)] += count;
            rest -= count;
        }
        channel[128] += rest;
        view.storeHistogram(bytes(channel), bytes(channel), bytes(channel), bytes(channel), 100000);
        std::array<CGPoint, 4> points;
        view.calculateMinMaxWithBucketCount(256, 1);
        view.histogramMinMax(points, false);
        for (const CGPoint& p : points) {
            EXPECT_EQ(p.x, c.black) << c.name;
            EXPECT_EQ(p.y, c.white) << c.name;
        }
    }
}

TEST(HistogramSizeTest, TheLongSideBecomes512)
{
    const struct {
        CGSize image, measured;
    } cases[] = {{{6000, 4000}, {512, 4000.0 / 6000 * 512}},
                 {{4000, 6000}, {4000.0 / 6000 * 512, 512}},
                 {{1000, 1000}, {512, 512}},
                 {{0, 0}, {0, 0}}};
    for (const auto& c : cases) {
        const CGSize size = HistogramView::histogramSizeForImageSize(c.image);
        EXPECT_DOUBLE_EQ(size.width, c.measured.width);
        EXPECT_DOUBLE_EQ(size.height, c.measured.height);
    }
    EXPECT_NEAR(HistogramView::histogramSizeForImageSize({6000, 4000}).height, 341.33, 0.01);
}

TEST_F(HistogramTest, RenderNotificationsOfOtherWindowsAndWindowlessViews)
{
    const Photo photo(0, false);
    EditModelPtr model;
    const RendererPtr renderer = rendererFor(photo, model);
    ScaledHistogramView* view = measuredView(renderer, model);
    int firstDrawn = 0;
    const NSObserverToken token = NSNotificationCenter::defaultCenter().addObserverForName(
        QStringLiteral("First Output Histogram Drawn Notification"), window, nullptr,
        [&](const NSNotification&) { ++firstDrawn; });
    view->display();
    bars(view);
    pumpFor(50);
    EXPECT_EQ(firstDrawn, 1);

    NSWindow other(NSMakeRect(500, 100, 100, 100));
    const int before = view->histogramRequestCount();
    NSNotificationCenter::defaultCenter().postNotificationName(kNewRenderedImage, &other);
    pumpFor(300);
    EXPECT_EQ(view->histogramRequestCount(), before);
    NSNotificationCenter::defaultCenter().postNotificationName(kNewRenderedImage, window);
    EXPECT_EQ(view->histogramRequestCount(), before + 1);

    // A view without a window: every render of every window waits in one retry.
    ScaledHistogramView windowless(NSMakeRect(0, 0, 260, 120));
    windowless.awakeFromNib();
    windowless.setDisclosed(true);
    windowless.setEditModel(model);
    windowless.setRenderer(renderer);
    const int start = windowless.histogramRequestCount();
    for (int i = 0; i < 5; ++i)
        NSNotificationCenter::defaultCenter().postNotificationName(kNewRenderedImage, i % 2 ? &other : window);
    EXPECT_TRUE(windowless.retryPending());
    pumpFor(700);
    EXPECT_TRUE(windowless.retryPending());
    EXPECT_EQ(windowless.histogramRequestCount(), start);
    // In the window of the latest render, the retry measures once and stops. The retry comes
    // on its own timer, which a busy machine runs late: it is waited for, then given the time
    // of more retries to show that none follows.
    window->contentView()->addSubview(&windowless);
    EXPECT_TRUE(pumpUntil([&] { return windowless.histogramRequestCount() > start; }));
    pumpFor(600);
    EXPECT_EQ(windowless.histogramRequestCount(), start + 1);
    EXPECT_FALSE(windowless.retryPending());
    windowless.setParent(nullptr);
    delete view;
}

// ---- The panel ----

class PanelDouble : public PanelColumnToolServices {
public:
    void removeOverlay() override {}
    void _setupDisclosureTriangle(NSButton*, bool open, bool) override { states.append(open); }
    const void* columnNotificationObject() const override { return this; }
    QList<bool> states;
};

class HistogramPanelTest : public HistogramTest {
protected:
    void SetUp() override
    {
        HistogramTest::SetUp();
        if (IsSkipped())
            return;
        panel = std::make_shared<HistogramUIController>();
        panel->adjustmentUIController = &column;
        panel->setEditController(&editController);
        panel->buildViews(window->contentView(), CGPointMake(10, 40), 300);
        window->contentView()->layoutSubtreeIfNeeded();
        pumpFor(50);
    }
    void TearDown() override
    {
        panel.reset();
        HistogramTest::TearDown();
    }
    void click(NSView* view)
    {
        // Apart enough that no two clicks make a double click.
        const int apart = QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50;
        QTest::mouseClick(view, Qt::LeftButton, {},
                          QPoint(int(view->bounds().size.width / 2), int(view->bounds().size.height / 2)), apart);
        pumpFor(20);
    }

    /// The disclosure triangle as a click sends it (the control's own tracking waits for
    /// a release the test's synthetic press would never get).
    void disclose()
    {
        panel->histogramDisclosureButton->performClick(nullptr);
        pumpFor(20);
    }

    PanelDouble column;
    EditController editController;
    std::shared_ptr<HistogramUIController> panel;
};

TEST_F(HistogramPanelTest, IndicatorClicksSwitchOneChannelsClippedPixelDisplay)
{
    int overlaysChanged = 0;
    const NSObserverToken token = NSNotificationCenter::defaultCenter().addObserverForName(
        QStringLiteral("Overlays Changed Notification"), window, nullptr, [&](const NSNotification&) { ++overlaysChanged; });
    click(panel->redClipIndicator);
    EXPECT_TRUE(editController.hotPixelsEnabled());
    EXPECT_EQ(editController.hotPixelsMultichannelMode(), 3);
    EXPECT_TRUE(panel->hotPixelsEnabledForChannel(1));
    EXPECT_GT(overlaysChanged, 0);
    EXPECT_EQ(panel->redClipIndicator->shapeLayer()->lineWidth(), 2.0);
    click(panel->redClipIndicator);
    EXPECT_FALSE(editController.hotPixelsEnabled());
    EXPECT_EQ(editController.hotPixelsMultichannelMode(), 3);
    EXPECT_EQ(panel->redClipIndicator->shapeLayer()->lineWidth(), 1.0);
    click(panel->redClipIndicator);
    click(panel->greenClipIndicator);
    EXPECT_FALSE(panel->hotPixelsEnabledForChannel(1));
    EXPECT_TRUE(panel->hotPixelsEnabledForChannel(2));
    EXPECT_EQ(editController.hotPixelsMultichannelMode(), 4);

    // Another window's "turn off" leaves the flags; this window's clears them.
    NSWindow other(NSMakeRect(500, 100, 100, 100));
    NSNotificationCenter::defaultCenter().postNotificationName(QStringLiteral("Turn Off Overlays Notification"), &other);
    EXPECT_TRUE(panel->hotPixelsEnabledForChannel(2));
    NSNotificationCenter::defaultCenter().postNotificationName(QStringLiteral("Turn Off Overlays Notification"), window);
    EXPECT_FALSE(panel->hotPixelsEnabledForChannel(2));
    EXPECT_EQ(editController.hotPixelsMultichannelMode(), 0);

    // Collapsed, the indicators do nothing.
    disclose();
    click(panel->blueClipIndicator);
    EXPECT_FALSE(panel->hotPixelsEnabledForChannel(3));
}

TEST_F(HistogramPanelTest, DisclosureCollapsesTo29AndBack)
{
    const auto height = panel->histogramBoxHeight.lock();
    ASSERT_TRUE(height);
    const double full = height->constant();
    disclose();
    EXPECT_TRUE(pumpUntil([&] { return height->constant() == 29.0; }, 2000));
    EXPECT_FALSE(panel->histogramDisclosed());
    EXPECT_FALSE(panel->histogramView->disclosed());
    EXPECT_TRUE(panel->popup()->isHidden());
    EXPECT_FALSE(panel->redClipIndicator->indicatorVisible());
    disclose();
    EXPECT_TRUE(pumpUntil([&] { return height->constant() == full; }, 2000));
    EXPECT_TRUE(panel->histogramView->disclosed());
    EXPECT_EQ(column.states, (QList<bool>{false, true}));
}

TEST_F(HistogramPanelTest, TheStoredTopmostChannelIsClampedAndTheMenuPreviews)
{
    for (const auto& [stored, channel] : {std::pair<qint64, qint32>{7, 3}, {-2, 0}, {2, 2}}) {
        NSUserDefaults::standardUserDefaults().setInteger(stored, QStringLiteral("TopmostChannel"));
        panel->setupControls();
        EXPECT_EQ(panel->histogramView->topmostChannel(), channel) << stored;
        EXPECT_EQ(panel->popup()->selectedItem()->tag(), channel) << stored;
    }
    NSMenu* menu = panel->popup()->menu().get();
    panel->menuWillOpen(menu);
    panel->menuWillHighlightItem(menu, panel->popup()->itemAtIndex(1));
    EXPECT_EQ(panel->histogramView->topmostChannel(), 1);
    panel->menuWillHighlightItem(menu, nullptr);
    panel->menuDidClose(menu);
    EXPECT_EQ(panel->histogramView->topmostChannel(), 2);
    EXPECT_EQ(NSUserDefaults::standardUserDefaults().integerForKey(QStringLiteral("TopmostChannel")), 2);
}

} // namespace
