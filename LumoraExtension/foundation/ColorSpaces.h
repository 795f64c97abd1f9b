#pragma once

#include "platform/graphics/CGColorSpace.h"

class NSBundle;

/// The colour spaces of the program. All are shared, immutable and safe on any thread.

/// The renderer's working space: the 480-byte "sRGB Linear" ICC profile (gamma 1.0).
CGColorSpaceRef linearSRGBColorSpace();
CGColorSpaceRef adobeRGBColorSpace();
CGColorSpaceRef extended_sRGBColorSpace();
CGColorSpaceRef sRGBColorSpace();
/// Display P3, the display and interface space.
CGColorSpaceRef P3ColorSpace();
/// Made from the main bundle's "ProPhoto.icc"; kept after the first success. nullptr while
/// the resource cannot be read, and every call tries again.
CGColorSpaceRef ProPhotoColorSpace();
/// The same lookup in a given bundle (the main bundle above); it shares the kept space.
CGColorSpaceRef ProPhotoColorSpaceFromBundle(const NSBundle& bundle);
