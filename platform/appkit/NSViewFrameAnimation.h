#pragma once

#include "platform/foundation/NSGeometry.h"

class NSView;

/// Item views move their row and item views with this: to `to` over the current animation
/// group's duration when `animated`, else at once (ending a move still running).
void moveViewFrame(NSView* view, const NSRect& to, bool animated);
