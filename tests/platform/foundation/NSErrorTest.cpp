/*
 * Checks the error value, including its null state, its fallback text and setError with and
 * without a destination, and the two log functions, whose finished lines are captured through an
 * installed handler.
 */
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSLog.h"

#include <gtest/gtest.h>

TEST(NSError, NilAndDescriptions)
{
    NSError none;
    EXPECT_TRUE(none.isNull());
    EXPECT_FALSE(bool(none));

    const NSError generic(NSCocoaErrorDomain, NSFileNoSuchFileError);
    EXPECT_EQ(generic.localizedDescription(),
              QStringLiteral("The operation couldn\u2019t be completed. (NSCocoaErrorDomain error 4.)"));
    const NSError described = NSError::withDescription(NSPOSIXErrorDomain, 2, QStringLiteral("No such file"));
    EXPECT_EQ(described.localizedDescription(), QStringLiteral("No such file"));

    setError(nullptr, described); // no out-parameter given: nothing happens
    NSError out;
    setError(&out, described);
    EXPECT_EQ(out, described);
}

TEST(NSLog, HandlerSeesFormattedLines)
{
    QStringList lines;
    setNSLogHandler([&](const QString& line) { lines << line; });
    NSLogf("%s: error = %s", "+[Utilities x]", "bad");
    NSLog(QStringLiteral("plain"));
    // The lambda holds a reference to the local list, so it is replaced before the test returns; a
    // later log line would otherwise write to a dead object.
    setNSLogHandler({});
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("+[Utilities x]: error = bad"));
    EXPECT_EQ(lines[1], QStringLiteral("plain"));
}
