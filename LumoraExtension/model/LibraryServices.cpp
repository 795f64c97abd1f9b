/*
 * Keeps one process-wide library implementation behind a mutex and supplies the neutral answers of
 * the base class. shared() and setShared() meet in one function-local pointer, which starts as a
 * plain base object, so callers get a working object before anything is installed. The default
 * operations keep no state and call a given completion before they return.
 */
#include "LumoraExtension/model/LibraryServices.h"

#include "platform/photos/PHAsset.h"

#include <mutex>

namespace {
std::mutex installLock;
// Returns a reference to the slot itself, so callers hold installLock for as long as they read or
// replace it. The language makes only the first initialisation thread-safe, not later assignments.
std::shared_ptr<LibraryServices>& installed()
{
    static std::shared_ptr<LibraryServices> services = std::make_shared<LibraryServices>();
    return services;
}
} // namespace

std::shared_ptr<LibraryServices> LibraryServices::shared()
{
    std::lock_guard<std::mutex> guard(installLock);
    // The pointer is copied under the lock, so a caller keeps its implementation alive even if
    // another thread installs a new one meanwhile.
    return installed();
}

void LibraryServices::setShared(std::shared_ptr<LibraryServices> services)
{
    std::lock_guard<std::mutex> guard(installLock);
    // Null is turned into a fresh default object, which keeps shared() from returning null.
    installed() = services ? std::move(services) : std::make_shared<LibraryServices>();
}

QUrl LibraryServices::fileAssetURL(const std::shared_ptr<PHAsset>&) const { return {}; }

QString LibraryServices::identifierForAsset(const std::shared_ptr<PHAsset>& asset) const
{
    // isURLAsset() goes through the virtual fileAssetURL(), so an implementation that overrides
    // only that one gets a null identifier here for file assets.
    if (!asset || isURLAsset(asset))
        return {};
    return asset->localIdentifier();
}

QString LibraryServices::identifierForFullFilePath(const QString&) const { return {}; }

qint64 LibraryServices::databaseIDForAsset(const std::shared_ptr<PHAsset>&) { return 0; }

bool LibraryServices::processDocumentForOriginalFile(const QString&, const QString&, bool) { return false; }

void LibraryServices::storeSignatureForAsset(const std::shared_ptr<PHAsset>&, bool, const std::shared_ptr<EditDocument>&,
                                             bool)
{
}

void LibraryServices::updateIndexForAssets(const QList<std::shared_ptr<PHAsset>>&, const QString&, const QString&,
                                           std::function<void(bool)> completion)
{
    // Runs on the caller's thread before this call returns, so the caller must not hold a lock the
    // completion needs.
    if (completion)
        completion(true);
}

NSError LibraryServices::insertURLIntoBookmarkList(const QString&, const QUrl&, qsizetype) { return {}; }

std::shared_ptr<AssetInfo> LibraryServices::assetInfoForAsset(const std::shared_ptr<PHAsset>&, bool) { return nullptr; }

void LibraryServices::updateAssetInfoForAsset(const std::shared_ptr<PHAsset>& asset, bool, bool, bool, bool,
                                              std::function<void(double)>, AssetInfoCompletion completionHandler)
{
    // The lookup is virtual and does not ask for a record to be created; the progress handler is
    // not called.
    if (completionHandler)
        completionHandler(assetInfoForAsset(asset, false), NSError());
}

std::shared_ptr<PHAsset> LibraryServices::assetInfoAsset(const std::shared_ptr<AssetInfo>&) const { return nullptr; }
QString LibraryServices::assetInfoOriginalFilename(const std::shared_ptr<AssetInfo>&) const { return {}; }
QString LibraryServices::assetInfoUniformTypeIdentifier(const std::shared_ptr<AssetInfo>&) const { return {}; }
bool LibraryServices::assetInfoIsRAWPlusJPEG(const std::shared_ptr<AssetInfo>&) const { return false; }
bool LibraryServices::assetInfoHasRAW(const std::shared_ptr<AssetInfo>&) const { return false; }
std::shared_ptr<PHContentEditingInput> LibraryServices::assetInfoEditingContentEditingInput(
    const std::shared_ptr<AssetInfo>&) const
{
    return nullptr;
}
void LibraryServices::clearAssetInfoCaches(const std::shared_ptr<AssetInfo>&) {}
