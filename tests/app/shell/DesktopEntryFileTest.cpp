#include "app/shell/DesktopIntegration.h"

#include "platform/appkit/DesktopEntry.h"
#include "tests/support/ScopedEnv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include "LumoraBuildPaths.h"

using lumora::test::ScopedEnv;

namespace {

QString sourceRoot()
{
    // CTest names the resources; run by hand, the build's own folder stands in.
    QString resources = qEnvironmentVariable("LUMORA_RESOURCES");
    if (resources.isEmpty())
        resources = QString::fromUtf8(LUMORA_RESOURCES_DIR);
    return QDir::cleanPath(resources + QStringLiteral("/.."));
}

TEST(DesktopEntryFileTest, ListsTheProgramsImageTypesAndFolders)
{
    const auto entry = DesktopEntry::entryAtPath(sourceRoot() + QStringLiteral("/resources/lumora.desktop"));
    ASSERT_TRUE(entry.has_value());
    QStringList expected = openableMimeTypes();
    ASSERT_TRUE(expected.contains(QStringLiteral("image/jpeg")));
    ASSERT_TRUE(expected.contains(QStringLiteral("image/x-canon-cr2")));
    expected << QStringLiteral("inode/directory");
    EXPECT_EQ(entry->mimeTypes(), expected) << "MimeType=" << expected.join(QLatin1Char(';')).toStdString() << ';';
}

TEST(DesktopEntryFileTest, InstallsWithTheExecutablesPathAsOneArgument)
{
    QTemporaryDir home;
    // A path that needs every kind of quoting the entry format has.
    const QString folder = home.path() + QStringLiteral("/build dir/with \"quotes\" $HOME `x` \\ ; 50%");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString executable = folder + QStringLiteral("/Lumora");
    QFile program(executable);
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.write("#!/bin/sh\n");
    program.close();
    program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QProcess install;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    install.setProcessEnvironment(environment);
    install.start(QStringLiteral("bash"), { sourceRoot() + QStringLiteral("/scripts/install-desktop-entry.sh"), executable });
    ASSERT_TRUE(install.waitForFinished(60000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();

    const QString installed = home.path() + QStringLiteral("/data/applications/lumora.desktop");
    const auto entry = DesktopEntry::entryAtPath(installed);
    ASSERT_TRUE(entry.has_value());
    const QList<QStringList> commands = entry->commandLines(
        { QUrl::fromLocalFile(QStringLiteral("/p/a b.jpg")), QUrl::fromLocalFile(QStringLiteral("/p/-c.CR2")) });
    ASSERT_EQ(commands.size(), 1);
    EXPECT_EQ(commands[0], (QStringList { executable, QStringLiteral("/p/a b.jpg"), QStringLiteral("/p/-c.CR2") }));

    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty())
        GTEST_SKIP() << "desktop-file-validate is not installed";
    QProcess validate;
    validate.start(validator, { installed });
    ASSERT_TRUE(validate.waitForFinished(30000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();
    EXPECT_TRUE(validate.readAllStandardOutput().trimmed().isEmpty()) << "no warnings either";
}

} // namespace
