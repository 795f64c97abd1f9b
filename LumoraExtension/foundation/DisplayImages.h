#pragma once

#include "LumoraExtension/foundation/NSCGImage.h"
#include "platform/graphics/CGGeometry.h"

#include <QUrl>
#include <QVariantMap>
#include <functional>

/// File-level display images, thumbnails and image properties. Safe on any thread.

/// The embedded thumbnail of a RAW file the platform cannot decode: JPEG bytes, the
/// extractor's metadata and the orientation to apply; false when there is none. The RAW
/// layer installs one only when its fallback decoder may run (it is switched off).
using FallbackRAWThumbnailReader
    = std::function<bool(const QString& path, QByteArray* jpeg, QVariantMap* metadata, int* orientation)>;
void setFallbackRAWThumbnailReader(FallbackRAWThumbnailReader reader);

/// A display image of the file (see imageForImageSourceForDisplay), from the image itself
/// when `maxPixelSize` > 0. Null only when the file cannot be opened at all.
NSCGImagePtr imageForURLForDisplay(
    const QUrl& url, bool fullImage, CGSize* sizeOut, double maxPixelSize, double targetWidth, double targetHeight);
/// The movie's first frame, upright (the track's preferred transform applied), with its size
/// through `sizeOut`; an image value without an image, the size left untouched, when no
/// frame can be made. Blocks for at most the media load time-out.
NSCGImagePtr imageForVideoURLForDisplay(const QUrl& url, CGSize* sizeOut);
/// An upright thumbnail of the file, the source opened with caching off.
NSCGImagePtr thumbnailImageForURL(const QUrl& url, double maxPixelSize, bool shortSide);
/// thumbnailImageForURL fitted to `maxPixelSize`; when no embedded thumbnail covers that size,
/// so the picture itself must be decoded, the same decode also gives `*larger`, fitted to
/// `largerPixelSize`. Otherwise `*larger` is left empty.
NSCGImagePtr thumbnailImageForURL(const QUrl& url, double maxPixelSize, double largerPixelSize, NSCGImagePtr* larger);
/// What of a JPEG's picture does not come through, in the decoder's words, as a decode at an
/// eighth of its size finds (cheap: the decoder scales); or the header's refusal of a size
/// beyond the decoding budget. Empty for a whole picture, for other formats and for a file
/// that is no picture (it says so elsewhere). Without `refusals`, only what a decode finds:
/// a file refused from its header is left to whoever opens it to say. Decodes: keep it off
/// the main thread.
QString decodeDamageForURL(const QUrl& url, bool refusals = true);
/// The properties of the file's first image, read once per path for the whole run; an
/// empty map (and nothing cached) when they cannot be read.
QVariantMap metadataPropertiesForURL(const QUrl& url);
