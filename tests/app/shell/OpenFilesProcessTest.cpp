// The built application started as a desktop or a host program would start it: files on the
// command line, plug-in runs, refusals. Each run gets a fresh home; windows are found from
// outside with xdotool, as the window system lists them.
#include "platform/foundation/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

const QString kExecutable = QStringLiteral(QT_TESTCASE_BUILDDIR "/../../../app/shell/Lumora");
constexpr int kStartTimeout = 30000;

class LumoraRun {
public:
    explicit LumoraRun(const QString& home) : m_home(home) {}
    ~LumoraRun()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    void start(const QStringList& arguments, const QString& workingDirectory)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("HOME"), m_home);
        environment.insert(QStringLiteral("LUMORA_HOME"), m_home + QStringLiteral("/Lumora"));
        m_process.setProcessEnvironment(environment);
        m_process.setWorkingDirectory(workingDirectory);
        m_process.start(kExecutable, arguments);
        ASSERT_TRUE(m_process.waitForStarted(kStartTimeout));
    }
    /// Visible windows of the process whose title matches the regular expression.
    QStringList windows(const QString& titlePattern = QStringLiteral(".")) const
    {
        QProcess search;
        search.start(QStringLiteral("xdotool"),
                     {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                      QString::number(m_process.processId()), QStringLiteral("--name"), titlePattern});
        search.waitForFinished(5000);
        return QString::fromLocal8Bit(search.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    bool waitForWindow(const QString& titlePattern) const
    {
        return QTest::qWaitFor([&] { return !windows(titlePattern).isEmpty(); }, kStartTimeout);
    }
    QString standardError()
    {
        m_error += QString::fromLocal8Bit(m_process.readAllStandardError());
        return m_error;
    }
    bool waitForStandardError(const QString& text)
    {
        return QTest::qWaitFor([&] {
            m_process.waitForReadyRead(100);
            return standardError().contains(text);
        }, kStartTimeout);
    }
    QProcess& process() { return m_process; }

private:
    QString m_home;
    QProcess m_process;
    QString m_error;
};

class OpenFilesProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(kExecutable).isExecutable())
            GTEST_SKIP() << "the application is not built";
        if (qEnvironmentVariableIsEmpty("DISPLAY") || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "needs an X display and xdotool";
        ASSERT_TRUE(tmp.isValid());
        home = tmp.filePath(QStringLiteral("home"));
        work = tmp.filePath(QStringLiteral("work"));
        QDir().mkpath(home);
        QDir().mkpath(work);
        // Chosen before: no welcome panel stands in front of the windows.
        seedDefaults({{QStringLiteral("defaultNewWindow"), 0}});
    }
    QString photo(const QString& name)
    {
        const QString path = QDir(work).filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(QColor(200, 120, 40));
        EXPECT_TRUE(image.save(path, "JPEG"));
        return path;
    }
    QString defaultsPath() const
    {
        return home + QStringLiteral("/Lumora/Preferences/com.orvane.Lumora.plist");
    }
    void seedDefaults(const QVariantMap& values)
    {
        QVariantMap all = propertyListFromFile(defaultsPath()).toMap();
        for (auto it = values.begin(); it != values.end(); ++it)
            all.insert(it.key(), it.value());
        QDir().mkpath(QFileInfo(defaultsPath()).path());
        ASSERT_TRUE(writePropertyListToFile(all, defaultsPath(), NSPropertyListBinaryFormat_v1_0));
    }

    QTemporaryDir tmp;
    QString home;
    QString work;
};

} // namespace

TEST_F(OpenFilesProcess, PluginWithoutItsFolderEndsAtOnceWithStatus2)
{
    for (const QStringList& arguments : {QStringList{QStringLiteral("--PlugIn")}, QStringList{QStringLiteral("--PlugIn"), QString()}}) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        LumoraRun run(home);
        run.start(arguments, work);
        ASSERT_TRUE(run.process().waitForFinished(kStartTimeout));
        EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(run.process().exitCode(), 2);
        EXPECT_TRUE(run.standardError().contains(QStringLiteral("--PlugIn"))) << run.standardError().toStdString();
    }
}

TEST_F(OpenFilesProcess, EachPathOpensAWindowAndAMissingOneIsSaid)
{
    photo(QStringLiteral("a.jpg"));
    photo(QStringLiteral("b one.jpg"));
    photo(QStringLiteral("-rf.jpg"));
    LumoraRun run(home);
    run.start({QStringLiteral("a.jpg"), QStringLiteral("missing.jpg"), QStringLiteral("b one.jpg"), QStringLiteral("-rf.jpg")},
              work);
    EXPECT_TRUE(run.waitForWindow(QStringLiteral("^a\\.jpg$")));
    EXPECT_TRUE(run.waitForWindow(QStringLiteral("^b one\\.jpg$")));
    EXPECT_TRUE(run.waitForWindow(QStringLiteral("^-rf\\.jpg$"))) << "a name like an option is a file";
    EXPECT_TRUE(run.waitForStandardError(QStringLiteral("cannot open “%1/missing.jpg”").arg(work)))
        << run.standardError().toStdString();
    EXPECT_TRUE(run.windows(QStringLiteral("missing")).isEmpty());
}

TEST_F(OpenFilesProcess, APluginRunMarksItsLaunchAndLeavesTheLastRunsWindowsAlone)
{
    // The last normal run left a window to reopen; the file is no configuration at all, so an
    // attempt to read it would move it aside.
    const QString support = home + QStringLiteral("/Lumora/Application Support");
    QDir().mkpath(support);
    const QString listed = support + QStringLiteral("/Configuration-1.lmconfiguration");
    QFile configuration(listed);
    ASSERT_TRUE(configuration.open(QIODevice::WriteOnly));
    configuration.write("not read in a plug-in run");
    configuration.close();
    seedDefaults({{QStringLiteral("Array of Documents to reopen"), QVariantList{listed}}});

    const QString output = QDir(work).filePath(QStringLiteral("out"));
    QDir().mkpath(output);
    photo(QStringLiteral("IMG_0042.jpg"));
    LumoraRun run(home);
    run.start({QStringLiteral("--PlugIn"), output, QStringLiteral("IMG_0042.jpg")}, work);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(output + QStringLiteral("/Launch Success")); }, kStartTimeout));
    EXPECT_TRUE(run.waitForWindow(QStringLiteral("^IMG_0042\\.jpg$")));
    EXPECT_EQ(QFileInfo(output + QStringLiteral("/Launch Success")).size(), 0);
    EXPECT_TRUE(QFileInfo::exists(support + QStringLiteral("/IMG_00421.lmconfiguration")));

    run.process().terminate();
    EXPECT_TRUE(run.process().waitForFinished(kStartTimeout));
    QFile kept(listed);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << "the listed configuration stays";
    EXPECT_EQ(kept.readAll(), QByteArray("not read in a plug-in run"));
    EXPECT_EQ(QDir(support).entryList({QStringLiteral("*corrupt*")}, QDir::Files), QStringList()) << "nothing was reopened";
    EXPECT_EQ(propertyListFromFile(defaultsPath()).toMap().value(QStringLiteral("Array of Documents to reopen")).toList(),
              QVariantList{listed});
}

TEST_F(OpenFilesProcess, APhotosExternalEditIsRefusedAndTheApplicationEnds)
{
    const QString path = photo(QStringLiteral("Lib.photoslibrary/private/com.apple.Photos/ExternalEditSessions/7/IMG.jpg"));
    LumoraRun run(home);
    run.start({path}, work);
    QString alert;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        alert = run.windows().value(0);
        return !alert.isEmpty();
    }, kStartTimeout)) << "the warning is shown";
    EXPECT_TRUE(run.windows(QStringLiteral("IMG")).isEmpty()) << "no window for the photo";
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), alert});
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
    ASSERT_TRUE(run.process().waitForFinished(kStartTimeout));
    EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.process().exitCode(), 0);
}

TEST_F(OpenFilesProcess, AFolderWindowEndsCleanlyWhenTheSessionEnds)
{
    photo(QStringLiteral("shoot/a.jpg"));
    LumoraRun run(home);
    run.start({QStringLiteral("shoot")}, work);
    ASSERT_TRUE(run.waitForWindow(QStringLiteral(".")));
    QTest::qWait(1500); // the folder is listed and watched
    run.process().terminate();
    ASSERT_TRUE(run.process().waitForFinished(kStartTimeout));
    // The folder monitors stop watching after everything else has been torn down at exit.
    EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit) << run.standardError().toStdString();
    EXPECT_EQ(run.process().exitCode(), 0);
}
