#pragma once

#include "LumoraExtension/library/MetadataDBManager.h"

#include <QUrl>
#include <QVariantMap>

/// "<Asset Signature Not Checked>": a file row whose edit-document signature was not checked.
extern const QString kAssetSignatureNotChecked;

extern const QString kFileIdentifierReconnectKey; // "File Identifier"
extern const QString kAdjustedReconnectKey;       // "Adjusted"
extern const QString kRatingReconnectKey;         // "Rating"
extern const QString kFlaggedReconnectKey;        // "Flagged"
extern const QString kSignatureReconnectKey;      // "Signature"
extern const QString kFilePathReconnectKey;       // "File Path"

/// A file's row: its inode, edit-document signature and full path.
class FBMetadataCacheEntry : public MetadataCacheEntry {
    LM_OBJECT(FBMetadataCacheEntry)
public:
    using MetadataCacheEntry::MetadataCacheEntry;
    quint64 inode = 0;
    QString assetSignature;
    QString filePath;
    QString description() const override;
};

using FBMetadataCacheEntryPtr = std::shared_ptr<FBMetadataCacheEntry>;

/// "metadata.db" in the sandbox Documents folder: ratings, flags, edit state and signatures
/// of image files, keyed by file identifier. A file at the former place in Application
/// Support is moved over (with its log) on first opening; a failed move keeps the old place.
class FBMetadataDBManager : public MetadataDBManager {
    LM_OBJECT(FBMetadataDBManager)
public:
    static std::shared_ptr<FBMetadataDBManager> create(AssetMetadataManager* owner);
    bool initWithMetadataManager(AssetMetadataManager* owner) override;

    QString metadataDBName() const override;
    QString oldMetadataDBName() const override;
    QString tableCreationString() const override;
    QString triggerString() const override;
    QString queryString() const override;
    QString queryStringForAssetCount(int count) const override;
    bool setupNewMetadataCacheEntry(const MetadataCacheEntryPtr& entry, const std::shared_ptr<PHAsset>& asset) override;
    bool insertMetadataCacheEntry(const MetadataCacheEntryPtr& entry, SQLDatabase& db) override;
    using MetadataDBManager::updateMetadataCacheEntry;
    bool updateMetadataCacheEntry(const MetadataCacheEntryPtr& entry, SQLDatabase& db, qint64 databaseID) override;
    void setupMetadataCacheEntry(const MetadataCacheEntryPtr& entry, SQLResultSet& rs, const std::shared_ptr<PHAsset>& asset,
                                 SQLDatabase& db) override;
    MetadataCacheEntryPtr cacheEntryForIdentifier(const QString& identifier) override;

    /// Moves the database from `oldPath` to `newPath` when only the old one exists; YES when the
    /// database is (now) at the new place.
    static bool migrateDatabaseIfPresentAtPath(const QString& oldPath, const QString& newPath);

    void fixPathUnderQueue(const QString& storedPath, const std::shared_ptr<PHAsset>& asset, qint64 databaseID,
                           SQLDatabase& db);
    QStringList fileIdentifiersForSignature(const QString& signature);
    bool deleteFileID(const QString& fileIdentifier);
    bool copyFileID(const QString& oldIdentifier, const QString& updatedPath, const QString& updatedID, quint64 updatedInode);
    /// Rewrites the path and inode of a row whose identifier stays.
    bool updatePathForFileID(const QString& fileIdentifier, const QString& updatedPath, quint64 updatedInode);
    QList<QUrl> assetWithoutValidSignatures() const { return {}; }
    /// Writes the signature and/or the adjusted state; inserts the whole entry first when the
    /// row is missing.
    bool updateMetadataCacheEntry(const MetadataCacheEntryPtr& entry, bool updateSignature, bool updateAdjusted);
    /// Full path -> candidate rows (dictionaries with the reconnect keys), best match first.
    QHash<QString, QList<QVariantMap>> matchURLsWithDictionary(const QHash<QString, QString>& pathToSignature);

protected:
    void prepareDatabaseFile(bool rebuild) override;

private:
    FBMetadataDBManager() = default;
    QString m_pendingSalvagePath;
};

using FBMetadataDBManagerPtr = std::shared_ptr<FBMetadataDBManager>;
