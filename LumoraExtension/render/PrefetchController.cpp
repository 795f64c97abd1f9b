/*
 * Keeps a list of running prefetchers keyed by asset, so that they can be cancelled later. The
 * list lives in a shared registry, reached only through synchronous blocks on one serial queue.
 * prefetchAsset registers a prefetcher and then starts it; its completion takes the entry out
 * again, whereas the cancel methods copy what they need and call the prefetchers outside the
 * queue.
 */
#include "LumoraExtension/render/PrefetchController.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/photos/PHAsset.h"

/// Shared with the completions, which may outlive the controller.
struct PrefetchController::Registry {
    std::shared_ptr<DispatchQueue> lock = dispatch_queue_create(QStringLiteral("prefetch queue"));
    QList<Entry> prefetchers;

    // Call it on the registry's queue. Distinct objects match when isEqual says so; -1 means no
    // entry.
    qsizetype indexOf(const std::shared_ptr<PHAsset>& asset) const
    {
        for (qsizetype i = 0; i < prefetchers.size(); ++i) {
            const auto& key = prefetchers[i].first;
            if (key == asset || (key && asset && key->isEqual(asset.get())))
                return i;
        }
        return -1;
    }
};

PrefetchController::PrefetchController(PrefetcherClass prefetcherClass)
    : m_prefetcherClass(std::move(prefetcherClass)), m_registry(std::make_shared<Registry>())
{
    // Room for five entries up front, not a limit.
    m_registry->prefetchers.reserve(5);
}

PrefetchController::~PrefetchController() = default;

void PrefetchController::prefetchAsset(const std::shared_ptr<PHAsset>& asset)
{
    if (!asset || !m_prefetcherClass)
        return;
    const std::shared_ptr<PrefetchProtocol> prefetcher = m_prefetcherClass();
    if (!prefetcher)
        return;
    const auto registry = m_registry;
    // Registered before the start, so that a completion arriving at once finds its entry to
    // remove.
    dispatch_sync(registry->lock, [&] {
        const qsizetype index = registry->indexOf(asset);
        if (index >= 0)
            registry->prefetchers[index].second = prefetcher;
        else
            registry->prefetchers.append({asset, prefetcher});
    });
    // Held weakly, so that a prefetcher storing its completion block does not keep itself alive
    // through it.
    const std::weak_ptr<PrefetchProtocol> own = prefetcher;
    prefetcher->prefetchAsset(asset, [registry, asset, own](bool, bool) {
        dispatch_sync(registry->lock, [&] {
            const qsizetype index = registry->indexOf(asset);
            if (index < 0)
                return;
            // Only this prefetcher's own entry: a later prefetch of the asset may have replaced it.
            const auto& registered = registry->prefetchers[index].second;
            // Neither ordering before the other means both pointers share one owner; this
            // comparison works even when the weak pointer has expired.
            if (!own.owner_before(registered) && !registered.owner_before(own))
                registry->prefetchers.removeAt(index);
        });
    });
}

void PrefetchController::cancelAsset(const std::shared_ptr<PHAsset>& asset)
{
    // Taken out of the block so that the cancel runs off the queue: a completion called from
    // within cancelPrefetch enters the same serial queue synchronously and would deadlock.
    std::shared_ptr<PrefetchProtocol> prefetcher;
    dispatch_sync(m_registry->lock, [&] {
        const qsizetype index = m_registry->indexOf(asset);
        if (index >= 0)
            prefetcher = m_registry->prefetchers[index].second;
    });
    if (prefetcher)
        prefetcher->cancelPrefetch();
}

void PrefetchController::cancel()
{
    QList<Entry> running;
    // Looping over a copy lets completions remove entries meanwhile, and the copied pointers keep
    // each prefetcher alive until its cancel returns.
    dispatch_sync(m_registry->lock, [&] { running = m_registry->prefetchers; });
    for (const auto& entry : std::as_const(running))
        entry.second->cancelPrefetch();
}

QList<PrefetchController::Entry> PrefetchController::prefetchers() const
{
    QList<Entry> copy;
    dispatch_sync(m_registry->lock, [&] { copy = m_registry->prefetchers; });
    return copy;
}

std::shared_ptr<DispatchQueue> PrefetchController::lock() const
{
    return m_registry->lock;
}
