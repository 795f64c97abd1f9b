#pragma once

#include "platform/appkit/NSBox.h"

/// A box filled with the general background and outlined, 1 point in, in light grey.
class TextBoxView : public NSBox {
    LM_RESPONDER_NO_ACTIONS(TextBoxView, NSBox)
public:
    explicit TextBoxView(const NSRect& frame = {});
    void drawRect(const NSRect& dirtyRect) override;
};
