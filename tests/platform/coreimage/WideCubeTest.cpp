// The colour cube's sixteen-pixel passes against its four-pixel ones: the same operations
// per lane, unfused, so a render answers the same bits either way, whatever the row length.

#include "CoreImageTestSupport.h"

#include "platform/coreimage/CIFilter.h"
#include "platform/coreimage/CIPixelPairs.h"
#include "platform/graphics/CGColorSpace.h"
#include "platform/graphics/CGColorSpacePrivate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using citest::Pixel;

namespace {

// Cube table of n³ entries, four floats (16 bytes) each, red varying fastest: n = 9 takes 729
// entries, 11664 bytes. The curves differ per channel and some mix two inputs, so swapped axes or
// channels would change the result.
QByteArray bentCube(int n)
{
    QByteArray data(n * n * n * 16, Qt::Uninitialized);
    auto* t = reinterpret_cast<float*>(data.data());
    const float top = float(n - 1);
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                // For r = 1, g = 2, b = 3 and n = 9 the entry is (27 + 2) × 9 + 1 = 262, at float
                // 1048.
                float* e = t + 4 * ((b * n + g) * n + r);
                // Runs from -0.05 to 1.15, so the table itself holds values outside 0…1.
                e[0] = 1.2f * (r / top) * (r / top) - 0.05f;
                e[1] = std::sqrt(g / top) * (0.9f + 0.2f * b / top);
                e[2] = 0.5f * b / top + 0.3f * r * g / (top * top);
                e[3] = 0.6f + 0.4f * g / top;
            }
    return data;
}

/// Premultiplied pixels of every kind the passes treat apart.
Pixel awkward(int x, int y)
{
    constexpr float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    static const Pixel list[] = {
        {0.1f, 0.4f, 0.8f, 1.f}, {0.f, 0.f, 0.f, 1.f},   {0.002f, 0.003f, 0.0031f, 1.f}, {-0.2f, 0.3f, 1.7f, 1.f},
        {1e6f, 0.5f, 0.2f, 1.f}, {nan, 0.5f, 0.5f, 1.f}, {inf, -inf, 0.2f, 1.f},         {0.3f, 0.2f, 0.1f, 0.f},
        {0.2f, 0.1f, 0.3f, 0.5f}, {0.5f, 0.5f, 0.5f, nan}, {0.9f, 0.6f, 0.3f, 0.9f},     {0.4f, 0.2f, 0.1f, -0.5f},
        {0.999f, 1.f, 1.0001f, 1.f},
    };
    // Thirteen entries, stepped by 5 along a row: the step shares no factor with 13, so any 13
    // neighbouring pixels cover the whole list and each kind lands in different lanes. The second
    // row starts at entry 3.
    return list[static_cast<std::size_t>(x * 5 + y * 3) % std::size(list)];
}

std::vector<float> renderCube(const CIImagePtr& image, int width, const CGColorSpaceRef& space, bool extrapolate)
{
    CIFilterPtr cube = CIFilter::filterWithName(QStringLiteral("CIColorCubeWithColorSpace"));
    cube->setValue(variantFromObject(image), kCIInputImageKey);
    cube->setValue(9, QStringLiteral("inputCubeDimension"));
    cube->setValue(bentCube(9), QStringLiteral("inputCubeData"));
    // A null space leaves the key unset, which is the case without conversion.
    if (space)
        cube->setValue(QVariant::fromValue(space), QStringLiteral("inputColorSpace"));
    cube->setValue(extrapolate ? 1 : 0, QStringLiteral("inputExtrapolate"));
    const CIImagePtr output = cube->outputImage();
    // An empty result is caught by the size assertions of the test, which come before the bytes
    // are compared.
    if (!output)
        return {};
    return citest::renderFloat(*citest::plainContext(), output, CGRectMake(0, 0, width, 2)).data;
}

TEST(WideCube, PassesMatchTheNarrowForm)
{
    // Without those instructions both renders would take the same passes and the comparison would
    // prove nothing.
    if (!CIEngine::hasX86V4())
        GTEST_SKIP() << "no x86-64-v4 processor: only the narrow passes run here";
    const CGColorSpaceRef spaces[] = {
        CGColorSpaceCreateWithName(kCGColorSpaceDisplayP3), // matrix, clamp-free extended curve
        CGColorSpaceCreateWithName(kCGColorSpaceSRGB), // the curve alone
        CGColorSpaceCreateWithName(kCGColorSpaceLinearDisplayP3), // the matrix alone
        nullptr, // no conversion at all
    };
    // Up to a chunk and past it, with every remainder of sixteen and of four.
    for (const int width : {1, 2, 3, 5, 7, 16, 17, 31, 45, 139})
        for (const CGColorSpaceRef& space : spaces)
            for (const bool extrapolate : {false, true}) {
                SCOPED_TRACE(testing::Message() << width << " wide, " << CGColorSpaceCopyName(space).toStdString()
                                                << (extrapolate ? ", extrapolated" : ""));
                const CIImagePtr image = citest::floatImage(width, 2, awkward);
                const std::vector<float> wide = renderCube(image, width, space, extrapolate);
                // Two switches, because the cube's passes and the colour conversion each keep
                // their own.
                CIEngine::setWideVectorsDisabled(true);
                cgcolor::setWideVectorsDisabled(true);
                const std::vector<float> narrow = renderCube(image, width, space, extrapolate);
                // Both are process-wide and go back before the first assertion: a failing
                // ASSERT_EQ leaves the test at once and would otherwise keep later tests on the
                // narrow passes.
                CIEngine::setWideVectorsDisabled(false);
                cgcolor::setWideVectorsDisabled(false);
                // Two rows of four floats per pixel: width × 8.
                ASSERT_EQ(wide.size(), std::size_t(width) * 8);
                ASSERT_EQ(narrow.size(), wide.size());
                // Bytes are compared, not floats, since NaN never equals itself; this also tells
                // -0 from 0 and one NaN pattern from another.
                EXPECT_EQ(std::memcmp(wide.data(), narrow.data(), wide.size() * sizeof(float)), 0);
            }
}

} // namespace
