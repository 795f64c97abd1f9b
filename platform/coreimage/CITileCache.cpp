// oneTBB first: Qt's "emit" keyword macro breaks its headers.
#include <tbb/task_arena.h>

#include "platform/coreimage/CITileCache.h"

#include "platform/graphics/PixelMemory.h"

#include <algorithm>
#include <atomic>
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

// Memory of whole cells comes from slabs of huge pages, and a few emptied slabs are kept
// for the next cells to be made (others go back to the pixel memory's own reserve): a
// render's own cache drops tens of megabytes at its end, and a full-size render fills
// hundreds of cells. Fresh memory faulted in page by page cost more than the pixels
// written into it; in 2 MB pages, and reused, it costs little.
// Never destroyed, as caches may outlive any static object.
constexpr std::size_t kWholeCellFloats = std::size_t(TileCache::kCellSize) * TileCache::kCellSize * 4;
constexpr std::size_t kWholeCellBytes = kWholeCellFloats * sizeof(float);
constexpr std::size_t kCellsPerSlab = 32;
constexpr std::size_t kSlabBytes = kWholeCellBytes * kCellsPerSlab;
// Empty slabs kept rather than given back: 96 cells' worth.
constexpr std::size_t kSpareSlabs = 3;

struct Slab {
    std::uint8_t* base = nullptr;
    std::vector<float*> free; // its cells not in use
};

struct Recycler {
    std::mutex mutex;
    std::vector<std::unique_ptr<Slab>> slabs;

    // Under `mutex`. A cell of the fullest slab with room (so that others can empty), or of
    // a new slab; nullptr without memory.
    float* take()
    {
        Slab* best = nullptr;
        for (const auto& slab : slabs)
            if (!slab->free.empty() && (!best || slab->free.size() < best->free.size()))
                best = slab.get();
        if (!best) {
            auto slab = std::make_unique<Slab>();
            slab->base = static_cast<std::uint8_t*>(pixelmemory::allocate(kSlabBytes));
            if (!slab->base)
                return nullptr;
            for (std::size_t i = kCellsPerSlab; i-- > 0;)
                slab->free.push_back(reinterpret_cast<float*>(slab->base + i * kWholeCellBytes));
            best = slab.get();
            slabs.push_back(std::move(slab));
        }
        float* p = best->free.back();
        best->free.pop_back();
        return p;
    }
    // Under `mutex`. False when `p` is no slab's.
    bool give(float* p)
    {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(p);
        for (auto it = slabs.begin(); it != slabs.end(); ++it) {
            Slab& slab = **it;
            if (bytes < slab.base || bytes >= slab.base + kSlabBytes)
                continue;
            slab.free.push_back(p);
            if (slab.free.size() == kCellsPerSlab && emptySlabs() > kSpareSlabs) {
                pixelmemory::release(slab.base, kSlabBytes);
                slabs.erase(it);
            }
            return true;
        }
        return false;
    }
    std::size_t emptySlabs() const
    {
        std::size_t n = 0;
        for (const auto& slab : slabs)
            n += slab->free.size() == kCellsPerSlab;
        return n;
    }
};

Recycler& recycler()
{
    static Recycler* r = new Recycler;
    return *r;
}

std::unique_ptr<float[], TileCache::CellMemory> cellMemory(std::size_t floats)
{
    if (floats == kWholeCellFloats) {
        Recycler& r = recycler();
        std::lock_guard lock(r.mutex);
        if (float* p = r.take())
            return std::unique_ptr<float[], TileCache::CellMemory>(p, TileCache::CellMemory{true});
    }
    return std::unique_ptr<float[], TileCache::CellMemory>(new float[floats], TileCache::CellMemory{false});
}

} // namespace

void TileCache::CellMemory::operator()(float* p) const
{
    if (whole && p) {
        Recycler& r = recycler();
        std::lock_guard lock(r.mutex);
        if (r.give(p))
            return;
    }
    delete[] p;
}

namespace {

// The nodes gone lately, in a ring that every cache reads from where it last stopped. A
// cache that falls more than the ring behind misses some, whose cells then go the usual
// way, by age. Never destroyed, as caches may outlive any static object.
struct Forgotten {
    static constexpr std::size_t kRing = 256;
    std::mutex mutex;
    std::uint64_t ids[kRing] = {};
    std::atomic<std::uint64_t> count{0}; // ids ever recorded

    // The ids recorded since `seen`, and the count now.
    std::uint64_t since(std::uint64_t seen, std::vector<std::uint64_t>* out)
    {
        std::lock_guard lock(mutex);
        const std::uint64_t now = count.load();
        for (std::uint64_t i = std::max(seen, now > kRing ? now - kRing : 0); i < now; ++i)
            out->push_back(ids[i % kRing]);
        return now;
    }
};

Forgotten& forgotten()
{
    static Forgotten* f = new Forgotten;
    return *f;
}

} // namespace

void TileCache::forgetNode(std::uint64_t nodeId)
{
    Forgotten& f = forgotten();
    std::lock_guard lock(f.mutex);
    const std::uint64_t n = f.count.load();
    f.ids[n % Forgotten::kRing] = nodeId;
    f.count.store(n + 1);
}

struct TileCache::Private {
    mutable std::mutex mutex;
    std::unordered_map<Key, std::shared_ptr<Entry>, KeyHash> entries;
    std::list<Key> lru; // most recent first
    std::size_t bytes = 0;
    std::size_t limit = 0;
    std::uint64_t forgottenSeen = 0;

    // Under `mutex`. Drops the cells of nodes forgotten since the last look.
    void dropForgotten()
    {
        Forgotten& f = forgotten();
        if (f.count.load() == forgottenSeen)
            return;
        std::vector<std::uint64_t> gone;
        forgottenSeen = f.since(forgottenSeen, &gone);
        if (gone.empty() || entries.empty())
            return;
        std::sort(gone.begin(), gone.end());
        for (auto it = lru.begin(); it != lru.end();) {
            if (!std::binary_search(gone.begin(), gone.end(), it->node)) {
                ++it;
                continue;
            }
            // A cell being made stays listed until it is ready; readers keep theirs alive.
            auto found = entries.find(*it);
            if (found != entries.end() && found->second->bytes != 0) {
                bytes -= found->second->bytes;
                entries.erase(found);
                it = lru.erase(it);
            } else {
                ++it;
            }
        }
    }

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
        d->dropForgotten();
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
    d->dropForgotten();
    return d->bytes;
}

std::size_t TileCache::cellCount() const
{
    std::lock_guard lock(d->mutex);
    return d->entries.size();
}

} // namespace CIEngine
