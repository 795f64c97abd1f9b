#include "DisplayLayersSupport.h"

#include "LumoraExtension/foundation/ColorSpaces.h"
#include "LumoraExtension/render/MetalSupport.h"
#include "LumoraExtension/render/OVMetalLayer.h"
#include "platform/display/CAAnimation.h"
#include "platform/appkit/NSView.h"
#include "platform/display/MTLDevice.h"
#include "platform/graphics/CVPixelBuffer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFloat16>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>
#include <thread>

// Does nothing unless the environment variable names a directory, which is made if needed. The
// result of the save is not looked at, so a picture that can't be written fails no test.
void saveScreenshot(const QImage& image, const QString& name)
{
    const QString dir = qEnvironmentVariable("LUMORA_SCREENSHOT_DIR");
    if (!dir.isEmpty() && QDir().mkpath(dir))
        image.save(dir + QLatin1Char('/') + name);
}

namespace {

/// A pixel of the texture as 10-bit values and 2-bit alpha; y counts rows from the top.
std::array<int, 4> texel(const MTLTexture& texture, int x, int y)
{
    const std::uint32_t w = texture.pixel(x, y);
    // Red sits in the lowest ten bits and alpha in the top two; the shifts bind tighter than the
    // masks. The word is unsigned, so alpha needs no mask: 0xC00003FF gives 1023, 0, 0, 3.
    return {int(w & 0x3ff), int(w >> 10 & 0x3ff), int(w >> 20 & 0x3ff), int(w >> 30)};
}

// Runs events in slices of up to 10 ms instead of sleeping, because what it waits for is delivered
// on this thread. The condition is called many times, so it must have no side effects.
bool waitFor(const std::function<bool()>& condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asked once more after the loop, so a condition met by the very last slice of events still
    // counts.
    return condition();
}

// The path is chosen by a single switch: setMetalUsage(true) gives RenderDestination, false gives
// Texture.
enum class Path { RenderDestination, Texture };

class MetalLayer : public ::testing::TestWithParam<Path> {
protected:
    void SetUp() override
    {
        MTLSetStandInDeviceEnabled(true);
        MetalSupport::sharedMetalSupport().setMetalUsage(GetParam() == Path::RenderDestination);
    }
    void TearDown() override
    {
        // The support object is shared by the whole process, so the path forced in SetUp would
        // otherwise carry over into the next test.
        MetalSupport::sharedMetalSupport().recheckMetalPreference();
        MTLResetStandInDevice();
    }

    /// A layer on a shown widget of the given size, as the image view sets it up.
    OVMetalLayerPtr makeLayer(int width, int height)
    {
        // A second call destroys the previous widget along with the content widget parented to it,
        // so the layer from the earlier call must not be drawn to any more.
        view = std::make_unique<QWidget>();
        view->resize(width, height);
        auto layer = OVMetalLayer::layer();
        // Gives the layer its size and pixel ratio, from which the drawable's size follows; it has
        // to come before the first draw.
        layer->updateLayerFrame(*view);
        QWidget* content = layer->contentWidget();
        // Setting a parent hides a widget in Qt. It is done before the view is shown, so that
        // show() brings up both.
        content->setParent(view.get());
        content->setGeometry(0, 0, width, height);
        view->show();
        return layer;
    }

    /// Draws and waits until the widget shows the frame.
    void drawAndShow(const OVMetalLayerPtr& layer, const CIImagePtr& image, CGRect inRect, CGRect fromRect)
    {
        // Read before drawing, since the frame may be presented before a synchronous draw returns;
        // a later reading could wait for a second frame that never comes.
        const int before = layer->presentedFrameCount();
        layer->drawImage(image, inRect, fromRect, true);
        // A failed ASSERT here leaves only this helper, not the test that called it.
        ASSERT_TRUE(waitFor([&] { return layer->presentedFrameCount() > before; }));
        QCoreApplication::processEvents();
    }

    std::unique_ptr<QWidget> view;
};

// Names each run after its path, so a test filter can pick one; otherwise the runs would be
// numbered 0 and 1.
INSTANTIATE_TEST_SUITE_P(BothPaths, MetalLayer, ::testing::Values(Path::RenderDestination, Path::Texture),
                         [](const auto& info) { return info.param == Path::Texture ? "Texture" : "RenderDestination"; });

// The colours go in as sRGB, are stored in the texture as Display P3 and are turned back for the
// widget. The grab must therefore give the original numbers (0.8 becomes 204 of 255), while the
// texture holds different ones.
TEST_P(MetalLayer, TextureHoldsDisplayP3AndTheWidgetShowsSRGB)
{
    ASSERT_TRUE(MetalSupport::sharedMetalSupport().deviceToUse());
    auto layer = makeLayer(64, 48);
    EXPECT_EQ(layer->pixelFormat(), MTLPixelFormatRGB10A2Unorm);
    // Core Image has to write into the drawable's texture, which a framebuffer-only texture does
    // not allow for.
    EXPECT_FALSE(layer->framebufferOnly());
    EXPECT_FALSE(layer->displaySyncEnabled());
    EXPECT_TRUE(layer->ciContext() && layer->ciContext()->device() == CIContextDevice::MetalDevice);

    // Whole drawable: one colour per half, so the top row and the bottom are told apart.
    const double top[3] = {0.8, 0.3, 0.1}, bottom[3] = {0.2, 0.6, 0.9};
    // Image space has y going up, texture rows go down: the rectangle from y 24 to 48 fills rows 0
    // to 23, so row 2 is checked against the top colour and row 45 against the bottom one.
    CIImagePtr image = solidImage(top[0], top[1], top[2], CGRectMake(0, 24, 64, 24))
                           ->imageByCompositingOverImage(solidImage(bottom[0], bottom[1], bottom[2], CGRectMake(0, 0, 64, 24)));
    drawAndShow(layer, image, CGRectMake(0, 0, 64, 48), CGRectMake(0, 0, 64, 48));

    const auto texture = layer->lastDrawable()->texture();
    const QImage grab = layer->contentWidget()->grab().toImage();
    saveScreenshot(grab, GetParam() == Path::Texture ? "metal-texture.png" : "metal-destination.png");
    for (const auto& [row, colour] : {std::pair{2, top}, std::pair{45, bottom}}) {
        const auto expected = p3Encoding(colour[0], colour[1], colour[2]);
        const auto got = texel(*texture, 10, row);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(got[c], expected[c] * 1023, 1.0) << "row " << row << " channel " << c;
        const QRgb shown = grab.pixel(10, row);
        EXPECT_NEAR(qRed(shown), colour[0] * 255, 1) << row;
        EXPECT_NEAR(qGreen(shown), colour[1] * 255, 1) << row;
        EXPECT_NEAR(qBlue(shown), colour[2] * 255, 1) << row;
    }
}

TEST_P(MetalLayer, BrightnessClearsOrUnderlaysEveryPooledDrawable)
{
    auto layer = makeLayer(40, 30);
    layer->viewerBrightnessChanged(0.2);
    // 0.2 × 1023 = 204.6, rounded to 205; the tests below write that number out.
    const int grey = int(std::lround(0.2 * 1023));
    // A frame of red in every drawable of the pool first: no later frame may show it.
    for (int i = 0; i < 3; ++i)
        drawAndShow(layer, solidImage(1, 0, 0, CGRectMake(0, 0, 40, 30)), CGRectMake(0, 0, 40, 30), CGRectMake(0, 0, 40, 30));
    // As many background frames as there were red ones, so that drawables used before come round
    // again and a leftover red pixel would show.
    for (int i = 0; i < 3; ++i) {
        drawAndShow(layer, nullptr, CGRectMake(0, 0, 40, 30), CGRectMake(0, 0, 40, 30));
        const auto texture = layer->lastDrawable()->texture();
        // The texture path lays an opaque background image under the picture, hence full alpha (3
        // in two bits). The render destination clears to the same grey with alpha 0.
        const std::array<int, 4> expected{grey, grey, grey, GetParam() == Path::Texture ? 3 : 0};
        EXPECT_EQ(texel(*texture, 0, 0), expected) << i;
        EXPECT_EQ(texel(*texture, 39, 29), expected) << i;
        // 0.2 × 255 = 51 on both paths: the widget shows the grey even where the texture's alpha
        // is 0.
        EXPECT_NEAR(qRed(layer->contentWidget()->grab().toImage().pixel(20, 15)), 51, 1);
    }
}

TEST_P(MetalLayer, BadInputDrawsTheBackgroundOrNothing)
{
    auto layer = makeLayer(40, 30);
    layer->viewerBrightnessChanged(0.2);
    const CGRect whole = CGRectMake(0, 0, 40, 30);
    struct Case {
        const char* name;
        CIImagePtr image;
        CGRect inRect, fromRect;
    };
    // Each of these still has to present a frame, because drawAndShow waits for the count to rise.
    // NaN has its own case since every ordered comparison with it is false, so a check such as
    // width <= 0 lets it through.
    const Case cases[] = {
        {"no image", nullptr, whole, whole},
        {"zero-size image", solidImage(1, 0, 0, CGRectMake(5, 5, 0, 0)), whole, whole},
        {"empty image", CIImage::emptyImage(), whole, whole},
        {"fromRect outside the image", solidImage(1, 0, 0, CGRectMake(0, 0, 10, 10)), whole, CGRectMake(500, 500, 40, 30)},
        {"empty fromRect", solidImage(1, 0, 0, whole), whole, CGRectMake(0, 0, 0, 30)},
        {"empty inRect", solidImage(1, 0, 0, whole), CGRectMake(0, 0, 40, 0), whole},
        {"unbounded fromRect", solidImage(1, 0, 0, whole), whole, CGRectInfinite},
        {"NaN inRect", solidImage(1, 0, 0, whole), CGRectMake(0, 0, NAN, 30), whole},
    };
    for (const Case& c : cases) {
        drawAndShow(layer, c.image, c.inRect, c.fromRect);
        const auto got = texel(*layer->lastDrawable()->texture(), 20, 15);
        // Background grey; had the red image been drawn, this channel would be above 900.
        EXPECT_EQ(got[0], 205) << c.name;
        EXPECT_EQ(got[1], 205) << c.name;
    }
    // An infinite image is drawn like any other over the rectangle asked for.
    drawAndShow(layer, CIImage::imageWithColor(CIColor::colorWithRed(0, 0, 1, 1)), whole, whole);
    EXPECT_NEAR(texel(*layer->lastDrawable()->texture(), 20, 15)[2], p3Encoding(0, 0, 1)[2] * 1023, 1);

    // A 0 × 0 view has no drawable: nothing is drawn or presented.
    auto empty = makeLayer(0, 0);
    const int before = empty->presentedFrameCount();
    // Called directly, not through drawAndShow, which would wait its full five seconds for a frame
    // that must not come. The synchronous draw has to return even so.
    empty->drawImage(solidImage(1, 0, 0, whole), whole, whole, true);
    QCoreApplication::processEvents();
    EXPECT_EQ(empty->presentedFrameCount(), before);
    EXPECT_FALSE(empty->lastDrawable());
}

TEST_P(MetalLayer, DroppedContextIsMadeAgainAtTheNextDraw)
{
    auto layer = makeLayer(20, 20);
    layer->setCiContext(nullptr);
    drawAndShow(layer, solidImage(0, 1, 0, CGRectMake(0, 0, 20, 20)), CGRectMake(0, 0, 20, 20), CGRectMake(0, 0, 20, 20));
    ASSERT_TRUE(layer->ciContext());
    EXPECT_EQ(layer->ciContext()->device(), CIContextDevice::MetalDevice);
    // Pure sRGB green is about 0.985 in the green channel of Display P3, near 1008 of 1023, so 900
    // leaves room while still ruling out an empty texture.
    EXPECT_GT(texel(*layer->lastDrawable()->texture(), 10, 10)[1], 900);
}

TEST_P(MetalLayer, DrawableFollowsTheViewsPixelsAndFrameChangesDoNotAnimate)
{
    auto layer = makeLayer(120, 80);
    const double ratio = view->devicePixelRatioF();
    // Makes sure a run meant for scale 2 really has it; at ratio 1 the pixel checks below could
    // not tell points from pixels.
    if (qEnvironmentVariable("QT_SCALE_FACTOR") == QLatin1String("2")) {
        EXPECT_EQ(ratio, 2.0);
    }
    EXPECT_EQ(layer->drawableSize().width, 120 * ratio);
    EXPECT_EQ(layer->drawableSize().height, 80 * ratio);
    // The frame stays in points while the drawable counts pixels: at ratio 2 a width of 120 goes
    // with a drawable 240 wide.
    EXPECT_EQ(layer->frame().size.width, 120);

    // With the stepped clock, time moves only through step(), so the state a tenth of a second
    // into the transaction can be examined exactly.
    CAAnimationClock::installSteppedClock();
    auto host = CALayer::layer();
    host->addSublayer(layer);
    CATransaction::begin();
    // A long duration makes an implicit animation visible: with linear timing, the width after 0.1
    // s would be 128 on its way from 120 to 200, not 200.
    CATransaction::setAnimationDuration(1);
    view->resize(200, 100);
    layer->updateLayerFrame(*view);
    CATransaction::commit();
    CAAnimationClock::step(0.1);
    EXPECT_TRUE(layer->animationKeys().isEmpty());
    EXPECT_EQ(layer->presentationLayer()->bounds().size.width, 200);
    EXPECT_EQ(layer->drawableSize().width, 200 * ratio);
    CAAnimationClock::uninstallSteppedClock();
}

TEST_P(MetalLayer, WindowColourSpaceIsTheTexturePathsTarget)
{
    // The render-destination path always writes Display P3; the texture path writes the
    // window's space when the view has handed one over, else Display P3.
    auto layer = makeLayer(32, 24);
    const double colour[3] = {0.8, 0.3, 0.1};
    const CGRect whole = CGRectMake(0, 0, 32, 24);
    const auto p3 = p3Encoding(colour[0], colour[1], colour[2]);
    const struct {
        const char* name;
        CGColorSpaceRef window;
        // Only the texture path in an sRGB window keeps the components as given, for instance 0.8
        // × 1023 ≈ 818; the other combinations expect the P3 encoding.
        std::array<double, 3> textureExpected;
    } cases[] = {
        {"no window space", nullptr, p3},
        {"an sRGB window", sRGBColorSpace(), GetParam() == Path::Texture ? std::array<double, 3>{colour[0], colour[1], colour[2]} : p3},
        {"a P3 window", P3ColorSpace(), p3},
    };
    // One layer serves all cases in turn, so this also shows that a changed window space takes
    // effect at the next draw, both to sRGB and back to P3.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        layer->setWindowColorspace(c.window);
        drawAndShow(layer, solidImage(colour[0], colour[1], colour[2], whole), whole, whole);
        const auto got = texel(*layer->lastDrawable()->texture(), 16, 12);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(got[i], c.textureExpected[i] * 1023, 1.0) << "channel " << i;
    }
}

// A suite of its own, because parameters are bound to a whole suite: these tests then run on the
// render-destination path alone.
class MetalLayerScaling : public MetalLayer {};
INSTANTIATE_TEST_SUITE_P(RenderDestination, MetalLayerScaling, ::testing::Values(Path::RenderDestination));

TEST_P(MetalLayerScaling, OnePercentIsDrawnUnscaledMoreIsScaledWithTheOrigin)
{
    // The image spans 20…920 × 20…720 of its own space; fromRect starts at (10, 10).
    auto layer = makeLayer(1100, 900);
    // Black outside the image, so each edge is a plain step from 1023 to 0.
    layer->viewerBrightnessChanged(0);
    const CIImagePtr image = solidImage(1, 1, 1, CGRectMake(20, 20, 900, 700));
    struct Case {
        double width, height;
        double rightEdge, topEdge; // in the drawable, y up
    };
    // 1005 / 1000 is within 1 %: unscaled, the edges at 920 - 10 and 720 - 10. At 1.02 the
    // image and the origin scale: 920 × 1.02 - 10.2 = 928.2, and 720 × 1.02 - 10.2 = 724.2.
    const Case cases[] = {{1005, 804, 910, 710}, {1020, 816, 928.2, 724.2}};
    // The unscaled case would notice scaling: at 1.005 the right edge would be 920 × 1.005 - 10.05
    // = 914.55, and the pixel at 912, expected black, would be white.
    for (const Case& c : cases) {
        drawAndShow(layer, image, CGRectMake(0, 0, c.width, c.height), CGRectMake(10, 10, 1000, 800));
        const auto texture = layer->lastDrawable()->texture();
        // Two pixels to either side of the edge keep clear of the one that a fractional edge such
        // as 928.2 covers only in part.
        const int inside = int(c.rightEdge) - 2, outside = int(c.rightEdge) + 2;
        // y 400 counted from the bottom, well inside the image's height, so only the left and
        // right edges matter along this row.
        const int row = 900 - 400;
        EXPECT_EQ(texel(*texture, inside, row)[0], 1023) << c.width;
        EXPECT_EQ(texel(*texture, outside, row)[0], 0) << c.width;
        // Rows grow downwards, so adding moves into the image: a top edge at 710 is row 190, with
        // 192 inside and 188 outside.
        EXPECT_EQ(texel(*texture, 500, 900 - int(c.topEdge) + 2)[0], 1023) << c.width;
        EXPECT_EQ(texel(*texture, 500, 900 - int(c.topEdge) - 2)[0], 0) << c.width;
        // The left and bottom edges at 20 - 10 and 20 × 1.02 - 10.2: both 10.
        EXPECT_EQ(texel(*texture, 8, row)[0], 0) << c.width;
        EXPECT_EQ(texel(*texture, 12, row)[0], 1023) << c.width;
        // The row covering y 8 to 9 from the bottom is 900 - 8 - 1 = 891, just below the edge at
        // 10; y 12 gives row 887, just above it.
        EXPECT_EQ(texel(*texture, 500, 900 - 8 - 1)[0], 0) << c.width;
        EXPECT_EQ(texel(*texture, 500, 900 - 12 - 1)[0], 1023) << c.width;
    }
}

TEST_P(MetalLayerScaling, SyncNoReturnsBeforeTheFrameAndSyncYesWaits)
{
    auto layer = makeLayer(30, 20);
    const CIImagePtr image = solidImage(1, 1, 1, CGRectMake(0, 0, 30, 20));
    const CGRect rect = CGRectMake(0, 0, 30, 20);
    const int shown = layer->presentedFrameCount();
    {
        MTLStandInGPUHold hold;
        layer->drawImage(image, rect, rect, false);
        EXPECT_EQ(texel(*layer->lastDrawable()->texture(), 15, 10)[2], 0) << "returned before the worker ran";
        EXPECT_TRUE(layer->hasDrawableInUse()) << "in its command buffer until presented";
    }
    // Back in the pool once presented; the frame reaches the widget in the next turn.
    ASSERT_TRUE(waitFor([&] { return !layer->hasDrawableInUse(); }));
    QCoreApplication::processEvents();
    // Exactly one more: the draw that returned early is presented once, neither lost nor repeated.
    EXPECT_EQ(layer->presentedFrameCount(), shown + 1);
    std::atomic<bool> released{false};
    // Held by pointer so that the other thread can end the hold while this one is blocked in
    // drawImage.
    auto hold = std::make_unique<MTLStandInGPUHold>();
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Set before the hold ends. In the opposite order drawImage could return in between and
        // find the flag still false although it had waited properly.
        released = true;
        hold.reset();
    });
    layer->drawImage(image, rect, rect, true);
    EXPECT_TRUE(released.load()) << "waited for the worker";
    EXPECT_EQ(texel(*layer->lastDrawable()->texture(), 15, 10)[2], 1023) << "the frame is done";
    // Must be joined before it goes out of scope, or the program is terminated; the thread also
    // uses `hold` and `released` by reference.
    releaser.join();
}

class MetalLayerTexturePath : public MetalLayer {};
INSTANTIATE_TEST_SUITE_P(Texture, MetalLayerTexturePath, ::testing::Values(Path::Texture));

TEST_P(MetalLayerTexturePath, ImageIsCentredAndInRectOriginIgnored)
{
    // The origin (33, 44) passed below differs from the centred position. If it were used, the
    // image would end at x 83 and the pixel at 124 would be background.
    auto layer = makeLayer(200, 100);
    layer->viewerBrightnessChanged(0.2);
    // 50 × 40 centred in 200 × 100: x 75…125, y 30…70 (rows 30…70 from the top as well).
    drawAndShow(layer, solidImage(1, 1, 1, CGRectMake(0, 0, 50, 40)), CGRectMake(33, 44, 50, 40), CGRectMake(0, 0, 50, 40));
    const auto texture = layer->lastDrawable()->texture();
    EXPECT_EQ(texel(*texture, 76, 31)[0], 1023);
    EXPECT_EQ(texel(*texture, 124, 69)[0], 1023);
    // One point about two pixels beyond each side: left, right, top and bottom. Alpha 3 shows that
    // the background here is opaque.
    for (const auto& [x, y] : {std::pair{73, 50}, std::pair{127, 50}, std::pair{100, 28}, std::pair{100, 72}})
        EXPECT_EQ(texel(*texture, x, y), (std::array<int, 4>{205, 205, 205, 3})) << x << "," << y;
}

} // namespace

namespace {

TEST(MetalLayerHosting, LayerOfAViewShowsItsFramesThroughTheHostedWidget)
{
    MTLSetStandInDeviceEnabled(true);
    MetalSupport::sharedMetalSupport().setMetalUsage(true);
    // As the image view sets it up: a layer-backed view with the Metal layer as a sublayer.
    NSView view(NSRect{{0, 0}, {160, 100}});
    view.setWantsLayer(true);
    auto layer = OVMetalLayer::layer();
    view.layer()->addSublayer(layer);
    layer->updateLayerFrame(view);
    view.show();
    layer->viewerBrightnessChanged(0.2);
    layer->drawImage(solidImage(0.9, 0.5, 0.1, CGRectMake(0, 0, 80, 50)), CGRectMake(40, 25, 80, 50),
                     CGRectMake(0, 0, 80, 50), true);
    // The synchronous draw only finishes the frame. The content widget is put into the view and
    // given its geometry while events run, so all three conditions are awaited before grabbing.
    ASSERT_TRUE(waitFor([&] {
        return layer->presentedFrameCount() > 0 && layer->contentWidget()->parentWidget() == &view
            && layer->contentWidget()->geometry() == QRect(0, 0, 160, 100);
    }));
    QCoreApplication::processEvents();
    const QImage grab = view.grab().toImage();
    saveScreenshot(grab, "metal-hosted.png");
    const double ratio = grab.devicePixelRatio();
    // The grab is in device pixels, the positions in points, hence the ratio. (80, 50) is the
    // middle of the image, which covers 40 to 120 by 25 to 75; (10, 10) lies outside it.
    const QRgb centre = grab.pixel(int(80 * ratio), int(50 * ratio));
    EXPECT_NEAR(qRed(centre), 0.9 * 255, 1);
    EXPECT_NEAR(qGreen(centre), 0.5 * 255, 1);
    EXPECT_NEAR(qRed(grab.pixel(int(10 * ratio), int(10 * ratio))), 51, 1) << "background";
    MetalSupport::sharedMetalSupport().recheckMetalPreference();
    MTLResetStandInDevice();
}

} // namespace

namespace {

// What reaches the window: the widget's frame pixel for pixel, the widget placed away from the
// window's corner (its pixels land at its offset there) and repainted only in part.
TEST(MetalLayerHosting, WindowShowsTheFramePixelForPixel)
{
    if (qEnvironmentVariable("QT_SCALE_FACTOR") == QLatin1String("2"))
        GTEST_SKIP() << "one drawable pixel to one window pixel only";
    MTLSetStandInDeviceEnabled(true);
    MetalSupport::sharedMetalSupport().setMetalUsage(false);
    QWidget view;
    view.resize(150, 110);
    QWidget content(&view);
    // Serves as the model for size and place: the layer takes its frame from it, and the layer's
    // widget is then set to the same geometry, 9 right and 7 down.
    content.setGeometry(9, 7, 120, 90);
    auto layer = OVMetalLayer::layer();
    layer->updateLayerFrame(content);
    QWidget* widget = layer->contentWidget();
    widget->setParent(&view);
    widget->setGeometry(content.geometry());
    view.show();
    // The checks read the window back from the screen, which has nothing to give until the window
    // is exposed.
    ASSERT_TRUE(waitFor([&] { return view.windowHandle() && view.windowHandle()->isExposed(); }));
    // Every pixel differs from its neighbours: a pixel out of place shows.
    CVPixelBufferRef buffer = nullptr;
    ASSERT_EQ(CVPixelBufferCreate(120, 90, kCVPixelFormatType_64RGBAHalf,
                                  {{kCVImageBufferCGColorSpaceKey, QVariant::fromValue(P3ColorSpace())}}, &buffer),
              kCVReturnSuccess);
    CVPixelBufferLockBaseAddress(buffer, 0);
    for (int y = 0; y < 90; ++y) {
        // Rows are stepped in bytes by the buffer's own stride, which may be longer than the 120 ×
        // 8 = 960 bytes of pixels.
        auto* row = reinterpret_cast<qfloat16*>(static_cast<std::uint8_t*>(CVPixelBufferGetBaseAddress(buffer))
                                                + std::size_t(y) * CVPixelBufferGetBytesPerRow(buffer));
        for (int x = 0; x < 120; ++x) {
            row[x * 4] = qfloat16(float(x) / 119);
            row[x * 4 + 1] = qfloat16(float(y) / 89);
            // Blue jumps by 7 of 63 per column and 3 per row, wrapping at 64, far more than the
            // red and green ramps change between neighbours.
            row[x * 4 + 2] = qfloat16(float((x * 7 + y * 3) % 64) / 63);
            row[x * 4 + 3] = qfloat16(1.0f);
        }
    }
    CVPixelBufferUnlockBaseAddress(buffer, 0);
    const CIImagePtr ramp = CIImage::imageWithCVPixelBuffer(buffer);
    const int before = layer->presentedFrameCount();
    layer->drawImage(ramp, CGRectMake(0, 0, 120, 90), CGRectMake(0, 0, 120, 90), true);
    ASSERT_TRUE(waitFor([&] { return layer->presentedFrameCount() > before; }));
    const QImage frame = static_cast<CAMetalLayerWidget*>(widget)->frame();
    ASSERT_EQ(frame.size(), QSize(120, 90));
    // Counts the pixels of a part that differ between window and frame, so 0 means equal. The
    // offsets 9 and 7 lead from widget to window coordinates, and RGB32 leaves alpha out of the
    // comparison.
    const auto matches = [&](const QRect& part) {
        const QImage shown = view.screen()->grabWindow(view.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        int differing = 0;
        for (int y = part.top(); y <= part.bottom(); ++y)
            for (int x = part.left(); x <= part.right(); ++x)
                differing += shown.pixel(x + 9, y + 7) != frame.pixel(x, y);
        return differing;
    };
    // repaint() paints before it returns, so the window is not grabbed with an older picture.
    widget->repaint();
    EXPECT_EQ(matches(QRect(0, 0, 120, 90)), 0);
    // Guards the check above: in a flat frame, shifted pixels would go unnoticed.
    EXPECT_NE(frame.pixel(3, 2), frame.pixel(4, 2));
    // A view above part of the widget stays over the next frame.
    QWidget marker(&view);
    // In the view's coordinates, so it covers x 40 to 59 and y 30 to 39, over the widget's middle.
    // Created after the widget, it is stacked above it.
    marker.setGeometry(40, 30, 20, 10);
    marker.setAutoFillBackground(true);
    marker.setPalette(QPalette(Qt::red));
    marker.show();
    const int shownBefore = layer->presentedFrameCount();
    layer->drawImage(solidImage(0, 0, 1, CGRectMake(0, 0, 120, 90)), CGRectMake(0, 0, 120, 90), CGRectMake(0, 0, 120, 90), true);
    ASSERT_TRUE(waitFor([&] { return layer->presentedFrameCount() > shownBefore; }));
    widget->repaint();
    const QImage shown = view.screen()->grabWindow(view.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage blue = static_cast<CAMetalLayerWidget*>(widget)->frame();
    EXPECT_EQ(shown.pixel(45, 35), qRgb(255, 0, 0)) << "the view above";
    // Two places clear of the marker: window (29, 22), and the widget's last pixel at its bottom
    // right corner, so the new frame reaches right to the edge.
    EXPECT_EQ(shown.pixel(9 + 20, 7 + 15), blue.pixel(20, 15));
    EXPECT_EQ(shown.pixel(9 + 119, 7 + 89), blue.pixel(119, 89));
    MetalSupport::sharedMetalSupport().recheckMetalPreference();
    MTLResetStandInDevice();
}

} // namespace
