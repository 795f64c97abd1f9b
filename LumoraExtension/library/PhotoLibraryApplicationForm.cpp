// The application asks the user for access to the photo library; the editing extension gets
// its one photo from the host and links its own form of this function (extension/), which
// never asks. Nothing else lives here, so the extension's link never pulls this source in.
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/PhotoLibrary.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/photos/PHPhotoLibrary.h"

void PhotoLibrary::requestPhotoLibraryAuthorizationWithAuthorizationBlock(std::function<void(int)> block)
{
    const auto answer = [block](PHAuthorizationStatus status) {
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 200 * NSEC_PER_MSEC), dispatch_get_main_queue(), [block, status] {
            if (block)
                block(int(status));
        });
    };
    if (bigSurOrLater())
        PHPhotoLibrary::requestAuthorizationForAccessLevel(PHAccessLevelReadWrite, answer);
    else
        PHPhotoLibrary::requestAuthorization(answer);
}
