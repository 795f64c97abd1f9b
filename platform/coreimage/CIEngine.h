#pragma once

// Internals of the image-graph engine shared by its parts: integer pixel rectangles, views
// on float RGBA pixel blocks and the pooled tile buffers they live in. Not for use outside
// platform/coreimage (later filters use CIImage, CIKernel and CIImageProvider instead).
//
// How a render runs: CIContext splits the output rectangle into tiles (256², on a grid
// anchored at the origin) and evaluates them in parallel with oneTBB. A tile asks the root
// node for its rectangle; each node asks its inputs only for the region of interest that
// rectangle maps back to. Runs of pixelwise nodes (colour kernels, colour matrices,
// compositing, constant colours) are compiled into one program per group and executed a
// row at a time, so a colour chain touches each pixel once per tile with no intermediate
// blocks. A node that several consumers of a tile ask for as a block (an image and its
// blur, read side by side by a sharpen) is computed once per tile, over the union of what
// they need, and shared. Expensive sources (decoders, the RAW development) keep their pixels in the
// context's TileCache, in 256² cells keyed by node identity and scale; a tile that lies in
// one cell reads it in place. Extending: a filter is a CIFilter subclass with an input
// table and LM_REGISTER_CIFILTER; a pixel routine is registered with its kernel-language
// declaration (LM_REGISTER_*_KERNEL); a new kind of node subclasses CIEngine::Node and is
// wrapped with CIImage::imageWithNode.

#include "platform/graphics/CGGeometry.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace CIEngine {

/// Coordinates beyond this stand for "unbounded"; infinite extents are clipped to it.
constexpr int kUnbounded = 1 << 28;

/// Whole pixels [x, x + width) × [y, y + height), y up.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool isEmpty() const { return width <= 0 || height <= 0; }
    int maxX() const { return x + width; }
    int maxY() const { return y + height; }
    long long area() const { return isEmpty() ? 0 : static_cast<long long>(width) * height; }

    PixelRect intersected(const PixelRect& o) const
    {
        const int x0 = std::max(x, o.x), y0 = std::max(y, o.y);
        const int x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
        if (x1 <= x0 || y1 <= y0)
            return {x0, y0, 0, 0};
        return {x0, y0, x1 - x0, y1 - y0};
    }
    PixelRect united(const PixelRect& o) const
    {
        if (isEmpty())
            return o;
        if (o.isEmpty())
            return *this;
        const int x0 = std::min(x, o.x), y0 = std::min(y, o.y);
        return {x0, y0, std::max(maxX(), o.maxX()) - x0, std::max(maxY(), o.maxY()) - y0};
    }
    bool contains(const PixelRect& o) const
    {
        return o.x >= x && o.y >= y && o.maxX() <= maxX() && o.maxY() <= maxY();
    }
    PixelRect grown(int by) const { return {x - by, y - by, width + 2 * by, height + 2 * by}; }
    PixelRect offset(int dx, int dy) const { return {x + dx, y + dy, width, height}; }
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

/// The whole pixels that cover `rect` (outward rounding); empty for null or empty
/// rectangles, clipped to ±kUnbounded for infinite ones.
PixelRect pixelRectCovering(const CGRect& rect);
CGRect cgRect(const PixelRect& rect);

/// A block of premultiplied float RGBA pixels: row r holds y = rect.y + r from rect.x on.
struct TileView {
    float* data = nullptr;
    std::ptrdiff_t stride = 0; ///< floats per row
    PixelRect rect;

    float* row(int y) const { return data + static_cast<std::ptrdiff_t>(y - rect.y) * stride; }
    float* at(int x, int y) const { return row(y) + static_cast<std::ptrdiff_t>(x - rect.x) * 4; }
    /// The part `r` (which must lie inside rect) as a view on the same memory.
    TileView sub(const PixelRect& r) const { return {at(r.x, r.y), stride, r}; }
    /// The same memory labelled with other coordinates (a pure translation).
    TileView relabelled(int x, int y) const { return {data, stride, {x, y, rect.width, rect.height}}; }

    void clear() const
    {
        for (int y = rect.y; y < rect.maxY(); ++y)
            std::memset(row(y), 0, sizeof(float) * 4 * static_cast<std::size_t>(rect.width));
    }
    /// Zeroes every pixel outside `inner`.
    void clearOutside(const PixelRect& inner) const;
};

/// Pixel memory for one tile, taken from a pool so that tiles do not pay for fresh pages
/// (small blocks from the thread's own, large ones from one for all threads); contents start
/// undefined. Released on the thread that made it, for the small ones to be reused there.
class TileBuffer {
public:
    explicit TileBuffer(const PixelRect& rect);
    TileBuffer(const TileBuffer&) = delete;
    TileBuffer& operator=(const TileBuffer&) = delete;
    TileBuffer(TileBuffer&& other) noexcept;
    ~TileBuffer();

    TileView view() const { return {m_data, static_cast<std::ptrdiff_t>(m_rect.width) * 4, m_rect}; }
    float* data() const { return m_data; }

private:
    float* m_data = nullptr;
    std::size_t m_capacity = 0;
    PixelRect m_rect;
};

/// Raw float scratch memory from the same pool.
class ScratchBuffer {
public:
    explicit ScratchBuffer(std::size_t floats);
    ScratchBuffer(const ScratchBuffer&) = delete;
    ScratchBuffer& operator=(const ScratchBuffer&) = delete;
    ~ScratchBuffer();
    float* data() const { return m_data; }

private:
    float* m_data = nullptr;
    std::size_t m_capacity = 0;
};

/// The bytes the tile pools keep for reuse, over all threads: never more than
/// pooledBytesBound(), however many threads rendered, and whatever the sizes of their tiles.
std::size_t pooledBytes();
std::size_t pooledBytesBound();
/// The bytes of tiles and scratch taken from the system rather than from the pools since the
/// process started: what renders paid fresh pages for. Only grows.
std::uint64_t freshBlockBytes();
/// Gives every pool's blocks, on all threads, back to the system: once a large piece of work
/// has ended (an editor closing), rather than keeping them for renders that may not come.
void releasePooledBlocks();

} // namespace CIEngine
