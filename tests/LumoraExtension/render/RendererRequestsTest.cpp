/*
 * Tests how a renderer schedules and answers screen renders, exports, region renders and point
 * mapping. Completions store their results for the test's own thread to check, most of them
 * through promises. Where the order of events matters, a Gate blocks the queue inside one
 * completion while further requests pile up behind it, and Pending tells the results apart by the
 * order of the deliver() calls. Other tests read pixels back to compare buffers, coordinates and
 * source scales, which works because the pictures are written in the renderer's own output space.
 */
#include "LumoraExtension/model/CropAdjustment.h"
#include "LumoraExtension/model/CurvesAdjustment.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/ToneAdjustment.h"
#include "LumoraExtension/render/Renderer.h"
#include "LumoraExtension/render/macOSRenderer.h"
#include "tests/LumoraExtension/render/RendererTestSupport.h"
#include "platform/coreimage/CIContext.h"
#include "platform/display/CGLContext.h"
#include "platform/graphics/CGContext.h"
#include "platform/imageio/CGImageDestination.h"

#include <QImage>
#include <QTemporaryDir>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <set>
#include <vector>

namespace {

using namespace std::chrono_literals;

// What a completion reported: a skipped or failed render brings no image and leaves `finished`
// false.
struct ScreenResult {
    CIImagePtr image;
    bool finished = false;
};

/// Collects one completion per request; waits are bounded so a lost completion fails the
/// test instead of hanging it.
template <class T>
class Pending {
public:
    // Results are numbered by the calls to deliver(), not by when they arrive, so take(2) belongs
    // to the third call. Each returned function may run once; setting its promise again throws.
    std::function<void(T)> deliver()
    {
        auto promise = std::make_shared<std::promise<T>>();
        m_futures.push_back(promise->get_future());
        return [promise](T value) { promise->set_value(std::move(value)); };
    }
    T take(std::size_t i)
    {
        EXPECT_EQ(m_futures.at(i).wait_for(20s), std::future_status::ready) << "completion " << i << " never came";
        return m_futures.at(i).get();
    }

private:
    std::vector<std::future<T>> m_futures;
};

/// Holds a queue thread inside a completion until opened.
class Gate {
public:
    /// Called on the queue thread: says it is there, then waits.
    void wait()
    {
        // A promise takes one value, so a gate serves one holder and one call of open(); a second
        // of either throws.
        m_entered.set_value();
        m_open.wait_for(20s);
    }
    /// The holder is inside its completion, past every check of its own.
    void awaitHolder() { EXPECT_EQ(m_inside.wait_for(20s), std::future_status::ready); }
    void open() { m_promise.set_value(); }

private:
    // Members are initialised in the order they are declared, so each promise has to stand above
    // the future taken from it.
    std::promise<void> m_promise;
    std::shared_future<void> m_open = m_promise.get_future().share();
    std::promise<void> m_entered;
    std::future<void> m_inside = m_entered.get_future();
};

class RendererRequestsTest : public ::testing::Test {
protected:
    /// A PNG of w × h pixels from f(x, y) (y down, as QImage draws) in Display P3, so that
    /// the renderer's P3 output hands the same values back.
    QUrl writeImage(int w, int h, const std::function<QRgb(int, int)>& f, const QString& name = "photo.png")
    {
        QImage image(w, h, QImage::Format_RGBA8888);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image.setPixel(x, y, f(x, y));
        // The default name is the same for each call, so a test that needs two pictures must pass
        // a name, or the second replaces the first.
        const QUrl url = QUrl::fromLocalFile(m_dir.filePath(name));
        const CGImageRef cg = CGImageCreateWithQImage(image, CGColorSpaceCreateWithName(kCGColorSpaceDisplayP3));
        const CGImageDestinationRef destination =
            CGImageDestinationCreateWithURL(url, QStringLiteral("public.png"), 1, {});
        CGImageDestinationAddImage(destination, cg, {});
        EXPECT_TRUE(CGImageDestinationFinalize(destination));
        return url;
    }
    QUrl writeGrey(int w, int h, int level = 128)
    {
        return writeImage(w, h, [level](int, int) { return qRgb(level, level, level); });
    }

    /// The image view's kind of renderer (OpenGL path: pixel buffers, histogram contexts).
    RendererPtr makeRenderer(const QUrl& url, const EditModelPtr& model, bool minimal = false)
    {
        CGLContextRef gl;
        const auto format = std::make_shared<CGLPixelFormat>();
        CGLCreateContext(format, nullptr, &gl);
        return std::make_shared<macOSRenderer>(model, url, gl, format, QVariantMap(), QByteArray(), QString(),
                                               minimal, false);
    }

    static EditModelPtr modelFor(const QUrl& url) { return std::make_shared<EditModel>(url); }

    /// A screen render with the image view's arguments; clipRect zero, async.
    static void screenRender(const RendererPtr& renderer, CGSize size, const EditModelPtr& model,
                             std::function<void(ScreenResult)> done, bool async = true,
                             const AdjustmentPtr& upto = nullptr, CGRect clip = CGRectZero,
                             std::function<void()> inCompletion = {})
    {
        const double width = renderer->imageExtent().size.width;
        // Relates the wanted width to the photo's: 40 of 80 pixels gives 0.5. An extent without
        // width falls back to 1 instead of dividing by zero.
        const double scale = width > 0 ? size.width / width : 1.0;
        renderer->renderCIImageAtSize(size, model, clip, scale,
                                      false, false, 8, upto, true, true, false, false, false, async,
                                      [done, inCompletion](const CIImagePtr& image, const EditModelPtr&, const NSError*,
                                                           bool finished) {
                                          // Runs ahead of done(), so the result stays undelivered
                                          // while a gate blocks here. Once that result has been
                                          // taken, wait() has returned, which is why the tests may
                                          // capture a local gate by reference.
                                          if (inCompletion)
                                              inCompletion();
                                          done({image, finished});
                                      });
    }

    QTemporaryDir m_dir;
};

// ---- Screen renders -------------------------------------------------------------------

TEST_F(RendererRequestsTest, onlyTheNewestPendingRenderOfASizeRuns)
{
    const QUrl url = writeGrey(80, 60);
    const RendererPtr renderer = makeRenderer(url, modelFor(url));
    const EditModelPtr model = modelFor(url);
    Gate gate;
    Pending<ScreenResult> results;
    const CGSize size = CGSizeMake(80, 60);
    screenRender(renderer, size, model, results.deliver(), true, nullptr, CGRectZero, [&gate] { gate.wait(); });
    gate.awaitHolder();
    // The three are queued while the thread is held, so requests 1 and 2 each have a newer one
    // behind them when their turn comes, and only 3 renders. On a free queue, request 1 could
    // finish before 2 arrived.
    for (int i = 0; i < 3; ++i)
        screenRender(renderer, size, model, results.deliver());
    gate.open();

    EXPECT_TRUE(results.take(0).finished) << "the running render is past its check";
    for (int i = 1; i <= 2; ++i) {
        const ScreenResult skipped = results.take(i);
        EXPECT_FALSE(skipped.finished) << i;
        EXPECT_FALSE(skipped.image) << i;
    }
    const ScreenResult newest = results.take(3);
    ASSERT_TRUE(newest.finished);
    ASSERT_TRUE(newest.image);
    EXPECT_TRUE(CGSizeEqualToSize(newest.image->extent().size, size));
}

TEST_F(RendererRequestsTest, anExportOfTheSameSizeMarksAPendingScreenRender)
{
    const QUrl url = writeGrey(80, 60);
    const RendererPtr renderer = makeRenderer(url, modelFor(url));
    const EditModelPtr model = modelFor(url);
    Gate gate;
    Pending<ScreenResult> screens;
    // The holder uses 40 × 30, so the 80 × 60 render queued next is the one screen render that
    // shares the export's size.
    screenRender(renderer, CGSizeMake(40, 30), model, screens.deliver(), true, nullptr, CGRectZero,
                 [&gate] { gate.wait(); });
    gate.awaitHolder();
    screenRender(renderer, CGSizeMake(80, 60), model, screens.deliver());
    std::promise<CGImageRef> exported;
    renderer->renderCGImageAtSize(CGSizeMake(80, 60), model, CGColorSpaceCreateWithName(kCGColorSpaceSRGB), 1.0, 8,
                                  nullptr, [&exported](const CGImageRef& image, const NSError*, bool success) {
                                      // A failed export delivers null, so the ASSERT on the image
                                      // below covers the success flag as well.
                                      exported.set_value(success ? image : nullptr);
                                  });
    gate.open();
    EXPECT_TRUE(screens.take(0).finished);
    EXPECT_FALSE(screens.take(1).finished);
    auto future = exported.get_future();
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    const CGImageRef image = future.get();
    ASSERT_TRUE(image);
    EXPECT_EQ(CGImageGetWidth(image), 80u);
}

TEST_F(RendererRequestsTest, aSynchronousRenderIsNeverSkippedNorSkipsOthers)
{
    const QUrl url = writeGrey(80, 60);
    const RendererPtr renderer = makeRenderer(url, modelFor(url));
    const EditModelPtr model = modelFor(url);
    Gate gate;
    Pending<ScreenResult> results;
    const CGSize size = CGSizeMake(80, 60);
    screenRender(renderer, CGSizeMake(40, 30), model, results.deliver(), true, nullptr, CGRectZero,
                 [&gate] { gate.wait(); });
    gate.awaitHolder();
    // Pending at the same size when the synchronous render comes, so this is the request that
    // would be skipped if synchronous renders marked others.
    screenRender(renderer, size, model, results.deliver());
    screenRender(renderer, size, model, results.deliver(), false);
    // Index 2 is the synchronous render, from the third deliver(). It is taken before the gate
    // opens because it has to finish while the queue's thread is still held.
    const ScreenResult synchronous = results.take(2);
    EXPECT_TRUE(synchronous.finished);
    EXPECT_TRUE(synchronous.image);
    gate.open();
    EXPECT_TRUE(results.take(0).finished);
    EXPECT_TRUE(results.take(1).finished) << "a synchronous render marks nothing";
}

TEST_F(RendererRequestsTest, aStopBeforeRenderMatchingTheLastOneReusesItsImage)
{
    const QUrl url = writeGrey(80, 60);
    const RendererPtr renderer = makeRenderer(url, modelFor(url));
    const EditModelPtr model = modelFor(url);
    auto curves = std::make_shared<CurvesAdjustment>();
    curves->setApplied(true);
    const CGSize size = CGSizeMake(80, 60);

    struct Case {
        AdjustmentPtr upto;
        bool reused;
    } cases[] = {{curves, true}, {nullptr, false}};
    for (const Case& c : cases) {
        Pending<ScreenResult> results;
        screenRender(renderer, size, model, results.deliver(), false, c.upto);
        // A copy is passed so that the match has to rest on the adjustment's content, not on its
        // being the same object.
        screenRender(renderer, size, model, results.deliver(), false, c.upto ? c.upto->copy() : nullptr);
        const ScreenResult first = results.take(0), second = results.take(1);
        // Two null images would compare equal and pass the reused case, so both must exist first.
        ASSERT_TRUE(first.image && second.image);
        // Equality here means the same image, not the same pixels: without a stop-before, both
        // renders show the same grey and must still compare unequal.
        EXPECT_EQ(first.image == second.image, c.reused) << (c.upto ? "stop-before" : "no stop-before");
    }

    // A changed model renders anew even with the same stop-before adjustment.
    Pending<ScreenResult> results;
    screenRender(renderer, size, model, results.deliver(), false, curves);
    auto tone = std::make_shared<ToneAdjustment>();
    tone->setApplied(true);
    tone->setExposure(0.5);
    // The copy leaves `model` as it was, and appending to its list keeps the adjustments already
    // there, so the tone is the one difference between the two renders.
    const EditModelPtr changed = model->copy();
    changed->setAdjustments(QList<AdjustmentPtr>(changed->adjustments()) << tone);
    screenRender(renderer, size, changed, results.deliver(), false, curves);
    EXPECT_NE(results.take(0).image, results.take(1).image);
}

TEST_F(RendererRequestsTest, onlyWholeImageScreenRendersDrawIntoThePixelBuffer)
{
    const QUrl url = writeGrey(80, 60);
    const RendererPtr renderer = makeRenderer(url, modelFor(url));
    const EditModelPtr model = modelFor(url);

    Pending<ScreenResult> clipped;
    // The clipped render has to come first: a whole-image render leaves a buffer behind, and
    // pixelBuffer() would no longer be null.
    screenRender(renderer, CGSizeMake(80, 60), model, clipped.deliver(), false, nullptr, CGRectMake(0, 0, 40, 30));
    EXPECT_TRUE(clipped.take(0).finished);
    EXPECT_FALSE(renderer->pixelBuffer());
    EXPECT_FALSE(renderer->lastRender()->usedPixelBuffer);

    // Two sizes on one renderer check that the buffer follows the latest render, here from 80 × 60
    // down to 40 × 30, instead of keeping its first dimensions.
    for (const CGSize size : {CGSizeMake(80, 60), CGSizeMake(40, 30)}) {
        Pending<ScreenResult> whole;
        screenRender(renderer, size, model, whole.deliver(), false);
        const ScreenResult result = whole.take(0);
        EXPECT_TRUE(result.finished);
        const CVPixelBufferRef buffer = renderer->pixelBuffer();
        ASSERT_TRUE(buffer);
        EXPECT_EQ(CVPixelBufferGetWidth(buffer), std::size_t(size.width));
        EXPECT_EQ(CVPixelBufferGetHeight(buffer), std::size_t(size.height));
        EXPECT_EQ(CVPixelBufferGetPixelFormatType(buffer), kCVPixelFormatType_64RGBAHalf);
        EXPECT_TRUE(renderer->lastRender()->usedPixelBuffer);
    }
}

TEST_F(RendererRequestsTest, aShownScreenRenderKeepsItsPixelsThroughTheRendersAfterIt)
{
    // The image view shows a render, and the histogram scales it, while the next renders
    // run: none of those may draw into the buffer the shown image reads.
    const QUrl url = writeGrey(40, 30, 100);
    const RendererPtr renderer = makeRenderer(url, modelFor(url));
    const CIContextPtr reader = CIContext::contextWithOptions({});
    // Reads one pixel as four 32-bit floats, hence 16 bytes per row, and returns red. Each call
    // reads the image anew, so a buffer overwritten since the last call shows up as a different
    // value.
    const auto firstPixel = [&](const CIImagePtr& image) {
        float rgba[4] = {-1, -1, -1, -1};
        reader->render(image, rgba, 16, CGRectMake(0, 0, 1, 1), kCIFormatRGBAf, nullptr);
        return rgba[0];
    };
    const auto exposed = [&](double ev) {
        const EditModelPtr model = modelFor(url);
        auto tone = std::make_shared<ToneAdjustment>();
        tone->setApplied(true);
        tone->setExposure(ev);
        model->setAdjustments(QList<AdjustmentPtr>(model->adjustments()) << tone);
        return model;
    };
    const auto render = [&](const EditModelPtr& model) {
        Pending<ScreenResult> result;
        screenRender(renderer, CGSizeMake(40, 30), model, result.deliver(), false);
        return result.take(0).image;
    };

    // Exposure 0 is the reference. The four later exposures differ from it, so one drawn into this
    // image's buffer would change the pixel read again below.
    const CIImagePtr shown = render(exposed(0));
    ASSERT_TRUE(shown);
    const float before = firstPixel(shown);
    // Keeping these images keeps their buffers in use, so the five pictures have to exist side by
    // side until the checks are done.
    std::vector<CIImagePtr> later;
    for (const double ev : {1.0, -1.0, 0.5, 2.0})
        later.push_back(render(exposed(ev)));
    EXPECT_EQ(firstPixel(shown), before);
    for (const CIImagePtr& image : later)
        EXPECT_NE(firstPixel(image), before);
    // Once their images are let go, buffers are reused rather than made for every frame.
    later.clear();
    std::set<const void*> buffers;
    // `shown` is still held, so its buffer stays taken, while each image returned here is dropped
    // at once. The eight frames may therefore use at most three different buffers, told apart by
    // address.
    for (int i = 0; i < 8; ++i) {
        render(exposed(i % 2 ? 1.0 : -1.0));
        buffers.insert(renderer->pixelBuffer().get());
    }
    EXPECT_LE(buffers.size(), 3u);
}

TEST_F(RendererRequestsTest, aRendererWithoutAnOriginalReportsFailureEverywhere)
{
    const QUrl missing = QUrl::fromLocalFile(m_dir.filePath("gone.png"));
    const RendererPtr renderer = makeRenderer(missing, modelFor(missing));
    const EditModelPtr model = modelFor(missing);

    for (const bool async : {true, false}) {
        Pending<ScreenResult> screen;
        screenRender(renderer, CGSizeMake(80, 60), model, screen.deliver(), async);
        const ScreenResult result = screen.take(0);
        EXPECT_FALSE(result.finished);
        EXPECT_FALSE(result.image);
    }

    std::promise<bool> exported;
    renderer->renderCGImageAtSize(CGSizeMake(80, 60), model, nullptr, 1.0, 8, nullptr,
                                  [&exported](const CGImageRef& image, const NSError*, bool success) {
                                      // Joined with ||, so the value is false only when the flag
                                      // reports failure and there is no image either.
                                      exported.set_value(success || image);
                                  });
    auto future = exported.get_future();
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(future.get());

    // Starts true so that a completion that does not run fails the test too. It is read right
    // after the call, so the mapping has to complete before the call returns.
    bool mapped = true;
    renderer->calculatePointInOriginalSpace(CGPointMake(1, 1), model, true,
                                            [&mapped](bool success, CGPoint) { mapped = success; });
    EXPECT_FALSE(mapped);
}

// ---- Region renders and point mapping -------------------------------------------------

TEST_F(RendererRequestsTest, aRegionRenderAndPointMappingAgree)
{
    // A 4 × 4 red marker on grey, left edge at x = 20, top at y = 10 (so y-up 36..39 of 50).
    const int w = 64, h = 50;
    const QUrl url = writeImage(w, h, [](int x, int y) {
        return (x >= 20 && x < 24 && y >= 10 && y < 14) ? qRgb(255, 0, 0) : qRgb(90, 90, 90);
    });
    const EditModelPtr model = modelFor(url);
    auto crop = std::make_shared<CropAdjustment>();
    crop->setApplied(true);
    crop->setStraightenAngle(12);
    model->setAdjustments({crop});
    const RendererPtr renderer = makeRenderer(url, model);

    // The region renders without the crop filter; its extent is the rotated bounding box.
    const CGSize full = renderer->imageExtent().size;
    const CIImagePtr base = renderer->_imageWithLinearFiltersApplied(model, full, false, nullptr,
                                                                     renderer->mainThreadRAWFilter(), 1.0, false);
    const CIImagePtr out = renderer->_image(base, model, full, false, nullptr, false, 1.0, false, false);
    ASSERT_TRUE(out);
    // CGRectIntegral rounds outward, so the region covers the whole rotated output, and its
    // whole-number width can be compared with the bitmap's.
    const CGRect clip = CGRectIntegral(out->extent());

    std::promise<CGContextRef> region;
    renderer->renderROIImageAtSize(CGSizeZero, model, clip, nullptr,
                                   [&region](const CGContextRef& bitmap, const NSError*, bool success) {
                                       region.set_value(success ? bitmap : nullptr);
                                   });
    auto future = region.get_future();
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    const CGContextRef bitmap = future.get();
    ASSERT_TRUE(bitmap);
    ASSERT_EQ(CGBitmapContextGetWidth(bitmap), std::size_t(clip.size.width));

    // Centre of the red pixels, in the region's y-up coordinates.
    const auto* bytes = static_cast<const std::uint8_t*>(CGBitmapContextGetData(bitmap));
    const std::size_t rowBytes = CGBitmapContextGetBytesPerRow(bitmap);
    double sx = 0, sy = 0, n = 0;
    for (std::size_t row = 0; row < CGBitmapContextGetHeight(bitmap); ++row)
        for (std::size_t col = 0; col < CGBitmapContextGetWidth(bitmap); ++col) {
            const std::uint8_t* p = bytes + row * rowBytes + col * 4;
            // Straightening blends the marker's edge pixels with the grey 90 around them. These
            // limits keep the pixels that are nearly pure red and pass over the grey, whose red is
            // far below 180.
            if (p[0] > 180 && p[1] < 80 && p[2] < 80) {
                sx += col + 0.5;
                // Bitmap rows run down from the top while y runs up. In a region 60 high, the
                // middle of row 0 is at y = 60 − 0 − 0.5 = 59.5.
                sy += clip.size.height - row - 0.5;
                n += 1;
            }
        }
    // The marker covers about 4 × 4 = 16 pixels, so a handful of solid ones is enough for a
    // centre. This also rules out dividing by zero below.
    ASSERT_GT(n, 4);
    // The centre was measured from the region's corner. Adding the region's origin gives the
    // output's coordinates; subtracting the extent's origin, which the rotation can move away from
    // zero, gives a point counted from the output's lower left corner, as
    // calculatePointInOriginalSpace() takes it.
    const CGPoint screen = CGPointMake(clip.origin.x + sx / n - out->extent().origin.x,
                                       clip.origin.y + sy / n - out->extent().origin.y);

    bool success = false;
    CGPoint original = CGPointZero;
    renderer->calculatePointInOriginalSpace(screen, model, false, [&](bool ok, CGPoint p) {
        success = ok;
        original = p;
    });
    ASSERT_TRUE(success);
    // The marker's centre in the original, y up: (22, 38).
    EXPECT_NEAR(original.x + 0.5, 22.0, 1.0);
    // Rows 36 to 39 span 36…40, so their middle is 38. The 0.5 moves from a pixel's index to its
    // centre: an answer of 37.5 matches exactly, and up to one pixel either way passes.
    EXPECT_NEAR(original.y + 0.5, 38.0, 1.0);
}

TEST_F(RendererRequestsTest, aZeroSizeRegionFails)
{
    const QUrl url = writeGrey(40, 30);
    const RendererPtr renderer = makeRenderer(url, modelFor(url));
    std::promise<bool> region;
    // The corner (5, 5) lies inside the photo, so the zero size alone is what makes this request
    // fail.
    renderer->renderROIImageAtSize(CGSizeZero, modelFor(url), CGRectMake(5, 5, 0, 0), nullptr,
                                   [&region](const CGContextRef& bitmap, const NSError*, bool success) {
                                       region.set_value(success || bitmap);
                                   });
    auto future = region.get_future();
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(future.get());
}

// A picker asks for 6 × 6 around the point clicked, which lies inside a pixel: the answer holds
// every pixel the region touches (7 × 7 here), each drawn from the photo's own row and column.
TEST_F(RendererRequestsTest, aRegionBetweenPixelsComesBackWithEveryPixelItTouches)
{
    // Red counts the column, green the row from the bottom (y up, as the region is given).
    const QUrl url = writeImage(40, 30, [](int x, int y) { return qRgb(x * 6, (29 - y) * 8, 90); });
    const RendererPtr renderer = makeRenderer(url, modelFor(url));
    // Spans x 9.6…15.6 and y 14.3…20.3. That touches columns 9 to 15 and rows 14 to 20, seven of
    // each, although the region is 6 wide and 6 high.
    const CGRect region = CGRectMake(12.6 - 3, 17.3 - 3, 6, 6);
    std::promise<CGContextRef> answer;
    renderer->renderROIImageAtSize(CGSizeZero, modelFor(url), region, nullptr,
                                   [&answer](const CGContextRef& bitmap, const NSError*, bool success) {
                                       answer.set_value(success ? bitmap : nullptr);
                                   });
    auto future = answer.get_future();
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    const CGContextRef bitmap = future.get();
    ASSERT_TRUE(bitmap);
    ASSERT_EQ(CGBitmapContextGetWidth(bitmap), 7u);
    ASSERT_EQ(CGBitmapContextGetHeight(bitmap), 7u);
    const auto* bytes = static_cast<const std::uint8_t*>(CGBitmapContextGetData(bitmap));
    const std::size_t rowBytes = CGBitmapContextGetBytesPerRow(bitmap);
    // Columns 9 to 15 and rows 14 to 20 from the bottom; the bitmap's first row is the top one.
    for (std::size_t row = 0; row < 7; ++row)
        for (std::size_t col = 0; col < 7; ++col) {
            const std::uint8_t* p = bytes + row * rowBytes + col * 4;
            SCOPED_TRACE(testing::Message() << "row " << row << " column " << col);
            // Neighbouring columns differ by 6 and rows by 8, so a tolerance of 1 absorbs rounding
            // but not a shift of one pixel. The top left pixel expects red 9 · 6 = 54 and green 20
            // · 8 = 160. The photo's highest red is 39 · 6 = 234 and its highest green 29 · 8 =
            // 232, so no level overflows a byte.
            EXPECT_NEAR(p[0], (9 + int(col)) * 6, 1);
            EXPECT_NEAR(p[1], (20 - int(row)) * 8, 1);
            EXPECT_EQ(p[3], 255);
        }
}

TEST_F(RendererRequestsTest, pointMappingOnTheRenderQueueItselfDoesNotDeadlock)
{
    const QUrl url = writeGrey(40, 30);
    const RendererPtr renderer = makeRenderer(url, modelFor(url));
    std::promise<bool> mapped;
    // The mapping is asked for while this completion still occupies the render queue. If it queued
    // itself there and waited, its turn would never come, so it has to run in place.
    renderer->renderROIImageAtSize(CGSizeZero, modelFor(url), CGRectMake(0, 0, 4, 4), nullptr,
                                   [&](const CGContextRef&, const NSError*, bool) {
                                       // Region completions run on the render queue.
                                       renderer->calculatePointInOriginalSpace(
                                           CGPointMake(3, 3), modelFor(url), true,
                                           [&mapped](bool success, CGPoint) { mapped.set_value(success); });
                                   });
    auto future = mapped.get_future();
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(future.get());
}

} // namespace

namespace {

/// Mean and largest difference of two renders' pixels, 0…1 per component.
std::pair<double, double> difference(const CIImagePtr& a, const CIImagePtr& b)
{
    // Both images are read from the origin over the size of `a`, and the extent of `b` is not
    // looked at, so callers need two renders of the same size.
    const CGRect rect = CGRectMake(0, 0, a->extent().size.width, a->extent().size.height);
    const std::vector<float> pa = rendertest::renderFloats(a, rect);
    const std::vector<float> pb = rendertest::renderFloats(b, rect);
    double sum = 0, largest = 0;
    for (std::size_t i = 0; i < pa.size(); ++i) {
        const double d = std::abs(double(pa[i]) - double(pb[i]));
        sum += d;
        largest = std::max(largest, d);
    }
    return {pa.empty() ? 0.0 : sum / double(pa.size()), largest};
}

} // namespace

TEST_F(RendererRequestsTest, aHeldSourceScaleServesSmallerScreenRendersOnlyAndStaysCloseToTheExactOne)
{
    // Stripes of one and two pixels and a smooth ramp: what a second resample would blur.
    const QUrl url = writeImage(600, 400, [](int x, int y) {
        const int stripe = (x / (1 + y % 2)) % 2 ? 230 : 30;
        return qRgb(stripe, (x * 255) / 599, (y * 255) / 399);
    });
    const EditModelPtr model = modelFor(url);
    const RendererPtr renderer = makeRenderer(url, model);
    // screenRender() derives its scale from this width, and the comparisons with the held scale of
    // 0.5 depend on it.
    ASSERT_EQ(renderer->imageExtent().size, (CGSize{600, 400}));
    const auto render = [&](CGSize size) {
        Pending<ScreenResult> results;
        screenRender(renderer, size, model, results.deliver(), false);
        return results.take(0).image;
    };
    // 201 / 600 and 134 / 400 are both 0.335, below the 0.5 held later, so the hold may serve this
    // size. Rendered while no hold is set, it is the reference for the renders that follow.
    const CIImagePtr exact = render({201, 134});
    ASSERT_TRUE(exact);

    renderer->setHeldSourceScale(0.5);
    const CIImagePtr held = render({201, 134});
    ASSERT_TRUE(held);
    EXPECT_EQ(held->extent().size, exact->extent().size);
    // A largest difference above 0 shows that the hold changed what was read, and the limit on the
    // mean, about 0.006, keeps the result close. Single stripe pixels may differ more, so the
    // largest difference has no upper limit.
    const auto [mean, largest] = difference(held, exact);
    EXPECT_GT(largest, 0) << "the held scale was not used";
    EXPECT_LT(mean, 1.5 / 255);
    // A render at or above the held scale reads the source at its own scale.
    const CIImagePtr larger = render({330, 220});
    renderer->setHeldSourceScale(0);
    EXPECT_EQ(difference(larger, render({330, 220})).second, 0);
    EXPECT_EQ(difference(render({201, 134}), exact).second, 0) << "the hold outlived its end";

    // Out-of-range holds are none.
    for (const double scale : {-1.0, 1.5, std::nan("")}) {
        // NaN fails every ordered comparison, so a test such as `scale < 0 || scale > 1` would let
        // it through. It must read back as 0, just like −1 and 1.5.
        renderer->setHeldSourceScale(scale);
        EXPECT_EQ(renderer->heldSourceScale(), 0) << scale;
    }
}
