#pragma once

#include "platform/graphics/CGGeometry.h"

#include <memory>

class CIContext;
class CIImage;
class CGLContext;
class CGLPixelFormat;
class EditModel;

/// The image view as the display layers use it: the layers hold it weakly and only ask this.
class DisplayLayerImageView {
public:
    virtual ~DisplayLayerImageView() = default;

    /// The edit model shown, or null.
    virtual std::shared_ptr<EditModel> editModel() const = 0;
    /// The image shown before the first render, or null.
    virtual std::shared_ptr<CIImage> placeholderImage() const = 0;
    /// Draws the current image (or the placeholder) into the current OpenGL context through
    /// `context`.
    virtual void drawImage(const std::shared_ptr<CIContext>& context) = 0;
    /// An OpenGL layer made a Core Image context for this OpenGL context.
    virtual void contextEstablished(const std::shared_ptr<const CGLContext>& context,
                                    const std::shared_ptr<const CGLPixelFormat>& pixelFormat) = 0;
    /// One zoom step: the scale, the zoom centre in window coordinates, and whether to lay out
    /// and redisplay.
    virtual void doZoom(double scale, CGPoint zoomLocation, bool needsDisplay) = 0;
};
