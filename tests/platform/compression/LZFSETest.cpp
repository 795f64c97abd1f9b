#include "platform/compression/compression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}
void put64(Bytes& b, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}
void put16(Bytes& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
void append(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

constexpr uint32_t kEnd = 0x24787662; // "bvx$"

// One-shot decode with an exact cap; nullopt when the call answers 0 for non-empty output.
std::optional<Bytes> decodeBuffer(const Bytes& in, size_t cap)
{
    Bytes out(cap + 1, 0xEE); // one guard byte past the cap
    const size_t n = compression_decode_buffer(out.data(), cap, in.data(), in.size(), nullptr, COMPRESSION_LZFSE);
    EXPECT_EQ(out[cap], 0xEE) << "wrote past the cap";
    if (n == 0 && cap != 0)
        return std::nullopt;
    out.resize(n);
    return out;
}

// Stream decode feeding `srcChunk` input bytes and `dstChunk` bytes of room per call (the
// last input call carries FINALIZE). nullopt on COMPRESSION_STATUS_ERROR.
std::optional<Bytes> decodeStream(const Bytes& in, size_t srcChunk, size_t dstChunk,
                                  uint64_t limit = COMPRESSION_STREAM_DEFAULT_DECODE_LIMIT)
{
    compression_stream s;
    EXPECT_EQ(compression_stream_init(&s, COMPRESSION_STREAM_DECODE, COMPRESSION_LZFSE), COMPRESSION_STATUS_OK);
    compression_stream_set_decode_limit(&s, limit);
    Bytes out;
    Bytes room(dstChunk);
    size_t consumed = 0;
    std::optional<Bytes> result;
    for (int guard = 0; guard < 50000000; ++guard) {
        const size_t n = std::min(srcChunk, in.size() - consumed);
        s.src_ptr = in.data() + consumed;
        s.src_size = n;
        s.dst_ptr = room.data();
        s.dst_size = room.size();
        const int flags = consumed + n == in.size() ? COMPRESSION_STREAM_FINALIZE : 0;
        const compression_status st = compression_stream_process(&s, flags);
        out.insert(out.end(), room.data(), s.dst_ptr);
        consumed = size_t(s.src_ptr - in.data());
        if (st == COMPRESSION_STATUS_ERROR)
            break;
        if (st == COMPRESSION_STATUS_END) {
            result = out;
            break;
        }
    }
    compression_stream_destroy(&s);
    return result;
}

Bytes encodeBuffer(const Bytes& in)
{
    Bytes out(in.size() + in.size() / 16 + 64);
    const size_t n = compression_encode_buffer(out.data(), out.size(), in.data(), in.size(), nullptr, COMPRESSION_LZFSE);
    EXPECT_NE(n, 0u);
    out.resize(n);
    return out;
}

Bytes encodeStream(const Bytes& in, size_t srcChunk, size_t dstChunk)
{
    compression_stream s;
    EXPECT_EQ(compression_stream_init(&s, COMPRESSION_STREAM_ENCODE, COMPRESSION_LZFSE), COMPRESSION_STATUS_OK);
    Bytes out;
    Bytes room(dstChunk);
    size_t fed = 0;
    for (;;) {
        const size_t n = std::min(srcChunk, in.size() - fed);
        s.src_ptr = in.data() + fed;
        s.src_size = n;
        fed += n;
        s.dst_ptr = room.data();
        s.dst_size = room.size();
        const compression_status st =
            compression_stream_process(&s, fed == in.size() ? COMPRESSION_STREAM_FINALIZE : 0);
        out.insert(out.end(), room.data(), s.dst_ptr);
        if (st != COMPRESSION_STATUS_OK) {
            EXPECT_EQ(st, COMPRESSION_STATUS_END);
            break;
        }
    }
    compression_stream_destroy(&s);
    return out;
}

// Every decoding road must give the same bytes: one shot, and streams with one byte of
// input or of room at a time (which stop inside literal runs and matches).
void expectDecodes(const Bytes& stream, const Bytes& expected)
{
    if (!expected.empty()) { // the buffer call answers 0 for empty output and for failure alike
        EXPECT_EQ(decodeBuffer(stream, expected.size() + 10), expected);
    }
    EXPECT_EQ(decodeStream(stream, stream.size(), 4096), expected);
    EXPECT_EQ(decodeStream(stream, 1, 4096), expected);
    EXPECT_EQ(decodeStream(stream, stream.size(), 1), expected);
    EXPECT_EQ(decodeStream(stream, 3, 7), expected);
}

// ---- hand-built blocks -----------------------------------------------------------------

Bytes rawBlock(const std::string& s)
{
    Bytes b;
    put32(b, 0x2d787662); // "bvx-"
    put32(b, uint32_t(s.size()));
    append(b, s);
    return b;
}

// An LZVN block: each opcode below, with the output it adds. Expected output replayed by
// hand: "abc" | "abcabc" (D=3) | "ab" (D=3 again) | nop | "X" + "abX" (D=3) |
// "YZ" + 20 bytes from 15 back | 5 bytes from 37 back | 20 more at D=37 | 17 literals.
const std::string kLZVNText =
    "abcabcabcabXabXYZcabcabcabXabXYZcabcaabcabcabcabXabXYZcabcabca0123456789ABCDEFG";

Bytes lzvnPayload()
{
    Bytes p = {0xE3, 'a', 'b', 'c', // small literal, L=3
               0x18, 0x03,          // small distance: L=0, M=3+3, D=(0<<8)|3
               0xF2,                // small match, M=2, previous distance
               0x0E,                // nop
               0x46, 'X',           // previous distance: L=1, M=0+3
               0xB4, 0x3D, 0x00,    // medium: 101 LL=10 MMM=100, then D<<2|MM: M-3=0b10001, D=15
               'Y', 'Z',
               0x17, 0x25, 0x00, // large distance: L=0, M=2+3, D=37
               0xF0, 0x04,       // large match, M=16+4, previous distance
               0xE0, 0x01};      // large literal, L=16+1
    append(p, std::string("0123456789ABCDEFG"));
    append(p, Bytes{0x06, 0, 0, 0, 0, 0, 0, 0}); // end of stream
    return p;
}

Bytes lzvnBlock(const Bytes& payload, uint32_t rawBytes)
{
    Bytes b;
    put32(b, 0x6e787662); // "bvxn"
    put32(b, rawBytes);
    put32(b, uint32_t(payload.size()));
    append(b, payload);
    return b;
}

// Frequency-table codes of a v2 header, written from the low bit up: 0 -> 00, 1 -> 10
// (2 bits), 2/3 -> x01 (3 bits), 4..7 -> xx011, 8..23 -> vvvv0111, 24..1047 -> v(10)1111.
struct FrequencyWriter {
    Bytes out;
    uint64_t accum = 0;
    int bits = 0;
    void put(uint32_t code, int n)
    {
        accum |= uint64_t(code) << bits;
        bits += n;
        while (bits >= 8) {
            out.push_back(uint8_t(accum));
            accum >>= 8;
            bits -= 8;
        }
    }
    void value(uint32_t v)
    {
        if (v == 0)
            put(0, 2);
        else if (v == 1)
            put(2, 2);
        else if (v <= 3)
            put(1 | ((v - 2) << 2), 3);
        else if (v <= 7)
            put(3 | ((v - 4) << 3), 5);
        else if (v <= 23)
            put(7 | ((v - 8) << 4), 8);
        else
            put(15 | ((v - 24) << 4), 14);
    }
    Bytes finish()
    {
        if (bits > 0)
            out.push_back(uint8_t(accum));
        return out;
    }
};

// The FSE block "LZFSLZFSLZEFSEEFSEE", two matches over eight literals. Derivation:
//
// Tables (in symbol order each symbol takes `freq` consecutive states; for a symbol of
// frequency f among N states, k = the shift with N <= f<<k < 2N, j0 = (2N >> k) - f, and its
// j-th state reads k bits with base ((f+j)<<k) - N when j < j0, else k-1 bits with base
// (j-j0)<<(k-1); the next state is base + the bits read):
// - literals (N=1024): 'E','F','L','S','Z' with frequency 1 each, so states 0..4; each reads
//   10 bits and the next state is exactly those bits.
// - L (N=64): symbol 4 (L=4) with frequency 64: reads nothing, stays in its state.
// - M (N=64): symbols 5 and 6 with 32 each: M=5 in states 0..31, M=6 in 32..63; each reads 1
//   bit, next state = 2*(state mod 32) + bit.
// - D (N=256): symbol 0 (repeat distance) with 1: state 0 reads 8 bits; symbol 4 (D = 4 +
//   1 extra bit) with 255: state 1 reads 1 state bit, states 2..255 none (j >= j0 = 1, base
//   j-1), each plus its extra bit.
//
// Literals: the four lanes start in states 2,4,1,3 -> "LZFS"; their first reads (10 bits
// each, in lane order) give 0,1,3,0 -> "EFSE"; the second reads give 0 (unused). The 80 bits
// are read from the stream's top down. With 4 bits of padding ahead of them, they sit in 13
// bytes (the reader keeps refilling to 56 bits, so bytes below the data keep it fed):
// value = (1<<80) | (3<<70) -> byte 10 = 0x01, byte 8 = 0xC0, literal_bits = -4.
//
// L, M, D: l_state 0, m_state 32, d_state 2. Match 1: L=4; M state 32 -> M=6, reads bit 1
// (next state 1); D state 2 -> D = 4 + extra bit 0, next state 0. Match 2: L=4; M state 1 ->
// M=5, reads bit 1; D state 0 -> repeat (D stays 4), reads 8 bits 0xA5. Bits in reading
// order 1,0,1,10100101 = 0x5A5, with 5 bits of padding in 8 bytes: 0x5A5 << 48 ->
// bytes 6,7 = 0xA5,0x05, lmd_bits = -5.
// Output: "LZFS" + 6 bytes from 4 back "LZFSLZ" + "EFSE" + 5 from 4 back "EFSEE".
const std::string kFSEText = "LZFSLZFSLZEFSEEFSEE";
const Bytes kFSELiteralPayload = {0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0x00, 0x01, 0x00, 0x00};
const Bytes kFSELmdPayload = {0, 0, 0, 0, 0, 0, 0xA5, 0x05};

struct FSETables {
    uint16_t l[20] = {}, m[20] = {}, d[64] = {}, lit[256] = {};
    FSETables()
    {
        l[4] = 64;
        m[5] = 32;
        m[6] = 32;
        d[0] = 1;
        d[4] = 255;
        for (char c : std::string("EFLSZ"))
            lit[uint8_t(c)] = 1;
    }
};

Bytes fseV2Block(const FSETables& t = FSETables())
{
    FrequencyWriter fw;
    for (uint16_t v : t.l)
        fw.value(v);
    for (uint16_t v : t.m)
        fw.value(v);
    for (uint16_t v : t.d)
        fw.value(v);
    for (uint16_t v : t.lit)
        fw.value(v);
    const Bytes freq = fw.finish();
    const uint64_t headerSize = 32 + freq.size();
    Bytes b;
    put32(b, 0x32787662); // "bvx2"
    put32(b, uint32_t(kFSEText.size()));
    put64(b, 8 | uint64_t(kFSELiteralPayload.size()) << 20 | uint64_t(2) << 40 | uint64_t(-4 + 7) << 60);
    put64(b, 2 | 4 << 10 | 1 << 20 | uint64_t(3) << 30 | uint64_t(kFSELmdPayload.size()) << 40
                 | uint64_t(-5 + 7) << 60);
    put64(b, headerSize | uint64_t(0) << 32 | uint64_t(32) << 42 | uint64_t(2) << 52);
    append(b, freq);
    append(b, kFSELiteralPayload);
    append(b, kFSELmdPayload);
    return b;
}

Bytes fseV1Block()
{
    const FSETables t;
    Bytes b;
    put32(b, 0x31787662); // "bvx1"
    put32(b, uint32_t(kFSEText.size()));
    put32(b, uint32_t(kFSELiteralPayload.size() + kFSELmdPayload.size()));
    put32(b, 8); // literals
    put32(b, 2); // matches
    put32(b, uint32_t(kFSELiteralPayload.size()));
    put32(b, uint32_t(kFSELmdPayload.size()));
    put32(b, uint32_t(-4)); // literal_bits
    for (uint16_t s : {2, 4, 1, 3})
        put16(b, s);
    put32(b, uint32_t(-5)); // lmd_bits
    put16(b, 0);            // l_state
    put16(b, 32);           // m_state
    put16(b, 2);            // d_state
    for (uint16_t v : t.l)
        put16(b, v);
    for (uint16_t v : t.m)
        put16(b, v);
    for (uint16_t v : t.d)
        put16(b, v);
    for (uint16_t v : t.lit)
        put16(b, v);
    put16(b, 0); // padding of the 772-byte record
    append(b, kFSELiteralPayload);
    append(b, kFSELmdPayload);
    return b;
}

Bytes withEnd(Bytes b)
{
    put32(b, kEnd);
    return b;
}

TEST(LZFSEDecode, HandBuiltBlocksOfEveryKind)
{
    struct Case {
        const char* name;
        Bytes stream;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"end only", withEnd({}), ""},
        {"raw", withEnd(rawBlock("hello, raw block")), "hello, raw block"},
        {"empty raw", withEnd(rawBlock("")), ""},
        {"lzvn", withEnd(lzvnBlock(lzvnPayload(), uint32_t(kLZVNText.size()))), kLZVNText},
        {"fse v2", withEnd(fseV2Block()), kFSEText},
        {"fse v1", withEnd(fseV1Block()), kFSEText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectDecodes(c.stream, bytesOf(c.expected));
    }

    // Blocks chain, and a later block's matches may reach into earlier blocks' output.
    Bytes chained = rawBlock("0123");
    append(chained, lzvnBlock({0x20, 0x04, 0x06, 0, 0, 0, 0, 0, 0, 0}, 7)); // M=4+3 at D=4
    append(chained, fseV2Block());
    append(chained, lzvnBlock(lzvnPayload(), uint32_t(kLZVNText.size())));
    SCOPED_TRACE("chained");
    expectDecodes(withEnd(chained), bytesOf("01230123012" + kFSEText + kLZVNText));
}

TEST(LZFSEDecode, MalformedBlocksAreRefused)
{
    auto patched = [](Bytes b, size_t at, uint8_t v) {
        b[at] = v;
        return b;
    };
    const Bytes lzvn = lzvnPayload();
    const uint32_t lzvnRaw = uint32_t(kLZVNText.size());
    FSETables overfull;
    overfull.m[7] = 1; // 65 states claimed of 64
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"unknown magic", withEnd(patched(rawBlock("x"), 3, 'q'))},
        {"no end block", rawBlock("abc")},
        {"lzvn undefined opcode", withEnd(lzvnBlock(patched(lzvn, 4, 0x70), lzvnRaw))},
        {"lzvn distance before the start", withEnd(lzvnBlock(patched(lzvn, 5, 0x09), lzvnRaw))},
        {"lzvn zero distance", withEnd(lzvnBlock(patched(lzvn, 5, 0x00), lzvnRaw))},
        {"lzvn more output than declared", withEnd(lzvnBlock(lzvn, lzvnRaw - 1))},
        {"lzvn less output than declared", withEnd(lzvnBlock(lzvn, lzvnRaw + 1))},
        {"lzvn without end opcode", withEnd(lzvnBlock(Bytes(lzvn.begin(), lzvn.end() - 8), lzvnRaw))},
        {"lzvn repeat without distance", withEnd(lzvnBlock({0xF3, 0x06, 0, 0, 0, 0, 0, 0, 0}, 3))},
        {"fse frequencies above the state count", withEnd(fseV2Block(overfull))},
        {"fse literal state out of range", withEnd(patched(fseV1Block(), 33, 0x04))},
        {"fse literal padding bits set", withEnd(patched(fseV2Block(), 128 + 12, 0x80))},
        {"fse raw size mismatch", withEnd(patched(fseV2Block(), 4, 20))},
    };
    for (const auto& [name, stream] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(decodeBuffer(stream, 4096), std::nullopt);
        EXPECT_EQ(decodeStream(stream, stream.size(), 4096), std::nullopt);
    }
}

// ---- round trips ---------------------------------------------------------------------

Bytes randomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& v : b)
        v = uint8_t(rng());
    return b;
}

// A smooth LUT: size^3 entries of four floats, red fastest, alpha 1.
Bytes cubeData(int size)
{
    Bytes b(size_t(size) * size * size * 16);
    float* f = reinterpret_cast<float*>(b.data());
    for (int bl = 0; bl < size; ++bl)
        for (int g = 0; g < size; ++g)
            for (int r = 0; r < size; ++r) {
                const float x = float(r) / float(size - 1), y = float(g) / float(size - 1),
                            z = float(bl) / float(size - 1);
                *f++ = std::pow(x, 0.9f) * 0.95f + 0.05f * y;
                *f++ = y * 0.9f + 0.1f * z;
                *f++ = std::sqrt(z);
                *f++ = 1.0f;
            }
    return b;
}

// Literal-heavy input that entropy coding still shrinks: more literals than one FSE block holds.
Bytes smallAlphabet(size_t n)
{
    std::mt19937 rng(7);
    Bytes b(n);
    for (auto& v : b)
        v = uint8_t("ACGT"[rng() % 4]);
    return b;
}

// The magics of a stream's blocks, walked by their header sizes.
std::string blockKinds(const Bytes& s)
{
    auto u32 = [&](size_t at) { return uint32_t(s[at]) | uint32_t(s[at + 1]) << 8 | uint32_t(s[at + 2]) << 16 | uint32_t(s[at + 3]) << 24; };
    std::string kinds;
    size_t at = 0;
    while (at + 4 <= s.size()) {
        const char kind = char(s[at + 3]);
        kinds += kind;
        if (kind == '$')
            break;
        if (kind == '-') {
            at += 8 + u32(at + 4);
        } else if (kind == 'n') {
            at += 12 + u32(at + 8);
        } else if (kind == '2') {
            uint64_t w0 = 0, w1 = 0;
            for (int i = 7; i >= 0; --i) {
                w0 = w0 << 8 | s[at + 8 + size_t(i)];
                w1 = w1 << 8 | s[at + 16 + size_t(i)];
            }
            at += u32(at + 24) + ((w0 >> 20) & 0xFFFFF) + ((w1 >> 40) & 0xFFFFF);
        } else {
            break;
        }
    }
    return kinds;
}

TEST(LZFSERoundTrip, EncodedStreamsDecodeToTheInput)
{
    Bytes repetitive;
    for (int i = 0; i < 300000; ++i)
        repetitive.push_back(uint8_t("lumora"[i % 6]));
    Bytes mixed = randomBytes(70000, 2);
    append(mixed, Bytes(100000, 0));
    append(mixed, Bytes(mixed.begin(), mixed.begin() + 70000)); // a repeat beyond 64 KiB back
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"empty", {}},
        {"one byte", {42}},
        {"short text", bytesOf("abcabcabcabcabcabd")},
        {"random", randomBytes(3 * 1024 * 1024 + 17, 1)},
        {"repetitive", repetitive},
        {"zeros", Bytes(2 * 1024 * 1024 + 5, 0)},
        {"mixed", mixed},
        {"cube", cubeData(33)},
        {"small alphabet", smallAlphabet(1 << 20)},
    };
    for (const auto& [name, input] : cases) {
        SCOPED_TRACE(name);
        const Bytes encoded = encodeBuffer(input);
        EXPECT_EQ(decodeBuffer(encoded, input.size()), input);
        EXPECT_EQ(decodeStream(encoded, encoded.size(), 4096), input);
        // A stream encoder fed in odd pieces writes a stream that decodes alike.
        const Bytes streamed = encodeStream(input, 100003, 4096);
        EXPECT_EQ(decodeBuffer(streamed, input.size()), input);
    }

    // Compression that matters: repetitive input and cube data shrink a lot, random input
    // grows by no more than block headers.
    EXPECT_LT(encodeBuffer(repetitive).size(), repetitive.size() / 50);
    const Bytes cube = cubeData(33);
    EXPECT_LT(encodeBuffer(cube).size(), cube.size() / 2);
    const Bytes random = randomBytes(1 << 20, 3);
    EXPECT_LE(encodeBuffer(random).size(), random.size() + 16);

    // Each input gets the block kind that suits it: FSE where entropy coding pays (cut into
    // several blocks when literals or matches exceed one block's share), raw for noise, LZVN
    // where the FSE tables would cost more than they save.
    const std::string cubeKinds = blockKinds(encodeBuffer(cube));
    EXPECT_EQ(cubeKinds.back(), '$');
    EXPECT_EQ(cubeKinds.find_first_not_of("2$"), std::string::npos) << cubeKinds;
    EXPECT_EQ(blockKinds(encodeBuffer(random)), "-$");
    EXPECT_EQ(blockKinds(encodeBuffer(bytesOf("abcdefgh-abcdefgh-abcdefgh-abcdefgh"))), "n$");
    const std::string alphabet = blockKinds(encodeBuffer(smallAlphabet(1 << 20)));
    EXPECT_GT(alphabet.size(), 3u);
    EXPECT_EQ(alphabet.find_first_not_of("2$"), std::string::npos) << alphabet;
}

TEST(LZFSERoundTrip, BufferEncodeRefusesTooSmallRoom)
{
    const Bytes input = randomBytes(1000, 4);
    Bytes out(500);
    EXPECT_EQ(compression_encode_buffer(out.data(), out.size(), input.data(), input.size(), nullptr, COMPRESSION_LZFSE),
              0u);
    EXPECT_EQ(compression_encode_buffer(out.data(), out.size(), input.data(), input.size(), nullptr, COMPRESSION_ZLIB),
              0u);
}

// ---- caps and truncation -----------------------------------------------------------------

TEST(LZFSELimits, OutputBeyondTheCapIsNotWritten)
{
    const Bytes input = cubeData(20);
    const Bytes encoded = encodeBuffer(input);
    // The buffer call stops at the cap (the platform answers the cap then).
    const auto cut = decodeBuffer(encoded, 1000);
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(*cut, Bytes(input.begin(), input.begin() + 1000));
    // A stream refuses output beyond its limit, and accepts output exactly at it.
    EXPECT_EQ(decodeStream(encoded, encoded.size(), 4096, input.size() - 1), std::nullopt);
    EXPECT_EQ(decodeStream(encoded, encoded.size(), 4096, input.size()), input);
    // A tiny stream claiming far more output than it has is refused at the limit.
    // "z", then 10 bytes at distance 1, then three repeats of 271 bytes.
    const Bytes bomb = withEnd(lzvnBlock(
        {0xE1, 'z', 0x38, 0x01, 0xF0, 0xFF, 0xF0, 0xFF, 0xF0, 0xFF, 0x06, 0, 0, 0, 0, 0, 0, 0}, 1 + 10 + 3 * 271));
    EXPECT_EQ(decodeStream(bomb, bomb.size(), 64, 500), std::nullopt);
    EXPECT_EQ(decodeStream(bomb, bomb.size(), 64), Bytes(1 + 10 + 3 * 271, 'z'));
}

TEST(LZFSELimits, TruncatedStreamsAreRefused)
{
    Bytes input = cubeData(12);
    append(input, randomBytes(5000, 5));
    std::vector<Bytes> streams = {encodeBuffer(input), withEnd(fseV2Block()), withEnd(fseV1Block()),
                                  withEnd(lzvnBlock(lzvnPayload(), uint32_t(kLZVNText.size())))};
    for (const Bytes& full : streams) {
        for (size_t n = 0; n < full.size(); n += 1 + n / 16) {
            SCOPED_TRACE(n);
            const Bytes cut(full.begin(), full.begin() + ptrdiff_t(n));
            EXPECT_EQ(decodeBuffer(cut, 1 << 20), std::nullopt);
            EXPECT_EQ(decodeStream(cut, 997, 4096), std::nullopt);
        }
    }
}

TEST(LZFSELimits, GarbageNeverCrashes)
{
    // Both decoders must reach the same verdict on damaged input: an error from both (the
    // buffer call answers 0, the stream never reports its end), or the same bytes from both
    // when the damage hit data the format cannot check. decodeBuffer also checks that
    // nothing is written past the cap.
    size_t errors = 0, decoded = 0;
    const auto verdict = [&](const Bytes& bad) {
        const std::optional<Bytes> buffer = decodeBuffer(bad, 1 << 16);
        const std::optional<Bytes> stream = decodeStream(bad, 64, 100, 1 << 16);
        EXPECT_EQ(buffer.has_value(), stream.has_value());
        if (buffer && stream) {
            EXPECT_LE(buffer->size(), size_t(1 << 16));
            if (buffer->size() < size_t(1 << 16)) { // not cut at the cap
                EXPECT_EQ(*buffer, *stream);
            }
        }
        ++(buffer ? decoded : errors);
    };

    // Corrupt single bytes of valid streams of each kind.
    std::vector<Bytes> streams = {encodeBuffer(cubeData(8)), withEnd(fseV2Block()), withEnd(fseV1Block()),
                                  withEnd(lzvnBlock(lzvnPayload(), uint32_t(kLZVNText.size())))};
    std::mt19937 rng(6);
    for (const Bytes& valid : streams) {
        for (int i = 0; i < 400; ++i) {
            SCOPED_TRACE(i);
            Bytes bad = valid;
            bad[rng() % bad.size()] ^= uint8_t(1 + rng() % 255);
            verdict(bad);
        }
        // A damaged block magic is always refused.
        for (size_t at = 0; at < 4; ++at) {
            Bytes bad = valid;
            bad[at] ^= 0x40;
            EXPECT_EQ(decodeBuffer(bad, 1 << 16), std::nullopt) << at;
            EXPECT_EQ(decodeStream(bad, 64, 100, 1 << 16), std::nullopt) << at;
        }
    }
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        Bytes noise = randomBytes(rng() % 2000, uint32_t(i));
        if (noise.size() >= 4) // aim at the block parsers
            std::memcpy(noise.data(), i % 2 ? "bvx2" : "bvxn", 4);
        verdict(noise);
    }
    // The damage reached the parsers' checks, not only bytes they copy.
    EXPECT_GT(errors, decoded) << errors << " errors, " << decoded << " decoded";
}

// ---- stream interface ---------------------------------------------------------------------

TEST(CompressionStream, InterfaceContract)
{
    compression_stream s;
    EXPECT_EQ(compression_stream_init(&s, COMPRESSION_STREAM_DECODE, COMPRESSION_LZMA), COMPRESSION_STATUS_ERROR);
    EXPECT_EQ(compression_stream_process(&s, COMPRESSION_STREAM_FINALIZE), COMPRESSION_STATUS_ERROR);
    EXPECT_EQ(compression_stream_destroy(&s), COMPRESSION_STATUS_OK);

    // Without FINALIZE a partial stream asks for more input instead of failing; the encoder
    // holds its end back until FINALIZE.
    const Bytes stream = withEnd(rawBlock("partial input"));
    ASSERT_EQ(compression_stream_init(&s, COMPRESSION_STREAM_DECODE, COMPRESSION_LZFSE), COMPRESSION_STATUS_OK);
    Bytes room(64);
    s.src_ptr = stream.data();
    s.src_size = 10;
    s.dst_ptr = room.data();
    s.dst_size = room.size();
    EXPECT_EQ(compression_stream_process(&s, 0), COMPRESSION_STATUS_OK);
    EXPECT_EQ(s.src_size, 0u);
    EXPECT_EQ(std::string(room.data(), s.dst_ptr), "pa"); // the 8-byte header, then 2 raw bytes
    s.src_ptr = stream.data() + 10;
    s.src_size = stream.size() - 10;
    s.dst_ptr = room.data();
    s.dst_size = room.size();
    EXPECT_EQ(compression_stream_process(&s, COMPRESSION_STREAM_FINALIZE), COMPRESSION_STATUS_END);
    EXPECT_EQ(std::string(room.data(), s.dst_ptr), "rtial input");
    compression_stream_destroy(&s);

    ASSERT_EQ(compression_stream_init(&s, COMPRESSION_STREAM_ENCODE, COMPRESSION_LZFSE), COMPRESSION_STATUS_OK);
    const Bytes input = bytesOf("abcabcabcabcabc");
    s.src_ptr = input.data();
    s.src_size = input.size();
    s.dst_ptr = room.data();
    s.dst_size = room.size();
    EXPECT_EQ(compression_stream_process(&s, 0), COMPRESSION_STATUS_OK);
    EXPECT_EQ(s.dst_ptr, room.data());
    EXPECT_EQ(compression_stream_process(&s, COMPRESSION_STREAM_FINALIZE), COMPRESSION_STATUS_END);
    const Bytes encoded(room.data(), s.dst_ptr);
    compression_stream_destroy(&s);
    EXPECT_EQ(decodeBuffer(encoded, 100), input);
}

} // namespace
