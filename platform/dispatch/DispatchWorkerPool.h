#pragma once

#include <functional>

namespace lumora::dispatch_detail {

/// Runs a task on the shared worker pool; a higher quality-of-service value starts first.
/// The pool grows beyond the processor count when all workers are blocked for a while, so
/// tasks that wait on one another cannot starve it.
void submitToWorkerPool(int qos, std::function<void()> task);

/// The number of workers the pool keeps busy before it considers growing.
int workerPoolWidth();

} // namespace lumora::dispatch_detail
