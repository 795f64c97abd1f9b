/*
 * Draws a seek bar and turns clicks and drags on it into seeks of a weakly held player. Both
 * gestures become a fraction of the view's width and meet in seekToPercentage, which scales it by
 * the item's duration. The head is drawn from m_scrubberPercentage, which no gesture changes; a
 * drag only copies it as its starting point.
 */
#include "LumoraExtension/workspace/ScrubberView.h"

#include "LumoraExtension/workspace/AVPlayerControlView.h"
#include "platform/appkit/NSGestureRecognizer.h"
#include "platform/appkit/NSGraphicsContext.h"
#include "platform/avfoundation/AVPlayer.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/CGPath.h"

#include <algorithm>
#include <cmath>

namespace {

void fillRoundedRect(const CGContextRef& context, CGRect rect, double radius, double white)
{
    CGContextSetGrayFillColor(context, white, 1.0);
    CGContextBeginPath(context);
    CGContextAddPath(context, CGPathCreateWithRoundedRect(rect, radius, radius, nullptr));
    CGContextFillPath(context);
}

} // namespace

ScrubberView::ScrubberView(const NSRect& frame) : NSView(frame) {}

void ScrubberView::awakeFromNib()
{
    auto click = std::make_shared<NSClickGestureRecognizer>();
    click->setHandler([this](NSGestureRecognizer* recognizer) { seekHead(recognizer); });
    addGestureRecognizer(click);
    auto pan = std::make_shared<NSPanGestureRecognizer>();
    pan->setHandler([this](NSGestureRecognizer* recognizer) { dragHead(recognizer); });
    addGestureRecognizer(pan);
}

void ScrubberView::seekHead(NSGestureRecognizer* recognizer)
{
    // Acts once, when the click ends; the width test keeps the division below from dividing by
    // zero.
    if (!recognizer || recognizer->state() != NSGestureRecognizerStateEnded || bounds().size.width <= 0)
        return;
    seekToPercentage(recognizer->locationInView(this).x / bounds().size.width);
}

void ScrubberView::dragHead(NSGestureRecognizer* recognizer)
{
    auto* pan = dynamic_cast<NSPanGestureRecognizer*>(recognizer);
    if (!pan || bounds().size.width <= 0)
        return;
    switch (pan->state()) {
    case NSGestureRecognizerStateBegan:
        // The translation counts from the start of the drag, so it needs a fixed base:
        // m_scrubberPercentage may be updated while the drag goes on.
        m_startingPercentage = m_scrubberPercentage;
        break;
    case NSGestureRecognizerStateEnded:
        break;
    default:
        // Starting at 0.4 in a view 200 wide, a move of 50 gives 0.65, and one of -100 gives -0.1,
        // clamped to 0.
        seekToPercentage(std::clamp(m_startingPercentage + pan->translationInView(this).x / bounds().size.width, 0.0, 1.0));
        break;
    }
}

void ScrubberView::seekToPercentage(double percentage)
{
    const auto player = m_player.lock();
    if (!player || !player->currentItem())
        return;
    const CMTime duration = player->currentItem()->duration();
    const double seconds = AVPlayerControlView::durationSeconds(duration);
    // An unknown or zero duration has no position to go to.
    if (seconds <= 0)
        return;
    // The whole seconds become a count of timescale units, so the tolerance grows with the length:
    // 90.5 s at timescale 600 gives 90/600, or 0.15 s, either way.
    const CMTime tolerance = CMTimeMake(static_cast<CMTimeValue>(std::trunc(seconds)), duration.timescale);
    player->seekToTime(CMTimeMakeWithSeconds(std::clamp(percentage, 0.0, 1.0) * seconds, duration.timescale), tolerance,
                       tolerance, [](bool) {});
}

void ScrubberView::drawRect(const NSRect&)
{
    NSGraphicsContext* graphics = NSGraphicsContext::currentContext();
    if (!graphics)
        return;
    const CGContextRef context = graphics->CGContext();
    const NSRect b = bounds();
    // The inset of 2 is half the head's width, so the head stays inside the view at both ends: in
    // a width of 204 its left edge runs from 0 to 200.
    const CGRect track = CGRectMake(b.origin.x + 2, b.origin.y + (b.size.height - 4) / 2, b.size.width - 4, 4);
    fillRoundedRect(context, track, 2, 100.0 / 255.0);
    const double headHeight = std::trunc(0.8 * b.size.height);
    const CGRect head = CGRectMake(m_scrubberPercentage * track.size.width + track.origin.x - 2,
                                   b.origin.y + (b.size.height - headHeight) / 2, 4, headHeight);
    fillRoundedRect(context, head, 2, 150.0 / 255.0);
}
