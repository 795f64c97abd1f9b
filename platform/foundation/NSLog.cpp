/*
 * Passes log text first to an optional process-wide handler and then to Qt's info log; the
 * printf-style entry formats its text and takes the same path. One mutex guards the handler slot.
 */
#include "platform/foundation/NSLog.h"

#include <QLoggingCategory>
#include <QMutex>
#include <cstdarg>
#include <cstdio>
#include <vector>

Q_LOGGING_CATEGORY(lcLumora, "lumora")

namespace {
QMutex& handlerMutex()
{
    static QMutex mutex;
    return mutex;
}
NSLogHandler& handlerSlot()
{
    static NSLogHandler handler;
    return handler;
}
} // namespace

NSLogHandler setNSLogHandler(NSLogHandler handler)
{
    QMutexLocker lock(&handlerMutex());
    NSLogHandler previous = std::move(handlerSlot());
    handlerSlot() = std::move(handler);
    return previous;
}

void NSLog(const QString& message)
{
    NSLogHandler handler;
    {
        // The handler is copied under the lock but called after it is released, so it can call
        // setNSLogHandler itself without deadlocking.
        QMutexLocker lock(&handlerMutex());
        handler = handlerSlot();
    }
    if (handler)
        handler(message);
    qCInfo(lcLumora).noquote() << message;
}

QString NSStringWithFormatV(const char* format, va_list args)
{
    va_list copy;
    // Measuring consumes a va_list, so it runs on a copy and leaves args for the real write.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // "abc" measures 3 and gets 4 bytes, the last for the NUL; a formatting error (negative
    // length) gives an empty string.
    std::vector<char> buffer(length > 0 ? size_t(length) + 1 : 1, '\0');
    if (length > 0)
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
    return QString::fromUtf8(buffer.data());
}

void NSLogf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const QString text = NSStringWithFormatV(format, args);
    va_end(args);
    NSLog(text);
}
