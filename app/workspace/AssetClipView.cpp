#include "app/workspace/AssetClipView.h"

#include <cmath>

NSRect AssetClipView::constrainBoundsRect(const NSRect& proposedBounds) const
{
    NSRect rect = NSClipView::constrainBoundsRect(proposedBounds);
    if (!m_centersDocumentView || !documentView())
        return rect;
    const NSSize document = documentSize();
    if (proposedBounds.size.width >= document.width)
        rect.origin.x = std::floor((proposedBounds.size.width - document.width) * -0.5);
    if (proposedBounds.size.height >= document.height)
        rect.origin.y = std::floor((proposedBounds.size.height - document.height) * -0.5);
    return rect;
}
