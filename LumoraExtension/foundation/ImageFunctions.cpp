/*
 * Makes display images and thumbnails from image sources, movies and pixel buffers, writes images
 * to files, and offers colour conversion and pixel comparison for diagnostics. The display path
 * reads the properties, picks a subsample factor, decodes and then turns the result with
 * newRotatedImage. renderImage instead draws into a context kept between calls, which is shared
 * state and is touched only on one queue. The image comparison redraws both pictures in one colour
 * space before counting pixels, and the context comparisons share a limit of one percent. Failures
 * are reported by null, false or zero values.
 */
#include "LumoraExtension/foundation/ImageFunctions.h"

#include "LumoraExtension/foundation/ColorSpaces.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "platform/avfoundation/AVAssetImageGenerator.h"
#include "platform/coreimage/CIContext.h"
#include "platform/coreimage/CIImage.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSLog.h"
#include "platform/imageio/CGImageDestination.h"

#include <QColorSpace>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPolygonF>
#include <QUuid>
#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace {

/// An error as the log shows one: domain, code, description and the reason when there is one.
QString errorText(const NSError& error)
{
    QString text = QStringLiteral("Error Domain=%1 Code=%2 \"%3\"")
                       .arg(error.domain())
                       .arg(error.code())
                       .arg(error.localizedDescription());
    const QString reason = error.userInfo().value(NSLocalizedFailureReasonErrorKey).toString();
    if (!reason.isEmpty())
        text += QStringLiteral(" UserInfo={%1=%2}").arg(NSLocalizedFailureReasonErrorKey, reason);
    return text;
}

const CGBitmapInfo kDisplayBitmapInfo = kCGImageAlphaPremultipliedFirst;

// Orientations 5 to 8 turn the picture by a quarter, so its sides swap: 4000 by 3000 with
// orientation 6 displays as 3000 by 4000.
CGSize orientedSize(CGSize size, int orientation)
{
    return orientation >= 5 ? CGSizeMake(size.height, size.width) : size;
}

/// The pixel size from the properties, else from a decode of the first image.
CGSize imageSizeOfSource(const CGImageSourceRef& source, const QVariantMap& properties)
{
    const double w = properties.value(kCGImagePropertyPixelWidth).toDouble();
    const double h = properties.value(QStringLiteral("PixelHeight")).toDouble();
    if (w > 0 && h > 0)
        return CGSizeMake(w, h);
    // Decoding just to learn the size is costly, so it happens only when either property is
    // missing or not positive.
    const CGImageRef image = CGImageSourceCreateImageAtIndex(source, 0);
    return CGSizeMake(CGImageGetWidth(image), CGImageGetHeight(image));
}

CGContextRef makeDisplayContext(std::size_t width, std::size_t height)
{
    // A row length of 0 leaves the stride to the context, so readers must ask for it and not
    // assume 4 * width.
    return CGBitmapContextCreate(nullptr, width, height, 8, 0, P3ColorSpace(), kDisplayBitmapInfo);
}

// The pixel readers below index memory as four bytes per pixel, so a context must pass this test
// before they touch it.
bool isFourByteContext(const CGContextRef& context)
{
    return context && CGBitmapContextGetBitsPerComponent(context) == 8
        && CGBitmapContextGetBitsPerPixel(context) == 32 && CGBitmapContextGetData(context);
}

} // namespace

// Here w and h are the stored, unturned sizes, and y points up. The translation brings the turned
// picture back into positive coordinates: for 6, (x, y) goes to (y, w - x), so the lower-left
// corner lands at the upper left and the result fills h by w.
CGAffineTransform transformForOrientation(int o, double w, double h)
{
    switch (o) {
    case 2: return CGAffineTransformMake(-1, 0, 0, 1, w, 0);
    case 3: return CGAffineTransformMake(-1, 0, 0, -1, w, h);
    case 4: return CGAffineTransformMake(1, 0, 0, -1, 0, h);
    case 5: return CGAffineTransformMake(0, -1, -1, 0, h, w);
    case 6: return CGAffineTransformMake(0, -1, 1, 0, 0, w);
    case 7: return CGAffineTransformMake(0, 1, 1, 0, 0, 0);
    case 8: return CGAffineTransformMake(0, 1, -1, 0, h, 0);
    default: return CGAffineTransformIdentity;
    }
}

// True only when exactly one of the two swaps the sides. A value outside 1 to 8 belongs to neither
// group and gives false.
bool orientationRotatedFromOrientation(int a, int b)
{
    const auto upright = [](int o) { return o >= 1 && o <= 4; };
    const auto turned = [](int o) { return o >= 5 && o <= 8; };
    return (upright(a) && turned(b)) || (turned(a) && upright(b));
}

// Picks a power of two that does not exceed how many times the target fits into the image, so the
// reduced decode still covers the target. For 4000 by 3000 into 500 by 500 the quotient is min(8,
// 6) = 6, half of it is 3, and the table gives 4: a decode of 1000 by 750. Without a target the
// strongest reduction, 16, is used.
int subsampleFactorForSizes(CGSize imageSize, CGSize targetSize)
{
    if (!(targetSize.width > 0) || !(targetSize.height > 0))
        return 16;
    const double quotient
        = std::min(imageSize.width / targetSize.width, imageSize.height / targetSize.height);
    // Leaving here for large quotients also keeps the conversion to int below within range.
    if (!(quotient < 64)) // also NaN
        return 16;
    static const int table[] = { 1, 2, 4, 4, 8, 8, 8, 8 };
    // Each table slot covers two whole quotients: 0 and 1 give 1, 2 and 3 give 2, 4 to 7 give 4,
    // and 8 to 15 give 8. Negative values are lifted to slot 0.
    const int half = std::max(0, int(quotient)) / 2;
    return half < 8 ? table[half] : 16;
}

NSCGImagePtr imageForImageSourceForDisplay(const CGImageSourceRef& source, bool fullImage, CGSize* sizeOut,
    bool fromImageAlways, int orientationToApply, double maxPixelSize, double targetWidth, double targetHeight)
{
    if (!source)
        return nullptr;
    const QVariantMap properties = CGImageSourceCopyPropertiesAtIndex(source, 0);
    const int orientation = cgImageOrientation(properties);
    CGSize size = imageSizeOfSource(source, properties);
    CGSize target = CGSizeMake(targetWidth, targetHeight);
    // Swapping both sizes leaves the factor as it was; what changes is that the reduced size below
    // describes the upright picture.
    if (orientation >= 5) {
        size = orientedSize(size, orientation);
        target = orientedSize(target, orientation);
    }
    const int factor = subsampleFactorForSizes(size, target);
    const CGSize reduced = CGSizeMake(size.width / factor, size.height / factor);

    if (fullImage) {
        // This decode does not apply the file's own orientation, so the caller's orientation is
        // the only turn the full image gets. A failed decode still returns an image object with
        // its properties, but without a picture.
        const CGImageRef decoded
            = CGImageSourceCreateImageAtIndex(source, 0, { { kCGImageSourceSubsampleFactor, factor } });
        auto result = NSCGImage::imageWithCGImage(decoded ? newRotatedImage(decoded, orientationToApply) : nullptr);
        result->setProperties(properties);
        if (sizeOut)
            *sizeOut = reduced;
        return result;
    }
    // Without an explicit limit the longer reduced side is used: 4000 by 3000 with factor 4 gives
    // 1000.
    const double maximum = maxPixelSize > 0 ? maxPixelSize : std::max(reduced.width, reduced.height);
    const QVariantMap options {
        { kCGImageSourceCreateThumbnailFromImageIfAbsent, true },
        { kCGImageSourceCreateThumbnailWithTransform, true },
        { kCGImageSourceSubsampleFactor, factor },
        { kCGImageSourceThumbnailMaxPixelSize, maximum },
        { kCGImageSourceCreateThumbnailFromImageAlways, fromImageAlways },
    };
    // The transform option already makes the thumbnail upright, so the caller's orientation is an
    // extra turn on top; 1 means none.
    const CGImageRef thumbnail = CGImageSourceCreateThumbnailAtIndex(source, 0, options);
    if (sizeOut)
        *sizeOut = orientedSize(reduced, orientationToApply);
    return NSCGImage::imageWithCGImage(thumbnail ? newRotatedImage(thumbnail, orientationToApply) : nullptr);
}

namespace {
// The last context used and the transform already built into it. The two must change together, and
// only on the render queue.
struct RenderCache {
    CGContextRef context;
    CGAffineTransform transform = CGAffineTransformIdentity;
};

// The queue runs one block at a time, which is what protects the cached context from two callers
// drawing at once.
dispatch_queue_t renderQueue()
{
    static const dispatch_queue_t queue = dispatch_queue_create(QStringLiteral("Utilities Render Queue"));
    return queue;
}

RenderCache& renderCache()
{
    static RenderCache cache;
    return cache;
}

// Exact comparison is enough, since both transforms come from the same formulas applied to whole
// pixel sizes.
bool sameTransform(const CGAffineTransform& a, const CGAffineTransform& b)
{
    return a.a == b.a && a.b == b.b && a.c == b.c && a.d == b.d && a.tx == b.tx && a.ty == b.ty;
}

CGContextRef cachedContext(const CGImageRef& image, int orientation)
{
    RenderCache& cache = renderCache();
    const double w = CGImageGetWidth(image), h = CGImageGetHeight(image);
    const CGSize size = orientedSize(CGSizeMake(w, h), orientation);
    // Size alone does not identify a context: orientations 1 and 3 give the same size but need
    // different transforms.
    const CGAffineTransform transform = transformForOrientation(orientation, w, h);
    if (cache.context && CGBitmapContextGetWidth(cache.context) == std::size_t(size.width)
        && CGBitmapContextGetHeight(cache.context) == std::size_t(size.height)
        && sameTransform(cache.transform, transform)) {
        CGContextClearRect(cache.context, CGRectMake(0, 0, size.width, size.height));
        return cache.context;
    }
    // bitmapContextWithOrientation: a fresh context for the new size and turn.
    CGContextRef context = makeDisplayContext(std::size_t(size.width), std::size_t(size.height));
    if (!context)
        return nullptr;
    // The transform is added once, when the context is made, and stays in it. Adding it again on
    // reuse would turn the picture twice.
    CGContextConcatCTM(context, transform);
    cache.context = context;
    cache.transform = transform;
    return context;
}
} // namespace

NSCGImagePtr renderImage(const NSCGImagePtr& image)
{
    if (!image || !image->cgImage())
        return NSCGImage::imageWithCGImage(nullptr);
    CGImageRef result;
    // The caller waits here, so the captured references stay valid while the block runs. Calling
    // this function from the render queue itself would deadlock.
    dispatch_sync(renderQueue(), [&] {
        const CGImageRef& source = image->cgImage();
        const int orientation = cgImageOrientation(image->properties());
        const CGContextRef context = cachedContext(source, orientation);
        if (!context)
            return;
        // Drawn at the stored size; the context's transform does the turning.
        CGContextDrawImage(context, CGRectMake(0, 0, CGImageGetWidth(source), CGImageGetHeight(source)), source);
        // The image is taken while still on the queue, before another caller can draw over the
        // context. If no context could be made, the result stays null.
        result = CGBitmapContextCreateImage(context);
    });
    return NSCGImage::imageWithCGImage(result);
}

CGImageRef newRotatedImage(const CGImageRef& image, int orientation)
{
    // Nothing to turn, so the same image goes back without a new rendering.
    if (orientation == 1 || !image)
        return image;
    // Created on first use and then shared by later calls, as setting up a rendering context is
    // expensive.
    static const CIContextPtr rotationContext = CIContext::contextWithOptions();
    const CIImagePtr turned = CIImage::imageWithCGImage(image)->imageByApplyingOrientation(orientation);
    CGImageRef result = rotationContext->createCGImage(turned, turned->extent());
    // Without this the long-lived context could hold on to intermediate buffers of the last
    // picture.
    rotationContext->clearCaches();
    return result;
}

bool mustApplyOrientationToThumbnailWithProperties(const QVariantMap& properties)
{
    // Padding around the model name is trimmed before comparing; apart from that the match is
    // exact, including case. A missing dictionary or model gives an empty string, hence false.
    const QString model = properties.value(kCGImagePropertyTIFFDictionary)
                              .toMap()
                              .value(kCGImagePropertyTIFFModel)
                              .toString()
                              .trimmed();
    return model == QLatin1String("TG-5") || model == QLatin1String("E-PL10") || model == QLatin1String("KP");
}

namespace {

/// The thumbnail with the damaged mark in its top right corner: an amber triangle holding an
/// exclamation mark, so that what a damaged file shows (often grey where its data ends) is not
/// taken for the picture. The thumbnail itself when it cannot be drawn on.
CGImageRef markedAsDamaged(const CGImageRef& thumbnail)
{
    QImage image = CGImageCopyQImage(thumbnail);
    if (image.isNull())
        return thumbnail;
    const QColorSpace space = image.colorSpace();
    // QPainter cannot draw on some formats, such as indexed ones, so the copy is brought to one it
    // handles well.
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    image.setColorSpace(space);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The mark takes 30 percent of the shorter side, held between 10 and 56 pixels: 256 by 170
    // gives 51, while 400 by 400 would give 120 and is cut to 56. All other measures follow from
    // this one.
    const qreal side = std::clamp(std::min(image.width(), image.height()) * 0.3, 10.0, 56.0);
    const qreal margin = side * 0.12;
    const QRectF box(image.width() - side - margin, margin, side, side * 0.9);
    const QPolygonF triangle{QPointF(box.center().x(), box.top()), box.bottomRight(), box.bottomLeft()};
    painter.setPen(QPen(kDamagedMarkOutline, std::max(1.0, side * 0.06)));
    painter.setBrush(kDamagedMarkColour);
    painter.drawPolygon(triangle);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kDamagedMarkOutline);
    const qreal bar = side * 0.12;
    painter.drawRect(QRectF(box.center().x() - bar / 2, box.top() + box.height() * 0.32, bar, box.height() * 0.36));
    painter.drawEllipse(QPointF(box.center().x(), box.top() + box.height() * 0.82), bar * 0.6, bar * 0.6);
    // Painting must be finished before the pixels are read into a new image.
    painter.end();
    const CGImageRef marked = CGImageCreateWithQImage(image, CGImageGetColorSpace(thumbnail));
    return marked ? marked : thumbnail;
}

} // namespace

// Asks for the embedded thumbnail first, because that is cheap, and decodes the picture itself
// only when the first answer is missing or too small. With `shortSide`, the size is a minimum for
// the shorter side instead of a limit for the longer one.
NSCGImagePtr thumbnailImageForImageSource(const CGImageSourceRef& source, double maxPixelSize, bool shortSide)
{
    if (!source)
        return nullptr;
    QVariantMap options {
        { kCGImageSourceCreateThumbnailFromImageIfAbsent, true },
        { kCGImageSourceCreateThumbnailWithTransform, true },
    };
    double maximum = maxPixelSize;
    // A size of 0 means no limit, so the option is left out altogether.
    if (maximum != 0)
        options.insert(kCGImageSourceThumbnailMaxPixelSize, maximum);
    CGImageRef thumbnail = CGImageSourceCreateThumbnailAtIndex(source, 0, options);
    const auto longer = [](const CGImageRef& image) {
        return double(std::max(CGImageGetWidth(image), CGImageGetHeight(image)));
    };
    if (shortSide && thumbnail) {
        const double shorter = double(std::min(CGImageGetWidth(thumbnail), CGImageGetHeight(thumbnail)));
        if (shorter > 0) {
            const double ratio = longer(thumbnail) / shorter;
            // The first thumbnail only serves to learn the shape. With 160 by 120 and a wanted
            // short side of 300, the ratio is 4/3 and the long side becomes 400 + 4, which leaves
            // the short side at about 303; the extra 4 covers rounding.
            maximum = std::ceil(std::max(maxPixelSize, longer(thumbnail)) * ratio) + 4;
            options.insert(kCGImageSourceThumbnailMaxPixelSize, maximum);
            thumbnail = CGImageSourceCreateThumbnailAtIndex(source, 0, options);
        }
    }
    if (maximum > 0 && (!thumbnail || longer(thumbnail) < maximum)) {
        // The embedded thumbnail was too small: make one from the image itself.
        options.insert(kCGImageSourceCreateThumbnailFromImageAlways, true);
        // If the full decode fails, the smaller thumbnail found before is kept, as it is better
        // than none.
        if (CGImageRef again = CGImageSourceCreateThumbnailAtIndex(source, 0, options))
            thumbnail = again;
    }
    // The decoder's word that only part of the picture came through reaches the person here.
    if (thumbnail && !CGImageSourceCopyDecodeProblemAtIndex(source, 0).isEmpty())
        thumbnail = markedAsDamaged(thumbnail);
    return NSCGImage::imageWithCGImage(thumbnail);
}

// Stretches the image to exactly the given size without keeping its shape, so the caller must pass
// matching proportions. Fractions are dropped: 99.9 gives 99 pixels.
CGImageRef scaleImage(const CGImageRef& image, double width, double height)
{
    // The negated comparisons refuse NaN as well as sizes that would be cut to zero pixels.
    if (!image || !(width >= 1) || !(height >= 1))
        return nullptr;
    const CGContextRef context = makeDisplayContext(std::size_t(width), std::size_t(height));
    if (!context)
        return nullptr;
    CGContextSetInterpolationQuality(context, kCGInterpolationHigh);
    CGContextDrawImage(context, CGRectMake(0, 0, std::size_t(width), std::size_t(height)), image);
    return CGBitmapContextCreateImage(context);
}

std::array<double, 4> averagePixelValueFromBitmapContext(const CGContextRef& context)
{
    return averagePixelValueFromBitmapContext(context, false, nullptr);
}

// Takes the median of each channel, not the mean, and scales it to 0 to 1. The four results follow
// the order of the bytes in memory, so a context that stores alpha first returns alpha first.
std::array<double, 4> averagePixelValueFromBitmapContext(const CGContextRef& context, bool visibleOnly,
                                                         bool* anyPixel)
{
    std::array<double, 4> result { 0, 0, 0, 0 };
    if (anyPixel)
        *anyPixel = false;
    if (!isFourByteContext(context))
        return result;
    const std::size_t width = CGBitmapContextGetWidth(context);
    const std::size_t height = CGBitmapContextGetHeight(context);
    const std::size_t rowBytes = CGBitmapContextGetBytesPerRow(context);
    const auto* data = static_cast<const unsigned char*>(CGBitmapContextGetData(context));
    // Where alpha sits in memory: the last byte of RGBA, the first of ARGB (little-endian
    // 32-bit pixels reverse both).
    const CGBitmapInfo info = CGBitmapContextGetBitmapInfo(context);
    const CGImageAlphaInfo alphaInfo = CGImageAlphaInfo(info & kCGBitmapAlphaInfoMask);
    const bool alphaFirst = alphaInfo == kCGImageAlphaPremultipliedFirst || alphaInfo == kCGImageAlphaFirst;
    const bool premultiplied = alphaInfo == kCGImageAlphaPremultipliedFirst || alphaInfo == kCGImageAlphaPremultipliedLast;
    const bool little = (info & kCGBitmapByteOrder32Little) == kCGBitmapByteOrder32Little;
    // For example, ARGB in little-endian order lies in memory as BGRA, so alpha is byte 3; RGBA in
    // little-endian order has it at byte 0.
    const int alphaIndex = (alphaFirst != little) ? 0 : 3;
    const bool hasAlpha = alphaFirst || alphaInfo == kCGImageAlphaPremultipliedLast || alphaInfo == kCGImageAlphaLast;

    std::vector<std::array<unsigned char, 4>> pixels;
    pixels.reserve(width * height);
    for (std::size_t y = 0; y < height; ++y) {
        const unsigned char* row = data + y * rowBytes;
        for (std::size_t x = 0; x < width; ++x) {
            std::array<unsigned char, 4> p { row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3] };
            if (visibleOnly && hasAlpha) {
                const unsigned a = p[std::size_t(alphaIndex)];
                // A fully transparent pixel has no colour of its own; counting it would pull the
                // median towards black, and its alpha would be a zero divisor below.
                if (a == 0)
                    continue;
                // Premultiplied colours are brought back to full strength, with a/2 added for
                // rounding: 64 at alpha 128 gives (64 * 255 + 64) / 128 = 128. The cap at 255
                // catches a colour larger than its alpha.
                if (premultiplied)
                    for (int c = 0; c < 4; ++c)
                        if (c != alphaIndex)
                            p[std::size_t(c)] = static_cast<unsigned char>(
                                std::min(255u, (p[std::size_t(c)] * 255u + a / 2) / a));
            }
            pixels.push_back(p);
        }
    }
    const std::size_t count = pixels.size();
    // Zeros here do not mean black; callers tell the two apart through `anyPixel`, which is still
    // false.
    if (count == 0)
        return result;
    if (anyPixel)
        *anyPixel = true;
    // Each channel is sorted separately, so the combined result need not be a colour that occurs
    // in the picture.
    std::vector<unsigned char> plane(count);
    for (int c = 0; c < 4; ++c) {
        for (std::size_t i = 0; i < count; ++i)
            plane[i] = pixels[i][std::size_t(c)];
        std::sort(plane.begin(), plane.end(), [](unsigned char a, unsigned char b) { return byteCompare(a, b) < 0; });
        // An even count averages the two middle values: 10, 20, 30, 40 gives 25. The cast makes
        // the sum and the division floating point.
        const double median = count % 2 ? plane[count / 2] : (double(plane[count / 2 - 1]) + plane[count / 2]) / 2.0;
        result[std::size_t(c)] = median / 255.0;
    }
    return result;
}

// Expects channels from 0 to 1 and gives the hue in degrees. For (1, 0.5, 0) the chroma is 1, the
// lightness 0.5, the saturation 1 and the hue 0.5 * 60 = 30.
HSLColor rgb2hsl(double r, double g, double b)
{
    const double maximum = std::max({ r, g, b });
    const double minimum = std::min({ r, g, b });
    const double chroma = maximum - minimum;
    HSLColor hsl;
    hsl.l = (maximum + minimum) / 2.0;
    // Greys have no hue; leaving here also avoids dividing by a zero chroma, and by the zero
    // denominator that black and white would give below.
    if (chroma == 0)
        return hsl;
    hsl.s = chroma / (1.0 - std::fabs(2.0 * hsl.l - 1.0));
    double h;
    if (maximum == r)
        h = std::fmod((g - b) / chroma, 6.0);
    else if (maximum == b)
        h = (r - g) / chroma + 4.0;
    else
        h = (b - r) / chroma + 2.0;
    h *= 60.0;
    // fmod keeps the sign, so reds leaning to blue come out negative: (1, 0, 0.5) gives -30, which
    // becomes 330.
    if (h < 0)
        h += 360.0;
    hsl.h = h;
    return hsl;
}

// The reverse of rgb2hsl, with an alpha of 1 added.
std::array<double, 4> hsl2rgb(double h, double s, double l)
{
    if (s == 0)
        return { l, l, l, 1.0 };
    // One turn is added, which covers hues down to -360; hues of 360 and more are wrapped by the
    // fmod below.
    if (h < 0)
        h += 360.0;
    const double chroma = (1.0 - std::fabs(2.0 * l - 1.0)) * s;
    const double sector = std::fmod(h / 60.0, 6.0);
    // The middle channel rises and falls as the hue crosses a sector: at hue 30 with chroma 1 the
    // sector is 0.5 and x is 0.5.
    const double x = chroma * (1.0 - std::fabs(std::fmod(sector, 2.0) - 1.0));
    double r = 0, g = 0, b = 0;
    switch (int(sector)) {
    case 0: r = chroma, g = x; break;
    case 1: r = x, g = chroma; break;
    case 2: g = chroma, b = x; break;
    case 3: g = x, b = chroma; break;
    case 4: r = x, b = chroma; break;
    default: r = chroma, b = x; break;
    }
    // Lifts all three channels equally so that their lightness becomes l; with l = 0.5 and chroma
    // 1 it is 0, and hue 30 gives (1, 0.5, 0) again.
    const double m = l - chroma / 2.0;
    return { r + m, g + m, b + m, 1.0 };
}

CGImageRef imageFromPixelBuffer(const CVPixelBufferRef& pixelBuffer)
{
    // Past this test the buffer is locked, and there must be no return before the unlock below.
    if (!pixelBuffer || CVPixelBufferLockBaseAddress(pixelBuffer, kCVPixelBufferLock_ReadOnly) != kCVReturnSuccess) {
        NSLogf("%s: unable to lock base address for pixel buffer", __func__);
        return nullptr;
    }
    CGImageRef image;
    // Only this layout is handled; other formats leave the image null and end in the log message.
    if (CVPixelBufferGetPixelFormatType(pixelBuffer) == kCVPixelFormatType_32BGRA) {
        // The context works directly on the buffer's memory, using the buffer's own row length, so
        // it may be used only while the lock is held. BGRA in memory is ARGB read as a
        // little-endian word, hence the flags.
        const CGContextRef context = CGBitmapContextCreate(CVPixelBufferGetBaseAddress(pixelBuffer),
            CVPixelBufferGetWidth(pixelBuffer), CVPixelBufferGetHeight(pixelBuffer), 8,
            CVPixelBufferGetBytesPerRow(pixelBuffer), P3ColorSpace(),
            kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little);
        if (context)
            image = CGBitmapContextCreateImage(context);
    }
    CVPixelBufferUnlockBaseAddress(pixelBuffer, kCVPixelBufferLock_ReadOnly);
    if (!image)
        NSLog(QStringLiteral("unable to make image from pixelBuffer"));
    return image;
}

// Writing ------------------------------------------------------------------------------------

bool imageToFile(const CGImageRef& image, const QString& path, const QString& type)
{
    // The type decides the encoding; the path's extension is not consulted, so the caller must
    // keep the two in step.
    const CGImageDestinationRef destination = CGImageDestinationCreateWithURL(QUrl::fromLocalFile(path), type, 1);
    if (!destination) {
        NSLog(QStringLiteral("unable to make a CGImageDestination at %1").arg(path));
        return false;
    }
    CGImageDestinationAddImage(destination, image);
    // Nothing is complete until the destination is finalized, so its answer is the one that tells
    // whether the file was written.
    return CGImageDestinationFinalize(destination);
}

bool imageToJPEGFile(const CGImageRef& image, const QString& path)
{
    return imageToFile(image, path, QStringLiteral("public.jpeg"));
}

bool imageToPNGFile(const CGImageRef& image, const QString& path)
{
    return imageToFile(image, path, QStringLiteral("public.png"));
}

bool imageToFileInPictures(const CGImageRef& image, const QString& name, bool unique, const QString& type)
{
    QString fileName = name;
    if (unique) {
        const QFileInfo info(name);
        // "trip.day1.png" becomes "trip.day1-<UUID>.png": only the last suffix is split off. Any
        // folder part of the name is dropped in this case.
        fileName = QStringLiteral("%1-%2.%3")
                       .arg(info.completeBaseName(), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                           info.suffix());
    }
    // The path is the tilde plus the name, so the file goes directly under the home folder.
    return imageToFile(image, stringByExpandingTildeInPath(QStringLiteral("~/%1").arg(fileName)), type);
}

namespace {
// Replaces the last suffix or adds one: "a.b.tif" becomes "a.b.jpg", and "photo" becomes
// "photo.jpg". This keeps the extension in step with the encoding the callers choose.
QString withExtension(const QString& name, const QString& extension)
{
    const QFileInfo info(name);
    const QString base = info.suffix().isEmpty() ? name : name.left(name.size() - info.suffix().size() - 1);
    return base + QLatin1Char('.') + extension;
}
} // namespace

bool imageToJPEGFileInPictures(const CGImageRef& image, const QString& name, bool unique)
{
    return imageToFileInPictures(image, withExtension(name, QStringLiteral("jpg")), unique, QStringLiteral("public.jpeg"));
}

bool imageToPNGFileInPictures(const CGImageRef& image, const QString& name, bool unique)
{
    return imageToFileInPictures(image, withExtension(name, QStringLiteral("png")), unique, QStringLiteral("public.png"));
}

bool imageToPNGInDirectory(const QString& directory, const CGImageRef& image, const QString& name)
{
    // The two strings are joined as they are, so the directory must end with a slash.
    const QString path = QStringLiteral("%1%2.png").arg(directory, name);
    const bool ok = imageToPNGFile(image, path);
    if (ok)
        NSLog(QStringLiteral("file written to %1").arg(path));
    return ok;
}

QString documentsDirectory()
{
    return stringByExpandingTildeInPath(QStringLiteral("~")) + QStringLiteral("/Documents");
}

bool imageDataToTIFFInHomeDirectory(const QByteArray& data, const QString& typeHint, const QString& name)
{
    // The hint helps the source recognise formats that the bytes alone do not settle.
    const CGImageSourceRef source
        = CGImageSourceCreateWithData(data, { { kCGImageSourceTypeIdentifierHint, typeHint } });
    const CGImageRef image = CGImageSourceCreateImageAtIndex(source, 0);
    if (!image)
        return false;
    const QString path = QStringLiteral("%1/%2.tiff").arg(documentsDirectory(), name);
    const bool ok = imageToFile(image, path, QStringLiteral("public.tiff"));
    if (ok)
        NSLog(QStringLiteral("file written to %1").arg(path));
    return ok;
}

CGImageRef fileToImage(const QString& path)
{
    return CGImageSourceCreateImageAtIndex(CGImageSourceCreateWithURL(QUrl::fromLocalFile(path)), 0);
}

CGImageRef frameFromMovie(const QString& path, double seconds)
{
    const QUrl url = QUrl::fromLocalFile(path);
    AVAssetImageGenerator generator(AVAsset::assetWithURL(url));
    generator.setAppliesPreferredTrackTransform(true);
    // Zero tolerance on both sides asks for the frame at exactly this time; otherwise the
    // generator may return a nearby frame that is quicker to reach.
    generator.setRequestedTimeToleranceBefore(kCMTimeZero);
    generator.setRequestedTimeToleranceAfter(kCMTimeZero);
    // 600 units per second hold whole frames at 24, 25, 30 and 60 per second; 1.5 seconds is 900
    // units.
    const CMTime requested = CMTimeMakeWithSeconds(seconds, 600);
    CMTime actual = kCMTimeInvalid;
    NSError error;
    const CGImageRef image = generator.copyCGImageAtTime(requested, &actual, &error);
    if (!image) {
        NSLog(QStringLiteral("failed to generate image for url '%1', error = %2")
                  .arg(QString::fromUtf8(url.toEncoded()), errorText(error)));
        return nullptr;
    }
    // A frame from another time is still returned; the difference is only logged.
    if (CMTimeCompare(actual, requested) != 0)
        NSLog(QStringLiteral("didn't pull the requested time"));
    return image;
}

// Diagnostics ---------------------------------------------------------------------------------

CGContextRef bitmapContextForImage(const CGImageRef& image)
{
    if (!image)
        return nullptr;
    const std::size_t w = CGImageGetWidth(image), h = CGImageGetHeight(image);
    // Depth and row length come from the image, but the colour space and alpha layout are fixed,
    // so that two images drawn this way can be compared byte by byte. A combination the platform
    // does not support gives null.
    const CGContextRef context = CGBitmapContextCreate(nullptr, w, h, CGImageGetBitsPerComponent(image),
        CGImageGetBytesPerRow(image), adobeRGBColorSpace(), kCGImageAlphaPremultipliedLast);
    if (context)
        CGContextDrawImage(context, CGRectMake(0, 0, w, h), image);
    return context;
}

void LogContextParameters(const CGContextRef& context)
{
    if (!context)
        return;
    NSLogf("width = %ld", long(CGBitmapContextGetWidth(context)));
    NSLogf("height = %ld", long(CGBitmapContextGetHeight(context)));
    NSLogf("row bytes = %ld", long(CGBitmapContextGetBytesPerRow(context)));
    NSLogf("bits per component = %d", int(CGBitmapContextGetBitsPerComponent(context)));
    NSLogf("bits per pixel = %d", int(CGBitmapContextGetBitsPerPixel(context)));
    NSLogf("bitmap info = %d", int(CGBitmapContextGetBitmapInfo(context)));
    NSLogf("alpha info = %d", int(CGBitmapContextGetAlphaInfo(context)));
}

namespace {
// Stricter than `comparable`: row length, colour space and alpha layout must agree too, not only
// the pixel dimensions.
bool sameShape(const CGContextRef& a, const CGContextRef& b)
{
    return CGBitmapContextGetWidth(a) == CGBitmapContextGetWidth(b)
        && CGBitmapContextGetHeight(a) == CGBitmapContextGetHeight(b)
        && CGBitmapContextGetBytesPerRow(a) == CGBitmapContextGetBytesPerRow(b)
        && CGColorSpaceEqualToColorSpace(CGBitmapContextGetColorSpace(a), CGBitmapContextGetColorSpace(b))
        && CGBitmapContextGetBitsPerComponent(a) == CGBitmapContextGetBitsPerComponent(b)
        && CGBitmapContextGetBitsPerPixel(a) == CGBitmapContextGetBitsPerPixel(b)
        && CGBitmapContextGetBitmapInfo(a) == CGBitmapContextGetBitmapInfo(b)
        && CGBitmapContextGetAlphaInfo(a) == CGBitmapContextGetAlphaInfo(b);
}

// Needs a context that passed isFourByteContext and coordinates inside it. memcpy reads the four
// bytes without alignment or aliasing trouble, and the value is in the machine's own byte order.
std::uint32_t pixelAt(const CGContextRef& context, std::size_t x, std::size_t y)
{
    const auto* row = static_cast<const unsigned char*>(CGBitmapContextGetData(context))
        + y * CGBitmapContextGetBytesPerRow(context);
    std::uint32_t value;
    std::memcpy(&value, row + 4 * x, 4);
    return value;
}

// Checks layout size only, not colour space or channel order; callers that bring their own
// contexts must see to those.
bool comparable(const CGContextRef& c1, const CGContextRef& c2)
{
    return isFourByteContext(c1) && isFourByteContext(c2) && CGBitmapContextGetWidth(c1) == CGBitmapContextGetWidth(c2)
        && CGBitmapContextGetHeight(c1) == CGBitmapContextGetHeight(c2);
}

// Plain straight-line distance between two Lab colours.
double deltaE(const std::array<double, 3>& a, const std::array<double, 3>& b)
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}
} // namespace

bool compareImages(const CGImageRef& image1, const CGImageRef& image2)
{
    const CGContextRef c1 = bitmapContextForImage(image1);
    const CGContextRef c2 = bitmapContextForImage(image2);
    if (!c1 || !c2) {
        NSLogf("didn't get both contexts (%p, %p)", static_cast<void*>(c1.get()), static_cast<void*>(c2.get()));
        return false;
    }
    // Contexts of different shape count as different images without a look at their pixels; both
    // sets of parameters are logged to show why.
    if (sameShape(c1, c2))
        return compareContexts(c1, c2);
    LogContextParameters(c1);
    LogContextParameters(c2);
    NSLog(QStringLiteral("contexts are different"));
    return false;
}

bool compareContexts(const CGContextRef& c1, const CGContextRef& c2)
{
    if (!comparable(c1, c2))
        return false;
    const std::size_t w = CGBitmapContextGetWidth(c1), h = CGBitmapContextGetHeight(c1);
    long different = 0;
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            different += pixelAt(c1, x, y) != pixelAt(c2, x, y);
    const long count = long(w * h);
    // An empty context counts as equal and avoids the division by zero.
    const double percentage = count ? 100.0 * different / count : 0;
    // Exactly one percent still passes: in 100 by 100 pixels, 100 differences are accepted and 101
    // are not.
    if (percentage > 1.0) {
        NSLogf("contexts differ. differentPixelCount = %ld, pixelCount = %ld, percentage = %f", different, count,
            percentage);
        return false;
    }
    return true;
}

bool compareContexts_pixelData(const CGContextRef& c1, const CGContextRef& c2)
{
    if (!comparable(c1, c2))
        return false;
    const std::size_t w = CGBitmapContextGetWidth(c1), h = CGBitmapContextGetHeight(c1);
    long total1 = 0, total2 = 0, difference = 0;
    for (std::size_t y = 0; y < h; ++y) {
        long row1 = 0, row2 = 0;
        for (std::size_t x = 0; x < w; ++x) {
            // Whole pixels are added up as 32-bit numbers, so the byte that is highest in the word
            // weighs far more than the others.
            row1 += long(pixelAt(c1, x, y));
            row2 += long(pixelAt(c2, x, y));
        }
        total1 += row1;
        total2 += row2;
        // Compared row by row: pixels that trade places within a row cancel out, while the same
        // pixels in another row count. Row sums of 300 and 100 differ by 200, which is 50 percent
        // of their total of 400.
        difference += std::labs(row1 - row2);
    }
    const double both = double(total1) + double(total2);
    const double percentage = both > 0 ? 100.0 * difference / both : 0;
    if (percentage > 1.0) {
        NSLogf("contexts differ. Absolute difference = %ld, total sum1 = %ld, total sum2 = %ld, percentage = %f",
            difference, total1, total2, percentage);
        return false;
    }
    return true;
}

// Counts pixels whose colour distance exceeds the threshold, which tolerates small differences
// that compareContexts would count.
bool compareContextsDeltaE(const CGContextRef& c1, const CGContextRef& c2, double threshold)
{
    if (!comparable(c1, c2))
        return false;
    const std::size_t w = CGBitmapContextGetWidth(c1), h = CGBitmapContextGetHeight(c1);
    long different = 0;
    double maximum = 0;
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint32_t p = pixelAt(c1, x, y), q = pixelAt(c2, x, y);
            // The first three bytes are taken as red, green and blue, so alpha must come last in
            // memory. Alpha itself is not compared.
            const auto* a = reinterpret_cast<const unsigned char*>(&p);
            const auto* b = reinterpret_cast<const unsigned char*>(&q);
            const double e = deltaE(rgb2lab(a[0], a[1], a[2]), rgb2lab(b[0], b[1], b[2]));
            maximum = std::max(maximum, e);
            different += e > threshold;
        }
    }
    const long count = long(w * h);
    const double percentage = count ? 100.0 * different / count : 0;
    if (percentage > 1.0) {
        NSLogf("contexts differ. differentPixelCount = %ld, pixelCount = %ld, percentage = %f", different, count,
            percentage);
        return false;
    }
    // Logged on success too, because the maximum shows a few strongly different pixels that the
    // percentage hides.
    NSLogf("# of pixels different = %ld, percentage different = %f, max delta E = %f", different, percentage, maximum);
    return true;
}

namespace {
// White on a scale where Y is 100. That is why rgb2lab multiplies its linear values by 100 before
// dividing by these, and lab2rgb divides by 100 after multiplying.
const double kWhite[3] = { 95.047, 100.0, 108.883 };

// A cube root is infinitely steep at zero, so dark values use a straight line instead. The two
// pieces meet at the limit, both at about 0.2069.
double labCurve(double t)
{
    return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0;
}

// The limit is tested on the cube, which is the original t, so each value takes the same branch as
// in labCurve.
double labCurveInverse(double f)
{
    const double cube = f * f * f;
    return cube > 0.008856 ? cube : (f - 16.0 / 116.0) / 7.787;
}
} // namespace

// Expects channels from 0 to 255. The steps are: undo the sRGB curve, mix to XYZ, divide by white,
// apply the curve, and form the differences. White gives 1 for each curve value, hence L = 100
// with a and b close to 0.
std::array<double, 3> rgb2lab(double r, double g, double b)
{
    const auto linear = [](double v) {
        v /= 255.0;
        return (v > 0.04045 ? std::pow((v + 0.055) / 1.055, 2.4) : v / 12.92) * 100.0;
    };
    const double R = linear(r), G = linear(g), B = linear(b);
    const double X = R * 0.4124 + G * 0.3576 + B * 0.1805;
    const double Y = R * 0.2126 + G * 0.7152 + B * 0.0722;
    const double Z = R * 0.0193 + G * 0.1192 + B * 0.9505;
    const double fx = labCurve(X / kWhite[0]), fy = labCurve(Y / kWhite[1]), fz = labCurve(Z / kWhite[2]);
    return { 116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz) };
}

// Runs rgb2lab backwards and returns channels on the 0 to 255 scale, neither rounded nor limited:
// a Lab colour outside sRGB gives values below 0 or above 255.
std::array<double, 3> lab2rgb(double L, double a, double b)
{
    const double fy = (L + 16.0) / 116.0, fx = a / 500.0 + fy, fz = fy - b / 200.0;
    const double X = labCurveInverse(fx) * kWhite[0] / 100.0;
    const double Y = labCurveInverse(fy) * kWhite[1] / 100.0;
    const double Z = labCurveInverse(fz) * kWhite[2] / 100.0;
    const auto encoded = [](double v) {
        // Negative values take the linear branch, so pow is not given a negative base, which would
        // yield NaN.
        v = v > 0.0031308 ? 1.055 * std::pow(v, 1.0 / 2.4) - 0.055 : 12.92 * v;
        return v * 255.0;
    };
    return { encoded(X * 3.2406 + Y * -1.5372 + Z * -0.4986), encoded(X * -0.9689 + Y * 1.8758 + Z * 0.0415),
        encoded(X * 0.0557 + Y * -0.2040 + Z * 1.0570) };
}

// Sends each pixel through rgb2lab and lab2rgb and checks that it comes back within one level per
// channel; up to one percent of the pixels may fail.
bool testLABConversion(const CGContextRef& context)
{
    if (!isFourByteContext(context))
        return false;
    const std::size_t w = CGBitmapContextGetWidth(context), h = CGBitmapContextGetHeight(context);
    long different = 0;
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint32_t p = pixelAt(context, x, y);
            const auto* c = reinterpret_cast<const unsigned char*>(&p);
            const auto lab = rgb2lab(c[0], c[1], c[2]);
            const auto back = lab2rgb(lab[0], lab[1], lab[2]);
            // One flag per pixel, so a pixel with several shifted channels is counted once.
            bool moved = false;
            for (int i = 0; i < 3; ++i)
                moved |= std::fabs(back[i] - c[i]) > 1.0;
            different += moved;
        }
    }
    const long count = long(w * h);
    const double percentage = count ? 100.0 * different / count : 0;
    if (percentage > 1.0) {
        NSLogf("conversion differs. differentPixelCount = %ld, pixelCount = %ld, percentage = %f", different, count,
            percentage);
        return false;
    }
    NSLogf("# of pixels different = %ld, percentage different = %f", different, percentage);
    return true;
}

// Gives -1, 0 or 1. The median sort uses only the test for less than zero, and equal bytes must
// give 0 for that ordering to be valid.
int byteCompare(unsigned char a, unsigned char b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}
