/*
 * Tests the histograms a renderer computes on its own queue and hands to a completion. Each test
 * writes a picture with known levels, builds a renderer on it, sends requests through request()
 * and collects the answers with take(), which turns a completion back into a value to compare. The
 * checks cover where levels land, how many pixels a given size counts, which waiting requests are
 * superseded, and that a failing request still answers. Expected buckets are worked out from the
 * written levels, so the PNG's colour space has to match the renderer's output space.
 */
#include "LumoraExtension/model/CropAdjustment.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/render/Renderer.h"
#include "LumoraExtension/render/macOSRenderer.h"
#include "platform/display/CGLContext.h"
#include "platform/imageio/CGImageDestination.h"

#include <QImage>
#include <QTemporaryDir>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Histogram {
    std::vector<quint64> red, green, blue, luminance;
    qint64 pixels = 0;
    bool success = false;
    // True when no channel has buckets at all, which is how a failed or superseded request must
    // answer. A channel of 256 zero counts is not empty in this sense.
    bool empty() const { return red.empty() && green.empty() && blue.empty() && luminance.empty(); }
};

std::vector<quint64> counts(const QByteArray& data)
{
    // The bytes are taken as native-order 64-bit counts. The division drops an incomplete tail: 20
    // bytes give 2 counts, and the copy below then takes 16 bytes.
    std::vector<quint64> out(std::size_t(data.size()) / sizeof(quint64));
    if (!out.empty()) // an empty vector's data() may be null, which memcpy must not get
        std::memcpy(out.data(), data.constData(), out.size() * sizeof(quint64));
    return out;
}

/// The non-zero buckets of one channel.
std::map<std::size_t, quint64> occupied(const std::vector<quint64>& channel)
{
    // Comparing this map with an expected one also checks that the buckets missing from it are
    // zero. It loses the channel's length, though, so that needs a check of its own.
    std::map<std::size_t, quint64> out;
    for (std::size_t i = 0; i < channel.size(); ++i)
        if (channel[i])
            out[i] = channel[i];
    return out;
}

// The two curves undo each other, and their straight and power parts meet at matching points:
// 0.04045 / 12.92 is about 0.00313. Both work on 0…1, so 8-bit levels must be divided by 255
// first.
double srgbDecode(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double srgbEncode(double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

class RendererHistogramsTest : public ::testing::Test {
protected:
    /// A Display P3 PNG (the renderer's output space, so levels come back unchanged).
    QUrl writeImage(int w, int h, const std::function<QRgb(int, int)>& f)
    {
        QImage image(w, h, QImage::Format_RGBA8888);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image.setPixel(x, y, f(x, y));
        const QUrl url = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("photo%1.png").arg(++m_files)));
        const CGImageDestinationRef destination =
            CGImageDestinationCreateWithURL(url, QStringLiteral("public.png"), 1, {});
        CGImageDestinationAddImage(destination,
                                   CGImageCreateWithQImage(image, CGColorSpaceCreateWithName(kCGColorSpaceDisplayP3)),
                                   {});
        EXPECT_TRUE(CGImageDestinationFinalize(destination));
        return url;
    }

    static RendererPtr makeRenderer(const QUrl& url, bool minimal = false)
    {
        CGLContextRef gl;
        const auto format = std::make_shared<CGLPixelFormat>();
        CGLCreateContext(format, nullptr, &gl);
        return std::make_shared<macOSRenderer>(std::make_shared<EditModel>(url), url, gl, format, QVariantMap(),
                                               QByteArray(), QString(), minimal, false);
    }

    /// Requests a histogram; `inCompletion` runs on the histogram queue before delivery.
    static std::future<Histogram> request(const RendererPtr& renderer, CGSize size, const EditModelPtr& model,
                                          bool floatHistogram, quint32 buckets, qint8 maxValue, qint32 kind = 0,
                                          bool linear = false, bool applyCrop = true,
                                          std::function<void()> inCompletion = {})
    {
        // A promise can be moved but not copied, while std::function needs a copyable target.
        // Sharing it lets the completion be copied and keeps the promise alive after request()
        // returns.
        auto promise = std::make_shared<std::promise<Histogram>>();
        auto future = promise->get_future();
        renderer->histogramAtSize(size, model, floatHistogram, buckets, maxValue, kind, linear, false, applyCrop,
                                  [promise, inCompletion](const QByteArray& r, const QByteArray& g, const QByteArray& b,
                                                          const QByteArray& l, qint64 pixels, qint64 unused,
                                                          bool success) {
                                      EXPECT_EQ(unused, 0);
                                      // Runs before the value is set, so a blocking inCompletion
                                      // keeps the result undelivered as well as holding the queue.
                                      if (inCompletion)
                                          inCompletion();
                                      // The braces fill Histogram by position, so their order must
                                      // follow its declaration: red, green, blue, luminance,
                                      // pixels, success.
                                      promise->set_value({counts(r), counts(g), counts(b), counts(l), pixels, success});
                                  });
        return future;
    }

    static Histogram take(std::future<Histogram>& future)
    {
        EXPECT_EQ(future.wait_for(20s), std::future_status::ready) << "no completion";
        return future.valid() ? future.get() : Histogram();
    }

    QTemporaryDir m_dir;
    int m_files = 0;
};

// Left half (R 30, G 20, B 10), right half grey 200: every bucket is known by hand.
TEST_F(RendererHistogramsTest, countsEveryChannelAndTheLuminanceOfAKnownImage)
{
    const QUrl url = writeImage(40, 20, [](int x, int) { return x < 20 ? qRgb(30, 20, 10) : qRgb(200, 200, 200); });
    const RendererPtr renderer = makeRenderer(url);
    const EditModelPtr model = std::make_shared<EditModel>(url);

    struct Case {
        bool floatHistogram;
        quint32 buckets;
        qint8 maxValue;
        // Buckets of red, green, blue and luminance for the coloured half; then the grey's.
        std::size_t colour[4];
        std::size_t grey;
    };
    // 8-bit: luminance (114 · 10 + 587 · 20 + 299 · 30) / 1000 = 21.85, kept as 21.
    // Float, 512 buckets over 0…2: level v lands in ⌊v / 255 · 256⌋; luminance 21.85 / 255.
    const Case cases[] = {
        {false, 256, 1, {30, 20, 10, 21}, 200},
        {true, 512, 2, {30, 20, 10, 21}, 200},
    };
    for (const Case& c : cases) {
        auto future = request(renderer, CGSizeMake(40, 20), model, c.floatHistogram, c.buckets, c.maxValue);
        const Histogram h = take(future);
        SCOPED_TRACE(c.floatHistogram ? "float" : "8-bit");
        ASSERT_TRUE(h.success);
        EXPECT_EQ(h.pixels, 800);
        const std::vector<quint64>* channels[4] = {&h.red, &h.green, &h.blue, &h.luminance};
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(channels[i]->size(), c.buckets) << i;
            // 40 × 20 pixels make 800 and each half holds 20 × 20 = 400, so a channel must have
            // exactly two occupied buckets.
            const std::map<std::size_t, quint64> expected{{c.colour[i], 400}, {c.grey, 400}};
            EXPECT_EQ(occupied(*channels[i]), expected) << "channel " << i;
        }
    }
}

TEST_F(RendererHistogramsTest, linearDataRaisesTheWorkingValuesToThePower2Point2)
{
    const int level = 188; // working value about 0.5
    const QUrl url = writeImage(16, 16, [](int, int) { return qRgb(level, level, level); });
    const RendererPtr renderer = makeRenderer(url);
    auto future = request(renderer, CGSizeMake(16, 16), std::make_shared<EditModel>(url), false, 256, 1, 0, true);
    const Histogram h = take(future);
    ASSERT_TRUE(h.success);
    const double measured = srgbEncode(std::pow(srgbDecode(level / 255.0), 2.2)) * 255.0;
    // Level 188 decodes to about 0.503, the power 2.2 gives about 0.220, and encoding that yields
    // about 129.2, so the whole picture falls in bucket 129. The count of 256 is 16 × 16 pixels
    // and equals the number of buckets by coincidence. Grey has equal channels, so luminance lands
    // in red's bucket.
    const std::map<std::size_t, quint64> expected{{std::size_t(std::lround(measured)), 256}};
    EXPECT_EQ(occupied(h.red), expected);
    EXPECT_EQ(occupied(h.luminance), expected);
}

TEST_F(RendererHistogramsTest, theScaleFollowsTheCropOrTheWholePhoto)
{
    const QUrl url = writeImage(400, 300, [](int x, int y) { return qRgb(x % 256, y % 256, 128); });
    const RendererPtr renderer = makeRenderer(url);
    auto crop = std::make_shared<CropAdjustment>();
    crop->setApplied(true);
    // The crop is 2:1 and the photo 4:3, so the sizes 64 × 32 and 64 × 48 below fit one each. The
    // counts, 2048 and 3072, tell which of the two was measured.
    crop->setCropRect(CGRectMake(50, 40, 200, 100));
    const EditModelPtr cropped = std::make_shared<EditModel>(url);
    cropped->setAdjustments({crop});

    struct Case {
        const char* what;
        EditModelPtr model;
        CGSize size;
        bool applyCrop;
        qint64 pixels;
    } cases[] = {
        // s = min(1, max(64 / 200, 32 / 100)) = 0.32: the crop becomes 64 × 32.
        {"crop", cropped, CGSizeMake(64, 32), true, 64 * 32},
        // Without the crop, s = 64 / 400 over the whole photo.
        {"crop not applied", cropped, CGSizeMake(64, 48), false, 64 * 48},
        {"no crop", std::make_shared<EditModel>(url), CGSizeMake(64, 48), true, 64 * 48},
    };
    for (const Case& c : cases) {
        auto future = request(renderer, c.size, c.model, false, 256, 1, 0, false, c.applyCrop);
        const Histogram h = take(future);
        EXPECT_TRUE(h.success) << c.what;
        EXPECT_EQ(h.pixels, c.pixels) << c.what;
    }
}

TEST_F(RendererHistogramsTest, aWaitingRequestOfTheSameKindSupersedesTheRunningOne)
{
    const QUrl url = writeImage(32, 24, [](int, int) { return qRgb(100, 100, 100); });
    const RendererPtr renderer = makeRenderer(url);
    const EditModelPtr model = std::make_shared<EditModel>(url);
    const CGSize size = CGSizeMake(32, 24);

    struct Case {
        const char* what;
        qint32 first, second;
        bool firstSucceeds;
    } cases[] = {
        {"two viewer histograms", 0, 0, false},
        {"two curves histograms", 1, 1, false},
        {"levels behind curves", 1, 2, true},
    };
    for (const Case& c : cases) {
        std::promise<void> gate;
        // A shared future can be copied into the completion, which then needs no reference to the
        // gate itself. The 20 s limit lets the queue go on if the gate stays shut.
        std::shared_future<void> open = gate.get_future().share();
        // The first request's completion holds its queue until the other two are queued.
        auto holder = request(renderer, size, model, false, 256, 1, c.first, false, true, [open] { open.wait_for(20s); });
        // Waits behind the holder, so it has not begun when `second` arrives. The kinds then
        // decide its fate: 1 followed by 1 supersedes it, 1 followed by 2 leaves it alone.
        auto first = request(renderer, size, model, false, 256, 1, c.first);
        auto second = request(renderer, size, model, false, 256, 1, c.second);
        // Must come before take(holder), whose result is set after its completion has waited for
        // the gate.
        gate.set_value();
        take(holder); // superseded or not, depending on how far it got before the others came
        const Histogram superseded = take(first);
        EXPECT_EQ(superseded.success, c.firstSucceeds) << c.what;
        if (!c.firstSucceeds) {
            EXPECT_TRUE(superseded.empty()) << c.what;
        }
        EXPECT_TRUE(take(second).success) << c.what;
    }
}

TEST_F(RendererHistogramsTest, requestsThatCannotBeMeasuredStillComplete)
{
    const QUrl url = writeImage(16, 16, [](int, int) { return qRgb(50, 60, 70); });
    const EditModelPtr model = std::make_shared<EditModel>(url);
    // Never written, so its renderer has no file to read. The model passed with the request still
    // names the existing photo, which leaves the renderer's own source as the cause of the
    // failure.
    const QUrl missing = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("gone.png")));

    struct Case {
        const char* what;
        RendererPtr renderer;
        qint32 kind;
    } cases[] = {
        {"unknown kind", makeRenderer(url), 3},
        {"minimal renderer", makeRenderer(url, true), 0},
        {"missing original", makeRenderer(missing), 0},
    };
    for (const Case& c : cases) {
        auto future = request(c.renderer, CGSizeMake(16, 16), model, false, 256, 1, c.kind);
        // Failure is still an answer: the completion has to run, because a caller waiting on it
        // has no other signal.
        const Histogram h = take(future);
        EXPECT_FALSE(h.success) << c.what;
        EXPECT_TRUE(h.empty()) << c.what;
    }
}

} // namespace
