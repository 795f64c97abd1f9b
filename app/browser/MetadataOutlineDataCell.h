#pragma once

#include "platform/appkit/NSOutlineView.h"

/// An info panel row: the label above-left, the value (the inherited text field) beside it.
class MetadataOutlineDataCell : public NSTableCellView {
    LM_RESPONDER_NO_ACTIONS(MetadataOutlineDataCell, NSTableCellView)
public:
    explicit MetadataOutlineDataCell(const NSRect& frame = {});
    NSTextField* keyTextField() const { return m_keyTextField; }
    void layout() override;
    // The outline sizes its cells after making them.
    void resizeSubviewsWithOldSize(const NSSize&) override { layout(); }

protected:
    virtual bool wrapsValue() const { return false; }

private:
    NSTextField* m_keyTextField = nullptr;
};

/// A row whose value wraps over as many lines as it needs (the lens, the caption).
class MetadataOutlineMultilineDataCell : public MetadataOutlineDataCell {
    LM_RESPONDER_NO_ACTIONS(MetadataOutlineMultilineDataCell, MetadataOutlineDataCell)
public:
    explicit MetadataOutlineMultilineDataCell(const NSRect& frame = {});

protected:
    bool wrapsValue() const override { return true; }
};

/// The info panel's outline: one column as wide as the panel; it keeps the inherited
/// outline-cell frame.
class MetadataOutlineView : public NSOutlineView {
    LM_RESPONDER_NO_ACTIONS(MetadataOutlineView, NSOutlineView)
public:
    explicit MetadataOutlineView(const NSRect& frame = {});
    /// The one column spans the panel; the window sets it as the panel is laid out.
    void setPanelWidth(double width);
};
