/*
 * Turns file URLs into display images, thumbnails, metadata and decode reports, mainly through the
 * image source. When the source gives no usable picture or no properties, the still-image and
 * metadata functions ask an installable reader for an embedded JPEG and pass that through the same
 * image source code. The reader is shared state behind a mutex; with none installed the fallback
 * fails and the first result stands. Metadata is also cached by path.
 */
#include "LumoraExtension/foundation/DisplayImages.h"

#include "LumoraExtension/foundation/ImageFunctions.h"
#include "LumoraExtension/foundation/LockedDictionary.h"
#include "platform/avfoundation/AVAssetImageGenerator.h"
#include "platform/imageio/CGImageSource.h"

#include <mutex>

namespace {
std::mutex readerLock;
FallbackRAWThumbnailReader& fallbackReader()
{
    static FallbackRAWThumbnailReader reader;
    return reader;
}

/// The installed reader, run on "Utilities" so that one file is read at a time.
bool readFallbackThumbnail(const QString& path, QByteArray* jpeg, QVariantMap* metadata, int* orientation)
{
    FallbackRAWThumbnailReader reader;
    {
        // The reader is copied under the lock and run outside it, so a slow file does not block
        // setFallbackRAWThumbnailReader. A reader replaced meanwhile still finishes the call it
        // began.
        std::lock_guard<std::mutex> guard(readerLock);
        reader = fallbackReader();
    }
    if (!reader)
        return false;
    static const dispatch_queue_t queue = dispatch_queue_create(QStringLiteral("Utilities"));
    bool ok = false;
    // dispatch_sync waits for the block, which is why it can capture locals by reference. A reader
    // must not come back into this function, because waiting on the serial queue from its own
    // block would deadlock.
    dispatch_sync(queue, [&] { ok = reader(path, jpeg, metadata, orientation); });
    return ok;
}

const QVariantMap kNoCaching { { kCGImageSourceShouldCache, false } };

/// A RAW file's thumbnail through the installed reader, for files the image source cannot read;
/// `image` (what the source gave) when that fails too.
NSCGImagePtr fallbackThumbnailImageForURL(const QUrl& url, double maxPixelSize, bool shortSide, const NSCGImagePtr& image);
} // namespace

void setFallbackRAWThumbnailReader(FallbackRAWThumbnailReader reader)
{
    std::lock_guard<std::mutex> guard(readerLock);
    fallbackReader() = std::move(reader);
}

NSCGImagePtr imageForURLForDisplay(
    const QUrl& url, bool fullImage, CGSize* sizeOut, double maxPixelSize, double targetWidth, double targetHeight)
{
    NSCGImagePtr image = imageForImageSourceForDisplay(CGImageSourceCreateWithURL(url), fullImage, sizeOut,
        maxPixelSize > 0, 1, maxPixelSize, targetWidth, targetHeight);
    if (image && image->cgImage())
        return image;
    QByteArray jpeg;
    int orientation = 1;
    if (readFallbackThumbnail(url.toLocalFile(), &jpeg, nullptr, &orientation)) {
        if (auto fromThumbnail = imageForImageSourceForDisplay(CGImageSourceCreateWithData(jpeg), fullImage, sizeOut,
                true, orientation, maxPixelSize, targetWidth, targetHeight))
            return fromThumbnail;
    }
    // This may be null or hold no bitmap, so callers need to test both.
    return image;
}

NSCGImagePtr imageForVideoURLForDisplay(const QUrl& url, CGSize* sizeOut)
{
    AVAssetImageGenerator generator(AVAsset::assetWithURL(url));
    // Applies the track's rotation, so a clip recorded in portrait comes out upright. The frame is
    // the one at time zero, and sizeOut is left untouched when no frame can be made.
    generator.setAppliesPreferredTrackTransform(true);
    const CGImageRef frame = generator.copyCGImageAtTime(kCMTimeZero, nullptr, nullptr);
    if (frame && sizeOut)
        *sizeOut = CGSizeMake(CGImageGetWidth(frame), CGImageGetHeight(frame));
    return NSCGImage::imageWithCGImage(frame);
}

NSCGImagePtr thumbnailImageForURL(const QUrl& url, double maxPixelSize, bool shortSide)
{
    NSCGImagePtr image = thumbnailImageForImageSource(CGImageSourceCreateWithURL(url, kNoCaching), maxPixelSize, shortSide);
    if (image && image->cgImage())
        return image;
    return fallbackThumbnailImageForURL(url, maxPixelSize, shortSide, image);
}

// Gives the thumbnail and, when a bigger decode is needed anyway, a larger image from the same
// source. The larger pointer must not be null; it is cleared first and stays null when the
// embedded thumbnail is big enough or the larger image fails.
NSCGImagePtr thumbnailImageForURL(const QUrl& url, double maxPixelSize, double largerPixelSize, NSCGImagePtr* larger)
{
    larger->reset();
    const CGImageSourceRef source = CGImageSourceCreateWithURL(
        url, {{kCGImageSourceShouldCache, false}, {kCGImageSourceShouldKeepThumbnailDecode, true}});
    // The embedded thumbnail alone, when there is one: cheap, since only it is decoded.
    const CGImageRef embedded = CGImageSourceCreateThumbnailAtIndex(source, 0,
        {{kCGImageSourceThumbnailMaxPixelSize, maxPixelSize}, {kCGImageSourceCreateThumbnailWithTransform, true}});
    // With maxPixelSize 256, an embedded thumbnail of 160 by 120 falls short and the larger image
    // is made, while one of 256 by 171 covers the request and larger stays empty.
    const bool embeddedCovers
        = embedded && double(std::max(CGImageGetWidth(embedded), CGImageGetHeight(embedded))) >= maxPixelSize;
    if (!embeddedCovers && source) {
        NSCGImagePtr big = thumbnailImageForImageSource(source, largerPixelSize, false);
        if (big && big->cgImage())
            *larger = big;
    }
    NSCGImagePtr image = thumbnailImageForImageSource(source, maxPixelSize, false);
    if (image && image->cgImage())
        return image;
    // The source gave no thumbnail, so a larger image from it is dropped too; the caller never
    // gets it beside a picture from the fallback reader.
    larger->reset();
    return fallbackThumbnailImageForURL(url, maxPixelSize, false, image);
}

namespace {
NSCGImagePtr fallbackThumbnailImageForURL(const QUrl& url, double maxPixelSize, bool shortSide, const NSCGImagePtr& image)
{
    QByteArray jpeg;
    int orientation = 1;
    if (readFallbackThumbnail(url.toLocalFile(), &jpeg, nullptr, &orientation)) {
        const NSCGImagePtr embedded
            = thumbnailImageForImageSource(CGImageSourceCreateWithData(jpeg), maxPixelSize, shortSide);
        // The rotation is applied after scaling, so only the small image has to be turned.
        // Orientation 1 means upright and needs no new image.
        if (embedded && embedded->cgImage())
            return NSCGImage::imageWithCGImage(
                orientation != 1 ? newRotatedImage(embedded->cgImage(), orientation) : embedded->cgImage());
    }
    return image;
}
} // namespace

// Returns a description of decode damage in a JPEG, or an empty string when there is nothing to
// report. Other file types and sources that are not complete also give an empty string, so empty
// does not prove that the file is sound.
QString decodeDamageForURL(const QUrl& url, bool refusals)
{
    const CGImageSourceRef source = CGImageSourceCreateWithURL(url, kNoCaching);
    if (!source || CGImageSourceGetStatus(source) != kCGImageStatusComplete
        || CGImageSourceGetType(source) != QLatin1String("public.jpeg"))
        return {};
    // A header declaring more than can be decoded is said from the header, before any decode.
    if (const QString refusal = CGImageSourceCopyDecodeRefusalAtIndex(source, 0); !refusal.isEmpty())
        return refusals ? refusal : QString();
    // An eighth of each side: the decoder still reads every scan, so it still meets the damage.
    if (!CGImageSourceCreateImageAtIndex(source, 0, {{kCGImageSourceSubsampleFactor, 8}, {kCGImageSourceShouldCache, false}}))
        return {};
    return CGImageSourceCopyDecodeProblemAtIndex(source, 0);
}

QVariantMap metadataPropertiesForURL(const QUrl& url)
{
    const QString path = url.toLocalFile();
    if (path.isEmpty())
        return {};
    // The cache is keyed by the local path and consulted before the file is opened. Empty results
    // are not stored below, so a file that could not be read is tried again at the next call.
    if (const auto cached = sharedMetadataDictionary().objectForKey(path))
        return *cached;
    QVariantMap properties
        = CGImageSourceCopyPropertiesAtIndex(CGImageSourceCreateWithURL(url, kNoCaching), 0, kNoCaching);
    if (properties.isEmpty()) {
        QByteArray jpeg;
        QVariantMap extra;
        int orientation = 1;
        if (readFallbackThumbnail(path, &jpeg, &extra, &orientation)) {
            properties = CGImageSourceCopyPropertiesAtIndex(CGImageSourceCreateWithData(jpeg), 0);
            // The reader's values go in last and replace those of the JPEG under the same key,
            // since the JPEG is only an embedded preview.
            for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
                properties.insert(it.key(), it.value());
            // Removed after the merge, so neither the preview's bit depth nor one given by the
            // reader is reported as the file's own.
            properties.remove(QStringLiteral("Depth"));
        }
    }
    if (!properties.isEmpty())
        sharedMetadataDictionary().setObject(properties, path);
    return properties;
}
