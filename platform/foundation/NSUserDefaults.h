#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>

inline const QString NSUserDefaultsDidChangeNotification
    = QStringLiteral("NSUserDefaultsDidChangeNotification");

class NSUserDefaultsKeyObservation;
/// Keeps a key observation alive; destroying the last copy ends it, and waits for a
/// callback running on another thread to return (one running on this thread goes on).
using NSUserDefaultsObserverToken = std::shared_ptr<NSUserDefaultsKeyObservation>;

/// Settings by key, in domains: a persistent domain per suite (the standard one is named
/// after the main bundle's identifier), searched first, then the process-wide registration
/// domain that registerDefaults fills (never saved).
///
/// Each persistent domain is one binary property list "<domain>.plist" in
/// userDefaultsDirectory() (NSFileManager.h), so another process (the application and the
/// extension share "Q2ZK7W4TX9.Lumora.sharedDefaults") reads the same file. Changes are
/// written atomically about half a second later, at synchronize(), and when the program
/// ends; synchronize() also takes in changes another process wrote, keeping this process's
/// unsaved keys. A file that cannot be parsed is renamed aside
/// ("<domain>.plist.corrupt-<time>") and the domain starts empty.
///
/// All instances of one domain share the same values at once. Every call is thread-safe.
/// Key observers and NSUserDefaultsDidChangeNotification (object: the instance that made or
/// noticed the change) are called on the changing thread, after the change, outside locks.
class NSUserDefaults {
public:
    /// The standard domain (the main bundle's identifier).
    static NSUserDefaults& standardUserDefaults();
    /// One long-lived instance per suite name, for use as a notification object.
    static NSUserDefaults& sharedSuite(const QString& suiteName);
    /// Saves every domain and forgets all values and registrations, as a restart would; the
    /// next access of any instance reads the files again. Observers stay.
    static void resetStandardUserDefaults();

    /// An empty name is the standard domain. A name that cannot be a file name (containing
    /// "/", NUL, or "." / "..") gives an invalid instance: reads answer nothing, writes are
    /// ignored.
    explicit NSUserDefaults(const QString& suiteName = QString());
    NSUserDefaults(const NSUserDefaults&) = delete;
    NSUserDefaults& operator=(const NSUserDefaults&) = delete;

    bool isValid() const { return !m_domain.isEmpty(); }
    /// The persistent domain's name.
    QString domainName() const { return m_domain; }

    /// Merges `defaults` into the registration domain (values that are not property lists
    /// are skipped with a log line).
    void registerDefaults(const QVariantMap& defaults);

    /// The value, or an invalid QVariant when no domain has the key.
    QVariant objectForKey(const QString& key) const;
    bool hasObjectForKey(const QString& key) const { return objectForKey(key).isValid(); }

    /// Typed getters with the platform's conversions. Absent keys answer NO, 0, 0.0, a null
    /// string, or an empty list, map or data.
    /// Booleans: numbers are YES when not 0; strings "YES"/"true" (any case) or a non-zero
    /// number are YES, everything else NO.
    bool boolForKey(const QString& key) const;
    /// Numbers truncate toward zero; booleans are 1/0; strings by their leading integer.
    qint64 integerForKey(const QString& key) const;
    double doubleForKey(const QString& key) const;
    float floatForKey(const QString& key) const;
    /// Strings, and numbers in their text form; other values give a null string.
    QString stringForKey(const QString& key) const;
    QVariantList arrayForKey(const QString& key) const;
    /// The array when every element is a string, else empty.
    QStringList stringArrayForKey(const QString& key) const;
    QVariantMap dictionaryForKey(const QString& key) const;
    QByteArray dataForKey(const QString& key) const;

    /// Stores a property-list value; an invalid QVariant removes the key; other values are
    /// refused with a log line.
    void setObject(const QVariant& value, const QString& key);
    void setBool(bool value, const QString& key);
    void setInteger(qint64 value, const QString& key);
    void setDouble(double value, const QString& key);
    void setFloat(float value, const QString& key);
    void removeObjectForKey(const QString& key);

    /// Registration values overlaid with the persistent domain's.
    QVariantMap dictionaryRepresentation() const;
    QVariantMap persistentDomainForName(const QString& domainName) const;
    void setPersistentDomain(const QVariantMap& domain, const QString& domainName);
    void removePersistentDomainForName(const QString& domainName);

    /// Writes pending changes and takes in changes of other processes; NO when writing failed.
    bool synchronize();

    /// Calls `block` with the key and its new value (invalid when removed) whenever the value
    /// this domain answers for the key changes, from any instance, a registration, or another
    /// process's write taken in by synchronize.
    using KeyObserver = std::function<void(const QString& key, const QVariant& newValue)>;
    [[nodiscard]] NSUserDefaultsObserverToken addObserverForKey(const QString& key, KeyObserver block);

private:
    QString m_domain;
};

class NSUserDefaultsKeyObservation {
public:
    ~NSUserDefaultsKeyObservation();
    NSUserDefaultsKeyObservation(const NSUserDefaultsKeyObservation&) = delete;
    NSUserDefaultsKeyObservation& operator=(const NSUserDefaultsKeyObservation&) = delete;
    /// Ends the observation now.
    void remove();

    struct State;

private:
    friend class NSUserDefaults;
    explicit NSUserDefaultsKeyObservation(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};
