#include "LumoraExtension/panels/AdjustmentTableViewRow.h"

#include "LumoraExtension/shell/ThemeManager.h"
#include "platform/appkit/NSCell.h"

#include <QPainter>

AdjustmentTableViewRow::AdjustmentTableViewRow(const NSRect& frame) : NSTableRowView(frame)
{
    // Pooled by the table rather than deleted, so the panel views inside survive reloads.
    setIdentifier(QStringLiteral("NSTableViewRowViewKey"));
}

void AdjustmentTableViewRow::drawSelectionInRect(const NSRect&)
{
    if (selectionHighlightStyle() == NSTableViewSelectionHighlightStyleNone)
        return;
    QPainter* painter = NSCell::currentPainter();
    const NSColorPtr color = ThemeManager::sharedThemeManager().colorForKey(QStringLiteral("Adjustment Brick Selection Color"));
    if (painter && color)
        painter->fillRect(QRectF(0, 0, bounds().size.width, bounds().size.height), color->qtColor());
}
