/*
 * Draws the cell's image centred in the view: drawRect() asks the cell for a bitmap and
 * imageRectForBounds() for its place, which depends on the image's size in points rather than on
 * the bitmap's pixels.
 */
#include "platform/appkit/NSImageView.h"

#include <QPainter>

NSImageView::NSImageView(const NSRect& frame)
    : NSControl(frame)
{
}

NSImageView* NSImageView::imageViewWithImage(NSImagePtr image)
{
    // Read before std::move() below gives the pointer away.
    const NSSize size = image ? image->size() : NSSize{};
    auto* view = new NSImageView(NSMakeRect(0, 0, size.width, size.height));
    view->setImage(std::move(image));
    return view;
}

void NSImageView::setImageScaling(NSImageScaling scaling)
{
    m_scaling = scaling;
    setNeedsDisplay(true);
}

NSRect NSImageView::imageRectForBounds(const NSRect& bounds, const NSSize& imageSize, NSImageScaling scaling)
{
    if (imageSize.width <= 0 || imageSize.height <= 0)
        return {};
    if (scaling == NSImageScaleAxesIndependently)
        return bounds;
    // NSImageScaleNone, or a small image with NSImageScaleProportionallyDown, keeps scale 1. A
    // 200×100 image in 100×100 bounds has fit 0.5, so shrinking gives 100×50 at (0, 25).
    double scale = 1;
    const double fit = std::min(bounds.size.width / imageSize.width, bounds.size.height / imageSize.height);
    if (scaling == NSImageScaleProportionallyUpOrDown || (scaling == NSImageScaleProportionallyDown && fit < 1))
        scale = fit;
    const double width = imageSize.width * scale;
    const double height = imageSize.height * scale;
    return NSMakeRect(bounds.origin.x + (bounds.size.width - width) / 2,
                      bounds.origin.y + (bounds.size.height - height) / 2, width, height);
}

void NSImageView::drawRect(const NSRect&)
{
    QPainter* painter = NSCell::currentPainter();
    const QImage shown = cell()->imageBitmap(image());
    if (!painter || shown.isNull())
        return;
    // image() is dereferenced here, relying on the cell giving a null bitmap when no image is set.
    const NSSize size = image()->size();
    const NSRect rect = imageRectForBounds(bounds(), size, m_scaling);
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    if (!isEnabled())
        painter->setOpacity(0.5);
    painter->drawImage(cell()->qtRect(rect), shown);
    painter->restore();
}
