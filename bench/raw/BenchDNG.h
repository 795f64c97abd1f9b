#pragma once

#include <QString>

namespace lumora::bench {

/// Writes a Bayer (RGGB) DNG made from an ordinary photo: the picture is decoded to linear
/// sRGB and each sensor cell keeps its colour, seen through a camera whose channel
/// sensitivities are (0.5, 1, 0.7) of sRGB's: 14-bit, black 512, white 16383, uncompressed.
/// False with a reason on failure.
bool writeMosaicDNG(const QString& photoPath, const QString& dngPath, QString* error);

/// The camera and lens a benchmark DNG claims, so that lens correction finds a profile.
struct BenchCamera {
    QString make;
    QString model;
    QString lensModel;   ///< written into the EXIF data with exiftool
    double focalLength = 0;
    double aperture = 0;
};
/// As writeMosaicDNG, labelled as taken with `camera`; false when exiftool is missing.
bool writeMosaicDNG(const QString& photoPath, const QString& dngPath, const BenchCamera& camera, QString* error);

/// The benchmark DNG path: $LUMORA_BENCH_DNG, else a file in the temporary folder; made from
/// the Sony fixture when missing. Empty when it cannot be made.
QString benchmarkDNG();

/// The same picture as benchmarkDNG() labelled as the Sony photo it came from (its camera,
/// lens, focal length and aperture), which lensfun's database knows: $LUMORA_BENCH_LENS_DNG,
/// else a file in the temporary folder. Empty when it cannot be made.
QString benchmarkLensDNG();

} // namespace lumora::bench
