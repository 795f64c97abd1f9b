#pragma once

#include "LumoraExtension/library/FileSystemMonitor.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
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

} // namespace sidebar_test
