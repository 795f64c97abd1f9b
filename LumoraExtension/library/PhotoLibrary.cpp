#include "LumoraExtension/library/PhotoLibrary.h"

#include "platform/dispatch/Dispatch.h"

PhotoLibrary& PhotoLibrary::sharedLibrary()
{
    static PhotoLibrary library;
    return library;
}

void PhotoLibrary::updateRatingCollectionsForAsset(const std::shared_ptr<PHAsset>&, long long,
                                                   std::function<void(bool)> completion)
{
    if (completion)
        dispatch_async(dispatch_get_main_queue(), [completion] { completion(true); });
}

void PhotoLibrary::updateFlagCollectionForAsset(const std::shared_ptr<PHAsset>&, bool,
                                                std::function<void(bool)> completion)
{
    if (completion)
        dispatch_async(dispatch_get_main_queue(), [completion] { completion(true); });
}
