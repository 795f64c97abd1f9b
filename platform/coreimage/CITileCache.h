#pragma once

#include "platform/coreimage/CIEngine.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace CIEngine {

/// Pixels of an expensive node kept between renders, in cells of kCellSize² pixels on a
/// grid anchored at the origin, keyed by node identity and scale. Bounded in bytes: the
/// least recently used cells go first. Thread-safe; a cell wanted by several threads at
/// once is produced once while the others wait for it.
class TileCache {
public:
    static constexpr int kCellSize = 256;

    /// Gives a whole cell's memory back for the next cell (see CITileCache.cpp).
    struct CellMemory {
        bool whole; // value-initialised to false by an empty unique_ptr
        void operator()(float* p) const;
    };

    struct Cell {
        PixelRect rect;
        std::unique_ptr<float[], CellMemory> pixels; ///< rect.width * 4 floats per row

        TileView view() const { return {pixels.get(), static_cast<std::ptrdiff_t>(rect.width) * 4, rect}; }
    };

    explicit TileCache(std::size_t limitBytes);
    ~TileCache();

    /// The cell of node `nodeId` at grid position (cx, cy), covering `rect`; `produce`
    /// fills a fresh cell's pixels when it is missing.
    std::shared_ptr<const Cell> cell(std::uint64_t nodeId, double scale, int cx, int cy,
                                     const PixelRect& rect,
                                     const std::function<void(const TileView&)>& produce);

    void clear();
    /// Marks the cells of `nodeId` as never wanted again (the node is gone): every cache
    /// drops them at its next look-up or count, rather than holding them until the least
    /// recently used go. Thread-safe; cheap.
    static void forgetNode(std::uint64_t nodeId);
    void setLimit(std::size_t bytes);
    std::size_t limit() const;
    std::size_t bytes() const;
    std::size_t cellCount() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace CIEngine
