#pragma once

#include <functional>

/// Runs `rows` of [begin, end) in bands of about `grain` side by side, ahead of background
/// work (a render in flight) on the same worker threads: a frame on its way to the screen
/// waits for no render. Returns when every band is done. Thread-safe.
void runDisplayBands(int begin, int end, int grain, const std::function<void(int first, int last)>& rows);

/// Runs `rows` of [begin, end) in bands of `grain` rows on the same workers and hands each band
/// to `ready` on the calling thread, in order from `begin`, as soon as it and every band before
/// it are done: the caller moves band k on (into a texture) while the workers do the ones after
/// it. The calling thread takes a band itself whenever the next one is not done yet, so the
/// work finishes with every worker busy elsewhere. Returns when every band has been handed on.
/// Thread-safe.
void runDisplayBandsInOrder(int begin, int end, int grain, const std::function<void(int first, int last)>& rows,
                            const std::function<void(int first, int last)>& ready);
