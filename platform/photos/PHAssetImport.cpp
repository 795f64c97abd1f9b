/*
 * Decides whether a file can become an asset, gathers the metadata for it, and copies its bytes to
 * a destination. inspect asks the image decoder first and falls back to the type identifier for
 * movies and sound, so size in pixels, orientation and location are filled in for images alone.
 * copyInto is independent of it and shares no state with it. Both answer false with a message
 * written through problem, which therefore must not be null.
 */
#include "platform/photos/PHAssetImport.h"

#include "platform/foundation/UniformTypeIdentifiers.h"
#include "platform/imageio/CGImageSource.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTimeZone>
#include <QUrl>

namespace PHAssetImport {

bool ImageFile::isRAW() const
{
    return UTTypeConformsTo(uti, kUTTypeRawImage);
}

bool ImageFile::isJPEG() const
{
    return UTTypeEqual(uti, kUTTypeJPEG);
}

namespace {

double gpsDegrees(const QVariantMap& gps, const QString& key, const QString& refKey, const char* negative)
{
    // EXIF keeps the magnitude and the hemisphere apart: 33.5 with reference "S" becomes -33.5. A
    // missing reference leaves the value positive, and a missing value reads as 0, so callers
    // check that the key exists first.
    const double value = gps.value(key).toDouble();
    return gps.value(refKey).toString() == QLatin1String(negative) ? -value : value;
}

} // namespace

bool inspect(const QString& path, ImageFile* file, QString* problem)
{
    const QFileInfo info(path);
    if (!info.isFile()) {
        *problem = QStringLiteral("%1: no such file").arg(path);
        return false;
    }
    // Fields are written as they become known, so a later false can leave path and size already
    // set; use the result after true.
    file->path = info.absoluteFilePath();
    file->size = info.size();
    CGImageSourceRef source = CGImageSourceCreateWithURL(QUrl::fromLocalFile(info.absoluteFilePath()));
    // A RAW file whose header the decoder cannot fully read is still a camera original.
    if (!source || CGImageSourceGetType(source).isEmpty()) {
        // Movies and sound are kept as they are, dated by the file.
        const QString type = typeIdentifierForURL(QUrl::fromLocalFile(file->path));
        const bool movie = UTTypeConformsTo(type, kUTTypeMovie);
        if (!movie && !UTTypeConformsTo(type, kUTTypeAudio)) {
            *problem = QStringLiteral("%1: not an image, movie or sound").arg(path);
            return false;
        }
        file->uti = type;
        file->mediaType = movie ? PHAssetMediaTypeVideo : PHAssetMediaTypeAudio;
        file->creationDate = info.lastModified().toUTC();
        return true;
    }
    file->uti = CGImageSourceGetType(source);
    const QVariantMap properties = CGImageSourceCopyPropertiesAtIndex(source, 0);
    file->width = properties.value(kCGImagePropertyPixelWidth).toLongLong();
    file->height = properties.value(kCGImagePropertyPixelHeight).toLongLong();
    const int orientation = properties.value(kCGImagePropertyOrientation, 1).toInt();
    // Values outside the EXIF range, such as 0 or 9, count as upright.
    file->orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    // Orientations 5 to 8 include a quarter turn: 4000 x 3000 pixels with orientation 6 become
    // 3000 x 4000.
    if (file->orientation >= 5)
        std::swap(file->width, file->height); // stored sideways: the asset's size is upright

    const QVariantMap exif = properties.value(kCGImagePropertyExifDictionary).toMap();
    // Camera clocks keep wall time without a zone; read it as UTC so that every process agrees.
    QDateTime taken = QDateTime::fromString(exif.value(kCGImagePropertyExifDateTimeOriginal).toString(),
                                            QStringLiteral("yyyy:MM:dd HH:mm:ss"));
    // setTimeZone keeps the clock reading, so 14:30 becomes 14:30 UTC, where toUTC would shift it
    // by the machine's offset. Missing or malformed text parses as invalid and falls back to the
    // file's modification time.
    if (taken.isValid())
        taken.setTimeZone(QTimeZone::utc());
    else
        taken = info.lastModified().toUTC();
    file->creationDate = taken;

    const QVariantMap gps = properties.value(kCGImagePropertyGPSDictionary).toMap();
    // Both coordinates must be present, or the absent one would read as 0 and put the asset on the
    // equator or the prime meridian.
    if (gps.contains(kCGImagePropertyGPSLatitude) && gps.contains(kCGImagePropertyGPSLongitude)) {
        const CLLocationCoordinate2D c{gpsDegrees(gps, kCGImagePropertyGPSLatitude, kCGImagePropertyGPSLatitudeRef, "S"),
                                       gpsDegrees(gps, kCGImagePropertyGPSLongitude, kCGImagePropertyGPSLongitudeRef, "W")};
        if (CLLocation::CLLocationCoordinate2DIsValid(c)) {
            // Reference "1" means below sea level, so 12 becomes -12. NAN keeps an unknown
            // altitude distinct from a real 0.
            const double altitude = gps.contains(kCGImagePropertyGPSAltitude)
                ? gpsDegrees(gps, kCGImagePropertyGPSAltitude, kCGImagePropertyGPSAltitudeRef, "1")
                : NAN;
            file->location = CLLocation(c, altitude, 0, -1, -1, -1, taken);
        }
    }
    return true;
}

bool copyInto(const QString& source, const QString& destination, QString* problem)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        *problem = QStringLiteral("%1: cannot read").arg(source);
        return false;
    }
    if (!QDir().mkpath(QFileInfo(destination).absolutePath())) {
        *problem = QStringLiteral("%1: cannot create the folder").arg(destination);
        return false;
    }
    // The bytes go to a temporary file that replaces the destination at commit, so a failed copy
    // leaves no partial file there.
    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly)) {
        *problem = QStringLiteral("%1: cannot write").arg(destination);
        return false;
    }
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(1 << 20);
        // An empty chunk before the end means the read failed; without this test the loop could
        // spin forever. An empty source skips the loop and is committed as an empty file.
        if (chunk.isEmpty() || out.write(chunk) != chunk.size()) {
            out.cancelWriting();
            *problem = QStringLiteral("%1: copy failed").arg(destination);
            return false;
        }
    }
    if (!out.commit()) {
        *problem = QStringLiteral("%1: cannot write").arg(destination);
        return false;
    }
    return true;
}

} // namespace PHAssetImport
