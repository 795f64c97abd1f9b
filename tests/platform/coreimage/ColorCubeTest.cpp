// The colour cube filter against the plain per-pixel formula: unpremultiply, the exact
// converter into the cube's space, a textbook trilinear lookup, the converter back, and
// premultiply.

#include "CoreImageTestSupport.h"

#include "platform/coreimage/CIFilter.h"
#include "platform/graphics/CGColorSpace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using citest::Pixel;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

/// A 5³ cube that bends every channel, answers a little outside 0…1 (an extended look) and
/// varies its alpha, so that each corner's weight shows.
constexpr int kSize = 5;
// Black gives (−0.05, 0, 0, 0.6) and white (1.15, 1.1, 0.8, 1). Green also depends on blue, and
// blue on all three inputs, so swapped axes change the answer.
Pixel cubeEntry(float r, float g, float b)
{
    return {1.2f * r * r - 0.05f, std::sqrt(g) * (0.9f + 0.2f * b), 0.5f * b + 0.3f * r * g, 0.6f + 0.4f * g};
}

QByteArray cubeData()
{
    // 5 · 5 · 5 entries of 16 bytes make 2000 bytes. They may start uninitialised because the
    // loops write every entry.
    QByteArray data(kSize * kSize * kSize * 16, Qt::Uninitialized);
    auto* t = reinterpret_cast<float*>(data.data());
    // The nodes sit at 0, 0.25, 0.5, 0.75 and 1, so both ends of the range are stored exactly.
    const float top = kSize - 1;
    for (int b = 0; b < kSize; ++b)
        for (int g = 0; g < kSize; ++g)
            for (int r = 0; r < kSize; ++r) {
                const Pixel v = cubeEntry(r / top, g / top, b / top);
                // Red runs fastest, then green, then blue: node (1, 2, 3) is entry (3 · 5 + 2) · 5
                // + 1 = 86. The lookup in trilinear relies on this order.
                std::memcpy(t + 4 * ((b * kSize + g) * kSize + r), v.data(), 16);
            }
    return data;
}

/// Premultiplied working-space pixels: in range, grey, the curve's linear toe and its joint,
/// negative, above 1, huge, NaN, infinities, transparent, translucent, NaN alpha.
const std::vector<Pixel>& colours()
{
    static const std::vector<Pixel> list{
        {0.1f, 0.4f, 0.8f, 1.f},      {0.5f, 0.5f, 0.5f, 1.f},       {0.f, 0.f, 0.f, 1.f},
        {1.f, 1.f, 1.f, 1.f},         {0.001f, 0.002f, 0.0025f, 1.f}, {0.0031308f, 0.0031f, 0.0032f, 1.f},
        {0.73f, 0.05f, 0.31f, 1.f},   {-0.2f, 0.3f, 0.5f, 1.f},      {0.4f, -0.01f, -1.5f, 1.f},
        {1.7f, 0.2f, 2.5f, 1.f},      {1e6f, 0.5f, 0.25f, 1.f},      {kNaN, 0.5f, 0.5f, 1.f},
        {kInf, 0.2f, 0.2f, 1.f},      {0.2f, -kInf, 0.3f, 1.f},      {0.3f, 0.2f, 0.1f, 0.f},
        {0.f, 0.f, 0.f, 0.f},         {0.2f, 0.1f, 0.3f, 0.5f},      {0.15f, 0.15f, 0.15f, 0.25f},
        {0.9f, 0.6f, 0.3f, 0.9f},     {0.5f, 0.5f, 0.5f, kNaN},      {0.999f, 0.9999f, 1.0001f, 1.f},
    };
    return list;
}

struct Conversion {
    // Into the cube's space and back to the working space. Both stay null when the filter gets no
    // colour space, and convert then returns the pixel unchanged.
    CGColorConverterRef to, from;
    bool perChannel = false; // same primaries as the working space: channels convert apart
};

Pixel convert(const Conversion& c, const CGColorConverterRef& converter, Pixel p)
{
    if (!converter)
        return p;
    if (!c.perChannel) {
        converter->convertRGBA(p.data(), p.data(), 1);
        return p;
    }
    // Each channel goes through as a grey pixel of its own, so a NaN or infinite red cannot reach
    // green and blue. Alpha is kept from the input.
    Pixel out = p;
    for (int k = 0; k < 3; ++k) {
        Pixel grey{p[k], p[k], p[k], 1.f};
        converter->convertRGBA(grey.data(), grey.data(), 1);
        out[k] = grey[k];
    }
    return out;
}

// Reference lookup in the table laid out by cubeData. It interpolates alpha just like the colours,
// and with extrapolate set it continues the outermost cells in straight lines.
Pixel trilinear(const float* table, Pixel p, bool extrapolate)
{
    float f[3];
    int k[3];
    for (int c = 0; c < 3; ++c) {
        // NaN and infinities read the cube at 0 in both modes. A NaN would otherwise pass through
        // the clamps into the integer cast, which is undefined.
        float v = std::isfinite(p[c]) ? p[c] : 0.f;
        if (!extrapolate)
            v = std::clamp(v, 0.f, 1.f);
        const float x = v * (kSize - 1);
        // The cell index stops at 3 so that its upper neighbour exists. An input of 1 gives x = 4,
        // cell 3, fraction 1; when extrapolating, 1.7 gives x = 6.8, cell 3, fraction 3.8, and
        // −0.2 gives cell 0, fraction −0.8.
        k[c] = static_cast<int>(std::clamp(std::floor(x), 0.f, float(kSize - 2)));
        f[c] = x - static_cast<float>(k[c]);
    }
    // Along red, then green, then blue: the weighted sum of the eight corners is the same
    // polynomial but loses everything to cancellation when extrapolating far.
    const float* p0 = table + 4 * ((k[2] * kSize + k[1]) * kSize + k[0]);
    // Distances in floats to the next green node, 20, and the next blue node, 100; the next red
    // node is 4 away.
    const int sg = 4 * kSize, sb = 4 * kSize * kSize;
    auto lerp = [](float a, float b, float t) { return a + (b - a) * t; };
    Pixel out{};
    for (int c = 0; c < 4; ++c) {
        const float* q = p0 + c;
        // The face at the lower blue node; g1 is the face at the upper one, and the blue fraction
        // then blends the two.
        const float g0 = lerp(lerp(q[0], q[4], f[0]), lerp(q[sg], q[sg + 4], f[0]), f[1]);
        const float g1 = lerp(lerp(q[sb], q[sb + 4], f[0]), lerp(q[sb + sg], q[sb + sg + 4], f[0]), f[1]);
        out[c] = lerp(g0, g1, f[2]);
    }
    return out;
}

// The whole formula for one pixel. For example (0.2, 0.1, 0.3, 0.5) is unpremultiplied to (0.4,
// 0.2, 0.6), converted, looked up, converted back and multiplied by the cube's alpha times 0.5.
Pixel expected(const Conversion& c, const float* table, const Pixel& premultiplied, bool extrapolate)
{
    const float a = premultiplied[3];
    // The comparison is false for NaN as well as 0, so both look up black. A zero alpha then gives
    // a zero pixel, while a NaN alpha makes all four results NaN.
    const float inv = a > 0.f ? 1.f / a : 0.f;
    Pixel p{premultiplied[0] * inv, premultiplied[1] * inv, premultiplied[2] * inv, 1.f};
    p = convert(c, c.to, p);
    Pixel looked = trilinear(table, p, extrapolate);
    const float alpha = looked[3] * a;
    // The looked-up colour is not premultiplied, so it goes to the converter as opaque; the
    // combined alpha is applied only afterwards.
    looked[3] = 1.f;
    Pixel out = convert(c, c.from, looked);
    for (int k = 0; k < 3; ++k)
        out[k] *= alpha;
    out[3] = alpha;
    return out;
}

// A NaN or infinite answer where a finite one is wanted fails too, because the last comparison is
// then false.
bool near(float got, float want)
{
    if (std::isnan(want))
        return std::isnan(got);
    if (std::isinf(want))
        return got == want;
    // Relative above 1: extrapolated answers of huge inputs are huge.
    return std::fabs(got - want) <= 2e-6f * std::max(1.f, std::fabs(want));
}

} // namespace

// Every pixel of a row wider than one pass (with a tail of fewer than four) against the
// formula, per colour space kind and with and without extrapolation.
TEST(ColorCube, AgreesWithPerPixelFormula)
{
    const CGColorSpaceRef working = CGColorSpaceCreateWithName(kCGColorSpaceExtendedLinearSRGB);
    const CGColorSpaceRef adobe = CGColorSpaceCreateWithName(kCGColorSpaceAdobeRGB1998);
    const struct {
        const char* name;
        CGColorSpaceRef space;
        bool perChannel;
    } spaces[] = {
        {"no space", nullptr, false},
        {"identity", working, false},
        {"pure curve (sRGB)", CGColorSpaceCreateWithName(kCGColorSpaceSRGB), true},
        {"pure matrix (linear P3)", CGColorSpaceCreateWithName(kCGColorSpaceLinearDisplayP3), false},
        {"matrix and curve (P3)", CGColorSpaceCreateWithName(kCGColorSpaceDisplayP3), false},
        {"gamma curve (Adobe RGB)", adobe, false},
        {"ICC profile", CGColorSpaceCreateWithICCData(CGColorSpaceCopyICCData(adobe)), false},
    };
    const QByteArray data = cubeData();
    const auto* table = reinterpret_cast<const float*>(data.constData());
    const std::vector<Pixel>& list = colours();
    // 139 leaves a tail of 3 after groups of four. The 21 colours repeat along the row, and as 21
    // is one more than a multiple of four, each repeat shifts a colour by one place within its
    // group.
    constexpr int width = 139, height = 2;
    const CIImagePtr image = citest::floatImage(width, height, [&](int x, int y) {
        return list[static_cast<std::size_t>(x + 7 * y) % list.size()];
    });
    const CIContextPtr context = citest::plainContext();

    for (const auto& s : spaces) {
        // A colour space that could not be created would be null and quietly repeat the case
        // without conversion, so only that case may have none.
        ASSERT_TRUE(s.space || !std::strcmp(s.name, "no space")) << s.name;
        Conversion conversion;
        conversion.perChannel = s.perChannel;
        if (s.space) {
            // The extended variant keeps values outside 0…1 through the conversion. Where there is
            // none, the space itself is used.
            const CGColorSpaceRef extended = CGColorSpaceCreateExtended(s.space);
            conversion.to = CGColorConverterCreate(working, extended ? extended : s.space);
            conversion.from = CGColorConverterCreate(extended ? extended : s.space, working);
            ASSERT_TRUE(conversion.to && conversion.from) << s.name;
        }
        for (const bool extrapolate : {false, true}) {
            // A fresh filter for each mode, so no value set in an earlier pass carries over. The
            // colour space key is left unset when there is no space.
            CIFilterPtr cube = CIFilter::filterWithName(QStringLiteral("CIColorCubeWithColorSpace"));
            cube->setValue(variantFromObject(image), kCIInputImageKey);
            cube->setValue(kSize, QStringLiteral("inputCubeDimension"));
            cube->setValue(data, QStringLiteral("inputCubeData"));
            if (s.space)
                cube->setValue(QVariant::fromValue(s.space), QStringLiteral("inputColorSpace"));
            cube->setValue(extrapolate ? 1 : 0, QStringLiteral("inputExtrapolate"));
            const CIImagePtr output = cube->outputImage();
            ASSERT_TRUE(output) << s.name;
            const citest::Rendered rendered = citest::renderFloat(*context, output, CGRectMake(0, 0, width, height));
            // Counts failing pixels, not channels: the break leaves a pixel at its first bad
            // channel, and after five the comparison ends for this space and mode.
            int failures = 0;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width && failures < 5; ++x) {
                    const Pixel& in = list[static_cast<std::size_t>(x + 7 * y) % list.size()];
                    const Pixel want = expected(conversion, table, in, extrapolate);
                    const Pixel got = rendered.at(x, y);
                    for (int c = 0; c < 4; ++c)
                        if (!near(got[c], want[c])) {
                            ADD_FAILURE() << s.name << (extrapolate ? ", extrapolated" : "") << ": pixel " << x << ","
                                          << y << " in (" << in[0] << " " << in[1] << " " << in[2] << " " << in[3]
                                          << ") channel " << c << " got " << got[c] << " want " << want[c];
                            ++failures;
                            break;
                        }
                }
        }
    }
}
