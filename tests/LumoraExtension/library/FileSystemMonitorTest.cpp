/*
 * Checks an ordered, persistent list of folder and file URLs that is watched for changes. The
 * fixture gives a test four real folders and a list name of its own. load() builds a fresh monitor
 * that reads that list from disk, so dropping one monitor and loading another stands for a
 * relaunch. Edits are checked in memory through urlArray() and in the file through listOnDisk().
 * Notifications are collected while waitForNotification() drains the main queue, so it has to run
 * before they are counted.
 */
#include "LumoraExtension/library/FileSystemMonitor.h"

#include "LumoraExtension/foundation/FilesAndPlaces.h"
#include "LumoraExtension/foundation/Utilities.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSURLBookmarks.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <thread>

#include <gtest/gtest.h>

namespace {

class FileSystemMonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The name becomes the file name of the list, so a random one keeps a test from loading
        // what another test or an earlier run has saved.
        listName = QStringLiteral("List-") + QUuid::createUuid().toString(QUuid::Id128);
        for (const char* name : {"A", "B", "C", "D"}) {
            QDir().mkpath(folder(name));
            urls.append(QUrl::fromLocalFile(folder(name)));
        }
        // With no sender given, the observer hears every monitor in the process. One entry is
        // added per notification, holding the paths it names, so the length of the outer list
        // counts notifications and not paths.
        m_token = NSNotificationCenter::defaultCenter().addObserverForName(
            kDirectoryChangedNotification, nullptr, nullptr,
            [this](const NSNotification& n) { notifications.append(n.userInfo.value(kDirectoryChangedPathsKey).toStringList()); });
    }

    QString folder(const char* name) const { return m_dir.path() + QLatin1Char('/') + QLatin1String(name); }

    std::shared_ptr<FileSystemMonitor> load()
    {
        auto monitor = std::make_shared<FileSystemMonitor>();
        monitor->initWithName(listName);
        return monitor;
    }

    // A file that cannot be opened gives an empty list, just as an empty archive does. The tests
    // therefore compare with sizes above zero, which also prove that the file was there and
    // readable.
    QVariantList listOnDisk(const std::shared_ptr<FileSystemMonitor>& monitor) const
    {
        QFile file(monitor->urlToFile().toLocalFile());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        NSError error;
        return Utilities::unarchivedObjectOfClasses({QStringLiteral("NSArray"), QStringLiteral("NSDictionary"),
                                                     QStringLiteral("NSString"), QStringLiteral("NSData")},
                                                    true, file.readAll(), &error)
            .toList();
    }

    // Both loops share one timer that is not restarted. With the default of 4000, a notification
    // after 300 ms is followed by draining until 2500 ms from the start, while one after 3000 ms
    // ends the wait at once. If none comes, the method returns without failing, and the caller's
    // count reports it.
    void waitForNotification(int milliseconds = 4000)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < milliseconds && notifications.isEmpty()) {
            dispatch_main_queue_drain();
            QThread::msleep(10);
        }
        // And a little longer, to see that no second one follows.
        while (timer.elapsed() < milliseconds && timer.elapsed() < 2500) {
            dispatch_main_queue_drain();
            QThread::msleep(10);
        }
    }

    QTemporaryDir m_dir;
    QString listName;
    QList<QUrl> urls;
    QList<QStringList> notifications;
    // Members are destroyed in reverse order, so the token goes before the lists its observer
    // appends to. Keep it last.
    NSObserverToken m_token;
};

TEST_F(FileSystemMonitorTest, listEditsPersistInOrderAndBalanceTheirAccess)
{
    {
        auto monitor = load();
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(monitor->insertURL(urls[i], i).isNull());
        EXPECT_EQ(monitor->urlArray(), urls);
        EXPECT_EQ(securityScopedAccessCount(urls[0]), 1);

        // Inserting a listed URL answers nil and does not write the file.
        QFile::remove(monitor->urlToFile().toLocalFile());
        EXPECT_TRUE(monitor->insertURL(urls[2], 0).isNull());
        EXPECT_FALSE(QFileInfo::exists(monitor->urlToFile().toLocalFile()));
        // Writes the file again that was removed above; the move cases below load their list from
        // it.
        monitor->saveData();

        // A file cannot get a bookmark when it does not exist: the error comes back.
        EXPECT_FALSE(monitor->insertURL(QUrl::fromLocalFile(folder("missing.jpg")), 0).isNull());
        EXPECT_EQ(monitor->urlArray().size(), 4);
    }
    // The list's own monitor is gone: its accesses ended with it.
    EXPECT_EQ(securityScopedAccessCount(urls[0]), 0);

    struct MoveCase {
        int from, to;
        QList<int> order;
    };
    // The target is a position in the list as it was before the move. For 0 to 3, taking out 0
    // leaves 1, 2, 3 and the target becomes 2, which gives 1, 2, 0, 3. A target of 4 is the end,
    // and moving 1 to 1 or to 2 changes nothing.
    const QList<MoveCase> cases{{0, 3, {1, 2, 0, 3}}, {3, 0, {3, 0, 1, 2}}, {1, 4, {0, 2, 3, 1}},
                                {1, 1, {0, 1, 2, 3}}, {1, 2, {0, 1, 2, 3}}};
    for (const MoveCase& c : cases) {
        auto monitor = load();
        const QList<QUrl> before = monitor->urlArray();
        ASSERT_EQ(before, urls);
        monitor->moveURL(urls[c.from], c.from, c.to);
        QList<QUrl> want;
        for (int i : c.order)
            want.append(urls[i]);
        EXPECT_EQ(monitor->urlArray(), want) << c.from << "->" << c.to;
        auto reloaded = load();
        EXPECT_EQ(reloaded->urlArray(), want);
        // Put the list back for the next case.
        for (int i = 0; i < 4; ++i)
            reloaded->removeURL(want[i], 0);
        for (int i = 0; i < 4; ++i)
            reloaded->insertURL(urls[i], i);
    }

    // A move or remove whose URL is not at the position is ignored.
    auto monitor = load();
    // Position 2 holds urls[2] and position 1 holds urls[1], so neither call names the URL that
    // stands there.
    monitor->moveURL(urls[0], 2, 0);
    monitor->removeURL(urls[0], 1);
    EXPECT_EQ(monitor->urlArray(), urls);
    monitor->removeURL(urls[1], 1);
    EXPECT_EQ(securityScopedAccessCount(urls[1]), 0);
    EXPECT_EQ(listOnDisk(monitor).size(), 3);
}

TEST_F(FileSystemMonitorTest, droppedBookmarksAndDamagedListsLoadAsWhatCanBeRead)
{
    {
        auto monitor = load();
        monitor->insertURL(urls[0], 0);
        monitor->insertURL(urls[1], 1);
    }
    // The folder goes while this test has no monitor loaded, so the loss is first met when the
    // saved list is read.
    ASSERT_TRUE(QDir(folder("A")).removeRecursively());
    auto monitor = load();
    EXPECT_EQ(monitor->urlArray(), QList<QUrl>{urls[1]});
    EXPECT_EQ(listOnDisk(monitor).size(), 1); // saved at once without the lost folder

    // A file that is no keyed archive is kept aside, never overwritten by the next change.
    const QString path = monitor->urlToFile().toLocalFile();
    // Dropped before its file is overwritten, so that the next load() is what meets the damaged
    // bytes.
    monitor.reset();
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not an archive");
    }
    monitor = load();
    EXPECT_TRUE(monitor->urlArray().isEmpty());
    monitor->insertURL(urls[2], 0);
    const QStringList aside = QDir(QFileInfo(path).absolutePath())
                                  .entryList({QFileInfo(path).fileName() + QStringLiteral(".corrupt-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    QFile kept(QFileInfo(path).absolutePath() + QLatin1Char('/') + aside.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("not an archive"));
    EXPECT_EQ(listOnDisk(monitor).size(), 1);
}

TEST_F(FileSystemMonitorTest, aBurstInTwoWatchedFoldersIsOneNotificationNamingEachOnce)
{
    auto monitor = load();
    monitor->insertURL(urls[0], 0);
    monitor->insertURL(urls[1], 1);
    // Ten new files in one folder must come out as one notification with A in it once. B is
    // watched too but unchanged, so it must not be named.
    for (int i = 0; i < 10; ++i) {
        QFile file(folder("A") + QStringLiteral("/%1.jpg").arg(i));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    waitForNotification();
    ASSERT_EQ(notifications.size(), 1);
    EXPECT_EQ(notifications.first(), QStringList{folder("A")});

    notifications.clear();
    QFile(folder("A") + QStringLiteral("/x.jpg")).open(QIODevice::WriteOnly);
    QFile(folder("B") + QStringLiteral("/y.jpg")).open(QIODevice::WriteOnly);
    waitForNotification();
    ASSERT_EQ(notifications.size(), 1);
    QStringList got = notifications.first();
    got.sort();
    EXPECT_EQ(got, (QStringList{folder("A"), folder("B")}));
}

TEST_F(FileSystemMonitorTest, filesAddedFromManyThreadsAreAllKeptAndWatchedAfterRelaunch)
{
    QStringList files;
    for (int i = 0; i < 16; ++i) {
        files.append(folder("C") + QStringLiteral("/%1.jpg").arg(i));
        QFile(files.last()).open(QIODevice::WriteOnly);
    }
    {
        auto monitor = load();
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // Thread t takes every fourth file from t on: thread 1 inserts 1, 5, 9 and 13, and no
            // file is inserted twice. They all insert at position 0, which leaves the order to the
            // scheduling, so the checks below compare counts. t is copied because the loop changes
            // it while the threads run.
            threads.emplace_back([&, t] {
                for (int i = t; i < files.size(); i += 4)
                    monitor->insertURL(QUrl::fromLocalFile(files[i]), 0);
            });
        }
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(monitor->urlArray().size(), 16);
        EXPECT_TRUE(monitor->monitoredPaths().isEmpty()); // files get no stream when inserted
        EXPECT_EQ(listOnDisk(monitor).size(), 16);
    }
    auto relaunched = load();
    EXPECT_EQ(relaunched->urlArray().size(), 16);
    EXPECT_EQ(relaunched->monitoredPaths().size(), 16); // every resolved location on loading
}

TEST(FileSystemMonitorRegistry, answersOneMonitorPerNameAndAPlainOneHoldsNothing)
{
    auto a = FileSystemMonitor::sharedMonitorForName(QStringLiteral("Favorites"));
    EXPECT_EQ(a, FileSystemMonitor::sharedMonitorForName(QStringLiteral("Favorites")));
    EXPECT_NE(a, FileSystemMonitor::sharedMonitorForName(QStringLiteral("Locations")));
    EXPECT_TRUE(a->urlToFile().toLocalFile().endsWith(QStringLiteral("/Application Support/Favorites.lmbookmarklist")));
    FileSystemMonitor plain;
    EXPECT_FALSE(plain.saveData());
    // The registry outlives this test, so its monitors are dropped here.
    FileSystemMonitor::resetSharedMonitors();
}

} // namespace
