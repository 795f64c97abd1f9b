/*
 * Shows the chosen asset in the viewer and replaces its picture as better ones arrive.
 * loadImageIntoViewer stores the choice, and _loadCurrentAsset sends files and library assets down
 * separate paths; for stills, both aim to show a quick preview first and the full picture after
 * it. Slow work runs on two background queues and hands its results to the main queue, which
 * updates the views. Starting a load raises a shared generation number, and the stages of an older
 * load compare their own number with it and stop. Notifications about finished edits and updated
 * thumbnails lead back into the same load path.
 */
#include "app/workspace/ViewerEditViewController.h"

#include "LumoraExtension/foundation/DisplayImages.h"
#include "LumoraExtension/foundation/Geometry.h"
#include "LumoraExtension/foundation/ImageFunctions.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/AssetInfo.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/PhotoLibraryCache.h"
#include "LumoraExtension/library/ThumbnailCache.h"
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/EditDocumentManager.h"
#include "LumoraExtension/render/RendererDefaults.h"
#include "LumoraExtension/workspace/ImageView2.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "LumoraExtension/workspace/PromptToSaveViewController.h"
#include "app/shell/document/BatchProcessingServices.h"
#include "app/shell/document/GridServices.h"
#include "app/shell/document/ShellServices.h"
#include "app/shell/document/WindowControllerServices.h"
#include "app/workspace/AssetScrollContainerView.h"
#include "LumoraExtension/render/PrefetchController.h"
#include "app/workspace/AssetScrollViewController.h"
#include "app/workspace/ViewerFullSizePrefetcher.h"
#include "app/workspace/ViewerEditView.h"
#include "platform/appkit/NSWindow.h"
#include "platform/avfoundation/AVAsset.h"
#include "platform/foundation/FileSystemRepresentation.h"
#include "platform/foundation/NSLog.h"
#include "platform/graphics/NSColor.h"
#include "platform/coreimage/CIContext.h"
#include "platform/coreimage/CIImage.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHImageManager.h"
#include "platform/photos/PhotosTypes.h"

#include <QFileInfo>

// Held through a shared_ptr that each queued block copies, so a block still waiting when the
// controller is destroyed can read the number without touching the controller. It is atomic
// because the main queue raises it while background queues read it.
struct ViewerEditViewController::LoadState {
    /// Bumped by every load; a stage whose number is no longer this one is stale.
    std::atomic<std::uint64_t> generation{0};
};

namespace {

// These three numbers are used here only to build thumbnail cache keys; nothing in this code
// scales a picture to them. The 1024 by 1024 library request and the 1024 passed to the file
// decoder are separate literals, so changing a slot does not change what is requested. The 480
// slot is only read here, while the 1024 and full-size slots are also written.
constexpr long long kPreviewSlot = 480;
constexpr long long kViewerPreviewSlot = 1024;
constexpr long long kFullSizeSlot = 10000;

// Converts the clock's nanoseconds to seconds, so 1,500,000,000 becomes 1.5. Callers only subtract
// two readings, so the clock's starting point does not matter.
double nowSeconds()
{
    return static_cast<double>(DispatchVirtualClock::now()) / NSEC_PER_SEC;
}

} // namespace

// Ties each selector string to the method that handles it. The string must match, colon included,
// what a menu or toolbar item sends, because nothing at compile time checks the two against each
// other.
void ViewerEditViewController::registerActions(NSActionTable& table)
{
    table.action(SEL("zoomIn:"), &ViewerEditViewController::zoomIn);
    table.action(SEL("zoomOut:"), &ViewerEditViewController::zoomOut);
    table.action(SEL("zoomToFit:"), &ViewerEditViewController::zoomToFit);
    table.action(SEL("zoomToActualSize:"), &ViewerEditViewController::zoomToActualSize);
    table.action(SEL("revertToOriginal:"), &ViewerEditViewController::revertToOriginal);
    table.action(SEL("showOriginal:"), &ViewerEditViewController::showOriginal);
    table.action(SEL("editToolbarItemPressed:"), &ViewerEditViewController::editToolbarItemPressed);
    // The cast picks the overload that takes an NSObject*. Without it the name is ambiguous and
    // the address cannot be taken.
    table.action(SEL("switchRAWPlusJPEGSourceImage:"),
                 static_cast<void (ViewerEditViewController::*)(NSObject*)>(&ViewerEditViewController::switchRAWPlusJPEGSourceImage));
    table.action(SEL("exportClicked:"), &ViewerEditViewController::exportClicked);
    table.action(SEL("exportOriginalClicked:"), &ViewerEditViewController::exportOriginalClicked);
    table.action(SEL("editInNewWindow:"), &ViewerEditViewController::editInNewWindow);
    table.action(SEL("pasteAdjustmentsWithAdd:"), &ViewerEditViewController::pasteAdjustmentsWithAdd);
    table.action(SEL("pasteAdjustmentsWithReplace:"), &ViewerEditViewController::pasteAdjustmentsWithReplace);
    table.action(SEL("rebuildThumbnails:"), &ViewerEditViewController::rebuildThumbnails);
    table.action(SEL("changeRating:"), &ViewerEditViewController::changeRating);
    table.action(SEL("changeFlag:"), &ViewerEditViewController::changeFlag);
    table.action(SEL("changeTags:"), &ViewerEditViewController::changeTags);
    table.action(SEL("reorderAdjustments:"), &ViewerEditViewController::reorderAdjustments);
    table.action(SEL("collapseAllAdjustments:"), &ViewerEditViewController::collapseAllAdjustments);
    table.action(SEL("expandAllAdjustments:"), &ViewerEditViewController::expandAllAdjustments);
    table.action(SEL("applyAutoEnhance:"), &ViewerEditViewController::applyAutoEnhance);
    table.action(SEL("applyPreset_add:"), &ViewerEditViewController::applyPreset_add);
    table.action(SEL("applyPreset_replace:"), &ViewerEditViewController::applyPreset_replace);
    table.action(SEL("applyPreset_add_item:"), &ViewerEditViewController::applyPreset_add_item);
    table.action(SEL("applyPreset_replace_item:"), &ViewerEditViewController::applyPreset_replace_item);
    table.action(SEL("openUnsupportedMoreInfoWebPage:"), &ViewerEditViewController::openUnsupportedMoreInfoWebPage);
    // These two are asked whether an item should be enabled rather than sent as commands, so they
    // are declared as answered without being bound to an action.
    table.answers(SEL("validateMenuItem:"));
    table.answers(SEL("validateToolbarItem:"));
}

ViewerEditViewController::ViewerEditViewController()
    : NSViewController(QStringLiteral("ViewerEditViewController"))
    , m_load(std::make_shared<LoadState>())
    , m_prefetchController(std::make_unique<PrefetchController>(PrefetchController::prefetcherClassOf<ViewerFullSizePrefetcher>()))
{
}

// The watch timer ends first, so an asset that has been on screen for more than five seconds is
// still reported. Raising the generation makes background stages that are still queued return at
// their next check, since they hold the load state themselves.
ViewerEditViewController::~ViewerEditViewController()
{
    endWatchTimer();
    m_observers.clear();
    m_editObservers.clear();
    m_initialImageDrawnObserver.reset();
    m_load->generation++;
    m_prefetchController->cancel();
}

// Set this before the view loads: observeNotifications reads windowObject() once, from
// viewDidLoad, to limit the toolbar notifications to this window. A controller set later does not
// change observers that are already registered.
void ViewerEditViewController::setDocumentController(WindowControllerServices* controller)
{
    m_documentController = controller;
}

// Null until loadView has created the scroll view controller, so callers either load the view
// first or test the result.
AssetScrollContainerView* ViewerEditViewController::mainImageView() const
{
    return m_mainImageScrollViewController ? m_mainImageScrollViewController->imageScrollContainerView() : nullptr;
}

// Builds the view tree in code. The 800 by 600 frame is only a starting size; the container's
// autoresizing mask makes it follow the root afterwards. wireViewMenu has to come after setView,
// because it does nothing while the controller reports no loaded view.
void ViewerEditViewController::loadView()
{
    auto* root = new ViewerEditView(NSMakeRect(0, 0, 800, 600));
    root->setAutoresizesSubviews(true);
    m_mainImageScrollViewController = std::make_unique<AssetScrollViewController>();
    NSView* container = m_mainImageScrollViewController->view();
    container->setFrame(root->bounds());
    container->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    root->addSubview(container);
    setUpIndicators(root);
    root->setMenu(ViewerEditView::makeContextualMenu(this));
    setView(root);
    wireViewMenu();
}

// Hands the current grid to the root view, both as the menu's delegate and as the responder that
// receives tag entries. Before the view exists the call has no effect, which is why loadView
// repeats it at its end.
void ViewerEditViewController::wireViewMenu()
{
    if (auto* root = isViewLoaded() ? dynamic_cast<ViewerEditView*>(view()) : nullptr)
        root->setMenuDelegate(m_grid, m_gridResponder);
}

void ViewerEditViewController::viewDidLoad()
{
    // Loading is concurrent, so a new asset's preview need not wait for an older one that is still
    // decoding. Full-size rendering is serial, so those large decodes run one at a time, and one
    // that went stale while waiting is dropped when its turn comes.
    m_fullSizeLoadingQueue = dispatch_queue_create(QStringLiteral("Full Size Image Queue"), DISPATCH_QUEUE_CONCURRENT);
    m_fullSizeRenderQueue = dispatch_queue_create(QStringLiteral("Full Size Render Queue"), DISPATCH_QUEUE_SERIAL);
    m_promptToSaveViewController = std::make_unique<PromptToSaveViewController>();
    hideSpecialMessages();
    observeNotifications();

    // Registered defaults rank below saved values, so 0.0 applies only while the user has stored
    // no brightness. It has to be registered before the read at the end of this method, which
    // would otherwise find no valid value on a first run and leave the background unset.
    NSUserDefaults& shared = NSUserDefaults::sharedSuite(kLumoraSharedDefaultsSuite);
    // Dark until the user picks otherwise, as the adjustment column registers it too.
    shared.registerDefaults({{QStringLiteral("viewerBrightness"), 0.0}});
    const std::weak_ptr<bool> alive = m_alive;
    // Brightness is the white level of an opaque grey: 0 gives black, 0.5 mid grey and 1 white.
    // The layer is requested before it is used, as a view may have none until then. The same
    // colour goes to the scroll view so that it matches the view around it.
    const auto applyBrightness = [this, alive](const QVariant& value) {
        if (alive.expired() || !value.isValid())
            return;
        const auto grey = NSColor::colorWithWhite(value.toDouble(), 1);
        view()->setWantsLayer(true);
        if (view()->layer())
            view()->layer()->setBackgroundColor(grey->qtColor());
        if (m_mainImageScrollViewController)
            m_mainImageScrollViewController->setBackgroundColor(grey);
    };
    m_brightnessObservation = shared.addObserverForKey(
        QStringLiteral("viewerBrightness"), [applyBrightness](const QString&, const QVariant& value) { applyBrightness(value); });
    // The observer covers later changes, so the present value is applied once by hand.
    applyBrightness(shared.objectForKey(QStringLiteral("viewerBrightness")));
}

// Choosing and loading -----------------------------------------------------------------------

void ViewerEditViewController::loadImageIntoViewer(const std::shared_ptr<PHAsset>& asset, bool force)
{
    // Called for its side effect: it loads the view, and with it the scroll view controller that
    // is used below without a null check.
    view();
    // Choosing the same asset again does not reload it unless force is set. A null asset counts as
    // a change, so clearing the selection goes through the load path and empties the view.
    const bool changed = force || !m_currentViewerAsset || !asset || !m_currentViewerAsset->isEqual(asset.get());
    m_currentViewerAsset = asset;
    if (changed && asset) {
        // Decodes ahead for other assets are no use now; one for this asset may finish.
        for (const auto& entry : m_prefetchController->prefetchers())
            if (!entry.first->isEqual(asset.get()))
                m_prefetchController->cancelAsset(entry.first);
    }
    if (changed) {
        if (imageViewVisible()) {
            _loadCurrentAsset();
        } else {
            // With the image view hidden nothing is loaded, but the generation still has to rise.
            // Otherwise a stage of the previous load could put its picture back after the view was
            // cleared.
            m_load->generation++;
            m_mainImageScrollViewController->clearImage();
        }
    }
    m_canEditSelectedAsset = canEditAsset(asset);
}

// A file can be edited if it is an image with a valid URL and not a folder. A library asset must
// be an image, and the photo library must also allow its content to be changed. A null asset
// cannot be edited.
bool ViewerEditViewController::canEditAsset(const std::shared_ptr<PHAsset>& asset)
{
    if (!asset)
        return false;
    if (const auto* file = dynamic_cast<const PHURLAsset*>(asset.get()))
        return !file->isDirectory() && file->url().isValid() && file->isImage();
    return asset->mediaType() == PHAssetMediaTypeImage && asset->canPerformEditOperation(PHAssetEditOperationContent);
}

// The single entry for starting a load. It raises the generation before it looks at the asset, so
// even a null asset or a folder, which start no background work, put an end to the stages of the
// load before. Messages left by that load are hidden first.
void ViewerEditViewController::_loadCurrentAsset()
{
    view();
    hideSpecialMessages();
    m_load->generation++;
    const auto asset = m_currentViewerAsset;
    if (!asset) {
        m_mainImageScrollViewController->clearImage();
        return;
    }
    if (const auto* file = dynamic_cast<const PHURLAsset*>(asset.get())) {
        if (file->isDirectory()) {
            m_mainImageScrollViewController->clearImage();
            showFolderIcon(file->url());
            return;
        }
        _loadURLAsset(asset);
        return;
    }
    _loadPHAsset(asset);
}

// Loads a file in up to two stages: a preview made on the loading queue, then for images a
// full-size picture made on the render queue. Everything that depends on views, such as the pixel
// size to decode for, is read here on the main queue and copied into the blocks, because those run
// elsewhere.
void ViewerEditViewController::_loadURLAsset(const std::shared_ptr<PHAsset>& asset)
{
    const auto file = std::dynamic_pointer_cast<PHURLAsset>(asset);
    if (!file)
        return;
    const QUrl url = file->url();
    const double scale = view()->window() ? view()->window()->backingScaleFactor() : 1.0;
    const CGSize bounds = CGSizeMake(mainImageView()->bounds().size.width, mainImageView()->bounds().size.height);
    const CGSize target = scaleSize(bounds, scale);
    const bool isImage = file->isImage();
    const bool isMovie = file->isMovie();
    const bool raw = isRAW(url);
    const bool exists = fileExistsAtPath(url.toLocalFile());
    // Decoded ahead: shown at once, nothing to load.
    if (isImage && exists)
        if (const auto ahead = ThumbnailCache::sharedThumbnailCache().objectForKey(
                ThumbnailCache::thumbnailCacheKeyForAsset(asset, kFullSizeSlot))) {
            m_mainImageScrollViewController->setImage(ahead, asset);
            return;
        }
    // The number is copied when the load starts and compared later. If this load is 7 and the user
    // moves on, the shared value becomes 8, and each stage of load 7 finds 8 != 7 and returns.
    const auto state = m_load;
    const std::uint64_t generation = state->generation;
    const std::weak_ptr<bool> alive = m_alive;
    const dispatch_queue_t renderQueue = m_fullSizeRenderQueue;
    const auto current = [state, generation] { return state->generation == generation; };
    // Main-queue stages also need the controller to be alive.
    const auto stillShown = [alive, current] { return !alive.expired() && current(); };

    dispatch_async(m_fullSizeLoadingQueue, [=, this] {
        if (!current())
            return;
        // An edited file may already have rendered pictures in its edit document: "0" is used as
        // the full-size picture and "1024" as the preview. Without a document both stay null,
        // upToDate stays true, and the file itself is decoded.
        NSCGImagePtr documentFullSize;
        NSCGImagePtr documentPreview;
        bool upToDate = true;
        if (exists) {
            if (const auto document = EditDocumentManager::sharedManager().editDocumentForAsset(asset)) {
                documentFullSize = document->thumbnailForSize(QStringLiteral("0"));
                upToDate = document->thumbnailsAreUpToDate();
                documentPreview = document->thumbnailForSize(QStringLiteral("1024"));
            }
        }
        // Outdated thumbnails only cause a rebuild to be requested; this load goes on with the
        // pictures it has. The request moves to the main queue, where the batch service is looked
        // up and may be absent.
        if (!upToDate && isImage)
            dispatch_async_main_queue([asset] {
                if (BatchProcessingServices* batch = BatchProcessingServices::installed())
                    batch->rebuildThumbnailsForAssets({asset}, 2, false);
            });

        // The document's preview comes first because it needs no decoding. Its own size is then
        // taken as the reported size, so the crop for raw files further down leaves it alone. If
        // the file is missing and is not a movie, the preview stays null and the view gets
        // cleared.
        CGSize reported = CGSizeZero;
        NSCGImagePtr preview;
        if (documentPreview && documentPreview->cgImage()) {
            preview = documentPreview;
            reported = preview->size();
        } else if (isMovie) {
            preview = imageForVideoURLForDisplay(url, &reported);
        } else if (exists) {
            preview = imageForURLForDisplay(url, false, &reported, raw ? 0 : 1024, target.width, target.height);
        }
        if (!current())
            return;
        // This block is queued before the full-size stage is even started. The main queue runs
        // blocks in order, so the preview cannot land on top of the full picture.
        dispatch_async_main_queue([=, this] {
            if (!stillShown())
                return;
            NSCGImagePtr shown = preview;
            // A raw preview can differ in size from what the decoder reports for the file. It is
            // then cut to the reported size around its centre: a preview of 6048 by 4024 with 6000
            // by 4000 reported loses 24 columns on each side and 12 rows at top and bottom. With
            // no reported width there is nothing to cut to, so it stays whole.
            if (raw && shown && shown->cgImage() && !CGSizeEqualToSize(shown->size(), reported) && reported.width > 0) {
                const CGRect crop = centerRect1OnTopOfRect2WithoutChangingSize(CGRectMakeWithSize(reported), shown->bounds());
                shown = NSCGImage::imageWithCGImage(CGImageCreateWithImageInRect(shown->cgImage(), crop));
            }
            // A still that cannot be made clears the view, so the last asset never lingers; a
            // movie still gets its player view, which may yet play it.
            if (isMovie || (shown && shown->cgImage()))
                m_mainImageScrollViewController->setImage(shown, asset);
            else
                m_mainImageScrollViewController->clearImage();
            if (isMovie)
                loadAudioVideoURLAsset(asset);
        });

        // Movies and other files that are not images end here; only images have a full-size stage.
        if (!isImage)
            return;
        dispatch_async(renderQueue, [=, this] {
            if (!current())
                return;
            // The calls tell two failures apart: true is passed when the file does not exist,
            // false when it exists but gives no picture. Both clear the view and register the
            // asset with the grid as unsupported.
            if (!exists) {
                dispatch_async_main_queue([=, this] {
                    if (!stillShown())
                        return;
                    m_mainImageScrollViewController->clearImage();
                    showUnsupportedImage(true);
                    if (m_grid)
                        m_grid->registerAssetAsUnsupported(asset);
                });
                return;
            }
            // The document's full-size picture wins over decoding the file, since it holds the
            // saved edits. The generation is tested again afterwards because the decode can take
            // long enough for the user to move on, and rendering would then be wasted.
            NSCGImagePtr full = documentFullSize;
            if (!full || !full->cgImage())
                full = imageForURLForDisplay(url, true, nullptr, 0, target.width, target.height);
            if (!current())
                return;
            NSCGImagePtr rendered = full && full->cgImage() ? renderImage(full) : full;
            dispatch_async_main_queue([=, this] {
                // Visibility is checked as well as the generation, because the image view may have
                // been hidden during the decode without a new load starting. In that case neither
                // the picture nor the unsupported message appears.
                if (!stillShown() || !imageViewVisible())
                    return;
                if (rendered && rendered->cgImage()) {
                    m_mainImageScrollViewController->setImage(rendered, asset);
                    return;
                }
                m_mainImageScrollViewController->clearImage();
                showUnsupportedImage(false);
                if (m_grid)
                    m_grid->registerAssetAsUnsupported(asset);
            });
        });
    });
}

// Loads a library asset from whatever the cache holds, then from the library. A cached full-size
// still finishes the load at once. Videos and audio go on even then, because the cached picture is
// only a still and their media has to be loaded separately.
void ViewerEditViewController::_loadPHAsset(const std::shared_ptr<PHAsset>& asset)
{
    hideDownloadingIndicator();
    ThumbnailCache& cache = ThumbnailCache::sharedThumbnailCache();
    const bool audioVideo = asset->mediaType() == PHAssetMediaTypeVideo || asset->mediaType() == PHAssetMediaTypeAudio;
    const NSCGImagePtr preview480 = cache.objectForKey(ThumbnailCache::thumbnailCacheKeyForAsset(asset, kPreviewSlot));
    if (const auto full = cache.objectForKey(ThumbnailCache::thumbnailCacheKeyForAsset(asset, kFullSizeSlot))) {
        loadImage(full, asset, true);
        if (!audioVideo) {
            NSNotificationCenter::defaultCenter().postNotificationName(
                QStringLiteral("Full Size Preview Loaded Notification"), asset.get(),
                {{QStringLiteral("Asset"), asset->localIdentifier()}});
            return;
        }
    } else if (preview480) {
        m_mainImageScrollViewController->setImage(preview480, asset);
    }

    const auto state = m_load;
    const std::uint64_t generation = state->generation;
    const std::weak_ptr<bool> alive = m_alive;
    const auto current = [state, generation] { return state->generation == generation; };
    const auto stillShown = [alive, current] { return !alive.expired() && current(); };
    const dispatch_queue_t renderQueue = m_fullSizeRenderQueue;
    const QString identifier = asset->localIdentifier();

    dispatch_async(m_fullSizeLoadingQueue, [=, this] {
        if (!current())
            return;
        // A photo library asset is a snapshot, so it is fetched again by identifier to pick up
        // changes made since it was selected. If the fetch finds nothing, the asset passed in is
        // used. The current asset is replaced on the main queue, and only while this load is still
        // the shown one.
        std::shared_ptr<PHAsset> fresh = asset;
        if (const auto fetched = PHAsset::fetchAssetsWithLocalIdentifiers({identifier}, nullptr); fetched && fetched->count() > 0)
            fresh = fetched->firstObject();
        dispatch_async_main_queue([=, this] {
            if (stillShown())
                m_currentViewerAsset = fresh;
        });
        NSCGImagePtr preview = preview480;
        if (preview) {
            if (audioVideo)
                dispatch_async_main_queue([=, this] {
                    if (stillShown())
                        loadAudioVideoAsset(fresh);
                });
        } else {
            PHImageRequestOptions options;
            options.setDeliveryMode(PHImageRequestOptionsDeliveryModeOpportunistic);
            // A synchronous request calls its handler before it returns, which is what lets the
            // handler write to a local variable by reference and lets the next lines read it. It
            // also blocks the calling thread, so it belongs on this background queue.
            options.setSynchronous(true);
            CGImageRef fetchedImage;
            PHImageManager::defaultManager()->requestImageForAsset(
                fresh, CGSizeMake(1024, 1024), PHImageContentModeAspectFit, &options,
                [&fetchedImage](const CGImageRef& result, const QVariantMap&) {
                    if (result)
                        fetchedImage = result;
                });
            if (fetchedImage) {
                preview = NSCGImage::imageWithCGImage(fetchedImage);
                ThumbnailCache::sharedThumbnailCache().setObject(
                    preview, ThumbnailCache::thumbnailCacheKeyForAsset(fresh, kViewerPreviewSlot));
            }
            dispatch_async_main_queue([=, this] {
                if (!stillShown())
                    return;
                if (preview)
                    m_mainImageScrollViewController->setImage(preview, fresh);
                if (audioVideo)
                    loadAudioVideoAsset(fresh);
            });
        }
        if (audioVideo)
            return;
        // The full-size image waits half a second, so quick browsing starts no full decodes.
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, NSEC_PER_SEC / 2), renderQueue, [=, this] {
            // The half second starts once the preview step above has finished. If the user leaves
            // 0.2 seconds into it, the generation has already changed when the block runs, and it
            // returns before asking for the asset's details.
            if (!current())
                return;
            const auto info = PhotoLibraryCache::sharedLibraryCache().assetInfoForAsset(fresh, true);
            if (!info)
                return;
            dispatch_async_main_queue([=, this] {
                if (stillShown())
                    m_currentViewerAssetInfo = info;
            });
            info->placeholderImageWithHighestQuality(
                true, false, true, [=, this](bool success, const NSError& error, const std::shared_ptr<CIImage>& image) {
                    if (!current())
                        return;
                    if (success && image) {
                        ThumbnailCache& shared = ThumbnailCache::sharedThumbnailCache();
                        // The 1024 preview is tried first and the 480 one is the fallback. The
                        // preview wins only if it is larger in both directions: 1024 by 683 beats
                        // a delivered image of 640 by 427, but against one of equal size the
                        // delivered image is rendered instead.
                        NSCGImagePtr larger
                            = shared.objectForKey(ThumbnailCache::thumbnailCacheKeyForAsset(fresh, kViewerPreviewSlot));
                        if (!larger)
                            larger = shared.objectForKey(ThumbnailCache::thumbnailCacheKeyForAsset(fresh, kPreviewSlot));
                        const CGRect extent = image->extent();
                        if (larger && larger->size().width > extent.size.width && larger->size().height > extent.size.height) {
                            // The preview is the sharper picture: keep showing it.
                            shared.setObject(larger, ThumbnailCache::thumbnailCacheKeyForAsset(fresh, kViewerPreviewSlot));
                            dispatch_async_main_queue([=, this] {
                                if (stillShown())
                                    m_mainImageScrollViewController->setImage(larger, fresh);
                            });
                        } else {
                            // A CIImage is only a recipe until a context renders it, so the costly
                            // step happens here and not on the main queue. The result goes into
                            // the full-size slot, which _loadPHAsset checks first, so a later
                            // visit can show it without this stage for as long as the cache keeps
                            // it.
                            const CIContextPtr context = CIContext::contextWithOptions();
                            const NSCGImagePtr full = NSCGImage::imageWithCGImage(context->createCGImage(image, extent));
                            shared.setObject(full, ThumbnailCache::thumbnailCacheKeyForAsset(fresh, kFullSizeSlot));
                            dispatch_async_main_queue([=, this] {
                                if (stillShown())
                                    loadImage(full, fresh, true);
                            });
                        }
                    } else {
                        dispatch_async_main_queue([=, this] {
                            if (!stillShown())
                                return;
                            // A cancelled fetch (3072) is the user's doing: no alert.
                            if (!error.isNull() && error.code() != 3072) {
                                alert(QStringLiteral("Image Loading Error Message"), error.localizedDescription());
                            } else {
                                showUnsupportedImage(false);
                                if (m_grid)
                                    m_grid->registerAssetAsUnsupported(fresh);
                            }
                        });
                    }
                    dispatch_async_main_queue([=, this] {
                        if (!alive.expired())
                            m_currentViewerAssetInfo.reset();
                    });
                });
        });
    });
}

// Gets the playable media for a library video or audio asset and announces the outcome by
// notification. Media that is already attached to the asset info is announced at once; otherwise
// it is requested, with progress reports on the way.
void ViewerEditViewController::loadAudioVideoAsset(const std::shared_ptr<PHAsset>& asset)
{
    const auto info = PhotoLibraryCache::sharedLibraryCache().assetInfoForAsset(asset, true);
    const QVariantMap object{{QStringLiteral("Asset"), asset->localIdentifier()}};
    if (info && info->avAsset()) {
        NSNotificationCenter::defaultCenter().postNotificationName(QStringLiteral("Full Size Video Loaded Notification"),
                                                                   asset.get(), object);
        return;
    }
    const double started = nowSeconds();
    const auto state = m_load;
    const std::uint64_t generation = state->generation;
    const std::weak_ptr<bool> alive = m_alive;
    // Shared because the progress block runs many times and must remember that its first call is
    // over.
    auto first = std::make_shared<bool>(true);
    PhotoLibraryCache::sharedLibraryCache().updateAssetInfoForVideoAsset(
        asset, true,
        [=, this](double progress, const NSError&, bool*, const QVariantMap& requestInfo) {
            // A progress of exactly 1.0 is tested before the first-call flag, so media that is
            // complete in its first report reads "Finished" and not "Starting". Reports of 0.0,
            // 0.4 and 1.0 give "Starting", "Downloading" and "Finished".
            const QString status = progress == 1.0 ? QStringLiteral("Finished")
                                   : *first       ? QStringLiteral("Starting")
                                                  : QStringLiteral("Downloading");
            *first = false;
            // The indicator is asked for only after more than a second, so short downloads do not
            // make it flash: a report at 0.3 seconds carries false, one at 1.4 seconds carries
            // true.
            const bool show = nowSeconds() - started > 1.0;
            dispatch_async_main_queue([=, this] {
                if (alive.expired())
                    return;
                if (state->generation != generation) {
                    PHImageManager::defaultManager()->cancelImageRequest(
                        requestInfo.value(PHImageResultRequestIDKey).toInt());
                    hideDownloadingIndicator();
                }
                const QVariantMap report{{QStringLiteral("Asset"), asset->localIdentifier()},
                                         {QStringLiteral("Progress"), progress},
                                         {QStringLiteral("Status"), status},
                                         {QStringLiteral("ShowIndicator"), show}};
                NSNotificationCenter::defaultCenter().postNotificationName(
                    QStringLiteral("Downloading Full Size Video Notification"), nullptr, report);
                showHideDownloadingIndicatorForAssetIdentifier(asset->localIdentifier(), status, progress, show);
            });
        },
        [=, this](const std::shared_ptr<AssetInfo>&, const NSError& error, bool, bool) {
            if (alive.expired())
                return;
            hideDownloadingIndicator();
            // A cancelled fetch raises no alert, yet it still posts the failure notification
            // below, so listeners learn that the load has ended.
            if (!error.isNull() && error.code() != 3072)
                alert(QStringLiteral("Video Loading ErrorMessage"), error.localizedDescription());
            NSNotificationCenter::defaultCenter().postNotificationName(
                error.isNull() ? QStringLiteral("Full Size Video Loaded Notification")
                               : QStringLiteral("Full Size Video Load Failure Notification"),
                asset.get(), object);
        });
}

// The file counterpart of loadAudioVideoAsset. The media object is made directly from the URL and
// kept in the asset info, so a second call reuses it. _loadURLAsset calls this after setImage, so
// the view already has the asset when the notification goes out.
void ViewerEditViewController::loadAudioVideoURLAsset(const std::shared_ptr<PHAsset>& asset)
{
    const auto file = std::dynamic_pointer_cast<PHURLAsset>(asset);
    const auto info = PhotoLibraryCache::sharedLibraryCache().assetInfoForAsset(asset, true);
    if (!file || !info)
        return;
    bool loaded = true;
    if (!info->avAsset()) {
        const auto media = AVAsset::assetWithURL(file->url());
        info->setAvAsset(media);
        info->setLoadingFullSize(false);
        loaded = media != nullptr;
    }
    NSNotificationCenter::defaultCenter().postNotificationName(
        loaded ? QStringLiteral("Full Size Video Loaded Notification") : QStringLiteral("Full Size Video Load Failure Notification"),
        asset.get(), {{QStringLiteral("Asset"), asset->localIdentifier()}});
}

// The target size belongs to the prefetcher class and not to one request, so it is set before each
// prefetch to match the present view size and screen scale. A view without a window counts as
// scale 1.
void ViewerEditViewController::prefetchAsset(const std::shared_ptr<PHAsset>& asset)
{
    if (!asset)
        return;
    const double scale = view()->window() ? view()->window()->backingScaleFactor() : 1.0;
    const NSSize size = mainImageView() ? mainImageView()->bounds().size : NSSize{};
    ViewerFullSizePrefetcher::setTargetPixelSize(scaleSize(CGSizeMake(size.width, size.height), scale));
    m_prefetchController->prefetchAsset(asset);
}

// Shows a picture and restarts the viewing time. The old timer must end before the new one starts,
// because starting overwrites the asset and start time that the report needs.
void ViewerEditViewController::loadImage(const NSCGImagePtr& image, const std::shared_ptr<PHAsset>& asset, bool startTimer)
{
    m_mainImageScrollViewController->setImage(image, asset);
    endWatchTimer();
    if (startTimer)
        startWatchTimer(asset);
}

void ViewerEditViewController::startWatchTimer(const std::shared_ptr<PHAsset>& asset)
{
    m_startWatchTime = nowSeconds();
    m_startWatchAsset = asset;
}

// Reports an asset that was watched for more than five seconds: a start at 100 and an end at 106
// posts, an end at exactly 105 does not. The asset is held weakly, so nothing is posted if it is
// already gone. Clearing the start time makes a second call in a row harmless.
void ViewerEditViewController::endWatchTimer()
{
    m_endWatchTime = nowSeconds();
    if (const auto asset = m_startWatchAsset.lock(); asset && m_startWatchTime > 0 && m_endWatchTime - m_startWatchTime > 5)
        NSNotificationCenter::defaultCenter().postNotificationName(
            QStringLiteral("Asset Was Viewed"), asset.get(),
            {{QStringLiteral("Asset"), asset->localIdentifier()}, {QStringLiteral("object"), QVariant::fromValue<NSObjectPtr>(asset)}});
    m_startWatchTime = 0;
    m_startWatchAsset.reset();
}

// Reloads the shown asset if it is among the updated ones, except during editing or in single-file
// mode. For a file, the cached full-size picture has to be removed first, or _loadURLAsset would
// find it and show the old picture again.
void ViewerEditViewController::thumbnailsUpdated(const QList<QString>& identifiers)
{
    if (singleFileEditMode() || m_editing || !m_currentViewerAsset)
        return;
    if (identifiers.contains(m_currentViewerAsset->localIdentifier())) {
        // A file's image decoded ahead is of the file as it was.
        if (dynamic_cast<const PHURLAsset*>(m_currentViewerAsset.get()))
            ThumbnailCache::sharedThumbnailCache().removeObjectForKey(
                ThumbnailCache::thumbnailCacheKeyForAsset(m_currentViewerAsset, kFullSizeSlot));
        _loadCurrentAsset();
    }
}

// Puts the argument where the localized text has "%@", or appends it after a space if there is no
// such mark. "Failed: %@" with "disk full" gives "Failed: disk full". A null argument leaves the
// text as it is.
void ViewerEditViewController::alert(const QString& key, const QString& argument)
{
    QString message = localizedString(key);
    if (!argument.isNull())
        message = message.contains(QLatin1String("%@")) ? message.replace(QLatin1String("%@"), argument)
                                                        : message + QLatin1Char(' ') + argument;
    if (ShellServices* shell = ShellServices::installed())
        shell->simpleAlertWithMessageText(message);
    else
        NSLog(QStringLiteral("%1").arg(message));
}

bool ViewerEditViewController::singleFileEditMode() const
{
    return m_documentController && m_documentController->singleFileEditMode();
}

const void* ViewerEditViewController::windowObject() const
{
    return m_documentController ? m_documentController->notificationObject() : nullptr;
}

void ViewerEditViewController::observeNotifications()
{
    auto& center = NSNotificationCenter::defaultCenter();
    const std::weak_ptr<bool> alive = m_alive;
    // Registers one observer and keeps its token in m_observers, which the destructor clears. A
    // null object accepts notifications from any sender. The alive check runs before the block,
    // which uses the controller through a plain pointer.
    const auto on = [this, alive, &center](const QString& name, const void* object, std::function<void(const NSNotification&)> block) {
        m_observers << center.addObserverForName(name, object, nullptr, [alive, block](const NSNotification& n) {
            if (!alive.expired())
                block(n);
        });
    };
    // Assets travel as the object (identity) or as their identifier under "Asset".
    const auto isCurrent = [this](const NSNotification& n) {
        if (!m_currentViewerAsset)
            return false;
        return n.object == m_currentViewerAsset.get()
               || n.userInfo.value(QStringLiteral("Asset")).toString() == m_currentViewerAsset->localIdentifier();
    };
    on(QStringLiteral("Full Size Preview Loaded Notification"), nullptr, [this, isCurrent](const NSNotification& n) {
        if (m_editing || !isCurrent(n) || dynamic_cast<PHURLAsset*>(m_currentViewerAsset.get()))
            return;
        if (const auto full = ThumbnailCache::sharedThumbnailCache().objectForKey(
                ThumbnailCache::thumbnailCacheKeyForAsset(m_currentViewerAsset, kFullSizeSlot)))
            if (full != m_mainImageScrollViewController->image())
                loadImage(full, m_currentViewerAsset, true);
    });
    const auto oneAsset = [this, isCurrent](const NSNotification& n) {
        if (isCurrent(n))
            thumbnailsUpdated({m_currentViewerAsset->localIdentifier()});
    };
    on(QStringLiteral("Thumbnails Updated Notification"), nullptr, oneAsset);
    on(QStringLiteral("PhotoKit Asset Changed"), nullptr, oneAsset);
    on(QStringLiteral("Thumbnail Array Updated Notification"), nullptr, [this](const NSNotification& n) {
        QList<QString> identifiers;
        // Entries that do not hold a PHAsset are skipped. An empty list matches no current asset,
        // so nothing reloads.
        for (const QVariant& value : n.userInfo.value(QStringLiteral("assets")).toList())
            if (const auto asset = std::dynamic_pointer_cast<PHAsset>(qvariant_cast<NSObjectPtr>(value)))
                identifiers << asset->localIdentifier();
        thumbnailsUpdated(identifiers);
    });
    on(kDownloadingFullSizeNotification, nullptr, [this](const NSNotification& n) {
        if (m_editing)
            return;
        showHideDownloadingIndicatorForAssetIdentifier(n.userInfo.value(QStringLiteral("Asset")).toString(),
                                                       n.userInfo.value(QStringLiteral("Status")).toString(),
                                                       n.userInfo.value(QStringLiteral("Progress")).toDouble(),
                                                       n.userInfo.value(QStringLiteral("ShowIndicator")).toBool());
    });
    on(kStoppedDownloadingFullSizeNotification, nullptr, [this, isCurrent](const NSNotification& n) {
        if (!m_editing && isCurrent(n))
            hideDownloadingIndicator();
    });
    // Calls _loadCurrentAsset directly, because thumbnailsUpdated ignores changes while m_editing
    // is set and in single-file mode, and the result of a finished edit has to appear in either
    // case.
    on(QStringLiteral("Edit Mode Completed Notification"), nullptr, [this](const NSNotification& n) {
        if (m_currentViewerAsset && n.userInfo.value(QStringLiteral("Asset")).toString() == m_currentViewerAsset->localIdentifier()) {
            m_initialImageDrawnObserver.reset();
            _loadCurrentAsset();
        }
    });
    // Only a slider of this window's editor changes this window's edit: a drag in another
    // editing window leaves this one clean.
    on(QStringLiteral("Interactive Slider Ended Notification"), nullptr, [this](const NSNotification& n) {
        // Without an open editor there is no image view to compare windows with, so the slider is
        // ignored.
        ImageView2* imageView = m_photoEditingVC ? m_photoEditingVC->imageView() : nullptr;
        if (imageView && imageView->isInMyWindow(n.object))
            handleModelChange();
    });
    // The window's notification object serves as the sender filter, so toolbar changes in other
    // windows do not reach this controller. With no document controller it is null, which matches
    // any sender.
    const void* controller = windowObject();
    on(QStringLiteral("ToolbarItem Added Notification"), controller,
       [this](const NSNotification& n) { toolbarItemAddedRemovedNotification(n); });
    on(QStringLiteral("ToolbarItem Removed Notification"), controller,
       [this](const NSNotification& n) { toolbarItemAddedRemovedNotification(n); });
    on(QStringLiteral("Toolbar Should Update Notification"), controller,
       [this](const NSNotification&) { toolbarShouldUpdateNotification(); });
}
