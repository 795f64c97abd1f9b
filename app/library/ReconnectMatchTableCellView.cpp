/*
 * Lays out one candidate cell by hand: a 50-point thumbnail at the left and three 18-point text
 * lines beside it. The folder label has no member of its own, so users of the cell reach it
 * through the inherited textField().
 */
#include "app/library/ReconnectMatchTableCellView.h"

#include "platform/appkit/NSImageView.h"
#include "platform/appkit/NSTextField.h"

ReconnectMatchTableCellView::ReconnectMatchTableCellView(const NSRect& frame) : NSTableCellView(frame)
{
    // Flipped: y grows downwards from the cell's top.
    m_thumbnailView = new NSImageView(NSMakeRect(4, 4, 50, 50));
    auto* folder = NSTextField::labelWithString(QString());
    folder->setFrame(NSMakeRect(60, 2, 310, 18));
    m_metadataTextField = NSTextField::labelWithString(QString());
    m_metadataTextField->setFrame(NSMakeRect(60, 20, 310, 18));
    m_creationDateTextField = NSTextField::labelWithString(QString());
    m_creationDateTextField->setFrame(NSMakeRect(60, 38, 310, 18));
    for (NSView* view : std::initializer_list<NSView*>{m_thumbnailView, folder, m_metadataTextField, m_creationDateTextField})
        addSubview(view);
    setTextField(folder);
    setImageView(m_thumbnailView);
    // Starts at 100 pixels, the 50-point view at a scale of 2, until the table's delegate sets the
    // size for its window's scale.
    m_thumbnailSize = 2 * 50;
}
