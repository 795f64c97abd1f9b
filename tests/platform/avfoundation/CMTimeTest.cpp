/*
 * Pins down the time arithmetic the player rests on: seconds to rational values and back, exact
 * comparison, and change of timescale. The larger tests run a table through one set of checks, so
 * a new case is one more row. Results are compared as integers or flags where possible, because a
 * comparison of doubles would hide an error of one unit.
 */
#include "platform/avfoundation/CMTime.h"

#include <cmath>
#include <gtest/gtest.h>

TEST(CMTime, MakeWithSecondsRoundsToTheTimescale)
{
    struct Case {
        double seconds;
        CMTimeScale scale;
        CMTimeValue value;
        bool rounded;
    };
    // 1/7 s at 600 is 85.71 units, so it becomes 86 with the rounded flag; 0.0004 s at 1000 is 0.4
    // and falls to 0, flagged too. 12345.6789 has no exact binary form yet expects no flag, so
    // representation error alone must not count as rounding.
    for (const Case& c : { Case { 1.5, 600, 900, false }, Case { 0.75 * 2.0, 1000, 1500, false },
             Case { 1.0 / 7.0, 600, 86, true }, Case { 0.0004, 1000, 0, true }, Case { -2.25, 4, -9, false },
             Case { 12345.6789, 1000000, 12345678900, false } }) {
        const CMTime t = CMTimeMakeWithSeconds(c.seconds, c.scale);
        EXPECT_TRUE(CMTIME_IS_NUMERIC(t)) << c.seconds;
        EXPECT_EQ(t.value, c.value) << c.seconds;
        EXPECT_EQ(t.timescale, c.scale);
        EXPECT_EQ((t.flags & kCMTimeFlags_HasBeenRounded) != 0, c.rounded) << c.seconds;
        // Rounding to nearest may be off by half a unit at most.
        EXPECT_NEAR(CMTimeGetSeconds(t), c.seconds, 0.5 / c.scale);
    }
    EXPECT_TRUE(CMTIME_IS_INVALID(CMTimeMakeWithSeconds(std::nan(""), 600)));
    EXPECT_TRUE(CMTIME_IS_INVALID(CMTimeMakeWithSeconds(1, 0)));
    EXPECT_TRUE(CMTIME_IS_INVALID(CMTimeMake(1, -1)));
    EXPECT_TRUE(CMTIME_IS_POSITIVE_INFINITY(CMTimeMakeWithSeconds(INFINITY, 600)));
    // Finite, but 1e300 × 600 exceeds a 64-bit value, so it saturates to infinity instead of
    // wrapping.
    EXPECT_TRUE(CMTIME_IS_POSITIVE_INFINITY(CMTimeMakeWithSeconds(1e300, 600)));
    EXPECT_TRUE(std::isnan(CMTimeGetSeconds(kCMTimeIndefinite)));
    EXPECT_TRUE(std::isinf(CMTimeGetSeconds(kCMTimeNegativeInfinity)));
    EXPECT_EQ(CMTimeGetSeconds(CMTimeMake(3, 4)), 0.75);
}

TEST(CMTime, CompareIsExactAcrossTimescalesAndOrdersSpecialTimes)
{
    struct Case {
        CMTime a, b;
        int expected;
    };
    // The special rows fix one total order: invalid, negative infinity, numbers, positive
    // infinity, indefinite.
    for (const Case& c : {
             Case { CMTimeMake(1, 2), CMTimeMake(300, 600), 0 },
             Case { CMTimeMake(1, 3), CMTimeMake(333333, 1000000), 1 },
             // Large values whose double quotients are equal still compare exactly.
             Case { CMTimeMake(9007199254740993, 1000000000), CMTimeMake(9007199254740992, 1000000000), 1 },
             Case { CMTimeMake(-1, 1), kCMTimeZero, -1 },
             Case { kCMTimeInvalid, kCMTimeNegativeInfinity, -1 },
             Case { kCMTimeNegativeInfinity, CMTimeMake(-1000, 1), -1 },
             Case { CMTimeMake(1000, 1), kCMTimePositiveInfinity, -1 },
             Case { kCMTimePositiveInfinity, kCMTimeIndefinite, -1 },
             Case { kCMTimeIndefinite, kCMTimeIndefinite, 0 },
             Case { kCMTimeInvalid, kCMTimeInvalid, 0 },
         }) {
        EXPECT_EQ(CMTimeCompare(c.a, c.b), c.expected) << c.a.value << "/" << c.a.timescale;
        // Swapping the operands must flip the sign, and equal times stay 0.
        EXPECT_EQ(CMTimeCompare(c.b, c.a), -c.expected);
    }
    EXPECT_TRUE(CMTimeMake(2, 4) == CMTimeMake(1, 2));
    EXPECT_TRUE(CMTimeMake(1, 3) < CMTimeMake(1, 2));
}

TEST(CMTime, ConvertScaleRoundsToNearest)
{
    EXPECT_EQ(CMTimeConvertScale(CMTimeMake(1, 3), 1000).value, 333);
    EXPECT_EQ(CMTimeConvertScale(CMTimeMake(2, 3), 1000).value, 667);
    // -666.67 goes to -667, so negative values round by magnitude and are not cut towards zero.
    EXPECT_EQ(CMTimeConvertScale(CMTimeMake(-2, 3), 1000).value, -667);
    EXPECT_FALSE(CMTimeConvertScale(CMTimeMake(3, 2), 1000).flags & kCMTimeFlags_HasBeenRounded);
    EXPECT_TRUE(CMTIME_IS_INDEFINITE(CMTimeConvertScale(kCMTimeIndefinite, 1000)));
}
