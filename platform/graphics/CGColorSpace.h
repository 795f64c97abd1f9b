#pragma once

#include "platform/foundation/NSError.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>

/// Colour spaces: the platform's named spaces, built exactly from their published
/// primaries, white points and transfer curves, and spaces defined by ICC data (lcms2).
/// Objects are immutable and may be shared between threads.
class CGColorSpace;
using CGColorSpaceRef = std::shared_ptr<const CGColorSpace>;
Q_DECLARE_METATYPE(CGColorSpaceRef)

enum CGColorSpaceModel : int {
    kCGColorSpaceModelUnknown = -1,
    kCGColorSpaceModelMonochrome = 0,
    kCGColorSpaceModelRGB = 1,
    kCGColorSpaceModelCMYK = 2,
    kCGColorSpaceModelLab = 3,
    kCGColorSpaceModelDeviceN = 4,
    kCGColorSpaceModelIndexed = 5,
    kCGColorSpaceModelPattern = 6,
    kCGColorSpaceModelXYZ = 7,
};

enum CGColorRenderingIntent : int {
    kCGRenderingIntentDefault = 0,
    kCGRenderingIntentAbsoluteColorimetric,
    kCGRenderingIntentRelativeColorimetric,
    kCGRenderingIntentPerceptual,
    kCGRenderingIntentSaturation,
};

/// The platform's colour space names (their string values are the constants' names).
inline const QString kCGColorSpaceSRGB = QStringLiteral("kCGColorSpaceSRGB");
inline const QString kCGColorSpaceExtendedSRGB = QStringLiteral("kCGColorSpaceExtendedSRGB");
inline const QString kCGColorSpaceLinearSRGB = QStringLiteral("kCGColorSpaceLinearSRGB");
inline const QString kCGColorSpaceExtendedLinearSRGB = QStringLiteral("kCGColorSpaceExtendedLinearSRGB");
inline const QString kCGColorSpaceDisplayP3 = QStringLiteral("kCGColorSpaceDisplayP3");
inline const QString kCGColorSpaceExtendedDisplayP3 = QStringLiteral("kCGColorSpaceExtendedDisplayP3");
inline const QString kCGColorSpaceLinearDisplayP3 = QStringLiteral("kCGColorSpaceLinearDisplayP3");
inline const QString kCGColorSpaceExtendedLinearDisplayP3
    = QStringLiteral("kCGColorSpaceExtendedLinearDisplayP3");
inline const QString kCGColorSpaceAdobeRGB1998 = QStringLiteral("kCGColorSpaceAdobeRGB1998");
/// ProPhoto RGB: ROMM primaries, D50, gamma 1.8.
inline const QString kCGColorSpaceROMMRGB = QStringLiteral("kCGColorSpaceROMMRGB");
inline const QString kCGColorSpaceGenericRGBLinear = QStringLiteral("kCGColorSpaceGenericRGBLinear");
inline const QString kCGColorSpaceITUR_709 = QStringLiteral("kCGColorSpaceITUR_709");
inline const QString kCGColorSpaceITUR_2020 = QStringLiteral("kCGColorSpaceITUR_2020");
inline const QString kCGColorSpaceGenericGrayGamma2_2 = QStringLiteral("kCGColorSpaceGenericGrayGamma2_2");
inline const QString kCGColorSpaceLinearGray = QStringLiteral("kCGColorSpaceLinearGray");
inline const QString kCGColorSpaceExtendedGray = QStringLiteral("kCGColorSpaceExtendedGray");
inline const QString kCGColorSpaceExtendedLinearGray = QStringLiteral("kCGColorSpaceExtendedLinearGray");

/// A named space, or nullptr for an unknown name. Named spaces are created once and shared.
CGColorSpaceRef CGColorSpaceCreateWithName(const QString& name);
/// sRGB, as the platform's device RGB is on current systems.
CGColorSpaceRef CGColorSpaceCreateDeviceRGB();
CGColorSpaceRef CGColorSpaceCreateDeviceGray();
/// A space from an ICC profile (RGB, grey, CMYK or Lab), or nullptr for data lcms2 cannot
/// read. Data equal to a named space's own profile gives that named space.
CGColorSpaceRef CGColorSpaceCreateWithICCData(const QByteArray& data);
/// The extended-range and linear variants of a named RGB or grey space; nullptr when
/// there is none (ICC spaces have none).
CGColorSpaceRef CGColorSpaceCreateExtended(const CGColorSpaceRef& space);
CGColorSpaceRef CGColorSpaceCreateLinearized(const CGColorSpaceRef& space);

/// The name of a named space; an empty string for spaces made from ICC data.
QString CGColorSpaceCopyName(const CGColorSpaceRef& space);
/// The ICC profile: the data given for ICC spaces; for named spaces a profile built from
/// the space's primaries and curve (linear sRGB: the program's 480-byte profile).
QByteArray CGColorSpaceCopyICCData(const CGColorSpaceRef& space);
CGColorSpaceModel CGColorSpaceGetModel(const CGColorSpaceRef& space);
/// 3 for RGB and Lab, 1 for grey, 4 for CMYK; 0 for nullptr.
std::size_t CGColorSpaceGetNumberOfComponents(const CGColorSpaceRef& space);
/// True for the extended spaces, whose values may leave 0…1 (the curve is mirrored at 0).
bool CGColorSpaceUsesExtendedRange(const CGColorSpaceRef& space);
/// True when the transfer curve is the identity.
bool CGColorSpaceIsLinear(const CGColorSpaceRef& space);
/// Same name, or same ICC data for unnamed spaces.
bool CGColorSpaceEqualToColorSpace(const CGColorSpaceRef& a, const CGColorSpaceRef& b);

/// The 480-byte ICC profile of the renderer's working space, "sRGB Linear": version 2.1,
/// display class, RGB data, XYZ connection space, D50-adapted sRGB colourants and one
/// gamma-1.0 curve shared by the three channels.
QByteArray CGColorSpaceLinearSRGBProfileData();
/// A version 2 ICC profile for ProPhoto RGB (ROMM primaries, D50 white, gamma 1.8) with the
/// description "ProPhoto RGB", made with lcms2. The build writes it as the "ProPhoto.icc"
/// resource; code that cannot find the resource must not fall back to this silently.
QByteArray CGColorSpaceProPhotoProfileData();

/// CIE xy chromaticities of a matrix/curve RGB space (named RGB spaces only).
struct CGColorSpaceChromaticities {
    double redX = 0, redY = 0, greenX = 0, greenY = 0, blueX = 0, blueY = 0;
    double whiteX = 0, whiteY = 0;
};
/// False for spaces not defined by primaries (ICC, grey).
bool CGColorSpaceGetChromaticities(const CGColorSpaceRef& space, CGColorSpaceChromaticities* out);
/// Row-major 3×3 matrix from linear RGB to CIE XYZ relative to the space's own white
/// (Y of white = 1). False for spaces not defined by primaries.
bool CGColorSpaceGetRGBToXYZMatrix(const CGColorSpaceRef& space, double matrix[9]);

/// Converts colours between two spaces, in whole runs of pixels. Standard RGB and grey
/// spaces convert with exact matrix-and-curve code (Bradford adaptation when the white
/// points differ); anything else goes through an lcms2 float transform.
/// Thread-safe: one converter may run on many rows at once.
class CGColorConverter;
using CGColorConverterRef = std::shared_ptr<const CGColorConverter>;

/// nullptr with an error when either space is missing or lcms2 cannot link them.
CGColorConverterRef CGColorConverterCreate(const CGColorSpaceRef& source, const CGColorSpaceRef& destination,
    CGColorRenderingIntent intent = kCGRenderingIntentDefault, NSError* error = nullptr);

class CGColorConverter {
public:
    virtual ~CGColorConverter();

    /// Interleaved RGBA floats, `count` pixels; `in` and `out` may be the same buffer.
    /// Alpha passes through. With `premultiplied` the colour is divided by alpha before
    /// and multiplied after (alpha 0 gives 0). A grey space reads red and writes its value
    /// to red, green and blue. A non-extended destination clamps to 0…1; extended ones
    /// keep values outside that range, negative ones through the mirrored curve.
    virtual void convertRGBA(
        const float* in, float* out, std::size_t count, bool premultiplied = false) const = 0;
    /// True when source and destination are the same space.
    virtual bool isIdentity() const = 0;
    /// True when the exact matrix-and-curve path is used.
    virtual bool isExact() const = 0;

    const CGColorSpaceRef& source() const { return m_source; }
    const CGColorSpaceRef& destination() const { return m_destination; }

protected:
    CGColorConverter(CGColorSpaceRef source, CGColorSpaceRef destination)
        : m_source(std::move(source))
        , m_destination(std::move(destination))
    {
    }

private:
    CGColorSpaceRef m_source;
    CGColorSpaceRef m_destination;
};

/// A colour space object. Use the CGColorSpace… functions; the class is opaque.
class CGColorSpace {
public:
    struct Private;
    explicit CGColorSpace(std::unique_ptr<Private> d);
    ~CGColorSpace();
    const Private& d() const { return *m_d; }

private:
    std::unique_ptr<Private> m_d;
};
