#pragma once

#include "platform/appkit/NSView.h"
#include "platform/foundation/NSNotificationCenter.h"

#include <QList>

class CAShapeLayer;
class HistogramUIController;

/// A small round light under the histogram: filled in its channel's colour while the
/// histogram reports clipping for that channel, with a thicker light border while the
/// channel's clipped-pixel display is on. A click toggles that display.
class ClipIndicatorView : public NSView {
    LM_RESPONDER_NO_ACTIONS(ClipIndicatorView, NSView)
public:
    explicit ClipIndicatorView(const NSRect& frame = {});
    ~ClipIndicatorView() override;

    /// Layer-backed by a shape layer; observes "Overlays Changed Notification".
    void awakeFromNib() override;
    CALayerPtr makeBackingLayer() override;
    std::shared_ptr<CAShapeLayer> shapeLayer() const;

    /// 0 luminance, 1 red, 2 green, 3 blue.
    qint32 channel() const { return m_channel; }
    void setChannel(qint32 channel) { m_channel = channel; }
    /// The clipped-pixel option handed on when clicked.
    qint32 hotPixelsOptions() const { return m_hotPixelsOptions; }
    void setHotPixelsOptions(qint32 options) { m_hotPixelsOptions = options; }
    bool clipped() const { return m_clipped; }
    void setClipped(bool clipped);
    /// The panel is expanded (the widget's own visibility is Qt's setVisible).
    bool indicatorVisible() const { return m_visible; }
    void setIndicatorVisible(bool visible);
    HistogramUIController* histogramUIController() const { return m_histogramUIController; }
    void setHistogramUIController(HistogramUIController* controller) { m_histogramUIController = controller; }

    void mouseDown(NSEvent* event) override;
    void mouseUp(NSEvent*) override {}
    void setFrame(const NSRect& frame) override;

private:
    void updateIndicatorAppearance();
    void updatePath();
    bool displayOn() const;

    qint32 m_channel = 0;
    qint32 m_hotPixelsOptions = 0;
    bool m_clipped = false;
    bool m_visible = true;
    HistogramUIController* m_histogramUIController = nullptr;
    QList<NSObserverToken> m_observers;
};
