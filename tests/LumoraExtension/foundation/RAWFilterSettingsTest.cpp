/*
 * Checks that the settings copied from a RAW filter are limited to the keys the filter lists as
 * active, and that a null filter gives an empty map.
 */
#include "LumoraExtension/foundation/RAWFilterSettings.h"
#include "platform/coreimage/CIRAWFilter.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

TEST(RAWFilterSettings, CopiesTheActiveKeysWithValues)
{
    EXPECT_TRUE(copyRAWKeysToDictionary(nullptr).isEmpty());
    LUMORA_REQUIRE_FIXTURE(path, "raw/kodak-c330.kdc.raw");
    const CIFilterPtr filter = CIRAWFilter::filterWithImageURL(QUrl::fromLocalFile(path));
    ASSERT_TRUE(filter);
    // A value set by hand makes the copied entry recognisable further down.
    ASSERT_TRUE(filter->setValue(2.0 / 3.0, kCIInputBoostKey));
    const QStringList active = filter->valueForKey(kCIActiveKeys).toStringList();
    ASSERT_FALSE(active.isEmpty());
    const QVariantMap copied = copyRAWKeysToDictionary(filter);
    for (const QString& key : copied.keys())
        EXPECT_TRUE(active.contains(key)) << key.toStdString();
    // The list of active keys steers the copying and must not be copied itself.
    EXPECT_FALSE(copied.contains(kCIActiveKeys));
    // Boost is compared only if this photograph's filter lists it as active.
    if (active.contains(kCIInputBoostKey)) {
        EXPECT_DOUBLE_EQ(copied.value(kCIInputBoostKey).toDouble(), 2.0 / 3.0);
    }
}
