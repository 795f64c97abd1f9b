#include "LumoraExtension/library/FileIdentifier.h"

#include "LumoraExtension/library/PHURLAsset.h"

#include <QFileInfo>
#include <fcntl.h>
#include <sys/stat.h>

QString identifierForFullFilePath(const QString& path)
{
    if (path.isEmpty())
        return QString();
    const QByteArray native = QFile::encodeName(path);
    struct statx info {};
    long seconds = 0, nanoseconds = 0;
    unsigned long long inode = 0;
    if (statx(AT_FDCWD, native.constData(), 0, STATX_INO | STATX_BTIME | STATX_CTIME, &info) == 0) {
        inode = info.stx_ino;
        const auto& time = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_ctime;
        seconds = long(time.tv_sec);
        nanoseconds = long(time.tv_nsec);
    } else {
        return QString();
    }
    const QFileInfo file(path);
    return QStringLiteral("(%1)-(%2)-%3-%4-%5")
        .arg(file.completeBaseName(), file.suffix())
        .arg(inode)
        .arg(seconds)
        .arg(nanoseconds);
}

QString identifierForAsset(const std::shared_ptr<PHAsset>& asset)
{
    if (!asset)
        return QString();
    if (isURLAsset(asset))
        return identifierForFullFilePath(std::static_pointer_cast<PHURLAsset>(asset)->url().toLocalFile());
    return asset->localIdentifier();
}
