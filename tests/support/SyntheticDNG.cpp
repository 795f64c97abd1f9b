#include "tests/support/SyntheticDNG.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <tiffio.h>

#include <algorithm>
#include <cmath>

namespace lumora::test {

const double kXYZToSRGB[3][3] = {{3.2404542, -1.5371385, -0.4985314},
                                 {-0.9692660, 1.8760108, 0.0415560},
                                 {0.0556434, -0.2040259, 1.0572252}};

int SyntheticDNG::planeAt(int x, int y) const
{
    const std::uint8_t code = cfa[static_cast<std::size_t>((y & 1) * 2 + (x & 1))];
    if (planeColors.empty())
        return code;
    const auto it = std::find(planeColors.begin(), planeColors.end(), code);
    return it == planeColors.end() ? 0 : static_cast<int>(it - planeColors.begin());
}

namespace {

bool fail(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return false;
}

bool writeTIFF(const SyntheticDNG& dng, const QString& path, QString* error)
{
    TIFF* tif = TIFFOpen(path.toLocal8Bit().constData(), "w");
    if (!tif)
        return fail(error, QStringLiteral("cannot write %1").arg(path));
    const int planes = dng.planeColors.empty() ? 3 : static_cast<int>(dng.planeColors.size());
    std::vector<float> matrix = dng.colorMatrix;
    if (matrix.empty())
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                matrix.push_back(static_cast<float>(kXYZToSRGB[i][j]));
    std::vector<float> neutral = dng.neutral;
    neutral.resize(static_cast<std::size_t>(planes), 1.f);
    const uint8_t version[4] = {1, 4, 0, 0};
    const uint16_t repeat[2] = {2, 2};
    const float black[1] = {static_cast<float>(dng.black)};
    const uint32_t white[1] = {static_cast<uint32_t>(dng.white)};
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(dng.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(dng.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    TIFFSetField(tif, TIFFTAG_MAKE, dng.make.toUtf8().constData());
    TIFFSetField(tif, TIFFTAG_MODEL, dng.model.toUtf8().constData());
    TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
    TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, version);
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, QStringLiteral("%1 %2").arg(dng.make, dng.model).toUtf8().constData());
    TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, repeat);
    TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, dng.cfa.data());
    if (!dng.planeColors.empty())
        TIFFSetField(tif, TIFFTAG_CFAPLANECOLOR, static_cast<uint16_t>(dng.planeColors.size()), dng.planeColors.data());
    TIFFSetField(tif, TIFFTAG_BLACKLEVEL, 1, black);
    TIFFSetField(tif, TIFFTAG_WHITELEVEL, 1, white);
    TIFFSetField(tif, TIFFTAG_COLORMATRIX1, static_cast<uint16_t>(matrix.size()), matrix.data());
    TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, 21); // D65
    TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, static_cast<uint16_t>(neutral.size()), neutral.data());
    std::vector<uint16_t> row(static_cast<std::size_t>(dng.width));
    bool ok = true;
    for (int y = 0; y < dng.height && ok; ++y) {
        for (int x = 0; x < dng.width; ++x) {
            const double v = dng.sample ? std::clamp(dng.sample(x, y, dng.planeAt(x, y)), 0.0, 1.0) : 0.0;
            row[static_cast<std::size_t>(x)] = static_cast<uint16_t>(std::lround(dng.black + v * (dng.white - dng.black)));
        }
        ok = TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) >= 0;
    }
    TIFFClose(tif);
    return ok || fail(error, QStringLiteral("write failed"));
}

} // namespace

QByteArray syntheticDNGBytes(const SyntheticDNG& dng, QString* error)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("synthetic.dng"));
    if (!folder.isValid() || !writeTIFF(dng, path, error))
        return {};
    if (!dng.lensModel.isEmpty() || dng.focalLength > 0 || dng.aperture > 0) {
        const QString exiftool = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
        if (exiftool.isEmpty()) {
            fail(error, QStringLiteral("exiftool is not installed"));
            return {};
        }
        QStringList args{QStringLiteral("-q"), QStringLiteral("-overwrite_original")};
        if (!dng.lensModel.isEmpty())
            args << QStringLiteral("-LensModel=%1").arg(dng.lensModel);
        if (dng.focalLength > 0)
            args << QStringLiteral("-FocalLength=%1").arg(dng.focalLength);
        if (dng.aperture > 0)
            args << QStringLiteral("-FNumber=%1").arg(dng.aperture);
        args << path;
        QProcess process;
        process.start(exiftool, args);
        if (!process.waitForFinished(60000) || process.exitCode() != 0) {
            fail(error, QStringLiteral("exiftool failed: %1").arg(QString::fromUtf8(process.readAllStandardError())));
            return {};
        }
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        fail(error, QStringLiteral("cannot read back %1").arg(path));
        return {};
    }
    return f.readAll();
}

} // namespace lumora::test
