#pragma once

// Constants of the LZFSE stream format shared by the decoder, the encoder and their tests.
// A stream is a sequence of blocks, each starting with a little-endian 32-bit magic.

#include <cstdint>
#include <cstring>

namespace lzfse {

inline constexpr uint32_t kEndOfStreamMagic = 0x24787662;  // "bvx$"
inline constexpr uint32_t kRawMagic = 0x2d787662;          // "bvx-": n_raw_bytes, bytes
inline constexpr uint32_t kCompressedV1Magic = 0x31787662; // "bvx1": FSE, plain tables
inline constexpr uint32_t kCompressedV2Magic = 0x32787662; // "bvx2": FSE, packed tables
inline constexpr uint32_t kLZVNMagic = 0x6e787662;         // "bvxn": n_raw, n_payload, payload

// FSE block alphabets and state counts.
inline constexpr int kLSymbols = 20;
inline constexpr int kMSymbols = 20;
inline constexpr int kDSymbols = 64;
inline constexpr int kLiteralSymbols = 256;
inline constexpr int kLStates = 64;
inline constexpr int kMStates = 64;
inline constexpr int kDStates = 256;
inline constexpr int kLiteralStates = 1024;

// The v1 header is the in-memory record: 770 bytes of fields padded to a multiple of 4.
inline constexpr int kV1HeaderSize = 772;
// The v2 header: magic, n_raw_bytes, three packed 64-bit words, then the frequency tables.
inline constexpr int kV2FixedHeaderSize = 32;

inline constexpr uint32_t kMaxLValue = 315;
inline constexpr uint32_t kMaxMValue = 2359;
inline constexpr uint32_t kMaxDValue = 262139;
// Largest match distance an LZVN block can express.
inline constexpr uint32_t kLZVNMaxDistance = 65535;

// Extra bits and base values of the L, M and D symbols.
inline constexpr uint8_t kLExtraBits[kLSymbols] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 5, 8};
inline constexpr int32_t kLBaseValue[kLSymbols] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                    10, 11, 12, 13, 14, 15, 16, 20, 28, 60};
inline constexpr uint8_t kMExtraBits[kMSymbols] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 5, 8, 11};
inline constexpr int32_t kMBaseValue[kMSymbols] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                    10, 11, 12, 13, 14, 15, 16, 24, 56, 312};
inline constexpr uint8_t kDExtraBits[kDSymbols] = {0,  0,  0,  0,  1,  1,  1,  1,  2,  2,  2,  2,  3,  3,  3,  3,
                                                    4,  4,  4,  4,  5,  5,  5,  5,  6,  6,  6,  6,  7,  7,  7,  7,
                                                    8,  8,  8,  8,  9,  9,  9,  9,  10, 10, 10, 10, 11, 11, 11, 11,
                                                    12, 12, 12, 12, 13, 13, 13, 13, 14, 14, 14, 14, 15, 15, 15, 15};
inline constexpr int32_t kDBaseValue[kDSymbols] = {
    0,     1,     2,     3,     4,     6,     8,     10,    12,    16,    20,     24,     28,     36,     44,    52,
    60,    76,    92,    108,   124,   156,   188,   220,   252,   316,   380,    444,    508,    636,    764,   892,
    1020,  1276,  1532,  1788,  2044,  2556,  3068,  3580,  4092,  5116,  6140,   7164,   8188,   10236,  12284, 14332,
    16380, 20476, 24572, 28668, 32764, 40956, 49148, 57340, 65532, 81916, 98300, 114684, 131068, 163836, 196604, 229372};

inline uint16_t load16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline uint32_t load32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint64_t load64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline void store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

} // namespace lzfse
