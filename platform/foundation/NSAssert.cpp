/*
 * Logs the failed condition with its source, file and line, then aborts, so control never comes
 * back to the caller.
 */
#include "platform/foundation/NSAssert.h"
#include "platform/foundation/NSLog.h"

#include <cstdlib>

void NSAssertionFailed(const char* condition, const char* source, const char* file, int line)
{
    NSLog(QStringLiteral("*** Assertion failure in %1 (%2:%3): %4")
              .arg(QString::fromUtf8(source), QString::fromUtf8(file))
              .arg(line)
              .arg(QString::fromUtf8(condition)));
    std::abort();
}
