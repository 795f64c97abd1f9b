#include "tests/support/Fixtures.h"

#include <QDir>
#include <QFileInfo>
#include "LumoraBuildPaths.h"

namespace lumora::test {

QString fixturePath(const QString& relative)
{
    QString root = qEnvironmentVariable("LUMORA_FIXTURES");
    if (root.isEmpty())
        root = QStringLiteral(LUMORA_FIXTURES_DIR);
    const QFileInfo info(QDir(root).filePath(relative));
    return info.exists() ? info.absoluteFilePath() : QString();
}

QString resourcePath(const QString& relative)
{
    QString root = qEnvironmentVariable("LUMORA_RESOURCES");
    if (root.isEmpty())
        root = QStringLiteral(LUMORA_RESOURCES_DIR);
    return QDir(root).filePath(relative);
}

QString testHome()
{
    return qEnvironmentVariable("LUMORA_HOME");
}

} // namespace lumora::test
