#include "platform/avfoundation/AVAsset.h"

#include "platform/avfoundation/AVMediaLoader.h"

AVAssetTrack::AVAssetTrack(int trackID, QString mediaType, CGSize naturalSize, CGAffineTransform preferredTransform)
    : m_trackID(trackID)
    , m_mediaType(std::move(mediaType))
    , m_naturalSize(naturalSize)
    , m_preferredTransform(preferredTransform)
{
}

CGAffineTransform AVAssetTrack::transformForRotation(int degrees, CGSize size)
{
    const CGFloat w = size.width;
    const CGFloat h = size.height;
    switch (((degrees % 360) + 360) % 360) {
    case 90:
        return { 0, 1, -1, 0, h, 0 };
    case 180:
        return { -1, 0, 0, -1, w, h };
    case 270:
        return { 0, -1, 1, 0, 0, w };
    default:
        return CGAffineTransformIdentity;
    }
}

AVAsset::AVAsset(QUrl url)
    : m_url(std::move(url))
{
}

std::shared_ptr<AVAsset> AVAsset::assetWithURL(const QUrl& url)
{
    return std::make_shared<AVAsset>(url);
}

AVAsset::Loaded AVAsset::fromResult(const AVMediaLoadResult& result)
{
    Loaded loaded;
    loaded.error = result.error;
    if (result.error)
        return loaded;
    loaded.duration = CMTimeMake(result.durationUs / 1000, 1000);
    int nextID = 1;
    if (result.hasVideo) {
        const CGSize size { CGFloat(result.naturalSize.width()), CGFloat(result.naturalSize.height()) };
        loaded.tracks.append(std::make_shared<AVAssetTrack>(
            nextID++, AVMediaTypeVideo, size, AVAssetTrack::transformForRotation(result.rotation, size)));
    }
    if (result.hasAudio)
        loaded.tracks.append(
            std::make_shared<AVAssetTrack>(nextID++, AVMediaTypeAudio, CGSizeZero, CGAffineTransformIdentity));
    return loaded;
}

const AVAsset::Loaded& AVAsset::loaded() const
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_isLoaded)
            return m_loaded;
    }
    // Loaded outside the lock: a second caller may load too, and the first answer stays.
    const Loaded fresh = fromResult(AVLoadMedia(m_url, false, 0));
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_isLoaded) {
        m_loaded = fresh;
        m_isLoaded = true;
    }
    return m_loaded;
}

void AVAsset::adoptLoadResult(const AVMediaLoadResult& result) const
{
    // A frame request that failed after the media loaded still answers the properties.
    AVMediaLoadResult properties = result;
    if (result.durationUs >= 0)
        properties.error = {};
    const Loaded fresh = fromResult(properties);
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_isLoaded) {
        m_loaded = fresh;
        m_isLoaded = true;
    }
}

CMTime AVAsset::duration() const
{
    return loaded().duration;
}

QList<AVAssetTrackPtr> AVAsset::tracks() const
{
    return loaded().tracks;
}

QList<AVAssetTrackPtr> AVAsset::tracksWithMediaType(const QString& mediaType) const
{
    QList<AVAssetTrackPtr> matching;
    for (const AVAssetTrackPtr& track : loaded().tracks)
        if (track->mediaType() == mediaType)
            matching.append(track);
    return matching;
}

bool AVAsset::isPlayable() const
{
    return !loaded().error;
}

NSError AVAsset::loadError() const
{
    return loaded().error;
}

QString AVAsset::description() const
{
    return QStringLiteral("<AVAsset: %1, URL = %2>")
        .arg(QStringLiteral("0x%1").arg(quintptr(this), 0, 16), m_url.toString());
}
