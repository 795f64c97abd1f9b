#pragma once

#include "platform/foundation/NSError.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class BrowserFilter;
class EditDocument;
class FBMetadataDBManager;
class MetadataCacheEntry;
class MetadataDBManager;
class NSUndoManager;
class PHAsset;
class PHAssetResource;
class PHMetadataDBManager;
class DispatchQueue;
class NSObserverHandle;

using AssetList = QList<std::shared_ptr<PHAsset>>;
using BrowserFilterList = QList<std::shared_ptr<BrowserFilter>>;

/// The one door to the metadata the program keeps itself: ratings, flags, Finder tags of
/// files and the edited state. It owns the files database (always) and the Photos database,
/// turns a change on a selection into one undo step with its notification, answers the
/// browser's filter queries, records edit-document signatures of files, carries a rebuild
/// request across a restart and reconnects moved originals.
///
/// Thread-safety: change operations run on the main thread; reads, filter queries and
/// reconnects may come from any thread.
class AssetMetadataManager : public std::enable_shared_from_this<AssetMetadataManager> {
public:
    static std::shared_ptr<AssetMetadataManager> sharedAssetMetadataManager();
    /// Drops the shared instance (a test's new $LUMORA_HOME gets fresh databases).
    static void resetSharedAssetMetadataManager();
    static std::shared_ptr<AssetMetadataManager> create();
    ~AssetMetadataManager();

    std::shared_ptr<MetadataDBManager> dbManagerForAsset(const std::shared_ptr<PHAsset>& asset) const;
    std::shared_ptr<MetadataDBManager> dbManagerForFileBrowser(bool fileBrowser) const;
    std::shared_ptr<FBMetadataDBManager> fbMetadataManager() const { return m_fbMetadataDBManager; }
    std::shared_ptr<PHMetadataDBManager> phMetadataDBManager() const { return m_phMetadataDBManager; }
    bool startupTasksCompletedForFileBrowser(bool fileBrowser) const;
    bool startupTasksBegun() const;
    bool userRequestedDatabaseRebuild() const { return m_userRequestedDatabaseRebuild; }

    // Reading -----------------------------------------------------------------------------------
    /// The asset's record (nullptr without a database for it); for a file with `setSignature`
    /// a record lacking a checked signature gets the document's (not saved here).
    static std::shared_ptr<MetadataCacheEntry> metadataCacheEntryForAsset(const std::shared_ptr<PHAsset>& asset,
                                                                         bool setSignatureIfMissing = false);
    qint64 databaseIDForAsset(const std::shared_ptr<PHAsset>& asset) const;
    bool assetIsAdjusted(const std::shared_ptr<PHAsset>& asset) const;
    bool completedInitialRatingsAndFlagCheck() const;
    QHash<QString, QList<QVariantMap>> matchURLsWithDictionary(const QHash<QString, QString>& pathToSignature) const;

    // Edit state --------------------------------------------------------------------------------
    void storeSignatureForAsset(const std::shared_ptr<PHAsset>& asset, bool checkAdjusted,
                                const std::shared_ptr<EditDocument>& document, bool force);
    bool processDocumentForOriginalFile(const QString& originalPath, const QString& oldEditDocumentPath, bool force);
    void updateDatabaseForAsset(const std::shared_ptr<PHAsset>& asset, const std::shared_ptr<PHAssetResource>& resource,
                                bool hasAdjustments, bool hasRAW, bool isRAWPlusJPEG, bool hasBasePhoto);
    void updateDatabaseForAssetEditingJPEG(const std::shared_ptr<PHAsset>& asset, bool editingJPEGForRAWPlusJPEG);

    // Changing with undo (main thread) ----------------------------------------------------------
    using ValueAfterUpdate = std::function<void(const std::shared_ptr<PHAsset>& asset, const QVariant& value)>;
    using TagsAfterUpdate =
        std::function<void(const std::shared_ptr<PHAsset>& asset, const QStringList& tags, const NSError& error)>;
    void changeRatingWithTag(qint64 ratingTag, const AssetList& assets, NSUndoManager* undoManager,
                             ValueAfterUpdate afterUpdateBlock);
    void changeFlag(bool flagged, const AssetList& assets, NSUndoManager* undoManager, ValueAfterUpdate afterUpdateBlock);
    void changeTag(const QString& tagName, bool clear, const AssetList& assets, NSUndoManager* undoManager,
                   TagsAfterUpdate afterUpdateBlock);

    using PrepareBlock = std::function<std::pair<QVariant, QVariant>(const std::shared_ptr<PHAsset>& asset)>;
    using UpdateBlock = std::function<void(const std::shared_ptr<PHAsset>& asset, const QVariant& value)>;
    void changeMetadataForAssets(const AssetList& assets, const PrepareBlock& prepareBlock, UpdateBlock updateBlock,
                                 const QString& notificationName, const QString& unlocalizedCommandName,
                                 NSUndoManager* undoManager);
    void updateAssetItems(const AssetList& items, const QVariantList& oldArray, const QVariantList& updatedArray,
                          UpdateBlock updateBlock, const QString& notificationName, NSUndoManager* undoManager);
    void commonUndo(NSUndoManager* undoManager, const QString& unlocalizedCommandName);
    /// Runs the block with the calling thread's reads and writes of the stores in one batch
    /// (the assets' rows read up front), stored in one transaction per store when it returns.
    void performInBatch(const AssetList& assets, const std::function<void()>& block) const;

    // Filtering ---------------------------------------------------------------------------------
    /// The completion gets, on the main queue, the matching identifiers; no value when no
    /// filter is active. Queries wait for the start-up tasks.
    void matchAssetIdentifiers(const QStringList& identifiers, const QHash<QString, std::shared_ptr<PHAsset>>& identifierDict,
                               const std::shared_ptr<PHAsset>& exampleAsset, const BrowserFilterList& filters,
                               bool filterAny, std::function<void(std::optional<QSet<QString>>)> completionBlock);
    /// identifierForAsset -> asset; assets that cannot be examined are left out.
    static QHash<QString, std::shared_ptr<PHAsset>> identifierDictForAssets(const AssetList& assets);
    void matchAssets(const AssetList& assets, const BrowserFilterList& filters, bool filterAny,
                     std::function<void(const AssetList& matching)> completionBlock);
    /// The same work, synchronously on the caller's thread (for the query queue and benchmarks).
    std::optional<QSet<QString>> matchAssetIdentifiersNow(const QStringList& identifiers,
                                                          const QHash<QString, std::shared_ptr<PHAsset>>& identifierDict,
                                                          const std::shared_ptr<MetadataDBManager>& database,
                                                          const BrowserFilterList& filters, bool filterAny) const;

    void updateIndexForAssets(const AssetList& assets, const QString& identifier, const QString& indexerName,
                              std::function<void(bool)> completion);

    // Rebuild sentinel --------------------------------------------------------------------------
    static QString fullyQualifiedDatabaseFilePath();
    static void rebuildDatabasesOnNextLaunch();
    static bool userRequestedRebuildDatabase();
    static void clearRebuildDatabaseFlag();
    bool shouldRebuildDatabase() const { return m_userRequestedDatabaseRebuild; }

    // Reconnecting ------------------------------------------------------------------------------
    /// New full path -> old file identifier; the completion gets the number of records moved
    /// or copied, on the reconnect queue.
    void reconnectWithDictionary(const QHash<QString, QString>& dictionary, bool copyMode,
                                 std::function<void(qint64 count)> completionBlock);
    /// Copies or moves a file; a null error on success, or when the source is missing. Never
    /// copies a file onto itself; a copy replaces the destination only once it is complete.
    static NSError moveOrCopyItem(const QString& source, const QString& destination, bool copy);

    void libraryLoaded();

private:
    AssetMetadataManager();
    void init();
    /// Drops the assets whose file is gone, registers the undo step and runs the update block
    /// on the rest, which it answers.
    AssetList applyAssetItems(const AssetList& items, const QVariantList& oldArray, const QVariantList& updatedArray,
                              const UpdateBlock& updateBlock, const QString& notificationName, NSUndoManager* undoManager);
    static void postAssetsChanged(const QString& notificationName, const AssetList& assets);
    void beginStartupTasks();
    void processDocumentCache();
    qint64 countOldEditDocuments() const;
    void waitForStartupTasks() const;

    std::shared_ptr<FBMetadataDBManager> m_fbMetadataDBManager;
    std::shared_ptr<PHMetadataDBManager> m_phMetadataDBManager;
    qint64 m_oldEditDocumentCount = 0;
    bool m_userRequestedDatabaseRebuild = false;
    bool m_libraryLoaded = false;
    mutable std::mutex m_startupLock;
    mutable std::condition_variable m_startupCondition;
    bool m_startupTasksBegun = false;
    std::shared_ptr<DispatchQueue> m_startupTasksQueue;
    std::shared_ptr<DispatchQueue> m_queryQueue;
    std::shared_ptr<DispatchQueue> m_reconnectQueue;
    std::shared_ptr<NSObserverHandle> m_libraryObserver;
};

/// Rating and flag of any asset, read from and written to its record.
namespace PHAssetOV {
qint64 rating(const std::shared_ptr<PHAsset>& asset);
void setRating(const std::shared_ptr<PHAsset>& asset, qint64 rating);
bool flagged(const std::shared_ptr<PHAsset>& asset);
void setFlagged(const std::shared_ptr<PHAsset>& asset, bool flagged);
} // namespace PHAssetOV
