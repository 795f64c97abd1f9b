/*
 * Gathers free helper functions for text, geometry descriptions, paths, file types, fractions,
 * system versions and graphics hardware. File type checks reduce a URL to its path with
 * stringFromURL, take the suffix and ask the uniform type functions, with declaredTypeForExtension
 * filtering out extensions that have no declared type. The fraction helpers share gcf, and the
 * version checks share runningVersion. The graphics card lookup reads Linux sysfs entries and
 * turns their ids into names through the PCI id database.
 */
#include "LumoraExtension/foundation/UtilitiesCommon.h"

#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSProcessInfo.h"
#include "platform/foundation/UniformTypeIdentifiers.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <cstdarg>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <cmath>
#include <cstdlib>

QString localizedStringInBundle(const NSBundle& bundle, const QString& key)
{
    // Passing a marker as the default value lets a missing entry be told apart from a translation
    // that happens to equal its key.
    static const QString missing = QStringLiteral("<!>");
    QString text = bundle.localizedStringForKey(key, missing);
    if (text == missing)
        text = bundle.localizedStringForKey(key, missing, QStringLiteral("Common"));
    return text == missing ? key : text;
}

QString localizedStringAndWarn(const QString& key, const void*)
{
    return localizedStringInBundle(NSBundle::mainBundle(), key);
}

QString localizedString(const QString& key)
{
    return localizedStringAndWarn(key, nullptr);
}

int currentLanguageCode()
{
    const QStringList preferred = NSBundle::mainBundle().preferredLocalizations();
    const QString first = preferred.value(0);
    static const QStringList codes{QStringLiteral("en"), QStringLiteral("fr"), QStringLiteral("de"),
                                   QStringLiteral("zh-HK"), QStringLiteral("zh-Hans")};
    // The position in the list is the returned code, so the order of the entries must not change.
    // The match is exact: "en-US" gives 5, as does an empty list of preferred languages.
    const qsizetype index = codes.indexOf(first);
    return index < 0 ? 5 : int(index);
}

CGSize sizeOfString(const QString& text, double pointSize)
{
    // Works on a copy of the application font, so the default stays unchanged. The point size must
    // be above zero for Qt to accept it.
    QFont font = QGuiApplication::font();
    font.setPointSizeF(pointSize);
    const QSizeF size = QFontMetricsF(font).size(Qt::TextSingleLine, text);
    return {size.width(), size.height()};
}

QString attributedStringTruncatedToWidth(const QString& text, const QFont& font, double width)
{
    const QFontMetricsF metrics(font);
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    const QString ellipsis = QStringLiteral("\u2026");
    // With a width of 100 and an ellipsis 12.7 wide, the limit is 88, and characters are dropped
    // until the text measures less than that. If nothing fits, the loop stops at the empty string
    // and the ellipsis stands alone.
    const double limit = width - std::trunc(metrics.horizontalAdvance(ellipsis));
    QString cut = text;
    while (!cut.isEmpty() && metrics.horizontalAdvance(cut) >= limit)
        cut.chop(1);
    return cut + ellipsis;
}

void DebugLog(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const QString text = NSStringWithFormatV(format, args);
    va_end(args);
    NSLog(text);
}

QString NSStringFromBOOL(bool flag)
{
    return flag ? QStringLiteral("YES") : QStringLiteral("NO");
}

QString NSStringFromCGAffineTransform(const CGAffineTransform& t)
{
    return QString::asprintf("a = %.3f, b = %.3f, c = %.3f, d = %.3f, tx = %.3f, ty = %.3f", t.a, t.b, t.c, t.d, t.tx, t.ty);
}

QString NSStringFromSize2(CGSize size)
{
    return QString::asprintf("(%.3f, %.3f)", size.width, size.height);
}

QString NSStringFromPoint2(CGPoint point)
{
    return QString::asprintf("(%.3f, %.3f)", point.x, point.y);
}

QString NSStringFromRect2(CGRect rect)
{
    return QString::asprintf("(%.3f, %.3f) x (%.3f, %.3f)", rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
}

NSError errorWithCode(long code)
{
    return NSError(kLumoraErrorDomain, code, {{NSLocalizedDescriptionKey, QString::number(code)}});
}

void dispatch_async_main_queue(dispatch_block_t block)
{
    dispatch_async(dispatch_get_main_queue(), std::move(block));
}

QString stringFromURL(const QUrl& url)
{
    if (url.isEmpty())
        return QString();
    // Other schemes give their path part, so the suffix checks below work on a web URL as well as
    // on a file.
    return url.isLocalFile() ? url.toLocalFile() : url.path();
}

QUrl urlFromString(const QString& path)
{
    if (path.isNull())
        return QUrl();
    return QUrl::fromLocalFile(path);
}

QString fileSystemSafeString(const QString& text)
{
    // Cutting comes before removal, so a 70-character name with two forbidden characters among its
    // first 63 ends up 61 long.
    QString safe = text.size() >= 64 ? text.left(63) : text;
    static const QString forbidden = QStringLiteral("#%*:<>\"?/\\|");
    safe.removeIf([](QChar c) { return forbidden.contains(c); });
    return safe;
}

QString uniqueNameUsingNumber(const QString& path)
{
    const QFileInfo info(path);
    const QDir folder = info.dir();
    // The folder is listed once, hidden and system entries included, and names are case-folded so
    // that "Photo.jpg" collides with "photo.jpg".
    QSet<QString> existing;
    for (const QString& entry : folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        existing.insert(entry.toCaseFolded());

    QString candidate = path;
    const QString base = info.completeBaseName();
    const QString extension = info.suffix();
    // If "Photo.jpg" and "photo-1.jpg" exist, a request for "Photo.jpg" tries "Photo-1.jpg" and
    // returns "Photo-2.jpg". Only the last suffix counts as the extension, so "a.tar.gz" becomes
    // "a.tar-1.gz". A free name leaves the loop at once with the path unchanged.
    for (long n = 1; existing.contains(QFileInfo(candidate).fileName().toCaseFolded()); ++n) {
        QString name = QStringLiteral("%1-%2").arg(base).arg(n);
        if (!extension.isEmpty())
            name += QLatin1Char('.') + extension;
        candidate = folder.filePath(name);
    }
    return candidate;
}

bool checkIfDirectory(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    if (!info.exists() || !info.isDir())
        return false;
    return !isPackagePath(path);
}

bool isPackagePath(const QString& path)
{
    // Folders that the platform shows as single documents.
    static const QSet<QString> packageExtensions{QStringLiteral("app"), QStringLiteral("bundle"),
                                                 QStringLiteral("framework"), QStringLiteral("plugin"),
                                                 QStringLiteral("photoslibrary"), QStringLiteral("lumoralibrary")};
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // In "/a/.app" the slash is at 2 and the dot at 3, so it is refused; in "/a/b.app" the dot is
    // at 4 and "app" is looked up. Without a slash the index is -1, which makes the same test work
    // for bare names.
    if (dot <= slash + 1) // no extension, or a hidden name's leading dot
        return false;
    return packageExtensions.contains(path.mid(dot + 1).toLower());
}

int cgImageOrientation(const QVariantMap& properties)
{
    const auto it = properties.constFind(QStringLiteral("Orientation"));
    if (it == properties.constEnd())
        return 1;
    bool ok = false;
    const int orientation = it.value().toInt(&ok);
    // A value that cannot be converted to an integer counts as absent; a convertible one is
    // returned as it stands.
    return ok ? orientation : 1;
}

QString utiForURL(const QUrl& url)
{
    const QString extension = QFileInfo(stringFromURL(url)).suffix();
    return UTTypeCreatePreferredIdentifierForTag(kUTTagClassFilenameExtension, extension);
}

namespace {
/// The declared type of an extension, or empty when the extension names none.
QString declaredTypeForExtension(const QString& extension)
{
    if (extension.isEmpty())
        return QString();
    const QString uti = UTTypeCreatePreferredIdentifierForTag(kUTTagClassFilenameExtension, extension);
    // An unknown extension can still yield a dynamic identifier, which is generated rather than
    // declared. Returning an empty string for it lets callers treat it as no type.
    return UTTypeIsDynamic(uti) ? QString() : uti;
}
} // namespace

bool isRAW(const QUrl& url)
{
    return extensionIsRAW(QFileInfo(stringFromURL(url)).suffix());
}

bool isImage(const QUrl& url)
{
    const QString uti = declaredTypeForExtension(QFileInfo(stringFromURL(url)).suffix());
    return !uti.isEmpty() && UTTypeConformsTo(uti, kUTTypeImage);
}

bool extensionIsRAW(const QString& extension)
{
    const QString uti = declaredTypeForExtension(extension);
    return !uti.isEmpty() && UTTypeConformsTo(uti, kUTTypeRawImage);
}

bool utiIsRAW(const QString& uti)
{
    return UTTypeConformsTo(uti, kUTTypeRawImage);
}

QString fileTypeStringForUTI(const QString& uti, const QString& extension, bool* isRAWOut)
{
    QString label;
    bool raw = false;
    // The extension is tried first and wins over the identifier, so a file with a camera extension
    // is labelled RAW even when its uti names something more general.
    if (extensionIsRAW(extension)) {
        label = QStringLiteral("RAW");
        raw = true;
    } else {
        raw = UTTypeConformsTo(uti, kUTTypeRawImage);
        // The first match wins, so the order matters: JPEG, PNG and the other image formats
        // conform to kUTTypeImage too and would all be labelled "Image" if that entry came before
        // them.
        const std::pair<QString, const char*> table[] = {
            {kUTTypeRawImage, "RAW"}, {kUTTypeJPEG, "JPEG"}, {kUTTypeTIFF, "TIFF"},   {kUTTypeGIF, "GIF"},
            {kUTTypePNG, "PNG"},      {kUTTypeHEIC, "HEIC"}, {kUTTypeLivePhoto, "Live"}, {kUTTypeImage, "Image"},
            {kUTTypeMovie, "Movie"},  {kUTTypeAudio, "Audio"}};
        label = QStringLiteral("????");
        for (const auto& [type, text] : table) {
            if (UTTypeConformsTo(uti, type)) {
                label = QString::fromLatin1(text);
                break;
            }
        }
    }
    if (isRAWOut)
        *isRAWOut = raw;
    // The label doubles as the localization key, so an untranslated label is shown as written.
    return localizedStringAndWarn(label, nullptr);
}

namespace {
NSOperatingSystemVersion runningVersion()
{
    return NSProcessInfo::processInfo().operatingSystemVersion();
}
} // namespace

bool highSierraOrEarlier()
{
    const auto v = runningVersion();
    // Version 10.13 satisfies both this check and highSierraOrLater, so the two are not opposites.
    return v.majorVersion == 10 && v.minorVersion < 14;
}

bool highSierraOrLater()
{
    const auto v = runningVersion();
    // The major version is tested by itself first because 11.0 has minor version 0 and would fail
    // the minor test.
    return v.majorVersion > 10 || (v.majorVersion == 10 && v.minorVersion > 12);
}

bool mojaveOrLater()
{
    const auto v = runningVersion();
    return v.majorVersion > 10 || (v.majorVersion == 10 && v.minorVersion > 13);
}

bool catalinaOrLater()
{
    const auto v = runningVersion();
    return v.majorVersion > 10 || (v.majorVersion == 10 && v.minorVersion > 14);
}

bool bigSurOrLater()
{
    return runningVersion().majorVersion >= 11;
}

// Euclid's algorithm on absolute values: 6000 and 4000 become 4000 and 2000, then 2000 and 0,
// giving 2000. If one argument is 0 the result is the other's magnitude.
long gcf(long a, long b)
{
    a = std::labs(a);
    b = std::labs(b);
    while (b != 0) {
        const long r = a % b;
        a = b;
        b = r;
    }
    return a;
}

CGSize reduceFraction(long a, long b)
{
    if (a == 0 || b == 0)
        return {0, 0};
    // For 6000 and 4000 the divisor is 2000, which gives 3 and 2 exactly, with no need for the
    // search below.
    const long divisor = gcf(a, b);
    if (divisor > 1)
        return {double(a / divisor), double(b / divisor)};
    // Coprime terms (6000:4001): the crop panel needs two small whole numbers in nearly the
    // image's proportion, so take the best rational approximation with terms up to 100.
    if (std::labs(a) <= 100 && std::labs(b) <= 100)
        return {double(a), double(b)};
    const double ratio = double(a) / double(b);
    // The original terms stay the answer when no candidate qualifies, as with 1000:3, where the
    // numerator exceeds 100 for any denominator.
    long bestNumerator = a, bestDenominator = b;
    double bestError = INFINITY;
    for (long denominator = 1; denominator <= 100; ++denominator) {
        // For 6000:4001 the ratio is about 1.4996. Denominator 1 gives 1:1, off by almost 0.5;
        // denominator 2 gives 3:2, off by about 0.0004, and nothing later within the bounds comes
        // closer.
        const long numerator = std::lround(ratio * double(denominator));
        if (numerator == 0 || std::labs(numerator) > 100)
            continue;
        const double error = std::fabs(double(numerator) / double(denominator) - ratio);
        // The small margin keeps rounding noise from replacing 3:2 with an equal ratio such as
        // 6:4, so the smallest terms survive.
        if (error < bestError - 1e-12) {
            bestError = error;
            bestNumerator = numerator;
            bestDenominator = denominator;
        }
    }
    return {double(bestNumerator), double(bestDenominator)};
}

CGSize fractionFromFloat(double x)
{
    const double whole = std::trunc(x);
    // Decimals after the fourth are dropped, not rounded. For 1.5 this is 5000, the divisor is
    // 5000, the denominator 2 and the reduced part 1, so the result is 3 over 2. A negative x
    // keeps its sign in both parts, so -1.5 gives -3 over 2.
    const long fractional = long((x - whole) * 10000.0);
    const long divisor = gcf(fractional, 10000);
    const double denominator = divisor == 0 ? 1.0 : 10000.0 / double(divisor);
    const double reduced = divisor == 0 ? 0.0 : double(fractional / divisor);
    return {whole * denominator + reduced, denominator};
}

namespace {

QString readTrimmed(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // Sysfs values end in a newline, which trimming removes so that they can be compared and
    // joined. A file that cannot be opened reads as empty, like a blank one.
    return QString::fromLatin1(file.readAll()).trimmed();
}

/// "Vendor Device" from the PCI id database when installed, else the hexadecimal ids.
QString pciDeviceName(const QString& vendor, const QString& device)
{
    for (const char* database : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"}) {
        QFile file(QString::fromLatin1(database));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QString vendorName;
        while (!file.atEnd()) {
            // Drops the line end that readLine keeps. Vendor lines start in the first column,
            // their devices are indented by one tab and subsystems by two.
            const QString line = QString::fromUtf8(file.readLine()).chopped(1);
            if (line.startsWith(QLatin1Char('#')) || line.isEmpty())
                continue;
            if (!line.startsWith(QLatin1Char('\t'))) {
                // Reaching the next vendor after a match means the device is not listed, so the
                // search ends here.
                if (!vendorName.isEmpty())
                    break;
                if (line.startsWith(vendor + QLatin1Char(' ')))
                    vendorName = line.mid(vendor.size()).trimmed();
            } else if (!vendorName.isEmpty() && !line.startsWith(QStringLiteral("\t\t"))
                       && line.mid(1).startsWith(device + QLatin1Char(' '))) {
                return vendorName + QLatin1Char(' ') + line.mid(1 + device.size()).trimmed();
            }
        }
        // A known vendor with an unlisted device gives the vendor's name and the raw device id.
        // The second database is consulted if the first is missing or lacks the vendor.
        if (!vendorName.isEmpty())
            return vendorName + QLatin1Char(' ') + device;
    }
    return vendor + QLatin1Char(':') + device;
}

} // namespace

QString graphicsCard()
{
    QStringList names;
    const QDir devices(QStringLiteral("/sys/bus/pci/devices"));
    // Sorting by name fixes the order of the devices, on which the choice of the first or last
    // card below depends.
    for (const QString& entry : devices.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString folder = devices.filePath(entry);
        // Display controllers have PCI class 0x03xxxx.
        if (!readTrimmed(folder + QStringLiteral("/class")).startsWith(QStringLiteral("0x03")))
            continue;
        // Sysfs writes ids as "0x8086", while the database lists them without the prefix.
        const QString vendor = readTrimmed(folder + QStringLiteral("/vendor")).mid(2);
        const QString device = readTrimmed(folder + QStringLiteral("/device")).mid(2);
        if (vendor.isEmpty() || device.isEmpty())
            continue;
        QString name = pciDeviceName(vendor, device);
        // Without a database entry the name is just "8086:" and the device id. The prefix lets the
        // selection below, which goes by the word "Intel", still recognise the card.
        if (vendor == QStringLiteral("8086") && !name.contains(QStringLiteral("Intel")))
            name.prepend(QStringLiteral("Intel "));
        names << name;
    }
    for (const QString& name : names) {
        if (!name.contains(QStringLiteral("Intel")))
            return name;
    }
    return names.isEmpty() ? QString() : names.last();
}
