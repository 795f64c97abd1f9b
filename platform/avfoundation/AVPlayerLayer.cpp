/*
 * Shows the frames of a player's video sink as layer contents. A new frame is stored unconverted
 * and asks for a redisplay; display then converts the latest one through currentImage, which
 * caches the result in m_image until the next frame. The stored frame also gives videoRect its
 * size. Changing the player drops the connection, frame and cached image together.
 */
#include "platform/avfoundation/AVPlayerLayer.h"

#include "platform/graphics/CGColorSpace.h"

#include <QObject>
#include <QVideoFrame>
#include <QVideoSink>
#include <algorithm>

namespace {
QString contentsGravityFor(const QString& videoGravity)
{
    if (videoGravity == AVLayerVideoGravityResize)
        return kCAGravityResize;
    if (videoGravity == AVLayerVideoGravityResizeAspectFill)
        return kCAGravityResizeAspectFill;
    return kCAGravityResizeAspect;
}
} // namespace

// Lives as long as one player is attached. Destroying the context disconnects the frame handler,
// which captures the layer's bare `this` and must not outlive it.
struct AVPlayerLayer::Connection {
    QObject context; // ends the sink connection with the layer or its player
    QVideoFrame frame;
};

AVPlayerLayer::AVPlayerLayer()
{
    setValueWithoutActions(contentsGravityFor(m_videoGravity), QStringLiteral("contentsGravity"));
}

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
    // The old connection goes first, so no frame of the previous player can arrive after the state
    // is cleared.
    m_connection.reset();
    m_hasFrame = false;
    m_image = QImage();
    m_player = player;
    setNeedsDisplay();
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
        // The cached image belongs to the previous frame; emptying it makes currentImage convert
        // again.
        m_image = QImage();
        setNeedsDisplay();
    });
    // A sink that already holds a frame, as with a paused player, may not announce it again, so it
    // is picked up here.
    if (sink->videoFrame().isValid()) {
        m_connection->frame = sink->videoFrame();
        m_hasFrame = true;
    }
}

void AVPlayerLayer::setVideoGravity(const QString& gravity)
{
    m_videoGravity = gravity;
    setValueWithoutActions(contentsGravityFor(gravity), QStringLiteral("contentsGravity"));
    requestRepaint();
}

QImage AVPlayerLayer::currentImage() const
{
    // Runs the conversion at most once per frame, as later calls find m_image filled.
    if (m_image.isNull() && m_connection && m_hasFrame) {
        // Qt turns the frame by the container's rotation while converting it.
        m_image = m_connection->frame.toImage();
    }
    return m_image;
}

void AVPlayerLayer::display()
{
    CALayer::display();
    // Converted only when shown: frames that arrive between paints cost nothing.
    const QImage image = currentImage();
    // Without an image the contents become a null reference, which clears the picture of a former
    // player.
    const CGImageRef contents
        = image.isNull() ? nullptr : CGImageCreateWithQImage(image, CGColorSpaceCreateWithName(kCGColorSpaceSRGB));
    setValueWithoutActions(QVariant::fromValue(contents), QStringLiteral("contents"));
    requestRepaint();
}

CGRect AVPlayerLayer::videoRect() const
{
    if (!m_hasFrame || !m_connection)
        return CGRectZero;
    // The sink reports the size before rotation: a 1920×1080 frame turned by 90 or 270 degrees is
    // laid out as 1080×1920.
    QSize size = m_connection->frame.size();
    if (int(m_connection->frame.rotationAngle()) % 180 == 90)
        size.transpose();
    return videoRectForBounds(bounds(), CGSize { CGFloat(size.width()), CGFloat(size.height()) }, m_videoGravity);
}

CGRect AVPlayerLayer::videoRectForBounds(CGRect bounds, CGSize size, const QString& gravity)
{
    if (gravity == AVLayerVideoGravityResize)
        return bounds;
    // Written as negated comparisons so that NaN is caught as well as zero and negative sizes,
    // before the divisions below.
    if (!(size.width > 0) || !(size.height > 0) || !(bounds.size.width > 0) || !(bounds.size.height > 0))
        return CGRect { bounds.origin, CGSizeZero };
    const CGFloat sx = bounds.size.width / size.width;
    const CGFloat sy = bounds.size.height / size.height;
    // For 1920×1080 in 400×400, sx is about 0.208 and sy about 0.370. Aspect takes the smaller,
    // giving 400×225 at y offset 87.5; aspect fill takes the larger, giving about 711×400 at x
    // offset −155.6, overhanging both sides.
    const CGFloat scale = gravity == AVLayerVideoGravityResizeAspectFill ? std::max(sx, sy) : std::min(sx, sy);
    const CGSize fitted { size.width * scale, size.height * scale };
    return CGRect { { bounds.origin.x + (bounds.size.width - fitted.width) / 2,
                        bounds.origin.y + (bounds.size.height - fitted.height) / 2 },
        fitted };
}
