// Costs of the queue calls that guard shared state and fan out work.
#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/NSOperationQueue.h"

#include <benchmark/benchmark.h>

#include <atomic>

namespace {

// One dispatch_sync onto an idle serial queue: the price of every guarded container access.
void BM_SerialSyncIdle(benchmark::State& state)
{
    auto queue = dispatch_queue_create(QStringLiteral("bench.sync"));
    int value = 0;
    for (auto _ : state)
        dispatch_sync(queue, [&] { ++value; });
    benchmark::DoNotOptimize(value);
}
BENCHMARK(BM_SerialSyncIdle);

// A burst of asyncs onto one serial queue, then a sync that waits for all of them.
void BM_SerialAsyncBurst(benchmark::State& state)
{
    auto queue = dispatch_queue_create(QStringLiteral("bench.async"));
    const auto burst = state.range(0);
    int value = 0;
    for (auto _ : state) {
        for (int64_t i = 0; i < burst; ++i)
            dispatch_async(queue, [&] { ++value; });
        dispatch_sync(queue, [] {});
    }
    state.SetItemsProcessed(state.iterations() * burst);
    benchmark::DoNotOptimize(value);
}
BENCHMARK(BM_SerialAsyncBurst)->Arg(1000);

// dispatch_apply over small iterations: the overhead of splitting work across workers.
void BM_ApplySmallIterations(benchmark::State& state)
{
    auto queue = dispatch_get_global_queue(QOS_CLASS_USER_INITIATED);
    const auto count = static_cast<std::size_t>(state.range(0));
    std::atomic<std::size_t> sum{0};
    for (auto _ : state)
        dispatch_apply(count, queue, [&](std::size_t i) { sum.fetch_add(i, std::memory_order_relaxed); });
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ApplySmallIterations)->Arg(64)->Arg(4096);

// One-at-a-time operation queue throughput with block operations.
void BM_OperationQueueSerial(benchmark::State& state)
{
    NSOperationQueue queue(QStringLiteral("bench.operations"));
    queue.setMaxConcurrentOperationCount(1);
    const auto burst = state.range(0);
    std::atomic<int> value{0};
    for (auto _ : state) {
        for (int64_t i = 0; i < burst; ++i)
            queue.addOperationWithBlock([&] { value.fetch_add(1, std::memory_order_relaxed); });
        queue.waitUntilAllOperationsAreFinished();
    }
    state.SetItemsProcessed(state.iterations() * burst);
}
BENCHMARK(BM_OperationQueueSerial)->Arg(200);

} // namespace

BENCHMARK_MAIN();
