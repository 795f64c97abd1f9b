#pragma once

#include "LumoraExtension/workspace/ImageView2.h"
#include "LumoraExtension/render/OVMetalLayer.h"
#include "platform/dispatch/Dispatch.h"

/// Runs what is due on the main queue, then answers whether the view is at rest with its last
/// render drawn and, through Metal, that frame presented: it reaches the widget in the next
/// turn of the event loop. For the editor's tests that read the view off the screen.
inline bool drawnAndOnScreen(ImageView2& view)
{
    // A Metal frame is drawn from the main queue and presented by the stand-in GPU's worker:
    // the widget shows the frame before until the drawable is back in the layer's pool.
    dispatch_main_queue_drain();
    return !view.renderInFlight() && !view.renderPending() && view.lastDrawnImage() == view.image()
        && !(view.usingMetal() && view.metalLayer() && view.metalLayer()->hasDrawableInUse());
}
