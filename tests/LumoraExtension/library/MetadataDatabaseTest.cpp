#include "MetadataStoreFixture.h"

#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/BrowserFilter.h"
#include "LumoraExtension/library/FBMetadataDBManager.h"
#include "LumoraExtension/library/FileIdentifier.h"
#include "LumoraExtension/library/PHMetadataDBManager.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/SQLDatabase.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/photos/PHAsset.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <thread>

using namespace lumora::test;

namespace {

QVariant scalar(const QString& path, const QString& sql, const QVariantList& arguments = {})
{
    SQLDatabase db(path);
    if (!db.open())
        return QVariant(QStringLiteral("<cannot open>"));
    auto rs = db.executeQuery(sql, arguments);
    if (!rs || !rs->next())
        return {};
    return rs->objectForColumn(rs->columnNames().value(0)).value_or(QVariant());
}

std::shared_ptr<FBMetadataCacheEntry> fileEntry(const std::shared_ptr<FBMetadataDBManager>& db, const QString& identifier,
                                                qint64 rating, const QString& signature = {}, const QString& path = {})
{
    auto entry = std::dynamic_pointer_cast<FBMetadataCacheEntry>(db->cacheEntryForIdentifier(identifier));
    entry->setRating(rating);
    entry->assetSignature = signature;
    entry->filePath = path;
    return entry;
}

// Runs the main queue a little longer, so that alerts posted late are seen too.
void settleMainQueue()
{
    for (int i = 0; i < 100; ++i) {
        dispatch_main_queue_drain();
        QThread::msleep(2);
    }
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

using MetadataDatabase = MetadataStoreTest;

// One table of the SQL layer's cases, each on real WAL files of a fresh home.
TEST_F(MetadataDatabase, SchemaIndexAndTrigger)
{
    auto files = manager()->fbMetadataManager();
    ASSERT_TRUE(files);
    EXPECT_EQ(scalar(files->dbPath(), QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
    for (const QString& path : {filesDatabasePath(), photosDatabasePath()}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(scalar(path, QStringLiteral("select count(*) from sqlite_master where type = 'index' and name = "
                                              "'idx_fileIdentifier'")).toInt(), 1);
        EXPECT_EQ(scalar(path, QStringLiteral("select count(*) from sqlite_master where type = 'trigger' and name = "
                                              "'modificationDateTrigger'")).toInt(), 1);
    }
    auto entry = fileEntry(files, QStringLiteral("(a)-(jpg)-1-0-0"), 2, QStringLiteral("sig"), QStringLiteral("/p/a.jpg"));
    ASSERT_TRUE(files->updateMetadataCacheEntry(entry));
    const QString action = QStringLiteral("select action from assets where fileIdentifier = ?");
    EXPECT_EQ(scalar(files->dbPath(), action, {entry->identifier()}).toString(), QStringLiteral("Inserted"));
    ASSERT_TRUE(files->updateMetadataCacheEntry(entry)); // nothing watched changed
    EXPECT_EQ(scalar(files->dbPath(), action, {entry->identifier()}).toString(), QStringLiteral("Inserted"));
    entry->setRating(4);
    ASSERT_TRUE(files->updateMetadataCacheEntry(entry));
    EXPECT_EQ(scalar(files->dbPath(), action, {entry->identifier()}).toString(), QStringLiteral("Updated"));
    // A second row with the same identifier is refused by the index, and reported.
    SQLDatabase raw(files->dbPath());
    ASSERT_TRUE(raw.open());
    EXPECT_FALSE(files->insertMetadataCacheEntry(entry, raw));
    EXPECT_TRUE(waitFor([&] { return m_alerts->messages.size() == 1; }));
}

TEST_F(MetadataDatabase, FailedStatementAlertsAndReadsAsNoRows)
{
    auto files = manager()->fbMetadataManager();
    ASSERT_TRUE(files->updateMetadataCacheEntry(fileEntry(files, QStringLiteral("x"), 3)));
    const auto result = files->executeQueryWithIdentifiers({QStringLiteral("x")}, nullptr, QStringLiteral(" nosuchcolumn = 1"));
    EXPECT_TRUE(result.isEmpty());
    ASSERT_TRUE(waitFor([&] { return !m_alerts->messages.isEmpty(); }));
    EXPECT_EQ(m_alerts->messages.first(), QStringLiteral("Database error: (1, no such column: nosuchcolumn)"));
}

TEST_F(MetadataDatabase, EditingJPEGUpgradeKeepsRows)
{
    QDir().mkpath(QFileInfo(photosDatabasePath()).absolutePath());
    {
        SQLDatabase db(photosDatabasePath());
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(db.executeUpdate(QStringLiteral(
            "CREATE TABLE assets (id integer primary key, fileIdentifier text NOT NULL, favorite tinyint,isRAW tinyint,"
            "rawPlusJPEG tinyint,needsUpdate tinyint,uti text, originalFileName text, action text, modDate text)")));
        ASSERT_TRUE(db.executeUpdate(QStringLiteral("insert into assets (fileIdentifier, isRAW, uti, originalFileName) "
                                                    "values ('L1', 1, 'public.raw', 'a.raw')")));
    }
    auto photos = manager()->phMetadataDBManager();
    ASSERT_TRUE(photos);
    EXPECT_EQ(photos->columnExistsWithName(QStringLiteral("editingJPEG")), 1);
    EXPECT_EQ(photos->numberOfEntries(), 1);
    const auto entries = photos->allEntries();
    ASSERT_EQ(entries.size(), 1);
    const auto* entry = dynamic_cast<PHMetadataCacheEntry*>(entries.first().get());
    EXPECT_TRUE(entry->isRAW);
    EXPECT_FALSE(entry->editingJPEG);
    EXPECT_EQ(entry->originalFileName, QStringLiteral("a.raw"));
}

TEST_F(MetadataDatabase, LargeInodeRoundTripsAndBatchWriteRollsBack)
{
    auto files = manager()->fbMetadataManager();
    const QString path = makeFile(QStringLiteral("big.jpg"));
    const auto asset = PHURLAsset::assetWithURL(QUrl::fromLocalFile(path));
    auto entry = std::dynamic_pointer_cast<FBMetadataCacheEntry>(files->metadataForAsset(asset));
    entry->inode = 5'000'000'123ULL;
    ASSERT_TRUE(files->updateMetadataCacheEntry(entry));
    auto back = std::dynamic_pointer_cast<FBMetadataCacheEntry>(files->metadataForAsset(asset, false));
    EXPECT_EQ(back->inode, 5'000'000'123ULL);

    // The second write of a batch fails: nothing of the batch stays.
    {
        SQLDatabase raw(files->dbPath());
        ASSERT_TRUE(raw.open());
        ASSERT_TRUE(raw.executeUpdate(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON assets WHEN new.fileIdentifier = "
                                                     "'bad' BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    }
    EXPECT_FALSE(files->updateMetadataCacheEntries({fileEntry(files, QStringLiteral("good"), 1), fileEntry(files, QStringLiteral("bad"), 1)}));
    EXPECT_EQ(scalar(files->dbPath(), QStringLiteral("select count(*) from assets where fileIdentifier = 'good'")).toInt(), 0);
    EXPECT_FALSE(files->updateMetadataCacheEntries({}));
}

TEST_F(MetadataDatabase, FirstOpenMoveKeepsUncheckpointedRating)
{
    const QString oldPath = stringByExpandingTildeInPath(QStringLiteral("~/Library/Application Support/metadata.db"));
    const QString staging = home() + QStringLiteral("/staging.db");
    {
        // A rating that lives only in the log: copy the files while a connection holds them.
        SQLDatabase holder(staging);
        ASSERT_TRUE(holder.open());
        ASSERT_TRUE(holder.executeUpdate(QStringLiteral("PRAGMA wal_autocheckpoint=0")));
        ASSERT_TRUE(holder.executeUpdate(QStringLiteral(
            "CREATE TABLE assets (id integer primary key, fileIdentifier text NOT NULL, inode integer,adjusted tinyint,"
            "flagged tinyint,rating tinyint,signature text,action text,modDate text,fileName text)")));
        ASSERT_TRUE(holder.checkpoint());
        ASSERT_TRUE(holder.executeUpdate(QStringLiteral("insert into assets (fileIdentifier, rating) values ('f', 4)")));
        ASSERT_GT(QFileInfo(staging + QStringLiteral("-wal")).size(), 0);
        QDir().mkpath(QFileInfo(oldPath).absolutePath());
        ASSERT_TRUE(QFile::copy(staging, oldPath));
        ASSERT_TRUE(QFile::copy(staging + QStringLiteral("-wal"), oldPath + QStringLiteral("-wal")));
    }
    auto files = manager()->fbMetadataManager();
    ASSERT_TRUE(files);
    EXPECT_EQ(files->dbPath(), filesDatabasePath());
    EXPECT_FALSE(QFileInfo::exists(oldPath));
    EXPECT_FALSE(QFileInfo::exists(oldPath + QStringLiteral("-wal")));
    EXPECT_EQ(scalar(filesDatabasePath(), QStringLiteral("select rating from assets where fileIdentifier = 'f'")).toInt(), 4);
}

TEST_F(MetadataDatabase, FailedMoveKeepsTheOldPlace)
{
    const QString oldPath = stringByExpandingTildeInPath(QStringLiteral("~/Library/Application Support/metadata.db"));
    QDir().mkpath(QFileInfo(oldPath).absolutePath());
    {
        SQLDatabase db(oldPath);
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(db.executeUpdate(QStringLiteral("CREATE TABLE assets (id integer primary key, fileIdentifier text)")));
    }
    // A plain file where the Documents folder belongs: the move cannot happen.
    const QString documents = QFileInfo(filesDatabasePath()).absolutePath();
    QDir(documents).removeRecursively();
    {
        QFile blocker(documents);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    auto files = manager()->fbMetadataManager();
    ASSERT_TRUE(files);
    EXPECT_EQ(files->dbPath(), oldPath);
    EXPECT_TRUE(QFileInfo::exists(oldPath));
    EXPECT_FALSE(QFileInfo::exists(filesDatabasePath()));
}

TEST_F(MetadataDatabase, MatchURLsPrefersLongestCommonEnding)
{
    auto files = manager()->fbMetadataManager();
    ASSERT_TRUE(files->updateMetadataCacheEntries(
        {fileEntry(files, QStringLiteral("id1"), 0, QStringLiteral("S"), QStringLiteral("/x/Backup/a.raw")),
         fileEntry(files, QStringLiteral("id2"), 0, QStringLiteral("S"), QStringLiteral("/y/2019/Trip/a.raw"))}));
    const QString target = QStringLiteral("/z/Photos/2019/Trip/a.raw");
    const auto matches = files->matchURLsWithDictionary({{target, QStringLiteral("S")}});
    ASSERT_EQ(matches.value(target).size(), 2);
    EXPECT_EQ(matches.value(target).at(0).value(kFileIdentifierReconnectKey).toString(), QStringLiteral("id2"));
    EXPECT_EQ(matches.value(target).at(1).value(kFileIdentifierReconnectKey).toString(), QStringLiteral("id1"));

    // A path whose own row is rated keeps its own metadata: no candidates.
    const QString own = makeFile(QStringLiteral("own.raw"));
    ASSERT_TRUE(files->updateMetadataCacheEntry(fileEntry(files, identifierForFullFilePath(own), 3, QStringLiteral("S"), own)));
    EXPECT_FALSE(files->matchURLsWithDictionary({{own, QStringLiteral("S")}}).contains(own));
}

TEST_F(MetadataDatabase, PhotosInsertMarksMissingFactsForUpdate)
{
    auto photos = manager()->phMetadataDBManager();
    ASSERT_TRUE(photos);
    auto entry = std::dynamic_pointer_cast<PHMetadataCacheEntry>(photos->cacheEntryForIdentifier(QStringLiteral("L9")));
    entry->uti = QStringLiteral("public.jpeg"); // file name still unknown
    ASSERT_TRUE(photos->updateMetadataCacheEntry(entry));
    EXPECT_EQ(scalar(photos->dbPath(), QStringLiteral("select needsUpdate from assets where fileIdentifier = 'L9'")).toInt(), 1);
    entry->originalFileName = QStringLiteral("a.jpg");
    ASSERT_TRUE(photos->updateMetadataCacheEntry(entry));
    EXPECT_EQ(scalar(photos->dbPath(), QStringLiteral("select needsUpdate from assets where fileIdentifier = 'L9'")).toInt(), 0);
}

TEST_F(MetadataDatabase, PartialUpdateNeverWipesAStoredRating)
{
    auto files = manager()->fbMetadataManager();
    const auto asset = fileAsset(QStringLiteral("p.jpg"));
    auto stale = std::dynamic_pointer_cast<FBMetadataCacheEntry>(files->metadataForAsset(asset)); // no row yet
    // Meanwhile the user rates the file.
    auto rated = files->metadataForAsset(asset);
    rated->setRating(5);
    ASSERT_TRUE(files->updateMetadataCacheEntry(rated));
    stale->assetSignature = QStringLiteral("sig");
    EXPECT_TRUE(files->updateMetadataCacheEntry(stale, true, false));
    auto back = std::dynamic_pointer_cast<FBMetadataCacheEntry>(files->metadataForAsset(asset, false));
    EXPECT_EQ(back->rating(), 5);
    EXPECT_EQ(back->assetSignature, QStringLiteral("sig"));
    // A row that is truly missing is inserted whole.
    const auto other = fileAsset(QStringLiteral("q.jpg"));
    auto fresh = std::dynamic_pointer_cast<FBMetadataCacheEntry>(files->metadataForAsset(other));
    fresh->setAdjusted(true);
    EXPECT_TRUE(files->updateMetadataCacheEntry(fresh, false, true));
    EXPECT_TRUE(files->metadataForAsset(other, false)->adjusted());
}

// Bad files: each gets one clear report naming where it is kept, no crash, and a working
// database in its place.
TEST_F(MetadataDatabase, DamagedFilesDatabase)
{
    struct Case {
        const char* name;
        bool truncatedDatabase;
    };
    const QDir folder = QFileInfo(filesDatabasePath()).absoluteDir();
    for (const Case& c : {Case{"random bytes", false}, Case{"truncated", true}}) {
        SCOPED_TRACE(c.name);
        AssetMetadataManager::resetSharedAssetMetadataManager();
        m_alerts->messages.clear();
        QDir().mkpath(folder.absolutePath());
        MetadataDBManager::removeDatabaseFiles(filesDatabasePath());
        for (const QString& name : folder.entryList({QStringLiteral("metadata.db.corrupt-*")}, QDir::Files))
            QFile::remove(folder.filePath(name));
        QByteArray bytes(8192, '\0');
        for (char& b : bytes)
            b = char(QRandomGenerator::global()->generate());
        if (c.truncatedDatabase)
            bytes.replace(0, 16, QByteArray("SQLite format 3\0", 16));
        {
            QFile file(filesDatabasePath());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        auto store = manager();
        ASSERT_TRUE(store->fbMetadataManager()) << "a new database replaces the damaged one";
        const QStringList aside = folder.entryList({QStringLiteral("metadata.db.corrupt-*")}, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(readAll(folder.filePath(aside.first())), bytes);
        const auto asset = fileAsset(QStringLiteral("f.jpg"));
        PHAssetOV::setRating(asset, 3);
        EXPECT_EQ(PHAssetOV::rating(asset), 3);
        EXPECT_NE(store->databaseIDForAsset(asset), 0);
        ASSERT_TRUE(waitFor([&] { return !m_alerts->messages.isEmpty(); }));
        settleMainQueue();
        ASSERT_EQ(m_alerts->messages.size(), 1) << m_alerts->messages.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(m_alerts->messages.first().contains(folder.filePath(aside.first())))
            << m_alerts->messages.first().toStdString();
        reopen();
    }
}

// 4 KB overwritten in the middle of a database full of rows, as a failing disk leaves it: one
// alert naming the kept copy, the rows outside the damaged pages carried over, and the
// program's reads and writes working without a further word.
TEST_F(MetadataDatabase, DamageInsideTheFileIsSetAsideAndTheReadableRowsKept)
{
    struct Case {
        const char* name;
        bool photos;
        bool rowsPage; // the page overwritten holds rows of the table (else: the middle page)
    };
    for (const Case& c : {Case{"files", false, false}, Case{"photos", true, false}, Case{"rows of files", false, true}}) {
        SCOPED_TRACE(c.name);
        const QString path = c.photos ? photosDatabasePath() : filesDatabasePath();
        const QDir folder = QFileInfo(path).absoluteDir();
        for (const QString& name : folder.entryList({QFileInfo(path).fileName() + QStringLiteral(".corrupt-*")}, QDir::Files))
            QFile::remove(folder.filePath(name));
        constexpr int kRows = 3000;
        {
            auto store = manager();
            const MetadataDBManagerPtr db = c.photos ? MetadataDBManagerPtr(store->phMetadataDBManager())
                                                     : MetadataDBManagerPtr(store->fbMetadataManager());
            ASSERT_TRUE(db);
            QList<MetadataCacheEntryPtr> entries;
            for (int i = 0; i < kRows; ++i) {
                auto entry = db->cacheEntryForIdentifier(QStringLiteral("row-%1-with-a-longer-identifier").arg(i));
                entry->setRating(1 + i % 5);
                entries.append(entry);
            }
            ASSERT_TRUE(db->updateMetadataCacheEntries(entries));
        }
        reopen();
        {
            SQLDatabase raw(path);
            ASSERT_TRUE(raw.open());
            ASSERT_TRUE(raw.checkpoint());
        }
        for (const QString& companion : {QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(path + companion);
        QByteArray bytes = readAll(path);
        ASSERT_GT(bytes.size(), 40 * 4096);
        qsizetype middle = bytes.size() / 2 / 4096 * 4096;
        if (c.rowsPage) {
            // A leaf page of the table (its type byte 13) in the middle of the rows.
            middle = -1;
            for (qsizetype page = 4096; page + 4096 <= bytes.size() && middle < 0; page += 4096)
                if (bytes[page] == 13 && bytes.mid(page, 4096).contains("row-1500-"))
                    middle = page;
            ASSERT_GT(middle, 0);
        }
        QRandomGenerator rng(7);
        for (qsizetype i = middle; i < middle + 4096; ++i)
            bytes[i] = char(rng.bounded(256));
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(bytes);
        }
        m_alerts->messages.clear();

        auto store = manager();
        const MetadataDBManagerPtr db = c.photos ? MetadataDBManagerPtr(store->phMetadataDBManager())
                                                 : MetadataDBManagerPtr(store->fbMetadataManager());
        ASSERT_TRUE(db);
        QStringList aside = folder.entryList({QFileInfo(path).fileName() + QStringLiteral(".corrupt-*")}, QDir::Files);
        aside.removeIf([](const QString& name) { return name.endsWith(QLatin1String("-wal")) || name.endsWith(QLatin1String("-shm")); });
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(readAll(folder.filePath(aside.first())), bytes) << "the damaged file is kept as it was";
        EXPECT_EQ(scalar(path, QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
        // A 4 KB page holds a few dozen rows (or, for an index page, none): all others come back.
        const qint64 kept = db->numberOfEntries();
        EXPECT_GE(kept, kRows - 200);
        EXPECT_LE(kept, kRows);
        if (c.rowsPage) {
            EXPECT_LT(kept, kRows);
            EXPECT_TRUE(db->hasEntryForIdentifier(QStringLiteral("row-2999-with-a-longer-identifier")))
                << "the rows past the damaged page are read too";
        }
        // The rows that came over are the stored ones, not made up.
        int rightRows = 0;
        for (const MetadataCacheEntryPtr& entry : db->allEntries()) {
            const int i = entry->identifier().section(QLatin1Char('-'), 1, 1).toInt();
            rightRows += entry->identifier() == QStringLiteral("row-%1-with-a-longer-identifier").arg(i)
                    && (c.photos || entry->rating() == 1 + i % 5)
                ? 1
                : 0;
        }
        EXPECT_EQ(rightRows, kept);
        // Usable throughout: writes and reads of every row, and no word beyond the first.
        auto again = db->cacheEntryForIdentifier(QStringLiteral("row-1-with-a-longer-identifier"));
        again->setRating(5);
        EXPECT_TRUE(db->updateMetadataCacheEntry(again));
        const QString first = QStringLiteral("row-1-with-a-longer-identifier");
        EXPECT_TRUE(db->executeQueryWithIdentifiers({first}, nullptr, QStringLiteral(" fileIdentifier = '%1'").arg(first))
                        .contains(first));
        ASSERT_TRUE(waitFor([&] { return !m_alerts->messages.isEmpty(); }));
        settleMainQueue();
        ASSERT_EQ(m_alerts->messages.size(), 1) << m_alerts->messages.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(m_alerts->messages.first().contains(folder.filePath(aside.first())))
            << m_alerts->messages.first().toStdString();
        reopen();
    }
}

TEST_F(MetadataDatabase, RebuildCarriesFileRowsOverAndEmptiesPhotos)
{
    const auto asset = fileAsset(QStringLiteral("keep.jpg"));
    PHAssetOV::setRating(asset, 4);
    PHAssetOV::setFlagged(asset, true);
    auto photos = manager()->phMetadataDBManager();
    ASSERT_TRUE(photos->updateMetadataCacheEntry(photos->cacheEntryForIdentifier(QStringLiteral("L1"))));
    reopen();
    AssetMetadataManager::rebuildDatabasesOnNextLaunch();
    EXPECT_TRUE(manager()->userRequestedDatabaseRebuild());
    EXPECT_FALSE(QFileInfo::exists(AssetMetadataManager::fullyQualifiedDatabaseFilePath()));
    EXPECT_EQ(PHAssetOV::rating(asset), 4);
    EXPECT_TRUE(PHAssetOV::flagged(asset));
    EXPECT_EQ(manager()->phMetadataDBManager()->numberOfEntries(), 0);
    // A readable old file is not kept once every row came over.
    EXPECT_TRUE(QDir(QFileInfo(filesDatabasePath()).absolutePath())
                    .entryList({QStringLiteral("metadata.db.before-rebuild-*")}, QDir::Files).isEmpty());
    // An empty sentinel asks for nothing.
    reopen();
    QFile sentinel(AssetMetadataManager::fullyQualifiedDatabaseFilePath());
    ASSERT_TRUE(sentinel.open(QIODevice::WriteOnly));
    sentinel.close();
    EXPECT_FALSE(manager()->userRequestedDatabaseRebuild());
}

TEST_F(MetadataDatabase, LeftoverLogWithoutDatabaseIsRemoved)
{
    QDir().mkpath(QFileInfo(filesDatabasePath()).absolutePath());
    const QByteArray junk(4096, 'j');
    {
        QFile wal(filesDatabasePath() + QStringLiteral("-wal"));
        ASSERT_TRUE(wal.open(QIODevice::WriteOnly));
        wal.write(junk);
    }
    auto files = manager()->fbMetadataManager();
    ASSERT_TRUE(files);
    EXPECT_NE(readAll(filesDatabasePath() + QStringLiteral("-wal")), junk);
    EXPECT_TRUE(files->updateMetadataCacheEntry(fileEntry(files, QStringLiteral("n"), 1)));
    EXPECT_EQ(files->numberOfEntries(), 1);
    EXPECT_TRUE(m_alerts->messages.isEmpty());
}

TEST_F(MetadataDatabase, DeletesInOneTransaction)
{
    auto files = manager()->fbMetadataManager();
    const auto a = fileAsset(QStringLiteral("a.jpg"));
    const auto b = fileAsset(QStringLiteral("b.jpg"));
    const auto c = fileAsset(QStringLiteral("c.jpg"));
    for (const auto& asset : {a, b, c})
        ASSERT_TRUE(files->updateMetadataCacheEntry(files->metadataForAsset(asset)));
    {
        SQLDatabase raw(files->dbPath());
        ASSERT_TRUE(raw.open());
        ASSERT_TRUE(raw.executeUpdate(QStringLiteral("CREATE TRIGGER keep BEFORE DELETE ON assets WHEN old.fileIdentifier = ? "
                                                     "BEGIN SELECT RAISE(ABORT, 'kept'); END").replace(QStringLiteral("?"),
                                                     QStringLiteral("'%1'").arg(identifierForAsset(b)))));
    }
    // By asset: the failure in the middle undoes the first delete.
    EXPECT_FALSE(files->deleteMetadataForAssets({a, b, c}));
    EXPECT_EQ(files->numberOfEntries(), 3);
    // By identifier: every delete is tried and the last one succeeded, so the others stay deleted.
    EXPECT_TRUE(files->deleteMetadataForIdentifiers({identifierForAsset(a), identifierForAsset(b), identifierForAsset(c)}));
    EXPECT_EQ(files->numberOfEntries(), 1);
    EXPECT_NE(files->databaseIDForAsset(b), 0);
}

namespace {

/// While alive, no file of the process may grow (RLIMIT_FSIZE 0, SIGXFSZ ignored): SQLite's
/// write of a transaction's pages into the -wal at COMMIT fails as on a full disk.
class NoFileMayGrow {
public:
    NoFileMayGrow()
    {
        m_ok = ::getrlimit(RLIMIT_FSIZE, &m_previous) == 0;
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit none = m_previous;
        none.rlim_cur = 0;
        m_ok = m_ok && ::setrlimit(RLIMIT_FSIZE, &none) == 0;
    }
    ~NoFileMayGrow()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_handler);
    }
    bool ok() const { return m_ok; }

private:
    rlimit m_previous{};
    void (*m_handler)(int) = nullptr;
    bool m_ok = false;
};

} // namespace

// A COMMIT that cannot write: the batch reports failure, the alert carries SQLite's code,
// the rows are as before, and the connection goes on working once the disk has room.
TEST_F(MetadataDatabase, FailedCommitKeepsTheRowsAndReportsIt)
{
    auto files = manager()->fbMetadataManager();
    ASSERT_TRUE(files->updateMetadataCacheEntry(fileEntry(files, QStringLiteral("kept"), 2)));
    const QString ratingOf = QStringLiteral("select rating from assets where fileIdentifier = ?");
    const auto countOf = [&](const char* identifier) {
        return scalar(files->dbPath(), QStringLiteral("select count(*) from assets where fileIdentifier = ?"),
                      {QString::fromLatin1(identifier)}).toInt();
    };
    {
        // Fold the log into the database, so the COMMIT is the first write that needs room.
        SQLDatabase raw(files->dbPath());
        ASSERT_TRUE(raw.open());
        ASSERT_TRUE(raw.checkpoint());
    }
    const auto batch = [&] {
        return QList<MetadataCacheEntryPtr>{fileEntry(files, QStringLiteral("kept"), 5), fileEntry(files, QStringLiteral("new"), 1)};
    };
    bool written = true, deleted = true;
    {
        NoFileMayGrow full;
        ASSERT_TRUE(full.ok());
        written = files->updateMetadataCacheEntries(batch());
        deleted = files->deleteMetadataForIdentifiers({QStringLiteral("kept")});
    }
    EXPECT_FALSE(written);
    EXPECT_FALSE(deleted);
    // Both failures are the same full disk: told once.
    ASSERT_TRUE(waitFor([&] { return !m_alerts->messages.isEmpty(); }));
    settleMainQueue();
    EXPECT_EQ(m_alerts->messages.size(), 1);
    for (const QString& message : m_alerts->messages)
        EXPECT_TRUE(message.startsWith(QStringLiteral("Database error: (13,")) || message.startsWith(QStringLiteral("Database error: (10,")))
            << message.toStdString();
    EXPECT_EQ(scalar(files->dbPath(), ratingOf, {QStringLiteral("kept")}).toInt(), 2);
    EXPECT_EQ(countOf("new"), 0);
    EXPECT_EQ(countOf("kept"), 1);

    // Room again: the same batch goes through on the same connection.
    EXPECT_TRUE(files->updateMetadataCacheEntries(batch()));
    EXPECT_EQ(scalar(files->dbPath(), ratingOf, {QStringLiteral("kept")}).toInt(), 5);
    EXPECT_EQ(countOf("new"), 1);
}

// A batch holds the thread's writes until its outermost end: the thread reads its own
// changes, everyone else the stored rows. Then one transaction stores them; a refused row is
// reported and the others still land, and a transaction SQLite gives up stores none.
TEST_F(MetadataDatabase, ABatchStoresItsRowsTogetherWhenItEnds)
{
    auto files = manager()->fbMetadataManager();
    const auto a = fileAsset(QStringLiteral("a.jpg"));
    const auto b = fileAsset(QStringLiteral("b.jpg"));
    const auto c = fileAsset(QStringLiteral("c.jpg"));
    for (const auto& asset : {a, b, c})
        ASSERT_TRUE(files->updateMetadataCacheEntry(files->metadataForAsset(asset)));
    const auto stored = files->metadataForAsset(c);
    stored->setRating(1);
    ASSERT_TRUE(files->updateMetadataCacheEntry(stored));
    const auto storedRating = [&](const std::shared_ptr<PHURLAsset>& asset) {
        return scalar(files->dbPath(), QStringLiteral("select rating from assets where fileIdentifier = ?"),
                      {identifierForAsset(asset)}).toInt();
    };
    {
        SQLDatabase raw(files->dbPath());
        ASSERT_TRUE(raw.open());
        ASSERT_TRUE(raw.executeUpdate(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON assets WHEN new.fileIdentifier = "
                                                     "'%1' BEGIN SELECT RAISE(ABORT, 'refused'); END").arg(identifierForAsset(b))));
    }

    files->beginBatch();
    files->preloadBatch({a, b, c});
    EXPECT_EQ(files->metadataForAsset(c)->rating(), 1) << "preloading reads the stored rows";
    files->beginBatch(); // nested: only the outer end stores
    qint64 rating = 3;
    for (const auto& asset : {a, b, c}) {
        const auto entry = files->metadataForAsset(asset);
        entry->setRating(rating++);
        EXPECT_TRUE(files->updateMetadataCacheEntry(entry));
    }
    EXPECT_TRUE(files->endBatch());
    EXPECT_EQ(files->metadataForAsset(a)->rating(), 3) << "the batch's own thread reads its change";
    qint64 seenElsewhere = -99;
    std::thread([&] { seenElsewhere = files->metadataForAsset(a)->rating(); }).join();
    EXPECT_EQ(seenElsewhere, 0) << "another thread reads the stored row";
    EXPECT_EQ(storedRating(a), 0) << "nothing is stored before the batch ends";
    EXPECT_FALSE(files->endBatch()) << "the refused row is reported";
    EXPECT_EQ(storedRating(a), 3);
    EXPECT_EQ(storedRating(b), 0);
    EXPECT_EQ(storedRating(c), 5);
    ASSERT_TRUE(waitFor([&] { return !m_alerts->messages.isEmpty(); }));
    EXPECT_TRUE(m_alerts->messages.first().contains(QStringLiteral("refused"))) << m_alerts->messages.first().toStdString();
    EXPECT_EQ(files->metadataForAsset(a)->rating(), 3) << "outside the batch reads go to the database again";

    // No room for the log: the whole batch is lost, never half of it.
    {
        SQLDatabase raw(files->dbPath());
        ASSERT_TRUE(raw.open());
        ASSERT_TRUE(raw.checkpoint());
    }
    files->beginBatch();
    for (const auto& asset : {a, c}) {
        const auto entry = files->metadataForAsset(asset);
        entry->setRating(1);
        files->updateMetadataCacheEntry(entry);
    }
    {
        NoFileMayGrow full;
        ASSERT_TRUE(full.ok());
        EXPECT_FALSE(files->endBatch());
    }
    EXPECT_EQ(storedRating(a), 3);
    EXPECT_EQ(storedRating(c), 5);
}

TEST_F(MetadataDatabase, ABatchTakesEachFilesIdentifierOnce)
{
    auto files = manager()->fbMetadataManager();
    const auto asset = fileAsset(QStringLiteral("kept.jpg"));
    const auto entry = files->metadataForAsset(asset);
    entry->setRating(2);
    ASSERT_TRUE(files->updateMetadataCacheEntry(entry));
    const QString before = identifierForAsset(asset);

    // Another file moved over this one mid-command: a new inode, so a new identifier.
    const auto replace = [&] {
        const QString path = asset->localFilePath();
        QFile other(path + QStringLiteral(".new"));
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.close();
        ASSERT_EQ(::rename(QFile::encodeName(other.fileName()).constData(), QFile::encodeName(path).constData()), 0);
        ASSERT_NE(identifierForAsset(asset), before);
    };
    files->beginBatch();
    files->preloadBatch({asset});
    replace();
    EXPECT_EQ(files->metadataForAsset(asset)->rating(), 2) << "the batch keeps the file it first saw";
    EXPECT_EQ(files->metadataForAssets({asset}, false).value(asset.get())->rating(), 2);
    EXPECT_TRUE(files->endBatch());
    EXPECT_EQ(files->metadataForAsset(asset)->rating(), 0) << "after the batch the new file is a file of its own";
    EXPECT_EQ(files->metadataForAsset(asset)->identifier(), identifierForAsset(asset));

    // The identifier an unpreloaded read takes is kept for the rest of the batch as well.
    files->beginBatch();
    const QString first = files->metadataForAsset(asset)->identifier();
    replace();
    EXPECT_EQ(files->metadataForAsset(asset)->identifier(), first);
    EXPECT_TRUE(files->endBatch());
    EXPECT_NE(files->metadataForAsset(asset)->identifier(), first);
}
