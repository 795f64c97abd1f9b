/*
 * Delivers a resource's bytes to a callback or into a new file, on a background queue. Each of the
 * two entry points begins a request and queues a block, which checks the resource, runs
 * streamResource, finishes the request and then calls the completion. streamResource obtains a
 * local file, with progress reports, and feeds it to a sink chunk by chunk. Cancellation is seen
 * through the request's shared flag, which is polled, so it takes effect at the next check and not
 * at once.
 */
#include "platform/photos/PHAssetResourceManager.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/photos/PHAssetResource.h"
#include "platform/photos/PHRequestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

constexpr qint64 kChunkSize = 1 << 20;

NSError cancelledError()
{
    return NSError(PHPhotosErrorDomain, PHPhotosErrorUserCancelled);
}

// Streams the resource's bytes to `sink` in chunks; answers the error (nil on success).
NSError streamResource(const PHResourceRecord& record, const PHAssetResourceRequestOptions* options,
                       const std::shared_ptr<PHRequestSupport::Request>& request,
                       const std::function<bool(const QByteArray&)>& sink)
{
    // Without options the network stays off, the same as the default of the options class.
    const bool network = options && options->isNetworkAccessAllowed();
    const auto progressHandler = options ? options->progressHandler() : PHAssetResourceRequestOptions::ProgressHandler();
    NSError error;
    // The progress callback serves two ends: it reports to the caller and passes the cancelled
    // flag back through stop, even when no handler is set.
    const QString path = PHRequestSupport::localFile(
        record, network,
        [&](double progress, bool* stop) {
            if (progressHandler)
                progressHandler(progress);
            *stop = request->cancelled.load();
        },
        nullptr, &error);
    // Tested before the path, so a fetch cut short by cancellation reports the user-cancelled
    // error and not whatever localFile left in error.
    if (request->cancelled)
        return cancelledError();
    if (path.isEmpty())
        return error;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return NSError::withDescription(PHPhotosErrorDomain, PHPhotosErrorMissingResource,
                                        QStringLiteral("Cannot read %1").arg(path));
    while (!file.atEnd()) {
        if (request->cancelled)
            return cancelledError();
        const QByteArray chunk = file.read(kChunkSize);
        if (chunk.isEmpty())
            break;
        // A sink that answers false ends the stream, and this is reported as lack of space. The
        // file writer can cause it; the data request's sink answers true every time.
        if (!sink(chunk))
            return NSError::withDescription(PHPhotosErrorDomain, PHPhotosErrorNotEnoughSpace,
                                            QStringLiteral("The data could not be written."));
    }
    return {};
}

} // namespace

PHAssetResourceManager::PHAssetResourceManager() = default;
PHAssetResourceManager::~PHAssetResourceManager() = default;

std::shared_ptr<PHAssetResourceManager> PHAssetResourceManager::defaultManager()
{
    // Initialized once, even with several threads calling, and shared by all callers.
    static const auto manager = std::make_shared<PHAssetResourceManager>();
    return manager;
}

PHAssetResourceDataRequestID PHAssetResourceManager::requestDataForAssetResource(
    const std::shared_ptr<PHAssetResource>& resource, const PHAssetResourceRequestOptions* options,
    DataReceivedHandler dataReceivedHandler, CompletionHandler completionHandler)
{
    auto request = PHRequestSupport::beginRequest();
    // The caller may destroy its options as soon as this method returns, so the block works on a
    // copy. Null stays null.
    std::shared_ptr<PHAssetResourceRequestOptions> copied =
        options ? std::make_shared<PHAssetResourceRequestOptions>(*options) : nullptr;
    // Capturing by value keeps the resource, request and handlers alive until the block ends. No
    // member of the manager is used inside.
    dispatch_async(dispatch_get_global_queue(QOS_CLASS_USER_INITIATED), [=] {
        NSError error;
        if (!resource || resource->record().rowID == 0)
            error = NSError::withDescription(PHPhotosErrorDomain, PHPhotosErrorInvalidResource,
                                             QStringLiteral("The resource is not in the library."));
        else
            error = streamResource(resource->record(), copied.get(), request, [&](const QByteArray& chunk) {
                // Runs on the reading thread, so a slow handler holds back the next read. Chunks
                // already delivered are not taken back if a later step fails, so the data counts
                // as complete only after a nil error.
                if (dataReceivedHandler)
                    dataReceivedHandler(chunk);
                return true;
            });
        // Finished before the completion runs, so the caller's code never runs inside an open
        // request.
        PHRequestSupport::finish(request);
        if (completionHandler)
            completionHandler(error);
    });
    // The block may already be running, so handlers can fire before the caller has stored this
    // identifier.
    return request->identifier;
}

void PHAssetResourceManager::writeDataForAssetResource(const std::shared_ptr<PHAssetResource>& resource,
                                                       const QUrl& fileURL, const PHAssetResourceRequestOptions* options,
                                                       CompletionHandler completionHandler)
{
    auto request = PHRequestSupport::beginRequest();
    std::shared_ptr<PHAssetResourceRequestOptions> copied =
        options ? std::make_shared<PHAssetResourceRequestOptions>(*options) : nullptr;
    dispatch_async(dispatch_get_global_queue(QOS_CLASS_USER_INITIATED), [=] {
        NSError error;
        const QString path = fileURL.toLocalFile();
        if (!resource || resource->record().rowID == 0) {
            error = NSError::withDescription(PHPhotosErrorDomain, PHPhotosErrorInvalidResource,
                                             QStringLiteral("The resource is not in the library."));
        } else if (path.isEmpty() || QFileInfo::exists(path)) {
            error = NSError(NSCocoaErrorDomain, 516 /* file exists */,
                            {{NSLocalizedDescriptionKey, QStringLiteral("A file already exists at \"%1\".").arg(path)},
                             {NSFilePathErrorKey, path}});
        } else {
            // Nothing appears at path until commit, so other readers never see a half-written
            // file.
            QSaveFile file(path);
            if (!file.open(QIODevice::WriteOnly)) {
                error = NSError(NSCocoaErrorDomain, NSFileWriteNoPermissionError, {{NSFilePathErrorKey, path}});
            } else {
                // A short write counts as failure, which stops the stream at that chunk.
                error = streamResource(resource->record(), copied.get(), request,
                                       [&](const QByteArray& chunk) { return file.write(chunk) == chunk.size(); });
                // Cancellation arrives here as an error too, and the temporary data is discarded.
                // commit needs its own check because buffered bytes may fail to reach the disk
                // only then.
                if (error)
                    file.cancelWriting();
                else if (!file.commit())
                    error = NSError(NSCocoaErrorDomain, NSFileWriteUnknownError, {{NSFilePathErrorKey, path}});
            }
        }
        // The save file has gone out of scope by now, so the completion finds the destination in
        // its final state.
        PHRequestSupport::finish(request);
        if (completionHandler)
            completionHandler(error);
    });
}

void PHAssetResourceManager::cancelDataRequest(PHAssetResourceDataRequestID requestID)
{
    // The completion still comes from the request's own block. A request that is past its last
    // check of the flag completes as if it had not been cancelled.
    PHRequestSupport::cancel(requestID);
}
