#pragma once

#include "platform/coreimage/CINode.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace CIEngine {

class TileCache;

struct EvaluatorOptions {
    /// Run chains of pixelwise nodes as one pass per row (off only to check invariance).
    bool fuse = true;
    /// Output tile edge in pixels; 0 renders the whole rectangle as one tile. The default
    /// matches the cache's cells, so that cached sources are read in place.
    int tileSize = 256;
    /// Worker threads; 0 lets oneTBB choose.
    int threads = 0;
    /// Where expensive nodes keep their pixels; nullptr caches nothing.
    TileCache* cache = nullptr;
    /// Once true, every node still to be evaluated answers transparent pixels at once, so that
    /// a render nobody waits for any more ends within a node's work instead of a whole image.
    const std::atomic<bool>* abandoned = nullptr;
};

/// Evaluates a graph for one render. Construction compiles the fused programs; the
/// evaluation itself is const and runs on many threads at once.
class Evaluator {
public:
    Evaluator(NodePtr root, const EvaluatorOptions& options);
    ~Evaluator();

    /// Fills every pixel of `out` with `node`'s pixels (zeros outside its domain).
    void evaluate(const Node* node, const TileView& out) const;
    TileCache* cache() const { return m_options.cache; }
    /// Cells that the tiles of this render share and no later render can use (intermediate
    /// results of nodes made for this render only); dropped with the evaluator, so that
    /// they neither crowd the context's cache nor outlive the render. Bounded like the
    /// context's cache: evicted cells are made again when wanted.
    TileCache& renderCache() const { return *m_renderCache; }

    /// Splits `bounds` into tiles, evaluates the root for each in parallel and hands each
    /// finished tile to `consume` (called concurrently, once per tile).
    void renderTiles(const PixelRect& bounds, const std::function<void(const TileView&)>& consume) const;
    /// Why a source of the graph has no pixels (a file that does not decode), or empty: asked
    /// once after the tiles, so that a render of an undecodable original fails rather than
    /// answering transparent pixels.
    QString sourceFailure() const;

private:
    struct Program;
    struct TileMemo;
    class TileScope;
    void compile(const Node* node);
    void orderNodes();
    static TileMemo*& currentMemo();
    void runProgram(const Program& program, const TileView& out) const;
    void runRows(const Program& program, const TileView& out, const std::vector<TileView>& leafViews) const;
    void evaluateInner(const Node* node, const TileView& target) const;
    /// The tile's block of a shared node holding all of `rect` (computed on first use), or
    /// nullptr when the tile did not plan that rectangle.
    const TileView* memoBlock(const Node* node, const PixelRect& rect) const;
    void planTile(const PixelRect& tile, TileMemo& memo) const;
    void renderTile(const PixelRect& tile, const std::function<void(const TileView&)>& consume) const;

    NodePtr m_root;
    EvaluatorOptions m_options;
    std::unique_ptr<TileCache> m_renderCache;
    std::unordered_map<const Node*, std::unique_ptr<Program>> m_programs;
    /// Every reachable node, each after all of its consumers.
    std::vector<const Node*> m_order;
    std::unordered_map<const Node*, std::size_t> m_index;
    /// Nodes that several consumers ask for as blocks (a blur and the kernel beside it):
    /// each tile computes them once over the union of what it needs.
    std::vector<const Node*> m_shared;
    /// The providers of the graph's source nodes.
    std::vector<const CIImageProvider*> m_sources;
};

} // namespace CIEngine
