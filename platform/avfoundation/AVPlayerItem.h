#pragma once

#include "platform/avfoundation/AVAsset.h"
#include "platform/foundation/NSKeyValueObserving.h"

class AVPlayer;

enum AVPlayerItemStatus : int {
    AVPlayerItemStatusUnknown = 0,
    AVPlayerItemStatusReadyToPlay = 1,
    AVPlayerItemStatusFailed = 2,
};

/// The playing state of one asset. It stays unknown until a player loads it; then it becomes
/// ready or failed (with an error). Observable keys: "status" (int), "duration" (seconds).
/// Used on the thread of its player.
class AVPlayerItem : public NSObject, public NSKeyValueObservable {
    LM_OBJECT(AVPlayerItem)

public:
    explicit AVPlayerItem(AVAssetPtr asset);
    static std::shared_ptr<AVPlayerItem> playerItemWithAsset(const AVAssetPtr& asset);
    static std::shared_ptr<AVPlayerItem> playerItemWithURL(const QUrl& url);

    const AVAssetPtr& asset() const { return m_asset; }
    AVPlayerItemStatus status() const { return m_status; }
    /// Why the item failed; null otherwise.
    const NSError& error() const { return m_error; }
    /// kCMTimeIndefinite until ready.
    CMTime duration() const { return m_duration; }
    /// The upright size of the video frames; zero until ready or without video.
    CGSize presentationSize() const { return m_presentationSize; }
    /// The playing position: its player's, zero without one.
    CMTime currentTime() const;

    QVariant valueForKey(const QString& key) const override;

private:
    friend class AVPlayer;
    void becomeReady(CMTime duration, CGSize presentationSize);
    /// Sound-only files may learn their duration after they are ready.
    void updateDuration(CMTime duration);
    void fail(const NSError& error);

    AVAssetPtr m_asset;
    AVPlayerItemStatus m_status = AVPlayerItemStatusUnknown;
    NSError m_error;
    CMTime m_duration = kCMTimeIndefinite;
    CGSize m_presentationSize = CGSizeZero;
    std::weak_ptr<AVPlayer> m_player;
};

using AVPlayerItemPtr = std::shared_ptr<AVPlayerItem>;
