/*
 * Turns an ordinary photo into a synthetic raw file and hands out the paths of two such files for
 * benchmarks. A path request picks a file name and a camera, reuses a file that already exists,
 * and otherwise calls the writer. The writer renders the photo in bands, keeps one colour channel
 * per pixel, and writes 16-bit samples with libtiff to a temporary name. Lens data is added to
 * that temporary file when the camera has a lens, and only then is it moved into place. The same
 * constants feed the samples and the tags that describe them, so the two stay in step.
 */
#include "BenchDNG.h"

#include "platform/coreimage/CIContext.h"
#include "platform/coreimage/CIImage.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>
#include "LumoraBuildPaths.h"

namespace lumora::bench {

namespace {

// Indexed red, green, blue, like the codes in the CFA pattern. It scales the samples, the colour
// matrix and the neutral alike; changing one use alone would shift the colours.
constexpr float kSensitivity[3] = {0.5f, 1.0f, 0.7f};
constexpr std::uint16_t kBlack = 512;
// The largest 14-bit value; with the black level it leaves 15871 steps for the signal.
constexpr std::uint16_t kWhite = 16383;

// Returns false so a caller can report and leave in one statement; a null error just drops the
// message.
bool fail(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return false;
}

} // namespace

bool writeMosaicDNG(const QString& photoPath, const QString& dngPath, QString* error)
{
    // An empty camera selects the fallback names and skips the exiftool step.
    return writeMosaicDNG(photoPath, dngPath, BenchCamera{}, error);
}

bool writeMosaicDNG(const QString& photoPath, const QString& dngPath, const BenchCamera& camera, QString* error)
{
    const QByteArray make = camera.make.isEmpty() ? QByteArrayLiteral("Lumora") : camera.make.toUtf8();
    const QByteArray model = camera.model.isEmpty() ? QByteArrayLiteral("Bench Mosaic") : camera.model.toUtf8();
    const QByteArray unique = make + ' ' + model;
    CIImagePtr photo = CIImage::imageWithContentsOfURL(QUrl::fromLocalFile(photoPath));
    if (!photo)
        return fail(error, QStringLiteral("cannot read %1").arg(photoPath));
    // Clearing the lowest bit rounds down to an even size, 6001 to 6000, so the 2 by 2 colour
    // pattern stays whole at the edges.
    const int width = static_cast<int>(photo->extent().size.width) & ~1;
    const int height = static_cast<int>(photo->extent().size.height) & ~1;
    // Linear sRGB straight from the working space: no colour matching at the output.
    CIContextPtr context = CIContext::contextWithOptions({{kCIContextOutputColorSpace, QVariant()}});

    // Written beside the target and renamed, so a half-written file never takes its place.
    const QString temporary = dngPath + QStringLiteral(".part");
    // Opening for writing truncates a temporary file left by an earlier run.
    TIFF* tif = TIFFOpen(temporary.toLocal8Bit().constData(), "w");
    if (!tif)
        return fail(error, QStringLiteral("cannot write %1").arg(temporary));
    const uint8_t dngVersion[4] = {1, 4, 0, 0};
    const uint16_t repeat[2] = {2, 2};
    // Row by row: red, green, then green, blue. The channel choice in the pixel loop must follow
    // the same layout.
    const uint8_t cfa[4] = {0, 1, 1, 2};
    // ColorMatrix1 maps XYZ to the camera: the camera sees sRGB scaled by its sensitivities.
    const double xyzToSRGB[3][3] = {{3.2404542, -1.5371385, -0.4985314},
                                    {-0.9692660, 1.8760108, 0.0415560},
                                    {0.0556434, -0.2040259, 1.0572252}};
    // Each row is scaled by its channel's sensitivity: the first entry is 0.5 × 3.2404542 =
    // 1.6202271.
    float colorMatrix[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            colorMatrix[i * 3 + j] = static_cast<float>(kSensitivity[i] * xyzToSRGB[i][j]);
    // White in the photo, (1, 1, 1), is recorded as these values, so dividing by them gives white
    // again.
    const float neutral[3] = {kSensitivity[0], kSensitivity[1], kSensitivity[2]};
    // TIFFSetField is variadic and cannot check types: it reads the black level as floats and the
    // white level as 32-bit integers.
    const float black[1] = {static_cast<float>(kBlack)};
    const uint32_t white[1] = {kWhite};

    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
    TIFFSetField(tif, TIFFTAG_MAKE, make.constData());
    TIFFSetField(tif, TIFFTAG_MODEL, model.constData());
    TIFFSetField(tif, TIFFTAG_DNGVERSION, dngVersion);
    TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, dngVersion);
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, unique.constData());
    // This tag has a fixed length and takes no count, while the pattern below has a variable one
    // and needs it.
    TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, repeat);
    TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, cfa);
    TIFFSetField(tif, TIFFTAG_BLACKLEVEL, 1, black);
    TIFFSetField(tif, TIFFTAG_WHITELEVEL, 1, white);
    TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, colorMatrix);
    TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, 21); // D65
    TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);

    // Limits memory: at 6000 pixels wide a band takes about 25 MB as floats, against 384 MB for
    // 4000 rows at once.
    constexpr int kBand = 256;
    std::vector<float> rgba(static_cast<std::size_t>(width) * kBand * 4);
    std::vector<uint16_t> row(static_cast<std::size_t>(width));
    bool ok = true;
    for (int y0 = 0; y0 < height && ok; y0 += kBand) {
        // The last band may be shorter: with 4000 rows it starts at 3840 and has 160, which puts
        // its rectangle at y = 0.
        const int rows = std::min(kBand, height - y0);
        // Image coordinates are y up: the band's top row is the highest y.
        const CGRect band = CGRectMake(0, height - y0 - rows, width, rows);
        if (!context->render(photo, rgba.data(), static_cast<std::ptrdiff_t>(width) * 16, band, kCIFormatRGBAf, nullptr)) {
            ok = fail(error, QStringLiteral("cannot render the photo"));
            break;
        }
        for (int r = 0; r < rows; ++r) {
            const int y = y0 + r;
            const float* in = rgba.data() + static_cast<std::size_t>(r) * width * 4;
            for (int x = 0; x < width; ++x) {
                // Even rows alternate red and green, odd rows green and blue: x = 3, y = 2 is
                // green and x = 3, y = 3 is blue.
                const int c = (y & 1) ? ((x & 1) ? 2 : 1) : ((x & 1) ? 1 : 0);
                // Clamping follows the scaling, so a red of 1.2 survives as 0.6 while a green of
                // 1.2 is cut to 1.
                const float v = std::clamp(in[x * 4 + c] * kSensitivity[c], 0.f, 1.f);
                // 0 maps to 512, 1 to 16383, and 0.5 to 8447.5, which rounds to 8448.
                row[x] = static_cast<uint16_t>(std::lround(kBlack + v * (kWhite - kBlack)));
            }
            if (TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) < 0) {
                ok = fail(error, QStringLiteral("write failed"));
                // Leaves only the row loop; the outer loop then stops because ok is false.
                break;
            }
        }
    }
    // Closing writes out the TIFF directory, so it must come before exiftool or the rename touches
    // the file.
    TIFFClose(tif);
    if (!ok) {
        QFile::remove(temporary);
        return false;
    }
    if (!camera.lensModel.isEmpty()) {
        const QString exiftool = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
        QProcess process;
        // The overwrite option keeps exiftool from leaving a backup beside the temporary file.
        if (!exiftool.isEmpty())
            process.start(exiftool, {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                     QStringLiteral("-LensModel=%1").arg(camera.lensModel),
                                     QStringLiteral("-FocalLength=%1").arg(camera.focalLength),
                                     QStringLiteral("-FNumber=%1").arg(camera.aperture), temporary});
        // The empty check comes first, so a process that was not started is not waited for; the
        // limit is two minutes.
        if (exiftool.isEmpty() || !process.waitForFinished(120000) || process.exitCode() != 0) {
            QFile::remove(temporary);
            return fail(error, QStringLiteral("exiftool is missing or failed"));
        }
    }
    // QFile::rename does not replace an existing file, so the old target has to go first.
    QFile::remove(dngPath);
    if (!QFile::rename(temporary, dngPath))
        return fail(error, QStringLiteral("cannot move %1 into place").arg(dngPath));
    return true;
}

namespace {

// The file named by `variable`, else `name` in the temporary folder; made from the Sony
// fixture when missing.
QString benchmarkFile(const char* variable, const QString& name, const BenchCamera& camera)
{
    QString path = qEnvironmentVariable(variable);
    if (path.isEmpty())
        path = QDir::temp().filePath(name);
    // An existing file is returned without checking its contents, so a change to the writer shows
    // only after the old file is deleted.
    if (QFileInfo::exists(path))
        return path;
    const QString photo = QStringLiteral(LUMORA_FIXTURES_DIR "/jpeg/sony-a6000.jpg");
    QString error;
    if (!writeMosaicDNG(photo, path, camera, &error)) {
        qWarning("cannot make the benchmark DNG %s: %s", qPrintable(path), qPrintable(error));
        return {};
    }
    return path;
}

} // namespace

QString benchmarkDNG() { return benchmarkFile("LUMORA_BENCH_DNG", QStringLiteral("lumora-bench-24mp.dng"), {}); }

QString benchmarkLensDNG()
{
    // The lens name makes this variant depend on exiftool, and its own file name keeps it apart
    // from the plain one.
    const BenchCamera sony{QStringLiteral("SONY"), QStringLiteral("ILCE-6000"), QStringLiteral("E PZ 16-50mm F3.5-5.6 OSS"),
                           22.0, 8.0};
    return benchmarkFile("LUMORA_BENCH_LENS_DNG", QStringLiteral("lumora-bench-24mp-sony.dng"), sony);
}

} // namespace lumora::bench
