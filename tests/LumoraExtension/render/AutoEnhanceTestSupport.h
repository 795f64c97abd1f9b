#pragma once

#include "platform/coreimage/CIFilter.h"
#include "platform/graphics/CGGeometry.h"

#include <QColor>
#include <QImage>
#include <array>

namespace lumora::test {

/// An opaque w × h image of one colour.
QImage solidImage(int width, int height, const QColor& colour);
/// The image as a CIImage (sRGB).
CIImagePtr ciImage(const QImage& image);
/// A RAW filter over the image's PNG encoding, as the editor makes one for a photo file.
CIFilterPtr filterForImage(const QImage& image);
/// Mean sRGB red, green and blue (0 … 1) of `rect` (image coordinates, y up).
std::array<double, 3> meanColour(const CIImagePtr& image, CGRect rect);
/// Mean and spread (95th minus 5th percentile) of the Rec. 601 luma of the whole image in sRGB, 0 … 1.
std::array<double, 2> lumaMeanAndSpread(const CIImagePtr& image);

} // namespace lumora::test
