/*
 * Analyses a RAW photo through a private copy of its RAW filter and reports highlight
 * overexposure, Core Image's auto-adjustment filters and a neutral white balance. The full
 * analysis runs these steps in that order, each starting from the filter's default inputs and a
 * reduced working scale. The steps share mutable state: the filter's inputs, the patch size, a
 * rendered working image and the render contexts, so one instance cannot run two analyses at once.
 * Results go to handlers that are called before the method returns, which is why the lambdas may
 * capture locals by reference.
 */
#include "LumoraExtension/render/AutoEnhance.h"

#include "LumoraExtension/render/filters/OwnFilters.h"
#include "platform/coreimage/CIAutoAdjustment.h"
#include "platform/coreimage/CIContext.h"
#include "platform/coreimage/CIRAWFilter.h"
#include "platform/coreimage/CIVector.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/graphics/CGColorSpace.h"
#include "platform/graphics/CGContext.h"
#include "platform/imageio/CGImageProperties.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr double kHighlightExposureShift = -1.0;
// The upper half of the histogram must hold more than 1 % of the pixels before the highlights are
// judged at all.
constexpr double kMinimumOverexposedShare = 0.01;
constexpr double kHighlightPercentile = 0.9;
// Compared with bucket / 128 - 1, so bucket 218 (0.703) is the first that counts as overexposed;
// 217 gives 0.695.
constexpr double kOverexposureThreshold = 0.7;
constexpr double kPatchBaseSize = 24.0;
constexpr double kFirstThreshold = 0.4;
constexpr double kThresholdStep = 0.05;
constexpr int kThresholdCount = 14; // 0.40, 0.45, ..., 1.05
// A threshold that leaves more than 99.5 % of the pixels at luminance 255 is given up without a
// patch search.
constexpr double kMaximumWhiteShare = 0.995;
constexpr double kMaximumTintChange = 50.0;
// Luminance value that rules a pixel out of a sampling patch. One such pixel spoils the whole
// patch.
constexpr std::uint8_t kRejected = 255;

const QString kIncludeAWBKey = QStringLiteral("Include AWB in Auto Enhance");

using Histogram = std::array<vImagePixelCount, 256>;

/// Copies a 4 × 8-bit image and replaces the copy's fourth byte by the luminance
/// (299 R + 587 G + 114 B) / 1000, rounded; the colour bytes stay. `bgra` gives the byte
/// order of the source. Fills the luminance histogram.
bool luminanceCopy(const std::uint8_t* pixels, std::size_t width, std::size_t height, std::size_t rowBytes, bool bgra,
                   std::vector<std::uint8_t>* copy, Histogram* histogram)
{
    // Rows may carry padding, so `rowBytes` can exceed width * 4 but never fall below it.
    if (!pixels || width == 0 || height == 0 || rowBytes < width * 4)
        return false;
    // The matrix runs in place, so it works on a copy and the source stays untouched. Padding is
    // copied too, which means the source must be readable for rowBytes * height bytes.
    copy->assign(pixels, pixels + rowBytes * height);
    // matrix[4 * source + destination]
    std::int16_t matrix[16] = {1000, 0, 0, 0, 0, 1000, 0, 0, 0, 0, 1000, 0, 0, 0, 0, 0};
    // The weights add up to the divisor 1000, so white stays 255. For example R 200, G 100, B 50
    // gives 124200, plus 500 for rounding, divided by 1000: 124. The old fourth byte has weight 0
    // and does not count.
    const std::int16_t red = 299, green = 587, blue = 114;
    matrix[4 * 0 + 3] = bgra ? blue : red;
    matrix[4 * 1 + 3] = green;
    matrix[4 * 2 + 3] = bgra ? red : blue;
    // Half the divisor turns the truncating division into rounding. The colour bytes are
    // unaffected, as (1000 v + 500) / 1000 is v again.
    const std::int32_t rounding[4] = {500, 500, 500, 500};
    vImage_Buffer buffer{copy->data(), height, width, rowBytes};
    if (vImageMatrixMultiply_ARGB8888(&buffer, &buffer, matrix, 1000, nullptr, rounding, kvImageNoFlags)
        != kvImageNoError)
        return false;
    // vImage counts all four bytes of a pixel; only the fourth, which now holds the luminance, is
    // passed on.
    std::array<Histogram, 4> channels{};
    vImagePixelCount* lists[4] = {channels[0].data(), channels[1].data(), channels[2].data(), channels[3].data()};
    if (vImageHistogramCalculation_ARGB8888(&buffer, lists, kvImageNoFlags) != kvImageNoError)
        return false;
    *histogram = channels[3];
    return true;
}

/// The fourth byte of each pixel as a packed plane.
std::vector<std::uint8_t> fourthChannel(const std::vector<std::uint8_t>& pixels, std::size_t width, std::size_t height,
                                        std::size_t rowBytes)
{
    // Without row padding the plane's row length equals its width, and the white balance search
    // describes it to vImage that way.
    std::vector<std::uint8_t> plane(width * height);
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* row = pixels.data() + y * rowBytes;
        std::uint8_t* out = plane.data() + y * width;
        for (std::size_t x = 0; x < width; ++x)
            out[x] = row[4 * x + 3];
    }
    return plane;
}

// A missing or non-numeric value reads as 0, which callers cannot tell from a real 0;
// applyWorkingScale therefore treats 0 as "no scale set".
double numberForKey(const CIFilterPtr& filter, const QString& key)
{
    bool ok = false;
    const double value = filter->valueForKey(key).toDouble(&ok);
    return ok ? value : 0.0;
}

bool isFaceBalance(const CIFilterPtr& filter)
{
    return filter && filter->className() == QLatin1String("CIFaceBalance");
}

} // namespace

AutoEnhance::AutoEnhance() = default;
AutoEnhance::~AutoEnhance() = default;

// The analysis overwrites scale, exposure and neutral location, so it works on a copy and leaves
// the caller's filter as it was. Null removes the filter, and the calculations then report failure
// or an empty result.
void AutoEnhance::setRawFilter(const CIFilterPtr& filter) { m_rawFilter = filter ? filter->copy() : nullptr; }

CIContextPtr AutoEnhance::makeCIContext() const { return CIContext::contextWithOptions({}); }

// During a full analysis the steps share one context and its caches. A step called on its own gets
// a fresh context for each call.
CIContextPtr AutoEnhance::analysisContext() const { return m_analysisContext ? m_analysisContext : makeCIContext(); }

// Renders the image once into float pixels and wraps them as an image again, so that later steps
// read a bitmap instead of evaluating the RAW filter again. Null for an empty or infinite extent
// or a failed render.
CIImagePtr AutoEnhance::renderedCopy(const CIImagePtr& image) const
{
    const CGRect extent = image ? CGRectIntegral(image->extent()) : CGRectNull;
    if (CGRectIsNull(extent) || CGRectIsInfinite(extent) || extent.size.width < 1 || extent.size.height < 1)
        return nullptr;
    const auto width = static_cast<std::size_t>(extent.size.width);
    const auto height = static_cast<std::size_t>(extent.size.height);
    // Four floats are 16 bytes per pixel, so a 1000 × 750 image takes 12 MB.
    const std::size_t rowBytes = width * 4 * sizeof(float);
    QByteArray pixels(static_cast<qsizetype>(rowBytes * height), Qt::Uninitialized);
    // No colour matching either way: the copy holds exactly the working-space values.
    if (!analysisContext()->render(image, pixels.data(), static_cast<std::ptrdiff_t>(rowBytes), extent, kCIFormatRGBAf,
                                   nullptr))
        return nullptr;
    // The bitmap image starts at the origin; the translation below moves it back to where the
    // source image lay.
    const CIImagePtr copy = CIImage::imageWithBitmapData(pixels, rowBytes, extent.size, kCIFormatRGBAf, nullptr);
    if (!copy)
        return nullptr;
    // Cropped back to the image's own extent, which may not be whole pixels, so that every
    // later step sees the same size.
    return copy->imageByApplyingTransform(CGAffineTransformMakeTranslation(extent.origin.x, extent.origin.y))
        ->imageByCroppingToRect(image->extent())
        ->imageBySettingProperties(image->properties());
}

// The smaller of the two ratios wins, so it is the longer side that ends at `shortSide`: 6000 ×
// 4000 with 1000 gives min(0.167, 0.25) = 0.167, that is 1000 × 667. The result exceeds 1 for a
// smaller image, and is 0 for a null, empty or infinite one.
double AutoEnhance::scaleFactorForImage(const CIImagePtr& image, double shortSide)
{
    if (!image)
        return 0.0;
    const CGRect extent = image->extent();
    if (CGRectIsNull(extent) || CGRectIsInfinite(extent) || !(extent.size.width > 0) || !(extent.size.height > 0))
        return 0.0;
    return std::min(shortSide / extent.size.width, shortSide / extent.size.height);
}

// Patch edge in pixels: 24 times the scale, at most 24, then made odd so that a patch has a true
// centre pixel. Scale 0.5 gives 12, then 11; scale 1 or more gives 23. An unusable scale yields -1
// here, which `minimum` replaces.
long AutoEnhance::patchSizeForScale(double scale, long minimum)
{
    long size = std::isfinite(scale) && scale > 0 ? static_cast<long>(std::min(kPatchBaseSize * scale, kPatchBaseSize)) : 0;
    if (size % 2 == 0)
        --size;
    return std::max(size, minimum);
}

// Uses `image` only for its size and returns a new output image of the filter at the working
// scale. `scale` receives the factor relative to `image`, while the filter is given the absolute
// one: if the filter stands at 0.25 and its output already fits, s is 1 and the filter stays at
// 0.25. Needs a filter; without a usable size the filter is not touched and the result is null.
CIImagePtr AutoEnhance::applyWorkingScale(CIImagePtr image, double* scale)
{
    const double s = scaleFactorForImage(image, kWorkingLongSide);
    *scale = s;
    if (!(s > 0))
        return nullptr;
    // Relative to the scale the image was taken at, so a filter left at the working scale
    // by an earlier analysis is not sent back to full size.
    const double current = numberForKey(m_rawFilter, kCIInputScaleFactorKey);
    m_rawFilter->setValue(s * (current > 0 ? current : 1.0), kCIInputScaleFactorKey);
    return m_rawFilter->outputImage();
}

// ---- highlights ------------------------------------------------------------------------

bool AutoEnhance::overexposureForLuminanceHistogram(const Histogram& histogram, double* value)
{
    // Only buckets 128 to 255 count as bright; their share of all pixels decides whether a figure
    // is worked out.
    double total = 0, over = 0;
    for (std::size_t i = 0; i < histogram.size(); ++i) {
        total += static_cast<double>(histogram[i]);
        if (i >= 128)
            over += static_cast<double>(histogram[i]);
    }
    // An empty histogram (nothing rendered) says nothing about the highlights.
    const double ratio = total > 0 ? over / total : 0.0;
    // On this path `value` is the bright share, not the highlight figure computed below, so
    // callers should look at the return value first.
    if (over == 0 || !(ratio > kMinimumOverexposedShare)) {
        *value = ratio;
        return false;
    }
    // Finds the bucket where the running sum passes 90 % of the bright pixels: with 1000 of them,
    // the first bucket with a sum above 900. If that is 230, the figure is 230 / 128 - 1 = 0.797
    // and the photo is overexposed; 200 gives 0.563 and it is not. The sum always gets past the
    // target, since the target is below the bright total.
    const auto target = static_cast<vImagePixelCount>(over * kHighlightPercentile);
    vImagePixelCount sum = 0;
    std::size_t bucket = 255;
    for (std::size_t j = 128; j < 256; ++j) {
        sum += histogram[j];
        if (sum > target) {
            bucket = j;
            break;
        }
    }
    *value = static_cast<double>(bucket) / 128.0 - 1.0;
    return *value >= kOverexposureThreshold;
}

CVPixelBufferRef AutoEnhance::pixelBufferForWidth(std::size_t width, std::size_t height, OSType pixelFormat)
{
    // The empty dictionary under the IOSurface key still asks for an IOSurface-backed buffer, with
    // default settings.
    const QVariantMap attributes{
        {kCVPixelBufferIOSurfacePropertiesKey, QVariantMap()},
        {kCVImageBufferCGColorSpaceKey, QVariant::fromValue(CGColorSpaceCreateWithName(kCGColorSpaceSRGB))},
        {kCVPixelBufferOpenGLCompatibilityKey, true},
        {kCVPixelBufferMetalCompatibilityKey, true}};
    CVPixelBufferRef buffer;
    const CVReturn status = CVPixelBufferCreate(width, height, pixelFormat, attributes, &buffer);
    if (status != kCVReturnSuccess || !buffer) {
        NSLogf("error from CVPixelBufferCreate = %d", static_cast<int>(status));
        return nullptr;
    }
    return buffer;
}

// Renders the image into the buffer and returns an image backed by it; null means nothing usable
// was rendered.
CIImagePtr AutoEnhance::pixelBuffer(const CVPixelBufferRef& buffer, const CIImagePtr& image, const CIContextPtr& context)
{
    if (!buffer || !image || !context)
        return nullptr;
    const CGRect extent = image->extent();
    if (CGRectIsNull(extent) || CGRectIsInfinite(extent))
        return nullptr;
    // The render fills the buffer from the origin, so an image that lies elsewhere is moved there
    // first.
    const CIImagePtr moved =
        image->imageByApplyingTransform(CGAffineTransformMakeTranslation(-extent.origin.x, -extent.origin.y));
    if (!context->render(moved, buffer))
        return nullptr;
    return CIImage::imageWithCVPixelBuffer(buffer);
}

// Takes its picture from the RAW filter, not from the image argument, and calls the handler
// exactly once on every path.
void AutoEnhance::computeExtendedRangeHistogramForImage(const CIImagePtr&, const HistogramHandler& handler)
{
    if (!m_rawFilter) {
        handler(false, 0.0);
        return;
    }
    // The output image has to be taken while the exposure is shifted. Afterwards the exposure is
    // set to 0, but the working scale stays in the filter until the next setDefaults.
    m_rawFilter->setValue(kHighlightExposureShift, kCIInputEVKey);
    double scale = 0;
    const CIImagePtr image = applyWorkingScale(m_rawFilter->outputImage(), &scale);
    m_rawFilter->setValue(0.0, kCIInputEVKey);

    const CGRect extent = image ? image->extent() : CGRectNull;
    if (CGRectIsNull(extent) || CGRectIsInfinite(extent) || extent.size.width < 1 || extent.size.height < 1) {
        handler(false, 0.0);
        return;
    }
    const auto width = static_cast<std::size_t>(extent.size.width);
    const auto height = static_cast<std::size_t>(extent.size.height);
    const CVPixelBufferRef buffer = pixelBufferForWidth(width, height, kCVPixelFormatType_32BGRA);
    // The lock comes last in the chain, so on this failure path there is never a lock to release.
    if (!buffer || !pixelBuffer(buffer, image, analysisContext())
        || CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly) != kCVReturnSuccess) {
        handler(false, 0.0);
        return;
    }
    std::vector<std::uint8_t> copy;
    Histogram histogram{};
    const bool measured =
        luminanceCopy(static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddress(buffer)), width, height,
                      CVPixelBufferGetBytesPerRow(buffer), true, &copy, &histogram);
    // Unlocked before the result is checked, so success and failure both release the buffer; the
    // histogram no longer needs its memory.
    CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
    if (!measured) {
        handler(false, 0.0);
        return;
    }
    double value = 0;
    const bool overexposed = overexposureForLuminanceHistogram(histogram, &value);
    if (m_enableLogging)
        NSLogf("AutoEnhance: highlights %s, figure %.4f", overexposed ? "overexposed" : "fine", value);
    handler(overexposed, value);
}

// Reduces the measurement to one number: 0 when the highlights are fine or could not be measured,
// otherwise a figure from 0.7 to just under 1.
double AutoEnhance::calculateOverexposure()
{
    double result = 0;
    computeExtendedRangeHistogramForImage(nullptr, [&](bool overexposed, double value) {
        result = overexposed ? value : 0.0;
    });
    return result;
}

// ---- Core Image's own analysis ---------------------------------------------------------

QList<CIFilterPtr> AutoEnhance::calculateCoreImageAuto()
{
    if (!m_rawFilter)
        return {};
    // Drops the scale left by the highlight measurement, so the working scale is worked out from
    // the default size again.
    m_rawFilter->setDefaults();
    double scale = 0;
    m_rawFilterImage = applyWorkingScale(m_rawFilter->outputImage(), &scale);
    if (!m_rawFilterImage)
        return {};
    // Holds only within the full analysis, which sets the context. If the copy cannot be rendered,
    // the filter's own output is analysed instead.
    if (m_analysisContext) {
        // The white balance that follows analyses the same image.
        if (CIImagePtr copy = renderedCopy(m_rawFilterImage)) {
            m_rawFilterImage = copy;
            m_workingImage = copy;
            // Compared for equality later. That works because the white balance repeats the same
            // arithmetic from the same defaults.
            m_workingScale = numberForKey(m_rawFilter, kCIInputScaleFactorKey);
        }
        // Nothing renders the photo itself after this; its cached full-size pixels go now
        // rather than at the end of the analysis.
        m_analysisContext.reset();
    }
    QVariantMap options{{kCIImageAutoAdjustRedEye, false}};
    // A RAW filter turns its output upright by its own orientation input, while the output's
    // properties still state the file's orientation: applied again, it would lay faces on
    // their side and the face search would miss them.
    const bool orientedByFilter = m_rawFilter->inputKeys().contains(kCIInputImageOrientationKey);
    const QVariant orientation = m_rawFilterImage->properties().value(kCGImagePropertyOrientation);
    if (orientation.isValid() && !orientedByFilter)
        options.insert(CIDetectorImageOrientation, orientation);
    return autoAdjustmentFiltersWithOptions(m_rawFilterImage, options);
}

// ---- white balance ---------------------------------------------------------------------

int AutoEnhance::findQuadrantForPoint(CGPoint point, long quadrantWidth, long quadrantHeight)
{
    // Quadrants run 0 top left, 1 top right, 2 bottom left, 3 bottom right, with rows counted from
    // the top. A point on a dividing line belongs to the right or lower side.
    const bool right = point.x >= quadrantWidth;
    const bool lower = point.y >= quadrantHeight;
    return (lower ? 2 : 0) + (right ? 1 : 0);
}

// Checks one patch by its top-left corner, pixel by pixel, and returns its centre as x = column, y
// = row, or (-1, -1) if it leaves the plane or holds a rejected pixel. With patch size 11, row 10
// and column 20 give (25, 15).
CGPoint AutoEnhance::patchIsValidWithRow(long row, long column, const vImage_Buffer& plane) const
{
    const long p = m_patchSize;
    const auto width = static_cast<long>(plane.width), height = static_cast<long>(plane.height);
    if (!plane.data || p <= 0 || row < 0 || column < 0 || row + p > height || column + p > width)
        return {-1, -1};
    for (long r = row; r < row + p; ++r) {
        const auto* line = static_cast<const std::uint8_t*>(plane.data) + r * static_cast<long>(plane.rowBytes);
        for (long c = column; c < column + p; ++c)
            if (line[c] == kRejected)
                return {-1, -1};
    }
    return {static_cast<double>(column + p / 2), static_cast<double>(row + p / 2)};
}

// Returns the centre of the first patch without rejected pixels, topmost first, then leftmost. The
// quadrant only sets where the scan starts; it runs on to the right and bottom edges, so the hit
// may lie in a later quadrant.
CGPoint AutoEnhance::findSamplingPointInVImageBuffer(const vImage_Buffer& plane, int quadrant) const
{
    const long p = m_patchSize;
    const auto width = static_cast<long>(plane.width), height = static_cast<long>(plane.height);
    if (!plane.data || p <= 0 || p > width || p > height || quadrant < 0 || quadrant > 3)
        return {-1, -1};
    // Rejected pixels counted over every rectangle from the top-left corner, so each
    // candidate patch is tested in constant time rather than p² reads.
    const long stride = width + 1;
    // One extra row and column of zeros lets patches at the top and left edges use the same
    // formula as the others.
    std::vector<std::uint32_t> counts(static_cast<std::size_t>(stride * (height + 1)), 0);
    for (long r = 0; r < height; ++r) {
        const auto* line = static_cast<const std::uint8_t*>(plane.data) + r * static_cast<long>(plane.rowBytes);
        std::uint32_t rowSum = 0;
        for (long c = 0; c < width; ++c) {
            rowSum += line[c] == kRejected;
            counts[(r + 1) * stride + c + 1] = counts[r * stride + c + 1] + rowSum;
        }
    }
    const long startRow = quadrant >= 2 ? height / 2 : 0;
    const long startColumn = (quadrant % 2 == 1) ? width / 2 : 0;
    for (long r = startRow; r + p <= height; ++r) {
        for (long c = startColumn; c + p <= width; ++c) {
            // Area total from four corners: everything up to the patch's bottom right, minus the
            // part above, minus the part to the left, plus the corner subtracted twice. An
            // unsigned wrap in between cancels out in the final sum.
            const std::uint32_t rejected = counts[(r + p) * stride + c + p] - counts[r * stride + c + p]
                - counts[(r + p) * stride + c] + counts[r * stride + c];
            if (rejected == 0)
                return {static_cast<double>(c + p / 2), static_cast<double>(r + p / 2)};
        }
    }
    return {-1, -1};
}

// Collects up to four points. Each search starts in the quadrant after the one the last point
// landed in: a first hit in quadrant 1 continues with 2, and a hit in 3 ends the search. The first
// search without a hit also ends it.
QList<CGPoint> AutoEnhance::findSamplingPointsInVImageBuffer(const vImage_Buffer& plane) const
{
    QList<CGPoint> points;
    const auto halfWidth = static_cast<long>(plane.width / 2), halfHeight = static_cast<long>(plane.height / 2);
    int quadrant = 0;
    for (int attempt = 0; attempt < 4 && quadrant < 4; ++attempt) {
        const CGPoint point = findSamplingPointInVImageBuffer(plane, quadrant);
        if (point.x < 0)
            break;
        points.append(point);
        quadrant = 1 + findQuadrantForPoint(point, halfWidth, halfHeight);
    }
    return points;
}

// Picks the patch with the smallest sum of first bytes, which is red in the RGBA copy passed here.
// On a tie the earlier point wins; an empty list gives -1.
qsizetype AutoEnhance::findBestSamplingPoint(const QList<CGPoint>& points, const vImage_Buffer& rgba) const
{
    const long p = m_patchSize;
    const auto width = static_cast<long>(rgba.width), height = static_cast<long>(rgba.height);
    qsizetype best = -1;
    std::uint64_t bestSum = 0;
    for (qsizetype i = 0; i < points.size(); ++i) {
        // Clipped to the bitmap, so a point from elsewhere cannot read outside it.
        const long left = std::max(0L, static_cast<long>(points[i].x) - p / 2);
        const long top = std::max(0L, static_cast<long>(points[i].y) - p / 2);
        const long right = std::min(width, static_cast<long>(points[i].x) - p / 2 + p);
        const long bottom = std::min(height, static_cast<long>(points[i].y) - p / 2 + p);
        std::uint64_t sum = 0;
        for (long r = top; r < bottom && rgba.data; ++r) {
            const auto* line = static_cast<const std::uint8_t*>(rgba.data) + r * static_cast<long>(rgba.rowBytes);
            for (long c = left; c < right; ++c)
                sum += line[4 * c];
        }
        if (best < 0 || sum < bestSum) {
            best = i;
            bestSum = sum;
        }
    }
    return best;
}

// Draws the image into a bitmap that is kept between thresholds and rebuilt only when the size
// changes. The Core Image context must exist already; the caller creates it.
bool AutoEnhance::drawIntoBitmap(const CIImagePtr& image, CGRect extent)
{
    const auto width = static_cast<std::size_t>(extent.size.width);
    const auto height = static_cast<std::size_t>(extent.size.height);
    if (width == 0 || height == 0)
        return false;
    if (!m_autoWBBitmapContext || CGBitmapContextGetWidth(m_autoWBBitmapContext) != width
        || CGBitmapContextGetHeight(m_autoWBBitmapContext) != height) {
        // A row length of 0 lets Core Graphics choose, so readers must ask the context for it
        // rather than assume width * 4.
        m_autoWBBitmapContext = CGBitmapContextCreate(nullptr, width, height, 8, 0,
                                                      CGColorSpaceCreateWithName(kCGColorSpaceSRGB),
                                                      kCGImageAlphaPremultipliedLast | kCGBitmapByteOrderDefault);
        if (!m_autoWBBitmapContext)
            return false;
    }
    const CGRect source = CGRectMake(extent.origin.x, extent.origin.y, double(width), double(height));
    const CGImageRef rendered = m_autoWBCIContext->createCGImage(image, source);
    if (!rendered)
        return false;
    // The bitmap's own coordinates: an extent away from the origin still fills it whole.
    const CGRect target = CGRectMake(0, 0, double(width), double(height));
    // Drawing blends over what is there, so without clearing, the previous threshold's pixels
    // would show through transparent areas.
    CGContextClearRect(m_autoWBBitmapContext, target);
    CGContextDrawImage(m_autoWBBitmapContext, target, rendered);
    return true;
}

// One attempt at one threshold. The handler is called once, with a null image for failure,
// otherwise with the prefiltered image and the chosen patch centre in image coordinates.
void AutoEnhance::computeAutoWhiteBalanceForImage(const CIImagePtr& image, double threshold,
                                                  const SearchHandler& handler)
{
    const auto fail = [&] { handler(nullptr, 0.0, 0.0); };
    if (!image)
        return fail();
    // Has to come before the lookup by name, which depends on the filter being registered.
    ensureOwnFiltersRegistered();
    const CIFilterPtr prefilter = CIFilter::filterWithName(QStringLiteral("AutoWBPrefilter"));
    if (!prefilter || !prefilter->setValue(variantFromObject(image), kCIInputImageKey)
        || !prefilter->setValue(threshold, QStringLiteral("inputThreshold")))
        return fail();
    const CIImagePtr prefiltered = prefilter->outputImage();
    const CGRect extent = prefiltered ? prefiltered->extent() : CGRectNull;
    if (CGRectIsNull(extent) || CGRectIsInfinite(extent))
        return fail();
    if (!m_autoWBCIContext)
        m_autoWBCIContext = makeCIContext();
    if (!drawIntoBitmap(prefiltered, extent))
        return fail();

    const std::size_t width = CGBitmapContextGetWidth(m_autoWBBitmapContext);
    const std::size_t height = CGBitmapContextGetHeight(m_autoWBBitmapContext);
    const std::size_t rowBytes = CGBitmapContextGetBytesPerRow(m_autoWBBitmapContext);
    std::vector<std::uint8_t> copy;
    Histogram histogram{};
    if (!luminanceCopy(static_cast<const std::uint8_t*>(CGBitmapContextGetData(m_autoWBBitmapContext)), width,
                       height, rowBytes, false, &copy, &histogram))
        return fail();
    const double whiteShare = static_cast<double>(histogram[255]) / (static_cast<double>(width) * height);
    if (whiteShare > kMaximumWhiteShare) {
        if (m_enableLogging)
            NSLogf("AutoEnhance: threshold %.2f leaves %.1f %% white", threshold, whiteShare * 100);
        return fail();
    }
    std::vector<std::uint8_t> luminance = fourthChannel(copy, width, height, rowBytes);
    const vImage_Buffer plane{luminance.data(), height, width, width};
    // At least two patches are needed, so that there is a choice to make between them.
    const QList<CGPoint> points = findSamplingPointsInVImageBuffer(plane);
    if (points.size() < 2)
        return fail();
    const vImage_Buffer rgba{copy.data(), height, width, rowBytes};
    const qsizetype best = findBestSamplingPoint(points, rgba);
    if (best < 0)
        return fail();
    if (m_enableLogging)
        generateImageWithSamplingPointsMarked(points, best, rgba);
    // Rows count from the top, image coordinates from the bottom of the extent.
    handler(prefiltered, extent.origin.x + points[best].x, extent.origin.y + static_cast<double>(height) - points[best].y);
}

// Tries rising thresholds until a patch is found, points the filter's neutral location at it and
// reads back the temperature and tint. Without a filter, image or patch it reports failure with
// zeros.
void AutoEnhance::calculateAutoWBWithSynchronousCompletion(const AutoWBHandler& handler)
{
    if (!m_rawFilter) {
        handler(false, 0.0, 0.0);
        return;
    }
    m_rawFilter->setDefaults();
    m_rawFilterImage = m_rawFilter->outputImage();
    double scale = 0;
    CIImagePtr image = applyWorkingScale(m_rawFilterImage, &scale);
    m_patchSize = patchSizeForScale(scale);
    // The filter is back in the state the full analysis rendered its working image in.
    if (image && m_workingImage && numberForKey(m_rawFilter, kCIInputScaleFactorKey) == m_workingScale)
        image = m_workingImage;
    // A bitmap or context from an earlier run is dropped here; the attempts below create their own
    // and share them.
    m_autoWBCIContext.reset();
    m_autoWBBitmapContext.reset();

    bool success = false, found = false;
    double temperature = 0, tint = 0;
    for (int step = 0; image && step < kThresholdCount && !found; ++step) {
        const double threshold = kFirstThreshold + kThresholdStep * step;
        computeAutoWhiteBalanceForImage(image, threshold, [&](const CIImagePtr& prefiltered, double x, double y) {
            if (!prefiltered)
                return;
            // Ends the loop even if the tint is rejected below: a patch with too large a tint
            // change is a failure, not a reason to try the next threshold.
            found = true;
            // The filter reports single-precision values.
            const double tint0 = static_cast<float>(numberForKey(m_rawFilter, kCIInputNeutralTintKey));
            // The old tint must be read before this line, because setting the neutral location
            // changes what the filter reports. A move from 10 to 65 is a change of 55, above the
            // limit of 50, and is rejected.
            m_rawFilter->setValue(variantFromObject(CIVector::vectorWithX(x, y)), kCIInputNeutralLocationKey);
            temperature = static_cast<float>(numberForKey(m_rawFilter, kCIInputNeutralTemperatureKey));
            tint = static_cast<float>(numberForKey(m_rawFilter, kCIInputNeutralTintKey));
            success = std::fabs(tint0 - tint) <= kMaximumTintChange;
            if (m_enableLogging)
                NSLogf("AutoEnhance: patch at (%.0f, %.0f), threshold %.2f: %.0f K, tint %.1f%s", x, y, threshold,
                       temperature, tint, success ? "" : " (rejected)");
            if (!success)
                temperature = tint = 0;
        });
    }
    handler(success, temperature, tint);
}

// ---- the whole analysis ----------------------------------------------------------------

void AutoEnhance::calculateAutoEnhanceWithSynchronousCompletion(const AutoEnhanceHandler& handler)
{
    if (!m_rawFilter) {
        handler(false, {}, 0.0, 0.0, 0.0);
        return;
    }
    m_rawFilter->setDefaults();
    m_rawFilterImage = m_rawFilter->outputImage();
    m_analysisContext = makeCIContext();
    // Must run before the Core Image step, which releases the shared context once its working
    // image is rendered.
    const double overexposure = calculateOverexposure();
    const QList<CIFilterPtr> filters = calculateCoreImageAuto();
    const bool hasFaceBalance = std::any_of(filters.begin(), filters.end(), isFaceBalance);
    // A key that was never set reads as false, so the extra white balance runs only when switched
    // on.
    const bool include = NSUserDefaults::standardUserDefaults().boolForKey(kIncludeAWBKey);

    // Stays true when the white balance is skipped, so success with temperature and tint 0 means
    // no white balance was calculated. A face balance among the filters takes precedence over the
    // patch search.
    bool success = true;
    double temperature = 0, tint = 0;
    if (!hasFaceBalance && include)
        calculateAutoWBWithSynchronousCompletion([&](bool ok, double kelvin, double t) {
            success = ok;
            temperature = kelvin;
            tint = t;
        });
    // Released before the handler runs, so that nothing of the photo outlives the analysis.
    m_analysisContext.reset();
    m_workingImage.reset();
    m_workingScale = 0;
    handler(success, filters, temperature, tint, overexposure);
    // Kept until the handler has returned, unlike the working image above.
    m_rawFilterImage.reset();
    m_autoWBCIContext.reset();
    m_autoWBBitmapContext.reset();
}

// ---- diagnostics -----------------------------------------------------------------------

CIImagePtr AutoEnhance::scaledImageForCalculation(const CIImagePtr& image, double shortSide)
{
    // Scales the image itself and leaves the RAW filter alone. The patch size is set even when the
    // result is null, and is at least 9: scale 0.2 gives 4, then 3, raised to 9.
    const double scale = scaleFactorForImage(image, shortSide);
    m_patchSize = patchSizeForScale(scale, 9);
    if (!(scale > 0))
        return nullptr;
    return image->imageByApplyingTransform(CGAffineTransformMakeScale(scale, scale));
}

void AutoEnhance::generateImageWithSamplingPointsMarked(const QList<CGPoint>& points, qsizetype preferred,
                                                        const vImage_Buffer& rgba) const
{
    if (!rgba.data || rgba.width == 0 || rgba.height == 0)
        return;
    // A deep copy, so the marks do not end up in the pixels being analysed.
    QByteArray pixels(static_cast<const char*>(rgba.data), static_cast<qsizetype>(rgba.rowBytes * rgba.height));
    const long p = m_patchSize;
    for (qsizetype i = 0; i < points.size(); ++i) {
        // The preferred patch opaque red, the others opaque yellow.
        const std::uint8_t green = i == preferred ? 0 : 255;
        // Points are patch centres, so the square starts half a patch before them; parts outside
        // the bitmap are skipped.
        for (long r = static_cast<long>(points[i].y) - p / 2; r < static_cast<long>(points[i].y) - p / 2 + p; ++r) {
            for (long c = static_cast<long>(points[i].x) - p / 2; c < static_cast<long>(points[i].x) - p / 2 + p; ++c) {
                if (r < 0 || c < 0 || r >= static_cast<long>(rgba.height) || c >= static_cast<long>(rgba.width))
                    continue;
                auto* pixel = reinterpret_cast<std::uint8_t*>(pixels.data()) + r * static_cast<long>(rgba.rowBytes) + 4 * c;
                pixel[0] = 255;
                pixel[1] = green;
                pixel[2] = 0;
                pixel[3] = 255;
            }
        }
    }
    const CGImageRef marked = CGImageCreateWithData(rgba.width, rgba.height, 8, 32, rgba.rowBytes,
                                                    CGColorSpaceCreateWithName(kCGColorSpaceSRGB),
                                                    kCGImageAlphaPremultipliedLast, pixels);
    if (m_enableLogging)
        NSLogf("AutoEnhance: %d sampling points marked%s", static_cast<int>(points.size()), marked ? "" : " (no image)");
}

bool AutoEnhance::shouldApplyCIFaceBalanceBasedOnCIAutoAdjustments(const QList<CIFilterPtr>& filters)
{
    for (const CIFilterPtr& filter : filters) {
        if (isFaceBalance(filter) && std::fabs(numberForKey(filter, QStringLiteral("inputOrigI"))) <= 0.2
            && std::fabs(numberForKey(filter, QStringLiteral("inputOrigQ"))) <= 0.1)
            return true;
    }
    return false;
}
