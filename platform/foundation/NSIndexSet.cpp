/*
 * Keeps the indexes in one ascending vector without duplicates, the order that the binary searches
 * in lookup, insertion, removal and counting depend on.
 */
#include "platform/foundation/NSIndexSet.h"

#include <algorithm>

NSIndexSet::NSIndexSet(std::initializer_list<long> indexes)
{
    // Going through addIndex sorts the list and drops duplicates and negatives: {4, -1, 2, 4}
    // becomes {2, 4}.
    for (long index : indexes)
        addIndex(index);
}

NSIndexSet NSIndexSet::indexSetWithIndexesInRange(long location, long length)
{
    NSIndexSet set;
    set.m_indexes.reserve(std::max(0L, length));
    for (long i = 0; i < length; ++i)
        set.m_indexes.push_back(location + i);
    return set;
}

bool NSIndexSet::containsIndex(long index) const
{
    return std::binary_search(m_indexes.begin(), m_indexes.end(), index);
}

void NSIndexSet::addIndex(long index)
{
    if (index < 0)
        return;
    auto it = std::lower_bound(m_indexes.begin(), m_indexes.end(), index);
    if (it == m_indexes.end() || *it != index)
        m_indexes.insert(it, index);
}

void NSIndexSet::addIndexes(const NSIndexSet& other)
{
    std::vector<long> merged;
    merged.reserve(m_indexes.size() + other.m_indexes.size());
    // Both inputs must be sorted; an index in both sets comes out once.
    std::set_union(m_indexes.begin(), m_indexes.end(), other.m_indexes.begin(), other.m_indexes.end(),
                   std::back_inserter(merged));
    m_indexes.swap(merged);
}

void NSIndexSet::removeIndex(long index)
{
    auto it = std::lower_bound(m_indexes.begin(), m_indexes.end(), index);
    if (it != m_indexes.end() && *it == index)
        m_indexes.erase(it);
}

long NSIndexSet::countOfIndexesBelow(long index) const
{
    // The position of the first index not below `index` is the count: for {2, 5, 9} and 6 it is 2.
    return long(std::lower_bound(m_indexes.begin(), m_indexes.end(), index) - m_indexes.begin());
}

void NSIndexSet::shiftIndexesStartingAtIndex(long index, long delta)
{
    // A negative shift lands on [index + delta, index): what was there goes.
    const long dropFrom = delta < 0 ? index + delta : index;
    std::vector<long> shifted;
    shifted.reserve(m_indexes.size());
    // For {1, 3, 4, 6}, index 4 and delta -2, dropFrom is 2: 1 stays, 3 goes, 4 and 6 become 2 and
    // 4. Keeping 3 would give 1, 3, 2, 4 and break the sorted order.
    for (long i : m_indexes) {
        if (i >= index)
            shifted.push_back(i + delta);
        else if (i < dropFrom)
            shifted.push_back(i);
    }
    m_indexes.swap(shifted);
}
