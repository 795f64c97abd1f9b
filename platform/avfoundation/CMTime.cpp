/*
 * Builds, compares and converts rational media times without losing the non-numeric kinds. rankOf
 * sorts a time into one of five classes, and both the conversion to seconds and the comparison
 * branch on that class before they touch the value or timescale. Arithmetic across timescales goes
 * through 128-bit integers, and results that had to be rounded carry a flag.
 */
#include "platform/avfoundation/CMTime.h"

#include <cmath>
#include <limits>

namespace {
/// Rank of the non-numeric kinds, numbers in the middle.
int rankOf(CMTime t)
{
    // Without the valid flag the other flags mean nothing, so this comes first. The numbers
    // returned are the sort order CMTimeCompare uses.
    if (CMTIME_IS_INVALID(t))
        return 0;
    if (CMTIME_IS_NEGATIVE_INFINITY(t))
        return 1;
    if (CMTIME_IS_POSITIVE_INFINITY(t))
        return 3;
    if (CMTIME_IS_INDEFINITE(t))
        return 4;
    return 2;
}
} // namespace

CMTime CMTimeMake(CMTimeValue value, CMTimeScale timescale)
{
    if (timescale <= 0)
        return kCMTimeInvalid;
    return CMTime { value, timescale, kCMTimeFlags_Valid, 0 };
}

CMTime CMTimeMakeWithSeconds(double seconds, CMTimeScale preferredTimescale)
{
    if (preferredTimescale <= 0 || std::isnan(seconds))
        return kCMTimeInvalid;
    if (std::isinf(seconds))
        return seconds > 0 ? kCMTimePositiveInfinity : kCMTimeNegativeInfinity;
    const double ticks = seconds * preferredTimescale;
    // As a double the maximum rounds up to 2^63, one more than fits, so the tests below include
    // equality; casting such a value to an integer would be undefined.
    constexpr double limit = double(std::numeric_limits<CMTimeValue>::max());
    if (ticks >= limit)
        return kCMTimePositiveInfinity;
    if (ticks <= -limit)
        return kCMTimeNegativeInfinity;
    // In the default rounding mode ties go to the even tick: 2.5 ticks become 2 and 3.5 become 4.
    const double rounded = std::nearbyint(ticks);
    CMTime time = CMTimeMake(CMTimeValue(rounded), preferredTimescale);
    if (rounded != ticks)
        time.flags |= kCMTimeFlags_HasBeenRounded;
    return time;
}

double CMTimeGetSeconds(CMTime time)
{
    switch (rankOf(time)) {
    case 1:
        return -std::numeric_limits<double>::infinity();
    case 3:
        return std::numeric_limits<double>::infinity();
    case 2:
        return double(time.value) / double(time.timescale);
    default:
        return std::numeric_limits<double>::quiet_NaN();
    }
}

int CMTimeCompare(CMTime time1, CMTime time2)
{
    const int rank1 = rankOf(time1);
    const int rank2 = rankOf(time2);
    // Different classes are settled by rank alone; equal non-numeric classes count as equal, and
    // their zero timescales never enter the multiplication.
    if (rank1 != rank2)
        return rank1 < rank2 ? -1 : 1;
    if (rank1 != 2)
        return 0;
    // Cross-multiplied in 128 bits so that no pair of timescales loses precision.
    const __int128 left = __int128(time1.value) * time2.timescale;
    // For 1/3 against 333/1000 this compares 1000 with 999, so the first is greater, although the
    // two differ by a mere third of a millisecond.
    const __int128 right = __int128(time2.value) * time1.timescale;
    return left < right ? -1 : (left > right ? 1 : 0);
}

CMTime CMTimeConvertScale(CMTime time, CMTimeScale newTimescale)
{
    if (!CMTIME_IS_NUMERIC(time))
        return time;
    if (newTimescale <= 0)
        return kCMTimeInvalid;
    if (time.timescale == newTimescale)
        return time;
    const __int128 scaled = __int128(time.value) * newTimescale;
    // Round half away from zero.
    const __int128 half = time.timescale / 2;
    // Integer division truncates towards zero, so half is added or subtracted by sign: 5/2 at
    // timescale 1 gives (5 + 1) / 2 = 3, and −5/2 gives −3.
    const __int128 quotient = scaled >= 0 ? (scaled + half) / time.timescale : (scaled - half) / time.timescale;
    CMTime converted = CMTimeMake(CMTimeValue(quotient), newTimescale);
    // Multiplying back shows whether anything was lost: 1/3 at timescale 1000 becomes 333, and 333
    // × 3 = 999 is not 1000.
    if (quotient * time.timescale != scaled)
        converted.flags |= kCMTimeFlags_HasBeenRounded;
    return converted;
}
