#pragma once

#include "platform/appkit/NSView.h"

#include <memory>

class AVPlayer;
class NSGestureRecognizer;

/// The seek bar of the player's control bar: a click seeks to its fraction of the width, a
/// drag moves from where the head was, clamped to the ends. It shows what the periodic update
/// sets; seeking does not move the head itself. Main thread.
class ScrubberView : public NSView {
    LM_RESPONDER_NO_ACTIONS(ScrubberView, NSView)
public:
    explicit ScrubberView(const NSRect& frame = {});
    void awakeFromNib();

    double scrubberPercentage() const { return m_scrubberPercentage; }
    void setScrubberPercentage(double percentage) { m_scrubberPercentage = percentage; }
    void setPlayer(const std::shared_ptr<AVPlayer>& player) { m_player = player; }

    void seekHead(NSGestureRecognizer* recognizer);
    void dragHead(NSGestureRecognizer* recognizer);
    /// Seeks to that fraction of the duration; nothing when the duration is unknown or zero.
    void seekToPercentage(double percentage);

    void drawRect(const NSRect& dirtyRect) override;

private:
    double m_scrubberPercentage = 0;
    double m_startingPercentage = 0;
    std::weak_ptr<AVPlayer> m_player;
};
