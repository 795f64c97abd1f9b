#include "LumoraExtension/library/ThumbnailerCommon.h"

#include "LumoraExtension/foundation/Geometry.h"
#include "LumoraExtension/foundation/ImageFunctions.h"
#include "platform/foundation/NSLog.h"

#include <cmath>

void ThumbnailerCommon::scaleThumbnailsFromImage(const CGImageRef& image, bool inputIsFullSize,
    const std::function<void(bool, const ThumbnailSet&, bool)>& completion)
{
    if (!completion)
        return;
    if (!image) {
        completion(false, {}, false);
        return;
    }
    const CGRect bounds = CGRectMake(0, 0, CGImageGetWidth(image), CGImageGetHeight(image));
    const CGRect fitted = centerAndScaleRect1InsideRect2PreservingRect1AspectRatio(bounds, CGRectMake(0, 0, 1024, 1024));
    const double w = std::trunc(fitted.size.width), h = std::trunc(fitted.size.height);
    const CGImageRef large = (w == bounds.size.width && h == bounds.size.height) ? image : scaleImage(image, w, h);
    const CGImageRef half = large ? scaleImage(large, fitted.size.width * 0.5, fitted.size.height * 0.5) : nullptr;
    const CGImageRef quarter = large ? scaleImage(large, fitted.size.width * 0.25, fitted.size.height * 0.25) : nullptr;
    if (!large || !half || !quarter) {
        NSLog(QStringLiteral("unable to create thumbnails"));
        completion(false, {}, true);
        return;
    }
    ThumbnailSet set { { QStringLiteral("1024"), large }, { QStringLiteral("512"), half },
        { QStringLiteral("256"), quarter } };
    if (inputIsFullSize)
        set.insert(QStringLiteral("0"), image);
    completion(true, set, true);
}
