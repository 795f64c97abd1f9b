#pragma once

#include <cstdint>

/// A rational media time: value / timescale seconds, with the platform's flags for times
/// that are not numbers (invalid, indefinite, ±infinity).

using CMTimeValue = std::int64_t;
using CMTimeScale = std::int32_t;

enum CMTimeFlags : std::uint32_t {
    kCMTimeFlags_Valid = 1u << 0,
    kCMTimeFlags_HasBeenRounded = 1u << 1,
    kCMTimeFlags_PositiveInfinity = 1u << 2,
    kCMTimeFlags_NegativeInfinity = 1u << 3,
    kCMTimeFlags_Indefinite = 1u << 4,
};

struct CMTime {
    CMTimeValue value = 0;
    CMTimeScale timescale = 0;
    std::uint32_t flags = 0;
    std::int64_t epoch = 0;
};

inline constexpr CMTime kCMTimeInvalid {};
inline constexpr CMTime kCMTimeZero { 0, 1, kCMTimeFlags_Valid, 0 };
inline constexpr CMTime kCMTimeIndefinite { 0, 0, kCMTimeFlags_Valid | kCMTimeFlags_Indefinite, 0 };
inline constexpr CMTime kCMTimePositiveInfinity { 0, 0, kCMTimeFlags_Valid | kCMTimeFlags_PositiveInfinity, 0 };
inline constexpr CMTime kCMTimeNegativeInfinity { 0, 0, kCMTimeFlags_Valid | kCMTimeFlags_NegativeInfinity, 0 };

/// A valid time; a timescale ≤ 0 gives kCMTimeInvalid.
CMTime CMTimeMake(CMTimeValue value, CMTimeScale timescale);
/// The seconds rounded to the nearest tick of the timescale (flagged as rounded when that
/// changed them); NaN gives invalid, ±infinity the infinite times; a timescale ≤ 0 invalid.
CMTime CMTimeMakeWithSeconds(double seconds, CMTimeScale preferredTimescale);
/// value / timescale; NaN for invalid and indefinite, ±infinity for the infinite times.
double CMTimeGetSeconds(CMTime time);
/// −1, 0 or 1, exactly (rationally) across timescales. Order: invalid < −∞ < numbers < +∞ <
/// indefinite; two invalid or two indefinite times are equal.
int CMTimeCompare(CMTime time1, CMTime time2);
/// The same time in another timescale, rounded to nearest; non-numeric times unchanged.
CMTime CMTimeConvertScale(CMTime time, CMTimeScale newTimescale);

inline bool CMTIME_IS_VALID(CMTime t) { return (t.flags & kCMTimeFlags_Valid) != 0; }
inline bool CMTIME_IS_INVALID(CMTime t) { return !CMTIME_IS_VALID(t); }
inline bool CMTIME_IS_INDEFINITE(CMTime t) { return CMTIME_IS_VALID(t) && (t.flags & kCMTimeFlags_Indefinite); }
inline bool CMTIME_IS_POSITIVE_INFINITY(CMTime t)
{
    return CMTIME_IS_VALID(t) && (t.flags & kCMTimeFlags_PositiveInfinity);
}
inline bool CMTIME_IS_NEGATIVE_INFINITY(CMTime t)
{
    return CMTIME_IS_VALID(t) && (t.flags & kCMTimeFlags_NegativeInfinity);
}
/// Valid and a number (not indefinite or infinite).
inline bool CMTIME_IS_NUMERIC(CMTime t)
{
    return (t.flags & (kCMTimeFlags_Valid | kCMTimeFlags_Indefinite | kCMTimeFlags_PositiveInfinity
                | kCMTimeFlags_NegativeInfinity))
        == kCMTimeFlags_Valid;
}

inline bool operator==(CMTime a, CMTime b) { return CMTimeCompare(a, b) == 0; }
inline bool operator<(CMTime a, CMTime b) { return CMTimeCompare(a, b) < 0; }
inline bool operator>(CMTime a, CMTime b) { return CMTimeCompare(a, b) > 0; }
inline bool operator<=(CMTime a, CMTime b) { return CMTimeCompare(a, b) <= 0; }
inline bool operator>=(CMTime a, CMTime b) { return CMTimeCompare(a, b) >= 0; }
