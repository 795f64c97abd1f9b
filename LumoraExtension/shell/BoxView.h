#pragma once

#include "platform/appkit/NSBox.h"

/// A themed separator: a half-point line 90 % as wide as the view, 4 points above its
/// bottom, and optionally a full-width top line. Draws no box.
class BoxView : public NSBox {
    LM_RESPONDER_NO_ACTIONS(BoxView, NSBox)
public:
    explicit BoxView(const NSRect& frame = {});

    NSColorPtr color() const { return m_color; }
    void setColor(NSColorPtr color);
    bool drawTopLine() const { return m_drawTopLine; }
    void setDrawTopLine(bool draw);

    /// The line colour becomes "Box Border Color".
    void awakeFromNib() override;
    void drawRect(const NSRect& dirtyRect) override;

private:
    NSColorPtr m_color;
    bool m_drawTopLine = false;
};
