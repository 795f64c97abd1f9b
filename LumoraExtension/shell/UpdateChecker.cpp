/*
 * Fetches a small property list over the network and offers the user a newer build when it names
 * one. checkForUpdates() only looks at the stored reminder date and queues fetchAndCompare(),
 * which downloads, validates and compares on that queue, then hands the alert to the main queue.
 * The user's answer is kept in two defaults keys that later checks read back to stay quiet. The
 * transport and the bundle override are shared between threads under one mutex. A failed fetch or
 * a malformed list is logged and ends the check without an alert.
 */
#include "LumoraExtension/shell/UpdateChecker.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSWorkspace.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSProcessInfo.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/foundation/PropertyList.h"
#include "platform/services/NetworkTransport.h"

#include <QDateTime>
#include <QMutex>
#include <QRegularExpression>
#include <QUrl>

namespace {

const QString kRemindKey = QStringLiteral("Remind Me Later For Updates");
const QString kSkipKey = QStringLiteral("Skip This Version");
const QString kListAddressKey = QStringLiteral("LumoraUpdateListAddress");
const QString kStorePageKey = QStringLiteral("LumoraStorePageAddress");
constexpr int kMaximumVersionLength = 64;
constexpr int kMaximumDescriptionLength = 4000;

// Guards m_transport and m_bundle, which are set on one thread and read on the queue. QMutex is
// not recursive, so code holding it must not call bundle(), which locks it again.
QMutex gCheckerMutex;

void logDropped(const QString& reason)
{
    NSLog(QStringLiteral("update list ignored: %1").arg(reason));
}

/// A string field of the entry: absent is fine, anything else must be bounded plain text.
bool readText(const QVariantMap& entry, const QString& key, int maximum, QString* out, QString* reason)
{
    // An absent key succeeds and leaves *out untouched, so the caller's empty string stands for
    // "not given"; a field that is required needs its own check afterwards.
    const QVariant value = entry.value(key);
    if (!value.isValid())
        return true;
    if (value.typeId() != QMetaType::QString) {
        *reason = QStringLiteral("\u201c%1\u201d is not a string").arg(key);
        return false;
    }
    const QString text = value.toString();
    if (text.size() > maximum) {
        *reason = QStringLiteral("\u201c%1\u201d is longer than %2 characters").arg(key).arg(maximum);
        return false;
    }
    // A "<" counts as markup only when a letter, "/", "!" or "?" follows, with or without spaces:
    // "<b>" and "a < b" are refused, "x < 3" passes.
    static const QRegularExpression markup(QStringLiteral("<\\s*[A-Za-z/!?]"));
    if (text.contains(markup)) {
        *reason = QStringLiteral("\u201c%1\u201d holds markup").arg(key);
        return false;
    }
    // Newline and tab are the two control characters let through, so a description may have
    // several lines; a carriage return is refused.
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control && c != QLatin1Char('\n') && c != QLatin1Char('\t')) {
            *reason = QStringLiteral("\u201c%1\u201d holds control characters").arg(key);
            return false;
        }
    }
    *out = text;
    return true;
}

/// The leading decimal digits of component `index`, 0 when it has none or is missing.
qint64 versionComponent(const QString& version, int index)
{
    const QStringList parts = version.split(QLatin1Char('.'));
    if (index >= parts.size())
        return 0;
    qint64 value = 0;
    for (const QChar c : parts.at(index)) {
        // Characters above 127 stop the loop because isDigit() also accepts digits of other
        // scripts, for which subtracting '0' gives nonsense. The limit on value stops after twelve
        // digits at the latest, long before qint64 could overflow. "12b3" gives 12 and "b3" gives
        // 0.
        if (!c.isDigit() || c.unicode() > 127 || value > 99999999999LL)
            break;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

} // namespace

UpdateChecker& UpdateChecker::sharedUpdateChecker()
{
    // The static local is initialised once even when threads race for it. The object is never
    // deleted, so blocks still queued at exit can go on using it.
    static UpdateChecker* shared = new UpdateChecker();
    return *shared;
}

UpdateChecker::UpdateChecker()
    : m_transport(NetworkTransport::defaultTransport())
{
}

void UpdateChecker::setTransport(std::shared_ptr<NetworkTransport> transport)
{
    QMutexLocker lock(&gCheckerMutex);
    m_transport = std::move(transport);
}

void UpdateChecker::setBundle(std::shared_ptr<NSBundle> bundle)
{
    QMutexLocker lock(&gCheckerMutex);
    m_bundle = std::move(bundle);
}

void UpdateChecker::setAlertPresenter(AlertPresenter presenter)
{
    m_presenter = std::move(presenter);
}

// An empty list of localizations yields an empty string and so counts as not French; the match is
// exact, so "fr-CA" does not count either.
bool UpdateChecker::isFrench() const
{
    // The application's language: the first localization of its bundle the user prefers.
    return bundle().preferredLocalizations().value(0) == QLatin1String("fr");
}

const NSBundle& UpdateChecker::bundle() const
{
    QMutexLocker lock(&gCheckerMutex);
    return m_bundle ? *m_bundle : NSBundle::mainBundle();
}

QString UpdateChecker::systemVersionKey()
{
    // The patch number is left out: 14.5.1 looks up the entry "14.5".
    const NSOperatingSystemVersion version = NSProcessInfo::processInfo().operatingSystemVersion();
    return QStringLiteral("%1.%2").arg(version.majorVersion).arg(version.minorVersion);
}

bool UpdateChecker::isNewerVersion(const QString& latest, const QString& mine)
{
    // Components are compared as numbers, not text, so "2.10" is newer than "2.9". Later
    // components play no part: "2.1.5" is not newer than "2.1.0".
    const qint64 latestMajor = versionComponent(latest, 0);
    const qint64 mineMajor = versionComponent(mine, 0);
    return latestMajor > mineMajor
        || (latestMajor == mineMajor && versionComponent(latest, 1) > versionComponent(mine, 1));
}

std::optional<UpdateListEntry> UpdateChecker::entryFromUpdateList(
    const QByteArray& data, const QString& systemKey, bool french, QString* reason)
{
    QString why;
    // Each refusal goes through here, so the reason is written only when the caller passed a place
    // for it.
    auto fail = [&](const QString& text) -> std::optional<UpdateListEntry> {
        if (reason)
            *reason = text;
        return std::nullopt;
    };
    // Checked before parsing, so the parser never sees more than 65536 bytes whatever the source
    // of the data.
    if (data.size() > kMaximumListBytes)
        return fail(QStringLiteral("the list is larger than %1 bytes").arg(kMaximumListBytes));
    const QVariant list = propertyListFromData(data);
    if (list.typeId() != QMetaType::QVariantMap)
        return fail(QStringLiteral("not a property-list dictionary"));
    const QVariant entryValue = list.toMap().value(systemKey);
    if (!entryValue.isValid())
        return fail(QStringLiteral("no entry for %1").arg(systemKey));
    if (entryValue.typeId() != QMetaType::QVariantMap)
        return fail(QStringLiteral("the entry for %1 is not a dictionary").arg(systemKey));
    const QVariantMap entry = entryValue.toMap();

    UpdateListEntry result;
    if (!readText(entry, QStringLiteral("most recent version"), kMaximumVersionLength, &result.mostRecentVersion, &why))
        return fail(why);
    static const QRegularExpression versionForm(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,9}){0,3}$"));
    // readText() accepts an absent field, so this is what makes the version mandatory. It comes
    // before the pattern to give a missing version its own reason.
    if (result.mostRecentVersion.isEmpty())
        return fail(QStringLiteral("no \u201cmost recent version\u201d"));
    if (!versionForm.match(result.mostRecentVersion).hasMatch())
        return fail(QStringLiteral("\u201cmost recent version\u201d is not a version"));
    if (!readText(entry, QStringLiteral("user facing version string"), kMaximumVersionLength, &result.userFacingVersion, &why))
        return fail(why);
    // Both descriptions are checked, whichever is shown.
    QString english;
    QString frenchText;
    if (!readText(entry, QStringLiteral("description"), kMaximumDescriptionLength, &english, &why)
        || !readText(entry, QStringLiteral("description-fr"), kMaximumDescriptionLength, &frenchText, &why))
        return fail(why);
    // There is no fallback between languages: an entry without "description-fr" gives a French
    // user an empty description.
    result.description = french ? frenchText : english;
    return result;
}

void UpdateChecker::checkForUpdates()
{
    const QVariant remind = NSUserDefaults::standardUserDefaults().objectForKey(kRemindKey);
    // A stored value of another type is ignored and does not hold the check back.
    if (remind.typeId() == QMetaType::QDateTime && QDateTime::currentDateTimeUtc() < remind.toDateTime())
        return;
    // Made on the first check that gets this far, then reused; a queue given earlier through
    // setUrlFetchQueue() is kept.
    if (!m_urlFetchQueue)
        m_urlFetchQueue = dispatch_queue_create(QStringLiteral("URL"));
    // The block holds a bare pointer, so an instance must outlive the work it has queued.
    dispatch_async(m_urlFetchQueue, [this] { fetchAndCompare(); });
}

void UpdateChecker::fetchAndCompare()
{
    const QUrl address(bundle().objectForInfoDictionaryKey(kListAddressKey).toString().trimmed());
    if (address.isEmpty())
        return;
    std::shared_ptr<NetworkTransport> transport;
    {
        // The pointer is copied under the lock and the lock released before the fetch. The copy
        // keeps the transport alive if setTransport() replaces it meanwhile, and other threads
        // need not wait for the network.
        QMutexLocker lock(&gCheckerMutex);
        transport = m_transport;
    }
    if (!transport)
        return;
    if (!NetworkTransport::allowsURL(address)) {
        logDropped(QStringLiteral("the address is not https"));
        return;
    }
    NetworkRequestLimits limits;
    limits.timeoutMs = kTimeoutMs;
    limits.maxBytes = kMaximumListBytes;
    // The response is used as soon as this returns, so the thread is held for the whole fetch;
    // this is why the method runs on the queue and not on the main thread.
    const NetworkResponse response = transport->fetch(address, limits);
    if (!response.ok) {
        logDropped(response.error);
        return;
    }
    QString reason;
    const std::optional<UpdateListEntry> entry =
        entryFromUpdateList(response.body, systemVersionKey(), isFrench(), &reason);
    if (!entry) {
        logDropped(reason);
        return;
    }
    const QString skipped = NSUserDefaults::standardUserDefaults().stringForKey(kSkipKey);
    // Only the exact version skipped is silenced: after skipping "2.1", a list naming "2.2" alerts
    // again.
    if (!skipped.isEmpty() && skipped == entry->mostRecentVersion)
        return;
    // A bundle without this key gives an empty string, which compares as 0.0.
    const QString mine = bundle().objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion")).toString();
    if (!isNewerVersion(entry->mostRecentVersion, mine))
        return;
    const QString versionText = entry->userFacingVersion.isEmpty() ? entry->mostRecentVersion : entry->userFacingVersion;
    // The display text may be the user-facing string, but the raw version goes along too, since
    // that is what the skip test above compares with.
    alertUserToUpdateWithVersion(versionText, entry->description, entry->mostRecentVersion);
}

void UpdateChecker::alertUserToUpdateWithVersion(
    const QString& versionText, const QString& description, const QString& appUpdateVersion)
{
    // Everything is captured by value because the block may run after fetchAndCompare() and its
    // locals are gone.
    dispatch_async_main_queue([this, versionText, description, appUpdateVersion] {
        const QString message = localizedString(QStringLiteral("New Version Format")).replace(QLatin1String("%@"), versionText);
        // The order matters: the first, second and third button answer 1000, 1001 and 1002, and
        // the branches below rely on it.
        const QStringList buttons { localizedString(QStringLiteral("App Store")),
            localizedString(QStringLiteral("Remind Later")), localizedString(QStringLiteral("Skip This Version")) };
        long response = NSAlertFirstButtonReturn;
        if (m_presenter) {
            response = m_presenter(message, localizationNotNeeded(description), buttons);
        } else {
            NSAlert alert;
            alert.setMessageText(message);
            // The alert's fields show plain text: nothing in the description is rendered.
            alert.setInformativeText(localizationNotNeeded(description));
            for (const QString& title : buttons)
                alert.addButtonWithTitle(title);
            response = alert.runModal();
        }
        NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
        if (response == NSAlertThirdButtonReturn) {
            defaults.setObject(appUpdateVersion, kSkipKey);
        } else if (response == NSAlertSecondButtonReturn) {
            // 604800 seconds is seven days; checkForUpdates() returns early until that moment has
            // passed.
            defaults.setObject(QDateTime::currentDateTimeUtc().addSecs(qint64(kRemindLaterSeconds)), kRemindKey);
        } else if (response == NSAlertFirstButtonReturn) {
            // Nothing is stored for this choice, so a later check alerts again until the installed
            // build has caught up. An address that is missing or not https opens nothing.
            const QUrl store(bundle().objectForInfoDictionaryKey(kStorePageKey).toString().trimmed());
            if (store.isValid() && store.scheme() == QLatin1String("https"))
                NSWorkspace::sharedWorkspace().openURL(store);
        }
    });
}
