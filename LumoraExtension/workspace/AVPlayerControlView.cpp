/*
 * Builds the playback bar in code and keeps its labels and scrubber in step with a player.
 * setupInterfaceForPlayer() moves a once-a-second observer to the new player, and each call of it
 * reaches tick(), which updates the times and the head. The button does not touch the player: it
 * posts a notification, and the owner reports the outcome through setPlaying(). Hovering fades the
 * bar in and out only after showPlayerControl() has been called for the current player.
 */
#include "LumoraExtension/workspace/AVPlayerControlView.h"

#include "LumoraExtension/foundation/FilesAndPlaces.h"
#include "LumoraExtension/foundation/Geometry.h"
#include "LumoraExtension/workspace/ScrubberView.h"
#include "LumoraExtension/workspace/WorkspaceImages.h"
#include "platform/appkit/NSAnimationContext.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSCursor.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSTrackingArea.h"
#include "platform/avfoundation/AVPlayer.h"
#include "platform/foundation/NSNotificationCenter.h"

#include <QColor>
#include <cmath>

void AVPlayerControlView::registerActions(NSActionTable& table)
{
    // The button made in loadFromInterfaceFile() sends this selector to the bar, so the two
    // spellings must stay the same.
    table.action(SEL("playPauseButton:"), &AVPlayerControlView::playPauseButton);
}

AVPlayerControlView::AVPlayerControlView(const NSRect& frame) : NSView(frame) {}

AVPlayerControlView::~AVPlayerControlView()
{
    // The player can outlive the bar and would otherwise keep calling the observer.
    removeTimeObserver();
}

AVPlayerControlView* AVPlayerControlView::loadFromInterfaceFile()
{
    // The bar is returned without a parent, so the caller owns it until it is added to a view.
    auto* bar = new AVPlayerControlView(NSMakeRect(0, 0, 460, 36));
    bar->m_playPauseButton = NSButton::buttonWithImage(workspaceImageNamed(QStringLiteral("avPlay")), bar,
                                                       SEL("playPauseButton:"));
    bar->m_playPauseButton->setFrame(NSMakeRect(8, 6, 24, 24));
    bar->m_playPauseButton->setBordered(false);
    bar->addSubview(bar->m_playPauseButton);
    // Across the 460 points: button 8 to 32, elapsed time 38 to 102, scrubber 106 to 386,
    // remaining time 392 to 456.
    const auto label = [bar](double x) {
        NSTextField* field = NSTextField::labelWithString(QStringLiteral("00:00:00"));
        field->setFrame(NSMakeRect(x, 9, 64, 18));
        field->setTextColor(NSColor::colorWithWhite(0.9, 1));
        bar->addSubview(field);
        return field;
    };
    bar->m_currentTime = label(38);
    bar->m_scrubberView = new ScrubberView(NSMakeRect(106, 8, 280, 20));
    bar->addSubview(bar->m_scrubberView);
    bar->m_remainingTime = label(392);
    // No interface file is really loaded, so the wake-up calls are made by hand, after the
    // subviews are in place.
    bar->m_scrubberView->awakeFromNib();
    bar->awakeFromNib();
    return bar;
}

void AVPlayerControlView::awakeFromNib()
{
    setWantsLayer(true);
    if (layer()) {
        layer()->setBackgroundColor(Qt::transparent);
        NSRect rect = bounds();
        rect.origin.x += 2;
        rect.size.width -= 4;
        auto plate = roundRectLayer(QColor::fromRgbF(0.2f, 0.2f, 0.2f, 0.8f), NSRectToCGRect(rect));
        // Index 0 puts the plate behind the controls' layers.
        if (plate)
            layer()->insertSublayer(plate, 0);
    }
    setPlaying(false);
    m_trackingArea = NSTrackingArea::make(bounds(), NSTrackingMouseEnteredAndExited | NSTrackingActiveInKeyWindow
                                                        | NSTrackingInVisibleRect,
                                          this);
    addTrackingArea(m_trackingArea);
}

QString AVPlayerControlView::timeStringWithSeconds(double seconds)
{
    // Must come before the casts: converting NaN or infinity to long is undefined.
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    // For 3725.9 seconds, hours is 1, rest is 125 and minutes is 2, which leaves 5: "01:02:05".
    const long hours = static_cast<long>(std::trunc(seconds / 3600));
    const long rest = static_cast<long>(std::trunc(seconds - 3600.0 * hours));
    const long minutes = rest / 60;
    return QString::asprintf("%02ld:%02ld:%02ld", hours, minutes, rest - 60 * minutes);
}

double AVPlayerControlView::durationSeconds(CMTime duration)
{
    // 0 doubles as "unknown", so callers test for a duration above 0 before dividing or comparing.
    if (CMTIME_IS_INVALID(duration) || CMTIME_IS_INDEFINITE(duration))
        return 0;
    const double seconds = CMTimeGetSeconds(duration);
    return std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

void AVPlayerControlView::removeTimeObserver()
{
    // The token has to go back to the player that issued it. That player is remembered apart from
    // m_player, which setPlayer() can change without moving the observer. If the player is already
    // gone, only the token is dropped.
    if (auto previous = m_observedPlayer.lock(); previous && m_timeObserver)
        previous->removeTimeObserver(m_timeObserver);
    m_timeObserver.reset();
    m_observedPlayer.reset();
}

void AVPlayerControlView::tick(double seconds, double duration)
{
    // At 30 of 120 seconds the labels read "00:00:30" and "00:01:30" and the head stands at 0.25.
    // With an unknown duration the remaining time is negative and shows as "00:00:00".
    if (m_currentTime)
        m_currentTime->setStringValue(timeStringWithSeconds(seconds));
    if (m_remainingTime)
        m_remainingTime->setStringValue(timeStringWithSeconds(duration - seconds));
    // Without a duration the head stays where it is rather than going to NaN.
    if (duration > 0 && m_scrubberView && seconds / duration != m_scrubberView->scrubberPercentage()) {
        m_scrubberView->setScrubberPercentage(seconds / duration);
        m_scrubberView->setNeedsDisplay(true);
    }
}

void AVPlayerControlView::setupInterfaceForPlayer(const std::shared_ptr<AVPlayer>& player)
{
    removeTimeObserver();
    if (player) {
        const double duration = player->currentItem() ? durationSeconds(player->currentItem()->duration()) : 0;
        // A tick already queued may run after the bar is destroyed; the expired flag stops it
        // before it uses this. The player is held weakly because it owns the block, and a strong
        // pointer would keep it alive through its own observer.
        const std::weak_ptr<bool> alive = m_alive;
        const std::weak_ptr<AVPlayer> weakPlayer = player;
        m_timeObserver = player->addPeriodicTimeObserverForInterval(
            CMTimeMake(1, 1), dispatch_get_main_queue(), [this, alive, weakPlayer](CMTime time) {
                if (alive.expired())
                    return;
                const auto strong = weakPlayer.lock();
                // Read again on each tick, since the duration may become known only after the
                // observer was added.
                const double total = strong && strong->currentItem() ? durationSeconds(strong->currentItem()->duration()) : 0;
                tick(CMTimeGetSeconds(time), total);
            });
        m_observedPlayer = player;
        if (m_remainingTime)
            m_remainingTime->setStringValue(timeStringWithSeconds(duration));
        if (m_currentTime)
            m_currentTime->setStringValue(timeStringWithSeconds(0));
        if (m_scrubberView) {
            m_scrubberView->setScrubberPercentage(0);
            m_scrubberView->setNeedsDisplay(true);
        }
        setPlaying(false);
    }
    // The bar ends hidden for a new player as well as for nullptr, so showPlayerControl() must be
    // called after this method, not before.
    m_playerShown = false;
    setAlphaValue(0);
    setPlayer(player);
}

void AVPlayerControlView::setPlayer(const std::shared_ptr<AVPlayer>& player)
{
    m_player = player;
    if (m_scrubberView)
        m_scrubberView->setPlayer(player);
}

void AVPlayerControlView::setPlaying(bool playing)
{
    if (m_playPauseButton)
        m_playPauseButton->setImage(workspaceImageNamed(playing ? QStringLiteral("avPause") : QStringLiteral("avPlay")));
}

void AVPlayerControlView::playPauseButton(NSObject*)
{
    // Whoever holds the player toggles it, and the icon changes only when setPlaying() is called.
    NSNotificationCenter::defaultCenter().postNotificationName(QStringLiteral("Play Pause Notification"));
}

void AVPlayerControlView::showPlayerControl()
{
    // Stays set when the bar is hidden again, which is what lets a later hover bring it back; only
    // setupInterfaceForPlayer() clears it.
    m_playerShown = true;
    NSAnimationContext::runAnimationGroup(
        [this](NSAnimationContext& context) {
            context.setDuration(0.3);
            animator().setAlphaValue(1.0);
        },
        [] { NSCursor::arrowCursor()->set(); });
}

void AVPlayerControlView::hidePlayerControl()
{
    NSAnimationContext::runAnimationGroup(
        [this](NSAnimationContext& context) {
            context.setDuration(0.3);
            animator().setAlphaValue(0.0);
        },
        nullptr);
}

void AVPlayerControlView::mouseEntered(NSEvent*)
{
    if (m_playerShown)
        showPlayerControl();
}

void AVPlayerControlView::mouseExited(NSEvent*)
{
    if (m_playerShown)
        hidePlayerControl();
}
