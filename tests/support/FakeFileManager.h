#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace lumora::test {

/// A FileManager1 service on a private bus that records what it is asked to show.
class FakeFileManager : public QDBusVirtualObject {
public:
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() != QLatin1String("ShowItems"))
            return false;
        shown << message.arguments().value(0).toStringList();
        connection.send(message.createReply());
        return true;
    }
    QString introspect(const QString&) const override { return {}; }
    QList<QStringList> shown;
};

/// A private session bus (its own dbus-daemon) made the session bus of this process, with a
/// recording file manager on it, for as long as the object lives. Without dbus-daemon nothing
/// is set up (`noDaemon`); otherwise `failure` says what went wrong, if anything.
class PrivateFileManagerBus {
public:
    explicit PrivateFileManagerBus(const QString& connectionName) : m_name(connectionName)
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) {
            noDaemon = true;
            return;
        }
        m_bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_bus.waitForStarted() || !m_bus.waitForReadyRead(5000)) {
            failure = QStringLiteral("dbus-daemon did not start");
            return;
        }
        const QByteArray address = m_bus.readLine().trimmed();
        m_savedAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        m_addressSet = true;
        QDBusConnection service = QDBusConnection::connectToBus(QString::fromUtf8(address), m_name);
        if (!service.isConnected() || !service.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &fake)
            || !service.registerService(QStringLiteral("org.freedesktop.FileManager1")))
            failure = QStringLiteral("the file manager could not be registered on the private bus");
    }
    ~PrivateFileManagerBus()
    {
        if (m_addressSet) {
            QDBusConnection service(m_name);
            service.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
            service.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
            QDBusConnection::disconnectFromBus(m_name);
            if (m_savedAddress.isNull())
                qunsetenv("DBUS_SESSION_BUS_ADDRESS");
            else
                qputenv("DBUS_SESSION_BUS_ADDRESS", m_savedAddress);
        }
        m_bus.terminate();
        m_bus.waitForFinished();
    }
    PrivateFileManagerBus(const PrivateFileManagerBus&) = delete;
    PrivateFileManagerBus& operator=(const PrivateFileManagerBus&) = delete;

    FakeFileManager fake;
    bool noDaemon = false;
    QString failure;

private:
    QString m_name;
    QProcess m_bus;
    QByteArray m_savedAddress;
    bool m_addressSet = false;
};

} // namespace lumora::test
