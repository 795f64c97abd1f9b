#pragma once

#include "platform/avfoundation/AVPlayer.h"
#include "platform/display/CALayer.h"

#include <QImage>
#include <memory>

inline const QString AVLayerVideoGravityResizeAspect = QStringLiteral("AVLayerVideoGravityResizeAspect");
inline const QString AVLayerVideoGravityResizeAspectFill = QStringLiteral("AVLayerVideoGravityResizeAspectFill");
inline const QString AVLayerVideoGravityResize = QStringLiteral("AVLayerVideoGravityResize");

/// A layer that shows its player's frames, upright, placed in its bounds by the video gravity.
/// It keeps its player (and so the item) alive. Each new frame asks for a redisplay, which makes
/// the latest frame the layer's contents (no action runs for that). Main thread.
class AVPlayerLayer : public CALayer {
public:
    AVPlayerLayer();
    ~AVPlayerLayer() override;
    static std::shared_ptr<AVPlayerLayer> playerLayerWithPlayer(const AVPlayerPtr& player);

    const AVPlayerPtr& player() const { return m_player; }
    /// Drops the frame of the previous player.
    void setPlayer(const AVPlayerPtr& player);

    /// Resize-aspect unless set; unknown names count as resize-aspect.
    const QString& videoGravity() const { return m_videoGravity; }
    void setVideoGravity(const QString& gravity);

    /// True once a frame of the current player has arrived.
    bool isReadyForDisplay() const { return m_hasFrame; }
    /// The latest frame, upright; null before the first.
    QImage currentImage() const;
    /// Where the frame lies in the bounds under the gravity; zero before the first frame.
    CGRect videoRect() const;
    /// The rectangle a picture of `size` takes in `bounds` under `gravity`: centred and
    /// whole (aspect), centred and covering (aspect fill), or the bounds (resize).
    static CGRect videoRectForBounds(CGRect bounds, CGSize size, const QString& gravity);

    void display() override;

private:
    struct Connection;
    AVPlayerPtr m_player;
    QString m_videoGravity = AVLayerVideoGravityResizeAspect;
    std::unique_ptr<Connection> m_connection;
    bool m_hasFrame = false;
    mutable QImage m_image;
};

using AVPlayerLayerPtr = std::shared_ptr<AVPlayerLayer>;
