/*
 * Darkens what lies beneath it by painting its own layer black, with an alpha that falls as the
 * stored brightness rises. The constructor makes the layer, observes the setting and applies the
 * present value once; later changes take the same path through interfaceBrightnessChanged.
 */
#include "LumoraExtension/workspace/DimOverlayView.h"

#include "LumoraExtension/render/RendererDefaults.h"
#include "LumoraExtension/shell/ThemeManager.h"
#include "platform/appkit/NSTrackingArea.h"
#include "platform/display/CALayer.h"
#include "platform/graphics/NSColor.h"

#include <QColor>

namespace {
const QString kInterfaceBrightness = QStringLiteral("interfaceBrightness");
}

DimOverlayView::DimOverlayView(const NSRect& frame) : NSView(frame)
{
    // Needed first, because interfaceBrightnessChanged returns without effect when there is no
    // layer.
    setWantsLayer(true);
    // Qt would otherwise deliver presses, wheels and hovers here instead of to the panels.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Entered, exited and moved, in the key window and the visible rectangle, during drags too.
    m_trackingArea = NSTrackingArea::make(bounds(),
                                          NSTrackingMouseEnteredAndExited | NSTrackingMouseMoved | NSTrackingActiveInKeyWindow
                                              | NSTrackingInVisibleRect | NSTrackingEnabledDuringMouseDrag,
                                          this);
    addTrackingArea(m_trackingArea);
    if (layer()) {
        const NSColorPtr clear = ThemeManager::sharedThemeManager().colorForKey(QStringLiteral("Transparent Color"));
        layer()->setBackgroundColor(clear ? clear->qtColor() : QColor(Qt::transparent));
    }
    NSUserDefaults& defaults = NSUserDefaults::sharedSuite(kLumoraSharedDefaultsSuite);
    // An invalid value means the setting is gone; it then falls back to the same 0.95 as at the
    // start.
    m_observation = defaults.addObserverForKey(kInterfaceBrightness, [this](const QString&, const QVariant& value) {
        interfaceBrightnessChanged(value.isValid() ? value.toDouble() : 0.95);
    });
    // The validity test is needed because doubleForKey gives 0 for a missing key, and 0 means no
    // dimming here.
    interfaceBrightnessChanged(defaults.objectForKey(kInterfaceBrightness).isValid()
                                   ? defaults.doubleForKey(kInterfaceBrightness)
                                   : 0.95);
}

bool DimOverlayView::acceptsFirstMouse(NSEvent*) const
{
    return true;
}

NSView* DimOverlayView::hitTest(const NSPoint&)
{
    // Null for every point makes the search go on to the views below.
    return nullptr;
}

void DimOverlayView::interfaceBrightnessChanged(double brightness)
{
    if (!layer())
        return;
    // A brightness of 0.95 gives alpha 0.05, and 0.6 gives 0.4. Exactly 0 would be solid black by
    // this rule and is taken as clear instead.
    layer()->setBackgroundColor(brightness == 0 ? QColor(Qt::transparent) : QColor::fromRgbF(0, 0, 0, 1.0 - brightness));
}
