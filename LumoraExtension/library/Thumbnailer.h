#pragma once

#include "LumoraExtension/library/ThumbnailerCommon.h"
#include "platform/dispatch/NSOperationQueue.h"
#include "platform/foundation/NSError.h"
#include "platform/graphics/CGGeometry.h"

#include <QSet>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class CGColorSpace;
class EditDocument;
class EditModel;
class PHAsset;
class Renderer;

/// Posted on the main queue when a render operation ends; object: the asset, user info: the
/// thumbnail set (size key → NSCGImage), empty when none was made.
inline const QString kThumbnailsUpdatedNotification = QStringLiteral("Thumbnails Updated Notification");
/// The integer standard default choosing the full-size preview's size: 0 full, 1 half, 2 at
/// most 5120 pixels.
inline const QString kPreviewSizeDefaultsKey = QStringLiteral("Preview Size Defaults Key");

/// Renders the edited full-size preview of one file asset from its edit document, derives the
/// thumbnail set from that one render, stores both in the document and saves it. Every path
/// ends in completeOperation, so the progress block hears NO exactly once and the queue moves on.
class ThumbnailRenderOperation : public NSOperation {
public:
    /// (started, asset, error): YES when the work starts, NO with the error when it ends.
    using ProgressHandler = std::function<void(bool started, const std::shared_ptr<PHAsset>& asset, const NSError& error)>;

    ThumbnailRenderOperation(const std::shared_ptr<PHAsset>& asset, bool force,
                             std::shared_ptr<const CGColorSpace> colorspace, ProgressHandler progressHandler);
    ~ThumbnailRenderOperation() override;

    void main() override;
    /// Reports the end once: the notification, then NO to the progress block, which is dropped.
    void completeOperation(const std::optional<ThumbnailSet>& thumbnails, const NSError& error);
    bool thumbnailsAreOutOfDate(const std::shared_ptr<EditDocument>& document) const;
    void renderThumbnailWithAsset(const std::shared_ptr<PHAsset>& asset);

    std::shared_ptr<PHAsset> asset() const { return m_asset; }
    bool force() const { return m_force; }
    std::shared_ptr<EditDocument> editDocument() const;
    std::shared_ptr<EditModel> editModel() const;
    std::shared_ptr<Renderer> renderer() const;
    QString description() const;

private:
    std::shared_ptr<PHAsset> m_asset;
    bool m_force = false;
    std::shared_ptr<const CGColorSpace> m_colorspace;
    mutable std::mutex m_lock;
    ProgressHandler m_progressHandler;
    std::shared_ptr<EditDocument> m_editDocument;
    std::shared_ptr<EditModel> m_editModel;
    std::shared_ptr<Renderer> m_renderer;
    std::atomic<bool> m_completed{false};
};

/// The shared owner of the one-at-a-time "Thumbnail Render Operation Queue", the maker of render
/// operations, and the set of assets the grid must never thumbnail (it only grows).
class Thumbnailer {
public:
    static Thumbnailer& sharedThumbnailer();
    Thumbnailer();

    NSOperationQueue& renderQueue() { return m_renderQueue; }

    /// A new, unqueued operation for a file asset; nullptr for any other asset. Priority 0 is
    /// normal, 1 high, 2 very high (and every very-high operation already queued drops to high).
    std::shared_ptr<ThumbnailRenderOperation> thumbnailOperationForAsset(const std::shared_ptr<PHAsset>& asset,
                                                                         std::int32_t priority, bool force,
                                                                         ThumbnailRenderOperation::ProgressHandler progress);
    void addOperation(const std::shared_ptr<ThumbnailRenderOperation>& operation);
    bool thumbnailPendingForAsset(const std::shared_ptr<PHAsset>& asset) const;

    void excludeAssetFromThumbnailing(const std::shared_ptr<PHAsset>& asset);
    bool shouldExcludeAssetFromThumbnailing(const std::shared_ptr<PHAsset>& asset) const;

    /// The pixel size at which a full-size preview is rendered, by "Preview Size Defaults Key".
    static CGSize adjustFullSizeForPreviewPreference(CGSize fullSize, CGSize outputSize);

private:
    NSOperationQueue m_renderQueue;
    mutable std::mutex m_exclusionLock;
    QSet<QString> m_assetIdentifiersToExcludeFromThumbnailing;
};
