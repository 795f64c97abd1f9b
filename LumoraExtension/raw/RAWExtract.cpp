/*
 * Reads the sensor mosaic or the embedded JPEG of a RAW file through LibRaw and can wrap the
 * mosaic in a Core Image RAW filter. A mosaic request tries a cache, then opens the source,
 * unpacks it, copies the rows and builds a dictionary from LibRaw's fields and the camera's
 * calibration table. The dictionary travels with the mosaic because the filter step takes the
 * buffer's size, pitch and pixel format from it. The LibRaw object is shared state: open first,
 * then unpack, then read the results, then recycle(). The caches are static, so separate
 * extractors share them.
 */
#include "LumoraExtension/raw/RAWExtract.h"

#include "LumoraExtension/foundation/LockedDictionary.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/raw/CameraSpecificMetadataParser.h"
#include "platform/coreimage/CIRAWFilter.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/UniformTypeIdentifiers.h"
#include "platform/imageio/CGImageSource.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <libraw/libraw.h>

namespace {
// Keeps a mosaic together with the dictionary that describes it, since the bytes cannot be
// interpreted without their width, pitch and filter pattern.
struct RAWCacheEntry {
    QByteArray libRawData;
    QVariantMap metadataDictionary;
};

// Keyed by the URL's text; a hit does not look at the file again.
LockedDictionary<QString, std::shared_ptr<RAWCacheEntry>>& urlCache()
{
    static LockedDictionary<QString, std::shared_ptr<RAWCacheEntry>> cache(2);
    return cache;
}

// Keyed by the complete file contents, so the key holds on to the source bytes as well as the
// entry holding the mosaic.
LockedDictionary<QByteArray, std::shared_ptr<RAWCacheEntry>>& dataCache()
{
    static LockedDictionary<QByteArray, std::shared_ptr<RAWCacheEntry>> cache(2);
    return cache;
}

// 250 × 1024 × 1024 bytes. LibRaw compares the file size with this limit in open_file and reads
// larger files through its big-file stream.
constexpr qint64 kLargeFileThreshold = 262144000;

// Boxes the elements one by one so that a typed list fits into a QVariantMap. An empty list stays
// empty; callers that want no key in that case test for it themselves.
template <typename T>
QVariantList variants(const QList<T>& values)
{
    QVariantList list;
    for (const T& v : values)
        list.append(QVariant::fromValue(v));
    return list;
}
} // namespace

// Prints a fixed word, so logging a cached value does not dump megabytes of mosaic.
inline QDebug operator<<(QDebug debug, const std::shared_ptr<RAWCacheEntry>&)
{
    return debug << "RAWCacheEntry";
}

namespace {
// The one-entry caches of the two extraction roads answer and remember alike.
template <typename Key>
bool answerFromCache(LockedDictionary<Key, std::shared_ptr<RAWCacheEntry>>& cache, const Key& key, const char* label,
                     const char* caller, QVariantMap* metadata, QByteArray* rawData)
{
    // A hit fills just the outputs the caller asked for and leaves LibRaw untouched, so afterwards
    // m_libRaw does not hold the file that was asked for.
    const auto hit = cache.objectForKey(key);
    if (!hit)
        return false;
    NSLogf("%s cache hit (cache size = %ld) for %s", label, long(cache.count()), caller);
    if (metadata)
        *metadata = (*hit)->metadataDictionary;
    if (rawData)
        *rawData = (*hit)->libRawData;
    return true;
}

template <typename Key>
void rememberAndAnswer(LockedDictionary<Key, std::shared_ptr<RAWCacheEntry>>& cache, const Key& key,
                       const QVariantMap& dictionary, const QByteArray& mosaic, QVariantMap* metadata, QByteArray* rawData)
{
    // The old entry goes first, so one mosaic per cache stays in memory. The size matters: 6000 ×
    // 4000 samples of two bytes take 48,000,000 bytes.
    cache.removeAllObjects();
    cache.setObject(std::make_shared<RAWCacheEntry>(RAWCacheEntry { mosaic, dictionary }), key);
    if (metadata)
        *metadata = dictionary;
    if (rawData)
        *rawData = mosaic;
}
} // namespace

RAWExtract::RAWExtract()
    : m_libRaw(std::make_unique<LibRaw>(0))
{
}

// Defined here because the header only forward-declares LibRaw, and unique_ptr needs the complete
// type to delete it.
RAWExtract::~RAWExtract() = default;

// Releases what LibRaw unpacked and closes its input. Pointers into imgdata, such as the thumbnail
// bytes, are invalid afterwards, so results must be copied out first.
void RAWExtract::recycle()
{
    m_libRaw->recycle();
    m_libRaw->recycle_datastream();
}

// The error code is 1001 for each status; the status itself is found under "LibRaw error" in the
// dictionary.
NSError RAWExtract::errorForStatus(int status)
{
    return NSError(kLumoraErrorDomain, 1001, { { QStringLiteral("LibRaw error"), status } });
}

// Both numberings describe the same turns: 3 is 180° in each, 6 is 90° clockwise in each, but a
// quarter turn counter-clockwise is 5 in LibRaw and 8 in EXIF. Other values count as upright.
int RAWExtract::cgOrientationFromLibRawOrientation(int flip)
{
    switch (flip) {
    case 3: return 3;
    case 5: return 8;
    case 6: return 6;
    default: return 1;
    }
}

// Builds the colon-separated EXIF date form. Month, day and time are padded to two digits: with
// the zone at UTC, 0 seconds gives "1970:01:01 00:00:00".
QString RAWExtract::stringFromTime(qint64 seconds)
{
    const QDateTime t = QDateTime::fromSecsSinceEpoch(seconds).toLocalTime();
    return QString::asprintf("%d:%02d:%02d %02d:%02d:%02d", t.date().year(), t.date().month(), t.date().day(),
        t.time().hour(), t.time().minute(), t.time().second());
}

// Compares the whole 16-letter text written by generateRAWOutputDictionary, so a change to how
// that text is built must be matched here. GBRG has no test of its own: it is the answer for
// whatever is left, a missing key included.
unsigned RAWExtract::pixelFormatFromProperties(const QVariantMap& properties)
{
    const QString pattern = properties.value(QStringLiteral("Filter Pattern")).toString();
    if (pattern == QLatin1String("RGGBRGGBRGGBRGGB"))
        return kCVPixelFormatType_14Bayer_RGGB;
    if (pattern == QLatin1String("GRBGGRBGGRBGGRBG"))
        return kCVPixelFormatType_14Bayer_GRBG;
    if (pattern == QLatin1String("BGGRBGGRBGGRBGGR"))
        return kCVPixelFormatType_14Bayer_BGGR; // BGGR sensors need their own layout
    if (pattern == QLatin1String("GGGGBRGGGGRBGGGG"))
        return kCVPixelFormatType_OneComponent16;
    return kCVPixelFormatType_14Bayer_GBRG;
}

// Needs an opened source, because it reads the fields LibRaw fills while opening. A camera without
// a parser gives an empty map, which the mosaic road turns into status 2 and the thumbnail road
// passes on as it is.
QVariantMap RAWExtract::generateRAWOutputDictionary()
{
    libraw_data_t& d = m_libRaw->imgdata;
    const auto parser = CameraSpecificMetadataParser::parserForMake(
        QString::fromLatin1(d.idata.make), QString::fromLatin1(d.idata.model));
    if (!parser)
        return {};
    char colours[5] = { 0 };
    std::memcpy(colours, d.idata.cdesc, 4);
    // A three-letter colour description leaves the fourth slot at zero, yet the filter pattern can
    // still use index 3 for the second green. Without the letter, a NUL would end up in the
    // pattern and no comparison would match.
    if (colours[3] == 0)
        colours[3] = 'G';
    QString pattern;
    // Walks eight rows of two columns: i = 5 is row 2, column 1. A sensor with R G above G B
    // therefore yields "RGGB" four times.
    for (int i = 0; i < 16; ++i) {
        const int c = m_libRaw->FC(i / 2, i % 2);
        pattern.append(QLatin1Char(c >= 0 && c < 4 ? colours[c] : 'G'));
    }
    QVariantMap p;
    p.insert(QStringLiteral("Filter Pattern"), pattern);
    p.insert(QStringLiteral("RAW Width"), int(d.sizes.raw_width));
    p.insert(QStringLiteral("RAW Height"), int(d.sizes.raw_height));
    // Rows are copied packed, so the pitch the buffer is wrapped with is the packed one.
    p.insert(QStringLiteral("RAW Pitch"), int(d.sizes.raw_width) * 2);
    // These are the dimensions of the visible area, while the "RAW" entries cover the whole sensor
    // including its margins. Neither is swapped for a rotated shot; the turn is given by
    // "Orientation".
    p.insert(QStringLiteral("PixelWidth"), int(d.sizes.width));
    p.insert(QStringLiteral("PixelHeight"), int(d.sizes.height));
    p.insert(QStringLiteral("Top Margin"), int(d.sizes.top_margin));
    p.insert(QStringLiteral("Left Margin"), int(d.sizes.left_margin));
    p.insert(QStringLiteral("PixelXDimension"), int(d.sizes.width));
    p.insert(QStringLiteral("PixelYDimension"), int(d.sizes.height));
    const CameraModelTable& table = parser->calibratedValuesTable();
    QVariantMap exif;
    const double maxAperture = d.lens.EXIF_MaxAp;
    exif.insert(QStringLiteral("ApertureValue"), maxAperture != 0 ? maxAperture : double(d.other.aperture));
    exif.insert(QStringLiteral("FNumber"), double(d.other.aperture));
    exif.insert(QStringLiteral("ExposureTime"), double(d.other.shutter));
    // EXIF defines this entry as an array, hence the list with one element.
    exif.insert(QStringLiteral("ISOSpeedRatings"), QVariantList { double(d.other.iso_speed) });
    if (!table.cfaPattern.isEmpty())
        exif.insert(QStringLiteral("CFAPattern"), variants(table.cfaPattern));
    exif.insert(QStringLiteral("FocalLength"), double(d.other.focal_len));
    exif.insert(QStringLiteral("DateTimeDigitized"), stringFromTime(qint64(d.other.timestamp)));
    p.insert(QStringLiteral("{Exif}"), exif);
    const libraw_gps_info_t& gps = d.other.parsed_gps;
    // Status 'A' is EXIF's mark for a valid position; without it no "{GPS}" entry is written.
    if (gps.gpsparsed && gps.gpsstatus == 'A') {
        // Degrees, minutes and seconds are joined in one text: 48, 51 and 29.5 become
        // "48,51,29.500000". The hemisphere is carried by the reference letter.
        p.insert(QStringLiteral("{GPS}"), QVariantMap {
            { QStringLiteral("Latitude"), QString::asprintf("%.0f,%.0f,%f", gps.latitude[0], gps.latitude[1], gps.latitude[2]) },
            { QStringLiteral("LatitudeRef"), QString(QLatin1Char(gps.latref)) },
            { QStringLiteral("Longitude"), QString::asprintf("%.0f,%.0f,%f", gps.longitude[0], gps.longitude[1], gps.longitude[2]) },
            { QStringLiteral("LongitudeRef"), QString(QLatin1Char(gps.longref)) },
            { QStringLiteral("Altitude"), double(gps.altitude) },
            { QStringLiteral("AltitudeRef"), int(gps.altref) },
        });
    }
    // Stored both in "{TIFF}" and at the top level; the preview code in RAWUtilities reads the
    // top-level one.
    const int orientation = cgOrientationFromLibRawOrientation(d.sizes.flip);
    p.insert(QStringLiteral("{TIFF}"), QVariantMap { { QStringLiteral("Orientation"), orientation },
                                           { QStringLiteral("Model"), parser->cameraModel() } });
    p.insert(QStringLiteral("Orientation"), orientation);

    // LibRaw packs its black levels into one array: four channel values, then the rows and columns
    // of a repeating pattern, then the pattern's cells from index 6. A 2 × 2 pattern occupies
    // indices 6 to 9.
    RAWSensorLevels levels;
    levels.black = d.color.black;
    for (int c = 0; c < 4; ++c)
        levels.channelBlack[c] = d.color.cblack[c];
    levels.patternRows = d.color.cblack[4];
    levels.patternColumns = d.color.cblack[5];
    const std::size_t cells = std::size_t(levels.patternRows) * levels.patternColumns;
    // The cell count comes from the file's data, so it is checked against the room left in the
    // array before copying. If it does not fit, the dimensions are zeroed too, so that they agree
    // with the missing pattern.
    if (cells > 0 && cells <= LIBRAW_CBLACK_SIZE - 6)
        levels.pattern.assign(d.color.cblack + 6, d.color.cblack + 6 + cells);
    else
        levels.patternRows = levels.patternColumns = 0;
    levels.maximum = d.color.maximum;
    for (int c = 0; c < 3; ++c)
        levels.cameraMultipliers[c] = d.color.cam_mul[c];

    QVariantMap dng;
    // Leaves out the key when a value is absent, so readers can tell "not known" from an empty
    // list.
    const auto put = [&](const char* key, const QVariant& value, bool present) {
        if (present)
            dng.insert(QLatin1String(key), value);
    };
    // The neutral, black and white entries are derived from the levels, so the structure has to be
    // complete by this point.
    const QList<double> neutral = parser->asShotNeutralArray(levels);
    put("AsShotNeutral", variants(neutral), !neutral.isEmpty());
    put("ActiveArea", variants(table.activeArea), !table.activeArea.isEmpty());
    put("DefaultCropOrigin", variants(table.defaultCropOrigin), !table.defaultCropOrigin.isEmpty());
    put("DefaultCropSize", variants(table.defaultCropSize), !table.defaultCropSize.isEmpty());
    put("BaselineExposure", table.baselineExposure, true);
    put("BlackLevel", variants(CameraSpecificMetadataParser::blackLevel(levels)), true);
    put("WhiteLevel", variants(CameraSpecificMetadataParser::whiteLevel(levels)), true);
    put("CalibrationIlluminant1", table.illuminant1, true);
    put("CalibrationIlluminant2", table.illuminant2, true);
    put("UniqueCameraModel", parser->cameraModel(), true);
    put("ColorMatrix1", variants(table.colorMatrix1), !table.colorMatrix1.isEmpty());
    put("ColorMatrix2", variants(table.colorMatrix2), !table.colorMatrix2.isEmpty());
    put("NoiseProfile", variants(table.noiseProfile), !table.noiseProfile.isEmpty());
    put("CFALayout", table.cfaLayout.value_or(0), table.cfaLayout.has_value());
    put("CFAPlaneColor", variants(table.cfaPlaneColor), !table.cfaPlaneColor.isEmpty());
    p.insert(QStringLiteral("{DNG}"), dng);
    return p;
}

// Expects a source that was just opened. The outputs are written after the last check, so a
// failing status leaves them untouched.
int RAWExtract::rawDataWithVerbose(bool verbose, QVariantMap* metadata, QByteArray* rawData)
{
    QElapsedTimer timer;
    timer.start();
    libraw_data_t& d = m_libRaw->imgdata;
    if (verbose) {
        NSLogf("Image size: %dx%d\nRaw size: %dx%d", d.sizes.width, d.sizes.height, d.sizes.raw_width, d.sizes.raw_height);
        NSLogf("Margins: top=%d, left=%d", d.sizes.top_margin, d.sizes.left_margin);
    }
    if (m_libRaw->unpack() != LIBRAW_SUCCESS)
        return 3;
    if (verbose)
        NSLog(QStringLiteral("Unpacked...."));
    // No filter array normally means several colours per pixel, which is not a mosaic. One colour
    // is let through: that is a monochrome sensor.
    if (d.idata.filters == 0 && d.idata.colors != 1)
        return 4;
    if (verbose)
        NSLogf("extraction took = %.4f seconds", timer.nsecsElapsed() / 1e9);
    // Unpacking can succeed and still leave this null, when LibRaw stored the pixels in one of its
    // multi-colour buffers.
    if (!d.rawdata.raw_image)
        return 3;
    const std::size_t width = d.sizes.raw_width, height = d.sizes.raw_height;
    // raw_pitch is in bytes; 0 is taken to mean rows without padding.
    const std::size_t pitch = d.sizes.raw_pitch ? d.sizes.raw_pitch : width * 2;
    QByteArray mosaic(qsizetype(width * height * 2), Qt::Uninitialized);
    const auto* source = reinterpret_cast<const char*>(d.rawdata.raw_image);
    // Drops the padding at the row ends. With a raw width of 6000 and a pitch of 12032, row 1 is
    // read at byte 12032 and written at 12000. The loop covers the whole array, which is why it
    // can start uninitialized.
    for (std::size_t y = 0; y < height; ++y)
        std::memcpy(mosaic.data() + y * width * 2, source + y * pitch, width * 2);
    if (verbose)
        NSLogf("RAW Data = %p, length = %ld", static_cast<const void*>(mosaic.constData()), long(mosaic.size()));
    const QVariantMap dictionary = generateRAWOutputDictionary();
    if (dictionary.isEmpty())
        return 2;
    if (metadata)
        *metadata = dictionary;
    if (rawData)
        *rawData = mosaic;
    return 0;
}

int RAWExtract::rawDataForURL(const QUrl& url, bool verbose, QVariantMap* metadata, QByteArray* rawData)
{
    const QString key = url.toString();
    if (answerFromCache(urlCache(), key, "URL", __func__, metadata, rawData))
        return 0;
    // A URL that is not a local file gives an empty path, so opening fails and the status is 2.
    if (m_libRaw->open_file(QFile::encodeName(url.toLocalFile()).constData(), kLargeFileThreshold) != LIBRAW_SUCCESS)
        return 2;
    QVariantMap dictionary;
    QByteArray mosaic;
    const int status = rawDataWithVerbose(verbose, &dictionary, &mosaic);
    // A failure clears the mosaic but not the metadata output, and the cache keeps its earlier
    // entry.
    if (status != 0) {
        if (rawData)
            *rawData = QByteArray();
        return status;
    }
    rememberAndAnswer(urlCache(), key, dictionary, mosaic, metadata, rawData);
    return 0;
}

int RAWExtract::rawDataForFileData(const QByteArray& data, bool verbose, QVariantMap* metadata, QByteArray* rawData)
{
    if (answerFromCache(dataCache(), data, "Data", __func__, metadata, rawData))
        return 0;
    // LibRaw reads from the caller's bytes in place, so they must stay alive until recycle().
    if (data.isEmpty() || m_libRaw->open_buffer(const_cast<char*>(data.constData()), std::size_t(data.size())) != LIBRAW_SUCCESS)
        return 2;
    QVariantMap dictionary;
    QByteArray mosaic;
    const int status = rawDataWithVerbose(verbose, &dictionary, &mosaic);
    if (status != 0) {
        if (rawData)
            *rawData = QByteArray();
        return status;
    }
    rememberAndAnswer(dataCache(), data, dictionary, mosaic, metadata, rawData);
    return 0;
}

// Matches the lower-cased make and model as whole strings, so a longer model name that merely
// starts the same does not count.
bool RAWExtract::mustApplyOrientationToThumbnail() const
{
    const QString make = QString::fromLatin1(m_libRaw->imgdata.idata.make).toLower();
    const QString model = QString::fromLatin1(m_libRaw->imgdata.idata.model).toLower();
    return (make == QLatin1String("olympus") && (model == QLatin1String("tg-5") || model == QLatin1String("e-pl10")))
        || (make == QLatin1String("pentax") && model == QLatin1String("kp"));
}

// Status 0 does not promise a picture: a thumbnail in another format than JPEG leaves the output
// as it was, so callers must check for empty bytes. The metadata can be empty too, for a camera
// without a table.
int RAWExtract::readThumbnailDataVerbose(bool verbose, QByteArray* thumbnail, QVariantMap* metadata, int* orientation)
{
    QElapsedTimer timer;
    timer.start();
    if (m_libRaw->unpack_thumb() != LIBRAW_SUCCESS)
        return 3;
    if (verbose)
        NSLog(QStringLiteral("Unpacked Thumbnail...."));
    const libraw_data_t& d = m_libRaw->imgdata;
    if (d.idata.filters == 0 && d.idata.colors != 1)
        return 4;
    if (verbose)
        NSLogf("extraction took = %.4f seconds", timer.nsecsElapsed() / 1e9);
    const libraw_thumbnail_t& t = d.thumbnail;
    // This constructor copies the bytes, which is needed because recycle() frees LibRaw's own.
    if (t.tformat == LIBRAW_THUMBNAIL_JPEG && t.tlength > 0 && t.thumb && thumbnail)
        *thumbnail = QByteArray(t.thumb, int(t.tlength));
    // Reports the turn still to be applied to the thumbnail: the file's orientation for the listed
    // cameras, otherwise 1, meaning none.
    if (orientation)
        *orientation = mustApplyOrientationToThumbnail() ? cgOrientationFromLibRawOrientation(d.sizes.flip) : 1;
    if (metadata)
        *metadata = generateRAWOutputDictionary();
    if (verbose)
        NSLogf("thumb = %p, thumb length = %d, format = %d", static_cast<const void*>(t.thumb), int(t.tlength), int(t.tformat));
    return 0;
}

int RAWExtract::readThumbnailDataForFilePath(
    const QString& path, bool verbose, QByteArray* thumbnail, QVariantMap* metadata, int* orientationToApply)
{
    if (!canRun())
        return 1;
    if (m_libRaw->open_file(QFile::encodeName(path).constData(), kLargeFileThreshold) != LIBRAW_SUCCESS)
        return 2;
    return readThumbnailDataVerbose(verbose, thumbnail, metadata, orientationToApply);
}

int RAWExtract::readThumbnailDataForFullSizeData(
    const QByteArray& data, bool verbose, QByteArray* thumbnail, QVariantMap* metadata, int* orientationToApply)
{
    if (!canRun())
        return 1;
    if (data.isEmpty() || m_libRaw->open_buffer(const_cast<char*>(data.constData()), std::size_t(data.size())) != LIBRAW_SUCCESS)
        return 2;
    return readThumbnailDataVerbose(verbose, thumbnail, metadata, orientationToApply);
}

// Missing dictionary entries read as 0 and fail the test below, as does a buffer that is too
// short: 4000 rows at a pitch of 12000 need 48,000,000 bytes.
CIFilterPtr RAWExtract::rawFilterWithRAWData(
    const QByteArray& rawData, const QVariantMap& metadata, const QString& uti, NSError* error)
{
    const std::size_t width = metadata.value(QStringLiteral("RAW Width")).toUInt();
    const std::size_t height = metadata.value(QStringLiteral("RAW Height")).toUInt();
    const std::size_t pitch = metadata.value(QStringLiteral("RAW Pitch")).toUInt();
    CIFilterPtr filter;
    if (width && height && pitch >= width * 2 && std::size_t(rawData.size()) >= pitch * height) {
        // The buffer keeps the bytes alive (shared, not copied) for as long as it exists.
        auto* keep = new QByteArray(rawData);
        CVPixelBufferRef buffer;
        // On success the release callback owns the heap copy and deletes it with the buffer.
        // constData() matters here, since data() would detach and duplicate the mosaic.
        if (CVPixelBufferCreateWithBytes(width, height, pixelFormatFromProperties(metadata),
                const_cast<char*>(keep->constData()), pitch, [keep](void*) { delete keep; }, {}, &buffer)
            == kCVReturnSuccess) {
            filter = CIRAWFilter::filterWithCVPixelBuffer(
                buffer, metadata, { { kCGImageSourceTypeIdentifierHint, uti } });
        } else {
            // No buffer exists in this case, so its callback will not run and the copy must be
            // deleted by hand.
            delete keep;
        }
    }
    if (!filter && error)
        *error = NSError(kLumoraErrorDomain, 1001, { { QStringLiteral("Unable to make CIFilter"), 0 } });
    return filter;
}

// The switch is tested before the cache, so status 1 is reported even for a URL whose mosaic is
// cached.
CIFilterPtr RAWExtract::rawFilterWithContentsOfURL(const QUrl& url, NSError* error)
{
    if (!canRun()) {
        if (error)
            *error = errorForStatus(1);
        return nullptr;
    }
    QVariantMap metadata;
    QByteArray mosaic;
    const int status = rawDataForURL(url, false, &metadata, &mosaic);
    if (status != 0) {
        if (error)
            *error = errorForStatus(status);
        return nullptr;
    }
    return rawFilterWithRAWData(mosaic, metadata, utiForURL(url), error);
}

// Bytes carry no file name to derive a type from, so the caller supplies the identifier that the
// URL form gets from utiForURL.
CIFilterPtr RAWExtract::rawFilterWithContentsOfData(const QByteArray& data, const QString& uti, NSError* error)
{
    if (!canRun()) {
        if (error)
            *error = errorForStatus(1);
        return nullptr;
    }
    QVariantMap metadata;
    QByteArray mosaic;
    const int status = rawDataForFileData(data, false, &metadata, &mosaic);
    if (status != 0) {
        if (error)
            *error = errorForStatus(status);
        return nullptr;
    }
    return rawFilterWithRAWData(mosaic, metadata, uti, error);
}
