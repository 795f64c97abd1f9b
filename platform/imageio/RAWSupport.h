#pragma once

// Internal to the image I/O layer: camera RAW files through LibRaw.

#include "platform/imageio/ImageCodec.h"

#include <QDateTime>

namespace lumora::imageio {

struct RAWInfo {
    QString make;
    QString model;
    int width = 0;  // visible area
    int height = 0;
    int orientation = 1;
    bool isDNG = false;
    double iso = 0;
    double shutter = 0;
    double aperture = 0;
    double focalLength = 0;
    int focalLength35 = 0;
    qint64 timestamp = 0; // seconds since 1970, 0 when unknown
    QString lens;
    QString lensMake;
    QString artist;
    int bitsPerSample = 0;
    /// Present only when the file parsed GPS data with status "A".
    bool hasGPS = false;
    double latitude = 0, longitude = 0, altitude = 0;
    char latitudeRef = 'N', longitudeRef = 'E';
    int altitudeRef = 0;
};

/// Identifies the bytes as a RAW file LibRaw understands and reads its metadata.
bool rawIdentify(const QByteArray& data, RAWInfo* info);
/// The largest embedded preview: JPEG bytes in `jpeg`, or decoded pixels in `bitmap`.
bool rawPreview(const QByteArray& data, QByteArray* jpeg, RasterImage* bitmap, QString* error);
/// The sensor data developed with the camera's white balance, 8-bit sRGB, not rotated. `half`
/// halves both sides (no interpolation), which is much faster.
bool rawDevelop(const QByteArray& data, bool half, RasterImage* out, QString* error);

} // namespace lumora::imageio
