#include "app/shell/SingleInstance.h"

#include "tests/support/ScopedEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/stat.h>

using lumora::test::ScopedEnv;

namespace {

QString executable()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../../../app/shell/Lumora"));
}

QString sourceRoot()
{
    return QDir::cleanPath(qEnvironmentVariable("LUMORA_RESOURCES") + QStringLiteral("/.."));
}

/// Real starts of the application, each test with its own settings root and runtime folder,
/// so that they never meet a user's instance or each other.
class LaunchProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFile::exists(executable()))
            GTEST_SKIP() << "the application is not built";
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs a display (Xvfb)";
        ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0700), 0);
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LUMORA_HOME"), home.path());
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        socket = SingleInstance::socketPath(home.path());
        ASSERT_FALSE(socket.isEmpty());
    }
    void TearDown() override
    {
        for (QProcess* process : started) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
            delete process;
        }
    }
    QProcess* start(const QStringList& arguments, const QString& workingDirectory = QString())
    {
        auto* process = new QProcess;
        started << process;
        process->setProcessEnvironment(environment);
        if (!workingDirectory.isEmpty())
            process->setWorkingDirectory(workingDirectory);
        process->start(executable(), arguments);
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }
    /// The first start, once it listens for others.
    QProcess* startInstance()
    {
        QProcess* first = start({});
        EXPECT_TRUE(QTest::qWaitFor([&] { return SingleInstance::isInstanceRunning(socket); }, 20000));
        return first;
    }
    static bool logged(QProcess* process, QByteArray* log, const QByteArray& line)
    {
        return QTest::qWaitFor([&] {
            *log += process->readAllStandardError();
            return log->contains(line);
        }, 10000);
    }

    QTemporaryDir home;
    QTemporaryDir runtime;
    ScopedEnv runtimeDir { "XDG_RUNTIME_DIR", runtime.path() };
    QProcessEnvironment environment;
    QString socket;
    QList<QProcess*> started;
};

TEST_F(LaunchProcessTest, SecondStartHandsItsPathsToTheRunningOneAndEnds)
{
    QProcess* first = startInstance();
    QTemporaryDir photos;
    QProcess* second = start({ QStringLiteral("a b.jpg"), QStringLiteral("/elsewhere/-c.CR2") }, photos.path());
    ASSERT_TRUE(second->waitForFinished(20000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    QByteArray log;
    EXPECT_TRUE(logged(first, &log, "another start handed over 2 path(s)")) << log.toStdString();
    EXPECT_EQ(first->state(), QProcess::Running);

    // Another settings root is another instance: it keeps running on its own.
    QTemporaryDir otherHome;
    QProcessEnvironment otherEnvironment = environment;
    otherEnvironment.insert(QStringLiteral("LUMORA_HOME"), otherHome.path());
    auto* other = new QProcess;
    started << other;
    other->setProcessEnvironment(otherEnvironment);
    other->start(executable(), {});
    EXPECT_TRUE(QTest::qWaitFor([&] { return SingleInstance::isInstanceRunning(SingleInstance::socketPath(otherHome.path())); }, 20000));
    EXPECT_EQ(other->state(), QProcess::Running);
}

TEST_F(LaunchProcessTest, PluginRunNeverHandsOff)
{
    QProcess* first = startInstance();
    QTemporaryDir output;
    QProcess* plugIn = start({ QStringLiteral("--PlugIn"), output.path(), QStringLiteral("/photos/x.jpg") });
    EXPECT_FALSE(plugIn->waitForFinished(1500)) << "a plug-in run is its own process";
    QByteArray log = first->readAllStandardError();
    EXPECT_FALSE(log.contains("another start handed over")) << log.toStdString();

    // The plug-in run did not take the socket: later starts still reach the instance.
    QProcess* later = start({ QStringLiteral("/photos/y.jpg") });
    ASSERT_TRUE(later->waitForFinished(20000));
    EXPECT_EQ(later->exitCode(), 0);
    EXPECT_TRUE(logged(first, &log, "another start handed over 1 path(s)")) << log.toStdString();
}

TEST_F(LaunchProcessTest, XdgOpenWithTheInstalledEntryReachesTheRunningInstance)
{
    const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    const QString fixture = qEnvironmentVariable("LUMORA_FIXTURES") + QStringLiteral("/jpeg/sony-a6000.jpg");
    if (xdgOpen.isEmpty() || xdgMime.isEmpty())
        GTEST_SKIP() << "xdg-utils are not installed";
    if (!QFile::exists(fixture))
        GTEST_SKIP() << "fixtures are absent";
    // The desktop's folders in the test's home: the entry is installed and made the default
    // for JPEG images there, as a user would.
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    environment.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    environment.remove(QStringLiteral("DESKTOP_SESSION"));
    auto run = [this](const QString& program, const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        EXPECT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 0) << program.toStdString() << ": " << process.readAllStandardError().toStdString();
    };
    run(QStringLiteral("bash"), { sourceRoot() + QStringLiteral("/scripts/install-desktop-entry.sh"), executable() });
    run(xdgMime, { QStringLiteral("default"), QStringLiteral("lumora.desktop"), QStringLiteral("image/jpeg") });

    QProcess* first = startInstance();
    run(xdgOpen, { fixture });
    QByteArray log;
    EXPECT_TRUE(logged(first, &log, "another start handed over 1 path(s)")) << log.toStdString();
}

} // namespace
