#pragma once

#include <QtGlobal>

/// What the image view asks of the edit controller that owns its edit. The controller sets
/// itself on the view and clears itself before it goes away.
class ImageViewEditController {
public:
    virtual ~ImageViewEditController() = default;

    /// YES when renders may drop to a reduced resolution during a drag: no export running
    /// and clipped-pixel display off.
    virtual bool okayToReduceResolutionWhenRendering() const = 0;
    /// The clipped-pixel display modes, copied to the renderer when the overlays change.
    virtual bool hotPixelsEnabled() const = 0;
    virtual qint32 hotPixelsLuminanceMode() const = 0;
    virtual qint32 hotPixelsMultichannelMode() const = 0;
};
