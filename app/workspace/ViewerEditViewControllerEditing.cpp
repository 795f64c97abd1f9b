// Entering and leaving edit mode: hosting the editor, the save rule and saving.
#include "app/workspace/ViewerEditViewController.h"

#include "LumoraExtension/foundation/RunningInExtension.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/AssetInfo.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/PhotoLibraryCache.h"
#include "LumoraExtension/library/ThumbnailCache.h"
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/EditDocumentManager.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/PHEditDocument.h"
#include "LumoraExtension/panels/AdjustmentUIController.h"
#include "LumoraExtension/workspace/EditController.h"
#include "LumoraExtension/workspace/ExternalEditUIController.h"
#include "LumoraExtension/workspace/ImageView2.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "LumoraExtension/workspace/PromptToSaveViewController.h"
#include "app/shell/document/GridServices.h"
#include "app/shell/document/ShellServices.h"
#include "app/shell/document/WindowControllerServices.h"
#include "app/workspace/AssetScrollContainerView.h"
#include "app/workspace/AssetScrollView.h"
#include "app/workspace/AssetScrollViewController.h"
#include "platform/appkit/NSAnimationContext.h"
#include "platform/appkit/NSScreen.h"
#include "platform/appkit/NSWindow.h"
#include "platform/coreimage/CIContext.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSUndoManager.h"
#include "platform/graphics/PixelMemory.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHContentEditingInput.h"

#include <QFileInfo>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>

namespace {

// Compared with the format identifier that comes with the editing input: an edit stored under a
// different, non-empty identifier counts as made outside this app.
const QString kAppFormatIdentifier = QStringLiteral("com.orvane.lumora");

// Runs the block once on the main queue after the delay; 0.1 becomes 100,000,000 nanoseconds.
// There is no handle to cancel it, so the blocks passed here test their alive token, and whatever
// else may have changed, when they run.
void afterSeconds(double seconds, std::function<void()> block)
{
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, static_cast<std::int64_t>(seconds * NSEC_PER_SEC)),
                   dispatch_get_main_queue(), std::move(block));
}

// Notifications carry their sender as an untyped pointer. One column can have two addresses, one
// as AdjustmentUIController and one as its ImageViewPanelColumn part, and a void pointer is not
// adjusted between them, so both are tried. Null on either side is no match.
bool isColumn(const void* object, AdjustmentUIController* column)
{
    return column && object
           && (object == static_cast<const void*>(column)
               || object == static_cast<const void*>(static_cast<ImageViewPanelColumn*>(column)));
}

// The host of a plug-in run collects the edit only through the editor's Save button, and the
// viewer has no bar of its own for it: the editor's bar goes under its image.
void placeBarUnderImage(NSView* bar, NSView* image, NSView* superview)
{
    if (!bar || !image || !superview)
        return;
    // With a superview of 800 by 600 and a bar 40 high, the bar gets (0, 0, 800, 40) and the image
    // (0, 40, 800, 560). The origin is at the bottom left, so y = 0 is the lower edge.
    const NSRect bounds = superview->bounds();
    const double height = bar->frame().size.height;
    bar->removeFromSuperview();
    superview->addSubview(bar, NSWindowAbove, nullptr);
    bar->setFrame(NSMakeRect(0, 0, bounds.size.width, height));
    // The flexible margin is the one above the bar: when the superview grows, the bar widens with
    // it but keeps its height and stays at the bottom.
    bar->setAutoresizingMask(NSViewWidthSizable | NSViewMaxYMargin);
    bar->setHidden(false);
    // The clamp keeps the image's height from going negative when the superview is shorter than
    // the bar.
    image->setFrame(NSMakeRect(0, height, bounds.size.width, std::max(0.0, bounds.size.height - height)));
}

} // namespace

void ViewerEditViewController::postEditModeNotification(const QString& name)
{
    // The two keys differ in case alone and hold different things: "asset" the object, "Asset" its
    // local identifier. Without an edited asset the dictionary goes out empty, which is why
    // entering sets m_currentEditedAsset before the first post and leaving resets it after the
    // last.
    QVariantMap info;
    if (m_currentEditedAsset) {
        info.insert(QStringLiteral("asset"), QVariant::fromValue<NSObjectPtr>(m_currentEditedAsset));
        info.insert(QStringLiteral("Asset"), m_currentEditedAsset->localIdentifier());
    }
    NSNotificationCenter::defaultCenter().postNotificationName(name, windowObject(), info);
}

// Moves the view out of whatever parent it has now. With a null relativeTo the ordering is against
// all siblings, so NSWindowBelow sends the view to the very back. A missing view or superview
// makes this a no-op.
void ViewerEditViewController::addView(NSView* subview, NSView* superview, int ordering, NSView* relativeTo)
{
    if (!subview || !superview)
        return;
    subview->removeFromSuperview();
    superview->addSubview(subview, static_cast<NSWindowOrderingMode>(ordering), relativeTo);
    // Pinned to all four edges: the superview's bounds, following its size.
    subview->setFrame(superview->bounds());
    subview->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    subview->setHidden(false);
}

// Without an editor the result is an empty array.
QByteArray ViewerEditViewController::currentAdjustmentData() const
{
    return m_photoEditingVC ? m_photoEditingVC->serializedDataForEdits() : QByteArray();
}

// Entering -----------------------------------------------------------------------------------

void ViewerEditViewController::startStopEditing(bool start, bool forceRevert, bool animate,
                                                std::function<void(bool)> completion)
{
    // Callers may pass no completion. Calling an empty std::function throws, so the later steps
    // get this wrapper and need no test of their own.
    const auto done = [completion](bool result) {
        if (completion)
            completion(result);
    };
    // One transition at a time: a request that comes while another is entering or leaving is
    // dropped, and its completion is not called.
    if (m_inStartStopEditing)
        return;
    // Leaving does not test m_editing here; exitEditingWithSaveOption does, and reports success at
    // once if there is no edit to leave.
    if (!start) {
        m_inStartStopEditing = true;
        doCleanupEditingDueToSuccess(true, forceRevert, animate, done);
        return;
    }
    if (m_editing)
        return;
    m_inStartStopEditing = true;
    // Taken once and passed on by value, so the asset being opened stays the same even if the
    // viewer moves on while the input loads.
    const auto asset = m_currentViewerAsset;
    if (!asset) {
        // Failure uses the same way out as leaving. m_editing is still false here, so with nothing
        // unsaved there is no prompt, no exit notification and no editor to remove; the caller
        // gets false and the transition flag is cleared.
        doCleanupEditingDueToSuccess(false, false, animate, done);
        return;
    }
    if (ShellServices* shell = ShellServices::installed(); shell && shell->isAssetBeingEdited(asset)) {
        shell->alertImageAlreadyBeingEdited();
        doCleanupEditingDueToSuccess(false, false, animate, done);
        return;
    }
    // Set before the session is built, so that a failure from here on runs the full exit:
    // notifications, removal of the views and the reset of the edited asset.
    m_editing = true;
    // The last edit's views may still be fading out.
    discardEditor();
    if (m_documentController) {
        m_documentController->showInfo();
        m_documentController->showAdjustmentInfo(true);
    }
    if (!imageViewVisible() && m_grid)
        m_grid->viewerToolbarItemPressed(nullptr);
    m_currentEditedAsset = asset;
    m_firstRenderedImageNotified = false;
    const std::weak_ptr<bool> alive = m_alive;
    // Registered before loading begins, so the first drawing can't be missed, and bound to this
    // window, so a drawing in another window doesn't end the loading state here.
    m_initialImageDrawnObserver = NSNotificationCenter::defaultCenter().addObserverForName(
        QStringLiteral("Initial Image Drawn Notification"), view()->window(), nullptr, [this, alive](const NSNotification&) {
            if (!alive.expired())
                firstRenderedImage();
        });
    postEditModeNotification(QStringLiteral("Will Enter Edit Mode Notification"));

    setupEditingSession(asset, [this, alive, forceRevert, animate, done, asset](bool success) {
        if (alive.expired())
            return;
        m_showLoadingIndicator = true;
        // The indicator is delayed by a second and skipped if a content request is then still
        // pending, which a non-zero request id shows; the download progress has its own indicator.
        afterSeconds(1.0, [this, alive] {
            if (!alive.expired() && m_contentEditingRequestID == 0)
                startLoadingOrSaving(1);
        });
        // setupEditingSession can call back before it has returned, for instance when no editor
        // could be made. Going through the main queue lets it unwind before the cleanup discards
        // what it was working on.
        dispatch_async_main_queue([this, alive, success, forceRevert, animate, done, asset] {
            if (alive.expired())
                return;
            if (!success) {
                doCleanupEditingDueToSuccess(false, forceRevert, animate, done);
                return;
            }
            ThumbnailCache& cache = ThumbnailCache::sharedThumbnailCache();
            // The picture from before the edit, kept so that resetThumbnailInCache can put it back
            // when the edit is dropped. The 480 entry is preferred and the 160 one is the
            // fallback; with neither, there is nothing to restore later.
            m_currentAssetThumbnail = cache.objectForKey(ThumbnailCache::thumbnailCacheKeyForAsset(asset, 480));
            if (!m_currentAssetThumbnail)
                m_currentAssetThumbnail = cache.objectForKey(ThumbnailCache::thumbnailCacheKeyForAsset(asset, 160));
            // The completion runs while the transition flag is still set, so a start or stop
            // requested directly from inside it is dropped by the guard at the top.
            done(true);
            m_inStartStopEditing = false;
            // The input handler made the editor first responder; this runs after it and gives the
            // role to this controller.
            if (view()->window())
                view()->window()->makeFirstResponder(this);
            NSNotificationCenter::defaultCenter().postNotificationName(QStringLiteral("Toolbar Should Update Notification"),
                                                                       windowObject());
        });
    });
}

// Builds the editor, spreads its views over the window, registers the observers and only then asks
// for the image. The completion gets false at the first step that fails; what was built by then is
// left for the exit path to remove.
void ViewerEditViewController::setupEditingSession(const std::shared_ptr<PHAsset>& asset, std::function<void(bool)> completion)
{
    m_photoEditingVC = PhotoEditingViewController::makeFromInterfaceFile();
    gRunningInExtension = false;
    if (!m_photoEditingVC) {
        completion(false);
        return;
    }
    m_photoEditingVC->setSuppressGuidedTourLogic(true);
    bool refusalAlerted = false;
    m_editDocument = EditDocumentManager::sharedManager().editDocumentForAsset(asset, true, true, &refusalAlerted);
    const bool pluginMode = m_documentController && m_documentController->pluginMode();
    if (m_editDocument && pluginMode)
        m_editDocument->setPluginOutputDirectory(m_documentController->pluginOutputDirectory());
    if (!m_editDocument) {
        // The document's own check said why in its alert; one is enough.
        if (!refusalAlerted) {
            const std::weak_ptr<bool> alive = m_alive;
            // Queued before completion(false) queues the cleanup, so the alert comes first on the
            // main queue.
            dispatch_async_main_queue([this, alive] {
                if (!alive.expired())
                    alert(QStringLiteral("Unable to open file for editing"));
            });
        }
        completion(false);
        return;
    }
    m_photoEditingVC->hideToolbarButtons(false);
    NSView* editorRoot = m_photoEditingVC->view();
    m_photoEditingVC->setDeferredLoading(singleFileEditMode());
    if (singleFileEditMode()) {
        if (pluginMode)
            m_photoEditingVC->setExportButtonName(QStringLiteral("Save"));
        m_photoEditingVC->setPluginOutputDirectory(m_documentController->pluginOutputDirectory());
        m_photoEditingVC->setPluginEditDocument(m_editDocument);
    }
    // The editor's parts go to separate places: the image over the viewer, the column into the
    // adjustment area, and the root view behind the grid's view. Where a host is missing, this
    // controller's own view stands in.
    addView(m_photoEditingVC->imageView(), view(), NSWindowAbove, nullptr);
    addView(m_photoEditingVC->adjustmentView(), m_adjustmentView ? m_adjustmentView.data() : view(), NSWindowAbove, nullptr);
    addView(editorRoot, m_viewerEditGridViewControllerView ? m_viewerEditGridViewControllerView.data() : view(),
            NSWindowBelow, nullptr);
    // Must follow the addView call for the image, which gives it the full bounds; this shrinks it
    // again to make room for the bar.
    if (singleFileEditMode() && pluginMode)
        placeBarUnderImage(m_photoEditingVC->bottomToolbarView, m_photoEditingVC->imageView(), view());
    m_photoEditingVC->viewInstalledInWindow();
    if (editorRoot->layer())
        editorRoot->layer()->setBackgroundColor(Qt::transparent);
    // Only the parts taken out of the root are shown. The root itself stays in the window, hidden,
    // and discardEditor hands the parts back to it so that they are deleted together.
    editorRoot->setHidden(true);

    const std::weak_ptr<bool> alive = m_alive;
    // The undo manager belongs to the window. Without a window its three observers are left out,
    // and undo steps don't reach handleModelChange.
    NSUndoManager* undo = view()->window() ? view()->window()->undoManager() : nullptr;
    m_editObservers.clear();
    auto& center = NSNotificationCenter::defaultCenter();
    const auto onModelChange = [this, alive](const NSNotification& n) {
        if (alive.expired())
            return;
        // The undo state also changes for things that aren't adjustments. A changeType of
        // "adjustments", or none at all, passes; any other type leaves the dirty state alone.
        // Undo, redo and the end of interactive mode are not filtered.
        const QString type = n.userInfo.value(QStringLiteral("changeType")).toString();
        if (n.name == kUndoStateChangedNotification && !type.isEmpty() && type != QLatin1String("adjustments"))
            return;
        handleModelChange();
    };
    if (undo) {
        m_editObservers << center.addObserverForName(NSUndoManager::NSUndoManagerDidUndoChangeNotification, undo, nullptr,
                                                     onModelChange);
        m_editObservers << center.addObserverForName(NSUndoManager::NSUndoManagerDidRedoChangeNotification, undo, nullptr,
                                                     onModelChange);
        m_editObservers << center.addObserverForName(kUndoStateChangedNotification, undo, nullptr, onModelChange);
    }
    m_editObservers << center.addObserverForName(QStringLiteral("Exiting Interactive Mode Notification"), view()->window(),
                                                 nullptr, onModelChange);
    // Registered for any sender, so a column in another window is heard too; isColumn picks out
    // the requests of this controller's own editor. The force revert observer below works the same
    // way.
    m_editObservers << center.addObserverForName(kCancelEditsNotification, nullptr, nullptr, [this, alive](const NSNotification& n) {
        if (!alive.expired() && m_photoEditingVC && isColumn(n.object, m_photoEditingVC->adjustmentUIController()))
            cancelOrRevertRequested(false);
    });
    m_editObservers << center.addObserverForName(kForceRevertOfCurrentAssetNotification, nullptr, nullptr,
                                                 [this, alive](const NSNotification& n) {
                                                     if (!alive.expired() && m_photoEditingVC
                                                         && isColumn(n.object, m_photoEditingVC->adjustmentUIController()))
                                                         cancelOrRevertRequested(true);
                                                 });
    // Comes last because the input may arrive at any time from here on, and the views and
    // observers have to be in place for it.
    _setupSessionWithAsset(asset, true, false, false, std::move(completion));
}

// Requests the editing input from the document and, with fullySetupEditing, starts the editor on
// it. The completion tells whether an input arrived, not whether a picture has been drawn;
// firstRenderedImage handles that.
void ViewerEditViewController::_setupSessionWithAsset(const std::shared_ptr<PHAsset>& asset, bool fullySetupEditing,
                                                      bool rawPlusJPEGOverride, bool overrideValue,
                                                      std::function<void(bool)> completion)
{
    if (!m_editDocument) {
        completion(false);
        return;
    }
    const std::weak_ptr<bool> alive = m_alive;
    const auto progress = [this, alive](double value) {
        // Moves the indicator's update to the main queue, whichever thread reports the progress. A
        // value of 0.4 shows the indicator at 0.4; 1 or more hides it.
        dispatch_async_main_queue([this, alive, value] {
            if (alive.expired())
                return;
            if (value < 1)
                showDownloadingIndicatorWithType(localizedString(QStringLiteral("Downloading")), value);
            else
                hideDownloadingIndicator();
        });
    };
    // Kept while the request is pending and set back to 0 by the reply; the delayed loading
    // indicator reads it.
    m_contentEditingRequestID = m_editDocument->contentEditingInputWithRAWPlusJPEGOverride(
        rawPlusJPEGOverride, overrideValue, progress,
        [this, alive, asset, fullySetupEditing, completion](const std::shared_ptr<PHContentEditingInput>& input,
                                                           const std::shared_ptr<AssetInfo>& info,
                                                           const QString& formatIdentifier, const NSError& error) {
            if (alive.expired())
                return;
            if (input && fullySetupEditing && m_photoEditingVC) {
                NSNotificationCenter::defaultCenter().postNotificationName(
                    QStringLiteral("Full Size Original Loaded Notification"), asset.get(),
                    {{QStringLiteral("FullSizeImageURL"), input->fullSizeImageURL()}});
                // The asset and what is known of its origin are set before
                // startContentEditingWithInput, so the editor has them when it starts on the
                // input.
                m_photoEditingVC->setAsset(asset);
                if (info) {
                    // An empty identifier means no foreign edit: empty or this app's own gives
                    // false, any other gives true.
                    m_photoEditingVC->setExternallyEdited(!formatIdentifier.isEmpty() && formatIdentifier != kAppFormatIdentifier);
                    // Judged by the original's file name, by the part after its last dot:
                    // "a.b.dng" is tested as "dng".
                    m_photoEditingVC->setRawOriginalPHAsset(extensionIsRAW(QFileInfo(info->originalFileName()).suffix()));
                }
                m_photoEditingVC->canHandleAdjustmentData(input->adjustmentData());
                m_photoEditingVC->startContentEditingWithInput(input, nullptr);
                if (view()->window())
                    view()->window()->makeFirstResponder(m_photoEditingVC.get());
            }
            // Cleared before the completion runs, so that the code it leads to sees no request
            // pending.
            m_contentEditingRequestID = 0;
            if (input) {
                completion(true);
                return;
            }
            // A missing input is a failure in any case, but code 3072 and a null error end it
            // without an alert.
            if (!error.isNull() && error.code() != 3072)
                alert(QStringLiteral("Image Loading Error Message"), error.localizedDescription());
            completion(false);
        });
}

void ViewerEditViewController::firstRenderedImage()
{
    if (m_firstRenderedImageNotified)
        return;
    // The notification can come again during the same edit, and the steps below are for the first
    // picture; startStopEditing rearms the flag for the next edit.
    m_firstRenderedImageNotified = true;
    stopLoadingOrSaving();
    displayEditUI();
    if (m_grid)
        m_grid->prefetchNextAsset();
    // Cleared last: until the editor has drawn, the viewer's own image is what the user sees.
    m_mainImageScrollViewController->clearImage();
}

void ViewerEditViewController::displayEditUI()
{
    if (m_documentController)
        m_documentController->showAdjustmentInfo(false);
    AssetScrollView* scroll = m_mainImageScrollViewController->scrollView();
    // Read while the viewer still has its image, since firstRenderedImage clears it right
    // afterwards. hideEditViewWithAnimation uses the answer on leaving to fade the asset view back
    // in.
    m_shouldShowHideOneUpWithAnimation = scroll && scroll->magnification() > 1;
    NSView* column = m_photoEditingVC ? m_photoEditingVC->adjustmentView() : nullptr;
    if (!column)
        return;
    // Hidden first, so that the animator has a change to animate; it would do nothing for a column
    // already showing.
    column->setHidden(true);
    NSAnimationContext::runAnimationGroup([column](NSAnimationContext& context) {
        context.setDuration(1.0);
        column->animator().setHidden(false);
    });
}

// Leaving ------------------------------------------------------------------------------------

void ViewerEditViewController::doCleanupEditingDueToSuccess(bool success, bool forceRevert, bool animate,
                                                            std::function<void(bool)> completion)
{
    // An edit that failed to start never shows its column: the rows come back.
    if (m_documentController && !success)
        m_documentController->showAdjustmentInfo(false);
    const auto asset = m_currentEditedAsset;
    const std::weak_ptr<bool> alive = m_alive;
    // The way out in three steps: get the save answer, exit with it, then settle the flags. Each
    // ending below calls the completion and clears m_inStartStopEditing, without which no later
    // start or stop would get through.
    promptUserToSaveChangesWithCompletion([=, this](int answer) {
        if (alive.expired())
            return;
        // Cancel leaves m_editing, the editor and the dirty flag as they are, so the edit simply
        // goes on.
        if (answer == SaveOptionCancel) {
            completion(false);
            m_inStartStopEditing = false;
            return;
        }
        exitEditingWithSaveOption(answer, forceRevert, animate, [=, this](bool exited) {
            if (alive.expired())
                return;
            // A failed save keeps the editor and its unsaved edit: nothing is lost.
            if (m_keptEditAfterFailedSave) {
                // Raised by exitEditingWithSaveOption and used up here, so that it can't affect
                // the next exit.
                m_keptEditAfterFailedSave = false;
                completion(false);
                m_inStartStopEditing = false;
                return;
            }
            m_editing = false;
            // A start that failed reports false even when its cleanup went well; a real exit
            // reports the result of the save.
            completion(success ? exited : false);
            m_inStartStopEditing = false;
            if (asset)
                NSNotificationCenter::defaultCenter().postNotificationName(
                    QStringLiteral("Asset Was Viewed"), asset.get(),
                    {{QStringLiteral("Asset"), asset->localIdentifier()},
                     {QStringLiteral("object"), QVariant::fromValue<NSObjectPtr>(asset)}});
        });
    });
}

// Settles the answer without asking where it can, in this order: a cancelled or clean edit is not
// saved, a photos library edit is, and so is any other when the user default says so. Only what is
// left gets the prompt, the one source of a Cancel answer here.
void ViewerEditViewController::promptUserToSaveChangesWithCompletion(std::function<void(int)> completion)
{
    if (m_cancelEdits || !m_documentIsDirty) {
        completion(SaveOptionDontSave);
        return;
    }
    if (m_documentController && m_documentController->forPhotosLibrary()) {
        completion(SaveOptionSave);
        return;
    }
    if (NSUserDefaults::standardUserDefaults().boolForKey(QStringLiteral("Save Edits Automatically"))) {
        completion(SaveOptionSave);
        return;
    }
    // The user may still cancel, so while the prompt is up the button shows the state that is in
    // force.
    setEditToolbarButtonState(m_editing);
    PromptToSaveViewController* prompt = m_promptToSaveViewController.get();
    prompt->presentSavePromptInParentViewController(this, [this, prompt, completion](int answer) {
        dismissViewController(prompt);
        completion(answer);
    });
}

void ViewerEditViewController::exitEditingWithSaveOption(int saveOption, bool forceRevert, bool animate,
                                                         std::function<void(bool)> completion)
{
    if (!m_editing) {
        completion(true);
        return;
    }
    // Posted before the outcome is known: if the save fails and the editor is kept, no "Did Exit"
    // follows.
    postEditModeNotification(QStringLiteral("Will Exit Edit Mode Notification"));
    const std::weak_ptr<bool> alive = m_alive;
    cleanupEditingSessionWithSaveOption(saveOption, forceRevert, [=, this](bool success) {
        if (alive.expired())
            return;
        const std::shared_ptr<PHAsset> asset = m_currentEditedAsset;
        const bool libraryPhoto = asset && !isURLAsset(asset);
        if (!success) {
            // What the library cached of the photo may be half the failed save's: the grid and
            // the viewer read it again.
            resetThumbnailInCache();
            if (libraryPhoto && catalinaOrLater())
                PhotoLibraryCache::sharedLibraryCache().purgeAssetInfoForAsset(asset);
        }
        // The dirty flag is cleared when a save succeeds, so still being set here means that the
        // edit exists in the editor alone. Returning now skips the removal of the views.
        if (!success && m_documentIsDirty) {
            m_keptEditAfterFailedSave = true;
            completion(false);
            return;
        }
        // Live thumbnails were published during the edit; when it is dropped, the picture from
        // before takes their place.
        if (saveOption == SaveOptionDontSave)
            resetThumbnailInCache();
        // The pair's edited original is remembered, so that the library shows the right one.
        if (success && libraryPhoto && m_photoEditingVC && m_photoEditingVC->assetIsRAWPlusJPEG())
            if (const auto controller = m_photoEditingVC->editController())
                if (const EditModelPtr model = controller->editModel())
                    if (const auto metadata = AssetMetadataManager::sharedAssetMetadataManager())
                        metadata->updateDatabaseForAssetEditingJPEG(asset, model->editJPEGAsOriginal());
        postEditModeNotification(QStringLiteral("Edit Mode Completed Notification"));
        // Without animation this discards the editor at once, so everything that reads
        // m_photoEditingVC has to come before it.
        hideEditViewWithAnimation(animate);
        postEditModeNotification(QStringLiteral("Did Exit Edit Mode Notification"));
        // The completion sets m_editing to false, so the button state two lines down must come
        // after it. The asset is reset here because the notifications above still needed it.
        completion(success);
        m_currentEditedAsset.reset();
        setEditToolbarButtonState(m_editing);
    });
}

void ViewerEditViewController::cleanupEditingSessionWithSaveOption(int saveOption, bool forceRevert,
                                                                   std::function<void(bool)> completion)
{
    // The Save answer alone isn't enough: with no adjustment changed, nothing is written and the
    // exit counts as a success. A force revert writes whatever the answer was, even Don't Save.
    const bool somethingToWrite
        = forceRevert || (saveOption == SaveOptionSave && m_photoEditingVC && m_photoEditingVC->adjustmentsChanged());
    if (!somethingToWrite) {
        m_documentIsDirty = false;
        stopLoadingOrSaving();
        completion(true);
        return;
    }
    m_showLoadingIndicator = true;
    startLoadingOrSaving(0);
    const std::weak_ptr<bool> alive = m_alive;
    // The short wait gives the main queue a turn to draw the indicator before the work of saving
    // begins.
    afterSeconds(0.1, [=, this] {
        if (alive.expired() || !m_photoEditingVC)
            return;
        m_photoEditingVC->saveLastEditPreset();
        const auto save = [=, this] {
            // Makes saveOrForceRevert go past its test for unsaved changes, and marks the edit as
            // unsaved until a success clears the flag; a failure is recognised by that on exit.
            m_documentIsDirty = true;
            saveOrForceRevert(forceRevert, [=, this](bool success, const NSError& error) {
                if (alive.expired())
                    return;
                stopLoadingOrSaving();
                if (!error.isNull())
                    alert(QStringLiteral("Saving Error Message Format"), error.localizedDescription());
                else if (!success)
                    alert(QStringLiteral("Saving Error Message Format"), QString());
                // After a failure the editor is kept for another try, so it is cleaned up on
                // success alone.
                if (success && m_photoEditingVC)
                    m_photoEditingVC->cleanup();
                completion(success);
            });
        };
        EditController* edit = m_photoEditingVC->editController();
        if (!edit) {
            save();
            return;
        }
        // The sidecar is written once the thumbnails of the saved edit are in the document.
        edit->updateThumbnailsWithMaxSize(0, [=, this](bool ok, const QHash<QString, CGImageRef>& thumbnails) {
            if (alive.expired())
                return;
            if (ok && m_editDocument) {
                for (auto it = thumbnails.cbegin(); it != thumbnails.cend(); ++it)
                    m_editDocument->setThumbnailImage(it.value(), it.key());
            } else if (!ok) {
                // Missing thumbnails don't stop the save: it goes on with those the document
                // already has.
                NSLog(QStringLiteral("failed to make thumbnails"));
            }
            save();
        });
    });
}

void ViewerEditViewController::saveOrForceRevert(bool forceRevert, std::function<void(bool, const NSError&)> completion)
{
    // Nothing to write, or nothing to write it with, is reported as success without an error.
    if (!(m_documentIsDirty || forceRevert) || !m_editDocument || !m_photoEditingVC) {
        completion(true, NSError());
        return;
    }
    if (NSScreen::screens().size() >= 2)
        startLoadingOrSaving(2);
    // The callback holds its own reference, so the document lives until the save has reported,
    // even if m_editDocument is reset or replaced meanwhile.
    const auto document = m_editDocument;
    const std::weak_ptr<bool> alive = m_alive;
    document->saveUsingPhotoEditingViewController(
        *m_photoEditingVC, forceRevert, [this, alive, document, completion](bool success, const NSError& error) {
            dispatch_async_main_queue([this, alive, document, completion, success, error] {
                if (alive.expired())
                    return;
                if (error.isNull() && success)
                    m_documentIsDirty = false;
                // Dropped after a failure as well, so that a picture cached during the attempt
                // isn't shown again.
                if (const auto asset = document->asset())
                    ThumbnailCache::sharedThumbnailCache().removeCacheEntriesForAsset(asset, {10000, 1024});
                completion(success, error);
            });
        });
}

// True means that no unsaved edit remains, either because there was none or because it has now
// been written; false means that the edit is still unsaved.
bool ViewerEditViewController::saveEditWithoutAsking()
{
    if (!m_editing || !m_documentIsDirty)
        return true;
    // A library photo's edit is rendered and handed to the library, which takes longer than an
    // ending program has; a file's edit document is written here and now.
    if (!m_editDocument || !m_photoEditingVC || std::dynamic_pointer_cast<PHEditDocument>(m_editDocument))
        return false;
    bool saved = false;
    // The callback writes to a local variable by reference, so the document has to call it before
    // this call returns; a document that saves later must be turned away above, as the library's
    // is.
    m_editDocument->saveUsingPhotoEditingViewController(*m_photoEditingVC, false, [&saved](bool success, const NSError& error) {
        saved = success && error.isNull();
    });
    if (saved)
        m_documentIsDirty = false;
    return saved;
}

namespace {

// The editor's pictures were made in tiles by the render workers, whose freed memory the
// allocator keeps for them and whose pools keep tiles for their next frames, and its large
// buffers are kept for reuse; once the editor's renderer has gone, the system gets all back. The renderer outlives the editor while work
// it had queued winds down, so this waits for it (half a second at a time, a few seconds at
// most): trimmed before then, what it frees afterwards would stay with the program.
void releaseMemoryOnceGone(const std::weak_ptr<Renderer>& renderer, int triesLeft)
{
    // Holds the renderer weakly, so waiting doesn't keep it alive. With 20 tries left, the last
    // look comes after 21 waits of half a second, 10.5 seconds in all, and the memory is then
    // released even if the renderer still exists. An empty pointer counts as gone at the first
    // look.
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, NSEC_PER_SEC / 2), dispatch_get_global_queue(QOS_CLASS_UTILITY),
                   [renderer, triesLeft] {
                       if (!renderer.expired() && triesLeft > 0)
                           return releaseMemoryOnceGone(renderer, triesLeft - 1);
                       pixelmemory::releaseKept();
                       CIContext::releasePooledTiles();
#ifdef __GLIBC__
                       // Last, because it can return to the system only what the two calls above
                       // have already freed.
                       malloc_trim(0);
#endif
                   });
}

} // namespace

void ViewerEditViewController::discardEditor()
{
    // The observers go first, so that nothing posted during the teardown reaches an editor that is
    // half gone.
    m_initialImageDrawnObserver.reset();
    m_editObservers.clear();
    std::weak_ptr<Renderer> renderer;
    if (PhotoEditingViewController* editor = m_photoEditingVC.get()) {
        if (editor->imageView())
            renderer = editor->imageView()->renderer();
        NSView* root = editor->view();
        // Back to the editor's own view, to go with it: the image view holds the renderer with
        // its decoded and rendered pictures, the column its panels, and a view taken out of
        // the window and left without a parent would keep them all until the program quits.
        for (NSView* placed : {static_cast<NSView*>(editor->imageView()), editor->adjustmentView(),
                               editor->bottomToolbarView.data()}) {
            // Skips a missing view, the root itself and views already directly under the root; the
            // bar, for one, is moved only in plug-in mode.
            if (!placed || placed == root || (root && placed->superview() == root))
                continue;
            placed->removeFromSuperview();
            if (root)
                root->addSubview(placed);
        }
        // Deletion waits for the event loop, because this can run inside an event from one of
        // these very views. The root's children, with the parts just handed back, are deleted with
        // it.
        if (root)
            root->deleteLater();
    }
    m_photoEditingVC.reset();
    m_editDocument.reset();
    // Called after the resets, which let go of this controller's hold on the editor and its
    // document.
    releaseMemoryOnceGone(renderer, 20);
}

void ViewerEditViewController::hideEditViewWithAnimation(bool animate)
{
    if (m_documentController)
        m_documentController->showAdjustmentInfo(false);
    // This raw pointer doesn't keep the editor alive. The delayed code compares it with
    // m_photoEditingVC before using it, and gives up if the editor has been replaced or removed.
    PhotoEditingViewController* editor = m_photoEditingVC.get();
    if (!editor)
        return;
    const std::weak_ptr<bool> alive = m_alive;
    const auto removeViews = [this, alive, editor] {
        // A new edit may have started meanwhile; it took the old editor's views away itself.
        if (alive.expired() || m_photoEditingVC.get() != editor)
            return;
        discardEditor();
        NSNotificationCenter::defaultCenter().postNotificationName(QStringLiteral("Toolbar Should Update Notification"),
                                                                   windowObject());
    };
    if (!animate) {
        if (NSView* column = editor->adjustmentView())
            column->setHidden(true);
        removeViews();
        return;
    }
    // The editor's views stay up for this second although the edit is already over, so a new edit
    // can begin meanwhile; startStopEditing discards them itself in that case.
    afterSeconds(1.0, [this, alive, editor, removeViews] {
        if (alive.expired() || m_photoEditingVC.get() != editor)
            return;
        NSAnimationContext::runAnimationGroup(
            [this, editor](NSAnimationContext& context) {
                context.setDuration(0.1);
                if (ImageView2* image = editor->imageView())
                    image->animator().setHidden(true);
                if (NSView* column = editor->adjustmentView())
                    column->animator().setHidden(true);
                if (m_shouldShowHideOneUpWithAnimation)
                    if (AssetScrollContainerView* main = mainImageView(); main && main->assetView())
                        main->assetView()->animator().setHidden(false);
            },
            removeViews);
    });
}

// Dirty state and live thumbnails -------------------------------------------------------------

void ViewerEditViewController::handleModelChange()
{
    // The editor's views outlast the edit by a moment, and a late change must not make a finished
    // edit dirty again.
    if (!m_editing)
        return;
    NSUndoManager* undo = view()->undoManager();
    // The first change sets the flag. Undoing back to the start, where nothing is left to undo,
    // clears it, and a redo sets it again. With one of three changes undone, canUndo is still true
    // and the edit stays dirty.
    if (m_documentIsDirty) {
        if (undo && !undo->canUndo())
            m_documentIsDirty = false;
    } else {
        m_documentIsDirty = true;
    }
    const std::weak_ptr<bool> alive = m_alive;
    // Each change schedules a refresh of its own; they are not merged.
    afterSeconds(0.1, [this, alive] {
        if (!alive.expired())
            updateThumbnailDictionary();
    });
}

void ViewerEditViewController::updateThumbnailDictionary()
{
    if (!m_photoEditingVC || !m_photoEditingVC->editController())
        return;
    const std::weak_ptr<bool> alive = m_alive;
    // Captured now, so that thumbnails arriving late go into the document they were made from, not
    // into that of a newer edit.
    const auto document = m_editDocument;
    m_photoEditingVC->editController()->updateThumbnailsWithMaxSize(
        1024, [this, alive, document](bool ok, const QHash<QString, CGImageRef>& thumbnails) {
            if (alive.expired() || !ok)
                return;
            QVariantMap info;
            for (auto it = thumbnails.cbegin(); it != thumbnails.cend(); ++it) {
                if (document)
                    document->setThumbnailImage(it.value(), it.key());
                info.insert(it.key(), QVariant::fromValue<NSObjectPtr>(NSCGImage::imageWithCGImage(it.value())));
            }
            NSNotificationCenter::defaultCenter().postNotificationName(
                QStringLiteral("Interactive Thumbnail Changed Notification"), m_currentViewerAsset.get(), info);
        });
}

// Puts the picture remembered on entering back into the cache. It goes under the 480 key even if
// it came from the 160 entry, and nothing happens if none was found.
void ViewerEditViewController::resetThumbnailInCache()
{
    if (!m_currentViewerAsset || !m_currentAssetThumbnail)
        return;
    const auto asset = m_currentEditedAsset ? m_currentEditedAsset : m_currentViewerAsset;
    ThumbnailCache::sharedThumbnailCache().setObject(m_currentAssetThumbnail,
                                                     ThumbnailCache::thumbnailCacheKeyForAsset(asset, 480));
    NSNotificationCenter::defaultCenter().postNotificationName(QStringLiteral("Thumbnail Cache Updated Notification"),
                                                               m_currentViewerAsset.get());
}

void ViewerEditViewController::cancelOrRevertRequested(bool forceRevert)
{
    // The flag makes promptUserToSaveChangesWithCompletion answer Don't Save without asking. It is
    // cleared once leaving has finished, or the next edit would be dropped unasked as well. A
    // force revert doesn't need it, since it writes whatever the answer is.
    if (!forceRevert)
        m_cancelEdits = true;
    const std::weak_ptr<bool> alive = m_alive;
    doToggleEditAndClose(false, forceRevert, [this, alive, forceRevert](bool) {
        if (!alive.expired() && !forceRevert)
            m_cancelEdits = false;
    });
}
