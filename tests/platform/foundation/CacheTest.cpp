#include "platform/foundation/NSCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

std::shared_ptr<void> value(int v)
{
    return std::make_shared<int>(v);
}

struct RecordingDelegate : NSCacheDelegate {
    NSCache* cache = nullptr;
    std::vector<int> evicted;
    bool reenter = false;
    void willEvictObject(NSCache* from, const std::shared_ptr<void>& object) override
    {
        EXPECT_EQ(from, cache);
        evicted.push_back(*std::static_pointer_cast<int>(object));
        if (reenter) { // the lock is not held while the delegate runs
            EXPECT_GE(from->count(), 0);
        }
    }
};

} // namespace

TEST(NSCache, EvictsLeastRecentlyUsedToKeepBothLimits)
{
    NSCache cache;
    RecordingDelegate delegate;
    delegate.cache = &cache;
    delegate.reenter = true;
    cache.setDelegate(&delegate);
    cache.setName(QStringLiteral("thumbnails"));
    EXPECT_EQ(cache.name(), QStringLiteral("thumbnails"));

    cache.setCountLimit(3);
    cache.setObject(value(1), QStringLiteral("a"), 10);
    cache.setObject(value(2), QStringLiteral("b"), 10);
    cache.setObject(value(3), QStringLiteral("c"), 10);
    ASSERT_TRUE(cache.objectForKey(QStringLiteral("a"))); // a is now the newest
    cache.setObject(value(4), QStringLiteral("d"), 10);
    EXPECT_EQ(delegate.evicted, std::vector<int>{2});
    EXPECT_FALSE(cache.objectForKey(QStringLiteral("b")));
    EXPECT_EQ(cache.count(), 3);

    // The cost limit is kept as strictly: 30 > 15 drops c then a (d is newest after a read).
    ASSERT_TRUE(cache.objectForKey(QStringLiteral("d")));
    cache.setTotalCostLimit(15);
    EXPECT_EQ(delegate.evicted, (std::vector<int>{2, 3, 1}));
    EXPECT_EQ(cache.totalCost(), 10);
    EXPECT_LE(cache.totalCost(), cache.totalCostLimit());

    // An object dearer than the whole limit is refused without emptying the cache, but
    // what its key held still leaves.
    cache.setObject(value(5), QStringLiteral("d"), 26);
    EXPECT_EQ(delegate.evicted, (std::vector<int>{2, 3, 1, 4}));
    EXPECT_EQ(cache.count(), 0);

    // The same object stored again is a cost update, not an eviction.
    const auto same = value(9);
    cache.setObject(same, QStringLiteral("g"), 1);
    cache.setObject(same, QStringLiteral("g"), 4);
    EXPECT_EQ(cache.totalCost(), 4);
    EXPECT_EQ(delegate.evicted, (std::vector<int>{2, 3, 1, 4}));
    cache.removeObjectForKey(QStringLiteral("g"));
    delegate.evicted.pop_back();

    cache.setObject(value(6), QStringLiteral("e"), 5);
    cache.setObject(value(7), QStringLiteral("e"), 5); // replaced
    cache.setObject(value(8), QStringLiteral("f"), 5);
    cache.removeObjectForKey(QStringLiteral("nothing"));
    EXPECT_EQ(*cache.objectForKey<int>(QStringLiteral("e")), 7);
    cache.setObject(nullptr, QStringLiteral("f")); // nil removes
    cache.removeAllObjects();
    EXPECT_EQ(delegate.evicted, (std::vector<int>{2, 3, 1, 4, 6, 8, 7}));
    EXPECT_EQ(cache.count(), 0);
    EXPECT_EQ(cache.totalCost(), 0);
    cache.setDelegate(nullptr);
}

TEST(NSCache, StaysWithinItsLimitsUnderConcurrentUse)
{
    NSCache cache;
    cache.setCountLimit(50);
    cache.setTotalCostLimit(1000);
    struct Counting : NSCacheDelegate {
        std::atomic<int> evictions{0};
        void willEvictObject(NSCache*, const std::shared_ptr<void>&) override { ++evictions; }
    } delegate;
    cache.setDelegate(&delegate);

    constexpr int kThreads = 8, kPerThread = 2000;
    std::atomic<bool> overLimit{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const QString key = QString::number((t * kPerThread + i) % 300);
                cache.setObject(value(i), key, i % 40);
                if (auto object = cache.objectForKey<int>(QString::number(i % 300)); object && *object < 0)
                    overLimit = true;
                if (cache.count() > 50 || cache.totalCost() > 1000)
                    overLimit = true;
                if (i % 500 == 0)
                    cache.removeObjectForKey(key);
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(overLimit);
    EXPECT_LE(cache.count(), 50);
    EXPECT_LE(cache.totalCost(), 1000);
    // Everything that went in either is still there or was reported on its way out.
    EXPECT_EQ(delegate.evictions.load() + cache.count(), kThreads * kPerThread);
    cache.setDelegate(nullptr);
}
