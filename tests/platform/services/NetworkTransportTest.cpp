#include "platform/services/NetworkTransport.h"

#include "platform/dispatch/Dispatch.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>

namespace {

/// A small HTTP server on loopback, in a thread of its own, answering by path.
class LoopbackServer {
public:
    LoopbackServer()
    {
        m_context.moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(
            &m_context,
            [this] {
                m_server = new QTcpServer(&m_context);
                m_server->listen(QHostAddress::LocalHost);
                QObject::connect(m_server, &QTcpServer::newConnection, m_server, [this] { accept(); });
                m_port = m_server->serverPort();
            },
            Qt::BlockingQueuedConnection);
    }
    ~LoopbackServer()
    {
        QMetaObject::invokeMethod(&m_context, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    QUrl url(const QString& path) const { return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path)); }
    int requests() const { return m_requests; }

private:
    void accept()
    {
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                const QByteArray request = socket->readAll();
                ++m_requests;
                const QByteArray path = request.split(' ').value(1);
                answer(socket, path);
            });
        }
    }
    void answer(QTcpSocket* socket, const QByteArray& path)
    {
        auto reply = [socket](const QByteArray& status, const QByteArray& headers, const QByteArray& body) {
            socket->write("HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(body.size())
                + "\r\nConnection: close\r\n" + headers + "\r\n" + body);
            socket->disconnectFromHost();
        };
        if (path == "/list")
            reply("200 OK", "Content-Type: application/xml\r\n", "<plist><dict/></plist>");
        else if (path == "/huge")
            reply("200 OK", {}, QByteArray(1 << 20, 'x'));
        else if (path == "/slow")
            return; // never answers
        else if (path == "/moved")
            reply("302 Found", "Location: /list\r\n", {});
        else if (path == "/to-https")
            reply("302 Found", "Location: https://127.0.0.1:" + QByteArray::number(m_port) + "/list\r\n", {});
        else if (path == "/to-remote-http")
            reply("302 Found", "Location: http://updates.example/list\r\n", {});
        else if (path == "/loop")
            reply("302 Found", "Location: /loop\r\n", {});
        else
            reply("404 Not Found", {}, "missing");
    }

    QThread m_thread;
    QObject m_context;
    QTcpServer* m_server = nullptr;
    quint16 m_port = 0;
    std::atomic<int> m_requests { 0 };
};

} // namespace

TEST(NetworkTransport, FetchesOnlyHttpsOrLoopbackWithinItsLimits)
{
    EXPECT_TRUE(NetworkTransport::allowsURL(QUrl("https://updates.example/list.plist")));
    EXPECT_TRUE(NetworkTransport::allowsURL(QUrl("http://127.0.0.1:8080/x")));
    EXPECT_TRUE(NetworkTransport::allowsURL(QUrl("http://[::1]/x")));
    EXPECT_TRUE(NetworkTransport::allowsURL(QUrl("http://localhost/x")));
    for (const char* refused : { "http://updates.example/list.plist", "file:///etc/passwd", "ftp://updates.example/x",
             "http://10.0.0.1/x", "https:///no-host", "inapp://dontShowAgain" })
        EXPECT_FALSE(NetworkTransport::allowsURL(QUrl(refused))) << refused;

    const std::shared_ptr<NetworkTransport> transport = NetworkTransport::defaultTransport();
    const NetworkResponse refused = transport->fetch(QUrl("http://updates.example/list.plist"), {});
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.error.contains("only https"));
}

TEST(NetworkTransport, AnswersTheBytesOfALocalServerAndRefusesWhatItMustNot)
{
    LoopbackServer server;
    const std::shared_ptr<NetworkTransport> transport = NetworkTransport::defaultTransport();
    NetworkRequestLimits limits;
    limits.timeoutMs = 3000;
    limits.maxBytes = 64 * 1024;

    NetworkResponse response = transport->fetch(server.url("/list"), limits);
    EXPECT_TRUE(response.ok) << response.error.toStdString();
    EXPECT_EQ(response.body, "<plist><dict/></plist>");

    response = transport->fetch(server.url("/moved"), limits);
    EXPECT_TRUE(response.ok) << response.error.toStdString();
    EXPECT_EQ(response.body, "<plist><dict/></plist>");

    struct Case {
        const char* path;
        const char* reason;
        int timeoutMs;
    };
    const Case failures[] = {
        { "/huge", "larger than", 3000 },
        { "/to-https", "refusing the redirect", 3000 },
        { "/to-remote-http", "refusing the redirect", 3000 },
        { "/loop", "more than 3 redirects", 3000 },
        { "/missing", "Not Found", 3000 },
        { "/slow", "no answer within 300 ms", 300 },
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.path);
        limits.timeoutMs = c.timeoutMs;
        response = transport->fetch(server.url(c.path), limits);
        EXPECT_FALSE(response.ok);
        EXPECT_TRUE(response.body.isEmpty());
        EXPECT_TRUE(response.error.contains(c.reason)) << response.error.toStdString();
    }
}

TEST(NetworkTransport, WorksFromASerialQueueAsTheUpdateCheckUsesIt)
{
    LoopbackServer server;
    const dispatch_queue_t queue = dispatch_queue_create(QStringLiteral("URL"));
    NetworkResponse response;
    dispatch_sync(queue, [&] { response = NetworkTransport::defaultTransport()->fetch(server.url("/moved"), {}); });
    EXPECT_TRUE(response.ok) << response.error.toStdString();
    EXPECT_EQ(response.body, "<plist><dict/></plist>");
    EXPECT_EQ(server.requests(), 2);
}
