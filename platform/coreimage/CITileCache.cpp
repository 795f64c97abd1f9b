// oneTBB first: Qt's "emit" keyword macro breaks its headers.
#include <tbb/task_arena.h>

#include "platform/coreimage/CITileCache.h"

#include <list>
#include <vector>
#include <mutex>
#include <unordered_map>

namespace CIEngine {

namespace {

struct Key {
    std::uint64_t node;
    double scale;
    int cx;
    int cy;
    bool operator==(const Key&) const = default;
};

struct KeyHash {
    std::size_t operator()(const Key& k) const
    {
        std::size_t h = std::hash<std::uint64_t>()(k.node);
        h ^= std::hash<double>()(k.scale) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        h ^= std::hash<long long>()((static_cast<long long>(k.cx) << 32) ^ static_cast<unsigned>(k.cy))
            + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return h;
    }
};

struct Entry {
    std::mutex produceMutex; // held while the cell is being made
    bool ready = false;      // written under produceMutex, read under the cache mutex too
    TileCache::Cell cell;
    std::size_t bytes = 0;
    std::list<Key>::iterator lru;
};

// Memory of whole cells, kept when they are dropped for the next cells to be made: a
// render's own cache drops tens of megabytes at its end, and the next render would have
// fresh memory faulted in again page by page, which cost more than the pixels written
// into it. Bounded; never destroyed, as caches may outlive any static object.
constexpr std::size_t kWholeCellFloats = std::size_t(TileCache::kCellSize) * TileCache::kCellSize * 4;
constexpr std::size_t kKeptCells = 96;

struct Recycler {
    std::mutex mutex;
    std::vector<float*> blocks;
};

Recycler& recycler()
{
    static Recycler* r = new Recycler;
    return *r;
}

std::unique_ptr<float[], TileCache::CellMemory> cellMemory(std::size_t floats)
{
    if (floats != kWholeCellFloats)
        return std::unique_ptr<float[], TileCache::CellMemory>(new float[floats], TileCache::CellMemory{false});
    Recycler& r = recycler();
    {
        std::lock_guard lock(r.mutex);
        if (!r.blocks.empty()) {
            float* p = r.blocks.back();
            r.blocks.pop_back();
            return std::unique_ptr<float[], TileCache::CellMemory>(p, TileCache::CellMemory{true});
        }
    }
    return std::unique_ptr<float[], TileCache::CellMemory>(new float[floats], TileCache::CellMemory{true});
}

} // namespace

void TileCache::CellMemory::operator()(float* p) const
{
    if (whole && p) {
        Recycler& r = recycler();
        std::lock_guard lock(r.mutex);
        if (r.blocks.size() < kKeptCells) {
            r.blocks.push_back(p);
            return;
        }
    }
    delete[] p;
}

struct TileCache::Private {
    mutable std::mutex mutex;
    std::unordered_map<Key, std::shared_ptr<Entry>, KeyHash> entries;
    std::list<Key> lru; // most recent first
    std::size_t bytes = 0;
    std::size_t limit = 0;

    // Drops ready cells from the old end until the total fits. Cells still being read
    // stay alive through their shared pointers.
    void evict()
    {
        auto it = lru.end();
        while (bytes > limit && it != lru.begin()) {
            --it;
            auto found = entries.find(*it);
            if (found == entries.end() || found->second->bytes == 0)
                continue;
            bytes -= found->second->bytes;
            entries.erase(found);
            it = lru.erase(it);
        }
    }
};

TileCache::TileCache(std::size_t limitBytes) : d(std::make_unique<Private>()) { d->limit = limitBytes; }

TileCache::~TileCache() = default;

std::shared_ptr<const TileCache::Cell> TileCache::cell(std::uint64_t nodeId, double scale, int cx, int cy,
                                                        const PixelRect& rect,
                                                        const std::function<void(const TileView&)>& produce)
{
    const Key key{nodeId, scale, cx, cy};
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard lock(d->mutex);
        auto it = d->entries.find(key);
        if (it != d->entries.end()) {
            entry = it->second;
            d->lru.splice(d->lru.begin(), d->lru, entry->lru);
        } else {
            entry = std::make_shared<Entry>();
            d->lru.push_front(key);
            entry->lru = d->lru.begin();
            d->entries.emplace(key, entry);
        }
    }
    std::unique_lock produceLock(entry->produceMutex);
    if (!entry->ready) {
        entry->cell.rect = rect;
        entry->cell.pixels = cellMemory(static_cast<std::size_t>(rect.area()) * 4);
        // Isolated: should the producer run parallel work of its own, this thread must
        // not pick up another tile meanwhile, which could wait for this very cell.
#if defined(__SANITIZE_THREAD__)
        produce(entry->cell.view());
#else
        tbb::this_task_arena::isolate([&] { produce(entry->cell.view()); });
#endif
        const std::size_t bytes = static_cast<std::size_t>(rect.area()) * 4 * sizeof(float);
        std::lock_guard lock(d->mutex);
        entry->ready = true;
        // Only cells still listed count; a clear() meanwhile leaves this one unlisted.
        auto it = d->entries.find(key);
        if (it != d->entries.end() && it->second == entry) {
            entry->bytes = bytes;
            d->bytes += bytes;
            d->evict();
        }
    }
    return std::shared_ptr<const Cell>(entry, &entry->cell);
}

void TileCache::clear()
{
    std::lock_guard lock(d->mutex);
    d->entries.clear();
    d->lru.clear();
    d->bytes = 0;
}

void TileCache::setLimit(std::size_t bytes)
{
    std::lock_guard lock(d->mutex);
    d->limit = bytes;
    d->evict();
}

std::size_t TileCache::limit() const
{
    std::lock_guard lock(d->mutex);
    return d->limit;
}

std::size_t TileCache::bytes() const
{
    std::lock_guard lock(d->mutex);
    return d->bytes;
}

std::size_t TileCache::cellCount() const
{
    std::lock_guard lock(d->mutex);
    return d->entries.size();
}

} // namespace CIEngine
