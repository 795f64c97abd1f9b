#include "app/library/ThumbnailRequestBlockOperation.h"

std::shared_ptr<ThumbnailRequestBlockOperation> ThumbnailRequestBlockOperation::operationWithBlock(
    std::function<void()> block)
{
    auto operation = std::make_shared<ThumbnailRequestBlockOperation>();
    if (block)
        operation->addExecutionBlock(std::move(block));
    return operation;
}
