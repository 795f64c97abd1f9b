/*
 * Checks the RAW path from file bytes to rendered picture. Byte arrays or pixel buffers become a
 * mosaic, the filter develops it, and the image is rendered to floats and compared with a known
 * scene, a second development path or a formula written out in the test. Some tests call the white
 * balance, demosaic, decode and tone functions directly. Small DNGs and sensor buffers are built
 * here, while several tests on the Kodak file skip when it cannot be loaded. Comparisons that need
 * linear values set the boost to 0 first.
 */
#include "CoreImageTestSupport.h"

#include "platform/coreimage/CIRAWFilter.h"
#include "platform/coreimage/CIVector.h"
#include "platform/coreimage/RAWDemosaic.h"
#include "platform/coreimage/RAWDevelop.h"
#include "platform/coreimage/RAWWhiteBalance.h"
#include "platform/imageio/CGImageSource.h"
#include "tests/support/Fixtures.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <vector>

using namespace lumora::raw;

namespace {

// Records the extent of the image it is given and passes it on.
class RecordingFilter : public CIFilter {
    LM_OBJECT(RAWTestRecordingFilter)
public:
    static QList<CIFilterInput> inputTable() { return {{kCIInputImageKey, CIInputType::Image}}; }
    CIImagePtr outputImage() override
    {
        CIImagePtr in = imageValue(kCIInputImageKey);
        // Keeps the extent of the latest image and leaves it alone when no image is set, so one
        // recorder can be read after successive outputImage calls.
        if (in)
            seen = in->extent();
        return in;
    }
    CGRect seen = CGRectNull;
};
LM_REGISTER_CIFILTER(RecordingFilter)

CIFilterPtr kodakFilter()
{
    const QString path = lumora::test::fixturePath(QStringLiteral("raw/kodak-c330.kdc.raw"));
    if (path.isEmpty())
        return nullptr;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return nullptr;
    return CIRAWFilter::filterWithImageData(f.readAll());
}

// A small Bayer DNG written with libtiff: GRBG, black 256, white 4095, neutral (0.5, 1, 0.8),
// strips of 7 rows, sample (x, y) = 300 + 7x + 11y. Empty when it cannot be written.
constexpr int kSmallDNGWidth = 40, kSmallDNGHeight = 30, kSmallDNGRowsPerStrip = 7;
// Neighbours differ by 7 across and 11 down, so a mosaic shifted by a row or column shows up. The
// largest value, at (39, 29), is 300 + 273 + 319 = 892, so samples stay between the black and
// white levels.
int smallDNGSample(int x, int y) { return 300 + 7 * x + 11 * y; }

// Writes the file through libtiff and returns its bytes read back from disk. The mode sets the
// byte order: "w" is the machine's own, "wb" forces big-endian. A file already at the path is
// overwritten, and a failed open gives an empty array for the caller to assert on.
QByteArray smallDNG(const QString& path, int w, int h, const char* mode)
{
    TIFF* tif = TIFFOpen(path.toLocal8Bit().constData(), mode);
    if (!tif)
        return {};
    const uint8_t version[4] = {1, 4, 0, 0};
    const uint16_t repeat[2] = {2, 2};
    // Row by row: green, red, then blue, green, with 0 for red, 1 for green and 2 for blue.
    const uint8_t cfa[4] = {1, 0, 2, 1};
    const float black[1] = {256}, neutral[3] = {0.5f, 1.f, 0.8f};
    const uint32_t white[1] = {4095};
    const float matrix[9] = {1.6f, -0.4f, -0.2f, -0.3f, 1.4f, 0.1f, 0.0f, -0.2f, 1.1f};
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA);
    // 30 rows in strips of 7 make five strips, the last with only 2 rows.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kSmallDNGRowsPerStrip);
    TIFFSetField(tif, TIFFTAG_MAKE, "Test");
    TIFFSetField(tif, TIFFTAG_MODEL, "Small");
    TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Test Small");
    TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, repeat);
    TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, cfa);
    TIFFSetField(tif, TIFFTAG_BLACKLEVEL, 1, black);
    TIFFSetField(tif, TIFFTAG_WHITELEVEL, 1, white);
    TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, matrix);
    TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, 21);
    TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    std::vector<uint16_t> row(static_cast<std::size_t>(w));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            row[static_cast<std::size_t>(x)] = static_cast<uint16_t>(smallDNGSample(x, y));
        TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0);
    }
    // Closing writes the directory, so the file can only be read back after this.
    TIFFClose(tif);
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The values of one tag in the first directory of a little-endian TIFF, to rewrite them.
struct TIFFTagValues {
    // Stays -1 when the tag is missing; get and set must not be called then, since they index from
    // here without checking.
    qsizetype at = -1; ///< file position of the first value
    int count = 0;
    int size = 0; ///< bytes per value: 2 (SHORT) or 4 (LONG)
    std::uint32_t get(const QByteArray& f, int i) const
    {
        // Only size bytes are copied into the zeroed value, which puts a SHORT in the low half on
        // a little-endian machine.
        std::uint32_t v = 0;
        std::memcpy(&v, f.constData() + at + i * size, static_cast<std::size_t>(size));
        return v;
    }
    void set(QByteArray& f, int i, std::uint32_t v) const
    {
        // Overwrites the bytes in place, so the file keeps its length. For a SHORT just the low
        // two bytes of v survive on a little-endian machine.
        std::memcpy(f.data() + at + i * size, &v, static_cast<std::size_t>(size));
    }
};

// Walks the first directory: bytes 4 to 7 give its position, a two-byte entry count stands there,
// then entries of 12 bytes holding tag, type, value count and the value or its position. A missing
// tag gives the default result with at = -1 and count 0. The input must be an intact file such as
// smallDNG writes, since offsets are followed as they stand.
TIFFTagValues tiffTag(const QByteArray& f, std::uint16_t tag)
{
    auto read = [&](qsizetype at, int bytes) {
        std::uint32_t v = 0;
        std::memcpy(&v, f.constData() + at, static_cast<std::size_t>(bytes));
        return v;
    };
    const qsizetype ifd = read(4, 4);
    const int entries = static_cast<int>(read(ifd, 2));
    for (int i = 0; i < entries; ++i) {
        const qsizetype e = ifd + 2 + 12 * i;
        if (read(e, 2) != tag)
            continue;
        const int type = static_cast<int>(read(e + 2, 2));
        TIFFTagValues v;
        v.size = type == TIFF_SHORT ? 2 : 4;
        v.count = static_cast<int>(read(e + 4, 4));
        // Up to four bytes of values sit in the entry itself, at e + 8; more are stored elsewhere
        // and the entry holds their position. Five strip offsets need at least 10 bytes, so they
        // are of the second kind.
        v.at = v.count * v.size <= 4 ? e + 8 : static_cast<qsizetype>(read(e + 8, 4));
        return v;
    }
    return {};
}

citest::Rendered renderAll(const CIImagePtr& image)
{
    auto context = citest::plainContext();
    return citest::renderFloat(*context, image, image->extent());
}

// A 16-bit RGB TIFF as floats 0…1, rows top to bottom.
bool readTIFF16(const QString& path, int* w, int* h, std::vector<float>* out)
{
    TIFF* tif = TIFFOpen(path.toLocal8Bit().constData(), "r");
    if (!tif)
        return false;
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, spp = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    // Only 16-bit files with at least three channels are accepted; the outputs are untouched on
    // this return.
    if (bits != 16 || spp < 3) {
        TIFFClose(tif);
        return false;
    }
    // One interleaved scanline with all its channels; those after the third are read but not
    // copied.
    std::vector<uint16_t> line(static_cast<std::size_t>(width) * spp);
    out->resize(static_cast<std::size_t>(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y) {
        TIFFReadScanline(tif, line.data(), y);
        for (uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                (*out)[(static_cast<std::size_t>(y) * width + x) * 3 + c] = line[x * spp + c] / 65535.f;
    }
    TIFFClose(tif);
    *w = static_cast<int>(width);
    *h = static_cast<int>(height);
    return true;
}

} // namespace

TEST(RAWWhiteBalance, KnownIlluminantsHaveTheirTemperatures)
{
    struct Case {
        Chromaticity white;
        double kelvin;
    };
    // CIE illuminants D65, D50 and A with their published correlated colour temperatures.
    for (const Case& c : {Case{{0.31271, 0.32902}, 6504}, Case{{0.34567, 0.35850}, 5003}, Case{{0.44757, 0.40745}, 2856}}) {
        double k = 0, tint = 0;
        temperatureForChromaticity(c.white, &k, &tint);
        EXPECT_NEAR(k, c.kelvin, c.kelvin * 0.003) << c.white.x;
        EXPECT_LT(std::abs(tint), 15.0);
    }
    // Daylight lies above the Planckian locus (greener), so its tint is positive.
    double k = 0, tint = 0;
    temperatureForChromaticity({0.31271, 0.32902}, &k, &tint);
    EXPECT_GT(tint, 0.0);
}

TEST(RAWWhiteBalance, TemperatureAndMultipliersRoundTrip)
{
    // An identity camera and a real colour matrix (Nikon D70 as LibRaw gives it).
    const CameraColor cameras[] = {
        CameraColor(Mat3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, Vec3{1, 1, 1}),
        CameraColor(Mat3{{{1.5307, -0.416854, -0.113842}, {-0.0077135, 1.2881, -0.280384}, {0.0115319, -0.214092, 1.20256}}},
                    Vec3{2.45824, 0.928167, 1.25823}),
    };
    for (const CameraColor& camera : cameras)
        // Whites that every camera here records with positive channels.
        for (double kelvin : {2800.0, 3200.0, 5000.0, 6500.0, 9000.0, 14000.0})
            for (double tint : {-50.0, 0.0, 30.0}) {
                // Goes from temperature and tint to channel gains and back. The gains are scaled
                // to green = 1, so only their ratios carry the white point, and the round trip has
                // to recover both numbers from red and blue.
                const Vec3 m = camera.multipliersForTemperature(kelvin, tint);
                EXPECT_DOUBLE_EQ(m[1], 1.0);
                double k = 0, t = 0;
                camera.temperatureForMultipliers(m, &k, &t);
                EXPECT_NEAR(k, kelvin, kelvin * 1e-4) << kelvin << " " << tint;
                EXPECT_NEAR(t, tint, 0.05) << kelvin << " " << tint;
            }
    // Warmer light needs less red gain and more blue gain.
    const Vec3 warm = cameras[1].multipliersForTemperature(3000, 0);
    const Vec3 cool = cameras[1].multipliersForTemperature(8000, 0);
    EXPECT_LT(warm[0], cool[0]);
    EXPECT_GT(warm[2], cool[2]);
}

TEST(RAWDemosaic, RCDReconstructsColourFieldsAndBeatsBilinearOnEdges)
{
    const int w = 96, h = 80;
    std::vector<float> truth(static_cast<std::size_t>(w) * h * 3), cfa(static_cast<std::size_t>(w) * h);
    BayerPattern pattern; // RGGB
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // A slanted edge between two colours plus a gentle gradient.
            const bool side = x * 3 + y * 2 > 170;
            // The edge runs along 3x + 2y = 170. Left of it red rises and blue falls by at most
            // 0.1 across the width while green stays at 0.3; right of it the colour is constant.
            const float grad = 0.1f * x / w;
            const float rgb[3] = {side ? 0.8f : 0.2f + grad, side ? 0.6f : 0.3f, side ? 0.2f : 0.7f - grad};
            for (int c = 0; c < 3; ++c)
                truth[(y * w + x) * 3 + c] = rgb[c];
            // The sensor keeps one channel per site, the one the pattern names; at() takes the row
            // first, then the column.
            cfa[y * w + x] = rgb[pattern.at(y, x)];
        }
    std::vector<float> rcd(truth.size()), bilinear(truth.size());
    demosaicRCD(cfa.data(), w, h, pattern, rcd.data());
    demosaicBilinear(cfa.data(), w, h, pattern, bilinear.data());
    double errRCD = 0, errBilinear = 0, errFlat = 0;
    int flat = 0;
    // Six pixels at the frame are left out, so border handling does not count for either method.
    for (int y = 6; y < h - 6; ++y)
        for (int x = 6; x < w - 6; ++x)
            for (int c = 0; c < 3; ++c) {
                const std::size_t i = (y * w + x) * 3 + c;
                errRCD += std::abs(rcd[i] - truth[i]);
                errBilinear += std::abs(bilinear[i] - truth[i]);
                // Far from the edge the field is smooth: RCD must reproduce it closely.
                if (std::abs(x * 3 + y * 2 - 170) > 20) {
                    // 20 in these units is about 5.5 pixels from the edge, as the gradient of 3x +
                    // 2y has length √13. The counter proves that such pixels exist; without them
                    // errFlat would stay 0 and pass unseen.
                    errFlat = std::max(errFlat, static_cast<double>(std::abs(rcd[i] - truth[i])));
                    ++flat;
                }
            }
    EXPECT_GT(flat, 0);
    EXPECT_LT(errFlat, 0.01);
    EXPECT_LT(errRCD, errBilinear * 0.8);
    // A pattern seen from an odd offset is the same sensor.
    EXPECT_EQ(pattern.shifted(1, 1).at(0, 0), 2);
    // Moving one column along puts a green site at the origin; moving one row and one column, as
    // above, puts the blue one there.
    EXPECT_EQ(pattern.shifted(0, 1).at(0, 0), 1);
}

TEST(CIRAWFilter, KodakDevelopsLikeLibRawsReference)
{
    LUMORA_REQUIRE_FIXTURE(path, "raw/kodak-c330.kdc.raw");
    const QString dcraw = QStandardPaths::findExecutable(QStringLiteral("dcraw_emu"));
    if (dcraw.isEmpty())
        GTEST_SKIP() << "dcraw_emu (libraw-bin) not installed";
    QTemporaryDir dir;
    // The fixture is copied because the reference decoder writes its TIFF next to the input, under
    // the input's name plus ".tiff".
    const QString copy = dir.filePath(QStringLiteral("kodak.kdc"));
    ASSERT_TRUE(QFile::copy(path, copy));
    QProcess process;
    // -w asks for the camera's white balance, -o 1 for sRGB primaries, -4 for linear 16-bit output
    // and -T for TIFF.
    process.start(dcraw, {QStringLiteral("-w"), QStringLiteral("-o"), QStringLiteral("1"), QStringLiteral("-4"),
                          QStringLiteral("-T"), copy});
    ASSERT_TRUE(process.waitForFinished(60000));
    int rw = 0, rh = 0;
    std::vector<float> reference;
    ASSERT_TRUE(readTIFF16(copy + QStringLiteral(".tiff"), &rw, &rh, &reference));

    CIFilterPtr filter = kodakFilter();
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->valueForKey(kCISupportedDecoderVersionsKey).toStringList(), QStringList{QStringLiteral("8")});
    filter->setValue(0.0, kCIInputBoostKey); // linear, like the reference
    CIImagePtr image = filter->outputImage();
    ASSERT_TRUE(image);
    ASSERT_EQ(static_cast<int>(image->extent().size.width), rw);
    ASSERT_EQ(static_cast<int>(image->extent().size.height), rh);
    const citest::Rendered ours = renderAll(image);

    // The file records no white balance, so both sides estimate one from the picture: the
    // channel gains between them must be near 1, and after them every pixel must agree.
    auto ourValue = [&](int x, int y, int c) {
        // Rendered images count y upwards from the bottom while the TIFF starts with its top row,
        // so row 0 maps to rh - 1.
        return static_cast<double>(ours.at(x, rh - 1 - y)[c]);
    };
    double sumOurs[3] = {0, 0, 0}, sumRef[3] = {0, 0, 0};
    for (int y = 0; y < rh; ++y)
        for (int x = 0; x < rw; ++x)
            for (int c = 0; c < 3; ++c) {
                const double b = reference[(static_cast<std::size_t>(y) * rw + x) * 3 + c];
                // Reference values near white may be clipped and would no longer follow the gain,
                // so both sums leave them out together.
                if (b < 0.95) {
                    sumOurs[c] += ourValue(x, y, c);
                    sumRef[c] += b;
                }
            }
    double gain[3];
    for (int c = 0; c < 3; ++c) {
        gain[c] = sumRef[c] / sumOurs[c];
        EXPECT_NEAR(gain[c], 1.0, 0.03) << "channel " << c;
    }
    std::vector<double> errors;
    errors.reserve(static_cast<std::size_t>(rw) * rh);
    for (int y = 0; y < rh; ++y)
        for (int x = 0; x < rw; ++x) {
            double e = 0;
            for (int c = 0; c < 3; ++c) {
                // The gain can push a highlight past 1, where the integer reference has to stop,
                // so our value is clamped before the difference. The largest channel error stands
                // for the pixel.
                const double a = std::clamp(ourValue(x, y, c) * gain[c], 0.0, 1.0);
                e = std::max(e, std::abs(a - reference[(static_cast<std::size_t>(y) * rw + x) * 3 + c]));
            }
            errors.push_back(e);
        }
    std::sort(errors.begin(), errors.end());
    const double mean = std::accumulate(errors.begin(), errors.end(), 0.0) / errors.size();
    // Tolerance in linear sRGB (white = 1): mean error below 0.5 %, 99 % of pixels within 2 %.
    EXPECT_LT(mean, 0.005);
    // Sorted ascending, so this entry is the 99th percentile: of 1000 errors it would be
    // errors[990].
    EXPECT_LT(errors[errors.size() * 99 / 100], 0.02);
}

TEST(CIRAWFilter, StrippedRAWFilesAreRecognisedButNotDeveloped)
{
    LUMORA_REQUIRE_FIXTURE(folder, "raw-metadata");
    const QStringList files = QDir(folder).entryList(QDir::Files);
    ASSERT_FALSE(files.isEmpty());
    for (const QString& name : files) {
        CIFilterPtr filter = CIRAWFilter::filterWithImageURL(QUrl::fromLocalFile(QDir(folder).filePath(name)));
        ASSERT_TRUE(filter) << qPrintable(name);
        // Recognition shows in the filter existing; an empty version list, no active keys and no
        // output image say together that nothing can be developed.
        EXPECT_TRUE(filter->valueForKey(kCISupportedDecoderVersionsKey).toStringList().isEmpty()) << qPrintable(name);
        EXPECT_TRUE(filter->valueForKey(kCIActiveKeys).toStringList().isEmpty()) << qPrintable(name);
        EXPECT_FALSE(filter->outputImage()) << qPrintable(name);
    }
    // Bytes that are no image at all give no filter.
    EXPECT_FALSE(CIRAWFilter::filterWithImageData(QByteArray(4096, 'x')));
    EXPECT_FALSE(CIRAWFilter::filterWithImageData(QByteArray()));
    // Damaged RAW data announced as RAW: a filter that develops nothing, and no crash.
    const QVariantMap rawHint{{kCGImageSourceTypeIdentifierHint, QStringLiteral("public.camera-raw-image")}};
    QByteArray noise(65536, Qt::Uninitialized);
    // A fixed formula keeps the noise the same on each run. The product wraps in 32 bits and the
    // cast keeps the low byte after the shift: i = 1 gives 2654435761 >> 13 = 324027, low byte
    // 187.
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    const QString kodak = lumora::test::fixturePath(QStringLiteral("raw/kodak-c330.kdc.raw"));
    QList<QByteArray> damaged{noise};
    if (!kodak.isEmpty()) {
        QFile f(kodak);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray whole = f.readAll();
        // Both cuts keep the start of the file, so the header may still be read while picture data
        // is missing. Without the fixture just the noise is tried.
        damaged << whole.left(whole.size() / 3) << whole.left(4096);
    }
    for (const QByteArray& bytes : damaged) {
        // With the type hint, undecodable bytes still give a filter; the 'x' bytes above, passed
        // without one, give none.
        CIFilterPtr filter = CIRAWFilter::filterWithImageData(bytes, rawHint);
        ASSERT_TRUE(filter);
        EXPECT_TRUE(filter->valueForKey(kCISupportedDecoderVersionsKey).toStringList().isEmpty());
        EXPECT_FALSE(filter->outputImage());
    }
}

TEST(CIRAWFilter, NeutralLocationMakesThatPatchGrey)
{
    CIFilterPtr filter = kodakFilter();
    if (!filter)
        GTEST_SKIP() << "Kodak fixture not present";
    filter->setValue(0.0, kCIInputBoostKey);
    const double t0 = filter->valueForKey(kCIInputNeutralTemperatureKey).toDouble();
    // A point of the output image at half scale, rotated: location mapping must undo both.
    filter->setValue(0.5, kCIInputScaleFactorKey);
    filter->setValue(6, kCIInputImageOrientationKey);
    const CGPoint at{150, 300};
    // Setting the location makes the filter measure the patch there and replace its neutral, which
    // is why the temperature read next must differ. The point is in output coordinates, after
    // scaling and rotation.
    filter->setValue(variantFromObject(CIVector::vectorWithX(at.x, at.y)), kCIInputNeutralLocationKey);
    EXPECT_NE(filter->valueForKey(kCIInputNeutralTemperatureKey).toDouble(), t0);
    CIImagePtr image = filter->outputImage();
    ASSERT_TRUE(image);
    // The patch the filter measured: 12 sensor pixels, 6 at half scale.
    auto context = citest::plainContext();
    const CGRect rect = CGRectMake(at.x - 3, at.y - 3, 6, 6);
    const citest::Rendered patch = citest::renderFloat(*context, image, rect);
    double rgb[3] = {0, 0, 0};
    for (std::size_t i = 0; i < patch.data.size(); i += 4)
        for (int c = 0; c < 3; ++c)
            rgb[c] += patch.data[i + c];
    ASSERT_GT(rgb[1], 0.01);
    EXPECT_NEAR(rgb[0] / rgb[1], 1.0, 0.02);
    EXPECT_NEAR(rgb[2] / rgb[1], 1.0, 0.02);
}

TEST(CIRAWFilter, LinearSpaceFilterSeesTheUnrotatedDecodedImage)
{
    CIFilterPtr filter = kodakFilter();
    if (!filter)
        GTEST_SKIP() << "Kodak fixture not present";
    auto recorder = std::make_shared<RecordingFilter>();
    // The recorder sits in the linear stage, so its record tells how large the image is at that
    // point, apart from the final size.
    ASSERT_TRUE(filter->setValue(variantFromObject(recorder), kCIInputLinearSpaceFilter));
    filter->setValue(6, kCIInputImageOrientationKey);
    filter->setValue(0.5, kCIInputScaleFactorKey);
    CIImagePtr image = filter->outputImage();
    ASSERT_TRUE(image);
    // At scale 0.5 the 1216 × 912 decoded image arrives as 608 × 456, not yet turned; orientation
    // 6 swaps the sides for the output only.
    EXPECT_EQ(recorder->seen.size.width, 608);
    EXPECT_EQ(recorder->seen.size.height, 456);
    EXPECT_EQ(image->extent().size.width, 456);
    EXPECT_EQ(image->extent().size.height, 608);
    EXPECT_FALSE(recorder->valueForKey(kCIInputImageKey).isValid()) << "the filter must not keep the image";
    // Scale factors above 1 enlarge after everything else.
    filter->setValue(2.0, kCIInputScaleFactorKey);
    image = filter->outputImage();
    // At scale 2 the recorder sees the full 1216 columns, not 2432, and the turned output is 912 *
    // 2 = 1824 wide.
    EXPECT_EQ(recorder->seen.size.width, 1216);
    EXPECT_EQ(image->extent().size.width, 912 * 2);
}

TEST(CIRAWFilter, CopiesAreIndependentAndDefaultsRestoreTheFile)
{
    CIFilterPtr filter = kodakFilter();
    if (!filter)
        GTEST_SKIP() << "Kodak fixture not present";
    const double t0 = filter->valueForKey(kCIInputNeutralTemperatureKey).toDouble();
    CIFilterPtr copy = filter->copy();
    ASSERT_TRUE(copy);
    copy->setValue(1.0, kCIInputEVKey);
    copy->setValue(3000.0, kCIInputNeutralTemperatureKey);
    EXPECT_EQ(filter->valueForKey(kCIInputEVKey).toDouble(), 0.0);
    EXPECT_EQ(filter->valueForKey(kCIInputNeutralTemperatureKey).toDouble(), t0);
    EXPECT_EQ(copy->valueForKey(kCISupportedDecoderVersionsKey), filter->valueForKey(kCISupportedDecoderVersionsKey));

    // One stop more doubles linear values.
    filter->setValue(0.0, kCIInputBoostKey);
    CIFilterPtr brighter = filter->copy();
    brighter->setValue(1.0, kCIInputEVKey);
    auto context = citest::plainContext();
    const CGRect rect = CGRectMake(600, 400, 4, 4);
    const auto a = citest::renderFloat(*context, filter->outputImage(), rect);
    const auto b = citest::renderFloat(*context, brighter->outputImage(), rect);
    // Boost is 0 here because the tone curve would bend the factor of two; (601, 401) lies inside
    // the 4 × 4 rendered square.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(b.at(601, 401)[c], 2 * a.at(601, 401)[c], 1e-4);

    // Defaults come from the file: the temperature returns to t0 and not to a fixed number.
    copy->setDefaults();
    EXPECT_EQ(copy->valueForKey(kCIInputEVKey).toDouble(), 0.0);
    EXPECT_DOUBLE_EQ(copy->valueForKey(kCIInputNeutralTemperatureKey).toDouble(), t0);
    // Read-only and unknown keys are refused.
    NSError error;
    EXPECT_FALSE(copy->setValue(QStringList{QStringLiteral("1")}, kCISupportedDecoderVersionsKey, &error));
    EXPECT_FALSE(copy->setValue(1.0, QStringLiteral("inputNoSuchKey")));
    EXPECT_TRUE(copy->valueForKey(kCIActiveKeys).toStringList().contains(kCIInputBoostKey));
}

TEST(CIRAWFilter, LaterKeysReuseTheCachedDevelopment)
{
    CIFilterPtr filter = kodakFilter();
    if (!filter)
        GTEST_SKIP() << "Kodak fixture not present";
    auto context = citest::plainContext();
    const CGRect rect = CGRectMake(100, 100, 300, 200);
    const auto before = citest::renderFloat(*context, filter->outputImage(), rect);
    // Taken after the first render, which has filled the cache; counting from before would include
    // that work.
    const std::uint64_t developed = developedBlockCount();
    // Exposure, white balance, tone and the linear-space filter all act after the cached stage.
    filter->setValue(0.7, kCIInputEVKey);
    filter->setValue(4000.0, kCIInputNeutralTemperatureKey);
    filter->setValue(0.3, kCIInputBoostKey);
    filter->setValue(variantFromObject(std::make_shared<RecordingFilter>()), kCIInputLinearSpaceFilter);
    const auto after = citest::renderFloat(*context, filter->outputImage(), rect);
    EXPECT_EQ(developedBlockCount(), developed);
    // Shows that the new settings took effect; an unchanged block count alone would also pass if
    // they had been ignored.
    EXPECT_NE(after.at(200, 200)[0], before.at(200, 200)[0]);
    // A copy shares the development too.
    CIFilterPtr copy = filter->copy();
    // The pixels are dropped; the render only gives the copy a chance to develop blocks again.
    citest::renderFloat(*context, copy->outputImage(), rect);
    EXPECT_EQ(developedBlockCount(), developed);
    EXPECT_FALSE(std::dynamic_pointer_cast<CIRAWFilter>(filter)->properties().isEmpty());
}

TEST(CIRAWFilter, HalfSizeDraftAgreesWithTheFullDevelopment)
{
    CIFilterPtr filter = kodakFilter();
    if (!filter)
        GTEST_SKIP() << "Kodak fixture not present";
    filter->setValue(0.0, kCIInputBoostKey);
    filter->setValue(0.25, kCIInputScaleFactorKey);
    CIImagePtr quarter = filter->outputImage();
    ASSERT_TRUE(quarter);
    EXPECT_EQ(quarter->extent().size.width, 304);
    EXPECT_EQ(quarter->extent().size.height, 228);
    filter->setValue(1.0, kCIInputScaleFactorKey);
    CIImagePtr full = filter->outputImage();
    const auto q = renderAll(quarter);
    const auto f = renderAll(full);
    // Means over the picture agree: the reduced path keeps colour and level.
    for (int c = 0; c < 3; ++c) {
        double mq = 0, mf = 0;
        // Starting at c and stepping by 4 picks one channel from RGBA data. The sums are divided
        // by their own pixel counts below, since the full image has 16 times as many.
        for (std::size_t i = c; i < q.data.size(); i += 4)
            mq += q.data[i];
        for (std::size_t i = c; i < f.data.size(); i += 4)
            mf += f.data[i];
        EXPECT_NEAR(mq / (q.data.size() / 4), mf / (f.data.size() / 4), 0.01) << c;
    }
}

TEST(CIRAWFilter, OrdinaryImagesTakeExposureWhiteBalanceAndOrientation)
{
    LUMORA_REQUIRE_FIXTURE(path, "jpeg/orientation/f6-exif.jpg");
    CIFilterPtr filter = CIRAWFilter::filterWithImageURL(QUrl::fromLocalFile(path));
    ASSERT_TRUE(filter);
    // No decoder version is offered for a JPEG, yet unlike the stripped RAW files it does give an
    // output image.
    EXPECT_TRUE(filter->valueForKey(kCISupportedDecoderVersionsKey).toStringList().isEmpty());
    // Read from the file's metadata; orientation 6 is a quarter turn, so width and height swap
    // below.
    EXPECT_EQ(filter->valueForKey(kCIInputImageOrientationKey).toInt(), 6);
    EXPECT_DOUBLE_EQ(filter->valueForKey(kCIInputNeutralTemperatureKey).toDouble(), 6500.0);
    CIImagePtr plain = CIImage::imageWithContentsOfURL(QUrl::fromLocalFile(path));
    ASSERT_TRUE(plain);
    CIImagePtr out = filter->outputImage();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->extent().size.width, plain->extent().size.height);
    EXPECT_EQ(out->extent().size.height, plain->extent().size.width);

    // At the reference white and 0 EV the pixels are the source's; +1 EV doubles them and a
    // warmer white lowers blue against red.
    filter->setValue(1, kCIInputImageOrientationKey);
    auto context = citest::plainContext();
    const CGRect rect = CGRectMake(2, 2, 2, 2);
    const auto src = citest::renderFloat(*context, plain, rect);
    const auto same = citest::renderFloat(*context, filter->outputImage(), rect);
    filter->setValue(1.0, kCIInputEVKey);
    const auto lifted = citest::renderFloat(*context, filter->outputImage(), rect);
    // Exposure returns to 0 before the white changes, so the last render differs from the source
    // in white balance alone.
    filter->setValue(0.0, kCIInputEVKey);
    filter->setValue(3500.0, kCIInputNeutralTemperatureKey);
    const auto warm = citest::renderFloat(*context, filter->outputImage(), rect);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(same.at(2, 2)[c], src.at(2, 2)[c], 1e-5);
        EXPECT_NEAR(lifted.at(2, 2)[c], 2 * src.at(2, 2)[c], 1e-4);
    }
    // Only a pixel with enough red and blue is compared, as the ratio divides by red.
    if (src.at(2, 2)[0] > 0.01 && src.at(2, 2)[2] > 0.01) {
        EXPECT_LT(warm.at(2, 2)[2] / warm.at(2, 2)[0], src.at(2, 2)[2] / src.at(2, 2)[0]);
    }
}

TEST(CIRAWFilter, PixelBufferMosaicDevelopsToItsColour)
{
    // A flat mid-grey scene seen through an RGGB sensor with a blue-ish as-shot neutral.
    const int w = 64, h = 48;
    CVPixelBufferRef buffer;
    ASSERT_EQ(CVPixelBufferCreate(w, h, kCVPixelFormatType_14Bayer_RGGB, {}, &buffer), kCVReturnSuccess);
    CVPixelBufferLockBaseAddress(buffer, 0);
    auto* base = static_cast<std::uint8_t*>(CVPixelBufferGetBaseAddress(buffer));
    const double neutral[3] = {0.5, 1.0, 0.8};
    for (int y = 0; y < h; ++y) {
        // Rows are stepped by the buffer's own row length, which may be larger than 2 * w bytes.
        auto* row = reinterpret_cast<std::uint16_t*>(base + y * CVPixelBufferGetBytesPerRow(buffer));
        for (int x = 0; x < w; ++x) {
            // Even rows run red, green and odd rows green, blue, which is RGGB from the top left.
            // (1, 1) gives 2, blue.
            const int c = (y & 1) ? ((x & 1) ? 2 : 1) : ((x & 1) ? 1 : 0);
            // Black plus 4000 times the neutral: red 2512, green 4512, blue 3712. Subtracting
            // black and dividing by the neutral brings the three back to one grey.
            row[x] = static_cast<std::uint16_t>(std::lround(512 + 4000 * neutral[c]));
        }
    }
    CVPixelBufferUnlockBaseAddress(buffer, 0);
    // The black level and neutral must match what was written into the samples above, or the
    // result would not be grey.
    const QVariantMap properties{
        {QStringLiteral("Orientation"), 8},
        {QStringLiteral("{DNG}"), QVariantMap{{QStringLiteral("BlackLevel"), QVariantList{512}},
                                              {QStringLiteral("WhiteLevel"), QVariantList{16383}},
                                              {QStringLiteral("AsShotNeutral"), QVariantList{0.5, 1.0, 0.8}}}}};
    CIFilterPtr filter = CIRAWFilter::filterWithCVPixelBuffer(buffer, properties);
    ASSERT_TRUE(filter);
    filter->setValue(0.0, kCIInputBoostKey);
    CIImagePtr image = filter->outputImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->extent().size.width, h); // orientation 8 turns it
    const auto r = renderAll(image);
    const citest::Pixel p = r.at(20, 30);
    // Balanced and normalised: green = 4000 / (16383 - 512), red and blue equal to it.
    const double g = 4000.0 / (16383 - 512);
    EXPECT_NEAR(p[1], g, 1e-3);
    EXPECT_NEAR(p[0], p[1], 1e-3);
    EXPECT_NEAR(p[2], p[1], 1e-3);
    EXPECT_FALSE(CIRAWFilter::filterWithCVPixelBuffer(nullptr, {}));
}

TEST(CIRAWFilter, MosaicOfARealPhotoDevelopsBackToThePhoto)
{
    LUMORA_REQUIRE_FIXTURE(path, "jpeg/sony-a6000.jpg");
    CIImagePtr photo = CIImage::imageWithContentsOfURL(QUrl::fromLocalFile(path));
    ASSERT_TRUE(photo);
    // A detailed 320 × 240 crop in linear sRGB, seen by an RGGB sensor whose channels have
    // sensitivities (0.5, 1, 0.7) of sRGB's, described as a DNG would describe it.
    const int w = 320, h = 240;
    auto context = citest::plainContext();
    const citest::Rendered truth = citest::renderFloat(*context, photo, CGRectMake(2800, 1900, w, h));
    const double k[3] = {0.5, 1.0, 0.7};
    CVPixelBufferRef buffer;
    ASSERT_EQ(CVPixelBufferCreate(w, h, kCVPixelFormatType_14Bayer_RGGB, {}, &buffer), kCVReturnSuccess);
    CVPixelBufferLockBaseAddress(buffer, 0);
    auto* base = static_cast<std::uint8_t*>(CVPixelBufferGetBaseAddress(buffer));
    for (int row = 0; row < h; ++row) {
        auto* line = reinterpret_cast<std::uint16_t*>(base + row * CVPixelBufferGetBytesPerRow(buffer));
        for (int col = 0; col < w; ++col) {
            const int c = (row & 1) ? ((col & 1) ? 2 : 1) : ((col & 1) ? 1 : 0);
            // The sensor's row 0 is the top of the crop, y = 1900 + 239 in the upward coordinates
            // of the rendered photo. Each sample is scaled by its channel's sensitivity and
            // clamped to what the sensor can hold.
            const double v = std::clamp(truth.at(2800 + col, 1900 + h - 1 - row)[c] * k[c], 0.0, 1.0);
            // Maps 0…1 to 512…16383; 0.25 becomes 512 + 3967.75, stored as 4480.
            line[col] = static_cast<std::uint16_t>(std::lround(512 + v * (16383 - 512)));
        }
    }
    CVPixelBufferUnlockBaseAddress(buffer, 0);
    const double xyzToSRGB[3][3] = {{3.2404542, -1.5371385, -0.4985314}, {-0.9692660, 1.8760108, 0.0415560},
                                    {0.0556434, -0.2040259, 1.0572252}};
    // A DNG colour matrix takes XYZ to camera values. Here camera channel i is k[i] times linear
    // sRGB, so row i of the XYZ to sRGB matrix is scaled by k[i]. White, sRGB (1, 1, 1), is then
    // recorded as k itself, which is why k also serves as the neutral.
    QVariantList colorMatrix;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            colorMatrix.append(k[i] * xyzToSRGB[i][j]);
    const QVariantMap properties{{QStringLiteral("{DNG}"),
                                  QVariantMap{{QStringLiteral("BlackLevel"), QVariantList{512}},
                                              {QStringLiteral("WhiteLevel"), QVariantList{16383}},
                                              {QStringLiteral("ColorMatrix1"), colorMatrix},
                                              {QStringLiteral("AsShotNeutral"), QVariantList{k[0], k[1], k[2]}}}}};
    CIFilterPtr filter = CIRAWFilter::filterWithCVPixelBuffer(buffer, properties);
    ASSERT_TRUE(filter);
    filter->setValue(0.0, kCIInputBoostKey);
    const citest::Rendered ours = renderAll(filter->outputImage());
    // Away from the 4-pixel frame: mean error under 1 % of white.
    double err = 0, sumOurs[3] = {0, 0, 0}, sumTruth[3] = {0, 0, 0};
    int n = 0;
    for (int y = 4; y < h - 4; ++y)
        for (int x = 4; x < w - 4; ++x) {
            for (int c = 0; c < 3; ++c) {
                // The truth is capped at white, because the samples were limited when the sensor
                // was filled.
                const double a = ours.at(x, y)[c], b = std::min(1.f, truth.at(2800 + x, 1900 + y)[c]);
                err += std::abs(a - b);
                sumOurs[c] += a;
                sumTruth[c] += b;
            }
            ++n;
        }
    // err adds up three channels per pixel, hence 3 * n; n is 312 * 232 = 72384.
    EXPECT_LT(err / (3 * n), 0.01);
    // Channel means within 0.006 of white: colour-difference demosaicing (LibRaw's AHD does
    // the same on this crop) moves a dark, saturated channel by a few thousandths.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(sumOurs[c] / n, sumTruth[c] / n, 0.006) << "channel " << c;
}

TEST(RAWDevelop, LibRawsDevelopmentPathAgreesWithOurs)
{
    // The path that serves X-Trans and other layouts, checked on a file both paths read.
    LUMORA_REQUIRE_FIXTURE(path, "raw/kodak-c330.kdc.raw");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    auto ours = std::make_shared<RAWMosaic>(), theirs = std::make_shared<RAWMosaic>();
    QString error;
    ASSERT_TRUE(decodeRAWMosaic(bytes, ours.get(), &error)) << qPrintable(error);
    // The same bytes go through the path named here, while the call above uses the default one.
    ASSERT_TRUE(decodeRAWMosaic(bytes, theirs.get(), &error, RAWDecodePath::LibRawDevelop)) << qPrintable(error);
    EXPECT_TRUE(theirs->preBalanced);
    ASSERT_EQ(theirs->width, ours->width);
    ASSERT_EQ(theirs->height, ours->height);
    EXPECT_EQ(theirs->orientation, ours->orientation);
    const auto a = renderAll(developedSourceImage(ours, false));
    const auto b = renderAll(developedSourceImage(theirs, false));
    for (int c = 0; c < 3; ++c) {
        double ma = 0, mb = 0;
        for (std::size_t i = c; i < a.data.size(); i += 4) {
            ma += a.data[i];
            mb += b.data[i];
        }
        EXPECT_NEAR(ma / mb, 1.0, 0.03) << "channel " << c;
        EXPECT_NEAR(theirs->asShotMultipliers[c], ours->asShotMultipliers[c], 0.03 * ours->asShotMultipliers[c]);
    }
}

TEST(CIRAWFilter, NoiseReductionSmoothsNoiseAndKeepsTheLevel)
{
    // A flat grey sensor with noise of a few percent.
    const int w = 96, h = 64;
    CVPixelBufferRef buffer;
    ASSERT_EQ(CVPixelBufferCreate(w, h, kCVPixelFormatType_14Bayer_RGGB, {}, &buffer), kCVReturnSuccess);
    CVPixelBufferLockBaseAddress(buffer, 0);
    auto* base = static_cast<std::uint8_t*>(CVPixelBufferGetBaseAddress(buffer));
    std::uint32_t seed = 12345;
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint16_t*>(base + y * CVPixelBufferGetBytesPerRow(buffer));
        for (int x = 0; x < w; ++x) {
            // A fixed seed and 32-bit wraparound give the same noise on each run. The top 24 bits
            // become a fraction below 1, so noise lies from -300 to just under 300 and samples
            // between 3212 and 3812.
            seed = seed * 1664525u + 1013904223u;
            const double noise = (static_cast<double>(seed >> 8) / (1u << 24) - 0.5) * 600.0;
            row[x] = static_cast<std::uint16_t>(std::lround(512 + 3000 + noise));
        }
    }
    CVPixelBufferUnlockBaseAddress(buffer, 0);
    const QVariantMap properties{{QStringLiteral("{DNG}"), QVariantMap{{QStringLiteral("BlackLevel"), QVariantList{512}},
                                                                       {QStringLiteral("WhiteLevel"), QVariantList{16383}}}}};
    CIFilterPtr filter = CIRAWFilter::filterWithCVPixelBuffer(buffer, properties);
    ASSERT_TRUE(filter);
    filter->setValue(0.0, kCIInputBoostKey);
    EXPECT_TRUE(filter->valueForKey(kCIActiveKeys).toStringList().contains(kCIInputLuminanceNoiseReductionAmountKey));
    // Renders with whatever the filter is set to at the moment of the call, so the order matters:
    // once before the noise reduction keys are set, once after. One mean and deviation cover the
    // three channels together, so colour noise counts as well.
    auto stats = [&](double* mean, double* deviation) {
        const auto r = renderAll(filter->outputImage());
        double sum = 0, sq = 0;
        int n = 0;
        for (int y = 8; y < h - 8; ++y)
            for (int x = 8; x < w - 8; ++x)
                for (int c = 0; c < 3; ++c) {
                    const double v = r.at(x, y)[c];
                    sum += v;
                    // Deviation comes from the mean of squares minus the squared mean; rounding
                    // can make that slightly negative, hence the floor at 0 before the root.
                    sq += v * v;
                    ++n;
                }
        *mean = sum / n;
        *deviation = std::sqrt(std::max(0.0, sq / n - *mean * *mean));
    };
    double mean0, dev0, mean1, dev1;
    stats(&mean0, &dev0);
    filter->setValue(1.0, kCIInputLuminanceNoiseReductionAmountKey);
    filter->setValue(1.0, kCIInputColorNoiseReductionAmountKey);
    stats(&mean1, &dev1);
    // Noise must drop by more than 40 % while the mean stays, which rules out a filter that merely
    // darkens.
    EXPECT_LT(dev1, dev0 * 0.6);
    EXPECT_NEAR(mean1, mean0, 0.002);
}

TEST(RAWDevelop, UncompressedDNGReadsItsMosaicAndTags)
{
    // Native byte order is read where it lies in the file, big-endian is copied; bytes the
    // caller keeps ownership of (and overwrites afterwards) must not be referenced.
    const int w = kSmallDNGWidth, h = kSmallDNGHeight;
    QTemporaryDir dir;
    for (const char* mode : {"w", "wb"}) {
        for (const bool callerOwned : {false, true}) {
            SCOPED_TRACE(std::string(mode) + (callerOwned ? " caller-owned bytes" : " own bytes"));
            const QByteArray contents = smallDNG(dir.filePath(QStringLiteral("small-%1.dng").arg(QString::fromLatin1(mode))),
                                                 w, h, mode);
            ASSERT_FALSE(contents.isEmpty());
            std::vector<char> callerBytes(contents.begin(), contents.end());
            RAWMosaic m;
            QString error;
            if (callerOwned) {
                ASSERT_TRUE(decodeRAWMosaic(QByteArray::fromRawData(callerBytes.data(), qsizetype(callerBytes.size())),
                                            &m, &error))
                    << qPrintable(error);
                // If the mosaic still pointed here, samples would read as 0x5555 = 21845, far from
                // the largest real value of 892.
                std::fill(callerBytes.begin(), callerBytes.end(), char(0x55));
            } else {
                // A deep copy that is gone once decoded: the mosaic keeps what it reads.
                ASSERT_TRUE(decodeRAWMosaic(QByteArray(contents.constData(), contents.size()), &m, &error))
                    << qPrintable(error);
            }
            ASSERT_EQ(m.width, w);
            ASSERT_EQ(m.height, h);
            // Samples in the machine's order ("w", or "wb" on a big-endian one) are not copied.
            EXPECT_EQ(m.samples.empty(), std::string(mode) == "w" || QSysInfo::ByteOrder == QSysInfo::BigEndian);
            // Rows 0, 13 and 29 fall in the first, second and last strips, so a wrong strip offset
            // shows.
            for (int y : {0, 13, h - 1})
                for (int x : {0, 5, w - 1})
                    EXPECT_EQ(m.at(y, x), smallDNGSample(x, y));
            EXPECT_EQ(m.pattern.at(0, 0), 1);
            EXPECT_EQ(m.pattern.at(0, 1), 0);
            EXPECT_EQ(m.pattern.at(1, 0), 2);
            EXPECT_FLOAT_EQ(m.black[0][0], 256.f);
            EXPECT_FLOAT_EQ(m.white, 4095.f);
            // Gains are the reciprocals of the neutral relative to green: 1 / 0.5 = 2 and 1 / 0.8
            // = 1.25.
            EXPECT_NEAR(m.asShotMultipliers[0], 2.0, 1e-3);
            EXPECT_NEAR(m.asShotMultipliers[2], 1.25, 1e-3);
            EXPECT_TRUE(m.isDNG);
            EXPECT_TRUE(m.dngProperties.contains(QStringLiteral("ColorMatrix1")));
        }
    }
}

// Bytes the array does not own but whose owner comes with them (a mapped file) are read where
// they lie, and the owner lives as long as the mosaic or a filter made from them.
TEST(RAWDevelop, BytesWithTheirOwnerAreReadInPlaceAndKeptAlive)
{
    const int w = kSmallDNGWidth, h = kSmallDNGHeight;
    QTemporaryDir dir;
    const QByteArray contents = smallDNG(dir.filePath(QStringLiteral("owned.dng")), w, h, "w");
    ASSERT_FALSE(contents.isEmpty());
    auto owner = std::make_shared<std::vector<char>>(contents.begin(), contents.end());
    // The array only refers to the vector's bytes, so it must not be read once the last owner is
    // gone.
    const QByteArray bytes = QByteArray::fromRawData(owner->data(), qsizetype(owner->size()));
    const std::weak_ptr<std::vector<char>> watch = owner;

    auto mosaic = std::make_shared<RAWMosaic>();
    QString error;
    ASSERT_TRUE(decodeRAWMosaic(bytes, mosaic.get(), &error, RAWDecodePath::Automatic, owner)) << qPrintable(error);
    const auto* first = reinterpret_cast<const char*>(mosaic->pixels);
    EXPECT_TRUE(mosaic->samples.empty());
    EXPECT_TRUE(first >= owner->data() && first < owner->data() + owner->size()) << "read in place";

    CIFilterPtr filter = CIRAWFilter::filterWithImageData(bytes, {}, owner);
    ASSERT_TRUE(filter);
    ASSERT_TRUE(std::static_pointer_cast<CIRAWFilter>(filter)->isRAW());
    // From here on only the mosaic and the filter can hold the bytes. The mosaic goes first, so
    // the bytes surviving it are due to the filter, and they must vanish with the filter.
    owner.reset();
    ASSERT_FALSE(watch.expired());
    for (int y : {0, 13, h - 1})
        for (int x : {0, 5, w - 1})
            EXPECT_EQ(mosaic->at(y, x), smallDNGSample(x, y));
    mosaic.reset();
    EXPECT_FALSE(watch.expired()) << "the filter keeps the bytes";
    filter.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(RAWDevelop, CorruptDNGStripsGiveTheirRowsOrAnError)
{
    // The small DNG (native byte order, strips of 7 rows) with its strip tags rewritten. The
    // mosaic either holds exactly the rows the strips describe, or decoding fails with a
    // reason; nothing may be read outside the file.
    QTemporaryDir dir;
    const QByteArray original = smallDNG(dir.filePath(QStringLiteral("strips.dng")), kSmallDNGWidth, kSmallDNGHeight, "w");
    ASSERT_FALSE(original.isEmpty());
    // Tag positions are looked up once in the original. They stay valid in the corrupted copies
    // because those are edited in place or at the end.
    const TIFFTagValues offsets = tiffTag(original, TIFFTAG_STRIPOFFSETS);
    const TIFFTagValues counts = tiffTag(original, TIFFTAG_STRIPBYTECOUNTS);
    // Guards the cases below, which touch the second strip and the last one as different strips.
    ASSERT_GE(offsets.count, 3);
    ASSERT_EQ(offsets.count, counts.count);
    const int rowBytes = 2 * kSmallDNGWidth;

    // Each strip's data copied to the end of the file, `gap` bytes between strips (and
    // `lead` before the first), the strips' tags pointing there.
    auto relocated = [&](QByteArray f, int lead, int gap, int extraCount) {
        // An odd file size is padded first, so lead alone decides whether the strips start at an
        // even or odd position.
        f.append(QByteArray(lead + (f.size() & 1), '\0'));
        for (int i = 0; i < offsets.count; ++i) {
            const std::uint32_t count = counts.get(original, i);
            // Recorded before the append, when the file's size is the position the strip is about
            // to take. Data and byte counts come from the original, since f's tags are being
            // rewritten.
            offsets.set(f, i, static_cast<std::uint32_t>(f.size()));
            counts.set(f, i, count + static_cast<std::uint32_t>(extraCount));
            f.append(original.mid(offsets.get(original, i), count));
            f.append(QByteArray(gap, char(0xAB)));
        }
        return f;
    };
    // RowsOrError: the general unpacking may take the samples as one run from the first strip.
    enum class Want { Rows, FirstStripRepeated, RowsOrError, Error };
    struct Case {
        const char* what;
        std::function<QByteArray(QByteArray)> corrupt;
        Want want;
    };
    const Case cases[] = {
        {"padding after each strip, counted in the strip", [&](QByteArray f) { return relocated(f, 0, 2, 2); },
         Want::Rows},
        {"strips at an odd offset", [&](QByteArray f) { return relocated(f, 1, 0, 0); }, Want::Rows},
        {"every strip at the first one's place",
         [&](QByteArray f) {
             // All strips then show the first one's data, so row 8 is expected to read like row 1,
             // 8 % 7.
             for (int i = 1; i < offsets.count; ++i)
                 offsets.set(f, i, offsets.get(f, 0));
             return f;
         },
         Want::FirstStripRepeated},
        {"a strip shorter than its rows",
         [&](QByteArray f) {
             // One row of 80 bytes less: strip 1 claims 6 rows of its 7.
             counts.set(f, 1, counts.get(f, 1) - static_cast<std::uint32_t>(rowBytes));
             return f;
         },
         Want::RowsOrError},
        {"the last strip past the end of the file",
         [&](QByteArray f) {
             // A position near 4 GB, far past the end of a file of a few kilobytes.
             offsets.set(f, offsets.count - 1, 0xFFFFFF00u);
             return f;
         },
         Want::RowsOrError},
        {"the file cut inside the last strip", [&](QByteArray f) {
             f.truncate(offsets.get(f, offsets.count - 1) + 10);
             return f;
         },
         Want::Error},
        {"a huge image in a small file",
         [&](QByteArray f) {
             // At two bytes per sample, 60000 × 60000 claims 7.2 billion bytes, more than 32 bits
             // can count.
             tiffTag(f, TIFFTAG_IMAGEWIDTH).set(f, 0, 60000);
             tiffTag(f, TIFFTAG_IMAGELENGTH).set(f, 0, 60000);
             return f;
         },
         Want::Error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray file = c.corrupt(original);
        RAWMosaic m;
        QString error;
        const bool ok = decodeRAWMosaic(file, &m, &error);
        // RowsOrError accepts either outcome but nothing between: a failure must come with a
        // reason, and a success goes on to the row checks like the strict cases.
        if (c.want == Want::Error || (c.want == Want::RowsOrError && !ok)) {
            EXPECT_FALSE(ok);
            EXPECT_FALSE(error.isEmpty());
            continue;
        }
        ASSERT_TRUE(ok) << qPrintable(error);
        ASSERT_EQ(m.width, kSmallDNGWidth);
        ASSERT_EQ(m.height, kSmallDNGHeight);
        for (int y = 0; y < kSmallDNGHeight; ++y)
            for (int x : {0, 1, kSmallDNGWidth - 1}) {
                const int row = c.want == Want::FirstStripRepeated ? y % kSmallDNGRowsPerStrip : y;
                ASSERT_EQ(m.at(y, x), smallDNGSample(x, row)) << x << "," << y;
            }
    }

    // Bytes at an odd address (the array's start moved past a removed byte) are not read in
    // place as 16-bit samples, and still give the rows.
    QByteArray shifted = QByteArray(1, 'x') + original;
    shifted.remove(0, 1);
    RAWMosaic m;
    QString error;
    ASSERT_TRUE(decodeRAWMosaic(shifted, &m, &error)) << qPrintable(error);
    EXPECT_EQ(m.at(kSmallDNGHeight - 1, kSmallDNGWidth - 1), smallDNGSample(kSmallDNGWidth - 1, kSmallDNGHeight - 1));
}

TEST(CIRAWFilter, CameraListComesFromTheDecoder)
{
    const QStringList cameras = CIRAWFilter::supportedRawCameraModels();
    EXPECT_GT(cameras.size(), 500);
    EXPECT_TRUE(std::any_of(cameras.begin(), cameras.end(), [](const QString& c) { return c.startsWith(QStringLiteral("Canon")); }));
}

TEST(CIRAWFilter, DownscaledOrdinaryImagesKeepTheirResampledPixelsBetweenRenders)
{
    QImage picture(640, 420, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb((x * 7) % 256, (y * 5) % 256, ((x + y) * 3) % 256));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
    CIFilterPtr filter = CIRAWFilter::filterWithImageData(png);
    ASSERT_TRUE(filter);
    filter->setValue(0.3, kCIInputScaleFactorKey);

    auto context = citest::plainContext();
    const CIImagePtr first = filter->outputImage();
    ASSERT_TRUE(first);
    // Rounded outwards to whole pixels, since a scaled extent need not end on one; 640 × 420 at
    // 0.3 is about 192 × 126.
    const CGRect rect = CGRectIntegral(first->extent());
    const auto before = citest::renderFloat(*context, first, rect);
    const std::size_t cached = context->cachedBytes();
    // The decoded source and the reduced image are both kept (float RGBA).
    EXPECT_GE(cached, 16u * (640u * 420u + std::size_t(rect.size.width * rect.size.height)));
    // A new exposure re-runs only what follows the resampling.
    filter->setValue(1.0, kCIInputEVKey);
    const auto after = citest::renderFloat(*context, filter->outputImage(), rect);
    // An unchanged total shows that the new exposure added no further images to the cache.
    EXPECT_EQ(context->cachedBytes(), cached);

    // The kept pixels are the resampled source's, as an uncached context computes them.
    CIFilterPtr lanczos = CIFilter::filterWithName(QStringLiteral("CILanczosScaleTransform"));
    lanczos->setValue(variantFromObject(CIImage::imageWithData(png)), kCIInputImageKey);
    lanczos->setValue(0.3, kCIInputScaleKey);
    lanczos->setValue(1.0, kCIInputAspectRatioKey);
    // A second context with intermediates off, so the comparison cannot draw on pixels kept by the
    // first.
    const auto direct = citest::renderFloat(*citest::plainContext({{kCIContextCacheIntermediates, false}}),
                                            lanczos->outputImage(), rect);
    for (int y = int(rect.origin.y); y < int(CGRectGetMaxY(rect)); y += 17)
        for (int x = int(rect.origin.x); x < int(CGRectGetMaxX(rect)); x += 13)
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(before.at(x, y)[c], direct.at(x, y)[c], 1e-5) << x << "," << y;
                // One stop up doubles linear values, which shows that the second render is no
                // stale copy of the first.
                EXPECT_NEAR(after.at(x, y)[c], 2 * direct.at(x, y)[c], 1e-4) << x << "," << y;
            }
}

TEST(RAWDevelop, ToneStageAgreesWithItsFormulaPerPixel)
{
    // Written out here per pixel: gamut mapping towards luminance, then the curve in a gamma-2
    // encoding on each channel; values outside (0, 1) keep only the gain.
    auto expected = [](citest::Pixel p, const ToneParameters& tone) {
        double c[3] = {p[0], p[1], p[2]};
        const double m = std::min({c[0], c[1], c[2]});
        if (tone.gamutMap && m < 0) {
            const double y = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
            // Moves the channels towards the luminance y until the smallest reaches 0. (1, 0.5,
            // -0.2) has y = 0.556, the factor is 0.556 / 0.756 = 0.735, and the result is about
            // (0.882, 0.515, 0). With y at or below 0 the colour becomes black instead.
            for (double& v : c)
                v = y <= 0 ? 0.0 : y + (v - y) * (y / (y - m));
        }
        citest::Pixel out{0, 0, 0, p[3]};
        for (int k = 0; k < 3; ++k) {
            const double x = c[k] * std::exp2(tone.bias);
            // Written with a negation so that NaN also takes this branch and passes through.
            if (!(x > 0 && x < 1)) {
                out[k] = static_cast<float>(x);
                continue;
            }
            // Squaring at the end undoes this root. For x = 0.25, g and r are both 0.5; a shadow
            // boost of 1.6 adds 0.6 * 0.6 * 0.5 * 0.125 = 0.0225, giving 0.5225 and, with boost 0,
            // an output of about 0.273.
            double g = std::sqrt(x);
            const double r = 1 - g;
            // r keeps its value from before this step, so both terms share it, and its cube
            // concentrates the change in the darker tones.
            g += (tone.shadowBoost - 1) * 0.6 * g * r * r * r;
            // The factor 2g - 1 makes this an S-curve: for a positive boost it lowers values with
            // g under 0.5 and raises those above.
            g += tone.boost * 0.3 * g * r * (2 * g - 1);
            // Without the floor, squaring would turn a negative g into a positive output.
            g = std::max(g, 0.0);
            out[k] = static_cast<float>(g * g);
        }
        return out;
    };
    // Widths that end rows in partial registers of either width, and translucent pixels.
    const int h = 3;
    // The remainder runs from 0 to 40, so values span -0.3 to 1.3 and reach both untouched ranges
    // of the curve.
    auto value = [](int x, int y, int c) { return -0.3f + 1.6f * float((x * 7 + y * 13 + c * 5) % 41) / 40.f; };
    // Half alpha on a third of the pixels: the expected formula never divides by alpha, and the
    // stage has to treat the stored components the same way.
    auto alpha = [](int x, int y) { return (x + y) % 3 == 0 ? 0.5f : 1.f; };
    const ToneParameters cases[] = {
        {1.0, 1.0, 0.0, true},
        {0.5, 1.6, 0.7, false},
        {0.0, 0.3, -1.0, true},
    };
    auto context = citest::plainContext();
    for (const bool narrow : {false, true})
    for (const int w : {1, 2, 3, 5, 7, 37})
    for (const ToneParameters& tone : cases) {
        // Held for the loop body, so the render below runs with the chosen register width.
        const citest::VectorWidth registers(narrow);
        SCOPED_TRACE(testing::Message() << (narrow ? "narrow " : "") << "width " << w << " boost " << tone.boost
                                        << " shadow " << tone.shadowBoost << " bias " << tone.bias << " gamut "
                                        << tone.gamutMap);
        const CIImagePtr input = citest::floatImage(w, h, [&](int x, int y) {
            return citest::Pixel{value(x, y, 0), value(x, y, 1), value(x, y, 2), alpha(x, y)};
        });
        const citest::Rendered out = citest::renderFloat(*context, applyTone(input, tone), input->extent());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const citest::Pixel want =
                    expected({value(x, y, 0), value(x, y, 1), value(x, y, 2), alpha(x, y)}, tone);
                const citest::Pixel got = out.at(x, y);
                for (int c = 0; c < 4; ++c)
                    ASSERT_NEAR(got[c], want[c], 2e-6 + 2e-5 * std::abs(want[c])) << x << "," << y << " channel " << c;
            }
        // The single-value function has to agree as well. A grey above 0 has no negative channel,
        // so gamut mapping leaves it alone and only gain and curve are compared.
        EXPECT_NEAR(toneCurve(0.25f, tone), expected({0.25f, 0.25f, 0.25f, 1.f}, tone)[0], 1e-6);
    }

    // Infinite components whose luminance is not positive map to black, not to NaN.
    const float inf = std::numeric_limits<float>::infinity();
    // In both pixels the infinite channel makes the luminance minus infinity. Without a test for y
    // <= 0, y - m would be infinity minus infinity, which is NaN, and would spread to the
    // channels.
    const CIImagePtr wild = citest::floatImage(2, 1, [&](int x, int) {
        return x == 0 ? citest::Pixel{-inf, 1.f, 1.f, 1.f} : citest::Pixel{2.f, -inf, 0.5f, 1.f};
    });
    for (const bool narrow : {false, true}) {
        const citest::VectorWidth registers(narrow);
        const citest::Rendered out = citest::renderFloat(*context, applyTone(wild, {1.0, 1.0, 0.0, true}), wild->extent());
        for (int x = 0; x < 2; ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(out.at(x, 0)[c], 0.f) << (narrow ? "narrow " : "") << x << " channel " << c;
    }
}
