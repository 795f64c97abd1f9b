#pragma once

#include "platform/coreimage/CIContext.h"
#include "platform/coreimage/CIImage.h"
#include "platform/coreimage/CIPixelPairs.h"

#include <QByteArray>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace citest {

/// While it lives, the routines run their eight-float forms when `narrow` is set (on a
/// machine with AVX-512 they would take the sixteen-float ones), so that tests reach both.
struct VectorWidth {
    explicit VectorWidth(bool narrow) { CIEngine::setWideVectorsDisabled(narrow); }
    ~VectorWidth() { CIEngine::setWideVectorsDisabled(false); }
    VectorWidth(const VectorWidth&) = delete;
    VectorWidth& operator=(const VectorWidth&) = delete;
};

using Pixel = std::array<float, 4>;

/// Deterministic noise in [−1, 1) at (x, y).
inline double hashNoise(int x, int y)
{
    std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return static_cast<double>(h & 0xffffff) / double(1 << 23) - 1.0;
}

/// A w × h float image whose pixel (x, y) (y up) is f(x, y), taken as working-space
/// values (no colour space) unless a space is given.
inline CIImagePtr floatImage(int w, int h, const std::function<Pixel(int, int)>& f, const CGColorSpaceRef& space = nullptr)
{
    QByteArray data(w * h * 16, Qt::Uninitialized);
    auto* p = reinterpret_cast<float*>(data.data());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Pixel v = f(x, y);
            std::memcpy(p + ((h - 1 - y) * w + x) * 4, v.data(), 16);
        }
    return CIImage::imageWithBitmapData(data, static_cast<std::size_t>(w) * 16, CGSizeMake(w, h), kCIFormatRGBAf, space);
}

/// Pixels of a render, addressed in image coordinates.
struct Rendered {
    int x0 = 0, y0 = 0, w = 0, h = 0;
    std::vector<float> data;
    Pixel at(int x, int y) const
    {
        const float* p = data.data() + (static_cast<std::size_t>(y0 + h - 1 - y) * w + (x - x0)) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
};

/// Renders `rect` as RGBAf; nil colour space unless one is given.
inline Rendered renderFloat(const CIContext& context, const CIImagePtr& image, CGRect rect,
                            const CGColorSpaceRef& space = nullptr)
{
    Rendered r;
    r.x0 = static_cast<int>(rect.origin.x);
    r.y0 = static_cast<int>(rect.origin.y);
    r.w = static_cast<int>(rect.size.width);
    r.h = static_cast<int>(rect.size.height);
    r.data.assign(static_cast<std::size_t>(r.w) * r.h * 4, -1.f);
    context.render(image, r.data.data(), r.w * 16, rect, kCIFormatRGBAf, space);
    return r;
}

/// A context without colour matching at the output, with engine settings.
inline CIContextPtr plainContext(QVariantMap options = {})
{
    options.insert(kCIContextOutputColorSpace, QVariant());
    return CIContext::contextWithOptions(options);
}

} // namespace citest
