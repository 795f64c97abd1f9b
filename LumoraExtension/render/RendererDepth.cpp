// The depth effect: the disparity map prepared once, and the foreground and background
// filters of a depth adjustment blended through it per render.

#include "LumoraExtension/model/DepthAdjustment.h"
#include "LumoraExtension/render/Renderer.h"
#include "platform/coreimage/CIVector.h"
#include "platform/foundation/NSCoding.h"

namespace {

// Runs the image through the filters in list order, each output becoming the next input. Null
// filters are skipped and an empty list returns the image itself. If one filter gives no output,
// the rest are skipped and the result is null.
CIImagePtr throughFilters(const CIImagePtr& image, const QList<CIFilterPtr>& filters)
{
    CIImagePtr current = image;
    for (const CIFilterPtr& filter : filters) {
        if (!filter || !current)
            continue;
        filter->setValue(variantFromObject(current), kCIInputImageKey);
        current = filter->outputImage();
        // The input is cleared only after the output image has been taken, so the filter does not
        // go on holding the image it was last given.
        filter->setValue(QVariant(), kCIInputImageKey);
    }
    return current;
}

} // namespace

CIFilterPtr Renderer::disparityReferenceFilter() const
{
    std::lock_guard lock(m_stateMutex);
    // A minimal renderer has no main-thread filter; its render source shows the same
    // original, so exports and thumbnails keep the depth effect.
    return m_mainThreadRAWFilter ? m_mainThreadRAWFilter : m_renderQueueRAWFilter;
}

// The URL takes precedence: the data is read only when there is no usable URL, not when loading
// from the URL fails. Without the bicubic filter that upsampleImage needs, the map stays null, and
// prepareDisparityMap then drops the earlier map and turns the effect off.
void Renderer::loadDisparityData(const QUrl& url, const QByteArray& data)
{
    CIImagePtr map;
    if (CIFilter::filterNames().contains(QStringLiteral("CIBicubicScaleTransform"))) {
        const QVariantMap options{{QStringLiteral("kCIImageAuxiliaryDisparity"), true},
                                  {QStringLiteral("kCIImageApplyOrientationProperty"), false}};
        if (url.isValid() && !url.isEmpty())
            map = CIImage::imageWithContentsOfURL(url, options);
        else if (!data.isEmpty())
            map = CIImage::imageWithData(data, options);
    }
    prepareDisparityMap(map);
}

void Renderer::prepareDisparityMap(const CIImagePtr& map)
{
    const CIImagePtr prepared = map ? upsampleImage(normalizedDisparityImage(map)) : nullptr;
    {
        // The lock covers only the store. upsampleImage has to run before it, because it reaches
        // disparityReferenceFilter, which takes the same mutex.
        std::lock_guard lock(m_stateMutex);
        m_upsampledDisparityImage = prepared;
    }
    // A map that could not be prepared is no map: the graph would blend with nothing.
    m_canApplyDepth = prepared != nullptr;
}

CIImagePtr Renderer::upsampledDisparityImage() const
{
    std::lock_guard lock(m_stateMutex);
    return m_upsampledDisparityImage;
}

CIImagePtr Renderer::normalizedDisparityImage(const CIImagePtr& map) const
{
    if (!map)
        return nullptr;
    const CIImagePtr normalized = map->imageByApplyingFilter(
        QStringLiteral("CIAreaMinMaxRedNormalize"),
        {{kCIInputExtentKey, variantFromObject(CIVector::vectorWithCGRect(map->extent()))}});
    if (!normalized)
        return nullptr;
    // Red is copied into green and blue, so a pixel with red 0.4 becomes the grey (0.4, 0.4, 0.4)
    // that serves as a blend mask.
    const QVariant redOnly = variantFromObject(CIVector::vectorWithX(1, 0, 0, 0));
    return normalized->imageByApplyingFilter(QStringLiteral("CIColorMatrix"),
                                             {{QStringLiteral("inputGVector"), redOnly},
                                              {QStringLiteral("inputBVector"), redOnly}});
}

// Enlarges the map to the size of the undistorted reference image, matching the sides by
// orientation. With a 4000 × 3000 reference and a 576 × 768 map, the orientations differ, so 768
// is matched to 4000: the scale is about 5.21 and the result is cropped to 3000 × 4000. A square
// counts as landscape.
CIImagePtr Renderer::upsampleImage(const CIImagePtr& map) const
{
    const CIFilterPtr reference = disparityReferenceFilter();
    const CIImagePtr referenceImage = reference ? reference->outputImage() : nullptr;
    if (!map || !referenceImage)
        return nullptr;
    const CGRect referenceExtent = referenceImage->extent();
    const CGRect mapExtent = map->extent();
    const bool referenceLandscape = referenceExtent.size.height <= referenceExtent.size.width;
    const bool mapLandscape = mapExtent.size.height <= mapExtent.size.width;
    const bool swapped = referenceLandscape != mapLandscape;
    const double mapWidth = swapped ? mapExtent.size.height : mapExtent.size.width;
    // Written as a negated comparison so that NaN is refused along with zero and negative widths
    // before the division.
    if (!(mapWidth > 0))
        return nullptr;
    const double scale = referenceExtent.size.width / mapWidth;
    const CIImagePtr scaled =
        map->imageByApplyingFilter(QStringLiteral("CIBicubicScaleTransform"),
                                   {{kCIInputScaleKey, scale}, {QStringLiteral("inputB"), 0.0}, {QStringLiteral("inputC"), 0.5}});
    if (!scaled)
        return nullptr;
    // The map keeps its own orientation; each render turns it with the model's.
    const CGSize size = swapped ? CGSizeMake(referenceExtent.size.height, referenceExtent.size.width)
                                : referenceExtent.size;
    return scaled->imageByCroppingToRect(CGRect{referenceExtent.origin, size});
}

// Brings the full-size map to the scale and orientation of one render, so that it lies over the
// image being filtered. Without a model only the scale is applied.
CIImagePtr Renderer::disparityImage(const CIImagePtr& map, double scale, const EditModelPtr& model) const
{
    if (!map)
        return nullptr;
    const CIImagePtr scaled = map->imageByApplyingTransform(CGAffineTransformMakeScale(scale, scale));
    return model ? scaled->imageByApplyingOrientation(model->tiffOrientation()) : scaled;
}

CIImagePtr Renderer::_adjustDisparityImage(const std::shared_ptr<DepthAdjustment>& depthAdjustment,
                                           const CIImagePtr& map) const
{
    return adjustDisparityImage(map, depthAdjustment ? depthAdjustment->depthEffect() : 1.0, 0.0);
}

// Raises the map to the power of slope: 0.25 becomes 0.5 with slope 0.5 and 0.0625 with slope 2,
// while 0 and 1 stay put. The clamp comes last, so the mask handed to the blend stays within 0 to
// 1. The last parameter is ignored.
CIImagePtr Renderer::adjustDisparityImage(const CIImagePtr& map, double slope, double) const
{
    if (!map)
        return nullptr;
    const CIImagePtr gamma =
        map->imageByApplyingFilter(QStringLiteral("CIGammaAdjust"), {{QStringLiteral("inputPower"), slope}});
    return gamma ? gamma->imageByApplyingFilter(QStringLiteral("CIColorClamp")) : nullptr;
}

CIImagePtr Renderer::blurImage(const CIImagePtr& image, const CIImagePtr& map, double,
                               const std::shared_ptr<DepthAdjustment>& depthAdjustment) const
{
    // In this mode the map takes the place of the picture, and _image carries on with it as the
    // current image.
    if (hotPixelsMultichannelMode() == 6)
        return map;
    if (!image || (depthAdjustment && depthAdjustment->applyBlur()))
        return image;
    return image->imageByApplyingFilter(QStringLiteral("CIExposureAdjust"), {{kCIInputEVKey, 0.001}});
}

// Filters the same image twice, with configuredFilters for the foreground and the adjustment's own
// background filters, then blends the two results. Where the map is white the foreground shows,
// where it is black the background does.
CIImagePtr Renderer::adjustImageWithDepth(const CIImagePtr& image, const CIImagePtr& map,
                                          const std::shared_ptr<DepthAdjustment>& depthAdjustment,
                                          const QList<CIFilterPtr>& configuredFilters) const
{
    if (!image)
        return nullptr;
    const QList<CIFilterPtr> background = depthAdjustment ? depthAdjustment->configuredBGFilters() : QList<CIFilterPtr>();
    if (configuredFilters.isEmpty() && background.isEmpty())
        return image;
    const CIImagePtr foregroundImage = throughFilters(image, configuredFilters);
    const CIImagePtr backgroundImage = throughFilters(image, background);
    // Without a map, or below without a blend filter, the foreground filters simply cover the
    // whole image.
    if (!foregroundImage || !map)
        return foregroundImage;
    CIFilterPtr blend = CIFilter::filterWithName(QStringLiteral("CIBlendWithMask"));
    if (!blend)
        return foregroundImage;
    blend->setValue(variantFromObject(backgroundImage), kCIInputBackgroundImageKey);
    blend->setValue(variantFromObject(map), kCIInputMaskImageKey);
    return applied(blend, foregroundImage);
}
