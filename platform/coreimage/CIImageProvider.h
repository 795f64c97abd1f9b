#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

/// The source of an image whose pixels are produced on demand: decoded files, bitmaps,
/// and later the demosaiced RAW image. The engine asks for rectangles of pixels (whole
/// cache tiles when the provider is cacheable) and keeps the answers in the rendering
/// context's cache, keyed by the image node and `cacheScale()`, so that a re-render of an
/// edited graph does not produce them again.
///
/// Thread-safe: provideRGBA runs on many threads at once for different rectangles.
class CIImageProvider {
public:
    virtual ~CIImageProvider() = default;

    /// Fills `width` × `height` pixels starting at (x, y) (working coordinates, y up; row
    /// r of `dst` is y + r) with premultiplied float RGBA in the working space (extended
    /// linear sRGB). `stride` counts floats per row. The rectangle lies inside the
    /// provider's extent.
    virtual void provideRGBA(int x, int y, int width, int height, float* dst,
                             std::ptrdiff_t stride) const = 0;

    /// Worth caching: decoding or heavy processing. Cheap providers answer false.
    virtual bool isExpensive() const { return true; }
    /// Distinguishes reduced-size decodes of one source in the cache.
    virtual double cacheScale() const { return 1.0; }

    /// Does the costly part of producing pixels now (decoding a file) rather than at the
    /// first request, so that a caller handing the image on unrendered can learn at once
    /// whether it has pixels. Thread-safe; the work is done once.
    virtual void prepare() const {}
    /// Why the provider has no pixels to give (a file whose data does not decode), or empty
    /// while it gives them. Known once it was prepared or asked for pixels; a failed
    /// provider fills what it is asked for with transparent pixels, and a context fails
    /// every render that reads it.
    virtual QString failureReason() const { return {}; }
};
