#pragma once

#include "platform/coreimage/CIFormat.h"
#include "platform/foundation/NSObject.h"
#include "platform/graphics/CGColorSpace.h"
#include "platform/graphics/CGGeometry.h"
#include "platform/graphics/CGImage.h"
#include "platform/graphics/CVPixelBuffer.h"

#include <QByteArray>
#include <QUrl>
#include <QVariantMap>
#include <memory>

namespace CIEngine {
class Node;
}
class CIImage;
class CIColor;
class CIImageProvider;
using CIImagePtr = std::shared_ptr<CIImage>;

/// Image options (keys of the `options` dictionaries).
/// Value: a CGColorSpaceRef, or an invalid QVariant / null space for "no colour matching".
inline const QString kCIImageColorSpace = QStringLiteral("kCIImageColorSpace");
/// Value: a QVariantMap that replaces the image's properties.
inline const QString kCIImageProperties = QStringLiteral("kCIImageProperties");
/// Value: bool; apply the orientation found in the file's properties.
inline const QString kCIImageApplyOrientationProperty = QStringLiteral("kCIImageApplyOrientationProperty");
/// Value: bool; read the auxiliary disparity image instead of the main one.
inline const QString kCIImageAuxiliaryDisparity = QStringLiteral("kCIImageAuxiliaryDisparity");
/// Value: bool; read the auxiliary depth image instead of the main one.
inline const QString kCIImageAuxiliaryDepth = QStringLiteral("kCIImageAuxiliaryDepth");
/// Value: int 2, 4 or 8; a JPEG decoded at that fraction of its size in each direction (the
/// decoder's own scaled decode). Honoured only where the width and height divide by it, so
/// the extent is exact; elsewhere the option is ignored and the image is full size.
inline const QString kCIImageJPEGReduction = QStringLiteral("kCIImageJPEGReduction");

/// An image recipe: an immutable, shared node of the image graph. Nothing is computed
/// until a context renders it. Coordinates are y-up with the origin at the bottom left of
/// a source image; pixels are premultiplied float RGBA in the working space (extended
/// linear sRGB) inside the graph.
///
/// Operations that change nothing answer the receiver itself, so callers may compare
/// images by identity. Thread-safe: images may be shared and used from any thread.
class CIImage : public NSObject {
    LM_OBJECT(CIImage)
public:
    /// An image with nothing in it (extent CGRectNull).
    static CIImagePtr emptyImage();
    /// A source image from a bitmap; its colour space is matched to the working space
    /// (option kCIImageColorSpace overrides the image's own; a nil space: no matching).
    /// nullptr for a null image or an unreadable layout.
    static CIImagePtr imageWithCGImage(const CGImageRef& image, const QVariantMap& options = {});
    /// The buffer's pixels (BGRA, RGBA, ARGB, RGhA, RGfA, one-component), read in place
    /// when rendered: later changes to the buffer show in the image, as on the platform.
    /// The colour space is the option's, else the buffer's attachment, else sRGB.
    static CIImagePtr imageWithCVPixelBuffer(const CVPixelBufferRef& buffer, const QVariantMap& options = {});
    /// Premultiplied pixels in `format`, rows top to bottom. A nil colour space means the
    /// values are taken as working-space values with no colour matching (tables, masks).
    /// nullptr when the data is too short for the size.
    static CIImagePtr imageWithBitmapData(const QByteArray& data, std::size_t bytesPerRow, CGSize size,
                                          CIFormat format, const CGColorSpaceRef& colorSpace);
    /// A constant colour of infinite extent.
    static CIImagePtr imageWithColor(const std::shared_ptr<CIColor>& color);
    /// An encoded image file (JPEG, PNG, TIFF, HEIF, …), decoded when first rendered;
    /// properties read at once. nullptr when the data is not an image.
    static CIImagePtr imageWithData(const QByteArray& data, const QVariantMap& options = {});
    static CIImagePtr imageWithContentsOfURL(const QUrl& url, const QVariantMap& options = {});
    /// Pixels produced on demand by `provider` over `extent`, cached by the rendering
    /// context when the provider is expensive (decoders, the RAW filter).
    static CIImagePtr imageWithImageProvider(std::shared_ptr<const CIImageProvider> provider, CGRect extent,
                                             const QVariantMap& properties = {});

    /// CGRectNull for an empty image, CGRectInfinite for constant colours and clamped images.
    CGRect extent() const;
    /// The properties of the file or bitmap the image came from (orientation, EXIF, …).
    const QVariantMap& properties() const { return m_properties; }

    /// The receiver itself for the identity transform.
    CIImagePtr imageByApplyingTransform(const CGAffineTransform& transform) const;
    /// The transform that turns an image of EXIF orientation 1–8 upright (identity for
    /// other values), about the image's extent.
    CGAffineTransform imageTransformForOrientation(int orientation) const;
    /// The receiver itself for orientation 1 and values outside 1–8.
    CIImagePtr imageByApplyingOrientation(int orientation) const;
    /// The receiver itself when the rectangle contains its whole extent.
    CIImagePtr imageByCroppingToRect(const CGRect& rect) const;
    /// The receiver composited over `background` (source over); the receiver itself for a
    /// missing background.
    CIImagePtr imageByCompositingOverImage(const CIImagePtr& background) const;
    /// The edge pixels repeated without end (infinite extent).
    CIImagePtr imageByClampingToExtent() const;
    /// The same pixels with other properties.
    CIImagePtr imageBySettingProperties(const QVariantMap& properties) const;
    /// The output of the named filter with this image as kCIInputImageKey and the given
    /// inputs; nullptr when the filter is unknown or refuses an input.
    CIImagePtr imageByApplyingFilter(const QString& filterName, const QVariantMap& parameters = {}) const;

    /// The rectangle of `image` (somewhere in this image's graph) that `rect` of this image
    /// needs, through every node between them, geometric ones included. CGRectNull (origin
    /// at +infinity, so above 1e7) when `image` is not in the graph or nothing is needed.
    CGRect regionOfInterestForImage(const CIImagePtr& image, const CGRect& rect) const;

    QString description() const override;

    /// The pixel buffer of an image made by imageWithCVPixelBuffer with nothing applied since,
    /// else null; and the colour space its pixels are read in (null where there is none).
    CVPixelBufferRef pixelBuffer() const;
    CGColorSpaceRef colorSpace() const;

    /// Engine access for kernels and contexts.
    const std::shared_ptr<const CIEngine::Node>& node() const { return m_node; }
    static CIImagePtr imageWithNode(std::shared_ptr<const CIEngine::Node> node, QVariantMap properties = {});

    CIImage() = default;

protected:
    /// For subclasses made like imageWithCGImage: fills the receiver; false for a null image.
    bool initWithCGImage(const CGImageRef& image, const QVariantMap& options = {});
    CIImagePtr self() const;

private:
    std::shared_ptr<const CIEngine::Node> m_node;
    QVariantMap m_properties;
};

/// The extent of a possibly missing image: the zero rectangle when there is none, as a
/// message to nil would answer.
CGRect CIImageExtent(const CIImagePtr& image);
/// Decodes the files behind `image` that no render has decoded yet, and answers why one of
/// them has no pixels, or an empty string when all have. For callers that hand an image on
/// unrendered and must report an unreadable original now rather than show it blank. The
/// decodes are kept: a later render does not repeat them.
QString CIImagePrepareSources(const CIImagePtr& image);

/// `image` with its pixels kept by the rendering context between renders, in its cache's
/// cells, for as long as the answer (the same object) is rendered: for an unchanged part
/// of an edit that the next renders read again. Nil for nil.
CIImagePtr CIImageKeepingPixels(const CIImagePtr& image);
/// Whether two images are known to give the same pixels: the same image, or graphs of
/// equal colour kernels, crops and transforms over the same inputs. NO where that cannot
/// be told from the graphs (two nils are alike).
bool CIImagesRenderAlike(const CIImagePtr& a, const CIImagePtr& b);

class CGImageSource;
/// The image of a source already opened (as `imageWithData` makes it, with the same options):
/// a caller that has read the file's properties this way does not read them a second time.
CIImagePtr CIImageWithImageSource(const std::shared_ptr<CGImageSource>& source, const QVariantMap& options = {});
