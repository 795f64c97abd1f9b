#include "platform/coreimage/CISignedPower.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// The eight-float register passes by value into the inlined power.
#pragma GCC diagnostic ignored "-Wpsabi"

using CIEngine::SignedPower;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

double exactPower(float v, float p) { return std::copysign(std::pow(std::fabs(double(v)), double(p)), double(v)); }

} // namespace

// Every float exponent the pixels can have, many mantissas between, both signs, for the
// powers the adjustments use and a few beyond.
TEST(CISignedPower, FollowsStdPowOverTheFloatRange)
{
    for (const float power : {1.f / 2.2f, 2.2f, 2.f, 1.5f, 0.25f, 4.f, -0.7f, 1.f, 0.01f, 8.f, -8.f, 40.f}) {
        const SignedPower signedPower(power);
        // Beyond |p| = 8 every value takes std::pow.
        const double bound = std::fabs(power) > 8.f ? 1e-7 : 2e-7 + 6e-8 * std::fabs(double(power));
        double worst = 0;
        for (float x = 1e-37f; x < 1e37f; x *= 1.0037f) {
            const double exact = exactPower(x, power);
            if (std::fabs(exact) > std::numeric_limits<float>::max() || std::fabs(exact) < std::numeric_limits<float>::min())
                continue;
            for (const float v : {x, -x})
                worst = std::max(worst, std::fabs(signedPower(v) - exactPower(v, power)) / exact);
        }
        EXPECT_LT(worst, bound) << "power " << power;
    }
}

// Zero, subnormals, infinities, NaN and results that over- or underflow answer as
// copysign(pow(|v|), v), sign included; lanes of one register do not disturb each other.
TEST(CISignedPower, RareValuesTakeTheExactPower)
{
    const float values[] = {0.f, 1e-40f, 1e-30f, 0.18f, 0.5f, 1.f, 3.f, 1e20f, 1e30f, kInf};
    for (const float power : {1.f / 2.2f, 2.2f, 4.f, 0.25f, -1.f, 0.f, 100.f}) {
        const SignedPower signedPower(power);
        for (const float magnitude : values)
            for (const float v : {magnitude, -magnitude}) {
                const float exact = static_cast<float>(exactPower(v, power)); // overflows as float pow does
                const float got = signedPower(v);
                EXPECT_EQ(std::signbit(got), std::signbit(exact)) << v << "^" << power;
                if (std::isinf(exact) || exact == 0.0)
                    EXPECT_EQ(got, exact) << v << "^" << power;
                else
                    EXPECT_NEAR(got, exact, std::fabs(exact) * 1e-6f + 1e-44f) << v << "^" << power;
            }
        const float nan = std::numeric_limits<float>::quiet_NaN();
        EXPECT_EQ(std::isnan(signedPower(nan)), std::isnan(std::pow(nan, power))) << power;
        for (const float magnitude : values) {
            const SignedPower::Float8 lanes = signedPower(SignedPower::Float8{
                magnitude, 0.5f, -magnitude, 0.f, std::nanf(""), -1e-40f, 2.f, -magnitude});
            const float one[8] = {magnitude, 0.5f, -magnitude, 0.f, std::nanf(""), -1e-40f, 2.f, -magnitude};
            for (int lane = 0; lane < 8; ++lane) {
                const float alone = signedPower(one[lane]);
                if (std::isnan(alone))
                    EXPECT_TRUE(std::isnan(lanes[lane])) << "lane " << lane;
                else
                    EXPECT_EQ(lanes[lane], alone) << magnitude << "^" << power << " lane " << lane;
            }
        }
    }
}
