// Drawing a 12-megapixel photo upright into an 8-bit Display P3 bitmap context, as the
// viewer's display render does: orientation 1 (no transform), a flip and a quarter turn.
// Run: bench_graphics --benchmark_filter=Draw
#include "platform/graphics/CGContext.h"
#include "platform/graphics/CGImage.h"

#include <QByteArray>

#include <benchmark/benchmark.h>

namespace {

constexpr std::size_t kWidth = 4000;
constexpr std::size_t kHeight = 3000;

CGImageRef photo()
{
    static const CGImageRef image = [] {
        QByteArray pixels(qsizetype(kWidth * kHeight * 4), Qt::Uninitialized);
        auto* p = reinterpret_cast<std::uint8_t*>(pixels.data());
        for (std::size_t y = 0; y < kHeight; ++y)
            for (std::size_t x = 0; x < kWidth; ++x, p += 4) {
                p[0] = std::uint8_t(x * 255 / kWidth);
                p[1] = std::uint8_t(y * 255 / kHeight);
                p[2] = std::uint8_t((x ^ y) & 0xFF);
                p[3] = 255;
            }
        return CGImageCreateWithData(kWidth, kHeight, 8, 32, kWidth * 4, CGColorSpaceCreateWithName(kCGColorSpaceSRGB),
                                     kCGImageAlphaNoneSkipLast, pixels);
    }();
    return image;
}

/// The orientation transforms of EXIF 1, 3 (half turn) and 6 (quarter turn).
CGAffineTransform orientation(int o, double w, double h)
{
    switch (o) {
    case 3: return CGAffineTransformMake(-1, 0, 0, -1, w, h);
    case 6: return CGAffineTransformMake(0, -1, 1, 0, 0, w);
    default: return CGAffineTransformIdentity;
    }
}

void BM_DrawOriented(benchmark::State& state)
{
    const int o = int(state.range(0));
    const CGImageRef image = photo();
    const std::size_t w = o >= 5 ? kHeight : kWidth, h = o >= 5 ? kWidth : kHeight;
    const CGContextRef context = CGBitmapContextCreate(nullptr, w, h, 8, 0, CGColorSpaceCreateWithName(kCGColorSpaceDisplayP3),
                                                       kCGImageAlphaPremultipliedFirst);
    CGContextConcatCTM(context, orientation(o, double(kWidth), double(kHeight)));
    for (auto _ : state) {
        CGContextDrawImage(context, CGRectMake(0, 0, double(kWidth), double(kHeight)), image);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DrawOriented)->Arg(1)->Arg(3)->Arg(6)->ArgName("orientation")->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
