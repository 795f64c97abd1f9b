#pragma once

#include "platform/foundation/NSObject.h"

#include <QDateTime>
#include <QSizeF>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <memory>

class AssetInfo;
class PHAsset;

/// Turns an image's properties ("{TIFF}", "{Exif}", "{ExifAux}", "{GPS}", "{IPTC}" and the
/// top-level keys) into the display metadata dictionary: fixed keys with ready-to-show texts
/// and a few numbers, read by the info panel, the panel header and the browser. Each owner
/// holds its own parser; a parser is not shared between threads.
class MetadataParser : public NSObject {
    LM_OBJECT(MetadataParser)

public:
    /// Dates and times in the user's locale and time zone, in the platform's styles.
    class DateFormatter {
    public:
        enum Style { NoStyle, ShortStyle, MediumStyle };
        DateFormatter(Style dateStyle = MediumStyle, Style timeStyle = MediumStyle)
            : m_dateStyle(dateStyle), m_timeStyle(timeStyle)
        {
        }
        Style dateStyle() const { return m_dateStyle; }
        Style timeStyle() const { return m_timeStyle; }
        /// The date and/or time parts joined by ", " (as the platform's English styles do).
        QString stringFromDate(const QDateTime& date) const;

    private:
        Style m_dateStyle;
        Style m_timeStyle;
    };

    MetadataParser();

    /// The core formatter; `orientation` is the EXIF orientation (1…8) in which the image is shown.
    QVariantMap metadataDisplay(const QVariantMap& properties, int orientation);
    /// The core result plus the file entries of addMetadata.
    QVariantMap metadataDisplay(const QVariantMap& properties, int orientation, const QString& path);
    /// The core result (at orientation 1 when there are properties; empty properties stay
    /// empty) completed from a Photos library asset's pixel size, creation date and location.
    /// A file asset gets the core result unchanged. The asset forms are built with the library,
    /// which knows the asset kinds: link LumoraLibrary to call them.
    QVariantMap metadataDisplay(const QVariantMap& properties, const std::shared_ptr<PHAsset>& asset);
    /// The asset form for the info's asset, plus the name and type label of its chosen original
    /// ("R+J" for a RAW+JPEG pair); no file entries when the info has no original.
    QVariantMap metadataDisplay(const QVariantMap& properties, const std::shared_ptr<AssetInfo>& assetInfo);
    /// The eight common entries from the asset's pixel size and creation date; the orientation
    /// is not used (the library's pixel size is already upright).
    QVariantMap metadataDisplayForAsset(const std::shared_ptr<PHAsset>& asset, int orientation);
    /// The eight entries every image has: pixel size, megapixels (three forms) and the four dates.
    QVariantMap _commonMetadata(QSizeF size, const QDateTime& captureDate) const;
    /// Adds "File Name", "File Type" and "File Size" for the file at `path` (nothing for an empty
    /// path); a RAW file loses "Color Profile".
    static void addMetadata(QVariantMap& dictionary, const QString& path);

    /// APEX aperture value 0…10 to f-number (1.0, 1.4, … 32.0); anything else gives 0.
    static double apertureToFStop(long long apexValue);
    /// GPS readers; each answers true when it produced a value (outputs are 0 / false first).
    static bool parseCoordinate(const QVariant& value, const QVariant& direction, double* coordinate);
    static bool parseAltitude(const QVariant& value, const QVariant& reference, double* altitude,
                              bool* isAbsoluteValue);
    static bool parseCompass(const QVariant& value, const QVariant& reference, double* heading, bool* isTrueNorth);

    /// "{TIFF}" "Model" of the last properties formatted, unchanged; null when they had none.
    QString cameraModel() const { return m_cameraModel; }
    void setCameraModel(const QString& model) { m_cameraModel = model; }
    const DateFormatter& dateFormatter() const { return m_dateFormatter; }
    const DateFormatter& shortDateFormatter() const { return m_shortDateFormatter; }
    const DateFormatter& dateOnlyFormatter() const { return m_dateOnlyFormatter; }
    const DateFormatter& timeOnlyFormatter() const { return m_timeOnlyFormatter; }

private:
    QString m_cameraModel;
    DateFormatter m_dateFormatter{DateFormatter::MediumStyle, DateFormatter::MediumStyle};
    DateFormatter m_shortDateFormatter{DateFormatter::ShortStyle, DateFormatter::MediumStyle};
    DateFormatter m_dateOnlyFormatter{DateFormatter::MediumStyle, DateFormatter::NoStyle};
    DateFormatter m_timeOnlyFormatter{DateFormatter::NoStyle, DateFormatter::MediumStyle};
};
