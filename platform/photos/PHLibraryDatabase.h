#pragma once

#include "platform/foundation/NSError.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHCollection.h"
#include "platform/photos/PHFetchQuery.h"

#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <tuple>
#include <QVariant>

struct sqlite3;

/// One stored resource of an asset: where its bytes are inside the library folder.
struct PHResourceRecord {
    qint64 rowID = 0;
    qint64 assetRowID = 0;
    QString assetUUID;
    int position = 0;
    PHAssetResourceType type = PHAssetResourceTypePhoto;
    QString uniformTypeIdentifier;
    QString originalFilename;
    /// Relative to the library folder ("originals/…" or, when not downloaded, "cloud/…").
    QString relativePath;
    bool inCloud = false;
    qint64 fileSize = 0;
};

/// The library's database: a SQLite file in WAL mode inside the library folder, shared by
/// every process that opens the library (each with its own connection; writers wait for each
/// other through the busy time-out). Not thread-safe: the service uses it from its own serial
/// queue, the command-line tool from its one thread.
///
/// Every write runs in one transaction and appends to the change sequence, so that readers in
/// other processes notice it. Values from outside are always bound, never put into SQL text.
class PHLibraryDatabase {
public:
    static constexpr int kSchemaVersion = 1;

    ~PHLibraryDatabase();
    PHLibraryDatabase(const PHLibraryDatabase&) = delete;
    PHLibraryDatabase& operator=(const PHLibraryDatabase&) = delete;

    /// The database file inside a library folder.
    static QString databasePath(const QString& libraryPath);
    /// Opens the library at `libraryPath`. With `create`, makes the folder, its sub-folders and
    /// a fresh database when there is none; without it, a missing, unreadable, corrupt or newer
    /// database is an error (nothing is created or changed). nullptr on failure.
    static std::unique_ptr<PHLibraryDatabase> open(const QString& libraryPath, bool create, NSError* error);

    QString libraryPath() const { return m_libraryPath; }
    /// The absolute path of a stored relative path, or "" when the stored path would leave the
    /// library folder (the database came from outside and is not trusted with paths).
    QString absolutePath(const QString& relativePath) const;

    // Reading ------------------------------------------------------------------------------

    /// Runs a fetch. False (with the error) when the options ask for something unsupported or
    /// the database fails; the result is then empty.
    bool fetch(const PHFetchQuery& query, QList<PHObjectPtr>* out, NSError* error);
    /// An asset fetch as plain records (what asset fetch results hold).
    bool fetchAssetRecords(const PHFetchQuery& query, std::vector<PHAssetRecord>* out, NSError* error);
    /// The same fetch over only the named assets (UUIDs): those of them it answers now, in no
    /// particular order. Change details use it to place the assets a change touched.
    bool fetchAssetRecordsAmong(const PHFetchQuery& query, const QStringList& assetUUIDs,
                                std::vector<PHAssetRecord>* out, NSError* error);
    /// Whether the fetch's answer changes with the time of day alone (the recently added album).
    bool fetchFollowsClock(const PHFetchQuery& query);
    /// The row ids of assets by UUID, trashed ones too (missing ones are absent).
    QHash<QString, qint64> assetRowIDs(const QStringList& assetUUIDs, NSError* error);
    QList<PHResourceRecord> resourcesForAsset(const QString& assetUUID, NSError* error);
    /// The resources of many assets with one statement, by asset UUID (assets without
    /// resources are absent).
    QHash<QString, QList<PHResourceRecord>> resourcesForAssets(const QStringList& assetUUIDs, NSError* error);
    std::optional<PHResourceRecord> resourceWithRowID(qint64 rowID, NSError* error);
    /// The newest entry of the change sequence (0 for none; -1 on failure).
    qint64 lastChangeSequence(NSError* error);
    /// The identifier of the smart album of that subtype ("" when the library has none).
    QString smartAlbumUUID(int subtype);

    // Writing ------------------------------------------------------------------------------

    /// Runs `body` in one immediate transaction; commits when it answers true.
    bool transaction(const std::function<bool(NSError*)>& body, NSError* error);
    /// Appends to the change sequence and stamps the row; inside a transaction.
    qint64 recordChange(const QString& kind, const QString& entity, const QString& uuid, NSError* error);

    /// Stores a new asset and its resources (fills in the row ids); inside a transaction.
    bool insertAsset(PHAssetRecord* asset, QList<PHResourceRecord>* resources, NSError* error);
    /// Creates an album (isList false) or folder inside `parentUUID` ("" for the top level).
    bool insertCollection(PHCollectionRecord* collection, const QString& parentUUID, NSError* error);
    bool addAssetsToCollection(const QString& collectionUUID, const QStringList& assetUUIDs, NSError* error);
    /// Sets a boolean asset property: "favorite", "hidden" or "trashed".
    bool setAssetFlag(const QString& assetUUID, const QString& column, bool value, NSError* error);
    bool setResourceLocation(qint64 resourceRowID, const QString& relativePath, bool inCloud, NSError* error);

    /// Renames an album or folder (smart albums keep their names).
    bool setCollectionTitle(const QString& collectionUUID, const QString& title, NSError* error);
    /// Deletes an album or folder with everything inside the folder; the assets stay in the library.
    bool deleteCollection(const QString& collectionUUID, NSError* error);
    /// Moves an asset to the trash: fetches no longer see it, its files stay where they are.
    bool deleteAsset(const QString& assetUUID, NSError* error);
    /// The members of an album in order; false when there is no such album.
    bool collectionMembers(const QString& albumUUID, QStringList* assetUUIDs, NSError* error);
    /// Replaces the members of an album with `assetUUIDs` in that order (duplicates dropped);
    /// every one must name an asset.
    bool setCollectionMembers(const QString& albumUUID, const QStringList& assetUUIDs, NSError* error);
    /// The albums and folders inside a folder ("" for the top level) in order.
    bool childCollections(const QString& folderUUID, QStringList* collectionUUIDs, NSError* error);
    /// Makes `collectionUUIDs` the children of the folder ("" for the top level) in that order;
    /// a child taken from elsewhere leaves its old folder. A folder cannot go inside itself.
    bool setChildCollections(const QString& folderUUID, const QStringList& collectionUUIDs, NSError* error);
    /// Replaces an asset's rendered photo and adjustment data resources with `resources` (none
    /// to revert to the original) and answers the replaced ones' stored paths, for the caller to
    /// delete after the commit. The photo original is never among them.
    bool setAdjustmentResources(const QString& assetUUID, QList<PHResourceRecord>* resources, QStringList* replacedPaths,
                                NSError* error);

    /// One entry of the change sequence.
    struct ChangeEntry {
        qint64 sequence = 0;
        QString kind;   ///< "insert", "update", "content" or "delete"
        QString entity; ///< "asset", "collection" or "resource"
        QString uuid;   ///< "*" for many assets at once
    };
    /// The entries after `after` up to and including `upTo`.
    bool changesBetween(qint64 after, qint64 upTo, QList<ChangeEntry>* out, NSError* error);

    /// Adds `count` assets without files, with creation dates spread over `days` days from
    /// `firstDate` in random order: the tool's synthetic libraries for benchmarks.
    bool insertSyntheticAssets(qint64 count, const QDateTime& firstDate, int days, NSError* error);

    /// Direct SQL without outside values.
    bool execute(const char* sql, NSError* error);
    sqlite3* handle() const { return m_db; }

private:
    PHLibraryDatabase(sqlite3* db, QString libraryPath);
    bool prepareSchema(bool fresh, NSError* error);
    bool fetchCollections(const PHFetchQuery& query, QList<PHObjectPtr>* out, NSError* error);
    /// Each smart album's count and first and last creation date (ms, or invalid) by subtype.
    QHash<int, std::tuple<qint64, QVariant, QVariant>> smartAlbumStatistics();
    bool updateSmartRows();
    bool fetchAssetRecords(const PHFetchQuery& query, const QStringList* among, std::vector<PHAssetRecord>* out,
                           NSError* error);

    sqlite3* m_db = nullptr;
    QString m_libraryPath;
    struct SmartRows;
    std::unique_ptr<SmartRows> m_smartRows;
};

/// The folders inside a library.
namespace PHLibraryLayout {
inline const QString databaseFolder = QStringLiteral("database");
inline const QString databaseFile = QStringLiteral("Photos.sqlite");
inline const QString originalsFolder = QStringLiteral("originals");
inline const QString cloudFolder = QStringLiteral("cloud");
inline const QString renditionsFolder = QStringLiteral("renditions");
} // namespace PHLibraryLayout
