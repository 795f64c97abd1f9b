#pragma once

#include "platform/appkit/NSTableView.h"

#include <functional>

/// The tables of the edit-presets sheet: a selected row sits on the theme's "Presets Row
/// Background Color", clicks and double clicks reach the sheet's controller, and the image of
/// dragged rows leaves out the delete column (its leftmost 24 points).
class PresetTableView : public NSTableView {
    LM_RESPONDER_NO_ACTIONS(PresetTableView, NSTableView)
public:
    static constexpr double kDeleteColumnWidth = 24;

    using NSTableView::NSTableView;
    /// After a click has been handled (clickedRow and clickedColumn tell where).
    void setClickHandler(std::function<void()> handler) { m_click = std::move(handler); }
    void setDoubleClickHandler(std::function<void()> handler) { m_doubleClick = std::move(handler); }

    void mouseDown(NSEvent* event) override;
    void mouseUp(NSEvent* event) override;
    void draggingSessionWillBeginAtPoint(NSDraggingSession* session, const NSPoint& screenPoint) override;

    /// `image` without its leftmost `points` (at `scale` pixels per point).
    static QImage imageCuttingLeftPoints(const QImage& image, double points, double scale);

protected:
    NSTableRowView* makeRowView(long row) override;

private:
    std::function<void()> m_click;
    std::function<void()> m_doubleClick;
    bool m_doubleClicked = false;
};
