// Geometry: Lanczos and bicubic scaling (separable resampling whose kernel widens with
// the reduction, so downscaling does not alias), and perspective correction (a
// projective warp that stretches a quadrilateral to a rectangle).

#include "platform/coreimage/CIFilters.h"

#include "platform/coreimage/CIEvaluator.h"
#include "platform/coreimage/CINode.h"
#include "platform/coreimage/CIVector.h"
#include "platform/foundation/NSLog.h"

#include <algorithm>
#include <array>
#include <cmath>

using namespace CIEngine;
using namespace CIFilters;

namespace {

// Implements three image filters as nodes of a lazily rendered graph: each outputImage() reads its
// inputs, checks them and returns an image wrapping a new node, and no pixels are computed until
// that node is rendered. Both scaling filters go through scaled(), which puts a ResampleNode over
// a clamped input; its render() builds weight tables with makeTaps() and runs a horizontal, then a
// vertical pass. Perspective correction solves for a map from output to source with
// squareToQuad(), then hands a WarpNode the per-row routine and a region-of-interest function
// built from the same coefficients.
LM_BUILTIN_FILTER_CLASS(CILanczosScaleTransform)
LM_BUILTIN_FILTER_CLASS(CIBicubicScaleTransform)
LM_BUILTIN_FILTER_CLASS(CIPerspectiveCorrection)

constexpr long long kMaxBlockPixels = 4LL << 20;

// Weight as a function of distance from the sample point, in input pixels when enlarging and
// output pixels when reducing. support() must match the distance at which operator() drops to
// zero, because both the tap count and the region of interest are derived from it.
struct ResampleKernel {
    enum Kind { Lanczos3, Cubic } kind = Lanczos3;
    // Read only by the cubic kind. With b = 0 the curve is 1 at t = 0 and 0 at t = 1, so samples
    // landing on a pixel centre keep its value; b = 1 gives 4/6 and 1/6 there, which blurs.
    double b = 0, c = 0.75;

    double support() const { return kind == Lanczos3 ? 3.0 : 2.0; }
    double operator()(double t) const
    {
        t = std::fabs(t);
        if (kind == Lanczos3) {
            // The formula below is 0/0 at the centre, where its limit is 1.
            if (t < 1e-9)
                return 1.0;
            if (t >= 3.0)
                return 0.0;
            // The product sinc(t) * sinc(t / 3) in one fraction. It goes negative between 1 and 2,
            // for example about -0.135 at t = 1.5, so results can overshoot the input range;
            // nothing here clamps them.
            const double pt = M_PI * t;
            return 3.0 * std::sin(pt) * std::sin(pt / 3.0) / (pt * pt);
        }
        // Mitchell–Netravali family with parameters B and C.
        if (t < 1.0)
            return ((12 - 9 * b - 6 * c) * t * t * t + (-18 + 12 * b + 6 * c) * t * t + (6 - 2 * b)) / 6.0;
        if (t < 2.0)
            return ((-b - 6 * c) * t * t * t + (6 * b + 30 * c) * t * t + (-12 * b - 48 * c) * t + (8 * b + 24 * c)) / 6.0;
        return 0.0;
    }
};

/// Taps of one axis: for each output index, the first input index and its weights.
struct Taps {
    int first = 0; ///< lowest input index any output reads
    // Highest input index read, inclusive, so the span is last - first + 1.
    int last = 0;
    int width = 0; ///< taps per output
    std::vector<int> start;
    // One run of width weights per output index; the run for index i begins at i * width.
    std::vector<float> weights;
};

// Output pixel centres are mapped back to input space and each gets the same number of taps.
// Weights depend on the absolute output index, not on where the tile starts, so neighbouring tiles
// agree along their seam.
Taps makeTaps(const ResampleKernel& kernel, double scale, int out0, int count)
{
    // When reducing, the kernel is stretched by 1 / scale; when enlarging it keeps its natural
    // width. At scale 0.5 Lanczos has a reach of 6 input pixels and 13 taps.
    const double shrink = std::min(scale, 1.0);
    const double reach = kernel.support() / shrink;
    Taps taps;
    // The extra tap covers the fraction lost by flooring the start index; a tap that falls outside
    // the support simply gets weight 0.
    taps.width = static_cast<int>(std::ceil(2 * reach)) + 1;
    taps.start.resize(static_cast<std::size_t>(count));
    taps.weights.assign(static_cast<std::size_t>(count) * taps.width, 0.f);
    taps.first = std::numeric_limits<int>::max();
    taps.last = std::numeric_limits<int>::min();
    for (int i = 0; i < count; ++i) {
        // At scale 0.5, output index 0 has its centre at u = 1, so with a reach of 6 its taps run
        // from input pixel -5 to 7.
        const double u = (out0 + i + 0.5) / scale;
        const int j0 = static_cast<int>(std::floor(u - reach));
        taps.start[static_cast<std::size_t>(i)] = j0;
        double sum = 0;
        float* w = taps.weights.data() + static_cast<std::size_t>(i) * taps.width;
        for (int k = 0; k < taps.width; ++k) {
            const double v = kernel((j0 + k + 0.5 - u) * shrink);
            w[k] = static_cast<float>(v);
            sum += v;
        }
        // Sampled weights rarely add up to exactly 1. Dividing by their sum keeps flat areas at
        // their original level instead of adding a faint ripple.
        if (sum != 0)
            for (int k = 0; k < taps.width; ++k)
                w[k] = static_cast<float>(w[k] / sum);
        taps.first = std::min(taps.first, j0);
        taps.last = std::max(taps.last, j0 + taps.width - 1);
    }
    return taps;
}

/// Separable resampling of an edge-extended input by (sx, sy) about the origin.
class ResampleNode final : public Node {
public:
    ResampleNode(NodePtr clamped, CGRect extent, double sx, double sy, ResampleKernel kernel)
        : Node(extent, {std::move(clamped)}), m_sx(sx), m_sy(sy), m_kernel(kernel)
    {
    }

    // Maps the output rectangle back to input space and widens it by the kernel reach plus one
    // pixel for rounding of the tap start. With Lanczos at 0.5, an output span of 0 to 10 asks for
    // input -7 to 27.
    CGRect regionOfInterest(std::size_t, const CGRect& rect) const override
    {
        const double rx = m_kernel.support() / std::min(m_sx, 1.0) + 1, ry = m_kernel.support() / std::min(m_sy, 1.0) + 1;
        return CGRectMake(rect.origin.x / m_sx - rx, rect.origin.y / m_sy - ry, rect.size.width / m_sx + 2 * rx,
                          rect.size.height / m_sy + 2 * ry);
    }

    void render(const Evaluator& evaluator, const TileView& out) const override
    {
        const Taps tx = makeTaps(m_kernel, m_sx, out.rect.x, out.rect.width);
        const Taps ty = makeTaps(m_kernel, m_sy, out.rect.y, out.rect.height);
        const PixelRect needed{tx.first, ty.first, tx.last - tx.first + 1, ty.last - ty.first + 1};
        // A strong reduction makes a small tile need a huge input block, so the tile is halved
        // along its longer side until the block fits. That side is at least 2 whenever the area
        // exceeds 1, so neither half is empty; a single pixel is rendered whatever its block size,
        // which ends the recursion.
        if (needed.area() > kMaxBlockPixels && out.rect.area() > 1) {
            PixelRect a = out.rect, b = out.rect;
            if (out.rect.width >= out.rect.height) {
                a.width /= 2;
                b.x = a.maxX();
                // Taking the remainder keeps odd sizes covered: a width of 5 splits into 2 and 3.
                b.width = out.rect.width - a.width;
            } else {
                a.height /= 2;
                b.y = a.maxY();
                b.height = out.rect.height - a.height;
            }
            render(evaluator, out.sub(a));
            render(evaluator, out.sub(b));
            return;
        }
        TileBuffer block(needed);
        const TileView src = block.view();
        evaluator.evaluate(inputs()[0].get(), src);
        // Horizontal pass over every needed row, then vertical into the output.
        const std::size_t rowFloats = static_cast<std::size_t>(out.rect.width) * 4;
        // Holds rows already at output width but still at input height, four floats per pixel,
        // with row 0 standing for needed.y.
        ScratchBuffer tmp(rowFloats * static_cast<std::size_t>(needed.height));
        for (int r = 0; r < needed.height; ++r) {
            const float* __restrict s = src.row(needed.y + r);
            float* __restrict d = tmp.data() + rowFloats * r;
            for (int i = 0; i < out.rect.width; ++i) {
                const float* w = tx.weights.data() + static_cast<std::size_t>(i) * tx.width;
                // Tap starts are absolute input indices. Since needed.x is the lowest start in the
                // tile, the offset cannot be negative.
                const float* p = s + static_cast<std::size_t>(tx.start[static_cast<std::size_t>(i)] - needed.x) * 4;
                float acc[4] = {0.f, 0.f, 0.f, 0.f};
                for (int k = 0; k < tx.width; ++k)
                    for (int c = 0; c < 4; ++c)
                        acc[c] += w[k] * p[4 * k + c];
                for (int c = 0; c < 4; ++c)
                    d[4 * i + c] = acc[c];
            }
        }
        for (int j = 0; j < out.rect.height; ++j) {
            float* __restrict d = out.row(out.rect.y + j);
            // The vertical pass adds row by row into the output, so the row must start at zero.
            // Working on whole rows keeps memory access sequential.
            std::fill(d, d + rowFloats, 0.f);
            const float* w = ty.weights.data() + static_cast<std::size_t>(j) * ty.width;
            const int r0 = ty.start[static_cast<std::size_t>(j)] - needed.y;
            for (int k = 0; k < ty.width; ++k) {
                const float wk = w[k];
                const float* __restrict s = tmp.data() + rowFloats * static_cast<std::size_t>(r0 + k);
                for (std::size_t i = 0; i < rowFloats; ++i)
                    d[i] += wk * s[i];
            }
        }
    }

private:
    double m_sx, m_sy;
    ResampleKernel m_kernel;
};

/// The scaled extent: edges scaled and rounded to whole pixels.
CGRect scaledExtent(const CGRect& e, double sx, double sy)
{
    // Edges are rounded rather than the size, so two images sharing an edge still share it after
    // scaling. A span of 0 to 5 at 0.5 becomes 0 to 3, and one that would round away keeps a width
    // of 1.
    const double x0 = std::round(CGRectGetMinX(e) * sx), x1 = std::round(CGRectGetMaxX(e) * sx);
    const double y0 = std::round(CGRectGetMinY(e) * sy), y1 = std::round(CGRectGetMaxY(e) * sy);
    return CGRectMake(x0, y0, std::max(x1 - x0, 1.0), std::max(y1 - y0, 1.0));
}

CIImagePtr scaled(const CIImagePtr& image, double scale, double aspect, ResampleKernel kernel)
{
    // The aspect ratio affects the horizontal factor only: scale 0.5 with aspect 2 gives sx = 1
    // and sy = 0.5.
    const double sx = scale * aspect, sy = scale;
    if (sx == 1.0 && sy == 1.0)
        return image;
    // Written as negated comparisons so that NaN is rejected too. ResampleNode divides by both
    // factors and relies on this check.
    if (!(sx > 0) || !(sy > 0) || !std::isfinite(sx) || !std::isfinite(sy)) {
        NSLog(QStringLiteral("scale transform: scale %1 and aspect ratio %2 give no image").arg(scale).arg(aspect));
        return nullptr;
    }
    const CGRect extent = image->extent();
    if (CGRectIsNull(extent) || CGRectIsEmpty(extent))
        return image;
    // An infinite image has no edges to extend or round, so it takes a plain transform instead of
    // a ResampleNode.
    if (CGRectIsInfinite(extent))
        return image->imageByApplyingTransform(CGAffineTransformMakeScale(sx, sy));
    auto clamped = std::make_shared<ClampNode>(image->node());
    return CIImage::imageWithNode(
        std::make_shared<ResampleNode>(std::move(clamped), scaledExtent(extent, sx, sy), sx, sy, kernel),
        image->properties());
}

// ---- perspective -----------------------------------------------------------------------

/// The projective map of the unit square onto the quadrilateral p[0..3] (bottom left,
/// bottom right, top right, top left): X = (a u + b v + c) / (g u + h v + 1), likewise Y.
bool squareToQuad(const CGPoint p[4], double m[8])
{
    const double dx1 = p[1].x - p[2].x, dx2 = p[3].x - p[2].x, dx3 = p[0].x - p[1].x + p[2].x - p[3].x;
    const double dy1 = p[1].y - p[2].y, dy2 = p[3].y - p[2].y, dy3 = p[0].y - p[1].y + p[2].y - p[3].y;
    double g = 0, h = 0;
    // These sums vanish for a parallelogram, where the map is affine and g and h stay 0. For
    // corners (0,0), (4,0), (3,2), (1,2) they are -2 and 0, giving g = 0 and h = 1; the point
    // (1,1) then maps to (6/2, 4/2) = (3,2).
    if (std::fabs(dx3) > 1e-12 || std::fabs(dy3) > 1e-12) {
        const double det = dx1 * dy2 - dx2 * dy1;
        if (std::fabs(det) < 1e-12)
            return false;
        g = (dx3 * dy2 - dx2 * dy3) / det;
        h = (dx1 * dy3 - dx3 * dy1) / det;
    }
    m[0] = p[1].x - p[0].x + g * p[1].x;
    m[1] = p[3].x - p[0].x + h * p[3].x;
    m[2] = p[0].x;
    m[3] = p[1].y - p[0].y + g * p[1].y;
    m[4] = p[3].y - p[0].y + h * p[3].y;
    m[5] = p[0].y;
    m[6] = g;
    m[7] = h;
    // Also catches parallelograms flattened onto a line, which skip the determinant test above.
    const double jac = m[0] * m[4] - m[1] * m[3];
    return std::isfinite(jac) && std::fabs(jac) > 1e-12;
}

// params: origin x, y, 1/width, 1/height, then the eight map coefficients.
void perspectiveRoutine(float* __restrict coords, const float* __restrict p, int n, int x, int y)
{
    // Pixel centres are turned into unit-square coordinates; v is constant along the row, so it is
    // computed once.
    const float v = (y + 0.5f - p[1]) * p[3];
    for (int i = 0; i < n; ++i) {
        const float u = (x + i + 0.5f - p[0]) * p[2];
        const float w = p[10] * u + p[11] * v + 1.f;
        const float iw = w != 0.f ? 1.f / w : 0.f;
        coords[2 * i] = (p[4] * u + p[5] * v + p[6]) * iw;
        coords[2 * i + 1] = (p[7] * u + p[8] * v + p[9]) * iw;
    }
}

} // namespace

QList<CIFilterInput> CILanczosScaleTransform::inputTable()
{
    return {{kCIInputImageKey, CIInputType::Image},
            {kCIInputScaleKey, CIInputType::Number, 1.0, 0.0, std::numeric_limits<double>::quiet_NaN()},
            {kCIInputAspectRatioKey, CIInputType::Number, 1.0, 0.0, std::numeric_limits<double>::quiet_NaN()}};
}

CIImagePtr CILanczosScaleTransform::outputImage()
{
    const CIImagePtr image = imageValue(kCIInputImageKey);
    if (!image)
        return nullptr;
    // The empty braces select the default kernel, Lanczos3.
    return scaled(image, numberValue(kCIInputScaleKey, 1.0), numberValue(kCIInputAspectRatioKey, 1.0), {});
}

QList<CIFilterInput> CIBicubicScaleTransform::inputTable()
{
    // The defaults for inputB and inputC are repeated as fallbacks in outputImage() and as
    // initialisers in ResampleKernel; change them together.
    return {{kCIInputImageKey, CIInputType::Image},
            {kCIInputScaleKey, CIInputType::Number, 1.0, 0.0, std::numeric_limits<double>::quiet_NaN()},
            {kCIInputAspectRatioKey, CIInputType::Number, 1.0, 0.0, std::numeric_limits<double>::quiet_NaN()},
            {QStringLiteral("inputB"), CIInputType::Number, 0.0, 0.0, 1.0},
            {QStringLiteral("inputC"), CIInputType::Number, 0.75, 0.0, 1.0}};
}

CIImagePtr CIBicubicScaleTransform::outputImage()
{
    const CIImagePtr image = imageValue(kCIInputImageKey);
    if (!image)
        return nullptr;
    ResampleKernel kernel;
    kernel.kind = ResampleKernel::Cubic;
    kernel.b = numberValue(QStringLiteral("inputB"), 0.0);
    kernel.c = numberValue(QStringLiteral("inputC"), 0.75);
    return scaled(image, numberValue(kCIInputScaleKey, 1.0), numberValue(kCIInputAspectRatioKey, 1.0), kernel);
}

QList<CIFilterInput> CIPerspectiveCorrection::inputTable()
{
    return {{kCIInputImageKey, CIInputType::Image},
            {QStringLiteral("inputTopLeft"), CIInputType::Vector, vector2(118, 484)},
            {QStringLiteral("inputTopRight"), CIInputType::Vector, vector2(646, 507)},
            {QStringLiteral("inputBottomRight"), CIInputType::Vector, vector2(548, 140)},
            {QStringLiteral("inputBottomLeft"), CIInputType::Vector, vector2(155, 153)},
            {QStringLiteral("inputCrop"), CIInputType::Number, true, 0.0, 1.0}};
}

// The output rectangle takes the longer of each pair of opposite edges as its size and
// the quadrilateral's lowest corner coordinates as its origin.
CIImagePtr CIPerspectiveCorrection::outputImage()
{
    const CIImagePtr image = imageValue(kCIInputImageKey);
    if (!image)
        return nullptr;
    CGPoint q[4];
    // This order is the one squareToQuad() expects: around the quadrilateral from bottom left,
    // through bottom right.
    const char* keys[4] = {"inputBottomLeft", "inputBottomRight", "inputTopRight", "inputTopLeft"};
    for (int i = 0; i < 4; ++i) {
        const auto v = vectorValue(QString::fromLatin1(keys[i]));
        // An absent corner becomes the origin. If all four are absent, both lengths are 0 and the
        // input is returned unchanged below.
        q[i] = v ? v->CGPointValue() : CGPointMake(0, 0);
    }
    auto len = [](CGPoint a, CGPoint b) { return std::hypot(a.x - b.x, a.y - b.y); };
    // With the default corners the edges measure about 393 and 528.5 across, 333 and 380 up, so
    // the output is 529 by 380 with its origin at (118, 140).
    const double w = std::round(std::max(len(q[0], q[1]), len(q[3], q[2])));
    const double h = std::round(std::max(len(q[0], q[3]), len(q[1], q[2])));
    double m[8];
    if (!(w >= 1) || !(h >= 1) || !squareToQuad(q, m)) {
        NSLog(QStringLiteral("CIPerspectiveCorrection: the corners do not form a quadrilateral"));
        return image;
    }
    const double ox = std::floor(std::min({q[0].x, q[1].x, q[2].x, q[3].x}));
    const double oy = std::floor(std::min({q[0].y, q[1].y, q[2].y, q[3].y}));
    // "inputCrop" is accepted; the output is always the corrected rectangle, which callers
    // scale and crop to their needs.
    const CGRect extent = CGRectMake(ox, oy, w, h);
    std::vector<float> params{static_cast<float>(ox), static_cast<float>(oy), static_cast<float>(1.0 / w),
                              static_cast<float>(1.0 / h)};
    for (double v : m)
        params.push_back(static_cast<float>(v));
    std::array<double, 8> map;
    std::copy(m, m + 8, map.begin());
    // Each output rectangle reads the bounding box of its corners' images.
    auto roi = [map, ox, oy, w, h](int, CGRect rect) {
        CGRect bounds = CGRectNull;
        for (int i = 0; i < 4; ++i) {
            const double px = (i & 1) ? CGRectGetMaxX(rect) : CGRectGetMinX(rect);
            const double py = (i & 2) ? CGRectGetMaxY(rect) : CGRectGetMinY(rect);
            const double u = (px - ox) / w, v = (py - oy) / h;
            const double d = map[6] * u + map[7] * v + 1.0;
            // The denominator is linear in u and v, so being positive at all four corners makes it
            // positive across the rectangle, and the corners' box then bounds the whole image.
            // Otherwise the rectangle may reach the horizon, where coordinates are unbounded, so
            // everything is requested.
            if (!(d > 1e-9))
                return CGRectInfinite;
            bounds = CGRectUnion(bounds, CGRectMake((map[0] * u + map[1] * v + map[2]) / d,
                                                    (map[3] * u + map[4] * v + map[5]) / d, 0, 0));
        }
        // Negative insets enlarge the box by two pixels on each side, leaving room for
        // neighbouring pixels and rounding.
        return CGRectInset(bounds, -2, -2);
    };
    auto node = std::make_shared<WarpNode>(image->node(), extent, perspectiveRoutine, std::move(params), roi, true);
    return CIImage::imageWithNode(std::move(node), image->properties());
}

void CIFilters::registerGeometryFilters()
{
    LM_REGISTER_BUILTIN(CILanczosScaleTransform);
    LM_REGISTER_BUILTIN(CIBicubicScaleTransform);
    LM_REGISTER_BUILTIN(CIPerspectiveCorrection);
}
