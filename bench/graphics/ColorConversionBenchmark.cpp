// Colour conversion of a 24-megapixel float image against a plain copy of the same bytes.
// Run: bench_graphics --benchmark_counters_tabular=true

// oneTBB first: Qt's `emit` keyword macro breaks its headers.
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include "platform/graphics/CGImage.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr std::size_t kWidth = 6000;
constexpr std::size_t kHeight = 4000;

struct Images {
    std::vector<float> source;
    std::vector<std::uint8_t> copy;
    std::vector<std::uint8_t> bgra;
    CGBitmapLayout sourceLayout;
    CGBitmapLayout destinationLayout;

    Images()
        : source(kWidth * kHeight * 4)
        , copy(source.size() * sizeof(float))
        , bgra(kWidth * kHeight * 4)
    {
        // A smooth field with values past 1 and below 0, as the working space holds.
        tbb::parallel_for(std::size_t(0), kHeight, [&](std::size_t y) {
            float* row = source.data() + y * kWidth * 4;
            for (std::size_t x = 0; x < kWidth; ++x) {
                row[4 * x] = float(x) / kWidth * 1.2f;
                row[4 * x + 1] = float(y) / kHeight;
                row[4 * x + 2] = float(x + y) / (kWidth + kHeight) - 0.05f;
                row[4 * x + 3] = 1.0f;
            }
        });
        sourceLayout = { kWidth, kHeight, 32, 128, kWidth * 16,
            kCGImageAlphaPremultipliedLast | kCGBitmapFloatComponents | kCGBitmapByteOrder32Little,
            CGColorSpaceCreateWithName(kCGColorSpaceExtendedLinearSRGB) };
        destinationLayout = { kWidth, kHeight, 8, 32, kWidth * 4,
            kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little,
            CGColorSpaceCreateWithName(kCGColorSpaceDisplayP3) };
    }
};

Images& images()
{
    static Images instance;
    return instance;
}

void setRate(benchmark::State& state)
{
    const auto bytes = std::int64_t(kWidth * kHeight * 16);
    state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_ParallelCopy(benchmark::State& state)
{
    Images& im = images();
    const auto* src = reinterpret_cast<const std::uint8_t*>(im.source.data());
    const std::size_t rowBytes = kWidth * 16;
    for (auto _ : state) {
        tbb::parallel_for(
            tbb::blocked_range<std::size_t>(0, kHeight, 16), [&](const tbb::blocked_range<std::size_t>& r) {
                std::memcpy(
                    im.copy.data() + r.begin() * rowBytes, src + r.begin() * rowBytes, r.size() * rowBytes);
            });
        benchmark::DoNotOptimize(im.copy.data());
        benchmark::ClobberMemory();
    }
    setRate(state);
}

void BM_ExtendedLinearFloatToDisplayP3_8bit(benchmark::State& state)
{
    Images& im = images();
    for (auto _ : state) {
        const bool ok
            = CGColorConvertBitmap(im.source.data(), im.sourceLayout, im.bgra.data(), im.destinationLayout);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    setRate(state);
}

// The same on one thread: the compute cost per pixel, apart from memory bandwidth.
void BM_ExtendedLinearFloatToDisplayP3_8bit_OneThread(benchmark::State& state)
{
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    BM_ExtendedLinearFloatToDisplayP3_8bit(state);
}

void BM_SerialCopy(benchmark::State& state)
{
    Images& im = images();
    for (auto _ : state) {
        std::memcpy(im.copy.data(), im.source.data(), im.copy.size());
        benchmark::DoNotOptimize(im.copy.data());
        benchmark::ClobberMemory();
    }
    setRate(state);
}

} // namespace

BENCHMARK(BM_ParallelCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SerialCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExtendedLinearFloatToDisplayP3_8bit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExtendedLinearFloatToDisplayP3_8bit_OneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
