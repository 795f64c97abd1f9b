// Colour cube lookup in a given colour space: colours go into the cube's space, are looked
// up trilinearly, and come back to the working space.

#include "platform/coreimage/CIFilters.h"

#include "platform/coreimage/CIEvaluator.h"
#include "platform/coreimage/CINode.h"
#include "platform/foundation/NSLog.h"
#include "platform/graphics/CGColorSpace.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace CIEngine;

namespace {

LM_BUILTIN_FILTER_CLASS(CIColorCubeWithColorSpace)

constexpr int kMinCube = 2, kMaxCube = 256;

class CubeNode final : public Node {
public:
    CubeNode(NodePtr input, CGRect extent, std::shared_ptr<const std::vector<float>> table, int size,
             CGColorConverterRef toCube, CGColorConverterRef fromCube, bool extrapolate)
        : Node(extent, {std::move(input)}), m_table(std::move(table)), m_size(size), m_toCube(std::move(toCube)),
          m_fromCube(std::move(fromCube)), m_extrapolate(extrapolate)
    {
    }

    CGRect regionOfInterest(std::size_t, const CGRect& rect) const override { return rect; }

    void render(const Evaluator& evaluator, const TileView& out) const override
    {
        evaluator.evaluate(inputs()[0].get(), out);
        const int count = out.rect.width;
        ScratchBuffer alphaRow(static_cast<std::size_t>(count));
        float* alpha = alphaRow.data();
        for (int y = out.rect.y; y < out.rect.maxY(); ++y) {
            float* row = out.row(y);
            for (int i = 0; i < count; ++i) {
                const float a = row[4 * i + 3];
                const float inv = a > 0.f ? 1.f / a : 0.f;
                alpha[i] = a;
                row[4 * i] *= inv;
                row[4 * i + 1] *= inv;
                row[4 * i + 2] *= inv;
                row[4 * i + 3] = 1.f;
            }
            if (m_toCube)
                m_toCube->convertRGBA(row, row, static_cast<std::size_t>(count));
            lookup(row, alpha, count);
            if (m_fromCube)
                m_fromCube->convertRGBA(row, row, static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i) {
                const float a = row[4 * i + 3];
                row[4 * i] *= a;
                row[4 * i + 1] *= a;
                row[4 * i + 2] *= a;
            }
        }
    }

private:
    /// Colour in place; the cube's alpha times the pixel's alpha goes to channel 3.
    void lookup(float* __restrict row, const float* __restrict alpha, int count) const
    {
        const int n = m_size;
        const float top = static_cast<float>(n - 1);
        const float* __restrict t = m_table->data();
        const std::ptrdiff_t sg = 4 * n, sb = 4 * static_cast<std::ptrdiff_t>(n) * n;
        for (int i = 0; i < count; ++i) {
            int idx[3];
            float f[3];
            for (int c = 0; c < 3; ++c) {
                float v = row[4 * i + c];
                v = std::isfinite(v) ? v : 0.f;
                const float x = (m_extrapolate ? v : std::clamp(v, 0.f, 1.f)) * top;
                const int k = std::clamp(static_cast<int>(std::floor(x)), 0, n - 2);
                idx[c] = k;
                f[c] = x - static_cast<float>(k);
            }
            const float* p = t + 4 * idx[0] + sg * idx[1] + sb * idx[2];
            for (int c = 0; c < 4; ++c) {
                const float c00 = p[c] + (p[4 + c] - p[c]) * f[0];
                const float c10 = p[sg + c] + (p[sg + 4 + c] - p[sg + c]) * f[0];
                const float c01 = p[sb + c] + (p[sb + 4 + c] - p[sb + c]) * f[0];
                const float c11 = p[sb + sg + c] + (p[sb + sg + 4 + c] - p[sb + sg + c]) * f[0];
                const float c0 = c00 + (c10 - c00) * f[1];
                const float c1 = c01 + (c11 - c01) * f[1];
                row[4 * i + c] = c0 + (c1 - c0) * f[2];
            }
            row[4 * i + 3] *= alpha[i];
        }
    }

    std::shared_ptr<const std::vector<float>> m_table;
    int m_size;
    CGColorConverterRef m_toCube, m_fromCube;
    bool m_extrapolate;
};

} // namespace

QList<CIFilterInput> CIColorCubeWithColorSpace::inputTable()
{
    return {{kCIInputImageKey, CIInputType::Image},
            {QStringLiteral("inputCubeDimension"), CIInputType::Number, 2.0, kMinCube, kMaxCube},
            {QStringLiteral("inputCubeData"), CIInputType::Data},
            {QStringLiteral("inputColorSpace"), CIInputType::Object},
            {QStringLiteral("inputExtrapolate"), CIInputType::Number, false, 0.0, 1.0}};
}

/// nullptr (with a log line) when the data does not hold dimension³ RGBA floats; the input
/// image itself without data. Without a colour space the cube works on working-space values.
CIImagePtr CIColorCubeWithColorSpace::outputImage()
{
    const CIImagePtr image = imageValue(kCIInputImageKey);
    if (!image)
        return nullptr;
    const QByteArray data = dataValue(QStringLiteral("inputCubeData"));
    if (data.isEmpty())
        return image;
    const double dimension = numberValue(QStringLiteral("inputCubeDimension"), 2.0);
    if (!(dimension >= kMinCube && dimension <= kMaxCube) || dimension != std::floor(dimension)) {
        NSLog(QStringLiteral("CIColorCubeWithColorSpace: cube dimension %1 is outside %2 to %3")
                  .arg(dimension)
                  .arg(kMinCube)
                  .arg(kMaxCube));
        return nullptr;
    }
    const int n = static_cast<int>(dimension);
    const qsizetype expected = static_cast<qsizetype>(n) * n * n * 4 * static_cast<qsizetype>(sizeof(float));
    if (data.size() != expected) {
        NSLog(QStringLiteral("CIColorCubeWithColorSpace: cube data of %1 bytes does not fit dimension %2 (%3 bytes)")
                  .arg(data.size())
                  .arg(n)
                  .arg(expected));
        return nullptr;
    }
    auto table = std::make_shared<std::vector<float>>(static_cast<std::size_t>(expected) / sizeof(float));
    std::memcpy(table->data(), data.constData(), static_cast<std::size_t>(expected));

    const QVariant spaceValue = valueForKey(QStringLiteral("inputColorSpace"));
    CGColorSpaceRef space = spaceValue.canConvert<CGColorSpaceRef>() ? spaceValue.value<CGColorSpaceRef>() : nullptr;
    CGColorConverterRef toCube, fromCube;
    if (space) {
        static const CGColorSpaceRef working = CGColorSpaceCreateWithName(kCGColorSpaceExtendedLinearSRGB);
        // Extended in both directions: the cube may answer values outside 0…1.
        const CGColorSpaceRef extended = CGColorSpaceCreateExtended(space);
        toCube = CGColorConverterCreate(working, extended ? extended : space);
        fromCube = CGColorConverterCreate(extended ? extended : space, working);
        if (!toCube || !fromCube) {
            NSLog(QStringLiteral("CIColorCubeWithColorSpace: cannot convert to the cube's colour space"));
            return nullptr;
        }
        if (toCube->isIdentity())
            toCube = fromCube = nullptr;
    }
    const bool extrapolate = numberValue(QStringLiteral("inputExtrapolate"), 0.0) != 0.0;
    return CIImage::imageWithNode(std::make_shared<CubeNode>(image->node(), image->extent(), std::move(table), n,
                                                             std::move(toCube), std::move(fromCube), extrapolate),
                                  image->properties());
}

void CIFilters::registerCubeFilters() { LM_REGISTER_BUILTIN(CIColorCubeWithColorSpace); }
