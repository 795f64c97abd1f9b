/*
 * Checks the text a byte count is given in decimal units, including zero, the singular "1 byte"
 * and negative counts.
 */
#include "platform/foundation/NSByteCountFormatter.h"

#include <gtest/gtest.h>

TEST(ByteCountFormatter, FileStyleCountsInThousands)
{
    // Rounding can carry into the next unit: 999499 stays "999 KB", while 999999 becomes "1 MB"
    // and not "1000 KB".
    const struct {
        std::int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "Zero KB"},           {1, "1 byte"},          {999, "999 bytes"},     {1000, "1 KB"},
        {1499, "1 KB"},           {999'499, "999 KB"},    {999'999, "1 MB"},      {6'586'368, "6.6 MB"},
        {1'000'000, "1 MB"},      {1'234'567'890, "1.23 GB"}, {-2048, "-2 KB"},
    };
    NSByteCountFormatter formatter;
    for (const auto& c : cases)
        EXPECT_EQ(formatter.stringFromByteCount(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
    EXPECT_EQ(NSByteCountFormatter::stringFromByteCount(1024 * 1024, NSByteCountFormatterCountStyleMemory), "1 MB");
}
