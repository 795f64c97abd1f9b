/*
 * Opens encoded image bytes and answers for their type, count, properties, images, thumbnails and
 * depth maps. makeSource detects the format and reads the first header; if that fails the source
 * still exists, with a status that makes the image calls return nothing. The rest happens on
 * demand: methods of the class choose a codec by format and keep headers, metadata, previews and
 * images in caches under one mutex. That mutex is not recursive, so a method that takes it must
 * not be called while it is held. Thumbnails start from an embedded preview or a decode and are
 * then scaled and turned.
 */
#include "platform/imageio/CGImageSource.h"

#include "platform/imageio/ImageCodec.h"
#include "platform/imageio/ImageMetadata.h"
#include "platform/imageio/ImageTypes.h"
#include "platform/imageio/RAWSupport.h"
#include "platform/foundation/FileSystemRepresentation.h"
#include "platform/foundation/NSLog.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <map>
#include <mutex>
#include <optional>

using namespace lumora::imageio;

// The data, options, format, type, raw, status and count are set while makeSource builds the
// object and only read afterwards, which is why they are read without the lock. A change that
// writes them later would need it.
class CGImageSource {
public:
    QByteArray data;
    QString hint;
    bool shouldCache = true;
    bool keepThumbnailDecode = false;
    ImageFormat format = ImageFormat::Unknown;
    QString type;
    CGImageSourceStatus status = kCGImageStatusUnknownType;
    int count = 0;

    std::mutex mutex; // guards the lazily filled caches below
    std::map<int, ImageHeader> headers;
    std::optional<ParsedMetadata> metadata;
    // Stays empty for a RAW file that could not be identified, so users of it must test it even
    // when the format is RAW.
    std::optional<RAWInfo> raw;
    std::map<int, QVariantMap> properties;
    // Keyed by index and subsample factor, so that a reduced decode does not pass for a full one.
    std::map<std::pair<int, int>, CGImageRef> images;
    // Holds a null raster once a search has found nothing, which keeps the search from being
    // repeated.
    std::optional<RasterImage> preview; // embedded thumbnail or RAW preview, decoded
    std::optional<RasterImage> thumbnailDecode; // the picture as decoded for a thumbnail, when kept
    std::map<int, QString> problems;     // why the image at an index did not decode, or is damaged
    bool damageLogged = false;

    bool headerAt(int index, ImageHeader* out);
    const ParsedMetadata& parsedMetadata();
    int orientation(); // 1…8
    /// decodePixels, noting why a decode failed or what of the file is damaged (logged once).
    bool decode(int index, int factor, RasterImage* out, QString* error);
    bool decodePixels(int index, int factor, RasterImage* out, QString* error);
    QString problemAt(int index);
    bool embeddedPreview(RasterImage* out);
    /// The kept thumbnail decode when its longer side has at least `longSide` pixels.
    bool keptDecode(int index, int longSide, RasterImage* out);
    void keepDecode(int index, const RasterImage& raster);
    QVariantMap propertiesAt(int index);
};

namespace {

bool boolOption(const QVariantMap& options, const QString& key, bool fallback = false)
{
    const auto it = options.constFind(key);
    return it == options.cend() ? fallback : it->toBool();
}

// Factors between the supported steps round down: 3 gives 2 and 7 gives 4. The picture may then be
// larger than asked for but not smaller, so scaling it down afterwards loses no wanted detail.
int jpegDenominatorFor(int factor)
{
    return factor >= 8 ? 8 : factor >= 4 ? 4 : factor >= 2 ? 2 : 1;
}

// With no zone given, Qt converts to the system's local time, so the text depends on the machine's
// time zone setting.
QString exifDate(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy:MM:dd HH:mm:ss"));
}

// Values already read from the file take precedence. An empty string or a zero is still a valid
// QVariant and would be inserted, hence the tests made before the calls for artist, lens, ISO and
// the like.
void insertMissing(QVariantMap& dict, const QString& key, const QVariant& value)
{
    if (!dict.contains(key) && value.isValid())
        dict.insert(key, value);
}

// Does not return nullptr: data that cannot be read gives a source whose status tells why and
// whose count stays 0.
CGImageSourceRef makeSource(const QByteArray& data, const QString& hint, const QVariantMap& options)
{
    auto source = std::make_shared<CGImageSource>();
    source->data = data;
    source->hint = hint;
    source->shouldCache = boolOption(options, kCGImageSourceShouldCache, true);
    source->keepThumbnailDecode = boolOption(options, kCGImageSourceShouldKeepThumbnailDecode);
    RAWInfo rawInfo;
    bool haveRawInfo = false;
    const DetectedType detected = detectImageType(data, hint, &rawInfo, &haveRawInfo);
    source->format = detected.format;
    source->type = detected.typeIdentifier;
    if (source->format == ImageFormat::Unknown) {
        // Fewer than 8 unrecognised bytes are reported as a file cut short, not as an unknown
        // type.
        source->status = data.size() < 8 ? kCGImageStatusUnexpectedEOF : kCGImageStatusUnknownType;
        return source;
    }
    // This has to come before headerAt, which takes a RAW file's size from raw and otherwise falls
    // back on the EXIF block. Detection may have identified the file already, which saves a second
    // rawIdentify.
    if (source->format == ImageFormat::RAW) {
        if (!haveRawInfo)
            haveRawInfo = rawIdentify(data, &rawInfo);
        if (haveRawInfo)
            source->raw = rawInfo;
    }
    ImageHeader header;
    // Reading header 0 is the test of whether the file is usable; it also supplies the frame count
    // and leaves the header cached for later calls.
    if (!source->headerAt(0, &header)) {
        source->status = kCGImageStatusInvalidData;
        return source;
    }
    source->status = kCGImageStatusComplete;
    source->count = std::max(1, header.frameCount);
    return source;
}

} // namespace

// Looks in the cache first, then asks the format's header reader. Failures are not cached, so a
// bad index is read again on each call.
bool CGImageSource::headerAt(int index, ImageHeader* out)
{
    {
        // This lock ends before the parsing because the RAW case calls parsedMetadata, which locks
        // the same mutex and would deadlock. Two threads may therefore parse the same header, and
        // the later one stores over the earlier.
        std::lock_guard lock(mutex);
        auto it = headers.find(index);
        if (it != headers.end()) {
            *out = it->second;
            return true;
        }
    }
    ImageHeader h;
    bool ok = false;
    switch (format) {
    case ImageFormat::JPEG: ok = index == 0 && jpegReadHeader(data, &h, nullptr); break;
    case ImageFormat::PNG: ok = index == 0 && pngReadHeader(data, &h, nullptr); break;
    case ImageFormat::TIFF: ok = tiffReadHeader(data, index, &h, nullptr); break;
    case ImageFormat::GIF: ok = gifReadHeader(data, &h, nullptr) && index < h.frameCount; break;
    case ImageFormat::HEIF: ok = heifReadHeader(data, index, &h, nullptr); break;
    case ImageFormat::RAW:
        // The size reported is that of the RAW picture, though decodePixels may answer with an
        // embedded preview of another size.
        if (index == 0) {
            h.channels = 3;
            h.bitsPerComponent = 16;
            h.colorModel = QStringLiteral("RGB");
            if (raw) {
                h.width = raw->width;
                h.height = raw->height;
            } else {
                // LibRaw refuses files whose sensor data is missing or damaged; their EXIF block
                // still tells the size.
                const QVariantMap exif = parsedMetadata().dictionaries.value(kCGImagePropertyExifDictionary).toMap();
                h.width = exif.value(kCGImagePropertyExifPixelXDimension).toInt();
                h.height = exif.value(kCGImagePropertyExifPixelYDimension).toInt();
            }
            ok = h.width > 0 && h.height > 0;
        }
        break;
    case ImageFormat::Unknown: break;
    }
    if (!ok)
        return false;
    std::lock_guard lock(mutex);
    headers[index] = h;
    *out = h;
    return true;
}

// Parses once for the whole file, holding the lock meanwhile so that concurrent callers wait for
// the one result. The returned reference stays good because metadata, once set, is not replaced.
const ParsedMetadata& CGImageSource::parsedMetadata()
{
    std::lock_guard lock(mutex);
    if (!metadata) {
        ParsedMetadata m;
        if (format == ImageFormat::HEIF) {
            const QByteArray exif = heifExif(data, 0);
            if (!exif.isEmpty())
                readExifBlock(exif, &m);
            // The container's own rotation is applied when decoding; the EXIF copy of it must not
            // turn the pixels a second time.
            m.orientation = 0;
            QVariantMap tiff = m.dictionaries.value(kCGImagePropertyTIFFDictionary).toMap();
            if (tiff.contains(kCGImagePropertyTIFFOrientation)) {
                // An Orientation of 6 becomes 1 here, to match pixels that the decoder has already
                // turned; a file without the tag does not gain one.
                tiff.insert(kCGImagePropertyTIFFOrientation, 1);
                m.dictionaries.insert(kCGImagePropertyTIFFDictionary, tiff);
            }
        } else if (format != ImageFormat::GIF && format != ImageFormat::Unknown) {
            // The CR3 reader is a fallback, tried only when the general reader fails and the type
            // is Canon's CR3.
            if (!readFileMetadata(data, &m) && type == QLatin1String("com.canon.cr3-raw-image"))
                readCR3Metadata(data, &m);
        }
        // Stored even when nothing was found, so a file without metadata is not parsed again.
        metadata = std::move(m);
    }
    return *metadata;
}

// The metadata's value comes first, then the one from raw, then upright. HEIF ends at 1, since
// parsedMetadata clears its orientation.
int CGImageSource::orientation()
{
    const ParsedMetadata& m = parsedMetadata();
    if (m.orientation >= 1 && m.orientation <= 8)
        return m.orientation;
    if (raw)
        return raw->orientation;
    return 1;
}

bool CGImageSource::decode(int index, int factor, RasterImage* out, QString* error)
{
    QString reason;
    const bool ok = decodePixels(index, factor, out, &reason);
    // A codec may report success and still leave a null raster; that counts as a failure here and
    // gets a reason of its own.
    if (ok && out->isNull() && reason.isEmpty())
        reason = QStringLiteral("the decoder gave no pixels");
    const bool decoded = ok && !out->isNull();
    // Past this point the picture is either damaged but usable, or absent; both are noted for
    // problemAt.
    if (decoded && out->damage.isEmpty())
        return true;
    if (!decoded && reason.isEmpty())
        reason = QStringLiteral("the image data could not be decoded");
    bool logDamage = false;
    {
        std::lock_guard lock(mutex);
        problems[index] = decoded ? out->damage : reason;
        logDamage = decoded && !damageLogged;
        damageLogged = damageLogged || decoded;
    }
    // What a damaged file still gives is shown, as other readers do; say that it is damaged.
    if (logDamage)
        NSLog(QStringLiteral("CGImageSource: damaged image data, only part of the picture decodes: %1").arg(out->damage));
    // Damage is no error to the caller, so the text is cleared when there is a picture.
    if (error)
        *error = decoded ? QString() : reason;
    return decoded;
}

QString CGImageSource::problemAt(int index)
{
    std::lock_guard lock(mutex);
    const auto it = problems.find(index);
    return it == problems.end() ? QString() : it->second;
}

// Only the JPEG and RAW paths use factor; the others take no notice of it, so callers must go by
// the size they receive.
bool CGImageSource::decodePixels(int index, int factor, RasterImage* out, QString* error)
{
    switch (format) {
    case ImageFormat::JPEG:
        return index == 0 && jpegDecode(data, jpegDenominatorFor(factor), out, error);
    case ImageFormat::PNG: return index == 0 && pngDecode(data, out, error);
    case ImageFormat::TIFF: return tiffDecode(data, index, out, error);
    case ImageFormat::GIF: return gifDecode(data, index, out, error);
    case ImageFormat::HEIF: return heifDecode(data, index, out, error);
    case ImageFormat::RAW: {
        if (index != 0)
            return false;
        QByteArray jpeg;
        RasterImage bitmap;
        // The embedded JPEG is preferred, then a bitmap preview, and the sensor data is developed
        // only when neither serves. A JPEG that does not decode falls through to the next choice,
        // and a bitmap is returned at its own size.
        if (rawPreview(data, &jpeg, &bitmap, nullptr)) {
            if (!jpeg.isEmpty() && jpegDecode(jpeg, jpegDenominatorFor(factor), out, error))
                return true;
            if (!bitmap.isNull()) {
                *out = std::move(bitmap);
                return true;
            }
        }
        // Developing offers full or half size, so factors 4 and 8 also give half. With a raw width
        // of 6000 the check below allows up to 3001: a half decode of 3000 passes, and an
        // unreduced 6000 is halved to 3000.
        if (!rawDevelop(data, factor >= 2, out, error))
            return false;
        // Some sensor layouts ignore half-size decoding; halve them here so callers get what they asked for.
        if (factor >= 2 && raw && out->width > (raw->width + 1) / 2 + 1)
            *out = resampleRaster(*out, (out->width + 1) / 2, (out->height + 1) / 2);
        return !out->isNull();
    }
    case ImageFormat::Unknown: break;
    }
    return false;
}

// The preview belongs to the first image, so callers must check the index for formats that hold
// several. PNG and GIF have no branch here and give false.
bool CGImageSource::embeddedPreview(RasterImage* out)
{
    {
        std::lock_guard lock(mutex);
        if (preview) {
            *out = *preview;
            return !out->isNull();
        }
    }
    RasterImage result;
    if (format == ImageFormat::RAW) {
        QByteArray jpeg;
        if (rawPreview(data, &jpeg, &result, nullptr) && !jpeg.isEmpty())
            jpegDecode(jpeg, 1, &result, nullptr);
    } else if (format == ImageFormat::JPEG || format == ImageFormat::TIFF) {
        const QByteArray thumb = parsedMetadata().thumbnail;
        if (!thumb.isEmpty())
            jpegDecode(thumb, 1, &result, nullptr);
    } else if (format == ImageFormat::HEIF) {
        heifThumbnail(data, &result, nullptr);
    }
    std::lock_guard lock(mutex);
    preview = result;
    *out = result;
    return !out->isNull();
}

// A kept picture serves requests for the same or less detail: one with a longer side of 1500
// satisfies a request for 750 but not for 3000.
bool CGImageSource::keptDecode(int index, int longSide, RasterImage* out)
{
    std::lock_guard lock(mutex);
    if (index != 0 || !thumbnailDecode || std::max(thumbnailDecode->width, thumbnailDecode->height) < longSide)
        return false;
    *out = *thumbnailDecode;
    return true;
}

// Keeps only image 0, and only if the source was created with the option for it; a later decode
// replaces the earlier one.
void CGImageSource::keepDecode(int index, const RasterImage& raster)
{
    if (index != 0 || !keepThumbnailDecode)
        return;
    std::lock_guard lock(mutex);
    thumbnailDecode = raster;
}

// Combines the header's pixel facts, the parsed metadata and, for RAW files, the values in raw
// that fill gaps. The lock is free while headerAt, parsedMetadata and orientation run, since they
// need it themselves.
QVariantMap CGImageSource::propertiesAt(int index)
{
    {
        std::lock_guard lock(mutex);
        auto it = properties.find(index);
        if (it != properties.end())
            return it->second;
    }
    ImageHeader h;
    if (!headerAt(index, &h))
        return {};
    // Metadata belongs to the first image; later pages and frames report their pixels only.
    ParsedMetadata m;
    if (index == 0)
        m = parsedMetadata();
    QVariantMap p = m.dictionaries;
    p.insert(kCGImagePropertyPixelWidth, h.width);
    p.insert(kCGImagePropertyPixelHeight, h.height);
    p.insert(kCGImagePropertyDepth, h.bitsPerComponent);
    p.insert(kCGImagePropertyColorModel, h.colorModel);
    p.insert(kCGImagePropertyHasAlpha, h.channels == 2 || h.channels == 4);
    // The header's resolution wins, then the metadata's, then 72; each axis chooses on its own.
    const double dpiW = h.dpiWidth > 0 ? h.dpiWidth : m.dpiWidth > 0 ? m.dpiWidth : 72.0;
    const double dpiH = h.dpiHeight > 0 ? h.dpiHeight : m.dpiHeight > 0 ? m.dpiHeight : 72.0;
    p.insert(kCGImagePropertyDPIWidth, dpiW);
    p.insert(kCGImagePropertyDPIHeight, dpiH);
    // The name comes from the embedded ICC profile if it has one, then from the colour space the
    // codec named, then from EXIF ColorSpace 1, which the standard assigns to sRGB. With none of
    // these the key is left out.
    QString profileName = iccProfileDescription(h.iccProfile);
    if (profileName.isEmpty() && h.colorSpaceName == kCGColorSpaceDisplayP3)
        profileName = QStringLiteral("Display P3");
    const QVariantMap exifIn = m.dictionaries.value(kCGImagePropertyExifDictionary).toMap();
    if (profileName.isEmpty()
        && (h.colorSpaceName == kCGColorSpaceSRGB || exifIn.value(kCGImagePropertyExifColorSpace).toInt() == 1))
        profileName = QStringLiteral("sRGB IEC61966-2.1");
    if (!profileName.isEmpty())
        p.insert(kCGImagePropertyProfileName, profileName);
    // Without an orientation in its metadata a JPEG gets no key here, while a HEIF file reports 1
    // because its pixels are turned on decoding.
    if (index == 0 && (m.orientation >= 1 || raw || format == ImageFormat::HEIF))
        p.insert(kCGImagePropertyOrientation, orientation());

    if (index == 0 && raw) {
        // LibRaw knows the basics of every camera, including those exiv2 cannot parse.
        QVariantMap tiff = p.value(kCGImagePropertyTIFFDictionary).toMap();
        insertMissing(tiff, kCGImagePropertyTIFFMake, raw->make);
        insertMissing(tiff, kCGImagePropertyTIFFModel, raw->model);
        insertMissing(tiff, kCGImagePropertyTIFFOrientation, raw->orientation);
        if (!raw->artist.isEmpty())
            insertMissing(tiff, kCGImagePropertyTIFFArtist, raw->artist);
        p.insert(kCGImagePropertyTIFFDictionary, tiff);
        QVariantMap exif = exifIn;
        // Values of 0 are taken as unknown and left out. The ISO speed is rounded, so 99.6 becomes
        // 100, and goes in as a list of one.
        if (raw->iso > 0)
            insertMissing(exif, kCGImagePropertyExifISOSpeedRatings, QVariantList{qlonglong(std::lround(raw->iso))});
        if (raw->shutter > 0)
            insertMissing(exif, kCGImagePropertyExifExposureTime, raw->shutter);
        if (raw->aperture > 0)
            insertMissing(exif, kCGImagePropertyExifFNumber, raw->aperture);
        if (raw->focalLength > 0)
            insertMissing(exif, kCGImagePropertyExifFocalLength, raw->focalLength);
        if (raw->focalLength35 > 0)
            insertMissing(exif, kCGImagePropertyExifFocalLenIn35mmFilm, raw->focalLength35);
        if (raw->timestamp > 0) {
            insertMissing(exif, kCGImagePropertyExifDateTimeOriginal, exifDate(raw->timestamp));
            insertMissing(exif, kCGImagePropertyExifDateTimeDigitized, exifDate(raw->timestamp));
        }
        if (!raw->lens.isEmpty())
            insertMissing(exif, kCGImagePropertyExifLensModel, raw->lens);
        if (!raw->lensMake.isEmpty())
            insertMissing(exif, kCGImagePropertyExifLensMake, raw->lensMake);
        if (!exif.isEmpty())
            p.insert(kCGImagePropertyExifDictionary, exif);
        // Position is added only when the file gave no GPS dictionary at all; mixing numbers from
        // one origin with hemisphere letters from another could place the photo wrongly.
        if (raw->hasGPS && !p.contains(kCGImagePropertyGPSDictionary)) {
            p.insert(kCGImagePropertyGPSDictionary,
                     QVariantMap{{kCGImagePropertyGPSLatitude, raw->latitude},
                                 {kCGImagePropertyGPSLatitudeRef, QString(QChar(raw->latitudeRef))},
                                 {kCGImagePropertyGPSLongitude, raw->longitude},
                                 {kCGImagePropertyGPSLongitudeRef, QString(QChar(raw->longitudeRef))},
                                 {kCGImagePropertyGPSAltitude, raw->altitude},
                                 {kCGImagePropertyGPSAltitudeRef, raw->altitudeRef}});
        }
    }
    std::lock_guard lock(mutex);
    properties[index] = p;
    return p;
}

// Reads the whole file into memory, so later changes on disk do not reach the source. nullptr
// means the file could not be read; unrecognised contents give a source with a status.
CGImageSourceRef CGImageSourceCreateWithURL(const QUrl& url, const QVariantMap& options)
{
    if (!url.isLocalFile())
        return nullptr;
    const QString path = url.toLocalFile();
    QFile file;
    if (!openFileAtPath(file, path, QIODevice::ReadOnly))
        return nullptr;
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return nullptr;
    // A hint in the options takes precedence over the file name's extension.
    QString hint = options.value(kCGImageSourceTypeIdentifierHint).toString();
    if (hint.isEmpty())
        hint = typeIdentifierForExtension(QFileInfo(path).suffix());
    return makeSource(data, hint, options);
}

CGImageSourceRef CGImageSourceCreateWithData(const QByteArray& data, const QVariantMap& options)
{
    if (data.isEmpty())
        return nullptr;
    return makeSource(data, options.value(kCGImageSourceTypeIdentifierHint).toString(), options);
}

CGImageSourceStatus CGImageSourceGetStatus(const CGImageSourceRef& source)
{
    return source ? source->status : kCGImageStatusInvalidData;
}

// Trouble with the whole source is reported first. An index then counts as complete when its
// header reads; no pixels are decoded, so a picture with damaged pixels can still report complete.
CGImageSourceStatus CGImageSourceGetStatusAtIndex(const CGImageSourceRef& source, std::size_t index)
{
    if (!source)
        return kCGImageStatusInvalidData;
    if (source->status != kCGImageStatusComplete)
        return source->status;
    ImageHeader h;
    return index < size_t(source->count) && source->headerAt(int(index), &h) ? kCGImageStatusComplete
                                                                             : kCGImageStatusInvalidData;
}

std::size_t CGImageSourceGetCount(const CGImageSourceRef& source)
{
    return source && source->status == kCGImageStatusComplete ? size_t(source->count) : 0;
}

QString CGImageSourceGetType(const CGImageSourceRef& source)
{
    return source ? source->type : QString();
}

QStringList CGImageSourceCopyTypeIdentifiers()
{
    return readableTypeIdentifiers();
}

CGImageRef CGImageSourceCreateImageAtIndex(const CGImageSourceRef& source, std::size_t index,
                                           const QVariantMap& options)
{
    if (!source || source->status != kCGImageStatusComplete || index >= size_t(source->count))
        return nullptr;
    // A missing factor reads as 0 and becomes 1; anything above 8 becomes 8.
    const int factor = std::clamp(options.value(kCGImageSourceSubsampleFactor).toInt(), 1, 8);
    // The call's option overrides the source's. It governs storing only: an image already in the
    // cache is returned even when caching is off.
    const bool cache = boolOption(options, kCGImageSourceShouldCache, source->shouldCache);
    const auto key = std::make_pair(int(index), factor);
    {
        std::lock_guard lock(source->mutex);
        auto it = source->images.find(key);
        if (it != source->images.end())
            return it->second;
    }
    // Decoding runs without the lock, so other calls are not held up; two threads asking at once
    // may both decode, and the later result stays in the cache.
    RasterImage raster;
    if (!source->decode(int(index), factor, &raster, nullptr))
        return nullptr;
    CGImageRef image = imageFromRaster(raster);
    if (image && cache) {
        std::lock_guard lock(source->mutex);
        source->images[key] = image;
    }
    return image;
}

// Empty until a decode has been tried, as decode is what fills problems.
QString CGImageSourceCopyDecodeProblemAtIndex(const CGImageSourceRef& source, std::size_t index)
{
    return source && index < size_t(source->count) ? source->problemAt(int(index)) : QString();
}

// Judges from the header and the file size alone, without decoding. An empty string means no
// objection was found, which does not promise that a decode succeeds.
QString CGImageSourceCopyDecodeRefusalAtIndex(const CGImageSourceRef& source, std::size_t index)
{
    if (!source || source->status != kCGImageStatusComplete || index >= size_t(source->count)
        || source->format == ImageFormat::RAW)
        return {};
    ImageHeader h;
    QString reason;
    // Both limits must be crossed: the file holds less than a quarter of the header's minimum, and
    // the picture has more than 16,777,216 pixels, as 5000×4000 does. The 64-bit product keeps a
    // declared 50000×50000 from overflowing int.
    if (source->headerAt(int(index), &h) && source->data.size() * 4 < h.minimumDataBytes
        && qint64(h.width) * h.height > (qint64(16) << 20))
        return QStringLiteral("JPEG: the file is far too short for the %1x%2 pixels its header declares")
            .arg(h.width)
            .arg(h.height);
    // The budget is asked about the decoded form, in which depths above 8 bits count as 16 and
    // channels are held to 1 to 4.
    if (!source->headerAt(int(index), &h)
        || fitsDecodeBudget(h.width, h.height, std::clamp(h.channels, 1, 4), h.bitsPerComponent > 8 ? 16 : 8,
                            h.decoderWorkingBytes, &reason))
        return {};
    const QString kind = source->format == ImageFormat::JPEG ? QStringLiteral("JPEG")
        : source->format == ImageFormat::PNG                 ? QStringLiteral("PNG")
        : source->format == ImageFormat::TIFF                ? QStringLiteral("TIFF")
        : source->format == ImageFormat::GIF                 ? QStringLiteral("GIF")
                                                             : QStringLiteral("HEIF");
    return QStringLiteral("%1: %2").arg(kind, reason);
}

QVariantMap CGImageSourceCopyPropertiesAtIndex(const CGImageSourceRef& source, std::size_t index,
                                               const QVariantMap&)
{
    if (!source || source->status != kCGImageStatusComplete || index >= size_t(source->count))
        return {};
    return source->propertiesAt(int(index));
}

// The size in bytes is given even for unrecognised data; the image count appears only for a
// complete source.
QVariantMap CGImageSourceCopyProperties(const CGImageSourceRef& source, const QVariantMap&)
{
    if (!source)
        return {};
    QVariantMap p{{kCGImagePropertyFileSize, qlonglong(source->data.size())}};
    if (source->status == kCGImageStatusComplete)
        p.insert(kCGImagePropertyImageCount, source->count);
    return p;
}

// Chooses between the embedded preview and the image itself, then scales and turns the choice.
// With neither of the options that allow the image, nullptr is returned when no preview exists.
CGImageRef CGImageSourceCreateThumbnailAtIndex(const CGImageSourceRef& source, std::size_t index,
                                               const QVariantMap& options)
{
    if (!source || source->status != kCGImageStatusComplete || index >= size_t(source->count))
        return nullptr;
    const int maxSize = std::max(0, options.value(kCGImageSourceThumbnailMaxPixelSize).toInt());
    const bool always = boolOption(options, kCGImageSourceCreateThumbnailFromImageAlways);
    const bool ifAbsent = boolOption(options, kCGImageSourceCreateThumbnailFromImageIfAbsent);
    const bool transform = boolOption(options, kCGImageSourceCreateThumbnailWithTransform);
    const int requestedFactor = std::clamp(options.value(kCGImageSourceSubsampleFactor).toInt(), 1, 8);

    ImageHeader header;
    if (!source->headerAt(int(index), &header))
        return nullptr;
    const int fullLongSide = std::max(header.width, header.height);

    RasterImage raster;
    bool fromImage = always;
    if (!always) {
        RasterImage embedded;
        const bool hasEmbedded = index == 0 && source->embeddedPreview(&embedded);
        // Asked for 512 with a 160-pixel preview of a 6000-pixel picture, ifAbsent passes on to
        // the image; without it the 160 pixels are used. A preview as large as the picture is
        // accepted at any size asked for, and a maxSize of 0 sets no size to miss.
        const int embeddedLong = hasEmbedded ? std::max(embedded.width, embedded.height) : 0;
        // An embedded thumbnail smaller than asked for is passed over when the image may be used.
        if (hasEmbedded && !(ifAbsent && maxSize > 0 && embeddedLong < maxSize && embeddedLong < fullLongSide))
            raster = std::move(embedded);
        else if (ifAbsent)
            fromImage = true;
        else
            return nullptr;
    }
    if (fromImage) {
        if (source->format == ImageFormat::RAW && source->embeddedPreview(&raster)) {
            // A RAW file's image is its preview here, as CGImageSourceCreateImageAtIndex gives it.
        } else {
            // Decode through the DCT at the smallest scale that still covers the size asked for.
            int factor = requestedFactor;
            // For 6000 pixels and a maxSize of 1000, 8 would leave 750, so 4 is taken with 1500.
            // The factor can rise above the requested one but not fall below it.
            if (maxSize > 0)
                for (int f : {8, 4, 2})
                    if (f > factor && fullLongSide / f >= maxSize) {
                        factor = f;
                        break;
                    }
            // A kept decode with the detail of the one at this factor serves as well.
            if (!source->keptDecode(int(index), (fullLongSide + factor - 1) / factor, &raster)) {
                if (!source->decode(int(index), factor, &raster, nullptr))
                    return nullptr;
                // Kept before scaling and turning, so that a request for another size can start
                // from the same pixels.
                source->keepDecode(int(index), raster);
            }
        }
    }
    if (raster.isNull())
        return nullptr;
    const int longSide = std::max(raster.width, raster.height);
    // Scales down only. 1500×1000 with a maxSize of 1000 gives 1000×667: the longer side is set to
    // maxSize itself, the shorter one is rounded and held to at least 1.
    if (maxSize > 0 && longSide > maxSize) {
        const double scale = double(maxSize) / longSide;
        const int w = std::max(1, int(std::lround(raster.width * scale)));
        const int h = std::max(1, int(std::lround(raster.height * scale)));
        raster = resampleRaster(raster, raster.width >= raster.height ? maxSize : w,
                                raster.height > raster.width ? maxSize : h);
    }
    // Turning comes last, on the reduced pixels; swapping the sides leaves the longer one as it
    // was, so the size limit still holds. The orientation describes image 0 alone.
    if (transform && index == 0)
        raster = orientRaster(raster, source->orientation());
    return imageFromRaster(raster);
}

QVariantMap CGImageSourceCopyAuxiliaryDataInfoAtIndex(const CGImageSourceRef& source, std::size_t index,
                                                      const QString& auxiliaryImageDataType)
{
    if (!source || source->format != ImageFormat::HEIF || index >= size_t(source->count))
        return {};
    // The caller names depth or disparity; another type gives an empty map.
    const bool wantDisparity = auxiliaryImageDataType == kCGImageAuxiliaryDataTypeDisparity;
    if (!wantDisparity && auxiliaryImageDataType != kCGImageAuxiliaryDataTypeDepth)
        return {};
    DepthMap map;
    if (!heifDepth(source->data, int(index), &map, nullptr))
        return {};
    // The file holds one of the two kinds and the other is its reciprocal, so the same step serves
    // both directions: a depth of 2 becomes a disparity of 0.5, and back.
    if (map.isDisparity != wantDisparity) {
        // Disparity is inverse depth; zero stays zero rather than becoming infinite.
        auto* f = reinterpret_cast<float*>(map.floats.data());
        for (qsizetype i = 0, n = map.floats.size() / 4; i < n; ++i)
            f[i] = f[i] != 0.0f ? 1.0f / f[i] : 0.0f;
    }
    constexpr quint32 kDisparityFloat32 = 0x68646973; // 'hdis'
    constexpr quint32 kDepthFloat32 = 0x66646570;     // 'fdep'
    QVariantMap description{{QStringLiteral("Width"), map.width},
                            {QStringLiteral("Height"), map.height},
                            {QStringLiteral("BytesPerRow"), map.width * 4},
                            {QStringLiteral("PixelFormat"), wantDisparity ? kDisparityFloat32 : kDepthFloat32}};
    return QVariantMap{{kCGImageAuxiliaryDataInfoData, map.floats},
                       {kCGImageAuxiliaryDataInfoDataDescription, description},
                       {kCGImageAuxiliaryDataInfoMetadata, QVariantMap()}};
}
