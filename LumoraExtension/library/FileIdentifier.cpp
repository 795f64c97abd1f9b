#include "LumoraExtension/library/FileIdentifier.h"

#include "platform/foundation/FileSystemRepresentation.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "platform/dispatch/Dispatch.h"

#include <QFile>
#include <QFileInfo>
#include <charconv>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The identifier of a plain leaf name, built in one allocation: filtering identifies every
// asset of a folder, and the general form below costs a dozen allocations each.
QString identifierForLeafName(QStringView name, std::uint64_t inode, long birthSeconds, long birthNanoseconds)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QStringView base = dot < 0 ? name : name.first(dot);
    const QStringView suffix = dot < 0 ? QStringView() : name.sliced(dot + 1);
    QString identifier;
    identifier.reserve(name.size() + 5 + 3 * 21);
    identifier += QLatin1Char('(');
    identifier += base;
    identifier += QLatin1String(")-(");
    identifier += suffix;
    identifier += QLatin1Char(')');
    const auto appendNumber = [&identifier](auto value) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        identifier += QLatin1Char('-');
        identifier += QLatin1String(digits, end - digits);
    };
    appendNumber(inode);
    appendNumber(birthSeconds);
    appendNumber(birthNanoseconds);
    return identifier;
}

QString identifierFromStatus(const struct statx& info, QStringView leaf)
{
    // No stand-in for a missing birth time: the status-change and modification times move with
    // every rename, chmod, tag or rewrite and would cut the file off from its edits.
    const bool hasBirthTime = info.stx_mask & STATX_BTIME;
    const long seconds = hasBirthTime ? long(info.stx_btime.tv_sec) : 0;
    const long nanoseconds = hasBirthTime ? long(info.stx_btime.tv_nsec) : 0;
    if (!leaf.contains(QLatin1Char('%')))
        return identifierForLeafName(leaf, info.stx_ino, seconds, nanoseconds);
    return identifierForFileInfo(leaf.toString(), info.stx_ino, seconds, nanoseconds);
}

// Looks files up from their folder, opened once for a run of files in it, instead of walking
// the whole path for every file.
class FolderCursor {
public:
    FolderCursor() = default;
    FolderCursor(const FolderCursor&) = delete;
    FolderCursor& operator=(const FolderCursor&) = delete;
    ~FolderCursor() { close(); }

    QString identifier(const QString& path)
    {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        const QStringView leaf = QStringView(path).sliced(slash + 1);
        // Paths the folder form could read differently take the general road.
        if (slash <= 0 || leaf.isEmpty() || leaf == QLatin1String(".") || leaf == QLatin1String(".."))
            return identifierForFullFilePath(path);
        const QStringView folder = QStringView(path).first(slash);
        // A folder that would not open is not tried again for each of its files.
        if (!m_opened || folder != m_folder) {
            close();
            m_folder = folder.toString();
            m_fd = ::open(fileSystemRepresentation(m_folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            m_opened = true;
        }
        if (m_fd < 0)
            return identifierForFullFilePath(path);
        struct statx info {};
        if (statx(m_fd, encodedLeaf(leaf), 0, STATX_INO | STATX_BTIME, &info) != 0)
            return QString();
        return identifierFromStatus(info, leaf);
    }

private:
    // The leaf's bytes, NUL-terminated: an ASCII name is copied straight into the buffer kept
    // for it, any other goes through the file-name encoding.
    const char* encodedLeaf(QStringView leaf)
    {
        m_leaf.resize(leaf.size());
        char* out = m_leaf.data();
        for (qsizetype i = 0; i < leaf.size(); ++i) {
            const char16_t c = leaf.at(i).unicode();
            if (c >= 0x80 || c == 0) {
                m_leaf = fileSystemRepresentation(leaf.toString());
                return m_leaf.constData();
            }
            out[i] = char(c);
        }
        return m_leaf.constData();
    }

    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_opened = false;
    }

    QString m_folder;
    QByteArray m_leaf;
    int m_fd = -1;
    bool m_opened = false; // m_fd is what opening m_folder gave, -1 when it failed
};

} // namespace

QString identifierForFileInfo(const QString& name, std::uint64_t inode, long birthSeconds, long birthNanoseconds)
{
    // A '%' in the name takes part in the placeholder substitution below; identifiers already
    // stored for such names must stay as they are, so only they take this road.
    if (!name.contains(QLatin1Char('%')) && !name.contains(QLatin1Char('/')))
        return identifierForLeafName(name, inode, birthSeconds, birthNanoseconds);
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
    if (statx(AT_FDCWD, fileSystemRepresentation(path).constData(), 0, STATX_INO | STATX_BTIME, &info) != 0)
        return QString();
    return identifierFromStatus(info, QStringView(path).sliced(path.lastIndexOf(QLatin1Char('/')) + 1));
}

QString identifierForAsset(const std::shared_ptr<PHAsset>& asset)
{
    if (!asset)
        return QString();
    if (isURLAsset(asset))
        return identifierForFullFilePath(std::static_pointer_cast<PHURLAsset>(asset)->localFilePath());
    return asset->localIdentifier();
}

QStringList identifiersForAssets(const QList<std::shared_ptr<PHAsset>>& assets)
{
    // One stat per file, side by side: the file system answers them in parallel. Runs of
    // neighbours share a folder look-up, and a claim per run keeps the workers off one counter.
    constexpr qsizetype kRun = 128;
    QStringList identifiers(assets.size());
    const qsizetype runs = (assets.size() + kRun - 1) / kRun;
    dispatch_apply(std::size_t(runs), dispatch_get_global_queue(), [&](std::size_t run) {
        FolderCursor cursor;
        const qsizetype end = std::min(assets.size(), qsizetype(run + 1) * kRun);
        for (qsizetype i = qsizetype(run) * kRun; i < end; ++i) {
            const auto& asset = assets.at(i);
            if (isURLAsset(asset))
                identifiers[i] = cursor.identifier(static_cast<const PHURLAsset&>(*asset).localFilePath());
            else
                identifiers[i] = identifierForAsset(asset);
        }
    });
    return identifiers;
}
