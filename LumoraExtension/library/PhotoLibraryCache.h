#pragma once

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSError.h"

#include <QString>
#include <QVariantMap>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class AssetInfo;
class PHAdjustmentData;
class PHAsset;
class PHAssetResource;
class PHContentEditingInputRequestOptions;

/// Domain of the errors the cache makes itself.
inline const QString kPhotoLibraryCacheErrorDomain = QStringLiteral("Lumora");

/// The AssetInfo records of the assets opened last (20 at most, first created first evicted),
/// and the loads that fill them for an edit: a photo's content-editing input, the original of a
/// RAW+JPEG pair, a video's movie. Every slot access runs synchronously on the serial queue
/// "Content Editing Input Cache", so any thread may call.
class PhotoLibraryCache {
public:
    static constexpr int kSlotCount = 20;

    static PhotoLibraryCache& sharedLibraryCache();
    PhotoLibraryCache();

    std::shared_ptr<AssetInfo> assetInfoForAsset(const std::shared_ptr<PHAsset>& asset);
    /// Lookup and creation in one step on the queue, so that two threads asking for the same
    /// asset get the same record.
    std::shared_ptr<AssetInfo> assetInfoForAsset(const std::shared_ptr<PHAsset>& asset, bool createIfNotPresent);
    /// A new record in the asset's slot (replacing its entry), else in the first empty slot, else
    /// in the slot of the oldest entry.
    std::shared_ptr<AssetInfo> makeAssetInfo(const std::shared_ptr<PHAsset>& asset);
    void purgeAssetInfoForAsset(const std::shared_ptr<PHAsset>& asset);
    /// The slot of the asset's entry, or -1.
    int indexForAsset(const std::shared_ptr<PHAsset>& asset);
    int numberOfEntries();

    /// A video or audio resource at once; an alternate photo (the RAW of a pair) unless the JPEG
    /// is preferred; else the last photo resource; nullptr when there is none.
    static std::shared_ptr<PHAssetResource> resourceForOriginalImage(const std::shared_ptr<PHAsset>& asset,
                                                                     bool preferJPEGToRAW);

    using AdjustmentDataBlock = std::function<void(const std::shared_ptr<PHAdjustmentData>& data)>;
    /// Accepts the program's own adjustment data of versions 1 to 7 when `acceptOwnData` is set,
    /// nothing otherwise; the block sees every offered data first.
    static PHContentEditingInputRequestOptions makePHContentEditingInputRequestOptions(
        bool acceptOwnData, bool downloadIfMissing, std::function<void(double progress, bool* stop)> progressHandler,
        AdjustmentDataBlock adjustmentDataBlock);

    /// (progress 0..1, stop flag, always YES, title, whether a second download follows)
    using ProgressHandler =
        std::function<void(double progress, bool* stop, bool always, const QString& title, bool secondDownloadFollows)>;
    /// (record or none, the adjustment data is ours or absent, error, cancelled)
    using CompletionHandler =
        std::function<void(const std::shared_ptr<AssetInfo>& info, bool ownData, const NSError& error, bool cancelled)>;
    /// Loads the content-editing input of a library photo, and the chosen original's bytes when
    /// the RAW (or, preferred, the JPEG) of a pair must be edited. A file asset completes at once
    /// with a fresh record. The completion is called exactly once; `isRAW` is not used.
    void updateAssetInfoForAsset(const std::shared_ptr<PHAsset>& asset, bool downloadIfMissing, bool fetchRAW, bool isRAW,
                                 bool preferJPEGforRAWPlusJPEGOriginal, ProgressHandler progressHandler,
                                 CompletionHandler completionHandler);

    using VideoProgressHandler =
        std::function<void(double progress, const NSError& error, bool* stop, const QVariantMap& info)>;
    using VideoCompletionHandler =
        std::function<void(const std::shared_ptr<AssetInfo>& info, const NSError& error, bool cancelled, bool unused)>;
    /// Loads the movie of a video asset into its record; the completion runs on the main queue.
    void updateAssetInfoForVideoAsset(const std::shared_ptr<PHAsset>& asset, bool downloadIfMissing,
                                      VideoProgressHandler progressHandler, VideoCompletionHandler completionHandler);

private:
    struct Entry {
        std::shared_ptr<AssetInfo> info;
        double date = 0; // seconds since 1970
        std::uint64_t sequence = 0;
    };
    // Called on the queue only.
    int indexForAssetOnQueue(const std::shared_ptr<PHAsset>& asset) const;
    int findEmptySlot() const;
    int removeOldestEntry();
    std::shared_ptr<AssetInfo> storeNewAssetInfoOnQueue(const std::shared_ptr<PHAsset>& asset);
    std::shared_ptr<AssetInfo> existingOrNewAssetInfoOnQueue(const std::shared_ptr<PHAsset>& asset);

    dispatch_queue_t m_queue;
    std::array<std::optional<Entry>, kSlotCount> m_slots;
    std::uint64_t m_nextSequence = 0;
};
