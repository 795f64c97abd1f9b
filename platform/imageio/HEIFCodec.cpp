#include "platform/imageio/ImageCodec.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <libheif/heif.h>

namespace lumora::imageio {

namespace {

struct ContextDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageDeleter {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
using Context = std::unique_ptr<heif_context, ContextDeleter>;
using Handle = std::unique_ptr<heif_image_handle, HandleDeleter>;
using Image = std::unique_ptr<heif_image, ImageDeleter>;

bool failed(const heif_error& e, QString* error)
{
    if (e.code == heif_error_Ok)
        return false;
    if (error)
        *error = QStringLiteral("HEIF: %1").arg(QString::fromUtf8(e.message ? e.message : "error"));
    return true;
}

// Index 0 is the primary image, the other top-level images follow in file order.
std::vector<heif_item_id> orderedImageIDs(heif_context* ctx)
{
    const int n = heif_context_get_number_of_top_level_images(ctx);
    std::vector<heif_item_id> ids(size_t(std::max(n, 0)));
    if (n > 0)
        heif_context_get_list_of_top_level_image_IDs(ctx, ids.data(), n);
    heif_item_id primary = 0;
    if (heif_context_get_primary_image_ID(ctx, &primary).code == heif_error_Ok) {
        auto it = std::find(ids.begin(), ids.end(), primary);
        if (it != ids.end())
            std::rotate(ids.begin(), it, it + 1);
    }
    return ids;
}

bool open(const QByteArray& data, int index, Context* ctx, Handle* handle, QString* error)
{
    ctx->reset(heif_context_alloc());
    if (!*ctx) {
        if (error)
            *error = QStringLiteral("HEIF: out of memory");
        return false;
    }
    heif_context_set_maximum_image_size_limit(ctx->get(), 1 << 16);
    if (failed(heif_context_read_from_memory_without_copy(ctx->get(), data.constData(), size_t(data.size()), nullptr),
               error))
        return false;
    const auto ids = orderedImageIDs(ctx->get());
    if (index < 0 || size_t(index) >= ids.size()) {
        if (error)
            *error = QStringLiteral("HEIF: no image at index %1").arg(index);
        return false;
    }
    heif_image_handle* h = nullptr;
    if (failed(heif_context_get_image_handle(ctx->get(), ids[size_t(index)], &h), error))
        return false;
    handle->reset(h);
    return true;
}

QString namedSpaceOf(const heif_image_handle* handle)
{
    heif_color_profile_nclx* nclx = nullptr;
    if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code != heif_error_Ok || !nclx)
        return {};
    QString name;
    switch (nclx->color_primaries) {
    case heif_color_primaries_ITU_R_BT_709_5: name = QStringLiteral("kCGColorSpaceSRGB"); break;
    case heif_color_primaries_SMPTE_EG_432_1: name = QStringLiteral("kCGColorSpaceDisplayP3"); break;
    case heif_color_primaries_ITU_R_BT_2020_2_and_2100_0: name = QStringLiteral("kCGColorSpaceITUR_2020"); break;
    default: break;
    }
    heif_nclx_color_profile_free(nclx);
    return name;
}

QByteArray iccOf(const heif_image_handle* handle)
{
    const size_t size = heif_image_handle_get_raw_color_profile_size(handle);
    if (size == 0 || size > (64u << 20))
        return {};
    QByteArray icc(qsizetype(size), Qt::Uninitialized);
    if (heif_image_handle_get_raw_color_profile(handle, icc.data()).code != heif_error_Ok)
        return {};
    return icc;
}

heif_error writeToArray(heif_context*, const void* data, size_t size, void* userdata)
{
    static_cast<QByteArray*>(userdata)->append(static_cast<const char*>(data), qsizetype(size));
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

} // namespace

bool heifReadHeader(const QByteArray& data, int index, ImageHeader* header, QString* error)
{
    Context ctx;
    Handle handle;
    if (!open(data, index, &ctx, &handle, error))
        return false;
    header->width = heif_image_handle_get_width(handle.get());
    header->height = heif_image_handle_get_height(handle.get());
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get());
    header->channels = alpha ? 4 : 3;
    header->bitsPerComponent = heif_image_handle_get_luma_bits_per_pixel(handle.get()) > 8 ? 16 : 8;
    header->colorModel = QStringLiteral("RGB");
    header->frameCount = heif_context_get_number_of_top_level_images(ctx.get());
    header->iccProfile = iccOf(handle.get());
    if (header->iccProfile.isEmpty())
        header->colorSpaceName = namedSpaceOf(handle.get());
    return header->width > 0 && header->height > 0;
}

namespace {

bool decodeHandle(const Handle& handle, RasterImage* out, QString* error)
{
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get());
    const bool deep = heif_image_handle_get_luma_bits_per_pixel(handle.get()) > 8;
    const heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                    : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    const qint64 w = heif_image_handle_get_width(handle.get());
    const qint64 h = heif_image_handle_get_height(handle.get());
    RasterImage probe;
    if (!allocateRaster(&probe, w, h, alpha ? 4 : 3, deep ? 16 : 8, error))
        return false;
    heif_image* decoded = nullptr;
    if (failed(heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB, chroma, nullptr), error))
        return false;
    Image image(decoded);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!plane || heif_image_get_width(image.get(), heif_channel_interleaved) != w
        || heif_image_get_height(image.get(), heif_channel_interleaved) != h || stride < probe.bytesPerRow()) {
        if (error)
            *error = QStringLiteral("HEIF: decoder gave an unexpected plane");
        return false;
    }
    for (int y = 0; y < probe.height; ++y)
        std::memcpy(probe.row(y), plane + size_t(y) * size_t(stride), size_t(probe.bytesPerRow()));
    if (deep) {
        // Samples come at the stream's depth (10 or 12 bits); spread them over the 16-bit range.
        const int bits = std::clamp(heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved), 9, 16);
        const uint32_t maxIn = (1u << bits) - 1;
        auto* p = reinterpret_cast<uint16_t*>(probe.pixels.data());
        for (qsizetype i = 0, n = probe.pixels.size() / 2; i < n; ++i)
            p[i] = uint16_t((std::min<uint32_t>(p[i], maxIn) * 65535u + maxIn / 2) / maxIn);
    }
    probe.iccProfile = iccOf(handle.get());
    if (probe.iccProfile.isEmpty())
        probe.colorSpaceName = namedSpaceOf(handle.get());
    *out = std::move(probe);
    return true;
}

} // namespace

bool heifDecode(const QByteArray& data, int index, RasterImage* out, QString* error)
{
    Context ctx;
    Handle handle;
    if (!open(data, index, &ctx, &handle, error))
        return false;
    return decodeHandle(handle, out, error);
}

bool heifThumbnail(const QByteArray& data, RasterImage* out, QString* error)
{
    Context ctx;
    Handle handle;
    if (!open(data, 0, &ctx, &handle, error))
        return false;
    const int n = heif_image_handle_get_number_of_thumbnails(handle.get());
    std::vector<heif_item_id> ids(size_t(std::max(n, 0)));
    if (n > 0)
        heif_image_handle_get_list_of_thumbnail_IDs(handle.get(), ids.data(), n);
    // The largest thumbnail serves the most sizes; each is checked against the budget on decode.
    Handle best;
    qint64 bestPixels = 0;
    for (heif_item_id id : ids) {
        heif_image_handle* t = nullptr;
        if (heif_image_handle_get_thumbnail(handle.get(), id, &t).code != heif_error_Ok || !t)
            continue;
        Handle thumb(t);
        const qint64 pixels = qint64(heif_image_handle_get_width(t)) * heif_image_handle_get_height(t);
        if (pixels > bestPixels) {
            bestPixels = pixels;
            best = std::move(thumb);
        }
    }
    if (!best) {
        if (error)
            *error = QStringLiteral("HEIF: no thumbnail");
        return false;
    }
    return decodeHandle(best, out, error);
}

QByteArray heifExif(const QByteArray& data, int index)
{
    Context ctx;
    Handle handle;
    if (!open(data, index, &ctx, &handle, nullptr))
        return {};
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "Exif", &id, 1) < 1)
        return {};
    const size_t size = heif_image_handle_get_metadata_size(handle.get(), id);
    if (size < 4 || size > (64u << 20))
        return {};
    QByteArray block(qsizetype(size), Qt::Uninitialized);
    if (heif_image_handle_get_metadata(handle.get(), id, block.data()).code != heif_error_Ok)
        return {};
    // The block starts with the big-endian offset from its fifth byte to the TIFF header.
    const auto* b = reinterpret_cast<const uint8_t*>(block.constData());
    const quint32 offset = (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | b[3];
    if (offset > size - 4)
        return {};
    return block.mid(qsizetype(4 + offset));
}

bool heifDepth(const QByteArray& data, int index, DepthMap* out, QString* error)
{
    Context ctx;
    Handle handle;
    if (!open(data, index, &ctx, &handle, error))
        return false;
    heif_item_id depthID = 0;
    if (!heif_image_handle_has_depth_image(handle.get())
        || heif_image_handle_get_list_of_depth_image_IDs(handle.get(), &depthID, 1) < 1) {
        if (error)
            *error = QStringLiteral("HEIF: no depth image");
        return false;
    }
    heif_image_handle* dh = nullptr;
    if (failed(heif_image_handle_get_depth_image_handle(handle.get(), depthID, &dh), error))
        return false;
    Handle depth(dh);
    heif_image* decoded = nullptr;
    if (failed(heif_decode_image(depth.get(), &decoded, heif_colorspace_monochrome, heif_chroma_monochrome, nullptr),
               error))
        return false;
    Image image(decoded);
    const int w = heif_image_get_width(image.get(), heif_channel_Y);
    const int h = heif_image_get_height(image.get(), heif_channel_Y);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_Y, &stride);
    const int bits = heif_image_get_bits_per_pixel_range(image.get(), heif_channel_Y);
    if (!plane || w <= 0 || h <= 0 || qint64(w) * h * 4 > maxDecodedBytes()) {
        if (error)
            *error = QStringLiteral("HEIF: unreadable depth image");
        return false;
    }
    double dMin = 0, dMax = 1;
    bool disparity = true;
    const heif_depth_representation_info* info = nullptr;
    if (heif_image_handle_get_depth_image_representation_info(handle.get(), depthID, &info) && info) {
        if (info->has_d_min)
            dMin = info->d_min;
        if (info->has_d_max)
            dMax = info->d_max;
        disparity = info->depth_representation_type != heif_depth_representation_type_uniform_Z;
        heif_depth_representation_info_free(info);
    }
    out->width = w;
    out->height = h;
    out->isDisparity = disparity;
    out->floats = QByteArray(qsizetype(w) * h * 4, Qt::Uninitialized);
    auto* f = reinterpret_cast<float*>(out->floats.data());
    const double scale = 1.0 / double((1u << std::clamp(bits, 1, 16)) - 1);
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = plane + size_t(y) * size_t(stride);
        for (int x = 0; x < w; ++x) {
            const uint32_t v = bits > 8 ? uint32_t(reinterpret_cast<const uint16_t*>(row)[x]) : row[x];
            f[size_t(y) * w + x] = float(dMin + (dMax - dMin) * (v * scale));
        }
    }
    return true;
}

bool heifHaveEncoder() { return heif_have_encoder_for_format(heif_compression_HEVC) != 0; }

bool heifEncode(const RasterImage& source, double quality, int bitDepth, int orientation, const QByteArray& exif,
                QByteArray* out, QString* error)
{
    if (source.isNull()) {
        if (error)
            *error = QStringLiteral("HEIF: empty image");
        return false;
    }
    if (!heifHaveEncoder()) {
        if (error)
            *error = QStringLiteral("HEIF: no HEVC encoder available");
        return false;
    }
    const bool deep = bitDepth > 8;
    const bool alpha = source.hasAlpha();
    Context ctx(heif_context_alloc());
    heif_encoder* encoderRaw = nullptr;
    if (failed(heif_context_get_encoder_for_format(ctx.get(), heif_compression_HEVC, &encoderRaw), error))
        return false;
    std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> encoder(encoderRaw, heif_encoder_release);
    heif_encoder_set_lossy_quality(encoder.get(), std::clamp(int(quality * 100.0 + 0.5), 0, 100));
    heif_image* imageRaw = nullptr;
    const heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                    : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    if (failed(heif_image_create(source.width, source.height, heif_colorspace_RGB, chroma, &imageRaw), error))
        return false;
    Image image(imageRaw);
    if (failed(heif_image_add_plane(image.get(), heif_channel_interleaved, source.width, source.height,
                                    deep ? 10 : 8),
               error))
        return false;
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    const int outChannels = alpha ? 4 : 3;
    for (int y = 0; y < source.height; ++y) {
        const uint8_t* s = source.row(y);
        uint8_t* d = plane + size_t(y) * size_t(stride);
        for (int x = 0; x < source.width; ++x) {
            for (int c = 0; c < outChannels; ++c) {
                // Grey sources repeat their one colour channel; alpha stays the last sample.
                int sc = c;
                if (source.channels <= 2)
                    sc = (c == 3) ? 1 : 0;
                uint32_t v;
                if (source.bitsPerComponent == 16) {
                    uint16_t s16;
                    std::memcpy(&s16, s + (size_t(x) * source.channels + sc) * 2, 2);
                    v = deep ? (uint32_t(s16) * 1023u + 32767u) / 65535u : (uint32_t(s16) * 255u + 32767u) / 65535u;
                } else {
                    const uint8_t s8 = s[size_t(x) * source.channels + sc];
                    v = deep ? (uint32_t(s8) * 1023u + 127u) / 255u : s8;
                }
                if (deep) {
                    const uint16_t o = uint16_t(v);
                    std::memcpy(d + (size_t(x) * outChannels + c) * 2, &o, 2);
                } else {
                    d[size_t(x) * outChannels + c] = uint8_t(v);
                }
            }
        }
    }
    if (!source.iccProfile.isEmpty())
        heif_image_set_raw_color_profile(image.get(), "prof", source.iccProfile.constData(),
                                         size_t(source.iccProfile.size()));
    std::unique_ptr<heif_encoding_options, void (*)(heif_encoding_options*)> options(heif_encoding_options_alloc(),
                                                                                 heif_encoding_options_free);
    if (options && orientation >= 1 && orientation <= 8)
        options->image_orientation = heif_orientation(orientation);
    heif_image_handle* handleRaw = nullptr;
    if (failed(heif_context_encode_image(ctx.get(), image.get(), encoder.get(), options.get(), &handleRaw), error))
        return false;
    Handle handle(handleRaw);
    if (!exif.isEmpty()
        && failed(heif_context_add_exif_metadata(ctx.get(), handle.get(), exif.constData(), int(exif.size())), error))
        return false;
    QByteArray buffer;
    heif_writer writer{1, writeToArray};
    if (failed(heif_context_write(ctx.get(), &writer, &buffer), error))
        return false;
    *out = buffer;
    return true;
}

} // namespace lumora::imageio
