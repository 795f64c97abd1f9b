#pragma once

#include "LumoraExtension/model/CurvePoint.h"
#include "platform/appkit/NSView.h"

class LevelsUIController_Mac;

/// The guide lines of the levels panel, one per handle: from the knot's output level along
/// the top edge to its input level along the bottom edge.
class LevelsLineView : public NSView {
    LM_RESPONDER_NO_ACTIONS(LevelsLineView, NSView)
public:
    explicit LevelsLineView(const NSRect& frame = {});

    LevelsUIController_Mac* controller() const { return m_controller; }
    void setController(LevelsUIController_Mac* controller) { m_controller = controller; }

    void drawRect(const NSRect& dirtyRect) override;
    void drawLineForPoint(const CurvePointPtr& knot, double offset);

private:
    LevelsUIController_Mac* m_controller = nullptr;
};
