#include "platform/coreimage/CIEngine.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

#include <sys/mman.h>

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

// Released blocks kept for the next tiles, so that tiles do not pay for fresh pages. Bounded
// in bytes as well as in number: a pool that kept the largest blocks it had seen, on each of
// the dozens of threads that render, grew by hundreds of megabytes a photo (a downscale's
// input for one cache cell is up to 64 MB) and never gave them back.
struct Block {
    float* data;
    std::size_t capacity; // floats
};

// Tiles and row scratch, on the thread that renders them: what one tile of a full edit holds
// at once (its blocks nest: a blur's input inside a colour cube's inside the crop's, each a
// tile and its margins, about 1 MB). With 8 MB a thread and 64 MB in all, a drag's frame of
// the full edit let some 80 MB of such blocks go back to the allocator and took them fresh
// again, and fresh pages cost far more than the kernels that fill them.
constexpr std::size_t kThreadBlocks = 24;
constexpr std::size_t kThreadBytes = std::size_t(16) << 20;
// Blocks larger than this come from one pool for all threads: they are few, and one thread
// seldom asks for the same size twice.
constexpr std::size_t kLargestThreadBlockBytes = std::size_t(4) << 20;
constexpr std::size_t kSharedBytes = std::size_t(48) << 20;
// All pools together, however many threads have rendered: a dozen threads' tiles and the
// large blocks.
constexpr std::size_t kAllBytes = std::size_t(192) << 20;

std::atomic<std::size_t> g_pooledBytes{0};
std::atomic<std::uint64_t> g_freshBytes{0};

std::size_t bytesOf(const Block& b) { return b.capacity * sizeof(float); }

// Counts `bytes` as kept if all pools together have room for them. The count never passes the
// bound, not even for a moment: taken first and given back when over, it did while threads
// released blocks at once, and the pools were read as holding more than they could.
bool reserveRoom(std::size_t bytes)
{
    std::size_t kept = g_pooledBytes.load(std::memory_order_relaxed);
    do {
        if (kept + bytes > kAllBytes)
            return false;
    } while (!g_pooledBytes.compare_exchange_weak(kept, kept + bytes, std::memory_order_relaxed));
    return true;
}

bool isLarge(std::size_t bytes) { return bytes > kLargestThreadBlockBytes; }

// Large blocks are mapped on their own, so that one let go is given back to the system at
// once: from the allocator's heaps, the freed blocks of a full-size render stayed resident
// as free space between other allocations.
void* mapLarge(std::size_t bytes)
{
    void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

void freeBlock(const Block& b)
{
    if (isLarge(bytesOf(b)))
        ::munmap(b.data, bytesOf(b));
    else
        std::free(b.data);
}

// Blocks in the order they were given back; `bytes` is what they hold together.
struct Pool {
    std::vector<Block> free;
    std::size_t bytes = 0;

    // The smallest block of at least `floats`, taken out; or none.
    float* take(std::size_t floats, std::size_t* capacity)
    {
        std::size_t best = free.size();
        for (std::size_t i = 0; i < free.size(); ++i)
            if (free[i].capacity >= floats && (best == free.size() || free[i].capacity < free[best].capacity))
                best = i;
        if (best == free.size())
            return nullptr;
        const Block b = free[best];
        free.erase(free.begin() + static_cast<std::ptrdiff_t>(best));
        bytes -= bytesOf(b);
        g_pooledBytes.fetch_sub(bytesOf(b), std::memory_order_relaxed);
        *capacity = b.capacity;
        return b.data;
    }
    // Keeps `b`, letting this pool's oldest blocks go until it fits this pool's bounds; a
    // block larger than `maxBytes`, or one that all pools together have no room for, goes
    // at once.
    void keep(const Block& b, std::size_t maxBlocks, std::size_t maxBytes)
    {
        const std::size_t size = bytesOf(b);
        if (size > maxBytes) {
            freeBlock(b);
            return;
        }
        std::size_t drop = 0;
        std::size_t dropped = 0;
        while (drop < free.size() && (free.size() - drop >= maxBlocks || bytes - dropped + size > maxBytes)) {
            dropped += bytesOf(free[drop]);
            freeBlock(free[drop]);
            ++drop;
        }
        free.erase(free.begin(), free.begin() + static_cast<std::ptrdiff_t>(drop));
        bytes -= dropped;
        g_pooledBytes.fetch_sub(dropped, std::memory_order_relaxed);
        // Room among all pools is taken before the block is listed, so that threads giving
        // blocks back at once cannot pass the bound together.
        if (!reserveRoom(size)) {
            freeBlock(b);
            return;
        }
        free.push_back(b);
        bytes += size;
    }
    void clear()
    {
        for (const Block& b : free)
            freeBlock(b);
        g_pooledBytes.fetch_sub(bytes, std::memory_order_relaxed);
        free.clear();
        bytes = 0;
    }
};

struct ThreadPool;

// Every thread's pool, so that all of them can be emptied at once from any thread.
struct PoolRegistry {
    std::mutex mutex;
    std::vector<ThreadPool*> pools;
};

PoolRegistry& poolRegistry()
{
    // Never destroyed: threads may end while the program exits.
    static PoolRegistry* r = new PoolRegistry;
    return *r;
}

// A thread's own pool. Its lock is only ever contended while all pools are being emptied.
struct ThreadPool : Pool {
    std::mutex mutex;
    ThreadPool()
    {
        PoolRegistry& r = poolRegistry();
        std::lock_guard lock(r.mutex);
        r.pools.push_back(this);
    }
    ~ThreadPool()
    {
        {
            PoolRegistry& r = poolRegistry();
            std::lock_guard lock(r.mutex);
            r.pools.erase(std::remove(r.pools.begin(), r.pools.end(), this), r.pools.end());
        }
        clear();
    }
};

ThreadPool& threadPool()
{
    thread_local ThreadPool p;
    return p;
}

struct SharedPool {
    std::mutex mutex;
    Pool pool;
};

SharedPool& sharedPool()
{
    // Never destroyed: tiles may be released while the program exits.
    static SharedPool* p = new SharedPool;
    return *p;
}

float* acquire(std::size_t floats, std::size_t* capacity)
{
    floats = std::max<std::size_t>(floats, 16);
    if (floats * sizeof(float) <= kLargestThreadBlockBytes) {
        ThreadPool& pool = threadPool();
        std::lock_guard lock(pool.mutex);
        if (float* data = pool.take(floats, capacity))
            return data;
    } else {
        SharedPool& shared = sharedPool();
        std::lock_guard lock(shared.mutex);
        if (float* data = shared.pool.take(floats, capacity))
            return data;
    }
    const std::size_t bytes = ((floats * sizeof(float)) + 63) / 64 * 64;
    void* memory = isLarge(bytes) ? mapLarge(bytes) : std::aligned_alloc(64, bytes);
    if (!memory)
        throw std::bad_alloc();
    g_freshBytes.fetch_add(bytes, std::memory_order_relaxed);
    *capacity = bytes / sizeof(float);
    return static_cast<float*>(memory);
}

void release(float* data, std::size_t capacity)
{
    if (!data)
        return;
    const Block b{data, capacity};
    if (bytesOf(b) <= kLargestThreadBlockBytes) {
        ThreadPool& pool = threadPool();
        std::lock_guard lock(pool.mutex);
        pool.keep(b, kThreadBlocks, kThreadBytes);
        return;
    }
    SharedPool& shared = sharedPool();
    std::lock_guard lock(shared.mutex);
    shared.pool.keep(b, std::numeric_limits<std::size_t>::max(), kSharedBytes);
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

std::size_t pooledBytes() { return g_pooledBytes.load(std::memory_order_relaxed); }

std::size_t pooledBytesBound() { return kAllBytes; }

std::uint64_t freshBlockBytes() { return g_freshBytes.load(std::memory_order_relaxed); }

void releasePooledBlocks()
{
    {
        PoolRegistry& r = poolRegistry();
        std::lock_guard lock(r.mutex);
        for (ThreadPool* pool : r.pools) {
            std::lock_guard poolLock(pool->mutex);
            pool->clear();
        }
    }
    SharedPool& shared = sharedPool();
    std::lock_guard lock(shared.mutex);
    shared.pool.clear();
}

} // namespace CIEngine
