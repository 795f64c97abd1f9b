/*
 * Measures LZFSE throughput on one block of synthetic colour cube data, decoding it in a single
 * call, decoding it as a stream through a small buffer, and encoding it. The input and its encoded
 * form are built on first use and then shared, and each benchmark asks for them before its timed
 * loop, so building them is not counted. All three report bytes of uncompressed data, which makes
 * their rates comparable.
 */
#include "platform/compression/compression.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// 64 MiB of float cube data: 64 of the 256 blue slices of a smooth 256-point LUT (four
// floats per entry, red fastest, alpha 1).
const Bytes& cubeData()
{
    static const Bytes data = [] {
        constexpr int size = 256, slices = 64;
        // 256 × 256 × 64 entries of 16 bytes give 67,108,864 bytes, which the loops below fill
        // exactly.
        Bytes b(size_t(size) * size * slices * 16);
        float* f = reinterpret_cast<float*>(b.data());
        for (int z = 0; z < slices; ++z)
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x) {
                    const float r = float(x) / 255.0f, g = float(y) / 255.0f, bl = float(z) / 255.0f;
                    *f++ = std::pow(r, 0.9f) * 0.95f + 0.05f * g;
                    *f++ = g * 0.9f + 0.1f * bl;
                    *f++ = std::sqrt(bl) * 0.98f + 0.02f * r;
                    *f++ = 1.0f;
                }
        return b;
    }();
    return data;
}

const Bytes& encodedCube()
{
    static const Bytes encoded = [] {
        const Bytes& in = cubeData();
        // Leaves room for output slightly larger than the input: 67,108,864 + 4,194,304 + 64 =
        // 71,303,232 bytes.
        Bytes out(in.size() + in.size() / 16 + 64);
        // The encoder runs while the buffer still has its full size; its return value then trims
        // the buffer to the bytes written.
        out.resize(compression_encode_buffer(out.data(), out.size(), in.data(), in.size(), nullptr, COMPRESSION_LZFSE));
        return out;
    }();
    return encoded;
}

void BM_DecodeBuffer(benchmark::State& state)
{
    const Bytes& encoded = encodedCube();
    Bytes out(cubeData().size());
    for (auto _ : state) {
        const size_t n = compression_decode_buffer(out.data(), out.size(), encoded.data(), encoded.size(), nullptr,
                                                   COMPRESSION_LZFSE);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
    state.counters["ratio"] = double(out.size()) / double(encoded.size());
}

// The way cube files are read: one stream with a 4096-byte output buffer appended each time.
void BM_DecodeStream4K(benchmark::State& state)
{
    const Bytes& encoded = encodedCube();
    Bytes out;
    // clear() keeps this capacity, so appending the 64 MiB does not reallocate inside the timed
    // loop.
    out.reserve(cubeData().size());
    uint8_t room[4096];
    for (auto _ : state) {
        out.clear();
        compression_stream s;
        compression_stream_init(&s, COMPRESSION_STREAM_DECODE, COMPRESSION_LZFSE);
        s.src_ptr = encoded.data();
        s.src_size = encoded.size();
        compression_status st;
        do {
            // Each call advances dst_ptr past what it wrote, so the buffer is offered afresh every
            // turn, 16,384 times if always filled.
            s.dst_ptr = room;
            s.dst_size = sizeof room;
            st = compression_stream_process(&s, COMPRESSION_STREAM_FINALIZE);
            // Appending before the status is tested keeps the last, possibly partial, chunk.
            out.insert(out.end(), room, s.dst_ptr);
        } while (st == COMPRESSION_STATUS_OK);
        compression_stream_destroy(&s);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(cubeData().size()));
}

void BM_EncodeBuffer(benchmark::State& state)
{
    const Bytes& in = cubeData();
    Bytes out(in.size() + in.size() / 16 + 64);
    for (auto _ : state) {
        const size_t n =
            compression_encode_buffer(out.data(), out.size(), in.data(), in.size(), nullptr, COMPRESSION_LZFSE);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

BENCHMARK(BM_DecodeBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeStream4K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeBuffer)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
