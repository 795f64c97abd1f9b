#pragma once

#include "LumoraExtension/render/PrefetchProtocol.h"

#include <QList>
#include <functional>
#include <memory>
#include <utility>

class DispatchQueue;
class PHAsset;

/// Runs one prefetcher per asset. A prefetcher stays registered from prefetchAsset until its
/// own completion removes it; a second prefetch of the same asset replaces the entry, and the
/// first one's late completion leaves the second's entry alone, so it can still be cancelled.
///
/// Thread-safety: the registry is touched only inside blocks run synchronously on the serial
/// "prefetch queue"; prefetchers are started and cancelled outside it.
class PrefetchController {
public:
    /// Makes a prefetcher of the controller's kind (the platform's "class").
    using PrefetcherClass = std::function<std::shared_ptr<PrefetchProtocol>()>;
    using Entry = std::pair<std::shared_ptr<PHAsset>, std::shared_ptr<PrefetchProtocol>>;

    template <typename T>
    static PrefetcherClass prefetcherClassOf()
    {
        return [] { return std::make_shared<T>(); };
    }

    explicit PrefetchController(PrefetcherClass prefetcherClass);
    ~PrefetchController();

    void prefetchAsset(const std::shared_ptr<PHAsset>& asset);
    /// Cancels the asset's prefetcher, if it has one; the entry stays until it completes.
    void cancelAsset(const std::shared_ptr<PHAsset>& asset);
    /// Cancels every running prefetcher; nothing is removed.
    void cancel();

    const PrefetcherClass& prefetcherClass() const { return m_prefetcherClass; }
    /// The running prefetchers, keyed by asset (equal assets share one entry).
    QList<Entry> prefetchers() const;
    std::shared_ptr<DispatchQueue> lock() const;

private:
    struct Registry;
    PrefetcherClass m_prefetcherClass;
    std::shared_ptr<Registry> m_registry;
};
