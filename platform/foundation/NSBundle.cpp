/*
 * Finds resource files and translated strings under one resource folder, which may hold an
 * Info.plist and one .lproj folder per language. A string lookup matches the preferred languages
 * against the .lproj folders, then searches a .strings table that is parsed on first use and kept.
 * Each bundle caches what it has read in Private, under that bundle's mutex, and does not look at
 * the disk again for it. The language override is shared by the bundles and has its own mutex. A
 * fallback folder for the main bundle has to be set before mainBundle() is first called, because
 * the path is chosen once.
 */
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSBundleResources.h"

#include "platform/foundation/NSError.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <mutex>
#include "LumoraBuildPaths.h"

#ifndef LUMORA_RESOURCES_DIR
#define LUMORA_RESOURCES_DIR ""
#endif

namespace {

const QString kDefaultIdentifier = QStringLiteral("com.orvane.Lumora");
const QString kDevelopmentLocalization = QStringLiteral("en");
const QString kDefaultTable = QStringLiteral("Localizable");

// Guards languageOverride(). As a local static it is built on first use, so it also works during
// the start-up of other static objects.
std::mutex& languagesMutex()
{
    static std::mutex mutex;
    return mutex;
}

QStringList& languageOverride()
{
    static QStringList languages;
    return languages;
}

// Has no lock: it is written by NSBundleSetMainResourceFallback and read while mainBundle() is
// first built.
QString& resourceFallback()
{
    static QString folder;
    return folder;
}

// The first candidate that is an existing folder wins: the environment variable, the fallback set
// by the program, the build's folder, then the installed one beside the executable. If none
// exists, the build's path is returned all the same and lookups in it find nothing.
QString mainResourcePath()
{
    const QString fromEnvironment = qEnvironmentVariable("LUMORA_RESOURCES");
    if (!fromEnvironment.isEmpty() && QFileInfo(fromEnvironment).isDir())
        return QDir::cleanPath(fromEnvironment);
    if (!resourceFallback().isEmpty() && QFileInfo(resourceFallback()).isDir())
        return QDir::cleanPath(resourceFallback());
    const QString built = QString::fromUtf8(LUMORA_RESOURCES_DIR);
    if (!built.isEmpty() && QFileInfo(built).isDir())
        return QDir::cleanPath(built);
    // applicationDirPath() needs the application object. If mainBundle() is first called before
    // that exists, this candidate is passed over for the rest of the run.
    if (QCoreApplication::instance()) {
        const QString installed
            = QCoreApplication::applicationDirPath() + QStringLiteral("/../share/lumora/resources");
        if (QFileInfo(installed).isDir())
            return QDir::cleanPath(installed);
    }
    return built;
}

/// A relative resource name that stays inside the bundle.
bool isSafeRelative(const QString& path)
{
    // An empty path passes because a subdirectory is optional; pathForResource checks for an empty
    // name itself.
    if (path.isEmpty())
        return true;
    if (QDir::isAbsolutePath(path) || path.contains(QChar(0)))
        return false;
    // Whole parts are compared, so "a..b/c" passes while "a/../c" does not.
    const QStringList parts = path.split(QLatin1Char('/'));
    return !parts.contains(QStringLiteral(".."));
}

// "fr_FR.UTF-8" becomes "fr-FR". Case is left alone, since the matching below ignores it.
QString canonicalLanguage(QString language)
{
    language.replace(QLatin1Char('_'), QLatin1Char('-'));
    const qsizetype dot = language.indexOf(QLatin1Char('.')); // "fr_FR.UTF-8"
    if (dot >= 0)
        language.truncate(dot);
    return language;
}

// ---- string-table parser --------------------------------------------------------------

class StringsParser {
public:
    explicit StringsParser(QString text)
        : m_text(std::move(text))
    {
    }

    // Reads entries of the form key = value; or just key; until the text ends. The last entry
    // needs its semicolon too. A repeated key keeps its last value. On failure `table` still holds
    // the entries read so far, and the caller drops them; `why` must not be null, because fail()
    // writes to it.
    bool parse(QHash<QString, QString>* table, QString* why)
    {
        for (;;) {
            if (!skipSpace(why))
                return false;
            if (atEnd())
                return true;
            QString key;
            if (!readToken(&key, why))
                return false;
            if (!skipSpace(why))
                return false;
            // An entry without '=' stands for itself: "Open"; maps "Open" to "Open".
            QString value = key;
            if (peek() == QLatin1Char('=')) {
                ++m_pos;
                if (!skipSpace(why) || !readToken(&value, why))
                    return false;
                if (!skipSpace(why))
                    return false;
            }
            if (peek() != QLatin1Char(';'))
                return fail(why, QStringLiteral("expected ';'"));
            ++m_pos;
            table->insert(key, value);
        }
    }

private:
    bool atEnd() const { return m_pos >= m_text.size(); }
    // Gives a null character at the end, so the tests for '=' and ';' simply fail there without a
    // bounds check of their own.
    QChar peek() const { return atEnd() ? QChar() : m_text.at(m_pos); }

    // The line is counted from m_pos only when something fails, so callers should leave m_pos near
    // the trouble. An unterminated comment is reported where it starts, an unterminated string at
    // the end of the text.
    bool fail(QString* why, const QString& what) const
    {
        const int line = int(m_text.left(m_pos).count(QLatin1Char('\n'))) + 1;
        *why = QStringLiteral("%1 on line %2").arg(what).arg(line);
        return false;
    }

    // Skips any mix of white space and comments, and fails only on a block comment that is never
    // closed. A lone '/' is left in place, as it can begin an unquoted word.
    bool skipSpace(QString* why)
    {
        while (!atEnd()) {
            const QChar c = peek();
            if (c.isSpace()) {
                ++m_pos;
            } else if (c == QLatin1Char('/') && m_pos + 1 < m_text.size()
                && m_text.at(m_pos + 1) == QLatin1Char('/')) {
                const qsizetype end = m_text.indexOf(QLatin1Char('\n'), m_pos);
                m_pos = end < 0 ? m_text.size() : end + 1;
            } else if (c == QLatin1Char('/') && m_pos + 1 < m_text.size()
                && m_text.at(m_pos + 1) == QLatin1Char('*')) {
                // The search starts after the opening pair, so that its star cannot also serve as
                // the closing one. Block comments do not nest: the first closing pair ends them.
                const qsizetype end = m_text.indexOf(QStringLiteral("*/"), m_pos + 2);
                if (end < 0)
                    return fail(why, QStringLiteral("unterminated comment"));
                m_pos = end + 2;
            } else {
                break;
            }
        }
        return true;
    }

    // The slash belongs to a word, so a//b without quotes is one word; comments are recognised
    // only between tokens.
    static bool isWordChar(QChar c)
    {
        return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$') || c == QLatin1Char('+')
            || c == QLatin1Char('/') || c == QLatin1Char(':') || c == QLatin1Char('.')
            || c == QLatin1Char('-');
    }

    // Reads one quoted string or one unquoted word and leaves m_pos just after it. Either quote
    // may open a string and only the same one closes it, so 'say "hi"' needs no escapes. A quoted
    // string may be empty or run over several lines; an unquoted word needs at least one
    // character.
    bool readToken(QString* out, QString* why)
    {
        out->clear();
        if (atEnd())
            return fail(why, QStringLiteral("unexpected end"));
        const QChar open = peek();
        if (open != QLatin1Char('"') && open != QLatin1Char('\'')) {
            const qsizetype start = m_pos;
            while (!atEnd() && isWordChar(peek()))
                ++m_pos;
            if (m_pos == start)
                return fail(why, QStringLiteral("unexpected character '%1'").arg(open));
            *out = m_text.mid(start, m_pos - start);
            return true;
        }
        ++m_pos;
        while (!atEnd()) {
            const QChar c = m_text.at(m_pos++);
            if (c == open)
                return true;
            if (c != QLatin1Char('\\')) {
                out->append(c);
                continue;
            }
            // A backslash as the very last character leaves the loop and is reported as an
            // unterminated string.
            if (atEnd())
                break;
            const QChar e = m_text.at(m_pos++);
            switch (e.unicode()) {
            case 'n':
                out->append(QLatin1Char('\n'));
                break;
            case 't':
                out->append(QLatin1Char('\t'));
                break;
            case 'r':
                out->append(QLatin1Char('\r'));
                break;
            case 'a':
                out->append(QChar(7));
                break;
            case 'b':
                out->append(QChar(8));
                break;
            case 'f':
                out->append(QChar(12));
                break;
            case 'v':
                out->append(QChar(11));
                break;
            case 'U':
            case 'u': {
                // Exactly four characters are taken and give one UTF-16 unit, so a character past
                // U+FFFF is written as two escapes, its surrogate pair. The length test comes
                // first because mid() would quietly return fewer.
                bool ok = m_pos + 4 <= m_text.size();
                const ushort code = ok ? m_text.mid(m_pos, 4).toUShort(&ok, 16) : 0;
                if (!ok)
                    return fail(why, QStringLiteral("bad \\U escape"));
                m_pos += 4;
                out->append(QChar(code));
                break;
            }
            default:
                // Up to three octal digits: for 101 the code goes 1, 1 * 8 + 0 = 8, 8 * 8 + 1 =
                // 65, which is 'A'. The number is used as the character's Unicode value.
                if (e >= QLatin1Char('0') && e <= QLatin1Char('7')) {
                    int code = e.unicode() - '0';
                    for (int i = 0;
                         i < 2 && !atEnd() && peek() >= QLatin1Char('0') && peek() <= QLatin1Char('7'); ++i)
                        code = code * 8 + (m_text.at(m_pos++).unicode() - '0');
                    out->append(QChar(code));
                } else {
                    out->append(e); // \" \\ \' and any other character stand for themselves
                }
            }
        }
        return fail(why, QStringLiteral("unterminated string"));
    }

    QString m_text;
    qsizetype m_pos = 0;
};

// Only a byte order mark selects UTF-16; everything else is read as UTF-8, with its own mark
// removed so that it does not become part of the first key.
QString decodeText(const QByteArray& data)
{
    if (data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF")) {
        const bool little = data.startsWith("\xFF\xFE");
        QString text;
        text.reserve(data.size() / 2);
        // Starts after the two-byte mark. After FF FE the bytes 41 00 give 0x0041, 'A'. An odd
        // byte left at the end is dropped.
        for (qsizetype i = 2; i + 1 < data.size(); i += 2) {
            // Plain char may be signed; without the cast 0xE9 would be widened with its sign and
            // spoil the other half of the unit.
            const uchar a = uchar(data[i]);
            const uchar b = uchar(data[i + 1]);
            text.append(QChar(little ? ushort(a | (b << 8)) : ushort((a << 8) | b)));
        }
        return text;
    }
    if (data.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(data.mid(3));
    return QString::fromUtf8(data);
}

} // namespace

// Accepts a property list or the key = value text form, told apart by the first bytes. On failure
// the result is empty and `error` is set; an empty table without an error is a valid one.
QHash<QString, QString> stringsTableFromData(const QByteArray& data, NSError* error)
{
    QHash<QString, QString> table;
    // Trimmed so that white space before the XML header does not hide it; the parser still gets
    // the whole data.
    const QByteArray head = data.left(64).trimmed();
    if (head.startsWith("bplist") || head.startsWith("<?xml") || head.startsWith("<plist")) {
        NSError plistError;
        const QVariant plist = propertyListFromData(data, &plistError);
        if (plist.typeId() != QMetaType::QVariantMap) {
            // The parser's own error is passed on if it gave one; otherwise the list was readable
            // but its top level is something other than a dictionary.
            setError(error,
                plistError ? plistError
                           : NSError(NSCocoaErrorDomain, NSPropertyListReadCorruptError,
                               { { NSLocalizedDescriptionKey,
                                   QStringLiteral("The string table is not a dictionary.") } }));
            return {};
        }
        const QVariantMap map = plist.toMap();
        // Entries whose value is not a string are left out without an error.
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            if (it.value().typeId() == QMetaType::QString)
                table.insert(it.key(), it.value().toString());
        return table;
    }
    QString why;
    StringsParser parser(decodeText(data));
    if (!parser.parse(&table, &why)) {
        setError(error,
            NSError(NSCocoaErrorDomain, NSPropertyListReadCorruptError,
                { { NSLocalizedDescriptionKey,
                    QStringLiteral("The string table is malformed: %1").arg(why) } }));
        return {};
    }
    return table;
}

struct NSBundle::Private {
    QString resourcePath;
    // Guards the members below. resourcePath is set only in the constructor, so it is read without
    // the lock. The mutex is not recursive: a method holding it must not call another that takes
    // it.
    mutable std::mutex mutex;
    QString identifier; // empty: from Info.plist or the default
    mutable bool infoLoaded = false;
    mutable QVariantMap info;
    // A null pointer records a table that could not be opened, which is different from an empty
    // table.
    mutable QHash<QString, std::shared_ptr<const QHash<QString, QString>>> tables; // "<loc>/<table>"
    mutable bool localizationsLoaded = false;
    mutable QStringList localizations; // resources do not change while the program runs

    // The caller must hold the mutex. The result refers to the cached map, so callers take their
    // copy before they unlock.
    const QVariantMap& infoLocked() const
    {
        if (!infoLoaded) {
            // Set before the attempt, so a missing or unreadable file is not tried again and is
            // logged at most once.
            infoLoaded = true;
            const QString path = resourcePath + QStringLiteral("/Info.plist");
            if (QFileInfo::exists(path)) {
                NSError error;
                info = propertyListFromFile(path, &error).toMap();
                if (error)
                    NSLog(QStringLiteral("Info.plist of %1 unreadable: %2")
                              .arg(resourcePath, error.localizedDescription()));
            }
        }
        return info;
    }

    // Takes the mutex itself and keeps it while reading, so two threads asking for the same table
    // do not both parse it. The shared pointer lets the caller search after the lock is released.
    // An empty localization means the table directly in the resource folder.
    std::shared_ptr<const QHash<QString, QString>> table(
        const QString& localization, const QString& name) const
    {
        const QString cacheKey = localization + QLatin1Char('/') + name;
        std::lock_guard lock(mutex);
        auto found = tables.constFind(cacheKey);
        if (found != tables.cend())
            return found.value();
        const QString folder = localization.isEmpty()
            ? resourcePath
            : resourcePath + QLatin1Char('/') + localization + QStringLiteral(".lproj");
        const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".strings");
        std::shared_ptr<const QHash<QString, QString>> result;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            NSError error;
            auto parsed
                = std::make_shared<QHash<QString, QString>>(stringsTableFromData(file.readAll(), &error));
            // A malformed file is logged and then kept as an empty table, so lookups go on to the
            // next place.
            if (error)
                NSLog(
                    QStringLiteral("string table %1 unreadable: %2").arg(path, error.localizedDescription()));
            result = parsed;
        }
        // Stored even when null, which saves opening a missing file again on each lookup.
        tables.insert(cacheKey, result);
        return result;
    }
};

NSBundle::NSBundle(QString resourcePath, QString bundleIdentifier)
    : d(std::make_unique<Private>())
{
    d->resourcePath = QDir::cleanPath(resourcePath);
    d->identifier = std::move(bundleIdentifier);
}

NSBundle::~NSBundle() = default;

void NSBundleSetMainResourceFallback(const QString& folder)
{
    resourceFallback() = folder;
}

// The static is built on the first call, and with it the resource path is settled; later changes
// to the environment or the fallback have no effect.
NSBundle& NSBundle::mainBundle()
{
    static NSBundle bundle(mainResourcePath());
    return bundle;
}

// Null for an empty path or one that is not a folder. Each call makes a new bundle with caches of
// its own.
std::shared_ptr<NSBundle> NSBundle::bundleWithPath(const QString& path)
{
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return nullptr;
    return std::make_shared<NSBundle>(path);
}

// An identifier that was set wins, then the one in Info.plist, then the default, which a bundle
// opened by path also gets when it names none.
QString NSBundle::bundleIdentifier() const
{
    std::lock_guard lock(d->mutex);
    if (!d->identifier.isEmpty())
        return d->identifier;
    const QString fromInfo = d->infoLocked().value(QStringLiteral("CFBundleIdentifier")).toString();
    return fromInfo.isEmpty() ? kDefaultIdentifier : fromInfo;
}

// Setting an empty identifier brings back the one from Info.plist or the default.
void NSBundle::setBundleIdentifier(const QString& identifier)
{
    std::lock_guard lock(d->mutex);
    d->identifier = identifier;
}

QString NSBundle::bundlePath() const
{
    return d->resourcePath;
}

QString NSBundle::resourcePath() const
{
    return d->resourcePath;
}

QUrl NSBundle::resourceURL() const
{
    return QUrl::fromLocalFile(d->resourcePath);
}

// Tries the plain location first, then the .lproj folder of each preferred localization in order,
// so an unlocalized file hides a localized one. For "logo", "png" and "icons" that is
// icons/logo.png, then fr.lproj/icons/logo.png. The result is empty when nothing exists or a part
// of the name is refused.
QString NSBundle::pathForResource(
    const QString& name, const QString& extension, const QString& subdirectory) const
{
    if (name.isEmpty() || !isSafeRelative(name) || !isSafeRelative(subdirectory)
        || extension.contains(QLatin1Char('/')))
        return {};
    QString file = name;
    // The extension may come with or without its dot: ".png" and "png" give the same name.
    if (!extension.isEmpty())
        file += (extension.startsWith(QLatin1Char('.')) ? QString() : QStringLiteral(".")) + extension;
    const QString relative = subdirectory.isEmpty() ? file : subdirectory + QLatin1Char('/') + file;
    const QString plain = d->resourcePath + QLatin1Char('/') + relative;
    if (QFileInfo::exists(plain))
        return QDir::cleanPath(plain);
    for (const QString& localization : preferredLocalizations()) {
        const QString localized
            = d->resourcePath + QLatin1Char('/') + localization + QStringLiteral(".lproj/") + relative;
        if (QFileInfo::exists(localized))
            return QDir::cleanPath(localized);
    }
    return {};
}

QUrl NSBundle::URLForResource(
    const QString& name, const QString& extension, const QString& subdirectory) const
{
    const QString path = pathForResource(name, extension, subdirectory);
    // An unfound resource must give an invalid URL, so the empty path is not passed to
    // fromLocalFile().
    return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
}

// Lists files of this one folder, sorted by name; it does not go into subfolders or look in the
// .lproj folders.
QStringList NSBundle::pathsForResourcesOfType(const QString& extension, const QString& subdirectory) const
{
    if (!isSafeRelative(subdirectory))
        return {};
    const QDir folder(
        subdirectory.isEmpty() ? d->resourcePath : d->resourcePath + QLatin1Char('/') + subdirectory);
    const QString suffix = extension.startsWith(QLatin1Char('.')) ? extension.mid(1) : extension;
    // An empty filter list makes entryList() return files of every kind.
    const QStringList filters
        = suffix.isEmpty() ? QStringList() : QStringList { QStringLiteral("*.") + suffix };
    QStringList paths;
    for (const QString& entry : folder.entryList(filters, QDir::Files, QDir::Name))
        paths << folder.filePath(entry);
    return paths;
}

// Looks in the best localization and then in the unlocalized table, not in the second or third
// preferred language. If neither has the key, the result is `value`, or the key itself when
// `value` is empty. No lock is held here, since the calls below take the mutex themselves.
QString NSBundle::localizedStringForKey(const QString& key, const QString& value, const QString& table) const
{
    // Null is turned into an empty string that is not null.
    if (key.isEmpty())
        return value.isNull() ? QStringLiteral("") : value;
    const QString name = table.isEmpty() ? kDefaultTable : table;
    if (isSafeRelative(name)) {
        const QStringList localizations = preferredLocalizations();
        QStringList search;
        if (!localizations.isEmpty())
            search << localizations.first();
        search << QString(); // the unlocalized table
        for (const QString& localization : search) {
            const auto strings = d->table(localization, name);
            if (!strings)
                continue;
            const auto found = strings->constFind(key);
            if (found != strings->cend())
                return found.value();
        }
    }
    return value.isEmpty() ? key : value;
}

QStringList NSBundle::localizations() const
{
    std::lock_guard lock(d->mutex);
    if (!d->localizationsLoaded) {
        d->localizationsLoaded = true;
        const QDir folder(d->resourcePath);
        // Removes the six characters of ".lproj": "fr.lproj" gives "fr". The order by name decides
        // which localization preferredLocalizations() falls back to.
        for (const QString& entry : folder.entryList({ QStringLiteral("*.lproj") }, QDir::Dirs, QDir::Name))
            d->localizations << entry.chopped(6);
    }
    return d->localizations;
}

QString NSBundle::developmentLocalization() const
{
    return kDevelopmentLocalization;
}

// Worked out anew on each call, so a change of the preferred languages takes effect at once. The
// result is never empty.
QStringList NSBundle::preferredLocalizations() const
{
    QStringList available = localizations();
    QStringList chosen = preferredLocalizationsFromArray(available, preferredLanguages());
    if (!chosen.isEmpty())
        return chosen;
    // With no match the development language is used if it is there or if there are no
    // localizations at all. Otherwise the first by name is taken: "de" when only "de" and "fr"
    // exist.
    if (available.isEmpty() || available.contains(kDevelopmentLocalization))
        return { kDevelopmentLocalization };
    return { available.first() };
}

QVariantMap NSBundle::infoDictionary() const
{
    std::lock_guard lock(d->mutex);
    // The copy for the caller is made before the guard unlocks.
    return d->infoLocked();
}

QVariant NSBundle::objectForInfoDictionaryKey(const QString& key) const
{
    std::lock_guard lock(d->mutex);
    return d->infoLocked().value(key);
}

// A list that was set is returned just as it was given; the system's languages are put in
// canonical form. The inner block ends the lock before the system is asked.
QStringList NSBundle::preferredLanguages()
{
    {
        std::lock_guard lock(languagesMutex());
        if (!languageOverride().isEmpty())
            return languageOverride();
    }
    QStringList languages;
    for (const QString& language : QLocale::system().uiLanguages()) {
        const QString canonical = canonicalLanguage(language);
        // Different system spellings can become the same name, so duplicates are checked after the
        // conversion. "C" names no language.
        if (!canonical.isEmpty() && canonical != QLatin1String("C") && !languages.contains(canonical))
            languages << canonical;
    }
    return languages;
}

// An empty list removes the override and brings back the system's languages.
void NSBundle::setPreferredLanguages(const QStringList& languages)
{
    std::lock_guard lock(languagesMutex());
    languageOverride() = languages;
}

// Takes each preferred language in turn and adds at most one match: the exact name, then the bare
// language, then the first available variant of it. With "en" and "pt-BR" available, "pt_PT" and
// "en_US" give "pt-BR", "en". Names in the result are spelled as in `available`, because they
// become folder names.
QStringList NSBundle::preferredLocalizationsFromArray(
    const QStringList& available, const QStringList& preferred)
{
    auto find = [&](const QString& wanted) -> QString {
        for (const QString& candidate : available)
            if (candidate.compare(wanted, Qt::CaseInsensitive) == 0)
                return candidate;
        return {};
    };
    QStringList result;
    auto add = [&](const QString& match) {
        if (!match.isEmpty() && !result.contains(match))
            result << match;
        // True also when the match was already in the list, so that a language that has been
        // served does not go on to a looser match.
        return !match.isEmpty();
    };
    for (const QString& raw : preferred) {
        const QString language = canonicalLanguage(raw);
        if (add(find(language)))
            continue;
        const QStringList parts = language.split(QLatin1Char('-'));
        const QString base = parts.first().toLower();
        // Chinese is chosen by script before the bare language is tried: "zh-Hant-TW" asks for
        // "zh-HK" and "zh-CN" for "zh-Hans". If that folder is not available, the general steps
        // below still apply.
        if (base == QLatin1String("zh")) {
            const QString rest = parts.mid(1).join(QLatin1Char('-')).toLower();
            const bool traditional = rest.contains(QLatin1String("hant"))
                || rest.contains(QLatin1String("tw")) || rest.contains(QLatin1String("hk"))
                || rest.contains(QLatin1String("mo"));
            if (add(find(traditional ? QStringLiteral("zh-HK") : QStringLiteral("zh-Hans"))))
                continue;
        }
        if (add(find(base)))
            continue;
        // Only the part before the first hyphen is compared, and the search stops at the first
        // hit, so the order of `available` decides between variants.
        for (const QString& candidate : available) {
            if (candidate.section(QLatin1Char('-'), 0, 0).compare(base, Qt::CaseInsensitive) == 0) {
                add(candidate);
                break;
            }
        }
    }
    return result;
}
