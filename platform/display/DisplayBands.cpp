// Ahead of every Qt header: Qt's `emit` macro breaks oneTBB's headers.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "platform/display/DisplayBands.h"

#include <algorithm>

void runDisplayBands(int begin, int end, int grain, const std::function<void(int first, int last)>& rows)
{
    if (end <= begin)
        return;
    // Workers leave lower-priority arenas at their next task for this one.
    static tbb::task_arena arena(tbb::task_arena::automatic, 1, tbb::task_arena::priority::high);
    arena.execute([&] {
        tbb::parallel_for(tbb::blocked_range<int>(begin, end, std::max(grain, 1)),
                          [&](const tbb::blocked_range<int>& range) { rows(range.begin(), range.end()); });
    });
}
