#include "platform/imageio/ImageCodec.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

namespace lumora::imageio {

namespace {

// libjpeg reports fatal errors through error_exit, which must not return; we jump back to the
// call site. Only plain C state lives between setjmp and longjmp in the functions below.
struct ErrorManager {
    jpeg_error_mgr base;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    // The first warning while decoding pixels (corrupt or missing data), and where the data
    // ran out: -1 until it does.
    char warning[JMSG_LENGTH_MAX];
    bool warned;
    int endScan;
    int endIMCURow;
};

void errorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    longjmp(err->jump, 1);
}

void silentMessage(j_common_ptr, int) {}

// Warnings are not printed, but noted: libjpeg goes on past damaged data (a truncated file
// ends in fake markers), and the caller must learn which rows are real.
void noteWarning(j_common_ptr cinfo, int level)
{
    if (level >= 0 || !cinfo->is_decompressor)
        return;
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (!err->warned) {
        (*cinfo->err->format_message)(cinfo, err->warning);
        err->warned = true;
    }
    if (cinfo->err->msg_code == JWRN_JPEG_EOF && err->endScan < 0) {
        const auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
        err->endScan = d->input_scan_number;
        err->endIMCURow = int(d->input_iMCU_row);
    }
}
void silentOutput(j_common_ptr) {}

// A progressive file can carry thousands of tiny scans that make decoding crawl; real encoders
// write a dozen or so.
constexpr int kMaxScans = 500;

void progressMonitor(j_common_ptr cinfo)
{
    if (cinfo->is_decompressor) {
        auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
        if (d->input_scan_number > kMaxScans) {
            auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
            std::snprintf(err->message, sizeof err->message, "too many progressive scans");
            longjmp(err->jump, 1);
        }
    }
}

void installErrors(ErrorManager* err, jpeg_common_struct* cinfo)
{
    cinfo->err = jpeg_std_error(&err->base);
    err->base.error_exit = errorExit;
    err->base.emit_message = silentMessage;
    err->base.output_message = silentOutput;
    err->message[0] = 0;
    err->warning[0] = 0;
    err->warned = false;
    err->endScan = -1;
    err->endIMCURow = 0;
}

void setError(QString* error, const char* message)
{
    if (error)
        *error = QStringLiteral("JPEG: %1").arg(QString::fromLatin1(message));
}

// CMYK and YCCK files come out of libjpeg as CMYK; Adobe's writers store the inks inverted.
void cmykToRgb(const uint8_t* cmyk, uint8_t* rgb, int width, bool inverted)
{
    for (int x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
        int c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
        if (!inverted) {
            c = 255 - c; m = 255 - m; y = 255 - y; k = 255 - k;
        }
        rgb[0] = uint8_t((c * k + 127) / 255);
        rgb[1] = uint8_t((m * k + 127) / 255);
        rgb[2] = uint8_t((y * k + 127) / 255);
    }
}

struct DecodeState {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    jpeg_progress_mgr progress;
    JOCTET* icc = nullptr;
    unsigned int iccLength = 0;
    uint8_t* cmykRow = nullptr;
};

// The first scan's coded data (from the source's position after its header up to the
// marker that ends it) holds no set bit. An encoder writes at least the first block's value,
// which is zero only for a picture of exact mid-grey throughout: zeros are data that was
// wiped, and decoding them gives a made-up pattern, not the picture.
bool scanHoldsNoData(const jpeg_source_mgr* src)
{
    const JOCTET* p = src->next_input_byte;
    const size_t n = src->bytes_in_buffer;
    if (n == 0)
        return false; // the file ends here: the decode says so
    for (size_t i = 0; i < n; ++i) {
        if (p[i] == 0)
            continue;
        if (p[i] == 0xFF && i + 1 < n && p[i + 1] >= 0xD0 && p[i + 1] <= 0xD7) {
            ++i; // a restart marker inside the scan
            continue;
        }
        return p[i] == 0xFF && i + 1 < n && p[i + 1] != 0;
    }
    return true;
}

bool startDecompress(DecodeState* s, const QByteArray& data)
{
    s->cinfo.progress = &s->progress;
    s->progress.progress_monitor = progressMonitor;
    jpeg_mem_src(&s->cinfo, reinterpret_cast<const unsigned char*>(data.constData()),
                 static_cast<unsigned long>(data.size()));
    jpeg_save_markers(&s->cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&s->cinfo, TRUE);
    jpeg_read_icc_profile(&s->cinfo, &s->icc, &s->iccLength);
    return true;
}

// A file of several scans (progressive ones) is decoded through a buffer of every DCT
// coefficient of the whole picture at full size, whatever the output scale: two bytes per
// coefficient, 64 to a block, each component padded to whole sampling units.
qint64 coefficientBytes(j_decompress_ptr cinfo)
{
    if (!jpeg_has_multiple_scans(cinfo))
        return 0;
    qint64 bytes = 0;
    for (int c = 0; c < cinfo->num_components; ++c) {
        const jpeg_component_info& comp = cinfo->comp_info[c];
        const qint64 h = std::max(1, comp.h_samp_factor), v = std::max(1, comp.v_samp_factor);
        const qint64 columns = (qint64(comp.width_in_blocks) + h - 1) / h * h;
        const qint64 rows = (qint64(comp.height_in_blocks) + v - 1) / v * v;
        bytes += columns * rows * qint64(sizeof(JBLOCK));
    }
    return bytes;
}

// Huffman coding spends at least one bit on every 8 x 8 block of every component (its DC code):
// a file shorter than that holds a sliver of the picture its header declares, and decoding it
// would allocate the whole frame to show grey. Arithmetic coding has no such floor.
qint64 minimumDataBytes(j_decompress_ptr cinfo)
{
    if (cinfo->arith_code)
        return 0;
    qint64 blocks = 0;
    for (int c = 0; c < cinfo->num_components; ++c)
        blocks += qint64(cinfo->comp_info[c].width_in_blocks) * cinfo->comp_info[c].height_in_blocks;
    return blocks / 8;
}

} // namespace

bool jpegReadHeader(const QByteArray& data, ImageHeader* header, QString* error)
{
    DecodeState s{};
    installErrors(&s.err, reinterpret_cast<jpeg_common_struct*>(&s.cinfo));
    if (setjmp(s.err.jump)) {
        setError(error, s.err.message);
        jpeg_destroy_decompress(&s.cinfo);
        std::free(s.icc);
        return false;
    }
    jpeg_create_decompress(&s.cinfo);
    startDecompress(&s, data);
    header->width = int(s.cinfo.image_width);
    header->height = int(s.cinfo.image_height);
    header->decoderWorkingBytes = coefficientBytes(&s.cinfo);
    header->minimumDataBytes = minimumDataBytes(&s.cinfo);
    header->bitsPerComponent = 8;
    switch (s.cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE: header->channels = 1; header->colorModel = QStringLiteral("Gray"); break;
    case JCS_CMYK:
    case JCS_YCCK: header->channels = 4; header->colorModel = QStringLiteral("CMYK"); break;
    default: header->channels = 3; header->colorModel = QStringLiteral("RGB"); break;
    }
    if (s.cinfo.saw_JFIF_marker && s.cinfo.X_density > 0 && s.cinfo.Y_density > 0) {
        const double perInch = s.cinfo.density_unit == 1 ? 1.0 : s.cinfo.density_unit == 2 ? 2.54 : 0.0;
        header->dpiWidth = s.cinfo.X_density * perInch;
        header->dpiHeight = s.cinfo.Y_density * perInch;
    }
    if (s.icc)
        header->iccProfile = QByteArray(reinterpret_cast<const char*>(s.icc), int(s.iccLength));
    std::free(s.icc);
    jpeg_destroy_decompress(&s.cinfo);
    return header->width > 0 && header->height > 0;
}

bool jpegDecode(const QByteArray& data, int scaleDenominator, RasterImage* out, QString* error)
{
    // The pixels go straight into *out: a local modified after setjmp would be indeterminate
    // once longjmp comes back.
    DecodeState s{};
    RasterImage& image = *out;
    image = RasterImage();
    installErrors(&s.err, reinterpret_cast<jpeg_common_struct*>(&s.cinfo));
    if (setjmp(s.err.jump)) {
        setError(error, s.err.message);
        jpeg_destroy_decompress(&s.cinfo);
        std::free(s.icc);
        std::free(s.cmykRow);
        *out = RasterImage();
        return false;
    }
    jpeg_create_decompress(&s.cinfo);
    startDecompress(&s, data);
    QString tooLarge;
    if (!fitsDecodeBudget(s.cinfo.image_width, s.cinfo.image_height,
                          s.cinfo.jpeg_color_space == JCS_GRAYSCALE ? 1 : 3, 8, coefficientBytes(&s.cinfo),
                          &tooLarge)) {
        if (error)
            *error = QStringLiteral("JPEG: %1").arg(tooLarge);
        jpeg_destroy_decompress(&s.cinfo);
        std::free(s.icc);
        return false;
    }
    // Cut-off files still show the rows they hold, unless they hold almost none of a frame
    // that would cost much to allocate: a forged header on a scrap of data.
    if (qint64(data.size()) * 4 < minimumDataBytes(&s.cinfo)
        && qint64(s.cinfo.image_width) * s.cinfo.image_height > (qint64(16) << 20)) {
        if (error)
            *error = QStringLiteral("JPEG: the file is far too short for the %1x%2 pixels its header declares")
                         .arg(s.cinfo.image_width)
                         .arg(s.cinfo.image_height);
        jpeg_destroy_decompress(&s.cinfo);
        std::free(s.icc);
        return false;
    }
    // What the library allocates for itself (the coefficients and a few rows) stays within the
    // budget too; past it, decoding stops with an error rather than growing.
    s.cinfo.mem->max_memory_to_use = long(std::min<qint64>(maxDecodedBytes() + (qint64(64) << 20), LONG_MAX));
    if (scanHoldsNoData(s.cinfo.src)) {
        setError(error, "the image data is missing (only zeros)");
        jpeg_destroy_decompress(&s.cinfo);
        std::free(s.icc);
        return false;
    }
    const bool cmyk = s.cinfo.jpeg_color_space == JCS_CMYK || s.cinfo.jpeg_color_space == JCS_YCCK;
    const bool grey = s.cinfo.jpeg_color_space == JCS_GRAYSCALE;
    s.cinfo.out_color_space = cmyk ? JCS_CMYK : grey ? JCS_GRAYSCALE : JCS_RGB;
    s.cinfo.scale_num = 1;
    s.cinfo.scale_denom = (scaleDenominator == 2 || scaleDenominator == 4 || scaleDenominator == 8)
        ? unsigned(scaleDenominator) : 1u;
    s.cinfo.dct_method = JDCT_ISLOW;
    jpeg_calc_output_dimensions(&s.cinfo);
    if (!allocateRaster(&image, s.cinfo.output_width, s.cinfo.output_height, grey ? 1 : 3, 8, error)) {
        std::free(s.icc);
        jpeg_destroy_decompress(&s.cinfo);
        return false;
    }
    // Warnings about the header (stray bytes before a marker) do not touch the pixels.
    s.err.warned = false;
    s.err.base.emit_message = noteWarning;
    jpeg_start_decompress(&s.cinfo);
    if (cmyk)
        s.cmykRow = static_cast<uint8_t*>(std::malloc(size_t(s.cinfo.output_width) * 4));
    const bool inverted = s.cinfo.saw_Adobe_marker;
    while (s.cinfo.output_scanline < s.cinfo.output_height) {
        const int y = int(s.cinfo.output_scanline);
        JSAMPROW row = cmyk ? s.cmykRow : image.row(y);
        if (jpeg_read_scanlines(&s.cinfo, &row, 1) != 1)
            break;
        if (cmyk)
            cmykToRgb(s.cmykRow, image.row(y), image.width, inverted);
    }
    // A truncated file ends in fake EOI markers: the rows read so far stand, the rest are grey,
    // as other decoders show such files.
    if (s.cinfo.output_scanline < s.cinfo.output_height) {
        const int done = int(s.cinfo.output_scanline);
        std::memset(image.row(done), 128, size_t(image.bytesPerRow()) * (image.height - done));
    }
    // Rows above the one where the data ran out are real; a file that ends in its first scan
    // before any whole row of blocks has no picture at all, only grey.
    const int realRows = s.err.endScan < 0 || s.err.endScan > 1
        ? int(s.cinfo.output_height)
        : int(qint64(s.err.endIMCURow) * s.cinfo.output_height / std::max(1u, s.cinfo.total_iMCU_rows));
    if (realRows == 0) {
        setError(error, "the file ends before its image data");
        jpeg_abort_decompress(&s.cinfo);
        std::free(s.icc);
        std::free(s.cmykRow);
        jpeg_destroy_decompress(&s.cinfo);
        *out = RasterImage();
        return false;
    }
    if (s.err.endScan > 1)
        image.damage = QStringLiteral("JPEG: the file ends early; its later scans are missing");
    else if (s.err.endScan == 1)
        image.damage = QStringLiteral("JPEG: the file ends after %1 of its %2 rows").arg(realRows).arg(image.height);
    else if (s.err.warned)
        image.damage = QStringLiteral("JPEG: %1").arg(QString::fromLatin1(s.err.warning));
    jpeg_abort_decompress(&s.cinfo);
    if (s.icc)
        image.iccProfile = QByteArray(reinterpret_cast<const char*>(s.icc), int(s.iccLength));
    std::free(s.icc);
    std::free(s.cmykRow);
    jpeg_destroy_decompress(&s.cinfo);
    return true;
}

bool jpegEncode(const RasterImage& source, double quality, double dpi, QByteArray* out, QString* error)
{
    RasterImage image = to8Bit(source);
    if (image.isNull()) {
        setError(error, "empty image");
        return false;
    }
    // JPEG carries no alpha: grey+alpha becomes grey, RGBA is written as RGBX.
    if (image.channels == 2) {
        RasterImage grey;
        allocateRaster(&grey, image.width, image.height, 1, 8, nullptr);
        const auto* s = reinterpret_cast<const uint8_t*>(image.pixels.constData());
        auto* d = reinterpret_cast<uint8_t*>(grey.pixels.data());
        for (qsizetype i = 0, n = qsizetype(image.width) * image.height; i < n; ++i)
            d[i] = s[2 * i];
        grey.iccProfile = image.iccProfile;
        image = std::move(grey);
    }
    JPEGRowSource rows;
    rows.width = image.width;
    rows.height = image.height;
    rows.channels = image.channels;
    rows.iccProfile = image.iccProfile;
    rows.row = [&image](int y, uint8_t*) { return image.row(y); };
    return jpegEncodeRows(rows, quality, dpi, out, error);
}

bool jpegEncodeRows(const JPEGRowSource& source, double quality, double dpi, QByteArray* out, QString* error)
{
    if (source.width <= 0 || source.height <= 0 || !source.row
        || (source.channels != 1 && source.channels != 3 && source.channels != 4)) {
        setError(error, "empty image");
        return false;
    }
    if (source.width > JPEG_MAX_DIMENSION || source.height > JPEG_MAX_DIMENSION) {
        setError(error, "image too large for JPEG");
        return false;
    }
    // Rows go to the library in batches of one MCU row, so that its per-call work is spread
    // over many rows.
    constexpr int kBatch = 16;
    struct EncodeState {
        jpeg_compress_struct cinfo;
        ErrorManager err;
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        uint8_t* scratch = nullptr;
    } s{};
    const std::size_t rowBytes = std::size_t(source.width) * std::size_t(source.channels);
    s.scratch = static_cast<uint8_t*>(std::malloc(rowBytes * kBatch));
    if (!s.scratch) {
        setError(error, "out of memory");
        return false;
    }
    installErrors(&s.err, reinterpret_cast<jpeg_common_struct*>(&s.cinfo));
    if (setjmp(s.err.jump)) {
        setError(error, s.err.message);
        jpeg_destroy_compress(&s.cinfo);
        std::free(s.buffer);
        std::free(s.scratch);
        return false;
    }
    jpeg_create_compress(&s.cinfo);
    jpeg_mem_dest(&s.cinfo, &s.buffer, &s.size);
    s.cinfo.image_width = JDIMENSION(source.width);
    s.cinfo.image_height = JDIMENSION(source.height);
    s.cinfo.input_components = source.channels;
    s.cinfo.in_color_space = source.channels == 1 ? JCS_GRAYSCALE : source.channels == 4 ? JCS_EXT_RGBX : JCS_RGB;
    jpeg_set_defaults(&s.cinfo);
    const int q = qBound(0, int(std::lround(quality * 100.0)), 100);
    jpeg_set_quality(&s.cinfo, q, TRUE);
    // Optimised Huffman tables save about 2 % of the file but hold every coefficient of the
    // image in memory for a second pass, which costs several times the encoding itself.
    s.cinfo.optimize_coding = FALSE;
    if (q >= 90 && source.channels >= 3) {
        // Little is gained by halving chroma at the top qualities; keep colour edges crisp.
        s.cinfo.comp_info[0].h_samp_factor = 1;
        s.cinfo.comp_info[0].v_samp_factor = 1;
    }
    if (dpi > 0) {
        s.cinfo.write_JFIF_header = TRUE;
        s.cinfo.density_unit = 1;
        s.cinfo.X_density = UINT16(qBound(1.0, std::round(dpi), 65535.0));
        s.cinfo.Y_density = s.cinfo.X_density;
    }
    jpeg_start_compress(&s.cinfo, TRUE);
    if (!source.iccProfile.isEmpty())
        jpeg_write_icc_profile(&s.cinfo, reinterpret_cast<const JOCTET*>(source.iccProfile.constData()),
                               unsigned(source.iccProfile.size()));
    while (s.cinfo.next_scanline < s.cinfo.image_height) {
        const int first = int(s.cinfo.next_scanline);
        const int count = std::min(kBatch, source.height - first);
        JSAMPROW batch[kBatch];
        for (int k = 0; k < count; ++k) {
            const uint8_t* row = source.row(first + k, s.scratch + std::size_t(k) * rowBytes);
            if (!row) {
                std::snprintf(s.err.message, sizeof s.err.message, "cannot read the image's pixels");
                longjmp(s.err.jump, 1);
            }
            batch[k] = const_cast<JSAMPROW>(row);
        }
        jpeg_write_scanlines(&s.cinfo, batch, JDIMENSION(count));
    }
    jpeg_finish_compress(&s.cinfo);
    *out = QByteArray(reinterpret_cast<const char*>(s.buffer), qsizetype(s.size));
    std::free(s.buffer);
    std::free(s.scratch);
    jpeg_destroy_compress(&s.cinfo);
    return true;
}

} // namespace lumora::imageio
