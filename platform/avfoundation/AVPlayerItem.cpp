/*
 * Keeps the playing state of one asset and announces changes under the keys "status" and
 * "duration". Its player drives it through the private methods: becomeReady or fail moves the
 * status on from unknown, and updateDuration can then correct the duration. Stored fields are set
 * before the notification, so an observer reads the new values. The position is not stored here
 * but asked of the player.
 */
#include "platform/avfoundation/AVPlayerItem.h"

#include "platform/avfoundation/AVPlayer.h"

AVPlayerItem::AVPlayerItem(AVAssetPtr asset)
    : m_asset(std::move(asset))
{
}

std::shared_ptr<AVPlayerItem> AVPlayerItem::playerItemWithAsset(const AVAssetPtr& asset)
{
    return std::make_shared<AVPlayerItem>(asset);
}

std::shared_ptr<AVPlayerItem> AVPlayerItem::playerItemWithURL(const QUrl& url)
{
    return std::make_shared<AVPlayerItem>(AVAsset::assetWithURL(url));
}

CMTime AVPlayerItem::currentTime() const
{
    // AVPlayer owns its item through a shared pointer, so the way back is weak; a strong one would
    // keep both alive for ever.
    const std::shared_ptr<AVPlayer> player = m_player.lock();
    return player ? player->currentTime() : kCMTimeZero;
}

QVariant AVPlayerItem::valueForKey(const QString& key) const
{
    if (key == QLatin1String("status"))
        return int(m_status);
    if (key == QLatin1String("duration"))
        return CMTimeGetSeconds(m_duration);
    return {};
}

void AVPlayerItem::becomeReady(CMTime duration, CGSize presentationSize)
{
    // Ready is reached once, from unknown; a late call after a failure changes nothing.
    if (m_status != AVPlayerItemStatusUnknown)
        return;
    const QVariant oldDuration = valueForKey(QStringLiteral("duration"));
    m_duration = duration;
    m_presentationSize = presentationSize;
    // Duration and size are in place before the status is announced, so an observer waiting for
    // ready can read both.
    didChangeValueForKey(QStringLiteral("duration"), oldDuration);
    m_status = AVPlayerItemStatusReadyToPlay;
    didChangeValueForKey(QStringLiteral("status"), int(AVPlayerItemStatusUnknown));
}

void AVPlayerItem::updateDuration(CMTime duration)
{
    // The comparison is by value across timescales: 2000/1000 replacing 2/1 notifies nobody.
    if (m_status != AVPlayerItemStatusReadyToPlay || CMTimeCompare(duration, m_duration) == 0)
        return;
    const QVariant old = valueForKey(QStringLiteral("duration"));
    m_duration = duration;
    didChangeValueForKey(QStringLiteral("duration"), old);
}

void AVPlayerItem::fail(const NSError& error)
{
    // Failure is final, but a ready item can still fail, so the old status may be either of the
    // other two.
    if (m_status == AVPlayerItemStatusFailed)
        return;
    const int old = m_status;
    m_error = error;
    m_status = AVPlayerItemStatusFailed;
    didChangeValueForKey(QStringLiteral("status"), old);
}
