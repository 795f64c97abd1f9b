/*
 * Manages the ratings, flags, tags, edit signatures and adjusted state of photos, and sends file
 * assets to m_fbMetadataDBManager and library photos to m_phMetadataDBManager. Changes go through
 * changeMetadataForAssets, which reads the old values, registers the undo and runs an update block
 * per asset inside one StoreBatch, then tells observers. Filters run on m_queryQueue and wait
 * there until the startup tasks have begun on the main queue. Moving old edit documents at startup
 * and reconnecting files to their records have queues of their own.
 */
#include "LumoraExtension/library/AssetMetadataManager.h"

#include "platform/foundation/FileSystemRepresentation.h"
#include "LumoraExtension/foundation/FilesAndPlaces.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/BrowserFilter.h"
#include "LumoraExtension/library/FBMetadataDBManager.h"
#include "LumoraExtension/library/FileIdentifier.h"
#include "LumoraExtension/library/PHMetadataDBManager.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/PhotoLibrary.h"
#include "LumoraExtension/model/DocumentCache.h"
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/EditDocumentManager.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/foundation/SimpleAlert.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSURLTags.h"
#include "platform/foundation/NSUndoManager.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetResource.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>

namespace {

// Guards g_shared. It is held while create() runs, so nothing that init() calls on the same thread
// may ask for the shared manager: that would lock the mutex twice.
std::mutex g_sharedLock;
std::shared_ptr<AssetMetadataManager> g_shared;

const QString kRatingsChanged = QStringLiteral("Ratings Changed Notification");
const QString kFlagChanged = QStringLiteral("Flag Changed Notification");
const QString kTagsChanged = QStringLiteral("Tags Changed Notification");
const QString kUndoStateChanged = QStringLiteral("Undo State Changed Notification");
const QString kAdjustmentStateChanged = QStringLiteral("Adjustment State Changed Notification");

// An empty signature and the not-checked mark count alike: either one lets storeSignatureForAsset
// write a signature without force.
bool missingSignature(const QString& signature) { return signature.isEmpty() || signature == kAssetSignatureNotChecked; }

// Empty for a library photo, which is no PHURLAsset and has no path of its own.
QString filePathOf(const std::shared_ptr<PHAsset>& asset)
{
    const auto* file = dynamic_cast<const PHURLAsset*>(asset.get());
    return file ? file->url().toLocalFile() : QString();
}

} // namespace

// Shared instance and creation ----------------------------------------------------------------

std::shared_ptr<AssetMetadataManager> AssetMetadataManager::sharedAssetMetadataManager()
{
    std::lock_guard<std::mutex> guard(g_sharedLock);
    if (!g_shared)
        g_shared = create();
    return g_shared;
}

// Drops just this reference. A queued block that holds its own shared pointer keeps the old
// manager alive until it is done, while the next call of sharedAssetMetadataManager makes a new
// one.
void AssetMetadataManager::resetSharedAssetMetadataManager()
{
    std::lock_guard<std::mutex> guard(g_sharedLock);
    g_shared.reset();
}

// Creation takes two steps because weak_from_this gives an empty pointer until a shared_ptr owns
// the object. Called from the constructor, init() would register blocks that never find their
// manager.
std::shared_ptr<AssetMetadataManager> AssetMetadataManager::create()
{
    std::shared_ptr<AssetMetadataManager> manager(new AssetMetadataManager());
    manager->init();
    return manager;
}

AssetMetadataManager::AssetMetadataManager() = default;

AssetMetadataManager::~AssetMetadataManager()
{
    // The observer's block holds a weak pointer and would do nothing from now on, but it would
    // stay registered in the notification center.
    if (m_libraryObserver)
        NSNotificationCenter::defaultCenter().removeObserver(m_libraryObserver);
}

void AssetMetadataManager::init()
{
    ensureBrowserFiltersRegistered();
    // Reading the request also removes the sentinel file, so it is read once and kept in the
    // member. This comes before the two stores are created with a pointer to this manager.
    m_userRequestedDatabaseRebuild = userRequestedRebuildDatabase();
    m_fbMetadataDBManager = FBMetadataDBManager::create(this);
    m_phMetadataDBManager = PHMetadataDBManager::create(this);
    // Counted before the startup queue gets its first block. A count of 0 makes
    // processDocumentCache and processDocumentForOriginalFile return at once.
    m_oldEditDocumentCount = countOldEditDocuments();
    m_startupTasksQueue = dispatch_queue_create(QStringLiteral("Startup DB Tasks"));
    m_queryQueue = dispatch_queue_create(QStringLiteral("Query Queue"));
    m_reconnectQueue = dispatch_queue_create(QStringLiteral("Reconnect Queue"));
    std::weak_ptr<AssetMetadataManager> weak = weak_from_this();
    m_libraryObserver = NSNotificationCenter::defaultCenter().addObserverForName(
        QStringLiteral("Library Load Completed"), nullptr, nullptr, [weak](const NSNotification&) {
            if (auto self = weak.lock())
                self->libraryLoaded();
        });
    beginStartupTasks();
}

// Works in two steps: the document cache on the startup queue, then the file store's startup tasks
// on the main queue. The mark is set after the second step, so whoever waits for it waits for
// both. Each block holds the manager weakly and ends quietly if it is gone by then.
void AssetMetadataManager::beginStartupTasks()
{
    std::weak_ptr<AssetMetadataManager> weak = weak_from_this();
    dispatch_async(m_startupTasksQueue, [weak] {
        auto self = weak.lock();
        if (!self)
            return;
        self->processDocumentCache();
        // No row lists a missing signature yet, so the signature check has nothing to do.
        dispatch_async(dispatch_get_main_queue(), [weak] {
            auto self = weak.lock();
            if (!self)
                return;
            if (self->m_fbMetadataDBManager)
                self->m_fbMetadataDBManager->runStartupTasks();
            {
                // Set under the same lock with which waitForStartupTasks tests it, so a waiter
                // cannot miss the wake-up between its test and its sleep.
                std::lock_guard<std::mutex> guard(self->m_startupLock);
                self->m_startupTasksBegun = true;
            }
            self->m_startupCondition.notify_all();
        });
    });
}

bool AssetMetadataManager::startupTasksBegun() const
{
    std::lock_guard<std::mutex> guard(m_startupLock);
    return m_startupTasksBegun;
}

// Must not be called on the main thread before the tasks have begun: the mark is set by a block on
// the main queue, which could then never run. matchAssetIdentifiers calls it on the query queue.
void AssetMetadataManager::waitForStartupTasks() const
{
    std::unique_lock<std::mutex> lock(m_startupLock);
    m_startupCondition.wait(lock, [this] { return m_startupTasksBegun; });
}

// The photo store's tasks need the loaded library and so start here, apart from those of the file
// store. The notification may come again; the mark lets only the first one start them.
void AssetMetadataManager::libraryLoaded()
{
    if (m_libraryLoaded)
        return;
    m_libraryLoaded = true;
    if (m_phMetadataDBManager)
        m_phMetadataDBManager->runStartupTasks();
}

// Looks at the folder itself and not at its subfolders; hidden files count too. The code below
// uses the number only to tell 0 from more.
qint64 AssetMetadataManager::countOldEditDocuments() const
{
    const QDir folder(stringByExpandingTildeInPath(QStringLiteral("~/Documents")));
    return folder.entryList({QStringLiteral("*.dat")}, QDir::Files | QDir::Hidden).size();
}

// A cache key is the path of an original file, and its entry names the old edit document. Settled
// keys are cleared together after the loop, and the others stay for the next run.
void AssetMetadataManager::processDocumentCache()
{
    if (m_oldEditDocumentCount == 0)
        return;
    const auto cache = DocumentCache::sharedDocumentCache();
    if (!cache)
        return;
    QStringList handled;
    for (const QString& key : cache->cacheKeys()) {
        const auto entry = cache->cacheEntryForKey(key);
        if (!entry)
            continue;
        if (processDocumentForOriginalFile(key, entry->value(QStringLiteral("documentPath")).toString(), false))
            handled.append(key);
    }
    if (!handled.isEmpty())
        cache->clearCacheEntryForKeys(handled);
}

// True means that the cache entry is settled, not that a document was moved: an original that no
// longer exists, or a record whose signature has been checked before, gives true as well. False
// keeps the entry for another try. force skips the check of the record's signature and nothing
// else.
bool AssetMetadataManager::processDocumentForOriginalFile(const QString& originalPath, const QString& oldEditDocumentPath,
                                                          bool force)
{
    if (m_oldEditDocumentCount == 0)
        return false;
    if (!QFileInfo::exists(originalPath))
        return true;
    if (!m_fbMetadataDBManager)
        return false;
    // The old file name without its last extension becomes the signature: a1b2.dat gives a1b2, and
    // a.b.dat gives a.b.
    const QString docName = QFileInfo(oldEditDocumentPath).completeBaseName();
    const auto asset = PHURLAsset::assetWithURL(QUrl::fromLocalFile(originalPath));
    auto record = std::dynamic_pointer_cast<FBMetadataCacheEntry>(m_fbMetadataDBManager->metadataForAsset(asset));
    if (!record)
        return false;
    if (!force && record->assetSignature != kAssetSignatureNotChecked)
        return true;
    if (!QFileInfo::exists(oldEditDocumentPath))
        return false;
    // The new name is derived from the asset, but the folder stays that of the old document. Both
    // paths are then in one folder, where a plain rename is enough.
    const QString newPath = QDir(QFileInfo(oldEditDocumentPath).absolutePath()).filePath(EditDocument::editDocumentFileNameForAsset(asset));
    // A preview sits beside its document under the same base name: a1b2.dat goes with a1b2.jpg.
    const auto withJPG = [](const QString& path) {
        const QFileInfo info(path);
        return QDir(info.absolutePath()).filePath(info.completeBaseName() + QStringLiteral(".jpg"));
    };
    const QString oldPreview = withJPG(oldEditDocumentPath);
    const QString newPreview = withJPG(newPath);
    bool ok = true;
    // A document already at the new name is the newer edit: a move would replace it.
    if (oldEditDocumentPath != newPath && QFileInfo::exists(newPath)) {
        NSLog(QStringLiteral("legacy edit document %1 left in place: %2 exists").arg(oldEditDocumentPath, newPath));
        return false;
    }
    // moveOrCopyItem returns an error that tests as true when something failed, so this branch
    // leaves on failure, before the record is touched.
    if (oldEditDocumentPath != newPath && moveOrCopyItem(oldEditDocumentPath, newPath, false))
        return false;
    if (oldPreview != newPreview && QFileInfo::exists(oldPreview))
        ok = moveOrCopyItem(oldPreview, newPreview, false).isNull();
    if (ok && !(record->assetSignature == docName && !record->adjusted())) {
        record->assetSignature = docName;
        m_fbMetadataDBManager->updateMetadataCacheEntry(record);
    }
    return ok;
}

// Database choice and reading -----------------------------------------------------------------

std::shared_ptr<MetadataDBManager> AssetMetadataManager::dbManagerForAsset(const std::shared_ptr<PHAsset>& asset) const
{
    // The casts to FBMetadataCacheEntry and PHMetadataCacheEntry further down rely on this split:
    // a file asset has its record in the one store, a library photo in the other. The returned
    // pointer can be null, so it has to be tested before use.
    if (isURLAsset(asset))
        return m_fbMetadataDBManager;
    return m_phMetadataDBManager;
}

std::shared_ptr<MetadataDBManager> AssetMetadataManager::dbManagerForFileBrowser(bool fileBrowser) const
{
    if (fileBrowser)
        return m_fbMetadataDBManager;
    return m_phMetadataDBManager;
}

bool AssetMetadataManager::startupTasksCompletedForFileBrowser(bool fileBrowser) const
{
    // Asks the store itself. m_startupTasksBegun would not do here, since it says only that the
    // file store's tasks were called, and nothing about the photo store.
    const auto database = dbManagerForFileBrowser(fileBrowser);
    return database && database->startupTasksCompleted();
}

std::shared_ptr<MetadataCacheEntry> AssetMetadataManager::metadataCacheEntryForAsset(const std::shared_ptr<PHAsset>& asset,
                                                                                    bool setSignatureIfMissing)
{
    // The method is static and so goes through the shared manager, which this call may create. A
    // computed signature is set in the entry it returns; the method itself writes nothing to the
    // store.
    const auto database = sharedAssetMetadataManager()->dbManagerForAsset(asset);
    if (!database || !asset)
        return nullptr;
    auto entry = database->metadataForAsset(asset);
    auto* file = dynamic_cast<FBMetadataCacheEntry*>(entry.get());
    if (file && setSignatureIfMissing && missingSignature(file->assetSignature)) {
        const auto* urlAsset = dynamic_cast<const PHURLAsset*>(asset.get());
        EditDocument document;
        file->assetSignature = document.documentSignatureFromURL(urlAsset->url());
    }
    return entry;
}

qint64 AssetMetadataManager::databaseIDForAsset(const std::shared_ptr<PHAsset>& asset) const
{
    const auto database = dbManagerForAsset(asset);
    // Without a database the id is 0. storeSignatureForAsset likewise takes a document's dbID of 0
    // as not known yet and fills it in.
    return database ? database->databaseIDForAsset(asset) : 0;
}

bool AssetMetadataManager::assetIsAdjusted(const std::shared_ptr<PHAsset>& asset) const
{
    // For a file the answer is the adjusted mark that storeSignatureForAsset keeps in the record,
    // and no document is opened. A library photo is left to its own store.
    if (isURLAsset(asset)) {
        const auto entry = m_fbMetadataDBManager ? m_fbMetadataDBManager->metadataForAsset(asset) : nullptr;
        return entry && entry->adjusted();
    }
    return m_phMetadataDBManager && m_phMetadataDBManager->assetIsAdjusted(asset);
}

bool AssetMetadataManager::completedInitialRatingsAndFlagCheck() const
{
    return m_phMetadataDBManager && m_phMetadataDBManager->completedInitialRatingsAndFlagCheck();
}

QHash<QString, QList<QVariantMap>> AssetMetadataManager::matchURLsWithDictionary(const QHash<QString, QString>& pathToSignature) const
{
    return m_fbMetadataDBManager ? m_fbMetadataDBManager->matchURLsWithDictionary(pathToSignature)
                                 : QHash<QString, QList<QVariantMap>>();
}

// Edit state ----------------------------------------------------------------------------------

void AssetMetadataManager::storeSignatureForAsset(const std::shared_ptr<PHAsset>& asset, bool checkAdjusted,
                                                  const std::shared_ptr<EditDocument>& document, bool force)
{
    // Signatures are stored for file assets only, so a library photo leaves here. Without a record
    // or a document the method also ends before it changes anything.
    if (!m_fbMetadataDBManager || !isURLAsset(asset))
        return;
    auto record = std::dynamic_pointer_cast<FBMetadataCacheEntry>(m_fbMetadataDBManager->metadataForAsset(asset));
    if (!record || !document)
        return;
    bool adjustedChanged = false;
    bool signatureChanged = false;
    // The adjusted mark is worked out afresh. Data that is empty, invalid or gives a model at its
    // defaults means not adjusted, so an edit that was set back to the defaults turns the mark
    // from true to false. Without checkAdjusted the mark stays as it is.
    if (checkAdjusted) {
        const QByteArray data = document->adjustmentData();
        bool adjusted = false;
        if (!data.isEmpty() && document->documentDataIsValidAlertIfInvalid(false)) {
            const auto model = EditModel::editModelFromAdjustmentData(data);
            adjusted = model && !model->adjustmentsAtDefaults();
        }
        if (adjusted != record->adjusted()) {
            record->setAdjusted(adjusted);
            adjustedChanged = true;
        }
    }
    // A signature that is already there is replaced only with force, and an equal one does not
    // count as a change.
    if (force || missingSignature(record->assetSignature)) {
        const QString signature = document->documentSignature();
        if (signature != record->assetSignature) {
            record->assetSignature = signature;
            signatureChanged = true;
        }
    }
    // When neither value changed there is no write and no notification, so this can be called
    // again for an unchanged document at little cost. The two marks tell the store which of the
    // values changed.
    if (adjustedChanged || signatureChanged)
        m_fbMetadataDBManager->updateMetadataCacheEntry(record, signatureChanged, adjustedChanged);
    if (adjustedChanged) {
        const QVariantMap userInfo{{QStringLiteral("assets"), QVariantList{QVariant::fromValue(std::static_pointer_cast<NSObject>(asset))}}};
        dispatch_async(dispatch_get_main_queue(), [userInfo] {
            NSNotificationCenter::defaultCenter().postNotificationName(kAdjustmentStateChanged, nullptr, userInfo);
        });
    }
    if (document->dbID() == 0)
        document->setDbID(m_fbMetadataDBManager->databaseIDForAsset(asset));
}

void AssetMetadataManager::updateDatabaseForAsset(const std::shared_ptr<PHAsset>& asset,
                                                  const std::shared_ptr<PHAssetResource>& resource, bool, bool hasRAW,
                                                  bool isRAWPlusJPEG, bool)
{
    if (!m_phMetadataDBManager || isURLAsset(asset))
        return;
    auto record = std::dynamic_pointer_cast<PHMetadataCacheEntry>(m_phMetadataDBManager->metadataForAsset(asset, false));
    // needsUpdate limits the work to records that were marked as out of date; the rest keep their
    // rows without a write. It is cleared before the write, so that the row is stored as up to
    // date. Without a resource the type and the original file name become empty.
    if (!record || !record->needsUpdate)
        return;
    record->favorite = asset->isFavorite();
    record->isRAW = hasRAW;
    record->isRAWPlusJPEG = isRAWPlusJPEG;
    record->uti = resource ? resource->uniformTypeIdentifier() : QString();
    record->originalFileName = resource ? resource->originalFilename() : QString();
    record->needsUpdate = false;
    m_phMetadataDBManager->updateMetadataCacheEntry(record);
}

void AssetMetadataManager::updateDatabaseForAssetEditingJPEG(const std::shared_ptr<PHAsset>& asset, bool editingJPEG)
{
    if (!m_phMetadataDBManager || isURLAsset(asset))
        return;
    auto record = std::dynamic_pointer_cast<PHMetadataCacheEntry>(m_phMetadataDBManager->metadataForAsset(asset, false));
    if (!record)
        return;
    record->favorite = asset->isFavorite();
    record->editingJPEG = editingJPEG;
    record->needsUpdate = false;
    m_phMetadataDBManager->updateMetadataCacheEntry(record);
}

// Changing with undo --------------------------------------------------------------------------

void AssetMetadataManager::changeRatingWithTag(qint64 ratingTag, const AssetList& assets, NSUndoManager* undoManager,
                                               ValueAfterUpdate afterUpdateBlock)
{
    std::weak_ptr<AssetMetadataManager> weak = weak_from_this();
    const auto prepare = [ratingTag](const std::shared_ptr<PHAsset>& asset) {
        const qint64 current = PHAssetOV::rating(asset);
        // The new value depends on the tag and on the asset's own current rating, so one command
        // can give different assets different ratings. Both values are kept, the old one for the
        // undo.
        return std::make_pair(QVariant(current), QVariant(changeRating(ratingTag, current)));
    };
    // Undo and redo keep this block and may run it long after this call. It therefore holds the
    // manager weakly and takes the rating from value, not from ratingTag.
    const auto update = [weak, afterUpdateBlock](const std::shared_ptr<PHAsset>& asset, const QVariant& value) {
        const auto after = [afterUpdateBlock, asset, value] {
            if (afterUpdateBlock)
                afterUpdateBlock(asset, value);
        };
        const qint64 rating = value.toLongLong();
        const qint64 former = PHAssetOV::rating(asset);
        // The record already has this rating: there is nothing to store, but the caller's block
        // still runs, so that it hears of every asset that was handled.
        if (rating == former) {
            after();
            return;
        }
        PHAssetOV::setRating(asset, rating);
        // For a file the rating is finished with its record. A library photo also has to change
        // its rating set in the store and its collection in the photo library.
        auto self = weak.lock();
        if (isURLAsset(asset) || !self || !self->m_phMetadataDBManager) {
            after();
            return;
        }
        const auto& photos = self->m_phMetadataDBManager;
        // Unrated photos belong to no rating set: unrating only takes the photo out of its set.
        if (rating != kUnratedStarRating)
            photos->setAssetRating(asset, rating, true);
        // former was read before setRating. Read now, it would be the new rating, and the photo
        // would leave the set it has just joined. From 3 to 5 the photo enters set 5 above and
        // leaves set 3 here.
        photos->setAssetRating(asset, former, false);
        // The collection update below changes the photo library itself. The store is told
        // beforehand to hold off changes for this photo for 5000 milliseconds, so that this edit
        // does not come back as one made elsewhere.
        photos->suppressChangesForAsset(asset, QDateTime::currentDateTimeUtc().addMSecs(5000));
        // The library may answer later, so the caller's block can run after the batch is stored
        // and the observers have been told.
        PhotoLibrary::sharedLibrary().updateRatingCollectionsForAsset(asset, rating, [after](bool, const NSError&) { after(); });
    };
    changeMetadataForAssets(assets, prepare, update, kRatingsChanged, QStringLiteral("Change Rating"), undoManager);
}

void AssetMetadataManager::changeFlag(bool flagged, const AssetList& assets, NSUndoManager* undoManager,
                                      ValueAfterUpdate afterUpdateBlock)
{
    std::weak_ptr<AssetMetadataManager> weak = weak_from_this();
    const auto prepare = [flagged](const std::shared_ptr<PHAsset>& asset) {
        return std::make_pair(QVariant(PHAssetOV::flagged(asset)), QVariant(flagged));
    };
    // Kept for undo and redo like the rating block. Unlike that one it has no early way out:
    // setting a flag that is already set goes through the store and the library again.
    const auto update = [weak, afterUpdateBlock](const std::shared_ptr<PHAsset>& asset, const QVariant& value) {
        const auto after = [afterUpdateBlock, asset, value] {
            if (afterUpdateBlock)
                afterUpdateBlock(asset, value);
        };
        const bool flag = value.toBool();
        PHAssetOV::setFlagged(asset, flag);
        auto self = weak.lock();
        if (isURLAsset(asset) || !self || !self->m_phMetadataDBManager) {
            after();
            return;
        }
        self->m_phMetadataDBManager->setAssetIsFlagged(asset, flag);
        self->m_phMetadataDBManager->suppressChangesForAsset(asset, QDateTime::currentDateTimeUtc().addMSecs(5000));
        PhotoLibrary::sharedLibrary().updateFlagCollectionForAsset(asset, flag, [after](bool, const NSError&) { after(); });
    };
    changeMetadataForAssets(assets, prepare, update, kFlagChanged, QStringLiteral("Change Flagging"), undoManager);
}

void AssetMetadataManager::changeTag(const QString& tagName, bool clear, const AssetList& assets, NSUndoManager* undoManager,
                                     TagsAfterUpdate afterUpdateBlock)
{
    // With clear, the tag works as a switch on each file: for the tag Red, [Red, Blue] becomes
    // [Blue], and [Blue] becomes [Blue, Red]. Without clear it is added where it is absent and
    // left alone where it is present. The whole old list is kept, so an undo also restores the
    // order.
    const auto prepare = [tagName, clear](const std::shared_ptr<PHAsset>& asset) {
        const auto* file = dynamic_cast<const PHURLAsset*>(asset.get());
        const QStringList tags = file ? file->tags() : QStringList();
        QStringList updated = tags;
        if (!updated.contains(tagName))
            updated.append(tagName);
        else if (clear)
            updated.removeAll(tagName);
        return std::make_pair(QVariant(tags), QVariant(updated));
    };
    // Tags are written to the file itself and no record is touched, so this block needs no
    // manager. A library photo is passed over, yet the caller's block still runs for it, with the
    // wanted tags and an empty error.
    const auto update = [afterUpdateBlock](const std::shared_ptr<PHAsset>& asset, const QVariant& value) {
        auto* file = dynamic_cast<PHURLAsset*>(asset.get());
        const QStringList tags = value.toStringList();
        NSError error;
        // The file shows the tags it carries: a refused write leaves its former ones.
        if (file && setTagNamesForPath(file->url().toLocalFile(), tags, &error))
            file->setTags(tags);
        if (afterUpdateBlock)
            afterUpdateBlock(asset, tags, error);
    };
    changeMetadataForAssets(assets, prepare, update, kTagsChanged, QStringLiteral("Change Tag"), undoManager);
}

namespace {

// Holds a command's row writes in both stores and stores them in one transaction each when
// it ends, so that thousands of assets cost one commit, not thousands.
class StoreBatch {
public:
    // Slot 0 is the file store and slot 1 the photo store, and the split of the preload list below
    // depends on that order. Either may be null. The batches begin before the preload, and the
    // shared pointers keep the stores alive until the destructor ends them.
    StoreBatch(const AssetMetadataManager& manager, const AssetList& preload)
        : m_stores{manager.fbMetadataManager(), manager.phMetadataDBManager()}
    {
        AssetList files;
        AssetList photos;
        for (const auto& asset : preload)
            (isURLAsset(asset) ? files : photos).append(asset);
        for (const auto& store : m_stores)
            if (store)
                store->beginBatch();
        if (m_stores[0])
            m_stores[0]->preloadBatch(files);
        if (m_stores[1])
            m_stores[1]->preloadBatch(photos);
    }
    ~StoreBatch()
    {
        for (const auto& store : m_stores)
            if (store)
                store->endBatch(); // each row that fails is reported by the store
    }
    StoreBatch(const StoreBatch&) = delete;
    StoreBatch& operator=(const StoreBatch&) = delete;

private:
    std::shared_ptr<MetadataDBManager> m_stores[2];
};

} // namespace

// Groups the writes of several commands made inside the block. The batch ends when it leaves
// scope, even if the block throws. The assets are preloaded, so they should be the ones the block
// works on; an empty block just opens and closes the batch.
void AssetMetadataManager::performInBatch(const AssetList& assets, const std::function<void()>& block) const
{
    const StoreBatch batch(*this, assets);
    if (block)
        block();
}

void AssetMetadataManager::changeMetadataForAssets(const AssetList& assets, const PrepareBlock& prepareBlock,
                                                   UpdateBlock updateBlock, const QString& notificationName,
                                                   const QString& unlocalizedCommandName, NSUndoManager* undoManager)
{
    // An empty list leaves no trace: no undo step, no batch and no notification.
    if (assets.isEmpty())
        return;
    AssetList updated;
    {
        // The reads of the old values and the writes of the new ones share one batch.
        const StoreBatch batch(*this, assets);
        QVariantList oldValues;
        QVariantList newValues;
        // All old values are read before the first update runs. An asset that is in the list twice
        // thus has its value from before the command in both places, and the undo restores that
        // one.
        for (const auto& asset : assets) {
            const auto values = prepareBlock(asset);
            oldValues.append(values.first);
            newValues.append(values.second);
        }
        updated = applyAssetItems(assets, oldValues, newValues, updateBlock, notificationName, undoManager);
    }
    // Observers hear of the change once it is stored.
    postAssetsChanged(notificationName, updated);
    commonUndo(undoManager, unlocalizedCommandName);
}

// The way in for undo and redo. It does what changeMetadataForAssets does, but with values that
// are already known, so no prepare block runs. Here too the batch closes before the observers are
// told.
void AssetMetadataManager::updateAssetItems(const AssetList& items, const QVariantList& oldArray,
                                            const QVariantList& updatedArray, UpdateBlock updateBlock,
                                            const QString& notificationName, NSUndoManager* undoManager)
{
    AssetList updated;
    {
        const StoreBatch batch(*this, items);
        updated = applyAssetItems(items, oldArray, updatedArray, std::move(updateBlock), notificationName, undoManager);
    }
    postAssetsChanged(notificationName, updated);
}

AssetList AssetMetadataManager::applyAssetItems(const AssetList& items, const QVariantList& oldArray,
                                                const QVariantList& updatedArray, const UpdateBlock& updateBlock,
                                                const QString& notificationName, NSUndoManager* undoManager)
{
    AssetList remaining;
    QVariantList remainingOld;
    QVariantList remainingNew;
    // A file that no longer exists is dropped from the update, the undo and the notification
    // alike. The three lists are filled together and so stay in step. value(i) gives an empty
    // QVariant where a value list is shorter than items.
    for (qsizetype i = 0; i < items.size(); ++i) {
        const auto& asset = items.at(i);
        if (isURLAsset(asset) && !fileExistsAtPath(filePathOf(asset)))
            continue;
        remaining.append(asset);
        remainingOld.append(oldArray.value(i));
        remainingNew.append(updatedArray.value(i));
    }
    // The undo calls updateAssetItems with the two value lists swapped. For ratings changed from
    // [0, 3] to [5, 5] it sets [0, 3] again and, coming through here once more, registers [5, 5],
    // which the undo manager then offers as the redo. The weak pointer makes a late undo do
    // nothing once the manager is gone.
    if (undoManager) {
        std::weak_ptr<AssetMetadataManager> weak = weak_from_this();
        undoManager->registerUndoWithTarget(this, [weak, remaining, remainingOld, remainingNew, updateBlock,
                                                   notificationName, undoManager] {
            if (auto self = weak.lock())
                self->updateAssetItems(remaining, remainingNew, remainingOld, updateBlock, notificationName, undoManager);
        });
    }
    for (qsizetype i = 0; i < remaining.size(); ++i)
        updateBlock(remaining.at(i), remainingNew.at(i));
    return remaining;
}

// The assets go into the QVariants as std::shared_ptr<NSObject>. A reader must ask for exactly
// that type and cast it back, since a QVariant gives out a pointer only as the type it was stored
// with.
void AssetMetadataManager::postAssetsChanged(const QString& notificationName, const AssetList& assets)
{
    QVariantList objects;
    objects.reserve(assets.size());
    for (const auto& asset : assets)
        objects.append(QVariant::fromValue(std::static_pointer_cast<NSObject>(asset)));
    NSNotificationCenter::defaultCenter().postNotificationName(notificationName, nullptr,
                                                               {{QStringLiteral("assets"), objects}});
}

void AssetMetadataManager::commonUndo(NSUndoManager* undoManager, const QString& unlocalizedCommandName)
{
    if (!undoManager)
        return;
    if (!undoManager->isUndoing())
        undoManager->setActionName(localizedString(unlocalizedCommandName));
    NSNotificationCenter::defaultCenter().postNotificationName(kUndoStateChanged, undoManager,
                                                               {{QStringLiteral("changeType"), QStringLiteral("metadata")}});
}

// Filtering -----------------------------------------------------------------------------------

std::optional<QSet<QString>> AssetMetadataManager::matchAssetIdentifiersNow(
    const QStringList& identifiers, const QHash<QString, std::shared_ptr<PHAsset>>& identifierDict,
    const std::shared_ptr<MetadataDBManager>& database, const BrowserFilterList& filters, bool filterAny) const
{
    // An empty optional as the result means that no filter is active; an empty set means that
    // nothing passed. Take a, b and c as input, a first filter that passes a and b, and a second
    // that passes b and c. When all must pass, the second sees only a and b, and {b} is left. With
    // filterAny it sees all three, and the result is {a, b, c}.
    const QSet<QString> input(identifiers.cbegin(), identifiers.cend());
    std::optional<QSet<QString>> result;
    bool anyActive = false;
    for (const auto& filter : filters) {
        // A filter without effect is skipped before it counts as active, so a list of such filters
        // gives the empty optional and not an empty set.
        if (!filter || filter->filterIsNOP())
            continue;
        anyActive = true;
        // Every filter decides each asset on its own, so when all must pass, the next one only
        // needs to look at what has passed so far.
        const QSet<QString>& candidates = result && !filterAny ? *result : input;
        std::optional<QSet<QString>> set;
        if (database) {
            // The query's answer is not final: the filter turns it into its own set, together with
            // the answer to a second query if it has one. Both queries get the same candidates.
            const QSet<QString> queryResult = database->matchAssetIdentifiers(
                identifiers, candidates, filter.get(), filter->queryStringForDatabaseManager(*database));
            const QString additional = filter->additionalQueryStringForDatabaseManager(*database);
            if (!additional.isEmpty()) {
                const QSet<QString> additionalSet =
                    database->matchAssetIdentifiers(identifiers, candidates, filter.get(), additional);
                set = filter->processedAssetSetWithAdditionalQuerySet(queryResult, candidates, additionalSet, *database);
            } else {
                set = filter->processedAssetSetWithIdentifierDict(queryResult, candidates, identifierDict, *database);
            }
        } else {
            // Without a database no asset has a record: nothing can pass.
            set = QSet<QString>();
        }
        // A filter that gives no set has no say and leaves the result as it is, though it has been
        // counted as active.
        if (!set)
            continue;
        if (!result) {
            result = std::move(*set);
        } else if (filterAny) {
            result->unite(*set);
        } else {
            // Kept from the newer set, which is rarely larger: intersecting in place would
            // first copy the whole of the shared older one. A filter answers from the
            // candidates it was given, so the newer set is usually all kept, as it is.
            const auto outside = std::find_if(set->cbegin(), set->cend(),
                                              [&](const QString& identifier) { return !result->contains(identifier); });
            if (outside == set->cend()) {
                result = std::move(*set);
            } else {
                // Reached when the newer set holds something the older one lacks: with {a, b, c}
                // so far and {b, d} from this filter, only b is kept.
                QSet<QString> kept;
                kept.reserve(set->size());
                for (const QString& identifier : std::as_const(*set))
                    if (result->contains(identifier))
                        kept.insert(identifier);
                result = std::move(kept);
            }
        }
    }
    // Filters were active but none of them gave a set. Nothing passes then, which the caller must
    // be able to tell from having no active filter.
    if (anyActive && !result)
        result = QSet<QString>();
    return result;
}

void AssetMetadataManager::matchAssetIdentifiers(const QStringList& identifiers,
                                                 const QHash<QString, std::shared_ptr<PHAsset>>& identifierDict,
                                                 const std::shared_ptr<PHAsset>& exampleAsset,
                                                 const BrowserFilterList& filters, bool filterAny,
                                                 std::function<void(std::optional<QSet<QString>>)> completionBlock)
{
    // One example decides on the store for the whole query, so the identifiers must all be of its
    // kind, either files or library photos.
    const auto database = dbManagerForAsset(exampleAsset);
    // The block may wait a long time for the startup tasks; the shared pointer keeps the manager
    // and its condition variable alive meanwhile. The answer then goes to the main queue.
    auto self = shared_from_this();
    dispatch_async(m_queryQueue, [self, identifiers, identifierDict, database, filters, filterAny, completionBlock] {
        self->waitForStartupTasks();
        auto result = self->matchAssetIdentifiersNow(identifiers, identifierDict, database, filters, filterAny);
        dispatch_async(dispatch_get_main_queue(), [completionBlock, result] {
            if (completionBlock)
                completionBlock(result);
        });
    });
}

QHash<QString, std::shared_ptr<PHAsset>> AssetMetadataManager::identifierDictForAssets(const AssetList& assets)
{
    // Relies on getting one identifier for each asset, in the same order. Assets with an empty
    // identifier are left out, and of two with the same identifier the later one stays in the
    // dictionary.
    QStringList identifiers = identifiersForAssets(assets);
    QHash<QString, std::shared_ptr<PHAsset>> dict;
    dict.reserve(assets.size());
    for (qsizetype i = 0; i < assets.size(); ++i) {
        // Moved in: the list is dropped right after, and copying would touch every count twice.
        if (!identifiers.at(i).isEmpty())
            dict.emplace(std::move(identifiers[i]), assets.at(i));
    }
    return dict;
}

void AssetMetadataManager::matchAssets(const AssetList& assets, const BrowserFilterList& filters, bool filterAny,
                                       std::function<void(const AssetList& matching)> completionBlock)
{
    // The matches are gathered by walking the dictionary, so they come in its order and not in
    // that of assets, and an asset that was listed twice comes back once. The first asset chooses
    // the store.
    const auto dict = identifierDictForAssets(assets);
    matchAssetIdentifiers(dict.keys(), dict, assets.value(0), filters, filterAny,
                          [dict, assets, completionBlock](std::optional<QSet<QString>> result) {
                              AssetList matching;
                              if (result) {
                                  for (auto it = dict.cbegin(); it != dict.cend(); ++it)
                                      if (result->contains(it.key()))
                                          matching.append(it.value());
                              }
                              if (completionBlock)
                                  completionBlock(matching);
                          });
}

void AssetMetadataManager::updateIndexForAssets(const AssetList& assets, const QString& identifier,
                                                const QString& indexerName, std::function<void(bool)> completion)
{
    // The first asset decides on the store for the whole list. Without assets or a store there is
    // nothing to index, which is reported as success, so that a caller waiting for the completion
    // goes on.
    const auto database = assets.isEmpty() ? nullptr : dbManagerForAsset(assets.first());
    if (!database) {
        if (completion)
            completion(true);
        return;
    }
    database->updateIndexForAssets(assets, identifier, indexerName, std::move(completion));
}

// Rebuild sentinel ----------------------------------------------------------------------------

QString AssetMetadataManager::fullyQualifiedDatabaseFilePath()
{
    // The path of the sentinel file, not of a database. Any text in that file is the request to
    // rebuild; the code that reads it looks only at whether there is some.
    return stringByExpandingTildeInPath(QStringLiteral("~/Library/Application Support/RebuildSentinel.txt"));
}

void AssetMetadataManager::rebuildDatabasesOnNextLaunch()
{
    const QString path = fullyQualifiedDatabaseFilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile writes to a temporary file and puts it in place with commit(), so an interrupted
    // write leaves no half-written sentinel. Its folder must exist before that, hence the mkpath
    // above.
    QSaveFile file(path);
    const QByteArray text =
        QStringLiteral("Rebuild at %1").arg(QDateTime::currentDateTime().toString(Qt::ISODate)).toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        NSLog(QStringLiteral("failed to write sentinel file for rebuilding database"));
}

bool AssetMetadataManager::userRequestedRebuildDatabase()
{
    QFile file(fullyQualifiedDatabaseFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QString text = QString::fromUtf8(file.readAll());
    file.close();
    // An empty file is no request and stays where it is. With text in it the file is removed at
    // once, so that one request leads to one rebuild and not to one at each launch.
    if (text.isEmpty())
        return false;
    clearRebuildDatabaseFlag();
    return true;
}

void AssetMetadataManager::clearRebuildDatabaseFlag()
{
    if (!QFile::remove(fullyQualifiedDatabaseFilePath()))
        NSLog(QStringLiteral("failed to remove sentinel file for rebuilding database"));
}

// Reconnecting --------------------------------------------------------------------------------

NSError AssetMetadataManager::moveOrCopyItem(const QString& source, const QString& destination, bool copy)
{
    // An empty error means success, and a source that does not exist is a success too: a file
    // without an edit or a preview has nothing to bring along. A caller that needs the source must
    // test for it first, as processDocumentForOriginalFile does.
    const QFileInfo sourceInfo(source);
    if (!sourceInfo.exists())
        return {};
    if (QFileInfo(destination).isDir()) {
        NSLog(QStringLiteral("got a directory by mistake %1").arg(destination));
        return NSError::withDescription(NSCocoaErrorDomain, 516, QStringLiteral("%1 is a folder").arg(destination));
    }
    // canonicalFilePath follows symbolic links, so two spellings of the same file are recognized
    // here and nothing is copied onto itself.
    if (QFileInfo(destination).exists() && sourceInfo.canonicalFilePath() == QFileInfo(destination).canonicalFilePath())
        return {};
    if (copy) {
        // Copy beside the destination first, so that a failed copy leaves it as it was.
        const QString temporary = destination + QStringLiteral(".lumora-copy");
        // QFile::copy refuses to overwrite, so a leftover from an interrupted copy has to go
        // first.
        QFile::remove(temporary);
        if (!QFile::copy(source, temporary)) {
            QFile::remove(temporary);
            return NSError::withDescription(NSCocoaErrorDomain, 512, QStringLiteral("could not copy %1").arg(source));
        }
        // The system's rename replaces an existing destination in one step, which QFile::rename
        // refuses to do. The temporary file lies in the destination's folder, so both are on one
        // volume.
        if (::rename(fileSystemRepresentation(temporary).constData(), fileSystemRepresentation(destination).constData()) != 0) {
            QFile::remove(temporary);
            return NSError::withDescription(NSCocoaErrorDomain, 512, QStringLiteral("could not replace %1").arg(destination));
        }
        return {};
    }
    // A rename cannot cross volumes. That case comes back as an error, with the source still in
    // its place.
    if (::rename(fileSystemRepresentation(source).constData(), fileSystemRepresentation(destination).constData()) == 0)
        return {};
    return NSError::withDescription(NSCocoaErrorDomain, 512, QStringLiteral("could not move %1").arg(source));
}

void AssetMetadataManager::reconnectWithDictionary(const QHash<QString, QString>& dictionary, bool copyMode,
                                                   std::function<void(qint64)> completionBlock)
{
    auto self = shared_from_this();
    dispatch_async(m_reconnectQueue, [self, dictionary, copyMode, completionBlock] {
        qint64 count = 0;
        QStringList oldDocuments;
        QStringList oldPreviews;
        QStringList oldIdentifiers;
        QStringList failures;
        const auto& files = self->m_fbMetadataDBManager;
        // The dictionary leads from a new path to an old identifier, so several new files can name
        // the same old record. The old records and files are therefore collected and deleted after
        // the loop, when each of those files has had its copy.
        for (auto it = dictionary.cbegin(); files && it != dictionary.cend(); ++it) {
            const QString& newPath = it.key();
            const QString& oldID = it.value();
            const QString newID = identifierForFullFilePath(newPath);
            const quint64 inode = quint64(inodeForFullPath(newPath));
            if (newID == oldID) {
                // Same file under the same name: only its path and inode change; nothing is
                // copied and nothing deleted.
                if (files->updatePathForFileID(oldID, newPath, inode))
                    ++count;
                continue;
            }
            // The record is copied before any file is touched. If that fails, the pair is passed
            // over: it adds nothing to the count, and no document or preview is copied for it.
            if (!files->copyFileID(oldID, newPath, newID, inode))
                continue;
            // The new record says what the old one said (adjusted, say): it stands only with
            // the edit document and preview behind it. A copy that fails takes the new record
            // back and leaves the old one, and its files, where they were.
            const QString oldDocument = EditDocument::fullEditDocumentPathForIdentifier(oldID);
            const QString newDocument = EditDocument::fullEditDocumentPathForIdentifier(newID);
            const QString oldPreview = EditDocument::fullPreviewPathForIdentifier(oldID);
            const QString newPreview = EditDocument::fullPreviewPathForIdentifier(newID);
            // Noted before the copy. A document that was already at the new name was not made by
            // this loop, so a failure must not delete it.
            const bool documentExisted = QFileInfo::exists(newDocument);
            NSError failure = moveOrCopyItem(oldDocument, newDocument, true);
            if (failure.isNull())
                failure = moveOrCopyItem(oldPreview, newPreview, true);
            if (!failure.isNull()) {
                files->deleteFileID(newID);
                if (!documentExisted && QFileInfo::exists(oldDocument) && QFileInfo(newDocument).isFile())
                    QFile::remove(newDocument);
                NSLog(QStringLiteral("reconnect: %1 keeps its old record: %2").arg(newPath, failure.localizedDescription()));
                failures.append(QStringLiteral("%1 (%2)").arg(QFileInfo(newPath).fileName(), failure.localizedDescription()));
                continue;
            }
            ++count;
            oldIdentifiers.append(oldID);
            if (QFileInfo::exists(oldDocument))
                oldDocuments.append(oldDocument);
            if (QFileInfo::exists(oldPreview))
                oldPreviews.append(oldPreview);
        }
        if (!failures.isEmpty()) {
            const QString text = QStringLiteral("%1 of the files could not be reconnected, because their edits could not "
                                                "be copied; they keep their old records:\n%2")
                                     .arg(failures.size())
                                     .arg(failures.join(QLatin1Char('\n')));
            // The loop runs on the reconnect queue, and an alert has to be shown from the main
            // thread. The text is built first and handed over by value.
            dispatch_async(dispatch_get_main_queue(), [text] { simpleAlertWithMessageText(text); });
        }
        // Copy mode keeps the old records and files. Otherwise those behind a finished copy are
        // deleted. A pair whose identifier did not change adds nothing to these lists, since its
        // record is still the one in use.
        if (!copyMode && files) {
            for (const QString& oldID : oldIdentifiers)
                files->deleteFileID(oldID);
            for (const QString& path : oldDocuments + oldPreviews)
                QFile::remove(path);
        }
        // Runs on the reconnect queue, so a block that touches the interface has to change to the
        // main queue itself. The count includes the pairs for which only the path and inode were
        // updated.
        if (completionBlock)
            completionBlock(count);
    });
}

// PHAsset(OV) ---------------------------------------------------------------------------------

namespace PHAssetOV {

qint64 rating(const std::shared_ptr<PHAsset>& asset)
{
    // An asset without a record reads as 0, so a caller cannot tell it from a record that holds 0.
    const auto entry = AssetMetadataManager::metadataCacheEntryForAsset(asset);
    return entry ? entry->rating() : 0;
}

void setRating(const std::shared_ptr<PHAsset>& asset, qint64 value)
{
    // Asking with true gives a file record its signature before the rating goes in. Without a
    // record the rating is dropped silently. The block takes value and entry by reference, so it
    // has to run before startUpdate returns.
    const auto entry = AssetMetadataManager::metadataCacheEntryForAsset(asset, true);
    if (entry)
        entry->startUpdate([&] { entry->setRating(value); });
}

bool flagged(const std::shared_ptr<PHAsset>& asset)
{
    const auto entry = AssetMetadataManager::metadataCacheEntryForAsset(asset);
    return entry && entry->flagged();
}

void setFlagged(const std::shared_ptr<PHAsset>& asset, bool value)
{
    // Follows the same path as setRating, with the signature filled in first, and likewise does
    // nothing when the asset has no record.
    const auto entry = AssetMetadataManager::metadataCacheEntryForAsset(asset, true);
    if (entry)
        entry->startUpdate([&] { entry->setFlagged(value); });
}

} // namespace PHAssetOV
