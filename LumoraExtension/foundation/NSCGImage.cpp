/*
 * Wraps a Core Graphics image in a shared object and derives its geometry from that image on
 * request, so size, bounds and description cannot disagree.
 */
#include "LumoraExtension/foundation/NSCGImage.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"

#include <QImage>

NSCGImage::NSCGImage(CGImageRef image)
    : m_cgImage(std::move(image))
{
}

std::shared_ptr<NSCGImage> NSCGImage::imageWithCGImage(CGImageRef image)
{
    return std::make_shared<NSCGImage>(std::move(image));
}

std::shared_ptr<NSCGImage> NSCGImage::imageWithNSImage(const QImage& image)
{
    // The conversion comes first, so both factories end in the same constructor and the properties
    // start out empty.
    return std::make_shared<NSCGImage>(CGImageCreateWithQImage(image));
}

CGSize NSCGImage::size() const
{
    return { CGFloat(CGImageGetWidth(m_cgImage)), CGFloat(CGImageGetHeight(m_cgImage)) };
}

CGRect NSCGImage::bounds() const
{
    return { { 0, 0 }, size() };
}

QString NSCGImage::description() const
{
    return QStringLiteral("%1 (%2) size = %3")
        .arg(className(), QString::asprintf("%p", static_cast<const void*>(this)), NSStringFromSize2(size()));
}
