#pragma once

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSObject.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class NSBundle;
class NetworkTransport;

/// The entry of the update list for one system version, checked field by field.
struct UpdateListEntry {
    QString mostRecentVersion;
    QString userFacingVersion;
    QString description;
};

/// Tells the user, once per launch, of a newer build: the update list (a property-list
/// dictionary keyed by "major.minor" system version) is fetched from the address in the
/// bundle's Info.plist ("LumoraUpdateListAddress"; empty: no check) on the serial queue
/// "URL", and the alert runs on the main thread. Nothing downloaded is run or opened; the
/// only address the alert opens is the build's own store page.
class UpdateChecker : public NSObject {
    LM_OBJECT(UpdateChecker)
public:
    static constexpr qint64 kMaximumListBytes = 64 * 1024;
    static constexpr int kTimeoutMs = 10000;
    static constexpr double kRemindLaterSeconds = 604800;

    /// Made once, from any thread.
    static UpdateChecker& sharedUpdateChecker();
    UpdateChecker();

    /// Starts a check unless "Remind Me Later For Updates" lies ahead; returns at once.
    void checkForUpdates();
    /// On the main queue: the alert and the user's choice (store page, remind in a week,
    /// skip this build).
    void alertUserToUpdateWithVersion(const QString& versionText, const QString& description,
        const QString& appUpdateVersion);

    dispatch_queue_t urlFetchQueue() const { return m_urlFetchQueue; }
    void setUrlFetchQueue(dispatch_queue_t queue) { m_urlFetchQueue = queue; }

    /// The feed's entry for `systemKey` when the data is a well-formed list: a dictionary
    /// whose entry is a dictionary with a "most recent version" of one to four dot-separated
    /// numbers of at most nine digits, and strings of bounded length without markup for the
    /// other fields. `french` picks "description-fr". None, with the reason, otherwise.
    static std::optional<UpdateListEntry> entryFromUpdateList(
        const QByteArray& data, const QString& systemKey, bool french, QString* reason = nullptr);
    /// Whether `latest` is newer than `mine` by their first two components (leading
    /// digits of each; 0 when missing).
    static bool isNewerVersion(const QString& latest, const QString& mine);
    /// "major.minor" of the running system.
    static QString systemVersionKey();

    // Seams for tests: where the list and the build's values come from, and the alert.
    void setTransport(std::shared_ptr<NetworkTransport> transport);
    void setBundle(std::shared_ptr<NSBundle> bundle);
    /// Shows the alert and answers the pressed button's response (1000, 1001, 1002).
    using AlertPresenter = std::function<long(const QString& message, const QString& informative,
        const QStringList& buttons)>;
    void setAlertPresenter(AlertPresenter presenter);

private:
    void fetchAndCompare();
    const NSBundle& bundle() const;
    bool isFrench() const;

    dispatch_queue_t m_urlFetchQueue = nullptr;
    std::shared_ptr<NetworkTransport> m_transport;
    std::shared_ptr<NSBundle> m_bundle;
    AlertPresenter m_presenter;
};
