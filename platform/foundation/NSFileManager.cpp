/*
 * Decides where the program's folders live and moves files between places. Public lookups go
 * through pathFor, which picks a folder under LUMORA_HOME when that variable is set and otherwise
 * under the XDG or Qt location. Asking for application support also triggers a one-time move of
 * files from the older layout. The tilde functions at the end translate between these real paths
 * and the "~/Library/..." style of path.
 */
#include "platform/foundation/NSFileManager.h"

#include "platform/foundation/NSError.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/PropertyList.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QStandardPaths>
#include <QUuid>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Read again on each call, so a changed variable takes effect at once. Cleaning drops a trailing
// slash, which the prefix test in isUnder relies on. An empty answer means no override.
QString lumoraHome()
{
    const QString home = qEnvironmentVariable("LUMORA_HOME");
    return home.isEmpty() ? QString() : QDir::cleanPath(home);
}

QString dataFolder()
{
    return xdgBaseDirectory("XDG_DATA_HOME", QStringLiteral(".local/share")) + QStringLiteral("/Lumora");
}

// The path comes back whether or not the folder could be made; a caller that must know tests
// again, as URLForDirectory does.
QString ensured(const QString& path)
{
    QDir().mkpath(path);
    return path;
}

/// True for a dangling link too: a name that is there, whatever it points at.
bool entryExists(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

const QString kWatermarkSettingsName = QStringLiteral("watermarkData.dat");

/// The watermark picture the settings file names, read from the keyed archive without
/// decoding it (this library does not know the model class): $top.root.imageLeafFileName.
/// Empty unless it is a plain file name that cannot be one of the folder's own sub-folders.
QString watermarkPictureName(const QString& settingsPath)
{
    // A file over 1 MiB (1 << 20 bytes) is not parsed and counts as naming no picture.
    if (QFileInfo(settingsPath).size() > (1 << 20))
        return {};
    const QVariantMap archive = propertyListFromFile(settingsPath).toMap();
    const QVariantList objects = archive.value(QStringLiteral("$objects")).toList();
    // Keyed archives store references as indexes into $objects. If root is UID 1, objects[1] is
    // the dictionary, and its imageLeafFileName of UID 2 leads to the string in objects[2]. A
    // non-reference or an index past the end gives an invalid variant, which turns into an empty
    // map or fails the string test below, so a damaged archive simply yields no name.
    auto object = [&objects](const QVariant& reference) -> QVariant {
        if (reference.metaType() != QMetaType::fromType<PropertyListUID>())
            return {};
        const quint64 index = reference.value<PropertyListUID>().value;
        return index < quint64(objects.size()) ? objects.at(qsizetype(index)) : QVariant();
    };
    const QVariantMap root = object(archive.value(QStringLiteral("$top")).toMap().value(QStringLiteral("root"))).toMap();
    const QVariant name = object(root.value(QStringLiteral("imageLeafFileName")));
    if (name.metaType() != QMetaType::fromType<QString>())
        return {};
    const QString leaf = name.toString();
    // The result is used as a name to move out of the old folder. Without this list an archive
    // naming "Documents" would carry the whole documents folder along.
    static const QStringList reserved = { QStringLiteral("."), QStringLiteral(".."), QStringLiteral("Documents"),
        QStringLiteral("Group"), QStringLiteral("Application Support"), QStringLiteral("Library"),
        kWatermarkSettingsName };
    if (leaf.isEmpty() || leaf.contains(QLatin1Char('/')) || leaf.contains(QChar(0)) || reserved.contains(leaf))
        return {};
    return leaf;
}

/// Earlier builds kept application support in the data folder itself, the parent of
/// Documents and Group. Moves the program's own files from there into the new folder once
/// per process and data folder; a name the new folder already holds is left where it is, and
/// a move that fails leaves the old file in place with a log line, to be tried next time.
/// The picture moves before the settings that name it, so settings never point at a picture
/// that stayed behind.
void moveFilesFromOldApplicationSupport(const QString& oldFolder, const QString& newFolder)
{
    static QMutex mutex;
    static QSet<QString> done;
    // Held through the whole move, so a second thread asking for the folder waits until the files
    // have arrived instead of looking into a half-filled one.
    const QMutexLocker lock(&mutex);
    if (done.contains(oldFolder))
        return;
    // Marked before the attempt, so a failure is not repeated within this process. The key is the
    // folder because the environment can point to a different data folder later.
    done.insert(oldFolder);

    const QDir old(oldFolder);
    const QString settings = old.filePath(kWatermarkSettingsName);
    // The picture's name has to be read now, while the settings file is still in the old folder.
    const QString picture = QFileInfo::exists(settings) ? watermarkPictureName(settings) : QString();
    QStringList names;
    if (!picture.isEmpty())
        names << picture;
    names << QStringLiteral("Custom LUTs") << kWatermarkSettingsName;

    QStringList present;
    for (const QString& name : names) {
        if (entryExists(old.filePath(name)))
            present << name;
    }
    // Returning before mkpath keeps a plain lookup from creating the new folder when there is
    // nothing to move.
    if (present.isEmpty())
        return;
    if (!QDir().mkpath(newFolder)) {
        NSLogf("Application Support: could not create %s; files stay in %s", qPrintable(newFolder),
            qPrintable(oldFolder));
        return;
    }
    bool pictureStayed = false;
    for (const QString& name : present) {
        const QString from = old.filePath(name);
        const QString to = QDir(newFolder).filePath(name);
        // The settings are last in the list, so by now the fate of the picture is known.
        if (name == kWatermarkSettingsName && pictureStayed) {
            NSLogf("Application Support: %s stays in %s with its picture", qPrintable(name), qPrintable(oldFolder));
            continue;
        }
        // Tested separately from the rename so that the log can tell a name conflict from other
        // failures. A dangling link in the new folder also counts as taken.
        const bool taken = entryExists(to);
        if (taken || !QDir().rename(from, to)) {
            NSLogf("Application Support: could not move %s to %s%s", qPrintable(from), qPrintable(to),
                taken ? " (the name is taken)" : "");
            pictureStayed = pictureStayed || name == picture;
        }
    }
}

// The move from the old layout runs even for lookups that do not ask for creation, but not under
// LUMORA_HOME, which has its own layout.
QString applicationSupportPath()
{
    const QString home = lumoraHome();
    if (!home.isEmpty())
        return home + QStringLiteral("/Application Support");
    const QString path = dataFolder() + QStringLiteral("/Application Support");
    moveFilesFromOldApplicationSupport(dataFolder(), path);
    return path;
}

QString cachesPath()
{
    const QString home = lumoraHome();
    return home.isEmpty() ? xdgBaseDirectory("XDG_CACHE_HOME", QStringLiteral(".cache")) + QStringLiteral("/Lumora")
                          : home + QStringLiteral("/Caches");
}

QString preferencesPath()
{
    const QString home = lumoraHome();
    return home.isEmpty() ? xdgBaseDirectory("XDG_CONFIG_HOME", QStringLiteral(".config")) + QStringLiteral("/Lumora")
                          : home + QStringLiteral("/Preferences");
}

QString documentsPath()
{
    const QString home = lumoraHome();
    return home.isEmpty() ? dataFolder() + QStringLiteral("/Documents") : home + QStringLiteral("/Documents");
}

QString groupPath()
{
    const QString home = lumoraHome();
    return home.isEmpty() ? dataFolder() + QStringLiteral("/Group") : home + QStringLiteral("/Group");
}

// Only the folder under LUMORA_HOME is created here. The user's own pictures folder is answered as
// Qt reports it, with ~/Pictures as the fallback.
QString picturesPath(bool create)
{
    const QString home = lumoraHome();
    if (!home.isEmpty())
        return create ? ensured(home + QStringLiteral("/Pictures")) : home + QStringLiteral("/Pictures");
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return pictures.isEmpty() ? QDir::homePath() + QStringLiteral("/Pictures") : pictures;
}

/// A folder only this user can enter: created 0700, refused when someone else owns it
/// (a shared temporary folder is open to anyone for planting names in advance).
bool makePrivateFolder(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    // An existing name is accepted for now; the checks below decide whether it can be used.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info { };
    // lstat does not follow links, so a symbolic link under this name fails the directory test
    // even if it points to a folder of this user.
    if (::lstat(native.constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid();
}

QString temporaryPath()
{
    const QString home = lumoraHome();
    if (!home.isEmpty())
        return ensured(home + QStringLiteral("/tmp"));
    // The user id keeps accounts apart in the shared folder: user 1000 gets /tmp/Lumora-1000 where
    // the temporary folder is /tmp.
    const QString shared = QDir::tempPath() + QStringLiteral("/Lumora-%1").arg(::getuid());
    if (makePrivateFolder(shared))
        return shared;
    // Someone else holds the name: Qt's runtime folder is private to the user.
    return ensured(
        QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QStringLiteral("/Lumora"));
}

QString pathFor(NSSearchPathDirectory directory, bool create)
{
    auto maybeEnsured = [create](const QString& path) { return create ? ensured(path) : path; };
    switch (directory) {
    case NSApplicationSupportDirectory:
        return maybeEnsured(applicationSupportPath());
    case NSCachesDirectory:
        return maybeEnsured(cachesPath());
    case NSDocumentDirectory:
        return maybeEnsured(documentsPath());
    case NSPicturesDirectory:
        return picturesPath(create);
    case NSLibraryDirectory:
        return maybeEnsured(NSHomeDirectory() + QStringLiteral("/Library"));
    case LumoraPreferencesDirectory:
        return maybeEnsured(preferencesPath());
    // NSItemReplacementDirectory ends here too, so URLForDirectory has to handle it before calling
    // pathFor.
    default:
        return {};
    }
}

bool isUnder(const QString& path, const QString& folder)
{
    // The added slash stops a sibling from matching: /data/Lumora2 is not under /data/Lumora.
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

} // namespace

NSFileManager& NSFileManager::defaultManager()
{
    static NSFileManager manager;
    return manager;
}

QList<QUrl> NSFileManager::URLsForDirectory(
    NSSearchPathDirectory directory, NSSearchPathDomainMask domain) const
{
    // Only the user domain has folders here; a mask without that bit gets an empty list.
    if (!(domain & NSUserDomainMask))
        return {};
    const QString path = pathFor(directory, true);
    if (path.isEmpty())
        return {};
    return { QUrl::fromLocalFile(path) };
}

QUrl NSFileManager::URLForDirectory(NSSearchPathDirectory directory, NSSearchPathDomainMask domain,
    const QUrl& appropriateFor, bool create, NSError* error) const
{
    Q_UNUSED(appropriateFor);
    QString path;
    // Each call makes a fresh folder with a random name, whatever the domain and the create
    // argument say, so two replacements never share one.
    if (directory == NSItemReplacementDirectory) {
        path = temporaryPath() + QStringLiteral("/Replacement-")
            + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        create = true;
    } else if (domain & NSUserDomainMask) {
        path = pathFor(directory, create);
    }
    // pathFor ignores mkpath failures, so creation is tried again here to learn the outcome;
    // mkpath succeeds on a folder that already exists. An unsupported directory or domain arrives
    // as an empty path and reports the same error.
    if (path.isEmpty() || (create && !QDir().mkpath(path))) {
        setError(error,
            NSError(NSCocoaErrorDomain, NSFileWriteUnknownError,
                { { NSLocalizedDescriptionKey, QStringLiteral("The folder couldn\u2019t be created.") },
                    { NSFilePathErrorKey, path } }));
        return {};
    }
    return QUrl::fromLocalFile(path);
}

QUrl NSFileManager::containerURLForSecurityApplicationGroupIdentifier(const QString& groupIdentifier) const
{
    // Both spellings of the group lead to the same folder; other identifiers get an empty URL.
    if (groupIdentifier != QLatin1String("Q2ZK7W4TX9.group.com.orvane.Lumora")
        && groupIdentifier != QLatin1String("group.com.orvane.Lumora"))
        return {};
    return QUrl::fromLocalFile(ensured(groupPath()));
}

QUrl NSFileManager::URLForUbiquityContainerIdentifier(const QString& containerIdentifier) const
{
    Q_UNUSED(containerIdentifier);
    const QString drive = qEnvironmentVariable("LUMORA_ICLOUD_DRIVE");
    // The folder must already exist and be given as an absolute path. It is never created here, so
    // an empty URL tells callers that no drive is available.
    if (drive.isEmpty() || !QDir::isAbsolutePath(drive) || !QFileInfo(drive).isDir())
        return {};
    return QUrl::fromLocalFile(QDir::cleanPath(drive));
}

bool NSFileManager::moveItemAtURL(const QUrl& source, const QUrl& destination, NSError* error) const
{
    const QString from = source.toLocalFile();
    const QString to = destination.toLocalFile();
    auto failWith = [&](int code, const QString& description) {
        setError(error,
            NSError(NSCocoaErrorDomain, code,
                { { NSLocalizedDescriptionKey, description }, { NSFilePathErrorKey, from },
                    { NSURLErrorKey, source } }));
        return false;
    };
    if (!source.isLocalFile() || !destination.isLocalFile() || from.isEmpty() || to.isEmpty())
        return failWith(NSFileWriteUnknownError, QStringLiteral("Only files can be moved."));
    if (!entryExists(from))
        return failWith(NSFileReadNoSuchFileError,
            QStringLiteral("\u201c%1\u201d couldn\u2019t be moved because it doesn\u2019t exist.")
                .arg(QFileInfo(from).fileName()));
    // The move does not overwrite. Using entryExists means a dangling link at the destination
    // blocks it as well, while a dangling link as the source can still be moved.
    if (entryExists(to))
        return failWith(NSFileWriteFileExistsError,
            QStringLiteral("\u201c%1\u201d couldn\u2019t be moved because an item with the same name already exists.")
                .arg(QFileInfo(from).fileName()));
    bool moved = QDir().rename(from, to);
    // Only regular files get the copy fallback; a folder or link that cannot be renamed is
    // reported as a failure.
    if (!moved && QFileInfo(from).isFile() && !QFileInfo(from).isSymLink()) {
        // Another file system: copy, then remove the source only once the copy is whole.
        moved = QFile::copy(from, to);
        // If the source cannot be removed, the copy is deleted again, so a failed move leaves the
        // item in its old place only.
        if (moved && !QFile::remove(from)) {
            QFile::remove(to);
            moved = false;
        }
    }
    if (!moved)
        return failWith(NSFileWriteUnknownError,
            QStringLiteral("\u201c%1\u201d couldn\u2019t be moved.").arg(QFileInfo(from).fileName()));
    // In the freedesktop trash layout, Trash/files/a.jpg is described by
    // Trash/info/a.jpg.trashinfo. Moving the item out makes that record stale, so it is removed
    // too. Requiring both the info folder and the record leaves ordinary folders called "files"
    // alone. The path is only taken apart here, so it does not matter that the source is gone.
    const QFileInfo fromInfo(from);
    const QDir parent = fromInfo.dir();
    if (parent.dirName() == QLatin1String("files")) {
        const QString trash = QFileInfo(parent.absolutePath()).path();
        const QString record = trash + QStringLiteral("/info/") + fromInfo.fileName() + QStringLiteral(".trashinfo");
        if (QFileInfo(trash + QStringLiteral("/info")).isDir() && QFileInfo(record).isFile())
            QFile::remove(record);
    }
    return true;
}

QUrl NSFileManager::temporaryDirectory() const
{
    return QUrl::fromLocalFile(temporaryPath());
}

QUrl NSFileManager::homeDirectoryForCurrentUser() const
{
    return QUrl::fromLocalFile(NSHomeDirectory());
}

QString NSHomeDirectory()
{
    const QString home = lumoraHome();
    // Without LUMORA_HOME this is the program's data folder, not the user's login home, and it is
    // created on the way.
    return ensured(home.isEmpty() ? dataFolder() : home);
}

QString NSTemporaryDirectory()
{
    return temporaryPath();
}

QStringList NSSearchPathForDirectoriesInDomains(
    NSSearchPathDirectory directory, NSSearchPathDomainMask domain, bool expandTilde)
{
    QStringList paths;
    for (const QUrl& url : NSFileManager::defaultManager().URLsForDirectory(directory, domain)) {
        QString path = url.toLocalFile();
        const QString home = NSHomeDirectory();
        // Only paths under the program's home are shortened. Documents in the data folder becomes
        // "~/Documents", while a cache folder under ~/.cache stays absolute.
        if (!expandTilde && isUnder(path, home))
            path = QLatin1Char('~') + path.mid(home.size());
        paths << path;
    }
    return paths;
}

QString stringByExpandingTildeInPath(const QString& path)
{
    if (path != QLatin1String("~") && !path.startsWith(QLatin1String("~/")))
        return path;
    // For "~" alone this is empty, so no prefix matches and the last line answers the home folder
    // itself.
    const QString rest = path.mid(2);
    struct Mapping {
        const char* prefix;
        NSSearchPathDirectory directory;
    };
    // These folders need not lie under the program's home, so joining home and rest would miss
    // them. "~/Library/Caches/a" has the rest "Library/Caches/a" and becomes the caches path plus
    // "/a". "~/Library/Caches2" matches nothing, because a slash or the end must follow the
    // prefix, and falls through to the home folder.
    static const Mapping mappings[] = {
        { "Library/Application Support", NSApplicationSupportDirectory },
        { "Library/Caches", NSCachesDirectory },
        { "Library/Preferences", LumoraPreferencesDirectory },
        { "Documents", NSDocumentDirectory },
        { "Pictures", NSPicturesDirectory },
    };
    for (const Mapping& mapping : mappings) {
        const QString prefix = QString::fromLatin1(mapping.prefix);
        if (rest == prefix || rest.startsWith(prefix + QLatin1Char('/')))
            return QDir::cleanPath(pathFor(mapping.directory, false) + rest.mid(prefix.size()));
    }
    return QDir::cleanPath(NSHomeDirectory() + QLatin1Char('/') + rest);
}

QString xdgBaseDirectory(const char* variable, const QString& fallbackUnderHome)
{
    const QString value = qEnvironmentVariable(variable);
    // The XDG rules ignore relative values.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::homePath() + QLatin1Char('/') + fallbackUnderHome;
}

QString userDefaultsDirectory()
{
    return pathFor(LumoraPreferencesDirectory, true);
}
