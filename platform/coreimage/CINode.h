#pragma once

// The nodes of the image graph. A CIImage holds one node; nodes are immutable once made
// and shared between images, filters and threads.

#include "platform/coreimage/CIEngine.h"
#include "platform/coreimage/CIKernelLibrary.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CIImageProvider;

namespace CIEngine {

class Evaluator;
class Node;
class TileCache;
using NodePtr = std::shared_ptr<const Node>;

/// Region-of-interest callback of kernels: the rectangle of input `index` that the output
/// rectangle `rect` needs.
using ROICallback = std::function<CGRect(int index, CGRect rect)>;

class Node {
public:
    Node(CGRect extent, std::vector<NodePtr> inputs);
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    virtual ~Node();

    /// Unique for the life of the process (never reused, unlike addresses).
    std::uint64_t id() const { return m_id; }
    const CGRect& extent() const { return m_extent; }
    /// The pixels that may be non-zero.
    const PixelRect& domain() const { return m_domain; }
    const std::vector<NodePtr>& inputs() const { return m_inputs; }

    /// Output pixels depend only on the inputs' pixels at the same place (fusable).
    virtual bool isPixelwise() const { return false; }
    /// The exact part of input `index` that output rectangle `rect` reads (no margin for
    /// filtering); CGRectNull when it reads nothing.
    virtual CGRect regionOfInterest(std::size_t index, const CGRect& rect) const = 0;
    /// Fills every pixel of `out`, whose rectangle lies inside domain(). Not called for
    /// pixelwise nodes (the evaluator runs them).
    virtual void render(const Evaluator& evaluator, const TileView& out) const = 0;
    /// Whether render() reads no input pixel outside regionOfInterest(), filtering margins
    /// included. The evaluator plans a pixel more around the others' inputs.
    virtual bool readsOnlyRegionOfInterest() const { return false; }
    /// The pixels of `rect` (inside domain()) when the node holds them in memory already,
    /// lent for reading in place instead of being copied: `view` receives them, and the
    /// answer keeps them alive while it is held. nullptr (the default) otherwise.
    virtual std::shared_ptr<const void> lentPixels(const Evaluator&, const PixelRect&, TileView*) const
    {
        return nullptr;
    }

private:
    std::uint64_t m_id;
    CGRect m_extent;
    PixelRect m_domain;
    std::vector<NodePtr> m_inputs;
};

/// A colour kernel over image inputs: fused with its pixelwise neighbours.
class PixelNode final : public Node {
public:
    PixelNode(CGRect extent, std::vector<NodePtr> images, CIColorKernelRoutine routine,
              std::vector<float> params);
    bool isPixelwise() const override { return true; }
    CGRect regionOfInterest(std::size_t index, const CGRect& rect) const override;
    void render(const Evaluator& evaluator, const TileView& out) const override;

    CIColorKernelRoutine routine() const { return m_routine; }
    const float* params() const { return m_params.data(); }
    const std::vector<float>& parameterValues() const { return m_params; }

private:
    CIColorKernelRoutine m_routine;
    std::vector<float> m_params;
};

/// Pixels from a provider, through the context's cache when the provider is expensive.
class SourceNode final : public Node {
public:
    SourceNode(CGRect extent, std::shared_ptr<const CIImageProvider> provider);
    CGRect regionOfInterest(std::size_t index, const CGRect& rect) const override;
    void render(const Evaluator& evaluator, const TileView& out) const override;
    const std::shared_ptr<const CIImageProvider>& provider() const { return m_provider; }
    /// The cached block holding all of `rect` when it lies inside one cache cell (read in
    /// place, no copy); nullptr otherwise. `view` receives the cell's pixels.
    std::shared_ptr<const void> cachedBlock(const Evaluator& evaluator, const PixelRect& rect, TileView* view) const;
    /// Whether this render keeps its pixels in cache cells, which cachedBlock then lends.
    bool keepsCells(const Evaluator& evaluator) const;

private:
    std::shared_ptr<const CIImageProvider> m_provider;
};

/// Its input's pixels, kept in the context's cache between renders: for intermediate
/// results that are costly to produce and that a chain of edits reuses unchanged (a
/// downscaled source under a slider drag). The cache keys by this node's identity, so the
/// owner must keep the same node from render to render. Without a cache it passes through.
/// With `perRender`, the pixels are kept for one render only, in the render's own cache:
/// for a result that two consumers read at different times of the render (a blur that
/// reduces the whole image first, and a kernel that reads it tile by tile); it passes
/// through when the image would take more than half of that cache or 128 MB.
class CacheNode final : public Node {
public:
    explicit CacheNode(NodePtr input, bool perRender = false);
    /// Its cells go from every cache with it: no later render can ask for them.
    ~CacheNode() override;
    CGRect regionOfInterest(std::size_t index, const CGRect& rect) const override;
    void render(const Evaluator& evaluator, const TileView& out) const override;
    /// As SourceNode::cachedBlock and SourceNode::keepsCells.
    std::shared_ptr<const void> cachedBlock(const Evaluator& evaluator, const PixelRect& rect, TileView* view) const;
    bool keepsCells(const Evaluator& evaluator) const { return cacheFor(evaluator) != nullptr; }
    bool readsOnlyRegionOfInterest() const override { return true; }

private:
    TileCache* cacheFor(const Evaluator& evaluator) const;

    bool m_perRender;
};

/// An affine transform of the input: exact copies for whole-pixel translations and the
/// eight orientations, bilinear sampling otherwise.
class AffineNode final : public Node {
public:
    AffineNode(NodePtr input, CGAffineTransform transform);
    CGRect regionOfInterest(std::size_t index, const CGRect& rect) const override;
    void render(const Evaluator& evaluator, const TileView& out) const override;
    const CGAffineTransform& transform() const { return m_transform; }

private:
    CGAffineTransform m_transform;
    CGAffineTransform m_inverse;
};

/// The input limited to a rectangle.
class CropNode final : public Node {
public:
    CropNode(NodePtr input, CGRect rect);
    CGRect regionOfInterest(std::size_t index, const CGRect& rect) const override;
    void render(const Evaluator& evaluator, const TileView& out) const override;
    bool readsOnlyRegionOfInterest() const override { return true; }

private:
    CGRect m_rect;
};

/// The input's edge pixels repeated outward without end.
class ClampNode final : public Node {
public:
    explicit ClampNode(NodePtr input);
    CGRect regionOfInterest(std::size_t index, const CGRect& rect) const override;
    void render(const Evaluator& evaluator, const TileView& out) const override;
    bool readsOnlyRegionOfInterest() const override { return true; }
};

/// A warp kernel: each output pixel samples the input at the point the routine answers.
class WarpNode final : public Node {
public:
    WarpNode(NodePtr input, CGRect extent, CIWarpKernelRoutine routine, std::vector<float> params,
             ROICallback roi, bool linear);
    CGRect regionOfInterest(std::size_t index, const CGRect& rect) const override;
    void render(const Evaluator& evaluator, const TileView& out) const override;

private:
    CIWarpKernelRoutine m_routine;
    std::vector<float> m_params;
    ROICallback m_roi;
    bool m_linear;
};

/// A general kernel reading its inputs through samplers.
class GeneralNode final : public Node {
public:
    GeneralNode(CGRect extent, std::vector<NodePtr> inputs, std::vector<bool> linear,
                CIGeneralKernelRoutine routine, std::vector<float> params, ROICallback roi);
    CGRect regionOfInterest(std::size_t index, const CGRect& rect) const override;
    void render(const Evaluator& evaluator, const TileView& out) const override;

private:
    std::vector<bool> m_linear;
    CIGeneralKernelRoutine m_routine;
    std::vector<float> m_params;
    ROICallback m_roi;
};

/// Whether `a` and `b` give the same pixels as far as their structure tells: the same node,
/// or colour kernels, crops and affine transforms with equal routines, parameters and
/// extents over inputs that are the same in turn. Conservative: any other kind of node
/// counts only as itself, so NO may be answered for graphs that would render alike.
bool sameGraph(const Node* a, const Node* b);

/// The region of `target` that `rect` of `root` needs, through every node between them
/// (the union over all paths); CGRectNull when target is not reached or nothing is needed.
CGRect regionOfInterest(const Node* root, const Node* target, const CGRect& rect);

} // namespace CIEngine
