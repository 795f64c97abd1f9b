/*
 * Checks that the renderer cache finds a renderer by the asset's local identifier and not by the
 * asset object. One test stores, replaces and removes renderers in a fresh cache, using two
 * separate assets with equal identifiers and a third with a different one. Each step builds on the
 * entries left by the step before, so the order matters.
 */
#include "LumoraExtension/render/RendererCache.h"
#include "LumoraExtension/render/macOSRenderer.h"
#include "RendererTestSupport.h"
#include "platform/photos/PHAsset.h"

#include <gtest/gtest.h>

namespace {

// Assets are only keys here: what the cache reads of them is the local identifier.
class KeyAsset final : public PHAsset {
public:
    explicit KeyAsset(QString identifier) : m_identifier(std::move(identifier)) {}
    QString localIdentifier() const override { return m_identifier; }

private:
    QString m_identifier;
};

TEST(RendererCacheTest, HandsOverByLocalIdentifier)
{
    QTemporaryDir dir;
    const QUrl url = rendertest::writeGreyPNG(dir, 8, 8);
    RendererCache cache;
    const auto a = std::make_shared<KeyAsset>(QStringLiteral("A/L0/001"));
    const auto sameAsA = std::make_shared<KeyAsset>(QStringLiteral("A/L0/001"));
    const auto b = std::make_shared<KeyAsset>(QStringLiteral("B/L0/001"));

    EXPECT_EQ(cache.rendererForAsset(a), nullptr);
    cache.setRenderer(nullptr, b); // removing what was never stored changes nothing
    EXPECT_TRUE(cache.cache().isEmpty());

    const auto first = std::make_shared<macOSRenderer>(rendertest::modelFor(url), url, QByteArray(), QString(), true, true);
    const auto second = std::make_shared<macOSRenderer>(rendertest::modelFor(url), url, QByteArray(), QString(), true, true);
    cache.setRenderer(first, a);
    EXPECT_EQ(cache.rendererForAsset(sameAsA), first);
    EXPECT_EQ(cache.rendererForAsset(b), nullptr);
    // The identifier equals that of a, so this replaces the entry instead of adding one: the size
    // stays 1 and a now yields second.
    cache.setRenderer(second, sameAsA);
    EXPECT_EQ(cache.rendererForAsset(a), second);
    EXPECT_EQ(cache.cache().size(), 1);
    // Storing null takes the entry out.
    cache.setRenderer(nullptr, a);
    EXPECT_EQ(cache.rendererForAsset(a), nullptr);
    EXPECT_EQ(cache.rendererForAsset(nullptr), nullptr);
    EXPECT_EQ(&RendererCache::sharedCache(), &RendererCache::sharedCache());
}

} // namespace
