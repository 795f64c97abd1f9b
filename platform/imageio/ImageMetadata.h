#pragma once

// Internal to the image I/O layer: metadata of image files read and written through exiv2, in
// the image-properties dictionary shape ("{TIFF}", "{Exif}", …).

#include <QByteArray>
#include <QString>
#include <QVariantMap>

namespace lumora::imageio {

struct ParsedMetadata {
    /// The sub-dictionaries keyed "{TIFF}", "{Exif}", "{ExifAux}", "{GPS}", "{IPTC}", "{DNG}"; only
    /// those with entries are present.
    QVariantMap dictionaries;
    /// EXIF orientation 1…8, or 0 when the file states none.
    int orientation = 0;
    double dpiWidth = 0;
    double dpiHeight = 0;
    /// The embedded EXIF thumbnail (a JPEG), or empty.
    QByteArray thumbnail;
};

/// Reads the metadata of a whole image file held in memory. False when exiv2 cannot parse the
/// container; an image without metadata answers true with empty dictionaries.
bool readFileMetadata(const QByteArray& file, ParsedMetadata* out);
/// Reads the EXIF blocks of a Canon CR3 file (its "CMT1" to "CMT4" boxes), for when the whole
/// file does not parse.
bool readCR3Metadata(const QByteArray& file, ParsedMetadata* out);
/// Reads a bare EXIF block that starts at its TIFF header (as HEIF files carry it).
bool readExifBlock(const QByteArray& block, ParsedMetadata* out);

/// Writes the sub-dictionaries of `properties` (plus orientation when 1…8 and resolution when
/// above 0) into an encoded JPEG, PNG or TIFF file in place. Tags that describe the pixel
/// layout are never taken from the dictionary.
bool writeFileMetadata(QByteArray* file, const QVariantMap& properties, int orientation, double dpi,
                       QString* error);
/// The EXIF block (from the TIFF header) for the same properties, for containers that store it
/// themselves.
QByteArray exifBlockFromProperties(const QVariantMap& properties, int orientation);

/// The "ProfileName" the platform shows for an ICC profile: its description text.
QString iccProfileDescription(const QByteArray& icc);

} // namespace lumora::imageio
