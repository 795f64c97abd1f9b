/*
 * Runs one edit: restores or creates the edit model, hands it to the image view and the adjustment
 * column, and answers notifications with new renders, button states and the reveal of the first
 * image. startContentEditingWithInput begins an edit and may be called again for the next. The
 * model and the metadata are shared behind m_stateLock. Thumbnail requests work out a size and a
 * scale, meet in renderThumbnail and report through a queue, not to the caller directly.
 */
#include "LumoraExtension/workspace/EditController.h"

#include "LumoraExtension/foundation/ColorSpaces.h"
#include "LumoraExtension/foundation/DisplayImages.h"
#include "LumoraExtension/foundation/FilesAndPlaces.h"
#include "LumoraExtension/foundation/ImageFunctions.h"
#include "LumoraExtension/foundation/RunningInExtension.h"
#include "LumoraExtension/foundation/Utilities.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/Thumbnailer.h"
#include "LumoraExtension/library/ThumbnailerCommon.h"
#include "LumoraExtension/model/CropAdjustment.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/panels/AdjustmentUIController.h"
#include "LumoraExtension/render/Renderer.h"
#include "LumoraExtension/shell/MomentaryImageButton.h"
#include "LumoraExtension/shell/TextButton.h"
#include "LumoraExtension/shell/ThemeManager.h"
#include "LumoraExtension/workspace/ImageView2.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSImageView.h"
#include "platform/appkit/NSPanel.h"
#include "platform/appkit/NSProgressIndicator.h"
#include "platform/appkit/NSView.h"
#include "platform/appkit/NSWindow.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/display/CALayer.h"
#include "platform/display/CAShapeLayer.h"
#include "platform/foundation/NSLog.h"
#include "platform/graphics/NSColor.h"
#include "platform/photos/PHAdjustmentData.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHContentEditingInput.h"

#include <QColor>
#include <cmath>

void EditController::registerActions(NSActionTable& table)
{
    // ContainingView sends the four zoom selectors by these strings, so both places must change
    // together.
    table.action(SEL("zoomIn:"), &EditController::zoomIn);
    table.action(SEL("zoomOut:"), &EditController::zoomOut);
    table.action(SEL("zoomToFit:"), &EditController::zoomToFit);
    table.action(SEL("zoomToActualSize:"), &EditController::zoomToActualSize);
    table.action(SEL("showOriginal:"), &EditController::showOriginalAction);
}

EditController::EditController() = default;

EditController::~EditController()
{
    // Cleared just when it still points here, since the image view may have been given another
    // controller by now.
    if (imageView && imageView->editController() == this)
        imageView->setEditController(nullptr);
    delete aboutPanel.data();
    delete ratingPanel.data();
    // The handlers capture this object, so none may stay registered once it is gone.
    for (const auto& token : m_observers)
        NSNotificationCenter::defaultCenter().removeObserver(token);
}

namespace {

QColor themeColor(const QString& key)
{
    const NSColorPtr color = ThemeManager::sharedThemeManager().colorForKey(key);
    // A colour the theme lacks becomes dark gray, so callers need no check.
    return color ? color->qtColor() : QColor(Qt::darkGray);
}

void makeLayerBacked(NSView* view, const QString& backgroundKey = QString())
{
    if (!view)
        return;
    view->setWantsLayer(true);
    if (!backgroundKey.isEmpty() && view->layer())
        view->layer()->setBackgroundColor(themeColor(backgroundKey));
}

void setLayerOpacity(NSView* view, float opacity)
{
    if (view && view->layer())
        view->layer()->setOpacity(opacity);
}

} // namespace

void EditController::awakeFromNib()
{
    if (startupImage)
        startupImage->setWantsLayer(true);
    makeLayerBacked(bottomToolbarView);
    if (aboutPanel) {
        makeLayerBacked(aboutPanel->contentView(), QStringLiteral("General Background Color"));
        aboutPanel->setWindowOpacity(1.0);
    }
    if (ratingPanel) {
        makeLayerBacked(ratingPanel->contentView(), QStringLiteral("General Background Color"));
        ratingPanel->setWindowOpacity(0.9);
    }
    // The extension shows nothing until the first render is ready: its main view stays
    // transparent until then. The image view itself is not hidden, since a hidden view never
    // brings up the drawing surface its renderer is made for, and no first render would come.
    if (reportAnIssueButton)
        reportAnIssueButton->setTitle(localizedString(QStringLiteral("Report an Issue…")));
    if (aboutPanelDoneButton)
        aboutPanelDoneButton->setTitle(localizedString(QStringLiteral("OK")));
    if (notInterestedInRatingButton)
        notInterestedInRatingButton->setTitle(localizedString(QStringLiteral("Not Interested")));
    if (rateButton)
        rateButton->setTitle(localizedString(QStringLiteral("Rate")));
    // Thumbnail results are handed out on this queue. Until it exists, renderThumbnail falls back
    // to the global one.
    m_thumbnailScalingQueue = dispatch_queue_create(QStringLiteral("Edit Controller Thumbnail Scaling Queue"));
}

EditModelPtr EditController::editModel() const
{
    // The pointer is copied under the lock, so a caller keeps its model alive even if setEditModel
    // replaces it meanwhile.
    std::lock_guard<std::mutex> guard(m_stateLock);
    return m_editModel;
}

void EditController::setEditModel(const EditModelPtr& model)
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    m_editModel = model;
}

QVariantMap EditController::metadataProperties() const
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    return m_metadataProperties;
}

// Start ---------------------------------------------------------------------------------------

void EditController::observeNotifications()
{
    // This runs at every start of an edit. Without dropping the old tokens a second edit would
    // handle each notification twice.
    for (const auto& token : m_observers)
        NSNotificationCenter::defaultCenter().removeObserver(token);
    m_observers.clear();
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    // Read once: the observers below stay bound to the window the image view has now, and a change
    // of window needs another call.
    const void* window = imageView ? static_cast<const void*>(imageView->window()) : nullptr;
    const auto observe = [&](const QString& name, const void* object, void (EditController::*handler)(const NSNotification&)) {
        m_observers.append(center.addObserverForName(name, object, nullptr,
                                                     [this, handler](const NSNotification& n) { (this->*handler)(n); }));
    };
    // Without a window (batch work) nothing window-scoped can concern this edit.
    if (window) {
        observe(kAdjustmentsChangedNotification, window, &EditController::_adjustmentNotification);
        observe(kZoomFactorChangedNotification, window, &EditController::zoomFactorChangedNotification);
        observe(kNewRenderedImageForViewerNotification, window, &EditController::newViewerImageNotification);
        observe(kRAWPropertiesLoadedNotification, window, &EditController::_rawPropertiesLoadedNotification);
        observe(kInCropToolStartedNotification, window, &EditController::disableToolsNotificationStart);
        observe(kInCropToolEndedNotification, window, &EditController::disableToolsNotificationEnd);
    }
    // Registered for any sender, because a panel may post it as well as the window; the handler
    // sorts out which ones concern this edit.
    observe(kGeometryChangedNotification, nullptr, &EditController::_geometryNotification);
    // Backing properties, the colour space among them, can change when a window moves to another
    // screen, so the image view is told to look at its profile again.
    m_observers.append(center.addObserverForName(NSWindow::NSWindowDidChangeBackingPropertiesNotification, nullptr, nullptr,
                                                 [this](const NSNotification&) { profileDidChange(); }));
}

void EditController::startContentEditingWithInput(const std::shared_ptr<PHContentEditingInput>& input,
                                                  const std::shared_ptr<NSImage>& placeholderImage)
{
    // Observers come first, so that notifications set off by the setup below are already heard.
    observeNotifications();
    m_input = input;
    m_placeholderImage = placeholderImage;
    if (imageView)
        imageView->setPlaceholderImage(placeholderImage);
    m_allowTools = true;
    // Reset before the setup, so that the next rendered image counts as the first of this edit and
    // uncovers the views again.
    m_alreadyReceivedRenderNotification = false;
    // Without an input the edit starts on an empty URL.
    _completeInitializationOfEdit(input ? input->fullSizeImageURL() : QUrl());
    _updateZoomButtons();
}

void EditController::_completeInitializationOfEdit(const QUrl& url)
{
    {
        // The properties are fetched before the lock is taken, so readers wait just for the
        // assignment. The block must end before setEditModel, which locks the same non-recursive
        // mutex and would otherwise hang.
        const QVariantMap properties = metadataPropertiesForURL(url);
        std::lock_guard<std::mutex> guard(m_stateLock);
        m_metadataProperties = properties;
    }
    if (gRunningInExtension) {
        if (startupImage)
            startupImage->setHidden(false);
        if (loadingView)
            loadingView->setHidden(false);
        if (loadingViewSpinner)
            loadingViewSpinner->startAnimation(nullptr);
    }
    // While the next model is being made, editModel() gives null and not the model of the last
    // asset.
    setEditModel(nullptr);
    EditModelPtr model;
    const PHAdjustmentDataPtr data = m_input ? m_input->adjustmentData() : nullptr;
    // Empty data is treated like none. Data that cannot be read is logged and also leaves the
    // model null, so both cases go on to the fresh edit below.
    if (data && !data->data().isEmpty()) {
        NSError error;
        model = EditModel::editModelFromAdjustmentData(data->data(), &error);
        if (model)
            model->setOriginalURL(url);
        else
            NSLogf("adjustment data could not be read, starting a fresh edit: %s",
                   qPrintable(error.localizedDescription()));
    }
    if (!model) {
        // The camera preset is asked for on a fresh edit alone, so that it does not come on top of
        // restored adjustments.
        model = std::make_shared<EditModel>(url);
        if (adjustmentUIController)
            adjustmentUIController->setApplyCameraPresetIfAny(true);
    }
    // Stored before the views receive it, so that a handler they set off already finds the new
    // model.
    setEditModel(model);
    if (imageView) {
        imageView->setEditModel(model);
        imageView->setCurrentAsset(asset());
    }
    if (adjustmentUIController) {
        // The column gets its model before startEditing, which would otherwise begin on the
        // previous one.
        adjustmentUIController->setEditModel(model);
        adjustmentUIController->startEditing();
    }
    if (imageView)
        imageView->setNeedsDisplay(true);
}

void EditController::viewWillAppear()
{
    if (loadingView) {
        loadingView->setWantsLayer(true);
        if (const CALayerPtr layer = loadingView->layer()) {
            // A new shape each time, in place of the one an earlier appearance put there.
            if (m_loadingShape)
                m_loadingShape->removeFromSuperlayer();
            m_loadingShape = roundRectLayer(themeColor(QStringLiteral("One Up Loading Fill Color")), layer->bounds());
            layer->addSublayer(m_loadingShape);
        }
        // Both views stay hidden here; _completeInitializationOfEdit shows them when an edit
        // starts in the extension.
        loadingView->setHidden(true);
    }
    if (startupImage)
        startupImage->setHidden(true);
}

// Rendering -----------------------------------------------------------------------------------

void EditController::update()
{
    // Marks the image as out of date; the drawing itself is left to the image view.
    if (imageView)
        imageView->invalidateImage();
}

void EditController::_adjustmentNotification(const NSNotification&)
{
    update();
}

void EditController::_geometryNotification(const NSNotification& notification)
{
    const EditModelPtr model = editModel();
    if (!model || !notification.object)
        return;
    // The object may be a window, the panel column or one of its panels: only one of this
    // edit re-renders it.
    const void* object = notification.object;
    bool ours = imageView && imageView->window() && object == static_cast<const void*>(imageView->window());
    if (!ours) {
        // A sender other than the window is looked up as a column or panel, and counts if that
        // column holds this edit's model. Rotating in another open edit therefore causes no render
        // here.
        const AdjustmentUIController* column = AdjustmentUIController::columnForNotificationObject(object);
        ours = column && column->editModel() == model;
    }
    if (ours) {
        // A turn by 90 degrees swaps the sides, so the column's size is renewed along with the
        // picture.
        _updateColumnOrientedImageSize();
        update();
    }
}

void EditController::_rawPropertiesLoadedNotification(const NSNotification&) { _updateColumnOrientedImageSize(); }

void EditController::_updateColumnOrientedImageSize()
{
    const EditModelPtr model = editModel();
    const auto renderer = imageView ? imageView->renderer() : nullptr;
    // Any of the three may still be missing early in an edit. The size is then left alone until
    // the next geometry or RAW properties notification tries again.
    if (!adjustmentUIController || !model || !renderer)
        return;
    // The decoded extent is in the file's own orientation; the column maps the crop in the
    // edit's.
    CGSize size = renderer->imageExtent().size;
    // An empty extent is not passed on, so the column keeps the size it had.
    if (size.width <= 0 || size.height <= 0)
        return;
    // A file of 6000 by 4000 that the edit has turned by 90 degrees is handed on as 4000 by 6000.
    if (orientationRotatedFromOrientation(model->tiffOrientation(), model->fileOrientation()))
        size = CGSizeMake(size.height, size.width);
    adjustmentUIController->setOrientedImageSize(size);
}

void EditController::profileDidChange()
{
    if (imageView)
        imageView->profileChanged();
}

// Zoom ----------------------------------------------------------------------------------------

bool EditController::canZoomIn() const
{
    return m_allowTools && imageView && imageView->canZoomIn();
}

bool EditController::canZoomOut() const
{
    return m_allowTools && imageView && imageView->canZoomOut();
}

bool EditController::atActualSize() const
{
    // An exact comparison: at a scale of 0.99 the actual size button stays enabled.
    return imageView && imageView->scale() == 1.0;
}

bool EditController::atZoomToFit() const
{
    return imageView && imageView->zoomToFit();
}

void EditController::zoomIn(NSObject*)
{
    // Tested here as well as in the button state, because the keyboard sends this action without
    // going through the button.
    if (!canZoomIn())
        return;
    imageView->doZoomIn();
    _updateZoomButtons();
}

void EditController::zoomOut(NSObject*)
{
    if (!canZoomOut())
        return;
    imageView->doZoomOut();
    _updateZoomButtons();
}

void EditController::zoomToFit(NSObject*)
{
    // During cropping the command is refused even when it comes from the keyboard.
    if (!m_allowTools || !imageView)
        return;
    imageView->doZoomToFit(true);
    _updateZoomButtons();
}

void EditController::zoomToActualSize(NSObject*)
{
    if (!m_allowTools || !imageView)
        return;
    imageView->doZoomToActualSize(true);
    _updateZoomButtons();
}

void EditController::_updateZoomButtons()
{
    // While tools are not allowed all four buttons are off. Otherwise fit and actual size go off
    // once the view is already there.
    if (zoomOutButton)
        zoomOutButton->setEnabled(canZoomOut());
    if (zoomInButton)
        zoomInButton->setEnabled(canZoomIn());
    if (zoomToFitButton)
        zoomToFitButton->setEnabled(m_allowTools && !atZoomToFit());
    if (zoomActualSizeButton)
        zoomActualSizeButton->setEnabled(m_allowTools && !atActualSize());
}

void EditController::zoomFactorChangedNotification(const NSNotification& notification)
{
    // The label shows whole percents: 0.5 gives "50%" and 0.333 gives "33%". A notification
    // without a scale reads as 0.
    const double scale = notification.userInfo.value(QStringLiteral("scale")).toDouble();
    if (zoomFactorLabel)
        zoomFactorLabel->setStringValue(QString::asprintf("%.f%%", scale * 100.0));
    _updateZoomButtons();
}

// Tools while cropping ------------------------------------------------------------------------

void EditController::setToolsAllowed(bool allowed)
{
    // The flag is set before the buttons are refreshed, since _updateZoomButtons reads it.
    m_allowTools = allowed;
    if (rotateButton)
        rotateButton->setEnabled(allowed);
    if (flipButton)
        flipButton->setEnabled(allowed);
    if (showOriginalButton)
        showOriginalButton->setEnabled(allowed);
    _updateZoomButtons();
}

void EditController::disableToolsNotificationStart(const NSNotification&)
{
    setToolsAllowed(false);
}

void EditController::disableToolsNotificationEnd(const NSNotification&)
{
    setToolsAllowed(true);
}

// Show original and the toolbar -----------------------------------------------------------------

void EditController::showOriginalAction(NSObject*)
{
    // Every call flips the state, so the original goes away again with the second call. The post
    // carries the new state and is scoped to the image view's window.
    m_showOriginal = !m_showOriginal;
    NSNotificationCenter::defaultCenter().postNotificationName(
        kShowOriginalNotification, imageView ? static_cast<const void*>(imageView->window()) : nullptr,
        {{QStringLiteral("showOriginal"), m_showOriginal}});
}

void EditController::showOriginalKeyDown()
{
    if (showOriginalButton)
        showOriginalButton->performMomentaryAction(true);
}

void EditController::showOriginalKeyUp()
{
    if (showOriginalButton)
        showOriginalButton->performMomentaryAction(false);
}

void EditController::hideToolbarButtons(bool hide)
{
    // The export button is the one button this hides; the rest of the toolbar stays as it is.
    if (exportButton)
        exportButton->setHidden(hide);
}

void EditController::setRevertToOriginalButtonName(const QString& key)
{
    // Takes a localization key, not a finished title.
    if (revertToOriginalButton)
        revertToOriginalButton->setTitle(localizedString(key));
}

void EditController::setExportButtonName(const QString& key)
{
    if (exportButton)
        exportButton->setTitle(localizedString(key));
}

// The first rendered image --------------------------------------------------------------------

void EditController::newViewerImageNotification(const NSNotification&)
{
    // Every render posts this, but the work below belongs to the first one of an edit;
    // startContentEditingWithInput clears the flag for the next.
    if (m_alreadyReceivedRenderNotification)
        return;
    if (gRunningInExtension) {
        if (loadingViewSpinner)
            loadingViewSpinner->stopAnimation(nullptr);
        if (loadingView)
            loadingView->setHidden(true);
        if (startupImage)
            startupImage->setHidden(true);
    }
    // The adjustment panel is revealed in both the app and the extension, the main view in the
    // extension alone, where it starts out transparent.
    setLayerOpacity(adjustmentView, 1.0f);
    if (gRunningInExtension) {
        setLayerOpacity(mainView, 1.0f);
        if (imageView) {
            imageView->setHidden(false);
            // The extension's export filter is decoded on its own: do it now, while the user
            // looks, rather than when Done is pressed.
            if (const auto renderer = imageView->renderer())
                renderer->prepareExportSourceAhead();
        }
        if (photoEditingViewController && !photoEditingViewController->suppressGuidedTourLogic())
            photoEditingViewController->doGuidedTour(nullptr);
    }
    m_alreadyReceivedRenderNotification = true;
}

// Thumbnails ----------------------------------------------------------------------------------

CGSize EditController::outputSizeForMaxSize(qint64 maxSize, CGSize size)
{
    // A limit of 0 means full size. Otherwise the longer side becomes the limit and the other
    // follows, rounded: with 1000, 6000 by 4000 gives 1000 by 667 and 4000 by 6000 gives 667 by
    // 1000. Smaller images are enlarged: 500 by 250 gives 1000 by 500.
    if (maxSize == 0 || size.width <= 0 || size.height <= 0)
        return size;
    const double m = double(maxSize);
    if (size.width >= size.height)
        return CGSizeMake(m, std::round(m * size.height / size.width));
    return CGSizeMake(std::round(m * size.width / size.height), m);
}

// The size of the picture as edited, before any scaling. A 6000 by 4000 file turned by 90 degrees
// gives 4000 by 6000; with an applied crop of 3000 by 2000 and applyCrop set, it gives 3000 by
// 2000. The crop replaces the turned size and is not swapped itself. Without a model the file's
// own size is returned.
CGSize EditController::adjustedImageSizeWithCropApplied(bool applyCrop) const
{
    CGSize size = imageView ? imageView->imageFullSize() : CGSizeZero;
    const EditModelPtr model = editModel();
    if (!model)
        return size;
    if (orientationRotatedFromOrientation(model->tiffOrientation(), model->fileOrientation()))
        size = CGSizeMake(size.height, size.width);
    if (applyCrop) {
        const auto crop = std::dynamic_pointer_cast<CropAdjustment>(model->cropAdjustment());
        // A crop that is present but not applied leaves the whole picture.
        if (crop && crop->applied())
            size = crop->cropRect().size;
    }
    return size;
}

// Both outcomes reach the completion through the queue, so a caller must expect it on another
// thread. The blocks capture the queue and the completion but not this object, so the result is
// still delivered if the controller is deleted while the render runs.
void EditController::renderThumbnail(CGSize size, double renderScale, ThumbnailCompletion completion)
{
    const std::shared_ptr<Renderer> renderer = imageView ? imageView->renderer() : nullptr;
    const EditModelPtr model = editModel();
    const auto queue = m_thumbnailScalingQueue ? m_thumbnailScalingQueue : dispatch_get_global_queue();
    if (!renderer || !model) {
        // A missing renderer or model is reported as an error in the same way as a failed render,
        // so the caller has one path to handle.
        dispatch_async(queue, [completion] {
            if (completion)
                completion(nullptr, errorWithCode(kExportErrorNoRenderer), false);
        });
        return;
    }
    renderer->renderCGImageAtSize(size, model, P3ColorSpace(), renderScale, 8, nullptr,
                                  [queue, completion](const CGImageRef& image, const NSError* error, bool success) {
                                      // Copied, because the error is passed by pointer and the
                                      // block below runs after this callback may have returned.
                                      const NSError handed = error ? *error : NSError();
                                      // The image is held by the block until the receiver is done.
                                      dispatch_async(queue, [image, handed, success, completion] {
                                          if (completion)
                                              completion(image, handed, success);
                                      });
                                  });
}

void EditController::thumbnailForLongSideLength(double length, ThumbnailCompletion completion)
{
    // Works from the file's full size, without the edit's rotation or crop.
    const CGSize full = imageView ? imageView->imageFullSize() : CGSizeZero;
    if (full.width <= 0 || full.height <= 0)
        return renderThumbnail(CGSizeZero, 0, std::move(completion));
    // A full size of 6000 by 4000 has an aspect of 1.5, so a length of 300 gives 300 by 200 at a
    // scale of 300 / 6000 = 0.05. At 4000 by 6000 it gives 200 by 300. A square takes the second
    // branch, where both sides equal the length.
    const double aspect = full.width / full.height;
    const CGSize size = aspect > 1 ? CGSizeMake(length, length / aspect) : CGSizeMake(aspect * length, length);
    renderThumbnail(size, size.width / full.width, std::move(completion));
}

void EditController::newThumbnailImageWithMaxSize(qint64 maxSize, ThumbnailCompletion completion)
{
    const CGSize cropped = adjustedImageSizeWithCropApplied(true);
    CGSize size = outputSizeForMaxSize(maxSize, cropped);
    // With no limit, the size still goes through the preview preference, which is also given the
    // uncropped size.
    if (maxSize == 0)
        size = Thumbnailer::adjustFullSizeForPreviewPreference(adjustedImageSizeWithCropApplied(false), size);
    // The scale relates to the cropped width, because the crop is what fills the output: a crop of
    // 3000 by 2000 limited to 1500 becomes 1500 by 1000 at 0.5. A width of 0 gives scale 0 instead
    // of a division by zero.
    const double renderScale = cropped.width > 0 ? size.width / cropped.width : 0;
    renderThumbnail(size, renderScale, std::move(completion));
}

void EditController::updateThumbnailsWithMaxSize(qint64 maxSize,
                                                 std::function<void(bool, const ThumbnailSet&)> completion)
{
    newThumbnailImageWithMaxSize(maxSize, [maxSize, completion](const CGImageRef& image, const NSError&, bool success) {
        // A success without an image counts as a failure too, since there would be nothing to
        // scale down.
        if (!success || !image) {
            // The render reports on a background queue, so this failure and the scaled set below
            // are both moved to the main queue, where the completion may touch views.
            dispatch_async_main_queue([completion] {
                if (completion)
                    completion(false, ThumbnailSet());
            });
            return;
        }
        ThumbnailerCommon::scaleThumbnailsFromImage(
            image, maxSize == 0, [completion](bool ok, const ThumbnailSet& thumbnails, bool) {
                dispatch_async_main_queue([completion, ok, thumbnails] {
                    if (completion)
                        completion(ok, thumbnails);
                });
            });
    });
}

// Adjustment data -----------------------------------------------------------------------------

QByteArray EditController::currentAdjustmentData()
{
    const EditModelPtr model = editModel();
    QVariantMap userInfo;
    // Stored as a pointer to NSObject, and a QVariant is read back by its exact type, so receivers
    // must ask for that type and cast down themselves.
    if (const auto owner = asset())
        userInfo.insert(QStringLiteral("asset"), QVariant::fromValue(std::static_pointer_cast<NSObject>(owner)));
    // Posted before the archive is made and also when there is no model; the sender is then null.
    NSNotificationCenter::defaultCenter().postNotificationName(kEditModelChangedNotification, model.get(), userInfo);
    if (!model)
        return QByteArray();
    // An edit with nothing changed is answered here and is not archived.
    if (model->adjustmentsAtDefaults())
        return QByteArray("");
    NSError error;
    const QByteArray archive = Utilities::archivedDataWithRootObject(model, true, &error);
    // An empty archive is taken as a failure. It is logged and returned as a null array, the same
    // answer as for a missing model.
    if (archive.isEmpty()) {
        NSLogf("currentAdjustmentData: the edit could not be archived, error = %s",
               qPrintable(error.localizedDescription()));
        return QByteArray();
    }
    return archive;
}
