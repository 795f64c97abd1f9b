#pragma once

#include "platform/graphics/CGImage.h"

#include <QImage>

/// The pixels as CGImageCopyQImage gives them, with colour pixels converted from the image's
/// colour space to the display's (device RGB) unless they are in it already: what painting
/// the picture on screen needs, as Qt's painter draws pixels as they are.
QImage CGImageCopyQImageForDisplay(const CGImageRef& image);
