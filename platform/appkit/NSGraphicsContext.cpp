#include "platform/appkit/NSGraphicsContext.h"

#include "platform/graphics/CGColorSpace.h"

#include <cmath>

namespace {
NSGraphicsContext*& currentSlot()
{
    static NSGraphicsContext* current = nullptr;
    return current;
}
} // namespace

NSGraphicsContext::NSGraphicsContext(double width, double height, double scale, bool flipped)
    : m_width(width), m_height(height), m_scale(scale > 0 ? scale : 1), m_flipped(flipped)
{
}

NSGraphicsContext::~NSGraphicsContext()
{
    if (currentSlot() == this)
        currentSlot() = m_previous;
}

NSGraphicsContext* NSGraphicsContext::currentContext() { return currentSlot(); }

void NSGraphicsContext::setCurrentContext(NSGraphicsContext* context)
{
    if (context)
        context->m_previous = currentSlot();
    currentSlot() = context;
}

CGContextRef NSGraphicsContext::CGContext()
{
    if (m_context)
        return m_context;
    const auto w = std::size_t(std::max(1.0, std::ceil(m_width * m_scale)));
    const auto h = std::size_t(std::max(1.0, std::ceil(m_height * m_scale)));
    m_context = CGBitmapContextCreate(nullptr, w, h, 8, 0, CGColorSpaceCreateWithName(kCGColorSpaceSRGB),
                                      kCGBitmapByteOrder32Little | kCGImageAlphaPremultipliedFirst);
    if (!m_context)
        return m_context;
    CGContextScaleCTM(m_context, m_scale, m_scale);
    if (m_flipped) {
        CGContextTranslateCTM(m_context, 0, m_height);
        CGContextScaleCTM(m_context, 1, -1);
    }
    return m_context;
}

QImage NSGraphicsContext::image() const
{
    if (!m_context)
        return QImage();
    QImage image(static_cast<const uchar*>(CGBitmapContextGetData(m_context)), int(CGBitmapContextGetWidth(m_context)),
                 int(CGBitmapContextGetHeight(m_context)), qsizetype(CGBitmapContextGetBytesPerRow(m_context)),
                 QImage::Format_ARGB32_Premultiplied);
    QImage copy = image.copy();
    copy.setDevicePixelRatio(m_scale);
    return copy;
}
