#include "platform/appkit/NSImageView.h"

#include <QPainter>

NSImageView::NSImageView(const NSRect& frame)
    : NSControl(frame)
{
}

NSImageView* NSImageView::imageViewWithImage(const QImage& image)
{
    const QSizeF size = QSizeF(image.size()) / (image.isNull() ? 1.0 : image.devicePixelRatio());
    auto* view = new NSImageView(NSMakeRect(0, 0, size.width(), size.height()));
    view->setImage(image);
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
    const QImage shown = image();
    if (!painter || shown.isNull())
        return;
    const NSSize size{shown.width() / shown.devicePixelRatio(), shown.height() / shown.devicePixelRatio()};
    const NSRect rect = imageRectForBounds(bounds(), size, m_scaling);
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    if (!isEnabled())
        painter->setOpacity(0.5);
    painter->drawImage(cell()->qtRect(rect), shown);
    painter->restore();
}
