#include "app/workspace/NSCGImageView.h"

#include "LumoraExtension/foundation/Geometry.h"
#include "platform/appkit/NSGraphicsContext.h"
#include "platform/graphics/CGContext.h"

NSCGImageView::NSCGImageView(const NSRect& frame) : NSView(frame) {}

void NSCGImageView::setNsCGImage(const NSCGImagePtr& image)
{
    m_image = image;
    setNeedsDisplay(true);
}

NSRect NSCGImageView::imageRect() const
{
    const CGSize size = m_image ? m_image->size() : CGSizeZero;
    const NSRect b = bounds();
    if (size.width <= 0 || size.height <= 0 || b.size.width <= 0 || b.size.height <= 0)
        return {};
    const double a = size.width / size.height;
    const double v = b.size.width / b.size.height;
    double w, h;
    if (a != v && m_fillImageInView) {
        if (size.width > size.height) {
            w = b.size.width;
            h = b.size.width / a;
        } else {
            w = a * b.size.height;
            h = b.size.height;
        }
    } else if (a > v) {
        w = b.size.width;
        h = b.size.width / a;
    } else {
        w = a * b.size.height;
        h = b.size.height;
    }
    return NSMakeRect((b.size.width - w) / 2, (b.size.height - h) / 2, w, h);
}

void NSCGImageView::drawRect(const NSRect&)
{
    NSGraphicsContext* graphics = NSGraphicsContext::currentContext();
    const NSRect rect = imageRect();
    if (!graphics || rect.size.width <= 0)
        return;
    CGContextDrawImage(graphics->CGContext(), NSRectToCGRect(rect), m_image->cgImage());
}
