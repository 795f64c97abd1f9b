#pragma once

#include "platform/appkit/NSControl.h"
#include "platform/graphics/NSColor.h"

/// A swatch of a colour; a click opens the colour chooser, and a chosen colour is set and the
/// action sent.
class NSColorWell : public NSControl {
    LM_RESPONDER_NO_ACTIONS(NSColorWell, NSControl)
public:
    explicit NSColorWell(const NSRect& frame = {});
    NSColorPtr color() const { return m_color; }
    void setColor(NSColorPtr color);
    /// What choosing in the chooser does: the colour is set and the action sent.
    void takeColorFromChooser(NSColorPtr color);
    void drawRect(const NSRect& dirtyRect) override;

protected:
    void clickFinished() override;

private:
    NSColorPtr m_color = NSColor::whiteColor();
};
