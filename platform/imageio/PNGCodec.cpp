#include "platform/imageio/ImageCodec.h"

#include <QtEndian>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <png.h>

namespace lumora::imageio {

namespace {

struct MemoryReader {
    const png_byte* data;
    size_t size;
    size_t offset;
};

void readFromMemory(png_structp png, png_bytep out, size_t length)
{
    auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (length > r->size - r->offset)
        png_error(png, "unexpected end of data");
    std::memcpy(out, r->data + r->offset, length);
    r->offset += length;
}

void writeToBuffer(png_structp png, png_bytep data, size_t length)
{
    auto* out = static_cast<QByteArray*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), qsizetype(length));
}

void flushNothing(png_structp) {}

struct ErrorSink {
    char message[256];
};

void pngErrorHandler(png_structp png, png_const_charp message)
{
    auto* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
    if (sink)
        std::snprintf(sink->message, sizeof sink->message, "%s", message);
    png_longjmp(png, 1);
}

void pngWarningHandler(png_structp, png_const_charp) {}

void setError(QString* error, const char* message)
{
    if (error)
        *error = QStringLiteral("PNG: %1").arg(QString::fromLatin1(message));
}

// Hostile files may declare huge chunks; real text, profile and Exif chunks stay far below this.
constexpr png_alloc_size_t kMaxChunkBytes = 64u << 20;

png_structp createReader(ErrorSink* sink, MemoryReader* reader)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, sink, pngErrorHandler, pngWarningHandler);
    if (!png)
        return nullptr;
    png_set_read_fn(png, reader, readFromMemory);
    png_set_user_limits(png, 1u << 20, 1u << 20);
    png_set_chunk_malloc_max(png, kMaxChunkBytes);
    // A damaged CRC in an ancillary chunk should not cost the picture.
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    return png;
}

void readHeaderInfo(png_structp png, png_infop info, ImageHeader* header)
{
    header->width = int(png_get_image_width(png, info));
    header->height = int(png_get_image_height(png, info));
    const int colorType = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    const bool trns = png_get_valid(png, info, PNG_INFO_tRNS);
    header->bitsPerComponent = depth == 16 ? 16 : 8;
    switch (colorType) {
    case PNG_COLOR_TYPE_GRAY: header->channels = trns ? 2 : 1; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: header->channels = 2; break;
    case PNG_COLOR_TYPE_RGB: header->channels = trns ? 4 : 3; break;
    default: header->channels = (colorType == PNG_COLOR_TYPE_PALETTE && !trns) ? 3 : 4; break;
    }
    header->colorModel = header->channels <= 2 ? QStringLiteral("Gray") : QStringLiteral("RGB");
    png_uint_32 xRes = 0, yRes = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &xRes, &yRes, &unit) && unit == PNG_RESOLUTION_METER) {
        header->dpiWidth = std::round(xRes * 0.0254 * 100.0) / 100.0;
        header->dpiHeight = std::round(yRes * 0.0254 * 100.0) / 100.0;
    }
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &length) && profile && length)
        header->iccProfile = QByteArray(reinterpret_cast<const char*>(profile), int(length));
}

} // namespace

bool pngReadHeader(const QByteArray& data, ImageHeader* header, QString* error)
{
    ErrorSink sink{};
    MemoryReader reader{reinterpret_cast<const png_byte*>(data.constData()), size_t(data.size()), 0};
    png_structp png = createReader(&sink, &reader);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        setError(error, "out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        setError(error, sink.message);
        return false;
    }
    png_read_info(png, info);
    readHeaderInfo(png, info, header);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool pngDecode(const QByteArray& data, RasterImage* out, QString* error)
{
    ErrorSink sink{};
    MemoryReader reader{reinterpret_cast<const png_byte*>(data.constData()), size_t(data.size()), 0};
    png_structp png = createReader(&sink, &reader);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        setError(error, "out of memory");
        return false;
    }
    // Pixels go straight into *out (see the JPEG decoder for why no local is used).
    *out = RasterImage();
    // Working state lives on the heap behind a pointer that is not changed after setjmp.
    struct Scratch {
        ImageHeader header;
        std::vector<png_bytep> rows;
    };
    const auto scratch = std::make_unique<Scratch>();
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        *out = RasterImage();
        setError(error, sink.message);
        return false;
    }
    png_read_info(png, info);
    ImageHeader& header = scratch->header;
    readHeaderInfo(png, info, &header);
    const int colorType = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    if (depth == 16 && QSysInfo::ByteOrder == QSysInfo::LittleEndian)
        png_set_swap(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    const int outDepth = png_get_bit_depth(png, info);
    if (!allocateRaster(out, header.width, header.height, channels, outDepth == 16 ? 16 : 8, error)
        || png_get_rowbytes(png, info) != size_t(out->bytesPerRow())) {
        png_destroy_read_struct(&png, &info, nullptr);
        *out = RasterImage();
        if (error && error->isEmpty())
            *error = QStringLiteral("PNG: unexpected row layout");
        return false;
    }
    scratch->rows.resize(size_t(out->height));
    for (int y = 0; y < out->height; ++y)
        scratch->rows[size_t(y)] = out->row(y);
    png_read_image(png, scratch->rows.data());
    png_read_end(png, nullptr);
    out->iccProfile = header.iccProfile;
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool pngEncode(const RasterImage& image, double dpi, QByteArray* out, QString* error)
{
    if (image.isNull()) {
        setError(error, "empty image");
        return false;
    }
    ErrorSink sink{};
    QByteArray& buffer = *out;
    buffer.clear();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, pngErrorHandler, pngWarningHandler);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        setError(error, "out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        out->clear();
        setError(error, sink.message);
        return false;
    }
    png_set_write_fn(png, out, writeToBuffer, flushNothing);
    static const int kColorTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                      PNG_COLOR_TYPE_RGB_ALPHA};
    png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), image.bitsPerComponent,
                 kColorTypes[image.channels - 1], PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!image.iccProfile.isEmpty())
        png_set_iCCP(png, info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE,
                     reinterpret_cast<png_const_bytep>(image.iccProfile.constData()),
                     png_uint_32(image.iccProfile.size()));
    if (dpi > 0) {
        const auto ppm = png_uint_32(std::lround(dpi / 0.0254));
        png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
    }
    png_write_info(png, info);
    if (image.bitsPerComponent == 16 && QSysInfo::ByteOrder == QSysInfo::LittleEndian)
        png_set_swap(png);
    for (int y = 0; y < image.height; ++y)
        png_write_row(png, image.row(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace lumora::imageio
