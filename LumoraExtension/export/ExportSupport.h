#pragma once

#include "platform/graphics/CGColorSpace.h"

#include <QString>

/// Export format tags, as the format popups carry them.
enum ExportFormatTag : long {
    kExportFormatNoConversion = -1,
    kExportFormatJPEG = 0,
    kExportFormatTIFF8 = 1,
    kExportFormatTIFF16 = 2,
    kExportFormatPNG8 = 3,
    kExportFormatPNG16 = 4,
    kExportFormatHEIC8 = 5,
    kExportFormatHEIC10 = 6,
};

/// Colour profile tags, as the profile popups carry them.
enum ExportProfileTag : long {
    kExportProfileSRGB = 0,
    kExportProfileAdobeRGB = 1,
    kExportProfileProPhoto = 2,
    kExportProfileDisplayP3 = 3,
};

/// What an export format or profile tag stands for. Unknown tags read as JPEG and sRGB, so a
/// setting written by another version never stops an export. Any thread.
class ExportSupport {
public:
    ExportSupport() = delete;

    /// "jpg", "tiff", "png" or "heic"; a null string for no conversion (-1).
    static QString extensionForFormat(long format);
    /// 16 for the 16-bit TIFF and PNG, 10 for 10-bit HEIC, else 8.
    static int depthForExport(long format);
    /// The shared colour space of the profile; nullptr only when ProPhoto's profile cannot be
    /// read from the resources.
    static CGColorSpaceRef profileForExport(long profile);
};
