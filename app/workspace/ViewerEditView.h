#pragma once

#include "platform/appkit/NSView.h"

class GridServices;
class NSResponder;

/// The viewer's view. Its contextual menu keeps only what the grid accepts for the viewed
/// asset and marks those items as coming from the viewer.
class ViewerEditView : public NSView {
    LM_RESPONDER_NO_ACTIONS(ViewerEditView, NSView)
public:
    using NSView::NSView;
    /// The item whose submenu holds the tags, refilled each time the menu opens.
    static constexpr long kTagsItemTag = -2;
    /// The viewer's contextual menu; the edit commands go to `viewer`, the rest along the
    /// responder chain to the grid.
    static std::shared_ptr<NSMenu> makeContextualMenu(NSResponder* viewer);

    GridServices* menuDelegate() const { return m_menuDelegate; }
    /// `target` is the same grid as a responder: the tag entries are sent to it.
    void setMenuDelegate(GridServices* delegate, NSResponder* target = nullptr)
    {
        m_menuDelegate = delegate;
        m_menuTarget = target;
    }
    std::shared_ptr<NSMenu> menuForEvent(NSEvent* event) override;

private:
    GridServices* m_menuDelegate = nullptr;
    NSResponder* m_menuTarget = nullptr;
};
