#pragma once

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSObject.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>

/// Sends one request of a URL and ignores the answer. The default transport is the shared
/// network transport (https, or http to loopback; a time-out and a size cap);
/// tests install a fake one.
class OVMetricsTransport {
public:
    virtual ~OVMetricsTransport() = default;
    /// Starts a request that reloads, ignoring cached data, and gives up after `timeoutSeconds`.
    virtual void fetch(const QUrl& url, int timeoutSeconds) = 0;
};

/// Counts a few product events by fetching one fixed link per event type. Nothing but the
/// link is sent and the answer is ignored. The links come from the address set in
/// "Usage Ping Address" (user defaults); with no address, the default, nothing is sent.
class OVMetrics : public NSObject {
    LM_OBJECT(OVMetrics)
public:
    static constexpr int kMetricTypeCount = 24;

    static OVMetrics& sharedMetrics();

    /// Passes the link of the type to logMetricURLString; types outside 0…23 and types whose
    /// link is empty are ignored.
    void logMetricsType(int type);
    /// Starts the request asynchronously on the "Metrics" queue; returns at once.
    void logMetricURLString(const QString& link);

    /// The link table, one entry per type; entry 0 is always empty.
    QStringList linkTable() const;
    /// Builds the table from a base address ("" switches pings off).
    void setBaseAddress(const QString& address);
    void setTransport(std::shared_ptr<OVMetricsTransport> transport);
    dispatch_queue_t queue() const { return m_queue; }

    OVMetrics();

private:
    dispatch_queue_t m_queue;
    QStringList m_links;
    std::shared_ptr<OVMetricsTransport> m_transport;
};
