/*
 * Draws a round light with a shape layer and toggles its channel's clipped-pixel display on a
 * click. awakeFromNib turns the layer on, gives it its oval and listens for overlay changes. After
 * that, setClipped and the notification recompute line width and colours in
 * updateIndicatorAppearance, which asks the histogram controller whether the display is on. Before
 * there is a shape layer, the setters just store their values.
 */
#include "LumoraExtension/workspace/ClipIndicatorView.h"

#include "LumoraExtension/workspace/HistogramUIController.h"
#include "LumoraExtension/workspace/ThemeDrawing.h"
#include "platform/appkit/NSWindow.h"
#include "platform/display/CAAnimation.h"
#include "platform/display/CAShapeLayer.h"

namespace {

const QString kOverlaysChanged = QStringLiteral("Overlays Changed Notification");
const QString kToolBackground = QStringLiteral("Tool Background Color");
const QString kLightBorder = QStringLiteral("Light Border Color");
const QString kOff = QStringLiteral("Clipping Indicator Off Color");
const QString kChannelColors[4] = {QStringLiteral("Luminance Channel Color"), QStringLiteral("Red Channel Color"),
                                   QStringLiteral("Green Channel Color"), QStringLiteral("Blue Channel Color")};

} // namespace

ClipIndicatorView::ClipIndicatorView(const NSRect& frame) : NSView(frame) {}

ClipIndicatorView::~ClipIndicatorView() = default;

CALayerPtr ClipIndicatorView::makeBackingLayer()
{
    return CAShapeLayer::layer();
}

std::shared_ptr<CAShapeLayer> ClipIndicatorView::shapeLayer() const
{
    return std::dynamic_pointer_cast<CAShapeLayer>(layer());
}

void ClipIndicatorView::awakeFromNib()
{
    // The token list doubles as the mark of an earlier call, so a second one does not register the
    // observer twice.
    if (!m_observers.isEmpty())
        return;
    // Comes first, since the path and the stroke colour go to the layer that makeBackingLayer
    // supplies.
    setWantsLayer(true);
    updatePath();
    if (const auto shape = shapeLayer())
        shape->setStrokeColor(themeColor(kToolBackground));
    m_observers.append(NSNotificationCenter::defaultCenter().addObserverForName(
        kOverlaysChanged, nullptr, nullptr, [this](const NSNotification& n) {
            // The window is compared on arrival instead of being registered as the sender, so the
            // view follows whichever window it is in by then.
            if (window() && n.object == static_cast<const void*>(window()))
                updateIndicatorAppearance();
        }));
    m_visible = true;
    updateIndicatorAppearance();
}

void ClipIndicatorView::updatePath()
{
    if (const auto shape = shapeLayer()) {
        const CGRect oval = CGRectInset(CGRectMake(0, 0, bounds().size.width, bounds().size.height), 1, 1);
        shape->setPath(CGPathCreateWithEllipseInRect(oval, nullptr));
    }
}

void ClipIndicatorView::setFrame(const NSRect& frame)
{
    NSView::setFrame(frame);
    updatePath();
}

bool ClipIndicatorView::displayOn() const
{
    return m_histogramUIController && m_histogramUIController->hotPixelsEnabledForChannel(m_channel);
}

void ClipIndicatorView::setClipped(bool clipped)
{
    m_clipped = clipped;
    updateIndicatorAppearance();
}

void ClipIndicatorView::setIndicatorVisible(bool visible)
{
    m_visible = visible;
    if (const auto shape = shapeLayer()) {
        shape->setStrokeColor(themeColor(visible && displayOn() ? kLightBorder : kToolBackground));
        shape->setFillColor(themeColor(kOff));
    }
}

void ClipIndicatorView::mouseDown(NSEvent*)
{
    if (m_visible && m_histogramUIController)
        m_histogramUIController->toggleHotPixelsForChannel(m_channel, m_hotPixelsOptions);
}

void ClipIndicatorView::updateIndicatorAppearance()
{
    const auto shape = shapeLayer();
    if (!shape)
        return;
    CATransaction::begin();
    // Without this the colours would fade, as property changes of a layer animate by default.
    CATransaction::setDisableActions(true);
    const bool on = displayOn();
    shape->setLineWidth(on ? 2.0 : 1.0);
    shape->setStrokeColor(themeColor(on ? kLightBorder : kToolBackground));
    // Clipping on channel 2 fills green while the panel is expanded and takes the tool background
    // while it is collapsed. A channel outside 0 to 3 keeps the last fill.
    if (!m_clipped)
        shape->setFillColor(themeColor(kOff));
    else if (!m_visible)
        shape->setFillColor(themeColor(kToolBackground));
    else if (m_channel >= 0 && m_channel <= 3)
        shape->setFillColor(themeColor(kChannelColors[m_channel]));
    CATransaction::commit();
    shape->setNeedsDisplay();
}
