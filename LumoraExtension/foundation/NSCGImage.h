#pragma once

#include "platform/foundation/NSObject.h"
#include "platform/graphics/CGImage.h"

#include <QVariantMap>
#include <memory>

class QImage;

/// The image value that caches, grids and views hand to each other: one Core Graphics
/// image (possibly none) and the optional properties of the file it came from. Immutable in
/// use: its maker may set the properties once; any thread may create and read one.
class NSCGImage : public NSObject {
    LM_OBJECT(NSCGImage)

public:
    /// initWithCGImage: — keeps the image (which may be null: size and bounds are then zero).
    explicit NSCGImage(CGImageRef image);
    static std::shared_ptr<NSCGImage> imageWithCGImage(CGImageRef image);
    /// imageWithNSImage: — the image's pixels at its natural size.
    static std::shared_ptr<NSCGImage> imageWithNSImage(const QImage& image);

    const CGImageRef& cgImage() const { return m_cgImage; }
    /// Pixel width and height, from the image each time; zero without an image. Orientation
    /// in the properties does not change it.
    CGSize size() const;
    /// (0, 0) and size().
    CGRect bounds() const;
    /// The file's image properties; empty when unknown.
    const QVariantMap& properties() const { return m_properties; }
    void setProperties(const QVariantMap& properties) { m_properties = properties; }

    /// "NSCGImage (0x…) size = (w, h)".
    QString description() const override;

private:
    CGImageRef m_cgImage;
    QVariantMap m_properties;
};

using NSCGImagePtr = std::shared_ptr<NSCGImage>;
