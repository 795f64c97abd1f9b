#pragma once

#include <cstdint>

/// Waits up to `timeoutNanoseconds` until no block is queued on or running in the worker
/// threads, turning the main queue meanwhile when called on the main thread (work in flight may
/// wait on it). True when the workers went idle. For code about to be unloaded or a process about
/// to exit: a block still running then meets the statics being destroyed under it.
bool dispatch_workers_wait_idle(std::int64_t timeoutNanoseconds);
