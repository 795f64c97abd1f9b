#pragma once

#include "platform/avfoundation/AVPlayer.h"
#include "platform/graphics/CGGeometry.h"

#include <QImage>
#include <functional>
#include <memory>

inline const QString AVLayerVideoGravityResizeAspect = QStringLiteral("AVLayerVideoGravityResizeAspect");
inline const QString AVLayerVideoGravityResizeAspectFill = QStringLiteral("AVLayerVideoGravityResizeAspectFill");
inline const QString AVLayerVideoGravityResize = QStringLiteral("AVLayerVideoGravityResize");

/// Shows a player's frames. It keeps its player (and so the item) alive. Until the layer
/// tree takes it in, it carries its own frame and bounds and tells one handler when a new
/// frame has arrived; what it shows is currentImage() drawn into videoRect(). Main thread.
class AVPlayerLayer : public NSObject {
    LM_OBJECT(AVPlayerLayer)

public:
    AVPlayerLayer();
    ~AVPlayerLayer() override;
    static std::shared_ptr<AVPlayerLayer> playerLayerWithPlayer(const AVPlayerPtr& player);

    const AVPlayerPtr& player() const { return m_player; }
    /// Drops the frame of the previous player.
    void setPlayer(const AVPlayerPtr& player);

    /// Resize-aspect unless set; unknown names count as resize-aspect.
    const QString& videoGravity() const { return m_videoGravity; }
    void setVideoGravity(const QString& gravity) { m_videoGravity = gravity; }

    CGRect frame() const { return m_frame; }
    void setFrame(CGRect frame) { m_frame = frame; }
    /// (0, 0) and the frame's size.
    CGRect bounds() const;

    /// True once a frame of the current player has arrived.
    bool isReadyForDisplay() const { return !m_image.isNull() || m_hasFrame; }
    /// The latest frame, upright; null before the first.
    QImage currentImage() const;
    /// Where the frame lies in the bounds under the gravity; zero before the first frame.
    CGRect videoRect() const;
    /// The rectangle a picture of `size` takes in `bounds` under `gravity`: centred and
    /// whole (aspect), centred and covering (aspect fill), or the bounds (resize).
    static CGRect videoRectForBounds(CGRect bounds, CGSize size, const QString& gravity);

    /// Called on the main thread after each new frame, so that its host can redraw.
    void setDisplayChangedHandler(std::function<void()> handler) { m_displayChanged = std::move(handler); }

private:
    struct Connection;
    AVPlayerPtr m_player;
    QString m_videoGravity = AVLayerVideoGravityResizeAspect;
    CGRect m_frame = CGRectZero;
    std::unique_ptr<Connection> m_connection;
    bool m_hasFrame = false;
    mutable QImage m_image;
    std::function<void()> m_displayChanged;
};

using AVPlayerLayerPtr = std::shared_ptr<AVPlayerLayer>;
