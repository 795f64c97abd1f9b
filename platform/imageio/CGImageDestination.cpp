/*
 * Collects images with their properties and, on finalizing, encodes the first one and delivers the
 * bytes to a file or to a caller's array. A destination is created for a type and a number of
 * images, filled by the add calls and then finalized once, which needs exactly the promised
 * number. Encoding merges the properties, takes the pixels either as the image's own rows (a JPEG
 * that needs no scaling) or as a converted raster, runs the codec and, except for HEIF, lets a
 * metadata pass amend the finished bytes.
 */
#include "platform/imageio/CGImageDestination.h"

#include "platform/foundation/NSLog.h"
#include "platform/imageio/ImageCodec.h"
#include "platform/imageio/ImageMetadata.h"
#include "platform/imageio/ImageTypes.h"

#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace lumora::imageio;

class CGImageDestination {
public:
    QString path;               // set for URL destinations
    QByteArray* data = nullptr; // set for data destinations
    QString type;
    ImageFormat format = ImageFormat::Unknown;
    // The promised number of images; finalizing fails unless exactly this many were added.
    std::size_t count = 0;
    QVariantMap properties;
    struct Entry {
        CGImageRef image;
        QVariantMap properties;
    };
    std::vector<Entry> images;
    // Set at the first finalize attempt, successful or not; from then on further images are
    // ignored and another finalize returns false.
    bool finalized = false;
};

namespace {

const QStringList kMetadataDictionaries{kCGImagePropertyTIFFDictionary, kCGImagePropertyExifDictionary,
                                        kCGImagePropertyExifAuxDictionary, kCGImagePropertyGPSDictionary,
                                        kCGImagePropertyIPTCDictionary};

CGImageDestinationRef make(const QString& type, std::size_t count)
{
    const ImageFormat format = formatForTypeIdentifier(type);
    // HEIF is refused here when there is no encoder, so the caller learns of it before adding
    // images and not at finalizing.
    if (format == ImageFormat::Unknown || count == 0 || (format == ImageFormat::HEIF && !heifHaveEncoder()))
        return nullptr;
    auto d = std::make_shared<CGImageDestination>();
    d->type = type;
    d->format = format;
    d->count = count;
    return d;
}

// Keys in `over` replace those in `base` whole: a "{TIFF}" dictionary given with an image replaces
// the destination's, and their entries are not combined.
QVariantMap merged(const QVariantMap& base, const QVariantMap& over)
{
    QVariantMap m = base;
    for (auto it = over.cbegin(); it != over.cend(); ++it)
        m.insert(it.key(), it.value());
    return m;
}

// An empty dictionary counts as absent, so it does not cause a metadata pass.
bool hasMetadata(const QVariantMap& p)
{
    for (const QString& key : kMetadataDictionaries)
        if (!p.value(key).toMap().isEmpty())
            return true;
    return false;
}

/// The rows of an 8-bit RGB image with red, green and blue in its first three bytes, read in
/// place: the encoder ignores the fourth byte, so only rows with translucent premultiplied
/// pixels need converting (to straight colour, as a whole-image conversion would give).
/// False when the image has another layout; the caller then converts the whole image.
bool jpegRowsFromImage(const CGImageRef& image, JPEGRowSource* rows)
{
    const CGBitmapLayout layout = CGImageGetLayout(image);
    if (!layout.colorSpace || CGColorSpaceGetModel(layout.colorSpace) != kCGColorSpaceModelRGB
        || layout.bitsPerComponent != 8 || !CGBitmapLayoutIsValid(layout))
        return false;
    const CGBitmapInfo order = layout.bitmapInfo & kCGBitmapByteOrderMask;
    // Both orders accepted here leave red first in memory; a little-endian 32-bit order would
    // reverse the four bytes.
    if (order != kCGBitmapByteOrderDefault && order != kCGBitmapByteOrder32Big)
        return false;
    const auto alpha = CGImageAlphaInfo(layout.bitmapInfo & kCGBitmapAlphaInfoMask);
    const bool four = alpha == kCGImageAlphaPremultipliedLast || alpha == kCGImageAlphaLast
        || alpha == kCGImageAlphaNoneSkipLast;
    // Alpha-first layouts end here too, since their first byte is not red.
    if (!(four && layout.bitsPerPixel == 32) && !(alpha == kCGImageAlphaNone && layout.bitsPerPixel == 24))
        return false;
    const std::uint8_t* base = CGImageGetDataPointer(image);
    if (!base)
        return false;
    rows->width = int(layout.width);
    rows->height = int(layout.height);
    rows->channels = four ? 4 : 3;
    rows->iccProfile = CGColorSpaceCopyICCData(layout.colorSpace);
    const bool premultiplied = alpha == kCGImageAlphaPremultipliedLast;
    // The image is captured so that its pixels outlive the encoding.
    rows->row = [image, layout, base, premultiplied](int y, std::uint8_t* scratch) -> const std::uint8_t* {
        // The result points either into the image itself or into scratch, which needs room for
        // four bytes per pixel.
        const std::uint8_t* row = base + std::size_t(y) * layout.bytesPerRow;
        if (!premultiplied)
            return row;
        // One translucent pixel sends the whole row through conversion; where alpha is 255,
        // premultiplied and straight colour are the same.
        bool opaque = true;
        for (std::size_t x = 0; x < layout.width; ++x)
            opaque &= row[4 * x + 3] == 255;
        if (opaque)
            return row;
        // Describes a bitmap of one row, so the converter works on this row alone and only the
        // alpha form changes. A red of 64 stored with an alpha of 128 becomes about 128 in
        // straight colour.
        CGBitmapLayout from = layout;
        from.height = 1;
        CGBitmapLayout to = from;
        to.bytesPerRow = layout.width * 4;
        to.bitmapInfo = kCGImageAlphaLast;
        return CGColorConvertBitmap(row, from, scratch, to) ? scratch : nullptr;
    };
    return true;
}

// Turns one image into finished file bytes. The order matters: scaling must precede the EXIF
// dimensions, and the orientation must be settled before the codec and the metadata writer use it.
bool encode(const CGImageDestination& d, const CGImageDestination::Entry& entry, QByteArray* out, QString* error)
{
    QVariantMap p = merged(d.properties, entry.properties);
    const int depth = p.value(kCGImagePropertyDepth).toInt();
    // A missing Depth reads as 0, which allows 16-bit pixels in formats other than JPEG; an
    // explicit 8 rules them out.
    const bool allow16 = d.format != ImageFormat::JPEG && depth != 8;
    const int maxPixels = p.value(kCGImageDestinationImageMaxPixelSize).toInt();
    // A full-size JPEG reads the image's own rows: no second full-size copy of the pixels.
    JPEGRowSource rows;
    // When this is true raster stays empty, so the later steps that work on it test streamed
    // first, and the EXIF dimensions and the encoder take rows instead.
    const bool streamed = d.format == ImageFormat::JPEG
        && (maxPixels <= 0
            || std::max(CGImageGetWidth(entry.image), CGImageGetHeight(entry.image)) <= std::size_t(maxPixels))
        && jpegRowsFromImage(entry.image, &rows);
    RasterImage raster;
    if (!streamed && !rasterFromImage(entry.image, allow16 || (d.format == ImageFormat::HEIF && depth == 10), &raster, error))
        return false;
    if (depth == 16 && raster.bitsPerComponent == 8 && d.format != ImageFormat::JPEG && d.format != ImageFormat::HEIF) {
        // Asked for 16 bits from an 8-bit image: widen exactly (v × 257).
        RasterImage wide;
        if (!allocateRaster(&wide, raster.width, raster.height, raster.channels, 16, error))
            return false;
        const auto* s = reinterpret_cast<const uint8_t*>(raster.pixels.constData());
        auto* w = reinterpret_cast<uint16_t*>(wide.pixels.data());
        // The byte size serves as the sample count because the 8-bit source has one byte per
        // sample; 255 becomes 65535 and 128 becomes 32896.
        for (qsizetype i = 0, n = raster.pixels.size(); i < n; ++i)
            w[i] = uint16_t(s[i] * 257);
        wide.iccProfile = raster.iccProfile;
        raster = std::move(wide);
    }
    // A photo rendered opaque is written without an alpha channel that would say nothing.
    if (!streamed)
        dropOpaqueAlpha(&raster);
    if (!streamed && maxPixels > 0 && std::max(raster.width, raster.height) > maxPixels) {
        // Scales by the longer side: 4000×3000 with a limit of 1000 gives 0.25 and 1000×750. The
        // floor of 1 keeps a very narrow image, such as 5000×2, from rounding to no pixels.
        const double s = double(maxPixels) / std::max(raster.width, raster.height);
        raster = resampleRaster(raster, std::max(1, int(std::lround(raster.width * s))),
                                std::max(1, int(std::lround(raster.height * s))));
    }
    const int orientation = p.value(kCGImagePropertyOrientation).toInt();
    const double dpi = p.value(kCGImagePropertyDPIWidth).toDouble();
    const double quality = std::clamp(p.value(kCGImageDestinationLossyCompressionQuality, 0.85).toDouble(), 0.0, 1.0);

    // The written pixels decide the EXIF pixel dimensions, whatever the original said.
    QVariantMap exif = p.value(kCGImagePropertyExifDictionary).toMap();
    // Only an existing EXIF dictionary is updated; filling an empty one would create metadata that
    // the caller did not give.
    if (!exif.isEmpty()) {
        exif.insert(kCGImagePropertyExifPixelXDimension, streamed ? rows.width : raster.width);
        exif.insert(kCGImagePropertyExifPixelYDimension, streamed ? rows.height : raster.height);
        p.insert(kCGImagePropertyExifDictionary, exif);
    }
    QVariantMap tiff = p.value(kCGImagePropertyTIFFDictionary).toMap();
    // The top-level orientation wins; 0, which is also what a missing key reads as, falls back on
    // the TIFF dictionary. A valid result is written back there so that the two agree: Orientation
    // 6 with a TIFF value of 1 ends as 6 in both.
    int effectiveOrientation = orientation;
    if (effectiveOrientation == 0)
        effectiveOrientation = tiff.value(kCGImagePropertyTIFFOrientation).toInt();
    if (effectiveOrientation >= 1 && effectiveOrientation <= 8 && !tiff.isEmpty()) {
        tiff.insert(kCGImagePropertyTIFFOrientation, effectiveOrientation);
        p.insert(kCGImagePropertyTIFFDictionary, tiff);
    }

    bool ok = false;
    switch (d.format) {
    case ImageFormat::JPEG:
        ok = streamed ? jpegEncodeRows(rows, quality, dpi, out, error) : jpegEncode(raster, quality, dpi, out, error);
        break;
    case ImageFormat::PNG:
        ok = pngEncode(raster, dpi, out, error);
        break;
    case ImageFormat::TIFF: {
        const int compression = tiff.value(kCGImagePropertyTIFFCompression, 1).toInt();
        ok = tiffEncode(raster, compression, dpi, effectiveOrientation, out, error);
        break;
    }
    case ImageFormat::HEIF: {
        // 10 bits on request, or when no depth was given and the raster holds more than 8.
        const int bits = (depth == 10 || (depth == 0 && raster.bitsPerComponent > 8)) ? 10 : 8;
        // The container carries the orientation; the EXIF copy says upright so nothing turns twice.
        if (!tiff.isEmpty()) {
            tiff.insert(kCGImagePropertyTIFFOrientation, 1);
            p.insert(kCGImagePropertyTIFFDictionary, tiff);
        }
        const QByteArray block = exifBlockFromProperties(p, 0);
        // Returns directly, because the EXIF block and the orientation reach the container through
        // the encoder and the metadata pass below is for the other formats.
        return heifEncode(raster, quality, bits, effectiveOrientation, block, out, error);
    }
    default:
        break;
    }
    if (!ok)
        return false;
    // TIFF files carry orientation and resolution in their own tags already.
    const bool isTIFF = d.format == ImageFormat::TIFF;
    // A photo with orientation 6 and no dictionaries still needs the pass, since the JPEG and PNG
    // encoders above were not given the orientation.
    const bool writeOrientation = !isTIFF && effectiveOrientation >= 1 && effectiveOrientation <= 8;
    if (hasMetadata(p) || writeOrientation)
        return writeFileMetadata(out, p, writeOrientation ? effectiveOrientation : 0, isTIFF ? 0.0 : dpi, error);
    return true;
}

} // namespace

CGImageDestinationRef CGImageDestinationCreateWithURL(const QUrl& url, const QString& type, std::size_t count,
                                                      const QVariantMap& options)
{
    if (!url.isLocalFile())
        return nullptr;
    CGImageDestinationRef d = make(type, count);
    if (d) {
        d->path = url.toLocalFile();
        d->properties = options;
    }
    return d;
}

CGImageDestinationRef CGImageDestinationCreateWithData(QByteArray* data, const QString& type, std::size_t count,
                                                       const QVariantMap& options)
{
    if (!data)
        return nullptr;
    CGImageDestinationRef d = make(type, count);
    if (d) {
        d->data = data;
        d->properties = options;
    }
    return d;
}

void CGImageDestinationSetProperties(const CGImageDestinationRef& destination, const QVariantMap& properties)
{
    // Merges over what earlier calls or the creation options set, so keys not named here keep
    // their values.
    if (destination)
        destination->properties = merged(destination->properties, properties);
}

void CGImageDestinationAddImage(const CGImageDestinationRef& destination, const CGImageRef& image,
                                const QVariantMap& properties)
{
    if (!destination || destination->finalized || !image)
        return;
    // An image beyond the count is logged and dropped; finalizing can still succeed with those
    // accepted before it.
    if (destination->images.size() >= destination->count) {
        NSLog(QStringLiteral("CGImageDestinationAddImage: image destination cannot take more than %1 images")
                  .arg(destination->count));
        return;
    }
    destination->images.push_back({image, properties});
}

void CGImageDestinationAddImageFromSource(const CGImageDestinationRef& destination, const CGImageSourceRef& source,
                                          std::size_t index, const QVariantMap& properties)
{
    // Caching is off so that the source does not hold on to a full-size decode needed only for
    // this copy. The image is not turned here, so its Orientation property has to travel with it.
    CGImageRef image = CGImageSourceCreateImageAtIndex(source, index, {{kCGImageSourceShouldCache, false}});
    if (!image)
        return;
    // Depth is among the keys removed below because encode would read it as a request: the 8 of an
    // 8-bit source would overrule a destination's 16.
    QVariantMap p = CGImageSourceCopyPropertiesAtIndex(source, index);
    // Only what describes the photo travels; pixel facts come from the new file.
    for (const QString& key : {kCGImagePropertyPixelWidth, kCGImagePropertyPixelHeight, kCGImagePropertyDepth,
                               kCGImagePropertyColorModel, kCGImagePropertyHasAlpha, kCGImagePropertyProfileName})
        p.remove(key);
    CGImageDestinationAddImage(destination, image, merged(p, properties));
}

bool CGImageDestinationFinalize(const CGImageDestinationRef& destination)
{
    if (!destination || destination->finalized)
        return false;
    destination->finalized = true;
    if (destination->images.size() != destination->count) {
        NSLog(QStringLiteral("CGImageDestinationFinalize: %1 of %2 images were added")
                  .arg(destination->images.size())
                  .arg(destination->count));
        return false;
    }
    // Formats here hold one image per file; a count above 1 writes the first.
    QByteArray encoded;
    QString error;
    if (!encode(*destination, destination->images.front(), &encoded, &error)) {
        NSLog(QStringLiteral("CGImageDestinationFinalize: %1").arg(error));
        return false;
    }
    if (destination->data) {
        *destination->data = encoded;
        return true;
    }
    // Until commit the old file stays in place, and comparing the written size catches a short
    // write before it could replace that file.
    QSaveFile file(destination->path);
    if (!file.open(QIODevice::WriteOnly) || file.write(encoded) != encoded.size() || !file.commit()) {
        NSLog(QStringLiteral("CGImageDestinationFinalize: cannot write %1: %2").arg(destination->path, file.errorString()));
        return false;
    }
    return true;
}

QStringList CGImageDestinationCopyTypeIdentifiers()
{
    QStringList types{QStringLiteral("public.jpeg"), QStringLiteral("public.png"), QStringLiteral("public.tiff")};
    if (heifHaveEncoder())
        types << QStringLiteral("public.heic");
    return types;
}
