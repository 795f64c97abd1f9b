#pragma once

#include "platform/appkit/NSTableView.h"

/// A sidebar row: its selection is the theme's "Outline View Selection Color" over the
/// whole row.
class OutlineViewTableViewRow : public NSTableRowView {
    LM_RESPONDER_NO_ACTIONS(OutlineViewTableViewRow, NSTableRowView)
public:
    using NSTableRowView::NSTableRowView;
    void drawSelectionInRect(const NSRect& dirtyRect) override;
};
