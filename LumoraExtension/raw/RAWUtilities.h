#pragma once

#include "LumoraExtension/foundation/NSCGImage.h"
#include "platform/coreimage/CIContext.h"
#include "platform/coreimage/CIFilter.h"
#include "platform/coreimage/CIImage.h"

#include <QByteArray>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <memory>

class PHAsset;

inline const QString kPersistentThumbnailForAssetChanged = QStringLiteral("Persistent Thumbnail For Asset Changed");

/// Where a RAW preview of a Photos asset is kept: the persistent thumbnail cache of the
/// library layer installs itself here (the RAW layer may not link it), storing the preview
/// as slot 0, the metadata, and the scaled "1024", "512" and "256" thumbnails.
using RAWPreviewStore
    = std::function<void(const NSCGImagePtr& preview, const QVariantMap& metadata, const std::shared_ptr<PHAsset>& asset)>;

/// The front door from image bytes or files to Core Image: RAW filters, their output images
/// and previews. Class operations only; any thread may call.
class RAWUtilities {
public:
    /// NO without a filter; for a camera RAW type, YES when the filter offers a decoder
    /// version; YES for every other type, or none.
    static bool rawFilterIsValid(const CIFilterPtr& filter, const QString& uti);
    /// The platform filter from the bytes with the type as a hint (an empty type gives no
    /// hint). It is returned even when not valid: the fallback decoder is switched off.
    static CIFilterPtr rawFilterWithImageData(const QByteArray& data, const QString& uti);
    static CIFilterPtr rawFilterWithURL(const QUrl& url);
    /// The filter's output image; `metadata` (required) receives its properties (empty
    /// without an image).
    static CIImagePtr ciImageWithFullSizeData(const QByteArray& data, const QString& uti, QVariantMap* metadata);
    static CIImagePtr ciImageWithURL(const QUrl& url, QVariantMap* metadata);
    /// A preview: the platform filter's output image; `metadata` gets its properties (empty
    /// when it has none), `usedExtendedRAW` (may be null) whether the fallback was used.
    static CIImagePtr ciPreviewImageWithFullSizeData(
        const QByteArray& data, const QString& uti, QVariantMap* metadata, bool* usedExtendedRAW);
    /// Renders the image and hands it to the installed preview store; one second later posts
    /// "Persistent Thumbnail For Asset Changed" with the asset as object. Nothing for no
    /// image or an image that renders to nothing; the context's caches are cleared either way.
    static void saveImageToPersistentCache(const CIImagePtr& image, const QVariantMap& metadata,
        const std::shared_ptr<PHAsset>& asset, const CIContextPtr& optionalContext);

    static void setPreviewStore(RAWPreviewStore store);
};
