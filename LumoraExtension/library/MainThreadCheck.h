#pragma once

#include <cstdint>

/// Stops the program, in every build, when called off the main thread: the library model and
/// the recents keep their state for the main thread alone, and a write from elsewhere would
/// race the sidebar and the grid. `source` names the caller in the log line.
void assertLibraryStateOnMainThread(const char* source);
/// How many such checks have passed in this process (tests see that the checks are reached).
std::uint64_t libraryMainThreadChecksPassed();
