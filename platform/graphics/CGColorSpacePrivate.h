#pragma once

// Internals of colour spaces and converters shared by the graphics sources.

#include "platform/graphics/CGColorSpace.h"

#include <cmath>

namespace cgcolor {

enum class Curve { Linear, SRGB, Gamma, Rec709 };

/// Transfer curves, mirrored at 0 so extended values keep their sign.
inline float decode(Curve curve, float gamma, float v)
{
    const float a = std::fabs(v);
    float r;
    switch (curve) {
    case Curve::Linear:
        return v;
    case Curve::SRGB:
        r = a <= 0.04045f ? a * (1.0f / 12.92f) : std::pow((a + 0.055f) * (1.0f / 1.055f), 2.4f);
        break;
    case Curve::Gamma:
        r = std::pow(a, gamma);
        break;
    case Curve::Rec709:
    default:
        r = a < 0.081f ? a * (1.0f / 4.5f) : std::pow((a + 0.099f) * (1.0f / 1.099f), 1.0f / 0.45f);
        break;
    }
    return v < 0 ? -r : r;
}

inline float encode(Curve curve, float gamma, float v)
{
    const float a = std::fabs(v);
    float r;
    switch (curve) {
    case Curve::Linear:
        return v;
    case Curve::SRGB:
        r = a <= 0.0031308f ? a * 12.92f : 1.055f * std::pow(a, 1.0f / 2.4f) - 0.055f;
        break;
    case Curve::Gamma:
        r = std::pow(a, 1.0f / gamma);
        break;
    case Curve::Rec709:
    default:
        r = a < 0.018f ? a * 4.5f : 1.099f * std::pow(a, 0.45f) - 0.099f;
        break;
    }
    return v < 0 ? -r : r;
}

} // namespace cgcolor

struct CGColorSpace::Private {
    enum class Kind { Matrix, Gray, ICC };

    Kind kind = Kind::ICC;
    QString name;
    CGColorSpaceModel model = kCGColorSpaceModelUnknown;
    std::size_t components = 0;
    bool extended = false;
    cgcolor::Curve curve = cgcolor::Curve::Linear;
    float gamma = 1.0f;
    CGColorSpaceChromaticities chromaticities;
    /// Linear RGB to XYZ relative to the space's white, row-major.
    double rgbToXYZ[9] = { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
    /// XYZ of the white point (Y = 1).
    double white[3] = { 0.9504559, 1.0, 1.0890578 };
    QByteArray icc;
    /// Names of the related spaces, empty when there is none.
    QString extendedName;
    QString linearName;
    QString baseName;
};

namespace cgcolor {

/// For exact converters: the source decode and matrix only (linear values in the
/// destination's primaries, unclamped), with the destination curve to finish with.
/// False for lcms2 converters.
bool converterLinearStage(const CGColorConverter& converter, const float* in, float* out, std::size_t count,
    bool premultiplied, Curve* curve, float* gamma, bool* clamps);

/// For exact converters from linear RGB: the 3×3 matrix that is the whole linear stage.
bool converterLinearMatrix(const CGColorConverter& converter, float matrix[9]);

} // namespace cgcolor
