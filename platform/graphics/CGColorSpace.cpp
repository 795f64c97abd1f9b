/*
 * Holds the table of named colour spaces, reads and writes ICC profiles, and converts rows of
 * float RGBA between spaces. A registry built on first use turns the table into shared, constant
 * spaces, and ICC data equal to one of their own profiles yields the named space. Two named spaces
 * normally get a converter that runs source curve, 3×3 matrix and destination curve itself; other
 * pairs go through lcms2. Curves and pixel passes exist in eight- and sixteen-float forms, chosen
 * at run time by hasX86V4. Rows are worked through in short chunks, and a conversion may write
 * over its input.
 */
#include "platform/graphics/CGColorSpace.h"

#include "platform/graphics/CGColorSpacePrivate.h"
#include "platform/graphics/VectorShuffle.h"

#include <lcms2.h>

#include <QHash>
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <vector>

using cgcolor::Curve;
using Private = CGColorSpace::Private;

// The space takes ownership of its data and has no setter here; spaces are handed out as shared
// pointers to const.
CGColorSpace::CGColorSpace(std::unique_ptr<Private> d)
    : m_d(std::move(d))
{
}
// Defined here because destroying the owned Private needs its full type, which
// CGColorSpacePrivate.h supplies.
CGColorSpace::~CGColorSpace() = default;
CGColorConverter::~CGColorConverter() = default;

namespace {

// Codes used with this domain in CGColorConverterCreate: 1 for a missing space, 2 for a space that
// is neither RGB nor grey, 3 when lcms2 cannot link the profiles.
const QString kGraphicsErrorDomain = QStringLiteral("CGColorSpaceErrorDomain");

// ----- matrices -----

void multiply3(const double a[9], const double b[9], double out[9])
{
    // The product is built aside, so `out` may be the same array as `a` or `b`. Matrices are
    // row-major.
    double r[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
    std::memcpy(out, r, sizeof r);
}

// Inverts by cofactors over the determinant. On failure `out` is not written, so a caller that
// ignores the result must know that its matrix is regular.
bool invert3(const double m[9], double out[9])
{
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6])
        + m[2] * (m[3] * m[7] - m[4] * m[6]);
    // A determinant this close to zero means that the columns are nearly dependent, as with three
    // primaries on one line.
    if (std::fabs(det) < 1e-12)
        return false;
    const double inv = 1.0 / det;
    double r[9] = { (m[4] * m[8] - m[5] * m[7]) * inv, (m[2] * m[7] - m[1] * m[8]) * inv,
        (m[1] * m[5] - m[2] * m[4]) * inv, (m[5] * m[6] - m[3] * m[8]) * inv,
        (m[0] * m[8] - m[2] * m[6]) * inv, (m[2] * m[3] - m[0] * m[5]) * inv,
        (m[3] * m[7] - m[4] * m[6]) * inv, (m[1] * m[6] - m[0] * m[7]) * inv,
        (m[0] * m[4] - m[1] * m[3]) * inv };
    std::memcpy(out, r, sizeof r);
    return true;
}

// Scales a chromaticity to Y = 1, so `y` must not be zero. For x = 0.3127 and y = 0.3290 it gives
// about 0.9505, 1 and 1.0891.
void xyToXYZ(double x, double y, double out[3])
{
    out[0] = x / y;
    out[1] = 1.0;
    out[2] = (1.0 - x - y) / y;
}

// The standard derivation: columns are the primaries' XYZ scaled so that RGB (1,1,1) is white.
void primariesToMatrix(const CGColorSpaceChromaticities& c, double out[9], double white[3])
{
    double r[3], g[3], b[3];
    xyToXYZ(c.redX, c.redY, r);
    xyToXYZ(c.greenX, c.greenY, g);
    xyToXYZ(c.blueX, c.blueY, b);
    xyToXYZ(c.whiteX, c.whiteY, white);
    // One primary to a column, so that the matrix times an RGB triple is the weighted sum of the
    // primaries.
    const double p[9] = { r[0], g[0], b[0], r[1], g[1], b[1], r[2], g[2], b[2] };
    double pinv[9];
    invert3(p, pinv);
    // Solves for the three weights at which the primaries add up to white. As the primaries have Y
    // = 1, the weights are also their luminances, for sRGB about 0.21, 0.72 and 0.07.
    const double s[3] = { pinv[0] * white[0] + pinv[1] * white[1] + pinv[2] * white[2],
        pinv[3] * white[0] + pinv[4] * white[1] + pinv[5] * white[2],
        pinv[6] * white[0] + pinv[7] * white[1] + pinv[8] * white[2] };
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            out[row * 3 + col] = p[row * 3 + col] * s[col];
}

// Bradford chromatic adaptation from one white to another (XYZ, Y = 1).
void bradford(const double from[3], const double to[3], double out[9])
{
    // Takes XYZ to the cone-like responses in which the Bradford method scales one white to the
    // other.
    static const double M[9] = { 0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296 };
    double Minv[9];
    invert3(M, Minv);
    double a[3], b[3];
    for (int i = 0; i < 3; ++i) {
        a[i] = M[i * 3] * from[0] + M[i * 3 + 1] * from[1] + M[i * 3 + 2] * from[2];
        b[i] = M[i * 3] * to[0] + M[i * 3 + 1] * to[1] + M[i * 3 + 2] * to[2];
    }
    // The scaling that takes the old white's responses to the new white's. Through the product
    // below, `from` becomes the responses a, then b, and finally `to`.
    const double D[9] = { b[0] / a[0], 0, 0, 0, b[1] / a[1], 0, 0, 0, b[2] / a[2] };
    double t[9];
    // Products apply from right to left: into cone responses, scale, and back to XYZ.
    multiply3(D, M, t);
    multiply3(Minv, t, out);
}

// Lets ExactConverter leave out the adaptation, which for equal whites would only add rounding to
// the matrix.
bool sameWhite(const double a[3], const double b[3])
{
    return std::fabs(a[0] - b[0]) < 1e-6 && std::fabs(a[1] - b[1]) < 1e-6 && std::fabs(a[2] - b[2]) < 1e-6;
}

// ----- ICC writing -----

void putU32(QByteArray& d, int offset, quint32 v)
{
    // ICC numbers are big-endian, so the highest byte goes first. The array must already reach
    // past the offset.
    d[offset] = char(v >> 24);
    d[offset + 1] = char(v >> 16);
    d[offset + 2] = char(v >> 8);
    d[offset + 3] = char(v);
}

void putU16(QByteArray& d, int offset, quint16 v)
{
    d[offset] = char(v >> 8);
    d[offset + 1] = char(v);
}

// Copies exactly four characters without a terminator, so a shorter signature has to be padded
// with spaces, as in "RGB ".
void putSig(QByteArray& d, int offset, const char* sig)
{
    std::memcpy(d.data() + offset, sig, 4);
}

// Signed fixed point with 16 fraction bits: 1.0 becomes 0x00010000 and 0.9642 becomes 63190. Going
// through qint32 keeps negative values in two's complement.
void putS15(QByteArray& d, int offset, double v)
{
    putU32(d, offset, quint32(qint32(std::lround(v * 65536.0))));
}

// Fills a tag of 20 bytes. Bytes 4 to 7 are reserved and are not written, so the array must have
// been zeroed.
void putXYZ(QByteArray& d, int offset, double x, double y, double z)
{
    putSig(d, offset, "XYZ ");
    putS15(d, offset + 8, x);
    putS15(d, offset + 12, y);
    putS15(d, offset + 16, z);
}

// Writes the profile byte by byte at fixed offsets instead of asking lcms2, so the result is the
// same on each call and can be compared with incoming data.
QByteArray buildLinearSRGBProfile()
{
    QByteArray d(480, '\0');
    // The first field is the profile's own length and must agree with the size of the array.
    putU32(d, 0, 480);
    // Profile version 2.1, followed by the device class, the data space and the connection space.
    putU32(d, 8, 0x02100000);
    putSig(d, 12, "mntr");
    putSig(d, 16, "RGB ");
    putSig(d, 20, "XYZ ");
    putU16(d, 24, 2020); // creation date: fixed so the bytes never change
    putU16(d, 26, 1);
    putU16(d, 28, 1);
    putSig(d, 36, "acsp");
    // The illuminant of the profile connection space, D50, which an ICC header has to carry.
    putS15(d, 68, 0.9642);
    putS15(d, 72, 1.0);
    putS15(d, 76, 0.8249);

    // One entry of the tag directory: signature, offset from the start of the profile, and length
    // in bytes.
    struct Tag {
        const char* sig;
        int offset;
        int size;
    };
    // desc and cprt make the tag set a conforming version 2 display profile.
    const Tag tags[] = { { "desc", 240, 102 }, { "cprt", 344, 40 }, { "wtpt", 384, 20 }, { "rXYZ", 404, 20 },
        { "gXYZ", 424, 20 }, { "bXYZ", 444, 20 }, { "rTRC", 464, 14 }, { "gTRC", 464, 14 },
        { "bTRC", 464, 14 } };
    putU32(d, 128, 9);
    int entry = 132;
    for (const Tag& tag : tags) {
        putSig(d, entry, tag.sig);
        putU32(d, entry + 4, quint32(tag.offset));
        putU32(d, entry + 8, quint32(tag.size));
        entry += 12;
    }

    // Its 12 bytes, terminator included, are part of the 102 given in the tag directory; a text of
    // another length changes that size and may move the tags after it.
    const char description[] = "sRGB Linear";
    putSig(d, 240, "desc");
    putU32(d, 248, sizeof description);
    std::memcpy(d.data() + 252, description, sizeof description);
    // Unicode and ScriptCode parts stay empty (zero counts).

    const char copyright[] = "Public domain. No restrictions.";
    // The directory gives this tag 40 bytes, 8 of type header and 32 of text, so the text may not
    // change its length unnoticed.
    static_assert(sizeof copyright == 32);
    putSig(d, 344, "text");
    std::memcpy(d.data() + 352, copyright, sizeof copyright);

    putXYZ(d, 384, 0.95045, 1.0, 1.08905);
    // The primaries are given relative to D50, the connection space's white: their X values add up
    // to about 0.9643 and their Y values to about 1.
    putXYZ(d, 404, 0.43607, 0.22249, 0.01392);
    putXYZ(d, 424, 0.38515, 0.71687, 0.09708);
    putXYZ(d, 444, 0.14307, 0.06061, 0.71410);

    // A curve with a count of 1 holds a single gamma number instead of a table of samples.
    putSig(d, 464, "curv");
    putU32(d, 472, 1);
    putU16(d, 476, 0x0100); // gamma 1.0 as u8Fixed8
    return d;
}

// Describes a space's decoding curve, from encoded to linear, to lcms2. The caller owns the result
// and must free it with cmsFreeToneCurve.
cmsToneCurve* buildCurve(Curve curve, float gamma)
{
    switch (curve) {
    case Curve::Linear:
        return cmsBuildGamma(nullptr, 1.0);
    case Curve::Gamma:
        return cmsBuildGamma(nullptr, gamma);
    case Curve::SRGB: {
        // Parameters of lcms2's type 4: exponent, scale and offset of the power part, slope of the
        // linear part, and the encoded value where the two meet.
        const double p[5] = { 2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045 };
        return cmsBuildParametricToneCurve(nullptr, 4, p);
    }
    case Curve::Rec709:
    default: {
        const double p[5] = { 1.0 / 0.45, 1.0 / 1.099, 0.099 / 1.099, 1.0 / 4.5, 0.081 };
        return cmsBuildParametricToneCurve(nullptr, 4, p);
    }
    }
}

// Asks lcms2 for the size first and then for the bytes. A null profile or a failed write gives an
// empty array; the profile stays open and belongs to the caller.
QByteArray saveProfile(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    QByteArray out;
    if (profile && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        out.resize(int(size));
        if (!cmsSaveProfileToMem(profile, out.data(), &size))
            out.clear();
    }
    return out;
}

// Writing the tag stores a copy of the text, so the temporary object can be freed at once.
void setText(cmsHPROFILE profile, cmsTagSignature sig, const char* text)
{
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", text);
    cmsWriteTag(profile, sig, mlu);
    cmsMLUfree(mlu);
}

// Has lcms2 build the profile from the space's chromaticities and curve, which must therefore be
// set in `p` beforehand. Returns an empty array on failure.
QByteArray buildMatrixProfile(const Private& p, const char* description)
{
    const cmsCIExyY white { p.chromaticities.whiteX, p.chromaticities.whiteY, 1.0 };
    const cmsCIExyYTRIPLE primaries { { p.chromaticities.redX, p.chromaticities.redY, 1.0 },
        { p.chromaticities.greenX, p.chromaticities.greenY, 1.0 },
        { p.chromaticities.blueX, p.chromaticities.blueY, 1.0 } };
    cmsToneCurve* curve = buildCurve(p.curve, p.gamma);
    // The three channels share one curve object, so it is freed only once, after the profile has
    // taken its copies.
    cmsToneCurve* curves[3] = { curve, curve, curve };
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    if (!profile)
        return {};
    cmsSetProfileVersion(profile, 2.1);
    setText(profile, cmsSigProfileDescriptionTag, description);
    setText(profile, cmsSigCopyrightTag, "Public domain. No restrictions.");
    QByteArray out = saveProfile(profile);
    cmsCloseProfile(profile);
    return out;
}

// The grey counterpart of buildMatrixProfile. Grey entries have no chromaticities of their own, so
// a fixed D65 white is used.
QByteArray buildGrayProfile(const Private& p, const char* description)
{
    cmsCIExyY d65 { 0.3127, 0.3290, 1.0 };
    cmsToneCurve* curve = buildCurve(p.curve, p.gamma);
    cmsHPROFILE profile = cmsCreateGrayProfile(&d65, curve);
    cmsFreeToneCurve(curve);
    if (!profile)
        return {};
    cmsSetProfileVersion(profile, 2.1);
    setText(profile, cmsSigProfileDescriptionTag, description);
    setText(profile, cmsSigCopyrightTag, "Public domain. No restrictions.");
    QByteArray out = saveProfile(profile);
    cmsCloseProfile(profile);
    return out;
}

// ----- the named spaces -----

struct NamedSpaceDefinition {
    // The key under which the registry finds the space, and the value by which named spaces are
    // compared.
    QString name;
    Private::Kind kind;
    CGColorSpaceChromaticities c;
    Curve curve;
    // Has an effect only with Curve::Gamma; entries with other curves carry 1.
    float gamma;
    // Converters into an extended space do not clamp, so values below 0 and above 1 survive.
    bool extended;
    // Text for the profile's description tag. Null in entries whose profile is shared or built
    // without it.
    const char* description;
    QString baseName; // the non-extended space whose profile this one shares
    // Empty when the space has no such counterpart, and its own name when it already is one.
    QString extendedName; // CGColorSpaceCreateExtended
    QString linearName; // CGColorSpaceCreateLinearized
};

// Red, green, blue and white as x, y pairs. kROMM is the only set here with another white, so
// conversions to or from it need the Bradford step.
constexpr CGColorSpaceChromaticities kSRGB { 0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.3290 };
constexpr CGColorSpaceChromaticities kP3 { 0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.3127, 0.3290 };
constexpr CGColorSpaceChromaticities kAdobe { 0.64, 0.33, 0.21, 0.71, 0.15, 0.06, 0.3127, 0.3290 };
constexpr CGColorSpaceChromaticities kROMM { 0.7347, 0.2653, 0.1596, 0.8404, 0.0366, 0.0001, 0.3457, 0.3585 };
constexpr CGColorSpaceChromaticities k2020 { 0.708, 0.292, 0.170, 0.797, 0.131, 0.046, 0.3127, 0.3290 };
constexpr CGColorSpaceChromaticities kNone {};

// The order matters: an extended space copies the profile of its base while the registry is being
// filled, so the base has to come earlier in the list.
std::vector<NamedSpaceDefinition> namedSpaceDefinitions()
{
    using K = Private::Kind;
    // Exactly 2.19921875, which a float holds without rounding.
    const float adobeGamma = 563.0f / 256.0f;
    return {
        { kCGColorSpaceSRGB, K::Matrix, kSRGB, Curve::SRGB, 1, false, "sRGB IEC61966-2.1", {},
            kCGColorSpaceExtendedSRGB, kCGColorSpaceLinearSRGB },
        { kCGColorSpaceExtendedSRGB, K::Matrix, kSRGB, Curve::SRGB, 1, true, nullptr, kCGColorSpaceSRGB,
            kCGColorSpaceExtendedSRGB, kCGColorSpaceExtendedLinearSRGB },
        { kCGColorSpaceLinearSRGB, K::Matrix, kSRGB, Curve::Linear, 1, false, nullptr, {},
            kCGColorSpaceExtendedLinearSRGB, kCGColorSpaceLinearSRGB },
        { kCGColorSpaceExtendedLinearSRGB, K::Matrix, kSRGB, Curve::Linear, 1, true, nullptr,
            kCGColorSpaceLinearSRGB, kCGColorSpaceExtendedLinearSRGB, kCGColorSpaceExtendedLinearSRGB },
        { kCGColorSpaceDisplayP3, K::Matrix, kP3, Curve::SRGB, 1, false, "Display P3", {},
            kCGColorSpaceExtendedDisplayP3, kCGColorSpaceLinearDisplayP3 },
        { kCGColorSpaceExtendedDisplayP3, K::Matrix, kP3, Curve::SRGB, 1, true, nullptr,
            kCGColorSpaceDisplayP3, kCGColorSpaceExtendedDisplayP3, kCGColorSpaceExtendedLinearDisplayP3 },
        { kCGColorSpaceLinearDisplayP3, K::Matrix, kP3, Curve::Linear, 1, false, "Linear Display P3", {},
            kCGColorSpaceExtendedLinearDisplayP3, kCGColorSpaceLinearDisplayP3 },
        { kCGColorSpaceExtendedLinearDisplayP3, K::Matrix, kP3, Curve::Linear, 1, true, nullptr,
            kCGColorSpaceLinearDisplayP3, kCGColorSpaceExtendedLinearDisplayP3,
            kCGColorSpaceExtendedLinearDisplayP3 },
        { kCGColorSpaceAdobeRGB1998, K::Matrix, kAdobe, Curve::Gamma, adobeGamma, false, "Adobe RGB (1998)",
            {}, {}, {} },
        { kCGColorSpaceROMMRGB, K::Matrix, kROMM, Curve::Gamma, 1.8f, false, "ProPhoto RGB", {}, {}, {} },
        { kCGColorSpaceGenericRGBLinear, K::Matrix, kSRGB, Curve::Linear, 1, false, "Generic RGB Linear", {},
            {}, kCGColorSpaceGenericRGBLinear },
        { kCGColorSpaceITUR_709, K::Matrix, kSRGB, Curve::Rec709, 1, false, "ITU-R BT.709", {}, {}, {} },
        { kCGColorSpaceITUR_2020, K::Matrix, k2020, Curve::Rec709, 1, false, "ITU-R BT.2020", {}, {}, {} },
        { kCGColorSpaceGenericGrayGamma2_2, K::Gray, kNone, Curve::Gamma, 2.2f, false,
            "Generic Gray Gamma 2.2", {}, kCGColorSpaceExtendedGray, kCGColorSpaceLinearGray },
        { kCGColorSpaceLinearGray, K::Gray, kNone, Curve::Linear, 1, false, "Linear Gray", {},
            kCGColorSpaceExtendedLinearGray, kCGColorSpaceLinearGray },
        { kCGColorSpaceExtendedGray, K::Gray, kNone, Curve::Gamma, 2.2f, true, nullptr,
            kCGColorSpaceGenericGrayGamma2_2, kCGColorSpaceExtendedGray, kCGColorSpaceExtendedLinearGray },
        { kCGColorSpaceExtendedLinearGray, K::Gray, kNone, Curve::Linear, 1, true, nullptr,
            kCGColorSpaceLinearGray, kCGColorSpaceExtendedLinearGray, kCGColorSpaceExtendedLinearGray },
    };
}

// Filled once by registry() and only read afterwards. Both members share the same space objects,
// so a space found by ICC data is the one found by name.
struct Registry {
    QHash<QString, CGColorSpaceRef> byName;
    std::vector<CGColorSpaceRef> withOwnProfile; // the spaces ICC data is matched against
};

const Registry& registry()
{
    // A function-local static is built by the first caller while others wait, so the later lookups
    // need no lock.
    static const Registry reg = [] {
        Registry r;
        const std::vector<NamedSpaceDefinition> definitions = namedSpaceDefinitions();
        QHash<QString, QByteArray> profiles;
        for (const NamedSpaceDefinition& s : definitions) {
            auto d = std::make_unique<Private>();
            d->kind = s.kind;
            d->name = s.name;
            d->curve = s.curve;
            d->gamma = s.gamma;
            d->extended = s.extended;
            d->extendedName = s.extendedName;
            d->linearName = s.linearName;
            d->baseName = s.baseName;
            // Grey spaces keep the defaults of the matrix and white fields, which is why the
            // matrix accessors refuse them.
            if (s.kind == Private::Kind::Matrix) {
                d->model = kCGColorSpaceModelRGB;
                d->components = 3;
                d->chromaticities = s.c;
                primariesToMatrix(s.c, d->rgbToXYZ, d->white);
            } else {
                d->model = kCGColorSpaceModelMonochrome;
                d->components = 1;
            }
            // The shared profile cannot express the extended range. Data copied from extended sRGB
            // and read back through CGColorSpaceCreateWithICCData therefore yields plain sRGB.
            if (!s.baseName.isEmpty())
                d->icc = profiles.value(s.baseName);
            else if (s.name == kCGColorSpaceLinearSRGB)
                d->icc = buildLinearSRGBProfile();
            else if (s.name == kCGColorSpaceROMMRGB)
                d->icc = CGColorSpaceProPhotoProfileData();
            else if (s.kind == Private::Kind::Matrix)
                d->icc = buildMatrixProfile(*d, s.description);
            else
                d->icc = buildGrayProfile(*d, s.description);
            // Entered under the space's name so that an extended space further down the table can
            // pick it up.
            profiles.insert(s.name, d->icc);
            auto space = std::make_shared<const CGColorSpace>(std::move(d));
            r.byName.insert(s.name, space);
            // Only the owner of a profile is listed, so matching data leads to the base and not to
            // its extended variant.
            if (s.baseName.isEmpty())
                r.withOwnProfile.push_back(space);
        }
        return r;
    }();
    return reg;
}

} // namespace

QByteArray CGColorSpaceLinearSRGBProfileData()
{
    // Built on its own, apart from the registry's copy; both come out with the same bytes, so
    // passing this data to CGColorSpaceCreateWithICCData finds the named linear sRGB space.
    static const QByteArray data = buildLinearSRGBProfile();
    return data;
}

// An unknown or empty name gives a null space.
CGColorSpaceRef CGColorSpaceCreateWithName(const QString& name)
{
    return registry().byName.value(name);
}

// A device space is not tied to a real display here; it is the named sRGB space, and so compares
// equal to it.
CGColorSpaceRef CGColorSpaceCreateDeviceRGB()
{
    return CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
}

CGColorSpaceRef CGColorSpaceCreateDeviceGray()
{
    return CGColorSpaceCreateWithName(kCGColorSpaceGenericGrayGamma2_2);
}

// Returns a named space when the data is byte for byte one of the known profiles, otherwise a
// space of kind ICC if lcms2 can use the profile, otherwise null.
CGColorSpaceRef CGColorSpaceCreateWithICCData(const QByteArray& data)
{
    // An ICC profile has at least its 128-byte header and the 4-byte tag count.
    if (data.size() < 132)
        return nullptr;
    // Recognising a known profile lets conversions use ExactConverter instead of the slower road
    // through lcms2.
    for (const CGColorSpaceRef& space : registry().withOwnProfile)
        if (space->d().icc == data)
            return space;
    cmsHPROFILE profile = cmsOpenProfileFromMem(data.constData(), cmsUInt32Number(data.size()));
    if (!profile)
        return nullptr;
    // The name stays empty, by which CGColorSpaceEqualToColorSpace knows that it must compare
    // profile bytes.
    auto d = std::make_unique<Private>();
    d->kind = Private::Kind::ICC;
    d->icc = data;
    // Sets the model and component count, on which pixel layouts and the lcms2 formats below
    // depend.
    switch (cmsGetColorSpace(profile)) {
    case cmsSigRgbData:
        d->model = kCGColorSpaceModelRGB;
        d->components = 3;
        break;
    case cmsSigGrayData:
        d->model = kCGColorSpaceModelMonochrome;
        d->components = 1;
        break;
    case cmsSigCmykData:
        d->model = kCGColorSpaceModelCMYK;
        d->components = 4;
        break;
    case cmsSigLabData:
        d->model = kCGColorSpaceModelLab;
        d->components = 3;
        break;
    case cmsSigXYZData:
        d->model = kCGColorSpaceModelXYZ;
        d->components = 3;
        break;
    // Other data spaces are refused, and the profile has to be closed on this way out as well.
    default:
        cmsCloseProfile(profile);
        return nullptr;
    }
    // A profile lcms2 cannot turn into a transform is of no use to us.
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    // The sample format has to fit the profile's data space, or lcms2 refuses to create the
    // transform.
    const cmsUInt32Number format = d->components == 1 ? TYPE_GRAY_FLT
        : d->components == 4                          ? TYPE_CMYK_FLT
        : d->model == kCGColorSpaceModelLab           ? TYPE_Lab_FLT
        : d->model == kCGColorSpaceModelXYZ           ? TYPE_XYZ_FLT
                                                      : TYPE_RGB_FLT;
    cmsHTRANSFORM probe = cmsCreateTransform(
        profile, format, lab, TYPE_Lab_FLT, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    // A finished transform no longer needs its profiles, so both can be closed before its success
    // is examined.
    cmsCloseProfile(lab);
    cmsCloseProfile(profile);
    if (!probe)
        return nullptr;
    // The transform was only a test; CGColorConverterCreate builds the real one for a pair of
    // spaces.
    cmsDeleteTransform(probe);
    return std::make_shared<const CGColorSpace>(std::move(d));
}

// The partner comes from the table: sRGB leads to extended sRGB, an extended space to itself, and
// Adobe RGB, which has none, to null. ICC spaces give null too.
CGColorSpaceRef CGColorSpaceCreateExtended(const CGColorSpaceRef& space)
{
    if (!space || space->d().extendedName.isEmpty())
        return nullptr;
    return CGColorSpaceCreateWithName(space->d().extendedName);
}

// Keeps the range of the space: extended sRGB leads to extended linear sRGB, plain sRGB to linear
// sRGB. Null when the table has no linear partner.
CGColorSpaceRef CGColorSpaceCreateLinearized(const CGColorSpaceRef& space)
{
    if (!space || space->d().linearName.isEmpty())
        return nullptr;
    return CGColorSpaceCreateWithName(space->d().linearName);
}

QString CGColorSpaceCopyName(const CGColorSpaceRef& space)
{
    return space ? space->d().name : QString();
}

QByteArray CGColorSpaceCopyICCData(const CGColorSpaceRef& space)
{
    return space ? space->d().icc : QByteArray();
}

CGColorSpaceModel CGColorSpaceGetModel(const CGColorSpaceRef& space)
{
    return space ? space->d().model : kCGColorSpaceModelUnknown;
}

std::size_t CGColorSpaceGetNumberOfComponents(const CGColorSpaceRef& space)
{
    return space ? space->d().components : 0;
}

bool CGColorSpaceUsesExtendedRange(const CGColorSpaceRef& space)
{
    return space && space->d().extended;
}

bool CGColorSpaceIsLinear(const CGColorSpaceRef& space)
{
    // An ICC space never counts as linear, even if its profile is, because its curve field is not
    // derived from the profile.
    return space && space->d().kind != Private::Kind::ICC && space->d().curve == Curve::Linear;
}

bool CGColorSpaceEqualToColorSpace(const CGColorSpaceRef& a, const CGColorSpaceRef& b)
{
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    // As soon as one side has a name the names decide. The bytes would not do: sRGB and extended
    // sRGB share a profile but differ in range.
    if (!a->d().name.isEmpty() || !b->d().name.isEmpty())
        return a->d().name == b->d().name;
    // Two unnamed spaces are equal only if their profiles agree in every byte.
    return a->d().icc == b->d().icc;
}

// `out` may be null for callers that only ask whether the space is defined by primaries.
bool CGColorSpaceGetChromaticities(const CGColorSpaceRef& space, CGColorSpaceChromaticities* out)
{
    if (!space || space->d().kind != Private::Kind::Matrix)
        return false;
    if (out)
        *out = space->d().chromaticities;
    return true;
}

// Row-major, relative to the space's own white and not adapted to D50. The array must have room
// for nine values and is untouched when the result is false.
bool CGColorSpaceGetRGBToXYZMatrix(const CGColorSpaceRef& space, double matrix[9])
{
    if (!space || space->d().kind != Private::Kind::Matrix)
        return false;
    std::memcpy(matrix, space->d().rgbToXYZ, sizeof space->d().rgbToXYZ);
    return true;
}

// ----- converters -----

namespace cgcolor {

// The sRGB curves over rows, on whole vectors of eight values (sixteen on x86-64-v4
// processors, with the very same arithmetic per lane): the power segment splits each
// value into its octave 2^e and mantissa m in [1, 2), so that x^p = (2^e)^p · m^p, with
// (2^e)^p from a short table held in registers and m^p from a polynomial in m − 1.5
// (interpolated at Chebyshev nodes, within 2e-7 of m^p). No table is read per value, so
// there is no gather: within 4e-7 of the exact curve throughout.
namespace {

#pragma GCC diagnostic ignored "-Wpsabi" // the helpers below are inlined into each clone
// Eight values (the two-pixel AVX2 clone and the baseline) or sixteen (the x86-64-v4 path).
using Floats = float __attribute__((vector_size(32)));
using Bits = std::uint32_t __attribute__((vector_size(32)));
using Indices = std::int32_t __attribute__((vector_size(32)));
using Floats16 = float __attribute__((vector_size(64)));
using Bits16 = std::uint32_t __attribute__((vector_size(64)));
using Indices16 = std::int32_t __attribute__((vector_size(64)));

// Picks the integer vector of the same width as F, so that a mask from a float comparison fits its
// integer lanes.
template <class F>
using BitsOf = std::conditional_t<sizeof(F) == 64, Bits16, Bits>;
template <class F>
using IndicesOf = std::conditional_t<sizeof(F) == 64, Indices16, Indices>;

// Copies the bytes, so `p` needs no alignment to a vector.
template <class F>
[[gnu::always_inline]] inline F loadFloats(const float* p)
{
    F v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class F>
[[gnu::always_inline]] inline BitsOf<F> bitsOf(F v)
{
    return reinterpret_cast<BitsOf<F>>(v);
}
template <class B>
[[gnu::always_inline]] inline auto floatsOf(B v)
{
    using F = std::conditional_t<sizeof(B) == 64, Floats16, Floats>;
    return reinterpret_cast<F>(v);
}
// The comparison sets whole lanes to ones or zeros and the conditional then chooses lane by lane,
// without a branch.
template <class B>
[[gnu::always_inline]] inline B minBits(B a, B b)
{
    return reinterpret_cast<B>(a < b ? a : b);
}
template <class B>
[[gnu::always_inline]] inline B maxBits(B a, B b)
{
    return reinterpret_cast<B>(a > b ? a : b);
}

/// The mantissa of positive values as a float in [1, 2), less 1.5.
template <class B>
[[gnu::always_inline]] inline auto centredMantissa(B bits)
{
    // Keeps the fraction bits and puts in the exponent of 1.0. The value 5 is 1.25 × 4, so it
    // becomes 1.25 and returns -0.25.
    return floatsOf((bits & 0x007fffffu) | 0x3f800000u) - 1.5f;
}

/// The magnitude's curve value with the sign of `x` put back.
template <class F>
[[gnu::always_inline]] inline F withSignOf(F r, F x)
{
    // The curves are computed on magnitudes, which makes them odd functions: a negative extended
    // value gives the mirrored result.
    return floatsOf((bitsOf(r) & 0x7fffffffu) | (bitsOf(x) & 0x80000000u));
}

/// 1.055 x^(1/2.4) − 0.055 for x in [2^-9, 128): 1.055 · 2^(5e/12) per octave e = −9…6.
constexpr float kEncodeScale[16] = { 0.0784133449f, 0.104669258f, 0.1397167f, 0.186499417f, 0.248946846f,
    0.33230418f, 0.443572849f, 0.592098713f, 0.790356994f, 1.05499995f, 1.40825605f, 1.87979627f, 2.50922704f,
    3.34941626f, 4.47093439f, 5.96798134f };
/// m^(5/12) on [1, 2), in powers of m − 1.5.
constexpr float kEncodePoly[8] = { 1.18405366f, 0.328903764f, -0.0639566779f, 0.0225039497f, -0.00962596759f,
    0.00459364895f, -0.00274339714f, 0.00147123239f };

/// ((x + 0.055) / 1.055)^2.4 for x in (0.04045, 1]: 2^(12e/5) per octave e = −4…0 of the
/// base (padded to a whole register of either width with the last).
constexpr float kDecodeScale[16] = { 0.00128858199f, 0.00680117635f, 0.0358968228f, 0.189464569f, 1.0f, 1.0f,
    1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
/// m^(12/5) on [1, 2), in powers of m − 1.5.
constexpr float kDecodePoly[7] = { 2.64617777f, 4.23388529f, 1.97581244f, 0.175606102f, -0.0175543819f,
    0.00391763123f, -0.00114840444f };

// Coefficients stand lowest power first, so the evaluation starts from the last one and works
// down.
template <std::size_t N, class F>
[[gnu::always_inline]] inline F horner(const float (&c)[N], F t)
{
    F y = F {} + c[N - 1];
    for (std::size_t k = N - 1; k-- > 0;)
        y = y * t + c[k];
    return y;
}

/// table[index] lane by lane, from the first `Entries` (8 or 16) of a table held in registers.
template <int Entries>
[[gnu::always_inline]] inline Floats tableLookup(const float (&table)[16], Indices index)
{
    // Eight entries fill one register and sixteen need two; the index must lie below `Entries`,
    // which the callers ensure by clamping.
    if constexpr (Entries == 8)
        return vectorShuffle(loadFloats<Floats>(table), index);
    else
        return vectorShuffle(loadFloats<Floats>(table), loadFloats<Floats>(table + 8), index);
}
// One wide register holds sixteen entries, so `Entries` makes no difference here. The decode table
// is padded to sixteen for this load.
template <int Entries>
[[gnu::always_inline]] inline Floats16 tableLookup(const float (&table)[16], Indices16 index)
{
    return vectorShuffle(loadFloats<Floats16>(table), index);
}

constexpr std::uint32_t kOneBits = 0x3f800000u;
constexpr std::uint32_t kEncodeLowBits = 0x3b000000u; // 2^-9, below the linear segment's end
constexpr std::uint32_t kEncodeHighBits = 0x42ffffffu; // just below 128

// Computes both the linear and the power segment for every lane and selects at the end. Lanes
// outside the table's range are flagged in `beyond`, and their results must be replaced by the
// caller.
template <class F>
[[gnu::always_inline]] inline F encodeVector(F x, BitsOf<F>& beyond)
{
    using B = BitsOf<F>;
    // Without the sign bit, float bits order like integers, with infinities and NaN above all
    // finite values.
    const B ab = bitsOf(x) & 0x7fffffffu;
    const F a = floatsOf(ab);
    // Clamping the bits keeps the octave index within 0…15 even for zero, infinity or NaN.
    const B bits = minBits(maxBits(ab, B {} + kEncodeLowBits), B {} + kEncodeHighBits);
    // The biased exponent of 2^-9 is 118, which becomes index 0. For 0.5 it is 126, so index 8:
    // 0.790357 times 1, less 0.055, gives about 0.7354.
    const IndicesOf<F> octave = reinterpret_cast<IndicesOf<F>>(bits >> 23) - (127 - 9);
    const F curve = tableLookup<16>(kEncodeScale, octave) * horner(kEncodePoly, centredMantissa(bits)) - 0.055f;
    // Catches magnitudes of 128 and above, infinities and NaN. Or-ing into the same mask lets a
    // row be checked once at its end.
    beyond |= reinterpret_cast<B>(ab > kEncodeHighBits);
    // The threshold lies above 2^-9, so lanes whose bits were raised to the table's start take the
    // linear segment anyway.
    return withSignOf(a <= 0.0031308f ? a * 12.92f : curve, x);
}

// The mirror of encodeVector for magnitudes up to 1; larger ones are cut to 1 and flagged for the
// caller to compute again.
template <class F>
[[gnu::always_inline]] inline F decodeVector(F x, BitsOf<F>& beyond)
{
    using B = BitsOf<F>;
    const B ab = bitsOf(x) & 0x7fffffffu;
    const F a = floatsOf(minBits(ab, B {} + kOneBits));
    // The power is taken of this base. For an input of 0.5 it is about 0.5261, whose octave has
    // index 3; 0.189465 times about 1.1297 then gives 0.2140.
    const B base = bitsOf((a + 0.055f) * (1.0f / 1.055f));
    // The toe's bases lie below the table's first octave: clamped, their curve is unused.
    const IndicesOf<F> octave = reinterpret_cast<IndicesOf<F>>(maxBits(base >> 23, B {} + 123u)) - 123;
    const F curve = tableLookup<8>(kDecodeScale, octave) * horner(kDecodePoly, centredMantissa(base));
    // True for magnitudes above 1 and for NaN, whose bits are greater than those of 1.
    beyond |= reinterpret_cast<B>(ab > kOneBits);
    return withSignOf(a <= 0.04045f ? a * (1.0f / 12.92f) : curve, x);
}

// Chosen at compile time, so the loop in curveValues contains no test for the direction.
template <bool Encodes, class F>
[[gnu::always_inline]] inline F curveVector(F v, BitsOf<F>& beyond)
{
    if constexpr (Encodes)
        return encodeVector(v, beyond);
    else
        return decodeVector(v, beyond);
}

// Runs a curve over `n` values and returns true if any lay outside the fast range. Those outputs
// are then wrong and have to be computed from the formula, so `in` must still hold the inputs.
template <class F, bool Encodes>
[[gnu::always_inline]] inline bool curveValues(const float* __restrict in, float* __restrict out, std::size_t n)
{
    constexpr std::size_t kLanes = sizeof(F) / sizeof(float);
    BitsOf<F> beyond {};
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        const F r = curveVector<Encodes>(loadFloats<F>(in + i), beyond);
        std::memcpy(out + i, &r, sizeof r);
    }
    // With eight lanes, 20 values take two full vectors and then four values here. The padding is
    // zero, which can never set a flag.
    if (i < n) {
        // The last few through a padded copy, so that they get the same arithmetic.
        alignas(64) float pad[kLanes] = {};
        std::memcpy(pad, in + i, sizeof(float) * (n - i));
        const F r = curveVector<Encodes>(loadFloats<F>(pad), beyond);
        std::memcpy(out + i, &r, sizeof(float) * (n - i));
    }
    // Folds the lanes of the mask into one word, a single test for the whole row.
    std::uint32_t any = 0;
    for (std::size_t k = 0; k < kLanes; ++k)
        any |= beyond[k];
    return any != 0;
}

// The loader picks the clone that fits the processor. It serves processors without the wide
// instructions, and others while wide vectors are disabled.
__attribute__((target_clones("arch=x86-64-v3", "default"))) bool decodeNarrow(
    const float* __restrict in, float* __restrict out, std::size_t n)
{
    return curveValues<Floats, false>(in, out, n);
}

__attribute__((target_clones("arch=x86-64-v3", "default"))) bool encodeNarrow(
    const float* __restrict in, float* __restrict out, std::size_t n)
{
    return curveValues<Floats, true>(in, out, n);
}

// Compiled for one instruction set only, so it may be called only after hasX86V4 has returned
// true.
__attribute__((target("arch=x86-64-v4"))) bool decodeWide(
    const float* __restrict in, float* __restrict out, std::size_t n)
{
    return curveValues<Floats16, false>(in, out, n);
}

__attribute__((target("arch=x86-64-v4"))) bool encodeWide(
    const float* __restrict in, float* __restrict out, std::size_t n)
{
    return curveValues<Floats16, true>(in, out, n);
}

// Switches the whole process to the narrow forms. Atomic because conversions may read it while
// another thread sets it.
std::atomic<bool> gWideDisabled { false };

} // namespace

// The gate in front of the functions compiled for x86-64-v4. The processor is examined once, while
// the switch is read on each call.
bool hasX86V4()
{
    // Function-local, so that converters used by other static initialisers find it ready.
    static const bool supported = [] {
        // The processor data may not be filled in yet when this runs from a static initialiser, so
        // it is requested explicitly.
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
            && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
    }();
    // Relaxed order is enough, since no other data is published through the flag.
    return supported && !gWideDisabled.load(std::memory_order_relaxed);
}

// Takes effect at the next query. A pass that has already chosen its function finishes with it,
// which is harmless because both forms follow the same arithmetic.
void setWideVectorsDisabled(bool disabled)
{
    gWideDisabled.store(disabled, std::memory_order_relaxed);
}

// Returns true when some input was outside -1…1 or NaN; decodeChunk then computes those values
// again. The arrays must not overlap.
bool decodeSRGBValues(const float* __restrict in, float* __restrict out, std::size_t n)
{
    return hasX86V4() ? decodeWide(in, out, n) : decodeNarrow(in, out, n);
}

bool encodeSRGBValues(const float* __restrict in, float* __restrict out, std::size_t n)
{
    return hasX86V4() ? encodeWide(in, out, n) : encodeNarrow(in, out, n);
}

} // namespace cgcolor

namespace {

// The working space is linear: its conversions are this matrix alone, worth a
// vectorised loop (AVX2 where the processor has it).
__attribute__((target_clones("avx2", "default"))) void multiplyRows(
    const float* in, float* out, std::size_t count, const float* M)
{
    // Held in locals so that the compiler need not reload them after a write to `out`, which could
    // otherwise alias M.
    const float m0 = M[0], m1 = M[1], m2 = M[2], m3 = M[3], m4 = M[4], m5 = M[5], m6 = M[6], m7 = M[7],
                m8 = M[8];
    for (std::size_t i = 0; i < count; ++i) {
        // A pixel is read completely before it is written, so `in` and `out` may be the same row,
        // as toLinear's caller uses it.
        const float r = in[4 * i], g = in[4 * i + 1], b = in[4 * i + 2], a = in[4 * i + 3];
        out[4 * i] = m0 * r + m1 * g + m2 * b;
        out[4 * i + 1] = m3 * r + m4 * g + m5 * b;
        out[4 * i + 2] = m6 * r + m7 * g + m8 * b;
        out[4 * i + 3] = a;
    }
}

// Premultiplied linear RGB: unpremultiply, then the matrix, without per-pixel dispatch.
__attribute__((target_clones("avx2", "default"))) void unpremultiplyAndMultiplyRows(
    const float* in, float* out, std::size_t count, const float* M)
{
    const float m0 = M[0], m1 = M[1], m2 = M[2], m3 = M[3], m4 = M[4], m5 = M[5], m6 = M[6], m7 = M[7],
                m8 = M[8];
    for (std::size_t i = 0; i < count; ++i) {
        const float a = in[4 * i + 3];
        // Multiplying by 0 instead of dividing by a zero alpha turns transparent pixels black and
        // avoids infinities.
        const float inv = a > 0 ? 1.0f / a : 0.0f;
        const float r = in[4 * i] * inv, g = in[4 * i + 1] * inv, b = in[4 * i + 2] * inv;
        out[4 * i] = m0 * r + m1 * g + m2 * b;
        out[4 * i + 1] = m3 * r + m4 * g + m5 * b;
        out[4 * i + 2] = m6 * r + m7 * g + m8 * b;
        // Alpha is passed on but the colour is not multiplied by it again: the result is straight.
        out[4 * i + 3] = a;
    }
}

// Rows are converted in chunks through a stack buffer, so that the curve can run as one
// flat, branch-free loop over every component (the alpha lane is carried aside).
constexpr std::size_t kChunk = 256;

// The per-pixel passes of a row conversion take two pixels to an 8-float vector (two SSE
// registers in the baseline build, one AVX register in the AVX2 clone) or, on x86-64-v4
// processors, four to a 16-float one, straight-line and masked, with the same arithmetic in
// every build (the wide one may fuse a multiply and an add, a rounding apart) and for an odd
// last pixel (run through a padded copy).
// The helpers pass these vectors by value: they are file-local and inlined into each clone,
// so the calling convention the warning is about never exists. (GCC reports it at the end
// of the file, so it stays off from here on.)
#pragma GCC diagnostic ignored "-Wpsabi"
// The curves' vector types above, here holding whole pixels: two a register, or four on
// x86-64-v4 processors with the same arithmetic per lane.
using Float8 = cgcolor::Floats;
using Int8 = cgcolor::Indices;
using Float16 = cgcolor::Floats16;
using Int16 = cgcolor::Indices16;

// The integer vector that matches a pixel vector, used for lane masks.
template <class F>
using IntsOf = cgcolor::IndicesOf<F>;

template <class F>
[[gnu::always_inline]] inline F loadPixelsOf(const float* p)
{
    return cgcolor::loadFloats<F>(p);
}

// Needs no alignment of `p`, as the rows given by callers may start anywhere.
template <class F>
[[gnu::always_inline]] inline void storePixelsOf(float* p, F v)
{
    std::memcpy(p, &v, sizeof v);
}

/// Each pixel's channel `lane` in all four of its lanes.
[[gnu::always_inline]] inline Float8 splat(Float8 v, int lane)
{
    // Indices 0…3 address the first pixel and 4…7 the second, so with lane 3 the result is each
    // pixel's own alpha four times.
    return vectorShuffle(v, Int8 { lane, lane, lane, lane, lane + 4, lane + 4, lane + 4, lane + 4 });
}
[[gnu::always_inline]] inline Float16 splat(Float16 v, int lane)
{
    const int b = lane + 4, c = lane + 8, d = lane + 12;
    return vectorShuffle(v, Int16 { lane, lane, lane, lane, b, b, b, b, c, c, c, c, d, d, d, d });
}

/// 1/a where a > 0, else 0 (a ≤ 0 and NaN): transparent pixels carry no colour.
template <class F>
[[gnu::always_inline]] inline F unpremultipliers(F a)
{
    // Divides in every lane and then clears those where alpha is not positive, so the infinity of
    // 1/0 never reaches a colour.
    const IntsOf<F> inverse = reinterpret_cast<IntsOf<F>>(1.0f / a);
    return reinterpret_cast<F>(inverse & (a > 0.0f));
}

/// All bits set in the colour lanes, clear in the alpha ones.
template <class F>
[[gnu::always_inline]] inline IntsOf<F> colourLanes()
{
    if constexpr (sizeof(F) == 64)
        return Int16 { -1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1, 0 };
    else
        return Int8 { -1, -1, -1, 0, -1, -1, -1, 0 };
}

// Sets the alpha lanes to zero bits and leaves the colour lanes exactly as they are.
template <class F>
[[gnu::always_inline]] inline F colourOnly(F v)
{
    return reinterpret_cast<F>(reinterpret_cast<IntsOf<F>>(v) & colourLanes<F>());
}

/// The matrix's columns, repeated for each pixel of a register.
template <class F>
struct Columns {
    F c[3];
};

// M is row-major, so column c is made of M[c], M[3 + c] and M[6 + c]; the fourth lane belongs to
// alpha and stays 0.
template <class F>
[[gnu::always_inline]] inline Columns<F> matrixColumns(const float* M)
{
    Columns<F> out;
    for (int c = 0; c < 3; ++c)
        for (std::size_t k = 0; k < sizeof(F) / sizeof(float); k += 4) {
            out.c[c][k] = M[c];
            out.c[c][k + 1] = M[3 + c];
            out.c[c][k + 2] = M[6 + c];
            out.c[c][k + 3] = 0;
        }
    return out;
}

/// The pixels through the row-major matrix, summed as (m0 r + m1 g) + m2 b like a scalar
/// loop; the alpha lanes are cleared, so that no NaN of 0 × ∞ lands there. With `clamp`,
/// min(max(x, 0), 1) with NaN kept, as std::min/std::max keep it.
template <class F>
[[gnu::always_inline]] inline F multiplyPixelsOf(F v, const Columns<F>& m, bool clamp)
{
    F x = (m.c[0] * splat(v, 0) + m.c[1] * splat(v, 1)) + m.c[2] * splat(v, 2);
    if (clamp) {
        // A comparison with NaN is false, so both selections keep the value they were given and
        // NaN passes through.
        x = x < 0.0f ? F {} : x;
        x = x > 1.0f ? F {} + 1.0f : x;
    }
    return colourOnly(x);
}

// Each pass below runs its pixels a register at a time: two in the eight-float forms, four
// in the wide ones, which finish an even count's last pair with the eight-float arithmetic.
// Callers pass even counts.

template <class F>
[[gnu::always_inline]] inline void loadPixelGroup(const float* __restrict s, float* __restrict lin,
    const Columns<F>& columns, bool gray, bool premultiplied, bool multiply, bool clamp)
{
    const F v = loadPixelsOf<F>(s);
    const F a = splat(v, 3);
    // Dividing by alpha has to come first: the curve and the matrix are defined on straight
    // colour.
    F u = premultiplied ? v * unpremultipliers(a) : v;
    // Grey pixels carry their value in the first channel, whatever the second and third hold.
    if (gray)
        u = splat(u, 0);
    storePixelsOf(lin, multiply ? multiplyPixelsOf(u, columns, clamp) : colourOnly(u));
}

// Handles whole registers from pixel `i` on and returns the first pixel not done, from where a
// narrower form can go on.
template <class F>
[[gnu::always_inline]] inline std::size_t loadPixelsWith(const float* __restrict s, float* __restrict lin,
    std::size_t i, std::size_t n, const float* M, bool gray, bool premultiplied, bool multiply, bool clamp)
{
    constexpr std::size_t kPixels = sizeof(F) / sizeof(float) / 4;
    const Columns<F> columns = matrixColumns<F>(M);
    for (; i + kPixels <= n; i += kPixels)
        loadPixelGroup(s + 4 * i, lin + 4 * i, columns, gray, premultiplied, multiply, clamp);
    return i;
}

template <class F>
[[gnu::always_inline]] inline std::size_t multiplyPixelsWith(
    float* __restrict lin, std::size_t i, std::size_t n, const float* M, bool clamp)
{
    constexpr std::size_t kPixels = sizeof(F) / sizeof(float) / 4;
    const Columns<F> columns = matrixColumns<F>(M);
    // Reads and writes the same buffer, which works because a register is loaded completely before
    // it is stored.
    for (; i + kPixels <= n; i += kPixels)
        storePixelsOf(lin + 4 * i, multiplyPixelsOf(loadPixelsOf<F>(lin + 4 * i), columns, clamp));
    return i;
}

template <class F>
[[gnu::always_inline]] inline std::size_t storePixelsWith(
    const float* __restrict colour, const float* s, float* d, std::size_t i, std::size_t n, bool premultiply)
{
    constexpr std::size_t kPixels = sizeof(F) / sizeof(float) / 4;
    for (; i + kPixels <= n; i += kPixels) {
        // Alpha comes from the original pixels and not from `colour`, whose alpha lanes were
        // cleared on the way.
        const F a = splat(loadPixelsOf<F>(s + 4 * i), 3);
        const F c = loadPixelsOf<F>(colour + 4 * i);
        const F k = premultiply ? c * a : c;
        // The mask takes the result in the three colour lanes and the untouched alpha in the
        // fourth.
        storePixelsOf(d + 4 * i, colourLanes<F>() ? k : a);
    }
    return i;
}

__attribute__((target_clones("avx2", "default"))) void loadPixelsNarrow(const float* __restrict s,
    float* __restrict lin, std::size_t n, const float* M, bool gray, bool premultiplied, bool multiply, bool clamp)
{
    loadPixelsWith<Float8>(s, lin, 0, n, M, gray, premultiplied, multiply, clamp);
}

__attribute__((target("arch=x86-64-v4"))) void loadPixelsWide(const float* __restrict s, float* __restrict lin,
    std::size_t n, const float* M, bool gray, bool premultiplied, bool multiply, bool clamp)
{
    // Takes four pixels at a time. With an even count at most one pair is left: of six pixels the
    // wide form does four and the narrow one the last two.
    const std::size_t i = loadPixelsWith<Float16>(s, lin, 0, n, M, gray, premultiplied, multiply, clamp);
    loadPixelsWith<Float8>(s, lin, i, n, M, gray, premultiplied, multiply, clamp);
}

__attribute__((target_clones("avx2", "default"))) void multiplyPixelsNarrow(
    float* __restrict lin, std::size_t n, const float* M, bool clamp)
{
    multiplyPixelsWith<Float8>(lin, 0, n, M, clamp);
}

__attribute__((target("arch=x86-64-v4"))) void multiplyPixelsWide(
    float* __restrict lin, std::size_t n, const float* M, bool clamp)
{
    // The inner call has to run first, since its return value is the place where the narrow form
    // starts.
    multiplyPixelsWith<Float8>(lin, multiplyPixelsWith<Float16>(lin, 0, n, M, clamp), n, M, clamp);
}

__attribute__((target_clones("avx2", "default"))) void storePixelsNarrow(
    const float* __restrict colour, const float* s, float* d, std::size_t n, bool premultiply)
{
    storePixelsWith<Float8>(colour, s, d, 0, n, premultiply);
}

__attribute__((target("arch=x86-64-v4"))) void storePixelsWide(
    const float* __restrict colour, const float* s, float* d, std::size_t n, bool premultiply)
{
    // The wide pass runs as the argument, and the narrow one then stores the pair that may be left
    // over.
    storePixelsWith<Float8>(colour, s, d, storePixelsWith<Float16>(colour, s, d, 0, n, premultiply), n, premultiply);
}

/// Into `lin`: the pixels unpremultiplied (with `premultiplied`) and, with `multiply`,
/// through the matrix and clamp; alpha lanes 0. Grey sources spread their first channel.
/// Even n only.
void loadPixels(const float* __restrict s, float* __restrict lin, std::size_t n, const float* M, bool gray,
    bool premultiplied, bool multiply, bool clamp)
{
    (cgcolor::hasX86V4() ? loadPixelsWide : loadPixelsNarrow)(s, lin, n, M, gray, premultiplied, multiply, clamp);
}

/// The matrix and clamp over decoded pixels in place, alpha lanes 0. Even n only.
void multiplyPixels(float* __restrict lin, std::size_t n, const float* M, bool clamp)
{
    (cgcolor::hasX86V4() ? multiplyPixelsWide : multiplyPixelsNarrow)(lin, n, M, clamp);
}

/// The colour (times alpha with `premultiply`) and the source pixels' alpha into the row.
/// `s` may be `d` (each group is read before it is written). Even n only.
void storePixels(const float* __restrict colour, const float* s, float* d, std::size_t n, bool premultiply)
{
    (cgcolor::hasX86V4() ? storePixelsWide : storePixelsNarrow)(colour, s, d, n, premultiply);
}

/// Decodes 4n chunk values from `in` into `out`, the few outside the table by the formula.
template <cgcolor::Curve C>
void decodeChunk(const float* in, float* out, std::size_t pixels, float gamma)
{
    if constexpr (C == cgcolor::Curve::SRGB) {
        // The fast pass runs over the alpha lanes as well; they hold 0 and stay 0. Only when it
        // reports an outlier is the row searched again.
        if (cgcolor::decodeSRGBValues(in, out, 4 * pixels))
            for (std::size_t i = 0; i < 4 * pixels; ++i)
                if (!(std::fabs(in[i]) <= 1.0f))
                    out[i] = cgcolor::decode(C, gamma, in[i]);
    } else {
        // Other curves are computed value by value, with the alpha lane skipped because it is not
        // colour.
        for (std::size_t i = 0; i < 4 * pixels; ++i)
            out[i] = i % 4 == 3 ? 0.0f : cgcolor::decode(C, gamma, in[i]);
    }
}

template <cgcolor::Curve C>
void encodeChunk(const float* in, float* out, std::size_t pixels, float gamma)
{
    if constexpr (C == cgcolor::Curve::SRGB) {
        // Mirrors decodeChunk. The negated comparison below is also true for NaN, so that NaN goes
        // through the formula too.
        if (cgcolor::encodeSRGBValues(in, out, 4 * pixels))
            for (std::size_t i = 0; i < 4 * pixels; ++i)
                if (!(std::fabs(in[i]) < cgcolor::kEncodeSRGBTop))
                    out[i] = cgcolor::encode(C, gamma, in[i]);
    } else {
        for (std::size_t i = 0; i < 4 * pixels; ++i)
            out[i] = i % 4 == 3 ? 0.0f : cgcolor::encode(C, gamma, in[i]);
    }
}

/// Source curve, matrix and destination curve over one row, chunk by chunk.
template <cgcolor::Curve S, cgcolor::Curve D>
void convertRows(const float* in, float* out, std::size_t count, const float* M, bool srcGray, float srcGamma,
    float dstGamma, bool clamp, bool premultiplied, bool encode)
{
    // Two buffers are enough because the stages alternate between them: a curve reads one and
    // writes the other, while the matrix works in place.
    alignas(64) float lin[4 * kChunk];
    alignas(64) float other[4 * kChunk];
    constexpr bool decodes = S != cgcolor::Curve::Linear;
    const bool encodes = encode && D != cgcolor::Curve::Linear;
    // Only a full conversion returns premultiplied pixels. For toLinear, which passes `encode` as
    // false, the colour stays straight.
    const bool again = encode && premultiplied;
    for (std::size_t start = 0; start < count; start += kChunk) {
        const std::size_t n = std::min(kChunk, count - start);
        // The vector passes want pairs. For a chunk of five, `even` is 4, the fifth pixel goes
        // through `pad`, and `padded` below is 6.
        const std::size_t even = n & ~std::size_t(1);
        const float* s = in + 4 * start;
        float* d = out + 4 * start;
        // Pixels go in unpremultiplied; a linear source takes the matrix on the way.
        float* loaded = decodes ? other : lin;
        alignas(32) float pad[8] = {}; // an odd last pixel, padded to a pair
        if (even < n)
            std::memcpy(pad, s + 4 * even, sizeof(float) * 4);
        loadPixels(s, loaded, even, M, srcGray, premultiplied, !decodes, clamp);
        // The last pixel runs with an empty neighbour through the same pass, and only its own four
        // floats are kept.
        if (even < n) {
            alignas(32) float padOut[8];
            loadPixels(pad, padOut, 2, M, srcGray, premultiplied, !decodes, clamp);
            std::memcpy(loaded + 4 * even, padOut, sizeof(float) * 4);
        }
        const std::size_t padded = (n + 1) & ~std::size_t(1); // the buffers hold whole pairs
        // Clears the unused half of the last pair, so that the curves do not read uninitialised
        // floats there.
        if (n < padded)
            std::memset(loaded + 4 * n, 0, sizeof(float) * 4);
        if constexpr (decodes) {
            decodeChunk<S>(other, lin, padded, srcGamma);
            // Clamping comes after the matrix and before the destination curve. A linear source
            // has been clamped already, while it was loaded.
            multiplyPixels(lin, padded, M, clamp);
        }
        const float* colour = lin;
        if (encodes) {
            encodeChunk<D>(lin, other, padded, dstGamma);
            colour = other;
        }
        // Reads alpha from `s` and writes `d` only after this chunk's colours are in the buffers,
        // so the row may be converted in place.
        storePixels(colour, s, d, even, again);
        if (even < n) {
            alignas(32) float padOut[8];
            storePixels(colour + 4 * even, pad, padOut, 2, again);
            std::memcpy(d + 4 * even, padOut, sizeof(float) * 4);
        }
    }
}

using RowConverter = void (*)(const float*, float*, std::size_t, const float*, bool, float, float, bool, bool, bool);

// Turns the destination curve, known only at run time, into a template argument. The curve is thus
// chosen once for a converter and not for each pixel.
template <cgcolor::Curve S>
RowConverter rowConverterFor(cgcolor::Curve d)
{
    switch (d) {
    case cgcolor::Curve::Linear:
        return convertRows<S, cgcolor::Curve::Linear>;
    case cgcolor::Curve::SRGB:
        return convertRows<S, cgcolor::Curve::SRGB>;
    case cgcolor::Curve::Gamma:
        return convertRows<S, cgcolor::Curve::Gamma>;
    case cgcolor::Curve::Rec709:
        break;
    }
    return convertRows<S, cgcolor::Curve::Rec709>;
}

// Together with the overload above this covers the 16 pairs of the four curves, with Rec. 709 as
// the case after the switch.
RowConverter rowConverterFor(cgcolor::Curve s, cgcolor::Curve d)
{
    switch (s) {
    case cgcolor::Curve::Linear:
        return rowConverterFor<cgcolor::Curve::Linear>(d);
    case cgcolor::Curve::SRGB:
        return rowConverterFor<cgcolor::Curve::SRGB>(d);
    case cgcolor::Curve::Gamma:
        return rowConverterFor<cgcolor::Curve::Gamma>(d);
    case cgcolor::Curve::Rec709:
        break;
    }
    return rowConverterFor<cgcolor::Curve::Rec709>(d);
}

// Converts between two named spaces with their own curves and one matrix. Neither space may be of
// kind ICC, since the curve and matrix fields do not describe such a profile.
class ExactConverter final : public CGColorConverter {
public:
    ExactConverter(CGColorSpaceRef src, CGColorSpaceRef dst)
        : CGColorConverter(src, dst)
    {
        const Private& s = src->d();
        const Private& d = dst->d();
        m_srcCurve = s.curve;
        m_srcGamma = s.gamma;
        m_dstCurve = d.curve;
        m_dstGamma = d.gamma;
        m_srcGray = s.kind == Private::Kind::Gray;
        m_dstGray = d.kind == Private::Kind::Gray;
        // An extended destination keeps values outside 0…1; the others are limited right before
        // encoding.
        m_clamp = !d.extended;
        // Both spaces are named here, so equal names mean the same space. sRGB and extended sRGB
        // are not identical, because going to plain sRGB has to clamp.
        m_identity = s.name == d.name;
        m_rows = rowConverterFor(m_srcCurve, m_dstCurve);

        // Grey is neutral: it maps to equal RGB in any space (relative colorimetric).
        double m[9] = { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
        // Composed from right to left: source RGB to XYZ, then to the destination's white if it
        // differs, then into the destination's RGB.
        if (!m_srcGray && !m_dstGray) {
            double adapt[9] = { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
            if (!sameWhite(s.white, d.white))
                bradford(s.white, d.white, adapt);
            double dstInv[9];
            invert3(d.rgbToXYZ, dstInv);
            double t[9];
            multiply3(adapt, s.rgbToXYZ, t);
            multiply3(dstInv, t, m);
        } else if (!m_srcGray && m_dstGray) {
            // The middle row of rgbToXYZ holds the luminance weights. Using it three times gives
            // equal channels; for sRGB, pure green becomes about 0.7152 in linear grey.
            for (int j = 0; j < 3; ++j)
                m[j] = m[3 + j] = m[6 + j] = s.rgbToXYZ[3 + j];
        }
        // Rounded to float only after the products, which were computed in double.
        for (int i = 0; i < 9; ++i)
            m_matrix[i] = float(m[i]);
        // Snap an identity matrix so that same-primaries conversions are exact.
        for (int i = 0; i < 9; ++i)
            if (std::fabs(m_matrix[i] - ((i % 4 == 0) ? 1.0f : 0.0f)) < 1e-7f)
                m_matrix[i] = (i % 4 == 0) ? 1.0f : 0.0f;
    }

    bool isIdentity() const override { return m_identity; }
    bool isExact() const override { return true; }

    /// Source decode and matrix: linear values of the destination's primaries, unclamped.
    void toLinear(const float* in, float* out, std::size_t count, bool premultiplied) const
    {
        // No source curve and no grey to spread, so a single loop does the work without the chunk
        // buffers.
        if (!m_srcGray && m_srcCurve == Curve::Linear) {
            if (premultiplied)
                unpremultiplyAndMultiplyRows(in, out, count, m_matrix);
            else
                multiplyRows(in, out, count, m_matrix);
            return;
        }
        // Passes false for clamp and for encode, so the row stops after the matrix. The
        // destination gamma is then not used.
        m_rows(in, out, count, m_matrix, m_srcGray, m_srcGamma, m_dstGamma, false, premultiplied, false);
    }

    void convertRGBA(const float* in, float* out, std::size_t count, bool premultiplied) const override
    {
        // A plain copy is right only if nothing has to be clamped and no alpha is involved; an
        // identity into a non-extended space still limits its values to 0…1.
        if (m_identity && !premultiplied && !m_clamp) {
            if (in != out)
                std::memmove(out, in, count * 4 * sizeof(float));
            return;
        }
        m_rows(in, out, count, m_matrix, m_srcGray, m_srcGamma, m_dstGamma, m_clamp, premultiplied, true);
    }

    /// The matrix alone when the source is linear RGB.
    bool linearMatrix(float out[9]) const
    {
        // Grey has to be spread from its first channel and other curves have to be decoded first,
        // so in those cases the matrix alone would give a wrong result.
        if (m_srcGray || m_srcCurve != Curve::Linear)
            return false;
        std::memcpy(out, m_matrix, sizeof m_matrix);
        return true;
    }

    cgcolor::Curve destinationCurve() const { return m_dstCurve; }
    float destinationGamma() const { return m_dstGamma; }
    bool clamps() const { return m_clamp; }

    // Gives the parts to callers that run the arithmetic themselves. Grey on either side is
    // refused before anything is written.
    bool stages(cgcolor::ConverterStages* out) const
    {
        if (m_srcGray || m_dstGray)
            return false;
        out->sourceCurve = m_srcCurve;
        out->destinationCurve = m_dstCurve;
        out->sourceGamma = m_srcGamma;
        out->destinationGamma = m_dstGamma;
        std::memcpy(out->matrix, m_matrix, sizeof m_matrix);
        out->clamps = m_clamp;
        return true;
    }

private:
    // Row-major, from linear source RGB to linear destination RGB, with the white adaptation
    // included.
    float m_matrix[9];
    // The convertRows instance for this pair of curves, chosen once in the constructor.
    RowConverter m_rows;
    cgcolor::Curve m_srcCurve, m_dstCurve;
    float m_srcGamma, m_dstGamma;
    bool m_srcGray, m_dstGray, m_clamp, m_identity;
};

// Converts through an lcms2 transform, for pairs with an ICC profile and for intents that
// ExactConverter does not take. It owns the transform and deletes it.
class LcmsConverter final : public CGColorConverter {
public:
    LcmsConverter(CGColorSpaceRef src, CGColorSpaceRef dst, cmsHTRANSFORM transform)
        : CGColorConverter(src, dst)
        , m_transform(transform)
    {
        // Either 1 or 3, because CGColorConverterCreate lets only grey and RGB through; the
        // buffers in convertRGBA are sized for that.
        m_srcComponents = src->d().components;
        m_dstComponents = dst->d().components;
        m_clamp = !dst->d().extended;
    }
    ~LcmsConverter() override { cmsDeleteTransform(m_transform); }

    bool isIdentity() const override { return false; }
    // Tells CGColorConvertBitmap that there is no separate linear stage, so it calls convertRGBA
    // on straight pixels instead.
    bool isExact() const override { return false; }

    void convertRGBA(const float* in, float* out, std::size_t count, bool premultiplied) const override
    {
        // At three floats a pixel, the two buffers and the alpha row take 14336 bytes of stack.
        constexpr std::size_t kChunk = 512;
        float srcBuf[kChunk * 3];
        float dstBuf[kChunk * 3];
        float alpha[kChunk];
        for (std::size_t start = 0; start < count; start += kChunk) {
            const std::size_t n = std::min(kChunk, count - start);
            const float* s = in + 4 * start;
            for (std::size_t i = 0; i < n; ++i) {
                const float a = s[4 * i + 3];
                const float inv = premultiplied ? (a > 0 ? 1.0f / a : 0.0f) : 1.0f;
                // Kept aside because lcms2 sees only colour here, and because `out` may overwrite
                // the source's alpha when both are the same row.
                alpha[i] = a;
                // Packs the colours tightly, as the transform's format expects: one float a pixel
                // for grey, three for RGB.
                for (std::size_t c = 0; c < m_srcComponents; ++c)
                    srcBuf[i * m_srcComponents + c] = s[4 * i + c] * inv;
            }
            cmsDoTransform(m_transform, srcBuf, dstBuf, cmsUInt32Number(n));
            float* d = out + 4 * start;
            for (std::size_t i = 0; i < n; ++i) {
                const float a = alpha[i];
                for (int c = 0; c < 3; ++c) {
                    // A grey result is repeated in red, green and blue, the same form that
                    // ExactConverter gives.
                    float v = dstBuf[i * m_dstComponents + (m_dstComponents == 1 ? 0 : c)];
                    if (m_clamp)
                        v = std::clamp(v, 0.0f, 1.0f);
                    // Multiplies by alpha after clamping, so a premultiplied colour does not
                    // exceed its alpha when the destination clamps.
                    d[4 * i + c] = premultiplied ? v * a : v;
                }
                d[4 * i + 3] = a;
            }
        }
    }

private:
    cmsHTRANSFORM m_transform;
    std::size_t m_srcComponents;
    std::size_t m_dstComponents;
    bool m_clamp;
};

// Unlisted intents, the default one among them, become relative colorimetric, as in the exact
// converter.
cmsUInt32Number intentFor(CGColorRenderingIntent intent)
{
    switch (intent) {
    case kCGRenderingIntentAbsoluteColorimetric:
        return INTENT_ABSOLUTE_COLORIMETRIC;
    case kCGRenderingIntentPerceptual:
        return INTENT_PERCEPTUAL;
    case kCGRenderingIntentSaturation:
        return INTENT_SATURATION;
    default:
        return INTENT_RELATIVE_COLORIMETRIC;
    }
}

} // namespace

// Returns null and sets the error if a space is missing, is neither RGB nor grey, or cannot be
// linked by lcms2. Otherwise the converter holds what it needs and can be shared.
CGColorConverterRef CGColorConverterCreate(const CGColorSpaceRef& source, const CGColorSpaceRef& destination,
    CGColorRenderingIntent intent, NSError* error)
{
    if (!source || !destination) {
        setError(
            error, NSError::withDescription(kGraphicsErrorDomain, 1, QStringLiteral("missing colour space")));
        return nullptr;
    }
    // The pixels carry three colours and alpha, so CMYK does not fit, and Lab and XYZ are not
    // accepted as pixel spaces.
    const auto isPixelSpace = [](const CGColorSpaceRef& s) {
        return s->d().model == kCGColorSpaceModelRGB || s->d().model == kCGColorSpaceModelMonochrome;
    };
    if (!isPixelSpace(source) || !isPixelSpace(destination)) {
        setError(error,
            NSError::withDescription(
                kGraphicsErrorDomain, 2, QStringLiteral("only RGB and grey spaces convert RGBA pixels")));
        return nullptr;
    }
    const auto exact = [](const CGColorSpaceRef& s) { return s->d().kind != Private::Kind::ICC; };
    // Spaces defined by a matrix and a curve have no separate perceptual rendering, so these three
    // intents come to the same thing. Saturation and absolute colorimetric go to lcms2 even for
    // named spaces.
    if (exact(source) && exact(destination)
        && (intent == kCGRenderingIntentDefault || intent == kCGRenderingIntentRelativeColorimetric
            || intent == kCGRenderingIntentPerceptual))
        return std::make_shared<const ExactConverter>(source, destination);

    // Named spaces have profile bytes as well, which lets a named space and an ICC one be linked.
    cmsHPROFILE in
        = cmsOpenProfileFromMem(source->d().icc.constData(), cmsUInt32Number(source->d().icc.size()));
    cmsHPROFILE out = cmsOpenProfileFromMem(
        destination->d().icc.constData(), cmsUInt32Number(destination->d().icc.size()));
    cmsHTRANSFORM transform = nullptr;
    if (in && out) {
        // Must agree with how LcmsConverter packs its buffers: alpha is never part of the
        // transform.
        const cmsUInt32Number inFormat = source->d().components == 1 ? TYPE_GRAY_FLT : TYPE_RGB_FLT;
        const cmsUInt32Number outFormat = destination->d().components == 1 ? TYPE_GRAY_FLT : TYPE_RGB_FLT;
        // No cache: one transform is shared by many threads.
        transform = cmsCreateTransform(in, inFormat, out, outFormat, intentFor(intent), cmsFLAGS_NOCACHE);
    }
    // Closed one by one because either may have failed to open; the transform does not need them
    // any more.
    if (in)
        cmsCloseProfile(in);
    if (out)
        cmsCloseProfile(out);
    if (!transform) {
        setError(error,
            NSError::withDescription(
                kGraphicsErrorDomain, 3, QStringLiteral("cannot link the two colour profiles")));
        return nullptr;
    }
    // From here on the converter owns the transform and frees it in its destructor.
    return std::make_shared<const LcmsConverter>(source, destination, transform);
}

namespace cgcolor::srgbtable {

// Samples the sRGB decoding curve at even steps from 0. The array is static, so the returned
// pointer stays valid; the last entry lies one step above 1.
const float* makeDecodeTable()
{
    static float table[kDecodeSteps + 2];
    for (int i = 0; i <= kDecodeSteps + 1; ++i) {
        const double a = double(i) / kDecodeSteps;
        table[i] = float(a <= 0.04045 ? a / 12.92 : std::pow((a + 0.055) / 1.055, 2.4));
    }
    return table;
}

// Samples the encoding curve evenly within each octave from 2^-9 up, which puts more entries where
// the curve is steep.
const float* makeEncodeTable()
{
    constexpr int steps = 1 << kEncodeStepBits;
    static float table[kEncodeOctaves * steps + 1];
    for (int i = 0; i <= kEncodeOctaves * steps; ++i) {
        const int octave = i / steps, step = i % steps;
        // The first entry of octave 9 stands for 1.0. The very last index starts a further octave
        // with step 0 and so closes the range.
        const double a = std::ldexp(1.0 + double(step) / steps, octave - 9);
        table[i] = float(a <= 0.0031308 ? a * 12.92 : 1.055 * std::pow(a, 1.0 / 2.4) - 0.055);
    }
    return table;
}

} // namespace cgcolor::srgbtable

namespace cgcolor {

// Runs only the source curve and the matrix, and reports the destination curve for the caller to
// apply. For a converter based on lcms2 it returns false and leaves the outputs untouched.
bool converterLinearStage(const CGColorConverter& converter, const float* in, float* out, std::size_t count,
    bool premultiplied, Curve* curve, float* gamma, bool* clamps)
{
    const auto* exact = dynamic_cast<const ExactConverter*>(&converter);
    if (!exact)
        return false;
    // The result is straight and unclamped, and `in` may be the same row as `out`.
    exact->toLinear(in, out, count, premultiplied);
    *curve = exact->destinationCurve();
    *gamma = exact->destinationGamma();
    *clamps = exact->clamps();
    return true;
}

// True only for an exact converter with a linear RGB source, where the matrix is the whole linear
// stage.
bool converterLinearMatrix(const CGColorConverter& converter, float matrix[9])
{
    const auto* exact = dynamic_cast<const ExactConverter*>(&converter);
    return exact && exact->linearMatrix(matrix);
}

// False for lcms2 converters and whenever one side is grey; the stages are written only on
// success.
bool converterStages(const CGColorConverter& converter, ConverterStages* stages)
{
    const auto* exact = dynamic_cast<const ExactConverter*>(&converter);
    return exact && exact->stages(stages);
}

} // namespace cgcolor
