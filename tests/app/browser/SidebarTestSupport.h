#pragma once

#include "LumoraExtension/library/FileSystemMonitor.h"
#include "tests/support/ChildTest.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

namespace sidebar_test {

/// Empty shared folder lists, before and after a test.
inline void clearFolderLists()
{
    for (const QString& name : {QStringLiteral("Locations"), QStringLiteral("Favorites")}) {
        const auto monitor = FileSystemMonitor::sharedMonitorForName(name);
        QFile::remove(monitor->urlToFile().toLocalFile());
    }
    FileSystemMonitor::resetSharedMonitors();
}

/// A folder tree from relative paths: a trailing "/" makes a folder, anything else a file.
inline void makeTree(const QString& root, const QStringList& entries)
{
    QDir dir(root);
    for (const QString& entry : entries) {
        if (entry.endsWith(QLatin1Char('/'))) {
            dir.mkpath(entry);
        } else {
            dir.mkpath(QFileInfo(dir.filePath(entry)).path());
            QFile file(dir.filePath(entry));
            file.open(QIODevice::WriteOnly);
            file.write("x");
        }
    }
}

inline bool makeLink(const QString& target, const QString& link)
{
    return symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

/// Root may read and list any folder, so a test of what an unreadable one does runs again in a
/// child process of this program as the unprivileged "nobody"; its outcome is checked here.
inline void runAgainAsNobody(const char* testName)
{
    QProcess child;
    QProcessEnvironment environment = lumora::test::childTestEnvironment();
    environment.remove(QStringLiteral("DISPLAY")); // nobody may not read the display's key
    environment.remove(QStringLiteral("XAUTHORITY"));
    environment.remove(QStringLiteral("LUMORA_KEEP_HOME")); // the child makes a settings root of its own
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), QStringLiteral("/nonexistent"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                            QStringLiteral("--clear-groups"), QFile::symLinkTarget(QStringLiteral("/proc/self/exe")),
                                            QStringLiteral("--gtest_filter=") + QString::fromUtf8(testName)});
    if (!child.waitForStarted(5000))
        GTEST_SKIP() << "setpriv is not available to drop root";
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString output = QString::fromLocal8Bit(child.readAllStandardOutput());
    if (child.exitCode() != 0 && output.contains(QLatin1String("Permission denied")))
        GTEST_SKIP() << "the test program cannot run as nobody here";
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QLatin1String("[  PASSED  ] 1 test"))) << output.toStdString();
}

} // namespace sidebar_test
