/*
 * Reads a property list of old edit documents into memory, lets entries be looked up and removed,
 * and writes the smaller table back in the background. The public readers and the removal hop
 * synchronously onto one serial queue, and the periodic write runs on that same queue, so the
 * dictionary and its two flags need no other lock. A cache must be created through cacheWithFile,
 * which loads first and then starts the write cycle.
 */
#include "LumoraExtension/model/DocumentCache.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/PropertyList.h"

#include <QDir>
#include <QFileInfo>

namespace {
// In nanoseconds, so 2 seconds.
constexpr std::int64_t kSaveInterval = 2'000'000'000;
}

std::shared_ptr<DocumentCache> DocumentCache::sharedDocumentCache()
{
    static const std::shared_ptr<DocumentCache> cache = [] {
        const QString folder =
            NSFileManager::defaultManager().URLsForDirectory(NSApplicationSupportDirectory, NSUserDomainMask).value(0).toLocalFile();
        return cacheWithFile(QDir(folder).filePath(QStringLiteral("DocumentCache.plist")));
    }();
    return cache;
}

std::shared_ptr<DocumentCache> DocumentCache::cacheWithFile(const QString& path)
{
    // The constructor is private, which rules out make_shared. The shared owner must exist before
    // saveTimer runs, because that method takes a weak pointer to the cache.
    std::shared_ptr<DocumentCache> cache(new DocumentCache(path));
    cache->load();
    cache->saveTimer();
    return cache;
}

DocumentCache::DocumentCache(const QString& path)
    : m_documentCacheFileName(path), m_lock(dispatch_queue_create(QStringLiteral("Document Cache")))
{
}

DocumentCache::~DocumentCache() = default;

void DocumentCache::load()
{
    dispatch_sync(m_lock, [this] {
        // Returning here leaves m_fileMayBeWritten false, so no later write creates the file.
        if (!QFileInfo::exists(m_documentCacheFileName))
            return;
        NSError error;
        const QVariant plist = propertyListFromFile(m_documentCacheFileName, &error);
        if (plist.typeId() != QMetaType::QVariantMap) {
            NSLogf("unable to read the legacy document cache '%s': %s; it is left as it is",
                   qPrintable(m_documentCacheFileName),
                   qPrintable(plist.isValid() ? QStringLiteral("its root is not a dictionary") : error.localizedDescription()));
            return;
        }
        m_dictionary = plist.toMap();
        m_fileMayBeWritten = true;
    });
}

QStringList DocumentCache::cacheKeys() const
{
    QStringList keys;
    dispatch_sync(m_lock, [&] { keys = m_dictionary.keys(); });
    return keys;
}

std::optional<QVariantMap> DocumentCache::cacheEntryForKey(const QString& key) const
{
    std::optional<QVariantMap> entry;
    dispatch_sync(m_lock, [&] {
        const auto it = m_dictionary.constFind(key);
        // An entry of another type is treated as absent rather than converted to an empty map.
        if (it != m_dictionary.constEnd() && it->typeId() == QMetaType::QVariantMap)
            entry = it->toMap();
    });
    return entry;
}

void DocumentCache::clearCacheEntryForKeys(const QStringList& keys)
{
    dispatch_sync(m_lock, [&] {
        for (const QString& key : keys)
            if (m_dictionary.remove(key) > 0)
                m_dirty = true;
    });
}

bool DocumentCache::dirty() const
{
    bool dirty = false;
    dispatch_sync(m_lock, [&] { dirty = m_dirty; });
    return dirty;
}

void DocumentCache::writeIfDirty()
{
    // Runs on the queue already, called from the timer body, so it reads the members directly; a
    // dispatch_sync to the same serial queue from here would deadlock.
    if (!m_dirty || !m_fileMayBeWritten)
        return;
    if (!QFileInfo::exists(m_documentCacheFileName)) {
        // Gone meanwhile (the user cleaned up): nothing to bring back.
        m_dirty = false;
        return;
    }
    NSError error;
    // On failure the flag stays set, so the next round two seconds later tries again.
    if (writePropertyListToFile(m_dictionary, m_documentCacheFileName, NSPropertyListXMLFormat_v1_0, &error))
        m_dirty = false;
    else
        NSLogf("unable to write the legacy document cache '%s': %s", qPrintable(m_documentCacheFileName),
               qPrintable(error.localizedDescription()));
}

void DocumentCache::saveTimer()
{
    // The weak pointer lets the cycle end by itself: once the last owner lets go, the lock fails
    // and nothing is scheduled again.
    const auto body = [weak = weak_from_this()] {
        const auto cache = weak.lock();
        if (!cache)
            return;
        cache->writeIfDirty();
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, kSaveInterval), cache->m_lock, [weak] {
            if (const auto again = weak.lock())
                again->saveTimer();
        });
    };
    // The delayed block already runs on the queue and takes the direct path, while the first call
    // comes from outside and is queued. Each outside call starts a cycle of its own, so one is
    // enough.
    if (dispatch_queue_is_current(m_lock))
        body();
    else
        dispatch_async(m_lock, body);
}
