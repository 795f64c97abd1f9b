#pragma once

#include "platform/display/CALayer.h"

class DisplayLayerImageView;

/// Turns an animation of "scaleFactor" into zoom steps of the image view: every animation
/// frame redisplays the layer, and display hands the shown scale to the view.
class ImageAnimationLayer : public CALayer {
public:
    static std::shared_ptr<ImageAnimationLayer> layer() { return std::make_shared<ImageAnimationLayer>(); }

    double scaleFactor() const;
    void setScaleFactor(double scale);
    bool doAnimate() const { return m_doAnimate; }
    void setDoAnimate(bool animate) { m_doAnimate = animate; }
    CGPoint locationInView() const { return m_locationInView; }
    void setLocationInView(CGPoint location) { m_locationInView = location; }
    std::weak_ptr<DisplayLayerImageView> imageView() const { return m_imageView; }
    void setImageView(const std::weak_ptr<DisplayLayerImageView>& view) { m_imageView = view; }
    bool animatingUpToZoomToFit() const { return m_animatingUpToZoomToFit; }
    void setAnimatingUpToZoomToFit(bool animating) { m_animatingUpToZoomToFit = animating; }

    bool needsDisplayForKey(const QString& key) const override;
    /// With doAnimate and a shown scale above 0: one zoom step of the view at locationInView.
    void display() override;
    /// Ignored unless doAnimate, so that no stray redisplay zooms.
    void setNeedsDisplay() override;

private:
    bool m_doAnimate = false;
    CGPoint m_locationInView = CGPointZero;
    std::weak_ptr<DisplayLayerImageView> m_imageView;
    bool m_animatingUpToZoomToFit = false;
};
