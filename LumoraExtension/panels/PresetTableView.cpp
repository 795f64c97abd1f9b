/*
 * Draws selected rows, reports clicks and retakes the drag image for the preset tables. A press
 * records whether it was a double click, and the release that follows runs the matching handler
 * after the base class has done its own work. When a drag begins, each item's picture is taken
 * again and narrowed.
 */
#include "LumoraExtension/panels/PresetTableView.h"

#include "LumoraExtension/panels/PresetImageCell.h"
#include "LumoraExtension/shell/ThemeManager.h"
#include "platform/appkit/NSCell.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSWindow.h"
#include "platform/graphics/NSColor.h"

#include <QPainter>

namespace {

// A selected row is laid on the theme's row colour before the usual drawing.
class PresetTableRowView : public NSTableRowView {
public:
    using NSTableRowView::NSTableRowView;
    void drawRect(const NSRect& dirtyRect) override
    {
        if (isSelected())
            if (QPainter* painter = NSCell::currentPainter())
                if (const NSColorPtr color
                    = ThemeManager::sharedThemeManager().colorForKey(QStringLiteral("Presets Row Background Color")))
                    painter->fillRect(rect(), color->qtColor());
        NSTableRowView::drawRect(dirtyRect);
    }
};

} // namespace

NSTableRowView* PresetTableView::makeRowView(long row)
{
    if (NSTableRowView* view = NSTableView::makeRowView(row))
        return view;
    return new PresetTableRowView();
}

void PresetTableView::mouseDown(NSEvent* event)
{
    NSTableView::mouseDown(event);
    // A third quick click counts as a double click too.
    m_doubleClicked = event && event->clickCount() >= 2;
}

void PresetTableView::mouseUp(NSEvent* event)
{
    NSTableView::mouseUp(event);
    // The flag is cleared before a handler runs, so the next release starts from a plain click.
    const bool twice = std::exchange(m_doubleClicked, false);
    if (twice && m_doubleClick)
        m_doubleClick();
    else if (!twice && m_click)
        m_click();
}

QImage PresetTableView::imageCuttingLeftPoints(const QImage& image, double points, double scale)
{
    // Rounds to whole pixels: 24 points at scale 2 cut 48. A cut as wide as the image gives a null
    // image.
    const int cut = int(points * scale + 0.5);
    if (image.isNull() || cut >= image.width())
        return QImage();
    return image.copy(cut, 0, image.width() - cut, image.height());
}

void PresetTableView::draggingSessionWillBeginAtPoint(NSDraggingSession* session, const NSPoint& screenPoint)
{
    NSTableView::draggingSessionWillBeginAtPoint(session, screenPoint);
    if (!session)
        return;
    // The delete images stay out of the picture; the rest is retaken without them.
    const QList<PresetImageCell*> images = findChildren<PresetImageCell*>();
    // Only images hidden here are listed, so those already hidden stay hidden afterwards.
    QList<PresetImageCell*> hidden;
    for (PresetImageCell* image : images)
        if (!image->isHidden()) {
            image->setHidden(true);
            hidden << image;
        }
    const double scale = window() ? window()->backingScaleFactor() : 1.0;
    for (const NSDraggingItemPtr& item : session->draggingItems()) {
        if (!item || item->imageContents().isNull())
            continue;
        NSRect frame = item->draggingFrame();
        // Taken with the full frame, before the frame is narrowed, so that picture and frame lose
        // the same strip.
        const QImage whole = NSDraggingItem::imageOfViewRect(this, frame);
        frame.origin.x += kDeleteColumnWidth;
        frame.size.width = std::max(0.0, frame.size.width - kDeleteColumnWidth);
        item->setDraggingFrame(frame, imageCuttingLeftPoints(whole, kDeleteColumnWidth, scale));
    }
    for (PresetImageCell* image : hidden)
        image->setHidden(false);
}
