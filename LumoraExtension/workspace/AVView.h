#pragma once

#include "LumoraExtension/workspace/AssetView.h"
#include "platform/foundation/NSKeyValueObserving.h"
#include "platform/foundation/NSNotificationCenter.h"

#include <QList>

class AVAsset;
class AVPlayerControlView;
class AVPlayerLayer;

/// The asset view of movies and sounds: the still image until the viewer has loaded the
/// media, then a player whose layer sits over the still, with a floating control bar in the
/// scroll container. Driven by the bar's notifications; reports its state by notification.
/// Main thread.
class AVView : public AssetView {
    LM_RESPONDER_NO_ACTIONS(AVView, AssetView)
public:
    explicit AVView(const NSRect& frame = {});
    AVView(const NSRect& frame, const std::shared_ptr<PHAsset>& asset);
    ~AVView() override;
    AssetViewKind kind() const override { return AssetViewKind::AudioVideo; }

    void loadVideoPlayer(const std::shared_ptr<AVAsset>& asset);
    void deactivate() override;
    void setAsset(const std::shared_ptr<PHAsset>& asset) override;
    void playPause();
    void rewind();
    void fastFwd();

    bool playing() const { return m_playing; }
    const std::shared_ptr<AVPlayerLayer>& playerLayer() const { return m_playerLayer; }
    AVPlayerControlView* playerControlView() const { return m_playerControlView; }

private:
    void setUp();
    void removeAVObserver();
    void addPlayerToView();
    void statusChanged(int status);
    void rateChanged(double rate);
    void fullSizeVideoLoaded(const NSNotification& notification);

    std::shared_ptr<AVPlayerLayer> m_playerLayer;
    AVPlayerControlView* m_playerControlView = nullptr;
    bool m_playing = false;
    bool m_isAVObserver = false;
    NSKeyValueObservationToken m_statusToken = 0;
    NSKeyValueObservationToken m_rateToken = 0;
    QList<NSObserverToken> m_observers;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
