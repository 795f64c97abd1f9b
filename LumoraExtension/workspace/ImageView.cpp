/*
 * Shows one still image in a layer of its own inside the view's backing layer. setImage wraps the
 * bitmap in a new layer, setAssetLayer swaps it in, and fitAssetLayer stretches it over the bounds
 * after a swap or a resize.
 */
#include "LumoraExtension/workspace/ImageView.h"

#include "LumoraExtension/foundation/NSCGImage.h"
#include "platform/display/CAAnimation.h"
#include "platform/display/CALayer.h"

ImageView::ImageView(const NSRect& frame) : NSView(frame) { setWantsLayer(true); }

ImageView::~ImageView() = default;

void ImageView::setImage(const std::shared_ptr<NSCGImage>& image)
{
    m_image = image;
    CALayerPtr next;
    // A null image, or one without a bitmap, leaves `next` null, and setAssetLayer then only takes
    // the old layer away.
    if (image && image->cgImage()) {
        next = CALayer::layer();
        next->setContents(image->cgImage());
        next->setContentsGravity(kCAGravityResizeAspect);
    }
    setAssetLayer(next);
}

void ImageView::setAssetLayer(const CALayerPtr& layer)
{
    if (m_assetLayer == layer)
        return;
    // Cells are refilled while scrolling: the swap must not fade.
    CATransaction::begin();
    CATransaction::setDisableActions(true);
    if (m_assetLayer)
        m_assetLayer->removeFromSuperlayer();
    m_assetLayer = layer;
    if (m_assetLayer) {
        if (!wantsLayer())
            setWantsLayer(true);
        if (const CALayerPtr host = this->layer())
            host->addSublayer(m_assetLayer);
        fitAssetLayer();
    }
    CATransaction::commit();
}

void ImageView::setFrame(const NSRect& frame)
{
    NSView::setFrame(frame);
    fitAssetLayer();
}

void ImageView::setFrameSize(const NSSize& size)
{
    NSView::setFrameSize(size);
    fitAssetLayer();
}

void ImageView::fitAssetLayer()
{
    if (!m_assetLayer)
        return;
    CATransaction::begin();
    CATransaction::setDisableActions(true);
    // The layer fills the view; the aspect gravity set in setImage keeps the picture's proportions
    // within it.
    m_assetLayer->setFrame(CGRect{{0, 0}, {bounds().size.width, bounds().size.height}});
    CATransaction::commit();
}
