#pragma once

#include "platform/foundation/NSGeometry.h"
#include "platform/foundation/NSObject.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>

class CGImage;
class CGContext;
class NSBundle;
class QIcon;
class QColor;
class QImage;
class NSImage;
using NSImagePtr = std::shared_ptr<NSImage>;
using CGImageRef = std::shared_ptr<const CGImage>;
using CGContextRef = std::shared_ptr<CGContext>;

/// A picture with a size in points and one or more bitmaps of it for different scales (the
/// 1× file and its "@2x" twin), or a drawing handler that paints it at whatever scale it is
/// asked for. Immutable once made, except for size(), as on the platform; main thread.
///
/// Coordinates follow the y-up convention of views: a drawing handler gets a context whose
/// user space is the image's rectangle in points with the origin at the bottom left (top
/// left when made flipped).
class NSImage : public NSObject {
    LM_OBJECT(NSImage)
public:
    /// Draws the image into `context`, whose user space is `rect`; answers whether it drew.
    using DrawingHandler = std::function<bool(const CGContextRef& context, NSRect rect)>;

    /// The bundle's image (the main bundle when null): "<name>.png", or the name as given
    /// when it has an extension, else ".svg", ".jpg", ".jpeg", ".tiff"; with "<name>@2x.<ext>"
    /// beside a bitmap as its 2× one. The size in points is the 1× bitmap's pixel size (half
    /// the 2× one's when only that exists), or a vector picture's width and height; a vector
    /// picture renders sharp at every scale, and is a template when it paints in
    /// "currentColor" (as is any image whose name ends in "Template"). One object per bundle
    /// and name. A missing or unreadable image is an empty image (isValid() NO, size zero)
    /// and one log line naming it — never null; the empty name gives an empty image quietly.
    static NSImagePtr imageNamed(const QString& name, const NSBundle* bundle = nullptr);
    /// A file's image with its "@2x" twin when there is one (a vector file as for
    /// imageNamed()); nullptr and a log line when the file cannot be read.
    static NSImagePtr imageWithContentsOfFile(const QString& path);
    /// A bitmap; `size` zero takes its pixel size as points. nullptr bitmap: an empty image.
    static NSImagePtr imageWithCGImage(const CGImageRef& image, NSSize size);
    /// An image drawn on demand by `handler` at each scale it is asked for (cached per scale).
    static NSImagePtr imageWithSize(NSSize size, bool flipped, DrawingHandler handler);
    /// An empty image of a size.
    explicit NSImage(NSSize size = {});

    /// The name it was found by; empty for other images.
    const QString& name() const { return m_name; }
    NSSize size() const { return m_size; }
    void setSize(NSSize size) { m_size = size; }
    /// Has a bitmap or a drawing handler, and a size.
    bool isValid() const;
    /// A template image is a shape: controls draw it in their own colour (the label colour,
    /// the accent colour when on), keeping only its transparency.
    bool isTemplate() const { return m_template; }
    void setTemplate(bool isTemplate) { m_template = isTemplate; }
    /// `image` with every pixel's colour replaced by `colour`, its transparency kept (and
    /// multiplied by the colour's); a null image stays null.
    static QImage tintedBitmap(const QImage& image, const QColor& colour);
    /// The bitmaps, smallest first.
    QList<CGImageRef> representations() const;

    /// The bitmap for drawing at `scale` pixels per point: the smallest one with at least
    /// that many pixels, else the largest; a drawn image renders one of size × scale pixels.
    /// `proposedRect` (may be null) is set to the image's rectangle at the origin.
    /// nullptr for an empty image.
    CGImageRef CGImageForProposedRect(NSRect* proposedRect = nullptr, double scale = 1) const;
    /// The bitmap for `scale` as a QImage with its device pixel ratio set (so Qt lays it out
    /// in points). A null QImage for an empty image.
    QImage qtImage(double scale = 1) const;
    /// Every bitmap (1× and 2×) for widgets, menus and toolbars, a template in the
    /// application's button text colour (its highlight colour when selected). Empty for an
    /// empty image.
    QIcon qtIcon() const;
    /// Draws the whole image stretched into `rect` of a context's user space, with the
    /// bitmap that suits the context's scale; nothing for an empty image.
    void drawInRect(const CGContextRef& context, NSRect rect) const;

    /// A copy with the same bitmaps or handler and its own size.
    NSObjectPtr copyObject() const override;
    QString description() const override;

    /// The bitmaps or the handler, shared by copies.
    struct Content;

private:
    QString m_name;
    NSSize m_size;
    std::shared_ptr<Content> m_content;
    bool m_template = false;
};
