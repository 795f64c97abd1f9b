/*
 * Runs the update checker through whole checks, from the address in Info.plist to the alert and
 * what its buttons store or open. The fixture replaces the outer ends: a fake transport returns a
 * prepared answer and records the request, an alert presenter records the texts and returns a
 * chosen button, and a URL opener records addresses. A test sets the build, the answer and the
 * button first, then calls check(), which waits until the results can be read. The last test swaps
 * in the real transport and a loopback server.
 */
#include "../../platform/services/LoopbackServer.h"

#include "LumoraExtension/shell/UpdateChecker.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSWorkspace.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSProcessInfo.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/foundation/PropertyList.h"
#include "platform/services/NetworkTransport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The checker calls fetch from its own queue, so a test should read these fields after check() has
// waited for that queue.
class FakeTransport : public NetworkTransport {
public:
    NetworkResponse fetch(const QUrl& url, const NetworkRequestLimits& limits) override
    {
        // Kept as a list so that its size counts the fetches, which is how tests show that a check
        // never reached the network.
        urls << url;
        lastLimits = limits;
        return response;
    }
    QList<QUrl> urls;
    NetworkRequestLimits lastLimits;
    NetworkResponse response;
};

// Keys of the map are system versions such as "10.15", and the values are maps like those from
// entry().
QByteArray listWith(const QVariantMap& entries)
{
    return dataFromPropertyList(entries, NSPropertyListXMLFormat_v1_0);
}

QVariantMap entry(const QString& latest, const QString& description = QStringLiteral("Faster exports."))
{
    // The compared version and the displayed one are the same string here, so an alert's title
    // also tells which entry was chosen. The French text differs from the default English one to
    // show which description was read.
    return { { "most recent version", latest }, { "user facing version string", latest },
        { "description", description }, { "description-fr", "Exports plus rapides." } };
}

struct UpdateCheck : ::testing::Test {
    void SetUp() override
    {
        NSApplication::sharedApplication();
        // User defaults outlast a single test, so a skipped version or reminder left by an earlier
        // one would silence the alerts expected here.
        NSUserDefaults::standardUserDefaults().removeObjectForKey("Skip This Version");
        NSUserDefaults::standardUserDefaults().removeObjectForKey("Remind Me Later For Updates");
        // Pins the system to 10.15.7, so the entry looked up is "10.15" whatever machine runs the
        // tests.
        NSProcessInfo::setOperatingSystemVersion({ 10, 15, 7 });
        setBuild("210.5");
        checker.setTransport(transport);
        // Flattens an alert into one list: the message at 0, the informative text at 1 and the
        // buttons from 2 on. The member response is read when the alert appears, so a test sets it
        // before check().
        checker.setAlertPresenter([this](const QString& message, const QString& informative, const QStringList& buttons) {
            alerts << QStringList { message, informative } + buttons;
            return response;
        });
        NSWorkspace::setURLOpener([this](const QUrl& url) {
            opened << url;
            return true;
        });
    }
    void TearDown() override
    {
        // The opener captures this fixture, so it must be gone before the fixture is. The
        // languages and system version are also process-wide and are put back for later tests.
        NSWorkspace::setURLOpener({});
        NSBundle::setPreferredLanguages({});
        NSProcessInfo::setOperatingSystemVersion(NSProcessInfo::defaultOperatingSystemVersion());
    }
    void setBuild(const QString& build, const QString& address = QStringLiteral("https://updates.example/list.plist"))
    {
        // The counter makes a new folder for each call, so a bundle never shares its Info.plist
        // with one made earlier.
        static int made = 0;
        const QString folder = dir.filePath(QStringLiteral("bundle%1").arg(++made));
        // The two language folders give the bundle French and English to choose from when the
        // preferred languages change.
        QDir().mkpath(folder + "/fr.lproj");
        QDir().mkpath(folder + "/en.lproj");
        const QVariantMap info { { "CFBundleVersion", build }, { "LumoraUpdateListAddress", address },
            { "LumoraStorePageAddress", "https://store.example/lumora" } };
        QFile file(folder + "/Info.plist");
        file.open(QIODevice::WriteOnly);
        file.write(dataFromPropertyList(info, NSPropertyListXMLFormat_v1_0));
        // Closing writes out what is still buffered, so the file is complete before the bundle is
        // made from it.
        file.close();
        checker.setBundle(NSBundle::bundleWithPath(folder));
    }
    /// One check, waited for: the fetch on its queue, then the alert on the main queue.
    void check()
    {
        checker.checkForUpdates();
        // No queue may exist if the check stopped before fetching. Otherwise the empty block waits
        // its turn behind the fetch, so the return of dispatch_sync means that the fetch has
        // finished.
        if (checker.urlFetchQueue())
            dispatch_sync(checker.urlFetchQueue(), [] {});
        // Has to come after the wait, because the alert is put on the main queue once the fetch is
        // done; drained earlier, it would be missed.
        dispatch_main_queue_drain();
    }

    QTemporaryDir dir;
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    UpdateChecker checker;
    QList<QStringList> alerts;
    QList<QUrl> opened;
    long response = 0; // the alert closed without a choice
};

} // namespace

TEST_F(UpdateCheck, ANewerBuildByItsFirstTwoComponentsAlerts)
{
    struct Case {
        const char* mine;
        const char* latest;
        bool alerts;
    };
    // Components compare as numbers, the first before the second: "10" beats "9" though it sorts
    // lower as text, and 210.9 loses to 211.0. A third component is ignored, so 210.5.1 equals
    // 210.5, while a missing second one ranks below 1, so 210.1 beats 210.
    const Case cases[] = { { "210.5", "210.6", true }, { "211.0", "210.9", false }, { "210.5", "210.5.1", false },
        { "210.5", "211.0", true }, { "9", "10", true }, { "210", "210.1", true }, { "210.5", "210.5", false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 → %2").arg(c.mine, c.latest).toStdString());
        alerts.clear();
        setBuild(c.mine);
        // The values are, in order, success, HTTP status, body and error text. The list's key must
        // match the system version pinned in SetUp.
        transport->response = { true, 200, listWith({ { "10.15", entry(c.latest) } }), {} };
        check();
        // Stops here on a wrong count, since first() below must not be called on an empty list.
        ASSERT_EQ(alerts.size(), c.alerts ? 1 : 0);
        if (c.alerts) {
            EXPECT_EQ(alerts.first().at(0), QStringLiteral("Lumora %1 is available").arg(c.latest));
            EXPECT_EQ(alerts.first().at(1), "Faster exports.");
            EXPECT_EQ(alerts.first().mid(2), QStringList({ "Open Store Page", "Remind Me Later", "Skip This Version" }));
        }
    }
    // The transport was asked with the list's limits and the Info.plist address.
    EXPECT_EQ(transport->urls.last(), QUrl("https://updates.example/list.plist"));
    EXPECT_EQ(transport->lastLimits.maxBytes, UpdateChecker::kMaximumListBytes);
    EXPECT_EQ(transport->lastLimits.timeoutMs, UpdateChecker::kTimeoutMs);
}

TEST_F(UpdateCheck, TheButtonsStoreSkipOrReminderOrOpenOnlyTheStorePage)
{
    transport->response = { true, 200, listWith({ { "10.15", entry("211.0") } }), {} };
    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();

    // Alert results count up from 1000 in button order: 1000 opens the store page, 1001 reminds
    // later and 1002 skips.
    response = 1002; // Skip This Version
    check();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(defaults.stringForKey("Skip This Version"), "211.0");
    check(); // that very build never alerts again
    EXPECT_EQ(alerts.size(), 1);
    // The skip is for one version: 211.0 is still stored, but 212.0 differs from it and alerts
    // again.
    transport->response = { true, 200, listWith({ { "10.15", entry("212.0") } }), {} };
    response = 1000; // the store page
    check();
    ASSERT_EQ(alerts.size(), 2);
    // The address opened is the one from the bundle's Info.plist; the update list supplies none.
    EXPECT_EQ(opened, QList<QUrl>({ QUrl("https://store.example/lumora") }));
    EXPECT_FALSE(defaults.hasObjectForKey("Remind Me Later For Updates"));

    response = 1001; // Remind Later
    const QDateTime before = QDateTime::currentDateTimeUtc();
    // Opening the store page neither skipped 212.0 nor set a reminder, so the same version alerts
    // once more.
    check();
    ASSERT_EQ(alerts.size(), 3);
    const QDateTime remind = defaults.objectForKey("Remind Me Later For Updates").toDateTime();
    // 604800 seconds are 7 * 24 * 3600, a week. The 5 seconds allow for the time between taking
    // before and storing the reminder.
    EXPECT_NEAR(before.secsTo(remind), 604800, 5);
    const qsizetype fetches = transport->urls.size();
    check(); // a reminder ahead: not even a download
    EXPECT_EQ(transport->urls.size(), fetches);
}

TEST_F(UpdateCheck, AReminderAnHourAheadFetchesNothingAndOneAnHourPastDoes)
{
    transport->response = { true, 200, listWith({ { "10.15", entry("211.0") } }), {} };
    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    defaults.setObject(QDateTime::currentDateTimeUtc().addSecs(3600), "Remind Me Later For Updates");
    check();
    EXPECT_TRUE(transport->urls.isEmpty());
    // Replaces the future reminder with one that has passed, which must no longer hold back the
    // check.
    defaults.setObject(QDateTime::currentDateTimeUtc().addSecs(-3600), "Remind Me Later For Updates");
    check();
    // The list was never cleared, so a size of 1 also confirms that the first check added nothing.
    EXPECT_EQ(transport->urls.size(), 1);
    EXPECT_EQ(alerts.size(), 1);
}

TEST_F(UpdateCheck, TheSystemEntryIsMajorDotMinorAndFrenchReadsItsDescription)
{
    EXPECT_EQ(UpdateChecker::systemVersionKey(), "10.15");
    // The other two entries hold versions that are newer still, so choosing by full version or by
    // highest number would put 300.0 or 400.0 in the title.
    transport->response = { true, 200,
        listWith({ { "10.15.7", entry("300.0", "never read") }, { "10.15", entry("211.0") }, { "11.2", entry("400.0") } }), {} };
    check();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts.first().at(1), "Faster exports.");
    EXPECT_TRUE(alerts.first().at(0).contains("211.0"));

    NSBundle::setPreferredLanguages({ "fr-FR" });
    // Hands the checker a bundle made after the language change; "fr-FR" is expected to select its
    // fr.lproj folder.
    setBuild("210.5");
    check();
    ASSERT_EQ(alerts.size(), 2);
    EXPECT_EQ(alerts.last().at(1), "Exports plus rapides.");
    // Without a French description the alert has no informative text.
    QVariantMap english = entry("211.0");
    // The English description is still there, so the empty text below shows that French does not
    // fall back to it.
    english.remove("description-fr");
    transport->response = { true, 200, listWith({ { "10.15", english } }), {} };
    check();
    ASSERT_EQ(alerts.size(), 3);
    EXPECT_EQ(alerts.last().at(1), "");
}

TEST_F(UpdateCheck, WithoutAnAddressNoCheckRunsAndOnlyHttpsIsAsked)
{
    setBuild("210.5", QString());
    check();
    EXPECT_TRUE(transport->urls.isEmpty());
    // The fake transport would accept any address, so an empty request list shows that the checker
    // itself turned plain http down.
    setBuild("210.5", "http://updates.example/list.plist");
    check();
    EXPECT_TRUE(transport->urls.isEmpty());
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(UpdateCheck, ABadFeedIsDroppedWithoutAnAlertOrAnythingStored)
{
    QByteArray truncated = listWith({ { "10.15", entry("211.0") } });
    // Cuts off the closing tags, which leaves XML that cannot be parsed to the end.
    truncated.chop(40);
    QVariantMap wrongTypes = entry("211.0");
    wrongTypes["description"] = qint64(7);
    QVariantMap noVersion = entry("211.0");
    noVersion.remove("most recent version");
    QVariantMap numberVersion = entry("211.0");
    // The value would be newer than 210.5 if converted, but a number in place of a string must be
    // refused.
    numberVersion["most recent version"] = 211.0;
    struct Case {
        const char* name;
        NetworkResponse answer;
    };
    // Most of these answers carry 211.0, which would alert against build 210.5 if the fault were
    // overlooked. The last two fail in the transport itself and have no body to parse.
    const Case cases[] = {
        { "not a property list", { true, 200, "<html><body>Moved</body></html>", {} } },
        { "truncated", { true, 200, truncated, {} } },
        { "an array", { true, 200, dataFromPropertyList(QVariantList { 1, 2 }, NSPropertyListXMLFormat_v1_0), {} } },
        { "an entry that is a string", { true, 200, listWith({ { "10.15", "211.0" } }), {} } },
        { "a number for a description", { true, 200, listWith({ { "10.15", wrongTypes } }), {} } },
        { "a number for the version", { true, 200, listWith({ { "10.15", numberVersion } }), {} } },
        { "a huge body", { true, 200, listWith({ { "10.15", entry("211.0", QString(70000, 'x')) } }), {} } },
        { "HTML in the description", { true, 200, listWith({ { "10.15", entry("211.0", "<img src=\"https://x.example/p.png\">") } }), {} } },
        { "an endless version", { true, 200, listWith({ { "10.15", entry("9999999999999999999999.1") } }), {} } },
        { "letters in the version", { true, 200, listWith({ { "10.15", entry("211.0beta") } }), {} } },
        { "no most recent version", { true, 200, listWith({ { "10.15", noVersion } }), {} } },
        { "no entry for the system", { true, 200, listWith({ { "11.2", entry("211.0") } }), {} } },
        { "a redirect to http", { false, 0, {}, "refusing the redirect to \u201chttp://updates.example/list.plist\u201d" } },
        { "a time-out", { false, 0, {}, "no answer within 10000 ms" } },
    };
    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    QStringList lines;
    // A dropped list shows no alert, so the log is where the test can see that it was noticed.
    const NSLogHandler previous = setNSLogHandler([&](const QString& line) { lines << line; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        transport->response = c.answer;
        check();
        EXPECT_TRUE(alerts.isEmpty());
        // Exactly one line is expected per check, and it must exist before first() is called.
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines.first().startsWith("update list ignored: ")) << lines.first().toStdString();
        EXPECT_FALSE(defaults.hasObjectForKey("Skip This Version"));
        EXPECT_FALSE(defaults.hasObjectForKey("Remind Me Later For Updates"));
        // Answers with a body are also given straight to the parser, which must refuse them and
        // fill in a reason. Failed fetches are left out, as they have nothing to parse.
        if (c.answer.ok) {
            QString reason;
            EXPECT_FALSE(UpdateChecker::entryFromUpdateList(c.answer.body, "10.15", false, &reason));
            EXPECT_FALSE(reason.isEmpty());
        }
    }
    setNSLogHandler(previous);
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(UpdateCheck, TheRealTransportReadsTheListFromALoopbackServer)
{
    LoopbackServer server;
    // Served as a binary property list, whereas listWith() writes XML, so between them the tests
    // cover both formats.
    server.serve("/list.plist", dataFromPropertyList(QVariantMap { { "10.15", entry("211.0") } }, NSPropertyListBinaryFormat_v1_0));
    setBuild("210.5", server.url("/list.plist").toString());
    // Replaces the fake transport from SetUp, so from here on the requests are counted by the
    // server.
    checker.setTransport(NetworkTransport::defaultTransport());
    check();
    EXPECT_EQ(server.requests(), 1);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts.first().at(0), "Lumora 211.0 is available");
    // An address that redirects to another scheme gives nothing.
    alerts.clear();
    setBuild("210.5", server.url("/to-https").toString());
    check();
    EXPECT_TRUE(alerts.isEmpty());
}
