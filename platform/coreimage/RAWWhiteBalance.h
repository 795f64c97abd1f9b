#pragma once

// White balance of camera RAW data: correlated colour temperature and tint, chromaticities,
// and the camera's per-channel multipliers, each convertible into the others.
//
// Temperature model: the Planckian locus in CIE 1960 (u, v) by Krystek's rational
// approximation (1000 K to 15000 K; temperatures outside 1667 K to 25000 K are clamped).
// Tint is the signed distance of the white from the locus along its normal (the isotherm)
// in (u, v): tint = 3000 · Duv. A positive tint is a greener white (above the locus), so
// balancing for it makes the picture more magenta, as a higher temperature makes it warmer.
//
// Camera model: for a linear-sRGB colour c the camera records raw_i = (camRGB · c)_i / preMul_i,
// where camRGB is the inverse of LibRaw's rgb_cam and preMul its daylight multipliers. The
// multipliers that make a white of chromaticity (x, y) neutral are 1 / raw(white), scaled so
// that green is 1.

#include <array>

namespace lumora::raw {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<std::array<double, 3>, 3>;

struct Chromaticity {
    double x = 0.3127;
    double y = 0.3290;
};

/// (u, v) of the Planckian locus at `kelvin` (clamped to 1667…25000).
void planckianUV(double kelvin, double* u, double* v);
/// The white of a temperature and tint.
Chromaticity chromaticityForTemperature(double kelvin, double tint);
/// The temperature and tint of a white; the inverse of chromaticityForTemperature within the
/// clamped range. Degenerate input gives 6504 K, tint 0.
void temperatureForChromaticity(const Chromaticity& white, double* kelvin, double* tint);

Mat3 invert(const Mat3& m, bool* ok = nullptr);
Vec3 multiply(const Mat3& m, const Vec3& v);
Mat3 multiply(const Mat3& a, const Mat3& b);

/// A camera's colour description, from LibRaw's colour data.
class CameraColor {
public:
    /// `rgbCam`: camera (balanced) → linear sRGB; `preMul`: daylight multipliers (non-positive
    /// entries count as 1). A singular matrix falls back to the identity.
    CameraColor(const Mat3& rgbCam, const Vec3& preMul);

    const Mat3& rgbCam() const { return m_rgbCam; }
    const Vec3& preMul() const { return m_preMul; }

    /// Multipliers (green = 1) that make a white of this temperature and tint neutral.
    Vec3 multipliersForTemperature(double kelvin, double tint) const;
    /// The temperature and tint whose white these multipliers make neutral.
    void temperatureForMultipliers(const Vec3& multipliers, double* kelvin, double* tint) const;
    /// The multipliers that make a camera value neutral (its reciprocals, green = 1); the
    /// daylight multipliers for a value with a non-positive channel.
    Vec3 multipliersForNeutral(const Vec3& cameraValue) const;

private:
    Mat3 m_rgbCam;
    Mat3 m_camRGB; // inverse of m_rgbCam
    Vec3 m_preMul;
};

} // namespace lumora::raw
