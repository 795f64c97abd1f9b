#pragma once

#include "platform/graphics/CGImage.h"

#include <cstddef>
#include <cstdint>

/// Memory for large pixel buffers (whole images, groups of cache cells), mapped on its own
/// with transparent huge pages asked for: the first touch of a fresh 24-megapixel image then
/// faults in 2 MB at a time instead of 4 KB, and those faults were most of the cost of
/// writing its pixels. Given-back buffers are kept, up to a bound, for the next buffer of the
/// same size (a batch of photos asks for the same sizes over and over), so that they are
/// neither faulted in nor cleared again; the system may take kept memory back whenever it
/// needs it. Thread-safe.
namespace pixelmemory {

/// The size a mapping of `bytes` takes: whole huge pages.
std::size_t mappedSize(std::size_t bytes);
/// Memory of at least `bytes`, aligned to a huge page, holding anything (zeros or what an
/// earlier buffer left); nullptr when the system has none to give.
void* allocate(std::size_t bytes);
/// Gives back what allocate(bytes) answered, with the same `bytes`.
void release(void* memory, std::size_t bytes);
/// Gives every kept buffer back to the system now (when a large piece of work has ended,
/// such as an editor closing), rather than when the system runs short.
void releaseKept();
/// The bytes of given-back buffers kept for reuse.
std::size_t keptBytes();
/// Asks for huge pages under the whole 2 MB runs of freshly allocated memory not touched
/// yet (a large buffer made elsewhere, e.g. a byte array): advice only.
void adviseHugePages(void* memory, std::size_t bytes);
/// A data provider over memory of `bytes` from allocate(), given back when its last user lets go;
/// nullptr when there is no memory. `*bytesOut` is where to write the pixels.
CGDataProviderRef provider(std::size_t bytes, std::uint8_t** bytesOut);

} // namespace pixelmemory
