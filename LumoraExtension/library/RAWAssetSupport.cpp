/*
 * Loads two lists of asset identifiers from text files in the caches folder into a shared object
 * and hands out copies. A failed read yields an empty set, which still replaces the earlier one.
 */
#include "LumoraExtension/library/RAWAssetSupport.h"

#include "platform/foundation/NSFileManager.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QUrl>

RAWAssetSupport& RAWAssetSupport::sharedRAWAssetSupport()
{
    // Created once on first use and never deleted, so it stays usable while other static objects
    // are being destroyed.
    static RAWAssetSupport* support = new RAWAssetSupport();
    return *support;
}

QString RAWAssetSupport::cachePathForFileName(const QString& fileName)
{
    const QList<QUrl> urls = NSFileManager::defaultManager().URLsForDirectory(NSCachesDirectory, NSUserDomainMask);
    if (urls.isEmpty())
        return {};
    return QDir(urls.last().toLocalFile()).filePath(fileName);
}

QSet<QString> RAWAssetSupport::load1CacheFile(const QString& fullPath)
{
    QFile file(fullPath);
    if (fullPath.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // A read that fails midway discards everything, so a partial list is never taken for the
    // whole.
    if (file.error() != QFileDevice::NoError)
        return {};
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return {};
    // A final line feed leaves an empty last piece: "A\nB\n" gives A, B and the empty string.
    const QStringList pieces = text.split(QLatin1Char('\n'));
    return QSet<QString>(pieces.cbegin(), pieces.cend());
}

bool RAWAssetSupport::loadCacheFiles()
{
    QSet<QString> raw = load1CacheFile(cachePathForFileName(QStringLiteral("RAW Asset Identifiers.txt")));
    QSet<QString> nonRAW = load1CacheFile(cachePathForFileName(QStringLiteral("Non RAW Asset Identifiers.txt")));
    const bool any = !raw.isEmpty() || !nonRAW.isEmpty();
    // Both files are read before the lock is taken, so readers do not wait for the disk and see
    // the two sets change together.
    std::lock_guard<std::mutex> guard(m_mutex);
    m_raw = std::move(raw);
    m_nonRAW = std::move(nonRAW);
    return any;
}

QSet<QString> RAWAssetSupport::rawAssetIdentifiers() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_raw;
}

QSet<QString> RAWAssetSupport::nonRAWAssetIdentifiers() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_nonRAW;
}
