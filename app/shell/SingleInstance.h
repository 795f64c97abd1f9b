#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QLocalServer;

/// One running application per settings root. The first start listens on a local socket in
/// a folder only this user can enter, named after the settings root; a later start hands its
/// paths to it and ends. Tests with their own $LUMORA_HOME get their own socket. Main thread.
class SingleInstance {
public:
    using PathsHandler = std::function<void(const QStringList& absolutePaths)>;

    explicit SingleInstance(PathsHandler handler);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    /// $LUMORA_HOME, else the user's configuration folder for the program.
    static QString settingsRoot();
    /// The socket for that root; empty when no private folder can be had or the name would
    /// be too long for a local socket.
    static QString socketPath(const QString& root = settingsRoot());

    enum class HandOff { Delivered, NoInstance };
    /// Gives the paths (absolute already) to the instance listening on `path`, waiting for
    /// its acknowledgement; NoInstance when nobody answers or the reply never comes.
    static HandOff handOff(const QStringList& absolutePaths, const QString& path = socketPath());

    /// YES while an instance answers on `path` (a plug-in run leaves its files alone then).
    static bool isInstanceRunning(const QString& path = socketPath());

    /// Starts listening; NO when another live instance holds the socket already (or there
    /// is no socket to be had). A leftover of a crashed instance is replaced.
    bool listen(const QString& path = socketPath());
    QString listeningPath() const;

    /// The message a start sends (a header, each path followed by a NUL, an empty entry at
    /// the end), and its reading; nothing for anything malformed or unfinished.
    static QByteArray encode(const QStringList& absolutePaths);
    static std::optional<QStringList> decode(const QByteArray& message);
    static constexpr qsizetype kMaximumMessageSize = 1 << 20;

private:
    struct Reading {
        enum State { Malformed, Incomplete, Complete } state = Malformed;
        QStringList paths;
    };
    /// A message so far: its paths once the empty entry that ends it has arrived.
    static Reading read(const QByteArray& message);
    void acceptConnections();

    PathsHandler m_handler;
    std::unique_ptr<QLocalServer> m_server;
};
