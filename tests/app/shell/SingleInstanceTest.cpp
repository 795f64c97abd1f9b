#include "app/shell/SingleInstance.h"

#include "tests/support/ScopedEnv.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using lumora::test::ScopedEnv;

namespace {

/// Sends raw bytes to the socket, as a misbehaving program would.
void sendRaw(const QString& path, const QByteArray& bytes)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The instance may hang up part-way through an oversized message.
    (void)::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
    ::close(fd);
}

/// Runs `work` on another thread while this one runs the listening instance's events.
template <typename Work> auto whileServing(Work work)
{
    auto result = std::async(std::launch::async, std::move(work));
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000));
    return result.get();
}

SingleInstance::HandOff handOffWhileServing(const QStringList& paths, const QString& socket)
{
    return whileServing([&] { return SingleInstance::handOff(paths, socket); });
}

class SingleInstanceTest : public ::testing::Test {
protected:
    QTemporaryDir runtime;
    ScopedEnv runtimeDir { "XDG_RUNTIME_DIR", runtime.path() };
    void SetUp() override { ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0700), 0); }
};

TEST_F(SingleInstanceTest, SocketIsPrivateAndNamedAfterTheSettingsRoot)
{
    const QString first = SingleInstance::socketPath(QStringLiteral("/home/a/one"));
    EXPECT_TRUE(first.startsWith(runtime.path() + QLatin1Char('/')));
    EXPECT_NE(first, SingleInstance::socketPath(QStringLiteral("/home/a/two")));
    EXPECT_EQ(first, SingleInstance::socketPath(QStringLiteral("/home/a/one")));
    {
        ScopedEnv home("LUMORA_HOME", QStringLiteral("/somewhere/../settings"));
        EXPECT_EQ(SingleInstance::settingsRoot(), QStringLiteral("/settings"));
    }

    SingleInstance instance([](const QStringList&) {});
    ASSERT_TRUE(instance.listen(first));
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(first).constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 077, 0u) << "others must not reach the socket";

    // A runtime folder others can enter is not used: the fallback is a private one.
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0755), 0);
    EXPECT_FALSE(SingleInstance::socketPath(QStringLiteral("/home/a/one")).startsWith(runtime.path()));
}

TEST_F(SingleInstanceTest, SecondStartHandsItsPathsOverAndAStaleSocketIsReplaced)
{
    const QString socket = SingleInstance::socketPath(QStringLiteral("/settings/root"));
    EXPECT_EQ(SingleInstance::handOff({ QStringLiteral("/x") }, socket), SingleInstance::HandOff::NoInstance);

    // A crashed instance's leftover file does not block the next one.
    {
        SingleInstance crashed([](const QStringList&) {});
        ASSERT_TRUE(crashed.listen(socket));
    }
    QFile leftover(socket);
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.close();

    QList<QStringList> received;
    SingleInstance instance([&received](const QStringList& paths) { received.append(paths); });
    ASSERT_TRUE(instance.listen(socket));
    EXPECT_TRUE(SingleInstance::isInstanceRunning(socket));
    SingleInstance rival([](const QStringList&) {});
    EXPECT_FALSE(rival.listen(socket)) << "a live instance keeps its socket";

    const QStringList paths { QStringLiteral("/photos/with space/a.jpg"), QStringLiteral("/photos/new\nline.CR2"),
                              QStringLiteral("/photos/-leading.jpg"), QStringLiteral("/photos/$(touch x).jpg"),
                              QStringLiteral("/photos/Ünïcødé.jpg") };
    EXPECT_EQ(handOffWhileServing(paths, socket), SingleInstance::HandOff::Delivered);
    EXPECT_EQ(handOffWhileServing({}, socket), SingleInstance::HandOff::Delivered);
    // Handed to the handler from the event loop, a moment after the acknowledgement.
    QTest::qWaitFor([&] { return received.size() >= 2; }, 2000);
    ASSERT_EQ(received.size(), 2);
    EXPECT_EQ(received[0], paths);
    EXPECT_TRUE(received[1].isEmpty());
}

TEST_F(SingleInstanceTest, GarbageOnTheSocketIsDropped)
{
    const QByteArray magic = SingleInstance::encode({});
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    const Case cases[] = {
        { "nothing", QByteArray() },
        { "no header", QByteArrayLiteral("/etc/passwd\0") },
        { "other header", QByteArrayLiteral("LUMORA-OPEN 2\n/a\0") },
        { "unfinished list", magic.chopped(1) + QByteArray("/a\0", 3) },
        { "relative path", magic.chopped(1) + QByteArray("a.jpg\0\0", 7) },
        { "trailing bytes", magic + "/b" },
        { "broken UTF-8", magic.chopped(1) + QByteArray("/\xff\xfe\0\0", 5) },
        { "too long", magic.chopped(1) + QByteArray(SingleInstance::kMaximumMessageSize, '/') + QByteArray("\0\0", 2) },
    };
    for (const Case& c : cases)
        EXPECT_FALSE(SingleInstance::decode(c.bytes).has_value()) << c.what;

    const QString socket = SingleInstance::socketPath(QStringLiteral("/settings/garbage"));
    QList<QStringList> received;
    SingleInstance instance([&received](const QStringList& paths) { received.append(paths); });
    ASSERT_TRUE(instance.listen(socket));
    whileServing([&] {
        for (const Case& c : cases)
            sendRaw(socket, c.bytes);
    });
    QTest::qWait(200);
    EXPECT_TRUE(received.isEmpty()) << received.value(0).value(0).left(60).toStdString();
    // The instance still serves a proper start afterwards.
    EXPECT_EQ(handOffWhileServing({ QStringLiteral("/ok.jpg") }, socket), SingleInstance::HandOff::Delivered);
    QTest::qWaitFor([&] { return !received.isEmpty(); }, 2000);
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0], QStringList { QStringLiteral("/ok.jpg") });
}

} // namespace
