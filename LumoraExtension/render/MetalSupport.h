#pragma once

#include <atomic>
#include <memory>

class MTLDevice;

/// Whether this process renders through Metal: decided once from "GPUCompatibilityKey" of
/// the shared defaults and the presence of a Metal device, re-decided by every export.
/// The flags are read from several threads without a lock.
class MetalSupport {
public:
    static MetalSupport& sharedMetalSupport();

    /// The system has a default Metal device.
    bool canUseMetal() const;
    bool automaticShouldUseMetal() const { return canUseMetal(); }
    /// Re-reads "GPUCompatibilityKey" (0 automatic, 1 Metal when there is a device, other
    /// values OpenGL), records the decision and answers it.
    bool shouldUseMetal();
    /// The decision, made on first use.
    bool usingMetal();
    void setMetalUsage(bool useMetal);
    bool checkedMetal() const { return m_checkedMetal.load(); }
    /// Screen renders draw through the Metal layer's render destinations.
    bool useRenderDestinations() { return usingMetal(); }
    /// The system default Metal device, or null.
    std::shared_ptr<const MTLDevice> deviceToUse() const;
    void recheckMetalPreference() { m_checkedMetal.store(false); }

private:
    MetalSupport() = default;
    std::atomic<bool> m_checkedMetal{false};
    std::atomic<bool> m_usingMetal{false};
};
