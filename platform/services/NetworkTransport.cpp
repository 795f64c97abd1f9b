/*
 * Fetches an address by blocking in a nested event loop, one hop at a time. fetch() checks the
 * address, fixes one deadline for the whole chain and calls fetchOnce() for each hop; Qt follows
 * no redirect itself, so each target comes back to fetch() and is checked before it is contacted.
 * A body is returned only with ok set; otherwise it is cleared and the error text tells why.
 */
#include "platform/services/NetworkTransport.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace {

// Holds no state, so the one shared instance can serve several threads: each fetch creates its own
// network manager, which Qt ties to the thread that made it.
class QtNetworkTransport : public NetworkTransport {
public:
    NetworkResponse fetch(const QUrl& url, const NetworkRequestLimits& limits) override;
};

/// One request and its answer, with the size cap applied while the body arrives.
NetworkResponse fetchOnce(QNetworkAccessManager& manager, const QUrl& url, const NetworkRequestLimits& limits,
    const QDeadlineTimer& deadline, QUrl* redirect)
{
    NetworkResponse response;
    QNetworkRequest request(url);
    // With the manual policy a 3xx reply simply finishes, and its target is read from an attribute
    // further down.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    QNetworkReply* reply = manager.get(request);
    QEventLoop loop;
    bool tooLarge = false;
    bool timedOut = false;
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        // Reads at most one byte past the cap, which is enough to notice an oversized body without
        // holding more: a cap of 262144 lets the buffer reach 262145.
        response.body += reply->read(limits.maxBytes + 1 - response.body.size());
        if (response.body.size() > limits.maxBytes) {
            tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, reply, [&] {
        timedOut = true;
        reply->abort();
    });
    // Only what earlier hops left over is granted: after 4000 ms of a 15000 ms limit, 11000
    // remain. A spent deadline still gives the timer 1 ms.
    timer.start(std::max<qint64>(1, deadline.remainingTime()));
    // If the reply has already finished, its signal will not come again and exec() would wait for
    // nothing.
    if (!reply->isFinished())
        loop.exec();
    timer.stop();
    // Bytes may still be buffered when the reply finishes; they count against the same cap. An
    // aborted reply is not read further.
    if (!tooLarge && !timedOut && reply->bytesAvailable() > 0) {
        response.body += reply->read(limits.maxBytes + 1 - response.body.size());
        tooLarge = response.body.size() > limits.maxBytes;
    }
    // Without an HTTP answer the attribute is empty and the status becomes 0.
    response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Our own flags are tested first because abort() also leaves an error on the reply, which
    // would hide the real reason.
    if (tooLarge)
        response.error = QStringLiteral("the answer is larger than %1 bytes").arg(limits.maxBytes);
    else if (timedOut)
        response.error = QStringLiteral("no answer within %1 ms").arg(limits.timeoutMs);
    else if (response.status >= 300 && response.status < 400) {
        const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        // The location may be relative: "c" received from /a/b resolves to /a/c. The response
        // itself stays not ok with an empty error; fetch() goes by the redirect instead.
        if (location.isValid())
            *redirect = url.resolved(location);
        else
            response.error = QStringLiteral("a redirect without a location");
    } else if (reply->error() != QNetworkReply::NoError)
        response.error = reply->errorString();
    else if (response.status < 200 || response.status >= 300)
        response.error = QStringLiteral("status %1").arg(response.status);
    else
        response.ok = true;
    reply->deleteLater();
    if (!response.ok)
        response.body.clear();
    return response;
}

NetworkResponse QtNetworkTransport::fetch(const QUrl& url, const NetworkRequestLimits& limits)
{
    NetworkResponse failed;
    if (!allowsURL(url)) {
        failed.error = QStringLiteral("refusing \u201c%1\u201d: only https is fetched").arg(url.toDisplayString());
        return failed;
    }
    // Started once, before the first hop, so a chain of slow redirects cannot stretch the limit.
    const QDeadlineTimer deadline(limits.timeoutMs);
    QNetworkAccessManager manager;
    manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    QUrl current = url;
    for (int redirects = 0;; ++redirects) {
        QUrl next;
        NetworkResponse response = fetchOnce(manager, current, limits, deadline, &next);
        // No target means this hop's answer is final, whether it succeeded or failed.
        if (next.isEmpty())
            return response;
        // The counter holds the redirects already followed, so a limit of 3 permits four requests
        // and refuses the fourth redirect.
        if (redirects >= limits.maxRedirects) {
            failed.error = QStringLiteral("more than %1 redirects").arg(limits.maxRedirects);
            return failed;
        }
        // A redirect may not leave the scheme, nor reach what a first request could not.
        if (next.scheme() != current.scheme() || !allowsURL(next)) {
            failed.error = QStringLiteral("refusing the redirect to \u201c%1\u201d").arg(next.toDisplayString());
            return failed;
        }
        if (deadline.hasExpired()) {
            failed.error = QStringLiteral("no answer within %1 ms").arg(limits.timeoutMs);
            return failed;
        }
        current = next;
    }
}

} // namespace

std::shared_ptr<NetworkTransport> NetworkTransport::defaultTransport()
{
    // A function-local static is initialised once even when several threads call at the same time.
    static const std::shared_ptr<NetworkTransport> shared = std::make_shared<QtNetworkTransport>();
    return shared;
}

bool NetworkTransport::allowsURL(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    if (url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // QHostAddress parses literals and looks up no names, so a host name other than "localhost"
    // gives a null address and is refused for http, wherever it points.
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}
