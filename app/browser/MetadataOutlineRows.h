#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

/// One row of the info panel: its label and the text it shows.
struct MetadataOutlineRow {
    QString label;
    QVariant value;
    friend bool operator==(const MetadataOutlineRow&, const MetadataOutlineRow&) = default;
};

/// The key of the map row, which the cells recognise; never localized.
inline const QString metadataMapRowKey = QStringLiteral("MAP");

/// The GPS group of a display dictionary: altitude, position, direction and the map row,
/// whose value is the point text "{longitude, latitude}" (a missing number counts as 0).
QList<MetadataOutlineRow> gpsRowsFromDisplayDictionary(const QVariantMap& display);

/// The height of a row: the map's 270, wrapped rows by their line count, 22 for the rest.
double metadataRowHeight(const MetadataOutlineRow& row, bool multiline, double fittedTextWidth, double usableWidth);
