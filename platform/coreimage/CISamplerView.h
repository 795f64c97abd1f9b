#pragma once

#include <cmath>
#include <cstddef>

/// What a general or warp kernel reads an image through: a block of premultiplied float
/// RGBA pixels in the working space that covers the kernel's region of interest, in the
/// image's own (working) coordinates. Pixel (x, y) has its centre at (x + 0.5, y + 0.5).
/// Reads outside the block answer transparent black; the engine fills pixels outside the
/// image's extent with zeros too. Cheap, inline and lock-free: made for inner loops.
struct CISamplerView {
    const float* data = nullptr; ///< pixel (x0, y0) first; rows go up in y
    std::ptrdiff_t stride = 0;   ///< floats from one row to the next
    int x0 = 0;
    int y0 = 0;
    int width = 0;
    int height = 0;
    bool linear = true; ///< bilinear filtering, else nearest pixel

    const float* pixel(int x, int y) const
    {
        return data + (static_cast<std::ptrdiff_t>(y - y0) * stride) + static_cast<std::ptrdiff_t>(x - x0) * 4;
    }
    bool contains(int x, int y) const
    {
        return x >= x0 && y >= y0 && x < x0 + width && y < y0 + height;
    }

    /// The colour at working coordinates (u, v).
    void sample(float u, float v, float* __restrict out) const
    {
        if (!linear) {
            const int x = static_cast<int>(std::floor(u));
            const int y = static_cast<int>(std::floor(v));
            if (!contains(x, y)) {
                out[0] = out[1] = out[2] = out[3] = 0.f;
                return;
            }
            const float* p = pixel(x, y);
            out[0] = p[0];
            out[1] = p[1];
            out[2] = p[2];
            out[3] = p[3];
            return;
        }
        const float fx = u - 0.5f;
        const float fy = v - 0.5f;
        const float flx = std::floor(fx);
        const float fly = std::floor(fy);
        const int x = static_cast<int>(flx);
        const int y = static_cast<int>(fly);
        const float tx = fx - flx;
        const float ty = fy - fly;
        static const float zero[4] = {0.f, 0.f, 0.f, 0.f};
        const float *p00, *p10, *p01, *p11;
        if (x >= x0 && y >= y0 && x + 1 < x0 + width && y + 1 < y0 + height) {
            p00 = pixel(x, y);
            p10 = p00 + 4;
            p01 = p00 + stride;
            p11 = p01 + 4;
        } else {
            // Edge of the block: missing neighbours count as transparent. The same
            // arithmetic as inside, so that results do not depend on where blocks end.
            p00 = contains(x, y) ? pixel(x, y) : zero;
            p10 = contains(x + 1, y) ? pixel(x + 1, y) : zero;
            p01 = contains(x, y + 1) ? pixel(x, y + 1) : zero;
            p11 = contains(x + 1, y + 1) ? pixel(x + 1, y + 1) : zero;
        }
        for (int c = 0; c < 4; ++c) {
            const float bottom = p00[c] + (p10[c] - p00[c]) * tx;
            const float top = p01[c] + (p11[c] - p01[c]) * tx;
            out[c] = bottom + (top - bottom) * ty;
        }
    }
};
