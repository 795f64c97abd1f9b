/*
 * Tests that a file event stream reports the folders in which something changed, using real
 * folders and inotify, and that it polls folders it cannot watch. The fixture starts a stream on a
 * temporary root and gathers each callback's paths in `deliveries` while waitForDelivery and
 * settle drain the main queue. The watch backend, mount table reader and poll interval are static
 * settings, so tests set them before starting the stream and TearDown puts them back. The last
 * test runs this same program again for each limit case, to check a log line written once per
 * process.
 */
#include "platform/services/FSEventStream.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSLog.h"
#include "tests/support/ChildTest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <mutex>

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

// gtest finds PrintTo through the namespace of its argument, so it has to sit in Qt's, which the
// macros open when Qt was built inside one.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}
QT_END_NAMESPACE

namespace {

// Append mode creates a missing file and grows an existing one. A failed ASSERT leaves only this
// helper; the test itself carries on, marked as failed.
void writeFile(const QString& path, const QByteArray& bytes = "x")
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
    file.write(bytes);
}

/// Real inotify that refuses watches beyond a budget, as a full fs.inotify.max_user_watches does.
class LimitedBackend : public FSWatchBackend {
public:
    explicit LimitedBackend(int budget, bool available = true) : m_budget(budget), m_available(available) {}
    int initialize() override
    {
        // ENOSYS is the error a kernel without inotify gives.
        if (!m_available) {
            errno = ENOSYS;
            return -1;
        }
        return inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    }
    int addWatch(int fd, const QByteArray& path, std::uint32_t mask) override
    {
        // With a budget of 1 the first call passes and the second fails with ENOSPC, the error
        // inotify_add_watch gives at the user's watch limit. Removing a watch gives nothing back
        // to the budget.
        if (m_budget-- <= 0) {
            errno = ENOSPC;
            return -1;
        }
        return inotify_add_watch(fd, path.constData(), mask);
    }
    int removeWatch(int fd, int wd) override { return inotify_rm_watch(fd, wd); }

private:
    // Atomic, so that calls from more than one thread are counted correctly.
    std::atomic<int> m_budget;
    bool m_available;
};

class FSEventStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body but still run TearDown, which is why
        // that checks `stream` for null.
        ASSERT_TRUE(m_dir.isValid());
        root = m_dir.path() + QStringLiteral("/root");
        QDir().mkpath(root);
    }

    // The stream goes first, because its callback holds `this` and the settings below should not
    // change under a running stream.
    void TearDown() override
    {
        if (stream)
            stream->invalidate();
        stream.reset();
        FSEventStream::setWatchBackend(nullptr);
        FSEventStream::setMountTableReader(nullptr);
        FSEventStream::setPollInterval(2.0);
    }

    // Static settings must be in place before this call. A test that needs several changes joined
    // in one delivery passes a longer latency.
    void startStream(const QStringList& paths, double latency = 0.2)
    {
        stream = FSEventStream::create(paths, latency, kFSEventStreamCreateFlagUseCFTypes,
                                       [this](const FSEventStreamRef&, const QStringList& eventPaths, const QList<unsigned>&) {
                                           deliveries.append(eventPaths);
                                       });
        ASSERT_TRUE(stream);
        // A stream has to be scheduled before it is started.
        stream->scheduleWithRunLoop();
        ASSERT_TRUE(stream->start());
    }

    /// Runs the main queue until a delivery came or the time is up.
    bool waitForDelivery(int deliveriesBefore, int milliseconds = 4000)
    {
        // Returns at the first new delivery, so paths that arrive in a later one may still be
        // missing; tests that need them call settle afterwards. Pass 0 after clearing
        // `deliveries`.
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < milliseconds) {
            dispatch_main_queue_drain();
            if (deliveries.size() > deliveriesBefore)
                return true;
            QThread::msleep(10);
        }
        return false;
    }

    /// Lets a little time pass with the main queue running, collecting what comes.
    void settle(int milliseconds = 500)
    {
        // Runs for the full time even when something arrives, which is what lets a test show that
        // nothing more came.
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < milliseconds) {
            dispatch_main_queue_drain();
            QThread::msleep(10);
        }
    }

    // May hold the same folder several times, so it suits contains() rather than an exact
    // comparison.
    QStringList allDelivered() const
    {
        QStringList all;
        for (const auto& d : deliveries)
            all += d;
        return all;
    }

    QTemporaryDir m_dir;
    QString root;
    FSEventStreamRef stream;
    QList<QStringList> deliveries;
};

TEST_F(FSEventStreamTest, aBurstInOneFolderIsReportedOnceWithThatFolder)
{
    startStream({root}, 0.5);
    for (int i = 0; i < 10; ++i)
        writeFile(root + QStringLiteral("/f%1.jpg").arg(i));
    ASSERT_TRUE(waitForDelivery(0));
    // Longer than the 0.5 s latency, so a second delivery for the same burst would show up in the
    // count.
    settle(800);
    ASSERT_EQ(deliveries.size(), 1);
    EXPECT_EQ(deliveries.first(), QStringList{root});
}

TEST_F(FSEventStreamTest, newDeepFoldersAreWatchedAndMovesReportBothEnds)
{
    const QString outside = m_dir.path() + QStringLiteral("/outside");
    QDir().mkpath(outside + QStringLiteral("/in/deeper"));
    QDir().mkpath(root + QStringLiteral("/keep"));
    startStream({root});
    const int before = stream->watchedFolderCount();
    // The root and "keep"; "outside" lies beside the root and is not counted.
    EXPECT_EQ(before, 2);

    QDir().mkpath(root + QStringLiteral("/a/b/c"));
    ASSERT_TRUE(waitForDelivery(0));
    settle(300);
    // Drops the reports about the new folders, so the next delivery must come from the file
    // written below.
    deliveries.clear();
    // The folders made below the new one may appear after its watch: each is found.
    writeFile(root + QStringLiteral("/a/b/c/new.jpg"));
    ASSERT_TRUE(waitForDelivery(0));
    EXPECT_TRUE(deliveries.last().contains(root + QStringLiteral("/a/b/c")));
    // Three more for a, a/b and a/b/c. An inotify watch does not cover subfolders, so each needs
    // its own.
    EXPECT_EQ(stream->watchedFolderCount(), before + 3);

    // Inside the tree: both folders.
    deliveries.clear();
    ASSERT_TRUE(QFile::rename(root + QStringLiteral("/a/b/c/new.jpg"), root + QStringLiteral("/keep/new.jpg")));
    ASSERT_TRUE(waitForDelivery(0));
    // The two ends of the move may come in separate deliveries, so all of them are collected
    // before the check.
    settle(300);
    const QStringList all = allDelivered();
    EXPECT_TRUE(all.contains(root + QStringLiteral("/a/b/c")));
    EXPECT_TRUE(all.contains(root + QStringLiteral("/keep")));

    // Out of the tree: the source is reported, the watches of the moved folders are freed and
    // later changes inside them are not reported.
    deliveries.clear();
    ASSERT_TRUE(QDir().rename(root + QStringLiteral("/a"), outside + QStringLiteral("/a")));
    ASSERT_TRUE(waitForDelivery(0));
    settle(300);
    // The move changes one entry of the root and nothing inside "a", so the root alone is
    // expected.
    EXPECT_EQ(deliveries.last(), QStringList{root});
    EXPECT_EQ(stream->watchedFolderCount(), before);
    deliveries.clear();
    // An inotify watch stays with the folder itself when it is moved, so a watch not removed would
    // still report this write.
    writeFile(outside + QStringLiteral("/a/b/c/later.jpg"));
    settle(600);
    EXPECT_TRUE(deliveries.isEmpty());

    // Into the tree: the destination is reported and the subtree watched.
    ASSERT_TRUE(QDir().rename(outside + QStringLiteral("/in"), root + QStringLiteral("/keep/in")));
    ASSERT_TRUE(waitForDelivery(0));
    EXPECT_TRUE(deliveries.last().contains(root + QStringLiteral("/keep")));
    settle(300);
    deliveries.clear();
    // Written two levels below "keep", so it is reported only if the whole subtree that was moved
    // in is watched.
    writeFile(root + QStringLiteral("/keep/in/deeper/x.jpg"));
    ASSERT_TRUE(waitForDelivery(0));
    EXPECT_EQ(deliveries.last(), QStringList{root + QStringLiteral("/keep/in/deeper")});

    // A deleted folder's watch goes away with it.
    ASSERT_TRUE(QDir(root + QStringLiteral("/keep/in")).removeRecursively());
    settle(600);
    // "in" and "deeper" had raised the count from 2 to 4; both must be gone.
    EXPECT_EQ(stream->watchedFolderCount(), before);

    // After stop nothing more arrives and every watch is released.
    stream->stop();
    EXPECT_EQ(stream->watchedFolderCount(), 0);
    deliveries.clear();
    writeFile(root + QStringLiteral("/after-stop.jpg"));
    settle(500);
    EXPECT_TRUE(deliveries.isEmpty());
}

TEST_F(FSEventStreamTest, twoRootsInOneBurstComeInOneDelivery)
{
    const QString other = m_dir.path() + QStringLiteral("/other");
    QDir().mkpath(other);
    startStream({root, other}, 0.5);
    writeFile(root + QStringLiteral("/1.jpg"));
    writeFile(other + QStringLiteral("/2.jpg"));
    ASSERT_TRUE(waitForDelivery(0));
    settle(700);
    ASSERT_EQ(deliveries.size(), 1);
    QStringList got = deliveries.first();
    // Both lists are sorted because the order of paths within a delivery is not part of the check.
    got.sort();
    QStringList want{other, root};
    want.sort();
    EXPECT_EQ(got, want);
}

TEST_F(FSEventStreamTest, oddNamesAndSymlinkLoopsAreWatchedWithoutFollowingLinks)
{
    // A name that looks like an option, one with a line break, and one that will hold a link back
    // to its parent.
    const QStringList names{QStringLiteral("-rf"), QStringLiteral("line\nbreak"), QStringLiteral("loop")};
    for (const QString& name : names)
        QDir().mkpath(root + QLatin1Char('/') + name);
    // A folder whose name is not valid UTF-8.
    const QByteArray badName = QFile::encodeName(root) + QByteArray("/bad\xff\xfename");
    // Made with the raw system call, since QDir takes a QString and these bytes do not survive the
    // conversion.
    ASSERT_EQ(::mkdir(badName.constData(), 0755), 0);
    // "loop/up" leads back to the root, so a scan that followed links would go round through
    // loop/up/loop/up.
    ASSERT_EQ(::symlink("..", QFile::encodeName(root + QStringLiteral("/loop/up")).constData()), 0);
    startStream({root});
    EXPECT_EQ(stream->watchedFolderCount(), 5); // root and four real folders, the link not followed

    writeFile(root + QStringLiteral("/-rf/x.jpg"));
    ::rmdir(badName.constData()); // QTemporaryDir cannot remove a name it cannot decode
    writeFile(root + QStringLiteral("/line\nbreak/x.jpg"));
    ASSERT_TRUE(waitForDelivery(0));
    settle(400);
    const QStringList all = allDelivered();
    EXPECT_TRUE(all.contains(root + QStringLiteral("/-rf")));
    EXPECT_TRUE(all.contains(root + QStringLiteral("/line\nbreak")));
}

TEST_F(FSEventStreamTest, aMountInsideTheTreeReportsItsFolder)
{
    // The folder exists before the stream starts, so its creation cannot be what gets reported.
    QDir().mkpath(root + QStringLiteral("/media/card"));
    QByteArray table = "proc /proc proc rw 0 0\n";
    // Guards the table, as the reader may run on another thread while the test adds a line.
    std::mutex tableMutex;
    FSEventStream::setPollInterval(0.05);
    FSEventStream::setMountTableReader([&] {
        std::lock_guard lock(tableMutex);
        return table;
    });
    startStream({root});
    // Time for several polls at 0.05 s, so the table is first seen without the card and the added
    // line counts as a change.
    settle(200);
    {
        std::lock_guard lock(tableMutex);
        // The kernel's escapes: a space is \040.
        table += "/dev/sdb1 " + QFile::encodeName(root).replace(" ", "\\040") + "/media/card vfat rw 0 0\n";
    }
    // Nothing is written to disk, so only the changed table can cause this delivery.
    ASSERT_TRUE(waitForDelivery(0));
    EXPECT_TRUE(allDelivered().contains(root + QStringLiteral("/media/card")));
}

struct LimitCase {
    // Becomes the last part of the test's name, which the child process test below uses in its
    // filter.
    const char* name;
    int budget;
    bool available;
    // Text that the fall-back log line must contain.
    const char* logWord;
};

class FSEventStreamLimitTest : public FSEventStreamTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(FSEventStreamLimitTest, foldersBeyondTheWatchLimitArePolledAndStillReported)
{
    // The log line is written once per process, so each case runs in its own child process
    // where it matters; here the log is captured only when this is the first fall-back.
    QStringList log;
    std::mutex logMutex;
    auto previous = setNSLogHandler([&](const QString& line) {
        std::lock_guard lock(logMutex);
        log.append(line);
    });
    QDir().mkpath(root + QStringLiteral("/a/b"));
    FSEventStream::setPollInterval(0.1);
    // Set before the stream starts, so the first scan already meets the limit.
    FSEventStream::setWatchBackend(std::make_shared<LimitedBackend>(GetParam().budget, GetParam().available));
    startStream({root});
    // Root, a and a/b make three. With a budget of 1 at most one is watched and at least two are
    // polled; without inotify all three are polled.
    EXPECT_EQ(stream->watchedFolderCount() + stream->polledFolderCount(), 3);
    EXPECT_GT(stream->polledFolderCount(), 0);

    writeFile(root + QStringLiteral("/a/b/polled.jpg"));
    ASSERT_TRUE(waitForDelivery(0));
    EXPECT_TRUE(deliveries.last().contains(root + QStringLiteral("/a/b")));

    // A folder made inside a polled one is found and polled in turn.
    settle(300);
    deliveries.clear();
    QDir().mkpath(root + QStringLiteral("/a/b/new"));
    ASSERT_TRUE(waitForDelivery(0));
    // Several polls at 0.1 s, so the new folder is already known when the file is written into it.
    settle(400);
    deliveries.clear();
    writeFile(root + QStringLiteral("/a/b/new/x.jpg"));
    ASSERT_TRUE(waitForDelivery(0));
    EXPECT_TRUE(deliveries.last().contains(root + QStringLiteral("/a/b/new")));
    // The handler refers to `log` and `logMutex`, which end with this test.
    setNSLogHandler(previous);

    // Only in the child is this case the sole test run; in a normal run an earlier one may already
    // have used up the single line.
    if (!qEnvironmentVariableIsSet("FSEVENT_LIMIT_CHILD"))
        return;
    std::lock_guard lock(logMutex);
    ASSERT_EQ(log.size(), 1) << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(log.first().contains(QString::fromLatin1(GetParam().logWord))) << log.first().toStdString();
    EXPECT_TRUE(log.first().contains(root)) << log.first().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Limits, FSEventStreamLimitTest,
                         ::testing::Values(LimitCase{"limitReached", 1, true, "fs.inotify.max_user_watches"},
                                           LimitCase{"inotifyMissing", 0, false, "unavailable"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

#include <QCoreApplication>
#include <QProcess>

namespace {

TEST(FSEventStreamFallBackLog, isOneLineNamingTheLimitItsValueAndTheFolder)
{
    // Each case in a fresh process, since the line is written once per process.
    if (qEnvironmentVariableIsSet("FSEVENT_LIMIT_CHILD"))
        GTEST_SKIP();
    // These must match the names of the LimitCase values, or the filter finds no test.
    for (const char* name : {"limitReached", "inotifyMissing"}) {
        QProcess child;
        auto env = lumora::test::childTestEnvironment();
        // Turns on the log checks in the child and makes this test skip itself there, so children
        // do not start further children.
        env.insert(QStringLiteral("FSEVENT_LIMIT_CHILD"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=Limits/FSEventStreamLimitTest.*/%1").arg(QLatin1String(name))});
        ASSERT_TRUE(child.waitForFinished(60000));
        const QByteArray out = child.readAllStandardOutput();
        EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
        // A filter that matches nothing also exits with 0, so the count is what proves the case
        // ran.
        EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
    }
}

} // namespace
