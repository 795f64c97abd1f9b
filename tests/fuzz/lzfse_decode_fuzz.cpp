// Decodes outside bytes as an LZFSE stream through both decoding roads, and checks that the
// roads agree; then encodes the same bytes and checks that they come back unchanged.

#include "platform/compression/compression.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kCap = 1 << 16;

bool streamDecode(const uint8_t* data, size_t size, std::vector<uint8_t>& out)
{
    compression_stream s;
    if (compression_stream_init(&s, COMPRESSION_STREAM_DECODE, COMPRESSION_LZFSE) != COMPRESSION_STATUS_OK)
        abort();
    compression_stream_set_decode_limit(&s, kCap);
    uint8_t room[777];
    size_t consumed = 0;
    compression_status st;
    do {
        const size_t n = std::min<size_t>(size - consumed, 1000);
        s.src_ptr = data + consumed;
        s.src_size = n;
        s.dst_ptr = room;
        s.dst_size = sizeof room;
        st = compression_stream_process(&s, consumed + n == size ? COMPRESSION_STREAM_FINALIZE : 0);
        out.insert(out.end(), room, s.dst_ptr);
        consumed = size_t(s.src_ptr - data);
    } while (st == COMPRESSION_STATUS_OK);
    compression_stream_destroy(&s);
    return st == COMPRESSION_STATUS_END;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> buffer(kCap);
    const size_t n = compression_decode_buffer(buffer.data(), kCap, data, size, nullptr, COMPRESSION_LZFSE);
    std::vector<uint8_t> streamed;
    const bool ok = streamDecode(data, size, streamed);
    // A stream that decodes completely within the cap decodes alike both ways.
    if (ok && streamed.size() < kCap && (n != streamed.size() || (n != 0 && std::memcmp(buffer.data(), streamed.data(), n) != 0)))
        abort();

    std::vector<uint8_t> encoded(size + size / 16 + 64);
    const size_t e = compression_encode_buffer(encoded.data(), encoded.size(), data, size, nullptr, COMPRESSION_LZFSE);
    if (e == 0)
        abort();
    std::vector<uint8_t> back(size + 1);
    const size_t d = compression_decode_buffer(back.data(), back.size(), encoded.data(), e, nullptr, COMPRESSION_LZFSE);
    if (d != size || (size != 0 && std::memcmp(back.data(), data, size) != 0))
        abort();
    return 0;
}
