#include "platform/compression/LZFSEEncoder.h"

#include "platform/compression/LZFSEFormat.h"

#include <algorithm>

namespace lzfse {

namespace {

constexpr size_t kMinMatch = 4;

inline uint32_t hash4(uint32_t v, int bits) { return (v * 2654435761u) >> (32 - bits); }

// LZVN opcode writer over a fixed room; `overflow` turns true instead of writing past it.
struct LZVNWriter {
    uint8_t* q;
    uint8_t* end;
    bool overflow = false;
    uint32_t previousD = 0;

    bool room(size_t n)
    {
        if (size_t(end - q) < n)
            overflow = true;
        return !overflow;
    }

    void literals(const uint8_t* lit, size_t L)
    {
        while (L != 0) {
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
        if (D == previousD && L == 0) {
            repeatMatch(M);
            return;
        }
        if (!room(3 + L))
            return;
        size_t x = std::min<size_t>(M, 10 - 2 * L);
        const uint32_t l = uint32_t(L);
        if (D == previousD) {
            *q++ = uint8_t((l << 6) | uint32_t(x - 3) << 3 | 6);
        } else if (D < 1536) {
            *q++ = uint8_t((l << 6) | uint32_t(x - 3) << 3 | (D >> 8));
            *q++ = uint8_t(D & 0xFF);
        } else if (D < 16384) {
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
        repeatMatch(M - x);
    }
};

inline size_t matchLength(const uint8_t* a, const uint8_t* b, const uint8_t* aEnd)
{
    const uint8_t* start = a;
    while (aEnd - a >= 8) {
        const uint64_t x = load64(a) ^ load64(b);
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

LZFSEEncoder::LZFSEEncoder(size_t sizeHint)
    : m_hashBits(sizeHint < (size_t(1) << 14) ? 12 : 16)
    , m_positions(size_t(1) << m_hashBits, -1)
{
}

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

void LZFSEEncoder::encodeBlock(const uint8_t* data, size_t from, size_t to, uint64_t base, std::vector<uint8_t>& out)
{
    const size_t n = to - from;
    const size_t at = out.size();
    // LZVN is kept only when it beats the raw block, so the room never needs to exceed it.
    out.resize(at + 12 + n + 8);
    LZVNWriter w{out.data() + at + 12, out.data() + out.size()};

    const size_t historyStart = from > kHistorySize ? from - kHistorySize : 0;
    size_t anchor = from;
    size_t p = from;
    const size_t searchEnd = n >= 8 ? to - 8 : from;
    while (p < searchEnd && !w.overflow) {
        const uint32_t cur = load32(data + p);
        uint32_t D = 0;
        const uint32_t rep = w.previousD;
        if (rep != 0 && p - historyStart >= rep && load32(data + p - rep) == cur)
            D = rep;
        int64_t& slot = m_positions[hash4(cur, m_hashBits)];
        const int64_t candidate = slot;
        slot = int64_t(base + p);
        if (D == 0 && candidate >= int64_t(base + historyStart)) {
            const size_t c = size_t(uint64_t(candidate) - base);
            if (c < p && p - c <= kLZVNMaxDistance && load32(data + c) == cur)
                D = uint32_t(p - c);
        }
        if (D == 0) {
            p += 1 + ((p - anchor) >> 6);
            continue;
        }
        size_t M = kMinMatch + matchLength(data + p + kMinMatch, data + p + kMinMatch - D, data + to);
        while (p > anchor && p - D > historyStart && data[p - 1] == data[p - 1 - D]) {
            --p;
            ++M;
        }
        w.match(data + anchor, p - anchor, M, D);
        if (M > 8 && p + M + 2 <= to)
            m_positions[hash4(load32(data + p + M - 2), m_hashBits)] = int64_t(base + p + M - 2);
        p += M;
        anchor = p;
    }
    if (!w.overflow)
        w.literals(data + anchor, to - anchor);
    if (!w.overflow && w.room(8)) {
        *w.q++ = 0x06;
        std::memset(w.q, 0, 7);
        w.q += 7;
    }

    const size_t payload = size_t(w.q - (out.data() + at + 12));
    if (!w.overflow && 12 + payload < 8 + n) {
        uint8_t* h = out.data() + at;
        store32(h, kLZVNMagic);
        store32(h + 4, uint32_t(n));
        store32(h + 8, uint32_t(payload));
        out.resize(at + 12 + payload);
    } else {
        out.resize(at + 8 + n);
        uint8_t* h = out.data() + at;
        store32(h, kRawMagic);
        store32(h + 4, uint32_t(n));
        std::memcpy(h + 8, data + from, n);
    }
}

} // namespace lzfse
