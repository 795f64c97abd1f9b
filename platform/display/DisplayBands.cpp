// Ahead of every Qt header: Qt's `emit` macro breaks oneTBB's headers.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "platform/display/DisplayBands.h"

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

tbb::task_arena& displayArena()
{
    // Workers leave lower-priority arenas at their next task for this one.
    static tbb::task_arena arena(tbb::task_arena::automatic, 1, tbb::task_arena::priority::high);
    return arena;
}

/// The bands of one ordered run, shared with the workers' tasks: a task that starts after the
/// run has ended finds no band left and touches nothing of the caller's.
struct OrderedBands {
    int begin, end, grain, count;
    const std::function<void(int, int)>* rows;
    std::atomic<int> next{0};
    std::unique_ptr<std::atomic<bool>[]> done;

    OrderedBands(int from, int to, int step, const std::function<void(int, int)>& work)
        : begin(from)
        , end(to)
        , grain(step)
        , count((to - from + step - 1) / step)
        , rows(&work)
        , done(std::make_unique<std::atomic<bool>[]>(std::size_t(count)))
    {
    }

    /// Does the next band nobody has taken; false when none is left.
    bool takeOne()
    {
        const int band = next.fetch_add(1, std::memory_order_relaxed);
        if (band >= count)
            return false;
        const int first = begin + band * grain;
        (*rows)(first, std::min(end, first + grain));
        done[band].store(true, std::memory_order_release);
        done[band].notify_one();
        return true;
    }
};

} // namespace

void runDisplayBands(int begin, int end, int grain, const std::function<void(int first, int last)>& rows)
{
    if (end <= begin)
        return;
    displayArena().execute([&] {
        tbb::parallel_for(tbb::blocked_range<int>(begin, end, std::max(grain, 1)),
                          [&](const tbb::blocked_range<int>& range) { rows(range.begin(), range.end()); });
    });
}

void runDisplayBandsInOrder(int begin, int end, int grain, const std::function<void(int first, int last)>& rows,
                            const std::function<void(int first, int last)>& ready)
{
    if (end <= begin)
        return;
    const auto bands = std::make_shared<OrderedBands>(begin, end, std::max(grain, 1), rows);
    tbb::task_arena& arena = displayArena();
    const int helpers = std::min(bands->count - 1, arena.max_concurrency() - 1);
    for (int i = 0; i < helpers; ++i)
        arena.enqueue([bands] {
            while (bands->takeOne()) {
            }
        });
    for (int band = 0; band < bands->count; ++band) {
        // Every band taken before this one's turn is done before it is handed on: a band is
        // only marked done once its rows are written.
        while (!bands->done[band].load(std::memory_order_acquire))
            if (!bands->takeOne())
                bands->done[band].wait(false, std::memory_order_acquire);
        const int first = begin + band * bands->grain;
        ready(first, std::min(end, first + bands->grain));
    }
}
