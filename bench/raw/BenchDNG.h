#pragma once

#include <QString>

namespace lumora::bench {

/// Writes a Bayer (RGGB) DNG made from an ordinary photo: the picture is decoded to linear
/// sRGB and each sensor cell keeps its colour, seen through a camera whose channel
/// sensitivities are (0.5, 1, 0.7) of sRGB's: 14-bit, black 512, white 16383, uncompressed.
/// False with a reason on failure.
bool writeMosaicDNG(const QString& photoPath, const QString& dngPath, QString* error);

/// The benchmark DNG path: $LUMORA_BENCH_DNG, else a file in the temporary folder; made from
/// the Sony fixture when missing. Empty when it cannot be made.
QString benchmarkDNG();

} // namespace lumora::bench
