// The real application, started and ended as a person or the session would: windows must come
// back after a quit, and a forced end at any moment must leave every file readable.

#include "LumoraExtension/foundation/Utilities.h"
#include "app/shell/document/Document.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSKeyedUnarchiver.h"
#include "platform/foundation/PropertyList.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <csignal>

namespace {

QString executable()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../../../app/shell/Lumora"));
}

/// One fresh user: $HOME and $LUMORA_HOME of their own, nothing from the XDG variables.
class FreshUser {
public:
    FreshUser() { QDir().mkpath(lumoraHome()); }
    QString lumoraHome() const { return m_home.path() + QStringLiteral("/lumora"); }
    QString support() const { return lumoraHome() + QStringLiteral("/Application Support"); }
    QString preferences() const { return lumoraHome() + QStringLiteral("/Preferences"); }
    QString defaultsFile() const
    {
        return preferences() + QLatin1Char('/') + NSBundle::mainBundle().bundleIdentifier() + QStringLiteral(".plist");
    }
    QVariantMap defaults() const { return propertyListFromFile(defaultsFile()).toMap(); }
    void writeDefaults(const QVariantMap& values) const
    {
        QDir().mkpath(preferences());
        ASSERT_TRUE(writePropertyListToFile(values, defaultsFile(), NSPropertyListBinaryFormat_v1_0));
    }
    /// A folder-browser configuration whose sidebar showed `item`; its full path.
    QString writeConfiguration(const QString& name, const QString& item) const
    {
        QDir().mkpath(support());
        auto document = std::make_shared<Document>();
        document->setLastBrowserItemSelected(item);
        const QString path = support() + QLatin1Char('/') + name;
        EXPECT_TRUE(writeDataAtomically(Utilities::archivedDataWithRootObject(document, false, nullptr), path));
        return path;
    }
    QProcessEnvironment environment(bool continuousAutosave) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("LUMORA_HOME"), lumoraHome());
        env.insert(QStringLiteral("LUMORA_RESTORATION_TRACE"), QStringLiteral("1"));
        if (continuousAutosave)
            env.insert(QStringLiteral("LUMORA_AUTOSAVE_INTERVAL_MS"), QStringLiteral("0"));
        return env;
    }

private:
    QTemporaryDir m_home;
};

/// A run of the application and what it traced.
class AppRun {
public:
    AppRun(const FreshUser& user, bool continuousAutosave = false)
    {
        m_process.setProcessEnvironment(user.environment(continuousAutosave));
        m_process.setWorkingDirectory(user.lumoraHome());
        m_process.start(executable(), {});
    }
    ~AppRun()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    /// Waits for a traced line matching `pattern`; answers every traced line so far.
    bool waitFor(const QString& pattern, int timeoutMs = 30000)
    {
        const QRegularExpression expression(pattern);
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            m_log += QString::fromLocal8Bit(m_process.readAllStandardError());
            for (const QString& line : m_log.split(QLatin1Char('\n')))
                if (expression.match(line).hasMatch())
                    return true;
            if (m_process.state() == QProcess::NotRunning)
                return false;
            m_process.waitForReadyRead(100);
        }
        return false;
    }
    QStringList traced()
    {
        m_log += QString::fromLocal8Bit(m_process.readAllStandardError());
        QStringList lines;
        for (const QString& line : m_log.split(QLatin1Char('\n')))
            if (line.startsWith(QStringLiteral("restoration: ")))
                lines << line.mid(13);
        return lines;
    }
    /// The session ends: SIGTERM, which quits as the Quit command does.
    bool quit()
    {
        m_process.terminate();
        return m_process.waitForFinished(20000) && m_process.exitStatus() == QProcess::NormalExit;
    }
    void killHard()
    {
        ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished(5000);
    }
    QString log() const { return m_log; }

private:
    QProcess m_process;
    QString m_log;
};

/// Keeps a picture of the whole screen when $LUMORA_TEST_SCREENSHOTS names a folder.
void keepScreenshot(const QString& name)
{
    const QString folder = qEnvironmentVariable("LUMORA_TEST_SCREENSHOTS");
    if (QScreen* screen = QGuiApplication::primaryScreen(); screen && !folder.isEmpty())
        screen->grabWindow(0).save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

class RestorationProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(executable()).isExecutable())
            GTEST_SKIP() << "the application is not built: " << executable().toStdString();
        ensureDocumentRegistered();
    }
    /// Three windows in one tab group, the second shown, as a clean quit leaves them; or in
    /// the older form of the groups, which names no shown tab.
    QStringList seedThreeTabs(const FreshUser& user, bool legacyGroups = false)
    {
        const QStringList paths = {user.writeConfiguration(QStringLiteral("Configuration-1.lmconfiguration"), QStringLiteral("one")),
                                   user.writeConfiguration(QStringLiteral("Configuration-2.lmconfiguration"), QStringLiteral("two")),
                                   user.writeConfiguration(QStringLiteral("Configuration-3.lmconfiguration"), QStringLiteral("three"))};
        const QVariantList group(paths.begin(), paths.end());
        QVariantMap defaults{{QStringLiteral("defaultNewWindow"), 0},
                             {QStringLiteral("Array of Documents to reopen"), group},
                             {QStringLiteral("successful termination"), true}};
        if (legacyGroups)
            defaults.insert(QStringLiteral("Tab Group Window Array"), QVariantList{QVariant(group)});
        else
            defaults.insert(QStringLiteral("Tab Group Window Array of Dictionaries"),
                            QVariantList{QVariantMap{{QStringLiteral("Tab Name"), QStringLiteral("two")},
                                                     {QStringLiteral("Tab Array"), group}}});
        user.writeDefaults(defaults);
        return paths;
    }
};

const QString kGroup = QStringLiteral(
    "tab group 0:Configuration-1.lmconfiguration 1:Configuration-2.lmconfiguration 2:Configuration-3.lmconfiguration "
    "selected Configuration-2.lmconfiguration");

TEST_F(RestorationProcessTest, QuitAndRelaunchKeepsTheTabGroup)
{
    FreshUser user;
    const QStringList paths = seedThreeTabs(user);
    {
        AppRun first(user);
        ASSERT_TRUE(first.waitFor(QStringLiteral("reopen done"))) << first.log().toStdString();
        EXPECT_TRUE(first.traced().contains(kGroup)) << first.log().toStdString();
        QThread::msleep(800);
        ASSERT_TRUE(first.quit()) << first.log().toStdString();
    }
    const QVariantMap afterQuit = user.defaults();
    EXPECT_EQ(afterQuit.value(QStringLiteral("Array of Documents to reopen")).toStringList().size(), 3);
    EXPECT_TRUE(afterQuit.value(QStringLiteral("successful termination")).toBool());
    EXPECT_EQ(afterQuit.value(QStringLiteral("Launch Count")).toLongLong(), 1);
    // Every tab keeps the frame of the tab that showed.
    const QString frame = afterQuit.value(QStringLiteral("NSWindow Frame Configuration-2.lmconfiguration")).toString();
    EXPECT_FALSE(frame.isEmpty());
    for (const QString& name : {QStringLiteral("Configuration-1.lmconfiguration"), QStringLiteral("Configuration-3.lmconfiguration")})
        EXPECT_EQ(afterQuit.value(QStringLiteral("NSWindow Frame ") + name).toString(), frame) << name.toStdString();

    AppRun second(user);
    ASSERT_TRUE(second.waitFor(QStringLiteral("reopen done"))) << second.log().toStdString();
    const QStringList traced = second.traced();
    EXPECT_TRUE(traced.contains(kGroup)) << second.log().toStdString();
    EXPECT_EQ(traced.filter(QStringLiteral("restoring selection 1")).size(), 3) << second.log().toStdString();
    QThread::msleep(1500);
    keepScreenshot(QStringLiteral("relaunched-tab-group"));
    ASSERT_TRUE(second.quit());
    EXPECT_EQ(user.defaults().value(QStringLiteral("Launch Count")).toLongLong(), 2);
    for (const QString& path : paths)
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
}

TEST_F(RestorationProcessTest, TheOlderTabGroupFormGroupsTheWindows)
{
    FreshUser user;
    seedThreeTabs(user, true);
    AppRun run(user);
    ASSERT_TRUE(run.waitFor(QStringLiteral("reopen done"))) << run.log().toStdString();
    const QStringList groups = run.traced().filter(QStringLiteral("tab group"));
    ASSERT_EQ(groups.size(), 1) << run.log().toStdString();
    EXPECT_TRUE(groups[0].startsWith(QStringLiteral("tab group 0:Configuration-1.lmconfiguration 1:Configuration-2.lmconfiguration "
                                                    "2:Configuration-3.lmconfiguration selected")))
        << groups[0].toStdString();
    ASSERT_TRUE(run.quit());
    // From then on the groups are kept in the newer form.
    const QVariantList written = user.defaults().value(QStringLiteral("Tab Group Window Array of Dictionaries")).toList();
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(written[0].toMap().value(QStringLiteral("Tab Array")).toList().size(), 3);
}

TEST_F(RestorationProcessTest, AForcedEndAtAnyMomentLeavesEveryFileReadable)
{
    FreshUser user;
    seedThreeTabs(user);
    {
        // A clean run first: its termination is the one the forced ends fall back to.
        AppRun clean(user);
        ASSERT_TRUE(clean.waitFor(QStringLiteral("reopen done"))) << clean.log().toStdString();
        ASSERT_TRUE(clean.quit());
    }
    const QStringList reopenList = user.defaults().value(QStringLiteral("Array of Documents to reopen")).toStringList();
    ASSERT_EQ(reopenList.size(), 3);

    QRandomGenerator random(57);
    const int kills = 25;
    for (int i = 0; i < kills; ++i) {
        SCOPED_TRACE(i);
        AppRun run(user, true);
        // The first run gets past reopening, so the clean termination's mark is gone.
        if (i == 0) {
            ASSERT_TRUE(run.waitFor(QStringLiteral("reopen done"))) << run.log().toStdString();
        }
        QThread::msleep(random.bounded(20, 1200));
        run.killHard();

        QDirIterator configurations(user.support(), QDir::Files, QDirIterator::Subdirectories);
        while (configurations.hasNext()) {
            const QString path = configurations.next();
            if (!path.endsWith(QStringLiteral(".lmconfiguration")))
                continue;
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            NSError error;
            EXPECT_TRUE(NSKeyedUnarchiver::unarchivedObjectOfClass<Document>(file.readAll(), &error))
                << path.toStdString();
        }
        QDirIterator preferences(user.preferences(), {QStringLiteral("*.plist")}, QDir::Files);
        while (preferences.hasNext()) {
            const QString path = preferences.next();
            NSError error;
            EXPECT_TRUE(propertyListFromFile(path, &error).isValid()) << path.toStdString();
        }
        // Nothing set aside as unreadable either.
        EXPECT_TRUE(QDir(user.support()).entryList({QStringLiteral("*.corrupt-*")}).isEmpty());
        EXPECT_TRUE(QDir(user.preferences()).entryList({QStringLiteral("*.corrupt-*")}).isEmpty());
    }

    AppRun last(user);
    ASSERT_TRUE(last.waitFor(QStringLiteral("reopen done"))) << last.log().toStdString();
    QStringList leftovers;
    QDirIterator all(user.support(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (all.hasNext())
        // The colour tag list is stored at the first start, whole; nothing else may stay.
        if (const QString path = all.next(); !path.endsWith(QStringLiteral(".lmconfiguration"))
            && QFileInfo(path).fileName() != QStringLiteral("Tags.plist"))
            leftovers << path;
    EXPECT_TRUE(leftovers.isEmpty()) << leftovers.join(QLatin1Char(' ')).toStdString();
    const QStringList traced = last.traced();
    EXPECT_EQ(traced.filter(QStringLiteral("restoring selection 0")).size(), 3) << last.log().toStdString();
    EXPECT_TRUE(traced.filter(QStringLiteral("restoring selection 1")).isEmpty());
    EXPECT_TRUE(traced.contains(kGroup)) << last.log().toStdString();
    ASSERT_TRUE(last.quit());
    QStringList relisted = user.defaults().value(QStringLiteral("Array of Documents to reopen")).toStringList();
    QStringList expected = reopenList;
    relisted.sort();
    expected.sort();
    EXPECT_EQ(relisted, expected);
}

} // namespace
