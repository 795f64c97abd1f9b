#pragma once

#include "LumoraExtension/library/MetadataCacheEntry.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class AssetMetadataManager;
class BrowserFilter;
class PHAsset;
class SQLDatabase;
class SQLDatabaseQueue;
class SQLResultSet;

// Column names shared by the SQL texts, the row mapping and the filters.
extern const QString kAssetTableName;           // "assets"
extern const QString kIdColumnName;             // "id"
extern const QString kFileIdentifierColumnName; // "fileIdentifier"
extern const QString kActionColumnName;         // "action"
extern const QString kTimestampColumnName;      // "modDate"
extern const QString kFilePathColumnName;       // "fileName"
extern const QString kAdjustedColumnName;       // "adjusted"
extern const QString kFlaggedColumnName;        // "flagged"
extern const QString kRatingColumnName;         // "rating"
extern const QString kActionInsertValue;        // "Inserted"
extern const QString kActionUpdateValue;        // "'Updated'", an SQL literal for the trigger text

/// Reports a failed statement: a log line with SQLite's code and message and, on the main
/// queue, the alert "Database error: (%d, %@)". Nothing on success.
void logErrorForDatabase(bool success, SQLDatabase& db);
/// The same for a failure met without a connection (a file that cannot be opened).
void logErrorForDatabaseCode(int code, const QString& message);

/// The empty root of the database managers.
class DatabaseManager : public NSObject {
    LM_OBJECT(DatabaseManager)
};

using MetadataForAssets = QHash<const PHAsset*, MetadataCacheEntryPtr>;

/// What the two metadata databases share: where the file lives, opening, creation,
/// migration and rebuild, the one serial connection, the "assets" table's common columns with
/// its unique index and trigger, the row operations and the filter plumbing. Subclasses give
/// the schema and the row mapping.
///
/// Thread-safety: every operation may be called from any thread; statements of one database
/// run one block at a time on its queue.
class MetadataDBManager : public DatabaseManager {
    LM_OBJECT(MetadataDBManager)
public:
    ~MetadataDBManager() override;

    /// Opens the database for the owner; NO when it can be neither opened nor created (the
    /// failure was reported). Called once, right after construction.
    virtual bool initWithMetadataManager(AssetMetadataManager* owner);

    qint64 numberOfEntries();
    qint64 databaseIDForAsset(const std::shared_ptr<PHAsset>& asset, SQLDatabase& db);
    qint64 databaseIDForAsset(const std::shared_ptr<PHAsset>& asset);
    MetadataCacheEntryPtr metadataForAsset(const std::shared_ptr<PHAsset>& asset, bool createIfMissing);
    virtual MetadataCacheEntryPtr metadataForAsset(const std::shared_ptr<PHAsset>& asset);
    /// At most 500 assets per call; assets whose identifier cannot be formed are left out.
    MetadataForAssets metadataForAssets(const QList<std::shared_ptr<PHAsset>>& assets, bool createIfMissing);
    /// Inserts or updates the row of the entry.
    bool updateMetadataCacheEntry(const MetadataCacheEntryPtr& entry);
    /// All in one transaction; NO for an empty list, at the first failed write, or when the
    /// commit fails (everything is then rolled back).
    bool updateMetadataCacheEntries(const QList<MetadataCacheEntryPtr>& entries);
    QSet<QString> executeQueryWithIdentifiers(const QStringList& identifiers, const BrowserFilter* filter,
                                              const QString& query);
    /// `input` holds the same identifiers as `identifiers`, so that a caller matching several
    /// filters builds it once.
    virtual QSet<QString> executeQueryWithIdentifiers(const QStringList& identifiers, const QSet<QString>& input,
                                                      const BrowserFilter* filter, const QString& query);
    /// All input identifiers for an empty condition or an inactive filter.
    QSet<QString> matchAssetIdentifiers(const QStringList& identifiers, const BrowserFilter* filter,
                                        const QString& query);
    QSet<QString> matchAssetIdentifiers(const QStringList& identifiers, const QSet<QString>& input,
                                        const BrowserFilter* filter, const QString& query);
    MetadataCacheEntryPtr newMetadataCacheEntryForAsset(const std::shared_ptr<PHAsset>& asset);
    bool deleteMetadataForIdentifiers(const QStringList& identifiers);
    /// Writes the entries and deletes the rows of the identifiers in one transaction, so a
    /// reader (or a crash) sees either all of it or none. NO, with nothing changed, when any
    /// statement fails.
    bool replaceMetadataCacheEntries(const QList<MetadataCacheEntryPtr>& entries, const QStringList& deletedIdentifiers);
    // Batches: a command over thousands of assets commits once, not once per asset.
    /// Opens (or nests into) the calling thread's batch. Until the outermost endBatch the
    /// thread's row writes (updateMetadataCacheEntry/-Entries) are held, and its reads of a row
    /// answer the entry it read or wrote before in the batch; other threads see the stored rows.
    /// Each asset's file identifier is read once in the batch: a file replaced meanwhile is
    /// still taken for the one the batch first saw, until the batch ends.
    void beginBatch();
    /// Reads the rows of the assets into the calling thread's open batch in one query per 500
    /// (missing rows made, not stored), so that the batch's reads don't query row by row.
    /// Nothing outside a batch.
    void preloadBatch(const QList<std::shared_ptr<PHAsset>>& assets);
    /// Closes one level; the outermost stores every held write in one transaction, so a crash
    /// keeps all of them or none. A row that cannot be written is reported and the others are
    /// still stored. NO when some held row was not stored (every one when the commit fails).
    bool endBatch();

    /// Whether a row with the identifier is stored.
    bool hasEntryForIdentifier(const QString& identifier);
    bool deleteMetadataForAsset(const std::shared_ptr<PHAsset>& asset);
    bool deleteMetadataForAssets(const QList<std::shared_ptr<PHAsset>>& assets);
    QString allEntriesQueryString() const;
    QList<MetadataCacheEntryPtr> allEntries();
    /// 1 present, 0 absent, -1 when the table is empty or cannot be read.
    int columnExistsWithName(const QString& name);

    virtual bool canFilterFlags() const { return true; }
    virtual bool canFilterRatings() const { return true; }
    virtual bool canFilterFileTypesForCollectionIdentifier(const QString&) const { return true; }
    virtual bool canFilterAdjustmentStatus() const { return true; }
    virtual bool canFilterTags() const { return true; }
    virtual bool canFilterFavorites() const { return false; }
    virtual bool canFilterLocation() const { return false; }
    virtual bool canFilterFileNames() const { return true; }

    // Condition fragments, built from column constants and numbers only.
    QString isFlaggedQueryString() const;
    QString isAdjustedQueryString() const;
    QString ratedQueryString(qint64 value, const QString& operatorString) const;
    virtual QString queryStringForFileType(int fileType) const;
    virtual QString queryStringForFavorite() const { return {}; }
    virtual QString isTaggedQueryString(const QString&) const { return {}; }

    // Template methods.
    virtual QString metadataDBName() const { return {}; }
    virtual QString oldMetadataDBName() const { return {}; }
    virtual bool shouldRebuildDatabase();
    virtual bool upgradeDatabaseIfNeeded() { return true; }
    virtual QString tableCreationString() const { return {}; }
    virtual QString triggerString() const { return {}; }
    virtual QString queryString() const { return {}; }
    virtual QString queryStringForAssetCount(int) const { return {}; }
    virtual bool setupNewMetadataCacheEntry(const MetadataCacheEntryPtr&, const std::shared_ptr<PHAsset>&) { return false; }
    virtual bool insertMetadataCacheEntry(const MetadataCacheEntryPtr&, SQLDatabase&) { return false; }
    virtual bool updateMetadataCacheEntry(const MetadataCacheEntryPtr&, SQLDatabase&, qint64) { return false; }
    virtual void setupMetadataCacheEntry(const MetadataCacheEntryPtr&, SQLResultSet&, const std::shared_ptr<PHAsset>&,
                                         SQLDatabase&) {}
    virtual MetadataCacheEntryPtr cacheEntryForIdentifier(const QString&) { return nullptr; }
    virtual void runStartupTasks() {}
    virtual bool startupTasksCompleted() const { return true; }
    virtual void updateIndexForAssets(const QList<std::shared_ptr<PHAsset>>& assets, const QString& identifier,
                                      const QString& indexerName, std::function<void(bool)> completion);

    QString dbPath() const { return m_dbPath; }
    AssetMetadataManager* assetMetadataManager() const { return m_assetMetadataManager; }
    void setAssetMetadataManager(AssetMetadataManager* owner) { m_assetMetadataManager = owner; }
    std::shared_ptr<SQLDatabaseQueue> dbQueue() const { return m_queue; }

    // Files of a database: the main file and its "-wal", "-shm" and "-journal" companions.
    static QStringList databaseFilePaths(const QString& path);
    /// Removes the file and its companions; NO when one of them stays.
    static bool removeDatabaseFiles(const QString& path);
    /// Checkpoints, then moves the file with its companions without replacing anything at the
    /// destination; all or nothing (what moved goes back on a failure).
    static bool moveDatabaseFiles(const QString& from, const QString& to, QString* error = nullptr);

protected:
    MetadataDBManager() = default;
    /// Runs before the file is opened: the base deletes it (with companions) on a rebuild
    /// request; the files database salvages instead.
    virtual void prepareDatabaseFile(bool rebuild);
    bool makeDatabaseAtPath(const QString& path);
    bool openDBInQueue();
    void setDbPath(const QString& path) { m_dbPath = path; }
    /// Copies the readable rows of the database at `path` into this one (same column names,
    /// rows whose identifier exists already are kept); YES when the whole table was read.
    /// Rows past a damaged part of the table are still read. `salvaged` counts the rows copied.
    bool salvageRowsFromDatabaseAtPath(const QString& path, const QStringList& columns, qint64* salvaged = nullptr);
    /// Why the file at `path` is damaged (SQLite's words), or empty for a sound file and for
    /// one that cannot be opened for another reason (that failure is reported on opening).
    static QString damageOfDatabaseAtPath(const QString& path);
    /// Moves the damaged file aside (kept, with its log), makes a new one with the rows that
    /// can be read from it and says so in one alert naming both.
    bool replaceDamagedDatabase(const QString& damage);
    /// Begins a deferred transaction; a failure is reported.
    static bool beginTransaction(SQLDatabase& db);
    /// Commits when `ok`, else rolls back; a failed commit is reported and rolled back.
    static bool finishTransaction(SQLDatabase& db, bool ok);
    std::shared_ptr<MetadataDBManager> self() { return std::static_pointer_cast<MetadataDBManager>(shared_from_this()); }

private:
    struct Batch;
    struct Batches;
    /// The calling thread's open batch, or nullptr.
    Batch* currentBatch() const;
    /// The asset's file identifier, read once per batch (every time without one).
    static QString identifierInBatch(Batch* batch, const std::shared_ptr<PHAsset>& asset);
    bool writeHeldEntries(const QList<MetadataCacheEntryPtr>& entries);
    bool writeEntry(const MetadataCacheEntryPtr& entry, SQLDatabase& db);
    bool deleteRowOfAsset(const std::shared_ptr<PHAsset>& asset, SQLDatabase& db);
    bool deleteInTransaction(qsizetype count, const std::function<bool(SQLDatabase&, qsizetype)>& deleteOne,
                             bool stopAtFailure);
    qint64 databaseIDForIdentifier(const QString& identifier, SQLDatabase& db);

    QString m_dbPath;
    std::shared_ptr<SQLDatabaseQueue> m_queue;
    AssetMetadataManager* m_assetMetadataManager = nullptr;
    static std::shared_ptr<Batches> newBatches();
    std::shared_ptr<Batches> m_batches = newBatches();
};

using MetadataDBManagerPtr = std::shared_ptr<MetadataDBManager>;
