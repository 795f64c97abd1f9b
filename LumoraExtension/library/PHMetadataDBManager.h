#pragma once

#include "LumoraExtension/library/MetadataDBManager.h"

#include <QDateTime>
#include <QMap>
#include <mutex>

class PhotoLibraryIndexer;
class RatingFilter;

/// A Photos library photo's row: its favourite state and resource facts.
class PHMetadataCacheEntry : public MetadataCacheEntry {
    LM_OBJECT(PHMetadataCacheEntry)
public:
    using MetadataCacheEntry::MetadataCacheEntry;
    bool favorite = false;
    bool isRAW = false;
    bool isRAWPlusJPEG = false;
    bool editingJPEG = false;
    bool needsUpdate = false;
    QString uti;
    QString originalFileName;
    QString description() const override;
};

/// "phmetadata.db" in Application Support, one row per Photos asset the indexer has seen.
/// Ratings, flags and the edited state live only in memory, as sets of local identifiers.
class BackgroundIndexingTask;

class PHMetadataDBManager : public MetadataDBManager {
    LM_OBJECT(PHMetadataDBManager)
public:
    static std::shared_ptr<PHMetadataDBManager> create(AssetMetadataManager* owner);
    ~PHMetadataDBManager() override;

    QString metadataDBName() const override;
    QString oldMetadataDBName() const override { return metadataDBName(); }
    bool shouldRebuildDatabase() override;
    bool upgradeDatabaseIfNeeded() override;
    QString tableCreationString() const override;
    QString triggerString() const override;
    QString queryString() const override;
    QString queryStringForAssetCount(int count) const override;
    using MetadataDBManager::metadataForAsset;
    MetadataCacheEntryPtr metadataForAsset(const std::shared_ptr<PHAsset>& asset) override;
    bool setupNewMetadataCacheEntry(const MetadataCacheEntryPtr& entry, const std::shared_ptr<PHAsset>& asset) override;
    bool insertMetadataCacheEntry(const MetadataCacheEntryPtr& entry, SQLDatabase& db) override;
    using MetadataDBManager::updateMetadataCacheEntry;
    bool updateMetadataCacheEntry(const MetadataCacheEntryPtr& entry, SQLDatabase& db, qint64 databaseID) override;
    void setupMetadataCacheEntry(const MetadataCacheEntryPtr& entry, SQLResultSet& rs, const std::shared_ptr<PHAsset>& asset,
                                 SQLDatabase& db) override;
    MetadataCacheEntryPtr cacheEntryForIdentifier(const QString& identifier) override;
    void runStartupTasks() override;
    bool startupTasksCompleted() const override;
    void updateIndexForAssets(const QList<std::shared_ptr<PHAsset>>& assets, const QString& identifier,
                              const QString& indexerName, std::function<void(bool)> completion) override;
    using MetadataDBManager::executeQueryWithIdentifiers;
    QSet<QString> executeQueryWithIdentifiers(const QStringList& identifiers, const QSet<QString>& input,
                                              const BrowserFilter* filter,
                                              const QString& query) override;
    QString queryStringForFileType(int fileType) const override;

    bool canFilterFileTypesForCollectionIdentifier(const QString& identifier) const override;
    bool canFilterTags() const override { return false; }
    bool canFilterFavorites() const override { return true; }
    bool canFilterLocation() const override { return true; }
    bool canFilterFileNames() const override { return false; }

    void setAssetIsAdjusted(const std::shared_ptr<PHAsset>& asset, bool adjusted);
    void setAssetIsFlagged(const std::shared_ptr<PHAsset>& asset, bool flagged);
    /// Adds to or removes from the set of that rating (made when missing).
    void setAssetRating(const std::shared_ptr<PHAsset>& asset, qint64 rating, bool add);
    bool assetIsAdjusted(const std::shared_ptr<PHAsset>& asset);
    bool adjustmentStatusUnknownForAsset(const std::shared_ptr<PHAsset>& asset);
    void combineRatingsSetForFilter(const RatingFilter& filter, const QStringList& identifiers, QSet<QString>& output);
    void suppressChangesForAsset(const std::shared_ptr<PHAsset>& asset, const QDateTime& until);
    bool shouldSuppressChangeForAsset(const std::shared_ptr<PHAsset>& asset);
    bool completedInitialRatingsAndFlagCheck() const;
    std::shared_ptr<PhotoLibraryIndexer> indexer() const { return m_indexer; }
    // Indexing progress, read through the indexer's task for the whole library.
    std::shared_ptr<BackgroundIndexingTask> libraryIndexingTask() const;
    bool libraryIndexerRunning() const { return libraryIndexingTask() != nullptr; }
    /// 0 when no library scan runs; never NaN.
    double currentIndexingProgressForLibrary() const;
    /// The original file name of the photo the scan finished last; empty when none.
    QString lastIndexedFileForLibrary() const;
    /// −1 when no scan runs or no estimate can be made yet.
    double estimatedSecondsToCompleteLibraryIndex() const;
    double indexingProgressForCollectionIdentifier(const QString& identifier) const;
    bool rebuildingDatabase() const { return m_rebuildingDatabase; }
    // Debug dumps of the in-memory sets to the log; nothing in the program calls them.
    void dumpRatings();
    void dumpFlags();
    void dumpAdjustments();
    void dumpAll();

private:
    PHMetadataDBManager() = default;

    std::shared_ptr<PhotoLibraryIndexer> m_indexer;
    bool m_rebuildingDatabase = false;
    std::mutex m_adjustmentLock;
    std::mutex m_ratingLock;
    std::mutex m_flagLock;
    std::mutex m_suppressionLock;
    QSet<QString> m_adjustedAssetsSet;
    QSet<QString> m_unadjustedAssetsSet;
    // Ordered by rating, so that a photo in two rating albums reads the lower rating.
    QMap<qint64, QSet<QString>> m_ratingSetDict;
    QSet<QString> m_flaggedSet;
    QHash<QString, QDateTime> m_assetChangeSuppressionDict;
};

using PHMetadataDBManagerPtr = std::shared_ptr<PHMetadataDBManager>;
