/*
 * Answers questions about type identifiers from one static table: which types claim an extension
 * or MIME type, which tags a type has, whether one type descends from another, and what type a
 * file on disk has. The first lookup builds hash maps over the table, which later calls share and
 * never change. Tags are trimmed and lower-cased before lookup, and a tag with no match becomes a
 * "dyn." identifier that carries the tag inside itself, so it can be turned back without being
 * stored. Conformance walks parent links upwards, and file lookup checks the disk first, then goes
 * through the extension.
 */
#include "platform/foundation/UniformTypeIdentifiers.h"

#include "platform/foundation/FileSystemRepresentation.h"
#include "platform/foundation/NSError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <sys/stat.h>

namespace {

// One row per declared type: identifier, parents, file-name extensions (the first is the
// preferred one), MIME types, description. An extension that several types claim maps to
// the earliest row first.
struct TypeRow {
    // Compared in lower case, and handed to callers as spelled here.
    const char* identifier;
    // Direct parents only, separated by spaces; more distant ancestors are found by walking. Empty
    // for a root.
    const char* parents;
    // Separated by spaces, without the dot. Must be lower case, because the index takes them as
    // written while lookups lower-case their tag.
    const char* extensions;
    // Separated by spaces and lower case like the extensions, so a type with a parameter has to be
    // written as one word, as in "text/plain;charset=utf-8".
    const char* mimeTypes;
    // Decoded as UTF-8, unlike the other columns, which are read as Latin-1.
    const char* description;
};

// Row order is behaviour: "raw" is claimed by Panasonic before Leica and "m4a" by
// com.apple.m4a-audio before public.mpeg-4-audio, so the earlier row is the preferred answer.
// Moving a row changes what files are reported as. A parent should have a row of its own, since
// the walk upwards stops at an identifier without one.
const TypeRow kTypes[] = {
    // Roots and abstract types.
    { "public.item", "", "", "", "item" },
    { "public.content", "", "", "", "content" },
    { "public.data", "public.item", "", "application/octet-stream", "data" },
    { "public.directory", "public.item", "", "", "directory" },
    { "public.folder", "public.directory", "", "", "folder" },
    { "public.volume", "public.folder", "", "", "volume" },
    { "com.apple.package", "public.directory", "", "", "package" },
    { "public.composite-content", "public.content", "", "", "composite content" },
    { "public.archive", "public.data", "", "", "archive" },
    { "public.image", "public.data public.content", "", "", "image" },
    { "public.camera-raw-image", "public.image", "", "", "camera raw image" },
    { "public.audiovisual-content", "public.data public.content", "", "", "audiovisual content" },
    { "public.movie", "public.audiovisual-content", "", "", "movie" },
    { "public.video", "public.movie", "", "", "video" },
    { "public.audio", "public.audiovisual-content", "", "", "audio" },
    { "public.text", "public.data public.content", "", "", "text" },
    { "com.apple.live-photo", "public.content", "", "", "Live Photo" },

    // Images.
    { "public.jpeg", "public.image", "jpg jpeg jpe jfif", "image/jpeg image/jpg", "JPEG image" },
    { "public.tiff", "public.image", "tiff tif", "image/tiff", "TIFF image" },
    { "public.png", "public.image", "png", "image/png", "PNG image" },
    { "com.compuserve.gif", "public.image", "gif", "image/gif", "GIF image" },
    { "com.microsoft.bmp", "public.image", "bmp dib", "image/bmp", "Windows bitmap image" },
    { "public.heif-standard", "public.image", "", "", "HEIF image" },
    { "public.heic", "public.heif-standard", "heic", "image/heic", "HEIF image" },
    { "public.heif", "public.heif-standard", "heif hif", "image/heif", "HEIF image" },
    { "public.avif", "public.heif-standard", "avif", "image/avif", "AVIF image" },
    { "org.webmproject.webp", "public.image", "webp", "image/webp", "WebP image" },
    { "public.jpeg-2000", "public.image", "jp2 j2k jpf jpx", "image/jp2", "JPEG 2000 image" },
    { "com.adobe.photoshop-image", "public.image", "psd", "image/vnd.adobe.photoshop",
        "Adobe Photoshop image" },
    { "com.ilm.openexr-image", "public.image", "exr", "image/x-exr", "OpenEXR image" },
    { "public.radiance", "public.image", "hdr pic", "image/vnd.radiance", "Radiance HDR image" },
    { "com.truevision.tga-image", "public.image", "tga", "image/x-tga", "Targa image" },
    { "com.microsoft.ico", "public.image", "ico", "image/vnd.microsoft.icon", "Windows icon image" },
    { "com.apple.icns", "public.image", "icns", "image/x-icns", "Apple icon image" },
    { "public.svg-image", "public.image", "svg svgz", "image/svg+xml", "SVG image" },
    { "public.pbm", "public.image", "pbm pgm ppm pnm", "image/x-portable-anymap", "portable bitmap image" },

    // Camera RAW: every format LibRaw decodes, each under its maker's identifier.
    { "com.adobe.raw-image", "public.camera-raw-image", "dng", "image/x-adobe-dng",
        "Adobe digital negative" },
    { "com.canon.cr2-raw-image", "public.camera-raw-image", "cr2", "image/x-canon-cr2",
        "Canon CR2 raw image" },
    { "com.canon.cr3-raw-image", "public.camera-raw-image", "cr3", "image/x-canon-cr3",
        "Canon CR3 raw image" },
    { "com.canon.crw-raw-image", "public.camera-raw-image", "crw", "image/x-canon-crw",
        "Canon CRW raw image" },
    { "com.nikon.raw-image", "public.camera-raw-image", "nef", "image/x-nikon-nef", "Nikon raw image" },
    { "com.nikon.nrw-raw-image", "public.camera-raw-image", "nrw", "image/x-nikon-nrw",
        "Nikon NRW raw image" },
    { "com.sony.arw-raw-image", "public.camera-raw-image", "arw", "image/x-sony-arw", "Sony ARW raw image" },
    { "com.sony.raw-image", "public.camera-raw-image", "srf", "image/x-sony-srf", "Sony raw image" },
    { "com.sony.sr2-raw-image", "public.camera-raw-image", "sr2", "image/x-sony-sr2", "Sony SR2 raw image" },
    { "com.fuji.raw-image", "public.camera-raw-image", "raf", "image/x-fuji-raf", "Fujifilm raw image" },
    { "com.panasonic.rw2-raw-image", "public.camera-raw-image", "rw2", "image/x-panasonic-rw2",
        "Panasonic RW2 raw image" },
    { "com.panasonic.raw-image", "public.camera-raw-image", "raw", "image/x-panasonic-raw",
        "Panasonic raw image" },
    { "com.leica.raw-image", "public.camera-raw-image", "raw", "", "Leica raw image" },
    { "com.leica.rwl-raw-image", "public.camera-raw-image", "rwl", "image/x-leica-rwl",
        "Leica RWL raw image" },
    { "com.olympus.raw-image", "public.camera-raw-image", "orf", "image/x-olympus-orf", "Olympus raw image" },
    { "com.olympus.or-raw-image", "public.camera-raw-image", "ori", "", "Olympus ORI raw image" },
    { "com.pentax.raw-image", "public.camera-raw-image", "pef ptx", "image/x-pentax-pef",
        "Pentax raw image" },
    { "com.kodak.raw-image", "public.camera-raw-image", "dcr kdc dcs k25", "image/x-kodak-dcr",
        "Kodak raw image" },
    { "com.konicaminolta.raw-image", "public.camera-raw-image", "mrw mdc", "image/x-minolta-mrw",
        "Konica Minolta raw image" },
    { "com.sigma.raw-image", "public.camera-raw-image", "x3f", "image/x-sigma-x3f", "Sigma raw image" },
    { "com.hasselblad.3fr-raw-image", "public.camera-raw-image", "3fr", "image/x-hasselblad-3fr",
        "Hasselblad 3FR raw image" },
    { "com.hasselblad.fff-raw-image", "public.camera-raw-image", "fff", "image/x-hasselblad-fff",
        "Hasselblad FFF raw image" },
    { "com.phaseone.raw-image", "public.camera-raw-image", "iiq cap eip", "image/x-phaseone-iiq",
        "Phase One raw image" },
    { "com.samsung.raw-image", "public.camera-raw-image", "srw", "image/x-samsung-srw", "Samsung raw image" },
    { "com.epson.raw-image", "public.camera-raw-image", "erf", "image/x-epson-erf", "Epson raw image" },
    { "com.mamiya.raw-image", "public.camera-raw-image", "mef mfw", "image/x-mamiya-mef",
        "Mamiya raw image" },
    { "com.leafamerica.raw-image", "public.camera-raw-image", "mos", "image/x-leaf-mos", "Leaf raw image" },
    { "com.casio.raw-image", "public.camera-raw-image", "bay", "image/x-casio-bay", "Casio raw image" },
    { "com.gopro.raw-image", "public.camera-raw-image", "gpr", "image/x-gopro-gpr", "GoPro raw image" },
    { "com.arri.raw-image", "public.camera-raw-image", "ari", "image/x-arri-ari", "ARRI raw image" },
    { "com.sinar.raw-image", "public.camera-raw-image", "sti cs1", "", "Sinar raw image" },
    { "com.apple.quicktake-raw-image", "public.camera-raw-image", "qtk", "", "QuickTake raw image" },

    // Movies and audio.
    { "com.apple.quicktime-movie", "public.movie", "mov qt", "video/quicktime", "QuickTime movie" },
    { "public.mpeg-4", "public.movie", "mp4 mpg4", "video/mp4", "MPEG-4 movie" },
    { "com.apple.m4v-video", "public.movie", "m4v", "video/x-m4v", "MPEG-4 video" },
    { "public.avi", "public.movie", "avi vfw", "video/avi video/x-msvideo", "AVI movie" },
    { "public.mpeg", "public.movie", "mpg mpeg m2v mpe", "video/mpeg", "MPEG movie" },
    { "public.mpeg-2-transport-stream", "public.movie", "mts m2ts ts", "video/mp2t",
        "MPEG-2 transport stream" },
    { "public.3gpp", "public.movie", "3gp 3gpp", "video/3gpp", "3GPP movie" },
    { "public.3gpp2", "public.movie", "3g2 3gp2", "video/3gpp2", "3GPP2 movie" },
    { "org.matroska.mkv", "public.movie", "mkv", "video/x-matroska", "Matroska video" },
    { "org.webmproject.webm", "public.movie", "webm", "video/webm", "WebM video" },
    { "com.microsoft.windows-media-wmv", "public.movie", "wmv", "video/x-ms-wmv", "Windows Media video" },
    { "public.mp3", "public.audio", "mp3", "audio/mpeg", "MP3 audio" },
    { "com.apple.m4a-audio", "public.audio", "m4a", "audio/x-m4a", "MPEG-4 audio" },
    { "public.mpeg-4-audio", "public.audio", "m4a", "audio/mp4", "MPEG-4 audio" },
    { "com.microsoft.waveform-audio", "public.audio", "wav wave", "audio/wav audio/x-wav", "Waveform audio" },
    { "public.aiff-audio", "public.audio", "aiff aif", "audio/aiff audio/x-aiff", "AIFF audio" },
    { "public.aifc-audio", "public.audio", "aifc", "audio/x-aifc", "AIFF-C audio" },
    { "com.apple.coreaudio-format", "public.audio", "caf", "audio/x-caf", "Core Audio file" },
    { "org.xiph.flac", "public.audio", "flac", "audio/flac", "FLAC audio" },
    { "public.ac3-audio", "public.audio", "ac3", "audio/ac3", "AC-3 audio" },
    { "org.xiph.ogg-audio", "public.audio", "ogg oga", "audio/ogg", "Ogg audio" },

    // Documents and text.
    { "com.adobe.pdf", "public.data public.composite-content", "pdf", "application/pdf", "PDF document" },
    { "public.plain-text", "public.text", "txt text", "text/plain", "plain text" },
    { "public.utf8-plain-text", "public.plain-text", "", "text/plain;charset=utf-8", "Unicode text" },
    { "public.xml", "public.text", "xml", "application/xml text/xml", "XML text" },
    { "public.json", "public.text", "json", "application/json", "JSON text" },
    { "public.comma-separated-values-text", "public.text", "csv", "text/csv", "comma-separated values" },
    { "public.html", "public.text", "html htm", "text/html", "HTML text" },
    { "public.rtf", "public.text", "rtf", "text/rtf", "rich text" },
    { "com.apple.property-list", "public.xml", "plist", "application/x-plist", "property list" },
    { "public.zip-archive", "public.archive", "zip", "application/zip", "ZIP archive" },
};

// Lookup maps over kTypes. The row pointers refer to the static table itself, so they stay valid
// for as long as the program runs and are not owned here.
struct Index {
    QHash<QString, const TypeRow*> byIdentifier; // lower-case identifier
    // Each list keeps table order, which makes its first row the preferred type.
    QHash<QString, QList<const TypeRow*>> byExtension; // lower-case extension
    QHash<QString, QList<const TypeRow*>> byMIME; // lower-case MIME type
    // Split and lower-cased once, so that a conformance walk does not parse the table again. Roots
    // have an entry with an empty list.
    QHash<QString, QStringList> parents; // lower-case identifier -> parents
};

// Splits a table column at spaces. An empty column gives an empty list rather than one empty word,
// so rows without tags add nothing to the maps.
QStringList words(const char* text)
{
    return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Builds the maps on first use. Initialization of a local static is thread-safe in C++, and the
// result is const afterwards, so concurrent lookups need no lock.
const Index& index()
{
    static const Index built = [] {
        Index index;
        // The loop variable must stay a reference: the maps store its address, and the address of
        // a copy would dangle after each pass.
        for (const TypeRow& row : kTypes) {
            const QString id = QString::fromLatin1(row.identifier).toLower();
            index.byIdentifier.insert(id, &row);
            QStringList parents;
            for (const QString& parent : words(row.parents))
                parents << parent.toLower();
            index.parents.insert(id, parents);
            for (const QString& extension : words(row.extensions))
                index.byExtension[extension].append(&row);
            for (const QString& mime : words(row.mimeTypes))
                index.byMIME[mime].append(&row);
        }
        return index;
    }();
    return built;
}

// These prefixes are lower case because identifiers are lower-cased before being tested against
// them.
const QString kDynamicExtensionPrefix = QStringLiteral("dyn.ext.");
const QString kDynamicMIMEPrefix = QStringLiteral("dyn.mime.");

// Makes the identifier for a tag that no row supplies. Percent-encoding keeps the result ASCII and
// reversible: the extension "my type" becomes "dyn.ext.my%20type". Any class other than MIME gets
// the extension prefix, so the caller must rule out unknown classes first.
QString dynamicIdentifier(const QString& tagClass, const QString& tag)
{
    const QString prefix = tagClass == kUTTagClassMIMEType ? kDynamicMIMEPrefix : kDynamicExtensionPrefix;
    return prefix + QString::fromLatin1(QUrl::toPercentEncoding(tag.toLower()));
}

// Brings a caller's tag into the form used as a map key: " .JPG " becomes "jpg". Only one leading
// dot is dropped, and only for extensions; a lone "." ends up empty, which callers treat as no
// tag.
QString normalizedTag(const QString& tagClass, const QString& tag)
{
    QString value = tag.trimmed().toLower();
    if (tagClass == kUTTagClassFilenameExtension && value.startsWith(QLatin1Char('.')))
        value.remove(0, 1);
    return value;
}

// Expects a tag already passed through normalizedTag. The returned pointer leads into the shared
// index, so it stays valid and must not be deleted; null means an unknown tag or an unsupported
// class.
const QList<const TypeRow*>* rowsForTag(const QString& tagClass, const QString& tag)
{
    const Index& idx = index();
    if (tagClass == kUTTagClassFilenameExtension) {
        auto found = idx.byExtension.constFind(tag);
        return found == idx.byExtension.cend() ? nullptr : &found.value();
    }
    if (tagClass == kUTTagClassMIMEType) {
        auto found = idx.byMIME.constFind(tag);
        return found == idx.byMIME.cend() ? nullptr : &found.value();
    }
    return nullptr;
}

} // namespace

// Lists the declared types for a tag in table order, or a single dynamic one when none remains. An
// empty conformingTo means no filter; otherwise each candidate must conform to it, so the result
// can be empty even for a valid tag.
QStringList UTTypeCreateAllIdentifiersForTag(
    const QString& tagClass, const QString& tag, const QString& conformingTo)
{
    const QString value = normalizedTag(tagClass, tag);
    if (value.isEmpty() || (tagClass != kUTTagClassFilenameExtension && tagClass != kUTTagClassMIMEType))
        return {};
    QStringList identifiers;
    if (const auto* rows = rowsForTag(tagClass, value)) {
        for (const TypeRow* row : *rows) {
            const QString id = QString::fromLatin1(row->identifier);
            // The empty test has to come first, since UTTypeConformsTo answers false for an empty
            // target and would reject every row.
            if (conformingTo.isEmpty() || UTTypeConformsTo(id, conformingTo))
                identifiers << id;
        }
    }
    // Also reached when the filter removed every declared row. The dynamic type must pass the same
    // filter, and it counts as public.data: an unknown "xyz" gives "dyn.ext.xyz" when asked to
    // conform to public.data, but nothing for public.image.
    if (identifiers.isEmpty()) {
        const QString dynamic = dynamicIdentifier(tagClass, value);
        if (conformingTo.isEmpty() || UTTypeConformsTo(dynamic, conformingTo))
            identifiers << dynamic;
    }
    return identifiers;
}

// Takes the first entry of the full list, so the preferred type is the earliest row that also
// passes the filter. A null string means that no type fits.
QString UTTypeCreatePreferredIdentifierForTag(
    const QString& tagClass, const QString& tag, const QString& conformingTo)
{
    const QStringList all = UTTypeCreateAllIdentifiersForTag(tagClass, tag, conformingTo);
    return all.isEmpty() ? QString() : all.first();
}

// A dynamic identifier is decoded back into the one tag it was made from, and has no tags of the
// other class. Declared types answer from their row, preferred tag first; unknown identifiers and
// other classes give an empty list.
QStringList UTTypeCopyAllTagsWithClass(const QString& identifier, const QString& tagClass)
{
    // Lower-casing also changes the hex digits of percent escapes, such as "%C3" to "%c3", which
    // decode to the same byte.
    const QString id = identifier.toLower();
    if (id.startsWith(kDynamicExtensionPrefix))
        return tagClass == kUTTagClassFilenameExtension
            ? QStringList { QUrl::fromPercentEncoding(id.mid(kDynamicExtensionPrefix.size()).toLatin1()) }
            : QStringList();
    if (id.startsWith(kDynamicMIMEPrefix))
        return tagClass == kUTTagClassMIMEType
            ? QStringList { QUrl::fromPercentEncoding(id.mid(kDynamicMIMEPrefix.size()).toLatin1()) }
            : QStringList();
    // A missing key yields a null pointer, the default value for the map's pointer type.
    const TypeRow* row = index().byIdentifier.value(id);
    if (!row)
        return {};
    if (tagClass == kUTTagClassFilenameExtension)
        return words(row->extensions);
    if (tagClass == kUTTagClassMIMEType)
        return words(row->mimeTypes);
    return {};
}

// The first tag in the row is the preferred one, so public.jpeg gives "jpg" and not "jpeg". Null
// when the type has no tag of that class.
QString UTTypeCopyPreferredTagWithClass(const QString& identifier, const QString& tagClass)
{
    const QStringList tags = UTTypeCopyAllTagsWithClass(identifier, tagClass);
    return tags.isEmpty() ? QString() : tags.first();
}

// Collects the extensions of the type itself and of all its declared descendants, in table order.
// It tests every row by walking its ancestors, so the cost grows with the whole table; keep the
// result if it is needed often.
QStringList UTTypeCopyAllExtensionsConformingTo(const QString& identifier)
{
    // Dynamic types have no descendants in the table, so only the extension encoded in the
    // identifier can apply. One made from a MIME type gives an empty list.
    if (UTTypeIsDynamic(identifier))
        return UTTypeCopyAllTagsWithClass(identifier, kUTTagClassFilenameExtension);
    QStringList extensions;
    for (const TypeRow& row : kTypes) {
        if (!UTTypeConformsTo(QString::fromLatin1(row.identifier), identifier))
            continue;
        // Several rows can share an extension, as "raw" and "m4a" do, and each is listed once, at
        // its first position.
        for (const QString& extension : words(row.extensions))
            if (!extensions.contains(extension))
                extensions << extension;
    }
    return extensions;
}

bool UTTypeConformsTo(const QString& identifier, const QString& conformsToIdentifier)
{
    if (identifier.isEmpty() || conformsToIdentifier.isEmpty())
        return false;
    const QString target = conformsToIdentifier.toLower();
    QString start = identifier.toLower();
    // Must precede the dynamic replacement below, which discards the original identifier. It also
    // lets an identifier absent from the table conform to itself.
    if (start == target)
        return true;
    // Dynamic types are plain data.
    if (start.startsWith(QLatin1String("dyn.")))
        start = QStringLiteral("public.data");
    const Index& idx = index();
    // Depth-first walk with an explicit stack. A type may have several parents, so all branches
    // are tried; their order does not affect the answer.
    QStringList pending { start };
    QSet<QString> seen;
    while (!pending.isEmpty()) {
        const QString current = pending.takeLast();
        if (current == target)
            return true;
        // Keeps a shared ancestor from being expanded twice, and guarantees an end even if table
        // rows were to form a loop.
        if (seen.contains(current))
            continue;
        seen.insert(current);
        // An identifier without a row adds no parents, so its branch ends here.
        pending += idx.parents.value(current);
    }
    return false;
}

// Two empty identifiers are not equal: an absent type matches nothing, not even another absent
// one.
bool UTTypeEqual(const QString& a, const QString& b)
{
    return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
}

// Dynamic types share one generic description, while an undeclared identifier that is not dynamic
// gives a null string, so callers can tell the two apart.
QString UTTypeCopyDescription(const QString& identifier)
{
    if (UTTypeIsDynamic(identifier))
        return QStringLiteral("document");
    const TypeRow* row = index().byIdentifier.value(identifier.toLower());
    return row ? QString::fromUtf8(row->description) : QString();
}

// True only for table rows. A dynamic identifier is not declared, even though the other functions
// accept it.
bool UTTypeIsDeclared(const QString& identifier)
{
    return index().byIdentifier.contains(identifier.toLower());
}

// Looks only at the "dyn." prefix, which is wider than the two prefixes that tags are decoded
// from. An identifier such as "dyn.other" therefore counts as dynamic but has no tags.
bool UTTypeIsDynamic(const QString& identifier)
{
    return identifier.startsWith(QLatin1String("dyn."), Qt::CaseInsensitive);
}

// Determines the type from what is on disk: folders and volumes by their status, other files by
// extension alone, without reading their contents. A URL that is not a local file takes the same
// error path as a missing file and gives a null string.
QString typeIdentifierForURL(const QUrl& url, NSError* error)
{
    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    const QFileInfo info(path);
    // Through the file system's bytes: a name that is not UTF-8 has a type too.
    struct stat status { };
    // The empty-path test short-circuits, so stat runs only for local paths. stat follows symbolic
    // links, so a link is typed by its target's kind, and a broken link fails here.
    if (path.isEmpty() || ::stat(fileSystemRepresentation(path).constData(), &status) != 0) {
        setError(error,
            NSError(NSCocoaErrorDomain, NSFileReadNoSuchFileError,
                { { NSLocalizedDescriptionKey,
                      QStringLiteral(
                          "The file \u201c%1\u201d couldn\u2019t be opened because there is no such file.")
                          .arg(displayableFileName(info.fileName())) },
                    { NSURLErrorKey, url } }));
        return {};
    }
    // Directories are settled here whatever their name, so a folder called "a.png" is not taken
    // for an image.
    if (S_ISDIR(status.st_mode)) {
        // A mount point lies on another device than its parent folder.
        const QString clean = QDir::cleanPath(info.absoluteFilePath());
        struct stat self { };
        struct stat parent { };
        // The root is excluded because its parent is itself and the devices could never differ; it
        // answers as a folder. Appending "/.." lets the file system find the parent, so for a link
        // to a folder the target's real parent is compared, not the folder holding the link. If
        // either stat fails, the answer is a plain folder.
        if (clean != QLatin1String("/") && ::stat(fileSystemRepresentation(clean).constData(), &self) == 0
            && ::stat(fileSystemRepresentation(clean + QStringLiteral("/..")).constData(), &parent) == 0
            && self.st_dev != parent.st_dev)
            return kUTTypeVolume;
        return kUTTypeFolder;
    }
    // Only the part after the last dot counts: "a.tar.gz" gives "gz", which no row claims, so the
    // result is "dyn.ext.gz".
    const QString extension = info.suffix();
    if (extension.isEmpty())
        return kUTTypeData;
    return UTTypeCreatePreferredIdentifierForTag(kUTTagClassFilenameExtension, extension);
}
