#include "platform/appkit/DesktopEntry.h"

#include "platform/foundation/NSError.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSLog.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

namespace {

struct KeyFile {
    /// group → key → value, values with the general escapes resolved.
    QHash<QString, QHash<QString, QString>> groups;
};

/// The general escapes of string values: \s \n \t \r \\. Others stay as written (Exec's
/// quoting rules give meaning to some of them later).
QString unescapeValue(const QString& raw)
{
    QString out;
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw[i];
        if (c != QLatin1Char('\\') || i + 1 >= raw.size()) {
            out += c;
            continue;
        }
        const QChar next = raw[++i];
        switch (next.unicode()) {
        case 's':
            out += QLatin1Char(' ');
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        case '\\':
            out += QLatin1Char('\\');
            break;
        default:
            out += c;
            out += next;
        }
    }
    return out;
}

/// The key-file format: "[Group]" lines, "Key=Value" and "Key[locale]=Value" lines, "#"
/// comments. False for a line that is none of these or a key outside any group.
bool parseKeyFile(const QByteArray& data, KeyFile* file, QString* reason)
{
    QString group;
    int number = 0;
    for (const QByteArray& rawLine : data.split('\n')) {
        ++number;
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']'))) {
                *reason = QStringLiteral("line %1: unclosed group header").arg(number);
                return false;
            }
            group = line.mid(1, line.size() - 2);
            file->groups[group];
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0 || group.isEmpty()) {
            *reason = QStringLiteral("line %1: not a key").arg(number);
            return false;
        }
        const QString key = line.left(equals).trimmed();
        // The first of repeated keys counts.
        QHash<QString, QString>& entries = file->groups[group];
        if (!entries.contains(key))
            entries.insert(key, unescapeValue(line.mid(equals + 1).trimmed()));
    }
    return true;
}

QString localized(const QHash<QString, QString>& group, const QString& key)
{
    const QString locale = QLocale().name(); // "de_DE"
    const QString language = locale.section(QLatin1Char('_'), 0, 0);
    for (const QString& candidate : { key + QLatin1Char('[') + locale + QLatin1Char(']'),
             key + QLatin1Char('[') + language + QLatin1Char(']'), key }) {
        const auto found = group.constFind(candidate);
        if (found != group.constEnd() && !found.value().isEmpty())
            return found.value();
    }
    return {};
}

bool isTrue(const QString& value)
{
    return value == QLatin1String("true");
}

QStringList splitList(const QString& value)
{
    QStringList items;
    for (const QString& item : value.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString trimmed = item.trimmed();
        if (!trimmed.isEmpty())
            items << trimmed;
    }
    return items;
}

QStringList dataDirs()
{
    QStringList dirs;
    const QString value = qEnvironmentVariable("XDG_DATA_DIRS");
    for (const QString& dir : (value.isEmpty() ? QStringLiteral("/usr/local/share:/usr/share") : value)
                                  .split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(dir))
            dirs << QDir::cleanPath(dir);
    }
    return dirs;
}

void fail(NSError* error, int code, const QString& path, const QString& reason)
{
    NSLogf("Desktop entry %s: %s", qPrintable(path), qPrintable(reason));
    setError(error,
        NSError(NSCocoaErrorDomain, code,
            { { NSLocalizedDescriptionKey,
                  QStringLiteral("The application \u201c%1\u201d can\u2019t be opened: %2.")
                      .arg(QFileInfo(path).fileName(), reason) },
                { NSFilePathErrorKey, path } }));
}

/// Field codes that take the files: 'f', 'F', 'u', 'U', or 0 when there is none.
QChar fileCodeOf(const QStringList& arguments)
{
    for (const QString& argument : arguments) {
        for (qsizetype i = 0; i + 1 < argument.size(); ++i) {
            if (argument[i] != QLatin1Char('%'))
                continue;
            const QChar code = argument[i + 1];
            if (QStringLiteral("fFuU").contains(code))
                return code;
            ++i;
        }
    }
    return QChar();
}

bool checkFieldCodes(const QStringList& arguments, QString* reason)
{
    for (const QString& argument : arguments) {
        for (qsizetype i = 0; i < argument.size(); ++i) {
            if (argument[i] != QLatin1Char('%'))
                continue;
            if (i + 1 >= argument.size() || !QStringLiteral("fFuUickdDnNvm%").contains(argument[i + 1])) {
                *reason = QStringLiteral("Exec holds an unknown field code in \u201c%1\u201d").arg(argument);
                return false;
            }
            ++i;
        }
    }
    return true;
}

} // namespace

bool DesktopEntry::splitExec(const QString& exec, QStringList* arguments, QString* reason)
{
    arguments->clear();
    QString current;
    bool inArgument = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                quoted = false;
            } else if (c == QLatin1Char('\\')) {
                const QChar next = i + 1 < exec.size() ? exec[i + 1] : QChar();
                if (!QStringLiteral("\"`$\\").contains(next) || next.isNull()) {
                    *reason = QStringLiteral("Exec has a stray backslash inside quotes");
                    return false;
                }
                current += next;
                ++i;
            } else {
                current += c;
            }
            continue;
        }
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (inArgument)
                *arguments << current;
            current.clear();
            inArgument = false;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
            inArgument = true;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (quoted) {
        *reason = QStringLiteral("Exec has an unclosed quote");
        return false;
    }
    if (inArgument)
        *arguments << current;
    if (arguments->isEmpty()) {
        *reason = QStringLiteral("Exec is empty");
        return false;
    }
    return true;
}

std::optional<DesktopEntry> DesktopEntry::entryAtPath(const QString& path, NSError* error)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        fail(error, NSFileReadNoSuchFileError, path, QStringLiteral("there is no such entry"));
        return std::nullopt;
    }
    // Entries are small; a huge file is not one.
    const QByteArray data = file.read(1 << 20);
    KeyFile keys;
    QString reason;
    if (!parseKeyFile(data, &keys, &reason)) {
        fail(error, NSFileReadCorruptFileError, path, reason);
        return std::nullopt;
    }
    const auto group = keys.groups.constFind(QStringLiteral("Desktop Entry"));
    if (group == keys.groups.constEnd()) {
        fail(error, NSFileReadCorruptFileError, path, QStringLiteral("it has no [Desktop Entry] group"));
        return std::nullopt;
    }
    const QHash<QString, QString>& values = group.value();
    if (values.value(QStringLiteral("Type")) != QLatin1String("Application")) {
        fail(error, NSFileReadCorruptFileError, path, QStringLiteral("it is not an application"));
        return std::nullopt;
    }
    DesktopEntry entry;
    entry.m_path = QFileInfo(path).absoluteFilePath();
    entry.m_exec = values.value(QStringLiteral("Exec"));
    if (entry.m_exec.isEmpty()) {
        fail(error, NSFileReadCorruptFileError, path, QStringLiteral("it names no program (Exec)"));
        return std::nullopt;
    }
    if (!splitExec(entry.m_exec, &entry.m_arguments, &reason) || !checkFieldCodes(entry.m_arguments, &reason)) {
        fail(error, NSFileReadCorruptFileError, path, reason);
        return std::nullopt;
    }
    entry.m_id = QFileInfo(path).fileName();
    for (const QString& folder : applicationDirectories()) {
        if (entry.m_path.startsWith(folder + QLatin1Char('/'))) {
            entry.m_id = entry.m_path.mid(folder.size() + 1).replace(QLatin1Char('/'), QLatin1Char('-'));
            break;
        }
    }
    entry.m_name = localized(values, QStringLiteral("Name"));
    if (entry.m_name.isEmpty())
        entry.m_name = entry.m_id.chopped(entry.m_id.endsWith(QLatin1String(".desktop")) ? 8 : 0);
    entry.m_tryExec = values.value(QStringLiteral("TryExec"));
    entry.m_icon = values.value(QStringLiteral("Icon"));
    entry.m_workingDirectory = values.value(QStringLiteral("Path"));
    entry.m_mimeTypes = splitList(values.value(QStringLiteral("MimeType")));
    entry.m_categories = splitList(values.value(QStringLiteral("Categories")));
    entry.m_hidden = isTrue(values.value(QStringLiteral("Hidden")));
    entry.m_noDisplay = isTrue(values.value(QStringLiteral("NoDisplay")));
    return entry;
}

QStringList DesktopEntry::applicationDirectories()
{
    QStringList folders { xdgBaseDirectory("XDG_DATA_HOME", QStringLiteral(".local/share")) + QStringLiteral("/applications") };
    for (const QString& dir : dataDirs())
        folders << dir + QStringLiteral("/applications");
    folders.removeDuplicates();
    return folders;
}

QString DesktopEntry::pathForEntryId(const QString& id)
{
    if (!id.endsWith(QLatin1String(".desktop")) || id.contains(QLatin1Char('/')) || id.startsWith(QLatin1Char('.')))
        return {};
    for (const QString& folder : applicationDirectories()) {
        // "vendor-app.desktop" may lie at vendor/app.desktop: try each dash as a folder, but
        // never one that leads out of the applications folder ("..-x.desktop").
        auto inside = [&folder](const QString& relative) {
            const QString candidate = QDir::cleanPath(folder + QLatin1Char('/') + relative);
            return candidate.startsWith(folder + QLatin1Char('/')) && QFileInfo(candidate).isFile() ? candidate
                                                                                                   : QString();
        };
        QString relative = id;
        if (const QString plain = inside(relative); !plain.isEmpty())
            return plain;
        for (qsizetype dash = relative.indexOf(QLatin1Char('-')); dash > 0;
             dash = relative.indexOf(QLatin1Char('-'), dash + 1)) {
            relative[dash] = QLatin1Char('/');
            if (const QString candidate = inside(relative); !candidate.isEmpty())
                return candidate;
        }
    }
    return {};
}

QList<DesktopEntry> DesktopEntry::allEntries()
{
    QList<DesktopEntry> entries;
    QSet<QString> seen;
    for (const QString& folder : applicationDirectories()) {
        QStringList paths;
        QDirIterator it(folder, { QStringLiteral("*.desktop") }, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            paths << it.next();
        paths.sort();
        for (const QString& path : paths) {
            QString id = path.mid(folder.size() + 1);
            id.replace(QLatin1Char('/'), QLatin1Char('-'));
            if (seen.contains(id))
                continue;
            seen.insert(id);
            std::optional<DesktopEntry> entry = entryAtPath(path);
            if (entry && !entry->isHidden() && entry->isRunnable())
                entries << *entry;
        }
    }
    return entries;
}

bool DesktopEntry::isRunnable() const
{
    // In Exec a literal "%" is written "%%"; TryExec is a plain path.
    const QString program = m_tryExec.isEmpty() ? QString(m_arguments.value(0)).replace(QStringLiteral("%%"), QStringLiteral("%")) : m_tryExec;
    if (program.isEmpty())
        return false;
    if (QDir::isAbsolutePath(program))
        return QFileInfo(program).isExecutable() && QFileInfo(program).isFile();
    return !QStandardPaths::findExecutable(program).isEmpty();
}

QList<QStringList> DesktopEntry::commandLines(const QList<QUrl>& urls, NSError* error) const
{
    QString reason;
    if (m_arguments.isEmpty() || !checkFieldCodes(m_arguments, &reason)) {
        fail(error, NSFileReadCorruptFileError, m_path, reason.isEmpty() ? QStringLiteral("Exec is empty") : reason);
        return {};
    }
    const QChar code = fileCodeOf(m_arguments);
    const bool wantsPaths = code == QLatin1Char('f') || code == QLatin1Char('F');
    QStringList items;
    for (const QUrl& url : urls) {
        if (wantsPaths) {
            if (url.isLocalFile())
                items << url.toLocalFile();
            else
                NSLogf("Desktop entry %s takes files only: %s left out", qPrintable(m_path),
                    qPrintable(url.toDisplayString()));
        } else {
            items << url.toString(QUrl::FullyEncoded);
        }
    }
    // One run per item for a single-item code, one run with all for a list code (or none).
    QList<QStringList> runs;
    const bool single = code == QLatin1Char('f') || code == QLatin1Char('u');
    const QList<QStringList> batches = single
        ? [&items] {
              QList<QStringList> each;
              for (const QString& item : items)
                  each << QStringList { item };
              return each.isEmpty() ? QList<QStringList> { QStringList() } : each;
          }()
        : QList<QStringList> { items };
    for (const QStringList& batch : batches) {
        QStringList line;
        for (const QString& argument : m_arguments) {
            if (argument == QLatin1String("%F") || argument == QLatin1String("%U")) {
                line << batch;
                continue;
            }
            if (argument == QLatin1String("%i")) {
                if (!m_icon.isEmpty())
                    line << QStringLiteral("--icon") << m_icon;
                continue;
            }
            QString expanded;
            bool dropped = false;
            for (qsizetype i = 0; i < argument.size(); ++i) {
                if (argument[i] != QLatin1Char('%') || i + 1 >= argument.size()) {
                    expanded += argument[i];
                    continue;
                }
                switch (argument[++i].unicode()) {
                case '%':
                    expanded += QLatin1Char('%');
                    break;
                case 'f':
                case 'u':
                    if (batch.isEmpty())
                        dropped = true;
                    else
                        expanded += batch.first();
                    break;
                case 'F':
                case 'U':
                    // Inside a longer argument a list has no place; the first item stands.
                    if (!batch.isEmpty())
                        expanded += batch.first();
                    break;
                case 'c':
                    expanded += m_name;
                    break;
                case 'k':
                    expanded += m_path;
                    break;
                default: // %i inside text and the deprecated codes vanish
                    break;
                }
            }
            if (!dropped && !(expanded.isEmpty() && !argument.isEmpty() && argument.startsWith(QLatin1Char('%'))))
                line << expanded;
        }
        runs << line;
    }
    return runs;
}

bool DesktopEntry::launch(const QList<QUrl>& urls, NSError* error) const
{
    if (!isRunnable()) {
        fail(error, NSFileReadNoSuchFileError, m_path,
            QStringLiteral("its program \u201c%1\u201d is not installed").arg(m_arguments.value(0)));
        return false;
    }
    const QList<QStringList> lines = commandLines(urls, error);
    if (lines.isEmpty())
        return false;
    const QString folder = m_workingDirectory.isEmpty() || !QFileInfo(m_workingDirectory).isDir()
        ? QString()
        : m_workingDirectory;
    for (const QStringList& line : lines) {
        if (!QProcess::startDetached(line.first(), line.mid(1), folder)) {
            fail(error, NSFileReadUnknownError, m_path, QStringLiteral("its program could not be started"));
            return false;
        }
    }
    return true;
}
