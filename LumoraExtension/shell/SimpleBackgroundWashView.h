#pragma once

#include "platform/appkit/NSView.h"
#include "platform/graphics/CGPath.h"

/// A wash that dims what lies behind it, optionally shaped as a box with a small arrow
/// (6 points wide and deep, centred on one side) pointing at what it explains.
class SimpleBackgroundWashView : public NSView {
    LM_RESPONDER_NO_ACTIONS(SimpleBackgroundWashView, NSView)
public:
    /// 0 none, 1 left, 2 right, 3 top, 4 bottom.
    enum ArrowDirection : int { ArrowNone = 0, ArrowLeft = 1, ArrowRight = 2, ArrowTop = 3, ArrowBottom = 4 };

    explicit SimpleBackgroundWashView(const NSRect& frame = {});

    /// Layer-backed with "Wash Interior Color"; while the program runs as the extension,
    /// the text fields directly inside take the system font of 14 points.
    void awakeFromNib() override;

    int arrowDirection() const { return m_arrowDirection; }
    void setArrowDirection(int direction);
    /// Rebuilds the shape for the direction; the wash colour gives way to a transparent
    /// layer once there is a shape (and stays so until the view awakes again).
    void setShapeForArrow();
    /// The outline, y up in the bounds; null without an arrow.
    CGPathRef shapePath() const { return m_shapePath; }
    /// The body of the shape: the bounds inset by 6 points.
    NSRect pathRect() const { return m_pathRect; }

    void drawRect(const NSRect& dirtyRect) override;

private:
    int m_arrowDirection = ArrowNone;
    CGPathRef m_shapePath;
    NSRect m_pathRect;
};
