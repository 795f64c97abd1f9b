#include "platform/display/CAMetalLayer.h"

#include <QCoreApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

/// What the worker needs to hand a frame over, shared with the layer so that a frame in
/// flight survives the layer.
struct CAMetalPresenter {
    std::mutex mutex;
    CGColorSpaceRef source;
    CGColorSpaceRef display;
    CGColorConverterRef converter; // made again when either space changes
    std::atomic<int> presented{0};
    QPointer<CAMetalLayerWidget> widget; // main thread only

    CGColorConverterRef currentConverter()
    {
        std::lock_guard lock(mutex);
        if (!converter && source && display)
            converter = CGColorConverterCreate(source, display);
        return converter;
    }
};

namespace {

constexpr int kPoolSize = 3;

/// The texture in the screen's space as opaque 8-bit RGB, one row at a time.
QImage convertForScreen(const MTLTexture& texture, const CGColorConverter* converter)
{
    QImage image(texture.width(), texture.height(), QImage::Format_RGB32);
    std::vector<float> row(std::size_t(texture.width()) * 4);
    for (int y = 0; y < texture.height(); ++y) {
        const std::uint32_t* in = texture.bytes() + std::size_t(y) * texture.width();
        for (int x = 0; x < texture.width(); ++x)
            MTLTexture::unpack(in[x], &row[std::size_t(x) * 4]);
        if (converter && !converter->isIdentity())
            converter->convertRGBA(row.data(), row.data(), std::size_t(texture.width()));
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < texture.width(); ++x) {
            const float* p = &row[std::size_t(x) * 4];
            const auto byte = [](float v) { return int(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
            out[x] = qRgb(byte(p[0]), byte(p[1]), byte(p[2]));
        }
    }
    return image;
}

} // namespace

void CAMetalDrawable::presentFromWorker()
{
    const CGColorConverterRef converter = m_presenter->currentConverter();
    QImage frame = convertForScreen(*m_texture, converter.get());
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app,
        [presenter = m_presenter, frame = std::move(frame)]() mutable {
            ++presenter->presented;
            if (presenter->widget)
                presenter->widget->showFrame(std::move(frame));
        },
        Qt::QueuedConnection);
}

// The widget -------------------------------------------------------------------------------

CAMetalLayerWidget::CAMetalLayerWidget(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CAMetalLayerWidget::showFrame(QImage frame)
{
    m_frame = std::move(frame);
    update();
}

void CAMetalLayerWidget::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setClipRect(event->rect());
    if (m_frame.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    // Drawable pixels map to device pixels: the drawable is the bounds times the ratio.
    QImage shown = m_frame;
    shown.setDevicePixelRatio(devicePixelRatioF());
    painter.drawImage(QPointF(0, 0), shown);
}

// The layer --------------------------------------------------------------------------------

CAMetalLayer::CAMetalLayer()
    : m_presenter(std::make_shared<CAMetalPresenter>())
{
    m_presenter->source = CGColorSpaceCreateWithName(kCGColorSpaceDisplayP3);
    m_presenter->display = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
}

CAMetalLayer::~CAMetalLayer()
{
    if (m_presenter->widget)
        delete m_presenter->widget.data();
}

CGColorSpaceRef CAMetalLayer::colorspace() const
{
    std::lock_guard lock(m_presenter->mutex);
    return m_presenter->source;
}

void CAMetalLayer::setColorspace(const CGColorSpaceRef& space)
{
    std::lock_guard lock(m_presenter->mutex);
    m_presenter->source = space;
    m_presenter->converter.reset();
}

void CAMetalLayer::setDisplayColorSpace(const CGColorSpaceRef& space)
{
    std::lock_guard lock(m_presenter->mutex);
    m_presenter->display = space ? space : CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
    m_presenter->converter.reset();
}

void CAMetalLayer::setDrawableSize(CGSize size)
{
    if (!(size.width >= 0) || !(size.height >= 0) || !std::isfinite(size.width) || !std::isfinite(size.height))
        size = CGSizeZero;
    m_drawableSize = size;
}

CAMetalDrawablePtr CAMetalLayer::nextDrawable()
{
    const int width = int(m_drawableSize.width);
    const int height = int(m_drawableSize.height);
    if (!m_device || m_pixelFormat != MTLPixelFormatRGB10A2Unorm || width <= 0 || height <= 0)
        return nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        for (int i = 0; i < kPoolSize; ++i) {
            if (i == m_pool.size())
                m_pool.append(nullptr);
            CAMetalDrawablePtr& slot = m_pool[i];
            // Held only by the pool: not in a command buffer, nor in the caller's hands.
            if (slot && slot.use_count() > 1)
                continue;
            if (!slot || slot->texture()->width() != width || slot->texture()->height() != height)
                slot = std::make_shared<CAMetalDrawable>(std::make_shared<MTLTexture>(width, height, m_pixelFormat),
                                                         m_presenter);
            m_lastDrawable = slot;
            return slot;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return nullptr;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

int CAMetalLayer::presentedFrameCount() const
{
    return m_presenter->presented.load();
}

QWidget* CAMetalLayer::contentWidget()
{
    if (!m_presenter->widget)
        m_presenter->widget = new CAMetalLayerWidget;
    return m_presenter->widget;
}
