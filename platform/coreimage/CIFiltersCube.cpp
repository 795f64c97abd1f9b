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
#include <memory>
#include <vector>

using namespace CIEngine;

namespace {

LM_BUILTIN_FILTER_CLASS(CIColorCubeWithColorSpace)

constexpr int kMinCube = 2, kMaxCube = 256;

/// A conversion that maps each channel alike through one curve with 0 → 0 and 1 → 1 (sRGB
/// against linear sRGB), tabled over 0…1. Its transfer curves cost a power per channel;
/// the table costs a lerp. Interpolation error stays below 2e-5 for the sRGB curve.
class CurveTable {
public:
    static constexpr int kSteps = 4096;

    /// nullptr when the conversion mixes channels or is not such a curve.
    static std::shared_ptr<const CurveTable> make(const CGColorConverterRef& converter)
    {
        if (!converter)
            return nullptr;
        std::vector<float> grey(4 * (kSteps + 1));
        for (int i = 0; i <= kSteps; ++i) {
            const float v = static_cast<float>(i) / kSteps;
            grey[4 * i] = grey[4 * i + 1] = grey[4 * i + 2] = v;
            grey[4 * i + 3] = 1.f;
        }
        converter->convertRGBA(grey.data(), grey.data(), kSteps + 1);
        auto table = std::make_shared<CurveTable>();
        table->m_values.resize(kSteps + 2);
        for (int i = 0; i <= kSteps; ++i) {
            const float* p = &grey[4 * i];
            if (std::fabs(p[0] - p[1]) > 1e-6f || std::fabs(p[0] - p[2]) > 1e-6f)
                return nullptr;
            table->m_values[i] = p[0];
        }
        table->m_values[kSteps + 1] = table->m_values[kSteps];
        if (std::fabs(table->m_values[0]) > 1e-6f || std::fabs(table->m_values[kSteps] - 1.f) > 1e-5f)
            return nullptr;
        // Colours that are not grey must convert channel by channel too.
        const float probes[][4] = {{0.8f, 0.f, 0.f, 1.f}, {0.f, 0.6f, 0.f, 1.f}, {0.f, 0.f, 0.4f, 1.f},
                                   {0.2f, 0.7f, 0.05f, 1.f}, {0.95f, 0.3f, 0.6f, 1.f}};
        for (const auto& probe : probes) {
            float out[4];
            converter->convertRGBA(probe, out, 1);
            for (int c = 0; c < 3; ++c)
                if (std::fabs(out[c] - (*table)(probe[c])) > 1e-4f)
                    return nullptr;
        }
        return table;
    }

    /// v within 0…1.
    float operator()(float v) const
    {
        const float x = v * kSteps;
        const int i = static_cast<int>(x);
        return m_values[i] + (m_values[i + 1] - m_values[i]) * (x - static_cast<float>(i));
    }

private:
    std::vector<float> m_values;
};

class CubeNode final : public Node {
public:
    CubeNode(NodePtr input, CGRect extent, std::shared_ptr<const std::vector<float>> table, int size,
             CGColorConverterRef toCube, CGColorConverterRef fromCube, bool extrapolate)
        : Node(extent, {std::move(input)}), m_table(std::move(table)), m_size(size), m_toCube(std::move(toCube)),
          m_fromCube(std::move(fromCube)), m_extrapolate(extrapolate)
    {
        // Without extrapolation the lookup clamps to 0…1, and so can the curve before it.
        if (!m_extrapolate)
            m_toTable = CurveTable::make(m_toCube);
        if (m_toTable)
            m_fromTable = CurveTable::make(m_fromCube);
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
            if (m_toTable)
                toCubeByTable(row, count);
            else if (m_toCube)
                m_toCube->convertRGBA(row, row, static_cast<std::size_t>(count));
            lookup(row, alpha, count);
            if (m_fromTable)
                fromCubeByTable(row, count);
            else if (m_fromCube)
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
    void toCubeByTable(float* __restrict row, int count) const
    {
        const CurveTable& table = *m_toTable;
        for (int i = 0; i < 4 * count; i += 4)
            for (int c = 0; c < 3; ++c) {
                const float v = row[i + c];
                row[i + c] = table(std::isfinite(v) ? std::clamp(v, 0.f, 1.f) : 0.f);
            }
    }

    /// Cube answers outside 0…1 (an extended look) take the exact conversion.
    void fromCubeByTable(float* __restrict row, int count) const
    {
        const CurveTable& table = *m_fromTable;
        for (int i = 0; i < 4 * count; i += 4) {
            float* p = row + i;
            if (p[0] >= 0.f && p[0] <= 1.f && p[1] >= 0.f && p[1] <= 1.f && p[2] >= 0.f && p[2] <= 1.f) {
                p[0] = table(p[0]);
                p[1] = table(p[1]);
                p[2] = table(p[2]);
            } else {
                m_fromCube->convertRGBA(p, p, 1);
            }
        }
    }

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
                // Truncation is the floor for the clamped, non-negative case, and far cheaper. An
                // extrapolated value is bounded before the conversion, which would be undefined
                // past the range of int.
                const int k = m_extrapolate ? static_cast<int>(std::clamp(std::floor(x), 0.f, top - 1.f))
                                            : std::min(static_cast<int>(x), n - 2);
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
    std::shared_ptr<const CurveTable> m_toTable, m_fromTable;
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
