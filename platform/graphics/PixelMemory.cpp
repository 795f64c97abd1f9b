#include "platform/graphics/PixelMemory.h"

#include <sys/mman.h>

namespace pixelmemory {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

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
    if (memory)
        ::munmap(memory, mappedSize(bytes));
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
