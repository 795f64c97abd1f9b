/*
 * Turns an image's property dictionary into texts and values for display. metadataDisplay reads
 * the nested TIFF, EXIF, GPS and IPTC groups, works out size, exposure and date, lets
 * _commonMetadata fill the size and date entries, then adds position, camera and exposure entries.
 * The overload with a path runs that first and addMetadata second, which adds file facts and may
 * take one entry away. Input that cannot be read yields a placeholder text or no key at all,
 * depending on the entry. m_cameraModel is rewritten on each run, so concurrent calls need
 * separate objects.
 */
#include "LumoraExtension/raw/MetadataParser.h"

#include "platform/foundation/FileSystemRepresentation.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UniformTypeIdentifiers.h"

#include <sys/stat.h>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>
#include <utility>

namespace {

// Keys of the nested groups in the property dictionary; the braces are part of the key.
const QString kTIFF = QStringLiteral("{TIFF}");
const QString kExif = QStringLiteral("{Exif}");
const QString kExifAux = QStringLiteral("{ExifAux}");
const QString kGPS = QStringLiteral("{GPS}");
const QString kIPTC = QStringLiteral("{IPTC}");

bool isString(const QVariant& v) { return v.typeId() == QMetaType::QString; }

// The platform's integerValue/floatValue of a number or a numeric text: 0 when it is neither.
long long integerValue(const QVariant& v)
{
    // Floating-point values get their own branch so that they are cut toward zero instead of
    // rounded: 2.9 gives 2 and -2.9 gives -2.
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) {
        const double d = v.toDouble();
        // Casting NaN, infinity or a value beyond 64 bits to an integer is undefined, hence the
        // limit just under 2^63.
        return std::isfinite(d) && std::fabs(d) < 9.2e18 ? (long long)std::trunc(d) : 0;
    }
    if (isPropertyListNumber(v))
        return v.toLongLong();
    if (isString(v)) {
        // Text counts up to its first non-digit: "05.12" gives 5 and "abc" gives 0. Digits too
        // long for 64 bits also give 0, as toLongLong fails.
        static const QRegularExpression leading(QStringLiteral("^\\s*[-+]?\\d+"));
        const auto m = leading.match(v.toString());
        return m.hasMatch() ? m.captured(0).trimmed().toLongLong() : 0;
    }
    return 0;
}

double floatValue(const QVariant& v)
{
    // Narrowing to float and back limits the value to single precision, so 0.1 comes out as about
    // 0.100000001.
    if (isPropertyListNumber(v))
        return double(float(v.toDouble()));
    if (isString(v)) {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        return ok ? double(float(d)) : 0.0;
    }
    return 0.0;
}

// Fills a localised format from the string tables. Only the specifiers these formats use are
// understood (%ld, %d, %f, %.Nf, %@, %%); anything else is copied as it stands, so a damaged
// table cannot read arguments it was not given.
QString fillFormat(const QString& format, const QVariantList& args)
{
    QString out;
    int next = 0;
    for (int i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c != u'%' || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        if (format[i + 1] == u'%') {
            out += u'%';
            ++i;
            continue;
        }
        static const QRegularExpression specifier(QStringLiteral("^%(?:\\.(\\d))?(ld|lld|d|lu|u|f|@)"));
        const auto m = specifier.match(QStringView(format).mid(i));
        // On an unknown specifier, or when the arguments have run out, just the percent sign is
        // copied here and the following characters pass through as plain text. Testing next before
        // args[next++] keeps the index in range.
        if (!m.hasMatch() || next >= args.size()) {
            out += c;
            continue;
        }
        const QVariant& a = args[next++];
        const QString kind = m.captured(2);
        // Without a stated precision %f prints 6 decimals, as printf does; "%.1f" with 24 gives
        // "24.0".
        if (kind == u"f")
            out += QString::number(a.toDouble(), 'f', m.captured(1).isEmpty() ? 6 : m.captured(1).toInt());
        else if (kind == u"@")
            out += a.toString();
        else
            out += QString::number(a.toLongLong());
        // The loop adds one more step itself: for "%.1f", four characters long, i moves 3 here and
        // 1 there.
        i += int(m.capturedLength(0)) - 1;
    }
    return out;
}

QString localizedFormat(const QString& key, const QVariantList& args)
{
    return fillFormat(localizedString(key), args);
}

// Medium date: the locale's long date without the weekday and with abbreviated month names.
QString mediumDateFormat(const QLocale& locale)
{
    // "dddd, MMMM d, yyyy" loses "dddd, " and becomes "MMM d, yyyy".
    QString f = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekday(QStringLiteral("d{4}[,.]?\\s*"));
    f.remove(weekday);
    f.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return f.trimmed();
}

// Medium time: hours, minutes and seconds, no time zone.
QString mediumTimeFormat(const QLocale& locale)
{
    // "HH:mm:ss t" becomes "HH:mm:ss"; the blanks before the zone go with it.
    QString f = locale.timeFormat(QLocale::LongFormat);
    static const QRegularExpression zone(QStringLiteral("\\s*t+"));
    f.remove(zone);
    return f.trimmed();
}

QString shooting(const QStringList& parts, const QString& separator)
{
    return parts.join(separator);
}

} // namespace

// Formats date and time separately and joins the parts with a comma. A part set to NoStyle is left
// out, so no stray comma appears. The system locale is asked for on each call rather than stored.
QString MetadataParser::DateFormatter::stringFromDate(const QDateTime& date) const
{
    if (!date.isValid())
        return {};
    const QLocale locale = QLocale::system();
    const QDateTime local = date.toLocalTime();
    QStringList parts;
    if (m_dateStyle == ShortStyle)
        parts << locale.toString(local.date(), QLocale::ShortFormat);
    else if (m_dateStyle == MediumStyle)
        parts << locale.toString(local.date(), mediumDateFormat(locale));
    if (m_timeStyle != NoStyle)
        parts << locale.toString(local.time(), m_timeStyle == ShortStyle ? locale.timeFormat(QLocale::ShortFormat)
                                                                          : mediumTimeFormat(locale));
    return parts.join(QStringLiteral(", "));
}

MetadataParser::MetadataParser() = default;

double MetadataParser::apertureToFStop(long long apexValue)
{
    // Full stops as marked on lenses, indexed by the whole APEX value v, where the f-number is
    // 2^(v/2): 5 gives 5.657, marked 5.6. Outside 0 to 10 the result is 0.0, which the caller
    // shows as unknown.
    static const double kStops[] = {1.0, 1.4, 2.0, 2.8, 4.0, 5.6, 8.0, 11.0, 16.0, 22.0, 32.0};
    return apexValue >= 0 && apexValue <= 10 ? kStops[apexValue] : 0.0;
}

// Returns signed decimal degrees, negative for south and west. The caller must test the return
// value, because a failed read leaves 0, which is also a real coordinate.
bool MetadataParser::parseCoordinate(const QVariant& value, const QVariant& direction, double* coordinate)
{
    *coordinate = 0;
    if (!value.isValid() || value.isNull() || !direction.isValid() || direction.isNull())
        return false;
    double result = 0;
    if (isPropertyListNumber(value)) {
        result = value.toDouble();
    } else if (isString(value)) {
        // Accepts "degrees", "degrees,minutes" or "degrees,minutes,seconds".
        const QStringList parts = value.toString().split(u',');
        const float degrees = parts.value(0).trimmed().toFloat();
        result = degrees;
        if (parts.size() >= 2) {
            const float minutes = parts.value(1).trimmed().toFloat();
            const float seconds = parts.size() >= 3 ? parts.value(2).trimmed().toFloat() : 0.0f;
            // "48,51,24" gives 48 + (51 + 24 / 60) / 60 = 48.8567, the same as "48,51.4".
            result += (double(minutes) + double(seconds) / 60.0) / 60.0;
        }
    } else {
        return false;
    }
    // Only the four hemispheres are known: any other reference could stand for either side,
    // and a position on the wrong side of the globe is worse than none.
    const QString ref = direction.toString();
    if (ref != u"N" && ref != u"S" && ref != u"E" && ref != u"W")
        return false;
    // Needed for text as well as numbers, since toFloat accepts "inf" and "nan".
    if (!std::isfinite(result))
        return false;
    if (ref == u"W" || ref == u"S")
        result = -result;
    *coordinate = result;
    return true;
}

// The altitude is passed on without a change of sign. A reference of 1, which EXIF uses for below
// sea level, is reported through the flag alone, so both results belong together.
bool MetadataParser::parseAltitude(const QVariant& value, const QVariant& reference, double* altitude,
                                   bool* isAbsoluteValue)
{
    *altitude = 0;
    *isAbsoluteValue = false;
    if (!isPropertyListNumber(value) || !isPropertyListNumber(reference))
        return false;
    *altitude = floatValue(value);
    *isAbsoluteValue = integerValue(reference) == 1;
    return true;
}

// Here the reference has to be text, unlike the numeric one of parseAltitude. "T" sets the flag;
// another text still yields a heading, with the flag false.
bool MetadataParser::parseCompass(const QVariant& value, const QVariant& reference, double* heading,
                                  bool* isTrueNorth)
{
    *heading = 0;
    *isTrueNorth = false;
    if (!isPropertyListNumber(value) || !isString(reference))
        return false;
    *heading = floatValue(value);
    *isTrueNorth = reference.toString() == u"T";
    return true;
}

// Writes the size and date keys on every path, with placeholder texts when the size is not
// positive or the date is invalid, so a reader finds them in either case.
QVariantMap MetadataParser::_commonMetadata(QSizeF size, const QDateTime& captureDate) const
{
    const long long width = (long long)std::trunc(size.width());
    const long long height = (long long)std::trunc(size.height());
    QVariantMap d;
    if (width > 0 && height > 0) {
        // 6000 × 4000 gives 24.0. Both factors are converted first, so the product cannot overflow
        // an integer.
        const double megapixels = double(width) * double(height) / 1000000.0;
        d.insert(QStringLiteral("Pixel Size"), localizedFormat(QStringLiteral("pixelSize"), {width, height}));
        d.insert(QStringLiteral("Megapixels"), localizedFormat(QStringLiteral("megapixels_long"), {megapixels}));
        d.insert(QStringLiteral("Short Megapixels"), localizedFormat(QStringLiteral("megapixels_short"), {megapixels}));
    } else {
        d.insert(QStringLiteral("Pixel Size"), localizedString(QStringLiteral("no dimensions")));
        d.insert(QStringLiteral("Megapixels"), localizedString(QStringLiteral("no dimensions")));
        d.insert(QStringLiteral("Short Megapixels"), localizedString(QStringLiteral("N/A")));
    }
    // Holds the pixel count as an integer, 24000000 for 6000 × 4000, and 0 without dimensions.
    d.insert(QStringLiteral("Megapixels Floating Point"), (width > 0 && height > 0) ? width * height : 0LL);
    if (captureDate.isValid()) {
        d.insert(QStringLiteral("Capture Date"), m_dateFormatter.stringFromDate(captureDate));
        d.insert(QStringLiteral("Short Capture Date"), m_shortDateFormatter.stringFromDate(captureDate));
        d.insert(QStringLiteral("Capture Date Only"), m_dateOnlyFormatter.stringFromDate(captureDate));
        d.insert(QStringLiteral("Capture Time Only"), m_timeOnlyFormatter.stringFromDate(captureDate));
    } else {
        const QString none = localizedString(QStringLiteral("no date"));
        for (const char* key : {"Capture Date", "Short Capture Date", "Capture Date Only", "Capture Time Only"})
            d.insert(QLatin1String(key), none);
    }
    return d;
}

// Builds the display map from the properties alone, without touching the file. The steps read
// values into locals first and insert them later, because the "Shooting Info" lines reuse the same
// texts as the single entries.
QVariantMap MetadataParser::metadataDisplay(const QVariantMap& p, int orientation)
{
    // A missing group, or one that is not a map, becomes an empty map, so the lookups below need
    // no further checks.
    const QVariantMap T = p.value(kTIFF).toMap();
    const QVariantMap E = p.value(kExif).toMap();
    const QVariantMap A = p.value(kExifAux).toMap();
    const QVariantMap I = p.value(kIPTC).toMap();
    const bool hasGPS = p.contains(kGPS);
    const QVariantMap G = p.value(kGPS).toMap();
    // Set even when the model is missing, so that the model of an earlier image does not linger.
    m_cameraModel = T.contains(QStringLiteral("Model")) ? T.value(QStringLiteral("Model")).toString() : QString();

    // Size: the EXIF pixel dimensions win when larger; a rotated display swaps the top-level sides.
    const long long W = integerValue(p.value(QStringLiteral("PixelWidth")));
    const long long H = integerValue(p.value(QStringLiteral("PixelHeight")));
    long long X = integerValue(E.value(QStringLiteral("PixelXDimension")));
    long long Y = integerValue(E.value(QStringLiteral("PixelYDimension")));
    // The EXIF dimensions describe the frame as stored. A container that turns the picture
    // (a HEIC's rotation property) reports its top-level size turned: compare the two in the
    // same frame, or a portrait photo would be listed at its stored landscape size.
    if (X != Y && W != H && (X > Y) != (W > H))
        std::swap(X, Y);
    // A camera counts a few more pixels than its raw data's active area: that frame is the
    // photo's. A frame far larger describes the picture before it was scaled down, and the
    // decoded size is the photo's own (a 300 × 200 copy is no 24 MP photo).
    const auto closeTo = [](long long exif, long long decoded) { return decoded <= 0 || exif * 10 <= decoded * 11; };
    // For a decoded 6000 × 4000, an EXIF frame of 6032 × 4032 is taken, as 60320 ≤ 66000 and 40320
    // ≤ 44000. For a decoded 300 × 200, an EXIF width of 6000 fails, as 60000 > 3300. Missing EXIF
    // sizes read as 0 and lose; a missing decoded size lets EXIF win.
    const bool exifFrame = (X > W || Y > H) && closeTo(X, W) && closeTo(Y, H);
    QSizeF size = exifFrame ? QSizeF(double(X), double(Y)) : QSizeF(double(W), double(H));
    // EXIF orientations 5 to 8 swap the axes. The size is rebuilt from W and H, so a decoded 6000
    // × 4000 is listed as 4000 × 6000.
    if (orientation > 4)
        size = QSizeF(double(H), double(W));

    const QString na = localizedString(QStringLiteral("N/A"));

    double fNumber = floatValue(E.value(QStringLiteral("FNumber")));
    // ApertureValue is the fallback for a missing or zero FNumber. It is cut to a whole number
    // before the table lookup, so 5 shows as 5.6.
    if (fNumber == 0 && E.contains(QStringLiteral("ApertureValue")))
        fNumber = apertureToFStop(integerValue(E.value(QStringLiteral("ApertureValue"))));
    const QString aperture = fNumber > 0 ? QStringLiteral("\u0192 %1").arg(fNumber, 0, 'f', 1) : na;

    const double t = floatValue(E.value(QStringLiteral("ExposureTime")));
    QString shutter = na;
    if (t >= 1) {
        shutter = QStringLiteral("%1 s").arg(t, 0, 'f', 1);
    } else if (t > 0) {
        // Rounding matters: 0.004 held as a float is slightly too large, 1 / t falls just under
        // 250, and truncation would show 1/249.
        const long long denominator = std::llround(1.0 / t);
        if (denominator != 0)
            shutter = QStringLiteral("1/%1 s").arg(denominator);
    }

    // Fractions are dropped, so 4.25 shows as "4 mm"; anything below 1 counts as unknown.
    const long long focal = integerValue(E.value(QStringLiteral("FocalLength")));
    const QString focalLength = focal >= 1 ? QStringLiteral("%1 mm").arg(focal) : na;

    // ISOSpeedRatings is a list, of which the first entry is shown. ISOSpeed steps in when that
    // list is absent or empty.
    QVariantList isoList = E.value(QStringLiteral("ISOSpeedRatings")).toList();
    if (isoList.isEmpty() && E.contains(QStringLiteral("ISOSpeed")))
        isoList = {E.value(QStringLiteral("ISOSpeed"))};
    const QString iso = isoList.isEmpty() ? na : QStringLiteral("ISO %1").arg(integerValue(isoList.first()));

    // Tested by presence, not by value, because a bias of 0 is a real setting and shows as "0.00
    // ev".
    const QString bias = E.contains(QStringLiteral("ExposureBiasValue"))
        ? QStringLiteral("%1 ev").arg(E.value(QStringLiteral("ExposureBiasValue")).toDouble(), 0, 'f', 2)
        : na;

    // Capture date: "yyyy:MM:dd HH:mm:ss", three fields on each side, read as integers.
    QDateTime captureDate;
    // A text without exactly one blank, or without three fields on both sides, leaves captureDate
    // invalid, and _commonMetadata then writes "no date".
    const QStringList halves = E.value(QStringLiteral("DateTimeDigitized")).toString().split(u' ');
    if (halves.size() == 2) {
        const QStringList day = halves[0].split(u':');
        const QStringList time = halves[1].split(u':');
        if (day.size() == 3 && time.size() == 3) {
            const QDate date(int(integerValue(day[0])), int(integerValue(day[1])), int(integerValue(day[2])));
            const QTime clock(int(integerValue(time[0])), int(integerValue(time[1])), int(integerValue(time[2])));
            // Rejects placeholders such as "0000:00:00 00:00:00", since QDate has no year 0. The
            // text carries no zone, so it is taken as local time and the formatter's toLocalTime()
            // leaves it unchanged.
            if (date.isValid() && clock.isValid())
                captureDate = QDateTime(date, clock, Qt::LocalTime);
        }
    }

    // The EXIF entry wins whenever its key exists, even if its text is empty; ExifAux serves when
    // the key is absent.
    QString lens = E.contains(QStringLiteral("LensModel")) ? E.value(QStringLiteral("LensModel")).toString()
                                                            : A.value(QStringLiteral("LensModel")).toString();
    const QString trimmedModel = m_cameraModel.trimmed();
    // Drops a repeated camera name: model "Cam1" and lens "Cam1 23mm F2" leave "23mm F2" once the
    // blank is trimmed below.
    if (!trimmedModel.isEmpty() && lens.startsWith(trimmedModel))
        lens.remove(0, trimmedModel.size());
    lens = lens.trimmed();

    const bool hasFlash = E.contains(QStringLiteral("Flash"));
    // Bit 0 of the EXIF flash value means fired; the higher bits describe mode and return light.
    // 25 is fired, 16 is not.
    const bool flashFired = (integerValue(E.value(QStringLiteral("Flash"))) & 1) != 0;

    QVariantMap d = _commonMetadata(size, captureDate);

    if (hasGPS) {
        double value = 0;
        bool flag = false;
        // A half of the position that is there but unreadable (an unknown hemisphere, a
        // damaged value) leaves the other half meaningless: the map would show it at 0.
        double latitude = 0, longitude = 0;
        const bool hasLatitude = parseCoordinate(G.value(QStringLiteral("Latitude")), G.value(QStringLiteral("LatitudeRef")), &latitude);
        const bool hasLongitude = parseCoordinate(G.value(QStringLiteral("Longitude")), G.value(QStringLiteral("LongitudeRef")), &longitude);
        // Tells a damaged half from an absent one: the read failed although its value or its
        // reference is there.
        const auto damaged = [&G](bool read, const char* key, const char* ref) {
            return !read && (G.contains(QLatin1String(key)) || G.contains(QLatin1String(ref)));
        };
        // Both halves are judged before either is inserted. A good latitude beside a longitude
        // with reference "X" yields neither key, while a latitude with no longitude entries at all
        // is still shown.
        if (!damaged(hasLatitude, "Latitude", "LatitudeRef") && !damaged(hasLongitude, "Longitude", "LongitudeRef")) {
            if (hasLatitude)
                d.insert(QStringLiteral("Latitude"), latitude);
            if (hasLongitude)
                d.insert(QStringLiteral("Longitude"), longitude);
        }
        // Altitude and heading do not depend on the position and may appear without it. They share
        // value and flag, which each parser resets before reading.
        if (parseAltitude(G.value(QStringLiteral("Altitude")), G.value(QStringLiteral("AltitudeRef")), &value, &flag)) {
            d.insert(QStringLiteral("Altitude"), value);
            d.insert(QStringLiteral("AltitudeAbsoluteValue"), flag);
        }
        if (parseCompass(G.value(QStringLiteral("DestBearing")), G.value(QStringLiteral("DestBearingRef")), &value,
                         &flag)) {
            d.insert(QStringLiteral("Heading"), value);
            d.insert(QStringLiteral("HeadingIsTrueNorth"), flag);
        }
    }

    const QString caption = I.value(QStringLiteral("Caption/Abstract")).toString().trimmed();
    if (!caption.isEmpty())
        d.insert(QStringLiteral("Caption"), caption);

    // Unknown parts stay in as "N/A", so the order and the count of five hold: "ISO 400 | 35 mm |
    // 0.00 ev | ƒ 2.8 | 1/250 s".
    const QStringList texts{iso, focalLength, bias, aperture, shutter};
    d.insert(QStringLiteral("Camera Model"), trimmedModel.isEmpty() ? localizedString(QStringLiteral("no model")) : trimmedModel);
    d.insert(QStringLiteral("Lens Model"), lens.isEmpty() ? localizedString(QStringLiteral("no lens")) : lens);
    d.insert(QStringLiteral("Shooting Info"), shooting(texts, QStringLiteral(" | ")));
    d.insert(QStringLiteral("Shooting Info No Dividers"), shooting(texts, QStringLiteral("  ")));
    d.insert(QStringLiteral("Flash"), !hasFlash ? na
                                                : localizedString(flashFired ? QStringLiteral("Flash fired")
                                                                             : QStringLiteral("Flash did not fire")));
    d.insert(QStringLiteral("ISO"), iso);
    d.insert(QStringLiteral("Focal Length"), focalLength);
    d.insert(QStringLiteral("Exposure Bias"), bias);
    d.insert(QStringLiteral("Aperture"), aperture);
    d.insert(QStringLiteral("Shutter"), shutter);
    // Also false when the file has no flash entry; the "Flash" text above tells the two cases
    // apart.
    d.insert(QStringLiteral("Flash On/Off"), flashFired);

    const QString copyright = T.value(QStringLiteral("Copyright")).toString();
    if (!copyright.isEmpty())
        d.insert(QStringLiteral("Copyright"), copyright);
    // A missing depth reads as 0, and then the key is left out instead of getting a placeholder.
    const long long depth = integerValue(p.value(QStringLiteral("Depth")));
    if (depth > 0)
        d.insert(QStringLiteral("Bit Depth"), depth);
    if (p.contains(QStringLiteral("ProfileName")))
        d.insert(QStringLiteral("Color Profile"), p.value(QStringLiteral("ProfileName")));
    return d;
}

// addMetadata has to run second, because it may remove the "Color Profile" entry that the first
// call inserts.
QVariantMap MetadataParser::metadataDisplay(const QVariantMap& properties, int orientation, const QString& path)
{
    QVariantMap d = metadataDisplay(properties, orientation);
    addMetadata(d, path);
    return d;
}

// Adds the entries that depend on the file itself; an empty path leaves the map as it was.
void MetadataParser::addMetadata(QVariantMap& d, const QString& path)
{
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    d.insert(QStringLiteral("File Name"), displayableFileName(info.fileName()));
    // The type comes from the file name's extension, not from the contents, so a renamed file is
    // listed under its new extension.
    const QString uti = UTTypeCreatePreferredIdentifierForTag(kUTTagClassFilenameExtension, info.suffix());
    QString type = QStringLiteral("N/A");
    bool raw = false;
    if (!uti.isEmpty()) {
        // The first match wins. The general image test stands last, since it would otherwise claim
        // the specific formats too. raw is assigned inside its own condition and is used again at
        // the end.
        if (UTTypeConformsTo(uti, kUTTypeJPEG))
            type = QStringLiteral("JPEG");
        else if ((raw = UTTypeConformsTo(uti, kUTTypeRawImage)))
            type = QStringLiteral("RAW");
        else if (UTTypeConformsTo(uti, kUTTypePNG))
            type = QStringLiteral("PNG");
        else if (UTTypeConformsTo(uti, kUTTypeTIFF))
            type = QStringLiteral("TIFF");
        else if (UTTypeConformsTo(uti, kUTTypeHEIC))
            type = QStringLiteral("HEIC");
        else if (UTTypeConformsTo(uti, kUTTypeImage))
            type = QStringLiteral("Image");
    }
    d.insert(QStringLiteral("File Type"), type);
    // Through the file's own bytes: a name that is not UTF-8 has a size too.
    if (struct stat status {}; ::stat(fileSystemRepresentation(path).constData(), &status) == 0 && S_ISREG(status.st_mode))
        d.insert(QStringLiteral("File Size"), qlonglong(status.st_size));
    // Works on the finished map, so the profile has to be in it by now; for other file types the
    // entry stays.
    if (raw)
        d.remove(QStringLiteral("Color Profile"));
}
