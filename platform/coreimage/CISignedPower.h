#pragma once

// copysign(|v|^p, v) for one fixed p, eight or sixteen floats at a time and without a table: a gamma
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

#include "platform/coreimage/CIPixelPairs.h"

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
    using Float8 = CIEngine::Float8;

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

    using Int8 = CIEngine::Int8;

    /// The series' answer for every lane (V is Float8 or Float16), and in `rare` (all bits
    /// set) the lanes it does not serve, whose values are unspecified: exact() gives them.
    /// Free of calls, so that a loop around it keeps its constants in registers.
    template <class V>
    [[gnu::always_inline]] V series(V v, IntOf<V>& rare) const
    {
        using I = IntOf<V>;
        using B = BitsOf<V>;
        B bits;
        std::memcpy(&bits, &v, sizeof bits);
        const B sign = bits & 0x80000000u;
        const B magnitude = bits ^ sign;
        const B field = magnitude >> 23;
        const I zero = magnitude == 0u;
        rare = I((field - m_lowField) > m_fieldSpan) & ~(zero & (m_servesZero ? -1 : 0));

        B mantissa = (magnitude & 0x007fffffu) | 0x3f800000u;
        const I halve = mantissa > 0x3fb504f3u; // m above √2
        mantissa -= B(halve) & 0x00800000u;
        const I exponent = I(field) - 127 - halve;
        V m;
        std::memcpy(&m, &mantissa, sizeof m);

        // log2(m) = u·Q(u), u = m − 1 in [−0.293, 0.415]: Q of degree 9 fitted on Chebyshev
        // points, within 8e-9 of log2(1 + u)/u.
        const V u = m - 1.f;
        V q = u * -0.10749789418f + 0.18476033365f;
        q = q * u - 0.19138837657f;
        q = q * u + 0.20485764779f;
        q = q * u - 0.23960812191f;
        q = q * u + 0.28855256144f;
        q = q * u - 0.36069654181f;
        q = q * u + 0.48089852032f;
        q = q * u - 0.72134735448f;
        q = q * u + 1.44269504f;
        const V fraction = u * q * m_power;

        // y = e·p + fraction = n + f with n whole and |f| ≤ ½ (a hair more): e·p's top part is
        // exact, so n comes from one rounding and f loses nothing to the size of e·p.
        constexpr float shift = 12582912.f; // 1.5·2^23: adding it rounds to a whole number
        const V e = __builtin_convertvector(exponent, V);
        const V product = e * m_high;
        const V whole = ((product + fraction) + shift) - shift;
        const V f = (product - whole) + fraction + e * m_low;

        // 2^f for |f| ≤ ½: degree 6, fitted like Q, within 3e-9 relative.
        V power2 = f * 0.00015461444699f + 0.0013400428178f;
        power2 = power2 * f + 0.0096180566785f;
        power2 = power2 * f + 0.055503272267f;
        power2 = power2 * f + 0.24022650922f;
        power2 = power2 * f + 0.6931472067f;
        power2 = power2 * f + 1.f;

        const I n = __builtin_convertvector(whole, I);
        const B scaleBits = B(n + 127) << 23;
        V scale;
        std::memcpy(&scale, &scaleBits, sizeof scale);
        const V r = power2 * scale;
        B out;
        std::memcpy(&out, &r, sizeof out);
        out = (out & ~B(zero)) | sign;
        V result;
        std::memcpy(&result, &out, sizeof result);
        return result;
    }

    /// The value for a lane that series() marks rare.
    float exact(float v) const { return std::copysign(std::pow(std::fabs(v), m_power), v); }

    template <class I>
    [[gnu::always_inline]] static bool any(I mask)
    {
        return anyLane(mask);
    }

    template <class V>
    [[gnu::always_inline]] V operator()(V v) const
    {
        IntOf<V> rare;
        V result = series(v, rare);
        if (any(rare))
            for (std::size_t lane = 0; lane < sizeof(V) / sizeof(float); ++lane)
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
