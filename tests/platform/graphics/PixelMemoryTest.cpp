// Large pixel buffers: aligned for huge pages, and a buffer given back serves the next one
// of its size while its image is gone, never while an image still holds it.
#include "platform/graphics/PixelMemory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace {

constexpr std::size_t kFullSize = std::size_t(6000) * 4000 * 4;

TEST(PixelMemory, BuffersAreAlignedAndAGivenBackOneServesTheNextOfItsSize)
{
    auto* a = static_cast<std::uint8_t*>(pixelmemory::allocate(kFullSize));
    ASSERT_TRUE(a);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % (std::size_t(2) << 20), 0u);
    EXPECT_EQ(pixelmemory::mappedSize(kFullSize) % (std::size_t(2) << 20), 0u);
    EXPECT_GE(pixelmemory::mappedSize(kFullSize), kFullSize);
    a[0] = 1;
    a[kFullSize - 1] = 2; // the whole size is usable

    void* other = pixelmemory::allocate(kFullSize);
    EXPECT_NE(other, a) << "a buffer in use is never handed out again";
    pixelmemory::release(other, kFullSize);
    pixelmemory::release(a, kFullSize);
    void* again = pixelmemory::allocate(kFullSize);
    EXPECT_EQ(again, a) << "the latest given back of the same size comes first";
    void* smaller = pixelmemory::allocate(kFullSize / 4);
    EXPECT_NE(smaller, other);
    EXPECT_NE(smaller, a);
    pixelmemory::release(smaller, kFullSize / 4);
    pixelmemory::release(again, kFullSize);
}

TEST(PixelMemory, AnImagesMemoryGoesBackOnlyWhenItsLastHolderLetsGo)
{
    std::uint8_t* bytes = nullptr;
    CGDataProviderRef provider = pixelmemory::provider(kFullSize, &bytes);
    ASSERT_TRUE(provider);
    std::memset(bytes, 0xab, kFullSize);
    CGImageRef image = CGImageCreate(6000, 4000, 8, 32, 6000 * 4, CGColorSpaceCreateWithName(kCGColorSpaceSRGB),
                                           kCGImageAlphaPremultipliedLast, provider);
    ASSERT_TRUE(image);
    provider.reset();
    void* meanwhile = pixelmemory::allocate(kFullSize);
    EXPECT_NE(meanwhile, bytes) << "the image still holds it";
    EXPECT_EQ(CGImageGetDataPointer(image)[kFullSize - 1], 0xab);
    pixelmemory::release(meanwhile, kFullSize);

    CGImageRef copy = image;
    image.reset();
    EXPECT_EQ(CGImageGetDataPointer(copy)[0], 0xab);
    copy.reset();
    void* next = pixelmemory::allocate(kFullSize);
    EXPECT_EQ(next, bytes) << "given back once the image is gone";
    pixelmemory::release(next, kFullSize);
}

} // namespace

namespace {

/// The process's resident bytes, as the kernel counts them (kept buffers included).
std::size_t residentBytes()
{
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (statm) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return std::size_t(resident) * std::size_t(sysconf(_SC_PAGESIZE));
}

} // namespace

// Buffers kept for reuse count in the program's resident memory until the system runs short;
// when a large piece of work ends (an editor closing), they go back at once.
TEST(PixelMemory, KeptBuffersGoBackToTheSystemWhenAskedAndServeNothingAfter)
{
    pixelmemory::releaseKept();
    EXPECT_EQ(pixelmemory::keptBytes(), 0u);
    auto* a = static_cast<std::uint8_t*>(pixelmemory::allocate(kFullSize));
    ASSERT_TRUE(a);
    std::memset(a, 7, kFullSize); // resident
    pixelmemory::release(a, kFullSize);
    EXPECT_EQ(pixelmemory::keptBytes(), pixelmemory::mappedSize(kFullSize));
    const std::size_t kept = residentBytes();
    pixelmemory::releaseKept();
    EXPECT_EQ(pixelmemory::keptBytes(), 0u);
    EXPECT_LT(residentBytes() + kFullSize / 2, kept) << "the kept buffer's pages are still resident";
    // A buffer of that size is now fresh memory, not the one given back.
    auto* b = static_cast<std::uint8_t*>(pixelmemory::allocate(kFullSize));
    ASSERT_TRUE(b);
    EXPECT_EQ(b[kFullSize / 2], 0) << "the released buffer came back";
    pixelmemory::release(b, kFullSize);
    pixelmemory::releaseKept();
}
