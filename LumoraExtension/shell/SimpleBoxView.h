#pragma once

#include "platform/appkit/NSView.h"

/// A 1-point outline of the bounds in "Box Border Color" that swallows clicks.
class SimpleBoxView : public NSView {
    LM_RESPONDER_NO_ACTIONS(SimpleBoxView, NSView)
public:
    explicit SimpleBoxView(const NSRect& frame = {});
    void drawRect(const NSRect& dirtyRect) override;
    void mouseDown(NSEvent*) override {}
};
