#pragma once

// copysign(|v|^p, v) for one fixed p, eight floats at a time and without a table: a gamma
// pass reads four table entries per value, which left it bound by scalar loads. With
// |v| = m·2^e and m in [√½, √2): log2 m comes from a polynomial in m − 1, e·p is split so
// that its whole part is exact, and 2^f of what remains (|f| ≤ ½) from another polynomial. The relative error stays below about 1.5e-7 + 6e-8·|p| (2.2e-7 for the
// usual gammas). Values the series do not serve take std::pow: subnormals, infinities, NaN,
// results outside the normal float range, zero when p ≤ 0, and every value when |p| > 8
// (where the error would grow past what a table-free pass is worth).
//
// Everything is inlined, always: a routine compiled for several instruction sets must get
// the arithmetic in each of its clones, and a call between a clone and a baseline helper
// would pass the eight-float registers in different ways.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

// Eight-float registers pass by value between inline functions only, never across a library
// boundary, so the note that their ABI differs without AVX does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace CIEngine {

class SignedPower {
public:
    using Float8 = float __attribute__((vector_size(32)));

    explicit SignedPower(float power)
        : m_power(power)
    {
        // p's top 12 significant bits: times an exponent (at most 8 bits) the product is exact.
        std::uint32_t bits;
        std::memcpy(&bits, &power, sizeof bits);
        bits &= 0xfffff000u;
        std::memcpy(&m_high, &bits, sizeof bits);
        m_low = power - m_high;
        m_servesZero = power > 0.f;
        // The exponent fields whose results keep a scale 2^n with n in [−126, 127], one unit
        // of margin included: log2|v| lies in [field − 127, field − 126). They form one run,
        // so that a single unsigned compare tells the rare values apart, zero and subnormals
        // (field 0) and infinities and NaN (field 255) among them. Beyond |p| = 8 none.
        double low = 1, high = 254;
        if (std::fabs(power) > 8.f) {
            low = 256;
            high = 256;
        } else if (power > 0.f) {
            low = std::max(low, std::ceil(127.0 - 125.0 / power));
            high = std::min(high, std::floor(126.0 + 126.0 / power));
        } else if (power < 0.f) {
            low = std::max(low, std::ceil(127.0 + 126.0 / power));
            high = std::min(high, std::floor(126.0 - 125.0 / power));
        }
        m_lowField = static_cast<std::uint32_t>(low);
        m_fieldSpan = static_cast<std::uint32_t>(high - low);
    }

    float power() const { return m_power; }

    using Int8 = std::int32_t __attribute__((vector_size(32)));

    /// The series' answer for every lane, and in `rare` (all bits set) the lanes it does not
    /// serve, whose values are unspecified: exact() gives them. Free of calls, so that a loop
    /// around it keeps its constants in registers.
    [[gnu::always_inline]] Float8 series(Float8 v, Int8& rare) const
    {
        using Bits8 = std::uint32_t __attribute__((vector_size(32)));
        Bits8 bits;
        std::memcpy(&bits, &v, sizeof bits);
        const Bits8 sign = bits & 0x80000000u;
        const Bits8 magnitude = bits ^ sign;
        const Bits8 field = magnitude >> 23;
        const Int8 zero = magnitude == 0u;
        rare = Int8((field - m_lowField) > m_fieldSpan) & ~(zero & (m_servesZero ? -1 : 0));

        Bits8 mantissa = (magnitude & 0x007fffffu) | 0x3f800000u;
        const Int8 halve = mantissa > 0x3fb504f3u; // m above √2
        mantissa -= Bits8(halve) & 0x00800000u;
        const Int8 exponent = Int8(field) - 127 - halve;
        Float8 m;
        std::memcpy(&m, &mantissa, sizeof m);

        // log2(m) = u·Q(u), u = m − 1 in [−0.293, 0.415]: Q of degree 9 fitted on Chebyshev
        // points, within 8e-9 of log2(1 + u)/u.
        const Float8 u = m - 1.f;
        Float8 q = u * -0.10749789418f + 0.18476033365f;
        q = q * u - 0.19138837657f;
        q = q * u + 0.20485764779f;
        q = q * u - 0.23960812191f;
        q = q * u + 0.28855256144f;
        q = q * u - 0.36069654181f;
        q = q * u + 0.48089852032f;
        q = q * u - 0.72134735448f;
        q = q * u + 1.44269504f;
        const Float8 fraction = u * q * m_power;

        // y = e·p + fraction = n + f with n whole and |f| ≤ ½ (a hair more): e·p's top part is
        // exact, so n comes from one rounding and f loses nothing to the size of e·p.
        constexpr float shift = 12582912.f; // 1.5·2^23: adding it rounds to a whole number
        const Float8 e = __builtin_convertvector(exponent, Float8);
        const Float8 product = e * m_high;
        const Float8 whole = ((product + fraction) + shift) - shift;
        const Float8 f = (product - whole) + fraction + e * m_low;

        // 2^f for |f| ≤ ½: degree 6, fitted like Q, within 3e-9 relative.
        Float8 power2 = f * 0.00015461444699f + 0.0013400428178f;
        power2 = power2 * f + 0.0096180566785f;
        power2 = power2 * f + 0.055503272267f;
        power2 = power2 * f + 0.24022650922f;
        power2 = power2 * f + 0.6931472067f;
        power2 = power2 * f + 1.f;

        const Int8 n = __builtin_convertvector(whole, Int8);
        const Bits8 scaleBits = Bits8(n + 127) << 23;
        Float8 scale;
        std::memcpy(&scale, &scaleBits, sizeof scale);
        const Float8 r = power2 * scale;
        Bits8 out;
        std::memcpy(&out, &r, sizeof out);
        out = (out & ~Bits8(zero)) | sign;
        Float8 result;
        std::memcpy(&result, &out, sizeof result);
        return result;
    }

    /// The value for a lane that series() marks rare.
    float exact(float v) const { return std::copysign(std::pow(std::fabs(v), m_power), v); }

    static bool any(Int8 mask)
    {
        using Wide4 = std::uint64_t __attribute__((vector_size(32)));
        Wide4 wide;
        std::memcpy(&wide, &mask, sizeof wide);
        return (wide[0] | wide[1] | wide[2] | wide[3]) != 0;
    }

    [[gnu::always_inline]] Float8 operator()(Float8 v) const
    {
        Int8 rare;
        Float8 result = series(v, rare);
        if (any(rare))
            for (int lane = 0; lane < 8; ++lane)
                if (rare[lane])
                    result[lane] = exact(v[lane]);
        return result;
    }

    float operator()(float v) const { return (*this)(Float8{v, v, v, v, v, v, v, v})[0]; }

private:
    float m_power;
    float m_high = 0.f;
    float m_low = 0.f;
    bool m_servesZero = false;
    std::uint32_t m_lowField = 256;
    std::uint32_t m_fieldSpan = 0;
};

} // namespace CIEngine

#pragma GCC diagnostic pop
