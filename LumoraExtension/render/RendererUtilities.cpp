#include "LumoraExtension/render/RendererUtilities.h"

#include "LumoraExtension/foundation/ColorSpaces.h"
#include "LumoraExtension/render/RendererDefaults.h"
#include "platform/coreimage/CIColor.h"
#include "platform/coreimage/CIContext.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSUserDefaults.h"

CVPixelBufferRef RendererUtilities::pixelBufferForWidth(qint64 width, qint64 height, OSType pixelFormat)
{
    const QVariantMap attributes{
        {kCVPixelBufferIOSurfacePropertiesKey, QVariantMap()},
        {kCVImageBufferCGColorSpaceKey, QVariant::fromValue(P3ColorSpace())},
        {kCVPixelBufferOpenGLCompatibilityKey, true},
        {kCVPixelBufferMetalCompatibilityKey, true},
    };
    CVPixelBufferRef buffer;
    // Negative sizes would wrap around to huge unsigned ones.
    const CVReturn status = (width < 0 || height < 0)
        ? kCVReturnInvalidSize
        : CVPixelBufferCreate(std::size_t(width), std::size_t(height), pixelFormat, attributes, &buffer);
    if (status != kCVReturnSuccess) {
        NSLog(QStringLiteral("error from CVPixelBufferCreate = %1").arg(status));
        return nullptr;
    }
    return buffer;
}

CIImagePtr RendererUtilities::pixelBuffer(const CVPixelBufferRef& buffer, const CIImagePtr& image,
                                          const std::shared_ptr<CIContext>& ciContext, NSError* error)
{
    if (!buffer || !image || !ciContext)
        return nullptr;
    const CGRect extent = image->extent();
    CIImagePtr moved = image;
    if (!CGRectIsInfinite(extent) && !CGRectIsNull(extent))
        moved = image->imageByApplyingTransform(CGAffineTransformMakeTranslation(-extent.origin.x, -extent.origin.y));
    const double brightness = NSUserDefaults::sharedSuite(kLumoraSharedDefaultsSuite).floatForKey(kViewerBrightnessKey);
    const CIImagePtr background =
        CIImage::imageWithColor(CIColor::colorWithRed(brightness, brightness, brightness, 1.0));
    const CIImagePtr composited = moved->imageByCompositingOverImage(background);
    if (!ciContext->render(composited, buffer, error))
        return nullptr;
    return CIImage::imageWithCVPixelBuffer(buffer);
}
