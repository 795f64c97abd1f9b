// Ahead of every Qt header: Qt's `emit` macro breaks oneTBB's headers.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "platform/display/MTLCommandQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

namespace {

/// Runs `work` on a thread of its own; a run that has not ended within `limit` ends the
/// program with a failure rather than leaving the suite waiting for a thread that never ends.
void runOrStop(const std::function<void()>& work, std::chrono::seconds limit)
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([work, done] {
        work();
        done->set_value();
    }).detach();
    if (finished.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "the work did not end within %lld s: it waits for itself\n", (long long)limit.count());
        std::fflush(stderr);
        std::_Exit(1);
    }
}

} // namespace

// A clear waits for the texture's first reader. When that reader is a band of a parallel pass,
// the clear's own bands run while the other bands of the pass ask for the pixels too: every
// band then sees the cleared words, and none waits for the clear its own thread is carrying out.
TEST(MTLTextureTest, PendingClearAskedForByTheBandsOfAPassIsCarriedOutOnce)
{
    constexpr int kWidth = 2048, kHeight = 2048, kBand = 32, kRounds = 100;
    MTLTexture texture(kWidth, kHeight);
    std::atomic<int> wrong{0};
    // Other work keeps the worker threads busy in an arena of lower priority, as renders do:
    // they come over to the pass's arena one by one, each free to take whatever band is left.
    std::atomic<bool> stop{false};
    std::thread other([&stop] {
        while (!stop)
            tbb::parallel_for(tbb::blocked_range<int>(0, 64, 1), [](const tbb::blocked_range<int>&) {
                const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
                while (std::chrono::steady_clock::now() < until) {
                }
            });
    });
    static tbb::task_arena passes(tbb::task_arena::automatic, 1, tbb::task_arena::priority::high);
    runOrStop(
        [&] {
            for (int round = 0; round < kRounds; ++round) passes.execute([&] {
                const float grey = float(round % 2 ? 0.25 : 0.75);
                const std::uint32_t word = MTLTexture::pack(grey, grey, grey, 1);
                const std::uint64_t before = texture.generation();
                texture.fill(grey, grey, grey, 1);
                EXPECT_NE(texture.generation(), before);
                // Every other band asks: the threads of the others are free meanwhile to take
                // the clear's bands from the thread carrying it out, which then waits for them.
                tbb::parallel_for(
                    tbb::blocked_range<int>(0, kHeight, kBand),
                    [&](const tbb::blocked_range<int>& rows) {
                        if (rows.begin() / kBand % 2)
                            return;
                        for (int y = rows.begin(); y < rows.end(); ++y) {
                            std::uint32_t* row = texture.bytes() + std::size_t(y) * kWidth;
                            for (int x = 0; x < kWidth; x += 97)
                                if (row[x] != word)
                                    ++wrong;
                            row[y % kWidth] = 0; // written after its row was cleared
                        }
                    },
                    tbb::simple_partitioner());
                for (int y = 0; y < kHeight; y += 2 * kBand + 1) // a row of each asking band
                    if (texture.pixel(y % kWidth, y) != 0 || texture.pixel((y + 1) % kWidth, y) != word)
                        ++wrong;
            });
        },
        std::chrono::seconds(60));
    stop = true;
    other.join();
    EXPECT_EQ(wrong.load(), 0);
}

// A writer that replaces every pixel takes a pending clear over: the texture's words are then
// what it wrote, and no clear is carried out over them afterwards.
TEST(MTLTextureTest, PendingClearTakenOverIsNotCarriedOutLater)
{
    MTLTexture texture(64, 8);
    std::uint32_t word = 0;
    std::uint32_t* pixels = nullptr;
    EXPECT_FALSE(texture.takePendingFill(word, pixels)) << "nothing pending yet";
    texture.fill(1, 0, 0, 1);
    const std::uint64_t filled = texture.generation();
    ASSERT_TRUE(texture.takePendingFill(word, pixels));
    EXPECT_EQ(word, MTLTexture::pack(1, 0, 0, 1));
    EXPECT_NE(texture.generation(), filled) << "taken over to be written";
    for (int i = 0; i < 64 * 8; ++i)
        pixels[i] = std::uint32_t(i);
    EXPECT_EQ(texture.pixel(5, 3), std::uint32_t(3 * 64 + 5));
    EXPECT_FALSE(texture.takePendingFill(word, pixels));
}
