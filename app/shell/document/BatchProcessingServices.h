#pragma once

#include "platform/graphics/CGColorSpace.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <memory>

class NSError;
class NSMenu;
class NSUndoManager;
class PhotoEditingViewController;
class NSResponder;
class PHAsset;
class SEL;

/// What the viewer, the grid and the window ask of batch processing. Batch processing
/// installs itself; tests install doubles. Main thread.
class BatchProcessingServices {
public:
    virtual ~BatchProcessingServices() = default;
    /// Queues a thumbnail rebuild of the assets.
    virtual void rebuildThumbnailsForAssets(const QList<std::shared_ptr<PHAsset>>& assets, long priority,
                                            bool userInitiated) = 0;
    /// Queues making the thumbnails of Photos library assets.
    virtual void generateThumbnailsForAssetArray(const QList<std::shared_ptr<PHAsset>>& /*assets*/, long /*priority*/,
                                                 bool /*userInitiated*/)
    {
    }
    /// Empties the menu and adds one item per preset, titled with its name, tagged with its
    /// index, with the given target, action and represented object.
    virtual void updatePresetMenu(NSMenu* /*menu*/, NSResponder* /*target*/, const SEL& /*action*/,
                                  const QVariant& /*representedObject*/)
    {
    }

    /// The editor's work on one asset; the completion is called once, with a null error on success.
    using StepCompletion = std::function<void(const NSError& error)>;
    using ProcessingBlock = std::function<void(PhotoEditingViewController* editor, const std::shared_ptr<PHAsset>& asset,
                                               StepCompletion completion)>;
    /// YES: the caller changed the asset itself (the live edit) and it is skipped.
    using LiveEditBlock = std::function<bool(const std::shared_ptr<PHAsset>& asset)>;
    /// One background task opening each asset in a windowless editor; one undo step under
    /// the localized command name when it ends.
    virtual void modifyAssetArray(const QList<std::shared_ptr<PHAsset>>& /*assets*/, NSUndoManager* /*undoManager*/,
                                  const QString& /*commandName*/, ProcessingBlock /*processingBlock*/,
                                  LiveEditBlock /*liveEditBlock*/, std::function<void()> /*completion*/)
    {
    }
    /// One background task fetching each asset's full-size content.
    virtual void downloadAssetArray(const QList<std::shared_ptr<PHAsset>>& /*assets*/, const QString& /*commandName*/,
                                    std::function<void()> /*completion*/)
    {
    }
    /// One file rendered from an asset's edit by a batch export's windowless editor.
    struct ExportRender {
        QUrl url;
        CGColorSpaceRef colorSpace;
        int depth = 8;
        qint64 compression = 0;
        qint64 dpi = 0;
    };
    using RenderToFile = std::function<void(const ExportRender& render, std::function<void(bool success, const NSError& error)>)>;
    /// One asset's part of a batch export; it must call `done` once (an empty error on success).
    using ExportRenderingBlock = std::function<void(const std::shared_ptr<PHAsset>& asset, const RenderToFile& render,
                                                    std::function<void(const NSError& error)> done)>;
    /// Exports the assets in a background task, each through `block`; `completionHandler`
    /// runs once all were processed. Without batch processing: at once, nothing rendered.
    virtual void exportAssetsRenderingFiles(const QList<std::shared_ptr<PHAsset>>& /*assets*/, const QString& /*commandName*/,
                                            ExportRenderingBlock /*block*/, std::function<void()> completionHandler)
    {
        if (completionHandler)
            completionHandler();
    }
    /// The export tables: a format tag's file extension and depth, a profile tag's colour space.
    virtual QString extensionForFormat(long format) const;
    virtual int depthForExport(long format) const;
    virtual CGColorSpaceRef profileForExport(long profile) const;

    /// nullptr while none is installed.
    static BatchProcessingServices* installed();
    static void install(BatchProcessingServices* services);
};
