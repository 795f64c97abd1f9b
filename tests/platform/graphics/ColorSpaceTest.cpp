/*
 * Checks the colour space and converter functions against independent references: published
 * matrices, curve formulas evaluated in double, and lcms2 reading ICC data. The helpers supply
 * expected sRGB curve values, sample pixels and big-endian readers; the tests then push pixels
 * through a converter, or call the cgcolor curve routines directly, and compare within a
 * tolerance. Pixels are interleaved RGBA floats, so component i belongs to pixel i / 4, and i % 4
 * == 3 is its alpha. No mutable state passes from one test to another, so their order does not
 * matter, but the profile tests read fixture and resource files from disk.
 */
#include "platform/graphics/CGColorSpace.h"
#include "platform/graphics/CGColorSpacePrivate.h"

#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Reference sRGB decoding in double, for example 0.5 to 0.2140. It holds for v >= 0 only: a
// negative v would fall into the linear branch, so -0.5 would give -0.0387 instead of -0.2140.
// Callers mirror the sign themselves.
double srgbDecode(double v)
{
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// Inverse of srgbDecode; the two breakpoints correspond, since 0.04045 / 12.92 = 0.0031308. Values
// above 1 stay on the power branch, so 2.0 gives about 1.3533, which the extended-range checks
// use. As with decoding, negative input has to be mirrored by the caller.
double srgbEncode(double v)
{
    return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

// Opaque pixels covering the RGB cube evenly, blue changing fastest. steps must be at least 2,
// because the spacing is 1 / (steps - 1). grid(9) gives 729 pixels, 1/8 apart, in 2916 floats.
std::vector<float> grid(int steps)
{
    std::vector<float> pixels;
    for (int r = 0; r < steps; ++r)
        for (int g = 0; g < steps; ++g)
            for (int b = 0; b < steps; ++b)
                pixels.insert(pixels.end(),
                    { float(r) / (steps - 1), float(g) / (steps - 1), float(b) / (steps - 1), 1.0f });
    return pixels;
}

// Converts a single pixel between two named spaces. A missing converter is recorded as a failure
// and the result stays all zero; EXPECT is used because gtest's ASSERT macros return void and
// cannot stand in a function that returns a value.
std::array<float, 4> convert(
    const QString& from, const QString& to, std::array<float, 4> px, bool premultiplied = false)
{
    const auto converter
        = CGColorConverterCreate(CGColorSpaceCreateWithName(from), CGColorSpaceCreateWithName(to));
    EXPECT_TRUE(converter);
    std::array<float, 4> out {};
    if (converter)
        converter->convertRGBA(px.data(), out.data(), 1, premultiplied);
    return out;
}

// The matrix is row by row: X, Y, Z down, and R, G, B across. white is the XYZ of the space's
// white point.
struct PublishedMatrix {
    QString name;
    double m[9];
    double white[3];
};

// RGB-to-XYZ matrices as published with each standard (IEC 61966-2-1, SMPTE EG 432-1 for
// Display P3, Adobe RGB (1998) Color Image Encoding, ROMM RGB in ISO 22028-2). The ROMM
// table uses the ICC's D50 (Z 0.8249) rather than the one from its xy (0.8251).
TEST(CGColorSpace, PrimariesAndWhitePointsMatchPublishedValues)
{
    const PublishedMatrix table[] = {
        { kCGColorSpaceSRGB, { 0.4124, 0.3576, 0.1805, 0.2126, 0.7152, 0.0722, 0.0193, 0.1192, 0.9505 },
            { 0.9505, 1.0, 1.0890 } },
        { kCGColorSpaceDisplayP3, { 0.4866, 0.2657, 0.1982, 0.2290, 0.6917, 0.0793, 0.0000, 0.0451, 1.0439 },
            { 0.9505, 1.0, 1.0890 } },
        { kCGColorSpaceAdobeRGB1998,
            { 0.57667, 0.18556, 0.18823, 0.29734, 0.62736, 0.07529, 0.02703, 0.07069, 0.99134 },
            { 0.9505, 1.0, 1.0890 } },
        { kCGColorSpaceROMMRGB, { 0.7977, 0.1352, 0.0313, 0.2880, 0.7119, 0.0001, 0.0000, 0.0000, 0.8249 },
            { 0.9642, 1.0, 0.8249 } },
    };
    for (const PublishedMatrix& row : table) {
        SCOPED_TRACE(qPrintable(row.name));
        double m[9];
        // This has to stop the test on failure, since m is uninitialised until the call fills it.
        ASSERT_TRUE(CGColorSpaceGetRGBToXYZMatrix(CGColorSpaceCreateWithName(row.name), m));
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(m[i], row.m[i], 2.5e-4) << "element " << i;
        // Full red, green and blue together make white, so each row must sum to the white point:
        // for sRGB X, 0.4124 + 0.3576 + 0.1805 = 0.9505. This is stricter than the element check,
        // where three small errors of the same sign could each pass and still shift the white.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(m[i * 3] + m[i * 3 + 1] + m[i * 3 + 2], row.white[i], 2.5e-4);
    }
}

TEST(CGColorSpace, NamesModelsAndProfilesRoundTrip)
{
    const QString rgbNames[] = { kCGColorSpaceSRGB, kCGColorSpaceDisplayP3, kCGColorSpaceAdobeRGB1998,
        kCGColorSpaceROMMRGB, kCGColorSpaceLinearSRGB, kCGColorSpaceITUR_2020 };
    for (const QString& name : rgbNames) {
        SCOPED_TRACE(qPrintable(name));
        const CGColorSpaceRef space = CGColorSpaceCreateWithName(name);
        ASSERT_TRUE(space);
        EXPECT_EQ(CGColorSpaceCopyName(space), name);
        EXPECT_EQ(CGColorSpaceGetModel(space), kCGColorSpaceModelRGB);
        EXPECT_EQ(CGColorSpaceGetNumberOfComponents(space), 3u);
        const QByteArray icc = CGColorSpaceCopyICCData(space);
        cmsHPROFILE profile = cmsOpenProfileFromMem(icc.constData(), cmsUInt32Number(icc.size()));
        ASSERT_TRUE(profile);
        cmsCloseProfile(profile);
        // A named space's own ICC bytes must be recognised and lead back to that space, not to a
        // separate one built from the data. Later tests that want the lcms2 path therefore need
        // bytes that are not recognised.
        EXPECT_EQ(CGColorSpaceCreateWithICCData(icc), space);
    }
    const CGColorSpaceRef gray = CGColorSpaceCreateWithName(kCGColorSpaceGenericGrayGamma2_2);
    EXPECT_EQ(CGColorSpaceGetModel(gray), kCGColorSpaceModelMonochrome);
    EXPECT_EQ(CGColorSpaceGetNumberOfComponents(gray), 1u);

    EXPECT_TRUE(CGColorSpaceUsesExtendedRange(CGColorSpaceCreateWithName(kCGColorSpaceExtendedLinearSRGB)));
    EXPECT_FALSE(CGColorSpaceUsesExtendedRange(CGColorSpaceCreateWithName(kCGColorSpaceSRGB)));
    // Extending and linearising are independent steps: linearising extended sRGB has to keep the
    // extended range and end at extended linear sRGB.
    EXPECT_EQ(CGColorSpaceCopyName(CGColorSpaceCreateExtended(CGColorSpaceCreateWithName(kCGColorSpaceSRGB))),
        kCGColorSpaceExtendedSRGB);
    EXPECT_EQ(CGColorSpaceCopyName(
                  CGColorSpaceCreateLinearized(CGColorSpaceCreateWithName(kCGColorSpaceExtendedSRGB))),
        kCGColorSpaceExtendedLinearSRGB);

    // Bad input yields a null result: an unknown name, empty data, bytes that are no profile, and
    // a null source space. The 600 bytes are longer than the 128-byte ICC header, so length alone
    // does not give them away.
    EXPECT_FALSE(CGColorSpaceCreateWithName(QStringLiteral("kCGColorSpaceNoSuch")));
    EXPECT_FALSE(CGColorSpaceCreateWithICCData(QByteArray()));
    EXPECT_FALSE(CGColorSpaceCreateWithICCData(QByteArray(600, 'x')));
    EXPECT_FALSE(CGColorConverterCreate(nullptr, CGColorSpaceCreateDeviceRGB()));
}

TEST(CGColorSpace, ConvertsKnownColours)
{
    // sRGB red in Display P3, the commonly quoted (0.9175, 0.2003, 0.1386).
    const auto red = convert(kCGColorSpaceSRGB, kCGColorSpaceDisplayP3, { 1, 0, 0, 1 });
    EXPECT_NEAR(red[0], 0.9175, 1e-3);
    EXPECT_NEAR(red[1], 0.2003, 1e-3);
    EXPECT_NEAR(red[2], 0.1386, 1e-3);

    // Same primaries: only the curve changes; alpha passes.
    const auto mid = convert(kCGColorSpaceSRGB, kCGColorSpaceLinearSRGB, { 0.5f, 0.25f, 1.0f, 0.3f });
    EXPECT_NEAR(mid[0], srgbDecode(0.5), 1e-5);
    EXPECT_NEAR(mid[1], srgbDecode(0.25), 1e-5);
    EXPECT_NEAR(mid[2], 1.0, 1e-5);
    EXPECT_FLOAT_EQ(mid[3], 0.3f);

    // Extended sRGB keeps values outside 0…1, negative ones through the mirrored curve;
    // a non-extended destination clamps.
    const auto ext
        = convert(kCGColorSpaceExtendedLinearSRGB, kCGColorSpaceExtendedSRGB, { 2.0f, -0.2140f, 0.5f, 1 });
    // The expected values are about 1.3533 for 2.0, and -0.5 for -0.2140, because 0.2140 is the
    // linear value of 0.5 and the sign is carried over.
    EXPECT_NEAR(ext[0], srgbEncode(2.0), 1e-4);
    EXPECT_NEAR(ext[1], -0.5, 1e-3);
    const auto clamped
        = convert(kCGColorSpaceExtendedLinearSRGB, kCGColorSpaceSRGB, { 2.0f, -0.2f, 0.5f, 1 });
    EXPECT_FLOAT_EQ(clamped[0], 1.0f);
    EXPECT_FLOAT_EQ(clamped[1], 0.0f);

    // Premultiplied pixels convert their colour, not their product.
    const auto pre = convert(kCGColorSpaceSRGB, kCGColorSpaceLinearSRGB, { 0.25f, 0.25f, 0.0f, 0.5f }, true);
    // 0.25 at alpha 0.5 is really the colour 0.5, which decodes to 0.2140 and is multiplied back
    // to 0.1070. Decoding the stored product 0.25 directly would give 0.0509.
    EXPECT_NEAR(pre[0], srgbDecode(0.5) * 0.5, 1e-5);
    // With alpha 0 there is no colour to recover, as dividing by it is impossible; the result must
    // be exactly 0 rather than NaN or infinity.
    const auto zeroAlpha
        = convert(kCGColorSpaceSRGB, kCGColorSpaceDisplayP3, { 0.3f, 0.3f, 0.3f, 0.0f }, true);
    EXPECT_EQ(zeroAlpha[0], 0.0f);

    // Grey is neutral everywhere: gamma 2.2 grey 0.5 in sRGB.
    const auto grey = convert(kCGColorSpaceGenericGrayGamma2_2, kCGColorSpaceSRGB, { 0.5f, 0, 0, 1 });
    // 0.5 to the power 2.2 is 0.2176 in linear light, which sRGB encodes as about 0.5039. The
    // zeros passed as green and blue must not matter: a grey source is read from its first
    // component, and all three outputs are equal.
    const double expected = srgbEncode(std::pow(0.5, 2.2));
    EXPECT_NEAR(grey[0], expected, 1e-4);
    EXPECT_NEAR(grey[1], expected, 1e-4);
    EXPECT_NEAR(grey[2], expected, 1e-4);
    // D50 ProPhoto white stays white after Bradford adaptation to D65.
    const auto white = convert(kCGColorSpaceROMMRGB, kCGColorSpaceSRGB, { 1, 1, 1, 1 });
    EXPECT_NEAR(white[0], 1.0, 1e-4);
    EXPECT_NEAR(white[1], 1.0, 1e-4);
    EXPECT_NEAR(white[2], 1.0, 1e-4);
}

TEST(CGColorSpace, SRGBToDisplayP3AndBackWithinOneThousandth)
{
    std::vector<float> pixels = grid(17);
    const std::vector<float> original = pixels;
    const auto srgb = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
    const auto p3 = CGColorSpaceCreateWithName(kCGColorSpaceDisplayP3);
    // Both legs run in place, so this also covers source and destination being the same buffer.
    // The round trip must start from sRGB: its gamut lies inside Display P3, so nothing is clamped
    // away on the first leg, while P3 colours outside sRGB could not come back.
    CGColorConverterCreate(srgb, p3)->convertRGBA(pixels.data(), pixels.data(), pixels.size() / 4);
    CGColorConverterCreate(p3, srgb)->convertRGBA(pixels.data(), pixels.data(), pixels.size() / 4);
    double worst = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i)
        worst = std::max(worst, double(std::fabs(pixels[i] - original[i])));
    EXPECT_LT(worst, 1e-3);
}

// A file that cannot be opened and an empty file both give an empty array, so callers assert on
// isEmpty() before using the bytes.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct FixtureSpace {
    const char* file;
    QString name;
};

// Reference profiles from another toolkit, linked by lcms2, against our own conversions.
TEST(CGColorSpace, AgreesWithLcmsTransformsOfReferenceProfiles)
{
    LUMORA_REQUIRE_FIXTURE(dir, "icc/sRGB.icm");
    const FixtureSpace spaces[] = { { "icc/sRGB.icm", kCGColorSpaceSRGB },
        { "icc/DisplayP3.icm", kCGColorSpaceDisplayP3 }, { "icc/ClayRGB1998.icm", kCGColorSpaceAdobeRGB1998 },
        { "icc/ProPhoto.icm", kCGColorSpaceROMMRGB } };
    const std::vector<float> input = grid(9);
    const std::size_t count = input.size() / 4;
    for (const FixtureSpace& from : spaces) {
        for (const FixtureSpace& to : spaces) {
            // Skipping equal spaces leaves 12 of the 16 ordered pairs, so each pair is tested in
            // both directions.
            if (from.name == to.name)
                continue;
            SCOPED_TRACE(std::string(from.file) + " -> " + to.file);
            const QByteArray a = readFile(lumora::test::fixturePath(QString::fromLatin1(from.file)));
            const QByteArray b = readFile(lumora::test::fixturePath(QString::fromLatin1(to.file)));
            ASSERT_FALSE(a.isEmpty());
            ASSERT_FALSE(b.isEmpty());
            cmsHPROFILE pa = cmsOpenProfileFromMem(a.constData(), cmsUInt32Number(a.size()));
            cmsHPROFILE pb = cmsOpenProfileFromMem(b.constData(), cmsUInt32Number(b.size()));
            ASSERT_TRUE(pa && pb);
            // lcms2 leaves the extra channel alone unless told to copy it. Without
            // cmsFLAGS_COPY_ALPHA the reference alpha would stay 0 against our 1, and the loop
            // below, which compares alpha too, would fail.
            cmsHTRANSFORM t = cmsCreateTransform(
                pa, TYPE_RGBA_FLT, pb, TYPE_RGBA_FLT, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_COPY_ALPHA);
            ASSERT_TRUE(t);
            std::vector<float> reference(input.size());
            cmsDoTransform(t, input.data(), reference.data(), cmsUInt32Number(count));
            cmsDeleteTransform(t);
            cmsCloseProfile(pa);
            cmsCloseProfile(pb);

            // Exact named-space code, and the lcms2 path of spaces made from the same data.
            std::vector<float> exact(input.size()), viaIcc(input.size());
            CGColorConverterCreate(CGColorSpaceCreateWithName(from.name), CGColorSpaceCreateWithName(to.name))
                ->convertRGBA(input.data(), exact.data(), count);
            const auto iccConverter
                = CGColorConverterCreate(CGColorSpaceCreateWithICCData(a), CGColorSpaceCreateWithICCData(b));
            ASSERT_TRUE(iccConverter);
            // Guards the meaning of the third result: if the fixture data were taken for a named
            // space, this converter would run the exact code and viaIcc would only repeat the
            // comparison above.
            EXPECT_FALSE(iccConverter->isExact());
            iccConverter->convertRGBA(input.data(), viaIcc.data(), count);
            // Near black a pure-gamma curve (Adobe RGB, ProPhoto) is infinitely steep, so the
            // reference profiles' 16-bit colourants show up as up to 0.007 there, and the
            // reference ProPhoto follows the ROMM standard's linear toe below 1/32 where ours is
            // the plain gamma 1.8: those dark components are compared in linear light instead.
            const double gamma = to.name == kCGColorSpaceAdobeRGB1998 ? 563.0 / 256
                : to.name == kCGColorSpaceROMMRGB                     ? 1.8
                                                                      : 0;
            // These limits are encoded values; 1/32 in ProPhoto is 2^-9, about 0.002, in linear
            // light. For an Adobe RGB component of 0 against a reference of 0.007, the encoded gap
            // would break the 1/500 limit, but in linear light it is only about 0.00002, far below
            // 5e-4. A gamma of 0 marks the sRGB-curve destinations, which need no such treatment
            // because their curve is linear near black.
            const float darkLimit = to.name == kCGColorSpaceROMMRGB ? 1.0f / 32 : 1.0f / 64;
            double worstExact = 0, worstIcc = 0, worstDark = 0;
            for (std::size_t i = 0; i < input.size(); ++i) {
                // A floating-point lcms2 transform can return values outside 0…1 for colours
                // beyond the destination's gamut, while these non-extended destinations clamp, so
                // the reference is clamped before comparing.
                const float ref = std::clamp(reference[i], 0.0f, 1.0f);
                // The ICC path gets no exception near black: it reads the same profiles as the
                // reference, so it shares their rounding and toe.
                worstIcc = std::max(worstIcc, double(std::fabs(viaIcc[i] - ref)));
                // Both values must be dark before the linear comparison applies. If one of them is
                // above the limit, the pair falls to the stricter encoded comparison, so a dark
                // result cannot hide a bright reference. Alpha has no curve and is left out.
                if (gamma > 0 && (i % 4) != 3 && std::max(ref, exact[i]) < darkLimit)
                    worstDark = std::max(worstDark,
                        std::fabs(std::pow(double(exact[i]), gamma) - std::pow(double(ref), gamma)));
                else
                    worstExact = std::max(worstExact, double(std::fabs(exact[i] - ref)));
            }
            EXPECT_LT(worstExact, 1.0 / 500);
            EXPECT_LT(worstDark, 5e-4);
            EXPECT_LT(worstIcc, 1.0 / 500);
        }
    }
}

// ICC numbers are big-endian: the bytes 00 00 01 E0 read as 480. Each byte goes through quint8
// first, because a signed char of 0x80 or more would otherwise extend its sign over the higher
// bits. The caller must keep offset + 3 inside the array.
quint32 be32(const QByteArray& d, int offset)
{
    return (quint32(quint8(d[offset])) << 24) | (quint32(quint8(d[offset + 1])) << 16)
        | (quint32(quint8(d[offset + 2])) << 8) | quint32(quint8(d[offset + 3]));
}

// Reads the signed ICC fixed-point format with 16 fraction bits: 0x00010000 is 1.0 and 0xFFFF8000
// is -0.5. The cast to qint32 is what makes the negative values come out right.
double s15(const QByteArray& d, int offset)
{
    return double(qint32(be32(d, offset))) / 65536.0;
}

TEST(CGColorSpace, LinearSRGBProfileIsTheProgramsOwn480Bytes)
{
    const QByteArray d = CGColorSpaceLinearSRGBProfileData();
    // Stops here on a wrong size, because the header reads below use fixed offsets without
    // checking bounds.
    ASSERT_EQ(d.size(), 480);
    EXPECT_EQ(be32(d, 0), 480u);
    EXPECT_EQ(be32(d, 8), 0x02100000u);
    EXPECT_EQ(d.mid(12, 4), "mntr");
    EXPECT_EQ(d.mid(16, 4), "RGB ");
    EXPECT_EQ(d.mid(20, 4), "XYZ ");
    EXPECT_EQ(d.mid(36, 4), "acsp");

    // Tag table: every tag inside the profile; the three curves share one element.
    const quint32 tags = be32(d, 128);
    QHash<QByteArray, QPair<quint32, quint32>> table;
    for (quint32 i = 0; i < tags; ++i) {
        // The tag count sits at 128 and the 12-byte entries follow from 132, each with signature,
        // offset and size. Entry 2 therefore starts at 132 + 2 * 12 = 156.
        const int e = 132 + int(i) * 12;
        table.insert(d.mid(e, 4), { be32(d, e + 4), be32(d, e + 8) });
        EXPECT_LE(be32(d, e + 4) + be32(d, e + 8), 480u);
    }
    for (const char* sig : { "desc", "wtpt", "rXYZ", "gXYZ", "bXYZ", "rTRC", "gTRC", "bTRC" })
        EXPECT_TRUE(table.contains(sig)) << sig;
    EXPECT_EQ(table.value("rTRC"), table.value("gTRC"));
    EXPECT_EQ(table.value("rTRC"), table.value("bTRC"));
    // The white tag is D65, but the colourants are adapted to D50, as their sums show: X is
    // 0.43607 + 0.38515 + 0.14307 = 0.9643 and Z is 0.8251. They therefore differ from the D65
    // sRGB matrix in the first test.
    const struct {
        const char* sig;
        double x, y, z;
    } xyz[] = { { "wtpt", 0.95045, 1.0, 1.08905 }, { "rXYZ", 0.43607, 0.22249, 0.01392 },
        { "gXYZ", 0.38515, 0.71687, 0.09708 }, { "bXYZ", 0.14307, 0.06061, 0.71410 } };
    for (const auto& tag : xyz) {
        const int at = int(table.value(tag.sig).first);
        EXPECT_EQ(d.mid(at, 4), "XYZ ");
        // An element opens with a 4-byte type and 4 reserved bytes, so X, Y and Z start 8 bytes in
        // and are 4 bytes apart.
        EXPECT_NEAR(s15(d, at + 8), tag.x, 1e-4) << tag.sig;
        EXPECT_NEAR(s15(d, at + 12), tag.y, 1e-4) << tag.sig;
        EXPECT_NEAR(s15(d, at + 16), tag.z, 1e-4) << tag.sig;
    }
    const int curve = int(table.value("rTRC").first);
    EXPECT_EQ(d.mid(curve, 4), "curv");
    // A count of 1 means the curve is not a table but a single gamma, held in the next two bytes:
    // 1 + 0 / 256 = 1.0, that is, linear.
    EXPECT_EQ(be32(d, curve + 8), 1u);
    EXPECT_EQ(quint8(d[curve + 12]), 1); // u8Fixed8 1.0
    EXPECT_EQ(quint8(d[curve + 13]), 0);

    cmsHPROFILE profile = cmsOpenProfileFromMem(d.constData(), cmsUInt32Number(d.size()));
    ASSERT_TRUE(profile);
    EXPECT_NEAR(cmsGetProfileVersion(profile), 2.1, 1e-6);
    EXPECT_EQ(cmsGetDeviceClass(profile), cmsSigDisplayClass);
    char description[64] = {};
    cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", description, sizeof description);
    EXPECT_STREQ(description, "sRGB Linear");
    const auto* trc = static_cast<const cmsToneCurve*>(cmsReadTag(profile, cmsSigRedTRCTag));
    ASSERT_TRUE(trc);
    EXPECT_TRUE(cmsIsToneCurveLinear(trc));
    cmsCloseProfile(profile);

    // It is the working space's profile, and lcms2 through it agrees with the exact code.
    EXPECT_EQ(CGColorSpaceCopyICCData(CGColorSpaceCreateWithName(kCGColorSpaceExtendedLinearSRGB)), d);
    QByteArray copy = d;
    // The changed byte is in the header, where it has no influence on colour, but it stops the
    // bytes from matching the program's own profile. Otherwise the space would be recognised and
    // the exact code would be compared with itself.
    copy[40] = 1; // a different (unrecognised) profile with the same colourants
    const auto viaIcc
        = CGColorConverterCreate(CGColorSpaceCreateWithICCData(copy), CGColorSpaceCreateDeviceRGB());
    ASSERT_TRUE(viaIcc);
    float in[4] = { 0.2f, 0.5f, 0.8f, 1 }, out[4];
    viaIcc->convertRGBA(in, out, 1);
    // Only the curve acts here, as both sides have the sRGB primaries: 0.5 should come out near
    // 0.7354. The tolerance equals the 1/500 allowed to the ICC path in the fixture test.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(out[c], srgbEncode(in[c]), 2e-3);
}

TEST(CGColorSpace, GeneratedProPhotoProfileIsReadable)
{
    const QByteArray resource = readFile(lumora::test::resourcePath(QStringLiteral("ProPhoto.icc")));
    ASSERT_FALSE(resource.isEmpty()) << "the build generates resources/ProPhoto.icc";
    // The file on disk must match the bytes the code generates now, so a change to the generator
    // without a rebuilt resource fails here.
    EXPECT_EQ(resource, CGColorSpaceProPhotoProfileData());
    cmsHPROFILE profile = cmsOpenProfileFromMem(resource.constData(), cmsUInt32Number(resource.size()));
    ASSERT_TRUE(profile);
    char description[64] = {};
    cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", description, sizeof description);
    EXPECT_STREQ(description, "ProPhoto RGB");
    const auto* red = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, cmsSigRedColorantTag));
    ASSERT_TRUE(red);
    // These are the same figures as the red column of the ROMM matrix in the first test. ICC
    // colourants are relative to D50, which is already this space's white, so no adaptation
    // changes them.
    EXPECT_NEAR(red->X, 0.7977, 2e-4);
    EXPECT_NEAR(red->Y, 0.2880, 2e-4);
    const auto* trc = static_cast<const cmsToneCurve*>(cmsReadTag(profile, cmsSigGreenTRCTag));
    ASSERT_TRUE(trc);
    // The second argument is the deviation lcms2 accepts from a pure power curve; beyond it the
    // function returns -1, so this checks the curve's shape as well as its exponent.
    EXPECT_NEAR(cmsEstimateGamma(trc, 0.01), 1.8, 0.01);
    cmsCloseProfile(profile);

    const QString exiftool = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
    // Everything that needs only lcms2 has run by now, so a machine without exiftool loses just
    // this last cross-check.
    if (exiftool.isEmpty())
        GTEST_SKIP() << "exiftool not installed";
    QProcess process;
    process.start(exiftool,
        { QStringLiteral("-s3"), QStringLiteral("-ProfileDescription"),
            lumora::test::resourcePath(QStringLiteral("ProPhoto.icc")) });
    // False covers a process that failed to start as well as one still running after 30 seconds.
    // With -s3 the tool prints the bare value, so trimming the newline leaves just the
    // description.
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(QString::fromUtf8(process.readAllStandardOutput()).trimmed(), QStringLiteral("ProPhoto RGB"));
}

} // namespace

TEST(CGColorSpace, SRGBCurveTablesFollowTheFormulaAndKeepExtendedValues)
{
    double worstDecode = 0, worstEncode = 0;
    // 200001 samples in steps of 0.000005, both ends included, fine enough to land between the
    // entries of a lookup table and on both sides of each breakpoint.
    for (int i = 0; i <= 200000; ++i) {
        const double v = i / 200000.0;
        const double decoded = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        const double encoded = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
        worstDecode = std::max(worstDecode, std::abs(cgcolor::decode(cgcolor::Curve::SRGB, 0, float(v)) - decoded));
        worstEncode = std::max(worstEncode, std::abs(cgcolor::encode(cgcolor::Curve::SRGB, 0, float(v)) - encoded));
    }
    EXPECT_LT(worstDecode, 2e-6);
    EXPECT_LT(worstEncode, 2e-6);
    // Extended range and negatives keep the exact curve, mirrored.
    EXPECT_NEAR(cgcolor::decode(cgcolor::Curve::SRGB, 0, 1.5f), std::pow((1.5 + 0.055) / 1.055, 2.4), 1e-6);
    // Negative input is the positive result with its sign changed: -0.5 encodes to about -0.7354.
    EXPECT_NEAR(cgcolor::encode(cgcolor::Curve::SRGB, 0, -0.5f), -(1.055 * std::pow(0.5, 1 / 2.4) - 0.055), 1e-6);
    // Comparisons with NaN are false, so range checks can let it slip through to the wrong branch;
    // it has to come out as NaN, not as an ordinary colour.
    EXPECT_TRUE(std::isnan(cgcolor::encode(cgcolor::Curve::SRGB, 0, std::nanf(""))));
}

// The row curves against the formula in double over a dense sweep of 0…1 and the extended
// range, mirrored, with rows whose length leaves a short tail; specials raise the flag that
// sends them to the exact curve.
TEST(CGColorSpace, SRGBRowCurvesFollowTheFormula)
{
    std::vector<float> values;
    for (int i = 0; i <= 400000; ++i)
        values.push_back(float(i) / 400000.0f);
    // The exponent runs from -9 to 6 and the mantissa from 1 to 1.999, so the largest magnitude is
    // 1.999 * 64 = 127.94, just inside the limit of 128 at which the encoder raises its flag.
    for (int i = 0; i < 20000; ++i)
        values.push_back(-std::ldexp(1.0f + float(i % 1000) / 1000.0f, i % 16 - 9)); // octaves 2^-9…2^6, negative
    // Values at the edges: both sides of the curve breakpoints, the last floats before 1 and 128,
    // negative zero, and the smallest denormal and normal numbers.
    for (const float v : { 0.0031308f, 0.04045f, 0.04046f, 0.9999999f, 127.99999f, -0.0f,
             std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::min() })
        values.push_back(v);
    values.push_back(0.5f); // an odd count: a tail of fewer than eight
    // The total is 400001 + 20000 + 8 + 1 = 420010, which leaves 2 values after the last full
    // group of eight. If the sweeps above change so that nothing is left over, the tail would go
    // untested, and this stops the test.
    ASSERT_NE(values.size() % 8, 0u);

    std::vector<float> out(values.size());
    // The return value is the flag: false says that no value in the row needs the exact curve.
    EXPECT_FALSE(cgcolor::encodeSRGBValues(values.data(), out.data(), values.size()));
    double worst = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double v = values[i], a = std::fabs(v);
        const double want = std::copysign(srgbEncode(a), v);
        // The error is absolute up to 1 and relative above it. The largest inputs encode to about
        // 7.9, where neighbouring floats are already 4.8e-7 apart, so an absolute limit of 4e-7
        // would be finer than the type can express.
        worst = std::max(worst, std::fabs(out[i] - want) / std::max(1.0, std::fabs(want)));
        // Compares sign bits because -0.0 == 0.0, so the error measure above would not notice a
        // lost sign on zero.
        ASSERT_EQ(std::signbit(out[i]), std::signbit(values[i])) << values[i];
    }
    EXPECT_LT(worst, 4e-7);

    // Decoding's table-free range is 0…1.
    std::vector<float> unit;
    for (const float v : values)
        if (std::fabs(v) <= 1.0f)
            unit.push_back(v);
    out.resize(unit.size());
    EXPECT_FALSE(cgcolor::decodeSRGBValues(unit.data(), out.data(), unit.size()));
    worst = 0;
    for (std::size_t i = 0; i < unit.size(); ++i) {
        const double v = unit[i];
        worst = std::max(worst, std::fabs(out[i] - std::copysign(srgbDecode(std::fabs(v)), v)));
    }
    EXPECT_LT(worst, 4e-7);

    // Beyond the routines' range, in any position of a row: the flag.
    const float inf = std::numeric_limits<float>::infinity();
    // 128 is the first magnitude out of range for encoding; 127.99999 passed above without the
    // flag.
    for (const float special : { std::nanf(""), inf, -inf, 128.0f, 1e30f }) {
        // In a row of 11, positions 0 and 7 are the ends of the first group of eight and 10 is in
        // the tail of three, so the flag must be gathered from both parts.
        for (const std::size_t at : { std::size_t(0), std::size_t(7), std::size_t(10) }) {
            std::vector<float> row(11, 0.25f), result(11);
            row[at] = special;
            EXPECT_TRUE(cgcolor::encodeSRGBValues(row.data(), result.data(), row.size())) << special << " at " << at;
            EXPECT_TRUE(cgcolor::decodeSRGBValues(row.data(), result.data(), row.size())) << special << " at " << at;
        }
    }
    // Decoding has the narrower range: 1.0001 already raises the flag, although encoding accepts
    // it. The output is of no interest here.
    const float past[3] = { 0.5f, 1.0001f, -1.5f };
    float ignored[3];
    EXPECT_TRUE(cgcolor::decodeSRGBValues(past, ignored, 3));
}

// Whole rows (longer than the converter's internal chunks, converted in place) against the
// curve and matrix formulas in double: values outside 0…1, negatives, transparent and
// premultiplied pixels, NaN.
TEST(CGColorSpace, RowConversionMatchesTheFormulas)
{
    auto toXYZ = [](const QString& name) {
        std::array<double, 9> m {};
        EXPECT_TRUE(CGColorSpaceGetRGBToXYZMatrix(CGColorSpaceCreateWithName(name), m.data()));
        return m;
    };
    // Cofactors, transposed and divided by the determinant. There is no check for zero: the matrix
    // must be invertible, which holds for three independent primaries.
    auto inverse = [](const std::array<double, 9>& m) {
        const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6])
            + m[2] * (m[3] * m[7] - m[4] * m[6]);
        return std::array<double, 9> { (m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det,
            (m[1] * m[5] - m[2] * m[4]) / det, (m[5] * m[6] - m[3] * m[8]) / det, (m[0] * m[8] - m[2] * m[6]) / det,
            (m[2] * m[3] - m[0] * m[5]) / det, (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det,
            (m[0] * m[4] - m[1] * m[3]) / det };
    };
    // Extends a curve to negative values by f(-v) = -f(v), which srgbDecode and srgbEncode do not
    // do themselves.
    auto mirrored = [](double (*curve)(double), double v) { return v < 0 ? -curve(-v) : curve(v); };

    // Tells the reference calculation which steps a conversion should take: whether the source has
    // a curve to remove, whether the destination has one to apply, and whether it is a
    // non-extended space that clamps. A new case must set these flags to match its two names, and
    // both spaces must share one white point, since the calculation below does no adaptation.
    struct Case {
        QString from, to;
        bool decodeFrom, encodeTo, clamps, premultiplied;
    };
    const Case cases[] = {
        { kCGColorSpaceExtendedSRGB, kCGColorSpaceExtendedLinearSRGB, true, false, false, false },
        { kCGColorSpaceExtendedLinearSRGB, kCGColorSpaceExtendedDisplayP3, false, true, false, false },
        { kCGColorSpaceExtendedDisplayP3, kCGColorSpaceExtendedLinearSRGB, true, false, false, true },
        { kCGColorSpaceExtendedLinearSRGB, kCGColorSpaceSRGB, false, true, true, true },
        { kCGColorSpaceDisplayP3, kCGColorSpaceSRGB, true, true, true, false },
    };
    // Chosen around the curve breakpoints, around 1, and on both sides of 128, so that some chunks
    // mix ordinary values with ones the fast row curves flag.
    const float specials[] = { -0.5f, -0.001f, 0.0f, 0.002f, 0.0031308f, 0.04045f, 0.3f, 0.999f, 1.0f, 1.25f,
        3.0f, 127.9f, 128.0f, 300.0f };
    std::vector<float> input;
    // Every fifth pixel is transparent, and of the others every third is half transparent. Red
    // takes the special values for the first 14 pixels and then steps through 0…1 in a scattered
    // order, green sweeps -0.1…1.4, and blue cycles through halved specials, up to 150.
    for (int i = 0; i < 700; ++i) {
        const float a = i % 5 == 0 ? 0.0f : i % 3 == 0 ? 0.5f : 1.0f;
        const float r = i < 14 ? specials[i] : float((i * 37) % 1000) / 999.0f;
        input.insert(input.end(), { r, float(i % 100) / 99.0f * 1.5f - 0.1f, specials[i % 14] * 0.5f, a });
    }
    for (const Case& c : cases) {
        SCOPED_TRACE((c.from + " -> " + c.to).toStdString());
        const auto converter
            = CGColorConverterCreate(CGColorSpaceCreateWithName(c.from), CGColorSpaceCreateWithName(c.to));
        ASSERT_TRUE(converter && converter->isExact());
        std::vector<float> row = input;
        if (c.premultiplied)
            for (std::size_t i = 0; i < row.size(); i += 4)
                for (int k = 0; k < 3; ++k)
                    row[i + k] *= row[i + 3];
        // The next call overwrites row, so the unconverted pixels are kept for the out-of-place
        // runs and the alpha check.
        const std::vector<float> given = row;
        converter->convertRGBA(row.data(), row.data(), row.size() / 4, c.premultiplied);
        // Out of place, and rows of odd lengths (a lone last pixel in a chunk), answer the
        // same pixels to the bit.
        for (const std::size_t count : { std::size_t(1), std::size_t(3), std::size_t(257), given.size() / 4 - 1 }) {
            // The filler of -7 makes an unwritten pixel show up as a difference. Comparing bits
            // rather than values means a pixel's result may not depend on its row's length or on
            // whether the buffer is shared.
            std::vector<float> apart(4 * count, -7.0f);
            converter->convertRGBA(given.data(), apart.data(), count, c.premultiplied);
            EXPECT_EQ(std::memcmp(apart.data(), row.data(), apart.size() * sizeof(float)), 0) << count << " pixels";
        }

        const auto m = [&] {
            const auto src = toXYZ(c.from), dstInv = inverse(toXYZ(c.to));
            std::array<double, 9> out {};
            // Source RGB to XYZ, then XYZ to destination RGB, in one matrix. No white adaptation
            // is needed because sRGB and Display P3 share the D65 white.
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    out[i * 3 + j] = dstInv[i * 3] * src[j] + dstInv[i * 3 + 1] * src[3 + j] + dstInv[i * 3 + 2] * src[6 + j];
            return out;
        }();
        double worst = 0;
        // Walks input rather than given, because input still holds the straight colour before any
        // multiplication by alpha.
        for (std::size_t i = 0; i < input.size(); i += 4) {
            const double a = input[i + 3];
            // Only premultiplied pixels become zero at alpha 0. In the other cases the colour of a
            // transparent pixel is still converted and is checked below like any other.
            if (c.premultiplied && a == 0) {
                for (int k = 0; k < 3; ++k)
                    EXPECT_EQ(row[i + k], 0.0f) << i / 4;
                continue;
            }
            double lin[3];
            for (int k = 0; k < 3; ++k)
                lin[k] = c.decodeFrom ? mirrored(srgbDecode, input[i + k]) : input[i + k];
            for (int k = 0; k < 3; ++k) {
                double v = m[k * 3] * lin[0] + m[k * 3 + 1] * lin[1] + m[k * 3 + 2] * lin[2];
                // The order matters: clamping happens in linear light, then the curve, then alpha.
                // A linear 300 at alpha 0.5 becomes 1, encodes to 1 and is stored as 0.5.
                if (c.clamps)
                    v = std::clamp(v, 0.0, 1.0);
                if (c.encodeTo)
                    v = mirrored(srgbEncode, v);
                if (c.premultiplied)
                    v *= a;
                worst = std::max(worst, std::abs(row[i + k] - v) / std::max(1.0, std::abs(v)));
            }
            EXPECT_EQ(row[i + 3], given[i + 3]);
        }
        EXPECT_LT(worst, 2e-5);
    }

    // NaN stays NaN through both curves, and the next pixel is untouched by it.
    for (const auto& [from, to] : { std::pair { kCGColorSpaceExtendedSRGB, kCGColorSpaceExtendedLinearSRGB },
             std::pair { kCGColorSpaceExtendedLinearSRGB, kCGColorSpaceExtendedSRGB } }) {
        // Just the red of the first pixel is checked for NaN; its green and blue may be affected
        // as well, because NaN * 0 is NaN in a matrix product. The second pixel must come out as
        // if it were alone.
        float px[8] = { std::nanf(""), 0.5f, 0.5f, 1.0f, 0.5f, 0.5f, 0.5f, 1.0f };
        CGColorConverterCreate(CGColorSpaceCreateWithName(from), CGColorSpaceCreateWithName(to))
            ->convertRGBA(px, px, 2);
        EXPECT_TRUE(std::isnan(px[0]));
        const double expected = from == kCGColorSpaceExtendedSRGB ? srgbDecode(0.5) : srgbEncode(0.5);
        for (int k = 4; k < 7; ++k)
            EXPECT_NEAR(px[k], expected, 1e-5);
    }

    // Infinities keep their sign, and denormals take the linear segment, on both curves.
    const float inf = std::numeric_limits<float>::infinity(), tiny = std::numeric_limits<float>::min() / 4;
    for (const bool decoding : { true, false }) {
        SCOPED_TRACE(decoding ? "decoding" : "encoding");
        // Only the red components are checked below: infinity times a zero matrix element is NaN,
        // so green and blue have no dependable value.
        float px[8] = { inf, 0.0f, 0.0f, 1.0f, -inf, 0.0f, 0.0f, 1.0f };
        // tiny is a quarter of the smallest normal float, hence denormal. The tolerance of tiny *
        // 1e-5 is far below the expected tiny / 12.92, so a result flushed to zero fails.
        float small[4] = { tiny, -tiny, 0.0f, 1.0f };
        const auto converter = decoding
            ? CGColorConverterCreate(CGColorSpaceCreateWithName(kCGColorSpaceExtendedSRGB),
                  CGColorSpaceCreateWithName(kCGColorSpaceExtendedLinearSRGB))
            : CGColorConverterCreate(CGColorSpaceCreateWithName(kCGColorSpaceExtendedLinearSRGB),
                  CGColorSpaceCreateWithName(kCGColorSpaceExtendedSRGB));
        converter->convertRGBA(px, px, 2);
        converter->convertRGBA(small, small, 1);
        EXPECT_EQ(px[0], inf);
        EXPECT_EQ(px[4], -inf);
        const double slope = decoding ? 1 / 12.92 : 12.92;
        EXPECT_NEAR(small[0], tiny * slope, tiny * 1e-5);
        EXPECT_NEAR(small[1], -tiny * slope, tiny * 1e-5);
    }
}
