#pragma once

#include <initializer_list>
#include <vector>

/// A set of non-negative indexes kept sorted. Insertion and lookup are O(log n) to find
/// plus O(n) to shift, fine for selections and row sets of item views.
/// How enumerations walk their objects.
enum NSEnumerationOptions : unsigned {
    NSEnumerationConcurrent = 1u << 0,
    NSEnumerationReverse = 1u << 1,
};

class NSIndexSet {
public:
    NSIndexSet() = default;
    NSIndexSet(std::initializer_list<long> indexes);
    static NSIndexSet indexSetWithIndex(long index) { return NSIndexSet{index}; }
    /// [location, location + length)
    static NSIndexSet indexSetWithIndexesInRange(long location, long length);

    long count() const { return long(m_indexes.size()); }
    bool isEmpty() const { return m_indexes.empty(); }
    bool containsIndex(long index) const;
    /// -1 (the platform's NSNotFound as callers here test it) when empty.
    long firstIndex() const { return m_indexes.empty() ? -1 : m_indexes.front(); }
    long lastIndex() const { return m_indexes.empty() ? -1 : m_indexes.back(); }
    void addIndex(long index);
    void addIndexes(const NSIndexSet& other);
    void removeIndex(long index);
    void removeAllIndexes() { m_indexes.clear(); }
    /// How many indexes lie below `index`.
    long countOfIndexesBelow(long index) const;
    /// Moves every index at or above `index` by `delta`, as inserts and removals of rows do;
    /// a negative delta drops the indexes in [index + delta, index) it moves onto.
    void shiftIndexesStartingAtIndex(long index, long delta);

    const std::vector<long>& indexes() const { return m_indexes; }
    auto begin() const { return m_indexes.begin(); }
    auto end() const { return m_indexes.end(); }
    friend bool operator==(const NSIndexSet&, const NSIndexSet&) = default;

private:
    std::vector<long> m_indexes;
};

/// An item's place in a sectioned collection.
struct NSIndexPath {
    long section = 0;
    long item = 0;
    static NSIndexPath indexPathForItem(long item, long section) { return {section, item}; }
    friend auto operator<=>(const NSIndexPath&, const NSIndexPath&) = default;
};
