/*
 * Renders the model's text or picture into a bitmap and blends it over an image in linear light.
 * Compositing asks renderImageForBackgroundImagePixelSize for the mark, places it with
 * topLeftOriginForBackgroundPixelSize, clips it to the image and blends it into a copy. Whenever a
 * step fails, the image comes back unmarked. Text and picture are drawn into one cached bitmap
 * context, so each render clears it first and calls on one generator must not overlap.
 * drawDotsInLayer stands apart and only shows the selectable positions.
 */
#include "LumoraExtension/export/watermark/WatermarkImageGenerator.h"

#include "LumoraExtension/export/watermark/WatermarkModel.h"
#include "LumoraExtension/foundation/FilesAndPlaces.h"
#include "LumoraExtension/foundation/Geometry.h"
#include "platform/graphics/CGColorSpace.h"
#include "platform/graphics/CGPath.h"
#include "platform/graphics/NSColor.h"
#include "platform/graphics/PixelMemory.h"
#include "platform/imageio/CGImageSource.h"

#include <QByteArray>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

/// Rows blended at a time: bounds the working memory on large watermarks.
constexpr std::size_t kBandRows = 128;

/// The largest watermark bitmap made: 2^28 pixels of 4 bytes.
constexpr CGFloat kMaxBitmapPixels = CGFloat(1 << 28);

/// Float premultiplied RGBA (or grey and alpha) in `space`, rows packed.
CGBitmapLayout workingLayout(std::size_t width, std::size_t height, const CGColorSpaceRef& space)
{
    CGBitmapLayout l;
    l.width = width;
    l.height = height;
    l.bitsPerComponent = 32;
    // One 32-bit float for each colour component plus alpha: RGB gives 128 bits, so a row of 100
    // pixels takes 1600 bytes.
    l.bitsPerPixel = (CGColorSpaceGetNumberOfComponents(space) + 1) * 32;
    l.bytesPerRow = width * l.bitsPerPixel / 8;
    l.bitmapInfo = kCGBitmapByteOrder32Little | kCGBitmapFloatComponents | kCGImageAlphaPremultipliedLast;
    l.colorSpace = space;
    return l;
}

/// A window onto rows of a bitmap: the same layout narrowed to `width` × `height` pixels.
CGBitmapLayout window(const CGBitmapLayout& layout, std::size_t width, std::size_t height)
{
    // bytesPerRow stays that of the full bitmap, so stepping down a row of the window still lands
    // on the right pixels.
    CGBitmapLayout l = layout;
    l.width = width;
    l.height = height;
    return l;
}

} // namespace

WatermarkImageGenerator::WatermarkImageGenerator(std::shared_ptr<WatermarkModel> model)
    : m_watermarkModel(std::move(model))
{
}

CGImageRef WatermarkImageGenerator::compositeWatermarkOverImage(const CGImageRef& image)
{
    // Only whether this field is empty counts here; what is drawn comes from m_watermarkModel.
    if (m_watermarkToUse.isEmpty())
        return image;
    return compositeCustomWatermarkOverImage(image);
}

// Returns either a new image or the one passed in. The input's pixels are never written, and a
// caller cannot tell from the result alone why no mark was added.
CGImageRef WatermarkImageGenerator::compositeCustomWatermarkOverImage(const CGImageRef& image)
{
    if (!image || !m_watermarkModel || !m_watermarkModel->watermarkIsValid())
        return image;
    const CGBitmapLayout& layout = image->layout();
    const std::size_t W = layout.width, H = layout.height;
    if (W == 0 || H == 0)
        return image;
    // Scale 1 makes one mark pixel equal one image pixel, as the blend below pairs them directly.
    const CGImageRef mark = renderImageForBackgroundImagePixelSize(CGSize { CGFloat(W), CGFloat(H) }, 1.0);
    if (!mark)
        return image;
    const std::size_t w = CGImageGetWidth(mark), h = CGImageGetHeight(mark);

    // Placed y-up as the image's own coordinates run, on whole pixels so the bitmap is not
    // resampled; then converted to rows counted from the top.
    const CGPoint origin = topLeftOriginForBackgroundPixelSize(
        CGSize { CGFloat(W), CGFloat(H) }, CGSize { CGFloat(w), CGFloat(h) }, true);
    // Insets come from a file anyone may edit: a place that is not a number, or far off the
    // image, would overflow the pixel arithmetic below.
    if (!(std::fabs(origin.x) <= 2 * CGFloat(W + w)) || !(std::fabs(origin.y) <= 2 * CGFloat(H + h)))
        return image;
    const long left = std::lround(origin.x);
    // For H = 1000, a mark 100 high at y = 50 from the bottom gets top = 1000 - 50 - 100 = 850, so
    // it covers rows 850 to 949.
    const long top = long(H) - std::lround(origin.y) - long(h);
    // The visible part as half-open ranges. A mark 100 wide at left = -20 gives x0 = 0 and x1 =
    // 80; one wholly outside gives an empty range and leaves the image as it is.
    const long x0 = std::max(0L, left), x1 = std::min(long(W), left + long(w));
    const long y0 = std::max(0L, top), y1 = std::min(long(H), top + long(h));
    if (x0 >= x1 || y0 >= y1)
        return image;

    const std::size_t pixelBytes = layout.bitsPerPixel / 8;
    // The last row counts only its pixels, since the source data may end without that row's
    // padding.
    const std::size_t used = (H - 1) * layout.bytesPerRow + W * pixelBytes;
    // The copy goes into huge pages: faulting in a fresh full-size image page by page cost
    // more than copying it.
    std::uint8_t* out = nullptr;
    const CGDataProviderRef pixels = pixelmemory::provider(layout.bytesPerRow * H, &out);
    if (!pixels)
        return image;
    std::memcpy(out, image->data(), used);

    // Blending in linear light, as the rest of the rendering does.
    CGColorSpaceRef space = CGColorSpaceCreateLinearized(layout.colorSpace);
    // Without a linear form of the image's space, blending falls back to the space itself.
    if (!space)
        space = layout.colorSpace;
    const std::size_t rw = std::size_t(x1 - x0);
    const std::size_t channels = CGColorSpaceGetNumberOfComponents(space) + 1;
    const CGBitmapLayout& markLayout = mark->layout();
    const std::uint8_t* markPixels = mark->data();
    // Relies on bitmapContextForPixelSize making 8-bit, four-channel marks, so that alpha is byte
    // 3 of each pixel. Changing that format means changing the coverage test below as well.
    const std::size_t markAlpha = 3; // premultiplied RGBA, alpha last

    std::vector<float> base, over;
    std::vector<std::uint8_t> result;
    // 300 visible rows are blended as bands of 128, 128 and 44.
    for (long band = y0; band < y1; band += long(kBandRows)) {
        const std::size_t rows = std::size_t(std::min(long(kBandRows), y1 - band));
        const CGBitmapLayout work = workingLayout(rw, rows, space);
        base.resize(rw * rows * channels);
        over.resize(rw * rows * channels);
        // Uses the image's own row stride, so result and target can be walked in step.
        result.resize(rows * layout.bytesPerRow);

        std::uint8_t* target = out + std::size_t(band) * layout.bytesPerRow + std::size_t(x0) * pixelBytes;
        // Skips the part of the mark that was clipped away: with left = -20 and x0 = 0, reading
        // starts at the mark's column 20.
        const std::uint8_t* source = markPixels + std::size_t(band - top) * markLayout.bytesPerRow
            + std::size_t(x0 - left) * (markLayout.bitsPerPixel / 8);
        if (!CGColorConvertBitmap(target, window(layout, rw, rows), base.data(), work)
            || !CGColorConvertBitmap(source, window(markLayout, rw, rows), over.data(), work))
            return image;

        for (std::size_t p = 0; p < rw * rows; ++p) {
            float* b = base.data() + p * channels;
            const float* o = over.data() + p * channels;
            // Source-over for premultiplied values: a mark value of 0.25 with alpha 0.25 over 0.4
            // gives 0.25 + 0.4 × 0.75 = 0.55. Alpha is the last channel and follows the same
            // formula, so the loop includes it.
            const float keep = 1.0f - o[channels - 1];
            for (std::size_t c = 0; c < channels; ++c)
                b[c] = o[c] + b[c] * keep;
        }
        CGBitmapLayout back = window(layout, rw, rows);
        if (!CGColorConvertBitmap(base.data(), work, result.data(), back))
            return image;

        // Only what the watermark covers is written: the rest keeps its exact bytes.
        for (std::size_t y = 0; y < rows; ++y) {
            const std::uint8_t* m = source + y * markLayout.bytesPerRow;
            const std::uint8_t* r = result.data() + y * layout.bytesPerRow;
            std::uint8_t* t = target + y * layout.bytesPerRow;
            for (std::size_t x = 0; x < rw; ++x) {
                if (m[x * 4 + markAlpha])
                    std::memcpy(t + x * pixelBytes, r + x * pixelBytes, pixelBytes);
            }
        }
    }
    // Keeps the layout, colour space, interpolation and intent of the input; only the pixel
    // provider is new.
    return CGImageCreate(W, H, layout.bitsPerComponent, layout.bitsPerPixel, layout.bytesPerRow, layout.colorSpace,
        layout.bitmapInfo, pixels, nullptr, image->shouldInterpolate(),
        image->intent());
}

CGImageRef WatermarkImageGenerator::renderImageForBackgroundImagePixelSize(CGSize size, CGFloat scaleFactor)
{
    if (!m_watermarkModel || !m_watermarkModel->watermarkIsValid())
        return nullptr;
    if (!m_watermarkModel->useImage())
        return drawAttributedStringWithBackgroundImagePixelSize(size, scaleFactor);
    return drawPicture(size, scaleFactor);
}

// Gives the text with font, colour and outline set, or nothing when the model is missing or
// invalid. The text itself may still be empty, which the drawing method checks.
std::optional<CGAttributedText> WatermarkImageGenerator::watermarkAttributedStringForPixelSize(
    CGSize size, CGFloat scaleFactor)
{
    if (!m_watermarkModel || !m_watermarkModel->watermarkIsValid())
        return std::nullopt;
    const WatermarkModel& model = *m_watermarkModel;
    CGAttributedText text;
    text.string = model.watermarkText();
    CGTextAttributes& a = text.attributes;
    a.fontName = model.watermarkTextFontName();
    a.familyName = model.watermarkTextFamilyName();
    // Goes by the longer side, so portrait and landscape get the same text size. At scale 1 and
    // model size 1, a 4800 × 3200 image gives 4800 / 240 × 30 = 600; at scale 0.5 the divisor is
    // 480 and the size 300.
    a.fontSize = std::max(size.width, size.height) / (240 / scaleFactor) * 30 * model.size();

    const NSColor& color = *model.watermarkTextColor();
    color.getRGBA(a.fillColor);
    // The model's opacity replaces the alpha that came with the colour.
    a.fillColor[3] = model.opacity();

    if (model.outlineTextOption() != 0) {
        // A negative width strokes and fills the glyphs, while a positive one would leave them
        // hollow. The amount is a percentage of the font size.
        a.strokeWidth = -3.0;
        CGFloat grey = 1;
        // Option 2 gives a black outline and option 1 the one that contrasts with the fill; other
        // non-zero values keep white.
        if (model.outlineTextOption() == 2) {
            grey = 0;
        } else if (model.outlineTextOption() == 1) {
            // Two components mean grey and alpha, so the first is the brightness. Yellow (1, 1, 0)
            // has luminance 0.886 and gets a black outline.
            const QList<CGFloat>& c = color.components();
            const CGFloat luminance = c.size() >= 3 ? 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]
                : c.size() == 2                     ? c[0]
                                                    : 0;
            grey = luminance > 0.5 ? 0 : 1;
        }
        a.strokeColor[0] = a.strokeColor[1] = a.strokeColor[2] = grey;
        a.strokeColor[3] = 1;
    }
    return text;
}

CGImageRef WatermarkImageGenerator::drawAttributedStringWithBackgroundImagePixelSize(
    CGSize size, CGFloat scaleFactor)
{
    const std::optional<CGAttributedText> text = watermarkAttributedStringForPixelSize(size, scaleFactor);
    if (!text || text->string.isEmpty())
        return nullptr;
    const CGTextLineRef line = CGTextLineCreate(*text);
    if (!line)
        return nullptr;
    // The measured box in whole pixels, grown where glyphs or their outline reach past it
    // (italics, accents) so that no ink is cut off.
    const CGSize measured = CGTextLineGetSize(line);
    CGRect box { { 0, 0 }, { std::floor(measured.width), std::floor(measured.height) } };
    // A measured width of 100.7 is floored to 100. If the ink runs from -2.5 to 101.2, the box
    // becomes -3 to 102 and the bitmap 105 wide.
    const CGRect ink = CGTextLineGetImageBounds(line);
    if (!CGRectIsEmpty(ink))
        box = CGRectIntegral(CGRectUnion(box, ink));
    const CGContextRef context = bitmapContextForPixelSize(box.size);
    if (!context)
        return nullptr;
    CGContextSaveGState(context);
    // The cached context may still hold the previous mark.
    CGContextClearRect(context, CGRectInfinite);
    // Shifts the box's corner to the bitmap's origin: with a box starting at x = -3, the text is
    // drawn at x = 3 and its overhang stays inside.
    CGContextDrawTextLine(context, line, CGPoint { -box.origin.x, -box.origin.y });
    CGContextRestoreGState(context);
    return CGBitmapContextCreateImage(context);
}

// Needs a model, which renderImageForBackgroundImagePixelSize has checked before calling.
CGImageRef WatermarkImageGenerator::drawPicture(CGSize size, CGFloat scaleFactor)
{
    const QUrl url = m_watermarkModel->watermarkImageURL();
    if (url.isEmpty())
        return nullptr;
    const CGImageRef picture = CGImageSourceCreateImageAtIndex(CGImageSourceCreateWithURL(url), 0);
    if (!picture)
        return nullptr;
    const CGRect pictureRect { { 0, 0 }, { CGFloat(CGImageGetWidth(picture)), CGFloat(CGImageGetHeight(picture)) } };
    const CGRect rect = scaleRect(scaledImagePixelRect(pictureRect, size), scaleFactor);
    const CGContextRef context = bitmapContextForPixelSize(rect.size);
    if (!context)
        return nullptr;
    // The context outlives this call, so its alpha and interpolation must not carry over to the
    // next mark.
    CGContextSaveGState(context);
    CGContextSetAlpha(context, 1);
    CGContextClearRect(context, CGRectInfinite);
    CGContextSetAlpha(context, m_watermarkModel->opacity());
    CGContextSetInterpolationQuality(context, kCGInterpolationHigh);
    CGContextDrawImage(context, rect, picture);
    CGContextRestoreGState(context);
    return CGBitmapContextCreateImage(context);
}

CGRect WatermarkImageGenerator::scaledImagePixelRect(CGRect rect, CGSize backgroundImagePixelSize) const
{
    // Guards the divisions below; the negated tests also catch NaN.
    if (!m_watermarkModel || !(rect.size.width > 0) || !(rect.size.height > 0))
        return CGRect { { 0, 0 }, { 0, 0 } };
    // The smaller factor keeps the proportions and fits both sides. At model size 0.25, an 800 ×
    // 400 picture on 4000 × 3000 has factors 1.25 and 1.875, so it becomes 1000 × 500.
    const CGFloat factor = std::min(backgroundImagePixelSize.width * m_watermarkModel->size() / rect.size.width,
        backgroundImagePixelSize.height * m_watermarkModel->size() / rect.size.height);
    return scaleRect(rect, factor);
}

// Moves from the anchor point to the mark's corner with the smallest x and y. In y-up coordinates,
// position 2 with its anchor at (3900, 2900) and a 200 × 100 mark gives (3700, 2800). Positions
// not listed in the switch keep the anchor's x as the left edge.
CGPoint WatermarkImageGenerator::topLeftOriginForBackgroundPixelSize(
    CGSize background, CGSize mark, bool flipY) const
{
    if (!m_watermarkModel)
        return { 0, 0 };
    const qint32 position = m_watermarkModel->position();
    const CGPoint anchor = m_watermarkModel->unitizedPointForPosition(position, flipY);
    CGFloat x = anchor.x * background.width;
    CGFloat y = anchor.y * background.height;
    switch (position) {
    case 1:
    case 4:
        x -= 0.5 * mark.width;
        break;
    case 2:
    case 3:
    case 8:
        x -= mark.width;
        break;
    case 6:
        // The centre ignores the anchor and depends on the two sizes alone.
        return { (background.width - mark.width) / 2, (background.height - mark.height) / 2 };
    default:
        break;
    }
    if (position == 7 || position == 8)
        y -= 0.5 * mark.height; // middle row: centred on the anchor
    else if ((!flipY && position >= 3 && position <= 5) || (flipY && position >= 0 && position <= 2))
        y -= mark.height;
    return { x, y };
}

CGContextRef WatermarkImageGenerator::bitmapContextForPixelSize(CGSize size)
{
    // Each side is bounded first, then the area: 20000 × 20000 passes here but exceeds 2^28 pixels
    // below.
    if (!std::isfinite(size.width) || !std::isfinite(size.height) || size.width < 1 || size.height < 1
        || size.width > 65535 || size.height > 65535)
        return nullptr;
    const CGSize whole { std::floor(size.width), std::floor(size.height) };
    // A 1 GiB bitmap is more than any real watermark needs; a size factor from an edited
    // settings file must not take the export down with a failed allocation.
    if (whole.width * whole.height > kMaxBitmapPixels)
        return nullptr;
    // A context of the same size is handed out with its old pixels, so callers clear it before
    // drawing.
    if (m_bitmapContext && whole.width == m_bitmapContextSize.width && whole.height == m_bitmapContextSize.height)
        return m_bitmapContext;
    // Lets go of the old bitmap before allocating, and a failed creation leaves size and context
    // both unset.
    m_bitmapContext.reset();
    m_bitmapContextSize = { 0, 0 };
    m_bitmapContext = CGBitmapContextCreate(nullptr, std::size_t(whole.width), std::size_t(whole.height), 8, 0,
        CGColorSpaceCreateWithName(kCGColorSpaceSRGB), kCGImageAlphaPremultipliedLast);
    if (m_bitmapContext)
        m_bitmapContextSize = whole;
    return m_bitmapContext;
}

void WatermarkImageGenerator::drawDotsInLayer(CALayer& layer, int skipPosition) const
{
    // Over a copy: removing a sublayer changes the list.
    const QList<CALayerPtr> previous = layer.sublayers();
    for (const CALayerPtr& sublayer : previous)
        sublayer->removeFromSuperlayer();
    if (!m_watermarkModel)
        return;
    // The inset leaves room for whole dots: in bounds of 200 × 100, the unit point (1, 0) gives a
    // dot from 185 to 195 across and 5 to 15 down.
    const CGRect inner = CGRectInset(layer.bounds(), 10, 10);
    const QColor fill = QColor::fromRgbF(0.5f, 0.5f, 0.5f, 1.0f);
    const QColor stroke = QColor::fromRgbF(0.9f, 0.9f, 0.9f, 1.0f);
    // Only positions 0 to 6 have dots, so a skipPosition outside that range leaves all seven
    // showing.
    for (int i = 0; i <= 6; ++i) {
        if (i == skipPosition)
            continue;
        const CGPoint u = m_watermarkModel->unitizedPointForPosition(i, false);
        const CGRect dot { { inner.origin.x + u.x * inner.size.width - 5, inner.origin.y + u.y * inner.size.height - 5 },
            { 10, 10 } };
        CAShapeLayerPtr dotLayer = CAShapeLayer::layer();
        dotLayer->setPath(CGPathCreateWithEllipseInRect(dot, nullptr));
        dotLayer->setFillColor(fill);
        dotLayer->setStrokeColor(stroke);
        layer.addSublayer(dotLayer);
    }
}
