#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

class NSError;

enum NSSearchPathDirectory : int {
    NSLibraryDirectory = 5,
    NSDocumentDirectory = 9,
    NSCachesDirectory = 13,
    NSApplicationSupportDirectory = 14,
    NSPicturesDirectory = 19,
    NSItemReplacementDirectory = 99,
    /// Not a platform value: the folder of the user-defaults files.
    LumoraPreferencesDirectory = 1000,
};

enum NSSearchPathDomainMask : unsigned {
    NSUserDomainMask = 1,
    NSLocalDomainMask = 2,
    NSNetworkDomainMask = 4,
    NSSystemDomainMask = 8,
    NSAllDomainsMask = 0x0ffff,
};

/// The program's folders. With $LUMORA_HOME set (tests always set it) everything lives
/// under it:
///   Application Support  $LUMORA_HOME/Application Support
///   Caches               $LUMORA_HOME/Caches
///   user defaults        $LUMORA_HOME/Preferences/<domain>.plist
///   app-group container  $LUMORA_HOME/Group
///   sandbox Documents    $LUMORA_HOME/Documents
///   temporary folder     $LUMORA_HOME/tmp
///   Pictures             $LUMORA_HOME/Pictures
/// otherwise the XDG folders: $XDG_DATA_HOME/Lumora/Application Support (a sibling of
/// $XDG_DATA_HOME/Lumora/Documents and …/Group, never their parent), $XDG_CACHE_HOME/Lumora,
/// $XDG_CONFIG_HOME/Lumora, a private folder in the system temporary folder, and the user's
/// own Pictures folder. The sandbox home (the "~" of the program) is $LUMORA_HOME, or
/// $XDG_DATA_HOME/Lumora. The first time a process resolves Application Support there, the
/// program's own files that earlier builds kept in $XDG_DATA_HOME/Lumora itself
/// ("watermarkData.dat", the watermark picture it names, "Custom LUTs") move into it; nothing
/// else there is touched, and a file that cannot move stays, with a log line.
/// iCloud Drive exists only when $LUMORA_ICLOUD_DRIVE names a folder.
/// Folders are created on request, except Pictures outside $LUMORA_HOME and iCloud Drive.
/// Thread-safe; the environment is read at every call.
class NSFileManager {
public:
    static NSFileManager& defaultManager();

    /// The user-domain folder of the kind (one URL), or none for other domains or kinds.
    QList<QUrl> URLsForDirectory(NSSearchPathDirectory directory, NSSearchPathDomainMask domain) const;
    /// As URLsForDirectory, optionally creating the folder; NSItemReplacementDirectory answers a
    /// fresh private folder inside the temporary folder (the platform's place for atomic
    /// replacement of `appropriateFor`).
    QUrl URLForDirectory(NSSearchPathDirectory directory, NSSearchPathDomainMask domain,
        const QUrl& appropriateFor, bool create, NSError* error = nullptr) const;

    /// The shared container of the app group: the same folder for the program's group
    /// identifiers ("Q2ZK7W4TX9.group.com.orvane.Lumora", "group.com.orvane.Lumora");
    /// empty for any other identifier.
    QUrl containerURLForSecurityApplicationGroupIdentifier(const QString& groupIdentifier) const;

    /// The iCloud container (empty identifier: the default one); empty when iCloud Drive is
    /// not configured.
    QUrl URLForUbiquityContainerIdentifier(const QString& containerIdentifier = QString()) const;

    /// Moves a file or folder; NO with an error when the source is missing or the
    /// destination exists (nothing is replaced). Across file systems a file is copied, then
    /// the source removed. Moving out of a freedesktop trash ("…/files/<name>") also removes
    /// the trash's record of it ("…/info/<name>.trashinfo"), as restoring does.
    bool moveItemAtURL(const QUrl& source, const QUrl& destination, NSError* error = nullptr) const;

    QUrl temporaryDirectory() const;
    QUrl homeDirectoryForCurrentUser() const;
};

/// The sandbox home, without a trailing slash.
QString NSHomeDirectory();
/// The program's private temporary folder (created, owner-only), without a trailing slash.
QString NSTemporaryDirectory();
/// Paths of URLsForDirectory; with `expandTilde` NO they start with "~" where they lie in the
/// sandbox home.
QStringList NSSearchPathForDirectoriesInDomains(
    NSSearchPathDirectory directory, NSSearchPathDomainMask domain, bool expandTilde);
/// "~" and "~/…" resolved against the sandbox home, with the platform's standard sub-folders
/// ("~/Library/Application Support", "~/Library/Caches", "~/Library/Preferences",
/// "~/Documents", "~/Pictures") mapped to the folders above. Other paths are unchanged.
QString stringByExpandingTildeInPath(const QString& path);
/// The folder holding one "<domain>.plist" per user-defaults domain.
QString userDefaultsDirectory();
/// An XDG base folder of the user ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"):
/// the variable's value when it is an absolute path (relative ones are ignored, as the XDG
/// rules say), else `fallbackUnderHome` below the home folder. Not created.
QString xdgBaseDirectory(const char* variable, const QString& fallbackUnderHome);
