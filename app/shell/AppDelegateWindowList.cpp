// The delegate's list of open windows and the naming of new configuration files.
#include "app/shell/AppDelegate.h"

#include "app/shell/DocumentController.h"
#include "app/shell/document/Document.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <sys/stat.h>
#include <unistd.h>

void AppDelegate::addOpenDocument(std::shared_ptr<DocumentController> controller)
{
    if (controller && !m_openDocuments.contains(controller))
        m_openDocuments.append(std::move(controller));
}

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

bool AppDelegate::applicationOpenUntitledWindowForFileBrowser(bool forFileBrowser)
{
    auto controller = DocumentController::newForFileBrowser(forFileBrowser);
    const QString path = fullFileNameForNewDocument();
    if (path.isEmpty())
        return false;
    auto document = std::make_shared<Document>();
    document->setForPhotoLibrary(!forFileBrowser);
    controller->setDocument(document);
    if (!controller->saveWithFullFileName(path) || !controller->loadNibForFileBrowser(forFileBrowser, true))
        return false;
    addOpenDocument(controller);
    controller->open(true);
    return true;
}
