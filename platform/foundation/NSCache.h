#pragma once

#include <QString>
#include <memory>

class NSCache;

/// Told about every object that leaves a cache: evicted for a limit, removed, or replaced
/// under its key. Called on the thread that caused it, after the cache's lock is released,
/// so a delegate may call back into the cache.
class NSCacheDelegate {
public:
    virtual ~NSCacheDelegate() = default;
    virtual void willEvictObject(NSCache* /*cache*/, const std::shared_ptr<void>& /*object*/) {}
};

/// A thread-safe key-value store with a count limit and a total-cost limit, both kept
/// strictly after every insertion: the least recently used objects (read or written) go
/// first. Values are type-erased so the header stays cheap; `objectForKey<T>` casts back.
/// A limit of 0 means none.
class NSCache {
public:
    NSCache();
    ~NSCache();
    NSCache(const NSCache&) = delete;
    NSCache& operator=(const NSCache&) = delete;

    QString name() const;
    void setName(const QString& name);

    /// Not owned; cleared by the caller before it dies.
    NSCacheDelegate* delegate() const;
    void setDelegate(NSCacheDelegate* delegate);

    long countLimit() const;
    /// Evicts at once down to the new limit.
    void setCountLimit(long limit);
    long long totalCostLimit() const;
    void setTotalCostLimit(long long limit);

    /// nullptr when absent; a hit makes the object the most recently used.
    std::shared_ptr<void> objectForKey(const QString& key) const;
    template <typename T>
    std::shared_ptr<T> objectForKey(const QString& key) const
    {
        return std::static_pointer_cast<T>(objectForKey(key));
    }

    /// Stores `object` (nullptr removes the key). An object whose cost alone is above the
    /// total-cost limit is not kept; whatever the key held before still leaves. Storing the
    /// object a key already holds only updates its cost (the delegate is not told).
    void setObject(std::shared_ptr<void> object, const QString& key, long long cost = 0);
    void removeObjectForKey(const QString& key);
    void removeAllObjects();

    /// What the cache holds now.
    long count() const;
    long long totalCost() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
