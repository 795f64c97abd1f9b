/*
 * Looks up theme colours and runs delayed main-queue blocks for the grid's sources.
 */
#include "app/browser/GridSupport.h"

#include "LumoraExtension/shell/ThemeManager.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/graphics/NSColor.h"

namespace grid {

QColor themeColor(const QString& key)
{
    const NSColorPtr color = ThemeManager::sharedThemeManager().colorForKey(key);
    return color ? color->qtColor() : QColor();
}

void afterOnMainQueue(double seconds, const std::weak_ptr<bool>& alive, std::function<void()> block)
{
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, std::int64_t(seconds * NSEC_PER_SEC)), dispatch_get_main_queue(),
                   [alive, block = std::move(block)] {
                       // Checked when the block fires, not when it is queued: `alive` is held
                       // weakly, so the wait does not itself keep it from expiring.
                       if (!alive.expired())
                           block();
                   });
}

} // namespace grid
