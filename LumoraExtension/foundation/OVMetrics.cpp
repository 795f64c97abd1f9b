/*
 * Turns an event number into a link and has a transport fetch it on a dispatch queue. The table
 * starts with empty links, so logMetricsType sends nothing until setBaseAddress has filled it.
 * Links and transport are guarded by one file-wide mutex, held only while they are copied or
 * replaced.
 */
#include "LumoraExtension/foundation/OVMetrics.h"

#include "platform/services/NetworkTransport.h"

#include <QMutex>

namespace {

QMutex gMetricsMutex;

/// The shared network transport; the answer is not read.
class NetworkMetricsTransport : public OVMetricsTransport {
public:
    void fetch(const QUrl& url, int timeoutSeconds) override
    {
        NetworkRequestLimits limits;
        limits.timeoutMs = timeoutSeconds * 1000;
        limits.maxBytes = 64 * 1024;
        NetworkTransport::defaultTransport()->fetch(url, limits);
    }
};

} // namespace

OVMetrics::OVMetrics()
    : m_queue(dispatch_queue_create(QStringLiteral("Metrics")))
    , m_links(kMetricTypeCount)
    , m_transport(std::make_shared<NetworkMetricsTransport>())
{
}

OVMetrics& OVMetrics::sharedMetrics()
{
    static OVMetrics* shared = new OVMetrics();
    return *shared;
}

void OVMetrics::setBaseAddress(const QString& address)
{
    QStringList links(kMetricTypeCount);
    const QString base = address.trimmed();
    if (!base.isEmpty()) {
        // One trailing slash is dropped before joining, so "ping/" and "ping" both give "ping/3"
        // for type 3.
        for (int type = 1; type < kMetricTypeCount; ++type)
            links[type] = QStringLiteral("%1/%2").arg(base.endsWith(QLatin1Char('/')) ? base.chopped(1) : base).arg(type);
    }
    QMutexLocker lock(&gMetricsMutex);
    m_links = links;
}

QStringList OVMetrics::linkTable() const
{
    QMutexLocker lock(&gMetricsMutex);
    return m_links;
}

void OVMetrics::setTransport(std::shared_ptr<OVMetricsTransport> transport)
{
    QMutexLocker lock(&gMetricsMutex);
    m_transport = std::move(transport);
}

void OVMetrics::logMetricsType(int type)
{
    if (type < 0 || type >= kMetricTypeCount)
        return;
    QString link;
    {
        // The inner scope releases the mutex before logMetricURLString locks it again; it is not
        // recursive, so holding it would deadlock.
        QMutexLocker lock(&gMetricsMutex);
        link = m_links.value(type);
    }
    if (!link.isEmpty())
        logMetricURLString(link);
}

void OVMetrics::logMetricURLString(const QString& link)
{
    const QUrl url(link);
    if (!url.isValid() || url.isEmpty())
        return;
    std::shared_ptr<OVMetricsTransport> transport;
    {
        QMutexLocker lock(&gMetricsMutex);
        transport = m_transport;
    }
    if (!transport)
        return;
    // The block owns its transport, so a later setTransport does not affect a queued request.
    dispatch_async(m_queue, [transport, url] { transport->fetch(url, 10); });
}
