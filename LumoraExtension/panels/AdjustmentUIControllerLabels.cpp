// Label colours of panel rows that may not apply to the current photo.
#include "LumoraExtension/panels/AdjustmentUIController.h"

#include "LumoraExtension/shell/ThemeManager.h"
#include "platform/graphics/NSColor.h"

NSColorPtr AdjustmentUIController::enabledLabelColor()
{
    const NSColorPtr color = ThemeManager::sharedThemeManager().colorForKey(QStringLiteral("Label Text Field Text Color"));
    return color ? color : NSColor::labelColor();
}

NSColorPtr AdjustmentUIController::disabledLabelColor()
{
    const NSColorPtr color = enabledLabelColor();
    // Dimmed rather than a second theme colour, so that every theme gets a matching one.
    return color ? color->colorWithAlphaComponent(0.35) : nullptr;
}
