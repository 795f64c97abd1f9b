#pragma once

#include "platform/appkit/NSTableView.h"

#include <QPointer>

class NSView;

/// The column's last row while help is shown: a short text and a close button that posts
/// "Hide Adjustment Notification".
class AdjustmentHelpTableViewCell : public NSTableCellView {
    LM_RESPONDER_NO_ACTIONS(AdjustmentHelpTableViewCell, NSTableCellView)
public:
    explicit AdjustmentHelpTableViewCell(const NSRect& frame = {});
    NSView* textFieldContainerView() const { return m_container.data(); }
    void closeHelp();

private:
    QPointer<NSView> m_container;
};
