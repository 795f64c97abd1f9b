#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <optional>

class DispatchQueue;

/// The legacy table of older versions that mapped image paths to their old edit documents
/// ("DocumentCache.plist" in Application Support: image path → {"documentPath": …, …}). The
/// metadata store reads it once while migrating and clears what it moved. The table is
/// written back, at most every 2 seconds, only when an entry went; it never creates the file
/// and never replaces one it could not read, and a failed write keeps the table dirty.
///
/// Thread-safety: every access runs on the serial queue "Document Cache".
class DocumentCache : public std::enable_shared_from_this<DocumentCache> {
public:
    static std::shared_ptr<DocumentCache> sharedDocumentCache();
    /// A cache over the file at `path` (the shared one uses Application Support's), reading it
    /// and starting the periodic write.
    static std::shared_ptr<DocumentCache> cacheWithFile(const QString& path);
    ~DocumentCache();

    QStringList cacheKeys() const;
    /// Nothing for a key without an entry.
    std::optional<QVariantMap> cacheEntryForKey(const QString& key) const;
    /// Removes the entries; the table is dirty only when one of them was there.
    void clearCacheEntryForKeys(const QStringList& keys);
    /// Writes the table when dirty, then arms itself again 2.0 s later (holding the cache weakly).
    void saveTimer();

    bool dirty() const;
    const QString& documentCacheFileName() const { return m_documentCacheFileName; }

private:
    explicit DocumentCache(const QString& path);
    void load();
    void writeIfDirty();

    QString m_documentCacheFileName;
    std::shared_ptr<DispatchQueue> m_lock;
    QVariantMap m_dictionary;
    bool m_dirty = false;
    /// The file was there and read: only then may it be replaced.
    bool m_fileMayBeWritten = false;
};
