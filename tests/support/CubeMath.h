#pragma once

// Reference maths for colour cube tests, written apart from the code under test.
#include <QByteArray>

#include <algorithm>
#include <array>
#include <cmath>

namespace lumora::test {

/// The sRGB transfer curve, odd about 0 so that values below 0 keep their sign.
inline double srgbEncode(double v)
{
    const double a = std::fabs(v);
    const double e = a <= 0.0031308 ? 12.92 * a : 1.055 * std::pow(a, 1 / 2.4) - 0.055;
    return std::copysign(e, v);
}

inline double srgbDecode(double v)
{
    const double a = std::fabs(v);
    const double d = a <= 0.04045 ? a / 12.92 : std::pow((a + 0.055) / 1.055, 2.4);
    return std::copysign(d, v);
}

/// Trilinear lookup of an sRGB-encoded colour in a cube of n³ RGBA floats (red fastest),
/// the colour clamped to the cube.
inline std::array<double, 3> lookUp(const QByteArray& cube, int n, const std::array<double, 3>& rgb)
{
    const auto* t = reinterpret_cast<const float*>(cube.constData());
    int i[3];
    double f[3];
    for (int c = 0; c < 3; ++c) {
        const double x = std::clamp(rgb[c], 0.0, 1.0) * (n - 1);
        i[c] = std::min(int(std::floor(x)), n - 2);
        f[c] = x - i[c];
    }
    std::array<double, 3> out{0, 0, 0};
    for (int corner = 0; corner < 8; ++corner) {
        const int dr = corner & 1, dg = (corner >> 1) & 1, db = (corner >> 2) & 1;
        const double w = (dr ? f[0] : 1 - f[0]) * (dg ? f[1] : 1 - f[1]) * (db ? f[2] : 1 - f[2]);
        const float* e = t + 4 * ((i[0] + dr) + n * ((i[1] + dg) + n * (i[2] + db)));
        for (int c = 0; c < 3; ++c)
            out[c] += w * e[c];
    }
    return out;
}

} // namespace lumora::test
