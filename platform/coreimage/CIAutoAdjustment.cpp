#include "platform/coreimage/CIAutoAdjustment.h"

#include "platform/coreimage/CIContext.h"
#include "platform/coreimage/CIVector.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

/// The analysis size: enough for stable histograms, cheap to render.
constexpr double kAnalysisSide = 256.0;
constexpr int kBuckets = 256;

struct Statistics {
    std::array<double, kBuckets> lightness{}; ///< histogram of √luminance
    double pixels = 0;
    double meanSaturation = 0;

    /// The lightness below which `share` of the pixels lie.
    double percentile(double share) const
    {
        double sum = 0;
        for (int i = 0; i < kBuckets; ++i) {
            sum += lightness[static_cast<std::size_t>(i)];
            if (sum >= share * pixels)
                return (i + 0.5) / kBuckets;
        }
        return 1.0;
    }
    double shareBelow(double value) const
    {
        double sum = 0;
        for (int i = 0; i < kBuckets && (i + 0.5) / kBuckets < value; ++i)
            sum += lightness[static_cast<std::size_t>(i)];
        return pixels > 0 ? sum / pixels : 0;
    }
};

bool analyse(const CIImagePtr& image, Statistics* stats)
{
    const CGRect extent = image->extent();
    const double scale = std::min(1.0, kAnalysisSide / std::max(extent.size.width, extent.size.height));
    const CIImagePtr small = image->imageByApplyingTransform(CGAffineTransformMakeScale(scale, scale));
    const CGRect rect = CGRectIntegral(small->extent());
    const int w = static_cast<int>(rect.size.width), h = static_cast<int>(rect.size.height);
    if (w <= 0 || h <= 0)
        return false;
    static const CIContextPtr context = CIContext::contextWithOptions(
        {{kCIContextOutputColorSpace, QVariant()}, {kCIContextCacheIntermediates, false}});
    std::vector<float> pixels(static_cast<std::size_t>(w) * h * 4);
    if (!context->render(small, pixels.data(), w * 16, rect, kCIFormatRGBAf, nullptr))
        return false;
    double saturation = 0;
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        const float a = pixels[i + 3];
        if (!(a > 0.f))
            continue;
        const double r = std::clamp(pixels[i] / a, 0.f, 1.f), g = std::clamp(pixels[i + 1] / a, 0.f, 1.f),
                     b = std::clamp(pixels[i + 2] / a, 0.f, 1.f);
        const double lum = 0.2126 * r + 0.7152 * g + 0.0722 * b;
        const int bucket = std::min(kBuckets - 1, static_cast<int>(std::sqrt(lum) * kBuckets));
        stats->lightness[static_cast<std::size_t>(bucket)] += 1;
        stats->pixels += 1;
        saturation += std::sqrt(std::max({r, g, b})) - std::sqrt(std::min({r, g, b}));
    }
    if (stats->pixels == 0)
        return false;
    stats->meanSaturation = saturation / stats->pixels;
    return true;
}

} // namespace

QList<CIFilterPtr> autoAdjustmentFiltersWithOptions(const CIImagePtr& image, const QVariantMap& options)
{
    QList<CIFilterPtr> filters;
    if (!image || !options.value(kCIImageAutoAdjustEnhance, true).toBool())
        return filters;
    const CGRect extent = image->extent();
    if (CGRectIsNull(extent) || CGRectIsEmpty(extent) || CGRectIsInfinite(extent))
        return filters;
    Statistics stats;
    if (!analyse(image, &stats))
        return filters;

    // Vibrance for muted images: the less colourful, the more.
    const double vibrance = std::clamp((0.22 - stats.meanSaturation) * 1.5, 0.0, 0.5);
    if (vibrance > 0.02) {
        CIFilterPtr filter = CIFilter::filterWithName(QStringLiteral("CIVibrance"));
        filter->setValue(vibrance, QStringLiteral("inputAmount"));
        filters.append(filter);
    }

    // Tone curve in lightness (√luminance): black and white points stretched to the 0.5 %
    // and 99.5 % percentiles (at most to 0.06 and from 0.94), and a power that takes the
    // median toward 0.46; the points are then taken back to linear values.
    const double black = std::min(stats.percentile(0.005), 0.06);
    const double white = std::max(stats.percentile(0.995), 0.94);
    const double median = std::clamp((stats.percentile(0.5) - black) / (white - black), 0.02, 0.98);
    const double gamma = std::clamp(std::log(0.46) / std::log(median), 0.55, 1.4);
    const double xs[5] = {0.0, 0.25, 0.5, 0.75, 1.0};
    bool curveChanges = false;
    QVariantList points;
    for (double xLinear : xs) {
        const double x = std::sqrt(xLinear);
        const double t = std::clamp((x - black) / (white - black), 0.0, 1.0);
        const double y = std::pow(t, gamma);
        const double yLinear = y * y;
        curveChanges |= std::fabs(yLinear - xLinear) > 0.01;
        points.append(variantFromObject(CIVector::vectorWithX(xLinear, yLinear)));
    }
    if (curveChanges) {
        CIFilterPtr filter = CIFilter::filterWithName(QStringLiteral("CIToneCurve"));
        for (int i = 0; i < 5; ++i)
            filter->setValue(points[i], QStringLiteral("inputPoint%1").arg(i));
        filters.append(filter);
    }

    // Shadows lifted when much of the image is dark; highlights held back when much is
    // near white.
    const double darkShare = stats.shareBelow(0.3);
    const double brightShare = 1.0 - stats.shareBelow(0.92);
    const double shadow = std::clamp((darkShare - 0.3) * 0.8, 0.0, 0.6);
    const double highlight = 1.0 - std::clamp((brightShare - 0.05) * 1.5, 0.0, 0.4);
    if (shadow > 0.01 || highlight < 0.99) {
        CIFilterPtr filter = CIFilter::filterWithName(QStringLiteral("CIHighlightShadowAdjust"));
        filter->setValue(shadow, QStringLiteral("inputShadowAmount"));
        filter->setValue(highlight, QStringLiteral("inputHighlightAmount"));
        filters.append(filter);
    }
    return filters;
}
