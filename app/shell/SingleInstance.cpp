#include "app/shell/SingleInstance.h"

#include "platform/foundation/NSLog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStringDecoder>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QByteArray kMagic = QByteArrayLiteral("LUMORA-OPEN 1\n");
const QByteArray kAcknowledgement = QByteArrayLiteral("OK\n");
constexpr int kReplyTimeoutMs = 5000;

/// A folder of ours that nobody else can enter or replace: owned by this user, not a link,
/// no access for group or others.
bool isPrivateFolder(const QByteArray& path)
{
    struct stat info {};
    return ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid()
        && (info.st_mode & 077) == 0;
}

QString privateRuntimeFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isPrivateFolder(runtime))
        return QString::fromLocal8Bit(runtime);
    const QByteArray fallback = QFile::encodeName(QDir::tempPath()) + "/lumora-" + QByteArray::number(::getuid());
    if (::mkdir(fallback.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    return isPrivateFolder(fallback) ? QString::fromLocal8Bit(fallback) : QString();
}

bool fillAddress(const QString& path, sockaddr_un& address)
{
    const QByteArray encoded = QFile::encodeName(path);
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (encoded.isEmpty() || size_t(encoded.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    return true;
}

/// A connected socket to `path`, or -1.
int connectTo(const QString& path)
{
    sockaddr_un address;
    if (!fillAddress(path, address))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool peerIsThisUser(qintptr descriptor)
{
    ucred credentials {};
    socklen_t length = sizeof credentials;
    return ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0
        && credentials.uid == ::getuid();
}

bool writeAll(int fd, const QByteArray& data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t written = ::send(fd, data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

} // namespace

SingleInstance::SingleInstance(PathsHandler handler) : m_handler(std::move(handler)) {}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close(); // removes the socket file
}

QString SingleInstance::settingsRoot()
{
    const QString home = qEnvironmentVariable("LUMORA_HOME");
    if (!home.isEmpty())
        return QDir::cleanPath(QDir(home).absolutePath());
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(config + QStringLiteral("/Lumora"));
}

QString SingleInstance::socketPath(const QString& root)
{
    const QString folder = privateRuntimeFolder();
    if (folder.isEmpty())
        return {};
    const QByteArray digest = QCryptographicHash::hash(root.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    const QString path = folder + QStringLiteral("/lumora-") + QString::fromLatin1(digest) + QStringLiteral(".socket");
    sockaddr_un address;
    return fillAddress(path, address) ? path : QString();
}

QByteArray SingleInstance::encode(const QStringList& absolutePaths)
{
    QByteArray message = kMagic;
    for (const QString& path : absolutePaths) {
        message += path.toUtf8();
        message += '\0';
    }
    message += '\0';
    return message;
}

SingleInstance::Reading SingleInstance::read(const QByteArray& message)
{
    Reading reading;
    if (!message.startsWith(kMagic.left(message.size())))
        return reading;
    if (message.size() < kMagic.size()) {
        reading.state = Reading::Incomplete;
        return reading;
    }
    qsizetype start = kMagic.size();
    while (true) {
        const qsizetype end = message.indexOf('\0', start);
        if (end < 0) {
            reading.state = Reading::Incomplete;
            return reading;
        }
        if (end == start) { // the empty entry ends the list
            if (end + 1 != message.size())
                return reading;
            reading.state = Reading::Complete;
            return reading;
        }
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString path = decoder.decode(QByteArrayView(message).sliced(start, end - start));
        if (decoder.hasError() || !path.startsWith(QLatin1Char('/')))
            return reading;
        reading.paths.append(path);
        start = end + 1;
    }
}

std::optional<QStringList> SingleInstance::decode(const QByteArray& message)
{
    if (message.size() > kMaximumMessageSize)
        return std::nullopt;
    Reading reading = read(message);
    if (reading.state != Reading::Complete)
        return std::nullopt;
    return std::move(reading.paths);
}

SingleInstance::HandOff SingleInstance::handOff(const QStringList& absolutePaths, const QString& path)
{
    const int fd = connectTo(path);
    if (fd < 0)
        return HandOff::NoInstance;
    HandOff result = HandOff::NoInstance;
    if (writeAll(fd, encode(absolutePaths))) {
        QByteArray reply;
        pollfd waiting { fd, POLLIN, 0 };
        while (reply.size() < kAcknowledgement.size() && ::poll(&waiting, 1, kReplyTimeoutMs) > 0) {
            char buffer[16];
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            reply.append(buffer, got);
        }
        if (reply.startsWith(kAcknowledgement))
            result = HandOff::Delivered;
    }
    ::close(fd);
    return result;
}

bool SingleInstance::isInstanceRunning(const QString& path)
{
    const int fd = connectTo(path);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool SingleInstance::listen(const QString& path)
{
    if (path.isEmpty() || isInstanceRunning(path))
        return false;
    QLocalServer::removeServer(path); // a crashed instance's leftover
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        NSLog(QStringLiteral("cannot listen for other starts on %1: %2").arg(path, server->errorString()));
        return false;
    }
    QObject::connect(server.get(), &QLocalServer::newConnection, [this] { acceptConnections(); });
    m_server = std::move(server);
    return true;
}

QString SingleInstance::listeningPath() const
{
    return m_server ? m_server->fullServerName() : QString();
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(socket->socketDescriptor())) {
            socket->abort();
            continue;
        }
        // A start that never finishes its message is not waited for.
        QTimer::singleShot(kReplyTimeoutMs, socket, [socket] { socket->abort(); });
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const Reading reading = buffer->size() > kMaximumMessageSize ? Reading {} : read(*buffer);
            if (reading.state == Reading::Incomplete)
                return;
            if (reading.state != Reading::Complete) {
                NSLog(QStringLiteral("ignored a malformed request from another start"));
                socket->abort();
                return;
            }
            socket->write(kAcknowledgement);
            socket->disconnectFromServer();
            // Handled from the event loop once this signal has returned: opening the paths may
            // run a modal alert, and its loop would delete the hung-up socket under the signal
            // still being delivered. Dropped with the server should the instance end first.
            QMetaObject::invokeMethod(m_server.get(), [this, paths = reading.paths] {
                if (m_handler)
                    m_handler(paths);
            }, Qt::QueuedConnection);
        });
    }
}
