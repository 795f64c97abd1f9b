/*
 * Makes test photos and measures rendered ones. A drawn QImage becomes analyser input either as a
 * CIImage or as a RAW filter. The two measuring functions render through one shared helper, which
 * hands back RGBA floats in sRGB, or nothing when it cannot render; their results are then zeros.
 */
#include "tests/LumoraExtension/render/AutoEnhanceTestSupport.h"

#include "platform/coreimage/CIContext.h"
#include "platform/coreimage/CIRAWFilter.h"
#include "platform/graphics/CGImage.h"

#include <QBuffer>
#include <algorithm>
#include <vector>

namespace lumora::test {

QImage solidImage(int width, int height, const QColor& colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

CIImagePtr ciImage(const QImage& image)
{
    return CIImage::imageWithCGImage(CGImageCreateWithQImage(image, CGColorSpaceCreateWithName(kCGColorSpaceSRGB)));
}

CIFilterPtr filterForImage(const QImage& image)
{
    // PNG is lossless, so the filter is given the same 8-bit colours that were drawn.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return CIRAWFilter::filterWithImageData(png);
}

namespace {
std::vector<float> renderSRGB(const CIImagePtr& image, CGRect rect)
{
    const CIContextPtr context = CIContext::contextWithOptions({});
    const int w = static_cast<int>(rect.size.width), h = static_cast<int>(rect.size.height);
    std::vector<float> pixels(static_cast<std::size_t>(w) * h * 4);
    // Four floats of 4 bytes make 16 bytes per pixel, hence the row length of w * 16.
    if (!image || w <= 0 || h <= 0
        || !context->render(image, pixels.data(), w * 16, rect, kCIFormatRGBAf, CGColorSpaceCreateWithName(kCGColorSpaceSRGB)))
        return {};
    return pixels;
}
} // namespace

std::array<double, 3> meanColour(const CIImagePtr& image, CGRect rect)
{
    const std::vector<float> pixels = renderSRGB(image, rect);
    std::array<double, 3> mean{};
    const double count = static_cast<double>(pixels.size() / 4);
    // With no pixels the count is 0, but the loop does not run either, so nothing is divided by
    // it.
    for (std::size_t i = 0; i < pixels.size(); i += 4)
        for (int c = 0; c < 3; ++c)
            mean[static_cast<std::size_t>(c)] += pixels[i + static_cast<std::size_t>(c)] / count;
    return mean;
}

std::array<double, 2> lumaMeanAndSpread(const CIImagePtr& image)
{
    const std::vector<float> pixels = image ? renderSRGB(image, CGRectIntegral(image->extent())) : std::vector<float>();
    std::vector<float> luma;
    luma.reserve(pixels.size() / 4);
    double sum = 0;
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        const float y = std::clamp(0.299f * pixels[i] + 0.587f * pixels[i + 1] + 0.114f * pixels[i + 2], 0.f, 1.f);
        luma.push_back(y);
        sum += y;
    }
    if (luma.empty())
        return {0, 0};
    std::sort(luma.begin(), luma.end());
    // The index is cut to a whole number: of 10 sorted values, 0.95 picks index 8 (from 8.55) and
    // 0.05 picks index 0 (from 0.45).
    const auto at = [&](double share) { return luma[static_cast<std::size_t>(share * double(luma.size() - 1))]; };
    return {sum / double(luma.size()), double(at(0.95) - at(0.05))};
}

} // namespace lumora::test
