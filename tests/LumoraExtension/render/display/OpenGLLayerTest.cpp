#include "DisplayLayersSupport.h"

#include "LumoraExtension/foundation/ColorSpaces.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/render/ImageOpenGLLayer.h"
#include "platform/coreimage/CIContext.h"
#include "platform/display/CAAnimation.h"
#include "platform/display/CGLDrawing.h"
#include "platform/display/CIPixelBufferConversion.h"
#include "platform/appkit/NSView.h"
#include "platform/graphics/CGImage.h"
#include "platform/graphics/CVPixelBuffer.h"

#include <QGuiApplication>
#include <array>
#include <QElapsedTimer>
#include <QFloat16>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPainter>
#include <QTest>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace {

constexpr int kWidth = 257, kHeight = 131;

/// Four corner colours, a one-pixel white frame: any flip, shift or scale shows.
QImage testPicture()
{
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, 129, 66, QColor(200, 30, 40));        // top left
    painter.fillRect(129, 0, 128, 66, QColor(30, 180, 60));      // top right
    painter.fillRect(0, 66, 129, 65, QColor(20, 60, 210));       // bottom left
    painter.fillRect(129, 66, 128, 65, QColor(230, 210, 20));    // bottom right
    painter.setPen(QColor(255, 255, 255));
    painter.drawRect(0, 0, kWidth - 1, kHeight - 1);
    return image;
}

QStringList g_warnings;
void collectWarnings(QtMsgType, const QMessageLogContext&, const QString& message)
{
    g_warnings.append(message);
}

const char* pathName(CAOpenGLPresentation path)
{
    return path == CAOpenGLPresentation::Raster ? "Raster" : "OpenGL";
}

/// Sets the path of the layers a test makes, and the earlier choice back afterwards.
struct PresentationScope {
    explicit PresentationScope(CAOpenGLPresentation path)
        : previous(CAOpenGLLayer::presentation())
    {
        CAOpenGLLayer::setPresentation(path);
    }
    ~PresentationScope() { CAOpenGLLayer::setPresentation(previous); }
    CAOpenGLPresentation previous;
};

/// Skips where an OpenGL widget cannot be shown: without a context it would take Qt down.
bool openGLUnavailable(std::string& why)
{
    QOpenGLContext probe;
    if (QGuiApplication::platformName() == QLatin1String("xcb") && probe.create())
        return false;
    why = "no OpenGL context can be made on " + QGuiApplication::platformName().toStdString();
    return true;
}

/// Every test runs on both paths of the layer: through OpenGL, and on the raster surface it
/// presents through where OpenGL is software only. Both must show the same pixels.
class OpenGLLayer : public ::testing::TestWithParam<CAOpenGLPresentation> {
protected:
    void SetUp() override
    {
        picture = testPicture();
        view->onDraw = [this](const CIContextPtr& context) {
            viewports.append(CGLCurrentViewport());
            CIContextDrawImageInCurrentGLContext(context, view->placeholder, inRect, fromRect);
            if (provokeError && openGL())
                QOpenGLContext::currentContext()->functions()->glEnable(0xFFFF);
        };
        std::string why;
        if (openGL() && openGLUnavailable(why))
            GTEST_SKIP() << why;
        layer->setImageView(view);
        layer->setBounds(CGRectMake(0, 0, kWidth, kHeight));
        widget = layer->contentWidget();
        ASSERT_EQ(layer->presentsWithOpenGL(), openGL());
        widget->resize(kWidth, kHeight);
        widget->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(widget));
        if (openGL()) {
            CAOpenGLLayerWidget* gl = layer->openGLWidget();
            if (!gl->context() || !gl->context()->isValid())
                GTEST_SKIP() << "no OpenGL context can be made here";
            gl->makeCurrent();
            const auto* renderer = reinterpret_cast<const char*>(gl->context()->functions()->glGetString(GL_RENDERER));
            std::printf("GL_RENDERER: %s\n", renderer ? renderer : "(none)");
        }
        // Shown with nothing to draw; each test's paints are its own.
        ASSERT_EQ(view->draws, 0);
        view->placeholder = CIImage::imageWithCGImage(CGImageCreateWithQImage(picture));
    }

    bool openGL() const { return GetParam() == CAOpenGLPresentation::OpenGL; }
    std::string shot(const char* name) const { return std::string(pathName(GetParam())) + "-" + name; }

    /// Paints once and answers the framebuffer (top row first).
    QImage paint()
    {
        return layer->grabFramebuffer();
    }

    static void expectPixel(const QImage& grab, int x, int y, QRgb expected, const char* what)
    {
        const QRgb got = grab.pixel(x, y);
        EXPECT_NEAR(qRed(got), qRed(expected), 1) << what << " at " << x << "," << y;
        EXPECT_NEAR(qGreen(got), qGreen(expected), 1) << what << " at " << x << "," << y;
        EXPECT_NEAR(qBlue(got), qBlue(expected), 1) << what << " at " << x << "," << y;
    }

    /// The whole picture drawn 1:1: its corners, frame and the colour borders inside.
    void expectWholePicture(const QImage& grab, const char* what) const
    {
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{256, 130}, std::pair{128, 0}, std::pair{1, 1},
                                   std::pair{5, 5}, std::pair{250, 5}, std::pair{5, 125}, std::pair{250, 125},
                                   std::pair{128, 65}, std::pair{129, 66}})
            expectPixel(grab, x, y, picture.pixel(x, y), what);
    }

    /// fromRect (1, 1, 200, 100) is y up: the picture's rows 30…129 from the top. At inRect
    /// (20, 10) it lands on the framebuffer's rows 21…120 from the top, background beside it.
    void expectPartMoved(const QImage& grab, const char* what) const
    {
        for (const auto& [i, j] : {std::pair{0, 0}, std::pair{199, 99}, std::pair{0, 99}, std::pair{127, 35},
                                   std::pair{128, 36}, std::pair{100, 50}})
            expectPixel(grab, 20 + i, 21 + j, picture.pixel(1 + i, 30 + j), what);
        expectPixel(grab, 10, 60, qRgb(0, 0, 0), "cleared outside");
    }

    PresentationScope scope{GetParam()};
    std::shared_ptr<ImageViewDouble> view = std::make_shared<ImageViewDouble>();
    std::shared_ptr<ImageOpenGLLayer> layer = ImageOpenGLLayer::layer();
    QWidget* widget = nullptr;
    QImage picture;
    CGRect inRect = CGRectMake(0, 0, kWidth, kHeight);
    CGRect fromRect = CGRectMake(0, 0, kWidth, kHeight);
    bool provokeError = false;
    QList<CGRect> viewports;
};

TEST_P(OpenGLLayer, ImageIsDrawnWholeAndAsASubRectangleTopRowOnTop)
{
    const QImage whole = paint();
    saveScreenshot(whole, QString::fromStdString(shot("whole.png")));
    ASSERT_EQ(whole.size(), QSize(kWidth, kHeight));
    EXPECT_EQ(view->established, 1);
    expectWholePicture(whole, "whole");

    fromRect = CGRectMake(1, 1, 200, 100);
    inRect = CGRectMake(20, 10, 200, 100);
    const QImage part = paint();
    saveScreenshot(part, QString::fromStdString(shot("part.png")));
    expectPartMoved(part, "part");
}

// The picture as a screen render hands a frame over: a half-float pixel buffer, tagged sRGB.
CIImagePtr pictureAsScreenRender(const QImage& picture)
{
    CVPixelBufferRef buffer = nullptr;
    EXPECT_EQ(CVPixelBufferCreate(picture.width(), picture.height(), kCVPixelFormatType_64RGBAHalf,
                                  {{kCVImageBufferCGColorSpaceKey, QVariant::fromValue(sRGBColorSpace())}}, &buffer),
              kCVReturnSuccess);
    CVPixelBufferLockBaseAddress(buffer, 0);
    auto* base = static_cast<std::uint8_t*>(CVPixelBufferGetBaseAddress(buffer));
    for (int y = 0; y < picture.height(); ++y) {
        auto* row = reinterpret_cast<qfloat16*>(base + std::size_t(y) * CVPixelBufferGetBytesPerRow(buffer));
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb p = picture.pixel(x, y);
            row[x * 4] = qfloat16(float(qRed(p)) / 255);
            row[x * 4 + 1] = qfloat16(float(qGreen(p)) / 255);
            row[x * 4 + 2] = qfloat16(float(qBlue(p)) / 255);
            row[x * 4 + 3] = qfloat16(1.0f);
        }
    }
    CVPixelBufferUnlockBaseAddress(buffer, 0);
    return CIImage::imageWithCVPixelBuffer(buffer);
}

// A screen render's buffer goes its own way to the framebuffer (converted straight from the
// buffer, copied where it lands 1:1 on cleared pixels): whole, moved, and scaled, top row on top.
TEST_P(OpenGLLayer, ScreenRenderBufferIsDrawnTopRowOnTopCopiedOrScaled)
{
    view->placeholder = pictureAsScreenRender(picture);
    ASSERT_TRUE(view->placeholder->pixelBuffer());
    const QImage whole = paint();
    expectWholePicture(whole, "whole");

    fromRect = CGRectMake(1, 1, 200, 100);
    inRect = CGRectMake(20, 10, 200, 100);
    expectPartMoved(paint(), "moved");

    // Half the size: the picture's quarters land in the inRect's, away from their edges.
    fromRect = CGRectMake(0, 0, kWidth, kHeight);
    inRect = CGRectMake(40, 20, 128, 66);
    const QImage scaled = paint();
    const int top = kHeight - 20 - 66; // inRect's top row from the framebuffer's top
    for (const auto& [i, j, x, y] : {std::array{10, 10, 20, 20}, std::array{110, 10, 220, 20},
                                     std::array{10, 55, 20, 110}, std::array{110, 55, 220, 110}})
        expectPixel(scaled, 40 + i, top + j, picture.pixel(x, y), "scaled");
    expectPixel(scaled, 20, 60, qRgb(0, 0, 0), "cleared outside");
}

// A screen render's frame reaches the framebuffer band by band, and a frame that covers it
// whole leaves the clear to the next one: every row must land where it belongs, and a smaller
// frame after it must show the background all around, not the frame before. A picture that is
// no pixel buffer (drawn as a quad, without blending on cleared pixels) leaves the same.
TEST_P(OpenGLLayer, FramesLandInPlaceAndTheNextFrameClearsAroundThem)
{
    const auto off = [](QRgb got, QRgb expected) {
        return std::abs(qRed(got) - qRed(expected)) > 1 || std::abs(qGreen(got) - qGreen(expected)) > 1
            || std::abs(qBlue(got) - qBlue(expected)) > 1;
    };
    for (const bool screenRender : {true, false}) {
        const char* what = screenRender ? "screen render" : "picture";
        view->placeholder = screenRender ? pictureAsScreenRender(picture)
                                         : CIImage::imageWithCGImage(CGImageCreateWithQImage(picture));
        fromRect = CGRectMake(0, 0, kWidth, kHeight);
        inRect = CGRectMake(0, 0, kWidth, kHeight);
        const QImage whole = paint();
        int wrong = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                wrong += off(whole.pixel(x, y), picture.pixel(x, y));
        EXPECT_EQ(wrong, 0) << what << ": pixels off in the whole frame";

        // fromRect's top row is the picture's row 30; inRect's is the framebuffer's row 21.
        fromRect = CGRectMake(1, 1, 200, 100);
        inRect = CGRectMake(20, 10, 200, 100);
        const QImage moved = paint();
        int wrongInside = 0, wrongOutside = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const bool inside = x >= 20 && x < 220 && y >= 21 && y < 121;
                (inside ? wrongInside : wrongOutside) +=
                    off(moved.pixel(x, y), inside ? picture.pixel(x - 19, y + 9) : qRgb(0, 0, 0));
            }
        EXPECT_EQ(wrongInside, 0) << what << ": pixels off inside the moved frame";
        EXPECT_EQ(wrongOutside, 0) << what << ": pixels left around the moved frame";
    }
}

TEST_P(OpenGLLayer, RedrawsShowWhatIsAskedWhetherTheTextureIsKeptOrLoadedAgain)
{
    // A frame with the same image and part keeps the texture; any other image or part
    // loads it again. Each paint must show exactly its own request.
    QImage inverted = picture;
    inverted.invertPixels();
    const CIImagePtr first = view->placeholder;
    const CIImagePtr second = CIImage::imageWithCGImage(CGImageCreateWithQImage(inverted));
    const struct {
        const char* what;
        CIImagePtr image;
        CGRect from;
        CGRect in;
        const QImage* source;
    } frames[] = {
        {"first", first, CGRectMake(0, 0, kWidth, kHeight), CGRectMake(0, 0, kWidth, kHeight), &picture},
        {"first again", first, CGRectMake(0, 0, kWidth, kHeight), CGRectMake(0, 0, kWidth, kHeight), &picture},
        {"another image, same part", second, CGRectMake(0, 0, kWidth, kHeight), CGRectMake(0, 0, kWidth, kHeight),
         &inverted},
        {"the first back", first, CGRectMake(0, 0, kWidth, kHeight), CGRectMake(0, 0, kWidth, kHeight), &picture},
        {"same image, another part", first, CGRectMake(1, 1, 200, 100), CGRectMake(0, 0, 200, 100), &picture},
        {"same part, moved on screen", first, CGRectMake(1, 1, 200, 100), CGRectMake(30, 20, 200, 100), &picture},
    };
    for (const auto& f : frames) {
        view->placeholder = f.image;
        fromRect = f.from;
        inRect = f.in;
        const QImage grab = paint();
        // fromRect is y up: its top row is the picture's row height - (y + h) from the top,
        // and lands at the framebuffer's row height - (in.y + h).
        const int h = int(f.from.size.height);
        const int top = kHeight - int(f.from.origin.y) - h;
        const int screenTop = kHeight - int(f.in.origin.y) - h;
        for (const auto& [i, j] : {std::pair{2, 2}, std::pair{int(f.from.size.width) - 3, h - 3}, std::pair{127, 30},
                                   std::pair{5, h - 5}})
            expectPixel(grab, int(f.in.origin.x) + i, screenTop + j,
                        f.source->pixel(int(f.from.origin.x) + i, top + j), f.what);
    }

    // A reduced draw, drawn again the same way, shows the same pixels; another image or
    // another place shows its own.
    fromRect = CGRectMake(0, 0, kWidth, kHeight);
    inRect = CGRectMake(10, 5, 180, 90);
    view->placeholder = first;
    const QImage reduced = paint();
    EXPECT_EQ(paint(), reduced) << "reduced, again";
    view->placeholder = second;
    EXPECT_NE(paint(), reduced) << "reduced, another image";
    view->placeholder = first;
    EXPECT_EQ(paint(), reduced) << "reduced, the first back";
    inRect = CGRectMake(12, 5, 180, 90);
    const QImage moved = paint();
    for (const auto& [x, y] : {std::pair{20, 50}, std::pair{100, 40}, std::pair{180, 100}})
        EXPECT_EQ(moved.pixel(x + 2, y), reduced.pixel(x, y)) << "reduced, moved on screen, at " << x << "," << y;
    expectPixel(moved, 11, 50, qRgb(0, 0, 0), "reduced, moved: cleared where it was");
}

TEST_P(OpenGLLayer, NothingToShowDrawsNothing)
{
    view->placeholder = nullptr;
    view->model = nullptr;
    const QImage grab = paint();
    EXPECT_EQ(view->draws, 0);
    EXPECT_EQ(view->established, 0);
    (void)grab;
    view->model = std::make_shared<EditModel>();
    paint();
    EXPECT_EQ(view->draws, 1);
}

TEST_P(OpenGLLayer, ViewportIsSetForNewPixelBoundsOnly)
{
    paint();
    ASSERT_EQ(viewports.size(), 1);
    EXPECT_TRUE(CGRectEqualToRect(viewports[0], CGRectMake(0, 0, kWidth, kHeight)));
    // The draw changes the viewport; the same bounds leave it as it is.
    view->onDraw = [this](const CIContextPtr&) {
        viewports.append(CGLCurrentViewport());
        CGLSetViewport(0, 0, 10, 10);
    };
    paint();
    paint();
    EXPECT_TRUE(CGRectEqualToRect(viewports.back(), CGRectMake(0, 0, 10, 10)));

    CGLSetCurrentContext(layer->widgetContext());
    layer->setContentsScale(2);
    layer->drawInCGLContext(layer->widgetContext(), layer->widgetPixelFormat(), 0, 0);
    EXPECT_TRUE(CGRectEqualToRect(viewports.back(), CGRectMake(0, 0, 2 * kWidth, 2 * kHeight)));
    EXPECT_TRUE(CGRectEqualToRect(layer->lastBounds(), CGRectMake(0, 0, 2 * kWidth, 2 * kHeight)));
}

TEST_P(OpenGLLayer, DroppedContextIsMadeAgainAndAnnounced)
{
    paint();
    ASSERT_TRUE(layer->ciContext());
    EXPECT_EQ(layer->ciContext()->device(), CIContextDevice::OpenGLContext);
    EXPECT_EQ(layer->ciContext()->cglContext(), layer->widgetContext());
    layer->setCiContext(nullptr);
    const QImage grab = paint();
    EXPECT_TRUE(layer->ciContext());
    EXPECT_EQ(view->established, 2);
    EXPECT_EQ(view->draws, 2);
    expectPixel(grab, 5, 5, picture.pixel(5, 5), "drawn again");
}

TEST_P(OpenGLLayer, ErrorIsLoggedAndBadRectanglesDrawNothing)
{
    provokeError = true;
    g_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    paint();
    qInstallMessageHandler(previous);
    if (openGL()) { // a raster surface has no errors to report
        EXPECT_TRUE(g_warnings.contains(QStringLiteral("error = %1").arg(GL_INVALID_ENUM))) << g_warnings.join('|').toStdString();
    }

    provokeError = false;
    const CGRect bad[] = {CGRectMake(0, 0, 0, 0), CGRectInfinite, CGRectMake(0, 0, NAN, 5), CGRectNull};
    for (const CGRect& rect : bad) {
        fromRect = rect;
        const QImage grab = paint();
        expectPixel(grab, 100, 60, qRgb(0, 0, 0), "background only");
    }
    // fromRect outside the picture: transparent pixels over the cleared background.
    fromRect = CGRectMake(1000, 1000, 50, 50);
    expectPixel(paint(), 10, 10, qRgb(0, 0, 0), "outside");
}

TEST_P(OpenGLLayer, DrawsInTheOutputColourSpaceTheViewGivesItsContext)
{
    // The image view sets the window's colour space as the context's output space; a P3
    // window gets the P3 encoding of the picture's sRGB colours.
    view->onDraw = [this](const CIContextPtr& context) {
        const auto windowContext = CIContext::contextWithCGLContext(
            context->cglContext(), context->cglPixelFormat(), nullptr,
            {{kCIContextOutputColorSpace, QVariant::fromValue(P3ColorSpace())}});
        CIContextDrawImageInCurrentGLContext(windowContext, view->placeholder, inRect, fromRect);
    };
    const QImage grab = paint();
    for (const auto& [x, y] : {std::pair{5, 5}, std::pair{250, 5}, std::pair{5, 125}, std::pair{250, 125}}) {
        const QRgb source = picture.pixel(x, y);
        const auto p3 = p3Encoding(qRed(source) / 255.0, qGreen(source) / 255.0, qBlue(source) / 255.0);
        expectPixel(grab, x, y, qRgb(int(std::lround(p3[0] * 255)), int(std::lround(p3[1] * 255)), int(std::lround(p3[2] * 255))),
                    "P3 window");
    }
}

// The layer as the image view uses it: the hosting view's own layer, its OpenGL widget placed
// over the view, drawing at the window's device pixel ratio (QT_SCALE_FACTOR=2 in the scale-2
// run), one image pixel to one device pixel.
class OpenGLLayerHosting : public ::testing::TestWithParam<CAOpenGLPresentation> {
protected:
    void SetUp() override
    {
        std::string why;
        if (openGL() && openGLUnavailable(why))
            GTEST_SKIP() << why;
        imageView->placeholder = CIImage::imageWithCGImage(CGImageCreateWithQImage(picture));
    }
    bool openGL() const { return GetParam() == CAOpenGLPresentation::OpenGL; }

    /// Shows the view hosting the layer and waits for the layer's widget to cover it; skips
    /// where the OpenGL widget gets no context.
    void showHosting(NSView& view, const std::shared_ptr<ImageOpenGLLayer>& layer)
    {
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        QWidget* widget = layer->contentWidget();
        ASSERT_TRUE(QTest::qWaitFor([&] { return widget->parentWidget() == &view && widget->geometry() == view.rect(); }));
        if (openGL() && (!layer->openGLWidget()->context() || !layer->openGLWidget()->context()->isValid()))
            GTEST_SKIP() << "no OpenGL context can be made here";
    }

    PresentationScope scope{GetParam()};
    const QImage picture = testPicture();
    std::shared_ptr<ImageViewDouble> imageView = std::make_shared<ImageViewDouble>();
};

TEST_P(OpenGLLayerHosting, ViewsLayerDrawsInDevicePixels)
{
    QList<CGRect> viewports;
    imageView->onDraw = [&](const CIContextPtr& context) {
        viewports.append(CGLCurrentViewport());
        const CGRect whole = CGRectMake(0, 0, kWidth, kHeight);
        CIContextDrawImageInCurrentGLContext(context, imageView->placeholder, whole, whole);
    };
    NSView view(NSRect{{0, 0}, {kWidth, kHeight}});
    auto layer = ImageOpenGLLayer::layer();
    layer->setImageView(imageView);
    view.setLayer(layer);
    view.setWantsLayer(true);
    showHosting(view, layer);
    if (HasFatalFailure() || IsSkipped())
        return;
    QWidget* widget = layer->contentWidget();

    const double ratio = view.devicePixelRatioF();
    if (qEnvironmentVariable("QT_SCALE_FACTOR") == QLatin1String("2")) {
        EXPECT_EQ(ratio, 2.0);
    }
    const QImage grab = layer->grabFramebuffer();
    saveScreenshot(grab, QStringLiteral("%1-hosted%2.png").arg(pathName(GetParam()), ratio > 1 ? "-scale2" : ""));
    EXPECT_EQ(layer->contentsScale(), ratio);
    const int width = int(kWidth * ratio), height = int(kHeight * ratio);
    ASSERT_EQ(grab.size(), QSize(width, height));
    ASSERT_FALSE(viewports.isEmpty());
    EXPECT_TRUE(CGRectEqualToRect(viewports.back(), CGRectMake(0, 0, width, height)));
    EXPECT_TRUE(CGRectEqualToRect(layer->lastBounds(), CGRectMake(0, 0, width, height)));
    EXPECT_EQ(imageView->established, 1);
    // The picture, unscaled, fills the framebuffer's bottom-left kWidth × kHeight pixels.
    const int top = height - kHeight;
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{256, 130}, std::pair{1, 1}, std::pair{5, 5}, std::pair{250, 5},
                               std::pair{5, 125}, std::pair{250, 125}, std::pair{128, 65}, std::pair{129, 66}}) {
        const QRgb got = grab.pixel(x, top + y), expected = picture.pixel(x, y);
        EXPECT_NEAR(qRed(got), qRed(expected), 1) << x << "," << y;
        EXPECT_NEAR(qGreen(got), qGreen(expected), 1) << x << "," << y;
        EXPECT_NEAR(qBlue(got), qBlue(expected), 1) << x << "," << y;
    }
    if (ratio > 1) {
        EXPECT_EQ(grab.pixel(width - 5, 5), qRgb(0, 0, 0)) << "above and right of it: the cleared background";
    }

    // The view grows: the widget follows the layer's new frame and the viewport its pixels.
    view.setFrameSize(NSSize{300, 160});
    ASSERT_TRUE(QTest::qWaitFor([&] { return widget->geometry() == QRect(0, 0, 300, 160); }));
    const QImage grown = layer->grabFramebuffer();
    EXPECT_EQ(grown.size(), QSize(int(300 * ratio), int(160 * ratio)));
    EXPECT_TRUE(CGRectEqualToRect(viewports.back(), CGRectMake(0, 0, 300 * ratio, 160 * ratio)));
    const QRgb corner = grown.pixel(5, int(160 * ratio) - kHeight + 5);
    EXPECT_NEAR(qRed(corner), qRed(picture.pixel(5, 5)), 1) << "still drawn at the bottom left";
    EXPECT_EQ(imageView->established, 1) << "the same context";
}

// A view above the image view holds a layer its owner places while the image draws, as a
// tool's marker is: on both paths it shows over the frame, and moves when the image view is
// asked to display again (the image's layer draws again for it, whatever presents it).
TEST_P(OpenGLLayerHosting, MarkerInAViewAboveShowsOverTheFrameAndFollowsEachDraw)
{
    const CGRect whole = CGRectMake(0, 0, kWidth, kHeight);
    NSView view(NSRect{{0, 0}, {kWidth, kHeight}});
    auto* above = new NSView(NSRect{{0, 0}, {kWidth, kHeight}});
    view.addSubview(above);
    above->setWantsLayer(true);
    auto marker = CALayer::layer();
    marker->setBackgroundColor(QColor(255, 0, 255));
    CGRect markerFrame = CGRectMake(40, 30, 50, 40); // y up, in the view's points
    imageView->onDraw = [&](const CIContextPtr& context) {
        CIContextDrawImageInCurrentGLContext(context, imageView->placeholder, whole, whole);
        CATransaction::begin();
        CATransaction::setDisableActions(true);
        marker->setFrame(markerFrame);
        CATransaction::commit();
    };
    above->layer()->addSublayer(marker);
    auto layer = ImageOpenGLLayer::layer();
    layer->setImageView(imageView);
    view.setLayer(layer);
    showHosting(view, layer);
    if (HasFatalFailure() || IsSkipped())
        return;

    const double ratio = view.devicePixelRatioF();
    const auto shown = [&] {
        QTest::qWait(50);
        return view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    // A point in the view's y-up points, as a pixel of the grab; the picture's pixel there.
    const auto at = [&](double x, double y) { return QPoint(int(x * ratio), int((kHeight - y) * ratio)); };
    const auto pictureAt = [&](QPoint p) { return picture.pixel(p.x(), p.y() - int(kHeight * ratio) + kHeight); };
    const auto expectColour = [](const QImage& grab, QPoint p, QRgb expected, const char* what) {
        const QRgb got = grab.pixel(p);
        EXPECT_LE(std::abs(qRed(got) - qRed(expected)) + std::abs(qGreen(got) - qGreen(expected))
                      + std::abs(qBlue(got) - qBlue(expected)),
                  3)
            << what << " at " << p.x() << "," << p.y();
    };
    const QRgb magenta = qRgb(255, 0, 255);

    ASSERT_TRUE(QTest::qWaitFor([&] { return imageView->draws > 0; }));
    QImage grab = shown();
    saveScreenshot(grab, QStringLiteral("%1-marker-over-frame.png").arg(pathName(GetParam())));
    expectColour(grab, at(65, 50), magenta, "the marker");
    expectColour(grab, at(5, 5), pictureAt(at(5, 5)), "the frame beside it");
    expectColour(grab, at(110, 10), pictureAt(at(110, 10)), "the frame beside it");

    // Asked as a tool asks, the image view draws again and the marker comes to its new place.
    const int draws = imageView->draws;
    markerFrame = CGRectMake(150, 70, 50, 40);
    view.setNeedsDisplay(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return imageView->draws > draws; }));
    grab = shown();
    expectColour(grab, at(175, 90), magenta, "the moved marker");
    expectColour(grab, at(65, 50), pictureAt(at(65, 50)), "where the marker was");
}

/// The largest difference of any component between two frames of one size.
int largestDifference(const QImage& a, const QImage& b)
{
    int largest = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q))});
        }
    return largest;
}

// The renderer's kind, found on a worker ahead of need as the application does once its
// windows are up, is the one a context of the process reports; asked meanwhile from the main
// thread, the answer waits for the worker's.
TEST(OpenGLLayerPaths, TheRendererFoundAheadOnAWorkerIsTheOneAContextReports)
{
    std::string why;
    if (openGLUnavailable(why))
        GTEST_SKIP() << why;
    CAOpenGLLayer::probeRendererAhead();
    const bool software = CAOpenGLLayer::openGLIsSoftwareOnly();
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    ASSERT_TRUE(context.create() && context.makeCurrent(&surface));
    const QByteArray renderer =
        QByteArray(reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER))).toLower();
    context.doneCurrent();
    EXPECT_EQ(software, renderer.contains("llvmpipe") || renderer.contains("softpipe")) << renderer.constData();
}

// The same draws through both paths, frame against frame, every pixel: 1:1 draws (whole, a
// part moved on screen, one partly off the surface) are exact; an enlarged one (a reduced
// render shown at full size) differs only by the two bilinear filters' rounding.
TEST(OpenGLLayerPaths, TheRasterSurfaceShowsTheOpenGLFramesPixels)
{
    std::string why;
    if (openGLUnavailable(why))
        GTEST_SKIP() << why;
    const QImage picture = testPicture();
    auto imageView = std::make_shared<ImageViewDouble>();
    imageView->placeholder = CIImage::imageWithCGImage(CGImageCreateWithQImage(picture));
    CGRect inRect = CGRectZero, fromRect = CGRectZero;
    imageView->onDraw = [&](const CIContextPtr& context) {
        CIContextDrawImageInCurrentGLContext(context, imageView->placeholder, inRect, fromRect);
    };
    std::shared_ptr<ImageOpenGLLayer> layers[2];
    for (const CAOpenGLPresentation path : {CAOpenGLPresentation::OpenGL, CAOpenGLPresentation::Raster}) {
        const PresentationScope scope(path);
        auto& layer = layers[path == CAOpenGLPresentation::Raster];
        layer = ImageOpenGLLayer::layer();
        layer->setImageView(imageView);
        layer->setBounds(CGRectMake(0, 0, kWidth, kHeight));
        QWidget* widget = layer->contentWidget();
        widget->resize(kWidth, kHeight);
        widget->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(widget));
    }
    ASSERT_TRUE(layers[0]->presentsWithOpenGL());
    ASSERT_FALSE(layers[1]->presentsWithOpenGL());
    const struct {
        const char* what;
        CGRect from, in;
        int tolerance;
    } draws[] = {
        {"whole", CGRectMake(0, 0, kWidth, kHeight), CGRectMake(0, 0, kWidth, kHeight), 0},
        {"part moved", CGRectMake(1, 1, 200, 100), CGRectMake(30, 20, 200, 100), 0},
        {"partly off the surface", CGRectMake(0, 0, kWidth, kHeight), CGRectMake(-40, 25, kWidth, kHeight), 0},
        {"enlarged", CGRectMake(10, 10, 100, 50), CGRectMake(20, 15, 200, 100), 2},
        // Zoomed in: most of the enlarged image lies outside the surface on every side.
        {"enlarged past every edge", CGRectMake(3, 5, 240, 120), CGRectMake(-300, -170, 960, 480), 2},
        {"reduced", CGRectMake(0, 0, kWidth, kHeight), CGRectMake(31, 17, 150, 77), 2},
    };
    for (const auto& d : draws) {
        fromRect = d.from;
        inRect = d.in;
        const QImage gl = layers[0]->grabFramebuffer();
        const QImage raster = layers[1]->grabFramebuffer();
        ASSERT_EQ(gl.size(), raster.size()) << d.what;
        EXPECT_LE(largestDifference(gl, raster), d.tolerance) << d.what;
        saveScreenshot(raster, QStringLiteral("Raster-%1.png").arg(QString::fromLatin1(d.what).replace(' ', '-')));
    }
}

// A paint of the raster widget that no display was asked for (a view above it moving, the
// window exposed) shows the pixels already drawn; only setNeedsDisplay draws the layer again.
TEST(OpenGLLayerPaths, RasterWidgetDrawsTheLayerOnlyWhenAsked)
{
    const PresentationScope scope(CAOpenGLPresentation::Raster);
    const QImage picture = testPicture();
    auto imageView = std::make_shared<ImageViewDouble>();
    imageView->placeholder = CIImage::imageWithCGImage(CGImageCreateWithQImage(picture));
    const CGRect whole = CGRectMake(0, 0, kWidth, kHeight);
    imageView->onDraw = [&](const CIContextPtr& context) {
        CIContextDrawImageInCurrentGLContext(context, imageView->placeholder, whole, whole);
    };
    auto layer = ImageOpenGLLayer::layer();
    layer->setImageView(imageView);
    layer->setBounds(whole);
    QWidget* widget = layer->contentWidget();
    widget->resize(kWidth, kHeight);
    widget->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget));
    QTest::qWait(20);
    const int drawn = imageView->draws;
    ASSERT_GE(drawn, 1);
    widget->repaint(QRect(10, 10, 50, 40));
    widget->repaint();
    EXPECT_EQ(imageView->draws, drawn);
    const QImage shown = widget->grab().toImage();
    for (const auto& [x, y] : {std::pair{5, 5}, std::pair{250, 125}, std::pair{20, 20}, std::pair{0, 0}})
        EXPECT_EQ(shown.pixel(x, y) & 0xffffff, picture.pixel(x, y) & 0xffffff) << x << "," << y;
    layer->setNeedsDisplay();
    widget->repaint();
    EXPECT_EQ(imageView->draws, drawn + 1);
}

// A half-float pixel buffer (the screen render's output) is converted on the raster surface
// straight from the buffer; the bytes must be the ones a render through the engine gives,
// opaque and translucent pixels alike, for the whole buffer and for a part of it.
TEST(OpenGLLayerPaths, PixelBufferImagesGiveTheRendersBytes)
{
    constexpr int w = 70, h = 45;
    CVPixelBufferRef buffer;
    ASSERT_EQ(CVPixelBufferCreate(w, h, kCVPixelFormatType_64RGBAHalf,
                                  {{kCVImageBufferCGColorSpaceKey, QVariant::fromValue(P3ColorSpace())}}, &buffer),
              kCVReturnSuccess);
    CVPixelBufferLockBaseAddress(buffer, 0);
    auto* base = static_cast<std::uint8_t*>(CVPixelBufferGetBaseAddress(buffer));
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<qfloat16*>(base + std::size_t(y) * CVPixelBufferGetBytesPerRow(buffer));
        for (int x = 0; x < w; ++x) {
            // The bottom rows are translucent (premultiplied), the others opaque; some values
            // lie outside 0…1, and one pixel is not a number.
            const float a = y < 2 * h / 3 ? 1.0f : 0.25f + 0.5f * float(x) / w;
            row[x * 4] = qfloat16(a * (float(x) / w * 1.2f - 0.1f));
            row[x * 4 + 1] = qfloat16(a * float(y) / h);
            row[x * 4 + 2] = qfloat16(a * float((x * 7 + y * 3) % 64) / 63);
            row[x * 4 + 3] = qfloat16(a);
        }
    }
    reinterpret_cast<qfloat16*>(base)[5 * 4 + 1] = qfloat16(std::numeric_limits<float>::quiet_NaN());
    CVPixelBufferUnlockBaseAddress(buffer, 0);
    const CIImagePtr image = CIImage::imageWithCVPixelBuffer(buffer);
    ASSERT_EQ(image->pixelBuffer(), buffer);

    for (const auto& [space, part] : {std::pair{sRGBColorSpace(), CGRectMake(0, 0, w, h)},
                                      std::pair{sRGBColorSpace(), CGRectMake(9, 4, 50, 30)},
                                      std::pair{P3ColorSpace(), CGRectMake(0, 0, w, h)}}) {
        const auto context = CIContext::contextWithOptions({{kCIContextOutputColorSpace, QVariant::fromValue(space)}});
        const int pw = int(part.size.width), ph = int(part.size.height);
        QImage expected(pw, ph, QImage::Format_ARGB32_Premultiplied);
        ASSERT_TRUE(context->render(image, expected.bits(), expected.bytesPerLine(), part, kCIFormatBGRA8,
                                    context->outputColorSpace()));
        CGLRasterSurface surface;
        surface.resize(pw, ph);
        CGLMakeRasterSurfaceCurrent(&surface);
        CGLSetViewport(0, 0, pw, ph);
        CGLSetOrthographicProjection(0, pw, 0, ph, -1, 1);
        CGLSetModelViewIdentity();
        CGLClear();
        CIContextDrawImageInCurrentGLContext(context, image, CGRectMake(0, 0, pw, ph), part);
        CGLMakeRasterSurfaceCurrent(nullptr);
        const QImage& drawn = surface.image();
        int differing = 0;
        for (int y = 0; y < ph; ++y)
            differing += std::memcmp(drawn.constScanLine(y), expected.constScanLine(y), std::size_t(pw) * 4) != 0;
        EXPECT_EQ(differing, 0) << "rows differing, part " << part.origin.x << "," << part.origin.y;

        // The Metal stand-in's render destinations take the same way to 16 bits.
        std::vector<std::uint16_t> wide(std::size_t(pw) * ph * 4), wideExpected(wide.size());
        const auto rowBytes = std::ptrdiff_t(pw) * 8;
        ASSERT_TRUE(CIConvertPixelBufferImage(*image, part, space, kCIFormatRGBA16,
                                              reinterpret_cast<std::uint8_t*>(wide.data()), rowBytes));
        ASSERT_TRUE(context->render(image, wideExpected.data(), rowBytes, part, kCIFormatRGBA16, space));
        EXPECT_TRUE(wide == wideExpected) << "16 bits, part " << part.origin.x << "," << part.origin.y;
    }
    // Not a pixel buffer: left to a render.
    std::uint8_t pixel[8];
    EXPECT_FALSE(CIConvertPixelBufferImage(*solidImage(1, 0, 0, CGRectMake(0, 0, 1, 1)), CGRectMake(0, 0, 1, 1),
                                           sRGBColorSpace(), kCIFormatRGBA16, pixel, 8));
    EXPECT_FALSE(CIConvertPixelBufferImage(*image, CGRectMake(60, 0, 20, 5), sRGBColorSpace(), kCIFormatRGBA16, pixel, 8))
        << "a part outside the buffer";
}

INSTANTIATE_TEST_SUITE_P(Paths, OpenGLLayer,
                         ::testing::Values(CAOpenGLPresentation::OpenGL, CAOpenGLPresentation::Raster),
                         [](const auto& info) { return std::string(pathName(info.param)); });
INSTANTIATE_TEST_SUITE_P(Paths, OpenGLLayerHosting,
                         ::testing::Values(CAOpenGLPresentation::OpenGL, CAOpenGLPresentation::Raster),
                         [](const auto& info) { return std::string(pathName(info.param)); });

} // namespace
