#pragma once

#include "LumoraExtension/render/PrefetchProtocol.h"
#include "platform/graphics/CGGeometry.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class Renderer;

/// Prepares a file asset before it is opened: builds a renderer for its edit, renders it once
/// at screen size and leaves the renderer in the renderer cache for the viewer to take. Only
/// file assets are prepared; others are skipped without a completion. Cancelling discards the
/// result of a render already queued (nothing is cached). One beep per prefetch that cached.
///
/// Threads: the preparation runs on the caller's thread up to the render request; the render
/// and the completion run on the renderer's render queue.
class PrefetchRenderer : public PrefetchProtocol, public std::enable_shared_from_this<PrefetchRenderer> {
public:
    PrefetchRenderer();
    ~PrefetchRenderer() override;

    void prefetchAsset(const std::shared_ptr<PHAsset>& asset, Completion completion) override;
    void cancelPrefetch() override { m_cancelPrefetchOperations = true; }

    std::shared_ptr<Renderer> renderer() const;
    void setRenderer(const std::shared_ptr<Renderer>& renderer);
    bool cancelPrefetchOperations() const { return m_cancelPrefetchOperations; }
    void setCancelPrefetchOperations(bool cancel) { m_cancelPrefetchOperations = cancel; }

    /// The render scale of an image of `size` fitted, aspect kept, into `screen`; `fitted`
    /// (may be null) receives the fitted rectangle. 0 for an empty size or screen.
    static double fittedScale(CGSize size, CGSize screen, CGRect* fitted = nullptr);
    /// The main screen's frame size (zero without a screen), through the installed function.
    static CGSize mainScreenSize();
    /// Replaces the screen query (tests fix a size); an empty function restores it.
    static void setMainScreenSizeFunction(std::function<CGSize()> function);

private:
    mutable std::mutex m_lock;
    std::shared_ptr<Renderer> m_renderer;
    std::atomic<bool> m_cancelPrefetchOperations{false};
};
