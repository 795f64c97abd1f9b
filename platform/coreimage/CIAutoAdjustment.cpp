#include "platform/coreimage/CIAutoAdjustment.h"

#include "platform/coreimage/CIContext.h"
#include "platform/coreimage/CIImage.h"
#include "platform/coreimage/CIVector.h"
#include "platform/foundation/NSCoding.h"
#include "platform/graphics/CGColorSpace.h"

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

const CIContextPtr& analysisContext()
{
    static const CIContextPtr context = CIContext::contextWithOptions(
        {{kCIContextOutputColorSpace, QVariant()}, {kCIContextCacheIntermediates, false}});
    return context;
}

bool analyse(const CIImagePtr& image, Statistics* stats)
{
    const CGRect extent = image->extent();
    const double scale = std::min(1.0, kAnalysisSide / std::max(extent.size.width, extent.size.height));
    const CIImagePtr small = image->imageByApplyingTransform(CGAffineTransformMakeScale(scale, scale));
    const CGRect rect = CGRectIntegral(small->extent());
    const int w = static_cast<int>(rect.size.width), h = static_cast<int>(rect.size.height);
    if (w <= 0 || h <= 0)
        return false;
    std::vector<float> pixels(static_cast<std::size_t>(w) * h * 4);
    if (!analysisContext()->render(small, pixels.data(), w * 16, rect, kCIFormatRGBAf, nullptr))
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

/// The side (in pixels) at which a face's skin is measured: plenty for a mean colour.
constexpr double kSkinSampleSide = 48.0;

/// The faces to balance: those the options name, or those the detector finds.
QList<CIFeaturePtr> facesFor(const CIImagePtr& image, const QVariantMap& options)
{
    if (options.contains(kCIImageAutoAdjustFeatures)) {
        QList<CIFeaturePtr> faces;
        for (const QVariant& value : options.value(kCIImageAutoAdjustFeatures).toList())
            if (const auto feature = objectFromVariant<CIFeature>(value); feature && feature->type() == CIFeatureTypeFace)
                faces.append(feature);
        return faces;
    }
    // The careful model: a face found in a landscape would tint the whole photo.
    static const CIDetectorPtr detector =
        CIDetector::detectorOfType(CIDetectorTypeFace, analysisContext(), {{CIDetectorAccuracy, CIDetectorAccuracyHigh}});
    if (!detector)
        return {};
    QVariantMap search;
    if (options.contains(CIDetectorImageOrientation))
        search.insert(CIDetectorImageOrientation, options.value(CIDetectorImageOrientation));
    return detector->featuresInImage(image, search);
}

/// Face balance from the faces' skin, or nullptr.
CIFilterPtr faceBalanceFor(const CIImagePtr& image, const QVariantMap& options)
{
    const QList<CIFeaturePtr> faces = facesFor(image, options);
    double i = 0, q = 0;
    if (faces.isEmpty() || !skinChromaOfFaces(image, faces, &i, &q))
        return nullptr;
    CIFilterPtr filter = CIFilter::filterWithName(QStringLiteral("CIFaceBalance"));
    if (!filter)
        return nullptr;
    // Within the filter's own ranges, so an extreme cast cannot be overcorrected.
    filter->setValue(std::clamp(i, -0.5957, 0.5957), QStringLiteral("inputOrigI"));
    filter->setValue(std::clamp(q, -0.5226, 0.5226), QStringLiteral("inputOrigQ"));
    return filter;
}

} // namespace

bool skinChromaOfFaces(const CIImagePtr& image, const QList<CIFeaturePtr>& faces, double* i, double* q)
{
    if (!image)
        return false;
    const CGRect extent = image->extent();
    double sum[3] = {0, 0, 0}, weightSum = 0;
    for (const CIFeaturePtr& face : faces) {
        if (!face)
            continue;
        const CGRect box = CGRectIntersection(face->bounds(), extent);
        if (CGRectIsNull(box) || CGRectIsEmpty(box) || !std::isfinite(box.size.width * box.size.height))
            continue;
        // The face at no more than kSkinSampleSide pixels, moved to the origin.
        const double scale = std::min(1.0, kSkinSampleSide / std::max(box.size.width, box.size.height));
        const int w = std::max(1, static_cast<int>(std::lround(box.size.width * scale)));
        const int h = std::max(1, static_cast<int>(std::lround(box.size.height * scale)));
        const CIImagePtr sample = image->imageByCroppingToRect(box)->imageByApplyingTransform(CGAffineTransformConcat(
            CGAffineTransformMakeTranslation(-box.origin.x, -box.origin.y), CGAffineTransformMakeScale(scale, scale)));
        std::vector<float> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
        if (!analysisContext()->render(sample, pixels.data(), std::ptrdiff_t(w) * 16, CGRectMake(0, 0, w, h),
                                       kCIFormatRGBAf, CGColorSpaceCreateWithName(kCGColorSpaceSRGB)))
            continue;
        // The central oval: cheeks, forehead and nose rather than hair and background.
        struct Skin {
            double luma, r, g, b;
        };
        std::vector<Skin> skin;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double u = ((x + 0.5) / w - 0.5) / 0.36, v = ((y + 0.5) / h - 0.5) / 0.42;
                const float* p = &pixels[(static_cast<std::size_t>(y) * w + x) * 4];
                if (u * u + v * v > 1.0 || !(p[3] > 0.f))
                    continue;
                const double r = std::clamp(p[0] / p[3], 0.f, 1.f), g = std::clamp(p[1] / p[3], 0.f, 1.f),
                             b = std::clamp(p[2] / p[3], 0.f, 1.f);
                if (std::isfinite(r + g + b))
                    skin.push_back({0.299 * r + 0.587 * g + 0.114 * b, r, g, b});
            }
        if (skin.empty())
            continue;
        // Between the darker features and the highlights: the 30th to 95th percentile of luma.
        std::sort(skin.begin(), skin.end(), [](const Skin& a, const Skin& b) { return a.luma < b.luma; });
        const std::size_t from = skin.size() * 30 / 100, to = std::max(from + 1, skin.size() * 95 / 100);
        double mean[3] = {0, 0, 0};
        for (std::size_t k = from; k < to; ++k) {
            mean[0] += skin[k].r;
            mean[1] += skin[k].g;
            mean[2] += skin[k].b;
        }
        const double weight = box.size.width * box.size.height;
        for (int c = 0; c < 3; ++c)
            sum[c] += weight * mean[c] / static_cast<double>(to - from);
        weightSum += weight;
    }
    if (!(weightSum > 0))
        return false;
    const double r = sum[0] / weightSum, g = sum[1] / weightSum, b = sum[2] / weightSum;
    *i = 0.595716 * r - 0.274453 * g - 0.321263 * b;
    *q = 0.211456 * r - 0.522591 * g + 0.311135 * b;
    return true;
}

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

    if (CIFilterPtr faceBalance = faceBalanceFor(image, options))
        filters.append(faceBalance);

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
