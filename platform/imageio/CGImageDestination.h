#pragma once

#include "platform/graphics/CGImage.h"
#include "platform/imageio/CGImageProperties.h"
#include "platform/imageio/CGImageSource.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <cstddef>
#include <memory>

/// Writes images with their properties to a file or into bytes: "public.jpeg", "public.png",
/// "public.tiff" and "public.heic" (when the system's HEIF library has an HEVC encoder).
///
/// Properties given with an image (or to the destination as a whole) are a dictionary of the
/// image-source shape: "Orientation", "DPIWidth"/"DPIHeight", "Depth" (8 or 16 for PNG and TIFF,
/// 8 or 10 for HEIC), the "{TIFF}", "{Exif}", "{ExifAux}", "{GPS}" and "{IPTC}" dictionaries
/// (written as EXIF, IPTC and XMP), "{TIFF}" "Compression" for TIFF (1 none, 5 LZW, 8 Deflate,
/// 32773 PackBits) and the options below. The image's colour space is embedded as its ICC profile.
class CGImageDestination;
using CGImageDestinationRef = std::shared_ptr<CGImageDestination>;

/// 0…1 for JPEG and HEIC; 1 is the best quality the format offers. Default 0.85.
inline const QString kCGImageDestinationLossyCompressionQuality =
    QStringLiteral("kCGImageDestinationLossyCompressionQuality");
/// Integer: the image is scaled down to fit this many pixels on its longer side.
inline const QString kCGImageDestinationImageMaxPixelSize = QStringLiteral("kCGImageDestinationImageMaxPixelSize");

/// nullptr for a type it cannot write, a count of 0, or a URL that is not a local file.
CGImageDestinationRef CGImageDestinationCreateWithURL(const QUrl& url, const QString& type, std::size_t count,
                                                      const QVariantMap& options = {});
/// Writes into *data on finalizing (replacing its contents); *data must outlive the destination.
CGImageDestinationRef CGImageDestinationCreateWithData(QByteArray* data, const QString& type, std::size_t count,
                                                       const QVariantMap& options = {});
/// Properties for every image of the destination; those given with an image take precedence.
void CGImageDestinationSetProperties(const CGImageDestinationRef& destination, const QVariantMap& properties);
void CGImageDestinationAddImage(const CGImageDestinationRef& destination, const CGImageRef& image,
                                const QVariantMap& properties = {});
/// The source's image at the index with the source's properties, overridden by `properties`.
void CGImageDestinationAddImageFromSource(const CGImageDestinationRef& destination, const CGImageSourceRef& source,
                                          std::size_t index, const QVariantMap& properties = {});
/// Encodes and writes. A file is replaced atomically: readers see the old file or the whole new
/// one. False (and nothing written) when an image is missing or encoding fails; the reason is
/// logged.
bool CGImageDestinationFinalize(const CGImageDestinationRef& destination);
QStringList CGImageDestinationCopyTypeIdentifiers();
