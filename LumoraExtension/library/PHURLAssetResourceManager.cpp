/*
 * Reads a file resource's bytes from disk and hands them to callbacks.
 * assetResourceManagerForResource picks this manager by the class of the resource, and
 * requestDataForAssetResource then takes the file URL from it, reads the file in one go and
 * reports. The helpers above the class tell folders from files and turn a failed read into an
 * error the user can be shown.
 */
#include "LumoraExtension/library/PHURLAssetResourceManager.h"

#include "platform/foundation/FileSystemRepresentation.h"
#include "LumoraExtension/library/PHURLAssetResource.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

// stat follows symbolic links, so a link to a folder counts as a folder. When stat fails the
// answer is false, and a missing file is then caught by the attempt to open it.
bool isFolderAtPath(const QString& path)
{
    struct stat info {};
    return ::stat(fileSystemRepresentation(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Looks at the path again after the failure to choose the error. An empty or missing path gives
// the "no such file" code; anything else, a folder or a read that broke off included, gives the
// no-permission code with the general message.
NSError readError(const QString& path)
{
    const bool missing = path.isEmpty() || !fileExistsAtPath(path);
    const QString name = displayableFileName(QFileInfo(path).fileName());
    return NSError(NSCocoaErrorDomain, missing ? NSFileReadNoSuchFileError : NSFileReadNoPermissionError,
                   {{NSFilePathErrorKey, path},
                    {NSLocalizedDescriptionKey,
                     missing ? QStringLiteral("The file \u201c%1\u201d couldn\u2019t be opened because there is no such file.")
                                   .arg(name)
                             : QStringLiteral("The file \u201c%1\u201d couldn\u2019t be opened.").arg(name)}});
}

} // namespace

std::shared_ptr<PHURLAssetResourceManager> PHURLAssetResourceManager::defaultManager()
{
    static const auto manager = std::make_shared<PHURLAssetResourceManager>();
    return manager;
}

PHAssetResourceDataRequestID PHURLAssetResourceManager::requestDataForAssetResource(
    const std::shared_ptr<PHAssetResource>& resource, const PHAssetResourceRequestOptions* /*options*/,
    DataReceivedHandler dataReceivedHandler, CompletionHandler completionHandler)
{
    const auto* fileResource = dynamic_cast<const PHURLAssetResource*>(resource.get());
    const QUrl url = fileResource ? fileResource->fullFileURL() : QUrl();
    // A resource of another class, an empty URL and a URL that is not a local file all end as an
    // empty path, which readError reports as a missing file.
    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    QByteArray data;
    NSError error;
    QFile file;
    // A folder opens but reads nothing: it is no resource either.
    if (!path.isEmpty() && !isFolderAtPath(path) && openFileAtPath(file, path, QIODevice::ReadOnly)) {
        data = file.readAll();
        // readAll returns whatever it got before an error, so the partial bytes are dropped: the
        // handler sees the whole file or nothing.
        if (file.error() != QFileDevice::NoError) {
            data.clear();
            error = readError(path);
        }
    } else {
        error = readError(path);
    }
    // The data handler runs before the completion, and also after a failure. An empty file and a
    // failed read look the same to it; only the error passed to the completion tells them apart.
    if (dataReceivedHandler)
        dataReceivedHandler(data);
    if (completionHandler)
        completionHandler(error);
    return 0;
}

void PHURLAssetResourceManager::writeDataForAssetResource(const std::shared_ptr<PHAssetResource>&, const QUrl&,
                                                          const PHAssetResourceRequestOptions*, CompletionHandler)
{
}

void PHURLAssetResourceManager::cancelDataRequest(PHAssetResourceDataRequestID) {}

std::shared_ptr<PHAssetResourceManager> assetResourceManagerForResource(const std::shared_ptr<PHAssetResource>& resource)
{
    // The cast gives null for a null resource too, so that goes to the photo library's manager.
    if (dynamic_cast<const PHURLAssetResource*>(resource.get()))
        return PHURLAssetResourceManager::defaultManager();
    return PHAssetResourceManager::defaultManager();
}
