#include "platform/graphics/PixelMemory.h"

#include <mutex>
#include <utility>
#include <vector>

#include <sys/mman.h>

namespace pixelmemory {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
// Given-back memory kept for reuse: about two full-size 24-megapixel renders' worth.
constexpr std::size_t kKeptBytes = std::size_t(1) << 30;

struct Kept {
    std::mutex mutex;
    std::vector<std::pair<void*, std::size_t>> mappings; // most recently given back last
    std::size_t bytes = 0;
};

Kept& kept()
{
    // Never destroyed: buffers may be given back during exit.
    static Kept* k = new Kept;
    return *k;
}

void* takeKept(std::size_t size)
{
    Kept& k = kept();
    std::lock_guard lock(k.mutex);
    for (auto it = k.mappings.rbegin(); it != k.mappings.rend(); ++it)
        if (it->second == size) {
            void* memory = it->first;
            k.mappings.erase(std::next(it).base());
            k.bytes -= size;
            return memory;
        }
    return nullptr;
}

} // namespace

std::size_t mappedSize(std::size_t bytes)
{
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

void* allocate(std::size_t bytes)
{
    if (bytes == 0)
        return nullptr;
    const std::size_t size = mappedSize(bytes);
    if (void* memory = takeKept(size))
        return memory;
    // Over-mapped by one huge page, then trimmed to an aligned run: only aligned 2 MB runs
    // can be backed by huge pages.
    void* raw = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    auto* start = static_cast<std::uint8_t*>(raw);
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(start);
    const std::size_t head = (kHugePage - address % kHugePage) % kHugePage;
    if (head != 0)
        ::munmap(start, head);
    const std::size_t tail = kHugePage - head;
    if (tail != 0)
        ::munmap(start + head + size, tail);
    std::uint8_t* aligned = start + head;
    // Only advice: without huge pages the memory works the same, page by page.
    ::madvise(aligned, size, MADV_HUGEPAGE);
    return aligned;
}

void release(void* memory, std::size_t bytes)
{
    if (!memory)
        return;
    const std::size_t size = mappedSize(bytes);
    {
        Kept& k = kept();
        std::lock_guard lock(k.mutex);
        if (size <= kKeptBytes) {
            // The oldest go first to make room.
            while (k.bytes + size > kKeptBytes && !k.mappings.empty()) {
                ::munmap(k.mappings.front().first, k.mappings.front().second);
                k.bytes -= k.mappings.front().second;
                k.mappings.erase(k.mappings.begin());
            }
            // Free to be reclaimed under memory pressure; untouched, it is reused as it is.
            ::madvise(memory, size, MADV_FREE);
            k.mappings.emplace_back(memory, size);
            k.bytes += size;
            return;
        }
    }
    ::munmap(memory, size);
}

void releaseKept()
{
    Kept& k = kept();
    std::lock_guard lock(k.mutex);
    for (const auto& [memory, size] : k.mappings)
        ::munmap(memory, size);
    k.mappings.clear();
    k.bytes = 0;
}

std::size_t keptBytes()
{
    Kept& k = kept();
    std::lock_guard lock(k.mutex);
    return k.bytes;
}

void adviseHugePages(void* memory, std::size_t bytes)
{
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(memory);
    const std::uintptr_t first = (start + kHugePage - 1) / kHugePage * kHugePage;
    const std::uintptr_t last = (start + bytes) / kHugePage * kHugePage;
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

CGDataProviderRef provider(std::size_t bytes, std::uint8_t** bytesOut)
{
    void* memory = allocate(bytes);
    if (!memory)
        return nullptr;
    *bytesOut = static_cast<std::uint8_t*>(memory);
    return CGDataProviderCreateWithBytes(memory, bytes, [memory, bytes] { release(memory, bytes); });
}

} // namespace pixelmemory
