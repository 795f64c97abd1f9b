#include "platform/foundation/NSIndexSet.h"

#include <gtest/gtest.h>

TEST(NSIndexSet, ShiftsAsRowsComeAndGo)
{
    const struct {
        long index, delta;
        std::vector<long> expected;
    } cases[] = {
        {3, 2, {1, 2, 6, 9}},  // two rows inserted at 3
        {0, 1, {2, 3, 5, 8}},  // one inserted at the top
        {4, -1, {1, 2, 3, 6}}, // row 3 removed: 4 onwards move up
        {5, -3, {1, 4}},       // rows 2…4 removed: 2 and 3 go, 4 and 7 move up
        {8, -1, {1, 2, 4}},    // row 7 removed from the end
    };
    for (const auto& c : cases) {
        NSIndexSet set{1, 2, 4, 7};
        set.shiftIndexesStartingAtIndex(c.index, c.delta);
        EXPECT_EQ(set.indexes(), c.expected) << c.index << " " << c.delta;
    }
    NSIndexSet set{5, 1, 5, -2};
    EXPECT_EQ(set.indexes(), (std::vector<long>{1, 5})) << "sorted, unique, never negative";
    EXPECT_EQ(set.countOfIndexesBelow(5), 1);
    set.addIndexes(NSIndexSet::indexSetWithIndexesInRange(4, 3));
    EXPECT_EQ(set.indexes(), (std::vector<long>{1, 4, 5, 6}));
}
