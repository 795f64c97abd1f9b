#pragma once

// x^p for one fixed p, from two small tables instead of a pow call per channel. With
// x = m·2^e (1 ≤ m < 2), x^p = m^p · 2^(e·p): m^p is interpolated linearly over the top
// mantissa bits, 2^(e·p) is exact per exponent. The relative error stays below
// 3e-8·|p(p−1)| plus float rounding; zero, subnormals, infinities and NaN take std::pow.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

namespace CIEngine {

class PowTable {
public:
    static constexpr int kStepBits = 11;

    explicit PowTable(float power)
        : m_power(power)
    {
        constexpr int steps = 1 << kStepBits;
        for (int i = 0; i <= steps; ++i)
            m_mantissa[i] = float(std::pow(1.0 + double(i) / steps, double(power)));
        for (int e = 0; e < 256; ++e)
            m_exponent[e] = float(std::exp2(double(e - 127) * double(power)));
        // The exponents the tables serve: not 0 (zero, subnormals) nor 255 (inf, NaN), and
        // a scale that neither over- nor underflows. 2^(e·p) is monotonic in e, so they form
        // one run and a single unsigned compare tells the rare cases apart.
        int low = 256, high = 0;
        for (int e = 1; e < 255; ++e)
            if (m_exponent[e] > 0.f && m_exponent[e] < std::numeric_limits<float>::infinity()) {
                low = std::min(low, e);
                high = std::max(high, e);
            }
        m_lowExponent = std::uint32_t(low);
        m_exponentSpan = low <= high ? std::uint32_t(high - low) : 0u;
    }

    float power() const { return m_power; }

    /// x ≥ 0.
    float operator()(float x) const
    {
        std::uint32_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        if (isRare(bits >> 23))
            return std::pow(x, m_power);
        return fromTable(bits);
    }

    /// copysign(|v|^p, v): extended-range negatives keep their sign. The sign is taken off
    /// and put back on the bits, which keeps the loop free of library calls.
    float signedPower(float v) const
    {
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        const std::uint32_t sign = bits & 0x80000000u;
        const std::uint32_t magnitude = bits ^ sign;
        if (isRare(magnitude >> 23))
            return std::copysign(std::pow(std::fabs(v), m_power), v);
        std::uint32_t out;
        const float r = fromTable(magnitude);
        std::memcpy(&out, &r, sizeof out);
        out |= sign;
        float result;
        std::memcpy(&result, &out, sizeof result);
        return result;
    }

    using Float4 = float __attribute__((vector_size(16)));

    /// signedPower on the first three floats of a pixel register at once (the fourth comes
    /// back unspecified): the bit work runs on the whole register, the table reads per
    /// lane. Rare values take the per-value path.
    Float4 signedPower3(Float4 v) const
    {
        using Bits4 = std::uint32_t __attribute__((vector_size(16)));
        using Int4 = std::int32_t __attribute__((vector_size(16)));
        constexpr int shift = 23 - kStepBits;
        Bits4 bits;
        std::memcpy(&bits, &v, sizeof bits);
        const Bits4 sign = bits & 0x80000000u;
        const Bits4 magnitude = bits ^ sign;
        const Bits4 e = magnitude >> 23;
        const Int4 rare = (e - m_lowExponent) > m_exponentSpan;
        if ((rare[0] | rare[1] | rare[2]) != 0)
            return Float4{signedPower(v[0]), signedPower(v[1]), signedPower(v[2]), v[3]};
        // Every lane's indices are in range, the fourth's too: the sign is off.
        const Bits4 index = (magnitude >> shift) & ((1u << kStepBits) - 1);
        const Float4 t = __builtin_convertvector(Int4(magnitude & ((1u << shift) - 1)), Float4)
                         * (1.0f / float(1u << shift));
        const Float4 lo = {m_mantissa[index[0]], m_mantissa[index[1]], m_mantissa[index[2]], 0.f};
        const Float4 hi = {m_mantissa[index[0] + 1], m_mantissa[index[1] + 1], m_mantissa[index[2] + 1], 0.f};
        const Float4 scale = {m_exponent[e[0]], m_exponent[e[1]], m_exponent[e[2]], 0.f};
        const Float4 r = (lo + t * (hi - lo)) * scale;
        Bits4 out;
        std::memcpy(&out, &r, sizeof out);
        out |= sign;
        Float4 result;
        std::memcpy(&result, &out, sizeof result);
        return result;
    }

private:
    bool isRare(std::uint32_t exponent) const { return exponent - m_lowExponent > m_exponentSpan; }

    /// A positive normal x whose exponent isRare() accepts.
    float fromTable(std::uint32_t bits) const
    {
        constexpr int shift = 23 - kStepBits;
        const std::uint32_t index = (bits >> shift) & ((1u << kStepBits) - 1);
        const float t = float(bits & ((1u << shift) - 1)) * (1.0f / float(1u << shift));
        const float lo = m_mantissa[index], hi = m_mantissa[index + 1];
        return (lo + t * (hi - lo)) * m_exponent[bits >> 23];
    }

    float m_power;
    std::uint32_t m_lowExponent = 256;
    std::uint32_t m_exponentSpan = 0;
    std::array<float, (1 << kStepBits) + 1> m_mantissa;
    std::array<float, 256> m_exponent;
};

/// This thread's table for a power: a render alternates between a few powers (a gamma and
/// its inverse around a curve), so a handful are kept, the oldest replaced.
inline const PowTable& powTableFor(float power)
{
    constexpr int kSlots = 4;
    thread_local struct Cache {
        std::array<std::unique_ptr<PowTable>, kSlots> tables;
        int next = 0;
    } cache;
    for (const auto& table : cache.tables)
        if (table && table->power() == power)
            return *table;
    auto& slot = cache.tables[cache.next];
    cache.next = (cache.next + 1) % kSlots;
    slot = std::make_unique<PowTable>(power);
    return *slot;
}

} // namespace CIEngine
