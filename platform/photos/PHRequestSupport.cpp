/*
 * Numbers running requests, flags them as cancelled, and finds the resource and local file that a
 * request reads. A request is registered by beginRequest, can be flagged by cancel from any
 * thread, and leaves the table with finish. Choosing the resource and locating its file are
 * separate steps that go through the shared library's database and don't look at the cancelled
 * flag.
 */
#include "platform/photos/PHRequestSupport.h"

#include "platform/photos/PHPhotoLibrary.h"

#include <QFileInfo>
#include <QHash>
#include <limits>
#include <mutex>

namespace PHRequestSupport {
namespace {

// Guards both the counter and the table below.
std::mutex gMutex;
std::int32_t gLastIdentifier = 0;
// Weak pointers leave ownership with the caller. An entry whose request is gone still blocks its
// identifier until finish removes it, so each begun request needs its finish.
QHash<std::int32_t, std::weak_ptr<Request>> gRequests;

} // namespace

std::shared_ptr<Request> beginRequest()
{
    auto request = std::make_shared<Request>();
    std::lock_guard<std::mutex> lock(gMutex);
    // Positive and unique among running requests, wrapping after the largest 32-bit value.
    do {
        // After 2147483647 comes 1, so 0 is never handed out and can stand for no request.
        gLastIdentifier = gLastIdentifier == std::numeric_limits<std::int32_t>::max() ? 1 : gLastIdentifier + 1;
    } while (gRequests.contains(gLastIdentifier));
    request->identifier = gLastIdentifier;
    gRequests.insert(request->identifier, request);
    return request;
}

void cancel(std::int32_t identifier)
{
    std::lock_guard<std::mutex> lock(gMutex);
    // An unknown identifier gives an empty weak pointer, whose lock is null. Cancelling only sets
    // the flag; the running work has to look at it and stop.
    if (auto request = gRequests.value(identifier).lock())
        request->cancelled = true;
}

void finish(const std::shared_ptr<Request>& request)
{
    if (!request)
        return;
    std::lock_guard<std::mutex> lock(gMutex);
    gRequests.remove(request->identifier);
}

std::optional<PHResourceRecord> imageResource(const QString& assetUUID, bool original, NSError* error)
{
    std::optional<PHResourceRecord> chosen;
    // withDatabase returns after the block has run, so the block can fill locals by reference.
    PHPhotoLibrary::sharedPhotoLibrary()->withDatabase([&](PHLibraryDatabase* database, const NSError& openError) {
        if (!database) {
            setError(error, openError);
            return;
        }
        NSError readError;
        const QList<PHResourceRecord> resources = database->resourcesForAsset(assetUUID, &readError);
        if (readError) {
            setError(error, readError);
            return;
        }
        const PHResourceRecord* photo = nullptr;
        const PHResourceRecord* rendered = nullptr;
        for (const PHResourceRecord& r : resources) {
            if (r.type == PHAssetResourceTypeFullSizePhoto && !rendered)
                rendered = &r;
            if (r.type == PHAssetResourceTypePhoto && !photo)
                photo = &r;
        }
        // With both a photo and a full-size photo present, original picks the photo and otherwise
        // the full-size one wins. An asset holding only a full-size photo still answers it for
        // original, through the first-resource fallback.
        if (!original && rendered)
            chosen = *rendered;
        else if (photo)
            chosen = *photo;
        else if (!resources.isEmpty())
            chosen = resources.first();
        else
            setError(error, NSError::withDescription(PHPhotosErrorDomain, PHPhotosErrorMissingResource,
                                                     QStringLiteral("The asset has no resources.")));
    });
    return chosen;
}

QString localFile(const PHResourceRecord& resource, bool networkAccessAllowed,
                  const std::function<void(double, bool*)>& progress, bool* inCloud, NSError* error)
{
    // Tells where the resource was according to the record passed in, so it stays true after a
    // successful download.
    if (inCloud)
        *inCloud = resource.inCloud;
    auto library = PHPhotoLibrary::sharedPhotoLibrary();
    if (resource.inCloud) {
        if (!networkAccessAllowed) {
            setError(error, NSError::withDescription(PHPhotosErrorDomain, PHPhotosErrorNetworkAccessRequired,
                                                     QStringLiteral("The original is not downloaded and network access "
                                                                    "is not allowed.")));
            return {};
        }
        return library->downloadResource(resource.rowID, progress, error);
    }
    QString path;
    library->withDatabase([&](PHLibraryDatabase* database, const NSError& openError) {
        if (!database) {
            setError(error, openError);
            return;
        }
        path = database->absolutePath(resource.relativePath);
        if (path.isEmpty())
            setError(error, NSError::withDescription(PHPhotosErrorDomain, PHPhotosErrorInvalidResource,
                                                     QStringLiteral("The resource's stored location is not valid.")));
    });
    // An empty path already has its error set, so it skips this test rather than having that error
    // replaced.
    if (!path.isEmpty() && !QFileInfo(path).isFile()) {
        setError(error, NSError::withDescription(PHPhotosErrorDomain, PHPhotosErrorMissingResource,
                                                 QStringLiteral("The original file is missing: %1").arg(path)));
        return {};
    }
    return path;
}

} // namespace PHRequestSupport
