// The Metal stand-in's quick ways for a screen render's buffer, into the texture and from the
// texture to the screen, against the general ways: the same bytes, not just close ones.
#include "DisplayLayersSupport.h"

#include "LumoraExtension/foundation/ColorSpaces.h"
#include "platform/coreimage/CIContext.h"
#include "platform/display/CAMetalLayer.h"
#include "platform/display/CIRenderDestination.h"
#include "platform/display/MTLDevice.h"
#include "platform/graphics/CVPixelBuffer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFloat16>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace {

constexpr int kWidth = 61, kHeight = 27; // an odd width: eight-pixel runs and their tails

/// A Display P3 half-float buffer as a screen render hands it over: a ramp reaching past
/// 0…1, translucent (premultiplied) bottom rows, a lone translucent pixel and one pixel that
/// is not a number.
CIImagePtr screenRenderImage()
{
    CVPixelBufferRef buffer = nullptr;
    EXPECT_EQ(CVPixelBufferCreate(kWidth, kHeight, kCVPixelFormatType_64RGBAHalf,
                                  {{kCVImageBufferCGColorSpaceKey, QVariant::fromValue(P3ColorSpace())}}, &buffer),
              kCVReturnSuccess);
    CVPixelBufferLockBaseAddress(buffer, 0);
    auto* base = static_cast<std::uint8_t*>(CVPixelBufferGetBaseAddress(buffer));
    for (int y = 0; y < kHeight; ++y) {
        auto* row = reinterpret_cast<qfloat16*>(base + std::size_t(y) * CVPixelBufferGetBytesPerRow(buffer));
        for (int x = 0; x < kWidth; ++x) {
            const float a = y < 2 * kHeight / 3 ? 1.0f : 0.2f + 0.6f * float(x) / kWidth;
            row[x * 4] = qfloat16(a * (float(x) / kWidth * 1.3f - 0.15f));
            row[x * 4 + 1] = qfloat16(a * float(y) / kHeight);
            row[x * 4 + 2] = qfloat16(a * float((x * 5 + y * 3) % 32) / 31);
            row[x * 4 + 3] = qfloat16(a);
        }
    }
    reinterpret_cast<qfloat16*>(base + 3 * CVPixelBufferGetBytesPerRow(buffer))[17 * 4 + 1]
        = qfloat16(std::numeric_limits<float>::quiet_NaN());
    // One translucent pixel inside an opaque row: the opaque pixels on either side of it.
    auto* lone = reinterpret_cast<qfloat16*>(base + 5 * CVPixelBufferGetBytesPerRow(buffer)) + 37 * 4;
    for (int k = 0; k < 4; ++k)
        lone[k] = qfloat16(float(lone[k]) * 0.5f);
    CVPixelBufferUnlockBaseAddress(buffer, 0);
    const CIImagePtr image = CIImage::imageWithCVPixelBuffer(buffer);
    return image;
}

std::vector<std::uint32_t> wordsOf(const MTLTexture& texture)
{
    return {texture.bytes(), texture.bytes() + std::size_t(texture.width()) * std::size_t(texture.height())};
}

void runOnTheGPU(const std::function<void(const MTLCommandBufferPtr&)>& encode)
{
    const auto buffer = std::make_shared<MTLCommandBuffer>();
    encode(buffer);
    buffer->commit();
    buffer->waitUntilCompleted();
}

} // namespace

TEST(MetalConversions, ScreenRenderBuffersFillTexturesAsTheGeneralRenderDoes)
{
    const CIImagePtr image = screenRenderImage();
    ASSERT_TRUE(image->pixelBuffer());
    // The same pixels, one column along, as an image the engine has to render.
    const CIImagePtr rendered = image->imageByApplyingTransform(CGAffineTransformMakeTranslation(1, 0));
    ASSERT_FALSE(rendered->pixelBuffer());
    const auto context = CIContext::contextWithOptions({{kCIContextOutputColorSpace, QVariant::fromValue(P3ColorSpace())}});
    const CIImagePtr background = CIImage::imageWithColor(CIColor::colorWithRed(0.2, 0.2, 0.2, 1));

    struct Case {
        int width, height;
        CGPoint at;
    };
    // Filling the texture; inside a larger one; partly off its left and top; partly off its
    // right and bottom.
    for (const Case c : {Case{kWidth, kHeight, {0, 0}}, Case{80, 40, {6, 5}}, Case{50, 20, {-7, 4}},
                         Case{70, 30, {15, -6}}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.at.x << "," << c.at.y);

        // Render destinations: source over a cleared texture.
        std::vector<std::uint32_t> quick, general;
        for (const auto& [drawn, out] : {std::pair{image, &quick}, std::pair{rendered, &general}}) {
            const auto texture = std::make_shared<MTLTexture>(c.width, c.height);
            texture->fill(0.2, 0.2, 0.2, 0);
            runOnTheGPU([&](const MTLCommandBufferPtr& buffer) {
                auto destination = std::make_shared<CIRenderDestination>(texture, buffer);
                destination->setColorSpace(P3ColorSpace());
                ASSERT_TRUE(CIContextStartTaskToRender(context, drawn, drawn->extent(), destination, c.at));
            });
            *out = wordsOf(*texture);
        }
        EXPECT_TRUE(quick == general) << "render destination";

        // The texture path: the image moved over the opaque background.
        const auto quickTexture = std::make_shared<MTLTexture>(c.width, c.height);
        const auto generalTexture = std::make_shared<MTLTexture>(c.width, c.height);
        runOnTheGPU([&](const MTLCommandBufferPtr& buffer) {
            ASSERT_TRUE(CIContextRenderOverBackgroundToMTLTexture(context, image, c.at, background, quickTexture, buffer,
                                                                  P3ColorSpace()));
            const CIImagePtr composite = image->imageByApplyingTransform(CGAffineTransformMakeTranslation(c.at.x, c.at.y))
                                             ->imageByCompositingOverImage(background)
                                             ->imageByCroppingToRect(CGRectMake(0, 0, c.width, c.height));
            ASSERT_TRUE(CIContextRenderToMTLTexture(context, composite, generalTexture, buffer, composite->extent(),
                                                    P3ColorSpace()));
        });
        EXPECT_TRUE(wordsOf(*quickTexture) == wordsOf(*generalTexture)) << "texture path";
    }
    // Not whole pixels, or not a buffer: left to the general render, nothing encoded.
    const auto texture = std::make_shared<MTLTexture>(kWidth, kHeight);
    const auto buffer = std::make_shared<MTLCommandBuffer>();
    EXPECT_FALSE(CIContextRenderOverBackgroundToMTLTexture(context, image, {0.5, 0}, background, texture, buffer,
                                                           P3ColorSpace()));
    EXPECT_FALSE(CIContextRenderOverBackgroundToMTLTexture(context, rendered, {0, 0}, background, texture, buffer,
                                                           P3ColorSpace()));
}

// The widget's eight-words-at-a-time conversion to the screen's colours against the one-pixel
// code: every 10-bit value of each component, translucent words, and a rendered frame holding
// a ramp, translucent pixels and what a pixel that is not a number became.
TEST(MetalConversions, VectorScreenConversionGivesTheOnePixelCodesBytes)
{
    MTLSetStandInDeviceEnabled(true);
    auto layer = CAMetalLayer::layer();
    layer->setDevice(MTLCreateSystemDefaultDevice());
    layer->setPixelFormat(MTLPixelFormatRGB10A2Unorm);
    auto* widget = static_cast<CAMetalLayerWidget*>(layer->contentWidget());

    std::vector<std::vector<std::uint32_t>> frames;
    std::vector<std::uint32_t> values(1024 * 3);
    for (std::uint32_t i = 0; i < 1024; ++i) {
        values[i] = i | i << 10 | i << 20 | 3u << 30;
        values[1024 + i] = i | (1023 - i) << 10 | (i * 7 % 1024) << 20 | 3u << 30;
        values[2048 + i] = (i * 13 % 1024) | (i * 5 % 1024) << 10 | (1023 - i) << 20 | (i % 4) << 30;
    }
    frames.push_back(values);
    const auto rendered = std::make_shared<MTLTexture>(kWidth, kHeight);
    runOnTheGPU([&](const MTLCommandBufferPtr& buffer) {
        auto destination = std::make_shared<CIRenderDestination>(rendered, buffer);
        destination->setColorSpace(P3ColorSpace());
        const CIImagePtr image = screenRenderImage();
        ASSERT_TRUE(CIContextStartTaskToRender(CIContext::contextWithOptions({}), image, image->extent(), destination,
                                               CGPointMake(0, 0)));
    });
    frames.push_back(wordsOf(*rendered));

    const auto present = [&](const std::vector<std::uint32_t>& words, int width, bool vectors) {
        CAMetalLayer::setVectorScreenConversion(vectors);
        layer->setDrawableSize(CGSize{double(width), double(words.size() / std::size_t(width))});
        const CAMetalDrawablePtr drawable = layer->nextDrawable();
        EXPECT_TRUE(drawable);
        if (!drawable)
            return QImage();
        std::memcpy(drawable->texture()->bytes(), words.data(), words.size() * 4);
        const int before = layer->presentedFrameCount();
        runOnTheGPU([&](const MTLCommandBufferPtr& buffer) { buffer->presentDrawable(drawable); });
        QElapsedTimer timer;
        timer.start();
        while (layer->presentedFrameCount() == before && timer.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return widget->frame().copy();
    };
    for (std::size_t f = 0; f < frames.size(); ++f) {
        const int width = f == 0 ? 1024 : kWidth;
        const QImage vector = present(frames[f], width, true);
        const QImage scalar = present(frames[f], width, false);
        ASSERT_FALSE(vector.isNull());
        ASSERT_EQ(vector.size(), scalar.size());
        int differing = 0;
        for (int y = 0; y < vector.height(); ++y)
            differing += std::memcmp(vector.constScanLine(y), scalar.constScanLine(y), std::size_t(width) * 4) != 0;
        EXPECT_EQ(differing, 0) << "rows differing, frame " << f;
    }
    CAMetalLayer::setVectorScreenConversion(true);
    MTLResetStandInDevice();
}

// A frame converted for the screen while the pass writes the texture is the texture's own
// conversion, within one; a write to the texture after that pass is what the screen then shows.
TEST(MetalConversions, ScreenImageMadeDuringThePassShowsTheTextureAsPresented)
{
    MTLSetStandInDeviceEnabled(true);
    auto layer = CAMetalLayer::layer();
    layer->setDevice(MTLCreateSystemDefaultDevice());
    layer->setPixelFormat(MTLPixelFormatRGB10A2Unorm);
    layer->setColorspace(P3ColorSpace());
    layer->setDrawableSize(CGSize{double(kWidth), double(kHeight)});
    auto* widget = static_cast<CAMetalLayerWidget*>(layer->contentWidget());
    const auto context = CIContext::contextWithOptions({{kCIContextOutputColorSpace, QVariant::fromValue(P3ColorSpace())}});
    const CIImagePtr image = screenRenderImage();
    const CIImagePtr background = CIImage::imageWithColor(CIColor::colorWithRed(0.2, 0.2, 0.2, 1));

    // Draws the image through the texture path, then runs `after` on the GPU before presenting.
    const auto present = [&](const std::function<void(MTLTexture&)>& after, std::vector<std::uint32_t>* words) {
        const CAMetalDrawablePtr drawable = layer->nextDrawable();
        EXPECT_TRUE(drawable);
        if (!drawable)
            return QImage();
        const int before = layer->presentedFrameCount();
        runOnTheGPU([&](const MTLCommandBufferPtr& buffer) {
            EXPECT_TRUE(CIContextRenderOverBackgroundToMTLTexture(context, image, {0, 0}, background,
                                                                  drawable->texture(), buffer, P3ColorSpace()));
            if (after)
                buffer->encode([&after, texture = drawable->texture()] { after(*texture); });
            buffer->presentDrawable(drawable);
        });
        QElapsedTimer timer;
        timer.start();
        while (layer->presentedFrameCount() == before && timer.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        *words = wordsOf(*drawable->texture());
        return widget->frame().copy();
    };
    // The same words converted when presented, with nothing made during a pass.
    const auto converted = [&](const std::vector<std::uint32_t>& words) {
        const CAMetalDrawablePtr drawable = layer->nextDrawable();
        std::memcpy(drawable->texture()->bytes(), words.data(), words.size() * 4);
        const int before = layer->presentedFrameCount();
        runOnTheGPU([&](const MTLCommandBufferPtr& buffer) { buffer->presentDrawable(drawable); });
        while (layer->presentedFrameCount() == before)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return widget->frame().copy();
    };

    // Made from the values before their rounding to ten bits: within one of the words' own.
    const auto largestDifference = [](const QImage& a, const QImage& b) {
        int largest = a.size() == b.size() ? 0 : 256;
        for (int y = 0; largest < 256 && y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                    std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            }
        return largest;
    };
    std::vector<std::uint32_t> words;
    const QImage during = present(nullptr, &words);
    ASSERT_FALSE(during.isNull());
    EXPECT_LE(largestDifference(during, converted(words)), 1) << "made during the pass";

    const std::uint32_t red = 1023u | 3u << 30;
    const QImage changed = present([red](MTLTexture& texture) { texture.bytes()[kWidth * 3 + 7] = red; }, &words);
    ASSERT_EQ(words[kWidth * 3 + 7], red);
    EXPECT_EQ(changed, converted(words)) << "written after the pass";
    EXPECT_NE(changed.pixel(7, 3), during.pixel(7, 3));
    MTLResetStandInDevice();
}
