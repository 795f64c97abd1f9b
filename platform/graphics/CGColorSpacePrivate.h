#pragma once

// Internals of colour spaces and converters shared by the graphics sources.

#include "platform/graphics/CGColorSpace.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace cgcolor {

enum class Curve { Linear, SRGB, Gamma, Rec709 };

/// The sRGB curve's power segments from tables with linear interpolation (within 1e-6 of
/// std::pow on 0…1, several times faster); values above 1 take std::pow. These serve the
/// curve one value at a time; whole rows go through decodeSRGBValues/encodeSRGBValues.
namespace srgbtable {
/// Decoding: the power segment sampled uniformly over 0…1 of the encoded value.
inline constexpr int kDecodeSteps = 4096;
/// Encoding: per octave of the linear value, from 2^-9 (below the linear segment's end at
/// 0.0031308) up to 1, in steps of the top mantissa bits.
inline constexpr int kEncodeOctaves = 9;
inline constexpr int kEncodeStepBits = 8;
const float* makeDecodeTable(); ///< kDecodeSteps + 2 entries
const float* makeEncodeTable(); ///< kEncodeOctaves << kEncodeStepBits, plus 1
// Function-local, so that converters made by other static initialisers find them ready.
inline const float* decodeTable()
{
    static const float* const table = makeDecodeTable();
    return table;
}
inline const float* encodeTable()
{
    static const float* const table = makeEncodeTable();
    return table;
}

inline float decode(float a)
{
    const float x = a * float(kDecodeSteps);
    const int i = int(x);
    const float t = x - float(i);
    const float* table = decodeTable();
    return table[i] + t * (table[i + 1] - table[i]);
}

inline float encode(float a)
{
    std::uint32_t bits;
    std::memcpy(&bits, &a, sizeof bits);
    // a lies in [2^-9, 1): exponent 118…126.
    constexpr int kShift = 23 - kEncodeStepBits;
    const int index = int(bits >> kShift) - (118 << kEncodeStepBits);
    const float t = float(bits & ((1u << kShift) - 1)) * (1.0f / float(1u << kShift));
    const float* table = encodeTable();
    return table[index] + t * (table[index + 1] - table[index]);
}
} // namespace srgbtable

/// Transfer curves, mirrored at 0 so extended values keep their sign.
inline float decode(Curve curve, float gamma, float v)
{
    const float a = std::fabs(v);
    float r;
    switch (curve) {
    case Curve::Linear:
        return v;
    case Curve::SRGB:
        r = a <= 0.04045f ? a * (1.0f / 12.92f)
            : a < 1.0f    ? srgbtable::decode(a)
                          : std::pow((a + 0.055f) * (1.0f / 1.055f), 2.4f);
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
        r = a <= 0.0031308f ? a * 12.92f
            : a < 1.0f      ? srgbtable::encode(a)
                            : 1.055f * std::pow(a, 1.0f / 2.4f) - 0.055f;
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

/// sRGB decoding of n values from `in` into `out` (apart), mirrored at 0, within 4e-7 of
/// the formula; true when some magnitude lay beyond 1 or was NaN: those need the exact
/// curve (cgcolor::decode) after.
bool decodeSRGBValues(const float* in, float* out, std::size_t n);

/// The encoding's counterpart, exact to 2e-7 below 1 and relatively above; true when some
/// magnitude was kEncodeSRGBTop or more, or NaN.
inline constexpr float kEncodeSRGBTop = 128.0f;
bool encodeSRGBValues(const float* in, float* out, std::size_t n);

/// True where the processor and the system run x86-64-v4 code (AVX-512 F, BW, DQ and VL):
/// the row routines then take sixteen floats, four pixels, a register. (The graphics
/// library's own test, as CIEngine::hasX86V4() lies above it.)
bool hasX86V4();
/// For tests: with `disabled`, hasX86V4() answers false until it is called with false.
void setWideVectorsDisabled(bool disabled);

/// For exact converters from linear RGB: the 3×3 matrix that is the whole linear stage.
bool converterLinearMatrix(const CGColorConverter& converter, float matrix[9]);

/// The whole of an exact RGB-to-RGB conversion, for callers that fuse it into their own
/// loops: decode by the source curve, the matrix, the clamp to 0…1 when the destination is
/// not extended, encode by the destination curve.
struct ConverterStages {
    Curve sourceCurve = Curve::Linear, destinationCurve = Curve::Linear;
    float sourceGamma = 1.0f, destinationGamma = 1.0f;
    float matrix[9] = { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
    bool clamps = false;
};
/// False for lcms2 converters and for grey on either side.
bool converterStages(const CGColorConverter& converter, ConverterStages* stages);

} // namespace cgcolor
