/*
 * Turns a display dictionary, a map of metadata keys to values, into the label and value rows of
 * the info panel. Each group has its own builder, which appends rows in a fixed order and keeps no
 * state between calls, so the caller decides how groups are joined. Labels are localized as the
 * rows are built, and later tests on a label localize the same key again to compare. The map row
 * is the exception: its label is a fixed key. The remaining functions work out a row's height,
 * whether it wraps, and the names of subtype bits.
 */
#include "app/browser/MetadataOutlineRows.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "platform/foundation/NSByteCountFormatter.h"
#include "platform/foundation/NSGeometry.h"

#include <charconv>
#include <cmath>

namespace {

/// A 32-bit reading as the double that prints like it: 2.2945f becomes 2.2945, not
/// 2.2945001125335693, so the point text reads as the photo's own numbers.
double asShortestDouble(const QVariant& value)
{
    // The shortest form of a float, sign and exponent included, fits well within 32 characters, so
    // the error branch below is only a fallback to plain widening.
    char buffer[32];
    // The float overload writes the fewest digits that still read back as the same float. Passing
    // a double here would bring back the long tail. An invalid variant reads as 0, which the map
    // row relies on for a missing coordinate.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value.toFloat());
    if (ec != std::errc())
        return double(value.toFloat());
    double result = 0;
    std::from_chars(buffer, end, result);
    return result;
}

QString formatted(const QString& key, const QVariant& number)
{
    // Ten significant digits lose nothing, as the shortest form of a float needs at most nine. The
    // 'g' format also drops trailing zeros, so 12.50 shows as 12.5.
    return localizedString(key).replace(QStringLiteral("%@"), QString::number(asShortestDouble(number), 'g', 10));
}

} // namespace

// Validity, not value, decides each row, so an altitude or latitude of 0 that is present is still
// listed. In the map row the longitude comes first, as x: latitude 37.5 and longitude -122.25 give
// "{-122.25, 37.5}", and the reader of that text has to swap them back.
QList<MetadataOutlineRow> gpsRowsFromDisplayDictionary(const QVariantMap& display)
{
    QList<MetadataOutlineRow> rows;
    const QVariant altitude = display.value(QStringLiteral("Altitude"));
    const QVariant latitude = display.value(QStringLiteral("Latitude"));
    const QVariant longitude = display.value(QStringLiteral("Longitude"));
    const QVariant heading = display.value(QStringLiteral("Heading"));
    if (altitude.isValid()) {
        // A missing flag reads as false, so an altitude without one is labelled as measured from
        // sea level.
        const QString reference = localizedString(display.value(QStringLiteral("AltitudeAbsoluteValue")).toBool()
                                                      ? QStringLiteral("Absolute")
                                                      : QStringLiteral("From Sea Level"));
        // The placeholders are numbered so that a translation can put the number and the reference
        // in either order.
        const QString text = localizedString(QStringLiteral("Altitude With Reference"))
                                 .replace(QStringLiteral("%1$@"), reference)
                                 .replace(QStringLiteral("%2$@"), QString::number(asShortestDouble(altitude), 'g', 10));
        rows.push_back({localizedString(QStringLiteral("Altitude")), text});
    }
    if (latitude.isValid())
        rows.push_back({localizedString(QStringLiteral("Latitude")), formatted(QStringLiteral("Lat / Long Coordinate"), latitude)});
    if (longitude.isValid())
        rows.push_back({localizedString(QStringLiteral("Longitude")), formatted(QStringLiteral("Lat / Long Coordinate"), longitude)});
    // A heading brings two rows, the angle and what it is measured from; without the true north
    // flag it is given as magnetic.
    if (heading.isValid()) {
        rows.push_back({localizedString(QStringLiteral("Image Direction")), formatted(QStringLiteral("Image Direction Coordinate"), heading)});
        rows.push_back({localizedString(QStringLiteral("Image Direction Reference")),
                        localizedString(display.value(QStringLiteral("HeadingIsTrueNorth")).toBool()
                                            ? QStringLiteral("Image Direction True North")
                                            : QStringLiteral("Image Direction Magnetic North"))});
    }
    // A longitude alone makes no map; an altitude alone makes one at {0, 0}, which hides it.
    if (altitude.isValid() || latitude.isValid())
        rows.push_back({metadataMapRowKey, NSStringFromPoint({asShortestDouble(longitude), asShortestDouble(latitude)})});
    return rows;
}

double metadataRowHeight(const MetadataOutlineRow& row, bool multiline, double fittedTextWidth, double usableWidth)
{
    if (row.label == metadataMapRowKey)
        return 270;
    // 22 is also what the formula below gives for one line, 1 * 16 + 6, so single-line and
    // wrapping rows line up.
    if (!multiline)
        return 22;
    // The 20-point allowance makes a value of exactly one line's width wrap to two.
    const double lines = usableWidth > 0 ? std::max(1.0, std::ceil((fittedTextWidth + 20) / usableWidth)) : 1.0;
    // With a usable width of 245, a text 225 wide gives 245 / 245 = 1 line and 22 points, while
    // one 230 wide gives 250 / 245, rounded up to 2 lines and 38 points. A width of zero or less
    // counts as one line, which avoids the division.
    return lines * 16 + 6;
}

namespace {

/// A row for a display entry; a missing entry makes none.
void addRow(QList<MetadataOutlineRow>& rows, const char* labelKey, const QVariantMap& display, const char* sourceKey)
{
    // The label key and the source key are separate because they often differ, as with "Flash
    // Status" read from "Flash".
    const QVariant value = display.value(QString::fromLatin1(sourceKey));
    if (value.isValid() && !value.isNull())
        rows.push_back({localizedString(QString::fromLatin1(labelKey)), value.toString()});
}

} // namespace

QList<MetadataOutlineRow> fileRowsFromDisplayDictionary(const QVariantMap& display, const MetadataOutlineAssetFacts& facts)
{
    QList<MetadataOutlineRow> rows;
    addRow(rows, "File Name", display, "File Name");
    // For a RAW+JPEG pair this label replaces the dictionary's own file type, so there is one
    // "File Type" row either way.
    if (facts.isPhotosAsset && facts.isRAWPlusJPEG)
        rows.push_back({localizedString(QStringLiteral("File Type")),
                        localizedString(facts.editingJPEG ? QStringLiteral("R+J Editing JPEG") : QStringLiteral("R+J"))});
    else
        addRow(rows, "File Type", display, "File Type");
    // What the decoder said of a file of which only part decodes, right under its type.
    addRow(rows, "Damaged", display, kDamageDisplayKey);
    // The value stays the raw bit mask; it is turned into names by stringForMediaSubtypes when the
    // cell is filled.
    if (facts.isPhotosAsset && facts.mediaSubtypes != 0)
        rows.push_back({localizedString(QStringLiteral("Asset Sub Type")), QVariant(facts.mediaSubtypes)});
    // The dictionary holds a plain byte count, so this entry is formatted here instead of going
    // through addRow. A size of 0 still makes a row.
    const QVariant size = display.value(QStringLiteral("File Size"));
    if (size.isValid())
        rows.push_back({localizedString(QStringLiteral("File Size")),
                        NSByteCountFormatter::stringFromByteCount(size.toLongLong(), NSByteCountFormatterCountStyleFile)});
    addRow(rows, "Bit Depth", display, "Bit Depth");
    addRow(rows, "Color Profile", display, "Color Profile");
    return rows;
}

QList<MetadataOutlineRow> exposureRowsFromDisplayDictionary(const QVariantMap& display)
{
    QList<MetadataOutlineRow> rows;
    addRow(rows, "Flash Status", display, "Flash");
    addRow(rows, "ISO", display, "ISO");
    addRow(rows, "Focal Length", display, "Focal Length");
    addRow(rows, "Exposure Bias", display, "Exposure Bias");
    addRow(rows, "Aperture", display, "Aperture");
    addRow(rows, "Shutter", display, "Shutter");
    return rows;
}

QList<MetadataOutlineRow> exifRowsFromDisplayDictionary(const QVariantMap& display, const QVariantMap& creation)
{
    QList<MetadataOutlineRow> rows;
    addRow(rows, "Camera", display, "Camera Model");
    addRow(rows, "Lens Model", display, "Lens Model");
    addRow(rows, "Capture Date", display, "Capture Date Only");
    addRow(rows, "Capture Time", display, "Capture Time Only");
    if (!creation.isEmpty()) {
        const QVariant captureDate = display.value(QStringLiteral("Capture Date Only"));
        const QVariant creationDate = creation.value(QStringLiteral("Capture Date Only"));
        const QVariant captureTime = display.value(QStringLiteral("Capture Time Only"));
        const QVariant creationTime = creation.value(QStringLiteral("Capture Time Only"));
        // The two tests are not alike. Without a capture date the dates never count as different,
        // but a creation time counts even when there is no capture time, as the missing one reads
        // as an empty string.
        const bool datesDiffer = captureDate.isValid() && captureDate.toString() != creationDate.toString();
        const bool timesDiffer = creationTime.isValid() && creationTime.toString() != captureTime.toString();
        // One difference brings both rows: a file shot and created on the same day at different
        // times shows its creation date as well as its time.
        if (datesDiffer || timesDiffer) {
            addRow(rows, "Creation Date", creation, "Capture Date Only");
            addRow(rows, "Creation Time", creation, "Capture Time Only");
        }
    }
    addRow(rows, "Dimensions", display, "Pixel Size");
    // Despite its key the entry is a count of pixels: 6000 x 4000 gives 24,000,000, shown as 24.0.
    // This row doesn't depend on the entry being there; a missing one shows 0.0.
    const double pixels = double(display.value(QStringLiteral("Megapixels Floating Point")).toFloat());
    rows.push_back({localizedString(QStringLiteral("Megapixels")),
                    localizedString(QStringLiteral("Megapixels Format"))
                        .replace(QStringLiteral("%.1f"), QString::number(pixels / 1'000'000.0, 'f', 1))});
    return rows;
}

QList<MetadataOutlineRow> iptcRowsFromDisplayDictionary(const QVariantMap& display)
{
    QList<MetadataOutlineRow> rows;
    // The caption appears under the "Description" label, the one metadataRowNeedsMultipleLines
    // looks for.
    addRow(rows, "Description", display, "Caption");
    addRow(rows, "Copyright", display, "Copyright");
    return rows;
}

QString stringForMediaSubtypes(unsigned subtypes)
{
    // The order of this table is the order of the names, not that of the bits: a mask of 3 gives
    // the name for 2 and then the name for 1.
    static const std::pair<unsigned, const char*> names[] = {
        {2, "hdrImage"},           {16, "portraitImage"},  {8, "liveImage"},     {4, "screenshotImage"},
        {131072, "sloMoVideo"},    {262144, "timeLapseVideo"}, {1, "panoramaImage"},
    };
    QStringList parts;
    for (const auto& [bit, key] : names)
        if (subtypes & bit)
            parts.append(localizedString(QString::fromLatin1(key)));
    // A mask that holds only bits absent from the table also ends up as "N/A".
    return parts.isEmpty() ? localizedString(QStringLiteral("N/A")) : parts.join(QStringLiteral(", "));
}

bool metadataRowNeedsMultipleLines(const QString& label)
{
    // Labels in the rows are already localized, so the keys are localized again here. Renaming a
    // label key in a builder means renaming it here too, or its row stops wrapping.
    return label == localizedString(QStringLiteral("Lens Model")) || label == localizedString(QStringLiteral("Description"));
}
