#pragma once

#include <QString>

/// Internal invariants: a failed check names its source and condition in the system log and
/// stops the program, in every build, because going on would work on damaged data.
[[noreturn]] void NSAssertionFailed(const char* condition, const char* source, const char* file, int line);

#define NSCAssert(condition, source)                                                 \
    do {                                                                             \
        if (!(condition))                                                            \
            NSAssertionFailed(#condition, source, __FILE__, __LINE__);               \
    } while (false)
