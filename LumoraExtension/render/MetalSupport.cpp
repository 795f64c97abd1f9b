/*
 * Turns the stored preference and the presence of a Metal device into one process-wide decision,
 * kept in two atomics. Readers go through usingMetal, which decides on first use or after a
 * recheck request, while shouldUseMetal decides anew at each call.
 */
#include "LumoraExtension/render/MetalSupport.h"

#include "LumoraExtension/render/RendererDefaults.h"
#include "platform/display/MTLDevice.h"
#include "platform/foundation/NSUserDefaults.h"

MetalSupport& MetalSupport::sharedMetalSupport()
{
    static MetalSupport* const shared = new MetalSupport();
    return *shared;
}

bool MetalSupport::canUseMetal() const { return MTLCreateSystemDefaultDevice() != nullptr; }

bool MetalSupport::shouldUseMetal()
{
    const qint64 compatibility =
        NSUserDefaults::sharedSuite(kLumoraSharedDefaultsSuite).integerForKey(kGPUCompatibilityKey);
    bool use = false;
    // A stored 1 without a device matches neither branch, so the answer stays false.
    if (compatibility == 1 && canUseMetal())
        use = true;
    else if (compatibility == 0)
        use = automaticShouldUseMetal();
    setMetalUsage(use);
    return m_usingMetal.load();
}

bool MetalSupport::usingMetal()
{
    if (!m_checkedMetal.load())
        shouldUseMetal();
    return m_usingMetal.load();
}

void MetalSupport::setMetalUsage(bool useMetal)
{
    // The decision is stored before the checked flag, so a thread that sees the flag set also
    // reads a decided value.
    m_usingMetal.store(useMetal);
    m_checkedMetal.store(true);
}

std::shared_ptr<const MTLDevice> MetalSupport::deviceToUse() const { return MTLCreateSystemDefaultDevice(); }
