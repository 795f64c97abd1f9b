#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace lumora::test {

/// A mosaic DNG made in a test: 16-bit, uncompressed, a 2 × 2 colour filter tile.
struct SyntheticDNG {
    int width = 64;
    int height = 64;
    /// The tile's colour codes (0 red, 1 green, 2 blue, 3 cyan, 4 magenta, 5 yellow), rows
    /// first.
    std::vector<std::uint8_t> cfa{0, 1, 1, 2};
    /// The colour planes in the order of `sample`'s channel index; empty means red, green,
    /// blue. Four entries make a four-colour sensor.
    std::vector<std::uint8_t> planeColors;
    /// XYZ to camera, three values per plane; empty: the camera sees linear sRGB.
    std::vector<float> colorMatrix;
    /// As-shot neutral per plane; empty: 1 for each.
    std::vector<float> neutral;
    int black = 256;
    int white = 16383;
    QString make = QStringLiteral("Lumora");
    QString model = QStringLiteral("Test Mosaic");
    /// The camera's value of plane `plane` at (x, y) (rows from the top), 0 black … 1 white.
    std::function<double(int x, int y, int plane)> sample;
    /// Written into the EXIF data with exiftool when set.
    QString lensModel;
    double focalLength = 0;
    double aperture = 0;

    /// The plane a sensor cell records.
    int planeAt(int x, int y) const;
};

/// The file's bytes, written through a temporary folder; empty with a reason on failure
/// (exiftool missing when lens data is asked for).
QByteArray syntheticDNGBytes(const SyntheticDNG& dng, QString* error = nullptr);

/// XYZ (D65) to linear sRGB, row-major: a camera "that sees sRGB" has it as colour matrix.
extern const double kXYZToSRGB[3][3];

} // namespace lumora::test
