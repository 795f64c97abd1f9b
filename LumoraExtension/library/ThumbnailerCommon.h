#pragma once

#include "platform/graphics/CGImage.h"

#include <QHash>
#include <QString>
#include <functional>

/// A thumbnail set: "1024" (longer side fitted to 1024 pixels), "512", "256", and "0" for
/// a full-size input.
using ThumbnailSet = QHash<QString, CGImageRef>;

class ThumbnailerCommon {
public:
    /// Calls `completion` before returning: YES with the set; NO and an empty set (logging
    /// "unable to create thumbnails") when a scaled image cannot be made; NO and no set
    /// (`hasSet` false) without an image. Images smaller than 1024 are scaled up.
    static void scaleThumbnailsFromImage(const CGImageRef& image, bool inputIsFullSize,
        const std::function<void(bool ok, const ThumbnailSet& thumbnails, bool hasSet)>& completion);
};
