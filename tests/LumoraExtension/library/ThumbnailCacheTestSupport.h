#pragma once

// What the thumbnail caches' tests share: a caches folder of their own and the delayed save.
#include "LumoraExtension/foundation/ColorSpaces.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/graphics/CGImage.h"

#include <QDir>
#include <gtest/gtest.h>

namespace lumora::thumbnail_cache_test {

inline CGImageRef greyImage(std::size_t w, std::size_t h)
{
    QByteArray bytes(int(w * h * 4), char(128));
    return CGImageCreateWithData(w, h, 8, 32, w * 4, sRGBColorSpace(), kCGImageAlphaNoneSkipLast, bytes);
}

inline QString cachesFolder()
{
    return stringByExpandingTildeInPath(
        NSSearchPathForDirectoriesInDomains(NSCachesDirectory, NSUserDomainMask, true).first());
}

// Runs the cache's delayed index save.
inline void runDelayedSaves()
{
    DispatchVirtualClock::advance(2 * NSEC_PER_SEC);
    dispatch_main_queue_drain();
}

class CacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DispatchVirtualClock::install();
        QDir(cachesFolder()).removeRecursively();
        QDir().mkpath(cachesFolder());
    }
    void TearDown() override { DispatchVirtualClock::uninstall(); }
};

} // namespace lumora::thumbnail_cache_test
