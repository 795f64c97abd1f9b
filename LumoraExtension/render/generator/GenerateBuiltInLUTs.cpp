// Writes the built-in LUTs: each look as a ".cube" text file and, beside it, the
// compressed cube-data file by which the LUT library lists and loads it.
//
// The looks are defined on sRGB-encoded values, the space the LUT filter looks up in.

#include "LumoraExtension/render/LUTReader.h"

#include <QDir>
#include <QSaveFile>
#include <QUrl>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

constexpr int kSize = 33;

using RGB = std::array<double, 3>;

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// A film-like tone curve: a gentle S around mid-grey that leaves black and white in place.
double filmicContrast(double v, double strength)
{
    const double s = v * v * (3.0 - 2.0 * v);
    return clamp01(v + (s - v) * strength);
}

double luma(const RGB& c) { return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]; }

RGB saturate(const RGB& c, double factor)
{
    const double y = luma(c);
    return {y + (c[0] - y) * factor, y + (c[1] - y) * factor, y + (c[2] - y) * factor};
}

RGB warmFilm(RGB c)
{
    c = saturate(c, 0.92);
    for (double& v : c)
        v = filmicContrast(v, 0.35);
    // Warm highlights and mid-tones, blue kept out of the shadows' lift.
    return {clamp01(c[0] * 1.04 + 0.015), clamp01(c[1] * 1.005 + 0.008), clamp01(c[2] * 0.90 + 0.01)};
}

RGB coolFilm(RGB c)
{
    c = saturate(c, 0.9);
    for (double& v : c)
        v = filmicContrast(v, 0.3);
    // Cyan-blue shadows, slightly cooler highlights.
    const double shadow = 1.0 - luma(c);
    return {clamp01(c[0] * 0.95), clamp01(c[1] * 0.99 + 0.02 * shadow), clamp01(c[2] * 1.03 + 0.05 * shadow)};
}

RGB fadedFilm(RGB c)
{
    c = saturate(c, 0.75);
    // Lifted blacks and softened whites, as on an old print.
    for (double& v : c)
        v = clamp01(0.06 + 0.88 * filmicContrast(v, 0.2));
    return {clamp01(c[0] + 0.01), c[1], clamp01(c[2] - 0.005)};
}

RGB monochrome(RGB c)
{
    // Red-leaning weights, as panchromatic film renders skies and skin.
    const double y = clamp01(0.35 * c[0] + 0.55 * c[1] + 0.10 * c[2]);
    const double v = filmicContrast(y, 0.4);
    return {v, v, v};
}

struct Look {
    const char* name;
    std::function<RGB(RGB)> map;
};

bool writeLook(const QDir& folder, const Look& look)
{
    const QString cubePath = folder.filePath(QString::fromUtf8(look.name) + QStringLiteral(".cube"));
    QByteArray text;
    text += "TITLE \"" + QByteArray(look.name) + "\"\n";
    text += "LUT_3D_SIZE " + QByteArray::number(kSize) + "\n";
    char row[96];
    const double top = kSize - 1;
    for (int b = 0; b < kSize; ++b)
        for (int g = 0; g < kSize; ++g)
            for (int r = 0; r < kSize; ++r) {
                const RGB out = look.map({r / top, g / top, b / top});
                std::snprintf(row, sizeof row, "%.6f %.6f %.6f\n", out[0], out[1], out[2]);
                text += row;
            }
    // In one rename, so a build stopped mid-way leaves no half table behind.
    QSaveFile file(cubePath);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(cubePath));
        return false;
    }

    // Read back through the program's own reader, so the two files cannot disagree.
    const LUTReaderPtr reader = LUTReader::initWithURL(QUrl::fromLocalFile(cubePath));
    const QString dataPath = folder.filePath(QString::fromUtf8(look.name) + QStringLiteral(".lumoraCubeData"));
    if (!reader || !reader->compressCubeDataToFile(dataPath)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(dataPath));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    const Look looks[] = {
        {"Warm Film", warmFilm},
        {"Cool Film", coolFilm},
        {"Faded Film", fadedFilm},
        {"Monochrome", monochrome},
    };
    for (const Look& look : looks)
        if (!writeLook(folder, look))
            return 1;
    return 0;
}
