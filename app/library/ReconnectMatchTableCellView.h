#pragma once

#include "platform/appkit/NSTableView.h"

class NSImageView;
class NSTextField;

/// One candidate record in the reconnect sheet: its thumbnail (the edited look when its edit
/// document has one), its folder, its metadata and the old file's size and date.
class ReconnectMatchTableCellView : public NSTableCellView {
    LM_RESPONDER_NO_ACTIONS(ReconnectMatchTableCellView, NSTableCellView)
public:
    explicit ReconnectMatchTableCellView(const NSRect& frame = {});

    NSImageView* thumbnailView() const { return m_thumbnailView; }
    NSTextField* metadataTextField() const { return m_metadataTextField; }
    NSTextField* creationDateTextField() const { return m_creationDateTextField; }
    /// Backing scale factor × the thumbnail view's width, in pixels.
    double thumbnailSize() const { return m_thumbnailSize; }
    void setThumbnailSize(double size) { m_thumbnailSize = size; }

private:
    NSImageView* m_thumbnailView = nullptr;
    NSTextField* m_metadataTextField = nullptr;
    NSTextField* m_creationDateTextField = nullptr;
    double m_thumbnailSize = 0;
};

/// The plain row view of the candidate records.
class ReconnectTableViewRow : public NSTableRowView {
    LM_RESPONDER_NO_ACTIONS(ReconnectTableViewRow, NSTableRowView)
public:
    using NSTableRowView::NSTableRowView;
};
