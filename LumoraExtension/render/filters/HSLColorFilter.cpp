/*
 * Runs an image through a colour lookup cube by configuring Core Image's own cube filter, so there
 * is no kernel here. The cube size and data arrive as filter inputs and are handed on at each
 * outputImage() call.
 */
#include "LumoraExtension/render/filters/HSLColorFilter.h"

#include "platform/graphics/CGColorSpace.h"


namespace {
const QString kCubeSize = QStringLiteral("inputCubeSize");
const QString kCubeData = QStringLiteral("inputCubeData");
} // namespace

LM_REGISTER_CIFILTER(HSLColorFilter)

// The entry above runs with this object file; calling this makes sure it is linked.
void registerHSLColorFilter() {}

QList<CIFilterInput> HSLColorFilter::inputTable()
{
    return {{kCIInputImageKey, CIInputType::Image}, {kCubeSize, CIInputType::Number, 0.0}, {kCubeData, CIInputType::Data}};
}

void HSLColorFilter::setDefaults()
{
    setValue(0.0, kCubeSize);
    setValue(QVariant(), kCubeData);
}

CIImagePtr HSLColorFilter::outputImage()
{
    const CIImagePtr input = imageValue(kCIInputImageKey);
    const QByteArray cube = dataValue(kCubeData);
    if (!input || cube.isEmpty())
        return input;
    static const CGColorSpaceRef displayP3 = CGColorSpaceCreateWithName(kCGColorSpaceDisplayP3);
    const CIFilterPtr filter = CIFilter::filterWithName(QStringLiteral("CIColorCubeWithColorSpace"));
    // Unlike missing cube data, which answers the input, a cube filter that cannot be made answers
    // null.
    if (!filter)
        return nullptr;
    filter->setValue(variantFromObject(input), kCIInputImageKey);
    // Size and data have to agree: Core Image expects size³ entries of four floats, so a size of
    // 16 goes with 65536 bytes.
    filter->setValue(numberValue(kCubeSize), QStringLiteral("inputCubeDimension"));
    filter->setValue(cube, QStringLiteral("inputCubeData"));
    filter->setValue(QVariant::fromValue(displayP3), QStringLiteral("inputColorSpace"));
    const CIImagePtr output = filter->outputImage();
    // Drops the filter's hold on the input; this has to follow outputImage(), which still needs
    // it.
    filter->setValue(QVariant(), kCIInputImageKey);
    return output;
}
