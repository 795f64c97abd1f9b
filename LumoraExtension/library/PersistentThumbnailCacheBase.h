#pragma once

#include "LumoraExtension/foundation/LockedDictionary.h"
#include "LumoraExtension/foundation/NSCGImage.h"
#include "LumoraExtension/library/ThumbnailCacheEntryBase.h"
#include "platform/dispatch/Dispatch.h"

#include <QString>
#include <atomic>

/// What the two persistent thumbnail caches share: the index (identifier → entry) kept as
/// a keyed archive in the caches folder, JPEG encoding and writing on "Thumbnail
/// Compression Queue", saves coalesced to one per second on the main queue, and the
/// least-recently-used purge to 80 % of the limit. The purge deletes the evicted entries'
/// files, and it runs whenever a save finds the index over its limit as well as at start
/// and termination, so the folder stays bounded however long the program runs.
class PersistentThumbnailCacheBase : public NSObject {
public:
    using EntryPtr = std::shared_ptr<ThumbnailCacheEntryBase>;
    ~PersistentThumbnailCacheBase() override;

    bool needsSave() const { return m_needsSave.load(); }
    LockedDictionary<QString, EntryPtr>& dict() { return m_dict; }
    const QString& pathToCacheDirectory() const { return m_pathToCacheDirectory; }
    const QString& pathToCacheFile() const { return m_pathToCacheFile; }
    qint64 maxEntries() const { return m_maxEntries; }

    void scheduleSave();
    /// Archives the index and writes it atomically.
    void saveData();
    void purgeCacheIfNeeded();
    /// Purges when over the limit and always saves, so no change is lost at quit.
    void applicationWillTerminate();
    /// Waits until every queued JPEG write has finished (tests, termination).
    void waitForPendingWrites();

    /// "<description> maxEntries = <n>, path = <index>, contents = <index>".
    QString description() const override;

protected:
    PersistentThumbnailCacheBase(qint64 maxEntries, const QString& indexFileName, const QString& entryClassName);
    /// Loads the index and purges; called by the subclass constructor once it is complete.
    void start();
    virtual EntryPtr makeEntry(const QString& path) const = 0;
    /// The absolute file of an entry.
    virtual QString absolutePathOfEntry(const ThumbnailCacheEntryBase& entry) const = 0;

    /// Stores the image under the identifier, writing it to `absolutePath`; the entry
    /// records `entryPath`. Returns at once.
    void storeThumbnail(const NSCGImagePtr& image, const QString& identifier, const QString& entryPath,
        const QString& absolutePath);
    NSCGImagePtr readThumbnail(const QString& identifier);

private:
    qint64 m_maxEntries;
    QString m_entryClassName;
    QString m_pathToCacheDirectory;
    QString m_pathToCacheFile;
    LockedDictionary<QString, EntryPtr> m_dict { 1000 };
    dispatch_queue_t m_compressionQueue;
    dispatch_queue_t m_saveQueue;
    std::atomic<bool> m_needsSave { false };
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

/// JPEG of the image at quality 0.98; empty when no encoder could be made.
QByteArray jpegDataForThumbnail(const CGImageRef& image);
/// Writes through a temporary file and a rename; false when it could not.
bool writeFileAtomically(const QString& path, const QByteArray& data);
