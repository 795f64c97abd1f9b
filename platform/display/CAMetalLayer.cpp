#include "platform/display/CAMetalLayer.h"
#include "platform/display/DisplayBands.h"

#include <QCoreApplication>
#include <QPaintEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr int kEncodeSteps = 16384;

/// The conversion from the drawables' space to the screen's, prepared once: a decoding table
/// for the 10-bit values, the 3×3 matrix between the linear spaces and an encoding table to
/// 8 bits. Spaces without linear variants (ICC profiles) go through the converter a row at a
/// time instead.
struct ScreenConversion {
    bool tables = false;
    float decode[1024];
    float matrix[9];
    // Three spare bytes after the last entry: a 32-bit gather of it stays inside.
    std::uint8_t encode[kEncodeSteps + 1 + 3] = {};
    std::int32_t encodeWide[kEncodeSteps + 1]; // the same, for gathers
    CGColorConverterRef converter;
    CGColorSpaceRef source;

    ScreenConversion(const CGColorSpaceRef& from, const CGColorSpaceRef& display)
        : source(from)
    {
        const CGColorSpaceRef linearSource = CGColorSpaceCreateLinearized(source);
        const CGColorSpaceRef linearDisplay = CGColorSpaceCreateLinearized(display);
        const CGColorSpaceRef extendedLinearDisplay = linearDisplay ? CGColorSpaceCreateExtended(linearDisplay) : nullptr;
        const CGColorConverterRef toLinear = linearSource ? CGColorConverterCreate(source, linearSource) : nullptr;
        const CGColorConverterRef between
            = extendedLinearDisplay ? CGColorConverterCreate(linearSource, extendedLinearDisplay) : nullptr;
        const CGColorConverterRef fromLinear = linearDisplay ? CGColorConverterCreate(linearDisplay, display) : nullptr;
        if (!toLinear || !between || !fromLinear) {
            converter = CGColorConverterCreate(source, display);
            return;
        }
        std::vector<float> ramp(1024 * 4);
        for (int i = 0; i < 1024; ++i)
            ramp[i * 4] = ramp[i * 4 + 1] = ramp[i * 4 + 2] = float(i) / 1023, ramp[i * 4 + 3] = 1;
        toLinear->convertRGBA(ramp.data(), ramp.data(), 1024);
        for (int i = 0; i < 1024; ++i)
            decode[i] = ramp[i * 4];
        float basis[12] = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1};
        between->convertRGBA(basis, basis, 3);
        for (int column = 0; column < 3; ++column)
            for (int row = 0; row < 3; ++row)
                matrix[row * 3 + column] = basis[column * 4 + row];
        std::vector<float> steps((kEncodeSteps + 1) * 4);
        for (int i = 0; i <= kEncodeSteps; ++i)
            steps[i * 4] = steps[i * 4 + 1] = steps[i * 4 + 2] = float(i) / kEncodeSteps, steps[i * 4 + 3] = 1;
        fromLinear->convertRGBA(steps.data(), steps.data(), kEncodeSteps + 1);
        for (int i = 0; i <= kEncodeSteps; ++i) {
            encode[i] = std::uint8_t(std::lround(std::clamp(steps[i * 4], 0.0f, 1.0f) * 255));
            encodeWide[i] = encode[i];
        }
        tables = true;
    }

    std::uint8_t encoded(float linear) const
    {
        const float v = std::clamp(linear, 0.0f, 1.0f);
        return encode[int(v * kEncodeSteps + 0.5f)];
    }
};

} // namespace

/// What the worker needs to hand a frame over, shared with the layer so that a frame in
/// flight survives the layer.
struct CAMetalPresenter {
    std::mutex mutex;
    CGColorSpaceRef source;
    CGColorSpaceRef display;
    std::shared_ptr<const ScreenConversion> conversion; // made again when either space changes
    std::atomic<int> presented{0};
    QPointer<CAMetalLayerWidget> widget; // main thread only
    // Screen images handed to the widget, written again once it has let go of them: a
    // fresh frame-sized image each frame costs its page faults.
    std::vector<QImage> frames;

    /// An image no one else holds, taken out of the pool so that writing it copies nothing.
    QImage takeFrame(int width, int height)
    {
        std::lock_guard lock(mutex);
        for (auto it = frames.begin(); it != frames.end(); ++it) {
            // Only the pool holds it: nobody else can take a reference until it is handed out.
            if (it->isDetached() && it->width() == width && it->height() == height) {
                QImage frame = std::move(*it);
                frames.erase(it);
                return frame;
            }
        }
        return QImage(width, height, QImage::Format_RGB32);
    }

    /// Back into the pool once written; the widget's copy keeps it shared until it lets go.
    void returnFrame(const QImage& frame)
    {
        std::lock_guard lock(mutex);
        if (frames.size() >= 3)
            frames.erase(frames.begin());
        frames.push_back(frame);
    }

    std::shared_ptr<const ScreenConversion> currentConversion()
    {
        std::lock_guard lock(mutex);
        if (!conversion && source && display)
            conversion = std::make_shared<const ScreenConversion>(source, display);
        return conversion;
    }
};

namespace {

constexpr int kPoolSize = 3;
std::atomic<bool> g_vectorScreenConversion{true};

#if defined(__x86_64__)
/// Eight texture words a step through the tables, each lane doing the one-pixel code's float
/// operations in its order (no fused multiply-adds): the same bytes. Answers how many it did.
__attribute__((target("avx2"))) int convertRunForScreen(const ScreenConversion& c, const std::uint32_t* in, QRgb* out,
                                                         int count)
{
    const __m256i tenBits = _mm256_set1_epi32(0x3ff);
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.f), half = _mm256_set1_ps(0.5f),
                 steps = _mm256_set1_ps(float(kEncodeSteps));
    const __m256i opaque = _mm256_set1_epi32(int(0xff000000u));
    const float* m = c.matrix;
    int x = 0;
    for (; x + 8 <= count; x += 8) {
        const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x));
        const __m256 r = _mm256_i32gather_ps(c.decode, _mm256_and_si256(words, tenBits), 4);
        const __m256 g = _mm256_i32gather_ps(c.decode, _mm256_and_si256(_mm256_srli_epi32(words, 10), tenBits), 4);
        const __m256 b = _mm256_i32gather_ps(c.decode, _mm256_and_si256(_mm256_srli_epi32(words, 20), tenBits), 4);
        __m256i rgb = opaque;
        for (int k = 0; k < 3; ++k) {
            const __m256 linear = _mm256_add_ps(
                _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(m[3 * k]), r), _mm256_mul_ps(_mm256_set1_ps(m[3 * k + 1]), g)),
                _mm256_mul_ps(_mm256_set1_ps(m[3 * k + 2]), b));
            const __m256i at = _mm256_cvttps_epi32(
                _mm256_add_ps(_mm256_mul_ps(_mm256_min_ps(_mm256_max_ps(linear, zero), one), steps), half));
            rgb = _mm256_or_si256(rgb, _mm256_slli_epi32(_mm256_i32gather_epi32(c.encodeWide, at, 4), 16 - 8 * k));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), rgb);
    }
    return x;
}

// GCC 12's AVX-512 intrinsics start some results from an undefined register, which it then
// reports as maybe uninitialised where they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
/// Sixteen texture words a step where the processor has AVX-512: each lane does
/// convertRunForScreen's float operations in its order, through the same tables, and gathers
/// from the byte table (which stays in the first-level cache) instead of its word copy: the
/// same bytes. Answers how many it did.
__attribute__((target("arch=x86-64-v4"), optimize("fp-contract=off"))) int convertRunForScreen16(const ScreenConversion& c, const std::uint32_t* in,
                                                                      QRgb* out, int count)
{
    const __m512i tenBits = _mm512_set1_epi32(0x3ff), lowByte = _mm512_set1_epi32(0xff);
    const __m512 zero = _mm512_setzero_ps(), one = _mm512_set1_ps(1.f), half = _mm512_set1_ps(0.5f),
                 steps = _mm512_set1_ps(float(kEncodeSteps));
    const __m512i opaque = _mm512_set1_epi32(int(0xff000000u));
    __m512 m[9];
    for (int k = 0; k < 9; ++k)
        m[k] = _mm512_set1_ps(c.matrix[k]);
    int x = 0;
    for (; x + 16 <= count; x += 16) {
        const __m512i words = _mm512_loadu_si512(in + x);
        const __m512 r = _mm512_mask_i32gather_ps(_mm512_setzero_ps(), 0xffff, _mm512_and_si512(words, tenBits), c.decode, 4);
        const __m512 g = _mm512_mask_i32gather_ps(_mm512_setzero_ps(), 0xffff, _mm512_and_si512(_mm512_srli_epi32(words, 10), tenBits), c.decode, 4);
        const __m512 b = _mm512_mask_i32gather_ps(_mm512_setzero_ps(), 0xffff, _mm512_and_si512(_mm512_srli_epi32(words, 20), tenBits), c.decode, 4);
        __m512i rgb = opaque;
        for (int k = 0; k < 3; ++k) {
            const __m512 linear = _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(m[3 * k], r), _mm512_mul_ps(m[3 * k + 1], g)),
                                                _mm512_mul_ps(m[3 * k + 2], b));
            const __m512i at = _mm512_cvttps_epi32(
                _mm512_add_ps(_mm512_mul_ps(_mm512_min_ps(_mm512_max_ps(linear, zero), one), steps), half));
            const __m512i byte = _mm512_and_si512(_mm512_mask_i32gather_epi32(_mm512_setzero_si512(), 0xffff, at, c.encode, 1), lowByte);
            rgb = _mm512_or_si512(rgb, _mm512_slli_epi32(byte, unsigned(16 - 8 * k)));
        }
        _mm512_storeu_si512(out + x, rgb);
    }
    return x;
}
#pragma GCC diagnostic pop
#endif

/// Rows [first, last) of the texture's words in the screen's space as opaque 8-bit RGB, into
/// the same rows of `bits` (an image of the texture's size); only columns [from, to) when
/// given. Thread-safe on distinct rows.
void convertRowsForScreen(const std::uint32_t* words, int width, const ScreenConversion* conversion, uchar* bits,
                          std::size_t bytesPerLine, int first, int last, int from = 0, int to = -1)
{
    if (to < 0)
        to = width;
    const int count = to - from;
    if (count <= 0)
        return;
    const auto byte = [](float v) { return int(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    static const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
        && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
#endif
    {
        std::vector<float> row;
        for (int y = first; y < last; ++y) {
            const std::uint32_t* in = words + std::size_t(y) * std::size_t(width) + from;
            auto* out = reinterpret_cast<QRgb*>(bits + std::size_t(y) * bytesPerLine) + from;
            if (conversion && conversion->tables) {
                const float* m = conversion->matrix;
                int x = 0;
#if defined(__x86_64__)
                if (avx2 && g_vectorScreenConversion.load(std::memory_order_relaxed)) {
                    if (avx512)
                        x = convertRunForScreen16(*conversion, in, out, count);
                    x += convertRunForScreen(*conversion, in + x, out + x, count - x);
                }
#endif
#if defined(__SSE2__)
                // A pixel a vector: the matrix by columns, each lane summing in the scalar order.
                const __m128 column0 = _mm_setr_ps(m[0], m[3], m[6], 0.f), column1 = _mm_setr_ps(m[1], m[4], m[7], 0.f),
                             column2 = _mm_setr_ps(m[2], m[5], m[8], 0.f);
                const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.f), half = _mm_set1_ps(0.5f),
                             steps = _mm_set1_ps(float(kEncodeSteps));
                for (; x < count; ++x) {
                    const __m128 lin = _mm_add_ps(
                        _mm_add_ps(_mm_mul_ps(column0, _mm_set1_ps(conversion->decode[in[x] & 0x3ff])),
                                   _mm_mul_ps(column1, _mm_set1_ps(conversion->decode[in[x] >> 10 & 0x3ff]))),
                        _mm_mul_ps(column2, _mm_set1_ps(conversion->decode[in[x] >> 20 & 0x3ff])));
                    alignas(16) std::int32_t index[4];
                    _mm_store_si128(reinterpret_cast<__m128i*>(index),
                                    _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_min_ps(_mm_max_ps(lin, zero), one), steps), half)));
                    out[x] = qRgb(conversion->encode[index[0]], conversion->encode[index[1]], conversion->encode[index[2]]);
                }
                continue;
#endif
                for (; x < count; ++x) {
                    const float r = conversion->decode[in[x] & 0x3ff], g = conversion->decode[in[x] >> 10 & 0x3ff],
                                b = conversion->decode[in[x] >> 20 & 0x3ff];
                    out[x] = qRgb(conversion->encoded(m[0] * r + m[1] * g + m[2] * b),
                                  conversion->encoded(m[3] * r + m[4] * g + m[5] * b),
                                  conversion->encoded(m[6] * r + m[7] * g + m[8] * b));
                }
                continue;
            }
            row.resize(std::size_t(count) * 4);
            for (int x = 0; x < count; ++x)
                MTLTexture::unpack(in[x], &row[std::size_t(x) * 4]);
            if (conversion && conversion->converter)
                conversion->converter->convertRGBA(row.data(), row.data(), std::size_t(count));
            for (int x = 0; x < count; ++x) {
                const float* p = &row[std::size_t(x) * 4];
                out[x] = qRgb(byte(p[0]), byte(p[1]), byte(p[2]));
            }
        }
    }
}

/// The texture in the screen's space as opaque 8-bit RGB, into `image` of the texture's size;
/// bands of rows run on the worker threads.
void convertForScreen(const MTLTexture& texture, const ScreenConversion* conversion, QImage& image)
{
    const std::uint32_t* const words = texture.bytes();
    // Taken once: a non-const scanLine() per row would check for sharing from every thread.
    uchar* const bits = image.bits();
    const auto bytesPerLine = std::size_t(image.bytesPerLine());
    runDisplayBands(0, texture.height(), 16, [&](int first, int last) {
        convertRowsForScreen(words, texture.width(), conversion, bits, bytesPerLine, first, last);
    });
}

/// A drawable's screen image made during the pass that writes its whole texture, each band's
/// rows converted right after they are written: presenting then has nothing left to convert
/// when no write came after the pass and the conversion is the same.
class ScreenCopy : public MTLTextureFollower {
public:
    explicit ScreenCopy(std::weak_ptr<CAMetalPresenter> presenter) : m_presenter(std::move(presenter)) {}

    void passBegins(const MTLTexture& texture, const std::uint32_t* words) override
    {
        m_complete = false;
        m_rows = 0;
        m_words = words;
        m_width = texture.width();
        m_height = texture.height();
        const std::shared_ptr<CAMetalPresenter> presenter = m_presenter.lock();
        m_conversion = presenter ? presenter->currentConversion() : nullptr;
        if (!m_conversion) {
            m_bits = nullptr;
            return;
        }
        if (m_frame.width() != texture.width() || m_frame.height() != texture.height() || !m_frame.isDetached()) {
            if (!m_frame.isNull())
                presenter->returnFrame(m_frame);
            m_frame = presenter->takeFrame(texture.width(), texture.height());
        }
        m_bits = m_frame.bits();
        m_bytesPerLine = std::size_t(m_frame.bytesPerLine());
    }

    void rowsWritten(int first, int last) override
    {
        if (!m_bits)
            return;
        convertRowsForScreen(m_words, m_width, m_conversion.get(), m_bits, m_bytesPerLine, first, last);
        m_rows.fetch_add(last - first, std::memory_order_relaxed);
    }

    bool screenRows(const CGColorSpaceRef& space, CIEngine::ScreenEncoding& encoding, std::uint32_t*& pixels,
                    std::size_t& pixelsPerRow) override
    {
        // The pass's values must be the ones the conversion decodes the words into.
        if (!m_bits || !m_conversion->tables || !g_vectorScreenConversion.load(std::memory_order_relaxed)
            || !space || !(space == m_conversion->source || CGColorSpaceEqualToColorSpace(space, m_conversion->source)))
            return false;
        encoding = {m_conversion->matrix, m_conversion->encode, kEncodeSteps};
        pixels = reinterpret_cast<std::uint32_t*>(m_bits);
        pixelsPerRow = m_bytesPerLine / 4;
        return true;
    }

    void rowWritten(int row, int first, int last) override
    {
        if (!m_bits)
            return;
        convertRowsForScreen(m_words, m_width, m_conversion.get(), m_bits, m_bytesPerLine, row, row + 1, 0, first);
        convertRowsForScreen(m_words, m_width, m_conversion.get(), m_bits, m_bytesPerLine, row, row + 1, last, m_width);
        m_rows.fetch_add(1, std::memory_order_relaxed);
    }

    void passEnds(std::uint64_t generation) override
    {
        m_complete = m_bits && m_rows.load(std::memory_order_relaxed) == m_height;
        m_generation = generation;
    }

    /// The screen image of the texture as it is, converted by `conversion`, if the last pass
    /// made it; it is then handed over and made again by the next pass.
    bool take(const MTLTexture& texture, const std::shared_ptr<const ScreenConversion>& conversion, QImage& frame)
    {
        if (!m_complete || m_generation != texture.generation() || m_conversion != conversion)
            return false;
        m_complete = false;
        frame = std::move(m_frame);
        m_frame = QImage();
        return true;
    }

private:
    std::weak_ptr<CAMetalPresenter> m_presenter;
    std::shared_ptr<const ScreenConversion> m_conversion;
    const std::uint32_t* m_words = nullptr;
    int m_width = 0, m_height = 0;
    QImage m_frame;
    uchar* m_bits = nullptr;
    std::size_t m_bytesPerLine = 0;
    std::atomic<int> m_rows{0};
    bool m_complete = false;
    std::uint64_t m_generation = 0;
};

} // namespace

CAMetalDrawable::CAMetalDrawable(MTLTexturePtr texture, std::shared_ptr<CAMetalPresenter> presenter)
    : m_texture(std::move(texture))
    , m_presenter(std::move(presenter))
    , m_screenCopy(std::make_shared<ScreenCopy>(m_presenter))
{
    if (m_texture)
        m_texture->setFollower(m_screenCopy);
}

void CAMetalDrawable::presentFromWorker()
{
    const auto conversion = m_presenter->currentConversion();
    QImage frame;
    if (!static_cast<ScreenCopy&>(*m_screenCopy).take(*m_texture, conversion, frame)) {
        frame = m_presenter->takeFrame(m_texture->width(), m_texture->height());
        convertForScreen(*m_texture, conversion.get(), frame);
    }
    m_presenter->returnFrame(frame);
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

bool CAMetalLayerWidget::copyIntoBackingStore(QPainter& painter, const QRegion& region) const
{
    // An opaque frame one pixel to one device pixel is what drawImage would copy as it is: a
    // screen-sized frame copied in bands on the worker threads instead, straight into the
    // window's image, where painting goes to one of 32-bit pixels without scaling.
    QPaintEngine* engine = painter.paintEngine();
    QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image || devicePixelRatioF() != 1 || m_frame.devicePixelRatio() != 1)
        return false;
    auto* target = static_cast<QImage*>(device);
    if ((target->format() != QImage::Format_RGB32 && target->format() != QImage::Format_ARGB32_Premultiplied)
        || target->devicePixelRatio() != 1 || m_frame.format() != QImage::Format_RGB32)
        return false;
    const QTransform transform = painter.deviceTransform();
    if (transform.type() > QTransform::TxTranslate || transform.dx() != std::round(transform.dx())
        || transform.dy() != std::round(transform.dy()) || painter.opacity() != 1)
        return false;
    const QPoint offset(int(transform.dx()), int(transform.dy()));
    // Widget coordinates; the frame's pixels are the widget's from its top-left corner.
    const QRegion shown = region & QRect(QPoint(0, 0), m_frame.size()) & rect()
        & QRect(-offset, target->size());
    const uchar* const from = m_frame.constBits();
    const auto fromLine = std::size_t(m_frame.bytesPerLine());
    uchar* const to = target->bits();
    const auto toLine = std::size_t(target->bytesPerLine());
    for (const QRect& part : shown) {
        const auto bytes = std::size_t(part.width()) * 4;
        runDisplayBands(part.top(), part.bottom() + 1, 32, [&](int first, int last) {
            for (int y = first; y < last; ++y)
                std::memcpy(to + std::size_t(y + offset.y()) * toLine + std::size_t(part.left() + offset.x()) * 4,
                            from + std::size_t(y) * fromLine + std::size_t(part.left()) * 4, bytes);
        });
    }
    return true;
}

void CAMetalLayerWidget::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setClipRect(event->rect());
    if (m_frame.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    if (copyIntoBackingStore(painter, event->region()))
        return;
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
    m_presenter->conversion.reset();
}

void CAMetalLayer::setDisplayColorSpace(const CGColorSpaceRef& space)
{
    std::lock_guard lock(m_presenter->mutex);
    m_presenter->display = space ? space : CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
    m_presenter->conversion.reset();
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

void CAMetalLayer::setVectorScreenConversion(bool enabled)
{
    g_vectorScreenConversion = enabled;
}

int CAMetalLayer::presentedFrameCount() const
{
    return m_presenter->presented.load();
}

bool CAMetalLayer::hasDrawableInUse() const
{
    // The pool holds one reference; a command buffer drops its own once it has presented.
    for (const CAMetalDrawablePtr& slot : m_pool)
        if (slot && slot.use_count() > 1)
            return true;
    return false;
}

QWidget* CAMetalLayer::contentWidget()
{
    if (!m_presenter->widget)
        m_presenter->widget = new CAMetalLayerWidget;
    return m_presenter->widget;
}
