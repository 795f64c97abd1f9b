#pragma once

#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>
#include <atomic>

/// A small HTTP server on loopback, in a thread of its own, answering by path: the canned
/// bodies set with serve(), and a few fixed paths that misbehave.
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
    void serve(const QByteArray& path, const QByteArray& body)
    {
        QMutexLocker lock(&m_mutex);
        m_bodies.insert(path, body);
    }

private:
    void accept()
    {
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                const QByteArray request = socket->readAll();
                ++m_requests;
                answer(socket, request.split(' ').value(1));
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
        QByteArray canned;
        {
            QMutexLocker lock(&m_mutex);
            canned = m_bodies.value(path);
        }
        if (!canned.isEmpty())
            reply("200 OK", {}, canned);
        else if (path == "/list")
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
    QMutex m_mutex;
    QHash<QByteArray, QByteArray> m_bodies;
};
