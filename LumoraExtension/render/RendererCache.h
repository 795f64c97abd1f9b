#pragma once

#include <QHash>
#include <QString>
#include <memory>

class PHAsset;
class Renderer;
class DispatchQueue;

/// Hands over renderers made ahead of time for assets about to be shown, by the asset's
/// local identifier. No limit and no eviction: an entry stays until replaced or removed.
/// Both operations wait for the "Renderer Cache" queue, so they may be called from any
/// thread but that queue itself.
class RendererCache {
public:
    static RendererCache& sharedCache();
    RendererCache();

    /// Nil for an asset never stored (or a missing asset).
    std::shared_ptr<Renderer> rendererForAsset(const std::shared_ptr<PHAsset>& asset) const;
    /// Replaces the asset's entry; nil removes it.
    void setRenderer(const std::shared_ptr<Renderer>& renderer, const std::shared_ptr<PHAsset>& asset);

    QHash<QString, std::shared_ptr<Renderer>> cache() const;
    void setCache(const QHash<QString, std::shared_ptr<Renderer>>& cache);
    const std::shared_ptr<DispatchQueue>& lock() const { return m_lock; }
    void setLock(const std::shared_ptr<DispatchQueue>& lock) { m_lock = lock; }

private:
    QHash<QString, std::shared_ptr<Renderer>> m_cache;
    std::shared_ptr<DispatchQueue> m_lock;
};
