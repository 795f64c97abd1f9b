// The naming of new configuration files.
#include "app/shell/AppDelegate.h"

#include "app/shell/DocumentController.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <sys/stat.h>
#include <unistd.h>

QString AppDelegate::fullFileNameForNewDocument(const QString& prefix)
{
    const QString folder = DocumentController::pathToApplicationSupport();
    if (folder.isEmpty())
        return {};
    QSet<QString> taken;
    for (const auto& controller : m_openDocuments)
        taken.insert(QFileInfo(controller->fullFileName()).fileName());
    for (qint64 n = 1;; ++n) {
        const QString candidate = prefix + QString::number(n) + QStringLiteral(".lmconfiguration");
        if (taken.contains(candidate))
            continue;
        const QString path = folder + QLatin1Char('/') + candidate;
        const QByteArray name = QFile::encodeName(path);
        struct stat info {};
        if (::lstat(name.constData(), &info) != 0)
            return path;
        // A file (or link) left over from an earlier run goes; a folder is someone's data.
        if (!S_ISDIR(info.st_mode) && ::unlink(name.constData()) == 0)
            return path;
    }
}
