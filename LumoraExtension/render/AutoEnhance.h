#pragma once

#include "platform/coreimage/CIFilter.h"
#include "platform/graphics/CGGeometry.h"
#include "platform/graphics/CVPixelBuffer.h"
#include "platform/graphics/vImage.h"

#include <QList>
#include <array>
#include <functional>
#include <memory>

class CIContext;
class CGContext;
using CIContextPtr = std::shared_ptr<CIContext>;
using CGContextRef = std::shared_ptr<CGContext>;

/// The image analysis behind one-click enhancement and automatic white balance. It works
/// on its own copy of a photo's RAW filter, at a working scale whose long side is 1024
/// pixels, and answers synchronously:
///  - an overexposure figure from a luminance histogram one stop darker;
///  - the platform's automatic adjustment filters for the image;
///  - a white balance (temperature, tint) from the most neutral patch the prefilter leaves.
///
/// Every completion handler runs exactly once, on the calling thread, before the call
/// returns. Not thread-safe: one thread per object. Each analysis resets the filter copy
/// to the file's as-shot values first, so analyses do not depend on one another.
class AutoEnhance {
public:
    static constexpr double kWorkingLongSide = 1024.0;
    static constexpr int kMinimumPatchSize = 13;

    using AutoEnhanceHandler = std::function<void(bool success, const QList<CIFilterPtr>& filters, double temperature,
                                                  double tint, double overexposure)>;
    using AutoWBHandler = std::function<void(bool success, double temperature, double tint)>;
    using HistogramHandler = std::function<void(bool overexposed, double value)>;
    /// A nil image means that no neutral patch was found at that threshold.
    using SearchHandler = std::function<void(const CIImagePtr& prefiltered, double x, double y)>;

    AutoEnhance();
    ~AutoEnhance();
    AutoEnhance(const AutoEnhance&) = delete;
    AutoEnhance& operator=(const AutoEnhance&) = delete;

    /// The analysed filter: a copy of the one given, so the caller's filter never changes.
    const CIFilterPtr& rawFilter() const { return m_rawFilter; }
    void setRawFilter(const CIFilterPtr& filter);
    const CIImagePtr& rawFilterImage() const { return m_rawFilterImage; }
    const CIContextPtr& autoWBCIContext() const { return m_autoWBCIContext; }
    const CGContextRef& autoWBBitmapContext() const { return m_autoWBBitmapContext; }
    long patchSize() const { return m_patchSize; }
    void setPatchSize(long size) { m_patchSize = size; }
    bool enableLogging() const { return m_enableLogging; }
    void setEnableLogging(bool flag) { m_enableLogging = flag; }

    /// Overexposure, Core Image's filters and (unless a face-balance filter is among them
    /// or "Include AWB in Auto Enhance" is off) the white balance; without a white-balance
    /// run the handler gets success YES with temperature and tint 0.
    void calculateAutoEnhanceWithSynchronousCompletion(const AutoEnhanceHandler& handler);
    /// The white balance alone: (NO, 0, 0) when no threshold gives a patch or the found
    /// patch moves the tint by more than 50 from the as-shot tint.
    void calculateAutoWBWithSynchronousCompletion(const AutoWBHandler& handler);
    /// 0 when not overexposed, else the figure (0.7 or more, below 1).
    double calculateOverexposure();
    /// Always analyses rawFilter (the image is not used). (NO, 0) when nothing could be measured.
    void computeExtendedRangeHistogramForImage(const CIImagePtr& image, const HistogramHandler& handler);
    QList<CIFilterPtr> calculateCoreImageAuto();
    /// One white-balance search on `image` at one prefilter threshold; (x, y) in image
    /// coordinates (y up) of the chosen patch's centre.
    void computeAutoWhiteBalanceForImage(const CIImagePtr& image, double threshold, const SearchHandler& handler);

    /// min(N / width, N / height) of the image's extent; not limited to 1. 0 for a
    /// missing, empty or unbounded image.
    static double scaleFactorForImage(const CIImagePtr& image, double shortSide);
    /// The patch edge for a working scale: trunc(min(24 s, 24)) made odd (downwards),
    /// then at least `minimum`.
    static long patchSizeForScale(double scale, long minimum = kMinimumPatchSize);

    /// The luminance histogram's verdict: the share above bucket 127 must exceed 1 %;
    /// then the bucket where the running sum from 128 exceeds 90 % of those pixels gives
    /// value = bucket / 128 - 1, overexposed from 0.7. (NO, 0) for an empty histogram.
    static bool overexposureForLuminanceHistogram(const std::array<vImagePixelCount, 256>& histogram, double* value);

    // Steps of the white-balance search. `plane` is a Planar8 luminance plane (255 = rejected);
    // `rgba` the 8-bit RGBA bitmap it came from. Points are (column, row) of patch centres,
    // rows from the top; (-1, -1) when there is none.
    QList<CGPoint> findSamplingPointsInVImageBuffer(const vImage_Buffer& plane) const;
    CGPoint findSamplingPointInVImageBuffer(const vImage_Buffer& plane, int quadrant) const;
    CGPoint patchIsValidWithRow(long row, long column, const vImage_Buffer& plane) const;
    static int findQuadrantForPoint(CGPoint point, long quadrantWidth, long quadrantHeight);
    /// The point whose patch has the smallest red sum; the earliest among equals; -1 for no points.
    qsizetype findBestSamplingPoint(const QList<CGPoint>& points, const vImage_Buffer& rgba) const;

    /// A new Core Image context with default options.
    CIContextPtr makeCIContext() const;
    /// An IOSurface-style, GL- and Metal-compatible buffer with sRGB attached; nil (logged) on failure.
    static CVPixelBufferRef pixelBufferForWidth(std::size_t width, std::size_t height, OSType pixelFormat);
    /// Renders `image`, moved to the origin, into `buffer`, and answers an image of the buffer;
    /// nil when the render fails. No background is drawn.
    static CIImagePtr pixelBuffer(const CVPixelBufferRef& buffer, const CIImagePtr& image, const CIContextPtr& context);

    // Diagnostics without a caller in the system.
    CIImagePtr scaledImageForCalculation(const CIImagePtr& image, double shortSide);
    void generateImageWithSamplingPointsMarked(const QList<CGPoint>& points, qsizetype preferred,
                                               const vImage_Buffer& rgba) const;
    static bool shouldApplyCIFaceBalanceBasedOnCIAutoAdjustments(const QList<CIFilterPtr>& filters);

private:
    /// Sets the working scale on the filter and answers the scaled output (nil when none).
    CIImagePtr applyWorkingScale(CIImagePtr image, double* scale);
    bool drawIntoBitmap(const CIImagePtr& image, CGRect extent);
    /// The context of a render outside the white-balance search: the full analysis' own, so
    /// that its renders share the decoded and downscaled source, else a new one.
    CIContextPtr analysisContext() const;
    /// `image` rendered once into memory as working-space floats, so that later steps of the
    /// full analysis read pixels instead of decoding and resampling the photo again.
    CIImagePtr renderedCopy(const CIImagePtr& image) const;

    // Set only while a full analysis runs.
    CIContextPtr m_analysisContext;
    CIImagePtr m_workingImage; ///< the defaults' output at the working scale, in memory
    double m_workingScale = 0; ///< the filter's scale factor when m_workingImage was made

    CIFilterPtr m_rawFilter;
    CIImagePtr m_rawFilterImage;
    CIContextPtr m_autoWBCIContext;
    CGContextRef m_autoWBBitmapContext;
    long m_patchSize = kMinimumPatchSize;
    bool m_enableLogging = false;
};
