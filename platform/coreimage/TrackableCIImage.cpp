/*
 * Builds the image on the heap and hands it out only if its initialiser succeeds.
 */
#include "platform/coreimage/TrackableCIImage.h"

TrackableCIImagePtr TrackableCIImage::imageWithCGImage(const CGImageRef& image, const QVariantMap& options)
{
    auto result = std::make_shared<TrackableCIImage>();
    if (!result->initWithCGImage(image, options))
        return nullptr;
    return result;
}
