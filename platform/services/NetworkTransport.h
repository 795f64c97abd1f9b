#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <memory>

/// What one request may do.
struct NetworkRequestLimits {
    /// The whole exchange, redirects included, in milliseconds.
    int timeoutMs = 15000;
    /// A body larger than this is cut off and the request fails.
    qint64 maxBytes = 256 * 1024;
    /// Redirects followed; each must keep the scheme and pass allowsURL.
    int maxRedirects = 3;
};

/// The answer of one request: the body of a 2xx reply, or a failure with its reason.
struct NetworkResponse {
    bool ok = false;
    int status = 0;
    QByteArray body;
    QString error;
};

/// Fetches the bytes of an address, synchronously on the calling thread (a serial queue of
/// the caller's; never the main thread, whose event loop it would re-enter). Only https
/// reaches the network; plain http only to a loopback address, so tests can serve locally.
/// The default transport uses Qt Network; tests install doubles where a caller takes one.
class NetworkTransport {
public:
    virtual ~NetworkTransport() = default;
    virtual NetworkResponse fetch(const QUrl& url, const NetworkRequestLimits& limits) = 0;

    /// The shared Qt Network transport.
    static std::shared_ptr<NetworkTransport> defaultTransport();
    /// https anywhere, http to 127.0.0.0/8, ::1 or "localhost"; nothing else.
    static bool allowsURL(const QUrl& url);
};
