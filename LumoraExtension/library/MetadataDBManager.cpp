#include "LumoraExtension/library/MetadataDBManager.h"

#include "LumoraExtension/foundation/SimpleAlert.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/BrowserFilter.h"
#include "LumoraExtension/library/FileIdentifier.h"
#include "LumoraExtension/library/SQLDatabase.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSLog.h"

#include <QDateTime>
#include <sqlite3.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <limits>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

const QString kAssetTableName = QStringLiteral("assets");
const QString kIdColumnName = QStringLiteral("id");
const QString kFileIdentifierColumnName = QStringLiteral("fileIdentifier");
const QString kActionColumnName = QStringLiteral("action");
const QString kTimestampColumnName = QStringLiteral("modDate");
const QString kFilePathColumnName = QStringLiteral("fileName");
const QString kAdjustedColumnName = QStringLiteral("adjusted");
const QString kFlaggedColumnName = QStringLiteral("flagged");
const QString kRatingColumnName = QStringLiteral("rating");
const QString kActionInsertValue = QStringLiteral("Inserted");
const QString kActionUpdateValue = QStringLiteral("'Updated'");

void logErrorForDatabaseCode(int code, const QString& message)
{
    NSLog(QStringLiteral("database error %1: %2").arg(code).arg(message));
    const QString text = QStringLiteral("Database error: (%1, %2)").arg(code).arg(message);
    dispatch_async(dispatch_get_main_queue(), [text] { simpleAlertWithMessageText(text); });
}

void logErrorForDatabase(bool success, SQLDatabase& db)
{
    // A damaged file or a full disk fails every statement after the first: the person is told
    // once, not once per row.
    if (!success && db.firstReportOfCode(db.lastErrorCode()))
        logErrorForDatabaseCode(db.lastErrorCode(), db.lastErrorMessage());
}

namespace {

const char* const kCompanionSuffixes[] = {"", "-wal", "-shm", "-journal"};

// Moves one file without replacing an existing destination (rename(2) would replace it).
bool moveWithoutReplacing(const QString& from, const QString& to, QString* error)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    int code = errno;
    if (code == EINVAL || code == ENOSYS) {
        // File systems without the flag: a hard link fails on an existing target too.
        if (::link(source.constData(), target.constData()) == 0) {
            ::unlink(source.constData());
            return true;
        }
        code = errno;
    }
    if (error)
        *error = QStringLiteral("%1 -> %2: %3").arg(from, to, QString::fromLocal8Bit(std::strerror(code)));
    return false;
}

} // namespace

MetadataDBManager::~MetadataDBManager() = default;

// Batches ------------------------------------------------------------------------------------

struct MetadataDBManager::Batch {
    int depth = 0;
    QList<MetadataCacheEntryPtr> writes; // in the order first written
    QHash<QString, qsizetype> writeIndex;
    QHash<QString, MetadataCacheEntryPtr> rows; // what this thread reads and writes in the batch
    // Each asset's file identifier, read once per batch: a command reads and writes an
    // asset's row several times, and each read of the identifier is a file status call. The
    // assets are held so that no other asset can take an address while the batch is open.
    QHash<const PHAsset*, QString> identifiers;
    QList<std::shared_ptr<PHAsset>> identified;
};

struct MetadataDBManager::Batches {
    std::atomic<int> open{0}; // lets threads without a batch skip the lock
    std::mutex lock;
    // Nodes stay put when others are added, so a thread keeps a pointer to its own.
    std::unordered_map<std::thread::id, Batch> byThread;
};

std::shared_ptr<MetadataDBManager::Batches> MetadataDBManager::newBatches() { return std::make_shared<Batches>(); }

MetadataDBManager::Batch* MetadataDBManager::currentBatch() const
{
    if (m_batches->open.load(std::memory_order_acquire) == 0)
        return nullptr;
    std::lock_guard<std::mutex> guard(m_batches->lock);
    const auto it = m_batches->byThread.find(std::this_thread::get_id());
    return it == m_batches->byThread.end() ? nullptr : &it->second;
}

void MetadataDBManager::beginBatch()
{
    std::lock_guard<std::mutex> guard(m_batches->lock);
    Batch& batch = m_batches->byThread[std::this_thread::get_id()];
    if (batch.depth++ == 0)
        m_batches->open.fetch_add(1, std::memory_order_release);
}

QString MetadataDBManager::identifierInBatch(Batch* batch, const std::shared_ptr<PHAsset>& asset)
{
    if (!batch || !asset)
        return identifierForAsset(asset);
    if (const auto found = batch->identifiers.constFind(asset.get()); found != batch->identifiers.constEnd())
        return *found;
    const QString identifier = identifierForAsset(asset);
    batch->identifiers.insert(asset.get(), identifier);
    batch->identified.append(asset);
    return identifier;
}

void MetadataDBManager::preloadBatch(const QList<std::shared_ptr<PHAsset>>& assets)
{
    Batch* batch = currentBatch();
    if (!batch)
        return;
    // The identifiers side by side (the file system answers status calls in parallel).
    QList<std::shared_ptr<PHAsset>> unknown;
    for (const auto& asset : assets)
        if (asset && !batch->identifiers.contains(asset.get()))
            unknown.append(asset);
    const QStringList identifiers = identifiersForAssets(unknown);
    batch->identifiers.reserve(batch->identifiers.size() + unknown.size());
    for (qsizetype i = 0; i < unknown.size(); ++i)
        if (!batch->identifiers.contains(unknown.at(i).get())) {
            batch->identifiers.insert(unknown.at(i).get(), identifiers.at(i));
            batch->identified.append(unknown.at(i));
        }
    // A store without the many-row query would answer every row as new.
    if (queryStringForAssetCount(1).isEmpty())
        return;
    QList<std::shared_ptr<PHAsset>> unread;
    for (const auto& asset : assets) {
        const QString identifier = identifierInBatch(batch, asset);
        if (!identifier.isEmpty() && !batch->rows.contains(identifier))
            unread.append(asset);
    }
    constexpr qsizetype kRowsPerQuery = 500;
    for (qsizetype start = 0; start < unread.size(); start += kRowsPerQuery) {
        const MetadataForAssets rows = metadataForAssets(unread.mid(start, kRowsPerQuery), true);
        for (const MetadataCacheEntryPtr& row : rows)
            if (row && !row->identifier().isEmpty())
                batch->rows.insert(row->identifier(), row);
    }
}

bool MetadataDBManager::endBatch()
{
    QList<MetadataCacheEntryPtr> writes;
    {
        std::lock_guard<std::mutex> guard(m_batches->lock);
        const auto it = m_batches->byThread.find(std::this_thread::get_id());
        if (it == m_batches->byThread.end())
            return true;
        if (--it->second.depth > 0)
            return true;
        writes = std::move(it->second.writes);
        m_batches->byThread.erase(it);
        m_batches->open.fetch_sub(1, std::memory_order_release);
    }
    return writes.isEmpty() || writeHeldEntries(writes);
}

bool MetadataDBManager::writeHeldEntries(const QList<MetadataCacheEntryPtr>& entries)
{
    if (!m_queue)
        return false;
    bool allWritten = false;
    m_queue->inDatabase([&](SQLDatabase& db) {
        if (!beginTransaction(db))
            return;
        allWritten = true;
        for (const MetadataCacheEntryPtr& entry : entries) {
            // One refused row (reported by writeEntry) leaves the others to be stored...
            if (!writeEntry(entry, db))
                allWritten = false;
            // ...unless SQLite gave up the whole transaction (disk full, I/O error).
            if (!db.inTransaction()) {
                allWritten = false;
                return;
            }
        }
        if (!finishTransaction(db, true))
            allWritten = false;
    });
    return allWritten;
}

QStringList MetadataDBManager::databaseFilePaths(const QString& path)
{
    QStringList paths;
    for (const char* suffix : kCompanionSuffixes)
        paths.append(path + QLatin1String(suffix));
    return paths;
}

bool MetadataDBManager::removeDatabaseFiles(const QString& path)
{
    bool ok = true;
    for (const QString& file : databaseFilePaths(path)) {
        if (QFileInfo::exists(file) && !QFile::remove(file))
            ok = false;
    }
    return ok;
}

bool MetadataDBManager::moveDatabaseFiles(const QString& from, const QString& to, QString* error)
{
    if (!QFileInfo::exists(from)) {
        if (error)
            *error = QStringLiteral("no database at %1").arg(from);
        return false;
    }
    if (QFileInfo::exists(to)) {
        if (error)
            *error = QStringLiteral("a database exists at %1").arg(to);
        return false;
    }
    // Leftovers of a database that is gone would be read as this one's log.
    removeDatabaseFiles(to);
    {
        // Fold the log into the file first, so that the main file alone holds every row.
        SQLDatabase database(from);
        if (database.open())
            database.checkpoint();
        database.close();
    }
    const QStringList sources = databaseFilePaths(from);
    const QStringList targets = databaseFilePaths(to);
    QList<int> moved;
    for (int i = 0; i < sources.size(); ++i) {
        if (!QFileInfo::exists(sources.at(i)))
            continue;
        if (!moveWithoutReplacing(sources.at(i), targets.at(i), error)) {
            for (int j : moved)
                moveWithoutReplacing(targets.at(j), sources.at(j), nullptr);
            return false;
        }
        moved.append(i);
    }
    return true;
}

bool MetadataDBManager::shouldRebuildDatabase()
{
    return m_assetMetadataManager && m_assetMetadataManager->shouldRebuildDatabase();
}

void MetadataDBManager::prepareDatabaseFile(bool rebuild)
{
    if (rebuild)
        removeDatabaseFiles(m_dbPath);
}

bool MetadataDBManager::initWithMetadataManager(AssetMetadataManager* owner)
{
    m_assetMetadataManager = owner;
    m_dbPath = stringByExpandingTildeInPath(metadataDBName());
    if (m_dbPath.isEmpty())
        return false;
    QDir().mkpath(QFileInfo(m_dbPath).absolutePath());
    prepareDatabaseFile(shouldRebuildDatabase());
    if (QFileInfo::exists(m_dbPath)) {
        const QString damage = damageOfDatabaseAtPath(m_dbPath);
        if (!damage.isEmpty())
            return replaceDamagedDatabase(damage);
        if (!openDBInQueue())
            return false;
        upgradeDatabaseIfNeeded();
        return true;
    }
    return makeDatabaseAtPath(m_dbPath) && openDBInQueue();
}

QString MetadataDBManager::damageOfDatabaseAtPath(const QString& path)
{
    SQLDatabase probe(path);
    const auto isDamage = [](int code) { return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB; };
    if (!probe.openReadOnly())
        return isDamage(probe.lastErrorCode()) ? probe.lastErrorMessage() : QString();
    // Every page is read once: a damaged page in the middle of the file shows here, before
    // any statement meets it. A damaged index is damage too, since lookups go through it.
    auto rs = probe.executeQuery(QStringLiteral("PRAGMA quick_check"));
    if (!rs)
        return isDamage(probe.lastErrorCode()) ? probe.lastErrorMessage() : QString();
    QString first;
    if (rs->next())
        first = rs->stringForColumnIndex(0);
    if (rs->failed())
        return isDamage(probe.lastErrorCode()) ? probe.lastErrorMessage() : QString();
    return first.isEmpty() || first == QLatin1String("ok") ? QString() : first;
}

bool MetadataDBManager::replaceDamagedDatabase(const QString& damage)
{
    const QString name = QFileInfo(m_dbPath).fileName();
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = m_dbPath + QStringLiteral(".corrupt-") + stamp;
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = m_dbPath + QStringLiteral(".corrupt-%1-%2").arg(stamp).arg(n);
    // Moved as it is, its log with it: nothing is written into a damaged file.
    const QStringList sources = databaseFilePaths(m_dbPath);
    const QStringList targets = databaseFilePaths(aside);
    QString error;
    bool moved = true;
    for (int i = 0; moved && i < sources.size(); ++i)
        if (QFileInfo::exists(sources.at(i)))
            moved = moveWithoutReplacing(sources.at(i), targets.at(i), &error);
    if (!moved) {
        NSLog(QStringLiteral("%1 is damaged (%2) and could not be moved aside: %3").arg(m_dbPath, damage, error));
        const QString text = QStringLiteral("The database “%1” is damaged (%2) and could not be set aside: %3")
                                 .arg(name, damage, error);
        dispatch_async(dispatch_get_main_queue(), [text] { simpleAlertWithMessageText(text); });
        return false;
    }
    if (!makeDatabaseAtPath(m_dbPath) || !openDBInQueue())
        return false;
    QStringList columns;
    m_queue->inDatabase([&](SQLDatabase& db) {
        auto rs = db.executeQuery(QStringLiteral("PRAGMA table_info(%1)").arg(kAssetTableName));
        while (rs && rs->next()) {
            const QString column = rs->stringForColumn(QStringLiteral("name"));
            if (column != kIdColumnName && column != kActionColumnName && column != kTimestampColumnName)
                columns.append(column);
        }
    });
    qint64 salvaged = 0;
    salvageRowsFromDatabaseAtPath(aside, columns, &salvaged);
    NSLog(QStringLiteral("%1 is damaged (%2); kept as %3, a new one holds the %4 rows that could be read")
              .arg(m_dbPath, damage, aside)
              .arg(salvaged));
    const QString text = QStringLiteral("The database “%1” was damaged (%2). It is kept as “%3”; a new one was made "
                                        "with the %4 entries that could be read from it.")
                             .arg(name, damage, aside)
                             .arg(salvaged);
    dispatch_async(dispatch_get_main_queue(), [text] { simpleAlertWithMessageText(text); });
    return true;
}

bool MetadataDBManager::makeDatabaseAtPath(const QString& path)
{
    // A log or journal left without its database must not be taken for the new file's.
    removeDatabaseFiles(path);
    SQLDatabase db(path);
    bool ok = db.open();
    if (!ok) {
        logErrorForDatabase(false, db);
        return false;
    }
    const QStringList statements{
        tableCreationString(),
        QStringLiteral("CREATE unique index idx_%1 on %2 (%3)")
            .arg(kFileIdentifierColumnName, kAssetTableName, kFileIdentifierColumnName),
        triggerString()};
    for (const QString& statement : statements) {
        ok = db.executeUpdate(statement);
        logErrorForDatabase(ok, db);
        if (!ok)
            return false;
    }
    ok = db.close();
    logErrorForDatabase(ok, db);
    return ok;
}

bool MetadataDBManager::openDBInQueue()
{
    int code = 0;
    QString message;
    m_queue = SQLDatabaseQueue::databaseQueueWithPath(m_dbPath, &code, &message);
    if (!m_queue)
        logErrorForDatabaseCode(code, message);
    return m_queue != nullptr;
}

bool MetadataDBManager::beginTransaction(SQLDatabase& db)
{
    const bool begun = db.beginDeferredTransaction();
    logErrorForDatabase(begun, db);
    return begun;
}

bool MetadataDBManager::finishTransaction(SQLDatabase& db, bool ok)
{
    if (ok) {
        const bool committed = db.commit();
        logErrorForDatabase(committed, db);
        if (committed)
            return true;
    }
    const bool rolledBack = db.rollback();
    // A rollback after a failed statement may find SQLite has ended the transaction itself.
    if (!rolledBack && db.lastErrorCode() != 1)
        logErrorForDatabase(false, db);
    return false;
}

qint64 MetadataDBManager::numberOfEntries()
{
    if (!m_queue)
        return 0;
    qint64 count = 0;
    m_queue->inDatabase([&](SQLDatabase& db) {
        auto rs = db.executeQuery(QStringLiteral("SELECT %1 FROM %2 ").arg(QStringLiteral("COUNT(*)"), kAssetTableName));
        logErrorForDatabase(rs != nullptr, db);
        if (rs && rs->next())
            count = rs->longLongIntForColumn(QStringLiteral("COUNT(*)"));
        if (rs && rs->failed())
            logErrorForDatabase(false, db);
    });
    return count;
}

qint64 MetadataDBManager::databaseIDForIdentifier(const QString& identifier, SQLDatabase& db)
{
    if (identifier.isEmpty())
        return 0;
    auto rs = db.executeQuery(QStringLiteral("select %1 from %2 where %3 = ?")
                                  .arg(kIdColumnName, kAssetTableName, kFileIdentifierColumnName),
                              {identifier});
    logErrorForDatabase(rs != nullptr, db);
    qint64 id = 0;
    while (rs && rs->next())
        id = rs->longLongIntForColumn(kIdColumnName);
    if (rs && rs->failed()) {
        logErrorForDatabase(false, db);
        return 0;
    }
    return id;
}

qint64 MetadataDBManager::databaseIDForAsset(const std::shared_ptr<PHAsset>& asset, SQLDatabase& db)
{
    return databaseIDForIdentifier(identifierForAsset(asset), db);
}

qint64 MetadataDBManager::databaseIDForAsset(const std::shared_ptr<PHAsset>& asset)
{
    if (!m_queue)
        return 0;
    qint64 id = 0;
    m_queue->inDatabase([&](SQLDatabase& db) { id = databaseIDForAsset(asset, db); });
    return id;
}

MetadataCacheEntryPtr MetadataDBManager::metadataForAsset(const std::shared_ptr<PHAsset>& asset, bool createIfMissing)
{
    Batch* batch = currentBatch();
    const QString identifier = identifierInBatch(batch, asset);
    if (identifier.isEmpty())
        return nullptr;
    if (batch) {
        if (const MetadataCacheEntryPtr held = batch->rows.value(identifier))
            return held;
    }
    auto entry = cacheEntryForIdentifier(identifier);
    if (!entry || !m_queue)
        return entry;
    bool found = false;
    m_queue->inDatabase([&](SQLDatabase& db) {
        auto rs = db.executeQuery(queryString(), {identifier});
        logErrorForDatabase(rs != nullptr, db);
        if (rs && rs->next()) {
            setupMetadataCacheEntry(entry, *rs, asset, db);
            found = true;
        }
        if (rs && rs->failed())
            logErrorForDatabase(false, db);
    });
    if (!found && createIfMissing)
        setupNewMetadataCacheEntry(entry, asset);
    if (batch && (found || createIfMissing))
        batch->rows.insert(identifier, entry);
    return entry;
}

MetadataCacheEntryPtr MetadataDBManager::metadataForAsset(const std::shared_ptr<PHAsset>& asset)
{
    return metadataForAsset(asset, true);
}

MetadataForAssets MetadataDBManager::metadataForAssets(const QList<std::shared_ptr<PHAsset>>& assets, bool createIfMissing)
{
    MetadataForAssets result;
    result.reserve(assets.size());
    QHash<QString, std::shared_ptr<PHAsset>> byIdentifier;
    QVariantList arguments;
    Batch* batch = currentBatch();
    for (const auto& asset : assets) {
        const QString identifier = identifierInBatch(batch, asset);
        if (identifier.isEmpty() || byIdentifier.contains(identifier))
            continue;
        byIdentifier.insert(identifier, asset);
        arguments.append(identifier);
    }
    const QString sql = queryStringForAssetCount(int(arguments.size()));
    QSet<const PHAsset*> found;
    if (m_queue && !arguments.isEmpty() && !sql.isEmpty()) {
        m_queue->inDatabase([&](SQLDatabase& db) {
            auto rs = db.executeQuery(sql, arguments);
            logErrorForDatabase(rs != nullptr, db);
            while (rs && rs->next()) {
                const QString identifier = rs->stringForColumn(kFileIdentifierColumnName);
                const auto asset = byIdentifier.value(identifier);
                if (!asset)
                    continue;
                auto entry = cacheEntryForIdentifier(identifier);
                setupMetadataCacheEntry(entry, *rs, asset, db);
                result.insert(asset.get(), entry);
                found.insert(asset.get());
            }
            if (rs && rs->failed())
                logErrorForDatabase(false, db);
        });
    }
    if (createIfMissing) {
        for (auto it = byIdentifier.cbegin(); it != byIdentifier.cend(); ++it) {
            if (found.contains(it.value().get()))
                continue;
            auto entry = cacheEntryForIdentifier(it.key());
            setupNewMetadataCacheEntry(entry, it.value());
            result.insert(it.value().get(), entry);
        }
    }
    // Inside a batch the thread's own held rows stand for what is stored.
    if (const Batch* batch = currentBatch()) {
        for (auto it = byIdentifier.cbegin(); it != byIdentifier.cend(); ++it)
            if (const MetadataCacheEntryPtr held = batch->rows.value(it.key()))
                result.insert(it.value().get(), held);
    }
    return result;
}

bool MetadataDBManager::writeEntry(const MetadataCacheEntryPtr& entry, SQLDatabase& db)
{
    const qint64 id = databaseIDForIdentifier(entry->identifier(), db);
    const bool ok = (id != 0 && id != -1) ? updateMetadataCacheEntry(entry, db, id) : insertMetadataCacheEntry(entry, db);
    logErrorForDatabase(ok, db);
    return ok;
}

bool MetadataDBManager::updateMetadataCacheEntry(const MetadataCacheEntryPtr& entry)
{
    if (!entry || !m_queue || entry->identifier().isEmpty())
        return false;
    if (Batch* batch = currentBatch()) {
        const QString identifier = entry->identifier();
        const auto at = batch->writeIndex.constFind(identifier);
        if (at != batch->writeIndex.cend()) {
            batch->writes[*at] = entry;
        } else {
            batch->writeIndex.insert(identifier, batch->writes.size());
            batch->writes.append(entry);
        }
        batch->rows.insert(identifier, entry);
        return true;
    }
    bool ok = false;
    m_queue->inDatabase([&](SQLDatabase& db) { ok = writeEntry(entry, db); });
    return ok;
}

bool MetadataDBManager::updateMetadataCacheEntries(const QList<MetadataCacheEntryPtr>& entries)
{
    if (entries.isEmpty())
        return false;
    if (currentBatch()) {
        bool ok = true;
        for (const MetadataCacheEntryPtr& entry : entries)
            ok = updateMetadataCacheEntry(entry) && ok;
        return ok;
    }
    return replaceMetadataCacheEntries(entries, {});
}

bool MetadataDBManager::replaceMetadataCacheEntries(const QList<MetadataCacheEntryPtr>& entries,
                                                    const QStringList& deletedIdentifiers)
{
    if (!m_queue || (entries.isEmpty() && deletedIdentifiers.isEmpty()))
        return false;
    QSet<QString> written;
    for (const auto& entry : entries)
        if (entry)
            written.insert(entry->identifier());
    bool ok = false;
    m_queue->inDatabase([&](SQLDatabase& db) {
        if (!beginTransaction(db))
            return;
        ok = true;
        for (const auto& entry : entries) {
            ok = entry && !entry->identifier().isEmpty() && writeEntry(entry, db);
            if (!ok)
                break;
        }
        for (qsizetype i = 0; ok && i < deletedIdentifiers.size(); ++i) {
            // A row written in this call is never the one deleted (a chain of moves).
            if (written.contains(deletedIdentifiers.at(i)))
                continue;
            ok = db.executeUpdate(QStringLiteral("delete from %1 where %2 = ?").arg(kAssetTableName, kFileIdentifierColumnName),
                                  {deletedIdentifiers.at(i)});
            logErrorForDatabase(ok, db);
        }
        ok = finishTransaction(db, ok);
    });
    return ok;
}

bool MetadataDBManager::hasEntryForIdentifier(const QString& identifier)
{
    if (!m_queue || identifier.isEmpty())
        return false;
    qint64 id = 0;
    m_queue->inDatabase([&](SQLDatabase& db) { id = databaseIDForIdentifier(identifier, db); });
    return id != 0 && id != -1;
}

QSet<QString> MetadataDBManager::executeQueryWithIdentifiers(const QStringList& identifiers, const BrowserFilter* filter,
                                                             const QString& query)
{
    return executeQueryWithIdentifiers(identifiers, QSet<QString>(identifiers.cbegin(), identifiers.cend()), filter, query);
}

QSet<QString> MetadataDBManager::executeQueryWithIdentifiers(const QStringList&, const QSet<QString>& input,
                                                             const BrowserFilter*, const QString& query)
{
    QSet<QString> result;
    if (!m_queue)
        return result;
    // The rows' identifiers end to end, read while the connection is held and looked up in
    // the input afterwards: side by side when a folder's worth of rows came back.
    QString rowText;
    std::vector<std::pair<qsizetype, qsizetype>> rows; // start and length in rowText
    bool failed = false;
    m_queue->inDatabase([&](SQLDatabase& db) {
        auto rs = db.executeQuery(
            QStringLiteral("select %1 from %2 where %3").arg(kFileIdentifierColumnName, kAssetTableName, query));
        logErrorForDatabase(rs != nullptr, db);
        const int column = rs ? rs->columnIndex(kFileIdentifierColumnName) : -1;
        QString identifier;
        while (rs && rs->next()) {
            rs->readStringForColumnIndex(column, identifier);
            rows.emplace_back(rowText.size(), identifier.size());
            rowText += identifier;
        }
        if (rs && rs->failed()) {
            logErrorForDatabase(false, db);
            failed = true;
        }
    });
    if (failed || rows.empty())
        return result;
    // The caller's copy goes into the result: its strings are shared, not copied.
    std::vector<const QString*> found(rows.size(), nullptr);
    const auto lookUp = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const auto match = input.constFind(QString::fromRawData(rowText.constData() + rows[i].first, rows[i].second));
            if (match != input.cend())
                found[i] = &*match;
        }
    };
    constexpr std::size_t kRun = 1024;
    if (rows.size() < 4 * kRun) {
        lookUp(0, rows.size());
    } else {
        dispatch_apply((rows.size() + kRun - 1) / kRun, dispatch_get_global_queue(),
                       [&](std::size_t run) { lookUp(run * kRun, std::min(rows.size(), (run + 1) * kRun)); });
    }
    result.reserve(input.size());
    for (const QString* identifier : found)
        if (identifier)
            result.insert(*identifier);
    return result;
}

QSet<QString> MetadataDBManager::matchAssetIdentifiers(const QStringList& identifiers, const BrowserFilter* filter,
                                                       const QString& query)
{
    return matchAssetIdentifiers(identifiers, QSet<QString>(identifiers.cbegin(), identifiers.cend()), filter, query);
}

QSet<QString> MetadataDBManager::matchAssetIdentifiers(const QStringList& identifiers, const QSet<QString>& input,
                                                       const BrowserFilter* filter, const QString& query)
{
    if (query.isEmpty() || !filter || filter->filterIsNOP())
        return input;
    return executeQueryWithIdentifiers(identifiers, input, filter, query);
}

MetadataCacheEntryPtr MetadataDBManager::newMetadataCacheEntryForAsset(const std::shared_ptr<PHAsset>& asset)
{
    return cacheEntryForIdentifier(identifierForAsset(asset));
}

bool MetadataDBManager::deleteInTransaction(qsizetype count, const std::function<bool(SQLDatabase&, qsizetype)>& deleteOne,
                                            bool stopAtFailure)
{
    if (count == 0 || !m_queue)
        return count == 0;
    bool ok = false;
    m_queue->inDatabase([&](SQLDatabase& db) {
        if (!beginTransaction(db))
            return;
        for (qsizetype i = 0; i < count; ++i) {
            ok = deleteOne(db, i);
            logErrorForDatabase(ok, db);
            if (!ok && stopAtFailure)
                break;
        }
        ok = finishTransaction(db, ok);
    });
    return ok;
}

bool MetadataDBManager::deleteMetadataForIdentifiers(const QStringList& identifiers)
{
    // Every delete is tried; the outcome of the last one decides the commit.
    return deleteInTransaction(identifiers.size(), [&](SQLDatabase& db, qsizetype i) {
        return db.executeUpdate(QStringLiteral("delete from %1 where %2 = ?").arg(kAssetTableName, kFileIdentifierColumnName),
                                {identifiers.at(i)});
    }, false);
}

bool MetadataDBManager::deleteRowOfAsset(const std::shared_ptr<PHAsset>& asset, SQLDatabase& db)
{
    const qint64 id = databaseIDForAsset(asset, db);
    return db.executeUpdate(QStringLiteral("delete from %1 where %2 = ?").arg(kAssetTableName, kIdColumnName), {id});
}

bool MetadataDBManager::deleteMetadataForAsset(const std::shared_ptr<PHAsset>& asset)
{
    if (!m_queue)
        return false;
    bool ok = false;
    m_queue->inDatabase([&](SQLDatabase& db) {
        ok = deleteRowOfAsset(asset, db);
        logErrorForDatabase(ok, db);
    });
    return ok;
}

bool MetadataDBManager::deleteMetadataForAssets(const QList<std::shared_ptr<PHAsset>>& assets)
{
    return deleteInTransaction(assets.size(), [&](SQLDatabase& db, qsizetype i) { return deleteRowOfAsset(assets.at(i), db); },
                               true);
}

QString MetadataDBManager::allEntriesQueryString() const
{
    return QStringLiteral("select * from %1 order by fileIdentifier").arg(kAssetTableName);
}

QList<MetadataCacheEntryPtr> MetadataDBManager::allEntries()
{
    QList<MetadataCacheEntryPtr> entries;
    entries.reserve(1000);
    if (!m_queue)
        return entries;
    m_queue->inDatabase([&](SQLDatabase& db) {
        auto rs = db.executeQuery(allEntriesQueryString());
        logErrorForDatabase(rs != nullptr, db);
        while (rs && rs->next()) {
            auto entry = cacheEntryForIdentifier(QString());
            if (!entry)
                continue;
            setupMetadataCacheEntry(entry, *rs, nullptr, db);
            entry->setIdentifier(rs->stringForColumn(kFileIdentifierColumnName));
            entries.append(entry);
        }
        if (rs && rs->failed())
            logErrorForDatabase(false, db);
    });
    return entries;
}

int MetadataDBManager::columnExistsWithName(const QString& name)
{
    if (numberOfEntries() <= 0 || !m_queue)
        return -1;
    int answer = -1;
    m_queue->inDatabase([&](SQLDatabase& db) {
        auto rs = db.executeQuery(QStringLiteral("select * from %1 limit 1").arg(kAssetTableName));
        if (rs && rs->next())
            answer = rs->objectForColumn(name).has_value() ? 1 : 0;
    });
    return answer;
}

QString MetadataDBManager::isFlaggedQueryString() const { return QStringLiteral(" %1 = 1").arg(kFlaggedColumnName); }

QString MetadataDBManager::isAdjustedQueryString() const { return QStringLiteral(" %1 = 1").arg(kAdjustedColumnName); }

QString MetadataDBManager::ratedQueryString(qint64 value, const QString& operatorString) const
{
    // Only the six comparison operators may reach the SQL text.
    static const QStringList kOperators{QStringLiteral("<"), QStringLiteral("<="), QStringLiteral(">"),
                                        QStringLiteral(">="), QStringLiteral("="), QStringLiteral("<>")};
    if (!kOperators.contains(operatorString))
        return {};
    return QStringLiteral(" %1 %2 %3").arg(kRatingColumnName, operatorString).arg(value);
}

QString MetadataDBManager::queryStringForFileType(int) const { return {}; }

void MetadataDBManager::updateIndexForAssets(const QList<std::shared_ptr<PHAsset>>&, const QString&, const QString&,
                                             std::function<void(bool)> completion)
{
    if (completion)
        completion(true);
}

bool MetadataDBManager::salvageRowsFromDatabaseAtPath(const QString& path, const QStringList& columns, qint64* salvaged)
{
    if (salvaged)
        *salvaged = 0;
    if (!m_queue)
        return false;
    SQLDatabase source(path);
    if (!source.openReadOnly()) {
        NSLog(QStringLiteral("rebuild: nothing readable in %1 (%2, %3)")
                  .arg(path).arg(source.lastErrorCode()).arg(source.lastErrorMessage()));
        return false;
    }
    // The rows are read in the order of their ids, and a damaged stretch of the table is
    // stepped over: the read starts again past the last row that came, one id further each
    // time, then ever further, so that the rows beyond the damage still come over.
    qint64 lastId = -1;
    if (auto rs = source.executeQuery(QStringLiteral("select max(%1) as last from %2").arg(kIdColumnName, kAssetTableName));
        rs && rs->next())
        lastId = rs->longLongIntForColumn(QStringLiteral("last"));
    QStringList placeholders;
    for (int i = 0; i < columns.size(); ++i)
        placeholders.append(QStringLiteral("?"));
    const QString insert = QStringLiteral("insert or ignore into %1 (%2, %3, %4) values (%5, ?, DATETIME('NOW'))")
                               .arg(kAssetTableName, columns.join(QStringLiteral(", ")), kActionColumnName,
                                    kTimestampColumnName, placeholders.join(QStringLiteral(", ")));
    const QString select = QStringLiteral("select * from %1 where %2 > ? order by %2").arg(kAssetTableName, kIdColumnName);
    qint64 copied = 0;
    bool whole = true;
    m_queue->inDatabase([&](SQLDatabase& db) {
        if (!beginTransaction(db))
            return;
        qint64 after = std::numeric_limits<qint64>::min();
        qint64 step = 1;
        int failures = 0;
        for (;;) {
            auto rs = source.executeQuery(select, {after});
            bool progressed = false;
            while (rs && rs->next()) {
                QVariantList values;
                for (const QString& column : columns)
                    values.append(rs->objectForColumn(column).value_or(QVariant()));
                values.append(kActionInsertValue);
                // A row that cannot be copied is skipped; the others still come over.
                copied += db.executeUpdate(insert, values) ? 1 : 0;
                after = rs->longLongIntForColumn(kIdColumnName);
                progressed = true;
            }
            if (rs && !rs->failed())
                break;
            whole = false;
            if (progressed) {
                step = 1;
                failures = 0;
            }
            if (after == std::numeric_limits<qint64>::min())
                after = 0; // the first rows are damaged: ids start at 1
            // Past a thousand unreadable ids in a row the damage is a large part of the table.
            if (++failures > 1000)
                step = std::min<qint64>(step * 2, qint64(1) << 40);
            if ((lastId >= 0 && after >= lastId) || after > (qint64(1) << 62))
                break;
            after += step;
        }
        finishTransaction(db, true);
    });
    NSLog(QStringLiteral("rebuild: carried %1 rows over from %2").arg(copied).arg(path));
    if (salvaged)
        *salvaged = copied;
    return whole;
}
