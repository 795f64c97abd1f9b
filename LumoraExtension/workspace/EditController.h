#pragma once

#include "LumoraExtension/workspace/ImageViewEditController.h"
#include "platform/appkit/NSResponder.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/graphics/CGColorSpace.h"
#include "platform/graphics/CGGeometry.h"
#include "platform/graphics/CGImage.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class AdjustmentUIController;
class DispatchQueue;
class EditModel;
class ImageView2;
class MomentaryImageButton;
class NSButton;
class NSImage;
class NSImageView;
class NSPanel;
class NSProgressIndicator;
class NSView;
class PHAsset;
class PHContentEditingInput;
class PhotoEditingViewController;
class Renderer;
class TextButton;
class URLTextField;

/// Posted by currentAdjustmentData with the edit model as object and {"asset": the asset}.
inline const QString kEditModelChangedNotification = QStringLiteral("Edit Model Changed Notification");
inline const QString kShowOriginalNotification = QStringLiteral("Show Original Notification");
inline const QString kAdjustmentsChangedNotification = QStringLiteral("Adjustments Changed Notification");
inline const QString kGeometryChangedNotification = QStringLiteral("Geometry Changed Notification");
inline const QString kZoomFactorChangedNotification = QStringLiteral("Zoom Factor Changed");
inline const QString kNewRenderedImageForViewerNotification = QStringLiteral("New Rendered Image For Viewer");
inline const QString kRAWPropertiesLoadedNotification = QStringLiteral("RAW Properties Loaded Notification");
inline const QString kInCropToolStartedNotification = QStringLiteral("In Crop Tool Started Notification");
inline const QString kInCropToolEndedNotification = QStringLiteral("In Crop Tool Ended Notification");

/// Codes of the image-file writer's errors in the "com.orvane" domain: the destination could
/// not be made, finalizing failed, no usable renderer, and the render gave no image without
/// saying why.
enum EditControllerExportError : long {
    kExportErrorDestination = 100,
    kExportErrorFinalize = 101,
    kExportErrorNoRenderer = 102,
    kExportErrorRenderFailed = 103,
};

/// The controller of one photo's edit, living in the editor's interface file beside its
/// editing view controller. It holds the content-editing input, the edit model and the
/// original's image properties; builds the model from the input's adjustment data (or a
/// fresh one) and hands it to the image view and the panel column; turns change
/// notifications into renders; runs the zoom buttons, the zoom label, show-original and the
/// tool enabling while the crop tool runs; renders thumbnails of the edit; serializes the
/// edit; and owns the one routine that writes edited image files.
///
/// Main thread, except the writing routine (which may be entered from any thread and
/// completes on the renderer's thread) and the thumbnail hand-off.
class EditController : public NSResponder, public ImageViewEditController {
    LM_RESPONDER(EditController, NSResponder)
public:
    EditController();
    ~EditController() override;

    void awakeFromNib() override;

    // Outlets -----------------------------------------------------------------------------
    PhotoEditingViewController* photoEditingViewController = nullptr;
    QPointer<ImageView2> imageView;
    AdjustmentUIController* adjustmentUIController = nullptr;
    QPointer<NSImageView> startupImage;
    QPointer<NSView> mainView;
    QPointer<NSView> adjustmentView;
    QPointer<NSView> loadingView;
    QPointer<NSProgressIndicator> loadingViewSpinner;
    QPointer<TextButton> loadingViewText;
    QPointer<NSView> logoView;
    QPointer<NSPanel> aboutPanel;
    QPointer<TextButton> aboutPanelVersionLabel;
    QPointer<NSButton> exportButton;
    QPointer<NSButton> revertToOriginalButton;
    QPointer<NSButton> reportAnIssueButton;
    QPointer<NSButton> aboutPanelDoneButton;
    QPointer<NSButton> notInterestedInRatingButton;
    QPointer<NSButton> rateButton;
    QPointer<NSView> bottomToolbarView;
    QPointer<URLTextField> urlTextField;
    QPointer<NSPanel> ratingPanel;
    QPointer<TextButton> zoomFactorLabel;
    QPointer<NSButton> zoomInButton;
    QPointer<NSButton> zoomOutButton;
    QPointer<NSButton> zoomToFitButton;
    QPointer<NSButton> zoomActualSizeButton;
    QPointer<NSButton> rotateButton;
    QPointer<NSButton> flipButton;
    QPointer<MomentaryImageButton> showOriginalButton;

    // State -------------------------------------------------------------------------------
    std::shared_ptr<PHContentEditingInput> input() const { return m_input; }
    std::shared_ptr<NSImage> placeholderImage() const { return m_placeholderImage; }
    std::shared_ptr<EditModel> editModel() const;
    void setEditModel(const std::shared_ptr<EditModel>& model);
    QVariantMap metadataProperties() const;
    std::shared_ptr<PHAsset> asset() const { return m_asset.lock(); }
    void setAsset(const std::shared_ptr<PHAsset>& asset) { m_asset = asset; }
    bool allowTools() const { return m_allowTools; }
    bool alreadyReceivedRenderNotification() const { return m_alreadyReceivedRenderNotification; }
    bool showOriginal() const { return m_showOriginal; }

    bool exporting() const { return m_exporting->load(); }
    bool hotPixelsEnabled() const override { return m_hotPixelsEnabled.load(); }
    void setHotPixelsEnabled(bool enabled) { m_hotPixelsEnabled.store(enabled); }
    qint32 hotPixelsLuminanceMode() const override { return m_hotPixelsLuminanceMode.load(); }
    void setHotPixelsLuminanceMode(qint32 mode) { m_hotPixelsLuminanceMode.store(mode); }
    qint32 hotPixelsMultichannelMode() const override { return m_hotPixelsMultichannelMode.load(); }
    void setHotPixelsMultichannelMode(qint32 mode) { m_hotPixelsMultichannelMode.store(mode); }
    /// Neither a file is being written nor clipped pixels are shown.
    bool okayToReduceResolutionWhenRendering() const override { return !exporting() && !hotPixelsEnabled(); }
    std::shared_ptr<DispatchQueue> thumbnailScalingQueue() const { return m_thumbnailScalingQueue; }

    // Start and set-up ------------------------------------------------------------------------
    void startContentEditingWithInput(const std::shared_ptr<PHContentEditingInput>& input,
                                      const std::shared_ptr<NSImage>& placeholderImage);
    void viewWillAppear();
    void viewWillLayout() {}

    // Rendering -------------------------------------------------------------------------------
    void update();
    void profileDidChange();

    // Zoom ------------------------------------------------------------------------------------
    void zoomIn(NSObject* sender);
    void zoomOut(NSObject* sender);
    void zoomToFit(NSObject* sender);
    void zoomToActualSize(NSObject* sender);
    bool canZoomIn() const;
    bool canZoomOut() const;
    /// The view's scale is exactly 1.
    bool atActualSize() const;
    bool atZoomToFit() const;
    void _updateZoomButtons();

    // Show original and the toolbar -------------------------------------------------------------
    void showOriginalAction(NSObject* sender);
    void showOriginalKeyDown();
    void showOriginalKeyUp();
    void hideToolbarButtons(bool hide);
    void setRevertToOriginalButtonName(const QString& key);
    void setExportButtonName(const QString& key);

    // Thumbnails --------------------------------------------------------------------------------
    /// (image, error, success) on thumbnailScalingQueue.
    using ThumbnailCompletion = std::function<void(const CGImageRef& image, const NSError& error, bool success)>;
    void thumbnailForLongSideLength(double length, ThumbnailCompletion completion);
    /// `size` itself for 0, else `size` aspect-fitted so that its longer side is `maxSize`.
    static CGSize outputSizeForMaxSize(qint64 maxSize, CGSize size);
    CGSize adjustedImageSizeWithCropApplied(bool applyCrop) const;
    void newThumbnailImageWithMaxSize(qint64 maxSize, ThumbnailCompletion completion);
    /// (success, thumbnails keyed "1024", "512", "256" and, for 0, "0") on the main queue.
    void updateThumbnailsWithMaxSize(qint64 maxSize,
                                     std::function<void(bool success, const QHash<QString, CGImageRef>& thumbnails)> completion);

    // Adjustment data ---------------------------------------------------------------------------
    /// Posts "Edit Model Changed Notification", then answers empty data for a model at its
    /// defaults, else its keyed archive. An archive that cannot be made is logged and answered
    /// as null data (isNull()), never as empty data: empty means "unedited" to the savers.
    QByteArray currentAdjustmentData();

    // Writing -----------------------------------------------------------------------------------
    /// (archived edit model, error, success); called exactly once, on the renderer's thread.
    using ExportCompletion = std::function<void(const QByteArray& editModelData, const NSError& error, bool success)>;
    /// Renders the current edit and writes it to `url`, the type chosen by the URL's extension.
    /// Success only once the whole file is at its path; a failure leaves no file of its own and
    /// an existing file untouched, and always carries an error.
    void exportToURL(const QUrl& url, const std::shared_ptr<PHAsset>& asset, const CGColorSpaceRef& colorSpace,
                     qint64 depth, CGSize outputSize, qint64 compression, qint64 dpi, qint64 finalSize,
                     bool overrideMetadata, const QString& watermarkName, std::function<void(double)> progressBlock,
                     ExportCompletion completion);
    /// The same for a given model (a copy the caller took) and renderer (nil: a fresh export
    /// renderer); callable from any thread.
    void exportEditModel(const std::shared_ptr<EditModel>& model, const std::shared_ptr<Renderer>& renderer,
                         const QUrl& url, const std::shared_ptr<PHAsset>& asset, const CGColorSpaceRef& colorSpace,
                         qint64 depth, CGSize outputSize, qint64 compression, qint64 dpi, qint64 finalSize,
                         bool overrideMetadata, const QString& watermarkName, std::function<void(double)> progressBlock,
                         ExportCompletion completion);
    void cancelExport() { m_exporting->store(false); }

    /// The written file's properties from the original's, the asset's rating and location, the
    /// user's metadata preference and the call's arguments. `typeIdentifier` is the written type.
    static QVariantMap exportProperties(const QVariantMap& originalProperties, const QString& typeIdentifier,
                                        qint64 rating, const QVariantMap& gpsDictionary, qint64 compression, qint64 dpi,
                                        bool overrideMetadata);
    /// "public.tiff" for "tif"/"tiff", "public.png", "public.heic", else "public.jpeg".
    static QString exportTypeForURL(const QUrl& url);

    /// Replaces the renderer maker used when the image view has none (tests).
    using RendererFactory = std::function<std::shared_ptr<Renderer>(const std::shared_ptr<EditModel>& model,
                                                                    const QUrl& url, const QByteArray& rawData,
                                                                    const QString& uti)>;
    static void setRendererFactoryForTesting(RendererFactory factory);

    // Notification handlers (public for the window's routing and tests) --------------------------
    void _adjustmentNotification(const NSNotification& notification);
    void _geometryNotification(const NSNotification& notification);
    void zoomFactorChangedNotification(const NSNotification& notification);
    void newViewerImageNotification(const NSNotification& notification);
    void disableToolsNotificationStart(const NSNotification& notification);
    void disableToolsNotificationEnd(const NSNotification& notification);
    void _rawPropertiesLoadedNotification(const NSNotification& notification);
    /// Tells the column the size of the image as the edit orients it, which turns map the
    /// crop through.
    void _updateColumnOrientedImageSize();

private:
    void _completeInitializationOfEdit(const QUrl& url);
    void observeNotifications();
    void setToolsAllowed(bool allowed);
    std::shared_ptr<Renderer> rendererForExport(const std::shared_ptr<EditModel>& model,
                                                const std::shared_ptr<PHAsset>& asset) const;
    void renderThumbnail(CGSize size, double renderScale, ThumbnailCompletion completion);

    std::shared_ptr<PHContentEditingInput> m_input;
    std::shared_ptr<NSImage> m_placeholderImage;
    std::shared_ptr<EditModel> m_editModel;
    QVariantMap m_metadataProperties;
    std::weak_ptr<PHAsset> m_asset;
    bool m_allowTools = true;
    bool m_alreadyReceivedRenderNotification = false;
    bool m_showOriginal = false;
    // Shared with running writes, which may finish after the controller is gone.
    std::shared_ptr<std::atomic<bool>> m_exporting = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> m_hotPixelsEnabled{false};
    std::atomic<qint32> m_hotPixelsLuminanceMode{0};
    std::atomic<qint32> m_hotPixelsMultichannelMode{0};
    std::shared_ptr<DispatchQueue> m_thumbnailScalingQueue;
    QList<NSObserverToken> m_observers;
    std::shared_ptr<class CALayer> m_loadingShape;
    // Guards the model and the properties, which the writer reads from other threads.
    mutable std::mutex m_stateLock;
};
