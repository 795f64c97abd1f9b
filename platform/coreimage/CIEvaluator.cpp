// oneTBB first: Qt's "emit" keyword macro breaks its headers.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "platform/coreimage/CIEvaluator.h"

#include "platform/coreimage/CIImageProvider.h"
#include "platform/coreimage/CITileCache.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <unordered_set>

namespace CIEngine {

namespace {
constexpr std::size_t kMaxKernelImages = 16;
/// Above this a shared block is not kept: nodes split larger input blocks anyway.
constexpr long long kMaxSharedBlockPixels = 16LL * 1024 * 1024;
/// Bound of the cells a render's tiles share when the context keeps no cache.
constexpr std::size_t kRenderCacheBytes = std::size_t(256) << 20;
}

/// A group of pixelwise nodes run as one pass over each row. Leaves are the group's
/// inputs that are not fused (evaluated into blocks first); every op writes one row
/// register, the last one the output row.
struct Evaluator::Program {
    struct Source {
        bool leaf = false;
        int index = 0; ///< leaf index or op index
    };
    struct Op {
        const PixelNode* node = nullptr;
        std::vector<Source> sources;
    };
    std::vector<const Node*> leaves;
    std::vector<Op> ops;
};

Evaluator::Evaluator(NodePtr root, const EvaluatorOptions& options)
    : m_root(std::move(root)), m_options(options),
      m_renderCache(std::make_unique<TileCache>(options.cache ? options.cache->limit() : kRenderCacheBytes))
{
    if (!m_root)
        return;
    // Programs for every pixelwise node reachable: any of them can be asked for as a
    // block (by a geometric node, or as the root).
    std::unordered_set<const Node*> seen;
    std::vector<const Node*> stack{m_root.get()};
    while (!stack.empty()) {
        const Node* node = stack.back();
        stack.pop_back();
        if (!seen.insert(node).second)
            continue;
        if (node->isPixelwise())
            compile(node);
        if (const auto* source = dynamic_cast<const SourceNode*>(node); source && source->provider())
            m_sources.push_back(source->provider().get());
        for (const NodePtr& input : node->inputs())
            stack.push_back(input.get());
    }
    orderNodes();
}

void Evaluator::orderNodes()
{
    // Reversed post-order: every node comes after all of its consumers, so that a tile's
    // needs can be pushed from the root down in one sweep.
    std::unordered_set<const Node*> visited;
    std::vector<std::pair<const Node*, std::size_t>> stack{{m_root.get(), 0}};
    visited.insert(m_root.get());
    while (!stack.empty()) {
        auto& [node, next] = stack.back();
        if (next < node->inputs().size()) {
            const Node* input = node->inputs()[next++].get();
            if (visited.insert(input).second)
                stack.emplace_back(input, 0);
            continue;
        }
        m_order.push_back(node);
        stack.pop_back();
    }
    std::reverse(m_order.begin(), m_order.end());
    for (std::size_t i = 0; i < m_order.size(); ++i)
        m_index.emplace(m_order[i], i);

    // A node fused into a consumer's program is recomputed there, cheaply; a node asked for
    // as a block by two consumers (a kernel and the blur of the same image beside it) would
    // have its whole upstream chain run twice per tile.
    std::vector<int> requests(m_order.size(), 0);
    for (const Node* node : m_order)
        for (const NodePtr& input : node->inputs())
            if (!(m_options.fuse && node->isPixelwise() && input->isPixelwise()))
                ++requests[m_index.at(input.get())];
    for (std::size_t i = 0; i < m_order.size(); ++i)
        if (requests[i] > 1)
            m_shared.push_back(m_order[i]);
}

/// The blocks of shared nodes that one tile has computed, on the tile's thread.
struct Evaluator::TileMemo {
    struct Entry {
        const Node* node = nullptr;
        PixelRect planned;
        std::unique_ptr<TileBuffer> block;
        TileView view;
        bool busy = false;
    };
    const Evaluator* owner = nullptr;
    std::vector<Entry> entries;
};

Evaluator::TileMemo*& Evaluator::currentMemo()
{
    thread_local TileMemo* memo = nullptr;
    return memo;
}

/// Installs a tile's memo on this thread for the tile's evaluation. A tile evaluated inside
/// another on the same thread (work stolen while waiting) brings its own and restores the
/// outer one; blocks are only ever made and dropped on the thread whose memo holds them.
class Evaluator::TileScope {
public:
    TileScope(const Evaluator& evaluator, const PixelRect& tile) : m_previous(currentMemo())
    {
        m_memo.owner = &evaluator;
        evaluator.planTile(tile, m_memo);
        currentMemo() = m_memo.entries.empty() ? nullptr : &m_memo;
    }
    ~TileScope() { currentMemo() = m_previous; }
    TileScope(const TileScope&) = delete;
    TileScope& operator=(const TileScope&) = delete;

private:
    TileMemo m_memo;
    TileMemo* m_previous;
};

void Evaluator::planTile(const PixelRect& tile, TileMemo& memo) const
{
    if (m_shared.empty())
        return;
    std::vector<PixelRect> need(m_order.size());
    need[0] = tile;
    for (std::size_t i = 0; i < m_order.size(); ++i) {
        const Node* node = m_order[i];
        // A fused pixelwise node is run over its program's whole rectangle, unclipped.
        const PixelRect r = node->isPixelwise() ? need[i] : need[i].intersected(node->domain());
        if (r.isEmpty())
            continue;
        const CGRect rect = cgRect(r);
        // Regions of interest leave out the filtering margin that resampling nodes read.
        const int margin = node->isPixelwise() || node->readsOnlyRegionOfInterest() ? 0 : 1;
        for (std::size_t k = 0; k < node->inputs().size(); ++k) {
            const PixelRect read = pixelRectCovering(node->regionOfInterest(k, rect));
            if (read.isEmpty())
                continue;
            const PixelRect wanted = read.grown(margin);
            PixelRect& slot = need[m_index.at(node->inputs()[k].get())];
            slot = slot.united(wanted);
        }
    }
    // Only blocks about the tile's size are shared. A region of interest can be far larger
    // than what a consumer reads per tile (a reduction or a reduced blur reads its input
    // once per render, not per tile; a downscale reads a large block in parts): such
    // nodes are computed per request, as without sharing.
    const long long nominal = static_cast<long long>(m_options.tileSize) * m_options.tileSize;
    const long long limit = std::min(2 * std::max(tile.area(), nominal), kMaxSharedBlockPixels);
    for (const Node* node : m_shared) {
        const PixelRect r = need[m_index.at(node)].intersected(node->domain());
        if (!r.isEmpty() && r.area() <= limit)
            memo.entries.push_back({node, r, nullptr, {}, false});
    }
}

const TileView* Evaluator::memoBlock(const Node* node, const PixelRect& rect) const
{
    TileMemo* memo = currentMemo();
    if (!memo || memo->owner != this)
        return nullptr;
    for (TileMemo::Entry& entry : memo->entries) {
        if (entry.node != node)
            continue;
        // Asked for beyond the plan, or again while being computed: computed directly.
        if (entry.busy || !entry.planned.contains(rect))
            return nullptr;
        if (!entry.block) {
            entry.busy = true;
            auto block = std::make_unique<TileBuffer>(entry.planned);
            evaluateInner(node, block->view());
            entry.view = block->view();
            entry.block = std::move(block);
            entry.busy = false;
        }
        return &entry.view;
    }
    return nullptr;
}

Evaluator::~Evaluator() = default;

void Evaluator::compile(const Node* root)
{
    auto program = std::make_unique<Program>();
    std::unordered_map<const Node*, Program::Source> assigned;
    // Post-order walk: inputs first, so that every op finds its sources ready.
    std::function<Program::Source(const Node*)> visit = [&](const Node* node) -> Program::Source {
        if (auto it = assigned.find(node); it != assigned.end())
            return it->second;
        Program::Source source;
        const bool fused = node == root || (m_options.fuse && node->isPixelwise());
        if (!fused) {
            source = {true, static_cast<int>(program->leaves.size())};
            program->leaves.push_back(node);
        } else {
            Program::Op op;
            op.node = static_cast<const PixelNode*>(node);
            for (const NodePtr& input : node->inputs())
                op.sources.push_back(visit(input.get()));
            source = {false, static_cast<int>(program->ops.size())};
            program->ops.push_back(std::move(op));
        }
        assigned.emplace(node, source);
        return source;
    };
    visit(root);
    m_programs.emplace(root, std::move(program));
}

void Evaluator::evaluate(const Node* node, const TileView& out) const
{
    if (out.rect.isEmpty())
        return;
    if (m_options.abandoned && m_options.abandoned->load(std::memory_order_relaxed)) {
        out.clear();
        return;
    }
    const PixelRect inner = out.rect.intersected(node->domain());
    if (inner.isEmpty()) {
        out.clear();
        return;
    }
    if (inner != out.rect)
        out.clearOutside(inner);
    const TileView target = inner == out.rect ? out : out.sub(inner);
    if (const TileView* block = memoBlock(node, target.rect)) {
        for (int y = target.rect.y; y < target.rect.maxY(); ++y)
            std::memcpy(target.row(y), block->at(target.rect.x, y),
                        sizeof(float) * 4 * static_cast<std::size_t>(target.rect.width));
        return;
    }
    evaluateInner(node, target);
}

void Evaluator::evaluateInner(const Node* node, const TileView& target) const
{
    if (node->isPixelwise()) {
        auto it = m_programs.find(node);
        if (it != m_programs.end()) {
            runProgram(*it->second, target);
            return;
        }
        target.clear();
        return;
    }
    node->render(*this, target);
}

void Evaluator::runProgram(const Program& program, const TileView& out) const
{
    const PixelRect r = out.rect;

    std::vector<TileBuffer> leafBlocks;
    leafBlocks.reserve(program.leaves.size());
    std::vector<TileView> leafViews(program.leaves.size());
    std::vector<std::shared_ptr<const void>> borrowed;
    // Leaves kept in cache cells that the tile spans: read cell by cell, in place, below.
    std::vector<std::size_t> inCells;
    for (std::size_t i = 0; i < program.leaves.size(); ++i) {
        const Node* leaf = program.leaves[i];
        if (leaf->domain().contains(r)) {
            TileView view;
            if (auto lent = leaf->lentPixels(*this, r, &view)) {
                borrowed.push_back(std::move(lent));
                leafViews[i] = view;
                continue;
            }
        }
        // A cached cell or a shared block covering the whole tile is read where it lies; the
        // cell first, which a shared block of a cached node would only copy.
        const auto* source = dynamic_cast<const SourceNode*>(leaf);
        const auto* cached = dynamic_cast<const CacheNode*>(leaf);
        if (source || cached) {
            TileView view;
            if (auto block = source ? source->cachedBlock(*this, r, &view) : cached->cachedBlock(*this, r, &view)) {
                borrowed.push_back(std::move(block));
                leafViews[i] = view;
                continue;
            }
            if (leaf->domain().contains(r) && (source ? source->keepsCells(*this) : cached->keepsCells(*this))) {
                inCells.push_back(i);
                continue;
            }
        }
        if (leaf->domain().contains(r)) {
            if (const TileView* block = memoBlock(leaf, r)) {
                leafViews[i] = block->sub(r);
                continue;
            }
        }
        leafBlocks.emplace_back(r);
        leafViews[i] = leafBlocks.back().view();
        evaluate(leaf, leafViews[i]);
    }
    if (inCells.empty()) {
        runRows(program, out, leafViews);
        return;
    }
    // Copying the cells into a tile of their own would cost more than the pieces' extra
    // rows of calls.
    constexpr int S = TileCache::kCellSize;
    const auto cellOf = [](int v) { return v >= 0 ? v / S : -((-v + S - 1) / S); };
    for (int cy = cellOf(r.y); cy <= cellOf(r.maxY() - 1); ++cy) {
        for (int cx = cellOf(r.x); cx <= cellOf(r.maxX() - 1); ++cx) {
            const PixelRect piece = PixelRect{cx * S, cy * S, S, S}.intersected(r);
            std::vector<std::shared_ptr<const void>> cells;
            for (const std::size_t i : inCells) {
                const Node* leaf = program.leaves[i];
                const auto* source = dynamic_cast<const SourceNode*>(leaf);
                TileView view;
                auto block = source ? source->cachedBlock(*this, piece, &view)
                                    : static_cast<const CacheNode*>(leaf)->cachedBlock(*this, piece, &view);
                if (!block) { // not expected: the piece lies in one cell
                    leafBlocks.emplace_back(piece);
                    view = leafBlocks.back().view();
                    evaluate(leaf, view);
                } else {
                    cells.push_back(std::move(block));
                }
                leafViews[i] = view;
            }
            runRows(program, out.sub(piece), leafViews);
        }
    }
}

void Evaluator::runRows(const Program& program, const TileView& out, const std::vector<TileView>& leafViews) const
{
    const PixelRect r = out.rect;
    const std::size_t rowFloats = static_cast<std::size_t>(r.width) * 4;
    const std::size_t opCount = program.ops.size();
    ScratchBuffer scratch(rowFloats * (opCount > 1 ? opCount - 1 : 1));

    const float* sources[kMaxKernelImages];
    for (int y = r.y; y < r.maxY(); ++y) {
        for (std::size_t k = 0; k < opCount; ++k) {
            const Program::Op& op = program.ops[k];
            float* dst = k + 1 == opCount ? out.row(y) : scratch.data() + k * rowFloats;
            // Outside its own extent a fused node is transparent.
            const PixelRect& domain = op.node->domain();
            if (y < domain.y || y >= domain.maxY()) {
                std::memset(dst, 0, sizeof(float) * rowFloats);
                continue;
            }
            const int x0 = std::max(r.x, domain.x), x1 = std::min(r.maxX(), domain.maxX());
            if (x1 <= x0) {
                std::memset(dst, 0, sizeof(float) * rowFloats);
                continue;
            }
            if (x0 > r.x)
                std::memset(dst, 0, sizeof(float) * 4 * static_cast<std::size_t>(x0 - r.x));
            if (x1 < r.maxX())
                std::memset(dst + 4 * (x1 - r.x), 0, sizeof(float) * 4 * static_cast<std::size_t>(r.maxX() - x1));
            const std::size_t offset = static_cast<std::size_t>(x0 - r.x) * 4;
            const std::size_t n = std::min(op.sources.size(), kMaxKernelImages);
            for (std::size_t j = 0; j < n; ++j) {
                const Program::Source& s = op.sources[j];
                sources[j] = s.leaf ? leafViews[static_cast<std::size_t>(s.index)].at(x0, y)
                                    : scratch.data() + static_cast<std::size_t>(s.index) * rowFloats + offset;
            }
            op.node->routine()(dst + offset, sources, op.node->params(), x1 - x0, x0, y);
        }
    }
}

void Evaluator::renderTile(const PixelRect& tile, const std::function<void(const TileView&)>& consume) const
{
    const TileScope scope(*this, tile);
    TileBuffer buffer(tile);
    const TileView view = buffer.view();
    evaluate(m_root.get(), view);
    consume(view);
}

QString Evaluator::sourceFailure() const
{
    for (const CIImageProvider* provider : m_sources)
        if (QString reason = provider->failureReason(); !reason.isEmpty())
            return reason;
    return {};
}

void Evaluator::renderTiles(const PixelRect& bounds, const std::function<void(const TileView&)>& consume) const
{
    if (bounds.isEmpty() || !m_root)
        return;
    const int size = m_options.tileSize > 0 ? m_options.tileSize : 0;
    std::vector<PixelRect> tiles;
    if (size == 0) {
        tiles.push_back(bounds);
    } else {
        // Tiles on a grid anchored at the origin, so that they meet cached cells whole.
        auto floorTo = [size](int v) { return v >= 0 ? v / size * size : -((-v + size - 1) / size) * size; };
        for (int y = floorTo(bounds.y); y < bounds.maxY(); y += size)
            for (int x = floorTo(bounds.x); x < bounds.maxX(); x += size)
                tiles.push_back(PixelRect{x, y, size, size}.intersected(bounds));
    }
    // Tiles are handed out one at a time in grid order, whole ones first and the smaller
    // ones cut by the edges at the end, so that the threads run out of work together: a
    // range split in halves left some threads idle for most of a tile at the end of a frame.
    if (size > 0)
        std::stable_partition(tiles.begin(), tiles.end(),
                              [size](const PixelRect& t) { return t.width == size && t.height == size; });
#if defined(__SANITIZE_THREAD__)
    // oneTBB is not instrumented, so the thread checker would not see its hand-overs:
    // under it the tiles run on plain threads instead.
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t i = next.fetch_add(1); i < tiles.size(); i = next.fetch_add(1)) {
            if (!tiles[i].isEmpty())
                renderTile(tiles[i], consume);
        }
    };
    const unsigned count = m_options.threads > 0 ? unsigned(m_options.threads) : std::max(2u, std::thread::hardware_concurrency());
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < count; ++t)
        pool.emplace_back(worker);
    worker();
    for (std::thread& thread : pool)
        thread.join();
    return;
#endif
    std::atomic<std::size_t> nextTile{0};
    auto work = [&]() {
        const int workers = m_options.threads > 0 ? m_options.threads : tbb::this_task_arena::max_concurrency();
        tbb::parallel_for(0, std::max(1, workers), [&](int) {
            for (std::size_t i = nextTile.fetch_add(1); i < tiles.size(); i = nextTile.fetch_add(1))
                if (!tiles[i].isEmpty())
                    renderTile(tiles[i], consume);
        });
    };
    if (m_options.threads > 0) {
        tbb::task_arena arena(m_options.threads);
        arena.execute(work);
    } else {
        work();
    }
}

} // namespace CIEngine
