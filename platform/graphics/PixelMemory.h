#pragma once

#include "platform/graphics/CGImage.h"

#include <cstddef>
#include <cstdint>

/// Memory for large pixel buffers (whole images, groups of cache cells), mapped on its own
/// with transparent huge pages asked for: the first touch of a fresh 24-megapixel image then
/// faults in 2 MB at a time instead of 4 KB, and those faults were most of the cost of
/// writing its pixels. Thread-safe.
namespace pixelmemory {

/// The size a mapping of `bytes` takes: whole huge pages.
std::size_t mappedSize(std::size_t bytes);
/// Fresh zeroed memory of at least `bytes`, aligned to a huge page; nullptr when the system
/// has none to give.
void* allocate(std::size_t bytes);
/// Gives back what allocate(bytes) answered, with the same `bytes`.
void release(void* memory, std::size_t bytes);
/// A data provider over fresh memory of `bytes`, given back when its last user lets go;
/// nullptr when there is no memory. `*bytesOut` is where to write the pixels.
CGDataProviderRef provider(std::size_t bytes, std::uint8_t** bytesOut);

} // namespace pixelmemory
