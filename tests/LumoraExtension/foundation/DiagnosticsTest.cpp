/*
 * Covers three diagnostic helpers: a scrambler for kernel text, a log file that is off until
 * switched on, and a metrics sender that fetches one link per event type. The log tests share one
 * path and one on/off state, so each removes what it put there before it ends. Metrics are handled
 * on a queue, so the test waits for that queue before looking at what the fake transport recorded.
 */
#include "LumoraExtension/foundation/DiagnosticLog.h"
#include "LumoraExtension/foundation/KernelTextUnscrambler.h"
#include "LumoraExtension/foundation/OVMetrics.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <sys/stat.h>

TEST(KernelTextUnscrambler, KeyStreamAndRoundTrip)
{
    const QString key = keyForLength(QStringLiteral("abc"), 7);
    // The key is repeated 7 / 3 + 1 = 3 times, giving nine characters; it is not cut to the
    // requested seven.
    EXPECT_EQ(key, QStringLiteral("abcabcabc"));
    EXPECT_EQ(keyForLength(QStringLiteral("abc"), 6).size(), 9); // (6 / 3) + 1 repeats

    const QString text = QStringLiteral("kernel vec4 f(sampler s) { return sample(s, samplerCoord(s)); }");
    const QByteArray scrambled = scrambleString(text, QStringLiteral("k3y"));
    EXPECT_NE(QString::fromLatin1(scrambled), text);
    EXPECT_EQ(processString(reinterpret_cast<const unsigned char*>(scrambled.constData()), int(scrambled.size()),
                            QStringLiteral("k3y")),
              text);
    EXPECT_EQ(processString(nullptr, 0, QStringLiteral("k3y")), QString());
}

TEST(KernelTextUnscramblerDeathTest, DamagedDataStops)
{
    const unsigned char damaged[] = {0x01, 0x02};
    // The statement runs in a child process, which must end abnormally with this text in its error
    // output.
    EXPECT_DEATH(processString(damaged, 2, QStringLiteral("z")), "Utilities_Common");
}

TEST(DiagnosticLog, OffByDefaultThenPrivateFileWithLaunchLine)
{
    const QString path = logFileFullPath();
    ASSERT_FALSE(path.isEmpty());
    appendLogString(QStringLiteral("before"));
    // Appending while logging is off must not create the file. The check also needs the path to be
    // free when the test starts.
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(isLogOn());

    setLoggingOn(true);
    setLoggingOn(true); // opening twice keeps one file and one launch line
    ASSERT_TRUE(isLogOn());
    appendLogStringWithFormat("value %d", 42);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The log is still open here, so each line must reach the file as it is appended, not when
    // logging stops.
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[0].contains("Launch of Lumora version"));
    EXPECT_TRUE(lines[1].endsWith(": value 42"));
    EXPECT_EQ(file.readAll().count("Launch of"), 0);

    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    // Only the owner may read and write the file; 0777 masks off the file type bits.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &status), 0);
    // For the folder only the group and other bits must be clear; the owner's bits are left open.
    EXPECT_EQ(status.st_mode & 0077, 0u);

    clearLog();
    EXPECT_FALSE(isLogOn());
    EXPECT_FALSE(QFile::exists(path));
}

TEST(DiagnosticLog, RefusesToFollowALinkPlantedAtTheLogPath)
{
    const QString path = logFileFullPath();
    const QString target = path + QStringLiteral(".target");
    QFile::remove(path);
    // The link's target does not exist, so an ordinary open for writing would create it through
    // the link. The later check on the target would reveal that.
    ASSERT_TRUE(QFile::link(target, path));
    setLoggingOn(true);
    EXPECT_FALSE(isLogOn());
    EXPECT_FALSE(QFile::exists(target));
    QFile::remove(path);
}

namespace {
// Records requests instead of sending them. The lock is there because fetch can run on the metrics
// queue's thread while the test owns the object.
class FakeTransport : public OVMetricsTransport {
public:
    void fetch(const QUrl& url, int timeoutSeconds) override
    {
        QMutexLocker lock(&mutex);
        urls << url.toString();
        timeout = timeoutSeconds;
    }
    QMutex mutex;
    QStringList urls;
    int timeout = 0;
};
} // namespace

TEST(OVMetrics, SendsNothingWithoutAnAddressAndOneLinkPerType)
{
    OVMetrics metrics;
    auto transport = std::make_shared<FakeTransport>();
    metrics.setTransport(transport);
    metrics.logMetricsType(18);
    // The empty block makes the test wait for work queued earlier, so finding no URLs is a real
    // result and not an early look.
    dispatch_sync(metrics.queue(), [] {});
    EXPECT_TRUE(transport->urls.isEmpty());

    metrics.setBaseAddress(QStringLiteral("https://pings.invalid/count/"));
    EXPECT_TRUE(metrics.linkTable().at(0).isEmpty());
    // 18, 23 and 19 are sent in call order, while -1, 24 and 0 send nothing and must do no harm;
    // entry 0 exists in the table but its link is empty.
    for (int type : {18, 23, 19, -1, 24, 0})
        metrics.logMetricsType(type);
    dispatch_sync(metrics.queue(), [] {});
    EXPECT_EQ(transport->urls, (QStringList{QStringLiteral("https://pings.invalid/count/18"),
                                            QStringLiteral("https://pings.invalid/count/23"),
                                            QStringLiteral("https://pings.invalid/count/19")}));
    EXPECT_EQ(transport->timeout, 10);
}
