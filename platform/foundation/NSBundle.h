#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <memory>

class NSError;

/// A folder of resources laid out as the platform's bundles are: plain resources at the top,
/// localized ones in "<language>.lproj" folders, string tables as "<Table>.strings" files,
/// and an optional "Info.plist". The main bundle's folder is $LUMORA_RESOURCES when set,
/// else the tree's resources folder. Thread-safe; string tables are read once.
class NSBundle {
public:
    explicit NSBundle(QString resourcePath, QString bundleIdentifier = QString());
    ~NSBundle();
    NSBundle(const NSBundle&) = delete;
    NSBundle& operator=(const NSBundle&) = delete;

    static NSBundle& mainBundle();
    /// A bundle over another resources folder; nullptr when the folder does not exist.
    static std::shared_ptr<NSBundle> bundleWithPath(const QString& path);

    /// From Info.plist (CFBundleIdentifier), else "com.orvane.Lumora"; the extension's entry
    /// sets its own on the main bundle, which also names the standard defaults domain.
    QString bundleIdentifier() const;
    void setBundleIdentifier(const QString& identifier);

    QString bundlePath() const;
    QString resourcePath() const;
    QUrl resourceURL() const;

    /// The resource "name.extension" (extension may be empty, or already part of name) in
    /// `subdirectory`: the plain one first, then the one of the preferred localization;
    /// an empty string when there is none. Names with ".." components answer nothing.
    QString pathForResource(
        const QString& name, const QString& extension, const QString& subdirectory = QString()) const;
    QUrl URLForResource(
        const QString& name, const QString& extension, const QString& subdirectory = QString()) const;
    /// Paths of the plain resources with the extension (all files when empty), sorted.
    QStringList pathsForResourcesOfType(
        const QString& extension, const QString& subdirectory = QString()) const;

    /// The platform's lookup: the table (empty: "Localizable") of the first preferred
    /// localization, then the unlocalized table of that name. A missing key answers `value`,
    /// or the key itself when `value` is empty; an empty key answers `value`.
    QString localizedStringForKey(
        const QString& key, const QString& value, const QString& table = QString()) const;

    /// The languages with an ".lproj" folder, sorted.
    QStringList localizations() const;
    /// "en".
    QString developmentLocalization() const;
    /// The bundle's localizations that best match the user's preferred languages (first the
    /// best); the development localization when nothing matches.
    QStringList preferredLocalizations() const;

    /// The contents of Info.plist (empty when there is none or it is unreadable).
    QVariantMap infoDictionary() const;
    QVariant objectForInfoDictionaryKey(const QString& key) const;

    /// The user's preferred languages, best first (platform: NSLocale.preferredLanguages):
    /// the override when set, else the system's UI languages.
    static QStringList preferredLanguages();
    /// Overrides the user's languages (tests, a language setting); empty restores the system's.
    static void setPreferredLanguages(const QStringList& languages);

    /// Chooses from `available` the localizations for `preferred` languages, best first:
    /// exact matches, the Chinese script and region forms ("zh-CN" → "zh-Hans",
    /// "zh-TW"/"zh-MO" → "zh-HK"), then the language alone ("fr-CA" → "fr").
    static QStringList preferredLocalizationsFromArray(
        const QStringList& available, const QStringList& preferred);

    struct Private;

private:
    std::unique_ptr<Private> d;
};

/// Parses a string table: the platform's text form (`"key" = "value";`, comments, escapes
/// \n \t \r \" \\ \' \Uxxxx, unquoted words, UTF-8 or UTF-16 with a byte-order mark) or a
/// property-list dictionary of strings. Malformed data answers an empty table and the error
/// NSPropertyListReadCorruptError with the line.
QHash<QString, QString> stringsTableFromData(const QByteArray& data, NSError* error = nullptr);
