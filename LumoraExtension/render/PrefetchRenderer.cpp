/*
 * Warms one file asset on the caller's thread: it finds the stored edit or starts a fresh one,
 * builds a renderer for it, fits the photo into the main screen and requests one asynchronous
 * render at that scale. When the render ends, its completion puts the renderer in the cache,
 * unless the prefetch was cancelled or destroyed meanwhile. The renderer sits in a member behind a
 * lock because the two stages may run on different threads.
 */
#include "LumoraExtension/render/PrefetchRenderer.h"

#include "LumoraExtension/foundation/Geometry.h"
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/EditDocumentManager.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/LibraryServices.h"
#include "LumoraExtension/model/RFTAdjustment.h"
#include "LumoraExtension/render/Renderer.h"
#include "LumoraExtension/render/RendererCache.h"
#include "platform/foundation/NSFormatter.h"
#include "platform/appkit/NSScreen.h"
#include "platform/photos/PHContentEditingInput.h"

namespace {
std::mutex screenLock;
std::function<CGSize()>& screenFunction()
{
    // A function-local static is built on first use, so the order in which static objects are
    // initialised does not matter.
    static std::function<CGSize()> function;
    return function;
}
} // namespace

PrefetchRenderer::PrefetchRenderer() = default;
PrefetchRenderer::~PrefetchRenderer() = default;

std::shared_ptr<Renderer> PrefetchRenderer::renderer() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_renderer;
}

void PrefetchRenderer::setRenderer(const std::shared_ptr<Renderer>& renderer)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_renderer = renderer;
}

// A 6000 x 4000 image on a 1500 x 1200 screen fits as 1500 x 1000, so the result is 1500 / 6000 =
// 0.25. The early return also keeps the division away from a zero width.
double PrefetchRenderer::fittedScale(CGSize size, CGSize screen, CGRect* fitted)
{
    if (size.width <= 0 || size.height <= 0 || screen.width <= 0 || screen.height <= 0) {
        if (fitted)
            *fitted = CGRectZero;
        return 0;
    }
    const CGRect rect = centerAndScaleRect1InsideRect2PreservingRect1AspectRatio(
        CGRectMake(0, 0, size.width, size.height), CGRectMake(0, 0, screen.width, screen.height));
    if (fitted)
        *fitted = rect;
    return rect.size.width / size.width;
}

CGSize PrefetchRenderer::mainScreenSize()
{
    // The function is copied out and called after the lock is released, so it may itself call
    // setMainScreenSizeFunction without deadlocking.
    std::function<CGSize()> function;
    {
        std::lock_guard<std::mutex> guard(screenLock);
        function = screenFunction();
    }
    if (function)
        return function();
    const NSScreen* screen = NSScreen::mainScreen();
    if (!screen)
        return CGSizeMake(0, 0);
    const NSRect frame = screen->frame();
    return CGSizeMake(frame.size.width, frame.size.height);
}

void PrefetchRenderer::setMainScreenSizeFunction(std::function<CGSize()> function)
{
    std::lock_guard<std::mutex> guard(screenLock);
    screenFunction() = std::move(function);
}

void PrefetchRenderer::prefetchAsset(const std::shared_ptr<PHAsset>& asset, Completion completion)
{
    const auto services = LibraryServices::shared();
    const QUrl url = services->fileAssetURL(asset);
    if (url.isEmpty())
        return;
    // Captures the completion by reference, so it serves only the early exits of this call; the
    // render's callback below takes a copy.
    const auto finish = [&completion](bool finished, bool cancelled) {
        if (completion)
            completion(finished, cancelled);
    };

    // The callback writes to this local, so it has to run before
    // contentEditingInputWithRAWPlusJPEGOverride returns. Without usable adjustment data the model
    // stays null and a fresh one is made from the URL.
    EditModelPtr model;
    if (const auto document = EditDocumentManager::sharedManager().editDocumentForAsset(asset, true, false)) {
        document->contentEditingInputWithRAWPlusJPEGOverride(
            false, false, nullptr,
            [&model](const std::shared_ptr<PHContentEditingInput>& input, const std::shared_ptr<AssetInfo>&,
                     const QString&, const NSError&) {
                const auto data = input ? input->adjustmentData() : nullptr;
                if (data && !data->data().isEmpty())
                    model = EditModel::editModelFromAdjustmentData(data->data());
            });
    }
    if (!model)
        model = std::make_shared<EditModel>(url);

    const RendererPtr made = Renderer::rendererWithClassName(Renderer::rendererClassToUse(), model, QUrl(), QByteArray(),
                                                             QString(), false, false);
    setRenderer(made);
    if (!made)
        return finish(false, false);

    CGSize size = made->imageExtent().size;
    // The extent is that of the source filter, so the sides are swapped to fit the photo as it
    // will be shown. On a 1500 x 1000 screen, 6000 x 4000 gives 0.25, but turned to 4000 x 6000 it
    // gives 1000 / 6000, about 0.17.
    if (model->rotatedFromFile())
        size = swapSize(size);
    const CGSize screen = mainScreenSize();
    const double scale = fittedScale(size, screen);
    // An original that decodes to nothing, or no screen, has nothing to warm at 0/0.
    if (!(scale > 0))
        return finish(false, false);

    model->initializeRAWAdjustmentIfNeeded(model->rftAdjustment(), made->mainThreadRAWFilter());
    // The queued render does not keep this object alive. An object not owned by a shared_ptr
    // yields an empty pointer here, and its render would be reported as cancelled.
    const std::weak_ptr<PrefetchRenderer> weak = weak_from_this();
    made->renderCIImageAtSize(
        mainScreenSize(), model, CGRectZero, scale, true, false, 8, nullptr, false, true, false, true, true, true,
        [weak, asset, completion](const CIImagePtr&, const EditModelPtr&, const NSError*, bool finished) {
            // Cancelling is noticed only here, when the render reports back. prefetchAsset does
            // not clear the flag, so a cancelled prefetcher stays cancelled until
            // setCancelPrefetchOperations(false).
            const auto self = weak.lock();
            if (!self || self->cancelPrefetchOperations()) {
                if (completion)
                    completion(false, true);
                return;
            }
            if (const RendererPtr renderer = self->renderer()) {
                RendererCache::sharedCache().setRenderer(renderer, asset);
                NSBeep();
            }
            if (completion)
                completion(finished, false);
        });
}
