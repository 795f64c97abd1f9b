#pragma once

#include "platform/coreimage/CIImage.h"
#include "platform/graphics/CVPixelBuffer.h"

#include <memory>

class CIContext;
class NSError;

/// Pixel buffers the screen and histogram renders draw into.
class RendererUtilities {
public:
    /// A new buffer tagged Display P3 and marked for OpenGL and Metal use; null (logged
    /// with the status) when it cannot be made.
    static CVPixelBufferRef pixelBufferForWidth(qint64 width, qint64 height, OSType pixelFormat);
    /// A half-float buffer like pixelBufferForWidth's for the screen, over memory kept from
    /// screen buffers that are gone: a buffer of at least half the memory's size takes it,
    /// whatever its exact size. Memory comes back only when its buffer is destroyed, so
    /// no frame still held for showing or reading is written over. Contents start undefined.
    /// Thread-safe; null as pixelBufferForWidth answers it.
    static CVPixelBufferRef screenPixelBuffer(qint64 width, qint64 height);
    /// Draws image, moved to the origin and composited over the viewer's background grey
    /// ("viewerBrightness"), into buffer with context, and answers an image backed by the
    /// buffer. Nil when the buffer, image or context is missing or the drawing fails (the
    /// context's reason in `error`, an original that does not decode among them).
    static CIImagePtr pixelBuffer(const CVPixelBufferRef& buffer, const CIImagePtr& image,
                                  const std::shared_ptr<CIContext>& ciContext, NSError* error = nullptr);
};
