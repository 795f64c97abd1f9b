/*
 * Turns stored format and profile tags into a file extension, a bit depth and a colour space. The
 * lookups are independent and keep no state. A new format needs a case in both extensionForFormat
 * and depthForExport, or it falls through to 8-bit "jpg".
 */
#include "LumoraExtension/export/ExportSupport.h"

#include "LumoraExtension/foundation/ColorSpaces.h"

QString ExportSupport::extensionForFormat(long format)
{
    switch (format) {
    case kExportFormatNoConversion:
        return QString();
    case kExportFormatTIFF8:
    case kExportFormatTIFF16:
        return QStringLiteral("tiff");
    case kExportFormatPNG8:
    case kExportFormatPNG16:
        return QStringLiteral("png");
    case kExportFormatHEIC8:
    case kExportFormatHEIC10:
        return QStringLiteral("heic");
    default:
        return QStringLiteral("jpg");
    }
}

int ExportSupport::depthForExport(long format)
{
    switch (format) {
    case kExportFormatTIFF16:
    case kExportFormatPNG16:
        return 16;
    case kExportFormatHEIC10:
        return 10;
    // Also reached by no conversion (-1), so 8 there says nothing about the source's depth.
    default:
        return 8;
    }
}

CGColorSpaceRef ExportSupport::profileForExport(long profile)
{
    switch (profile) {
    case kExportProfileAdobeRGB:
        return adobeRGBColorSpace();
    case kExportProfileProPhoto:
        return ProPhotoColorSpace();
    case kExportProfileDisplayP3:
        return P3ColorSpace();
    default:
        return sRGBColorSpace();
    }
}
