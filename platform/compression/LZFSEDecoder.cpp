/*
 * Decodes a stream of LZFSE blocks and can stop and resume whenever input or room runs out. decode
 * is a state machine over m_block: startBlock reads a header and sets the counters, then raw bytes
 * are copied or decodeLZVN or decodeFSE runs. Both of those turn the payload into steps of L
 * literals followed by M bytes copied from D back, and keep a half-done step in members. A
 * compressed payload must be present whole, and src stays at its start until the block is
 * finished, so a resuming caller passes the same bytes again. Earlier output must stay readable
 * from dstBegin.
 */
#include "platform/compression/LZFSEDecoder.h"

#include "platform/compression/LZFSEFormat.h"

#include <algorithm>
#include <array>

namespace lzfse {

// The common form of both compressed headers: startBlock fills it from the v1 or the v2 layout,
// and startFSE works from this alone.
struct LZFSEDecoder::FSEHeader {
    uint32_t nRawBytes = 0;
    uint32_t nLiterals = 0;
    uint32_t nMatches = 0;
    uint32_t nLiteralPayloadBytes = 0;
    uint32_t nLmdPayloadBytes = 0;
    // Zero or negative: minus the number of unused top bits in the stream's last byte. lmdBits
    // works the same way, and BackwardBits::init checks the range.
    int32_t literalBits = 0;
    uint16_t literalState[4] = {};
    int32_t lmdBits = 0;
    uint16_t lState = 0, mState = 0, dState = 0;
    uint16_t lFreq[kLSymbols] = {};
    uint16_t mFreq[kMSymbols] = {};
    uint16_t dFreq[kDSymbols] = {};
    uint16_t literalFreq[kLiteralSymbols] = {};
};

namespace {

// Literal counts above this cannot come from the 20-bit fields of a v2 header; a v1 header
// claiming more is refused rather than allocated.
constexpr uint32_t kMaxLiterals = 1u << 20;
constexpr uint32_t kMaxMatches = 1u << 20;

// The builtin is undefined for zero, so the table builders skip zero frequencies before calling
// it.
int countLeadingZeros(uint32_t v) { return __builtin_clz(v); }

// Shifting a 64-bit value by 64 is undefined, hence the separate case for a full width.
uint64_t lowBits(uint64_t v, int n) { return n >= 64 ? v : (v & ((uint64_t(1) << n) - 1)); }

uint64_t field(uint64_t word, int shift, int width) { return (word >> shift) & ((uint64_t(1) << width) - 1); }

// The frequency tables of a v2 header use a fixed prefix code, read from the low bits up:
// 00 -> 0, 10 -> 1 (as two bits, low first), 3-bit codes x01 -> 2 or 3, 5-bit codes
// xx011 -> 4..7, 8-bit codes vvvv0111 -> 8 + v, 14-bit codes (10 bits)1111 -> 24 + v.
int decodeFrequency(uint32_t bits, int& nbits)
{
    // Codes are tested from the shortest up, and nbits tells the caller how much to consume. For
    // the low byte 10110111, the four low bits select the 8-bit form and the upper four add 11,
    // giving 19.
    if ((bits & 3) == 0) {
        nbits = 2;
        return 0;
    }
    if ((bits & 3) == 2) {
        nbits = 2;
        return 1;
    }
    if ((bits & 3) == 1) {
        nbits = 3;
        return 2 + int((bits >> 2) & 1);
    }
    if ((bits & 7) == 3) {
        nbits = 5;
        return 4 + int((bits >> 3) & 3);
    }
    if ((bits & 15) == 7) {
        nbits = 8;
        return 8 + int((bits >> 4) & 15);
    }
    // What is left has four low bits set; the values run from 24 to 1047.
    nbits = 14;
    return 24 + int((bits >> 4) & 1023);
}

// Frequencies must not claim more states than the table has. States beyond their sum stay
// zeroed, so a stream that reaches them decodes deterministically instead of reading garbage.
template <typename Entry>
bool buildSymbolTable(int nstates, int nsymbols, const uint16_t* freq, Entry* table)
{
    // Each symbol gets as many consecutive states as its frequency. An entry says which symbol the
    // state stands for and how to reach the next one: read k bits and add delta.
    std::fill(table, table + nstates, Entry{});
    const int nclz = countLeadingZeros(uint32_t(nstates));
    int sum = 0;
    Entry* t = table;
    for (int i = 0; i < nsymbols; ++i) {
        const int f = freq[i];
        if (f == 0)
            continue;
        sum += f;
        // Checked before the symbol's entries are written, so t cannot run past the table.
        if (sum > nstates)
            return false;
        const int k = countLeadingZeros(uint32_t(f)) - nclz; // nstates <= f << k < 2 * nstates
        // The first j0 states read k bits and the rest k − 1, so that together they cover every
        // next state once. With 8 states and f = 3, k is 2 and j0 is 1: the first entry leads to
        // 4..7 (delta 4), the others to 0..1 and 2..3 (deltas 0 and 2).
        const int j0 = ((2 * nstates) >> k) - f;
        for (int j = 0; j < f; ++j, ++t) {
            t->symbol = uint8_t(i);
            if (j < j0) {
                t->k = int8_t(k);
                t->delta = int16_t(((f + j) << k) - nstates);
            } else {
                t->k = int8_t(k - 1);
                t->delta = int16_t((j - j0) << (k - 1));
            }
        }
    }
    return true;
}

// Spreads the states as buildSymbolTable does, but an entry stands for a number: a base plus some
// extra bits. State bits and extra bits are counted together in totalBits, so decodeFSE fetches
// both with one pull.
template <typename Entry>
bool buildValueTable(int nstates, int nsymbols, const uint16_t* freq, const uint8_t* extraBits,
                     const int32_t* base, Entry* table)
{
    std::fill(table, table + nstates, Entry{});
    const int nclz = countLeadingZeros(uint32_t(nstates));
    int sum = 0;
    Entry* t = table;
    for (int i = 0; i < nsymbols; ++i) {
        const int f = freq[i];
        if (f == 0)
            continue;
        sum += f;
        if (sum > nstates)
            return false;
        const int k = countLeadingZeros(uint32_t(f)) - nclz;
        const int j0 = ((2 * nstates) >> k) - f;
        for (int j = 0; j < f; ++j, ++t) {
            t->valueBits = extraBits[i];
            t->base = base[i];
            if (j < j0) {
                // The state bits come first in the stream, with the extra bits below them;
                // valueBits is kept to split the two again.
                t->totalBits = uint8_t(k + extraBits[i]);
                t->delta = int16_t(((f + j) << k) - nstates);
            } else {
                t->totalBits = uint8_t(k - 1 + extraBits[i]);
                t->delta = int16_t((j - j0) << (k - 1));
            }
        }
    }
    return true;
}

// A bit stream read backwards from its end, most significant bits first. `bits` counts the
// valid bits of `accum`, which holds nothing above them.
struct BackwardBits {
    uint64_t accum = 0;
    int bits = 0;
    const uint8_t* pos = nullptr; // bytes below pos are still unread
    const uint8_t* start = nullptr;

    // `padding` (0..7) top bits of the last byte are unused; 0 means the last 7 bytes hold
    // the first 56 bits exactly.
    bool init(const uint8_t* begin, const uint8_t* end, int n)
    {
        start = begin;
        // The range check keeps `bits` between 56 and 63 after init, so shifts by it stay defined
        // and refill's `63 - bits` cannot go negative.
        if (n < -7 || n > 0)
            return false;
        if (n != 0) {
            if (end - begin < 8)
                return false;
            pos = end - 8;
            accum = load64(pos);
            // With n = −3 the eight bytes loaded hold 61 valid bits.
            bits = 64 + n;
        } else {
            if (end - begin < 7)
                return false;
            pos = end - 7;
            accum = 0;
            std::memcpy(&accum, pos, 7);
            bits = 56;
        }
        // The unused top bits must be zero, since pull relies on nothing lying above the valid
        // bits.
        return (accum >> bits) == 0;
    }

    // Tops the accumulator up to at least 56 bits while bytes remain.
    void refill()
    {
        // The number of whole bytes that fit while staying at 63 bits or fewer: with 20 bits held,
        // 43 >> 3 = 5 bytes bring it to 60.
        size_t k = size_t(63 - bits) >> 3;
        const size_t avail = size_t(pos - start);
        if (k > avail)
            k = avail;
        if (k == 0)
            return;
        uint64_t incoming;
        if (avail >= 8) {
            // Loads the eight bytes below pos and keeps the k nearest to it, which are the top
            // ones in little-endian order.
            incoming = load64(pos - 8) >> (64 - 8 * k);
        } else {
            // An eight-byte load would reach below start here, so the same value is put together
            // bytewise, with pos[-1] as the most significant byte.
            incoming = 0;
            for (size_t i = 0; i < k; ++i)
                incoming |= uint64_t(pos[-1 - ptrdiff_t(i)]) << (8 * (k - 1 - i));
        }
        pos -= k;
        // Older bits move up and stay first in line; the new bytes go beneath them.
        accum = (accum << (8 * k)) | incoming;
        bits += int(8 * k);
    }

    // The caller has checked that n <= bits.
    uint64_t pull(int n)
    {
        // Takes the n highest valid bits and clears them from the accumulator. For n = 0 the
        // result is 0, which table entries without bits rely on.
        bits -= n;
        const uint64_t result = accum >> bits;
        accum = lowBits(accum, bits);
        return result;
    }
};

// Groups the opcodes by how decodeLZVN reads their operands. Udef has no case of its own there and
// ends in the failing default.
enum OpKind : uint8_t { SmlD, MedD, LrgD, PreD, SmlM, LrgM, SmlL, LrgL, Nop, Eos, Udef };

// Sorts all 256 opcodes by value. The order of the tests matters: whole ranges come before the
// tests of the low three bits, so 0xA7 is MedD although it ends in 7, while 0x47 is LrgD.
constexpr std::array<uint8_t, 256> makeOpKinds()
{
    std::array<uint8_t, 256> kinds{};
    for (int op = 0; op < 256; ++op) {
        uint8_t kind;
        if (op >= 0xF0)
            kind = op == 0xF0 ? LrgM : SmlM;
        else if (op >= 0xE0)
            kind = op == 0xE0 ? LrgL : SmlL;
        else if (op >= 0xD0)
            kind = Udef;
        else if (op >= 0xA0 && op < 0xC0)
            kind = MedD;
        else if (op >= 0x70 && op < 0x80)
            kind = Udef;
        else if ((op & 7) == 7)
            kind = LrgD;
        else if ((op & 7) == 6)
            kind = op == 0x06 ? Eos : (op == 0x0E || op == 0x16) ? Nop : op < 0x40 ? Udef : PreD;
        else
            kind = SmlD;
        kinds[size_t(op)] = kind;
    }
    return kinds;
}

constexpr std::array<uint8_t, 256> kOpKinds = makeOpKinds();

// Wide copies: the caller guarantees 16 bytes of slack beyond `n` at the destination (and
// at the source for literals).
inline void copyLiterals(uint8_t* dst, const uint8_t* src, size_t n)
{
    // Rounds up to whole blocks: 17 bytes copy 32, writing 15 past the end. Later output
    // overwrites the excess.
    for (size_t i = 0; i < n; i += 16)
        std::memcpy(dst + i, src + i, 16);
}

inline void copyMatch(uint8_t* dst, size_t distance, size_t n)
{
    if (n == 0) // literal-only steps carry no usable distance
        return;
    const uint8_t* src = dst - distance;
    // A block may be no longer than the distance, or it would read bytes it has yet to write; that
    // decides between blocks of 16 and 8.
    if (distance >= 16) {
        for (size_t i = 0; i < n; i += 16)
            std::memcpy(dst + i, src + i, 16);
    } else if (distance >= 8) {
        for (size_t i = 0; i < n; i += 8)
            std::memcpy(dst + i, src + i, 8);
    } else {
        // Short periods: seed 8 bytes one at a time, then copy from a whole number of periods
        // back (at least 8), which holds the same bytes.
        size_t i = 0;
        for (; i < n && i < 8; ++i)
            dst[i] = src[i];
        size_t period = distance;
        // Distance 3 gives a period of 9, so the copy at i = 8 reads from dst − 1. The period
        // stays below 8 + distance, so the read never starts before the original source.
        while (period < 8)
            period += distance;
        for (; i < n; i += 8)
            std::memcpy(dst + i, dst + i - period, 8);
    }
}

} // namespace

LZFSEDecoder::Status LZFSEDecoder::decode(const uint8_t*& src, const uint8_t* srcEnd, const uint8_t* dstBegin,
                                          uint8_t*& dst, uint8_t* dstEnd)
{
    for (;;) {
        switch (m_block) {
        // The two final states touch neither src nor dst, so a further call gets the same answer.
        case Block::Failed:
            return Status::Error;
        case Block::Done:
            return Status::End;
        case Block::None: {
            const Status s = startBlock(src, srcEnd);
            if (s != Status::DstFull) // DstFull here means "block started"
                return s;
            break;
        }
        case Block::Raw: {
            // Raw bytes are the one kind of block that is consumed piecemeal, so this advances by
            // whatever input and room allow.
            const size_t n = std::min<size_t>({m_rawLeft, size_t(srcEnd - src), size_t(dstEnd - dst)});
            if (n) {
                std::memcpy(dst, src, n);
                src += n;
                dst += n;
                m_rawLeft -= uint32_t(n);
            }
            // Also reached with nothing copied, so a raw block of length zero ends at once.
            if (m_rawLeft == 0) {
                m_block = Block::None;
                break;
            }
            return dst == dstEnd ? Status::DstFull : Status::SrcEmpty;
        }
        case Block::LZVN:
        case Block::FSE: {
            // The decoders do not check for a short input buffer, so they are not entered until
            // the payload is complete. This holds on every resumption too.
            if (size_t(srcEnd - src) < m_payloadSize)
                return Status::SrcEmpty;
            const Status s = m_block == Block::LZVN ? decodeLZVN(src, dstBegin, dst, dstEnd)
                                                    : decodeFSE(src, dstBegin, dst, dstEnd);
            // On a full destination src is left at the payload's start, because the saved
            // positions are offsets from there.
            if (s != Status::End)
                return s;
            // The block's input is consumed in one go, by its declared size and not by how far the
            // decoder read.
            src += m_payloadSize;
            m_block = Block::None;
            break;
        }
        }
    }
}

LZFSEDecoder::Status LZFSEDecoder::startBlock(const uint8_t*& src, const uint8_t* srcEnd)
{
    const size_t avail = size_t(srcEnd - src);
    // Throughout this function src moves only once a header has been accepted; a shortage leaves
    // it in place, and the next call parses the header again from its first byte.
    if (avail < 4)
        return Status::SrcEmpty;
    const uint32_t magic = load32(src);
    // Zero L and M make the decoders begin with a fresh step. Zero D keeps the first match of a
    // block from reusing a distance of the block before.
    m_L = m_M = m_D = 0;
    m_litPos = m_pos = 0;
    switch (magic) {
    case kEndOfStreamMagic:
        src += 4;
        m_block = Block::Done;
        return Status::End;
    case kRawMagic:
        if (avail < 8)
            return Status::SrcEmpty;
        m_rawLeft = load32(src + 4);
        src += 8;
        m_block = Block::Raw;
        return Status::DstFull;
    case kLZVNMagic:
        if (avail < 12)
            return Status::SrcEmpty;
        // The decoded size comes first, then the payload size; decodeLZVN counts the former down
        // and must end at exactly zero.
        m_rawLeft = load32(src + 4);
        m_payloadSize = load32(src + 8);
        src += 12;
        m_block = Block::LZVN;
        return Status::DstFull;
    case kCompressedV1Magic: {
        if (avail < size_t(kV1HeaderSize))
            return Status::SrcEmpty;
        FSEHeader h;
        const uint8_t* p = src;
        h.nRawBytes = load32(p + 4);
        h.nLiterals = load32(p + 12);
        h.nMatches = load32(p + 16);
        h.nLiteralPayloadBytes = load32(p + 20);
        h.nLmdPayloadBytes = load32(p + 24);
        h.literalBits = int32_t(load32(p + 28));
        for (int i = 0; i < 4; ++i)
            h.literalState[i] = load16(p + 32 + 2 * i);
        h.lmdBits = int32_t(load32(p + 40));
        h.lState = load16(p + 44);
        h.mState = load16(p + 46);
        h.dState = load16(p + 48);
        const uint8_t* f = p + 50;
        for (int i = 0; i < kLSymbols; ++i, f += 2)
            h.lFreq[i] = load16(f);
        for (int i = 0; i < kMSymbols; ++i, f += 2)
            h.mFreq[i] = load16(f);
        for (int i = 0; i < kDSymbols; ++i, f += 2)
            h.dFreq[i] = load16(f);
        for (int i = 0; i < kLiteralSymbols; ++i, f += 2)
            h.literalFreq[i] = load16(f);
        // Tested before the wait for input, so an absurd header is refused at once instead of
        // asking for more bytes.
        if (h.nLiterals > kMaxLiterals || h.nMatches > kMaxMatches)
            return fail();
        // Summed in 64 bits, as two 32-bit sizes from the header could wrap around. The whole
        // block is needed because startFSE decodes the literals straight away.
        const uint64_t blockSize = uint64_t(kV1HeaderSize) + h.nLiteralPayloadBytes + h.nLmdPayloadBytes;
        if (avail < blockSize)
            return Status::SrcEmpty;
        if (!startFSE(h, src + kV1HeaderSize))
            return fail();
        // Steps over the header alone, so that src points at the payload when decode calls
        // decodeFSE.
        src += kV1HeaderSize;
        m_block = Block::FSE;
        return Status::DstFull;
    }
    case kCompressedV2Magic: {
        if (avail < size_t(kV2FixedHeaderSize))
            return Status::SrcEmpty;
        // The v2 header packs its counts, sizes and first states into three 64-bit words, read
        // here as bit fields.
        const uint64_t w0 = load64(src + 8), w1 = load64(src + 16), w2 = load64(src + 24);
        FSEHeader h;
        h.nRawBytes = load32(src + 4);
        h.nLiterals = uint32_t(field(w0, 0, 20));
        h.nLiteralPayloadBytes = uint32_t(field(w0, 20, 20));
        h.nMatches = uint32_t(field(w0, 40, 20));
        // The stored three bits are the bit count plus 7: 7 means no unused bits, 5 means −2 and 0
        // means −7.
        h.literalBits = int32_t(field(w0, 60, 3)) - 7;
        for (int i = 0; i < 4; ++i)
            h.literalState[i] = uint16_t(field(w1, 10 * i, 10));
        h.nLmdPayloadBytes = uint32_t(field(w1, 40, 20));
        h.lmdBits = int32_t(field(w1, 60, 3)) - 7;
        const uint32_t headerSize = uint32_t(field(w2, 0, 32));
        h.lState = uint16_t(field(w2, 32, 10));
        h.mState = uint16_t(field(w2, 42, 10));
        h.dState = uint16_t(field(w2, 52, 10));
        // A smaller size would put the end of the frequency tables before their beginning.
        if (headerSize < uint32_t(kV2FixedHeaderSize))
            return fail();
        const uint64_t blockSize = uint64_t(headerSize) + h.nLiteralPayloadBytes + h.nLmdPayloadBytes;
        if (avail < blockSize)
            return Status::SrcEmpty;
        // A header without tables leaves every frequency at zero.
        if (headerSize > uint32_t(kV2FixedHeaderSize)) {
            // The four tables follow one another in this order as a single bit stream, with no
            // alignment between them.
            uint16_t* freq[4] = {h.lFreq, h.mFreq, h.dFreq, h.literalFreq};
            const int counts[4] = {kLSymbols, kMSymbols, kDSymbols, kLiteralSymbols};
            const uint8_t* p = src + kV2FixedHeaderSize;
            const uint8_t* end = src + headerSize;
            uint32_t accum = 0;
            int accumBits = 0;
            for (int t = 0; t < 4; ++t) {
                for (int i = 0; i < counts[t]; ++i) {
                    // Fills from the low end up to at least 25 bits while bytes remain, which
                    // covers the longest code of 14 bits.
                    while (p < end && accumBits + 8 <= 32) {
                        accum |= uint32_t(*p++) << accumBits;
                        accumBits += 8;
                    }
                    int nbits = 0;
                    const int value = decodeFrequency(accum, nbits);
                    // Past the end of the header the accumulator supplies zeros, which would read
                    // as valid codes; this comparison catches a table that is cut short.
                    if (nbits > accumBits)
                        return fail();
                    freq[t][i] = uint16_t(value);
                    accum >>= nbits;
                    accumBits -= nbits;
                }
            }
            // The tables must use up the header to within less than a byte of padding. Both tests
            // are needed, since up to three whole bytes may already sit unread in the accumulator.
            if (accumBits >= 8 || p != end)
                return fail();
        }
        if (!startFSE(h, src + headerSize))
            return fail();
        src += headerSize;
        m_block = Block::FSE;
        return Status::DstFull;
    }
    default:
        return fail();
    }
}

bool LZFSEDecoder::startFSE(const FSEHeader& h, const uint8_t* payload)
{
    // First states come from the header and index the tables directly, so they are checked. Later
    // ones are a delta plus pulled bits, which the table builders keep in range.
    for (uint16_t s : h.literalState)
        if (s >= kLiteralStates)
            return false;
    if (h.lState >= kLStates || h.mState >= kMStates || h.dState >= kDStates)
        return false;
    if (h.nLiterals > kMaxLiterals || h.nMatches > kMaxMatches)
        return false;
    if (!buildSymbolTable(kLiteralStates, kLiteralSymbols, h.literalFreq, m_literalTable)
        || !buildValueTable(kLStates, kLSymbols, h.lFreq, kLExtraBits, kLBaseValue, m_lTable)
        || !buildValueTable(kMStates, kMSymbols, h.mFreq, kMExtraBits, kMBaseValue, m_mTable)
        || !buildValueTable(kDStates, kDSymbols, h.dFreq, kDExtraBits, kDBaseValue, m_dTable))
        return false;

    // Literals come in groups of four, one per interleaved state; the buffer keeps slack for
    // the wide copies.
    const uint32_t groups = (h.nLiterals + 3) / 4;
    // For 5 literals there are 2 groups, so 8 bytes are written and 72 reserved. m_literalCount
    // still says 5, which keeps the surplus out of the output.
    const size_t needed = size_t(groups) * 4 + 64;
    if (m_literals.size() < needed) // grown once, never cleared: every byte read was written before
        m_literals.resize(needed);
    BackwardBits in;
    if (!in.init(payload, payload + h.nLiteralPayloadBytes, h.literalBits))
        return false;
    uint32_t state[4] = {h.literalState[0], h.literalState[1], h.literalState[2], h.literalState[3]};
    uint8_t* out = m_literals.data();
    for (uint32_t g = 0; g < groups; ++g) {
        in.refill();
        const LiteralEntry* e[4] = {&m_literalTable[state[0]], &m_literalTable[state[1]],
                                    &m_literalTable[state[2]], &m_literalTable[state[3]]};
        // Checking the group's total once lets the four pulls below go without checks of their
        // own.
        if (e[0]->k + e[1]->k + e[2]->k + e[3]->k > in.bits)
            return false;
        for (int i = 0; i < 4; ++i) {
            *out++ = e[i]->symbol;
            // Each of the four states follows its own chain while sharing one bit stream, so the
            // pulls must keep this order.
            state[i] = uint32_t(e[i]->delta + int(in.pull(e[i]->k)));
        }
    }
    m_literalCount = h.nLiterals;

    BackwardBits lmd;
    // The stream of L, M and D values lies directly after the literal stream.
    const uint8_t* lmdBegin = payload + h.nLiteralPayloadBytes;
    if (!lmd.init(lmdBegin, lmdBegin + h.nLmdPayloadBytes, h.lmdBits))
        return false;
    // The reader is stored as values and offsets, not pointers, since the payload may be at
    // another address on the next call.
    m_accum = lmd.accum;
    m_accumBits = lmd.bits;
    m_lmdStart = h.nLiteralPayloadBytes;
    m_lmdPos = uint32_t(lmd.pos - lmdBegin);
    m_lState = h.lState;
    m_mState = h.mState;
    m_dState = h.dState;
    m_matchesLeft = h.nMatches;
    m_rawLeft = h.nRawBytes;
    m_payloadSize = h.nLiteralPayloadBytes + h.nLmdPayloadBytes;
    return true;
}

LZFSEDecoder::Status LZFSEDecoder::decodeLZVN(const uint8_t* payload, const uint8_t* dstBegin, uint8_t*& dstRef,
                                              uint8_t* dstEnd)
{
    const uint8_t* p = payload + m_pos;
    const uint8_t* const end = payload + m_payloadSize;
    uint8_t* dst = dstRef;
    uint32_t L = m_L, M = m_M, D = m_D, rawLeft = m_rawLeft;
    // After an interruption lit can lag behind p: p already stands at the next opcode while some
    // literals are still to be copied.
    const uint8_t* lit = payload + m_litPos;

    // Stores progress when decoding pauses or ends. The failing returns bypass it, so the caller's
    // dst then stays where it was on entry.
    auto save = [&] {
        m_pos = uint32_t(p - payload);
        m_litPos = uint32_t(lit - payload);
        m_L = L;
        m_M = M;
        m_D = D;
        m_rawLeft = rawLeft;
        dstRef = dst;
    };

    for (;;) {
        // A nonzero L or M is the rest of a step that ran out of room; it was checked when first
        // read and goes straight to the copying below.
        if (L == 0 && M == 0) {
            // The payload has to finish with an Eos opcode; running out of bytes is an error.
            if (p >= end)
                return fail();
            const uint32_t op = *p;
            const size_t left = size_t(end - p);
            switch (kOpKinds[op]) {
            case SmlD:
                if (left < 2)
                    return fail();
                // Opcode 0x4A followed by 0x05 gives L = 1, M = 1 + 3 = 4 and D = (2 << 8) | 5 =
                // 517.
                L = op >> 6;
                M = ((op >> 3) & 7) + 3;
                D = ((op & 7) << 8) | p[1];
                p += 2;
                break;
            case MedD: {
                if (left < 3)
                    return fail();
                // The match length is split between opcode and operand: 0xA9 with w = 258 gives L
                // = 1, M = (4 | 2) + 3 = 9 and D = 258 >> 2 = 64.
                const uint32_t w = load16(p + 1);
                L = (op >> 3) & 3;
                M = (((op & 7) << 2) | (w & 3)) + 3;
                D = w >> 2;
                p += 3;
                break;
            }
            case LrgD:
                if (left < 3)
                    return fail();
                L = op >> 6;
                M = ((op >> 3) & 7) + 3;
                D = load16(p + 1);
                p += 3;
                break;
            case PreD:
                // Leaves D alone, so the match repeats the distance of an earlier step. SmlM and
                // LrgM do the same.
                L = op >> 6;
                M = ((op >> 3) & 7) + 3;
                p += 1;
                break;
            case SmlM:
                M = op & 15;
                p += 1;
                break;
            case LrgM:
                if (left < 2)
                    return fail();
                // Continues where the four-bit form stops at 15, covering 16 to 271; LrgL does
                // likewise for literals.
                M = uint32_t(p[1]) + 16;
                p += 2;
                break;
            case SmlL:
                L = op & 15;
                p += 1;
                break;
            case LrgL:
                if (left < 2)
                    return fail();
                L = uint32_t(p[1]) + 16;
                p += 2;
                break;
            case Nop:
                p += 1;
                // Nothing to copy, so the checks and copies below are skipped.
                continue;
            case Eos:
                // The end opcode fills eight bytes and is accepted only when the declared size has
                // been produced exactly.
                if (left < 8 || rawLeft != 0)
                    return fail();
                p += 8;
                save();
                return Status::End;
            default:
                return fail();
            }
            // Literals lie directly behind their opcode. p jumps over them at once, and lit
            // remembers where they start.
            lit = p;
            if (size_t(end - p) < L)
                return fail();
            p += L;
            if (uint64_t(L) + M > rawLeft)
                return fail();
            // A match may reach into the literals of its own step: with no output yet and L = 2, a
            // distance of 2 is accepted and 3 is refused. Steps without a match may carry D = 0.
            if (M != 0 && (D == 0 || D > size_t(dst - dstBegin) + L))
                return fail();
            // The whole step is charged before copying, so a resumed step is not counted twice.
            rawLeft -= L + M;
            // Both wide copies may write up to 15 bytes too many, so they run only with 16 bytes
            // of room to spare.
            if (size_t(dstEnd - dst) >= size_t(L) + M + 16) {
                // A wide read of literals near the payload's end would go past it; there the exact
                // length is copied.
                if (size_t(end - lit) >= size_t(L) + 16)
                    copyLiterals(dst, lit, L);
                else
                    std::memcpy(dst, lit, L);
                dst += L;
                copyMatch(dst, D, M);
                dst += M;
                L = M = 0;
                continue;
            }
        }
        // Near the end of the room: byte by byte, stopping when it is full.
        while (L != 0 && dst < dstEnd) {
            *dst++ = *lit++;
            --L;
        }
        // The match may refer to the literals just before it, so it waits until they are all
        // written.
        if (L == 0) {
            while (M != 0 && dst < dstEnd) {
                *dst = dst[-ptrdiff_t(D)];
                ++dst;
                --M;
            }
        }
        // A step that ends exactly at dstEnd goes round again, so a closing Eos is still
        // recognised with no room left.
        if (L != 0 || M != 0) {
            save();
            return Status::DstFull;
        }
    }
}

LZFSEDecoder::Status LZFSEDecoder::decodeFSE(const uint8_t* payload, const uint8_t* dstBegin, uint8_t*& dstRef,
                                             uint8_t* dstEnd)
{
    // Rebuilds the reader from the saved offsets and bits, where startFSE or the previous call
    // left it.
    BackwardBits in;
    const uint8_t* lmdBegin = payload + m_lmdStart;
    in.start = lmdBegin;
    in.pos = lmdBegin + m_lmdPos;
    in.accum = m_accum;
    in.bits = m_accumBits;
    uint8_t* dst = dstRef;
    uint32_t L = m_L, M = m_M, D = m_D, rawLeft = m_rawLeft, matchesLeft = m_matchesLeft;
    uint32_t lState = m_lState, mState = m_mState, dState = m_dState;
    const uint8_t* lit = m_literals.data() + m_litPos;
    // Ends at the declared count, before the padding of the last group of four and the slack.
    const uint8_t* const litEnd = m_literals.data() + m_literalCount;

    auto save = [&] {
        m_lmdPos = uint32_t(in.pos - lmdBegin);
        m_accum = in.accum;
        m_accumBits = in.bits;
        m_L = L;
        m_M = M;
        m_D = D;
        m_rawLeft = rawLeft;
        m_matchesLeft = matchesLeft;
        m_lState = uint16_t(lState);
        m_mState = uint16_t(mState);
        m_dState = uint16_t(dState);
        // Kept as an offset into the literal buffer, to match the way it is restored above.
        m_litPos = uint32_t(lit - m_literals.data());
        dstRef = dst;
    };

    for (;;) {
        if (L == 0 && M == 0) {
            // There is no end marker in this format: the block is over when the header's number of
            // steps is used up, and the output size must then agree.
            if (matchesLeft == 0) {
                if (rawLeft != 0)
                    return fail();
                save();
                return Status::End;
            }
            in.refill();
            const ValueEntry& el = m_lTable[lState];
            const ValueEntry& em = m_mTable[mState];
            const ValueEntry& ed = m_dTable[dState];
            // One test covers the three pulls that follow; a truncated stream fails here.
            if (el.totalBits + em.totalBits + ed.totalBits > in.bits)
                return fail();
            // Splits one pull into next state and value. With totalBits 5, valueBits 3 and the
            // bits 10110, the upper part 2 is added to delta and the lower part 6 to base.
            uint64_t bits = in.pull(el.totalBits);
            lState = uint32_t(el.delta + int(bits >> el.valueBits));
            L = uint32_t(el.base + int(lowBits(bits, el.valueBits)));
            bits = in.pull(em.totalBits);
            mState = uint32_t(em.delta + int(bits >> em.valueBits));
            M = uint32_t(em.base + int(lowBits(bits, em.valueBits)));
            bits = in.pull(ed.totalBits);
            dState = uint32_t(ed.delta + int(bits >> ed.valueBits));
            const uint32_t newD = uint32_t(ed.base + int(lowBits(bits, ed.valueBits)));
            // A decoded zero means the previous distance again. In the first step of a block that
            // is still 0, which the check below refuses if there is a match.
            if (newD != 0)
                D = newD;
            --matchesLeft;
            // Literals are limited by the decoded count, and the step as a whole by the size still
            // owed.
            if (size_t(litEnd - lit) < L || uint64_t(L) + M > rawLeft)
                return fail();
            if (M != 0 && (D == 0 || D > size_t(dst - dstBegin) + L))
                return fail();
            rawLeft -= L + M;
            if (size_t(dstEnd - dst) >= size_t(L) + M + 16) {
                // Needs no check on the source, unlike the LZVN case: startFSE reserved 64 extra
                // bytes behind the literals.
                copyLiterals(dst, lit, L);
                dst += L;
                lit += L;
                copyMatch(dst, D, M);
                dst += M;
                L = M = 0;
                continue;
            }
        }
        // Too little room for wide copies, or a resumed step: copies single bytes until the step
        // or the room is used up.
        while (L != 0 && dst < dstEnd) {
            *dst++ = *lit++;
            --L;
        }
        if (L == 0) {
            // Going byte by byte also handles overlap: with D = 1 each byte written is the source
            // of the next, repeating one value M times.
            while (M != 0 && dst < dstEnd) {
                *dst = dst[-ptrdiff_t(D)];
                ++dst;
                --M;
            }
        }
        if (L != 0 || M != 0) {
            save();
            return Status::DstFull;
        }
    }
}

} // namespace lzfse
