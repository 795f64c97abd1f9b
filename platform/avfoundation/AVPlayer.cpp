/*
 * Plays one item at a time through a Qt media player and reports its rate, readiness, failure and
 * passing time. Setting an item starts a load that ends in itemLoaded(), itemFailed() or the load
 * limit; a rate or seek requested meanwhile is stored and applied by itemLoaded(). Rate changes go
 * through changeRate(), except at the end of the media, where reachedEnd() must leave the pipeline
 * alone. Work queued for later checks a shared alive flag, a generation number or the current item
 * before it acts, since the player or item may have changed by then.
 */
#include "platform/avfoundation/AVPlayer.h"

#include "platform/avfoundation/AVMediaLoader.h"

#include <QAudioOutput>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QTimer>
#include <QVideoSink>
#include <cmath>

namespace {
/// How often a playing player looks at its position for its time observers.
constexpr int kPollMilliseconds = 20;
} // namespace

struct AVPlayer::Backend {
    QObject context; // owns the connections: they end with the backend
    QMediaPlayer player;
    QVideoSink sink;
    std::unique_ptr<QAudioOutput> audio;
    QTimer poll;
    QTimer loadLimit; // a pipeline may never answer for a damaged file
    bool loaded = false;
    // -1 means no seek is waiting; 0 is a real request for the start.
    std::int64_t pendingSeekMs = -1;
    std::int64_t endedAtMs = -1; // where playing forward stopped at the end, until it moves again
};

// One registration, which is also the token its caller holds. lastIndex counts the whole intervals
// before the last known time: at 1.2 s with an interval of 0.5 s it is 2.
struct AVPlayer::TimeObserver {
    double interval = 1;
    dispatch_queue_t queue;
    std::function<void(CMTime)> block;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    double lastIndex = std::nan("");
};

AVPlayer::AVPlayer()
{
    // Must precede the Backend, whose QMediaPlayer member would otherwise fix the choice of
    // backend.
    AVSelectMediaBackend();
    m_backend = std::make_unique<Backend>();
    Backend& b = *m_backend;
    b.player.setVideoSink(&b.sink);
    // Always an output: without one the pipeline fails sound-only files. With no sound device
    // it plays into nothing (Qt warns that it cannot connect) and keeps time.
    b.audio = std::make_unique<QAudioOutput>();
    b.player.setAudioOutput(b.audio.get());
    b.poll.setInterval(kPollMilliseconds);
    b.loadLimit.setSingleShot(true);
    QObject::connect(&b.loadLimit, &QTimer::timeout, &b.context, [this] {
        if (m_backend->loaded || !m_item)
            return;
        // A copy, because changeRate() notifies observers who may replace m_item; the failure
        // still reaches the item that ran out of time.
        const AVPlayerItemPtr item = m_item;
        m_backend->player.setSource(QUrl());
        changeRate(0.0f);
        item->fail(AVLoadTimeoutError(AVMediaLoadTimeoutMilliseconds()));
    });
    QObject::connect(&b.poll, &QTimer::timeout, &b.context, [this] { pollTimeObservers(); });
    QObject::connect(&b.player, &QMediaPlayer::mediaStatusChanged, &b.context, [this](QMediaPlayer::MediaStatus s) {
        // Qt can report LoadedMedia again, for instance after a stop; the flag lets itemLoaded()
        // run once per item.
        if (s == QMediaPlayer::LoadedMedia && !m_backend->loaded)
            itemLoaded();
        else if (s == QMediaPlayer::InvalidMedia)
            itemFailed();
        else if (s == QMediaPlayer::EndOfMedia)
            reachedEnd();
    });
    QObject::connect(&b.player, &QMediaPlayer::durationChanged, &b.context, [this](qint64 duration) {
        if (m_backend->loaded && m_item && duration > 0)
            m_item->updateDuration(CMTimeMake(duration, 1000));
    });
    QObject::connect(&b.player, &QMediaPlayer::errorOccurred, &b.context,
        [this](QMediaPlayer::Error error, const QString&) {
            if (error != QMediaPlayer::NoError)
                itemFailed();
        });
}

// Clears the alive flags before anything is torn down: observer blocks still queued are then
// skipped, and pending seek handlers report false without touching the player.
AVPlayer::~AVPlayer()
{
    *m_alive = false;
    for (const auto& observer : m_timeObservers)
        *observer->alive = false;
    if (m_item)
        m_item->m_player.reset();
    m_backend->poll.stop();
    m_backend->player.stop();
}

std::shared_ptr<AVPlayer> AVPlayer::playerWithPlayerItem(const AVPlayerItemPtr& item)
{
    // The item is attached after construction because its link back comes from weak_from_this(),
    // which is empty inside a constructor.
    auto player = std::make_shared<AVPlayer>();
    player->replaceCurrentItemWithPlayerItem(item);
    return player;
}

std::shared_ptr<AVPlayer> AVPlayer::playerWithURL(const QUrl& url)
{
    return playerWithPlayerItem(AVPlayerItem::playerItemWithURL(url));
}

void AVPlayer::replaceCurrentItemWithPlayerItem(const AVPlayerItemPtr& item)
{
    if (item == m_item)
        return;
    // Done while the old item is still current, so rate observers hear of the stop before the
    // exchange.
    changeRate(0.0f);
    if (m_item)
        m_item->m_player.reset();
    m_item = item;
    m_backend->loaded = false;
    m_backend->pendingSeekMs = -1;
    m_backend->endedAtMs = -1;
    m_backend->loadLimit.stop();
    // Seek handlers of the previous item that have not run yet now see an outdated number and
    // report false.
    ++m_seekGeneration;
    if (!m_item || !m_item->asset()) {
        m_backend->player.setSource(QUrl());
        return;
    }
    m_item->m_player = std::static_pointer_cast<AVPlayer>(weak_from_this().lock());
    const NSError access = AVFileOpenError(m_item->asset()->URL());
    if (access) {
        // Told later, as a load that fails: observers registered after this call still see it.
        m_backend->player.setSource(QUrl());
        QTimer::singleShot(0, &m_backend->context, [this, item, access] {
            // Another item may have been set before this ran; the old failure must not stop that
            // one.
            if (m_item != item)
                return;
            changeRate(0.0f);
            item->fail(access);
        });
        return;
    }
    // Started before the source is set, so that a load answering from within setSource() finds the
    // timer running and can stop it.
    m_backend->loadLimit.start(AVMediaLoadTimeoutMilliseconds());
    m_backend->player.setSource(m_item->asset()->URL());
}

// Brings the pipeline to the state requested during loading: first the stored seek, then the rate,
// and last the news that the item is ready, so whoever reacts to it finds both already applied.
void AVPlayer::itemLoaded()
{
    Backend& b = *m_backend;
    b.loaded = true;
    b.loadLimit.stop();
    if (!m_item)
        return;
    CGSize size = CGSizeZero;
    if (b.player.hasVideo()) {
        const QSize stored = b.player.metaData().value(QMediaMetaData::Resolution).toSize();
        size = CGSize { CGFloat(stored.width()), CGFloat(stored.height()) };
        // Only quarter turns exchange the sides: 90 and 270 both leave 90, so 1920x1080 becomes
        // 1080x1920, while 180 leaves 0.
        if (AVRotationFromPlayer(b.player) % 180 == 90)
            std::swap(size.width, size.height);
    }
    if (b.pendingSeekMs >= 0) {
        b.player.setPosition(b.pendingSeekMs);
        b.pendingSeekMs = -1;
    }
    // Paused, the pipeline prerolls: layers show the first frame before anyone plays.
    applyRate();
    const AVPlayerItemPtr item = m_item;
    item->becomeReady(CMTimeMake(b.player.duration(), 1000), size);
}

void AVPlayer::itemFailed()
{
    if (!m_item)
        return;
    const AVPlayerItemPtr item = m_item;
    m_backend->loadLimit.stop();
    changeRate(0.0f);
    item->fail(AVErrorFromPlayer(m_backend->player));
}

void AVPlayer::reachedEnd()
{
    // The pipeline has stopped by itself; pausing it again could move it off the end.
    if (m_rate == 0.0f)
        return;
    // The end is exactly the duration, as a view comparing the two to restart expects.
    if (m_rate > 0)
        m_backend->endedAtMs = m_backend->player.duration();
    // The end position is pinned before this point, so a rate observer reading currentTime() gets
    // the full duration. Playing backwards pins nothing.
    const double old = m_rate;
    m_rate = 0.0f;
    updatePolling();
    didChangeValueForKey(QStringLiteral("rate"), old);
    tickAll();
}

// Passes m_rate on to the pipeline. Before loading it does nothing; the rate stays stored and
// itemLoaded() calls again.
void AVPlayer::applyRate()
{
    Backend& b = *m_backend;
    if (!b.loaded || !m_item || m_item->status() == AVPlayerItemStatusFailed)
        return;
    if (m_rate == 0.0f) {
        if (b.endedAtMs < 0)
            b.player.pause();
        return;
    }
    // Playing on releases the pinned end, or currentTime() would stay at the duration.
    b.endedAtMs = -1;
    if (b.player.playbackRate() != m_rate)
        b.player.setPlaybackRate(m_rate);
    b.player.play();
}

// NaN has to be stopped here: it equals nothing, so it would pass changeRate()'s test for an
// unchanged rate.
void AVPlayer::setRate(float rate)
{
    if (!std::isfinite(rate))
        return;
    changeRate(rate);
}

// Stores the new rate before telling anyone, so an observer that sets the same rate again returns
// at the first test instead of recursing.
void AVPlayer::changeRate(float rate)
{
    if (rate == m_rate)
        return;
    const double old = m_rate;
    m_rate = rate;
    applyRate();
    updatePolling();
    didChangeValueForKey(QStringLiteral("rate"), old);
    tickAll();
}

CMTime AVPlayer::currentTime() const
{
    if (!m_backend->loaded)
        return kCMTimeZero;
    if (m_backend->endedAtMs >= 0)
        return CMTimeMake(m_backend->endedAtMs, 1000);
    return CMTimeMake(m_backend->player.position(), 1000);
}

void AVPlayer::seekToTime(CMTime time)
{
    seekToTime(time, kCMTimePositiveInfinity, kCMTimePositiveInfinity, {});
}

// The tolerances are ignored. The handler runs later on the main queue, and true means that the
// seek was accepted and not overtaken, not that the new frame is showing.
void AVPlayer::seekToTime(
    CMTime time, CMTime, CMTime, std::function<void(bool finished)> completionHandler)
{
    // Counted even for a seek refused below. After two quick seeks, the first handler compares 1
    // with 2 and reports false.
    const std::uint64_t generation = ++m_seekGeneration;
    auto complete = [this, alive = m_alive, generation, completionHandler](bool done) {
        if (!completionHandler)
            return;
        dispatch_async(dispatch_get_main_queue(), [this, alive, generation, done, completionHandler] {
            // The order matters: alive is tested before m_seekGeneration, which must not be read
            // once the player is gone.
            completionHandler(done && *alive && generation == m_seekGeneration);
        });
    };
    if (!m_item || !CMTIME_IS_NUMERIC(time) || m_item->status() == AVPlayerItemStatusFailed) {
        complete(false);
        return;
    }
    Backend& b = *m_backend;
    auto ms = std::int64_t(std::llround(CMTimeGetSeconds(time) * 1000.0));
    ms = std::max<std::int64_t>(0, ms);
    if (!b.loaded) {
        // Overwrites an earlier stored seek, so the last one before loading wins.
        b.pendingSeekMs = ms;
        complete(true);
        return;
    }
    // In a 10 s movie a seek to 12 s lands on 10000 ms.
    ms = std::min<std::int64_t>(ms, b.player.duration());
    b.endedAtMs = -1;
    b.player.setPosition(ms);
    complete(true);
    tickAll();
}

AVTimeObserverToken AVPlayer::addPeriodicTimeObserverForInterval(
    CMTime interval, const dispatch_queue_t& queue, std::function<void(CMTime time)> block)
{
    const double seconds = CMTimeGetSeconds(interval);
    // Written as a negation so that NaN is refused along with zero and negative intervals.
    if (!CMTIME_IS_NUMERIC(interval) || !(seconds > 0) || !block)
        return nullptr;
    auto observer = std::make_shared<TimeObserver>();
    observer->interval = seconds;
    observer->queue = queue ? queue : dispatch_get_main_queue();
    observer->block = std::move(block);
    // Starts in the current interval, so the first poll does not fire at once: added at 1.2 s with
    // 0.5 s steps, normal playback first reports on reaching 1.5 s.
    observer->lastIndex = std::floor(CMTimeGetSeconds(currentTime()) / seconds);
    m_timeObservers.push_back(observer);
    updatePolling();
    return observer;
}

// Compares by identity; a null or already removed token changes nothing. Clearing the flag also
// silences deliveries that are still queued.
void AVPlayer::removeTimeObserver(const AVTimeObserverToken& token)
{
    auto it = std::find_if(m_timeObservers.begin(), m_timeObservers.end(),
        [&](const std::shared_ptr<TimeObserver>& o) { return o == token; });
    if (it == m_timeObservers.end())
        return;
    *(*it)->alive = false;
    m_timeObservers.erase(it);
    updatePolling();
}

namespace {
// Checks the flag when the block runs, not when it is queued. Queuing also lets a block remove
// observers without disturbing the loop that is walking the list.
void deliver(const std::shared_ptr<bool>& alive, const dispatch_queue_t& queue,
    const std::function<void(CMTime)>& block, CMTime time)
{
    dispatch_async(queue, [alive, block, time] {
        if (*alive)
            block(time);
    });
}
} // namespace

// Reports a jump or rate change to every observer whatever its interval, and moves lastIndex along
// so the next poll does not report the same interval twice.
void AVPlayer::tickAll()
{
    if (m_timeObservers.empty())
        return;
    const CMTime now = currentTime();
    for (const auto& observer : m_timeObservers) {
        observer->lastIndex = std::floor(CMTimeGetSeconds(now) / observer->interval);
        deliver(observer->alive, observer->queue, observer->block, now);
    }
}

void AVPlayer::pollTimeObservers()
{
    const CMTime now = currentTime();
    const double seconds = CMTimeGetSeconds(now);
    for (const auto& observer : m_timeObservers) {
        // Any change of index counts, so playing backwards reports too. A leap from 0.9 s to 3.1 s
        // with 1 s steps gives one call, not three.
        const double index = std::floor(seconds / observer->interval);
        if (index == observer->lastIndex)
            continue;
        observer->lastIndex = index;
        deliver(observer->alive, observer->queue, observer->block, now);
    }
}

void AVPlayer::updatePolling()
{
    const bool wanted = m_rate != 0.0f && !m_timeObservers.empty();
    // Starting an active QTimer would restart its wait, hence the check.
    if (wanted && !m_backend->poll.isActive())
        m_backend->poll.start();
    else if (!wanted)
        m_backend->poll.stop();
}

// The sink belongs to the backend, so the pointer is good only while the player lives.
QVideoSink* AVPlayer::videoSink() const
{
    return &m_backend->sink;
}

// Answers the key that rate changes are announced under, as a double like the old value sent
// there; other keys give an invalid QVariant.
QVariant AVPlayer::valueForKey(const QString& key) const
{
    if (key == QLatin1String("rate"))
        return double(m_rate);
    return {};
}
