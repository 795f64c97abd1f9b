// A scan killed at its worst moments leaves "phmetadata.db" whole, and the next scan ends
// where an uninterrupted one does.
#include "IndexingFixture.h"

#include "LumoraExtension/foundation/SimpleAlert.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/BackgroundIndexingTask.h"
#include "LumoraExtension/library/IndexerOperation.h"
#include "LumoraExtension/library/PHMetadataDBManager.h"
#include "LumoraExtension/library/PhotoLibraryIndexer.h"
#include "LumoraExtension/library/SQLDatabase.h"
#include "platform/foundation/NSLog.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ChildTest.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include <gtest/gtest.h>

namespace lumora::test {
namespace {

// Proves that a scan killed by SIGKILL cannot leave a half-written batch behind. The test binary
// starts itself again as a child, which runs one scan in a home directory of its own and, at a
// numbered kill point, prints a marker and stops moving. The parent waits for that marker, kills
// the child and reads the database left on disk. It then runs the child once more in the same home
// with point 0, which means no interruption, and compares the rows with those of a scan that was
// never disturbed. Home, library and kill point travel to the child through environment variables.
constexpr const char* kReached = "KILL-POINT-REACHED";

// The flush matters because stdout is a pipe here and would otherwise keep the marker in its
// buffer, so the parent would wait in vain. The loop is needed because pause returns after a
// handled signal, and the calling thread must stay exactly where it is until it is killed.
[[noreturn]] void announceAndWait()
{
    std::fputs(kReached, stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
    for (;;)
        ::pause();
}

// Run by the parent in a process of its own; never part of a normal run.
TEST(IndexingKillChild, DISABLED_Scan)
{
    // An unset or non-numeric variable reads as 0, which installs no hook and lets the scan run to
    // its end.
    const int point = qEnvironmentVariableIntValue("LUMORA_KILL_POINT");
    auto alerts = std::make_shared<RecordingAlerts>();
    setSimpleAlertService(alerts);
    auto manager = AssetMetadataManager::sharedAssetMetadataManager();
    ASSERT_TRUE(manager && manager->phMetadataDBManager());
    auto indexer = manager->phMetadataDBManager()->indexer();
    std::atomic<int> batches{0};
    if (point == 1 || point == 2) {
        // 1: before the first batch is written; 2: after one batch, before the next.
        IndexerOperation::setBeforeBatchWriteHookForTesting([&batches, point](const IndexerOperation&) {
            if (++batches == point)
                announceAndWait();
        });
    } else if (point == 3) {
        // Inside the second batch's transaction, after 250 of its rows.
        IndexerOperation::setBeforeBatchWriteHookForTesting([&batches](const IndexerOperation&) { ++batches; });
        std::atomic<int> inserts{0};
        setNSLogHandler([&batches, &inserts](const QString& line) {
            if (batches.load() == 2 && line.startsWith(QStringLiteral("SQL: insert into assets")) && ++inserts == 251)
                announceAndWait();
        });
        g_traceExecution = true;
    }
    std::optional<bool> result;
    auto task = indexer->scanLibrary();
    ASSERT_TRUE(task);
    task->setCompletionHandler([&](bool ok) { result = ok; });
    // The completion result arrives while this loop drains the main queue, so a plain blocking
    // wait would not do. 60000 rounds of 1 ms give the scan at least a minute, and a scan that is
    // still unfinished then fails the assertion below.
    for (int i = 0; i < 60000 && !result; ++i) {
        dispatch_main_queue_drain();
        QThread::msleep(1);
    }
    g_traceExecution = false;
    ASSERT_EQ(result, std::optional<bool>(true));
    EXPECT_TRUE(alerts->messages.isEmpty());
}

class IndexingKillTest : public IndexingTest {
protected:
    /// Runs the child scan in `home`; with a point, kills it there. YES when it did what was asked.
    bool runChild(const QString& home, int point)
    {
        QProcess child;
        QProcessEnvironment env = lumora::test::childTestEnvironment();
        env.insert(QStringLiteral("LUMORA_HOME"), home);
        // The parent opens the database after the child is gone, and a second child continues from
        // it, so the home has to outlive the process that used it.
        env.insert(QStringLiteral("LUMORA_KEEP_HOME"), QStringLiteral("1"));
        env.insert(QStringLiteral("LUMORA_PHOTOS_LIBRARY"), m_library);
        env.insert(QStringLiteral("LUMORA_KILL_POINT"), QString::number(point));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(env);
        // Marker and error text arrive in one stream, so a failure message can show everything the
        // child printed.
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=IndexingKillChild.*")});
        if (!child.waitForStarted(10000))
            return false;
        QByteArray output;
        if (point == 0) {
            const bool finished = child.waitForFinished(120000);
            output = child.readAll();
            if (!finished || child.exitCode() != 0)
                ADD_FAILURE() << output.constData();
            return finished && child.exitCode() == 0;
        }
        // Output is collected across reads because the marker may arrive in pieces or behind other
        // lines. If the child exits early or stays silent for 60 seconds, waitForReadyRead gives
        // false and the run counts as failed.
        while (!output.contains(kReached)) {
            if (!child.waitForReadyRead(60000)) {
                ADD_FAILURE() << "the child never reached point " << point << ": " << output.constData();
                child.kill();
                child.waitForFinished();
                return false;
            }
            output += child.readAll();
        }
        ::kill(pid_t(child.processId()), SIGKILL);
        // SIGKILL cannot be caught, so neither destructors nor a rollback run in the child.
        // QProcess reports death by a signal as CrashExit, and a child that managed to exit by
        // itself therefore yields NO.
        child.waitForFinished(10000);
        return child.exitStatus() == QProcess::CrashExit;
    }
    QString databaseIn(const QString& home) const
    {
        return QDir(home).filePath(QStringLiteral("Application Support/phmetadata.db"));
    }
    // Answers "ok" for a sound file, as SQLite's integrity check does, and otherwise the first
    // problem found, the open error, or an empty string when the query gave no row. The callers
    // compare with "ok", so each of the others fails the test.
    QString integrity(const QString& path)
    {
        SQLDatabase db(path);
        if (!db.open())
            return QStringLiteral("cannot open: %1").arg(db.lastErrorMessage());
        auto rs = db.executeQuery(QStringLiteral("PRAGMA integrity_check"));
        const QString answer = rs && rs->next() ? rs->stringForColumn(QStringLiteral("integrity_check")) : QString();
        // The result set goes first, since SQLite does not fully close a connection that still has
        // an open statement.
        rs.reset();
        db.close();
        return answer;
    }
    bool prepareHome(const QString& home, const QStringList& raw, const QStringList& nonRAW)
    {
        // The list files are written below LUMORA_HOME, so the variable points at the child's home
        // for the length of this call and gets its old value back on return.
        ScopedEnv env("LUMORA_HOME", home);
        return writeList(QStringLiteral("RAW Asset Identifiers.txt"), linesOf(raw)) &&
               writeList(QStringLiteral("Non RAW Asset Identifiers.txt"), linesOf(nonRAW));
    }
    // Must be set before runChild, which hands it to the child as the library to scan.
    QString m_library;
};

TEST_F(IndexingKillTest, KilledScansLeaveAWholeDatabaseAndTheNextScanFinishes)
{
    const QStringList fixtures{QStringLiteral("heic/example.heic"), QStringLiteral("jpeg/orientation/f1-exif.jpg"),
                               QStringLiteral("raw-metadata/Nikon.nef")};
    for (const QString& fixture : fixtures)
        if (fixturePath(fixture).isEmpty())
            GTEST_SKIP() << "fixture " << qPrintable(fixture) << " not present";
    m_library = makeLibrary(QStringLiteral("kill"), 2400, fixtures);
    ASSERT_FALSE(m_library.isEmpty());
    useLibrary(m_library);
    QStringList synthetic;
    {
        const auto all = PHAsset::fetchAssetsWithOptions(nullptr);
        // The width of 6000 pixels tells the assets without files from the three fixtures, and the
        // count asserted below confirms that it picks exactly those.
        for (qsizetype i = 0; i < all->count(); ++i)
            if (all->objectAtIndex(i)->pixelWidth() == 6000)
                synthetic.append(all->localIdentifierAtIndex(i));
    }
    ASSERT_EQ(synthetic.size(), 2400);
    // Assets without files have no resources to read, so the lists are what gives them rows: 1200
    // as RAW and 1200 as non-RAW.
    const QStringList raw = synthetic.mid(0, 1200), nonRAW = synthetic.mid(1200);

    QTemporaryDir referenceHome;
    ASSERT_TRUE(prepareHome(referenceHome.path(), raw, nonRAW));
    ASSERT_TRUE(runChild(referenceHome.path(), 0));
    const auto reference = readRows(databaseIn(referenceHome.path()));
    // 2400 rows come from the lists and 3 from the fixture files.
    ASSERT_EQ(reference.size(), 2403);

    // The rows field is what must be on disk after the kill. At point 3 the first batch of 500 is
    // committed and the second is cut off inside its transaction, so the count is 500 and not 750.
    struct Point {
        int point;
        const char* name;
        qsizetype rows;
    };
    for (const Point& p : {Point{1, "before the first write", 0}, Point{2, "between batches", 500},
                           Point{3, "inside a batch write", 500}}) {
        SCOPED_TRACE(p.name);
        QTemporaryDir home;
        ASSERT_TRUE(prepareHome(home.path(), raw, nonRAW));
        ASSERT_TRUE(runChild(home.path(), p.point));
        const QString database = databaseIn(home.path());
        EXPECT_EQ(integrity(database), QStringLiteral("ok"));
        const auto rows = readRows(database);
        EXPECT_EQ(rows.size(), p.rows) << "a batch is written whole or not at all";
        for (auto it = rows.cbegin(); it != rows.cend(); ++it)
            ASSERT_EQ(it.value(), reference.value(it.key())) << "row " << qPrintable(it.key()) << " is half filled";
        // The same home is used again, so this scan starts from the 0 or 500 rows that the killed
        // one left and has to reach all 2403.
        ASSERT_TRUE(runChild(home.path(), 0));
        EXPECT_EQ(integrity(database), QStringLiteral("ok"));
        EXPECT_EQ(readRows(database), reference);
    }
}

} // namespace
} // namespace lumora::test
