#pragma once

#include "platform/appkit/NSView.h"
#include "platform/avfoundation/CMTime.h"

#include <memory>

class AVPlayer;
class NSButton;
class NSTextField;
class NSTrackingArea;
class ScrubberView;

/// The floating control bar over a playing movie: play/pause, elapsed and remaining time and
/// the scrubber. It holds its player weakly and follows it by a periodic observer. Shown
/// once a player is ready; hovering then shows and hides it. Main thread.
class AVPlayerControlView : public NSView {
    LM_RESPONDER(AVPlayerControlView, NSView)
public:
    explicit AVPlayerControlView(const NSRect& frame = {});
    ~AVPlayerControlView() override;
    /// The "AVPlayerControlView" interface file: the bar with its button, labels and scrubber.
    static AVPlayerControlView* loadFromInterfaceFile();
    void awakeFromNib();

    /// "%02ld:%02ld:%02ld" of whole hours, minutes and seconds (truncated); "00:00:00" for a
    /// negative, infinite or NaN time.
    static QString timeStringWithSeconds(double seconds);
    /// The duration in seconds; 0 when unknown, indefinite or not finite.
    static double durationSeconds(CMTime duration);

    /// Follows `player` (nullptr: stops following the previous one). The bar is hidden after.
    void setupInterfaceForPlayer(const std::shared_ptr<AVPlayer>& player);
    void setPlayer(const std::shared_ptr<AVPlayer>& player);
    std::shared_ptr<AVPlayer> player() const { return m_player.lock(); }
    void setPlaying(bool playing);
    void playPauseButton(NSObject* sender);
    void showPlayerControl();
    void hidePlayerControl();
    bool playerShown() const { return m_playerShown; }

    NSButton* playPauseButtonView() const { return m_playPauseButton; }
    NSTextField* currentTime() const { return m_currentTime; }
    NSTextField* remainingTime() const { return m_remainingTime; }
    ScrubberView* scrubberView() const { return m_scrubberView; }

    void mouseEntered(NSEvent* event) override;
    void mouseExited(NSEvent* event) override;

private:
    void removeTimeObserver();
    void tick(double seconds, double duration);

    NSButton* m_playPauseButton = nullptr;
    NSTextField* m_currentTime = nullptr;
    NSTextField* m_remainingTime = nullptr;
    ScrubberView* m_scrubberView = nullptr;
    std::weak_ptr<AVPlayer> m_player;
    std::weak_ptr<AVPlayer> m_observedPlayer;
    std::shared_ptr<void> m_timeObserver;
    bool m_playerShown = false;
    std::shared_ptr<NSTrackingArea> m_trackingArea;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
