// Area reductions: the red channel stretched so that its minimum and maximum over an
// extent become 0 and 1 (disparity maps to a 0…1 mask).

// oneTBB first: Qt's "emit" keyword macro breaks its headers.
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_arena.h>

#include "platform/coreimage/CIFilters.h"

#include "platform/coreimage/CIEvaluator.h"
#include "platform/coreimage/CINode.h"
#include "platform/coreimage/CIVector.h"
#include "platform/foundation/NSLog.h"


#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

using namespace CIEngine;

namespace {

LM_BUILTIN_FILTER_CLASS(CIAreaMinMaxRedNormalize)

/// Areas beyond this are refused rather than reduced (an infinite extent).
constexpr long long kMaxReducedPixels = 1LL << 30;

class MinMaxRedNormalizeNode final : public Node {
public:
    MinMaxRedNormalizeNode(NodePtr input, CGRect extent, PixelRect area)
        : Node(extent, {std::move(input)}), m_area(area)
    {
    }

    CGRect regionOfInterest(std::size_t, const CGRect& rect) const override
    {
        // The whole area is read once, then the pixels under the output.
        return CGRectUnion(rect, cgRect(m_area));
    }

    void render(const Evaluator& evaluator, const TileView& out) const override
    {
        // Computed once per node (the graph below is immutable), on first use.
        std::call_once(m_once, [&] { reduce(evaluator); });
        evaluator.evaluate(inputs()[0].get(), out);
        const float lo = m_min, range = m_max - m_min;
        const float scale = range > 0.f ? 1.f / range : 0.f;
        for (int y = out.rect.y; y < out.rect.maxY(); ++y) {
            float* row = out.row(y);
            for (int i = 0; i < out.rect.width; ++i) {
                const float a = row[4 * i + 3];
                const float r = a > 0.f ? row[4 * i] / a : 0.f;
                row[4 * i] = range > 0.f ? (r - lo) * scale * a : 0.f;
            }
        }
    }

private:
    void reduce(const Evaluator& evaluator) const
    {
        if (m_area.isEmpty())
            return;
        constexpr int band = 64;
        const int bands = (m_area.height + band - 1) / band;
        using Range = std::pair<float, float>;
        const Range none{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
        const Range result = tbb::this_task_arena::isolate([&] {
            return tbb::parallel_reduce(
                tbb::blocked_range<int>(0, bands), none,
                [&](const tbb::blocked_range<int>& r, Range acc) {
                    for (int b = r.begin(); b < r.end(); ++b) {
                        const int y0 = m_area.y + b * band;
                        const PixelRect rect{m_area.x, y0, m_area.width, std::min(band, m_area.maxY() - y0)};
                        TileBuffer block(rect);
                        const TileView view = block.view();
                        evaluator.evaluate(inputs()[0].get(), view);
                        for (int y = rect.y; y < rect.maxY(); ++y) {
                            const float* row = view.row(y);
                            for (int i = 0; i < rect.width; ++i) {
                                const float a = row[4 * i + 3];
                                if (!(a > 0.f))
                                    continue;
                                const float v = row[4 * i] / a;
                                if (!std::isfinite(v))
                                    continue;
                                acc.first = std::min(acc.first, v);
                                acc.second = std::max(acc.second, v);
                            }
                        }
                    }
                    return acc;
                },
                [](Range a, Range b) { return Range{std::min(a.first, b.first), std::max(a.second, b.second)}; });
        });
        if (result.first <= result.second) {
            m_min = result.first;
            m_max = result.second;
        }
    }

    PixelRect m_area;
    mutable std::once_flag m_once;
    mutable float m_min = 0.f;
    mutable float m_max = 0.f;
};

} // namespace

QList<CIFilterInput> CIAreaMinMaxRedNormalize::inputTable()
{
    return {{kCIInputImageKey, CIInputType::Image},
            {kCIInputExtentKey, CIInputType::Vector, CIFilters::vector4(0, 0, 640, 80)}};
}

/// Red becomes (red − min) / (max − min) over the input extent, where min and max are
/// taken over inputExtent (0 where they are equal); green, blue and alpha pass.
CIImagePtr CIAreaMinMaxRedNormalize::outputImage()
{
    const CIImagePtr image = imageValue(kCIInputImageKey);
    if (!image)
        return nullptr;
    const auto vector = vectorValue(kCIInputExtentKey);
    const CGRect rect = CGRectIntersection(vector ? vector->CGRectValue() : image->extent(), image->extent());
    PixelRect area = pixelRectCovering(rect);
    if (area.area() > kMaxReducedPixels) {
        NSLog(QStringLiteral("CIAreaMinMaxRedNormalize: the extent is too large to reduce"));
        area = {};
    }
    return CIImage::imageWithNode(std::make_shared<MinMaxRedNormalizeNode>(image->node(), image->extent(), area),
                                  image->properties());
}

void CIFilters::registerReductionFilters() { LM_REGISTER_BUILTIN(CIAreaMinMaxRedNormalize); }
