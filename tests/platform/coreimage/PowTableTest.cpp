/*
 * Compares the power table with std::pow by relative error over the float range, then checks
 * special inputs and the table lookup by power.
 */
#include "platform/coreimage/CIPowTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using CIEngine::PowTable;

// Every float exponent the pixels can have, and the mantissa between table steps, for the
// powers the adjustments use and a few beyond.
TEST(CIPowTable, FollowsStdPowOverTheFloatRange)
{
    for (const float power : {1.f / 2.2f, 2.2f, 2.f, 1.5f, 0.25f, 4.f, -0.7f}) {
        const PowTable table(power);
        // The bound grows with the power's curvature: for 2 it is 3e-8 * 2 + 4e-7 = 4.6e-7.
        const double bound = 3e-8 * std::fabs(double(power) * (power - 1.0)) + 4e-7;
        double worst = 0;
        for (float x = 1e-37f; x < 1e37f; x *= 1.0173f) {
            const double exact = std::pow(double(x), double(power));
            // Results outside the normal float range are skipped, since relative error means
            // little for infinity or subnormals.
            if (exact > std::numeric_limits<float>::max() || exact < std::numeric_limits<float>::min())
                continue;
            worst = std::max(worst, std::fabs(table(x) - exact) / exact);
        }
        EXPECT_LT(worst, bound) << "power " << power;
    }
}

TEST(CIPowTable, SpecialValuesTakeTheExactPower)
{
    const float inf = std::numeric_limits<float>::infinity();
    const PowTable square(2.f), inverse(-1.f);
    EXPECT_EQ(square(0.f), 0.f);
    EXPECT_EQ(square(1.f), 1.f);
    EXPECT_FLOAT_EQ(square(1e-40f), std::pow(1e-40f, 2.f)); // subnormal
    EXPECT_EQ(square(inf), inf);
    EXPECT_TRUE(std::isnan(square(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_EQ(square(1e30f), inf); // overflows like std::pow
    EXPECT_EQ(inverse(0.f), inf);
    EXPECT_FLOAT_EQ(inverse(4.f), 0.25f);
}

TEST(CIPowTable, ThreadCacheKeepsEachPowerApart)
{
    const auto& a = CIEngine::powTableFor(2.2f);
    const auto& b = CIEngine::powTableFor(1.f / 2.2f);
    // The same address shows that the second lookup returned the same table, and that asking for
    // another power in between did not displace it.
    EXPECT_EQ(&CIEngine::powTableFor(2.2f), &a);
    EXPECT_FLOAT_EQ(a(0.5f), std::pow(0.5f, 2.2f));
    EXPECT_FLOAT_EQ(b(0.5f), std::pow(0.5f, 1.f / 2.2f));
}
