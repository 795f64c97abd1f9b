#include "platform/imageio/ImageCodec.h"

#include "platform/graphics/CGColorSpace.h"

namespace lumora::imageio {

namespace {
CGColorSpaceRef spaceForRaster(const RasterImage& raster)
{
    const bool grey = raster.channels <= 2;
    const CGColorSpaceModel wanted = grey ? kCGColorSpaceModelMonochrome : kCGColorSpaceModelRGB;
    if (!raster.iccProfile.isEmpty()) {
        CGColorSpaceRef space = CGColorSpaceCreateWithICCData(raster.iccProfile);
        // A CMYK profile of a JPEG decoded to RGB, or a broken one, does not describe these pixels.
        if (space && CGColorSpaceGetModel(space) == wanted)
            return space;
    }
    if (!raster.colorSpaceName.isEmpty() && !grey)
        if (CGColorSpaceRef named = CGColorSpaceCreateWithName(raster.colorSpaceName))
            return named;
    return grey ? CGColorSpaceCreateWithName(kCGColorSpaceGenericGrayGamma2_2) : CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
}
} // namespace

CGImageRef imageFromRaster(const RasterImage& raster)
{
    if (raster.isNull())
        return nullptr;
    CGBitmapInfo info = raster.hasAlpha() ? kCGImageAlphaLast : kCGImageAlphaNone;
    if (raster.bitsPerComponent == 16)
        info |= kCGBitmapByteOrder16Host;
    return CGImageCreateWithData(size_t(raster.width), size_t(raster.height), size_t(raster.bitsPerComponent),
                                 size_t(raster.channels * raster.bitsPerComponent), size_t(raster.bytesPerRow()),
                                 spaceForRaster(raster), info, raster.pixels);
}

bool rasterFromImage(const CGImageRef& image, bool allow16, RasterImage* out, QString* error)
{
    if (!image) {
        if (error)
            *error = QStringLiteral("no image");
        return false;
    }
    const CGBitmapLayout source = CGImageGetLayout(image);
    CGColorSpaceRef space = source.colorSpace;
    const CGColorSpaceModel model = CGColorSpaceGetModel(space);
    if (model != kCGColorSpaceModelRGB && model != kCGColorSpaceModelMonochrome)
        space = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
    const bool grey = CGColorSpaceGetModel(space) == kCGColorSpaceModelMonochrome;
    const CGImageAlphaInfo alphaInfo = CGImageGetAlphaInfo(image);
    const bool alpha = alphaInfo == kCGImageAlphaPremultipliedLast || alphaInfo == kCGImageAlphaPremultipliedFirst
        || alphaInfo == kCGImageAlphaLast || alphaInfo == kCGImageAlphaFirst;
    const int bits = (allow16 && source.bitsPerComponent > 8) ? 16 : 8;
    const int channels = (grey ? 1 : 3) + (alpha ? 1 : 0);
    if (!allocateRaster(out, qint64(source.width), qint64(source.height), channels, bits, error))
        return false;
    CGBitmapLayout target;
    target.width = source.width;
    target.height = source.height;
    target.bitsPerComponent = size_t(bits);
    target.bitsPerPixel = size_t(bits * channels);
    target.bytesPerRow = size_t(out->bytesPerRow());
    target.bitmapInfo = (alpha ? kCGImageAlphaLast : kCGImageAlphaNone) | (bits == 16 ? kCGBitmapByteOrder16Host : 0);
    target.colorSpace = space;
    NSError nsError;
    if (!CGColorConvertBitmap(CGImageGetDataPointer(image), source, out->pixels.data(), target, &nsError)) {
        if (error)
            *error = QStringLiteral("cannot read the image's pixels");
        *out = RasterImage();
        return false;
    }
    out->iccProfile = CGColorSpaceCopyICCData(space);
    return true;
}

} // namespace lumora::imageio
