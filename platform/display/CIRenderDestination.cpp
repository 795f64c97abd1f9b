#include "platform/display/CIRenderDestination.h"

#include "platform/display/CIPixelBufferConversion.h"
#include "platform/display/DisplayBands.h"
#include "platform/graphics/CVPixelBuffer.h"

#include <algorithm>

#include <vector>

#include <cmath>
#include <memory>

namespace {

/// One 16-bit premultiplied pixel as the texture's word, each component rounded to its width.
inline std::uint32_t pack16(const std::uint16_t* p)
{
    // (t + (t >> 16) + 1) >> 16 is t / 65535 for every t these reach (below 2^26): shifts and
    // adds instead of a division a component.
    const auto to = [](std::uint32_t v, std::uint32_t max) {
        const std::uint32_t t = v * max + 32767;
        return (t + (t >> 16) + 1) >> 16;
    };
    return to(p[0], 1023) | to(p[1], 1023) << 10 | to(p[2], 1023) << 20 | to(p[3], 3) << 30;
}

/// Renders `rect` of the image (16-bit RGBA, premultiplied) and packs it into the texture with
/// the rectangle's top-left pixel at (column, row) of the texture's top-down rows, source over when asked.
bool renderInto(const CIContext& context, const CIImagePtr& image, const CGRect& rect, const CGColorSpaceRef& space,
                MTLTexture& texture, long column, long row, bool over)
{
    const long width = std::lround(rect.size.width);
    const long height = std::lround(rect.size.height);
    // Only the part that lands on the texture is rendered.
    const long x0 = std::max(0L, column), y0 = std::max(0L, row);
    const long x1 = std::min<long>(texture.width(), column + width);
    const long y1 = std::min<long>(texture.height(), row + height);
    if (x1 <= x0 || y1 <= y0)
        return true;
    CGRect visible = CGRectMake(rect.origin.x + double(x0 - column), rect.origin.y + double(row + height - y1),
                                      double(x1 - x0), double(y1 - y0));
    // A fractional origin (a scaled fromRect) moves the image instead, so that whole pixels
    // are rendered: the same samples, and the bitmap keeps the texture's grid.
    CIImagePtr source = image;
    const double shiftX = std::round(visible.origin.x) - visible.origin.x;
    const double shiftY = std::round(visible.origin.y) - visible.origin.y;
    if (shiftX != 0 || shiftY != 0) {
        source = image->imageByApplyingTransform(CGAffineTransformMakeTranslation(shiftX, shiftY));
        visible.origin.x += shiftX;
        visible.origin.y += shiftY;
    }
    const std::size_t w = std::size_t(x1 - x0);
    const std::size_t h = std::size_t(y1 - y0);
    // `count` 16-bit pixels into texture words, source over what they hold when asked.
    const auto packRow = [over](const std::uint16_t* in, std::uint32_t* out, std::size_t count) {
        for (std::size_t x = 0; x < count; ++x, in += 4) {
            if (!over || in[3] == 0xffff) {
                out[x] = pack16(in);
                continue;
            }
            // Source over what the texture holds, so pixels outside the image keep it.
            constexpr float kUnit = 1.0f / 65535.0f;
            float dst[4];
            MTLTexture::unpack(out[x], dst);
            const float keep = 1.0f - float(in[3]) * kUnit;
            out[x] = MTLTexture::pack(float(in[0]) * kUnit + dst[0] * keep, float(in[1]) * kUnit + dst[1] * keep,
                                      float(in[2]) * kUnit + dst[2] * keep, float(in[3]) * kUnit + dst[3] * keep);
        }
    };
    // Rows of 16-bit components, top down, packed into the texture's rows from `first` on.
    // The words are taken by the caller, before its bands: asking the texture from a band
    // would carry out a pending clear there.
    const auto pack = [&](const std::uint16_t* pixels, std::uint32_t* words, long first, long last) {
        for (long y = first; y < last; ++y)
            packRow(pixels + std::size_t(y - first) * w * 4, words + std::size_t(y) * texture.width() + x0, w);
    };
    // 16-bit components rather than floats: the encoding runs through the writer's tables
    // instead of a colour conversion a pixel, and the ten bits kept lose nothing to it.
    const auto rowBytes = std::ptrdiff_t(w * 4 * sizeof(std::uint16_t));
    // A screen render's pixel buffer goes straight into the texture's words a row at a time,
    // its opaque pixels without 16-bit components in between, the rest through them; what
    // over means for an opaque pixel is replacing it.
    CIPixelBufferRows rows;
    if (rows.open(*source, visible, space)) {
        // A clear still pending is carried out here, only where opaque pixels do not replace
        // it: the words the clear and then the draw give, each written once.
        std::uint32_t clearWord = 0;
        std::uint32_t* words = nullptr;
        const bool clearing = over && texture.takePendingFill(clearWord, words);
        if (!clearing)
            words = texture.bytes();
        const long textureWidth = texture.width();
        const MTLTexture::FollowedPass pass(texture, words, space);
        constexpr int kBandRows = 16;
        runDisplayBands(clearing ? 0 : int(y0), clearing ? texture.height() : int(y1), kBandRows, [&](int first, int last) {
            thread_local std::vector<std::uint16_t> rest;
            for (long y = first; y < last; ++y) {
                std::uint32_t* const row = words + std::size_t(y) * std::size_t(textureWidth);
                // Opaque runs also made for the screen here, when the pass's follower lets it.
                std::uint32_t* const screen = pass.screenRow(int(y));
                std::size_t shown = 0;
                [&] {
                    if (clearing) {
                        if (y < y0 || y >= y1) {
                            std::fill(row, row + textureWidth, clearWord);
                            return;
                        }
                        std::fill(row, row + x0, clearWord);
                        std::fill(row + x1, row + textureWidth, clearWord);
                    }
                    std::uint32_t* out = row + x0;
                    if (screen)
                        shown = std::size_t(
                            rows.convertOpaqueWordsAndScreen(int(y - y0), out, pass.screenEncoding(), screen + x0));
                    const auto done = shown + std::size_t(rows.convertOpaqueWords(int(y - y0), out + shown, int(shown)));
                    if (done == w)
                        return;
                    if (clearing)
                        std::fill(out + done, out + w, clearWord);
                    rest.resize((w - done) * 4);
                    rows.convert16(int(y - y0), int(done), int(w - done), rest.data());
                    packRow(rest.data(), out + done, w - done);
                }();
                if (screen)
                    pass.rowWritten(int(y), int(x0), int(x0 + long(shown)));
            }
            if (!pass.makesScreenRows())
                pass.rowsWritten(first, last);
        });
        return true;
    }
    // The buffer stays with the stand-in GPU's one thread between frames, left uninitialised
    // because the render writes every value.
    thread_local std::unique_ptr<std::uint16_t[]> scratch;
    thread_local std::size_t scratchSize = 0;
    if (scratchSize < w * h * 4) {
        scratch.reset(new std::uint16_t[w * h * 4]);
        scratchSize = w * h * 4;
    }
    // Taken here: the bands run on other threads, each with a scratch of its own.
    const std::uint16_t* pixels = scratch.get();
    if (!context.render(source, reinterpret_cast<std::uint8_t*>(scratch.get()), rowBytes, visible, kCIFormatRGBA16,
                        space))
        return false;
    std::uint32_t* const words = texture.bytes();
    runDisplayBands(int(y0), int(y1), 16, [&](int first, int last) {
        pack(pixels + std::size_t(first - y0) * w * 4, words, first, last);
    });
    return true;
}

} // namespace

bool CGRectIsDrawable(const CGRect& rect)
{
    return !CGRectIsNull(rect) && !CGRectIsInfinite(rect) && std::isfinite(rect.size.width)
        && std::isfinite(rect.size.height) && std::isfinite(rect.origin.x) && std::isfinite(rect.origin.y)
        && std::lround(rect.size.width) > 0 && std::lround(rect.size.height) > 0;
}

bool CIRenderTask::waitUntilCompleted() const
{
    m_commandBuffer->waitUntilCompleted();
    return m_succeeded.load();
}

CIRenderTaskPtr CIContextStartTaskToRender(const CIContextPtr& context, const CIImagePtr& image,
                                           const CGRect& fromRect, const CIRenderDestinationPtr& destination,
                                           CGPoint atPoint)
{
    if (!context || !image || !destination || !destination->texture() || !destination->commandBuffer()
        || !CGRectIsDrawable(fromRect) || !std::isfinite(atPoint.x) || !std::isfinite(atPoint.y))
        return nullptr;
    auto task = std::make_shared<CIRenderTask>(destination->commandBuffer());
    const MTLTexturePtr texture = destination->texture();
    // y up from the bottom row: the rectangle's top lands this many rows from the top.
    const long column = std::lround(atPoint.x);
    const long row = long(texture->height()) - std::lround(atPoint.y) - std::lround(fromRect.size.height);
    destination->commandBuffer()->encode(
        [context, image, fromRect, space = destination->colorSpace(), texture, column, row, task] {
            task->setSucceeded(renderInto(*context, image, fromRect, space, *texture, column, row, true));
        });
    return task;
}

bool CIContextRenderToMTLTexture(const CIContextPtr& context, const CIImagePtr& image, const MTLTexturePtr& texture,
                                 const MTLCommandBufferPtr& commandBuffer, const CGRect& bounds,
                                 const CGColorSpaceRef& colorSpace)
{
    if (!context || !image || !texture || !commandBuffer || !CGRectIsDrawable(bounds))
        return false;
    const CGRect rect = CGRectMake(bounds.origin.x, bounds.origin.y, texture->width(), texture->height());
    const CGColorSpaceRef space = colorSpace ? colorSpace : context->outputColorSpace();
    commandBuffer->encode([context, image, rect, space, texture] { renderInto(*context, image, rect, space, *texture, 0, 0, false); });
    return true;
}

bool CIContextRenderOverBackgroundToMTLTexture(const CIContextPtr& context, const CIImagePtr& image, CGPoint offset,
                                               const CIImagePtr& background, const MTLTexturePtr& texture,
                                               const MTLCommandBufferPtr& commandBuffer,
                                               const CGColorSpaceRef& colorSpace)
{
    if (!context || !image || !background || !texture || !commandBuffer || !image->pixelBuffer()
        || CVPixelBufferGetPixelFormatType(image->pixelBuffer()) != kCVPixelFormatType_64RGBAHalf)
        return false;
    const CGRect extent = image->extent();
    const CGRect moved = CGRectOffset(extent, offset.x, offset.y);
    const auto whole = [](double v) { return std::isfinite(v) && v == std::round(v); };
    if (!whole(moved.origin.x) || !whole(moved.origin.y) || !whole(moved.size.width) || !whole(moved.size.height))
        return false;
    const CGColorSpaceRef space = colorSpace ? colorSpace : context->outputColorSpace();
    const CIImagePtr composite
        = image->imageByApplyingTransform(CGAffineTransformMakeTranslation(offset.x, offset.y))
              ->imageByCompositingOverImage(background);
    commandBuffer->encode([context, image, composite, background, moved, offset, space, texture] {
        const long width = texture->width(), height = texture->height();
        // The background is one colour: its value rendered once, as the composite has it
        // wherever the image is not.
        std::uint16_t backgroundPixel[4] = {0, 0, 0, 0};
        if (!context->render(background, reinterpret_cast<std::uint8_t*>(backgroundPixel), 8, CGRectMake(0, 0, 1, 1),
                             kCIFormatRGBA16, space))
            return;
        const std::uint32_t backgroundWord = pack16(backgroundPixel);
        // The image's pixels on the texture, y up; x0…x1 and its rows top…bottom top down.
        const long x0 = std::clamp(std::lround(moved.origin.x), 0L, width);
        const long x1 = std::clamp(std::lround(moved.origin.x + moved.size.width), 0L, width);
        const long yUp0 = std::clamp(std::lround(moved.origin.y), 0L, height);
        const long yUp1 = std::clamp(std::lround(moved.origin.y + moved.size.height), 0L, height);
        const long top = height - yUp1, bottom = height - yUp0;
        CIPixelBufferRows rows;
        const bool shown = x1 > x0 && bottom > top
            && rows.open(*image, CGRectMake(double(x0) - offset.x, double(yUp0) - offset.y, double(x1 - x0),
                                            double(yUp1 - yUp0)),
                         space);
        // Rows whose translucent pixels need the composite's render: done after the bands,
        // on this thread, from where the row's opaque run ended.
        std::vector<long> rest(std::size_t(height), -1);
        // How many of each row's pixels from x0 on the pass made for the screen itself.
        std::vector<int> onScreen(std::size_t(height), 0);
        std::uint32_t* const words = texture->bytes();
        const MTLTexture::FollowedPass pass(*texture, words, space);
        runDisplayBands(0, int(height), 16, [&](int first, int last) {
            long finished = first; // the first row not yet told
            for (long y = first; y < last; ++y) {
                std::uint32_t* out = words + std::size_t(y) * std::size_t(width);
                if (!shown || y < top || y >= bottom) {
                    std::fill(out, out + width, backgroundWord);
                    if (pass.makesScreenRows())
                        pass.rowWritten(int(y), 0, 0);
                    continue;
                }
                std::fill(out, out + x0, backgroundWord);
                std::fill(out + x1, out + width, backgroundWord);
                std::uint32_t* const screen = pass.screenRow(int(y));
                const int made = screen
                    ? rows.convertOpaqueWordsAndScreen(int(y - top), out + x0, pass.screenEncoding(), screen + x0)
                    : 0;
                onScreen[std::size_t(y)] = made;
                const long done = made + rows.convertOpaqueWords(int(y - top), out + x0 + made, made);
                if (done < x1 - x0) {
                    // Told once its translucent pixels are written too.
                    rest[std::size_t(y)] = x0 + done;
                    if (!pass.makesScreenRows())
                        pass.rowsWritten(int(finished), int(y));
                    finished = y + 1;
                } else if (screen) {
                    pass.rowWritten(int(y), int(x0), int(x0) + made);
                }
            }
            if (!pass.makesScreenRows())
                pass.rowsWritten(int(finished), last);
        });
        std::vector<std::uint16_t> pixels;
        for (long y = top; y < bottom; ++y) {
            const long from = rest[std::size_t(y)];
            if (from < 0)
                continue;
            const std::size_t count = std::size_t(x1 - from);
            pixels.resize(count * 4);
            if (context->render(composite, reinterpret_cast<std::uint8_t*>(pixels.data()), std::ptrdiff_t(count * 8),
                                CGRectMake(double(from), double(height - 1 - y), double(count), 1), kCIFormatRGBA16,
                                space)) {
                std::uint32_t* out = words + std::size_t(y) * std::size_t(width) + from;
                for (std::size_t x = 0; x < count; ++x)
                    out[x] = pack16(&pixels[x * 4]);
            }
            if (pass.makesScreenRows())
                pass.rowWritten(int(y), int(x0), int(x0) + onScreen[std::size_t(y)]);
            else
                pass.rowsWritten(int(y), int(y) + 1);
        }
    });
    return true;
}
