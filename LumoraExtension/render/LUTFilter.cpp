/*
 * Runs the image through a Core Image colour cube and blends the result with the source according
 * to the strength. outputImage reads the keys declared in inputTable and leaves as early as it
 * can: without an image, without strength, with a cube that LUTReader::isValidCube refuses, then
 * with the bare lookup at full strength, and last with the masked blend. When a built-in filter
 * cannot be created, the source image is returned, so the picture appears unfiltered instead of
 * vanishing.
 */
#include "LumoraExtension/render/LUTFilter.h"

#include "LumoraExtension/render/LUTReader.h"
#include "platform/coreimage/CIColor.h"
#include "platform/foundation/NSLog.h"
#include "platform/graphics/CGColorSpace.h"

#include <cmath>

// Before the registration below, which reads the input table while statics are made.
namespace {
const QString kAmount = QStringLiteral("inputAmount");
const QString kCubeSize = QStringLiteral("inputCubeSize");
const QString kCubeData = QStringLiteral("inputCubeData");
} // namespace

LM_REGISTER_CIFILTER(LUTFilter)

QList<CIFilterInput> LUTFilter::inputTable()
{
    return {{kCIInputImageKey, CIInputType::Image},
            {kAmount, CIInputType::Number, 0.0},
            {kCubeSize, CIInputType::Number},
            {kCubeData, CIInputType::Data}};
}

CIImagePtr LUTFilter::outputImage()
{
    static const CGColorSpaceRef sRGB = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
    const CIImagePtr input = imageValue(kCIInputImageKey);
    if (!input)
        return nullptr;
    const double amount = numberValue(kAmount, 0.0);
    // Written as a negated comparison so that NaN also ends here. Narrowing to float makes a tiny
    // strength such as 1e-50 count as zero, which saves both passes.
    if (!(static_cast<float>(amount) > 0.f))
        return input;
    const QByteArray cube = dataValue(kCubeData);
    const double size = numberValue(kCubeSize, 0.0);
    // The range first: converting a size far past any integer type is undefined.
    const bool whole = size >= 0 && size <= 4096 && size == std::floor(size);
    if (!whole || !LUTReader::isValidCube(cube, static_cast<qint64>(size))) {
        NSLog(QStringLiteral("LUTFilter: cube data of %1 bytes does not fit size %2").arg(cube.size()).arg(size));
        return input;
    }

    const CIFilterPtr colorCube = CIFilter::filterWithName(QStringLiteral("CIColorCubeWithColorSpace"));
    if (!colorCube)
        return input;
    colorCube->setValue(variantFromObject(input), kCIInputImageKey);
    colorCube->setValue(size, QStringLiteral("inputCubeDimension"));
    colorCube->setValue(cube, QStringLiteral("inputCubeData"));
    colorCube->setValue(QVariant::fromValue(sRGB), QStringLiteral("inputColorSpace"));
    const CIImagePtr lutImage = colorCube->outputImage();
    colorCube->setValue(QVariant(), kCIInputImageKey);
    if (!lutImage)
        return input;
    // At full strength the mix would only copy the looked-up image: save the pass.
    if (static_cast<float>(amount) >= 1.f)
        return lutImage;

    // The mask's alpha is the share of the unfiltered image.
    const double keep = 1.0 - amount;
    // Cropped to the input's extent because a colour image is infinite. With an amount of 0.25 the
    // mask's alpha is 0.75, so the blend takes 0.75 of the input and 0.25 of the looked-up
    // background.
    const CIImagePtr mask =
        CIImage::imageWithColor(CIColor::colorWithRed(keep, keep, keep, keep))->imageByCroppingToRect(input->extent());
    const CIFilterPtr blend = CIFilter::filterWithName(QStringLiteral("CIBlendWithAlphaMask"));
    if (!blend)
        return input;
    blend->setValue(variantFromObject(input), kCIInputImageKey);
    blend->setValue(variantFromObject(lutImage), kCIInputBackgroundImageKey);
    blend->setValue(variantFromObject(mask), kCIInputMaskImageKey);
    const CIImagePtr output = blend->outputImage();
    blend->setValue(QVariant(), kCIInputImageKey);
    return output;
}
