#pragma once

#include <QSet>
#include <QString>
#include <mutex>

/// The local identifiers of Photos assets known to be RAW and known not to be, read from
/// "RAW Asset Identifiers.txt" and "Non RAW Asset Identifiers.txt" in the caches folder. The
/// program only reads the lists. Format: UTF-8 text split at every line feed, each piece one
/// member as it stands (a carriage return stays part of it, an empty piece is the empty
/// string); a missing, unreadable or non-UTF-8 file gives the empty set.
///
/// Thread-safety: the sets are replaced whole under a lock; readers get a copy that stays
/// valid, so a load while the indexing operations read never tears a set.
class RAWAssetSupport {
public:
    static RAWAssetSupport& sharedRAWAssetSupport();

    static QString cachePathForFileName(const QString& fileName);
    /// The set read from that file (never absent; empty on any failure).
    static QSet<QString> load1CacheFile(const QString& fullPath);
    /// Reads both lists, replacing the sets; YES when either set has a member.
    bool loadCacheFiles();

    QSet<QString> rawAssetIdentifiers() const;
    QSet<QString> nonRAWAssetIdentifiers() const;

private:
    RAWAssetSupport() = default;
    mutable std::mutex m_mutex;
    QSet<QString> m_raw;
    QSet<QString> m_nonRAW;
};
