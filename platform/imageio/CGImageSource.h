#pragma once

#include "platform/graphics/CGImage.h"
#include "platform/imageio/CGImageProperties.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <cstddef>
#include <memory>

/// Reads images and their properties from a file or from bytes: JPEG, PNG, TIFF, GIF, HEIF
/// and camera RAW files (their embedded previews and metadata). Sources are immutable once
/// made and may be used from several threads at once.
class CGImageSource;
using CGImageSourceRef = std::shared_ptr<CGImageSource>;

enum CGImageSourceStatus : int {
    kCGImageStatusUnexpectedEOF = -5,
    kCGImageStatusInvalidData = -4,
    kCGImageStatusUnknownType = -3,
    kCGImageStatusReadingHeader = -2,
    kCGImageStatusIncomplete = -1,
    kCGImageStatusComplete = 0,
};

// Creation options.
/// A type identifier (string) tried first when the bytes alone do not settle the type.
inline const QString kCGImageSourceTypeIdentifierHint = QStringLiteral("kCGImageSourceTypeIdentifierHint");
/// Boolean: keep decoded images for later calls (default true; off for thumbnails and browsing).
inline const QString kCGImageSourceShouldCache = QStringLiteral("kCGImageSourceShouldCache");
inline const QString kCGImageSourceShouldCacheImmediately = QStringLiteral("kCGImageSourceShouldCacheImmediately");
inline const QString kCGImageSourceShouldAllowFloat = QStringLiteral("kCGImageSourceShouldAllowFloat");
/// Boolean, this layer's own: the picture decoded for one thumbnail is kept for the source's
/// later thumbnails, so that thumbnails of several sizes cost one decode (default false).
inline const QString kCGImageSourceShouldKeepThumbnailDecode = QStringLiteral("kCGImageSourceShouldKeepThumbnailDecode");
// Image and thumbnail options.
/// Integer 2, 4 or 8: decode at that fraction of the size when the format can (JPEG through its
/// DCT, RAW through half-size decoding); other values and formats decode at full size.
inline const QString kCGImageSourceSubsampleFactor = QStringLiteral("kCGImageSourceSubsampleFactor");
inline const QString kCGImageSourceCreateThumbnailFromImageIfAbsent =
    QStringLiteral("kCGImageSourceCreateThumbnailFromImageIfAbsent");
inline const QString kCGImageSourceCreateThumbnailFromImageAlways =
    QStringLiteral("kCGImageSourceCreateThumbnailFromImageAlways");
inline const QString kCGImageSourceThumbnailMaxPixelSize = QStringLiteral("kCGImageSourceThumbnailMaxPixelSize");
inline const QString kCGImageSourceCreateThumbnailWithTransform =
    QStringLiteral("kCGImageSourceCreateThumbnailWithTransform");

// Auxiliary data (depth maps of HEIF photos).
inline const QString kCGImageAuxiliaryDataTypeDisparity = QStringLiteral("kCGImageAuxiliaryDataTypeDisparity");
inline const QString kCGImageAuxiliaryDataTypeDepth = QStringLiteral("kCGImageAuxiliaryDataTypeDepth");
/// QByteArray of native 32-bit floats, row after row.
inline const QString kCGImageAuxiliaryDataInfoData = QStringLiteral("kCGImageAuxiliaryDataInfoData");
/// Dictionary: "Width", "Height", "BytesPerRow", "PixelFormat" (the four-character codes
/// 'hdis' for disparity and 'fdep' for depth, 32-bit float).
inline const QString kCGImageAuxiliaryDataInfoDataDescription =
    QStringLiteral("kCGImageAuxiliaryDataInfoDataDescription");
inline const QString kCGImageAuxiliaryDataInfoMetadata = QStringLiteral("kCGImageAuxiliaryDataInfoMetadata");

/// nullptr when the file cannot be read (missing, unreadable, not a local file). A readable
/// file that is not an image still gives a source, whose status says so.
CGImageSourceRef CGImageSourceCreateWithURL(const QUrl& url, const QVariantMap& options = {});
/// A source over the bytes (shared, not copied). nullptr for empty data.
CGImageSourceRef CGImageSourceCreateWithData(const QByteArray& data, const QVariantMap& options = {});

/// Complete for a recognised file whose header reads; UnknownType, InvalidData or
/// UnexpectedEOF otherwise. nullptr answers InvalidData.
CGImageSourceStatus CGImageSourceGetStatus(const CGImageSourceRef& source);
CGImageSourceStatus CGImageSourceGetStatusAtIndex(const CGImageSourceRef& source, std::size_t index);
/// Images in the file: pages of a TIFF, frames of a GIF, top-level images of a HEIF; 0 when the
/// source is not usable.
std::size_t CGImageSourceGetCount(const CGImageSourceRef& source);
/// The type identifier ("public.jpeg", "public.png", "public.tiff", "com.compuserve.gif",
/// "public.heic", or a camera RAW type such as "com.canon.cr2-raw-image"); empty when unknown.
QString CGImageSourceGetType(const CGImageSourceRef& source);
/// Type identifiers the sources read and the destinations write.
QStringList CGImageSourceCopyTypeIdentifiers();

/// The image at the index, or nullptr on failure (out of range, undecodable). Pixels are as
/// stored: the orientation is reported in the properties, not applied. RAW files give their
/// largest embedded preview, or the sensor data developed at a basic level when they have none.
CGImageRef CGImageSourceCreateImageAtIndex(const CGImageSourceRef& source, std::size_t index,
                                           const QVariantMap& options = {});
/// Why the image at the index gave no pixels the last time it was decoded (truncated or
/// corrupt data, a RAW file without its sensor data), or, when it decoded, what of it is
/// damaged (a truncated JPEG's missing rows: the rows that decode are still given). Empty
/// when the decode was clean or none was tried.
QString CGImageSourceCopyDecodeProblemAtIndex(const CGImageSourceRef& source, std::size_t index);
/// Why the image at the index will not be decoded at any scale, as its header alone tells: the
/// size it declares is over the decoding budget (the message names the size). Empty when
/// nothing in the header stands in the way, for RAW files (their developer checks its own
/// sizes) and for an unusable source (its status says why).
QString CGImageSourceCopyDecodeRefusalAtIndex(const CGImageSourceRef& source, std::size_t index);
/// The image's properties; an empty dictionary on failure.
QVariantMap CGImageSourceCopyPropertiesAtIndex(const CGImageSourceRef& source, std::size_t index,
                                               const QVariantMap& options = {});
/// Container properties: "FileSize" and, where known, "{…}" format dictionaries.
QVariantMap CGImageSourceCopyProperties(const CGImageSourceRef& source, const QVariantMap& options = {});

/// A thumbnail. Without "…FromImageIfAbsent" or "…Always" only an embedded thumbnail (EXIF
/// thumbnail, RAW preview) is given, scaled down to the maximum pixel size when larger; with
/// "IfAbsent" the full image is used when there is no embedded one or it is smaller than the
/// maximum asked for; with "Always" the full image is always used. "WithTransform" applies the
/// orientation, so the result is upright. nullptr when none can be made.
CGImageRef CGImageSourceCreateThumbnailAtIndex(const CGImageSourceRef& source, std::size_t index,
                                               const QVariantMap& options = {});

/// Auxiliary data of the type (disparity or depth) as the keys above describe, converted from
/// whichever of the two the file holds; an empty dictionary when there is none.
QVariantMap CGImageSourceCopyAuxiliaryDataInfoAtIndex(const CGImageSourceRef& source, std::size_t index,
                                                      const QString& auxiliaryImageDataType);
