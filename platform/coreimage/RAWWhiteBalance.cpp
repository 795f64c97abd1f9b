/*
 * Converts between a white's colour temperature and tint, its chromaticity, and the channel gains
 * a camera needs to render it neutral. Temperatures map directly onto the Planckian locus, while
 * the way back has no closed form here and searches the locus for its nearest point. The camera
 * class chains these conversions with a matrix pair and daylight multipliers that its constructor
 * makes usable, so its methods divide by them without checking. Both directions share one locus,
 * one normal and one tint scale, which is what lets a temperature and tint survive the round trip.
 */
#include "platform/coreimage/RAWWhiteBalance.h"

#include <algorithm>
#include <cmath>

namespace lumora::raw {

namespace {

constexpr double kMinKelvin = 1667.0;
constexpr double kMaxKelvin = 25000.0;
// Tint units per unit of (u, v) distance: a tint of 30 moves the white 0.01 off the locus.
constexpr double kTintScale = 3000.0;

// This matrix and the next are inverses up to rounding, so they must change together or the two
// directions drift apart.
const Mat3 kXYZToSRGB{{{3.2404542, -1.5371385, -0.4985314},
                       {-0.9692660, 1.8760108, 0.0415560},
                       {0.0556434, -0.2040259, 1.0572252}}};
const Mat3 kSRGBToXYZ{{{0.4124564, 0.3575761, 0.1804375},
                       {0.2126729, 0.7151522, 0.0721750},
                       {0.0193339, 0.1191920, 0.9503041}}};

// Unit normal of the locus at `kelvin`, pointing to the green side (increasing v).
void locusNormal(double kelvin, double* nu, double* nv)
{
    // Half-width of the central difference: 1 K up to 10000 K, 2.5 K at 25000 K. At either limit
    // one sample is clamped and the difference becomes one-sided.
    const double h = std::max(1.0, kelvin * 1e-4);
    double u0, v0, u1, v1;
    planckianUV(std::max(kMinKelvin, kelvin - h), &u0, &v0);
    planckianUV(std::min(kMaxKelvin, kelvin + h), &u1, &v1);
    const double tu = u1 - u0, tv = v1 - v0;
    const double len = std::hypot(tu, tv);
    if (len <= 0) {
        *nu = 0;
        *nv = 1;
        return;
    }
    // The tangent points to lower u and v as the temperature rises; (tv, -tu) turns it up.
    *nu = tv / len;
    *nv = -tu / len;
}

void uvFromXY(const Chromaticity& c, double* u, double* v)
{
    // A zero denominator yields a non-finite u or v, which the caller tests for.
    const double d = -2.0 * c.x + 12.0 * c.y + 3.0;
    *u = 4.0 * c.x / d;
    *v = 6.0 * c.y / d;
}

Chromaticity xyFromUV(double u, double v)
{
    const double d = 2.0 * u - 8.0 * v + 4.0;
    return {3.0 * u / d, 2.0 * v / d};
}

} // namespace

void planckianUV(double kelvin, double* u, double* v)
{
    const double t = std::clamp(kelvin, kMinKelvin, kMaxKelvin);
    const double t2 = t * t;
    *u = (0.860117757 + 1.54118254e-4 * t + 1.28641212e-7 * t2) / (1.0 + 8.42420235e-4 * t + 7.08145163e-7 * t2);
    *v = (0.317398726 + 4.22806245e-5 * t + 4.20481691e-8 * t2) / (1.0 - 2.89741816e-5 * t + 1.61456053e-7 * t2);
}

Chromaticity chromaticityForTemperature(double kelvin, double tint)
{
    if (!std::isfinite(kelvin))
        kelvin = 6504.0;
    // Tint is only checked for being finite, not clamped, so a huge value can leave the range of
    // real colours.
    if (!std::isfinite(tint))
        tint = 0.0;
    kelvin = std::clamp(kelvin, kMinKelvin, kMaxKelvin);
    double u, v, nu, nv;
    planckianUV(kelvin, &u, &v);
    locusNormal(kelvin, &nu, &nv);
    const double duv = tint / kTintScale;
    return xyFromUV(u + duv * nu, v + duv * nv);
}

void temperatureForChromaticity(const Chromaticity& white, double* kelvin, double* tint)
{
    double u, v;
    uvFromXY(white, &u, &v);
    // The test of y is separate because y = 0 can still give finite u and v.
    if (!std::isfinite(u) || !std::isfinite(v) || white.y <= 0) {
        *kelvin = 6504.0;
        *tint = 0.0;
        return;
    }
    // The nearest point of the locus, searched in mireds where the locus is evenly spaced.
    auto distance = [&](double mired) {
        // The squared distance has its minimum at the same place, so no root is needed.
        double lu, lv;
        planckianUV(1e6 / mired, &lu, &lv);
        return (u - lu) * (u - lu) + (v - lv) * (v - lv);
    };
    // The range runs from 40 to about 600 mireds, which makes a scan step about 8.7 mireds.
    double lo = 1e6 / kMaxKelvin, hi = 1e6 / kMinKelvin;
    // A coarse scan first, so that the golden-section search starts in the right valley.
    double best = lo, bestD = distance(lo);
    for (int i = 1; i <= 64; ++i) {
        const double m = lo + (hi - lo) * i / 64.0;
        const double d = distance(m);
        if (d < bestD) {
            bestD = d;
            best = m;
        }
    }
    const double step = (hi - lo) / 64.0;
    // The minimum lies within one step of the best sample. For a white beyond an end of the locus
    // the bracket is cut there, and the result settles at that limit.
    double a = std::max(lo, best - step), b = std::min(hi, best + step);
    const double g = (std::sqrt(5.0) - 1.0) / 2.0;
    double c = b - g * (b - a), d = a + g * (b - a);
    double fc = distance(c), fd = distance(d);
    // Each round keeps 0.618 of the bracket and reuses one of the two inner points, so it costs
    // one new distance. 80 rounds shrink it to the precision of a double.
    for (int i = 0; i < 80; ++i) {
        if (fc < fd) {
            b = d;
            d = c;
            fd = fc;
            c = b - g * (b - a);
            fc = distance(c);
        } else {
            a = c;
            c = d;
            fc = fd;
            d = a + g * (b - a);
            fd = distance(d);
        }
    }
    const double k = 1e6 / ((a + b) / 2.0);
    double lu, lv, nu, nv;
    planckianUV(k, &lu, &lv);
    locusNormal(k, &nu, &nv);
    *kelvin = k;
    *tint = ((u - lu) * nu + (v - lv) * nv) * kTintScale;
}

Mat3 invert(const Mat3& m, bool* ok)
{
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    // The threshold is absolute, so a matrix with very small entries counts as singular even if it
    // is well conditioned.
    if (!std::isfinite(det) || std::abs(det) < 1e-12) {
        if (ok)
            *ok = false;
        return Mat3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    }
    if (ok)
        *ok = true;
    const double id = 1.0 / det;
    // Adjugate over determinant: the cofactors are written already transposed.
    Mat3 r;
    r[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) * id;
    r[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * id;
    r[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * id;
    r[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) * id;
    r[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * id;
    r[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * id;
    r[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) * id;
    r[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * id;
    r[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * id;
    return r;
}

Vec3 multiply(const Mat3& m, const Vec3& v)
{
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

Mat3 multiply(const Mat3& a, const Mat3& b)
{
    // Applied to a vector, the product performs b first and then a.
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    return r;
}

CameraColor::CameraColor(const Mat3& rgbCam, const Vec3& preMul)
    : m_rgbCam(rgbCam), m_preMul(preMul)
{
    bool ok = false;
    m_camRGB = invert(rgbCam, &ok);
    if (!ok) {
        // Both matrices are replaced, so that they remain inverses of each other.
        m_rgbCam = Mat3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
        m_camRGB = m_rgbCam;
    }
    // The negated comparison also catches NaN.
    for (double& p : m_preMul)
        if (!(p > 0) || !std::isfinite(p))
            p = 1.0;
}

Vec3 CameraColor::multipliersForNeutral(const Vec3& cameraValue) const
{
    if (!(cameraValue[0] > 0 && cameraValue[1] > 0 && cameraValue[2] > 0)) {
        return {m_preMul[0] / m_preMul[1], 1.0, m_preMul[2] / m_preMul[1]};
    }
    // For example, a camera value of (0.5, 1, 0.8) gives multipliers (2, 1, 1.25).
    return {cameraValue[1] / cameraValue[0], 1.0, cameraValue[1] / cameraValue[2]};
}

Vec3 CameraColor::multipliersForTemperature(double kelvin, double tint) const
{
    const Chromaticity w = chromaticityForTemperature(kelvin, tint);
    // XYZ of the white at luminance Y = 1; the brightness chosen cancels when green is scaled to
    // 1.
    const Vec3 xyz{w.x / w.y, 1.0, (1.0 - w.x - w.y) / w.y};
    const Vec3 rgb = multiply(kXYZToSRGB, xyz);
    const Vec3 balanced = multiply(m_camRGB, rgb);
    return multipliersForNeutral({balanced[0] / m_preMul[0], balanced[1] / m_preMul[1], balanced[2] / m_preMul[2]});
}

void CameraColor::temperatureForMultipliers(const Vec3& multipliers, double* kelvin, double* tint) const
{
    Vec3 balanced;
    for (int i = 0; i < 3; ++i) {
        // An unusable multiplier counts as 1, which keeps the division below defined.
        const double m = multipliers[i] > 0 && std::isfinite(multipliers[i]) ? multipliers[i] : 1.0;
        // The raw value made neutral is 1 / m, and multiplying by the daylight multiplier undoes
        // the division in multipliersForTemperature.
        balanced[i] = m_preMul[i] / m;
    }
    const Vec3 xyz = multiply(kSRGBToXYZ, multiply(m_rgbCam, balanced));
    // Dividing by the sum removes overall scale: (2, 1, 1.5) and (4, 2, 3) give the same
    // temperature and tint.
    const double sum = xyz[0] + xyz[1] + xyz[2];
    if (!(sum > 0)) {
        *kelvin = 6504.0;
        *tint = 0.0;
        return;
    }
    temperatureForChromaticity({xyz[0] / sum, xyz[1] / sum}, kelvin, tint);
}

} // namespace lumora::raw
