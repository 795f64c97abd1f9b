#pragma once

/// Unpremultiplied colour of a premultiplied pixel; transparent pixels read black.
inline void unpremultiply(const float* __restrict p, float* __restrict c)
{
    const float inv = p[3] > 0.f ? 1.f / p[3] : 0.f;
    c[0] = p[0] * inv;
    c[1] = p[1] * inv;
    c[2] = p[2] * inv;
}
