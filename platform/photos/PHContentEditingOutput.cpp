#include "platform/photos/PHContentEditingOutput.h"

#include "platform/photos/PHObject.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

PHContentEditingOutput::PHContentEditingOutput(const PHContentEditingInputPtr& input) : m_input(input)
{
    // A folder of its own per output, so that two edits never write one file.
    const QString folder = QDir(QDir::tempPath())
                               .filePath(QStringLiteral("lumora-content-editing/%1").arg(PHLocalIdentifier::newUUID()));
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_renderedContentURL = QUrl::fromLocalFile(QDir(folder).filePath(QStringLiteral("FullSizeRender.jpg")));
}

PHContentEditingOutput::~PHContentEditingOutput()
{
    // The rendered file is copied into the library when applied; what is left here is scratch.
    const QString path = m_renderedContentURL.toLocalFile();
    QFile::remove(path);
    QDir().rmdir(QFileInfo(path).absolutePath());
}
