#include "platform/avfoundation/AVPlayerLayer.h"

#include <QObject>
#include <QVideoFrame>
#include <QVideoSink>
#include <algorithm>

struct AVPlayerLayer::Connection {
    QObject context; // ends the sink connection with the layer or its player
    QVideoFrame frame;
};

AVPlayerLayer::AVPlayerLayer() = default;
AVPlayerLayer::~AVPlayerLayer() = default;

std::shared_ptr<AVPlayerLayer> AVPlayerLayer::playerLayerWithPlayer(const AVPlayerPtr& player)
{
    auto layer = std::make_shared<AVPlayerLayer>();
    layer->setPlayer(player);
    return layer;
}

void AVPlayerLayer::setPlayer(const AVPlayerPtr& player)
{
    if (player == m_player)
        return;
    m_connection.reset();
    m_hasFrame = false;
    m_image = QImage();
    m_player = player;
    if (!m_player)
        return;
    m_connection = std::make_unique<Connection>();
    QVideoSink* sink = m_player->videoSink();
    // Frames may be announced on a streaming thread; the context brings them to this one.
    QObject::connect(sink, &QVideoSink::videoFrameChanged, &m_connection->context, [this](const QVideoFrame& frame) {
        if (!frame.isValid())
            return;
        m_connection->frame = frame;
        m_hasFrame = true;
        m_image = QImage();
        if (m_displayChanged)
            m_displayChanged();
    });
    if (sink->videoFrame().isValid()) {
        m_connection->frame = sink->videoFrame();
        m_hasFrame = true;
    }
}

CGRect AVPlayerLayer::bounds() const
{
    return CGRect { CGPointZero, m_frame.size };
}

QImage AVPlayerLayer::currentImage() const
{
    if (m_image.isNull() && m_connection && m_hasFrame) {
        // Qt turns the frame by the container's rotation while converting it.
        m_image = m_connection->frame.toImage();
    }
    return m_image;
}

CGRect AVPlayerLayer::videoRect() const
{
    if (!m_hasFrame || !m_connection)
        return CGRectZero;
    QSize size = m_connection->frame.size();
    if (int(m_connection->frame.rotationAngle()) % 180 == 90)
        size.transpose();
    return videoRectForBounds(bounds(), CGSize { CGFloat(size.width()), CGFloat(size.height()) }, m_videoGravity);
}

CGRect AVPlayerLayer::videoRectForBounds(CGRect bounds, CGSize size, const QString& gravity)
{
    if (gravity == AVLayerVideoGravityResize)
        return bounds;
    if (!(size.width > 0) || !(size.height > 0) || !(bounds.size.width > 0) || !(bounds.size.height > 0))
        return CGRect { bounds.origin, CGSizeZero };
    const CGFloat sx = bounds.size.width / size.width;
    const CGFloat sy = bounds.size.height / size.height;
    const CGFloat scale = gravity == AVLayerVideoGravityResizeAspectFill ? std::max(sx, sy) : std::min(sx, sy);
    const CGSize fitted { size.width * scale, size.height * scale };
    return CGRect { { bounds.origin.x + (bounds.size.width - fitted.width) / 2,
                        bounds.origin.y + (bounds.size.height - fitted.height) / 2 },
        fitted };
}
