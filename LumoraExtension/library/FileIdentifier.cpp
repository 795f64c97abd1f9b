#include "LumoraExtension/library/FileIdentifier.h"

#include "LumoraExtension/library/PHURLAsset.h"

#include <QFileInfo>
#include <fcntl.h>
#include <sys/stat.h>

QString identifierForFileInfo(const QString& name, std::uint64_t inode, long birthSeconds, long birthNanoseconds)
{
    const QFileInfo file(name);
    return QStringLiteral("(%1)-(%2)-%3-%4-%5")
        .arg(file.completeBaseName(), file.suffix())
        .arg(inode)
        .arg(birthSeconds)
        .arg(birthNanoseconds);
}

QString identifierForFullFilePath(const QString& path)
{
    if (path.isEmpty())
        return QString();
    struct statx info {};
    if (statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_INO | STATX_BTIME, &info) != 0)
        return QString();
    // No stand-in for a missing birth time: the status-change and modification times move with
    // every rename, chmod, tag or rewrite and would cut the file off from its edits.
    const bool hasBirthTime = info.stx_mask & STATX_BTIME;
    return identifierForFileInfo(QFileInfo(path).fileName(), info.stx_ino,
                                 hasBirthTime ? long(info.stx_btime.tv_sec) : 0,
                                 hasBirthTime ? long(info.stx_btime.tv_nsec) : 0);
}

QString identifierForAsset(const std::shared_ptr<PHAsset>& asset)
{
    if (!asset)
        return QString();
    if (isURLAsset(asset))
        return identifierForFullFilePath(std::static_pointer_cast<PHURLAsset>(asset)->url().toLocalFile());
    return asset->localIdentifier();
}
