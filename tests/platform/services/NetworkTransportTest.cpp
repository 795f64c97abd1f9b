#include "LoopbackServer.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/services/NetworkTransport.h"

#include <gtest/gtest.h>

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
