#include "LumoraExtension/render/Renderer.h"

#include "platform/coreimage/CIFilter.h"
#include "platform/coreimage/CIImage.h"
#include "platform/dispatch/NSOperationQueue.h"

void Renderer::prepareExportSourceAhead()
{
    const NSOperationQueuePtr queue = exportQueue();
    if (!queue)
        return;
    const std::weak_ptr<Renderer> weak = std::static_pointer_cast<Renderer>(shared_from_this());
    queue->addOperationWithBlock([weak] {
        const std::shared_ptr<Renderer> self = weak.lock();
        if (!self)
            return;
        // A source that cannot be decoded is reported by the export itself; nothing to say here.
        if (const CIFilterPtr filter = self->exportRAWFilter())
            (void)CIImagePrepareSources(filter->outputImage());
    });
}
