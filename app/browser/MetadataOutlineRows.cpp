#include "app/browser/MetadataOutlineRows.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "platform/foundation/NSGeometry.h"

#include <charconv>
#include <cmath>

namespace {

/// A 32-bit reading as the double that prints like it: 2.2945f becomes 2.2945, not
/// 2.2945001125335693, so the point text reads as the photo's own numbers.
double asShortestDouble(const QVariant& value)
{
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value.toFloat());
    if (ec != std::errc())
        return double(value.toFloat());
    double result = 0;
    std::from_chars(buffer, end, result);
    return result;
}

QString formatted(const QString& key, double number)
{
    return localizedString(key).replace(QStringLiteral("%@"), QString::number(number, 'g', 8));
}

} // namespace

QList<MetadataOutlineRow> gpsRowsFromDisplayDictionary(const QVariantMap& display)
{
    QList<MetadataOutlineRow> rows;
    const QVariant altitude = display.value(QStringLiteral("Altitude"));
    const QVariant latitude = display.value(QStringLiteral("Latitude"));
    const QVariant longitude = display.value(QStringLiteral("Longitude"));
    const QVariant heading = display.value(QStringLiteral("Heading"));
    if (altitude.isValid()) {
        const QString reference = localizedString(display.value(QStringLiteral("AltitudeAbsoluteValue")).toBool()
                                                      ? QStringLiteral("Absolute")
                                                      : QStringLiteral("From Sea Level"));
        const QString text = localizedString(QStringLiteral("Altitude With Reference"))
                                 .replace(QStringLiteral("%1$@"), reference)
                                 .replace(QStringLiteral("%2$@"), QString::number(double(altitude.toFloat()), 'g', 8));
        rows.push_back({localizedString(QStringLiteral("Altitude")), text});
    }
    if (latitude.isValid())
        rows.push_back({localizedString(QStringLiteral("Latitude")), formatted(QStringLiteral("Lat / Long Coordinate"), latitude.toFloat())});
    if (longitude.isValid())
        rows.push_back({localizedString(QStringLiteral("Longitude")), formatted(QStringLiteral("Lat / Long Coordinate"), longitude.toFloat())});
    if (heading.isValid()) {
        rows.push_back({localizedString(QStringLiteral("Image Direction")), formatted(QStringLiteral("Image Direction Coordinate"), heading.toFloat())});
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
    if (!multiline)
        return 22;
    // The 20-point allowance makes a value of exactly one line's width wrap to two.
    const double lines = usableWidth > 0 ? std::max(1.0, std::ceil((fittedTextWidth + 20) / usableWidth)) : 1.0;
    return lines * 16 + 6;
}
