#include "LumoraExtension/library/MainThreadCheck.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSAssert.h"

#include <atomic>

namespace {
std::atomic<std::uint64_t> s_checksPassed{0};
}

void assertLibraryStateOnMainThread(const char* source)
{
    NSCAssert(isMainThread(), source);
    s_checksPassed.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t libraryMainThreadChecksPassed() { return s_checksPassed.load(std::memory_order_relaxed); }
