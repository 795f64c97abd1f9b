#include "LumoraExtension/library/PHMetadataDBManager.h"

#include "LumoraExtension/library/BackgroundIndexingTask.h"

#include "LumoraExtension/library/BrowserFilter.h"
#include "LumoraExtension/library/FileIdentifier.h"
#include "LumoraExtension/library/PhotoLibraryIndexer.h"
#include "LumoraExtension/library/RatingDateNameFilters.h"
#include "LumoraExtension/library/SQLDatabase.h"
#include "platform/foundation/NSLog.h"
#include "platform/photos/PHAsset.h"

#include <QFileInfo>
#include <sqlite3.h>

namespace {

const QString kFavorite = QStringLiteral("favorite");
const QString kIsRAW = QStringLiteral("isRAW");
const QString kRawPlusJPEG = QStringLiteral("rawPlusJPEG");
const QString kNeedsUpdate = QStringLiteral("needsUpdate");
const QString kUTI = QStringLiteral("uti");
const QString kOriginalFileName = QStringLiteral("originalFileName");
const QString kEditingJPEG = QStringLiteral("editingJPEG");

QString yesNo(bool value) { return value ? QStringLiteral("Yes") : QStringLiteral("No"); }

QString localID(const std::shared_ptr<PHAsset>& asset) { return asset ? asset->localIdentifier() : QString(); }

// Facts still missing from a row are filled in by the next indexing pass.
bool storedNeedsUpdate(const PHMetadataCacheEntry& entry)
{
    return entry.needsUpdate || entry.uti.isNull() || entry.originalFileName.isNull();
}

} // namespace

QString PHMetadataCacheEntry::description() const
{
    return QStringLiteral("%1 favorite = %2, isRAW = %3, rawPlusJPEG = %4, editingJPEG = %5, needsUpdate = %6, "
                          "uti = %7, originalFileName = %8")
        .arg(MetadataCacheEntry::description(), yesNo(favorite), yesNo(isRAW), yesNo(isRAWPlusJPEG), yesNo(editingJPEG),
             yesNo(needsUpdate), uti, originalFileName);
}

std::shared_ptr<PHMetadataDBManager> PHMetadataDBManager::create(AssetMetadataManager* owner)
{
    std::shared_ptr<PHMetadataDBManager> manager(new PHMetadataDBManager());
    if (!manager->initWithMetadataManager(owner))
        return nullptr;
    // The rows are worked out again from the library, so a commit need not wait for the disk:
    // with the write-ahead log a crash loses at most the last batches, never the file's
    // integrity.
    manager->dbQueue()->inDatabase([](SQLDatabase& db) { db.executeUpdate(QStringLiteral("PRAGMA synchronous=NORMAL")); });
    manager->m_adjustedAssetsSet.reserve(1000);
    manager->m_unadjustedAssetsSet.reserve(1000);
    manager->m_flaggedSet.reserve(1000);
    manager->m_indexer = PhotoLibraryIndexer::create(manager, manager->m_rebuildingDatabase);
    return manager;
}

PHMetadataDBManager::~PHMetadataDBManager() = default;

QString PHMetadataDBManager::metadataDBName() const { return QStringLiteral("~/Library/Application Support/phmetadata.db"); }

bool PHMetadataDBManager::shouldRebuildDatabase()
{
    m_rebuildingDatabase = MetadataDBManager::shouldRebuildDatabase();
    return m_rebuildingDatabase;
}

bool PHMetadataDBManager::upgradeDatabaseIfNeeded()
{
    if (columnExistsWithName(kEditingJPEG) == 1 || !dbQueue())
        return true;
    bool ok = false;
    dbQueue()->inDatabase([&](SQLDatabase& db) {
        ok = db.executeUpdate(QStringLiteral("alter table %1 add column %2 tinyint default 0").arg(kAssetTableName, kEditingJPEG));
    });
    return ok;
}

QString PHMetadataDBManager::tableCreationString() const
{
    return QStringLiteral("CREATE TABLE %1 (%2 integer primary key, %3 text NOT NULL, %4 tinyint,%5 tinyint,%6 tinyint,"
                          "%7 tinyint,%8 text, %9 text, %10 text, %11 text, %12 tinyint)")
        .arg(kAssetTableName, kIdColumnName, kFileIdentifierColumnName, kFavorite, kIsRAW, kRawPlusJPEG, kNeedsUpdate, kUTI,
             kOriginalFileName)
        .arg(kActionColumnName, kTimestampColumnName, kEditingJPEG);
}

QString PHMetadataDBManager::triggerString() const
{
    QStringList conditions;
    for (const QString& column : {kFileIdentifierColumnName, kFavorite, kIsRAW, kRawPlusJPEG, kEditingJPEG, kNeedsUpdate,
                                  kUTI, kOriginalFileName})
        conditions.append(QStringLiteral("old.%1 <> new.%1").arg(column));
    return QStringLiteral("CREATE TRIGGER modificationDateTrigger AFTER UPDATE on %1 FOR EACH ROW WHEN %2 BEGIN UPDATE %1 "
                          "SET %3 = %4, %5 = DATETIME('NOW') WHERE %6 = OLD.%6; END;")
        .arg(kAssetTableName, conditions.join(QStringLiteral(" or ")), kActionColumnName, kActionUpdateValue,
             kTimestampColumnName, kIdColumnName);
}

static QString selectedColumns()
{
    return QStringList{kIdColumnName, kFavorite, kIsRAW, kRawPlusJPEG, kEditingJPEG, kNeedsUpdate, kUTI, kOriginalFileName}
        .join(QStringLiteral(", "));
}

QString PHMetadataDBManager::queryString() const
{
    return QStringLiteral("select %1 from %2 where %3 = ?").arg(selectedColumns(), kAssetTableName, kFileIdentifierColumnName);
}

QString PHMetadataDBManager::queryStringForAssetCount(int count) const
{
    if (count <= 0)
        return {};
    QStringList conditions;
    for (int i = 0; i < count; ++i)
        conditions.append(kFileIdentifierColumnName + QStringLiteral(" = ?"));
    return QStringLiteral("select %1, %2 from %3 where ")
               .arg(selectedColumns(), kFileIdentifierColumnName, kAssetTableName) +
           conditions.join(QStringLiteral(" OR "));
}

MetadataCacheEntryPtr PHMetadataDBManager::metadataForAsset(const std::shared_ptr<PHAsset>& asset)
{
    auto entry = MetadataDBManager::metadataForAsset(asset, true);
    if (!entry)
        return nullptr;
    const QString identifier = localID(asset);
    {
        std::lock_guard<std::mutex> guard(m_adjustmentLock);
        entry->setAdjusted(m_adjustedAssetsSet.contains(identifier));
    }
    {
        std::lock_guard<std::mutex> guard(m_ratingLock);
        entry->setRating(0);
        for (auto it = m_ratingSetDict.cbegin(); it != m_ratingSetDict.cend(); ++it) {
            if (it.value().contains(identifier)) {
                entry->setRating(it.key());
                break;
            }
        }
    }
    {
        std::lock_guard<std::mutex> guard(m_flagLock);
        entry->setFlagged(m_flaggedSet.contains(identifier));
    }
    return entry;
}

bool PHMetadataDBManager::setupNewMetadataCacheEntry(const MetadataCacheEntryPtr&, const std::shared_ptr<PHAsset>&)
{
    return true;
}

bool PHMetadataDBManager::insertMetadataCacheEntry(const MetadataCacheEntryPtr& base, SQLDatabase& db)
{
    const auto* entry = dynamic_cast<const PHMetadataCacheEntry*>(base.get());
    if (!entry)
        return false;
    const bool ok = db.executeUpdate(
        QStringLiteral("insert into %1 (%2, %3, %4, %5, %6, %7, %8, %9, %10, %11) values (?, ?, ?, ?, ?, ?, ?, ?, ?, "
                       "DATETIME('NOW'))")
            .arg(kAssetTableName, kFileIdentifierColumnName, kFavorite, kIsRAW, kRawPlusJPEG, kEditingJPEG, kNeedsUpdate,
                 kUTI, kOriginalFileName)
            .arg(kActionColumnName, kTimestampColumnName),
        {entry->identifier(), int(entry->favorite), int(entry->isRAW), int(entry->isRAWPlusJPEG), int(entry->editingJPEG),
         int(storedNeedsUpdate(*entry)), entry->uti, entry->originalFileName, kActionInsertValue});
    logErrorForDatabase(ok, db);
    return ok;
}

bool PHMetadataDBManager::updateMetadataCacheEntry(const MetadataCacheEntryPtr& base, SQLDatabase& db, qint64 databaseID)
{
    const auto* entry = dynamic_cast<const PHMetadataCacheEntry*>(base.get());
    if (!entry)
        return false;
    const bool ok = db.executeUpdate(
        QStringLiteral("update %1 set %2 = ?, %3 = ?, %4 = ?, %5 = ?, %6 = ?, %7 = ?, %8 = ? where %9 = ?")
            .arg(kAssetTableName, kFavorite, kIsRAW, kRawPlusJPEG, kEditingJPEG, kNeedsUpdate, kUTI, kOriginalFileName,
                 kIdColumnName),
        {int(entry->favorite), int(entry->isRAW), int(entry->isRAWPlusJPEG), int(entry->editingJPEG),
         int(storedNeedsUpdate(*entry)), entry->uti, entry->originalFileName, databaseID});
    logErrorForDatabase(ok, db);
    return ok;
}

void PHMetadataDBManager::setupMetadataCacheEntry(const MetadataCacheEntryPtr& base, SQLResultSet& rs,
                                                  const std::shared_ptr<PHAsset>&, SQLDatabase&)
{
    auto* entry = dynamic_cast<PHMetadataCacheEntry*>(base.get());
    if (!entry)
        return;
    entry->favorite = rs.longLongIntForColumn(kFavorite) != 0;
    entry->isRAW = rs.longLongIntForColumn(kIsRAW) != 0;
    entry->isRAWPlusJPEG = rs.longLongIntForColumn(kRawPlusJPEG) != 0;
    entry->editingJPEG = rs.longLongIntForColumn(kEditingJPEG) != 0;
    entry->needsUpdate = rs.longLongIntForColumn(kNeedsUpdate) != 0;
    entry->uti = rs.stringForColumn(kUTI);
    entry->originalFileName = rs.stringForColumn(kOriginalFileName);
}

MetadataCacheEntryPtr PHMetadataDBManager::cacheEntryForIdentifier(const QString& identifier)
{
    return std::make_shared<PHMetadataCacheEntry>(identifier, self());
}

void PHMetadataDBManager::runStartupTasks()
{
    if (m_indexer)
        m_indexer->doInitialLibraryScanIfNeeded();
}

bool PHMetadataDBManager::startupTasksCompleted() const { return m_indexer && m_indexer->completedInitialScan(); }

void PHMetadataDBManager::updateIndexForAssets(const QList<std::shared_ptr<PHAsset>>& assets, const QString& identifier,
                                               const QString& indexerName, std::function<void(bool)> completion)
{
    if (!m_indexer) {
        if (completion)
            completion(true);
        return;
    }
    m_indexer->cancelAllIncrementalIndexers();
    m_indexer->indexAssetArray(assets, identifier, indexerName, true, std::move(completion));
}

QSet<QString> PHMetadataDBManager::executeQueryWithIdentifiers(const QStringList& identifiers, const QSet<QString>& input,
                                                               const BrowserFilter* filter, const QString& query)
{
    QSet<QString> result;
    result.reserve(identifiers.size());
    if (dynamic_cast<const AdjustmentFilter*>(filter)) {
        std::lock_guard<std::mutex> guard(m_adjustmentLock);
        for (const QString& identifier : identifiers)
            if (m_adjustedAssetsSet.contains(identifier))
                result.insert(identifier);
        return result;
    }
    if (dynamic_cast<const FlagFilter*>(filter)) {
        std::lock_guard<std::mutex> guard(m_flagLock);
        for (const QString& identifier : identifiers)
            if (m_flaggedSet.contains(identifier))
                result.insert(identifier);
        return result;
    }
    if (const auto* rating = dynamic_cast<const RatingFilter*>(filter)) {
        combineRatingsSetForFilter(*rating, identifiers, result);
        return result;
    }
    return MetadataDBManager::executeQueryWithIdentifiers(identifiers, input, filter, query);
}

QString PHMetadataDBManager::queryStringForFileType(int fileType) const
{
    switch (fileType) {
    case 0: return QStringLiteral(" %1 = 0").arg(kIsRAW);
    case 1: return QStringLiteral(" %1 = 1").arg(kIsRAW);
    case 2: return QStringLiteral(" %1 = 1").arg(kRawPlusJPEG);
    default: return {};
    }
}

bool PHMetadataDBManager::canFilterFileTypesForCollectionIdentifier(const QString& identifier) const
{
    return identifier.isEmpty() || !m_indexer || m_indexer->indexingProgressForCollectionIdentifier(identifier) == 0;
}

void PHMetadataDBManager::setAssetIsAdjusted(const std::shared_ptr<PHAsset>& asset, bool adjusted)
{
    const QString identifier = localID(asset);
    std::lock_guard<std::mutex> guard(m_adjustmentLock);
    if (adjusted) {
        m_adjustedAssetsSet.insert(identifier);
        m_unadjustedAssetsSet.remove(identifier);
    } else {
        m_unadjustedAssetsSet.insert(identifier);
        m_adjustedAssetsSet.remove(identifier);
    }
}

void PHMetadataDBManager::setAssetIsFlagged(const std::shared_ptr<PHAsset>& asset, bool flagged)
{
    const QString identifier = localID(asset);
    std::lock_guard<std::mutex> guard(m_flagLock);
    if (flagged)
        m_flaggedSet.insert(identifier);
    else
        m_flaggedSet.remove(identifier);
}

void PHMetadataDBManager::setAssetRating(const std::shared_ptr<PHAsset>& asset, qint64 rating, bool add)
{
    const QString identifier = localID(asset);
    std::lock_guard<std::mutex> guard(m_ratingLock);
    QSet<QString>& set = m_ratingSetDict[rating];
    if (add)
        set.insert(identifier);
    else
        set.remove(identifier);
}

bool PHMetadataDBManager::assetIsAdjusted(const std::shared_ptr<PHAsset>& asset)
{
    std::lock_guard<std::mutex> guard(m_adjustmentLock);
    return m_adjustedAssetsSet.contains(localID(asset));
}

bool PHMetadataDBManager::adjustmentStatusUnknownForAsset(const std::shared_ptr<PHAsset>& asset)
{
    const QString identifier = localID(asset);
    std::lock_guard<std::mutex> guard(m_adjustmentLock);
    return !m_adjustedAssetsSet.contains(identifier) && !m_unadjustedAssetsSet.contains(identifier);
}

void PHMetadataDBManager::combineRatingsSetForFilter(const RatingFilter& filter, const QStringList& identifiers,
                                                     QSet<QString>& output)
{
    const qint64 compared = filter.ratingToCompare();
    const bool includesUnrated = filter.queryIncludesUnrated();
    const bool knownOperator = filter.operatorCode() <= 5;
    std::lock_guard<std::mutex> guard(m_ratingLock);
    QSet<QString> gathered;
    gathered.reserve(1000);
    for (auto it = m_ratingSetDict.cbegin(); it != m_ratingSetDict.cend(); ++it) {
        const bool passes = knownOperator && RatingFilter::ratingPasses(it.key(), filter.operatorCode(), compared);
        if (includesUnrated ? !passes : passes)
            gathered.unite(it.value());
    }
    for (const QString& identifier : identifiers) {
        const bool inGathered = gathered.contains(identifier);
        if (includesUnrated ? !inGathered : inGathered)
            output.insert(identifier);
    }
}

void PHMetadataDBManager::suppressChangesForAsset(const std::shared_ptr<PHAsset>& asset, const QDateTime& until)
{
    std::lock_guard<std::mutex> guard(m_suppressionLock);
    m_assetChangeSuppressionDict.insert(localID(asset), until);
}

bool PHMetadataDBManager::shouldSuppressChangeForAsset(const std::shared_ptr<PHAsset>& asset)
{
    const QString identifier = localID(asset);
    std::lock_guard<std::mutex> guard(m_suppressionLock);
    const auto it = m_assetChangeSuppressionDict.constFind(identifier);
    if (it == m_assetChangeSuppressionDict.cend())
        return false;
    if (it.value() > QDateTime::currentDateTimeUtc())
        return true;
    m_assetChangeSuppressionDict.remove(identifier);
    return false;
}

bool PHMetadataDBManager::completedInitialRatingsAndFlagCheck() const
{
    return m_indexer && m_indexer->completedInitialRatingsAndFlagCheck();
}

std::shared_ptr<BackgroundIndexingTask> PHMetadataDBManager::libraryIndexingTask() const
{
    return m_indexer ? m_indexer->indexingTaskForLibrary() : nullptr;
}

double PHMetadataDBManager::currentIndexingProgressForLibrary() const
{
    const auto task = libraryIndexingTask();
    return task ? task->indexingProgress() : 0.0;
}

QString PHMetadataDBManager::lastIndexedFileForLibrary() const
{
    const auto task = libraryIndexingTask();
    return task ? task->lastAssetNameIndexed() : QString();
}

double PHMetadataDBManager::estimatedSecondsToCompleteLibraryIndex() const
{
    const auto task = libraryIndexingTask();
    return task ? task->estimatedSecondsToCompletion() : -1.0;
}

double PHMetadataDBManager::indexingProgressForCollectionIdentifier(const QString& identifier) const
{
    return m_indexer ? m_indexer->indexingProgressForCollectionIdentifier(identifier) : 0.0;
}

namespace {
// Sorted, so two dumps of the same state read the same.
QString identifierList(const QSet<QString>& set)
{
    QStringList identifiers(set.cbegin(), set.cend());
    identifiers.sort();
    return QStringLiteral("{(") + identifiers.join(QStringLiteral(", ")) + QStringLiteral(")}");
}
} // namespace

void PHMetadataDBManager::dumpRatings()
{
    std::lock_guard<std::mutex> guard(m_ratingLock);
    for (auto it = m_ratingSetDict.cbegin(); it != m_ratingSetDict.cend(); ++it)
        NSLog(QStringLiteral("rating = %1, asset IDs = %2").arg(it.key()).arg(identifierList(it.value())));
}

void PHMetadataDBManager::dumpFlags()
{
    std::lock_guard<std::mutex> guard(m_flagLock);
    NSLog(QStringLiteral("flags = %1").arg(identifierList(m_flaggedSet)));
}

void PHMetadataDBManager::dumpAdjustments()
{
    std::lock_guard<std::mutex> guard(m_adjustmentLock);
    NSLog(QStringLiteral("adjusted = %1").arg(identifierList(m_adjustedAssetsSet)));
    NSLog(QStringLiteral("UNadjusted = %1").arg(identifierList(m_unadjustedAssetsSet)));
}

void PHMetadataDBManager::dumpAll()
{
    dumpAdjustments();
    dumpFlags();
    dumpRatings();
}
