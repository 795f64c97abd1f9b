#include "platform/coreimage/CIEngine.h"

#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

namespace CIEngine {

PixelRect pixelRectCovering(const CGRect& rect)
{
    if (CGRectIsNull(rect) || CGRectIsEmpty(rect))
        return {};
    if (CGRectIsInfinite(rect))
        return {-kUnbounded, -kUnbounded, 2 * kUnbounded, 2 * kUnbounded};
    const CGRect r = CGRectStandardize(rect);
    // A rectangle worked out from a zero-sized view, say: no pixels rather than undefined ones.
    if (!std::isfinite(r.origin.x) || !std::isfinite(r.origin.y) || !std::isfinite(r.size.width)
        || !std::isfinite(r.size.height))
        return {};
    auto clampCoordinate = [](double v) {
        return static_cast<int>(std::clamp(v, -static_cast<double>(kUnbounded), static_cast<double>(kUnbounded)));
    };
    // A hair of tolerance keeps values like 99.99999999 (from transforms) on their pixel.
    constexpr double eps = 1e-7;
    const int x0 = clampCoordinate(std::floor(r.origin.x + eps));
    const int y0 = clampCoordinate(std::floor(r.origin.y + eps));
    const int x1 = clampCoordinate(std::ceil(r.origin.x + r.size.width - eps));
    const int y1 = clampCoordinate(std::ceil(r.origin.y + r.size.height - eps));
    if (x1 <= x0 || y1 <= y0)
        return {x0, y0, 0, 0};
    return {x0, y0, x1 - x0, y1 - y0};
}

CGRect cgRect(const PixelRect& rect)
{
    if (rect.isEmpty())
        return CGRectNull;
    if (rect.x <= -kUnbounded && rect.y <= -kUnbounded && rect.maxX() >= kUnbounded && rect.maxY() >= kUnbounded)
        return CGRectInfinite;
    return CGRectMake(rect.x, rect.y, rect.width, rect.height);
}

void TileView::clearOutside(const PixelRect& inner) const
{
    const PixelRect keep = rect.intersected(inner);
    if (keep.isEmpty()) {
        clear();
        return;
    }
    for (int y = rect.y; y < rect.maxY(); ++y) {
        float* r = row(y);
        if (y < keep.y || y >= keep.maxY()) {
            std::memset(r, 0, sizeof(float) * 4 * static_cast<std::size_t>(rect.width));
            continue;
        }
        if (keep.x > rect.x)
            std::memset(r, 0, sizeof(float) * 4 * static_cast<std::size_t>(keep.x - rect.x));
        if (keep.maxX() < rect.maxX())
            std::memset(r + static_cast<std::ptrdiff_t>(keep.maxX() - rect.x) * 4, 0,
                        sizeof(float) * 4 * static_cast<std::size_t>(rect.maxX() - keep.maxX()));
    }
}

namespace {

// A few released blocks per thread, reused by the next tiles of that thread.
struct Pool {
    struct Block {
        float* data;
        std::size_t capacity;
    };
    std::vector<Block> free;
    ~Pool()
    {
        for (const Block& b : free)
            std::free(b.data);
    }
};

Pool& pool()
{
    thread_local Pool p;
    return p;
}

constexpr std::size_t kPoolBlocks = 12;

float* acquire(std::size_t floats, std::size_t* capacity)
{
    floats = std::max<std::size_t>(floats, 16);
    Pool& p = pool();
    std::size_t best = p.free.size();
    for (std::size_t i = 0; i < p.free.size(); ++i) {
        if (p.free[i].capacity >= floats && (best == p.free.size() || p.free[i].capacity < p.free[best].capacity))
            best = i;
    }
    if (best != p.free.size()) {
        const Pool::Block b = p.free[best];
        p.free.erase(p.free.begin() + static_cast<std::ptrdiff_t>(best));
        *capacity = b.capacity;
        return b.data;
    }
    const std::size_t bytes = ((floats * sizeof(float)) + 63) / 64 * 64;
    void* memory = std::aligned_alloc(64, bytes);
    if (!memory)
        throw std::bad_alloc();
    *capacity = bytes / sizeof(float);
    return static_cast<float*>(memory);
}

void release(float* data, std::size_t capacity)
{
    if (!data)
        return;
    Pool& p = pool();
    if (p.free.size() >= kPoolBlocks) {
        // Drop the smallest block to keep the pool useful for big tiles.
        std::size_t smallest = 0;
        for (std::size_t i = 1; i < p.free.size(); ++i)
            if (p.free[i].capacity < p.free[smallest].capacity)
                smallest = i;
        if (p.free[smallest].capacity >= capacity) {
            std::free(data);
            return;
        }
        std::free(p.free[smallest].data);
        p.free.erase(p.free.begin() + static_cast<std::ptrdiff_t>(smallest));
    }
    p.free.push_back({data, capacity});
}

} // namespace

TileBuffer::TileBuffer(const PixelRect& rect) : m_rect(rect)
{
    m_data = acquire(static_cast<std::size_t>(std::max(0LL, rect.area())) * 4, &m_capacity);
}

TileBuffer::TileBuffer(TileBuffer&& other) noexcept
    : m_data(other.m_data), m_capacity(other.m_capacity), m_rect(other.m_rect)
{
    other.m_data = nullptr;
    other.m_capacity = 0;
}

TileBuffer::~TileBuffer() { release(m_data, m_capacity); }

ScratchBuffer::ScratchBuffer(std::size_t floats) { m_data = acquire(floats, &m_capacity); }

ScratchBuffer::~ScratchBuffer() { release(m_data, m_capacity); }

} // namespace CIEngine
