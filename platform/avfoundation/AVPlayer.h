#pragma once

#include "platform/avfoundation/AVPlayerItem.h"
#include "platform/dispatch/Dispatch.h"

#include <functional>
#include <memory>

class QVideoSink;

/// A periodic time observer's registration; null never names one.
using AVTimeObserverToken = std::shared_ptr<void>;

/// Plays one item through Qt Multimedia (GStreamer). Made and used on a thread with a Qt
/// event loop, normally the main thread. Observable key: "rate" (double).
///
/// The rate is what was asked for: 0 paused, 1 playing, 1.5 fast, −1 backwards (the
/// pipeline plays backwards itself). It returns to 0 at either end of the media. A rate set
/// before the item is ready takes effect when it is. Without a sound device the audio is not
/// played and the item still becomes ready.
class AVPlayer : public NSObject, public NSKeyValueObservable {
    LM_OBJECT(AVPlayer)

public:
    AVPlayer();
    ~AVPlayer() override;
    static std::shared_ptr<AVPlayer> playerWithPlayerItem(const AVPlayerItemPtr& item);
    static std::shared_ptr<AVPlayer> playerWithURL(const QUrl& url);

    const AVPlayerItemPtr& currentItem() const { return m_item; }
    /// Starts loading the item (nullptr empties the player); the rate returns to 0.
    void replaceCurrentItemWithPlayerItem(const AVPlayerItemPtr& item);

    float rate() const { return m_rate; }
    void setRate(float rate);
    void play() { setRate(1.0f); }
    void pause() { setRate(0.0f); }

    /// The playing position in milliseconds (timescale 1000); zero before the item is ready.
    CMTime currentTime() const;
    void seekToTime(CMTime time);
    /// Moves to `time`, clamped into the item. Seeks here are always exact, so the tolerances
    /// only bound what a caller accepts. The completion runs on the main queue with true, or
    /// with false when a later seek replaced this one or the item never became ready.
    void seekToTime(CMTime time, CMTime toleranceBefore, CMTime toleranceAfter,
        std::function<void(bool finished)> completionHandler);

    /// Calls the block on the queue (the main queue when nullptr) each time playing crosses a
    /// multiple of `interval` of media time, and whenever the time jumps (a seek) or the rate
    /// changes. Invalid or non-positive intervals register nothing and answer null.
    AVTimeObserverToken addPeriodicTimeObserverForInterval(
        CMTime interval, const dispatch_queue_t& queue, std::function<void(CMTime time)> block);
    /// Blocks already queued for a removed observer do not run.
    void removeTimeObserver(const AVTimeObserverToken& observer);

    /// Where the frames arrive, for player layers.
    QVideoSink* videoSink() const;

    QVariant valueForKey(const QString& key) const override;

private:
    struct Backend;
    struct TimeObserver;
    void itemLoaded();
    void itemFailed();
    void reachedEnd();
    void applyRate();
    void changeRate(float rate);
    void tickAll();
    void pollTimeObservers();
    void updatePolling();

    std::unique_ptr<Backend> m_backend;
    AVPlayerItemPtr m_item;
    float m_rate = 0.0f;
    std::uint64_t m_seekGeneration = 0;
    std::vector<std::shared_ptr<TimeObserver>> m_timeObservers;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

using AVPlayerPtr = std::shared_ptr<AVPlayer>;
