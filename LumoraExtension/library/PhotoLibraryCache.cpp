/*
 * Keeps a fixed number of per-asset editing records and fills them with editing inputs, original
 * image data and movies requested from the photo library. The slot table is reached through one
 * private queue: the OnQueue helpers, findEmptySlot and removeOldestEntry expect to run on it
 * already, while the public lookups enter it with dispatch_sync and so must not be called from it.
 * A photo update first obtains the editing input, then takes or creates the record, and downloads
 * the original resource only if that is wanted. Callbacks of one update share their state in an
 * EditLoad, and the outcome is reported through the completion handler.
 */
#include "LumoraExtension/library/PhotoLibraryCache.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/AssetInfo.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/PHURLAssetResource.h"
#include "LumoraExtension/library/PHURLAssetResourceManager.h"
#include "LumoraExtension/raw/RAWUtilities.h"
#include "platform/avfoundation/AVAsset.h"
#include "platform/coreimage/CIFilter.h"
#include "platform/coreimage/CIImage.h"
#include "platform/photos/PHAdjustmentData.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetResource.h"
#include "platform/photos/PHContentEditingInput.h"
#include "platform/photos/PHImageManager.h"

#include <QDateTime>
#include <atomic>
#include <mutex>
#include <typeinfo>

namespace {

// Compared exactly with the identifier of offered adjustment data. If it changed, edits stored
// under the present identifier would no longer be accepted for further editing.
const QString kOwnFormatIdentifier = QStringLiteral("com.orvane.lumora");

NSError cacheError(qint64 code, const QString& text)
{
    return NSError::withDescription(kPhotoLibraryCacheErrorDomain, code, text);
}

// A null asset matches nothing, not even another null, so a lookup with null always misses.
bool sameAsset(const PHAssetPtr& a, const PHAssetPtr& b)
{
    if (!a || !b)
        return false;
    // A library photo never matches a file asset, even under an equal identifier.
    if (typeid(*a) != typeid(*b))
        return false;
    return a == b || a->isEqual(b.get());
}

/// State one content-editing load shares between its callbacks.
struct EditLoad {
    // Guards ownData, offeredData and data, which callbacks may touch on different threads. The
    // mutex is not recursive, so the ownData() helper must not be called while it is held.
    std::mutex lock;
    bool fetchOriginal = false;
    // Starts as true so that a photo for which no adjustment data is offered counts as having no
    // foreign edits.
    bool ownData = true;
    std::atomic<bool> cancelled{false};
    PHAdjustmentDataPtr offeredData;
    // Zero means that the request has not yet returned its identifier, so there is nothing to
    // cancel.
    std::atomic<PHAssetResourceDataRequestID> dataRequestID{0};
    QByteArray data;
};

} // namespace

PhotoLibraryCache& PhotoLibraryCache::sharedLibraryCache()
{
    static PhotoLibraryCache cache;
    return cache;
}

PhotoLibraryCache::PhotoLibraryCache() : m_queue(dispatch_queue_create(QStringLiteral("Content Editing Input Cache"))) {}

// Must run on m_queue. A result of -1 means the asset has no slot.
int PhotoLibraryCache::indexForAssetOnQueue(const PHAssetPtr& asset) const
{
    for (int i = 0; i < kSlotCount; ++i)
        if (m_slots[i] && m_slots[i]->info && sameAsset(m_slots[i]->info->asset(), asset))
            return i;
    return -1;
}

int PhotoLibraryCache::findEmptySlot() const
{
    for (int i = 0; i < kSlotCount; ++i)
        if (!m_slots[i])
            return i;
    return -1;
}

// Age is counted from the creation of an entry. Lookups do not renew the date, so a record in
// frequent use can still be the one removed; callers holding its shared pointer keep the AssetInfo
// alive.
int PhotoLibraryCache::removeOldestEntry()
{
    int oldest = -1;
    for (int i = 0; i < kSlotCount; ++i) {
        if (!m_slots[i])
            continue;
        // Entries made within the same clock tick keep their order of creation.
        if (oldest < 0 || m_slots[i]->date < m_slots[oldest]->date
            || (m_slots[i]->date == m_slots[oldest]->date && m_slots[i]->sequence < m_slots[oldest]->sequence))
            oldest = i;
    }
    if (oldest >= 0)
        m_slots[oldest].reset();
    return oldest;
}

std::shared_ptr<AssetInfo> PhotoLibraryCache::storeNewAssetInfoOnQueue(const PHAssetPtr& asset)
{
    // The asset's own slot is tried first so that it never occupies two. Next comes an empty slot,
    // and only a full table gives up its oldest entry.
    int slot = indexForAssetOnQueue(asset);
    if (slot < 0)
        slot = findEmptySlot();
    if (slot < 0)
        slot = removeOldestEntry();
    Entry entry;
    entry.info = AssetInfo::assetInfoWithAsset(asset);
    entry.date = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    // Breaks ties between entries whose millisecond dates are equal; the lower number is the older
    // entry.
    entry.sequence = m_nextSequence++;
    m_slots[slot] = entry;
    return entry.info;
}

std::shared_ptr<AssetInfo> PhotoLibraryCache::existingOrNewAssetInfoOnQueue(const PHAssetPtr& asset)
{
    const int slot = indexForAssetOnQueue(asset);
    return slot >= 0 ? m_slots[slot]->info : storeNewAssetInfoOnQueue(asset);
}

std::shared_ptr<AssetInfo> PhotoLibraryCache::assetInfoForAsset(const PHAssetPtr& asset)
{
    return assetInfoForAsset(asset, false);
}

std::shared_ptr<AssetInfo> PhotoLibraryCache::assetInfoForAsset(const PHAssetPtr& asset, bool createIfNotPresent)
{
    if (!asset)
        return nullptr;
    std::shared_ptr<AssetInfo> info;
    dispatch_sync(m_queue, [&] {
        if (createIfNotPresent) {
            // Finding and creating happen in one block on the queue, so two threads asking for the
            // same new asset get the same record.
            info = existingOrNewAssetInfoOnQueue(asset);
        } else {
            const int slot = indexForAssetOnQueue(asset);
            if (slot >= 0)
                info = m_slots[slot]->info;
        }
    });
    return info;
}

// Makes a new record even if the asset already has one, which it replaces in the same slot. Use
// assetInfoForAsset with createIfNotPresent to keep an existing record.
std::shared_ptr<AssetInfo> PhotoLibraryCache::makeAssetInfo(const PHAssetPtr& asset)
{
    if (!asset)
        return nullptr;
    std::shared_ptr<AssetInfo> info;
    dispatch_sync(m_queue, [&] { info = storeNewAssetInfoOnQueue(asset); });
    return info;
}

void PhotoLibraryCache::purgeAssetInfoForAsset(const PHAssetPtr& asset)
{
    dispatch_sync(m_queue, [&] {
        const int slot = indexForAssetOnQueue(asset);
        if (slot >= 0)
            m_slots[slot].reset();
    });
}

// The index is a snapshot; the slot may be refilled or emptied as soon as the queue is released.
int PhotoLibraryCache::indexForAsset(const PHAssetPtr& asset)
{
    int slot = -1;
    dispatch_sync(m_queue, [&] { slot = indexForAssetOnQueue(asset); });
    return slot;
}

int PhotoLibraryCache::numberOfEntries()
{
    int count = 0;
    dispatch_sync(m_queue, [&] {
        for (const auto& slot : m_slots)
            count += slot ? 1 : 0;
    });
    return count;
}

// Video, audio and, unless JPEG is preferred, an alternate photo end the search at once, while a
// plain photo is only remembered. With a photo and an alternate in the list, preferJPEGToRAW true
// returns the photo and false the alternate. Null means that nothing suitable was found.
PHAssetResourcePtr PhotoLibraryCache::resourceForOriginalImage(const PHAssetPtr& asset, bool preferJPEGToRAW)
{
    PHAssetResourcePtr photo;
    for (const PHAssetResourcePtr& resource : assetResourcesForAsset(asset)) {
        if (!resource)
            continue;
        switch (resource->type()) {
        case PHAssetResourceTypeVideo:
        case PHAssetResourceTypeAudio:
            return resource;
        case PHAssetResourceTypeAlternatePhoto:
            if (!preferJPEGToRAW)
                return resource;
            break;
        case PHAssetResourceTypePhoto:
            photo = resource;
            break;
        default:
            break;
        }
    }
    return photo;
}

PHContentEditingInputRequestOptions PhotoLibraryCache::makePHContentEditingInputRequestOptions(
    bool acceptOwnData, bool downloadIfMissing, std::function<void(double, bool*)> progressHandler,
    AdjustmentDataBlock adjustmentDataBlock)
{
    PHContentEditingInputRequestOptions options;
    options.networkAccessAllowed = downloadIfMissing;
    options.progressHandler = std::move(progressHandler);
    options.canHandleAdjustmentData = [acceptOwnData, adjustmentDataBlock](const PHAdjustmentDataPtr& data) {
        // The block is told about the data before the decision, so the caller also learns of data
        // that is then refused.
        if (adjustmentDataBlock)
            adjustmentDataBlock(data);
        if (!acceptOwnData || !data)
            return false;
        bool numeric = false;
        // Only whole numbers from 1 to 7 pass: " 3 " is trimmed and accepted, while "3.1" fails to
        // parse and "8" is out of range. On refusal Photos supplies the picture with the edits
        // already rendered in.
        const int version = data->formatVersion().trimmed().toInt(&numeric);
        return numeric && version >= 1 && version <= 7 && data->formatIdentifier() == kOwnFormatIdentifier;
    };
    return options;
}

// Runs in up to two stages, the editing input and then the original's bytes. The completion may
// run before this method returns, on the thread of the platform's callback or on the main queue,
// depending on where the load ends.
void PhotoLibraryCache::updateAssetInfoForAsset(const PHAssetPtr& asset, bool downloadIfMissing, bool fetchRAW, bool,
                                                bool preferJPEGforRAWPlusJPEGOriginal, ProgressHandler progressHandler,
                                                CompletionHandler completionHandler)
{
    const auto complete = [completionHandler](const std::shared_ptr<AssetInfo>& info, bool ownData, const NSError& error,
                                              bool cancelled) {
        if (completionHandler)
            completionHandler(info, ownData, error, cancelled);
    };
    if (!asset) {
        complete(nullptr, true, cacheError(1001, localizedString(QStringLiteral("There is no photo to edit."))), false);
        return;
    }
    // A file asset needs no library request. Its record is made afresh and is not put into a slot.
    if (isURLAsset(asset)) {
        complete(AssetInfo::assetInfoWithAsset(asset), false, NSError(), false);
        return;
    }

    auto load = std::make_shared<EditLoad>();
    // Without permission to download, a RAW request does not fetch the original from the start;
    // the test for RAW plus JPEG further down can still turn this on.
    load->fetchOriginal = fetchRAW && downloadIfMissing;
    const bool fetchOriginalAtStart = load->fetchOriginal;

    // No progress handler is passed because the one set below replaces it and needs the title
    // chosen there.
    PHContentEditingInputRequestOptions options = makePHContentEditingInputRequestOptions(
        true, downloadIfMissing, nullptr, [load](const PHAdjustmentDataPtr& data) {
            std::lock_guard guard(load->lock);
            load->offeredData = data;
            const QString identifier = data ? data->formatIdentifier() : QString();
            load->ownData = identifier.isEmpty() || identifier == kOwnFormatIdentifier;
        });
    const QString title = localizedString(fetchOriginalAtStart ? QStringLiteral("Downloading Content Editing Input")
                                                               : QStringLiteral("Downloading"));
    options.progressHandler = [load, progressHandler, title, fetchOriginalAtStart](double progress, bool* stop) {
        if (progressHandler)
            progressHandler(progress, stop, true, title, fetchOriginalAtStart);
        // Remembered here because the result may arrive later without the platform's own cancelled
        // flag.
        if (stop && *stop)
            load->cancelled = true;
    };
    const auto ownData = [load] {
        std::lock_guard guard(load->lock);
        return load->ownData;
    };

    asset->requestContentEditingInputWithOptions(&options, [=, this](const PHContentEditingInputPtr& input,
                                                                      const QVariantMap& information) {
        NSError error = information.value(PHContentEditingInputErrorKey).value<NSError>();
        if (!input || error) {
            // The general message is used only when the platform gave no error and nobody
            // cancelled, so a cancelled load ends without an invented error.
            if (!error && !load->cancelled && !information.value(PHContentEditingInputCancelledKey).toBool())
                error = cacheError(1001, QStringLiteral(
                    "iOS was unable to load editing information for this image. Please go to Photos, select this image "
                    "and tap Edit. If it loads, tap Cancel and return to Lumora to edit the image."));
            const bool cancelled = load->cancelled || information.value(PHContentEditingInputCancelledKey).toBool();
            complete(nullptr, ownData(), error, cancelled);
            return;
        }
        std::shared_ptr<AssetInfo> info;
        // The record is taken only after the input has arrived, so a failed request cannot push
        // another asset out of a full table.
        dispatch_sync(m_queue, [&] { info = existingOrNewAssetInfoOnQueue(asset); });
        const bool inCloud = information.value(PHContentEditingInputResultIsInCloudKey).toBool();

        bool fetchOriginal = load->fetchOriginal;
        QVariantMap metadata;
        if (!fetchOriginal) {
            // A RAW plus JPEG photo without foreign edits needs its original even if the caller
            // did not ask for RAW. Otherwise only the metadata of the full-size file is read, and
            // the returned image is dropped.
            if (info->isRAWPlusJPEG() && ownData())
                fetchOriginal = true;
            else
                RAWUtilities::ciImageWithURL(input->fullSizeImageURL(), &metadata);
        }
        // Stored before the original is fetched, so the record keeps the input even if the second
        // stage fails. When an original is to follow, the metadata is still empty here.
        info->updateContentEditingInput(input, inCloud, NSError(), metadata);
        if (!fetchOriginal) {
            complete(info, ownData(), NSError(), load->cancelled);
            return;
        }

        const PHAssetResourcePtr resource = resourceForOriginalImage(asset, preferJPEGforRAWPlusJPEGOriginal);
        if (!resource) {
            const NSError missing = cacheError(1002, QStringLiteral("no original resource was found for the asset"));
            dispatch_async_main_queue([=] { complete(info, ownData(), missing, load->cancelled); });
            return;
        }
        const auto manager = assetResourceManagerForResource(resource);
        // Reserving about 10 MB up front spares repeated reallocation while chunks are appended.
        // No lock is needed, as the data request has not started.
        load->data.reserve(10'000'000);
        PHAssetResourceRequestOptions dataOptions;
        dataOptions.setNetworkAccessAllowed(downloadIfMissing);
        dataOptions.setProgressHandler([load, manager, progressHandler](double progress) {
            dispatch_async_main_queue([load, manager, progressHandler, progress] {
                bool stop = false;
                if (progressHandler)
                    progressHandler(progress, &stop, true, localizedString(QStringLiteral("Downloading")), false);
                const PHAssetResourceDataRequestID requestID = load->dataRequestID;
                // A stop that arrives before the identifier is known is not acted on, and the next
                // progress report asks again. The exchange makes sure that the request is
                // cancelled only once.
                if (stop && requestID != 0 && !load->cancelled.exchange(true))
                    manager->cancelDataRequest(requestID);
            });
        });
        const PHAssetResourceDataRequestID requestID = manager->requestDataForAssetResource(
            resource, &dataOptions,
            [load](const QByteArray& chunk) {
                std::lock_guard guard(load->lock);
                load->data.append(chunk);
            },
            [=](const NSError& requestError) {
                QByteArray data;
                {
                    std::lock_guard guard(load->lock);
                    // The swap takes the bytes without copying and releases the lock before the
                    // slow RAW decoding starts.
                    data.swap(load->data);
                }
                // Tested before the error because a cancelled request may also end with one; the
                // caller then sees a cancellation, not a failure.
                if (load->cancelled) {
                    dispatch_async_main_queue([=] { complete(info, ownData(), requestError, true); });
                    return;
                }
                if (requestError) {
                    // What arrived before the error is a truncated original: the editor must never
                    // see it, or a save could write over the photo with it.
                    info->setLoadingError(requestError);
                    dispatch_async_main_queue([=] { complete(info, ownData(), requestError, false); });
                    return;
                }
                if (data.isEmpty()) {
                    const NSError empty = cacheError(1000, QStringLiteral("iOS Photo Library failed to load image data"));
                    dispatch_async_main_queue([=] { complete(info, ownData(), empty, false); });
                    return;
                }
                const QString uti = resource->uniformTypeIdentifier();
                // The RAW filter is created from the bytes together with their type, so data
                // without a type ends the load here.
                if (uti.isEmpty()) {
                    const NSError noType = cacheError(1000, QStringLiteral("no UTI was found for the asset"));
                    dispatch_async_main_queue([=] { complete(info, ownData(), noType, false); });
                    return;
                }
                const CIFilterPtr filter = RAWUtilities::rawFilterWithImageData(data, uti);
                // If no filter or image results, the properties stay empty, and the load still
                // succeeds with the raw bytes.
                const CIImagePtr output = filter ? filter->outputImage() : nullptr;
                const QVariantMap properties = output ? output->properties() : QVariantMap();
                // The record is filled on the main queue before the completion runs in the same
                // block, so the handler finds data, file name and properties in place.
                dispatch_async_main_queue([=] {
                    info->setRawImageData(data);
                    info->setOriginalFileName(resource->originalFilename());
                    // The input is stored a second time, now with the original's properties and no
                    // longer marked as being in the cloud.
                    info->updateContentEditingInput(input, false, NSError(), properties);
                    complete(info, ownData(), NSError(), load->cancelled);
                });
            });
        // Available only once the request call returns; until then the progress handler sees 0.
        load->dataRequestID = requestID;
    });
}

void PhotoLibraryCache::updateAssetInfoForVideoAsset(const PHAssetPtr& asset, bool downloadIfMissing,
                                                     VideoProgressHandler progressHandler,
                                                     VideoCompletionHandler completionHandler)
{
    PHVideoRequestOptions options;
    options.setDeliveryMode(PHVideoRequestOptionsDeliveryModeAutomatic);
    options.setNetworkAccessAllowed(downloadIfMissing);
    options.setProgressHandler([progressHandler](double progress, const NSError& error, bool*, const QVariantMap& info) {
        // The platform's stop flag is not offered: a movie download runs to its end.
        dispatch_async_main_queue([=] {
            bool ignored = false;
            if (progressHandler)
                progressHandler(progress, error, &ignored, info);
        });
    });
    AssetInfo::imageManagerForAsset(asset)->requestAVAssetForVideo(
        asset, &options, [this, asset, completionHandler](const QUrl& movieURL, const QVariantMap& information) {
            dispatch_async_main_queue([=, this] {
                const NSError error = information.value(PHImageErrorKey).value<NSError>();
                // An empty address is the sign of failure. The platform's own error is passed on
                // if there is one, else a general one is made.
                if (movieURL.isEmpty()) {
                    if (completionHandler)
                        completionHandler(nullptr,
                                          error ? error : cacheError(1100, QStringLiteral("iOS Photo Library failed to load video data")),
                                          false, false);
                    return;
                }
                // The record is created only once a movie has arrived, so a failed load takes no
                // slot.
                const std::shared_ptr<AssetInfo> info = assetInfoForAsset(asset, true);
                info->setAvAsset(AVAsset::assetWithURL(movieURL));
                info->setLoadingFullSize(false);
                // An error given along with a usable movie is still passed on, so the handler can
                // receive both a record and an error.
                if (completionHandler)
                    completionHandler(info, error, false, false);
            });
        });
}
