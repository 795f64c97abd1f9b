#include "platform/imageio/RAWSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include <libraw.h>

namespace lumora::imageio {

namespace {

std::unique_ptr<LibRaw> openRaw(const QByteArray& data, int* status)
{
    if (data.size() < 64) {
        *status = LIBRAW_FILE_UNSUPPORTED;
        return nullptr;
    }
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
    // LibRaw never writes through the buffer; its interface just is not const.
    // LibRaw's own allocations for the sensor data stay within the budget.
    raw->imgdata.params.max_raw_memory_mb = unsigned(std::clamp<qint64>(maxDecodedBytes() >> 20, 1, 1 << 20));
    *status = raw->open_buffer(const_cast<char*>(data.constData()), size_t(data.size()));
    if (*status != LIBRAW_SUCCESS)
        return nullptr;
    return raw;
}

int orientationFromFlip(int flip)
{
    switch (flip) {
    case 3: return 3;
    case 5: return 8;
    case 6: return 6;
    default: return 1;
    }
}

QString text(const char* s, size_t max)
{
    return QString::fromUtf8(s, qsizetype(strnlen(s, max))).trimmed();
}

double degrees(const float dms[3])
{
    return double(dms[0]) + double(dms[1]) / 60.0 + double(dms[2]) / 3600.0;
}

bool copyProcessed(const libraw_processed_image_t* img, RasterImage* out, QString* error)
{
    if (img->type != LIBRAW_IMAGE_BITMAP || (img->colors != 1 && img->colors != 3)
        || (img->bits != 8 && img->bits != 16)) {
        if (error)
            *error = QStringLiteral("RAW: unexpected bitmap layout");
        return false;
    }
    if (!allocateRaster(out, img->width, img->height, img->colors, img->bits, error))
        return false;
    const qsizetype bytes = out->pixels.size();
    if (qsizetype(img->data_size) < bytes) {
        if (error)
            *error = QStringLiteral("RAW: short bitmap");
        return false;
    }
    std::memcpy(out->pixels.data(), img->data, size_t(bytes));
    return true;
}

} // namespace

bool rawIdentify(const QByteArray& data, RAWInfo* info)
{
    int status = 0;
    auto raw = openRaw(data, &status);
    if (!raw)
        return false;
    const auto& d = raw->imgdata;
    if (d.sizes.width == 0 || d.sizes.height == 0 || d.idata.make[0] == 0)
        return false;
    info->make = text(d.idata.make, sizeof d.idata.make);
    info->model = text(d.idata.model, sizeof d.idata.model);
    info->width = d.sizes.width;
    info->height = d.sizes.height;
    info->orientation = orientationFromFlip(d.sizes.flip);
    info->isDNG = d.idata.dng_version != 0;
    info->iso = d.other.iso_speed;
    info->shutter = d.other.shutter;
    info->aperture = d.other.aperture;
    info->focalLength = d.other.focal_len;
    info->focalLength35 = d.lens.FocalLengthIn35mmFormat;
    info->timestamp = qint64(d.other.timestamp);
    info->lens = text(d.lens.Lens, sizeof d.lens.Lens);
    info->lensMake = text(d.lens.LensMake, sizeof d.lens.LensMake);
    info->artist = text(d.other.artist, sizeof d.other.artist);
    info->bitsPerSample = d.color.maximum > 0 ? int(std::ceil(std::log2(double(d.color.maximum) + 1))) : 0;
    const auto& gps = d.other.parsed_gps;
    if (gps.gpsparsed && gps.gpsstatus == 'A') {
        info->hasGPS = true;
        info->latitude = degrees(gps.latitude);
        info->longitude = degrees(gps.longitude);
        info->altitude = gps.altitude;
        info->latitudeRef = gps.latref ? gps.latref : 'N';
        info->longitudeRef = gps.longref ? gps.longref : 'E';
        info->altitudeRef = gps.altref;
    }
    return true;
}

bool rawPreview(const QByteArray& data, QByteArray* jpeg, RasterImage* bitmap, QString* error)
{
    int status = 0;
    auto raw = openRaw(data, &status);
    if (raw) {
        // A preview is a part of the file, and its declared size must fit before it is unpacked.
        const auto& t = raw->imgdata.thumbnail;
        QString tooLarge;
        if (qint64(t.tlength) > data.size()
            || (t.twidth > 0 && t.theight > 0 && !fitsDecodeBudget(t.twidth, t.theight, 3, 8, 0, &tooLarge))) {
            if (error)
                *error = QStringLiteral("RAW: the preview %1").arg(tooLarge.isEmpty() ? QStringLiteral("is larger than the file")
                                                                                       : tooLarge);
            return false;
        }
    }
    if (!raw || (status = raw->unpack_thumb()) != LIBRAW_SUCCESS) {
        if (error)
            *error = QStringLiteral("RAW: no preview (%1)").arg(QString::fromLatin1(libraw_strerror(status)));
        return false;
    }
    int err = 0;
    libraw_processed_image_t* img = raw->dcraw_make_mem_thumb(&err);
    if (!img) {
        if (error)
            *error = QStringLiteral("RAW: no preview (%1)").arg(QString::fromLatin1(libraw_strerror(err)));
        return false;
    }
    bool ok = false;
    if (img->type == LIBRAW_IMAGE_JPEG) {
        *jpeg = QByteArray(reinterpret_cast<const char*>(img->data), qsizetype(img->data_size));
        ok = !jpeg->isEmpty();
    } else {
        ok = copyProcessed(img, bitmap, error);
    }
    LibRaw::dcraw_clear_mem(img);
    return ok;
}

bool rawDevelop(const QByteArray& data, bool half, RasterImage* out, QString* error)
{
    int status = 0;
    auto raw = openRaw(data, &status);
    if (!raw) {
        if (error)
            *error = QStringLiteral("RAW: %1").arg(QString::fromLatin1(libraw_strerror(status)));
        return false;
    }
    const auto& s = raw->imgdata.sizes;
    if (qint64(s.raw_width) * s.raw_height * 8 > maxDecodedBytes()) {
        if (error)
            *error = QStringLiteral("RAW: sensor too large");
        return false;
    }
    // No camera packs its sensor below two bits a pixel: a smaller file has lost its sensor data,
    // and developing it would only turn zeros into a full-size picture of noise.
    if (qint64(data.size()) < qint64(s.raw_width) * s.raw_height / 4) {
        if (error)
            *error = QStringLiteral("RAW: the file holds no sensor data");
        return false;
    }
    auto& p = raw->imgdata.params;
    p.half_size = half ? 1 : 0;
    p.use_camera_wb = 1;
    p.output_bps = 8;
    p.user_flip = 0; // orientation is reported, not applied
    if ((status = raw->unpack()) != LIBRAW_SUCCESS || (status = raw->dcraw_process()) != LIBRAW_SUCCESS) {
        if (error)
            *error = QStringLiteral("RAW: %1").arg(QString::fromLatin1(libraw_strerror(status)));
        return false;
    }
    int err = 0;
    libraw_processed_image_t* img = raw->dcraw_make_mem_image(&err);
    if (!img) {
        if (error)
            *error = QStringLiteral("RAW: %1").arg(QString::fromLatin1(libraw_strerror(err)));
        return false;
    }
    const bool ok = copyProcessed(img, out, error);
    LibRaw::dcraw_clear_mem(img);
    return ok;
}

} // namespace lumora::imageio
