#include "tests/support/SyntheticScenes.h"

#include <algorithm>
#include <cmath>

namespace lumora::test {

namespace {

using Colour = std::array<double, 3>;

/// 1 inside the ellipse, 0 outside, over a soft edge of about `soft` (in the units of u, v).
double inside(double u, double v, double cx, double cy, double rx, double ry, double soft)
{
    const double d = std::hypot((u - cx) / rx, (v - cy) / ry);
    return std::clamp((1.0 - d) * std::min(rx, ry) / soft + 0.5, 0.0, 1.0);
}

Colour mix(const Colour& a, const Colour& b, double t)
{
    return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}

void put(Scene* scene, int x, int y, const Colour& c)
{
    std::uint8_t* p = scene->rgba.data() + (static_cast<std::size_t>(y) * scene->width + x) * 4;
    for (int k = 0; k < 3; ++k)
        p[k] = static_cast<std::uint8_t>(std::lround(std::clamp(c[static_cast<std::size_t>(k)], 0.0, 1.0) * 255));
    p[3] = 255;
}

Scene blank(int width, int height)
{
    Scene scene;
    scene.width = width;
    scene.height = height;
    scene.rgba.assign(static_cast<std::size_t>(width) * height * 4, 0);
    return scene;
}

/// A repeatable pseudo-random value in 0 … 1 for a lattice point.
double hash(int x, int y)
{
    std::uint32_t h = static_cast<std::uint32_t>(x) * 374761393u + static_cast<std::uint32_t>(y) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return static_cast<double>((h ^ (h >> 16)) & 0xFFFF) / 65535.0;
}

} // namespace

Scene syntheticPortrait(int width, int height, const PortraitLayout& layout)
{
    Scene scene = blank(width, height);
    const double cx = layout.centreX * width, cy = layout.centreY * height, s = layout.faceWidth;
    const Colour hair{0.18, 0.12, 0.08}, white{0.95, 0.95, 0.93}, iris{0.2, 0.13, 0.08};
    const Colour skin = layout.skin;
    const Colour socket{skin[0] * 0.52, skin[1] * 0.45, skin[2] * 0.44};
    const Colour shadow{skin[0] * 0.76, skin[1] * 0.72, skin[2] * 0.7};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double u = (x - cx) / s, v = (y - cy) / s; // in face widths from the centre
            Colour c{0.35 + 0.1 * y / height, 0.45, 0.55};
            const double head = inside(u, v, 0, 0, 0.5, 0.66, 0.01);
            const double hairFade = v < -0.38 ? 1.0 : std::clamp(1.0 - (v + 0.38) * 10.0, 0.0, 1.0);
            const double hairMask = inside(u, v, 0, -0.3, 0.56, 0.48, 0.01) * hairFade;
            if (std::fabs(u) < 0.22 && v > 0.4) // neck
                c = mix(skin, shadow, 0.5);
            c = mix(c, hair, hairMask);
            const double shade = 1.0 - 0.25 * std::min(1.0, u * u / 0.25);
            const double face = head * (1.0 - hairMask);
            c = mix(c, {skin[0] * shade, skin[1] * shade, skin[2] * shade}, face);
            for (const double side : {-1.0, 1.0}) {
                const double ex = side * 0.2, ey = -0.08;
                c = mix(c, socket, 0.8 * inside(u, v, ex, ey, 0.16, 0.1, 0.06) * face);
                c = mix(c, white, inside(u, v, ex, ey, 0.09, 0.045, 0.01));
                c = mix(c, iris, inside(u, v, ex, ey, 0.04, 0.04, 0.01));
                c = mix(c, hair, inside(u, v, ex, ey - 0.12, 0.13, 0.035, 0.01)); // brow
                c = mix(c, {0.35, 0.2, 0.16}, inside(u, v, side * 0.04, 0.15, 0.025, 0.015, 0.01)); // nostril
            }
            c = mix(c, shadow, 0.5 * inside(u, v, 0.0, 0.12, 0.09, 0.05, 0.05) * face);
            c = mix(c, {0.6, 0.28, 0.26}, inside(u, v, 0.0, 0.3, 0.15, 0.04, 0.01));
            c = mix(c, {0.3, 0.12, 0.1}, inside(u, v, 0.0, 0.3, 0.13, 0.008, 0.005));
            put(&scene, x, y, c);
        }
    return scene;
}

Scene syntheticLandscape(int width, int height)
{
    Scene scene = blank(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
            const double grain = hash(x, y) - 0.5;
            Colour c{0.45 + 0.3 * v, 0.62 + 0.2 * v, 0.92}; // sky, paler towards the horizon
            c = mix(c, {1.0, 0.97, 0.85}, inside(u, v * height / width, 0.8, 0.12, 0.04, 0.04, 0.005));
            const double ridge = 0.45 + 0.08 * std::sin(u * 9.0) + 0.04 * std::sin(u * 23.0 + 1.0);
            if (v > ridge)
                c = {0.32 + 0.05 * grain, 0.40 + 0.05 * grain, 0.48}; // hills in haze
            const double meadow = 0.62 + 0.02 * std::sin(u * 31.0);
            if (v > meadow)
                c = {0.25 + 0.2 * (v - meadow) + 0.12 * grain, 0.5 + 0.15 * grain, 0.18 + 0.06 * grain};
            for (int t = 0; t < 7; ++t) { // trees along the meadow's edge
                const double tx = 0.07 + 0.13 * t + 0.03 * hash(t, 7), ty = meadow - 0.06 - 0.02 * hash(t, 3);
                const double crown = inside(u, v * height / width, tx, ty * height / width, 0.035, 0.06, 0.004);
                c = mix(c, {0.12 + 0.1 * grain, 0.3 + 0.12 * grain, 0.1}, crown);
                if (std::fabs(u - tx) < 0.006 && v > ty && v < meadow + 0.02)
                    c = {0.3, 0.2, 0.12};
            }
            put(&scene, x, y, c);
        }
    return scene;
}

} // namespace lumora::test
