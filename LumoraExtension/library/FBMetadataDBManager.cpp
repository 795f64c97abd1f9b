/*
 * Stores ratings, flags, edit state, signatures and paths of image files in a SQLite table looked
 * up by file identifier. prepareDatabaseFile moves the database file or puts it aside, and
 * initWithMetadataManager then copies the rows back after a rebuild. Rows travel in
 * FBMetadataCacheEntry objects, filled from a row or an asset and written by the insert and update
 * methods. Methods handed an SQLDatabase work on that connection, while the others enter dbQueue()
 * themselves and give a false or empty result without one. A trigger stamps changed rows, so plain
 * updates leave the action and timestamp columns alone.
 */
#include "LumoraExtension/library/FBMetadataDBManager.h"

#include "LumoraExtension/foundation/FilesAndPlaces.h"
#include "LumoraExtension/library/FileIdentifier.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/SQLDatabase.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSLog.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

// This text is stored in the signature column of new rows, so changing it would leave existing
// rows carrying the former marker.
const QString kAssetSignatureNotChecked = QStringLiteral("<Asset Signature Not Checked>");
// These keys name the fields of the candidate dictionaries that matchURLsWithDictionary returns;
// they are separate from the column names in the table.
const QString kFileIdentifierReconnectKey = QStringLiteral("File Identifier");
const QString kAdjustedReconnectKey = QStringLiteral("Adjusted");
const QString kRatingReconnectKey = QStringLiteral("Rating");
const QString kFlaggedReconnectKey = QStringLiteral("Flagged");
const QString kSignatureReconnectKey = QStringLiteral("Signature");
const QString kFilePathReconnectKey = QStringLiteral("File Path");

namespace {

const QString kInode = QStringLiteral("inode");
const QString kSignature = QStringLiteral("signature");

// The columns that hold a file's own data. Row id, action and timestamp are left out: a salvage
// does not ask for them, and the trigger must not watch the two it writes itself. A new data
// column belongs here as well as in the SQL strings below.
QStringList rowColumns()
{
    return {kFileIdentifierColumnName, kInode, kAdjustedColumnName, kFlaggedColumnName, kRatingColumnName, kSignature,
            kFilePathColumnName};
}

// Length of the common ending of two paths, ignoring case.
int commonSuffixLength(const QString& a, const QString& b)
{
    // Counts matching characters from the end, not whole path components: "/x/my.jpg" and
    // "/y/amy.jpg" share "my.jpg", which gives 6. The size checks keep both indexes at zero or
    // above, and an empty path gives 0.
    int n = 0;
    while (n < a.size() && n < b.size() && a.at(a.size() - 1 - n).toCaseFolded() == b.at(b.size() - 1 - n).toCaseFolded())
        ++n;
    return n;
}

} // namespace

QString FBMetadataCacheEntry::description() const
{
    return QStringLiteral("%1 : \r         inode = %2,\r         signature = '%3',\r         path = '%4'")
        .arg(MetadataCacheEntry::description()).arg(inode).arg(assetSignature, filePath);
}

std::shared_ptr<FBMetadataDBManager> FBMetadataDBManager::create(AssetMetadataManager* owner)
{
    // The constructor is private, which rules out make_shared. A manager whose set-up fails is
    // dropped here, so callers get either a working object or null.
    std::shared_ptr<FBMetadataDBManager> manager(new FBMetadataDBManager());
    if (!manager->initWithMetadataManager(owner))
        return nullptr;
    return manager;
}

bool FBMetadataDBManager::initWithMetadataManager(AssetMetadataManager* owner)
{
    // The base set-up has to come first, because salvaged rows need the new table to go into. If
    // it fails, a database already put aside stays on disk under its new name.
    if (!MetadataDBManager::initWithMetadataManager(owner))
        return false;
    // Only prepareDatabaseFile sets this path, after moving the old database aside for a rebuild.
    // On an ordinary launch it is empty and nothing is copied.
    if (!m_pendingSalvagePath.isEmpty()) {
        // The ratings, flags and edit state of files live nowhere else: a rebuild carries the
        // readable rows over, and keeps the old file when part of it could not be read.
        if (salvageRowsFromDatabaseAtPath(m_pendingSalvagePath, rowColumns()))
            removeDatabaseFiles(m_pendingSalvagePath);
        // Cleared whether or not all rows were read, so one salvage is tried for each file put
        // aside.
        m_pendingSalvagePath.clear();
    }
    return true;
}

QString FBMetadataDBManager::metadataDBName() const
{
    // Only the last part of the old path is used, so the file stays "metadata.db" and just its
    // folder changes.
    return QDir(stringByExpandingTildeInPath(QStringLiteral("~/Documents"))).filePath(QFileInfo(QStringLiteral("~/Library/Application Support/metadata.db")).fileName());
}

QString FBMetadataDBManager::oldMetadataDBName() const { return QStringLiteral("~/Library/Application Support/metadata.db"); }

// Moves nothing when the old file is missing or a file already stands at the new place; an
// existing new database is never overwritten. Returns false only when a move was tried and failed.
bool FBMetadataDBManager::migrateDatabaseIfPresentAtPath(const QString& oldPath, const QString& newPath)
{
    const QString from = stringByExpandingTildeInPath(oldPath);
    const QString to = stringByExpandingTildeInPath(newPath);
    // The folder is made before the early exit below, so that it is there for a new database even
    // when there is nothing to move.
    QDir().mkpath(QFileInfo(to).absolutePath());
    // All three cases return true. With neither file present the second half of the result holds,
    // so a first launch starts at the new place.
    if (!QFileInfo::exists(from) || QFileInfo::exists(to) || from == to)
        return QFileInfo::exists(to) || !QFileInfo::exists(from);
    QString error;
    if (!moveDatabaseFiles(from, to, &error)) {
        NSLog(QStringLiteral("error = %1").arg(error));
        return false;
    }
    return true;
}

void FBMetadataDBManager::prepareDatabaseFile(bool rebuild)
{
    // The old name still holds a tilde, and setDbPath below needs the expanded form.
    const QString oldPath = stringByExpandingTildeInPath(oldMetadataDBName());
    if (!migrateDatabaseIfPresentAtPath(oldPath, dbPath())) {
        // Keep working where the rows are; the move is tried again at the next launch.
        setDbPath(oldPath);
    }
    // This comes after the migration, so dbPath() already names the place where the rows really
    // are, old or new, and the copy put aside lands next to it.
    if (rebuild && QFileInfo::exists(dbPath())) {
        // The UTC time, down to the second, keeps the copies of separate rebuilds apart.
        const QString aside = dbPath() + QStringLiteral(".before-rebuild-%1")
                                             .arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss")));
        QString error;
        // The salvage path is set only after a successful move. If the move fails, the database
        // stays where it was and initWithMetadataManager has nothing to copy back.
        if (moveDatabaseFiles(dbPath(), aside, &error))
            m_pendingSalvagePath = aside;
        else
            NSLog(QStringLiteral("rebuild: could not move the database aside: %1").arg(error));
    }
}

QString FBMetadataDBManager::tableCreationString() const
{
    // The first arg call fills %1 to %9 and the second takes the lowest markers left, %10 and %11,
    // so the order of the names must follow the order of the columns.
    return QStringLiteral("CREATE TABLE %1 (%2 integer primary key, %3 text NOT NULL, %4 integer,%5 tinyint,%6 tinyint,"
                          "%7 tinyint,%8 text,%9 text,%10 text,%11 text)")
        .arg(kAssetTableName, kIdColumnName, kFileIdentifierColumnName, kInode, kAdjustedColumnName, kFlaggedColumnName,
             kRatingColumnName, kSignature, kActionColumnName)
        .arg(kTimestampColumnName, kFilePathColumnName);
}

QString FBMetadataDBManager::triggerString() const
{
    // Compares each data column before and after the update and joins the tests with "or", so an
    // update that writes the same values again does not touch the action or the timestamp.
    QStringList conditions;
    for (const QString& column : rowColumns())
        conditions.append(QStringLiteral("old.%1 <> new.%1").arg(column));
    // The inner update changes only the action and timestamp columns. Neither is in the condition,
    // so the trigger does not set itself off again.
    return QStringLiteral("CREATE TRIGGER modificationDateTrigger AFTER UPDATE on %1 FOR EACH ROW WHEN %2 BEGIN UPDATE %1 "
                          "SET %3 = %4, %5 = DATETIME('NOW') WHERE %6 = OLD.%6; END;")
        .arg(kAssetTableName, conditions.join(QStringLiteral(" or ")), kActionColumnName, kActionUpdateValue,
             kTimestampColumnName, kIdColumnName);
}

QString FBMetadataDBManager::queryString() const
{
    // Takes one bound value, the file identifier. The row id is selected too, because later
    // updates address the row by it; copyFileID also runs this query.
    return QStringLiteral("select %1, %2, %3, %4, %5, %6, %7 from %8 where %9 = ?")
        .arg(kIdColumnName, kAdjustedColumnName, kFlaggedColumnName, kRatingColumnName, kInode, kSignature,
             kFilePathColumnName, kAssetTableName, kFileIdentifierColumnName);
}

// Builds the query for several files at once, with one placeholder per identifier: a count of 3
// ends in "in (?,?,?)". The caller must bind exactly that many values.
QString FBMetadataDBManager::queryStringForAssetCount(int count) const
{
    // With no assets there is nothing to ask for, and the null string returned is not a statement
    // to run.
    if (count <= 0)
        return {};
    QStringList placeholders;
    placeholders.reserve(count);
    for (int i = 0; i < count; ++i)
        placeholders.append(QStringLiteral("?"));
    // Unlike queryString, this also selects the file identifier, since SQL promises no order for
    // the rows and each has to be matched back to its asset.
    return QStringLiteral("select %1, %2, %3, %4, %5, %6, %7, %8 from %9 where %8 in (%10)")
        .arg(kIdColumnName, kAdjustedColumnName, kFlaggedColumnName, kRatingColumnName, kInode, kSignature,
             kFilePathColumnName, kFileIdentifierColumnName, kAssetTableName, placeholders.join(QLatin1Char(',')));
}

// Fills an entry for a file that has no row yet. Adjusted state, flag and rating are left as the
// entry has them, and nothing is written to the database.
bool FBMetadataDBManager::setupNewMetadataCacheEntry(const MetadataCacheEntryPtr& base, const std::shared_ptr<PHAsset>& asset)
{
    auto* entry = dynamic_cast<FBMetadataCacheEntry*>(base.get());
    const auto* file = dynamic_cast<const PHURLAsset*>(asset.get());
    if (!entry)
        return false;
    // An asset that is not a PHURLAsset gets an empty path and still counts as set up; only an
    // entry of the wrong type makes this fail.
    const QString path = file ? file->url().toLocalFile() : QString();
    entry->inode = quint64(inodeForFullPath(path));
    entry->assetSignature = kAssetSignatureNotChecked;
    entry->filePath = path;
    return true;
}

bool FBMetadataDBManager::insertMetadataCacheEntry(const MetadataCacheEntryPtr& base, SQLDatabase& db)
{
    const auto* entry = dynamic_cast<const FBMetadataCacheEntry*>(base.get());
    if (!entry)
        return false;
    // The trigger reacts to updates only, so an insert writes its own action and timestamp. The
    // eight values must follow the column order; the ninth, the time, comes from SQLite.
    const bool ok = db.executeUpdate(
        QStringLiteral("insert into %1 (%2, %3, %4, %5, %6, %7, %8, %9, %10) values (?, ?, ?, ?, ?, ?, ?, ?, DATETIME('NOW'))")
            .arg(kAssetTableName, kFileIdentifierColumnName, kInode, kAdjustedColumnName, kFlaggedColumnName,
                 kRatingColumnName, kSignature, kFilePathColumnName, kActionColumnName)
            .arg(kTimestampColumnName),
        {entry->identifier(), QVariant::fromValue<qulonglong>(entry->inode), int(entry->adjusted()), int(entry->flagged()),
         entry->rating(), entry->assetSignature, entry->filePath, kActionInsertValue});
    logErrorForDatabase(ok, db);
    return ok;
}

bool FBMetadataDBManager::updateMetadataCacheEntry(const MetadataCacheEntryPtr& base, SQLDatabase& db, qint64 databaseID)
{
    const auto* entry = dynamic_cast<const FBMetadataCacheEntry*>(base.get());
    if (!entry)
        return false;
    // Overwrites all data columns of the row, rating and flag included, so the entry must be
    // current. To write just the signature or adjusted state, use the overload with the two
    // switches.
    const bool ok = db.executeUpdate(
        QStringLiteral("update %1 set %2 = ?, %3 = ?, %4 = ?, %5 = ?, %6 = ?, %7 = ? where %8 = ?")
            .arg(kAssetTableName, kInode, kAdjustedColumnName, kFlaggedColumnName, kRatingColumnName, kSignature,
                 kFilePathColumnName, kIdColumnName),
        {QVariant::fromValue<qulonglong>(entry->inode), int(entry->adjusted()), int(entry->flagged()), entry->rating(),
         entry->assetSignature, entry->filePath, databaseID});
    logErrorForDatabase(ok, db);
    return ok;
}

// Copies a row of queryString or queryStringForAssetCount into the entry. Columns are read by
// name, so the differing column lists of the two queries do not matter.
void FBMetadataDBManager::setupMetadataCacheEntry(const MetadataCacheEntryPtr& base, SQLResultSet& rs,
                                                  const std::shared_ptr<PHAsset>& asset, SQLDatabase& db)
{
    auto* entry = dynamic_cast<FBMetadataCacheEntry*>(base.get());
    if (!entry)
        return;
    entry->setAdjusted(rs.longLongIntForColumn(kAdjustedColumnName) != 0);
    entry->setFlagged(rs.longLongIntForColumn(kFlaggedColumnName) != 0);
    entry->setRating(rs.longLongIntForColumn(kRatingColumnName));
    // The column is read as a signed 64-bit number; the cast turns a negative one back into the
    // large unsigned inode with the same bits.
    entry->inode = quint64(rs.longLongIntForColumn(kInode));
    entry->assetSignature = rs.stringForColumn(kSignature);
    entry->filePath = rs.stringForColumn(kFilePathColumnName);
    // Uses the path just read from the row to see whether the file has moved since, and corrects
    // the row if so.
    fixPathUnderQueue(entry->filePath, asset, rs.longLongIntForColumn(kIdColumnName), db);
}

MetadataCacheEntryPtr FBMetadataDBManager::cacheEntryForIdentifier(const QString& identifier)
{
    // Has to be this subclass: the setup, insert and update methods cast to it and give up on
    // anything else.
    return std::make_shared<FBMetadataCacheEntry>(identifier, self());
}

// Runs on the connection of the work already in progress instead of entering dbQueue() itself.
// Nothing is written when the path is unchanged or the asset is not a PHURLAsset.
void FBMetadataDBManager::fixPathUnderQueue(const QString& storedPath, const std::shared_ptr<PHAsset>& asset,
                                            qint64 databaseID, SQLDatabase& db)
{
    const auto* file = dynamic_cast<const PHURLAsset*>(asset.get());
    if (!file)
        return;
    const QString current = file->url().toLocalFile();
    if (current == storedPath)
        return;
    const bool ok = db.executeUpdate(
        QStringLiteral("update %1 set %2 = ? where %3 = ?").arg(kAssetTableName, kFilePathColumnName, kIdColumnName),
        {current, databaseID});
    logErrorForDatabase(ok, db);
}

// Several files can share a signature, hence the list. It is empty when nothing matches, when
// there is no queue and when the query fails. Passing kAssetSignatureNotChecked finds the rows
// still carrying that marker, which need have nothing else in common.
QStringList FBMetadataDBManager::fileIdentifiersForSignature(const QString& signature)
{
    QStringList identifiers;
    if (!dbQueue())
        return identifiers;
    dbQueue()->inDatabase([&](SQLDatabase& db) {
        auto rs = db.executeQuery(QStringLiteral("select %1 from %2 where %3 = ?")
                                      .arg(kFileIdentifierColumnName, kAssetTableName, kSignature),
                                  {signature});
        logErrorForDatabase(rs != nullptr, db);
        while (rs && rs->next()) {
            const QString identifier = rs->stringForColumn(kFileIdentifierColumnName);
            if (!identifier.isNull())
                identifiers.append(identifier);
        }
    });
    return identifiers;
}

// Removes the row with its rating and flag. SQLite does not treat a delete that matches no row as
// an error.
bool FBMetadataDBManager::deleteFileID(const QString& fileIdentifier)
{
    if (!dbQueue())
        return false;
    bool ok = false;
    dbQueue()->inDatabase([&](SQLDatabase& db) {
        ok = db.executeUpdate(
            QStringLiteral("delete from %1 where %2 = ?").arg(kAssetTableName, kFileIdentifierColumnName), {fileIdentifier});
        logErrorForDatabase(ok, db);
    });
    return ok;
}

// Carries the edit state, flag, rating and signature of one row over to a new identifier, path and
// inode. The old row is left in place, so a caller that means a move has to delete it as well.
bool FBMetadataDBManager::copyFileID(const QString& oldIdentifier, const QString& updatedPath, const QString& updatedID,
                                     quint64 updatedInode)
{
    if (!dbQueue() || updatedID.isEmpty())
        return false;
    bool ok = false;
    dbQueue()->inDatabase([&](SQLDatabase& db) {
        auto rs = db.executeQuery(queryString(), {oldIdentifier});
        logErrorForDatabase(rs != nullptr, db);
        // Without a row for the old identifier there is nothing to copy, and the result stays
        // false.
        if (!rs || !rs->next())
            return;
        // The values are gathered while the result set is still open. Missing ones become an empty
        // QVariant instead of 0 or an empty string, which keeps "not set" apart from a real value.
        const QVariantList values{updatedID,
                                  QVariant::fromValue<qulonglong>(updatedInode),
                                  rs->objectForColumn(kAdjustedColumnName).value_or(QVariant()),
                                  rs->objectForColumn(kFlaggedColumnName).value_or(QVariant()),
                                  rs->objectForColumn(kRatingColumnName).value_or(QVariant()),
                                  rs->objectForColumn(kSignature).value_or(QVariant()),
                                  updatedPath,
                                  kActionInsertValue};
        // Ends the select before the same table is written to.
        rs.reset();
        ok = db.executeUpdate(QStringLiteral("INSERT OR REPLACE into %1 (%2, %3, %4, %5, %6, %7, %8, %9, %10) values (?, ?, ?, "
                                             "?, ?, ?, ?, ?, DATETIME('NOW'))")
                                  .arg(kAssetTableName, kFileIdentifierColumnName, kInode, kAdjustedColumnName,
                                       kFlaggedColumnName, kRatingColumnName, kSignature, kFilePathColumnName,
                                       kActionColumnName)
                                  .arg(kTimestampColumnName),
                              values);
        logErrorForDatabase(ok, db);
    });
    return ok;
}

bool FBMetadataDBManager::updatePathForFileID(const QString& fileIdentifier, const QString& updatedPath, quint64 updatedInode)
{
    if (!dbQueue())
        return false;
    bool ok = false;
    dbQueue()->inDatabase([&](SQLDatabase& db) {
        // Rating, flag, edit state and signature stay as they are. Path and inode change in one
        // statement, so the row never pairs a new path with an old inode.
        ok = db.executeUpdate(QStringLiteral("update %1 set %2 = ?, %3 = ? where %4 = ?")
                                  .arg(kAssetTableName, kFilePathColumnName, kInode, kFileIdentifierColumnName),
                              {updatedPath, QVariant::fromValue<qulonglong>(updatedInode), fileIdentifier});
        logErrorForDatabase(ok, db);
    });
    return ok;
}

// Writes only the chosen columns, so a rating or flag changed in the database since this entry was
// loaded survives. With both switches off there is nothing to write, and the result is false.
bool FBMetadataDBManager::updateMetadataCacheEntry(const MetadataCacheEntryPtr& base, bool updateSignature, bool updateAdjusted)
{
    const auto* entry = dynamic_cast<const FBMetadataCacheEntry*>(base.get());
    if (!entry || !dbQueue() || (!updateSignature && !updateAdjusted))
        return false;
    bool ok = false;
    const auto partialUpdate = [&](SQLDatabase& db, qint64 id) {
        QString sql;
        QVariantList values;
        if (updateSignature && updateAdjusted) {
            sql = QStringLiteral("update %1 set %2 = ?, %3 = ? where %4 = ?").arg(kAssetTableName, kAdjustedColumnName, kSignature, kIdColumnName);
            values = {int(entry->adjusted()), entry->assetSignature, id};
        } else if (updateSignature) {
            sql = QStringLiteral("update %1 set %2 = ? where %3 = ?").arg(kAssetTableName, kSignature, kIdColumnName);
            values = {entry->assetSignature, id};
        } else {
            // Only the adjusted state is left here, since the case with neither switch set has
            // already returned.
            sql = QStringLiteral("update %1 set %2 = ? where %3 = ?").arg(kAssetTableName, kAdjustedColumnName, kIdColumnName);
            values = {int(entry->adjusted()), id};
        }
        const bool done = db.executeUpdate(sql, values);
        logErrorForDatabase(done, db);
        return done;
    };
    // Gives 0 when no row is found, a value SQLite does not hand out by itself for an integer
    // primary key. Should several rows carry the identifier, the last one read wins.
    const auto idFor = [&](SQLDatabase& db) {
        auto rs = db.executeQuery(QStringLiteral("select %1 from %2 where %3 = ?").arg(kIdColumnName, kAssetTableName, kFileIdentifierColumnName),
                                  {entry->identifier()});
        logErrorForDatabase(rs != nullptr, db);
        qint64 id = 0;
        while (rs && rs->next())
            id = rs->longLongIntForColumn(kIdColumnName);
        return id;
    };
    dbQueue()->inDatabase([&](SQLDatabase& db) {
        qint64 id = idFor(db);
        if (id == 0 || id == -1) {
            // Insert only while the row is still missing, then apply the partial update, so a
            // rating written meanwhile is never overwritten by this stale entry.
            const bool inserted = db.executeUpdate(
                QStringLiteral("insert or ignore into %1 (%2, %3, %4, %5, %6, %7, %8, %9, %10) values (?, ?, ?, ?, ?, ?, ?, ?, "
                               "DATETIME('NOW'))")
                    .arg(kAssetTableName, kFileIdentifierColumnName, kInode, kAdjustedColumnName, kFlaggedColumnName,
                         kRatingColumnName, kSignature, kFilePathColumnName, kActionColumnName)
                    .arg(kTimestampColumnName),
                {entry->identifier(), QVariant::fromValue<qulonglong>(entry->inode), int(entry->adjusted()),
                 int(entry->flagged()), entry->rating(), entry->assetSignature, entry->filePath, kActionInsertValue});
            logErrorForDatabase(inserted, db);
            if (!inserted)
                return;
            // The id is looked up again because the insert does not return it. After a fresh
            // insert the partial update below writes the same values, so the trigger stays quiet
            // and the row keeps its insert action.
            id = idFor(db);
        }
        ok = id != 0 && partialUpdate(db, id);
    });
    return ok;
}

// Finds, for each path, stored rows with the same signature that may belong to the file under an
// earlier identifier. It only reads; a path absent from the result has nothing to reconnect.
QHash<QString, QList<QVariantMap>> FBMetadataDBManager::matchURLsWithDictionary(const QHash<QString, QString>& pathToSignature)
{
    QHash<QString, QList<QVariantMap>> output;
    output.reserve(1000);
    if (!dbQueue())
        return output;
    dbQueue()->inDatabase([&](SQLDatabase& db) {
        for (auto it = pathToSignature.cbegin(); it != pathToSignature.cend(); ++it) {
            const QString& path = it.key();
            auto rs = db.executeQuery(QStringLiteral("select %1, %2, %3, %4, %5, %6 from %7 where %8 = ?")
                                          .arg(kFileIdentifierColumnName, kAdjustedColumnName, kRatingColumnName,
                                               kFlaggedColumnName, kFilePathColumnName, kSignature, kAssetTableName, kSignature),
                                      {it.value()});
            logErrorForDatabase(rs != nullptr, db);
            // Identifies the file as it is on disk now. The result is empty when the file cannot
            // be read, and then each row found counts as a candidate.
            const QString own = identifierForFullFilePath(path);
            QList<QVariantMap> candidates;
            bool keepsOwn = false;
            while (rs && rs->next()) {
                const QString identifier = rs->stringForColumn(kFileIdentifierColumnName);
                if (!own.isEmpty() && identifier == own) {
                    // A flag or rating under the file's own identifier means it already has data
                    // worth keeping, so no other row is offered. The adjusted state alone does not
                    // count.
                    if (rs->longLongIntForColumn(kFlaggedColumnName) != 0 || rs->longLongIntForColumn(kRatingColumnName) != 0) {
                        keepsOwn = true;
                        break;
                    }
                    // A row of its own without flag or rating is no use as a source and is passed
                    // over.
                    continue;
                }
                candidates.append({{kFileIdentifierReconnectKey, identifier},
                                   {kAdjustedReconnectKey, rs->longLongIntForColumn(kAdjustedColumnName)},
                                   {kRatingReconnectKey, rs->longLongIntForColumn(kRatingColumnName)},
                                   {kFlaggedReconnectKey, rs->longLongIntForColumn(kFlaggedColumnName)},
                                   {kSignatureReconnectKey, rs->stringForColumn(kSignature)},
                                   {kFilePathReconnectKey, rs->stringForColumn(kFilePathColumnName)}});
            }
            // Candidates gathered before the file's own row turned up are dropped too, so the
            // order of the rows does not affect the outcome.
            if (keepsOwn || candidates.isEmpty())
                continue;
            // The stored path that shares the longest ending wins. For "/b/trip/IMG.jpg", a stored
            // "/a/trip/IMG.jpg" shares 13 characters and "/a/old/IMG.jpg" only 8, so the first is
            // preferred.
            if (candidates.size() > 1) {
                int best = -1;
                int bestLength = 0;
                for (int i = 0; i < candidates.size(); ++i) {
                    const QString stored = candidates.at(i).value(kFilePathReconnectKey).toString();
                    if (stored.isEmpty())
                        continue;
                    const int length = commonSuffixLength(stored, path);
                    // A strict comparison, so on a tie the earlier row stays ahead.
                    if (length > bestLength) {
                        best = i;
                        bestLength = length;
                    }
                }
                // Nothing moves when the best is already first (0) or no stored path shares an
                // ending (-1). Only the first place is ranked; the others keep the order of the
                // query.
                if (best > 0)
                    candidates.move(best, 0);
            }
            output.insert(path, candidates);
        }
    });
    return output;
}
