/*
 * Checks the lock-guarded set and dictionary, both under four threads at once and for the
 * single-threaded behaviour that callers depend on. The threaded tests share one container by
 * reference and join every thread before checking it. The fake asset types offer just the calls
 * that matching against a fetch result needs, so no photo library is involved.
 */
#include "LumoraExtension/foundation/LockedDictionary.h"
#include "LumoraExtension/foundation/LockedSet.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

struct FakeAsset {
    QString identifier;
    QString localIdentifier() const { return identifier; }
};

// Shares no base class with a real fetch result, so matching has to work through count,
// objectAtIndex and localIdentifier alone. The vector fixes the order that the matching test
// relies on.
struct FakeFetchResult {
    std::vector<std::shared_ptr<FakeAsset>> assets;
    qsizetype count() const { return qsizetype(assets.size()); }
    // The index is not range-checked; it must stay below count().
    std::shared_ptr<FakeAsset> objectAtIndex(qsizetype i) const { return assets[size_t(i)]; }
};

} // namespace

TEST(LockedSet, ConcurrentAddsFromManyThreadsAreAllKept)
{
    LockedSet<QString> set(1000);
    EXPECT_EQ(set.count(), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value, because the loop variable changes and ends while
        // the threads still run.
        threads.emplace_back([&set, t] {
            for (int i = 0; i < 5000; ++i)
                set.addObject(QStringLiteral("%1-%2").arg(t).arg(i));
        });
    }
    for (auto& thread : threads)
        thread.join();
    // The thread prefix makes all 4 x 5000 strings distinct, so a smaller count means a lost
    // insertion. It also shows that the 1000 given to the constructor is no upper limit.
    EXPECT_EQ(set.count(), 20000);
    EXPECT_TRUE(set.containsObject(QStringLiteral("3-4999")));
    // An element that is not in the set is ignored, so the count drops by one, not two.
    set.removeObjects(QList<QString>{QStringLiteral("3-4999"), QStringLiteral("absent")});
    EXPECT_EQ(set.count(), 19999);
}

TEST(LockedSet, MatchingObjectsKeepFetchOrderAndSnapshotsAreCopies)
{
    auto set = LockedSet<QString>::setWithArray({QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("a")});
    EXPECT_EQ(set->count(), 2);
    FakeFetchResult fetch;
    for (const char* id : {"a", "b", "c", "d"})
        fetch.assets.push_back(std::make_shared<FakeAsset>(FakeAsset{QString::fromLatin1(id)}));
    // The result follows the fetch, a before c, although the set was filled with c first.
    EXPECT_EQ(set->matchingObjectsFromFetchResult(fetch), (QList<QString>{QStringLiteral("a"), QStringLiteral("c")}));

    LockedSet<QString> none;
    EXPECT_TRUE(none.matchingObjectsFromFetchResult(fetch).isEmpty());

    const QList<QString> snapshot = set->allObjects();
    set->removeAllObjects();
    EXPECT_EQ(snapshot.size(), 2);
    EXPECT_EQ(set->count(), 0);
}

TEST(LockedDictionary, EnumerationMayChangeTheDictionary)
{
    LockedDictionary<QString, int> dictionary;
    EXPECT_FALSE(dictionary.objectForKey(QStringLiteral("missing")).has_value());
    for (int i = 0; i < 10; ++i)
        dictionary.setObject(i, QString::number(i));
    // The block calls back into the dictionary, so enumeration must neither hold a lock that the
    // removal would wait on nor walk an iterator that it would invalidate. Removing 0, 2, 4, 6 and
    // 8 leaves five entries.
    dictionary.enumerateKeysAndObjectsUsingBlock([&](const QString& key, const int& value, bool*) {
        if (value % 2 == 0)
            dictionary.removeObjectForKey(key);
    });
    EXPECT_EQ(dictionary.count(), 5);
    EXPECT_FALSE(dictionary.objectForKey(QStringLiteral("4")).has_value());
    EXPECT_EQ(dictionary.objectForKey(QStringLiteral("5")).value_or(-1), 5);
    dictionary.removeObjectsForKeys({QStringLiteral("1"), QStringLiteral("3")});
    EXPECT_EQ(dictionary.unlockedDictionary().size(), 3);
}

TEST(LockedDictionary, ReadersAndWritersOnManyThreads)
{
    LockedDictionary<int, int> dictionary(100);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&dictionary, t] {
            // The keys read, i / 2, run from 0 to 999 and are written by thread 0, so the other
            // threads read entries while another thread is inserting.
            for (int i = 0; i < 2000; ++i) {
                dictionary.setObject(t * 10000 + i, i);
                (void)dictionary.objectForKey(i / 2);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(dictionary.count(), 2000);
    EXPECT_EQ(dictionary.objectForKey(7).value_or(-1) % 10000, 7);
    // Comparing addresses shows that both calls return the same object, not equal copies.
    EXPECT_EQ(&sharedMetadataDictionary(), &sharedMetadataDictionary());
}
