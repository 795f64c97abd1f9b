#include "platform/imageio/ImageCodec.h"

#include "platform/graphics/PixelMemory.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

namespace lumora::imageio {

namespace {
// 2 GiB: a 100-megapixel 16-bit RGBA image fits, a forged header asking for more does not.
std::atomic<qint64> g_maxDecodedBytes{qint64(2) << 30};

template <typename T>
void resampleRows(const RasterImage& src, RasterImage& dst)
{
    const int c = src.channels;
    const double sx = double(src.width) / dst.width;
    const double sy = double(src.height) / dst.height;
    std::vector<double> acc(size_t(dst.width) * c);
    std::vector<double> weightX(size_t(dst.width));
    // Column spans are the same for every row: precompute the first and last source column.
    std::vector<int> x0(size_t(dst.width)), x1(size_t(dst.width));
    for (int x = 0; x < dst.width; ++x) {
        x0[x] = int(std::floor(x * sx));
        x1[x] = std::min(src.width, std::max(x0[x] + 1, int(std::ceil((x + 1) * sx))));
    }
    for (int y = 0; y < dst.height; ++y) {
        const int y0 = int(std::floor(y * sy));
        const int y1 = std::min(src.height, std::max(y0 + 1, int(std::ceil((y + 1) * sy))));
        std::fill(acc.begin(), acc.end(), 0.0);
        for (int yy = y0; yy < y1; ++yy) {
            const T* s = reinterpret_cast<const T*>(src.row(yy));
            for (int x = 0; x < dst.width; ++x) {
                double* a = &acc[size_t(x) * c];
                for (int xx = x0[x]; xx < x1[x]; ++xx) {
                    const T* p = s + size_t(xx) * c;
                    for (int k = 0; k < c; ++k)
                        a[k] += p[k];
                }
            }
        }
        T* d = reinterpret_cast<T*>(dst.row(y));
        for (int x = 0; x < dst.width; ++x) {
            const double n = double(x1[x] - x0[x]) * (y1 - y0);
            for (int k = 0; k < c; ++k)
                d[size_t(x) * c + k] = T(acc[size_t(x) * c + k] / n + 0.5);
        }
    }
}
} // namespace

qint64 maxDecodedBytes() { return g_maxDecodedBytes.load(); }
void setMaxDecodedBytes(qint64 bytes) { g_maxDecodedBytes.store(bytes); }

bool fitsDecodeBudget(qint64 width, qint64 height, int channels, int bitsPerComponent, qint64 workingBytes,
                      QString* error)
{
    if (width <= 0 || height <= 0 || channels < 1 || channels > 4
        || (bitsPerComponent != 8 && bitsPerComponent != 16)) {
        if (error)
            *error = QStringLiteral("unsupported image shape %1x%2").arg(width).arg(height);
        return false;
    }
    const qint64 budget = maxDecodedBytes();
    // Each factor is below 2^21, so the product cannot overflow before it is compared.
    const bool tooWide = width > 1 << 20 || height > 1 << 20;
    const qint64 bytes = tooWide ? 0 : width * height * channels * (bitsPerComponent / 8);
    if (tooWide || bytes > budget || workingBytes > budget) {
        if (error)
            *error = QStringLiteral("image of %1x%2 pixels is too large to open (at most %3 MB can be decoded)")
                         .arg(width)
                         .arg(height)
                         .arg(budget >> 20);
        return false;
    }
    return true;
}

bool allocateRaster(RasterImage* out, qint64 width, qint64 height, int channels, int bitsPerComponent,
                    QString* error)
{
    if (!fitsDecodeBudget(width, height, channels, bitsPerComponent, 0, error))
        return false;
    const qint64 bytes = width * height * channels * (bitsPerComponent / 8);
    out->width = int(width);
    out->height = int(height);
    out->channels = channels;
    out->bitsPerComponent = bitsPerComponent;
    out->pixels = QByteArray(qsizetype(bytes), Qt::Uninitialized);
    // A full-size decode writes every byte once: in huge pages the first writes fault far
    // less often.
    if (bytes >= qint64(8) << 20)
        pixelmemory::adviseHugePages(out->pixels.data(), std::size_t(bytes));
    return true;
}

RasterImage resampleRaster(const RasterImage& image, int width, int height)
{
    if (image.isNull() || width <= 0 || height <= 0)
        return {};
    if (width == image.width && height == image.height)
        return image;
    RasterImage dst;
    if (!allocateRaster(&dst, width, height, image.channels, image.bitsPerComponent, nullptr))
        return {};
    dst.iccProfile = image.iccProfile;
    if (image.bitsPerComponent == 16)
        resampleRows<uint16_t>(image, dst);
    else
        resampleRows<uint8_t>(image, dst);
    return dst;
}

RasterImage orientRaster(const RasterImage& image, int orientation)
{
    if (image.isNull() || orientation < 2 || orientation > 8)
        return image;
    const bool swap = orientation >= 5;
    const int w = image.width, h = image.height;
    RasterImage dst;
    if (!allocateRaster(&dst, swap ? h : w, swap ? w : h, image.channels, image.bitsPerComponent, nullptr))
        return {};
    dst.iccProfile = image.iccProfile;
    const qsizetype bpp = image.bytesPerPixel();
    // For each source pixel (x, y), where it lands in the upright image.
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = image.row(y);
        for (int x = 0; x < w; ++x) {
            int dx = x, dy = y;
            switch (orientation) {
            case 2: dx = w - 1 - x; break;
            case 3: dx = w - 1 - x; dy = h - 1 - y; break;
            case 4: dy = h - 1 - y; break;
            case 5: dx = y; dy = x; break;
            case 6: dx = h - 1 - y; dy = x; break;
            case 7: dx = h - 1 - y; dy = w - 1 - x; break;
            case 8: dx = y; dy = w - 1 - x; break;
            }
            std::memcpy(dst.row(dy) + dx * bpp, s + x * bpp, size_t(bpp));
        }
    }
    return dst;
}

RasterImage to8Bit(const RasterImage& image)
{
    if (image.bitsPerComponent == 8 || image.isNull())
        return image;
    RasterImage dst;
    if (!allocateRaster(&dst, image.width, image.height, image.channels, 8, nullptr))
        return {};
    dst.iccProfile = image.iccProfile;
    const auto* s = reinterpret_cast<const uint16_t*>(image.pixels.constData());
    auto* d = reinterpret_cast<uint8_t*>(dst.pixels.data());
    const qsizetype n = qsizetype(image.width) * image.height * image.channels;
    for (qsizetype i = 0; i < n; ++i)
        d[i] = uint8_t((uint32_t(s[i]) * 255 + 32767) / 65535);
    return dst;
}

namespace {

template <typename T>
bool allOpaque(const RasterImage& image, T opaque)
{
    const auto* p = reinterpret_cast<const T*>(image.pixels.constData());
    const qsizetype n = qsizetype(image.width) * image.height;
    const int c = image.channels;
    for (qsizetype i = 0; i < n; ++i)
        if (p[i * c + c - 1] != opaque)
            return false;
    return true;
}

template <typename T>
void packWithoutLastChannel(RasterImage& image)
{
    // Each pixel moves to an offset no later than its own, so the copy runs forwards in place.
    auto* p = reinterpret_cast<T*>(image.pixels.data());
    const qsizetype n = qsizetype(image.width) * image.height;
    const int c = image.channels;
    for (qsizetype i = 0; i < n; ++i)
        for (int k = 0; k < c - 1; ++k)
            p[i * (c - 1) + k] = p[i * c + k];
}

} // namespace

bool dropOpaqueAlpha(RasterImage* image)
{
    if (!image || image->isNull() || !image->hasAlpha())
        return false;
    const bool wide = image->bitsPerComponent == 16;
    if (wide ? !allOpaque<uint16_t>(*image, 0xffff) : !allOpaque<uint8_t>(*image, 0xff))
        return false;
    if (wide)
        packWithoutLastChannel<uint16_t>(*image);
    else
        packWithoutLastChannel<uint8_t>(*image);
    image->channels -= 1;
    image->pixels.resize(qsizetype(image->height) * image->bytesPerRow());
    return true;
}

} // namespace lumora::imageio
