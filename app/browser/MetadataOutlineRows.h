#pragma once

#include "platform/foundation/NSObject.h"

#include <QList>
#include <QString>
#include <QVariantMap>

/// One row of the info panel: its label and the text it shows.
struct MetadataOutlineRow {
    QString label;
    QVariant value;
    friend bool operator==(const MetadataOutlineRow&, const MetadataOutlineRow&) = default;
};

/// A row as the outline's item.
class MetadataOutlineRowItem : public NSObject {
    LM_OBJECT(MetadataOutlineRowItem)
public:
    explicit MetadataOutlineRowItem(MetadataOutlineRow row) : row(std::move(row)) {}
    const MetadataOutlineRow row;
};

/// The key of the map row, which the cells recognise; never localized.
inline const QString metadataMapRowKey = QStringLiteral("MAP");

/// The GPS group of a display dictionary: altitude, position, direction and the map row,
/// whose value is the point text "{longitude, latitude}" (a missing number counts as 0).
QList<MetadataOutlineRow> gpsRowsFromDisplayDictionary(const QVariantMap& display);

/// The height of a row: the map's 270, wrapped rows by their line count, 22 for the rest.
double metadataRowHeight(const MetadataOutlineRow& row, bool multiline, double fittedTextWidth, double usableWidth);

/// The display dictionary's key for what the decoder said of a damaged file ("Damaged" row).
inline constexpr const char* kDamageDisplayKey = "Damage";

/// What the File group knows of a Photos asset beyond the display dictionary: a RAW+JPEG
/// pair is labelled by which half is edited, and the media subtypes when any is set.
struct MetadataOutlineAssetFacts {
    bool isPhotosAsset = false;
    bool isRAWPlusJPEG = false;
    bool editingJPEG = false;
    unsigned mediaSubtypes = 0;
};

QList<MetadataOutlineRow> fileRowsFromDisplayDictionary(const QVariantMap& display, const MetadataOutlineAssetFacts& facts);
QList<MetadataOutlineRow> exposureRowsFromDisplayDictionary(const QVariantMap& display);
/// `creation`: the file's own dates as a display dictionary (empty for a Photos asset); its
/// rows come only when they differ from the capture date or time.
QList<MetadataOutlineRow> exifRowsFromDisplayDictionary(const QVariantMap& display, const QVariantMap& creation);
QList<MetadataOutlineRow> iptcRowsFromDisplayDictionary(const QVariantMap& display);
/// The subtype bits that are on, named in a fixed order; "N/A" when none.
QString stringForMediaSubtypes(unsigned subtypes);
/// Rows whose values wrap: the lens and the caption.
bool metadataRowNeedsMultipleLines(const QString& label);
