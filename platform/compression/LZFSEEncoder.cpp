/*
 * Compresses byte ranges into a block stream, keeping for each block whichever of the LZVN, FSE
 * and raw codings comes out smallest. Per block, one greedy parse over a hash table of earlier
 * positions yields a list of sequences (literals, then a match), and both compressed codings are
 * written from that same list. The position table carries over between blocks, so matches can
 * reach into earlier data that the caller still holds before `from`. The FSE coder works
 * backwards: symbols go in last to first and bits from the low end up, so that a decoder reading
 * from the top gets them in order. Call `encode` for successive ranges, then `finish` once to
 * append the end-of-stream mark.
 */
#include "platform/compression/LZFSEEncoder.h"

#include "platform/compression/LZFSEFormat.h"

#include <algorithm>

namespace lzfse {

namespace {

constexpr size_t kMinMatch = 4;

// Keeps the top `bits` bits of the 32-bit product, since those depend on all four input bytes; the
// result is below 1 << bits, the size of the position table.
inline uint32_t hash4(uint32_t v, int bits) { return (v * 2654435761u) >> (32 - bits); }

// LZVN opcode writer over a fixed room; `overflow` turns true instead of writing past it.
struct LZVNWriter {
    uint8_t* q;
    uint8_t* end;
    bool overflow = false;
    // Starts at 0, which no real distance equals, so the first match always spells its distance
    // out.
    uint32_t previousD = 0;

    // Overflow is sticky: after one failed request even a smaller one is refused, so the output
    // can't resume with a hole in it.
    bool room(size_t n)
    {
        if (size_t(end - q) < n)
            overflow = true;
        return !overflow;
    }

    void literals(const uint8_t* lit, size_t L)
    {
        while (L != 0) {
            // The long form stores n - 16 in one byte, so 16 + 255 = 271 is the most one opcode
            // carries. A run of 300 goes out as 271 and then 29.
            const size_t n = std::min<size_t>(L, 271);
            if (!room(n + 2))
                return;
            if (n >= 16) {
                *q++ = 0xE0;
                *q++ = uint8_t(n - 16);
            } else {
                *q++ = uint8_t(0xE0 | n);
            }
            std::memcpy(q, lit, n);
            q += n;
            lit += n;
            L -= n;
        }
    }

    void repeatMatch(size_t M)
    {
        while (M != 0) {
            const size_t n = std::min<size_t>(M, 271);
            if (!room(2))
                return;
            if (n >= 16) {
                *q++ = 0xF0;
                *q++ = uint8_t(n - 16);
            } else {
                *q++ = uint8_t(0xF0 | n);
            }
            M -= n;
        }
    }

    // L literals then M >= 3 bytes at distance D (1..65535).
    void match(const uint8_t* lit, size_t L, size_t M, uint32_t D)
    {
        // The match opcode carries at most 3 literals; longer runs go out first.
        if (L > 3) {
            literals(lit, L);
            lit += L;
            L = 0;
        }
        // With no literals the repeat form below would give 0x06 for a 3-byte match, which is the
        // end-of-stream opcode, so this case takes the 0xF0 opcodes instead.
        if (D == previousD && L == 0) {
            repeatMatch(M);
            return;
        }
        // Covers the longest form, an opcode with two distance bytes, plus the literals; the tail
        // sent to `repeatMatch` asks for its own room.
        if (!room(3 + L))
            return;
        // The cap shrinks as literals grow, which keeps these opcodes clear of the other ranges:
        // with L = 2, x is at most 6 and the opcode at most 0x9F, just under the 0xA0 of the
        // medium form. M must be at least 3 or x - 3 would wrap. Below 1536, D >> 8 is at most 5,
        // leaving the low values 6 and 7 free to mark a repeated distance and a 16-bit distance.
        size_t x = std::min<size_t>(M, 10 - 2 * L);
        const uint32_t l = uint32_t(L);
        if (D == previousD) {
            *q++ = uint8_t((l << 6) | uint32_t(x - 3) << 3 | 6);
        } else if (D < 1536) {
            *q++ = uint8_t((l << 6) | uint32_t(x - 3) << 3 | (D >> 8));
            *q++ = uint8_t(D & 0xFF);
        } else if (D < 16384) {
            // This form has five length bits, so x reaches 34: the upper three go in the opcode
            // and the lower two beneath the 14-bit distance. For L = 2, M = 20, D = 2000, x - 3 is
            // 17, giving opcode 0xB4 and the word 2000 * 4 + 1 = 8001.
            x = std::min<size_t>(M, 34);
            *q++ = uint8_t(0xA0 | (l << 3) | uint32_t(x - 3) >> 2);
            store16(q, uint16_t((D << 2) | uint32_t((x - 3) & 3)));
            q += 2;
        } else {
            *q++ = uint8_t((l << 6) | uint32_t(x - 3) << 3 | 7);
            store16(q, uint16_t(D));
            q += 2;
        }
        for (size_t i = 0; i < L; ++i)
            *q++ = lit[i];
        previousD = D;
        // Whatever the opcode couldn't hold continues at the same distance, which is now the
        // previous one. The rest may be as short as one byte, as the repeat opcode has no minimum
        // of 3.
        repeatMatch(M - x);
    }
};

// Counts equal bytes from `a` and `b`, stopping at `aEnd`. `b` lies before `a`, so bounding `a`
// bounds both, and the two ranges may overlap.
inline size_t matchLength(const uint8_t* a, const uint8_t* b, const uint8_t* aEnd)
{
    const uint8_t* start = a;
    while (aEnd - a >= 8) {
        const uint64_t x = load64(a) ^ load64(b);
        // The lowest set bit of the XOR lies in the first differing byte, given little-endian
        // loads; dividing its index by 8 gives the number of equal bytes before it.
        if (x != 0)
            return size_t(a - start) + size_t(__builtin_ctzll(x) >> 3);
        a += 8;
        b += 8;
    }
    while (a < aEnd && *a == *b) {
        ++a;
        ++b;
    }
    return size_t(a - start);
}

} // namespace

// Small inputs get 4096 slots instead of 65536, which makes the table cheaper to fill. The value
// -1 marks an empty slot and fails the window test in `parse`, where the lower bound is never
// negative. The table size reads `m_hashBits`, so that member has to be initialised first.
LZFSEEncoder::LZFSEEncoder(size_t sizeHint)
    : m_hashBits(sizeHint < (size_t(1) << 14) ? 12 : 16)
    , m_positions(size_t(1) << m_hashBits, -1)
{
}

// `from` and `to` index `data`, and `base` is the stream position of data[0]. The table stores
// base + index, so the caller may slide its buffer between calls as long as it adjusts `base` to
// match.
void LZFSEEncoder::encode(const uint8_t* data, size_t from, size_t to, uint64_t base, std::vector<uint8_t>& out)
{
    while (from < to) {
        const size_t end = std::min(to, from + kBlockSize);
        encodeBlock(data, from, end, base, out);
        from = end;
    }
}

void LZFSEEncoder::finish(std::vector<uint8_t>& out)
{
    const size_t at = out.size();
    out.resize(at + 4);
    store32(out.data() + at, kEndOfStreamMagic);
}

// Fills `m_sequences` so that the L and M values add up to exactly to - from; both coders rely on
// this to walk the input.
void LZFSEEncoder::parse(const uint8_t* data, size_t from, size_t to, uint64_t base)
{
    m_sequences.clear();
    const size_t n = to - from;
    const size_t historyStart = from > kHistorySize ? from - kHistorySize : 0;
    size_t anchor = from;
    size_t p = from;
    uint32_t rep = 0;
    // Stopping 8 bytes short keeps the four-byte loads inside the block. A block under 8 bytes
    // isn't searched at all and becomes a single literal run.
    const size_t searchEnd = n >= 8 ? to - 8 : from;
    while (p < searchEnd) {
        const uint32_t cur = load32(data + p);
        uint32_t D = 0;
        // The last distance is tried first because both codings can repeat it without spelling it
        // out. `rep` restarts at 0 with each block.
        if (rep != 0 && p - historyStart >= rep && load32(data + p - rep) == cur)
            D = rep;
        int64_t& slot = m_positions[hash4(cur, m_hashBits)];
        const int64_t candidate = slot;
        // The slot is updated even when the repeat distance has matched, so later searches see the
        // newest position.
        slot = int64_t(base + p);
        if (D == 0 && candidate >= int64_t(base + historyStart)) {
            const size_t c = size_t(uint64_t(candidate) - base);
            // Different words can share a slot, so the four bytes are compared. The distance limit
            // applies to every match, since `rep` also comes from here; this is what lets LZVN
            // encode the same sequences as FSE.
            if (c < p && p - c <= kLZVNMaxDistance && load32(data + c) == cur)
                D = uint32_t(p - c);
        }
        if (D == 0) {
            // The step grows with the distance since the last match, so incompressible data passes
            // quickly: 1 for the first 64 bytes, 2 from there, 11 after 640.
            p += 1 + ((p - anchor) >> 6);
            continue;
        }
        size_t M = kMinMatch + matchLength(data + p + kMinMatch, data + p + kMinMatch - D, data + to);
        // Grows the match backwards over pending literals, which skipped positions may have left
        // in front of it. It stops at `anchor`, as earlier bytes belong to the previous sequence,
        // and at the start of the history.
        while (p > anchor && p - D > historyStart && data[p - 1] == data[p - 1 - D]) {
            --p;
            ++M;
        }
        m_sequences.push_back({uint32_t(p - anchor), uint32_t(M), D});
        rep = D;
        // Positions inside a match aren't entered in the table except this one near its end, which
        // helps find a match that follows on. The bound keeps the four-byte load within the block.
        if (M > 8 && p + M + 2 <= to)
            m_positions[hash4(load32(data + p + M - 2), m_hashBits)] = int64_t(base + p + M - 2);
        p += M;
        anchor = p;
    }
    // Leftover bytes form a sequence with M = 0, which both coders treat as literals only.
    if (anchor < to)
        m_sequences.push_back({uint32_t(to - anchor), 0, 0});
}

namespace {

// Bits written from the low end up: the decoder reads the finished stream from its top down,
// so fields go out in the reverse of their reading order.
struct ForwardBits {
    std::vector<uint8_t>& out;
    uint64_t accum = 0;
    int bits = 0;
    // Taken before the guard bytes are added, so the size from `finish` includes them.
    size_t start;

    // Zero bytes below the data keep a strict reader's refills inside the stream.
    explicit ForwardBits(std::vector<uint8_t>& o, size_t guardBytes = 8)
        : out(o)
        , start(o.size())
    {
        out.resize(out.size() + guardBytes, 0);
    }
    void put(uint64_t value, int n) // n <= 32
    {
        // Fewer than 8 bits are pending on entry, so 32 more always fit. `value` must have no bits
        // set above `n`, or it would corrupt the fields that follow.
        accum |= value << bits;
        bits += n;
        while (bits >= 8) {
            out.push_back(uint8_t(accum));
            accum >>= 8;
            bits -= 8;
        }
    }
    // Answers the stream's padding field: minus the unused top bits of its last byte.
    int finish(uint32_t& size)
    {
        int padding = 0;
        if (bits > 0) {
            // With 3 bits left over, 5 top bits of the last byte are unused and the result is -5.
            // The range is -7 to 0, which is why the header stores it with 7 added.
            padding = 8 - bits;
            out.push_back(uint8_t(accum));
        }
        size = uint32_t(out.size() - start);
        return -padding;
    }
};

// Scales symbol counts to frequencies summing to exactly `states`, each used symbol at least 1.
void normalize(const uint32_t* counts, int n, int states, uint16_t* freq)
{
    uint64_t total = 0;
    for (int i = 0; i < n; ++i)
        total += counts[i];
    std::fill(freq, freq + n, 0);
    if (total == 0)
        return;
    int sum = 0, largest = -1;
    for (int i = 0; i < n; ++i) {
        if (counts[i] == 0)
            continue;
        // A used symbol that scaled to 0 would have no state to encode it. For counts 1000, 1, 1,
        // 1 and 64 states this gives 63, 1, 1, 1, two too many, and the loop at the end lowers 63
        // to 61.
        freq[i] = uint16_t(std::max<uint64_t>(1, counts[i] * uint64_t(states) / total));
        sum += freq[i];
        if (largest < 0 || freq[i] > freq[largest])
            largest = i;
    }
    int diff = states - sum;
    if (diff >= 0) {
        // Rounding down leaves a shortfall; the largest frequency takes it, where the relative
        // change is smallest.
        freq[largest] = uint16_t(freq[largest] + diff);
        return;
    }
    // Rounding rare symbols up to 1 overshot: take the excess from the largest frequencies.
    for (; diff < 0; ++diff) {
        int top = 0;
        for (int i = 1; i < n; ++i)
            if (freq[i] > freq[top])
                top = i;
        --freq[top];
    }
}

// Per symbol: its first state and the quantities the decoder derives from its frequency.
struct SymbolCoder {
    int start = 0, f = 0, k = 0, threshold = 0, j0 = 0;
};

// Gives each symbol `f` consecutive states. `k` is the shift that brings `f` into the range from
// `states` to just under twice that, so a symbol costs k or k - 1 bits. For f = 3 of 64 states, k
// is 5, threshold 32 and j0 1. `states` must be a power of two.
void buildCoders(const uint16_t* freq, int n, int states, SymbolCoder* coders)
{
    const int nclz = __builtin_clz(uint32_t(states));
    int start = 0;
    for (int i = 0; i < n; ++i) {
        SymbolCoder& c = coders[i];
        c = SymbolCoder{};
        c.f = freq[i];
        c.start = start;
        start += c.f;
        if (c.f == 0)
            continue;
        c.k = __builtin_clz(uint32_t(c.f)) - nclz;
        c.threshold = (c.f << c.k) - states;
        c.j0 = ((2 * states) >> c.k) - c.f;
    }
}

// The state from which decoding `coder`'s symbol leads to `next`; `bits`/`nbits` is what the
// decoder reads on the way.
inline int encodeSymbol(const SymbolCoder& c, int states, int next, uint32_t& bits, int& nbits)
{
    int j;
    // Taking f = 3 of 64 states again: next = 20 is below 32, so 4 bits hold the value 4 and j = 1
    // + 1 = 2; next = 40 takes 5 bits holding 8, and j = 104 / 32 - 3 = 0. When `f` is a power of
    // two the threshold is 0 and this branch is never entered, so k - 1 can't go negative.
    if (next < c.threshold) {
        nbits = c.k - 1;
        bits = uint32_t(next) & ((1u << nbits) - 1);
        j = c.j0 + (next >> nbits);
    } else {
        nbits = c.k;
        bits = uint32_t(next + states) & ((1u << nbits) - 1);
        j = ((next + states) >> c.k) - c.f;
    }
    return c.start + j;
}

// Picks the last symbol whose base is not above `v`; the remainder goes into extra bits. `base`
// has to be ascending and start no higher than `v`, or the result is -1.
int valueSymbol(uint32_t v, const int32_t* base, int n)
{
    return int(std::upper_bound(base, base + n, int32_t(v)) - base) - 1;
}

// A prefix code told apart by its low bits: 00 is 0, 10 is 1, 01 starts 2 to 3, 011 starts 4 to 7,
// 0111 starts 8 to 23 and 1111 the rest. For example, 5 becomes 3 + (1 << 3) = 11 in 5 bits. The
// longest form has ten value bits and reaches 1047.
void putFrequency(ForwardBits& w, uint32_t v)
{
    if (v == 0)
        w.put(0, 2);
    else if (v == 1)
        w.put(2, 2);
    else if (v <= 3)
        w.put(1 | ((v - 2) << 2), 3);
    else if (v <= 7)
        w.put(3 | ((v - 4) << 3), 5);
    else if (v <= 23)
        w.put(7 | ((v - 8) << 4), 8);
    else
        w.put(15 | ((v - 24) << 4), 14);
}

struct Coded {
    uint16_t lSym, mSym, dSym;
    uint32_t lExtra, mExtra, dExtra;
};

// One v2 block of the sequences [first, last) whose literals are `literals`.
void writeFSEBlock(const uint8_t* literals, size_t literalCount, const Coded* seqs, size_t count, uint32_t rawBytes,
                   std::vector<uint8_t>& out)
{
    const size_t paddedLiterals = (literalCount + 3) & ~size_t(3);
    std::vector<uint8_t> lit(literals, literals + literalCount);
    // Literals are coded in groups of four, one per state. Padding with the first literal brings
    // no new symbol into the table; the extra bytes are counted as literals but not in `rawBytes`.
    lit.resize(paddedLiterals, literalCount ? literals[0] : 0);

    uint32_t litCounts[kLiteralSymbols] = {}, lCounts[kLSymbols] = {}, mCounts[kMSymbols] = {},
             dCounts[kDSymbols] = {};
    for (uint8_t b : lit)
        ++litCounts[b];
    for (size_t i = 0; i < count; ++i) {
        ++lCounts[seqs[i].lSym];
        ++mCounts[seqs[i].mSym];
        ++dCounts[seqs[i].dSym];
    }
    uint16_t litFreq[kLiteralSymbols], lFreq[kLSymbols], mFreq[kMSymbols], dFreq[kDSymbols];
    normalize(litCounts, kLiteralSymbols, kLiteralStates, litFreq);
    normalize(lCounts, kLSymbols, kLStates, lFreq);
    normalize(mCounts, kMSymbols, kMStates, mFreq);
    normalize(dCounts, kDSymbols, kDStates, dFreq);
    SymbolCoder litCoder[kLiteralSymbols], lCoder[kLSymbols], mCoder[kMSymbols], dCoder[kDSymbols];
    buildCoders(litFreq, kLiteralSymbols, kLiteralStates, litCoder);
    buildCoders(lFreq, kLSymbols, kLStates, lCoder);
    buildCoders(mFreq, kMSymbols, kMStates, mCoder);
    buildCoders(dFreq, kDSymbols, kDStates, dCoder);

    const size_t at = out.size();
    out.resize(at + kV2FixedHeaderSize);
    {
        // The tables sit directly after the fixed header without guard bytes, and their length
        // counts towards `headerSize`.
        ForwardBits table(out, 0);
        for (uint16_t v : lFreq)
            putFrequency(table, v);
        for (uint16_t v : mFreq)
            putFrequency(table, v);
        for (uint16_t v : dFreq)
            putFrequency(table, v);
        for (uint16_t v : litFreq)
            putFrequency(table, v);
        uint32_t unused;
        table.finish(unused);
    }
    const uint32_t headerSize = uint32_t(out.size() - at);

    // Encoding starts from state 0 and runs backwards, so the states left at the end are the ones
    // a decoder starts with; they go into the header.
    int litState[4] = {0, 0, 0, 0};
    uint32_t litPayload = 0;
    int litBits;
    {
        ForwardBits w(out);
        for (size_t i = paddedLiterals; i-- > 0;) {
            uint32_t bits;
            int nbits;
            // Literal i belongs to state i & 3, so the four states take turns within one bit
            // stream.
            litState[i & 3] = encodeSymbol(litCoder[lit[i]], kLiteralStates, litState[i & 3], bits, nbits);
            w.put(bits, nbits);
        }
        litBits = w.finish(litPayload);
    }
    int lState = 0, mState = 0, dState = 0;
    uint32_t lmdPayload = 0;
    int lmdBits;
    {
        ForwardBits w(out);
        for (size_t i = count; i-- > 0;) {
            const Coded& c = seqs[i];
            uint32_t bits;
            int nbits;
            // D, M, L is the reverse of the reading order L, M, D. Within each field the state
            // bits sit above the extra bits, so they are read first.
            dState = encodeSymbol(dCoder[c.dSym], kDStates, dState, bits, nbits);
            w.put((uint64_t(bits) << kDExtraBits[c.dSym]) | c.dExtra, nbits + kDExtraBits[c.dSym]);
            mState = encodeSymbol(mCoder[c.mSym], kMStates, mState, bits, nbits);
            w.put((uint64_t(bits) << kMExtraBits[c.mSym]) | c.mExtra, nbits + kMExtraBits[c.mSym]);
            lState = encodeSymbol(lCoder[c.lSym], kLStates, lState, bits, nbits);
            w.put((uint64_t(bits) << kLExtraBits[c.lSym]) | c.lExtra, nbits + kLExtraBits[c.lSym]);
        }
        lmdBits = w.finish(lmdPayload);
    }

    // The header address is taken only now, because appending the payloads can reallocate `out`.
    // The sizes and final states weren't known earlier either.
    uint8_t* h = out.data() + at;
    store32(h, kCompressedV2Magic);
    store32(h + 4, rawBytes);
    const uint64_t w0 = uint64_t(paddedLiterals) | uint64_t(litPayload) << 20 | uint64_t(count) << 40
        | uint64_t(litBits + 7) << 60;
    const uint64_t w1 = uint64_t(litState[0]) | uint64_t(litState[1]) << 10 | uint64_t(litState[2]) << 20
        | uint64_t(litState[3]) << 30 | uint64_t(lmdPayload) << 40 | uint64_t(lmdBits + 7) << 60;
    const uint64_t w2 = uint64_t(headerSize) | uint64_t(lState) << 32 | uint64_t(mState) << 42
        | uint64_t(dState) << 52;
    std::memcpy(h + 8, &w0, 8);
    std::memcpy(h + 16, &w1, 8);
    std::memcpy(h + 24, &w2, 8);
}

// Limits of one FSE block that every decoder of the format accepts.
constexpr size_t kFSEMaxMatches = 10000;
// A multiple of 4, so rounding the literal count up to a group of four can't exceed it.
constexpr size_t kFSEMaxLiterals = 40000 - 4;

} // namespace

void LZFSEEncoder::encodeBlock(const uint8_t* data, size_t from, size_t to, uint64_t base, std::vector<uint8_t>& out)
{
    const size_t n = to - from;
    parse(data, from, to, base);

    // LZVN, kept only when it beats the raw block, so its room never needs to exceed that.
    m_lzvn.resize(12 + n + 8);
    // The first 12 bytes are left for the block header, filled in only if this coding is chosen.
    // The writer holds raw pointers, so `m_lzvn` must not be resized while it is in use.
    LZVNWriter w{m_lzvn.data() + 12, m_lzvn.data() + m_lzvn.size()};
    {
        const uint8_t* p = data + from;
        for (const Sequence& s : m_sequences) {
            if (w.overflow)
                break;
            if (s.M == 0)
                w.literals(p, s.L);
            else
                w.match(p, s.L, s.M, s.D);
            p += s.L + s.M;
        }
        if (!w.overflow && w.room(8)) {
            *w.q++ = 0x06;
            std::memset(w.q, 0, 7);
            w.q += 7;
        }
    }
    // An overflowed attempt gets the largest size, so it loses both comparisons below.
    size_t lzvnSize = w.overflow ? SIZE_MAX : size_t(w.q - m_lzvn.data());

    // FSE: the sequences split into runs within the block limits, each value coded as a
    // symbol and its extra bits, long literal runs and matches cut to the largest codes.
    m_fse.clear();
    {
        std::vector<Coded> coded;
        std::vector<uint8_t> literals;
        uint32_t rawBytes = 0;
        uint32_t previousD = 0;
        auto flush = [&] {
            if (coded.empty())
                return;
            writeFSEBlock(literals.data(), literals.size(), coded.data(), coded.size(), rawBytes, m_fse);
            coded.clear();
            literals.clear();
            rawBytes = 0;
            // Each block starts with no previous distance, so the first match in a new block has
            // to carry its own.
            previousD = 0;
        };
        auto add = [&](const uint8_t* lit, uint32_t L, uint32_t M, uint32_t D) {
            // The limits are checked before the distance is coded, because `flush` resets
            // `previousD` and a repeat code chosen earlier would then be wrong.
            if (coded.size() + 1 > kFSEMaxMatches || literals.size() + L > kFSEMaxLiterals)
                flush();
            Coded c;
            c.lSym = uint16_t(valueSymbol(L, kLBaseValue, kLSymbols));
            c.lExtra = L - uint32_t(kLBaseValue[c.lSym]);
            c.mSym = uint16_t(valueSymbol(M, kMBaseValue, kMSymbols));
            c.mExtra = M - uint32_t(kMBaseValue[c.mSym]);
            uint32_t dCode = 0;
            // Code 0 means the previous distance again. Entries without a match also use it and
            // leave `previousD` alone, so a long literal run cut in pieces doesn't disturb a
            // repeat.
            if (M != 0 && D != previousD) {
                dCode = D;
                previousD = D;
            }
            c.dSym = uint16_t(valueSymbol(dCode, kDBaseValue, kDSymbols));
            c.dExtra = dCode - uint32_t(kDBaseValue[c.dSym]);
            coded.push_back(c);
            literals.insert(literals.end(), lit, lit + L);
            rawBytes += L + M;
        };
        const uint8_t* p = data + from;
        for (const Sequence& s : m_sequences) {
            uint32_t L = s.L, M = s.M;
            const uint8_t* lit = p;
            p += s.L + s.M;
            // Pieces before the last carry no match; the remaining literals go out together with
            // the match.
            while (L > kMaxLValue) {
                add(lit, kMaxLValue, 0, 0);
                lit += kMaxLValue;
                L -= kMaxLValue;
            }
            uint32_t first = std::min(M, kMaxMValue);
            add(lit, L, first, s.D);
            M -= first;
            while (M != 0) {
                first = std::min(M, kMaxMValue);
                add(nullptr, 0, first, s.D);
                M -= first;
            }
        }
        flush();
    }

    const size_t rawSize = 8 + n;
    // `m_fse` may hold several blocks, compared here by their total size. A tie with LZVN goes to
    // FSE, while a tie with raw goes to raw, so a block never grows by more than the 8-byte raw
    // header.
    if (m_fse.size() < rawSize && m_fse.size() <= lzvnSize) {
        out.insert(out.end(), m_fse.begin(), m_fse.end());
    } else if (lzvnSize < rawSize) {
        uint8_t* h = m_lzvn.data();
        store32(h, kLZVNMagic);
        store32(h + 4, uint32_t(n));
        // The payload size leaves out the 12 header bytes but includes the 8-byte end opcode.
        store32(h + 8, uint32_t(lzvnSize - 12));
        out.insert(out.end(), m_lzvn.begin(), m_lzvn.begin() + ptrdiff_t(lzvnSize));
    } else {
        const size_t at = out.size();
        out.resize(at + rawSize);
        uint8_t* h = out.data() + at;
        store32(h, kRawMagic);
        store32(h + 4, uint32_t(n));
        std::memcpy(h + 8, data + from, n);
    }
}

} // namespace lzfse
