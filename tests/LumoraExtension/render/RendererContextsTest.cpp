/*
 * Checks which Core Image contexts a renderer makes for a given device, setting and constructor
 * flag, and how the renderer utilities hand out and fill pixel buffers. The fixture tests steer
 * the choice through process-wide state, namely the Metal device and the user defaults, and then
 * compare the contexts of freshly built renderers. The shared Metal decision is stored, so a test
 * that changes its inputs needs a recheck, or a call that makes one, before it reads the result.
 * The utilities tests build no renderer: they read pixels back and compare memory addresses.
 */
#include "LumoraExtension/foundation/ColorSpaces.h"
#include "LumoraExtension/render/MetalRenderer.h"
#include "LumoraExtension/render/MetalSupport.h"
#include "LumoraExtension/render/RendererDefaults.h"
#include "LumoraExtension/render/RendererUtilities.h"
#include "LumoraExtension/render/macOSRenderer.h"
#include "RendererTestSupport.h"
#include "platform/coreimage/CIColor.h"
#include "platform/display/CGLContext.h"
#include "platform/display/MTLDevice.h"
#include "platform/foundation/NSUserDefaults.h"

#include <gtest/gtest.h>

#include <QtGlobal>

namespace {

using rendertest::modelFor;
using rendertest::writeGreyPNG;

// Holds the GPU compatibility, export and viewer brightness keys. The histogram key lives in the
// standard defaults instead, so a test has to write each key to the right store.
NSUserDefaults& shared() { return NSUserDefaults::sharedSuite(kLumoraSharedDefaultsSuite); }

// The keys are cleared before and after each test because they outlive it: a value left behind
// would change the contexts that the next test gets.
class RendererContexts : public testing::Test {
protected:
    void SetUp() override
    {
        url = writeGreyPNG(dir);
        shared().removeObjectForKey(kGPUCompatibilityKey);
        shared().removeObjectForKey(kUseCPUForExportDefaultsKey);
        NSUserDefaults::standardUserDefaults().removeObjectForKey(kUseCPUForHistogramKey);
    }
    void TearDown() override
    {
        MTLResetStandInDevice();
        MetalSupport::sharedMetalSupport().recheckMetalPreference();
        shared().removeObjectForKey(kGPUCompatibilityKey);
        shared().removeObjectForKey(kUseCPUForExportDefaultsKey);
        NSUserDefaults::standardUserDefaults().removeObjectForKey(kUseCPUForHistogramKey);
    }

    QTemporaryDir dir;
    QUrl url;
};

TEST_F(RendererContexts, DeviceChoice)
{
    // Metal needs both a device and a compatibility value that is unset, 0 or 1. The values 2 and
    // 5 turn it off even when there is a device.
    struct Case {
        int compatibility; // -1: not set
        bool device;
        bool metal;
    };
    const Case cases[] = {
        {-1, false, false}, {-1, true, true}, {0, false, false}, {0, true, true}, {1, false, false},
        {1, true, true},    {2, true, false}, {5, true, false},  {5, false, false},
    };
    MetalSupport& support = MetalSupport::sharedMetalSupport();
    for (const Case& c : cases) {
        MTLSetStandInDeviceEnabled(c.device);
        if (c.compatibility < 0)
            shared().removeObjectForKey(kGPUCompatibilityKey);
        else
            shared().setInteger(c.compatibility, kGPUCompatibilityKey);
        // The shared object keeps its answer, so every case has to re-make the decision after
        // changing the device and the setting.
        support.recheckMetalPreference();
        EXPECT_EQ(support.usingMetal(), c.metal) << c.compatibility << " " << c.device;
        EXPECT_TRUE(support.checkedMetal());
        EXPECT_EQ(support.useRenderDestinations(), c.metal);
        EXPECT_EQ(Renderer::rendererClassToUse(),
                  c.metal ? QStringLiteral("MetalRenderer") : QStringLiteral("macOSRenderer"));
    }
    // Asking by name bypasses the decision: the last case above left Metal off and no device, and
    // a MetalRenderer is still built.
    for (const QString& name : {QStringLiteral("MetalRenderer"), QStringLiteral("macOSRenderer")}) {
        const RendererPtr renderer = Renderer::rendererWithClassName(name, modelFor(url), url, {}, {}, true, true);
        ASSERT_NE(renderer, nullptr);
        EXPECT_EQ(renderer->className(), name);
    }
    // The base class name cannot be built and yields null, with no fallback to another class.
    EXPECT_EQ(Renderer::rendererWithClassName(QStringLiteral("Renderer"), modelFor(url), url, {}, {}, true, true), nullptr);
    // The decision holds until it is re-made.
    MTLSetStandInDeviceEnabled(true);
    shared().setInteger(1, kGPUCompatibilityKey);
    // Forces the stored answer to false although the device and the setting now allow Metal.
    // usingMetal only reports that stored answer, while shouldUseMetal decides afresh and stores
    // the result, so the same question gives true afterwards. The order of these checks is
    // therefore part of the test.
    support.setMetalUsage(false);
    EXPECT_FALSE(support.usingMetal());
    EXPECT_TRUE(support.shouldUseMetal());
    EXPECT_TRUE(support.usingMetal());
}

TEST_F(RendererContexts, ExportContextChoice)
{
    // The processor context is chosen in one case only: Metal is off and the setting is exactly 1.
    // A setting of 2, 0 or none leaves the ordinary export context, and with Metal on the setting
    // has no effect.
    struct Case {
        bool metal;
        int useCPU; // -1: not set
        bool expectCPU;
    };
    const Case cases[] = {
        {true, 1, false}, {true, 0, false}, {true, -1, false}, {false, 1, true},
        {false, 0, false}, {false, 2, false}, {false, -1, false},
    };
    for (const Case& c : cases) {
        MTLSetStandInDeviceEnabled(c.metal);
        shared().setInteger(c.metal ? 1 : 2, kGPUCompatibilityKey);
        if (c.useCPU < 0)
            shared().removeObjectForKey(kUseCPUForExportDefaultsKey);
        else
            shared().setInteger(c.useCPU, kUseCPUForExportDefaultsKey);
        macOSRenderer renderer(modelFor(url), url, {}, {}, true, true);
        const CIContextPtr context = renderer.exportContext();
        ASSERT_NE(context, nullptr);
        // Compares the pointers, not the properties, so cpuContext and ciExportContext have to
        // return the same object on repeated calls.
        EXPECT_EQ(context, c.expectCPU ? renderer.cpuContext() : renderer.ciExportContext())
            << c.metal << " " << c.useCPU;
        // Asking re-makes the process-wide decision.
        EXPECT_EQ(MetalSupport::sharedMetalSupport().usingMetal(), c.metal);
    }
    macOSRenderer renderer(modelFor(url), url, {}, {}, true, true);
    const CIContextPtr cpu = renderer.cpuContext();
    EXPECT_EQ(cpu->device(), CIContextDevice::CoreGraphicsContext);
    EXPECT_TRUE(cpu->options().value(kCIContextUseSoftwareRenderer).toBool());
    EXPECT_EQ(cpu->outputColorSpace(), P3ColorSpace());
}

TEST_F(RendererContexts, MetalRendererContextsOnTheDevice)
{
    MTLSetStandInDeviceEnabled(true);
    const QVariantMap extra{{kCIContextCacheIntermediates, false}};
    // The main and export contexts must exist with and without the minimal flag; the histogram
    // contexts exist only when it is false.
    for (const bool minimal : {false, true}) {
        MetalRenderer renderer(modelFor(url), url, {}, {}, minimal, false);
        for (const CIContextPtr& context : {renderer.ciContext(), renderer.ciExportContext()}) {
            ASSERT_NE(context, nullptr);
            EXPECT_EQ(context->device(), CIContextDevice::MetalDevice);
            ASSERT_NE(context->mtlDevice(), nullptr);
            EXPECT_EQ(context->mtlDevice()->name(), kLumoraStandInMetalDeviceName);
            EXPECT_EQ(context->outputColorSpace(), P3ColorSpace());
            // The key must be absent altogether, not merely false. Low priority is kept for the
            // histogram contexts, whose check below asks for the value true.
            EXPECT_FALSE(context->options().contains(kCIContextPriorityRequestLow));
        }
        EXPECT_NE(renderer.ciContext(), renderer.ciExportContext());
        if (minimal) {
            EXPECT_EQ(renderer.histogramCIContext(), nullptr);
            EXPECT_EQ(renderer.curveHistogramCIContext(), nullptr);
        } else {
            for (const CIContextPtr& context : {renderer.histogramCIContext(), renderer.curveHistogramCIContext()}) {
                ASSERT_NE(context, nullptr);
                EXPECT_EQ(context->device(), CIContextDevice::MetalDevice);
                EXPECT_TRUE(context->options().value(kCIContextPriorityRequestLow).toBool());
            }
        }
    }
    // Given options are laid over the colour spaces.
    const auto device = std::make_shared<const MTLDevice>(QStringLiteral("Other GPU"));
    // The device handed in is used instead of the one enabled above. The extra options add to the
    // renderer's own and do not replace them: intermediates are no longer cached, yet the output
    // colour space is still P3.
    MetalRenderer withOptions(modelFor(url), url, device, extra, {}, {}, false, false);
    EXPECT_EQ(withOptions.ciContext()->mtlDevice(), device);
    EXPECT_FALSE(withOptions.ciContext()->options().value(kCIContextCacheIntermediates).toBool());
    EXPECT_EQ(withOptions.ciContext()->outputColorSpace(), P3ColorSpace());
}

TEST_F(RendererContexts, OpenGLRendererContexts)
{
    const auto pixelFormat = std::make_shared<const CGLPixelFormat>(32, 24);
    CGLContextRef viewContext;
    ASSERT_EQ(CGLCreateContext(pixelFormat, nullptr, &viewContext), kCGLNoError);

    struct Case {
        bool minimal;
        bool cpuHistograms;
    };
    // The histogram setting moves only the two histogram contexts to the processor; the main and
    // export contexts stay on OpenGL in all three cases.
    for (const Case& c : {Case{false, false}, Case{true, false}, Case{false, true}}) {
        NSUserDefaults::standardUserDefaults().setBool(c.cpuHistograms, kUseCPUForHistogramKey);
        macOSRenderer renderer(modelFor(url), url, viewContext, pixelFormat, {}, {}, {}, c.minimal, false);
        ASSERT_NE(renderer.cglContext(), nullptr);
        // The renderer makes a context of its own and does not adopt the view's, but the two share
        // objects, so what is created in one can be used in the other.
        EXPECT_NE(renderer.cglContext(), viewContext);
        EXPECT_TRUE(renderer.cglContext()->sharesObjectsWith(*viewContext));
        for (const CIContextPtr& context : {renderer.ciContext(), renderer.ciExportContext()}) {
            ASSERT_NE(context, nullptr);
            EXPECT_EQ(context->device(), CIContextDevice::OpenGLContext);
            EXPECT_EQ(context->cglContext(), renderer.cglContext());
            EXPECT_EQ(context->cglPixelFormat(), pixelFormat);
            EXPECT_EQ(context->cglColorSpace(), linearSRGBColorSpace());
            EXPECT_EQ(context->outputColorSpace(), P3ColorSpace());
        }
        // Histogram contexts even for a minimal renderer.
        for (const CIContextPtr& context : {renderer.histogramCIContext(), renderer.curveHistogramCIContext()}) {
            ASSERT_NE(context, nullptr);
            if (c.cpuHistograms) {
                EXPECT_EQ(context->device(), CIContextDevice::CoreGraphicsContext);
                EXPECT_TRUE(context->options().value(kCIContextUseSoftwareRenderer).toBool());
                EXPECT_FALSE(context->options().contains(kCIContextPriorityRequestLow));
            } else {
                EXPECT_EQ(context->device(), CIContextDevice::OpenGLContext);
                EXPECT_EQ(context->cglContext(), renderer.cglContext());
                EXPECT_TRUE(context->options().value(kCIContextPriorityRequestLow).toBool());
            }
        }
    }

    // A context that cannot be made is logged; the renderer still renders on the processor.
    macOSRenderer failed(modelFor(url), url, viewContext, nullptr, {}, {}, {}, false, false);
    // The null pixel format is what makes the creation fail. The Core Image context still reports
    // the OpenGL device, so the device kind alone does not tell whether there is a CGL context
    // behind it.
    EXPECT_EQ(failed.cglContext(), nullptr);
    ASSERT_NE(failed.ciContext(), nullptr);
    EXPECT_EQ(failed.ciContext()->device(), CIContextDevice::OpenGLContext);

    // The plain form: processor contexts, no histogram contexts.
    macOSRenderer plain(modelFor(url), url, {}, {}, false, false);
    EXPECT_EQ(plain.ciContext()->device(), CIContextDevice::Processor);
    EXPECT_EQ(plain.histogramCIContext(), nullptr);
    EXPECT_EQ(plain.cglContext(), nullptr);
}

TEST(RendererUtilitiesTest, PixelBuffersAndTheViewerBackground)
{
    const CVPixelBufferRef buffer = RendererUtilities::pixelBufferForWidth(4, 3, kCVPixelFormatType_128RGBAFloat);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(CVPixelBufferGetWidth(buffer), 4u);
    EXPECT_EQ(CVPixelBufferGetHeight(buffer), 3u);
    EXPECT_EQ(CVImageBufferGetColorSpace(buffer), P3ColorSpace());
    // A request that cannot be met gives null, whether the format or the size is at fault.
    EXPECT_EQ(RendererUtilities::pixelBufferForWidth(4, 3, CVFourCC("zzzz")), nullptr);
    EXPECT_EQ(RendererUtilities::pixelBufferForWidth(-4, 3, kCVPixelFormatType_32BGRA), nullptr);

    // The grey that the readback below expects in each colour channel.
    shared().setFloat(0.25f, kViewerBrightnessKey);
    const auto context = CIContext::contextWithOptions({});
    // Transparent with an offset origin: moved to (0, 0) and laid over the background grey.
    const CIImagePtr clear =
        CIImage::imageWithColor(CIColor::colorWithRed(0, 0, 0, 0))->imageByCroppingToRect(CGRectMake(10, 20, 4, 3));
    const CIImagePtr drawn = RendererUtilities::pixelBuffer(buffer, clear, context);
    ASSERT_NE(drawn, nullptr);
    EXPECT_TRUE(CGRectEqualToRect(drawn->extent(), CGRectMake(0, 0, 4, 3)));
    ASSERT_EQ(CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
    for (std::size_t y = 0; y < 3; ++y) {
        // Steps by the reported bytes per row, because a row may be padded beyond its 4 × 16 = 64
        // bytes of pixels.
        const auto* row = reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddress(buffer))
                                                         + y * CVPixelBufferGetBytesPerRow(buffer));
        // Four pixels of four floats, so i % 4 == 3 is alpha: value 7 is the alpha of the second
        // pixel and must be 1, value 6 is its blue and must be 0.25. Alpha is 1 although the image
        // is wholly transparent, since the background lies beneath it.
        for (int i = 0; i < 4 * 4; ++i)
            EXPECT_NEAR(row[i], (i % 4 == 3) ? 1.0f : 0.25f, 1e-3) << "row " << y << " value " << i;
    }
    // The unlock has to pass the same flags as the lock.
    CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
    // There is no fixture here to clear the key, so the test does it itself.
    shared().removeObjectForKey(kViewerBrightnessKey);

    EXPECT_EQ(RendererUtilities::pixelBuffer(nullptr, clear, context), nullptr);
    EXPECT_EQ(RendererUtilities::pixelBuffer(buffer, nullptr, context), nullptr);
}

// Screen buffers of changing sizes (a straighten drag) share memory, but only memory whose
// buffer is gone: one still held, even through an image only, keeps its pixels.
TEST(RendererUtilitiesTest, ScreenBuffersTakeTheMemoryOfBuffersThatAreGone)
{
    // The address serves as an identity only: it is compared after the unlock but not read
    // through.
    const auto base = [](const CVPixelBufferRef& buffer) {
        CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
        const void* address = CVPixelBufferGetBaseAddress(buffer);
        CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
        return address;
    };
    CVPixelBufferRef first = RendererUtilities::screenPixelBuffer(1203, 801);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(CVPixelBufferGetWidth(first), 1203u);
    EXPECT_EQ(CVPixelBufferGetHeight(first), 801u);
    EXPECT_EQ(CVPixelBufferGetPixelFormatType(first), kCVPixelFormatType_64RGBAHalf);
    // A row of 1203 half-float pixels fills 1203 × 8 = 9624 bytes, which is not a multiple of 64,
    // so the stride has to be padded to 9664 at least.
    EXPECT_EQ(CVPixelBufferGetBytesPerRow(first) % 64, 0u);
    EXPECT_GE(CVPixelBufferGetBytesPerRow(first), 1203u * 8);
    EXPECT_EQ(CVImageBufferGetColorSpace(first), P3ColorSpace());
    const void* firstMemory = base(first);

    CVPixelBufferRef second = RendererUtilities::screenPixelBuffer(1190, 793);
    ASSERT_NE(second, nullptr);
    const void* secondMemory = base(second);
    // Both buffers are still held here, so they cannot share memory.
    EXPECT_NE(secondMemory, firstMemory);
    // Once second is reset, this image is what keeps its buffer alive.
    const CIImagePtr shown = CIImage::imageWithCVPixelBuffer(second);
    second.reset();
    first.reset();
    // Smaller, then larger than the first: both within what its memory takes, while the
    // memory the image still shows is taken by neither.
    CVPixelBufferRef smaller = RendererUtilities::screenPixelBuffer(1150, 760);
    ASSERT_NE(smaller, nullptr);
    EXPECT_EQ(base(smaller), firstMemory);
    // The memory of first is now taken by smaller and that of second is held by the image, so this
    // request has to get a third block.
    const CVPixelBufferRef meanwhile = RendererUtilities::screenPixelBuffer(1180, 790);
    ASSERT_NE(meanwhile, nullptr);
    EXPECT_NE(base(meanwhile), firstMemory);
    EXPECT_NE(base(meanwhile), secondMemory);
    smaller.reset();
    // Its pixels need 1250 × 8 × 830 = 8,300,000 bytes, more than the 1203 × 8 × 801 = 7,708,824
    // of the first buffer. Reuse works only because the first block was allocated with room to
    // spare.
    const CVPixelBufferRef larger = RendererUtilities::screenPixelBuffer(1250, 830);
    ASSERT_NE(larger, nullptr);
    EXPECT_EQ(base(larger), firstMemory);
    ASSERT_NE(shown, nullptr);

    // Sizes that are zero, negative or impossibly large give null. In the last request, 2^40 rows
    // of at least 80 bytes would come to 80 TiB.
    EXPECT_EQ(RendererUtilities::screenPixelBuffer(0, 10), nullptr);
    EXPECT_EQ(RendererUtilities::screenPixelBuffer(-5, 10), nullptr);
    EXPECT_EQ(RendererUtilities::screenPixelBuffer(10, qint64(1) << 40), nullptr);
}

} // namespace
