#pragma once

#include "platform/appkit/NSView.h"

class GridServices;

/// The viewer's view. Its contextual menu keeps only what the grid accepts for the viewed
/// asset and marks those items as coming from the viewer.
class ViewerEditView : public NSView {
    LM_RESPONDER_NO_ACTIONS(ViewerEditView, NSView)
public:
    using NSView::NSView;
    GridServices* menuDelegate() const { return m_menuDelegate; }
    void setMenuDelegate(GridServices* delegate) { m_menuDelegate = delegate; }
    std::shared_ptr<NSMenu> menuForEvent(NSEvent* event) override;

private:
    GridServices* m_menuDelegate = nullptr;
};
