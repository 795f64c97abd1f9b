#include "platform/imageio/ImageCodec.h"

#include <QtEndian>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include <tiffio.h>

namespace lumora::imageio {

namespace {

// One in-memory stream serves reading (over const bytes) and writing (into a growable array).
struct Stream {
    const char* readData = nullptr;
    QByteArray* writeData = nullptr;
    qint64 size = 0;
    qint64 offset = 0;
    QString error;
};

tmsize_t streamRead(thandle_t h, void* buffer, tmsize_t length)
{
    auto* s = static_cast<Stream*>(h);
    const char* base = s->writeData ? s->writeData->constData() : s->readData;
    const qint64 n = std::max<qint64>(0, std::min<qint64>(length, s->size - s->offset));
    if (n > 0)
        std::memcpy(buffer, base + s->offset, size_t(n));
    s->offset += n;
    return tmsize_t(n);
}

tmsize_t streamWrite(thandle_t h, void* buffer, tmsize_t length)
{
    auto* s = static_cast<Stream*>(h);
    if (!s->writeData)
        return 0;
    const qint64 end = s->offset + length;
    if (end > s->writeData->size())
        s->writeData->resize(qsizetype(end));
    std::memcpy(s->writeData->data() + s->offset, buffer, size_t(length));
    s->offset = end;
    s->size = std::max(s->size, end);
    return length;
}

toff_t streamSeek(thandle_t h, toff_t offset, int whence)
{
    auto* s = static_cast<Stream*>(h);
    qint64 base = whence == SEEK_CUR ? s->offset : whence == SEEK_END ? s->size : 0;
    const qint64 target = base + qint64(offset);
    if (target < 0)
        return toff_t(-1);
    s->offset = target;
    return toff_t(target);
}

int streamClose(thandle_t) { return 0; }
toff_t streamSize(thandle_t h) { return toff_t(static_cast<Stream*>(h)->size); }
int streamMap(thandle_t, void**, toff_t*) { return 0; }
void streamUnmap(thandle_t, void*, toff_t) {}

int errorHandler(TIFF*, void* user, const char* module, const char* fmt, va_list ap)
{
    auto* s = static_cast<Stream*>(user);
    if (s && s->error.isEmpty()) {
        char text[256];
        std::vsnprintf(text, sizeof text, fmt, ap);
        s->error = QStringLiteral("TIFF: %1: %2").arg(QString::fromLatin1(module ? module : ""),
                                                      QString::fromLatin1(text));
    }
    return 1;
}

int warningHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Strips and tiles larger than this are refused: no real file comes close.
constexpr tmsize_t kMaxChunkBytes = tmsize_t(256) << 20;

TIFF* openStream(Stream* stream, const char* mode)
{
    // The process-wide handlers would print to stderr; the per-file ones below take over.
    static const bool silenced = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    Q_UNUSED(silenced);
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxChunkBytes);
    TIFFOpenOptionsSetErrorHandlerExtR(options, errorHandler, stream);
    TIFFOpenOptionsSetWarningHandlerExtR(options, warningHandler, stream);
    TIFF* tif = TIFFClientOpenExt("memory", mode, stream, streamRead, streamWrite, streamSeek, streamClose,
                                  streamSize, streamMap, streamUnmap, options);
    TIFFOpenOptionsFree(options);
    return tif;
}

struct Fields {
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE;
    uint16_t extraCount = 0;
    uint16_t* extraTypes = nullptr;
    float xRes = 0, yRes = 0;
    uint16_t resUnit = RESUNIT_INCH;
    QByteArray icc;
};

Fields readFields(TIFF* tif)
{
    Fields f;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &f.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &f.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &f.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &f.samples);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &f.photometric))
        f.photometric = f.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &f.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &f.sampleFormat);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &f.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &f.extraCount, &f.extraTypes);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &f.xRes);
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &f.yRes);
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &f.resUnit);
    uint32_t iccLength = 0;
    void* icc = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc && iccLength)
        f.icc = QByteArray(static_cast<const char*>(icc), qsizetype(iccLength));
    return f;
}

// Channels we hand out for a directory read through the direct path, or 0 when the general
// RGBA path has to do it.
int directChannels(const Fields& f)
{
    if ((f.bits != 8 && f.bits != 16) || f.sampleFormat != SAMPLEFORMAT_UINT)
        return 0;
    const bool alpha = f.extraCount > 0;
    if ((f.photometric == PHOTOMETRIC_MINISBLACK || f.photometric == PHOTOMETRIC_MINISWHITE) && f.samples >= 1)
        return (alpha && f.samples >= 2) ? 2 : 1;
    if ((f.photometric == PHOTOMETRIC_RGB || f.photometric == PHOTOMETRIC_YCBCR) && f.samples >= 3)
        return (alpha && f.samples >= 4) ? 4 : 3;
    return 0;
}

// Copies the samples of one decoded chunk (a strip or a tile, `chunkWidth` pixels wide) into the
// raster at (x0, y0). `plane` is -1 for interleaved data, else the sample index of a planar chunk.
void copyChunk(const uint8_t* chunk, int chunkWidth, int chunkRows, int x0, int y0, int samples, int plane,
               RasterImage* out)
{
    const int bytes = out->bitsPerComponent / 8;
    const int inStride = (plane < 0 ? samples : 1) * bytes;
    const int rows = std::min(chunkRows, out->height - y0);
    const int cols = std::min(chunkWidth, out->width - x0);
    for (int r = 0; r < rows; ++r) {
        const uint8_t* s = chunk + size_t(r) * chunkWidth * inStride;
        uint8_t* d = out->row(y0 + r) + size_t(x0) * out->bytesPerPixel();
        if (plane < 0) {
            const int copy = out->channels * bytes;
            if (copy == inStride) {
                std::memcpy(d, s, size_t(cols) * copy);
            } else {
                for (int x = 0; x < cols; ++x)
                    std::memcpy(d + size_t(x) * copy, s + size_t(x) * inStride, size_t(copy));
            }
        } else if (plane < out->channels) {
            for (int x = 0; x < cols; ++x)
                std::memcpy(d + (size_t(x) * out->channels + plane) * bytes, s + size_t(x) * bytes, size_t(bytes));
        }
    }
}

bool readDirect(TIFF* tif, const Fields& f, RasterImage* out, Stream* stream)
{
    const int planes = f.planar == PLANARCONFIG_SEPARATE ? f.samples : 1;
    const int samplesPerChunk = f.planar == PLANARCONFIG_SEPARATE ? 1 : f.samples;
    if (TIFFIsTiled(tif)) {
        uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        const tmsize_t tileSize = TIFFTileSize(tif);
        if (tw == 0 || th == 0 || tileSize <= 0
            || tmsize_t(tw) * th * samplesPerChunk * (f.bits / 8) > tileSize)
            return false;
        std::vector<uint8_t> buffer(static_cast<size_t>(tileSize));
        for (int p = 0; p < planes; ++p)
            for (uint32_t y = 0; y < f.height; y += th)
                for (uint32_t x = 0; x < f.width; x += tw) {
                    if (TIFFReadTile(tif, buffer.data(), x, y, 0, uint16_t(p)) < 0)
                        return false;
                    copyChunk(buffer.data(), int(tw), int(th), int(x), int(y), f.samples,
                              planes > 1 ? p : -1, out);
                }
    } else {
        uint32_t rowsPerStrip = f.height;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, f.height);
        const tmsize_t stripSize = TIFFStripSize(tif);
        if (stripSize <= 0 || tmsize_t(f.width) * rowsPerStrip * samplesPerChunk * (f.bits / 8) > stripSize)
            return false;
        std::vector<uint8_t> buffer(static_cast<size_t>(stripSize));
        const uint32_t stripsPerPlane = (f.height + rowsPerStrip - 1) / rowsPerStrip;
        for (int p = 0; p < planes; ++p)
            for (uint32_t s = 0; s < stripsPerPlane; ++s) {
                const tstrip_t strip = tstrip_t(s + uint32_t(p) * stripsPerPlane);
                if (TIFFReadEncodedStrip(tif, strip, buffer.data(), stripSize) < 0)
                    return false;
                copyChunk(buffer.data(), int(f.width), int(rowsPerStrip), 0, int(s * rowsPerStrip), f.samples,
                          planes > 1 ? p : -1, out);
            }
    }
    if (f.photometric == PHOTOMETRIC_MINISWHITE) {
        // White is zero: turn it round so that grey reads like every other grey image.
        const int bytes = out->bitsPerComponent / 8;
        for (int y = 0; y < out->height; ++y) {
            uint8_t* r = out->row(y);
            for (int x = 0; x < out->width; ++x) {
                uint8_t* p = r + size_t(x) * out->bytesPerPixel();
                if (bytes == 2) {
                    uint16_t v;
                    std::memcpy(&v, p, 2);
                    v = uint16_t(0xFFFF - v);
                    std::memcpy(p, &v, 2);
                } else {
                    *p = uint8_t(0xFF - *p);
                }
            }
        }
    }
    Q_UNUSED(stream);
    return true;
}

bool readRGBA(TIFF* tif, const Fields& f, RasterImage* out, QString* error)
{
    char message[1024] = {0};
    if (!TIFFRGBAImageOK(tif, message)) {
        if (error)
            *error = QStringLiteral("TIFF: %1").arg(QString::fromLatin1(message));
        return false;
    }
    if (!allocateRaster(out, f.width, f.height, 4, 8, error))
        return false;
    // Packed ABGR words in host order are R, G, B, A bytes on little-endian machines.
    if (!TIFFReadRGBAImageOriented(tif, f.width, f.height, reinterpret_cast<uint32_t*>(out->pixels.data()),
                                   ORIENTATION_TOPLEFT, 0)) {
        if (error)
            *error = QStringLiteral("TIFF: unreadable pixels");
        return false;
    }
    if (QSysInfo::ByteOrder == QSysInfo::BigEndian) {
        auto* p = reinterpret_cast<uint32_t*>(out->pixels.data());
        for (qsizetype i = 0, n = qsizetype(f.width) * f.height; i < n; ++i)
            p[i] = qbswap(p[i]);
    }
    return true;
}

bool openPage(const QByteArray& data, int page, Stream* stream, TIFF** tif, QString* error)
{
    stream->readData = data.constData();
    stream->size = data.size();
    *tif = openStream(stream, "rm");
    if (!*tif || page < 0 || !TIFFSetDirectory(*tif, tdir_t(page))) {
        if (error)
            *error = stream->error.isEmpty() ? QStringLiteral("TIFF: not a readable file") : stream->error;
        if (*tif)
            TIFFClose(*tif);
        *tif = nullptr;
        return false;
    }
    return true;
}

} // namespace

bool tiffReadHeader(const QByteArray& data, int page, ImageHeader* header, QString* error)
{
    Stream stream;
    TIFF* tif = nullptr;
    if (!openPage(data, page, &stream, &tif, error))
        return false;
    const Fields f = readFields(tif);
    header->width = int(std::min<uint32_t>(f.width, 1u << 30));
    header->height = int(std::min<uint32_t>(f.height, 1u << 30));
    const int direct = directChannels(f);
    header->channels = direct ? direct : 4;
    header->bitsPerComponent = direct ? f.bits : 8;
    header->colorModel = f.photometric == PHOTOMETRIC_SEPARATED ? QStringLiteral("CMYK")
        : (f.photometric == PHOTOMETRIC_MINISBLACK || f.photometric == PHOTOMETRIC_MINISWHITE)
        ? QStringLiteral("Gray") : QStringLiteral("RGB");
    if (f.xRes > 0 && f.yRes > 0 && f.resUnit != RESUNIT_NONE) {
        const double perInch = f.resUnit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
        header->dpiWidth = f.xRes * perInch;
        header->dpiHeight = f.yRes * perInch;
    }
    header->iccProfile = f.icc;
    header->frameCount = int(TIFFNumberOfDirectories(tif));
    TIFFClose(tif);
    return header->width > 0 && header->height > 0;
}

bool tiffDecode(const QByteArray& data, int page, RasterImage* out, QString* error)
{
    Stream stream;
    TIFF* tif = nullptr;
    if (!openPage(data, page, &stream, &tif, error))
        return false;
    const Fields f = readFields(tif);
    int channels = directChannels(f);
    if (f.photometric == PHOTOMETRIC_YCBCR) {
        // Only JPEG-compressed YCbCr converts to RGB inside the codec; the rest needs the RGBA path.
        if (f.compression == COMPRESSION_JPEG)
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        else
            channels = 0;
    }
    bool ok = false;
    if (channels) {
        ok = allocateRaster(out, f.width, f.height, channels, f.bits, error) && readDirect(tif, f, out, &stream);
        if (!ok && error && error->isEmpty())
            *error = stream.error.isEmpty() ? QStringLiteral("TIFF: unreadable pixels") : stream.error;
    } else {
        ok = readRGBA(tif, f, out, error);
    }
    TIFFClose(tif);
    if (!ok) {
        *out = RasterImage();
        return false;
    }
    out->iccProfile = f.icc;
    return true;
}

bool tiffEncode(const RasterImage& image, int compression, double dpi, int orientation, QByteArray* out,
                QString* error)
{
    if (image.isNull()) {
        if (error)
            *error = QStringLiteral("TIFF: empty image");
        return false;
    }
    QByteArray buffer;
    Stream stream;
    stream.writeData = &buffer;
    TIFF* tif = openStream(&stream, "w");
    if (!tif) {
        if (error)
            *error = stream.error.isEmpty() ? QStringLiteral("TIFF: cannot create") : stream.error;
        return false;
    }
    if (compression != COMPRESSION_NONE && compression != COMPRESSION_LZW && compression != COMPRESSION_ADOBE_DEFLATE
        && compression != COMPRESSION_DEFLATE && compression != COMPRESSION_PACKBITS)
        compression = COMPRESSION_NONE;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(image.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(image.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(image.bitsPerComponent));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(image.channels));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, image.channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(compression));
    if (compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (image.hasAlpha()) {
        const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
    }
    TIFFSetField(tif, TIFFTAG_ORIENTATION, uint16_t(orientation >= 1 && orientation <= 8 ? orientation : 1));
    if (dpi > 0) {
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(dpi));
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(dpi));
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    if (!image.iccProfile.isEmpty())
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(image.iccProfile.size()), image.iccProfile.constData());
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    std::vector<uint8_t> row(size_t(image.bytesPerRow()));
    bool ok = true;
    for (int y = 0; y < image.height && ok; ++y) {
        // The codec may scribble on the row (predictor), so it gets a copy.
        std::memcpy(row.data(), image.row(y), row.size());
        ok = TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) >= 0;
    }
    ok = ok && TIFFWriteDirectory(tif);
    TIFFClose(tif);
    if (!ok) {
        if (error)
            *error = stream.error.isEmpty() ? QStringLiteral("TIFF: write failed") : stream.error;
        return false;
    }
    buffer.resize(qsizetype(stream.size));
    *out = buffer;
    return true;
}

} // namespace lumora::imageio
