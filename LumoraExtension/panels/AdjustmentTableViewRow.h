#pragma once

#include "platform/appkit/NSTableView.h"

/// A row of the panel column: the selection is the theme's brick colour.
class AdjustmentTableViewRow : public NSTableRowView {
    LM_RESPONDER_NO_ACTIONS(AdjustmentTableViewRow, NSTableRowView)
public:
    explicit AdjustmentTableViewRow(const NSRect& frame = {});
    void drawSelectionInRect(const NSRect& dirtyRect) override;
};
