/*
 * Keeps the scale as a keyed layer value instead of a member, so that an animation can drive it
 * and display can read the value currently shown from the presentation layer.
 */
#include "LumoraExtension/render/ImageAnimationLayer.h"

#include "LumoraExtension/render/DisplayLayerImageView.h"

namespace {
const QString kScaleFactorKey = QStringLiteral("scaleFactor");
}

double ImageAnimationLayer::scaleFactor() const
{
    return valueForKey(kScaleFactorKey).toDouble();
}

void ImageAnimationLayer::setScaleFactor(double scale)
{
    setValue(scale, kScaleFactorKey);
}

bool ImageAnimationLayer::needsDisplayForKey(const QString& key) const
{
    return key == kScaleFactorKey || CALayer::needsDisplayForKey(key);
}

void ImageAnimationLayer::display()
{
    CALayer::display(); // draws nothing here, but marks the layer displayed
    if (!m_doAnimate)
        return;
    const double scale = presentationLayer()->valueForKey(kScaleFactorKey).toDouble();
    // Phrased as a negation so that a NaN is refused together with zero and negative scales.
    if (!(scale > 0))
        return;
    if (const auto view = m_imageView.lock())
        view->doZoom(scale, m_locationInView, true);
}

void ImageAnimationLayer::setNeedsDisplay()
{
    if (m_doAnimate)
        CALayer::setNeedsDisplay();
}
