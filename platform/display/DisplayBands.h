#pragma once

#include <functional>

/// Runs `rows` of [begin, end) in bands of about `grain` side by side, ahead of background
/// work (a render in flight) on the same worker threads: a frame on its way to the screen
/// waits for no render. Returns when every band is done. Thread-safe.
void runDisplayBands(int begin, int end, int grain, const std::function<void(int first, int last)>& rows);
