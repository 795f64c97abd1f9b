/*
 * Native bodies for five test kernels, each filling a run of n pixels of one row, and the
 * registrations that tie each body to its kernel source string. The colour body reads its input
 * pixels directly, the warp body answers only coordinates, and the general bodies fetch what they
 * need through a CISamplerView. The counting body delegates to the box one after adding to one
 * process-wide atomic, which tests reach through testCountedPixels().
 */
#include "TestKernels.h"

#include "platform/coreimage/CIKernelLibrary.h"
#include "platform/coreimage/CISamplerView.h"

namespace {

void gain(float* __restrict dst, const float* const* __restrict src, const float* __restrict p, int n, int, int)
{
    const float* __restrict s = src[0];
    const float g = p[0];
    for (int i = 0; i < n; ++i) {
        dst[4 * i] = s[4 * i] * g;
        dst[4 * i + 1] = s[4 * i + 1] * g;
        dst[4 * i + 2] = s[4 * i + 2] * g;
        // Alpha is copied, not scaled, so a gain above 1 cannot push coverage past 1.
        dst[4 * i + 3] = s[4 * i + 3];
    }
}

void shift(float* __restrict coords, const float* __restrict p, int n, int x, int y)
{
    for (int i = 0; i < n; ++i) {
        // Pixel centres lie at +0.5: with p[0] = 3, destination x = 10 reads at 10.5 - 3 = 7.5,
        // the centre of pixel 7.
        coords[2 * i] = static_cast<float>(x + i) + 0.5f - p[0];
        coords[2 * i + 1] = static_cast<float>(y) + 0.5f - p[1];
    }
}

void box(float* __restrict dst, const CISamplerView* __restrict samplers, const float* __restrict, int n, int x, int y)
{
    const CISamplerView& s = samplers[0];
    for (int i = 0; i < n; ++i) {
        float acc[4] = {0, 0, 0, 0};
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                float v[4];
                // Neighbours are read at their centres, so pixels on the rim of the output reach
                // one pixel beyond it.
                s.sample(static_cast<float>(x + i + dx) + 0.5f, static_cast<float>(y + dy) + 0.5f, v);
                for (int c = 0; c < 4; ++c)
                    acc[c] += v[c];
            }
        for (int c = 0; c < 4; ++c)
            dst[4 * i + c] = acc[c] / 9.f;
    }
}

void countedBox(float* __restrict dst, const CISamplerView* __restrict samplers, const float* __restrict p, int n,
                int x, int y)
{
    testCountedPixels().fetch_add(n);
    box(dst, samplers, p, n, x, y);
}

void sampleAt(float* __restrict dst, const CISamplerView* __restrict samplers, const float* __restrict p, int n, int x,
              int y)
{
    for (int i = 0; i < n; ++i)
        samplers[0].sample(static_cast<float>(x + i) + 0.5f + p[0], static_cast<float>(y) + 0.5f + p[1], dst + 4 * i);
}

} // namespace

LM_REGISTER_GENERAL_KERNEL("kernel vec4 testSampleAt(sampler s, vec2 offset)", sampleAt)
LM_REGISTER_COLOR_KERNEL("kernel vec4 testGain(__sample s, float g)", gain)
LM_REGISTER_WARP_KERNEL("kernel vec2 testShift(vec2 d)", shift)
LM_REGISTER_GENERAL_KERNEL("kernel vec4 testBox(sampler s)", box)
LM_REGISTER_GENERAL_KERNEL("kernel vec4 testCountedBox(sampler s)", countedBox)

std::atomic<long long>& testCountedPixels()
{
    // One counter for the whole process that is never reset here; compare it before and after a
    // render.
    static std::atomic<long long> pixels{0};
    return pixels;
}
