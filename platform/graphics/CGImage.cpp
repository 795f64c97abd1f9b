#include "platform/graphics/CGImage.h"
#include "platform/graphics/CGImageForDisplay.h"

#include "platform/graphics/CGBitmapFormat.h"
#include "platform/graphics/CGColorSpacePrivate.h"

#include <QColorSpace>
#include <QImage>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

const QString kImageErrorDomain = QStringLiteral("CGImageErrorDomain");

std::size_t alignedRowBytes(std::size_t width, std::size_t bytesPerPixel)
{
    return (width * bytesPerPixel + 63) / 64 * 64;
}

} // namespace

// ----- data providers -----

CGDataProviderRef CGDataProviderCreateWithData(const QByteArray& data)
{
    auto owner = std::make_shared<const QByteArray>(data);
    return std::make_shared<const CGDataProvider>(
        reinterpret_cast<const std::uint8_t*>(owner->constData()), std::size_t(owner->size()), owner);
}

CGDataProviderRef CGDataProviderCreateWithBytes(
    const void* bytes, std::size_t length, std::function<void()> release)
{
    if (!bytes && length > 0)
        return nullptr;
    std::shared_ptr<const void> owner;
    if (release)
        owner
            = std::shared_ptr<const void>(bytes, [release = std::move(release)](const void*) { release(); });
    return std::make_shared<const CGDataProvider>(static_cast<const std::uint8_t*>(bytes), length, owner);
}

const std::uint8_t* CGDataProviderGetBytePtr(const CGDataProviderRef& provider)
{
    return provider ? provider->bytes() : nullptr;
}

std::size_t CGDataProviderGetLength(const CGDataProviderRef& provider)
{
    return provider ? provider->length() : 0;
}

QByteArray CGDataProviderCopyData(const CGDataProviderRef& provider)
{
    if (!provider)
        return {};
    return QByteArray(reinterpret_cast<const char*>(provider->bytes()), qsizetype(provider->length()));
}

// ----- images -----

CGImageRef CGImageCreate(std::size_t width, std::size_t height, std::size_t bitsPerComponent,
    std::size_t bitsPerPixel, std::size_t bytesPerRow, const CGColorSpaceRef& space, CGBitmapInfo bitmapInfo,
    const CGDataProviderRef& provider, const CGFloat* decode, bool shouldInterpolate,
    CGColorRenderingIntent intent)
{
    if (!provider || decode)
        return nullptr;
    CGBitmapLayout layout { width, height, bitsPerComponent, bitsPerPixel, bytesPerRow, bitmapInfo, space };
    if ((bitmapInfo & kCGBitmapAlphaInfoMask) == kCGImageAlphaOnly)
        layout.colorSpace = nullptr;
    if (!CGBitmapLayoutIsValid(layout))
        return nullptr;
    if (provider->length() < cgbitmap::minimumLength(layout))
        return nullptr;
    return std::make_shared<const CGImage>(layout, provider, 0, shouldInterpolate, intent);
}

CGImageRef CGImageCreateWithData(std::size_t width, std::size_t height, std::size_t bitsPerComponent,
    std::size_t bitsPerPixel, std::size_t bytesPerRow, const CGColorSpaceRef& space, CGBitmapInfo bitmapInfo,
    const QByteArray& data)
{
    return CGImageCreate(width, height, bitsPerComponent, bitsPerPixel, bytesPerRow, space, bitmapInfo,
        CGDataProviderCreateWithData(data));
}

CGImageRef CGImageCreateWithImageInRect(const CGImageRef& image, CGRect rect)
{
    if (!image || CGRectIsNull(rect))
        return nullptr;
    const CGBitmapLayout& l = image->layout();
    const CGRect bounds = CGRectMake(0, 0, CGFloat(l.width), CGFloat(l.height));
    const CGRect r = CGRectIntersection(CGRectIntegral(rect), bounds);
    if (CGRectIsEmpty(r))
        return nullptr;
    CGBitmapLayout sub = l;
    sub.width = std::size_t(r.size.width);
    sub.height = std::size_t(r.size.height);
    const std::size_t offset
        = std::size_t(r.origin.y) * l.bytesPerRow + std::size_t(r.origin.x) * (l.bitsPerPixel / 8);
    const std::size_t base = std::size_t(image->data() - image->provider()->bytes());
    return std::make_shared<const CGImage>(
        sub, image->provider(), base + offset, image->shouldInterpolate(), image->intent());
}

CGImageRef CGImageCreateCopyWithColorSpace(const CGImageRef& image, const CGColorSpaceRef& space)
{
    if (!image || !space || !image->layout().colorSpace)
        return nullptr;
    if (CGColorSpaceGetNumberOfComponents(space)
        != CGColorSpaceGetNumberOfComponents(image->layout().colorSpace))
        return nullptr;
    CGBitmapLayout layout = image->layout();
    layout.colorSpace = space;
    const std::size_t base = std::size_t(image->data() - image->provider()->bytes());
    return std::make_shared<const CGImage>(
        layout, image->provider(), base, image->shouldInterpolate(), image->intent());
}

CGImageRef CGImageCreateByConverting(const CGImageRef& image, const CGColorSpaceRef& space,
    std::size_t bitsPerComponent, CGBitmapInfo bitmapInfo, NSError* error)
{
    if (!image) {
        setError(error, NSError::withDescription(kImageErrorDomain, 1, QStringLiteral("no image")));
        return nullptr;
    }
    CGBitmapLayout layout;
    layout.width = image->layout().width;
    layout.height = image->layout().height;
    layout.bitsPerComponent = bitsPerComponent;
    layout.bitmapInfo = bitmapInfo;
    layout.colorSpace = (bitmapInfo & kCGBitmapAlphaInfoMask) == kCGImageAlphaOnly ? nullptr : space;
    const CGImageAlphaInfo alpha = CGImageAlphaInfo(bitmapInfo & kCGBitmapAlphaInfoMask);
    const std::size_t channels
        = CGColorSpaceGetNumberOfComponents(layout.colorSpace) + (alpha == kCGImageAlphaNone ? 0 : 1);
    layout.bitsPerPixel = channels * bitsPerComponent;
    layout.bytesPerRow = alignedRowBytes(layout.width, layout.bitsPerPixel / 8);
    QString reason;
    if (!CGBitmapLayoutIsValid(layout, &reason)) {
        setError(error, NSError::withDescription(kImageErrorDomain, 2, reason));
        return nullptr;
    }
    QByteArray data(qsizetype(layout.bytesPerRow * layout.height), Qt::Uninitialized);
    if (!CGColorConvertBitmap(image->data(), image->layout(), data.data(), layout, error))
        return nullptr;
    return std::make_shared<const CGImage>(
        layout, CGDataProviderCreateWithData(data), 0, image->shouldInterpolate(), image->intent());
}

std::size_t CGImageGetWidth(const CGImageRef& image)
{
    return image ? image->layout().width : 0;
}

std::size_t CGImageGetHeight(const CGImageRef& image)
{
    return image ? image->layout().height : 0;
}

std::size_t CGImageGetBitsPerComponent(const CGImageRef& image)
{
    return image ? image->layout().bitsPerComponent : 0;
}

std::size_t CGImageGetBitsPerPixel(const CGImageRef& image)
{
    return image ? image->layout().bitsPerPixel : 0;
}

std::size_t CGImageGetBytesPerRow(const CGImageRef& image)
{
    return image ? image->layout().bytesPerRow : 0;
}

CGBitmapInfo CGImageGetBitmapInfo(const CGImageRef& image)
{
    return image ? image->layout().bitmapInfo : 0;
}

CGImageAlphaInfo CGImageGetAlphaInfo(const CGImageRef& image)
{
    return CGImageAlphaInfo(CGImageGetBitmapInfo(image) & kCGBitmapAlphaInfoMask);
}

CGBitmapInfo CGImageGetByteOrderInfo(const CGImageRef& image)
{
    return CGImageGetBitmapInfo(image) & kCGBitmapByteOrderMask;
}

CGColorSpaceRef CGImageGetColorSpace(const CGImageRef& image)
{
    return image ? image->layout().colorSpace : nullptr;
}

CGDataProviderRef CGImageGetDataProvider(const CGImageRef& image)
{
    return image ? image->provider() : nullptr;
}

bool CGImageGetShouldInterpolate(const CGImageRef& image)
{
    return image && image->shouldInterpolate();
}

CGColorRenderingIntent CGImageGetRenderingIntent(const CGImageRef& image)
{
    return image ? image->intent() : kCGRenderingIntentDefault;
}

const std::uint8_t* CGImageGetDataPointer(const CGImageRef& image)
{
    return image ? image->data() : nullptr;
}

CGBitmapLayout CGImageGetLayout(const CGImageRef& image)
{
    return image ? image->layout() : CGBitmapLayout {};
}

// ----- QImage -----

namespace {

QColorSpace qtColorSpace(const CGColorSpaceRef& space)
{
    const QString name = CGColorSpaceCopyName(space);
    if (name == kCGColorSpaceSRGB || name == kCGColorSpaceExtendedSRGB)
        return QColorSpace(QColorSpace::SRgb);
    if (name == kCGColorSpaceLinearSRGB || name == kCGColorSpaceExtendedLinearSRGB)
        return QColorSpace(QColorSpace::SRgbLinear);
    if (name == kCGColorSpaceDisplayP3 || name == kCGColorSpaceExtendedDisplayP3)
        return QColorSpace(QColorSpace::DisplayP3);
    if (name == kCGColorSpaceAdobeRGB1998)
        return QColorSpace(QColorSpace::AdobeRgb);
    if (name == kCGColorSpaceROMMRGB)
        return QColorSpace(QColorSpace::ProPhotoRgb);
    if (CGColorSpaceGetModel(space) != kCGColorSpaceModelRGB)
        return {};
    return QColorSpace::fromIccProfile(CGColorSpaceCopyICCData(space));
}

CGColorSpaceRef ourColorSpace(const QColorSpace& space)
{
    if (!space.isValid())
        return CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
    switch (space.primaries()) {
    case QColorSpace::Primaries::SRgb:
        if (space.transferFunction() == QColorSpace::TransferFunction::SRgb)
            return CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
        if (space.transferFunction() == QColorSpace::TransferFunction::Linear)
            return CGColorSpaceCreateWithName(kCGColorSpaceLinearSRGB);
        break;
    case QColorSpace::Primaries::DciP3D65:
        if (space.transferFunction() == QColorSpace::TransferFunction::SRgb)
            return CGColorSpaceCreateWithName(kCGColorSpaceDisplayP3);
        break;
    case QColorSpace::Primaries::AdobeRgb:
        if (space.transferFunction() == QColorSpace::TransferFunction::Gamma
            && std::fabs(space.gamma() - 563.0f / 256.0f) < 0.01f)
            return CGColorSpaceCreateWithName(kCGColorSpaceAdobeRGB1998);
        break;
    case QColorSpace::Primaries::ProPhotoRgb:
        if (space.transferFunction() == QColorSpace::TransferFunction::Gamma
            && std::fabs(space.gamma() - 1.8f) < 0.01f)
            return CGColorSpaceCreateWithName(kCGColorSpaceROMMRGB);
        break;
    default:
        break;
    }
    CGColorSpaceRef fromIcc = CGColorSpaceCreateWithICCData(space.iccProfile());
    return fromIcc ? fromIcc : CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
}

} // namespace

namespace {

// The screen is taken as sRGB, as device RGB is.
const CGColorSpaceRef& displaySpace()
{
    static const CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    return space;
}

QImage copyQImage(const CGImageRef& image, bool forDisplay)
{
    if (!image)
        return {};
    const CGBitmapLayout& l = image->layout();
    cgbitmap::Format f;
    if (!cgbitmap::parse(l, &f, nullptr))
        return {};

    CGBitmapLayout target;
    target.width = l.width;
    target.height = l.height;
    target.colorSpace = l.colorSpace;
    QImage::Format format;
    if (f.colorComponents == 0) {
        format = QImage::Format_Alpha8;
        target.bitsPerComponent = 8;
        target.bitmapInfo = kCGImageAlphaOnly;
    } else if (f.colorComponents == 1 && !f.hasAlpha) {
        const bool deep = l.bitsPerComponent > 8;
        format = deep ? QImage::Format_Grayscale16 : QImage::Format_Grayscale8;
        target.bitsPerComponent = deep ? 16 : 8;
        target.bitmapInfo = kCGImageAlphaNone | (deep ? kCGBitmapByteOrder16Little : 0);
    } else {
        if (f.colorComponents != 3)
            target.colorSpace = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
        else if (forDisplay && target.colorSpace && !CGColorSpaceEqualToColorSpace(target.colorSpace, displaySpace()))
            target.colorSpace = displaySpace();
        if (l.bitsPerComponent == 8) {
            target.bitsPerComponent = 8;
            format = !f.hasAlpha  ? QImage::Format_RGB32
                : f.premultiplied ? QImage::Format_ARGB32_Premultiplied
                                  : QImage::Format_ARGB32;
            target.bitmapInfo = kCGBitmapByteOrder32Little
                | (!f.hasAlpha            ? kCGImageAlphaNoneSkipFirst
                        : f.premultiplied ? kCGImageAlphaPremultipliedFirst
                                          : kCGImageAlphaFirst);
        } else if (l.bitsPerComponent == 16) {
            target.bitsPerComponent = 16;
            format = !f.hasAlpha  ? QImage::Format_RGBX64
                : f.premultiplied ? QImage::Format_RGBA64_Premultiplied
                                  : QImage::Format_RGBA64;
            target.bitmapInfo = kCGBitmapByteOrder16Little
                | (!f.hasAlpha            ? kCGImageAlphaNoneSkipLast
                        : f.premultiplied ? kCGImageAlphaPremultipliedLast
                                          : kCGImageAlphaLast);
        } else {
            target.bitsPerComponent = 32;
            format = !f.hasAlpha  ? QImage::Format_RGBX32FPx4
                : f.premultiplied ? QImage::Format_RGBA32FPx4_Premultiplied
                                  : QImage::Format_RGBA32FPx4;
            target.bitmapInfo = kCGBitmapByteOrder32Little | kCGBitmapFloatComponents
                | (!f.hasAlpha            ? kCGImageAlphaNoneSkipLast
                        : f.premultiplied ? kCGImageAlphaPremultipliedLast
                                          : kCGImageAlphaLast);
        }
    }
    // Pixels already laid out as Qt keeps them are shared, not copied: the image is
    // immutable, and a caller writing to the answer detaches it. Layers paint every new
    // thumbnail through here. Only rows without padding: some of Qt's own consumers (the X11
    // cursor) copy width × 4 bytes a row into buffers sized so, and overrun on wider rows.
    const auto* pixels = image->data();
    if (l.bitsPerPixel == 32 && l.bitsPerComponent == target.bitsPerComponent && l.bitmapInfo == target.bitmapInfo
        && l.colorSpace == target.colorSpace && l.bytesPerRow == l.width * 4 && reinterpret_cast<std::uintptr_t>(pixels) % 4 == 0
        && l.bytesPerRow <= std::size_t(std::numeric_limits<qsizetype>::max())) {
        QImage shared(pixels, int(l.width), int(l.height), qsizetype(l.bytesPerRow), format,
            [](void* info) { delete static_cast<CGImageRef*>(info); }, new CGImageRef(image));
        if (!shared.isNull()) {
            if (target.colorSpace && CGColorSpaceGetModel(target.colorSpace) == kCGColorSpaceModelRGB)
                shared.setColorSpace(qtColorSpace(target.colorSpace));
            return shared;
        }
    }
    QImage out(int(l.width), int(l.height), format);
    if (out.isNull())
        return {};
    target.bitsPerPixel = std::size_t(out.depth());
    target.bytesPerRow = std::size_t(out.bytesPerLine());
    if (!CGColorConvertBitmap(image->data(), l, out.bits(), target))
        return {};
    if (target.colorSpace && CGColorSpaceGetModel(target.colorSpace) == kCGColorSpaceModelRGB)
        out.setColorSpace(qtColorSpace(target.colorSpace));
    return out;
}

} // namespace

QImage CGImageCopyQImage(const CGImageRef& image) { return copyQImage(image, false); }

QImage CGImageCopyQImageForDisplay(const CGImageRef& image) { return copyQImage(image, true); }

CGImageRef CGImageCreateWithQImage(const QImage& source, const CGColorSpaceRef& givenSpace)
{
    if (source.isNull())
        return nullptr;
    QImage image = source;
    CGBitmapLayout layout;
    layout.width = std::size_t(image.width());
    layout.height = std::size_t(image.height());
    switch (image.format()) {
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_ARGB32:
    case QImage::Format_RGB32:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA32FPx4_Premultiplied:
    case QImage::Format_RGBA32FPx4:
    case QImage::Format_RGBX32FPx4:
    case QImage::Format_Grayscale8:
    case QImage::Format_Grayscale16:
    case QImage::Format_Alpha8:
    case QImage::Format_RGB888:
        break;
    case QImage::Format_RGBA16FPx4:
    case QImage::Format_RGBA16FPx4_Premultiplied:
    case QImage::Format_RGBX16FPx4:
        image = image.convertToFormat(
            image.hasAlphaChannel() ? QImage::Format_RGBA32FPx4_Premultiplied : QImage::Format_RGBX32FPx4);
        break;
    default:
        if (image.depth() > 32 || image.format() == QImage::Format_A2RGB30_Premultiplied
            || image.format() == QImage::Format_RGB30 || image.format() == QImage::Format_BGR30
            || image.format() == QImage::Format_A2BGR30_Premultiplied)
            image = image.convertToFormat(
                image.hasAlphaChannel() ? QImage::Format_RGBA64_Premultiplied : QImage::Format_RGBX64);
        else
            image = image.convertToFormat(
                image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
        break;
    }
    switch (image.format()) {
    case QImage::Format_ARGB32_Premultiplied:
        layout.bitmapInfo = kCGBitmapByteOrder32Little | kCGImageAlphaPremultipliedFirst;
        break;
    case QImage::Format_ARGB32:
        layout.bitmapInfo = kCGBitmapByteOrder32Little | kCGImageAlphaFirst;
        break;
    case QImage::Format_RGB32:
        layout.bitmapInfo = kCGBitmapByteOrder32Little | kCGImageAlphaNoneSkipFirst;
        break;
    case QImage::Format_RGBA64_Premultiplied:
        layout.bitmapInfo = kCGBitmapByteOrder16Little | kCGImageAlphaPremultipliedLast;
        break;
    case QImage::Format_RGBA64:
        layout.bitmapInfo = kCGBitmapByteOrder16Little | kCGImageAlphaLast;
        break;
    case QImage::Format_RGBX64:
        layout.bitmapInfo = kCGBitmapByteOrder16Little | kCGImageAlphaNoneSkipLast;
        break;
    case QImage::Format_RGBA32FPx4_Premultiplied:
        layout.bitmapInfo
            = kCGBitmapByteOrder32Little | kCGBitmapFloatComponents | kCGImageAlphaPremultipliedLast;
        break;
    case QImage::Format_RGBA32FPx4:
        layout.bitmapInfo = kCGBitmapByteOrder32Little | kCGBitmapFloatComponents | kCGImageAlphaLast;
        break;
    case QImage::Format_RGBX32FPx4:
        layout.bitmapInfo = kCGBitmapByteOrder32Little | kCGBitmapFloatComponents | kCGImageAlphaNoneSkipLast;
        break;
    case QImage::Format_Grayscale8:
        layout.bitmapInfo = kCGImageAlphaNone;
        break;
    case QImage::Format_Grayscale16:
        layout.bitmapInfo = kCGBitmapByteOrder16Little | kCGImageAlphaNone;
        break;
    case QImage::Format_Alpha8:
        layout.bitmapInfo = kCGImageAlphaOnly;
        break;
    case QImage::Format_RGB888:
        layout.bitmapInfo = kCGImageAlphaNone;
        break;
    default:
        return nullptr;
    }
    const bool gray
        = image.format() == QImage::Format_Grayscale8 || image.format() == QImage::Format_Grayscale16;
    if (image.format() == QImage::Format_Alpha8)
        layout.colorSpace = nullptr;
    else if (gray)
        layout.colorSpace = givenSpace && CGColorSpaceGetNumberOfComponents(givenSpace) == 1
            ? givenSpace
            : CGColorSpaceCreateWithName(kCGColorSpaceGenericGrayGamma2_2);
    else
        layout.colorSpace = givenSpace ? givenSpace : ourColorSpace(image.colorSpace());
    layout.bitsPerPixel = std::size_t(image.depth());
    layout.bitsPerComponent = image.format() == QImage::Format_Grayscale16 ? 16
        : layout.bitsPerPixel == 64                                        ? 16
        : layout.bitsPerPixel == 128                                       ? 32
                                                                           : 8;
    layout.bytesPerRow = alignedRowBytes(layout.width, layout.bitsPerPixel / 8);
    QByteArray data(qsizetype(layout.bytesPerRow * layout.height), '\0');
    const std::size_t rowBytes = layout.width * layout.bitsPerPixel / 8;
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(data.data() + std::size_t(y) * layout.bytesPerRow, image.constScanLine(y), rowBytes);
    return CGImageCreate(layout.width, layout.height, layout.bitsPerComponent, layout.bitsPerPixel,
        layout.bytesPerRow, layout.colorSpace, layout.bitmapInfo, CGDataProviderCreateWithData(data));
}
