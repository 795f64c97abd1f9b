#include "platform/coreimage/CIColor.h"
#include "platform/coreimage/CIEngine.h"
#include "platform/coreimage/CIFilter.h"
#include "platform/coreimage/CIFilters.h"
#include "platform/coreimage/CIImageProvider.h"
#include "platform/coreimage/CIKernel.h"
#include "platform/coreimage/CINode.h"
#include "platform/coreimage/CIVector.h"

#include "CoreImageTestSupport.h"
#include "TestKernels.h"
#include "tests/support/ChildTest.h"

#include <QCoreApplication>
#include <QProcess>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

using citest::Pixel;

namespace {

/// A source that counts how often the engine asks it for pixels.
class CountingProvider final : public CIImageProvider {
public:
    void provideRGBA(int x, int y, int width, int height, float* dst, std::ptrdiff_t stride) const override
    {
        calls.fetch_add(1);
        for (int r = 0; r < height; ++r)
            for (int i = 0; i < width; ++i) {
                float* p = dst + r * stride + 4 * i;
                p[0] = float(x + i) / 1000.f;
                p[1] = float(y + r) / 1000.f;
                p[2] = 0.5f;
                p[3] = 1.f;
            }
    }
    mutable std::atomic<int> calls{0};
};

CIImagePtr gain(const CIImagePtr& image, double g)
{
    static const CIColorKernelPtr kernel =
        CIColorKernel::kernelWithString(QStringLiteral("kernel vec4 testGain(__sample s, float g) {}"));
    return kernel->applyWithExtent(image->extent(), {variantFromObject(image), g});
}

CIImagePtr matrix(const CIImagePtr& image, double r, double bias)
{
    return image->imageByApplyingFilter(QStringLiteral("CIColorMatrix"),
                                        {{QStringLiteral("inputRVector"), variantFromObject(CIVector::vectorWithX(r, 0.1, 0, 0))},
                                         {QStringLiteral("inputBiasVector"), variantFromObject(CIVector::vectorWithX(bias, 0, 0, 0))}});
}

/// Every kind of node: sources, fused colour chains, a composite, transforms (exact and
/// sampled), crops, clamping, a warp and a general kernel.
CIImagePtr busyGraph()
{
    const CIImagePtr source = citest::floatImage(37, 29, [](int x, int y) {
        const float a = 0.25f + 0.75f * float((x * 7 + y * 3) % 11) / 10.f;
        return Pixel{0.03f * x * a, 0.02f * y * a, 0.4f * a, a};
    });
    CIImagePtr image = gain(matrix(gain(source, 1.5), 0.8, 0.05), 0.9);
    image = image->imageByApplyingOrientation(6);
    image = image->imageByApplyingTransform(
        CGAffineTransformConcat(CGAffineTransformMakeRotation(0.5), CGAffineTransformMakeScale(0.7, 0.8)));
    image = image->imageByCroppingToRect(CGRectMake(-20, 2, 40, 25))->imageByClampingToExtent()
                ->imageByCroppingToRect(CGRectMake(-30, -10, 70, 50));
    static const CIKernelPtr box = CIKernel::kernelWithString(QStringLiteral("kernel vec4 testBox(sampler s) {}"));
    image = box->applyWithExtent(image->extent(), [](int, CGRect r) { return CGRectInset(r, -1, -1); },
                                 {variantFromObject(image)});
    static const CIWarpKernelPtr shift = CIWarpKernel::kernelWithString(QStringLiteral("kernel vec2 testShift(vec2 d) {}"));
    image = shift->applyWithExtent(CGRectOffset(image->extent(), 2.5, -1), [](int, CGRect r) { return CGRectOffset(r, -2.5, 1); },
                                   image, {variantFromObject(CIVector::vectorWithX(2.5, -1))});
    const CIImagePtr background = gain(CIImage::imageWithColor(CIColor::colorWithRed(0.2, 0.3, 0.4, 1)), 0.5);
    return gain(image, 1.1)->imageByCompositingOverImage(background);
}

CIContextPtr engineContext(int tileSize, int threads, bool fuse)
{
    return citest::plainContext({{kCIContextLumoraTileSize, tileSize},
                                 {kCIContextLumoraThreadCount, threads},
                                 {kCIContextLumoraFusion, fuse}});
}

} // namespace

TEST(CIEngine, SamePixelsWhateverTilesThreadsAndFusion)
{
    const CIImagePtr image = busyGraph();
    const CGRect rect = CGRectMake(-35, -15, 80, 60);
    const auto reference = citest::renderFloat(*engineContext(0, 1, false), image, rect);
    struct Setting {
        int tile, threads;
        bool fuse;
    } settings[] = {{0, 1, true}, {7, 8, true}, {13, 3, false}, {64, 0, true}, {512, 0, false}, {1, 4, true}};
    for (const Setting& s : settings) {
        const auto r = citest::renderFloat(*engineContext(s.tile, s.threads, s.fuse), image, rect);
        EXPECT_EQ(r.data, reference.data) << "tile " << s.tile << " threads " << s.threads << " fuse " << s.fuse;
    }
    // And the picture is not empty.
    int opaque = 0;
    for (std::size_t i = 3; i < reference.data.size(); i += 4)
        opaque += reference.data[i] > 0.99f;
    EXPECT_GT(opaque, 100);
}

TEST(CIEngine, NodeSharedByConsumersIsComputedOncePerTile)
{
    // One costly image read by a kernel, a resampling move and a composite beside them,
    // as a sharpen reads an image and its blur.
    const CIImagePtr source = citest::floatImage(64, 64, [](int x, int y) {
        const float a = 0.3f + 0.7f * float((x * 5 + y * 3) % 7) / 6.f;
        return Pixel{0.01f * x * a, 0.015f * y * a, 0.5f * a, a};
    });
    static const CIKernelPtr counted = CIKernel::kernelWithString(QStringLiteral("kernel vec4 testCountedBox(sampler s) {}"));
    static const CIKernelPtr box = CIKernel::kernelWithString(QStringLiteral("kernel vec4 testBox(sampler s) {}"));
    const auto grow = [](int, CGRect r) { return CGRectInset(r, -1, -1); };
    const CIImagePtr shared = counted->applyWithExtent(source->extent(), grow, {variantFromObject(source)});
    const CIImagePtr boxed = box->applyWithExtent(shared->extent(), grow, {variantFromObject(shared)});
    const CIImagePtr moved = shared->imageByApplyingTransform(CGAffineTransformMakeTranslation(0.5, -0.25));
    const CIImagePtr image = shared->imageByCompositingOverImage(boxed->imageByCompositingOverImage(moved));

    // The same picture as its parts rendered alone and composited here.
    const CGRect rect = CGRectMake(-2, -2, 68, 68);
    const auto single = engineContext(0, 1, true);
    const auto a = citest::renderFloat(*single, shared, rect);
    const auto b = citest::renderFloat(*single, boxed, rect);
    const auto c = citest::renderFloat(*single, moved, rect);
    std::vector<float> expected(a.data.size());
    for (std::size_t i = 0; i < expected.size(); i += 4) {
        float under[4];
        for (int k = 0; k < 4; ++k)
            under[k] = b.data[i + k] + c.data[i + k] * (1.f - b.data[i + 3]);
        for (int k = 0; k < 4; ++k)
            expected[i + k] = a.data[i + k] + under[k] * (1.f - a.data[i + 3]);
    }
    struct Setting {
        int tile, threads;
        bool fuse;
    } settings[] = {{0, 1, true}, {32, 4, true}, {7, 3, true}, {16, 2, false}};
    for (const Setting& s : settings) {
        const auto r = citest::renderFloat(*engineContext(s.tile, s.threads, s.fuse), image, rect);
        ASSERT_EQ(r.data.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
            ASSERT_NEAR(r.data[i], expected[i], 1e-6f) << "tile " << s.tile << " fuse " << s.fuse << " at " << i;
    }

    // Four 32-pixel tiles: each computes the shared image once over its tile and the
    // margins its consumers read (computed per consumer, that would be about three times).
    testCountedPixels() = 0;
    citest::renderFloat(*engineContext(32, 4, true), image, CGRectMake(0, 0, 64, 64));
    EXPECT_GE(testCountedPixels().load(), 64 * 64);
    EXPECT_LT(testCountedPixels().load(), 64 * 64 * 3 / 2);

    // A blur wide enough to run at reduced scale reads its input once per render, not per
    // tile: its large region of interest must not be computed again for every tile.
    const CIImagePtr wide = citest::floatImage(512, 512, [](int x, int y) {
        return Pixel{0.002f * x, 0.001f * y, 0.3f, 1.f};
    });
    const CIImagePtr sharedWide = counted->applyWithExtent(wide->extent(), grow, {variantFromObject(wide)});
    const CIImagePtr blurredOver =
        sharedWide->imageByCompositingOverImage(CIFilters::gaussianBlurred(sharedWide, 60.0));
    testCountedPixels() = 0;
    citest::renderFloat(*engineContext(128, 4, true), blurredOver, CGRectMake(0, 0, 512, 512));
    EXPECT_LT(testCountedPixels().load(), 512 * 512 * 3);
}

// A result kept for one render is made once although a reduced-scale blur reads all of it
// before the tiles that read it again; the pixels are those of the uncached graph, and an
// image too large for half the render's cache passes through.
TEST(CIEngine, PerRenderCacheMakesAResultOnceForTwoConsumers)
{
    static const CIKernelPtr counted = CIKernel::kernelWithString(QStringLiteral("kernel vec4 testCountedBox(sampler s) {}"));
    const auto grow = [](int, CGRect r) { return CGRectInset(r, -1, -1); };
    const CIImagePtr wide = citest::floatImage(512, 384, [](int x, int y) {
        return Pixel{0.002f * x, 0.001f * y, 0.3f, (x + y) % 5 == 0 ? 0.5f : 1.f};
    });
    const CIImagePtr made = counted->applyWithExtent(wide->extent(), grow, {variantFromObject(wide)});
    const auto graph = [](const CIImagePtr& image) {
        return image->imageByCompositingOverImage(CIFilters::gaussianBlurred(image, 60.0));
    };
    const CIImagePtr kept = CIImage::imageWithNode(std::make_shared<CIEngine::CacheNode>(made->node(), true));
    const CGRect rect = CGRectMake(0, 0, 512, 384);
    const auto expected = citest::renderFloat(*engineContext(128, 4, true), graph(made), rect);

    testCountedPixels() = 0;
    const auto got = citest::renderFloat(*engineContext(128, 4, true), graph(kept), rect);
    EXPECT_EQ(testCountedPixels().load(), 512 * 384);
    ASSERT_EQ(got.data.size(), expected.data.size());
    for (std::size_t i = 0; i < expected.data.size(); ++i)
        ASSERT_EQ(got.data[i], expected.data[i]) << "at " << i;

    // 512 × 384 RGBA floats are 3 MB: a 4 MB cache cannot hold them in its half.
    testCountedPixels() = 0;
    const auto small = citest::plainContext({{kCIContextLumoraTileSize, 128},
                                             {kCIContextLumoraThreadCount, 4},
                                             {kCIContextLumoraCacheLimit, 4 << 20}});
    const auto passed = citest::renderFloat(*small, graph(kept), rect);
    EXPECT_GT(testCountedPixels().load(), 512 * 384);
    for (std::size_t i = 0; i < expected.data.size(); ++i)
        ASSERT_EQ(passed.data[i], expected.data[i]) << "at " << i;
}

TEST(CIEngine, ConcurrentRendersOnOneContext)
{
    const auto context = citest::plainContext({{kCIContextLumoraTileSize, 16}});
    auto provider = std::make_shared<CountingProvider>();
    const CIImagePtr source = CIImage::imageWithImageProvider(provider, CGRectMake(0, 0, 300, 200));
    const std::vector<CIImagePtr> graphs{busyGraph(), gain(source, 2.0), matrix(source, 0.5, 0.2)};
    std::vector<citest::Rendered> expected;
    for (const CIImagePtr& g : graphs)
        expected.push_back(citest::renderFloat(*engineContext(0, 1, true), g, CGRectMake(-10, -10, 120, 90)));

    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 6; ++round) {
                const std::size_t g = static_cast<std::size_t>(t + round) % graphs.size();
                if (t == 0 && round == 3)
                    context->clearCaches();
                const auto r = citest::renderFloat(*context, graphs[g], CGRectMake(-10, -10, 120, 90));
                if (r.data != expected[g].data)
                    mismatches.fetch_add(1);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(CIEngine, CacheKeepsExpensiveSourcesBetweenRenders)
{
    auto provider = std::make_shared<CountingProvider>();
    const CIImagePtr source = CIImage::imageWithImageProvider(provider, CGRectMake(0, 0, 600, 300));
    const auto context = citest::plainContext();
    const CGRect all = source->extent();

    citest::renderFloat(*context, gain(source, 1.2), all);
    const int first = provider->calls.load();
    EXPECT_EQ(first, 3 * 2); // 256-pixel cells: 3 × 2 of them
    EXPECT_GT(context->cachedBytes(), 600u * 300 * 16 - 1);
    // An edited graph over the same source reads the cache only.
    const auto edited = citest::renderFloat(*context, gain(source, 0.7), all);
    EXPECT_EQ(provider->calls.load(), first);
    EXPECT_NEAR(edited.at(100, 50)[0], 0.1f * 0.7f, 1e-6f);
    // A small region asks only for the cells it touches.
    context->clearCaches();
    citest::renderFloat(*context, source, CGRectMake(10, 10, 20, 20));
    EXPECT_EQ(provider->calls.load(), first + 1);

    // A cache limited to nothing keeps nothing.
    const auto tight = citest::plainContext({{kCIContextLumoraCacheLimit, 0}});
    citest::renderFloat(*tight, source, all);
    citest::renderFloat(*tight, source, all);
    EXPECT_EQ(provider->calls.load(), first + 1 + 12);
    EXPECT_EQ(tight->cachedBytes(), 0u);
}

// A fused chain over cached cells (a source's, a cache node's) runs each tile cell by cell,
// reading the cells in place, beside a leaf that is worked out once for the whole tile (a
// reduced blur); its pixels are those of a render without any cache, for tiles that
// straddle cells in both directions and for a region off the cell grid.
TEST(CIEngine, ChainsReadCachedCellsInPlaceWithTheSamePixels)
{
    auto provider = std::make_shared<CountingProvider>();
    const CIImagePtr source = CIImage::imageWithImageProvider(provider, CGRectMake(0, 0, 600, 300));
    const CIImagePtr kept = CIImage::imageWithNode(std::make_shared<CIEngine::CacheNode>(gain(source, 0.8)->node()));
    const CIImagePtr blurred = CIFilters::gaussianBlurred(kept, 20.0)->imageByCroppingToRect(source->extent());
    const CIImagePtr twoLeaves = gain(matrix(source, 0.6, 0.1), 1.3)
                                     ->imageByCompositingOverImage(gain(kept, 0.5))
                                     ->imageByCompositingOverImage(blurred);
    const CGRect rect = CGRectMake(37, 11, 530, 270);
    const auto uncached = citest::plainContext({{kCIContextLumoraCacheLimit, 0}, {kCIContextLumoraTileSize, 0}});
    const auto reference = citest::renderFloat(*uncached, twoLeaves, rect);
    for (const int tile : {200, 100, 256, 0}) {
        const auto cached = engineContext(tile, 4, true);
        for (int pass = 0; pass < 2; ++pass) // the second one reads cells made by the first
            EXPECT_EQ(citest::renderFloat(*cached, twoLeaves, rect).data, reference.data) << "tile " << tile << " pass " << pass;
    }
}

// Pixels kept between renders serve every later render of the same image object, and go
// from the cache with that object.
TEST(CIEngine, KeptPixelsLastAsLongAsTheirImage)
{
    auto provider = std::make_shared<CountingProvider>();
    const CIImagePtr source = CIImage::imageWithImageProvider(provider, CGRectMake(0, 0, 600, 300));
    const auto context = citest::plainContext();
    const CGRect all = source->extent();
    citest::renderFloat(*context, source, all);
    const std::size_t sourceBytes = context->cachedBytes();
    ASSERT_GT(sourceBytes, 0u);

    CIImagePtr kept = CIImageKeepingPixels(gain(source, 0.5));
    const auto first = citest::renderFloat(*context, gain(kept, 3.0), all);
    EXPECT_EQ(context->cachedBytes(), 2 * sourceBytes);
    EXPECT_NEAR(first.at(100, 50)[0], 0.1f * 0.5f * 3.0f, 1e-6f);
    EXPECT_EQ(citest::renderFloat(*context, gain(kept, 3.0), all).data, first.data);
    kept.reset();
    EXPECT_EQ(context->cachedBytes(), sourceBytes);
    EXPECT_EQ(CIImageKeepingPixels(nullptr), nullptr);
}

TEST(CIEngine, ImagesRenderAlikeByTheirGraphs)
{
    const CIImagePtr source = CIImage::imageWithImageProvider(std::make_shared<CountingProvider>(), CGRectMake(0, 0, 60, 30));
    const CIImagePtr other = CIImage::imageWithImageProvider(std::make_shared<CountingProvider>(), CGRectMake(0, 0, 60, 30));
    const CIImagePtr blurred = CIFilters::gaussianBlurred(source, 3.0);
    const CGAffineTransform shift = CGAffineTransformMakeTranslation(2.5, 1);
    struct Case {
        const char* what;
        CIImagePtr a, b;
        bool alike;
    };
    const Case cases[] = {
        {"one image", source, source, true},
        {"equal kernels over one source", gain(matrix(source, 0.6, 0.1), 0.5), gain(matrix(source, 0.6, 0.1), 0.5), true},
        {"another parameter", gain(source, 0.5), gain(source, 0.51), false},
        {"another kernel", gain(source, 0.5), matrix(source, 0.5, 0), false},
        {"another source", gain(source, 0.5), gain(other, 0.5), false},
        {"equal crops", source->imageByCroppingToRect(CGRectMake(1, 2, 30, 20)),
         source->imageByCroppingToRect(CGRectMake(1, 2, 30, 20)), true},
        {"other crops", source->imageByCroppingToRect(CGRectMake(1, 2, 30, 20)),
         source->imageByCroppingToRect(CGRectMake(1, 2, 30, 21)), false},
        {"equal transforms", gain(source, 2)->imageByApplyingTransform(shift),
         gain(source, 2)->imageByApplyingTransform(shift), true},
        {"other transforms", source->imageByApplyingTransform(shift),
         source->imageByApplyingTransform(CGAffineTransformMakeTranslation(2.5, 1.5)), false},
        {"one blur", gain(blurred, 0.5), gain(blurred, 0.5), true},
        {"equal blurs made twice (other kinds count only as themselves)", CIFilters::gaussianBlurred(source, 3.0), blurred, false},
        {"nothing and nothing", nullptr, nullptr, true},
        {"nothing and an image", nullptr, source, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CIImagesRenderAlike(c.a, c.b), c.alike) << c.what;
        EXPECT_EQ(CIImagesRenderAlike(c.b, c.a), c.alike) << c.what;
    }
}

TEST(CIEngine, BadInputGivesClearFailuresNotCrashes)
{
    const auto context = citest::plainContext();
    const CIImagePtr image = citest::floatImage(4, 4, [](int, int) { return Pixel{1, 0, 0, 1}; });
    EXPECT_EQ(CIImage::imageWithBitmapData(QByteArray(10, 0), 16, CGSizeMake(4, 4), kCIFormatRGBAf, nullptr), nullptr);
    EXPECT_EQ(CIImage::imageWithBitmapData(QByteArray(64, 0), 16, CGSizeMake(1, 1), CIFormat(99), nullptr), nullptr);
    EXPECT_EQ(CIImage::imageWithData(QByteArray("definitely not an image")), nullptr);
    EXPECT_EQ(CIImage::imageWithData(QByteArray()), nullptr);
    EXPECT_EQ(CIImage::imageWithContentsOfURL(QUrl::fromLocalFile(QStringLiteral("/nonexistent/file.jpg"))), nullptr);
    EXPECT_EQ(CIImage::imageWithCGImage(nullptr), nullptr);

    float pixels[16];
    EXPECT_FALSE(context->render(image, nullptr, 64, image->extent(), kCIFormatRGBAf, nullptr));
    EXPECT_FALSE(context->render(image, pixels, 4, image->extent(), kCIFormatRGBAf, nullptr)); // rows too short
    EXPECT_FALSE(context->render(image, pixels, 64, CGRectInfinite, kCIFormatRGBAf, nullptr));
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    for (const CGRect& bad : {CGRectMake(nan, 0, 2, 2), CGRectMake(0, nan, 2, 2), CGRectMake(0, 0, nan, 2),
                              CGRectMake(inf, 0, 2, 2), CGRectMake(0, 0, 2, inf)}) {
        EXPECT_FALSE(context->render(image, pixels, 64, bad, kCIFormatRGBAf, nullptr));
        EXPECT_EQ(context->createCGImage(image, bad), nullptr);
    }
    EXPECT_EQ(context->createCGImage(image, CGRectInfinite), nullptr);
    EXPECT_EQ(context->createCGImage(nullptr, CGRectMake(0, 0, 1, 1)), nullptr);

    // Rendering nothing gives transparent pixels.
    std::fill(std::begin(pixels), std::end(pixels), 7.f);
    EXPECT_TRUE(context->render(CIImage::emptyImage(), pixels, 32, CGRectMake(0, 0, 2, 2), kCIFormatRGBAf, nullptr));
    for (float v : pixels)
        EXPECT_EQ(v, 0.f);
    // A degenerate transform leaves nothing rather than dividing by zero.
    EXPECT_TRUE(CGRectIsNull(image->imageByApplyingTransform(CGAffineTransformMakeScale(0, 1))->extent()));
}

namespace {

/// Runs the test `name` in a child process of this program unless this is that child: YES when
/// it did (the child's verdict is the test's, and the caller stops there).
bool ranInAProcessOfItsOwn(const QString& name)
{
    if (qEnvironmentVariableIsSet("LUMORA_TILE_POOL_CHILD"))
        return false;
    QProcess child;
    QProcessEnvironment environment = lumora::test::childTestEnvironment();
    environment.insert(QStringLiteral("LUMORA_TILE_POOL_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + name});
    const bool finished = child.waitForFinished(120000);
    EXPECT_TRUE(finished) << qPrintable(name) << " did not finish";
    const QByteArray out = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
    return true;
}

} // namespace

// The tile pools keep what renders give back for the next tiles, but within one bound for all
// threads together: pools that kept the largest blocks each thread had seen grew, on the
// dozens of threads that render, by hundreds of megabytes a photo and gave nothing back.
// It runs in a process of its own: the renders of the tests before it leave the pools of the
// threads that live on near the bound, and how near depends on which of those threads the
// load gave the tiles to, so that at times no room was left for the blocks it gives back.
TEST(CIEngine, TilePoolsStayWithinTheirBoundWhateverTheThreadsAndSizes)
{
    if (ranInAProcessOfItsOwn(QStringLiteral("CIEngine.TilePoolsStayWithinTheirBoundWhateverTheThreadsAndSizes")))
        return;
    using CIEngine::PixelRect;
    const std::size_t before = CIEngine::pooledBytes();
    EXPECT_LE(before, CIEngine::pooledBytesBound());
    // Rounds of tiles, scratch and ever larger blocks (a downscale's input for one cache
    // cell is tens of megabytes) on many threads, each released where it was made.
    for (int round = 0; round < 3; ++round) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 24; ++t)
            threads.emplace_back([t, round] {
                for (int side : {256, 300, 512, 700, 1024, 1448, 2048}) {
                    const int grown = side + 8 * t + round;
                    CIEngine::TileBuffer a(PixelRect{0, 0, grown, grown});
                    CIEngine::TileBuffer b(PixelRect{0, 0, grown / 2, grown});
                    CIEngine::ScratchBuffer row(static_cast<std::size_t>(grown) * 4);
                    a.data()[0] = b.data()[0] = row.data()[0] = 1; // in use
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        // Threads that ended gave their own pools back; what stays is shared.
        EXPECT_LE(CIEngine::pooledBytes(), CIEngine::pooledBytesBound()) << "round " << round;
    }
    // Threads that keep going keep their pools, all within the bound.
    std::atomic<int> filled{0};
    std::atomic<bool> done{false};
    std::atomic<std::size_t> highest{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 24; ++t)
        threads.emplace_back([&, t] {
            for (int side : {128, 256, 400, 511})
                CIEngine::TileBuffer tile(PixelRect{0, 0, side + t, side});
            ++filled;
            while (!done)
                std::this_thread::yield();
        });
    while (filled < 24)
        highest = std::max<std::size_t>(highest, CIEngine::pooledBytes());
    highest = std::max<std::size_t>(highest, CIEngine::pooledBytes());
    done = true;
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_LE(highest.load(), CIEngine::pooledBytesBound());
    EXPECT_GT(highest.load(), before) << "tiles given back are kept for the next ones";
}

// A frame of an edit whose tiles nest blocks (a blur's input inside a colour cube's inside a
// crop's, each a tile and its margins) takes them from the pools once they are warm: with
// pools too small for what a tile holds at once, every frame of a drag gave tens of
// megabytes back to the allocator and took them fresh again, page by page. In a process of
// its own, as the bound test above, so that the pools of other tests' threads take no room.
TEST(CIEngine, FramesOfANestedEditTakeTheirTilesFromThePools)
{
    if (ranInAProcessOfItsOwn(QStringLiteral("CIEngine.FramesOfANestedEditTakeTheirTilesFromThePools")))
        return;
    constexpr int kWidth = 1333, kHeight = 889; // a reduced frame of a 24-megapixel photo
    QByteArray data(kWidth * kHeight * 16, Qt::Uninitialized);
    auto* p = reinterpret_cast<float*>(data.data());
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x, p += 4) {
            p[0] = float(x % 97) / 96.f;
            p[1] = float(y % 61) / 60.f;
            p[2] = float((x + y) % 31) / 30.f;
            p[3] = 1.f;
        }
    const CIImagePtr source = CIImage::imageWithBitmapData(data, std::size_t(kWidth) * 16,
                                                           CGSizeMake(kWidth, kHeight), kCIFormatRGBAf, nullptr);
    const auto through = [](CIImagePtr image, const QString& name, const QVariantMap& inputs) {
        const CIFilterPtr filter = CIFilter::filterWithName(name);
        if (!filter || !image)
            return CIImagePtr();
        filter->setValue(variantFromObject(image), kCIInputImageKey);
        for (auto it = inputs.begin(); it != inputs.end(); ++it)
            filter->setValue(it.value(), it.key());
        return filter->outputImage();
    };
    QByteArray cube(8 * 16, Qt::Uninitialized);
    auto* entry = reinterpret_cast<float*>(cube.data());
    for (int i = 0; i < 8; ++i, entry += 4) {
        entry[0] = 0.1f + 0.8f * float(i & 1);
        entry[1] = float((i >> 1) & 1);
        entry[2] = 0.9f * float((i >> 2) & 1);
        entry[3] = 1.f;
    }
    const auto frame = [&](double gain) {
        CIImagePtr image = through(source, QStringLiteral("CIColorMatrix"),
                                   {{QStringLiteral("inputRVector"), variantFromObject(CIVector::vectorWithX(gain, 0, 0, 0))}});
        image = through(image, QStringLiteral("CIHighlightShadowAdjust"),
                        {{QStringLiteral("inputShadowAmount"), 0.4}, {QStringLiteral("inputRadius"), 8.0}});
        image = through(image, QStringLiteral("CIVibrance"), {{QStringLiteral("inputAmount"), 0.3}});
        image = through(image, QStringLiteral("CIColorCubeWithColorSpace"),
                        {{QStringLiteral("inputCubeDimension"), 2}, {QStringLiteral("inputCubeData"), cube}});
        image = through(image, QStringLiteral("CISharpenLuminance"),
                        {{QStringLiteral("inputSharpness"), 0.5}, {QStringLiteral("inputRadius"), 2.5}});
        image = through(image, QStringLiteral("CICrop"),
                        {{QStringLiteral("inputRectangle"), variantFromObject(CIVector::vectorWithCGRect(
                                                                 CGRectMake(66, 44, 1200, 800)))}});
        if (!image)
            return false;
        image = image->imageByApplyingTransform(CGAffineTransformMakeTranslation(-66, -44));
        std::vector<float> out(std::size_t(1200) * 800 * 4);
        return CIContext::contextWithOptions({})->render(image, out.data(), 1200 * 16, CGRectMake(0, 0, 1200, 800),
                                                          kCIFormatRGBAf, nullptr);
    };
    std::uint64_t before = CIEngine::freshBlockBytes();
    ASSERT_TRUE(frame(1.0));
    const std::uint64_t first = CIEngine::freshBlockBytes() - before;
    ASSERT_TRUE(frame(1.05)); // the pools fill over the first frames
    before = CIEngine::freshBlockBytes();
    for (const double gain : {1.1, 1.15, 1.2})
        ASSERT_TRUE(frame(gain));
    const std::uint64_t later = (CIEngine::freshBlockBytes() - before) / 3;
    EXPECT_GT(first, std::uint64_t(8) << 20) << "the frame held too few blocks to show anything";
    EXPECT_LT(later, first / 8) << "first frame " << first << " bytes fresh, later ones " << later << " each";
    // Once the work has ended, the pools of every thread give their blocks back.
    EXPECT_GT(CIEngine::pooledBytes(), 0u);
    CIEngine::releasePooledBlocks();
    EXPECT_EQ(CIEngine::pooledBytes(), 0u);
}

// A render nobody waits for any more ends soon after its context is abandoned: the tiles
// still to come ask their source for nothing, the render fails with its own error, the cells
// made meanwhile (blanks, not pixels) leave the cache, and later renders fail at once.
TEST(CIEngine, AnAbandonedContextEndsItsRenderAndRefusesLaterOnes)
{
    // Abandons the context as the first of its cells is asked for, as a closing editor does
    // while its render runs.
    class AbandoningProvider final : public CIImageProvider {
    public:
        void provideRGBA(int, int, int width, int height, float* dst, std::ptrdiff_t stride) const override
        {
            if (calls.fetch_add(1) == 0 && context)
                context->abandonRenders();
            for (int r = 0; r < height; ++r)
                std::fill(dst + r * stride, dst + r * stride + 4 * width, 0.5f);
        }
        mutable std::atomic<int> calls{0};
        CIContext* context = nullptr;
    };
    auto provider = std::make_shared<AbandoningProvider>();
    const CIImagePtr source = CIImage::imageWithImageProvider(provider, CGRectMake(0, 0, 2048, 2048));
    const CGRect all = source->extent();
    std::vector<float> pixels(2048u * 2048u * 4u);

    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        provider->calls = 0;
        const auto context = engineContext(256, threads, true);
        provider->context = context.get();
        NSError error;
        EXPECT_FALSE(context->render(gain(source, 1.2), pixels.data(), 2048 * 16, all, kCIFormatRGBAf, nullptr, &error));
        EXPECT_EQ(error.code(), kCIContextErrorAbandoned);
        EXPECT_TRUE(context->rendersAbandoned());
        // 64 cells; those already started when the context was abandoned may finish.
        EXPECT_LE(provider->calls.load(), threads);
        EXPECT_EQ(context->cachedBytes(), 0u);

        const int before = provider->calls.load();
        NSError later;
        EXPECT_FALSE(context->render(source, pixels.data(), 2048 * 16, CGRectMake(0, 0, 16, 16), kCIFormatRGBAf,
                                     nullptr, &later));
        EXPECT_EQ(later.code(), kCIContextErrorAbandoned);
        EXPECT_EQ(provider->calls.load(), before);
    }

    // The same render in a context nobody abandons fills every pixel.
    provider->calls = 0;
    provider->context = nullptr;
    const auto kept = engineContext(256, 4, true);
    ASSERT_TRUE(kept->render(gain(source, 1.2), pixels.data(), 2048 * 16, all, kCIFormatRGBAf, nullptr));
    EXPECT_EQ(provider->calls.load(), 64);
    EXPECT_NEAR(pixels[4 * (2048 * 1000 + 1000)], 0.6f, 1e-6f);
}
