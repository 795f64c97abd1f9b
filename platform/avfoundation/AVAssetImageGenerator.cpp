/*
 * Makes a still image from a movie by running one blocking media load per request and wrapping the
 * frame it decodes as an sRGB image. What the load learnt is handed to the asset before the asset
 * is asked for its tracks, so that the rotation need not cost a second load. Each failing step
 * returns null, and actualTime then stays invalid because it is reset first.
 */
#include "platform/avfoundation/AVAssetImageGenerator.h"

#include "platform/avfoundation/AVError.h"
#include "platform/avfoundation/AVMediaLoader.h"
#include "platform/graphics/CGColorSpace.h"

#include <QTransform>
#include <cmath>

AVAssetImageGenerator::AVAssetImageGenerator(AVAssetPtr asset)
    : m_asset(std::move(asset))
{
}

std::shared_ptr<AVAssetImageGenerator> AVAssetImageGenerator::assetImageGeneratorWithAsset(const AVAssetPtr& asset)
{
    return std::make_shared<AVAssetImageGenerator>(asset);
}

CGImageRef AVAssetImageGenerator::copyCGImageAtTime(CMTime requestedTime, CMTime* actualTime, NSError* error) const
{
    if (actualTime)
        *actualTime = kCMTimeInvalid;
    if (!m_asset || !CMTIME_IS_NUMERIC(requestedTime)) {
        setError(error,
            NSError(AVFoundationErrorDomain, AVErrorNoImageAtTime,
                { { NSLocalizedDescriptionKey, QStringLiteral("Cannot Open") },
                    { NSLocalizedFailureReasonErrorKey, QStringLiteral("There is no image at that time.") } }));
        return nullptr;
    }
    // Rounded, not cut off: 1001/30000 s is 33366.67 µs and becomes 33367.
    const auto requestedUs = std::int64_t(std::llround(CMTimeGetSeconds(requestedTime) * 1e6));
    const AVMediaLoadResult result = AVLoadMedia(m_asset->URL(), true, requestedUs);
    m_asset->adoptLoadResult(result);
    if (result.error || result.frame.isNull()) {
        setError(error, result.error);
        return nullptr;
    }

    QImage image = result.frame;
    if (m_appliesTransform) {
        const QList<AVAssetTrackPtr> video = m_asset->tracksWithMediaType(AVMediaTypeVideo);
        // The asset keeps its first load, which may have found no video; this load's own rotation
        // then serves instead.
        const CGAffineTransform t = video.isEmpty()
            ? AVAssetTrack::transformForRotation(result.rotation, CGSize { CGFloat(image.width()), CGFloat(image.height()) })
            : video.first()->preferredTransform();
        // Translation only places the turned frame at the origin, which transformed() does itself.
        if (!(t.a == 1 && t.b == 0 && t.c == 0 && t.d == 1))
            image = image.transformed(QTransform(t.a, t.b, t.c, t.d, 0, 0));
    }
    const CGImageRef cgImage = CGImageCreateWithQImage(image, CGColorSpaceCreateWithName(kCGColorSpaceSRGB));
    if (!cgImage) {
        setError(error,
            NSError(AVFoundationErrorDomain, AVErrorDecodeFailed,
                { { NSLocalizedDescriptionKey, QStringLiteral("Cannot Decode") } }));
        return nullptr;
    }
    if (actualTime) {
        // A frame covers its start but not its end: with 40000 to 80000 µs, a request for 50000 is
        // reported as asked, one for 80000 as 40000. With the end unknown (-1), only the exact
        // start counts.
        const bool covers = result.frameStartUs <= requestedUs
            && (result.frameEndUs < 0 ? result.frameStartUs == requestedUs : requestedUs < result.frameEndUs);
        *actualTime = covers ? requestedTime : CMTimeMake(result.frameStartUs, 1000000);
    }
    return cgImage;
}
