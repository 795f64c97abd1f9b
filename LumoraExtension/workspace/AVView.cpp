/*
 * Plays an asset's movie inside the asset view. A notification that the video has loaded leads to
 * loadVideoPlayer(), which builds item, player and layer and observes the item's status and the
 * player's rate. Once the status is ready, the layer is shown and the control bar placed and
 * revealed; the rate then drives m_playing, the bar's icon and the state notification. Transport
 * commands arrive as notifications, from the bar's button among others. deactivate() undoes all
 * this and runs before a new movie, before a change of asset and on destruction.
 */
#include "LumoraExtension/workspace/AVView.h"

#include "LumoraExtension/foundation/Geometry.h"
#include "LumoraExtension/library/AssetInfo.h"
#include "LumoraExtension/library/PhotoLibraryCache.h"
#include "LumoraExtension/workspace/AVPlayerControlView.h"
#include "platform/appkit/NSLayoutConstraint.h"
#include "platform/avfoundation/AVAsset.h"
#include "platform/avfoundation/AVPlayer.h"
#include "platform/avfoundation/AVPlayerItem.h"
#include "platform/avfoundation/AVPlayerLayer.h"
#include "platform/photos/PHAsset.h"

#include <cmath>

namespace {

void post(const QString& name, const void* object = nullptr, const QVariantMap& userInfo = {})
{
    NSNotificationCenter::defaultCenter().postNotificationName(name, object, userInfo);
}

// "Play Pause State Notification" carries the new state; the object cannot carry a value here.
void postPlayState(bool playing)
{
    post(QStringLiteral("Play Pause State Notification"), nullptr, {{QStringLiteral("playing"), playing}});
}

} // namespace

AVView::AVView(const NSRect& frame) : AssetView(frame)
{
    setUp();
}

AVView::AVView(const NSRect& frame, const std::shared_ptr<PHAsset>& asset) : AssetView(frame, asset)
{
    setUp();
}

AVView::~AVView()
{
    m_observers.clear();
    deactivate();
    // Once added to a container the bar belongs to that parent; one that was never placed has no
    // other owner and is deleted here.
    if (m_playerControlView && !m_playerControlView->parent())
        delete m_playerControlView;
}

void AVView::setUp()
{
    auto& center = NSNotificationCenter::defaultCenter();
    // The handlers capture a bare this, so each tests this flag first in case the view is gone by
    // the time it runs.
    const std::weak_ptr<bool> alive = m_alive;
    // Wraps a member function that takes the notification; the handlers whose methods take no
    // argument are written out instead.
    const auto guarded = [this, alive](auto method) {
        return [this, alive, method](const NSNotification& n) {
            if (!alive.expired())
                (this->*method)(n);
        };
    };
    m_observers << center.addObserverForName(QStringLiteral("Play Pause Notification"), nullptr, nullptr,
                                             [this, alive](const NSNotification&) {
                                                 if (!alive.expired())
                                                     playPause();
                                             });
    m_observers << center.addObserverForName(QStringLiteral("Rewind Notification"), nullptr, nullptr,
                                             [this, alive](const NSNotification&) {
                                                 if (!alive.expired())
                                                     rewind();
                                             });
    m_observers << center.addObserverForName(QStringLiteral("Fast Forward Notification"), nullptr, nullptr,
                                             [this, alive](const NSNotification&) {
                                                 if (!alive.expired())
                                                     fastFwd();
                                             });
    m_observers << center.addObserverForName(QStringLiteral("Full Size Video Loaded Notification"), nullptr, nullptr,
                                             guarded(&AVView::fullSizeVideoLoaded));
    m_observers << center.addObserverForName(kWillDeallocateAVPlayerNotification, nullptr, nullptr,
                                             [this, alive](const NSNotification& n) {
                                                 if (alive.expired() || !m_playerLayer || !m_playerLayer->player())
                                                     return;
                                                 const auto& item = m_playerLayer->player()->currentItem();
                                                 // The object is compared by address only. The
                                                 // observers are taken off while the item still
                                                 // exists, and movies of other views are left alone.
                                                 if (item && item->asset().get() == n.object)
                                                     removeAVObserver();
                                             });
    // Made once per view and reused for each movie; it stays without a parent until
    // addPlayerToView().
    m_playerControlView = AVPlayerControlView::loadFromInterfaceFile();
}

void AVView::fullSizeVideoLoaded(const NSNotification& notification)
{
    const auto& mine = asset();
    if (!mine)
        return;
    const QString identifier = notification.userInfo.value(QStringLiteral("Asset")).toString();
    // Either match is enough: the sender may hold a different PHAsset object for the same item,
    // and then the identifier decides.
    if (notification.object != mine.get() && identifier != mine->localIdentifier())
        return;
    const auto info = PhotoLibraryCache::sharedLibraryCache().assetInfoForAsset(mine, true);
    if (info && info->avAsset())
        loadVideoPlayer(info->avAsset());
    setNeedsDisplay(true);
}

void AVView::loadVideoPlayer(const std::shared_ptr<AVAsset>& media)
{
    // Must come first: there is one pair of observer tokens, and overwriting them would leave the
    // old observers registered with nothing to remove them by.
    deactivate();
    // deactivate() returns early when there is no layer, so the bar is reset here for that case
    // too.
    if (m_playerControlView)
        m_playerControlView->setupInterfaceForPlayer(nullptr);
    auto item = AVPlayerItem::playerItemWithAsset(media);
    auto player = AVPlayer::playerWithPlayerItem(item);
    m_playerLayer = AVPlayerLayer::playerLayerWithPlayer(player);
    if (m_playerControlView) {
        // Only hands over the player; the bar's time observer is added in statusChanged(), when
        // the item is ready.
        m_playerControlView->setPlayer(player);
        m_playerControlView->setAlphaValue(0);
    }
    m_playerLayer->setVideoGravity(AVLayerVideoGravityResizeAspect);
    // The layer fills the asset layer from its own origin; without an asset layer the view's
    // bounds give the size.
    const CGRect layerBounds = assetLayer() ? assetLayer()->bounds() : NSRectToCGRect(bounds());
    m_playerLayer->setFrame(CGRectMake(0, 0, layerBounds.size.width, layerBounds.size.height));
    // Set before registering because the Initial option reports the current value during
    // addObserver(), so the handlers can run before the tokens are assigned. They also need
    // m_playerLayer, which is why it is made above.
    m_isAVObserver = true;
    const std::weak_ptr<bool> alive = m_alive;
    m_statusToken = item->addObserver(QStringLiteral("status"), NSKeyValueObservingOptionInitial | NSKeyValueObservingOptionNew,
                                      [this, alive](const QString&, const QVariantMap& change) {
                                          if (!alive.expired())
                                              statusChanged(change.value(NSKeyValueChangeNewKey).toInt());
                                      });
    m_rateToken = player->addObserver(QStringLiteral("rate"), NSKeyValueObservingOptionInitial | NSKeyValueObservingOptionNew,
                                      [this, alive](const QString&, const QVariantMap& change) {
                                          if (!alive.expired())
                                              rateChanged(change.value(NSKeyValueChangeNewKey).toDouble());
                                      });
}

void AVView::statusChanged(int status)
{
    if (status == AVPlayerItemStatusReadyToPlay) {
        // The superlayer test keeps a repeated ready status from adding the layer twice.
        if (assetLayer() && m_playerLayer && !m_playerLayer->superlayer())
            assetLayer()->addSublayer(m_playerLayer);
        // This sets the bar's alpha to 0 and clears its shown flag, so showPlayerControl() has to
        // follow it.
        if (m_playerControlView && m_playerLayer)
            m_playerControlView->setupInterfaceForPlayer(m_playerLayer->player());
        addPlayerToView();
        post(QStringLiteral("Audio / Video Ready to Play Notification"));
        if (m_playerControlView)
            m_playerControlView->showPlayerControl();
        const std::weak_ptr<bool> alive = m_alive;
        // Redraws once more a fifth of a second later.
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, NSEC_PER_SEC / 5), dispatch_get_main_queue(), [this, alive] {
            if (!alive.expired())
                setNeedsDisplay(true);
        });
    } else if (status == AVPlayerItemStatusFailed) {
        post(QStringLiteral("Audio / Video Cannot Play Notification"));
        if (m_playerControlView)
            m_playerControlView->hidePlayerControl();
    }
}

void AVView::rateChanged(double rate)
{
    // Any rate but 0 counts as playing, so rewinding at -1 and fast forward at 1.5 both show the
    // pause icon, and the next playPause() pauses.
    m_playing = rate != 0;
    if (m_playerControlView)
        m_playerControlView->setPlaying(m_playing);
    post(QStringLiteral("Unhide Panels If Hidden Notification"));
    postPlayState(m_playing);
}

void AVView::playPause()
{
    const AVPlayerPtr player = m_playerLayer ? m_playerLayer->player() : nullptr;
    // Flipped before the player is told, so a rate change reported during play() or pause() finds
    // the same value and changes nothing.
    m_playing = !m_playing;
    if (player) {
        if (m_playing) {
            // An unknown duration reads as 0 and so never counts as the end. A ten-second movie
            // stopped at ten seconds compares equal, and the seek comes before play().
            const auto& item = player->currentItem();
            // At the end, play starts again from the beginning.
            if (item && AVPlayerControlView::durationSeconds(item->duration()) > 0
                && CMTimeCompare(player->currentTime(), item->duration()) >= 0)
                player->seekToTime(kCMTimeZero);
            player->play();
        } else {
            player->pause();
        }
    }
    postPlayState(m_playing);
}

void AVView::rewind()
{
    // Backwards at normal speed; m_playing is not set here but follows through rateChanged().
    if (m_playerLayer && m_playerLayer->player())
        m_playerLayer->player()->setRate(-1.0f);
}

void AVView::fastFwd()
{
    if (m_playerLayer && m_playerLayer->player())
        m_playerLayer->player()->setRate(1.5f);
}

void AVView::removeAVObserver()
{
    // Makes repeated calls harmless: this runs from deactivate() and also when the media is about
    // to go, in either order.
    if (!m_isAVObserver)
        return;
    // The observers are reached through the layer's player, so this must run before the layer
    // loses it.
    if (m_playerLayer && m_playerLayer->player()) {
        const auto& player = m_playerLayer->player();
        player->removeObserver(m_rateToken);
        if (player->currentItem())
            player->currentItem()->removeObserver(m_statusToken);
    }
    m_rateToken = m_statusToken = 0;
    m_isAVObserver = false;
    if (m_playerControlView)
        m_playerControlView->hidePlayerControl();
}

void AVView::deactivate()
{
    // Comes before the rate is set to 0, so that stopping does not call rateChanged() and post a
    // play state for a movie being torn down; m_playing is therefore cleared by hand at the end.
    removeAVObserver();
    if (!m_playerLayer)
        return;
    if (const auto& player = m_playerLayer->player())
        player->setRate(0);
    // The bar gives up its time observer while the layer still holds the player.
    if (m_playerControlView)
        m_playerControlView->setupInterfaceForPlayer(nullptr);
    m_playerLayer->setPlayer(nullptr);
    m_playerLayer->removeFromSuperlayer();
    m_playerLayer.reset();
    m_playing = false;
}

void AVView::setAsset(const std::shared_ptr<PHAsset>& asset)
{
    // The old movie is stopped before the base class switches assets; the new one starts loading
    // when its own notification arrives.
    deactivate();
    AssetView::setAsset(asset);
}

void AVView::addPlayerToView()
{
    // The bar floats in the scroll container: clip view, scroll view, container.
    NSView* container = superview() ? superview()->superview() : nullptr;
    // Without all three levels above it the view has nowhere to put the bar, and the method leaves
    // it as it was.
    container = container ? container->superview() : nullptr;
    if (!container || !m_playerControlView)
        return;
    m_playerControlView->removeFromSuperview();
    container->addSubview(m_playerControlView, NSWindowAbove, nullptr);
    const NSRect c = container->bounds();
    const NSSize size = m_playerControlView->frame().size;
    // In a container 1001 wide the bar of 460 starts at floor(270.5) = 270, a whole coordinate, 16
    // up from the bottom edge.
    m_playerControlView->setFrame(NSMakeRect(std::floor((c.size.width - size.width) / 2), 16, size.width, size.height));
    // Flexible side margins keep the bar centred on resizing, and the flexible upper margin keeps
    // its distance from the bottom.
    m_playerControlView->setAutoresizingMask(NSViewMinXMargin | NSViewMaxXMargin | NSViewMaxYMargin);
}
