#pragma once

#include "platform/coreimage/CIImage.h"

class TrackableCIImage;
using TrackableCIImagePtr = std::shared_ptr<TrackableCIImage>;

/// A CIImage made from a bitmap exactly as its base class would make it; it exists so
/// that the library's preview images have a class of their own.
class TrackableCIImage : public CIImage {
    LM_OBJECT(TrackableCIImage)
public:
    /// nullptr for a null or unreadable image, as imageWithCGImage.
    static TrackableCIImagePtr imageWithCGImage(const CGImageRef& image, const QVariantMap& options = {});
};
