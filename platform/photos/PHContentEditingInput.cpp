/*
 * Prepares a photo for editing on a background queue and delivers the result on the main queue.
 * The worker looks up the asset's stored adjustment data and rendition, asks the caller whether it
 * can continue the earlier edit, picks the original or the rendition accordingly and obtains it as
 * a local file. Cancellation is shared through the request object, which the worker checks as it
 * goes. Success, failure and cancellation all end in the same completion call, told apart by the
 * input and the info map.
 */
#include "platform/photos/PHContentEditingInput.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSLog.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/PHRequestSupport.h"

#include <QFile>

namespace {

// Adjustment data is small; anything far larger is not ours to read into memory.
constexpr qint64 kMaxAdjustmentDataBytes = 64ll * 1024 * 1024;

// The parts of an earlier edit; either may be missing, and both are for an unedited photo.
struct EditingResources {
    std::optional<PHResourceRecord> adjustments;
    std::optional<PHResourceRecord> rendered;
};

EditingResources editingResources(const QString& assetUUID, NSError* error)
{
    EditingResources found;
    // The lambda fills locals by reference, and `found` is returned right after the call. If the
    // database cannot be opened, both parts stay empty and `error` says why.
    PHPhotoLibrary::sharedPhotoLibrary()->withDatabase([&](PHLibraryDatabase* database, const NSError& openError) {
        if (!database) {
            setError(error, openError);
            return;
        }
        for (const PHResourceRecord& r : database->resourcesForAsset(assetUUID, error)) {
            // The first resource of each type wins; later ones are ignored.
            if (r.type == PHAssetResourceTypeAdjustmentData && !found.adjustments)
                found.adjustments = r;
            if (r.type == PHAssetResourceTypeFullSizePhoto && !found.rendered)
                found.rendered = r;
        }
    });
    return found;
}

// Returns null when the data cannot be fetched, read or parsed. The reason is only logged, so the
// request goes on as if there were no data to continue from.
PHAdjustmentDataPtr readAdjustments(const PHResourceRecord& resource)
{
    NSError error;
    // Passes false where the image request passes networkAccessAllowed, so this step does not ask
    // for a download.
    const QString path = PHRequestSupport::localFile(resource, false, {}, nullptr, &error);
    QFile file(path);
    // The size is checked before readAll, so an oversized file is never loaded; exactly 64 MiB
    // still passes.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly) || file.size() > kMaxAdjustmentDataBytes) {
        NSLog(QStringLiteral("Photo library: adjustment data unreadable: %1").arg(error.localizedDescription()));
        return nullptr;
    }
    auto data = PHAdjustmentData::fromStoredData(file.readAll(), &error);
    if (!data)
        NSLog(QStringLiteral("Photo library: %1").arg(error.localizedDescription()));
    return data;
}

} // namespace

std::int32_t PHAsset::requestContentEditingInputWithOptions(
    const PHContentEditingInputRequestOptions* options,
    std::function<void(const std::shared_ptr<PHContentEditingInput>&, const QVariantMap&)> completionHandler) const
{
    auto request = PHRequestSupport::beginRequest();
    // Options and asset values are copied up front, because the worker may run after the caller's
    // options and this asset are gone.
    const PHContentEditingInputRequestOptions copied = options ? *options : PHContentEditingInputRequestOptions();
    const QString identifier = localIdentifier();
    const PHAssetRecord record = this->record();
    const PHAssetMediaType type = mediaType();
    dispatch_async(dispatch_get_global_queue(QOS_CLASS_USER_INITIATED), [=] {
        PHContentEditingInputPtr input;
        QVariantMap info;
        NSError error;
        bool inCloud = false;
        const QString uuid = PHLocalIdentifier::uuidOf(identifier, PHLocalIdentifier::assetSuffix);
        // Videos and assets without a library UUID skip all the work, yet the handler is still
        // called, with this error.
        if (uuid.isEmpty() || type != PHAssetMediaTypeImage) {
            error = NSError::withDescription(PHPhotosErrorDomain, PHPhotosErrorRequestNotSupportedForAsset,
                                             QStringLiteral("Only photos of the library can be edited."));
        } else {
            const EditingResources resources = editingResources(uuid, &error);
            // The caller's canHandleAdjustmentData test below runs on the background queue, and
            // only if the data was readable.
            PHAdjustmentDataPtr adjustments = resources.adjustments ? readAdjustments(*resources.adjustments) : nullptr;
            // An editor that can continue the earlier edit starts from the original; any other
            // one starts from the rendition, with the earlier edit baked in.
            const bool continueEdit = adjustments && copied.canHandleAdjustmentData && copied.canHandleAdjustmentData(adjustments);
            std::optional<PHResourceRecord> image;
            // A rendition is used unless the editor continues the edit. With no rendition the
            // original is used, provided no earlier error, such as a database that would not open,
            // is pending.
            if (resources.rendered && !continueEdit)
                image = resources.rendered;
            else if (error.isNull())
                image = PHRequestSupport::imageResource(uuid, true, &error);
            QString path;
            if (image) {
                auto progress = [&](double fraction, bool* stop) {
                    if (copied.progressHandler)
                        copied.progressHandler(fraction, stop);
                    // Comes after the caller's handler, so that a cancelled request stops the
                    // transfer whatever the handler wrote to *stop.
                    if (request->cancelled)
                        *stop = true;
                };
                path = PHRequestSupport::localFile(*image, copied.networkAccessAllowed, progress, &inCloud, &error);
            }
            // A non-empty path implies that `image` is set, which the dereferences below rely on.
            if (!path.isEmpty() && !request->cancelled) {
                input = std::make_shared<PHContentEditingInput>();
                input->setMediaType(type);
                input->setMediaSubtypes(record.mediaSubtypes);
                input->setCreationDate(record.creationDate);
                input->setLocation(record.location);
                input->setUniformTypeIdentifier(image->uniformTypeIdentifier);
                // Data the editor declined is withheld, since its effect is already in the
                // rendition.
                input->setAdjustmentData(continueEdit ? adjustments : nullptr);
                input->setFullSizeImageURL(QUrl::fromLocalFile(path));
                // A rendition is written upright.
                input->setFullSizeImageOrientation(image->type == PHAssetResourceTypeFullSizePhoto ? 1 : record.orientation);
                input->setAssetLocalIdentifier(identifier);
            }
        }
        // Cancellation arrives either as the request's flag or as an error code, for instance when
        // a transfer was stopped.
        const bool cancelled = request->cancelled || error.code() == PHPhotosErrorUserCancelled;
        if (cancelled) {
            // The cancel may come after the input was built, so it is dropped here: a cancelled
            // request never delivers one.
            input.reset();
            info.insert(PHContentEditingInputCancelledKey, true);
        }
        // A cancelled request reports the cancelled key alone and no error.
        if (error && !cancelled)
            info.insert(PHContentEditingInputErrorKey, QVariant::fromValue(error));
        info.insert(PHContentEditingInputResultIsInCloudKey, inCloud);
        // The request is finished before the handler is queued, so its bookkeeping is done by the
        // time the caller hears back.
        PHRequestSupport::finish(request);
        dispatch_async(dispatch_get_main_queue(), [completionHandler, input, info] {
            if (completionHandler)
                completionHandler(input, info);
        });
    });
    // Returned without waiting for the worker; the caller passes it to
    // cancelContentEditingInputRequest.
    return request->identifier;
}

void PHAsset::cancelContentEditingInputRequest(std::int32_t requestID) const
{
    // Does not wait for the worker, which notices the flag during progress calls, before building
    // the input and once more at the end.
    PHRequestSupport::cancel(requestID);
}
