#include "platform/imageio/ImageMetadata.h"

#include "platform/imageio/CGImageProperties.h"

#include <QMutex>
#include <QVariantList>

#include <cmath>
#include <mutex>

#include <exiv2/exiv2.hpp>
#include <lcms2.h>

namespace lumora::imageio {

namespace {

enum class Kind {
    Text,      // ASCII text
    Number,    // one integer, or a double when the tag is rational
    Numbers,   // array of numbers (integers, or doubles for rationals)
    Version,   // "0230" → (2, 3)
    Bytes,     // undefined bytes → array of integers
    Byte,      // one undefined byte → integer (FileSource, SceneType)
    Comment,   // user comment text
    Degrees,   // three rationals (degrees, minutes, seconds) → one double
    Time,      // three rationals (hours, minutes, seconds) → "HH:mm:ss"
};

struct TagMap {
    const char* dictionary;
    const char* key;
    const char* exiv2;
    Kind kind;
    bool layout = false; // describes the pixels: never written from a dictionary
};

// Where each dictionary entry lives in the file. The first row for a key wins when reading;
// writing uses the first row whose exiv2 key is an Exif or IPTC one.
const TagMap kTags[] = {
    {"{TIFF}", "Make", "Exif.Image.Make", Kind::Text},
    {"{TIFF}", "Model", "Exif.Image.Model", Kind::Text},
    {"{TIFF}", "Software", "Exif.Image.Software", Kind::Text},
    {"{TIFF}", "DateTime", "Exif.Image.DateTime", Kind::Text},
    {"{TIFF}", "Artist", "Exif.Image.Artist", Kind::Text},
    {"{TIFF}", "Copyright", "Exif.Image.Copyright", Kind::Text},
    {"{TIFF}", "ImageDescription", "Exif.Image.ImageDescription", Kind::Text},
    {"{TIFF}", "HostComputer", "Exif.Image.HostComputer", Kind::Text},
    {"{TIFF}", "DocumentName", "Exif.Image.DocumentName", Kind::Text},
    {"{TIFF}", "Orientation", "Exif.Image.Orientation", Kind::Number},
    {"{TIFF}", "XResolution", "Exif.Image.XResolution", Kind::Number},
    {"{TIFF}", "YResolution", "Exif.Image.YResolution", Kind::Number},
    {"{TIFF}", "ResolutionUnit", "Exif.Image.ResolutionUnit", Kind::Number},
    {"{TIFF}", "Compression", "Exif.Image.Compression", Kind::Number, true},
    {"{TIFF}", "PhotometricInterpretation", "Exif.Image.PhotometricInterpretation", Kind::Number, true},
    {"{TIFF}", "TileWidth", "Exif.Image.TileWidth", Kind::Number, true},
    {"{TIFF}", "TileLength", "Exif.Image.TileLength", Kind::Number, true},
    {"{TIFF}", "WhitePoint", "Exif.Image.WhitePoint", Kind::Numbers},
    {"{TIFF}", "PrimaryChromaticities", "Exif.Image.PrimaryChromaticities", Kind::Numbers},

    {"{Exif}", "ExposureTime", "Exif.Photo.ExposureTime", Kind::Number},
    {"{Exif}", "FNumber", "Exif.Photo.FNumber", Kind::Number},
    {"{Exif}", "ExposureProgram", "Exif.Photo.ExposureProgram", Kind::Number},
    {"{Exif}", "SpectralSensitivity", "Exif.Photo.SpectralSensitivity", Kind::Text},
    {"{Exif}", "ISOSpeedRatings", "Exif.Photo.ISOSpeedRatings", Kind::Numbers},
    {"{Exif}", "SensitivityType", "Exif.Photo.SensitivityType", Kind::Number},
    {"{Exif}", "StandardOutputSensitivity", "Exif.Photo.StandardOutputSensitivity", Kind::Number},
    {"{Exif}", "RecommendedExposureIndex", "Exif.Photo.RecommendedExposureIndex", Kind::Number},
    {"{Exif}", "ISOSpeed", "Exif.Photo.ISOSpeed", Kind::Number},
    {"{Exif}", "ISOSpeedLatitudeyyy", "Exif.Photo.ISOSpeedLatitudeyyy", Kind::Number},
    {"{Exif}", "ISOSpeedLatitudezzz", "Exif.Photo.ISOSpeedLatitudezzz", Kind::Number},
    {"{Exif}", "ExifVersion", "Exif.Photo.ExifVersion", Kind::Version},
    {"{Exif}", "DateTimeOriginal", "Exif.Photo.DateTimeOriginal", Kind::Text},
    {"{Exif}", "DateTimeDigitized", "Exif.Photo.DateTimeDigitized", Kind::Text},
    {"{Exif}", "OffsetTime", "Exif.Photo.OffsetTime", Kind::Text},
    {"{Exif}", "OffsetTimeOriginal", "Exif.Photo.OffsetTimeOriginal", Kind::Text},
    {"{Exif}", "OffsetTimeDigitized", "Exif.Photo.OffsetTimeDigitized", Kind::Text},
    {"{Exif}", "ComponentsConfiguration", "Exif.Photo.ComponentsConfiguration", Kind::Bytes, true},
    {"{Exif}", "CompressedBitsPerPixel", "Exif.Photo.CompressedBitsPerPixel", Kind::Number, true},
    {"{Exif}", "ShutterSpeedValue", "Exif.Photo.ShutterSpeedValue", Kind::Number},
    {"{Exif}", "ApertureValue", "Exif.Photo.ApertureValue", Kind::Number},
    {"{Exif}", "BrightnessValue", "Exif.Photo.BrightnessValue", Kind::Number},
    {"{Exif}", "ExposureBiasValue", "Exif.Photo.ExposureBiasValue", Kind::Number},
    {"{Exif}", "MaxApertureValue", "Exif.Photo.MaxApertureValue", Kind::Number},
    {"{Exif}", "SubjectDistance", "Exif.Photo.SubjectDistance", Kind::Number},
    {"{Exif}", "MeteringMode", "Exif.Photo.MeteringMode", Kind::Number},
    {"{Exif}", "LightSource", "Exif.Photo.LightSource", Kind::Number},
    {"{Exif}", "Flash", "Exif.Photo.Flash", Kind::Number},
    {"{Exif}", "FocalLength", "Exif.Photo.FocalLength", Kind::Number},
    {"{Exif}", "SubjectArea", "Exif.Photo.SubjectArea", Kind::Numbers},
    {"{Exif}", "UserComment", "Exif.Photo.UserComment", Kind::Comment},
    {"{Exif}", "SubsecTime", "Exif.Photo.SubSecTime", Kind::Text},
    {"{Exif}", "SubsecTimeOriginal", "Exif.Photo.SubSecTimeOriginal", Kind::Text},
    {"{Exif}", "SubsecTimeDigitized", "Exif.Photo.SubSecTimeDigitized", Kind::Text},
    {"{Exif}", "FlashPixVersion", "Exif.Photo.FlashpixVersion", Kind::Version},
    {"{Exif}", "ColorSpace", "Exif.Photo.ColorSpace", Kind::Number},
    {"{Exif}", "PixelXDimension", "Exif.Photo.PixelXDimension", Kind::Number},
    {"{Exif}", "PixelYDimension", "Exif.Photo.PixelYDimension", Kind::Number},
    {"{Exif}", "RelatedSoundFile", "Exif.Photo.RelatedSoundFile", Kind::Text},
    {"{Exif}", "FlashEnergy", "Exif.Photo.FlashEnergy", Kind::Number},
    {"{Exif}", "FocalPlaneXResolution", "Exif.Photo.FocalPlaneXResolution", Kind::Number},
    {"{Exif}", "FocalPlaneYResolution", "Exif.Photo.FocalPlaneYResolution", Kind::Number},
    {"{Exif}", "FocalPlaneResolutionUnit", "Exif.Photo.FocalPlaneResolutionUnit", Kind::Number},
    {"{Exif}", "SubjectLocation", "Exif.Photo.SubjectLocation", Kind::Numbers},
    {"{Exif}", "ExposureIndex", "Exif.Photo.ExposureIndex", Kind::Number},
    {"{Exif}", "SensingMethod", "Exif.Photo.SensingMethod", Kind::Number},
    {"{Exif}", "FileSource", "Exif.Photo.FileSource", Kind::Byte},
    {"{Exif}", "SceneType", "Exif.Photo.SceneType", Kind::Byte},
    {"{Exif}", "CustomRendered", "Exif.Photo.CustomRendered", Kind::Number},
    {"{Exif}", "ExposureMode", "Exif.Photo.ExposureMode", Kind::Number},
    {"{Exif}", "WhiteBalance", "Exif.Photo.WhiteBalance", Kind::Number},
    {"{Exif}", "DigitalZoomRatio", "Exif.Photo.DigitalZoomRatio", Kind::Number},
    {"{Exif}", "FocalLenIn35mmFilm", "Exif.Photo.FocalLengthIn35mmFilm", Kind::Number},
    {"{Exif}", "SceneCaptureType", "Exif.Photo.SceneCaptureType", Kind::Number},
    {"{Exif}", "GainControl", "Exif.Photo.GainControl", Kind::Number},
    {"{Exif}", "Contrast", "Exif.Photo.Contrast", Kind::Number},
    {"{Exif}", "Saturation", "Exif.Photo.Saturation", Kind::Number},
    {"{Exif}", "Sharpness", "Exif.Photo.Sharpness", Kind::Number},
    {"{Exif}", "SubjectDistRange", "Exif.Photo.SubjectDistanceRange", Kind::Number},
    {"{Exif}", "ImageUniqueID", "Exif.Photo.ImageUniqueID", Kind::Text},
    {"{Exif}", "CameraOwnerName", "Exif.Photo.CameraOwnerName", Kind::Text},
    {"{Exif}", "BodySerialNumber", "Exif.Photo.BodySerialNumber", Kind::Text},
    {"{Exif}", "LensSpecification", "Exif.Photo.LensSpecification", Kind::Numbers},
    {"{Exif}", "LensMake", "Exif.Photo.LensMake", Kind::Text},
    {"{Exif}", "LensModel", "Exif.Photo.LensModel", Kind::Text},
    {"{Exif}", "LensSerialNumber", "Exif.Photo.LensSerialNumber", Kind::Text},
    {"{Exif}", "Gamma", "Exif.Photo.Gamma", Kind::Number},

    {"{ExifAux}", "LensModel", "Xmp.aux.Lens", Kind::Text},
    {"{ExifAux}", "LensModel", "Exif.Canon.LensModel", Kind::Text},
    {"{ExifAux}", "LensInfo", "Xmp.aux.LensInfo", Kind::Numbers},
    {"{ExifAux}", "LensID", "Xmp.aux.LensID", Kind::Number},
    {"{ExifAux}", "LensSerialNumber", "Xmp.aux.LensSerialNumber", Kind::Text},
    {"{ExifAux}", "SerialNumber", "Xmp.aux.SerialNumber", Kind::Text},
    {"{ExifAux}", "SerialNumber", "Exif.Canon.SerialNumber", Kind::Text},
    {"{ExifAux}", "SerialNumber", "Exif.Nikon3.SerialNumber", Kind::Text},
    {"{ExifAux}", "ImageNumber", "Xmp.aux.ImageNumber", Kind::Number},
    {"{ExifAux}", "FlashCompensation", "Xmp.aux.FlashCompensation", Kind::Number},
    {"{ExifAux}", "OwnerName", "Xmp.aux.OwnerName", Kind::Text},
    {"{ExifAux}", "OwnerName", "Exif.Canon.OwnerName", Kind::Text},
    {"{ExifAux}", "Firmware", "Xmp.aux.Firmware", Kind::Text},
    {"{ExifAux}", "Firmware", "Exif.Canon.FirmwareVersion", Kind::Text},

    {"{GPS}", "Version", "Exif.GPSInfo.GPSVersionID", Kind::Bytes},
    {"{GPS}", "LatitudeRef", "Exif.GPSInfo.GPSLatitudeRef", Kind::Text},
    {"{GPS}", "Latitude", "Exif.GPSInfo.GPSLatitude", Kind::Degrees},
    {"{GPS}", "LongitudeRef", "Exif.GPSInfo.GPSLongitudeRef", Kind::Text},
    {"{GPS}", "Longitude", "Exif.GPSInfo.GPSLongitude", Kind::Degrees},
    {"{GPS}", "AltitudeRef", "Exif.GPSInfo.GPSAltitudeRef", Kind::Byte},
    {"{GPS}", "Altitude", "Exif.GPSInfo.GPSAltitude", Kind::Number},
    {"{GPS}", "TimeStamp", "Exif.GPSInfo.GPSTimeStamp", Kind::Time},
    {"{GPS}", "Satellites", "Exif.GPSInfo.GPSSatellites", Kind::Text},
    {"{GPS}", "Status", "Exif.GPSInfo.GPSStatus", Kind::Text},
    {"{GPS}", "MeasureMode", "Exif.GPSInfo.GPSMeasureMode", Kind::Text},
    {"{GPS}", "DOP", "Exif.GPSInfo.GPSDOP", Kind::Number},
    {"{GPS}", "SpeedRef", "Exif.GPSInfo.GPSSpeedRef", Kind::Text},
    {"{GPS}", "Speed", "Exif.GPSInfo.GPSSpeed", Kind::Number},
    {"{GPS}", "TrackRef", "Exif.GPSInfo.GPSTrackRef", Kind::Text},
    {"{GPS}", "Track", "Exif.GPSInfo.GPSTrack", Kind::Number},
    {"{GPS}", "ImgDirectionRef", "Exif.GPSInfo.GPSImgDirectionRef", Kind::Text},
    {"{GPS}", "ImgDirection", "Exif.GPSInfo.GPSImgDirection", Kind::Number},
    {"{GPS}", "MapDatum", "Exif.GPSInfo.GPSMapDatum", Kind::Text},
    {"{GPS}", "DestLatitudeRef", "Exif.GPSInfo.GPSDestLatitudeRef", Kind::Text},
    {"{GPS}", "DestLatitude", "Exif.GPSInfo.GPSDestLatitude", Kind::Degrees},
    {"{GPS}", "DestLongitudeRef", "Exif.GPSInfo.GPSDestLongitudeRef", Kind::Text},
    {"{GPS}", "DestLongitude", "Exif.GPSInfo.GPSDestLongitude", Kind::Degrees},
    {"{GPS}", "DestBearingRef", "Exif.GPSInfo.GPSDestBearingRef", Kind::Text},
    {"{GPS}", "DestBearing", "Exif.GPSInfo.GPSDestBearing", Kind::Number},
    {"{GPS}", "DestDistanceRef", "Exif.GPSInfo.GPSDestDistanceRef", Kind::Text},
    {"{GPS}", "DestDistance", "Exif.GPSInfo.GPSDestDistance", Kind::Number},
    {"{GPS}", "ProcessingMethod", "Exif.GPSInfo.GPSProcessingMethod", Kind::Comment},
    {"{GPS}", "AreaInformation", "Exif.GPSInfo.GPSAreaInformation", Kind::Comment},
    {"{GPS}", "DateStamp", "Exif.GPSInfo.GPSDateStamp", Kind::Text},
    {"{GPS}", "Differental", "Exif.GPSInfo.GPSDifferential", Kind::Number},
    {"{GPS}", "HPositioningError", "Exif.GPSInfo.GPSHPositioningError", Kind::Number},

    {"{IPTC}", "ObjectName", "Iptc.Application2.ObjectName", Kind::Text},
    {"{IPTC}", "EditStatus", "Iptc.Application2.EditStatus", Kind::Text},
    {"{IPTC}", "Urgency", "Iptc.Application2.Urgency", Kind::Number},
    {"{IPTC}", "Category", "Iptc.Application2.Category", Kind::Text},
    {"{IPTC}", "SupplementalCategory", "Iptc.Application2.SuppCategory", Kind::Text},
    {"{IPTC}", "Keywords", "Iptc.Application2.Keywords", Kind::Text},
    {"{IPTC}", "Keywords", "Xmp.dc.subject", Kind::Text},
    {"{IPTC}", "SpecialInstructions", "Iptc.Application2.SpecialInstructions", Kind::Text},
    {"{IPTC}", "DateCreated", "Iptc.Application2.DateCreated", Kind::Text},
    {"{IPTC}", "TimeCreated", "Iptc.Application2.TimeCreated", Kind::Text},
    {"{IPTC}", "OriginatingProgram", "Iptc.Application2.Program", Kind::Text},
    {"{IPTC}", "ProgramVersion", "Iptc.Application2.ProgramVersion", Kind::Text},
    {"{IPTC}", "Byline", "Iptc.Application2.Byline", Kind::Text},
    {"{IPTC}", "Byline", "Xmp.dc.creator", Kind::Text},
    {"{IPTC}", "BylineTitle", "Iptc.Application2.BylineTitle", Kind::Text},
    {"{IPTC}", "City", "Iptc.Application2.City", Kind::Text},
    {"{IPTC}", "SubLocation", "Iptc.Application2.SubLocation", Kind::Text},
    {"{IPTC}", "Province/State", "Iptc.Application2.ProvinceState", Kind::Text},
    {"{IPTC}", "Country/PrimaryLocationCode", "Iptc.Application2.CountryCode", Kind::Text},
    {"{IPTC}", "Country/PrimaryLocationName", "Iptc.Application2.CountryName", Kind::Text},
    {"{IPTC}", "Headline", "Iptc.Application2.Headline", Kind::Text},
    {"{IPTC}", "Credit", "Iptc.Application2.Credit", Kind::Text},
    {"{IPTC}", "Source", "Iptc.Application2.Source", Kind::Text},
    {"{IPTC}", "CopyrightNotice", "Iptc.Application2.Copyright", Kind::Text},
    {"{IPTC}", "CopyrightNotice", "Xmp.dc.rights", Kind::Text},
    {"{IPTC}", "Caption/Abstract", "Iptc.Application2.Caption", Kind::Text},
    {"{IPTC}", "Caption/Abstract", "Xmp.dc.description", Kind::Text},
    {"{IPTC}", "Writer/Editor", "Iptc.Application2.Writer", Kind::Text},
    {"{IPTC}", "StarRating", "Xmp.xmp.Rating", Kind::Number},

    {"{DNG}", "DNGVersion", "Exif.Image.DNGVersion", Kind::Bytes, true},
    {"{DNG}", "DNGBackwardVersion", "Exif.Image.DNGBackwardVersion", Kind::Bytes, true},
    {"{DNG}", "UniqueCameraModel", "Exif.Image.UniqueCameraModel", Kind::Text},
    {"{DNG}", "LocalizedCameraModel", "Exif.Image.LocalizedCameraModel", Kind::Text},
    {"{DNG}", "CameraSerialNumber", "Exif.Image.CameraSerialNumber", Kind::Text},
    {"{DNG}", "LensInfo", "Exif.Image.LensInfo", Kind::Numbers},
    {"{DNG}", "BlackLevel", "Exif.Image.BlackLevel", Kind::Numbers, true},
    {"{DNG}", "WhiteLevel", "Exif.Image.WhiteLevel", Kind::Numbers, true},
    {"{DNG}", "CalibrationIlluminant1", "Exif.Image.CalibrationIlluminant1", Kind::Number, true},
    {"{DNG}", "CalibrationIlluminant2", "Exif.Image.CalibrationIlluminant2", Kind::Number, true},
    {"{DNG}", "ColorMatrix1", "Exif.Image.ColorMatrix1", Kind::Numbers, true},
    {"{DNG}", "ColorMatrix2", "Exif.Image.ColorMatrix2", Kind::Numbers, true},
    {"{DNG}", "CameraCalibration1", "Exif.Image.CameraCalibration1", Kind::Numbers, true},
    {"{DNG}", "CameraCalibration2", "Exif.Image.CameraCalibration2", Kind::Numbers, true},
    {"{DNG}", "ForwardMatrix1", "Exif.Image.ForwardMatrix1", Kind::Numbers, true},
    {"{DNG}", "ForwardMatrix2", "Exif.Image.ForwardMatrix2", Kind::Numbers, true},
    {"{DNG}", "AnalogBalance", "Exif.Image.AnalogBalance", Kind::Numbers, true},
    {"{DNG}", "AsShotNeutral", "Exif.Image.AsShotNeutral", Kind::Numbers, true},
    {"{DNG}", "AsShotWhiteXY", "Exif.Image.AsShotWhiteXY", Kind::Numbers, true},
    {"{DNG}", "BaselineExposure", "Exif.Image.BaselineExposure", Kind::Number, true},
    {"{DNG}", "BaselineNoise", "Exif.Image.BaselineNoise", Kind::Number, true},
    {"{DNG}", "BaselineSharpness", "Exif.Image.BaselineSharpness", Kind::Number, true},
    {"{DNG}", "DefaultCropOrigin", "Exif.Image.DefaultCropOrigin", Kind::Numbers, true},
    {"{DNG}", "DefaultCropSize", "Exif.Image.DefaultCropSize", Kind::Numbers, true},
    {"{DNG}", "ActiveArea", "Exif.Image.ActiveArea", Kind::Numbers, true},
    {"{DNG}", "BestQualityScale", "Exif.Image.BestQualityScale", Kind::Number, true},
    {"{DNG}", "ProfileName", "Exif.Image.ProfileName", Kind::Text, true},
};

QMutex g_xmpMutex;

void lockXmp(void* data, bool lock)
{
    auto* m = static_cast<QMutex*>(data);
    if (lock)
        m->lock();
    else
        m->unlock();
}

void initializeExiv2()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize(lockXmp, &g_xmpMutex);
#ifdef EXV_ENABLE_BMFF
        Exiv2::enableBMFF(true);
#endif
    });
}

bool isRational(Exiv2::TypeId t)
{
    return t == Exiv2::unsignedRational || t == Exiv2::signedRational || t == Exiv2::tiffFloat
        || t == Exiv2::tiffDouble;
}

QVariant numberAt(const Exiv2::Value& v, long i)
{
    if (isRational(v.typeId())) {
        const Exiv2::Rational r = v.toRational(i);
        if (v.typeId() == Exiv2::tiffFloat || v.typeId() == Exiv2::tiffDouble)
            return double(v.toFloat(i));
        return r.second != 0 ? double(r.first) / double(r.second) : 0.0;
    }
    if (v.typeId() == Exiv2::xmpText || v.typeId() == Exiv2::xmpSeq || v.typeId() == Exiv2::xmpBag) {
        // XMP numbers are text: "35/10" or "3.5" or "12".
        const QString s = QString::fromStdString(v.toString(i)).trimmed();
        const int slash = s.indexOf(u'/');
        if (slash > 0) {
            const double d = s.mid(slash + 1).toDouble();
            return d != 0 ? s.left(slash).toDouble() / d : 0.0;
        }
        bool isInt = false;
        const qlonglong n = s.toLongLong(&isInt);
        if (isInt)
            return n;
        return s.toDouble();
    }
    return qlonglong(v.toLong(i));
}

QString textOf(const Exiv2::Value& v)
{
    std::string s = v.toString();
    // ASCII tags end in NULs (sometimes several).
    while (!s.empty() && s.back() == '\0')
        s.pop_back();
    return QString::fromUtf8(s.c_str());
}

QString formatSeconds(double s)
{
    if (std::fabs(s - std::round(s)) < 1e-9)
        return QStringLiteral("%1").arg(int(std::round(s)), 2, 10, QLatin1Char('0'));
    QString t = QString::number(s, 'f', 6);
    while (t.endsWith(u'0'))
        t.chop(1);
    if (s < 10)
        t.prepend(u'0');
    return t;
}

QVariant convert(const Exiv2::Value& v, Kind kind)
{
    const long n = v.count();
    switch (kind) {
    case Kind::Text: {
        if (v.typeId() == Exiv2::langAlt) {
            const auto& alt = static_cast<const Exiv2::LangAltValue&>(v);
            auto it = alt.value_.find("x-default");
            return QString::fromStdString(it != alt.value_.end() ? it->second
                                          : alt.value_.empty() ? std::string() : alt.value_.begin()->second);
        }
        return textOf(v);
    }
    case Kind::Number:
        return n > 0 ? numberAt(v, 0) : QVariant();
    case Kind::Numbers: {
        QVariantList list;
        if (v.typeId() == Exiv2::xmpText) {
            // "16/1 50/1 35/10 56/10"
            const QStringList parts = QString::fromStdString(v.toString()).split(u' ', Qt::SkipEmptyParts);
            for (const QString& p : parts) {
                const int slash = p.indexOf(u'/');
                const double d = slash > 0 ? p.mid(slash + 1).toDouble() : 1.0;
                list << (d != 0 ? (slash > 0 ? p.left(slash).toDouble() : p.toDouble()) / d : 0.0);
            }
            return list;
        }
        for (long i = 0; i < n && i < 4096; ++i)
            list << numberAt(v, i);
        return list;
    }
    case Kind::Version: {
        QString digits;
        if (v.typeId() == Exiv2::undefined || v.typeId() == Exiv2::unsignedByte) {
            for (long i = 0; i < n; ++i)
                digits += QChar(char(v.toLong(i)));
        } else {
            digits = textOf(v);
        }
        if (digits.size() != 4)
            return QVariant();
        QVariantList list{digits.left(2).toInt(), digits.mid(2, 1).toInt()};
        if (digits[3] != u'0')
            list << digits.mid(3, 1).toInt();
        return list;
    }
    case Kind::Bytes: {
        QVariantList list;
        for (long i = 0; i < n && i < 4096; ++i)
            list << int(v.toLong(i));
        return list;
    }
    case Kind::Byte:
        return n > 0 ? QVariant(int(v.toLong(0))) : QVariant();
    case Kind::Comment: {
        if (v.typeId() == Exiv2::comment) {
            const auto& c = static_cast<const Exiv2::CommentValue&>(v);
            QString s = QString::fromStdString(c.comment()).trimmed();
            s.remove(QChar(0));
            return s;
        }
        return textOf(v).trimmed();
    }
    case Kind::Degrees: {
        if (n < 1)
            return QVariant();
        // A zero denominator has no value: reading it as 0 would move the position (the
        // minutes alone of "48/0 51/1" put it near the equator), so the coordinate is left out.
        if (v.typeId() == Exiv2::unsignedRational || v.typeId() == Exiv2::signedRational)
            for (long i = 0; i < n && i < 3; ++i)
                if (v.toRational(i).second == 0)
                    return QVariant();
        double d = numberAt(v, 0).toDouble();
        if (n > 1)
            d += numberAt(v, 1).toDouble() / 60.0;
        if (n > 2)
            d += numberAt(v, 2).toDouble() / 3600.0;
        return std::fabs(d);
    }
    case Kind::Time: {
        if (n < 3)
            return QVariant();
        return QStringLiteral("%1:%2:%3")
            .arg(int(numberAt(v, 0).toDouble()), 2, 10, QLatin1Char('0'))
            .arg(int(numberAt(v, 1).toDouble()), 2, 10, QLatin1Char('0'))
            .arg(formatSeconds(numberAt(v, 2).toDouble()));
    }
    }
    return QVariant();
}

bool isEmptyValue(const QVariant& v)
{
    if (!v.isValid())
        return true;
    if (v.typeId() == QMetaType::QVariantList)
        return v.toList().isEmpty();
    return false;
}

void collect(const Exiv2::ExifData* exif, const Exiv2::IptcData* iptc, const Exiv2::XmpData* xmp,
             ParsedMetadata* out)
{
    QHash<QString, QVariantMap> dicts;
    for (const TagMap& t : kTags) {
        QVariantMap& dict = dicts[QLatin1String(t.dictionary)];
        const QString key = QLatin1String(t.key);
        if (dict.contains(key))
            continue;
        const char* family = t.exiv2;
        QVariant value;
        try {
            if (std::strncmp(family, "Exif.", 5) == 0 && exif) {
                auto it = exif->findKey(Exiv2::ExifKey(family));
                if (it != exif->end())
                    value = convert(it->value(), t.kind);
            } else if (std::strncmp(family, "Iptc.", 5) == 0 && iptc) {
                const Exiv2::IptcKey ikey(family);
                const bool repeatable = Exiv2::IptcDataSets::dataSetRepeatable(ikey.tag(), ikey.record());
                QStringList values;
                for (auto it = iptc->begin(); it != iptc->end(); ++it)
                    if (it->key() == family)
                        values << textOf(it->value());
                if (!values.isEmpty())
                    value = repeatable ? QVariant(values) : QVariant(values.first());
                if (t.kind == Kind::Number && !values.isEmpty())
                    value = values.first().toLongLong();
            } else if (std::strncmp(family, "Xmp.", 4) == 0 && xmp) {
                auto it = xmp->findKey(Exiv2::XmpKey(family));
                if (it != xmp->end()) {
                    const Exiv2::Value& v = it->value();
                    if ((v.typeId() == Exiv2::xmpBag || v.typeId() == Exiv2::xmpSeq) && t.kind == Kind::Text) {
                        QStringList list;
                        for (long i = 0; i < v.count(); ++i)
                            list << QString::fromStdString(v.toString(i));
                        value = list;
                    } else {
                        value = convert(v, t.kind);
                    }
                }
            }
        } catch (const std::exception&) {
            value = QVariant();
        }
        if (isEmptyValue(value))
            continue;
        if (value.typeId() == QMetaType::QStringList)
            value = QVariant(value.toStringList()); // keep string lists as they are
        dict.insert(key, value);
    }
    // Keywords and bylines read from XMP come as lists; from IPTC they already are.
    for (auto it = dicts.cbegin(); it != dicts.cend(); ++it)
        if (!it.value().isEmpty())
            out->dictionaries.insert(it.key(), it.value());

    const QVariantMap tiff = out->dictionaries.value(QStringLiteral("{TIFF}")).toMap();
    const int orientation = tiff.value(QStringLiteral("Orientation")).toInt();
    if (orientation >= 1 && orientation <= 8)
        out->orientation = orientation;
    const double xRes = tiff.value(QStringLiteral("XResolution")).toDouble();
    const double yRes = tiff.value(QStringLiteral("YResolution")).toDouble();
    const int unit = tiff.value(QStringLiteral("ResolutionUnit"), 2).toInt();
    if (xRes > 0 && yRes > 0 && (unit == 2 || unit == 3)) {
        out->dpiWidth = unit == 3 ? xRes * 2.54 : xRes;
        out->dpiHeight = unit == 3 ? yRes * 2.54 : yRes;
    }
    if (exif) {
        try {
            Exiv2::ExifThumbC thumb(*exif);
            Exiv2::DataBuf buf = thumb.copy();
            if (buf.size_ > 0 && buf.pData_)
                out->thumbnail = QByteArray(reinterpret_cast<const char*>(buf.pData_), int(buf.size_));
        } catch (const std::exception&) {
        }
    }
}

// A rational text for exiv2 close to d: exact for the usual camera values (1/250, 3.5, 22).
std::string rationalText(double d, bool isSigned)
{
    if (!std::isfinite(d))
        d = 0;
    if (!isSigned && d < 0)
        d = 0;
    if (d != 0 && std::fabs(d) < 1.0) {
        const double inv = 1.0 / std::fabs(d);
        if (std::fabs(inv - std::round(inv)) < 1e-6 * inv && inv < 2e9)
            return (d < 0 ? "-1/" : "1/") + std::to_string(qint64(std::round(inv)));
    }
    for (qint64 den = 1; den <= 1000000; den *= 10) {
        const double num = d * double(den);
        if (std::fabs(num - std::round(num)) < 1e-7 * std::max(1.0, std::fabs(num)) || den == 1000000) {
            if (std::fabs(num) > 2e9)
                return std::to_string(qint64(std::round(d))) + "/1";
            return std::to_string(qint64(std::round(num))) + "/" + std::to_string(den);
        }
    }
    return "0/1";
}

std::string numberText(const QVariant& v, Exiv2::TypeId type)
{
    if (isRational(type))
        return rationalText(v.toDouble(), type == Exiv2::signedRational);
    return std::to_string(qint64(std::llround(v.toDouble())));
}

void setExif(Exiv2::ExifData& exif, const char* keyName, const QVariant& value, Kind kind)
{
    const Exiv2::ExifKey key(keyName);
    Exiv2::TypeId type = key.defaultTypeId();
    std::string text;
    switch (kind) {
    case Kind::Text:
        exif[keyName] = value.toString().toStdString();
        return;
    case Kind::Comment:
        exif[keyName] = "charset=Unicode " + value.toString().toStdString();
        return;
    case Kind::Number:
        text = numberText(value, type);
        break;
    case Kind::Numbers: {
        for (const QVariant& item : value.toList())
            text += (text.empty() ? "" : " ") + numberText(item, type);
        if (text.empty())
            return;
        break;
    }
    case Kind::Version: {
        const QVariantList parts = value.toList();
        QString digits;
        if (!parts.isEmpty()) {
            digits = QStringLiteral("%1").arg(parts.value(0).toInt(), 2, 10, QLatin1Char('0'));
            digits += QString::number(parts.value(1).toInt() % 10);
            digits += QString::number(parts.value(2).toInt() % 10);
        }
        for (QChar c : digits)
            text += (text.empty() ? "" : " ") + std::to_string(int(c.toLatin1()));
        if (text.empty())
            return;
        break;
    }
    case Kind::Bytes: {
        // Versions also come as dotted text ("2.3.0.0").
        const QVariantList items = value.typeId() == QMetaType::QString
            ? [&] {
                  QVariantList l;
                  for (const QString& part : value.toString().split(u'.', Qt::SkipEmptyParts))
                      l << part.toInt();
                  return l;
              }()
            : value.toList();
        for (const QVariant& item : items)
            text += (text.empty() ? "" : " ") + std::to_string(item.toInt() & 0xFF);
        if (text.empty())
            return;
        break;
    }
    case Kind::Byte:
        text = std::to_string(value.toInt() & 0xFF);
        break;
    case Kind::Degrees: {
        double d = std::fabs(value.toDouble());
        const int deg = int(d);
        d = (d - deg) * 60.0;
        const int min = int(d);
        const double sec = (d - min) * 60.0;
        text = std::to_string(deg) + "/1 " + std::to_string(min) + "/1 "
            + std::to_string(qint64(std::llround(sec * 10000.0))) + "/10000";
        break;
    }
    case Kind::Time: {
        const QStringList parts = value.toString().split(u':');
        if (parts.size() != 3)
            return;
        text = std::to_string(parts[0].toInt()) + "/1 " + std::to_string(parts[1].toInt()) + "/1 "
            + std::to_string(qint64(std::llround(parts[2].toDouble() * 1000.0))) + "/1000";
        break;
    }
    }
    auto v = Exiv2::Value::create(type);
    if (v->read(text) == 0)
        exif.add(key, v.get());
}

void applyProperties(Exiv2::ExifData& exif, Exiv2::IptcData& iptc, Exiv2::XmpData& xmp, const QVariantMap& properties)
{
    QSet<QString> written;
    for (const TagMap& t : kTags) {
        if (t.layout)
            continue;
        const QString dictName = QLatin1String(t.dictionary);
        const QString key = QLatin1String(t.key);
        const QString id = dictName + key;
        if (written.contains(id))
            continue;
        const auto dictIt = properties.constFind(dictName);
        if (dictIt == properties.cend())
            continue;
        const QVariantMap dict = dictIt->toMap();
        const auto valueIt = dict.constFind(key);
        if (valueIt == dict.cend() || !valueIt->isValid())
            continue;
        const QVariant& value = *valueIt;
        const char* family = t.exiv2;
        // Maker-note rows are read-only: cameras own those blocks.
        if (std::strncmp(family, "Exif.Canon.", 11) == 0 || std::strncmp(family, "Exif.Nikon", 10) == 0)
            continue;
        try {
            if (std::strncmp(family, "Exif.", 5) == 0) {
                exif.erase(std::remove_if(exif.begin(), exif.end(), [&](const Exiv2::Exifdatum& d) {
                    return d.key() == family;
                }), exif.end());
                setExif(exif, family, value, t.kind);
            } else if (std::strncmp(family, "Iptc.", 5) == 0) {
                const Exiv2::IptcKey ikey(family);
                for (auto it = iptc.begin(); it != iptc.end();)
                    it = it->key() == family ? iptc.erase(it) : it + 1;
                const QStringList values = value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList
                    ? value.toStringList() : QStringList{value.toString()};
                for (const QString& s : values) {
                    Exiv2::StringValue sv(s.toStdString());
                    iptc.add(ikey, &sv);
                }
            } else if (std::strncmp(family, "Xmp.", 4) == 0) {
                if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList) {
                    if (key == QLatin1String("LensInfo")) {
                        std::string text;
                        for (const QVariant& item : value.toList())
                            text += (text.empty() ? "" : " ") + rationalText(item.toDouble(), false);
                        xmp[family] = text;
                    } else {
                        Exiv2::XmpArrayValue array(Exiv2::xmpBag);
                        for (const QString& s : value.toStringList())
                            array.read(s.toStdString());
                        xmp.add(Exiv2::XmpKey(family), &array);
                    }
                } else if (value.typeId() == QMetaType::QString) {
                    xmp[family] = value.toString().toStdString();
                } else {
                    xmp[family] = std::to_string(qint64(std::llround(value.toDouble())));
                }
            }
            written.insert(id);
        } catch (const std::exception&) {
            // A value exiv2 cannot take is left out rather than failing the whole write.
        }
    }
}

void setOrientationAndResolution(Exiv2::ExifData& exif, int orientation, double dpi)
{
    if (orientation >= 1 && orientation <= 8)
        exif["Exif.Image.Orientation"] = uint16_t(orientation);
    if (dpi > 0) {
        const std::string r = rationalText(dpi, false);
        auto x = Exiv2::Value::create(Exiv2::unsignedRational);
        x->read(r);
        exif["Exif.Image.XResolution"] = *x;
        exif["Exif.Image.YResolution"] = *x;
        exif["Exif.Image.ResolutionUnit"] = uint16_t(2);
    }
}

} // namespace

bool readFileMetadata(const QByteArray& file, ParsedMetadata* out)
{
    initializeExiv2();
    try {
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(file.constData()),
                                               long(file.size()));
        if (!image.get())
            return false;
        image->readMetadata();
        collect(&image->exifData(), &image->iptcData(), &image->xmpData(), out);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool readExifBlock(const QByteArray& block, ParsedMetadata* out)
{
    initializeExiv2();
    try {
        Exiv2::ExifData exif;
        Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte*>(block.constData()), uint32_t(block.size()));
        collect(&exif, nullptr, nullptr, out);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool readCR3Metadata(const QByteArray& file, ParsedMetadata* out)
{
    initializeExiv2();
    // Each box is a complete TIFF structure; the IFD it holds is IFD0, the Exif IFD, the maker
    // notes or the GPS IFD.
    const struct {
        const char* name;
        const char* group;
    } boxes[] = {{"CMT1", "Image"}, {"CMT2", "Photo"}, {"CMT4", "GPSInfo"}};
    Exiv2::ExifData exif;
    const QByteArray head = file.left(1 << 20);
    for (const auto& box : boxes) {
        const qsizetype at = head.indexOf(box.name);
        if (at < 4)
            continue;
        const auto* b = reinterpret_cast<const uint8_t*>(head.constData() + at - 4);
        const quint32 size = (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | b[3];
        if (size < 16 || at - 4 + qsizetype(size) > file.size())
            continue;
        const QByteArray block = file.mid(at + 4, qsizetype(size) - 8);
        try {
            Exiv2::ExifData part;
            Exiv2::ExifParser::decode(part, reinterpret_cast<const Exiv2::byte*>(block.constData()),
                                      uint32_t(block.size()));
            for (const Exiv2::Exifdatum& d : part) {
                if (d.groupName() != "Image")
                    continue;
                exif.add(Exiv2::ExifKey(d.tag(), box.group), &d.value());
            }
        } catch (const std::exception&) {
        }
    }
    if (exif.empty())
        return false;
    collect(&exif, nullptr, nullptr, out);
    return true;
}

bool writeFileMetadata(QByteArray* file, const QVariantMap& properties, int orientation, double dpi, QString* error)
{
    initializeExiv2();
    try {
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(file->constData()),
                                               long(file->size()));
        if (!image.get())
            throw Exiv2::Error(Exiv2::kerUnsupportedImageType, "image");
        image->readMetadata();
        Exiv2::ExifData exif = image->exifData();
        Exiv2::IptcData iptc = image->iptcData();
        Exiv2::XmpData xmp = image->xmpData();
        applyProperties(exif, iptc, xmp, properties);
        setOrientationAndResolution(exif, orientation, dpi);
        image->setExifData(exif);
        image->setIptcData(iptc);
        image->setXmpData(xmp);
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        io.open();
        const long size = long(io.size());
        Exiv2::DataBuf buf = io.read(size);
        io.close();
        if (buf.size_ != size)
            throw Exiv2::Error(Exiv2::kerFailedToReadImageData);
        *file = QByteArray(reinterpret_cast<const char*>(buf.pData_), int(buf.size_));
        return true;
    } catch (const std::exception& e) {
        if (error)
            *error = QStringLiteral("metadata: %1").arg(QString::fromUtf8(e.what()));
        return false;
    }
}

QByteArray exifBlockFromProperties(const QVariantMap& properties, int orientation)
{
    initializeExiv2();
    try {
        Exiv2::ExifData exif;
        Exiv2::IptcData iptc;
        Exiv2::XmpData xmp;
        applyProperties(exif, iptc, xmp, properties);
        setOrientationAndResolution(exif, orientation, 0);
        if (exif.empty())
            return {};
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, Exiv2::bigEndian, exif);
        return QByteArray(reinterpret_cast<const char*>(blob.data()), qsizetype(blob.size()));
    } catch (const std::exception&) {
        return {};
    }
}

QString iccProfileDescription(const QByteArray& icc)
{
    if (icc.size() < 128)
        return {};
    cmsHPROFILE profile = cmsOpenProfileFromMem(icc.constData(), cmsUInt32Number(icc.size()));
    if (!profile)
        return {};
    char text[512] = {0};
    cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof text);
    cmsCloseProfile(profile);
    return QString::fromUtf8(text).trimmed();
}

} // namespace lumora::imageio
