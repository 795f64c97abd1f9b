#pragma once

#include "platform/appkit/NSView.h"

/// A view that covers everything under it, so Qt never paints what lies behind.
class OpaqueView : public NSView {
    LM_RESPONDER_NO_ACTIONS(OpaqueView, NSView)
public:
    explicit OpaqueView(const NSRect& frame = {});
    bool isOpaque() const { return true; }
};
