// oneTBB first: Qt's "emit" keyword macro breaks its headers.
#include <tbb/collaborative_call_once.h>
#include <tbb/parallel_for.h>

#include "platform/coreimage/RAWDevelop.h"

#include "platform/coreimage/CIEvaluator.h"
#include "platform/coreimage/CINode.h"
#include "platform/graphics/PixelMemory.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace lumora::raw {

namespace {

using CIEngine::Evaluator;
using CIEngine::PixelRect;
using CIEngine::TileView;

std::atomic<std::uint64_t> g_wholeProductions{0};

// Edge of the pieces a block is made in: the engine's cache cells, so that cached
// sources below are read in place.
constexpr int kPiece = 256;
// Edge of the blocks made at once: a render of part of a large image makes only the
// blocks it reads, and a block has enough pieces to keep every core busy.
constexpr int kBlock = 1024;

int floorTo(int v, int step) { return v >= 0 ? v / step * step : -((-v + step - 1) / step) * step; }

// One block's pixels, made once. Readers hold it while they copy, so a release while a
// render still reads leaves their memory alone.
struct Block {
    tbb::collaborative_once_flag once;
    PixelRect rect;
    float* pixels = nullptr;
    std::size_t bytes = 0;
    ~Block()
    {
        if (pixels)
            pixelmemory::release(pixels, bytes);
    }
    TileView view() const { return {pixels, static_cast<std::ptrdiff_t>(rect.width) * 4, rect}; }
};

// Every block of one making of the image, created together and never changed after.
struct Blocks {
    std::vector<std::shared_ptr<Block>> blocks; // row by row
    int columns = 0;
    int x0 = 0;
    int y0 = 0;
    std::atomic<std::size_t> made{0};
};

// The input's pixels made block by block on first use, every core taking pieces: a later
// stage's tiles would otherwise each make the overlapping blocks they read, or wait one
// after another on the cells that others are making. Threads that ask for a block while it
// is being made join that work rather than wait idle.
class WholeNode final : public CIEngine::Node {
public:
    WholeNode(CIEngine::NodePtr input, bool releasable)
        : Node(input->extent(), {input}), m_releasable(releasable)
    {
    }

    CGRect regionOfInterest(std::size_t, const CGRect& rect) const override
    {
        return CGRectIntersection(rect, extent());
    }
    bool readsOnlyRegionOfInterest() const override { return true; }

    void render(const Evaluator& evaluator, const TileView& out) const override
    {
        const std::shared_ptr<Blocks> all = blocks();
        const PixelRect r = out.rect.intersected(domain());
        if (r != out.rect)
            out.clearOutside(r);
        if (r.isEmpty())
            return;
        const int bx0 = (r.x - all->x0) / kBlock, bx1 = (r.maxX() - 1 - all->x0) / kBlock;
        const int by0 = (r.y - all->y0) / kBlock, by1 = (r.maxY() - 1 - all->y0) / kBlock;
        for (int by = by0; by <= by1; ++by)
            for (int bx = bx0; bx <= bx1; ++bx) {
                const std::shared_ptr<Block>& block = all->blocks[static_cast<std::size_t>(by * all->columns + bx)];
                tbb::collaborative_call_once(block->once, [&] { make(evaluator, *block, *all); });
                const PixelRect part = block->rect.intersected(r);
                if (!block->pixels) { // no memory for the block: this part is made directly
                    evaluator.evaluate(inputs().front().get(), out.sub(part));
                    continue;
                }
                const TileView src = block->view();
                for (int y = part.y; y < part.maxY(); ++y)
                    std::memcpy(out.at(part.x, y), src.at(part.x, y),
                                sizeof(float) * 4 * static_cast<std::size_t>(part.width));
            }
    }

    /// Lets the pixels go when no owner keeps this image for later renders; they are made
    /// again if asked for once more.
    void releaseIfUnkept() const
    {
        if (!m_releasable)
            return;
        std::lock_guard lock(m_mutex);
        m_blocks.reset();
    }

private:
    std::shared_ptr<Blocks> blocks() const
    {
        std::lock_guard lock(m_mutex);
        if (!m_blocks) {
            auto all = std::make_shared<Blocks>();
            const PixelRect& d = domain();
            all->x0 = d.x;
            all->y0 = d.y;
            all->columns = (d.width + kBlock - 1) / kBlock;
            for (int y = d.y; y < d.maxY(); y += kBlock)
                for (int x = d.x; x < d.maxX(); x += kBlock) {
                    auto block = std::make_shared<Block>();
                    block->rect = PixelRect{x, y, kBlock, kBlock}.intersected(d);
                    all->blocks.push_back(std::move(block));
                }
            m_blocks = std::move(all);
        }
        return m_blocks;
    }

    void make(const Evaluator& evaluator, Block& block, Blocks& all) const
    {
        const PixelRect& b = block.rect;
        const std::size_t bytes = static_cast<std::size_t>(b.area()) * 4 * sizeof(float);
        auto* pixels = static_cast<float*>(pixelmemory::allocate(bytes));
        if (!pixels)
            return;
        const TileView view{pixels, static_cast<std::ptrdiff_t>(b.width) * 4, b};
        std::vector<PixelRect> pieces;
        for (int y = floorTo(b.y, kPiece); y < b.maxY(); y += kPiece)
            for (int x = floorTo(b.x, kPiece); x < b.maxX(); x += kPiece)
                if (const PixelRect piece = PixelRect{x, y, kPiece, kPiece}.intersected(b); !piece.isEmpty())
                    pieces.push_back(piece);
        const CIEngine::Node* input = inputs().front().get();
        try {
            tbb::parallel_for(std::size_t(0), pieces.size(),
                              [&](std::size_t i) { evaluator.evaluate(input, view.sub(pieces[i])); });
        } catch (...) {
            pixelmemory::release(pixels, bytes);
            throw;
        }
        block.pixels = pixels;
        block.bytes = bytes;
        g_wholeProductions.fetch_add(1, std::memory_order_relaxed);
        if (all.made.fetch_add(1) + 1 == all.blocks.size())
            releaseUpstream();
    }

    // Once every block is made, the whole images this one was made from are not needed
    // for it any more: unkept ones give their memory back, for the next stage to reuse.
    void releaseUpstream() const
    {
        std::vector<const CIEngine::Node*> stack{inputs().front().get()};
        std::unordered_set<const CIEngine::Node*> seen;
        while (!stack.empty()) {
            const CIEngine::Node* node = stack.back();
            stack.pop_back();
            if (!seen.insert(node).second)
                continue;
            if (const auto* whole = dynamic_cast<const WholeNode*>(node)) {
                whole->releaseIfUnkept();
                continue;
            }
            for (const CIEngine::NodePtr& input : node->inputs())
                stack.push_back(input.get());
        }
    }

    bool m_releasable;
    mutable std::mutex m_mutex;
    mutable std::shared_ptr<Blocks> m_blocks;
};

} // namespace

CIImagePtr wholeImage(const CIImagePtr& image, bool kept)
{
    if (!image || isWholeImage(image))
        return image;
    const CGRect e = image->extent();
    if (CGRectIsNull(e) || CGRectIsInfinite(e) || CGRectIsEmpty(e))
        return image;
    return CIImage::imageWithNode(std::make_shared<WholeNode>(image->node(), !kept), image->properties());
}

bool isWholeImage(const CIImagePtr& image)
{
    return image && dynamic_cast<const WholeNode*>(image->node().get());
}

std::uint64_t wholeImageProductions() { return g_wholeProductions.load(std::memory_order_relaxed); }

} // namespace lumora::raw
