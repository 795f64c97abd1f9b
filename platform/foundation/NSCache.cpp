/*
 * Keeps type-erased objects in a list ordered by use, with a hash from key to list position, so
 * lookup, reordering and eviction need no search. One mutex guards the list, the index, the cost
 * sum, the limits and the delegate. Calls that can drop objects share one pattern: under the lock
 * they move what leaves into a local vector, and after unlocking they pass it to the delegate.
 * That vector dies when the call returns, so the cache's own references are released outside the
 * lock too.
 */
#include "platform/foundation/NSCache.h"

#include <QHash>
#include <algorithm>
#include <list>
#include <mutex>
#include <vector>

namespace {
struct Entry {
    QString key;
    std::shared_ptr<void> object;
    long long cost = 0;
};
using Entries = std::list<Entry>;
using Evicted = std::vector<std::shared_ptr<void>>;
} // namespace

struct NSCache::Private {
    mutable std::mutex mutex;
    QString name;
    NSCacheDelegate* delegate = nullptr;
    long countLimit = 0;
    long long totalCostLimit = 0;
    long long totalCost = 0;
    // Front is the most recently used. Splicing keeps iterators in `index` valid.
    mutable Entries entries;
    QHash<QString, Entries::iterator> index;

    // Needs the mutex held. It is the one place where an entry leaves, which keeps list, index and
    // cost sum in step. The iterator comes by value because callers pass the copy stored in the
    // index, and that copy is destroyed here before the list node is.
    void take(Entries::iterator it, Evicted& evicted)
    {
        totalCost -= it->cost;
        evicted.push_back(std::move(it->object));
        // Must come before the erase: the key being looked up lives in the list node.
        index.remove(it->key);
        entries.erase(it);
    }

    // Objects leave after the lock is released: a delegate may call back in, and the last
    // reference to an object may run a destructor that takes other locks.
    void notify(NSCache* cache, const Evicted& evicted)
    {
        if (evicted.empty())
            return;
        NSCacheDelegate* current = nullptr;
        {
            // The lock covers only the read of the pointer. std::mutex is not recursive, so
            // holding it during the callbacks would deadlock a delegate that calls the cache.
            std::lock_guard lock(mutex);
            current = delegate;
        }
        if (current)
            for (const auto& object : evicted)
                current->willEvictObject(cache, object);
    }

    // Needs the mutex held; drops entries from the back until both limits hold. With a cost limit
    // of 10 and costs 4, 5, 3 from front to back, the sum 12 is too high, the 3 leaves, and 9
    // stays.
    void trim(Evicted& evicted)
    {
        while (!entries.empty()
               && ((countLimit > 0 && long(entries.size()) > countLimit)
                   || (totalCostLimit > 0 && totalCost > totalCostLimit)))
            take(std::prev(entries.end()), evicted);
    }
};

NSCache::NSCache() : d(std::make_unique<Private>()) {}

NSCache::~NSCache() = default;

QString NSCache::name() const
{
    std::lock_guard lock(d->mutex);
    return d->name;
}

void NSCache::setName(const QString& name)
{
    std::lock_guard lock(d->mutex);
    d->name = name;
}

NSCacheDelegate* NSCache::delegate() const
{
    std::lock_guard lock(d->mutex);
    return d->delegate;
}

void NSCache::setDelegate(NSCacheDelegate* delegate)
{
    std::lock_guard lock(d->mutex);
    d->delegate = delegate;
}

long NSCache::countLimit() const
{
    std::lock_guard lock(d->mutex);
    return d->countLimit;
}

void NSCache::setCountLimit(long limit)
{
    Evicted evicted;
    {
        std::lock_guard lock(d->mutex);
        // A negative limit becomes 0, which trim reads as no limit.
        d->countLimit = std::max(0L, limit);
        d->trim(evicted);
    }
    d->notify(this, evicted);
}

long long NSCache::totalCostLimit() const
{
    std::lock_guard lock(d->mutex);
    return d->totalCostLimit;
}

void NSCache::setTotalCostLimit(long long limit)
{
    Evicted evicted;
    {
        std::lock_guard lock(d->mutex);
        d->totalCostLimit = std::max(0LL, limit);
        d->trim(evicted);
    }
    d->notify(this, evicted);
}

std::shared_ptr<void> NSCache::objectForKey(const QString& key) const
{
    std::lock_guard lock(d->mutex);
    const auto found = d->index.constFind(key);
    if (found == d->index.cend())
        return nullptr;
    // A read changes the order even though the method is const, so it takes the same exclusive
    // lock as a write. The splice moves the node without copying it, and the iterator in the index
    // still points to it.
    d->entries.splice(d->entries.begin(), d->entries, found.value());
    return found.value()->object;
}

void NSCache::setObject(std::shared_ptr<void> object, const QString& key, long long cost)
{
    cost = std::max(0LL, cost);
    Evicted evicted;
    {
        std::lock_guard lock(d->mutex);
        // Decided before anything is inserted: an object too costly by itself would otherwise push
        // every other entry out through trim before leaving as well.
        const bool fits = !(d->totalCostLimit > 0 && cost > d->totalCostLimit);
        if (const auto found = d->index.constFind(key); found != d->index.cend()) {
            // The same object again only changes its cost and makes it the newest: it does
            // not leave, so nobody is told.
            if (object && found.value()->object == object && fits) {
                // Only the difference is added: a cost going from 3 to 8 raises the sum by 5.
                d->totalCost += cost - found.value()->cost;
                found.value()->cost = cost;
                d->entries.splice(d->entries.begin(), d->entries, found.value());
                // A higher cost may push out older entries. This one stays, since it is now at the
                // front and fits the limit alone.
                d->trim(evicted);
                // Drops only the caller's reference, the entry keeps its own; the null pointer
                // makes the insertion below skip.
                object.reset();
            } else {
                // Reached for a different object, for nullptr and for an object that does not fit,
                // so the old one leaves in all three cases.
                d->take(found.value(), evicted);
            }
        }
        if (object && fits) {
            d->entries.push_front({key, std::move(object), cost});
            d->index.insert(key, d->entries.begin());
            d->totalCost += cost;
            d->trim(evicted);
        }
    }
    d->notify(this, evicted);
}

void NSCache::removeObjectForKey(const QString& key)
{
    Evicted evicted;
    {
        std::lock_guard lock(d->mutex);
        if (const auto found = d->index.constFind(key); found != d->index.cend())
            d->take(found.value(), evicted);
    }
    d->notify(this, evicted);
}

void NSCache::removeAllObjects()
{
    Evicted evicted;
    {
        std::lock_guard lock(d->mutex);
        // Oldest first, as evictions for a limit go.
        while (!d->entries.empty())
            d->take(std::prev(d->entries.end()), evicted);
    }
    d->notify(this, evicted);
}

long NSCache::count() const
{
    std::lock_guard lock(d->mutex);
    return long(d->entries.size());
}

long long NSCache::totalCost() const
{
    std::lock_guard lock(d->mutex);
    return d->totalCost;
}
