#pragma once

// Internal to the image I/O layer: the decoded-pixel value the codecs exchange and the codec
// entry points. Nothing outside platform/imageio includes this header.

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>

namespace lumora::imageio {

/// Decoded pixels, tightly packed rows, channels interleaved: 1 grey, 2 grey+alpha, 3 RGB,
/// 4 RGBA. Sixteen-bit samples are native-endian. Alpha is never premultiplied here.
struct RasterImage {
    int width = 0;
    int height = 0;
    int channels = 0;
    int bitsPerComponent = 8;
    QByteArray pixels;
    QByteArray iccProfile;
    /// A named colour space (kCGColorSpace… string) for files that say so without a profile.
    QString colorSpaceName;
    /// Why the pixels are not the whole picture (a damaged file of which only part decodes);
    /// empty for a clean decode.
    QString damage;

    bool isNull() const { return width <= 0 || height <= 0 || pixels.isEmpty(); }
    bool hasAlpha() const { return channels == 2 || channels == 4; }
    qsizetype bytesPerPixel() const { return qsizetype(channels) * (bitsPerComponent / 8); }
    qsizetype bytesPerRow() const { return qsizetype(width) * bytesPerPixel(); }
    uint8_t* row(int y) { return reinterpret_cast<uint8_t*>(pixels.data()) + y * bytesPerRow(); }
    const uint8_t* row(int y) const
    {
        return reinterpret_cast<const uint8_t*>(pixels.constData()) + y * bytesPerRow();
    }
};

/// Largest decoded buffer any codec will allocate; hostile headers claiming more are refused
/// before allocation. Tests and the fuzzer lower it.
qint64 maxDecodedBytes();
void setMaxDecodedBytes(qint64 bytes);

/// Whether a picture of the declared full size, and `workingBytes` of the decoder's own buffers
/// for it, fit the budget. Decoders ask this of the header's size before allocating anything,
/// whatever fraction of it they are asked for, so that a file that cannot be opened gets no
/// thumbnail either and a forged header costs nothing.
bool fitsDecodeBudget(qint64 width, qint64 height, int channels, int bitsPerComponent, qint64 workingBytes,
                      QString* error);

/// Allocates out->pixels for the given shape, or answers false with a message when the shape is
/// empty or above the limit.
bool allocateRaster(RasterImage* out, qint64 width, qint64 height, int channels, int bitsPerComponent,
                    QString* error);

/// What a codec learns from the header alone, without decoding pixels.
struct ImageHeader {
    int width = 0;
    int height = 0;
    int channels = 0;
    int bitsPerComponent = 8;
    QString colorModel; // "RGB", "Gray", "CMYK"
    double dpiWidth = 0;
    double dpiHeight = 0;
    int frameCount = 1;
    QByteArray iccProfile;
    QString colorSpaceName;
    /// What the decoder needs besides the pixels, whatever the scale (a progressive JPEG's
    /// coefficients).
    qint64 decoderWorkingBytes = 0;
    /// Fewer bytes than this cannot hold the whole picture the header declares (0: no bound).
    qint64 minimumDataBytes = 0;
};

// JPEG. scaleDenominator is 1, 2, 4 or 8 (decoded through the DCT at that fraction).
bool jpegReadHeader(const QByteArray& data, ImageHeader* header, QString* error);
bool jpegDecode(const QByteArray& data, int scaleDenominator, RasterImage* out, QString* error);
bool jpegEncode(const RasterImage& image, double quality, double dpi, QByteArray* out, QString* error);
/// Pixels handed to the JPEG encoder a row at a time, so that a large bitmap is read in place
/// rather than copied: 8-bit samples, 1 (grey), 3 (RGB) or 4 (RGB and an ignored byte) channels.
/// `row(y, scratch)` answers row y, either the caller's own memory or `scratch` (room for one
/// row) filled in; nullptr stops the encoding with an error.
struct JPEGRowSource {
    int width = 0;
    int height = 0;
    int channels = 0;
    QByteArray iccProfile;
    std::function<const uint8_t*(int y, uint8_t* scratch)> row;
};
bool jpegEncodeRows(const JPEGRowSource& source, double quality, double dpi, QByteArray* out, QString* error);

// PNG.
bool pngReadHeader(const QByteArray& data, ImageHeader* header, QString* error);
bool pngDecode(const QByteArray& data, RasterImage* out, QString* error);
bool pngEncode(const RasterImage& image, double dpi, QByteArray* out, QString* error);

// TIFF: pages are directories.
bool tiffReadHeader(const QByteArray& data, int page, ImageHeader* header, QString* error);
bool tiffDecode(const QByteArray& data, int page, RasterImage* out, QString* error);
/// compression: the TIFF code (1 none, 5 LZW, 8 Deflate, 32773 PackBits).
bool tiffEncode(const RasterImage& image, int compression, double dpi, int orientation, QByteArray* out,
                QString* error);

// GIF (through Qt's reader).
bool gifReadHeader(const QByteArray& data, ImageHeader* header, QString* error);
bool gifDecode(const QByteArray& data, int frame, RasterImage* out, QString* error);

// HEIF. Pixels come out upright (the container's rotation and mirror applied).
bool heifReadHeader(const QByteArray& data, int index, ImageHeader* header, QString* error);
bool heifDecode(const QByteArray& data, int index, RasterImage* out, QString* error);
/// The primary image's largest stored thumbnail, decoded; false when it has none.
bool heifThumbnail(const QByteArray& data, RasterImage* out, QString* error);
/// The Exif block of the image (TIFF header onwards), or empty.
QByteArray heifExif(const QByteArray& data, int index);
/// The image's depth map: width × height native 32-bit floats, and whether it holds disparity
/// (inverse depth) rather than depth.
struct DepthMap {
    int width = 0;
    int height = 0;
    QByteArray floats;
    bool isDisparity = true;
};
bool heifDepth(const QByteArray& data, int index, DepthMap* out, QString* error);
bool heifHaveEncoder();
/// `orientation` (1…8) is stored as the container's rotation and mirror, which readers apply.
bool heifEncode(const RasterImage& image, double quality, int bitDepth, int orientation, const QByteArray& exif,
                QByteArray* out, QString* error);

/// Pixels resampled to the given size with an area (box) filter, which keeps thumbnails free of
/// aliasing when they shrink a lot.
RasterImage resampleRaster(const RasterImage& image, int width, int height);
/// Pixels rearranged so that an image stored with EXIF orientation o shows upright.
RasterImage orientRaster(const RasterImage& image, int orientation);
/// 16-bit samples reduced to 8 (rounded), or the image itself when it is 8-bit already.
RasterImage to8Bit(const RasterImage& image);
/// Removes the alpha channel, in place, when every pixel is fully opaque: such a channel only
/// costs the written file a quarter of its size. Answers whether it was removed.
bool dropOpaqueAlpha(RasterImage* image);

} // namespace lumora::imageio

#include "platform/graphics/CGImage.h"

namespace lumora::imageio {

/// An image over the raster's pixels (shared, not copied), in the raster's profile when it is
/// usable for its channels, else in the named space, else in sRGB or generic grey.
CGImageRef imageFromRaster(const RasterImage& raster);
/// The image's pixels as straight-alpha RGB(A) or grey(+alpha) at 8 or 16 bits (16 only when
/// the image has more than 8 bits and `allow16` is set), with the ICC data of its colour space.
/// Spaces other than RGB and grey are converted to sRGB.
bool rasterFromImage(const CGImageRef& image, bool allow16, RasterImage* out, QString* error);

} // namespace lumora::imageio
