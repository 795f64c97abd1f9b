#include "platform/imageio/ImageTypes.h"

#include "platform/imageio/RAWSupport.h"

#include <cstring>

namespace lumora::imageio {

namespace {

struct ExtensionType {
    const char* extension;
    const char* type;
};

const ExtensionType kExtensions[] = {
    {"jpg", "public.jpeg"}, {"jpeg", "public.jpeg"}, {"jpe", "public.jpeg"},
    {"png", "public.png"}, {"tif", "public.tiff"}, {"tiff", "public.tiff"}, {"gif", "com.compuserve.gif"},
    {"heic", "public.heic"}, {"heif", "public.heif"}, {"hif", "public.heif"}, {"avif", "public.avif"},
    {"cr2", "com.canon.cr2-raw-image"}, {"cr3", "com.canon.cr3-raw-image"}, {"crw", "com.canon.crw-raw-image"},
    {"nef", "com.nikon.raw-image"}, {"nrw", "com.nikon.nrw-raw-image"}, {"dng", "com.adobe.raw-image"},
    {"raf", "com.fuji.raw-image"}, {"rw2", "com.panasonic.rw2-raw-image"}, {"raw", "com.panasonic.raw-image"},
    {"arw", "com.sony.arw-raw-image"}, {"srf", "com.sony.raw-image"}, {"sr2", "com.sony.sr2-raw-image"},
    {"orf", "com.olympus.raw-image"}, {"ori", "com.olympus.raw-image"}, {"pef", "com.pentax.raw-image"},
    {"kdc", "com.kodak.raw-image"}, {"dcr", "com.kodak.raw-image"}, {"mrw", "com.konicaminolta.raw-image"},
    {"srw", "com.samsung.raw-image"}, {"3fr", "com.hasselblad.3fr-raw-image"}, {"fff", "com.hasselblad.fff-raw-image"},
    {"iiq", "com.phaseone.raw-image"}, {"rwl", "com.leica.rwl-raw-image"}, {"erf", "com.epson.raw-image"},
    {"x3f", "com.sigma.raw-image"}, {"mos", "com.leafamerica.raw-image"},
};

const char* const kRAWIdentifierPrefixes[] = {"com.canon.", "com.nikon.", "com.adobe.raw-image", "com.fuji.raw",
                                              "com.panasonic.", "com.sony.", "com.olympus.", "com.pentax.",
                                              "com.kodak.", "com.konicaminolta.", "com.samsung.", "com.hasselblad.",
                                              "com.phaseone.", "com.leica.", "com.epson.", "com.sigma.",
                                              "com.leafamerica.", "public.camera-raw-image"};

// The literal's own length counts, so signatures may hold NUL bytes.
template <size_t N>
bool startsWith(const QByteArray& d, qsizetype at, const char (&s)[N])
{
    const qsizetype n = qsizetype(N - 1);
    return d.size() >= at + n && std::memcmp(d.constData() + at, s, size_t(n)) == 0;
}

// The camera maker decides the identifier when the signature does not.
QString rawTypeForMake(const QString& make, bool dng)
{
    if (dng)
        return QStringLiteral("com.adobe.raw-image");
    const QString m = make.toLower();
    if (m.startsWith(u"canon")) return QStringLiteral("com.canon.cr2-raw-image");
    if (m.startsWith(u"nikon")) return QStringLiteral("com.nikon.raw-image");
    if (m.startsWith(u"sony")) return QStringLiteral("com.sony.arw-raw-image");
    if (m.startsWith(u"fuji")) return QStringLiteral("com.fuji.raw-image");
    if (m.startsWith(u"panasonic") || m.startsWith(u"leica")) return QStringLiteral("com.panasonic.rw2-raw-image");
    if (m.startsWith(u"olympus") || m.startsWith(u"om digital")) return QStringLiteral("com.olympus.raw-image");
    if (m.startsWith(u"pentax") || m.startsWith(u"ricoh")) return QStringLiteral("com.pentax.raw-image");
    if (m.startsWith(u"kodak")) return QStringLiteral("com.kodak.raw-image");
    if (m.startsWith(u"samsung")) return QStringLiteral("com.samsung.raw-image");
    if (m.startsWith(u"hasselblad")) return QStringLiteral("com.hasselblad.3fr-raw-image");
    if (m.startsWith(u"phase one")) return QStringLiteral("com.phaseone.raw-image");
    return QStringLiteral("public.camera-raw-image");
}

DetectedType raw(const QString& type) { return {ImageFormat::RAW, type}; }

} // namespace

bool isRAWTypeIdentifier(const QString& typeIdentifier)
{
    if (typeIdentifier.isEmpty())
        return false;
    for (const char* prefix : kRAWIdentifierPrefixes)
        if (typeIdentifier.startsWith(QLatin1String(prefix)))
            return typeIdentifier.contains(QLatin1String("raw")) || typeIdentifier.endsWith(QLatin1String("-image"));
    return false;
}

QString typeIdentifierForExtension(const QString& extension)
{
    const QByteArray e = extension.toLower().toLatin1();
    for (const ExtensionType& t : kExtensions)
        if (e == t.extension)
            return QLatin1String(t.type);
    return {};
}

ImageFormat formatForTypeIdentifier(const QString& t)
{
    if (t == QLatin1String("public.jpeg")) return ImageFormat::JPEG;
    if (t == QLatin1String("public.png")) return ImageFormat::PNG;
    if (t == QLatin1String("public.tiff")) return ImageFormat::TIFF;
    if (t == QLatin1String("public.heic") || t == QLatin1String("public.heif")) return ImageFormat::HEIF;
    return ImageFormat::Unknown;
}

QStringList readableTypeIdentifiers()
{
    QStringList list;
    for (const ExtensionType& t : kExtensions)
        if (!list.contains(QLatin1String(t.type)))
            list << QLatin1String(t.type);
    return list;
}

DetectedType detectImageType(const QByteArray& d, const QString& hint, RAWInfo* rawInfo, bool* rawInfoValid)
{
    if (rawInfoValid)
        *rawInfoValid = false;
    if (d.size() < 8)
        return {};
    const auto* b = reinterpret_cast<const unsigned char*>(d.constData());
    if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        return {ImageFormat::JPEG, QStringLiteral("public.jpeg")};
    if (startsWith(d, 0, "\x89PNG\r\n\x1a\n"))
        return {ImageFormat::PNG, QStringLiteral("public.png")};
    if (startsWith(d, 0, "GIF87a") || startsWith(d, 0, "GIF89a"))
        return {ImageFormat::GIF, QStringLiteral("com.compuserve.gif")};
    if (startsWith(d, 4, "ftyp") && d.size() >= 12) {
        const QByteArray brand = d.mid(8, 4);
        if (brand == "crx ")
            return raw(QStringLiteral("com.canon.cr3-raw-image"));
        if (brand == "avif" || brand == "avis")
            return {ImageFormat::HEIF, QStringLiteral("public.avif")};
        if (brand == "heic" || brand == "heix" || brand == "hevc" || brand == "hevx" || brand == "heim"
            || brand == "heis")
            return {ImageFormat::HEIF, QStringLiteral("public.heic")};
        if (brand == "mif1" || brand == "msf1") {
            const bool hevc = d.left(64).contains("heic") || d.left(64).contains("hevc");
            return {ImageFormat::HEIF, hevc ? QStringLiteral("public.heic") : QStringLiteral("public.heif")};
        }
        return {};
    }
    if (startsWith(d, 0, "FUJIFILMCCD-RAW"))
        return raw(QStringLiteral("com.fuji.raw-image"));
    if (startsWith(d, 0, "IIU\0"))
        return raw(QStringLiteral("com.panasonic.rw2-raw-image"));
    if (startsWith(d, 0, "IIRO") || startsWith(d, 0, "IIRS") || startsWith(d, 0, "MMOR"))
        return raw(QStringLiteral("com.olympus.raw-image"));
    if (startsWith(d, 6, "HEAPCCDR"))
        return raw(QStringLiteral("com.canon.crw-raw-image"));
    if (startsWith(d, 0, "\0MRM"))
        return raw(QStringLiteral("com.konicaminolta.raw-image"));
    const bool tiff = startsWith(d, 0, "II*\0") || startsWith(d, 0, "MM\0*");
    if (tiff && startsWith(d, 8, "CR\x02"))
        return raw(QStringLiteral("com.canon.cr2-raw-image"));
    if (tiff && hint == QLatin1String("public.tiff"))
        return {ImageFormat::TIFF, QStringLiteral("public.tiff")};
    // A TIFF container, or anything else, may still be a camera file LibRaw knows.
    RAWInfo info;
    if (rawIdentify(d, &info)) {
        if (rawInfo)
            *rawInfo = info;
        if (rawInfoValid)
            *rawInfoValid = true;
        if (isRAWTypeIdentifier(hint) && hint != QLatin1String("public.camera-raw-image"))
            return raw(hint);
        return raw(rawTypeForMake(info.make, info.isDNG));
    }
    if (tiff)
        return {ImageFormat::TIFF, QStringLiteral("public.tiff")};
    return {};
}

} // namespace lumora::imageio
