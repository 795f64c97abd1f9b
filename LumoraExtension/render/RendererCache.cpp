/*
 * Keeps one renderer per asset identifier in a hash that is read and written here only inside
 * blocks run synchronously on one queue. Lookups hand out shared pointers, so a renderer a caller
 * holds survives its entry being replaced or removed.
 */
#include "LumoraExtension/render/RendererCache.h"

#include "LumoraExtension/render/Renderer.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/photos/PHAsset.h"

RendererCache& RendererCache::sharedCache()
{
    // Never deleted, so the cache stays usable while other statics are destroyed at exit.
    static RendererCache* const shared = new RendererCache();
    return *shared;
}

RendererCache::RendererCache() : m_lock(dispatch_queue_create(QStringLiteral("Renderer Cache")))
{
    m_cache.reserve(10);
}

std::shared_ptr<Renderer> RendererCache::rendererForAsset(const std::shared_ptr<PHAsset>& asset) const
{
    if (!asset)
        return nullptr;
    const QString key = asset->localIdentifier();
    std::shared_ptr<Renderer> renderer;
    // dispatch_sync returns only after the block has run, so capturing locals by reference is
    // valid.
    dispatch_sync(m_lock, [&] { renderer = m_cache.value(key); });
    return renderer;
}

void RendererCache::setRenderer(const std::shared_ptr<Renderer>& renderer, const std::shared_ptr<PHAsset>& asset)
{
    if (!asset)
        return;
    const QString key = asset->localIdentifier();
    dispatch_sync(m_lock, [&] {
        if (renderer)
            m_cache.insert(key, renderer);
        else
            m_cache.remove(key);
    });
}

QHash<QString, std::shared_ptr<Renderer>> RendererCache::cache() const
{
    QHash<QString, std::shared_ptr<Renderer>> copy;
    // QHash is implicitly shared: this copies no entries, and a later change to m_cache detaches
    // from the copy.
    dispatch_sync(m_lock, [&] { copy = m_cache; });
    return copy;
}

void RendererCache::setCache(const QHash<QString, std::shared_ptr<Renderer>>& cache)
{
    dispatch_sync(m_lock, [&] { m_cache = cache; });
}
