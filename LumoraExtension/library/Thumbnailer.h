#pragma once

#include "platform/graphics/CGGeometry.h"

/// Renders and stores the thumbnails and previews of edited files.
class Thumbnailer {
public:
    /// The size at which a full-size preview of `outputSize` is rendered, by the standard
    /// default "Preview Size Defaults Key": 2 fits it into 5120 × 5120 without enlarging, 1
    /// halves it (or fits it into half the full size), anything else keeps it.
    static CGSize adjustFullSizeForPreviewPreference(CGSize fullSize, CGSize outputSize);
};
