/*
 * Switches one window's content between viewing an asset and editing it, and routes the viewer's
 * commands by that state. While m_editing is set and m_photoEditingVC exists, zoom, preset and
 * adjustment commands reach the editor; otherwise they go to the main image scroll view or the
 * grid, or do nothing. The grid, its responder and the document controller are handed in from
 * outside and stay null until wired, so commands test them first. Work that finishes later holds a
 * weak copy of m_alive and checks it before touching the controller.
 */
#pragma once

#include "LumoraExtension/foundation/NSCGImage.h"
#include "app/shell/document/ViewerServices.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSImageView.h"
#include "platform/appkit/NSProgressIndicator.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSToolbarItem.h"
#include "platform/appkit/NSViewController.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/display/CAShapeLayer.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSUserDefaults.h"

#include <QList>
#include <QPointer>
#include <QUrl>
#include <atomic>
#include <memory>

// Forward declarations are enough for the pointers and references below. A source file that calls
// into one of these classes has to include its header itself.
class AssetInfo;
class PrefetchController;
class AssetScrollContainerView;
class AssetScrollViewController;
class EditDocument;
class GridServices;
class HistogramUIController;
class NSButton;
class NSImageView;
class NSMenuItem;
class NSProgressIndicator;
class NSTextField;
class NSView;
class PHAsset;
class PhotoEditingViewController;
class PromptToSaveViewController;
class ViewerEditView;
class WindowControllerServices;

/// The one-up viewer of a window and, while an asset is edited, the host of the editor. It
/// shows the grid's primary asset (a quick preview, then the full-size image), hands movies to
/// the player view, shows the loading, download and message indicators, enters and leaves
/// edit mode (prompting to save when it must) and answers the viewer's commands.
///
/// Loads run on "Full Size Image Queue" (concurrent) and "Full Size Render Queue" (serial);
/// every stage compares its load with the current one and ends silently when it is stale.
/// Everything else runs on the main thread.
class ViewerEditViewController : public NSViewController, public ViewerServices, public NSToolbarItemValidation {
    LM_RESPONDER(ViewerEditViewController, NSViewController)
public:
    ViewerEditViewController();
    // The destructor has to be defined in a source file where the classes held by unique_ptr are
    // complete, because several of them are only forward declared here.
    ~ViewerEditViewController() override;
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidLayout() override;

    // Wiring (the window's interface file) ---------------------------------------------------
    void setCollectionViewController(GridServices* grid) { m_grid = grid, wireViewMenu(); }
    /// The grid in the responder chain, for the commands the viewer passes on to it.
    void setCollectionViewResponder(NSResponder* responder) { m_gridResponder = responder, wireViewMenu(); }
    // Borrowed, and null until setCollectionViewController has run.
    GridServices* collectionViewController() const { return m_grid; }
    void setDocumentController(WindowControllerServices* controller);
    // Kept in a QPointer, so the stored view reads as null once it is destroyed, and ownership
    // stays with the caller.
    void setAdjustmentView(NSView* view) { m_adjustmentView = view; }
    void setViewerEditGridViewControllerView(NSView* view) { m_viewerEditGridViewControllerView = view; }

    // Loading and showing ----------------------------------------------------------------------
    void loadImageIntoViewer(const std::shared_ptr<PHAsset>& asset) override { loadImageIntoViewer(asset, false); }
    // The one-argument override above calls this with force false, so a caller that wants a forced
    // load has to use this overload.
    void loadImageIntoViewer(const std::shared_ptr<PHAsset>& asset, bool force);
    // toggleImageViewer calls this after it makes the viewer visible, so that the pane has a
    // current image when it appears.
    void _loadCurrentAsset();
    static bool canEditAsset(const std::shared_ptr<PHAsset>& asset);
    void loadImage(const NSCGImagePtr& image, const std::shared_ptr<PHAsset>& asset, bool startTimer);
    void startWatchTimer(const std::shared_ptr<PHAsset>& asset);
    void endWatchTimer();
    void loadAudioVideoURLAsset(const std::shared_ptr<PHAsset>& asset);
    void loadAudioVideoAsset(const std::shared_ptr<PHAsset>& asset);
    /// Decodes the asset's full-size image ahead (the grid's next one, say) so that showing it
    /// takes no decode; what is shown does not change. Moving on cancels the others' decodes.
    void prefetchAsset(const std::shared_ptr<PHAsset>& asset);
    // Returns a reference to the member, which changes when another asset is shown. Copy the
    // shared_ptr if the asset must stay the same across a later call.
    const std::shared_ptr<PHAsset>& currentViewerAsset() const { return m_currentViewerAsset; }
    // The cached answer that the edit and export menu items and doToggleEditAndClose go by. It can
    // be false while an asset is showing.
    bool canEditSelectedAsset() const { return m_canEditSelectedAsset; }
    // Borrowed from the unique_ptr below, so callers must not delete it or keep it longer than
    // this controller.
    AssetScrollViewController* mainImageScrollViewController() const { return m_mainImageScrollViewController.get(); }
    AssetScrollContainerView* mainImageView() const;

    // Indicators and messages ------------------------------------------------------------------
    /// 0 saving, 1 loading, 2 waiting; nothing unless armed by setShowLoadingIndicator(YES).
    void startLoadingOrSaving(int type);
    void stopLoadingOrSaving();
    bool showLoadingIndicator() const { return m_showLoadingIndicator; }
    void setShowLoadingIndicator(bool show) { m_showLoadingIndicator = show; }
    void showDownloadingIndicatorWithType(const QString& text, double progress);
    void updateDownloadPie(double progress, const QString& downloadType);
    void hideDownloadingIndicator();
    void showHideDownloadingIndicatorForAssetIdentifier(const QString& identifier, const QString& status, double progress,
                                                        bool shouldShowIndicator);
    void showUnsupportedImage(bool cannotAccess);
    /// Opens the page about image kinds we cannot show ("Unsupported Image Info URL").
    void openUnsupportedMoreInfoWebPage(NSObject* sender);
    static QUrl unsupportedMoreInfoURL();
    NSButton* unsupportedMoreInfoButton() const { return m_unsupportedMoreInfoButton; }
    void showFolderIcon(const QUrl& url);
    void hideSpecialMessages();
    static NSSize sizeOfString(const QString& text);
    NSView* loadingView() const { return m_loadingView; }
    NSTextField* savingTextField() const { return m_savingTextField; }
    NSView* iconTextMessageView() const { return m_iconTextMessageView; }
    NSImageView* iconImageMessageView() const { return m_iconImageMessageView; }
    NSTextField* textMessageView() const { return m_textMessageView; }
    double loadingViewWidth() const { return m_loadingViewWidth; }
    const CAShapeLayerPtr& downloadingShapeLayer() const { return m_downloadingShapeLayer; }

    // Edit mode ----------------------------------------------------------------------------------
    bool editing() const override { return m_editing; }
    // True while a switch into or out of edit mode is under way. doToggleEditAndClose refuses a
    // second switch during that time, and the edit menu items are disabled.
    bool inStartStopEditing() const { return m_inStartStopEditing; }
    // start is the wanted state, not a toggle: doToggleEditAndClose passes !m_editing. The
    // completion receives whether the switch succeeded.
    void startStopEditing(bool start, bool forceRevert, bool animate, std::function<void(bool)> completion) override;
    void setupEditingSession(const std::shared_ptr<PHAsset>& asset, std::function<void(bool)> completion);
    // Switching between the RAW and the JPEG original calls this with fullySetupEditing false,
    // rawPlusJPEGOverride true and the choice in overrideValue, then rebuilds the renderer from
    // the completion.
    void _setupSessionWithAsset(const std::shared_ptr<PHAsset>& asset, bool fullySetupEditing, bool rawPlusJPEGOverride,
                                bool overrideValue, std::function<void(bool)> completion);
    void doCleanupEditingDueToSuccess(bool success, bool forceRevert, bool animate, std::function<void(bool)> completion);
    void promptUserToSaveChangesWithCompletion(std::function<void(int saveOption)> completion);
    void exitEditingWithSaveOption(int saveOption, bool forceRevert, bool animate, std::function<void(bool)> completion);
    void cleanupEditingSessionWithSaveOption(int saveOption, bool forceRevert, std::function<void(bool)> completion);
    void saveOrForceRevert(bool forceRevert, std::function<void(bool success, const NSError& error)> completion);
    bool saveEditWithoutAsking() override;
    void displayEditUI();
    void hideEditViewWithAnimation(bool animate);
    void handleModelChange();
    void updateThumbnailDictionary();
    void resetThumbnailInCache();
    // Returns a copy of the shared_ptr, so the asset stays alive for the caller even if editing
    // ends meanwhile.
    std::shared_ptr<PHAsset> currentEditedAsset() const override { return m_currentEditedAsset; }
    bool documentIsDirty() const { return m_documentIsDirty; }
    // Null when there is no editor. The pointer is borrowed and becomes invalid once the
    // controller drops its editor, so fetch it again after anything that may end editing.
    PhotoEditingViewController* photoEditingVC() const { return m_photoEditingVC.get(); }
    const std::shared_ptr<EditDocument>& editDocument() const { return m_editDocument; }
    PromptToSaveViewController* promptToSaveViewController() const { return m_promptToSaveViewController.get(); }
    QByteArray currentAdjustmentData() const override;
    static void addView(NSView* view, NSView* superview, int ordering, NSView* relativeTo);

    // Commands, menus, toolbar ------------------------------------------------------------------
    bool imageViewVisible() const override;
    void showImageViewer();
    void hideImageViewer();
    // Unlike showImageViewer and hideImageViewer, this also records the choice in the document,
    // for the next time it is opened.
    void showHideImageViewer(bool show);
    // Goes through showHideImageViewer, so a toggle is recorded in the document too, and showing
    // also loads the current asset.
    void toggleImageViewer() override;
    void zoomIn(NSObject* sender);
    void zoomOut(NSObject* sender);
    void zoomToFit(NSObject* sender);
    void zoomToActualSize(NSObject* sender) override;
    // These four answer for whichever view the zoom commands serve: the edit controller in edit
    // mode, the main image scroll view otherwise.
    bool canZoomIn() const;
    bool canZoomOut() const;
    bool canZoomToFit() const;
    bool canZoomToActualSize() const;
    void revertToOriginal(NSObject* sender);
    /// Shows the original in place of the edit, or the edit again (holding M does it for as
    /// long as the key is down).
    void showOriginal(NSObject* sender);
    void editToolbarItemPressed(NSObject* sender) override;
    void exportClicked(NSObject* sender);
    void exportOriginalClicked(NSObject* sender);
    // The interface's entry point for exporting; the two menu actions above end in the same
    // exportAsset call with a fixed choice.
    void exportImage(NSObject* sender, bool exportOriginal) override;
    QList<std::shared_ptr<Adjustment>> copyAdjustments() const override;
    // The window's adjustment clipboard: the editor's answers while editing, else none.
    bool canCopyAdjustments() const override;
    bool canPasteAdjustments() const override;
    void pasteAdjustments(const QList<std::shared_ptr<Adjustment>>& adjustments, bool replace) override;
    void editInNewWindow(NSObject* sender);
    void pasteAdjustmentsWithAdd(NSObject* sender);
    void pasteAdjustmentsWithReplace(NSObject* sender);
    void rebuildThumbnails(NSObject* sender);
    void changeRating(NSObject* sender);
    void changeFlag(NSObject* sender);
    void changeTags(NSObject* sender);
    void reorderAdjustments(NSObject* sender);
    void collapseAllAdjustments(NSObject* sender);
    void expandAllAdjustments(NSObject* sender);
    void applyAutoEnhance(NSObject* sender);
    // Starts editing when it is off and ends it when it is on. close applies only after a
    // successful switch, and the completion is not called when the switch is refused at the start.
    void doToggleEditAndClose(bool close, bool forceRevert, std::function<void(bool)> completion) override;
    void switchRAWPlusJPEGSourceImage(NSObject* sender);
    // Does the work for the menu action above, which only picks the opposite of the current choice
    // and the matching command name. Undo calls it again with useJPEG reversed.
    void switchRAWPlusJPEGSourceImage(bool useJPEG, const QString& commandName);
    // The two preset submenus: their parents do nothing; an entry's tag is the preset's index.
    void applyPreset_add(NSObject*) {}
    void applyPreset_replace(NSObject*) {}
    // Entries work in both modes: in edit mode the preset goes to the open editor, otherwise the
    // action is forwarded to the grid with the same sender.
    void applyPreset_add_item(NSObject* sender);
    void applyPreset_replace_item(NSObject* sender);
    /// Applied to the edit as one undo step.
    void applyPreset(const std::shared_ptr<Preset>& preset, bool replace) override;
    bool validateContextualMenuItem(NSMenuItem* item) override;
    /// The luminance clipping overlay of the editor's histogram panel; off outside edit mode.
    bool showingHotPixels() const override;
    void toggleHotPixels() override;
    // Sets the picture and, when the item's view is a button, its on or off state. Does nothing
    // until the edit item has been added to the toolbar.
    void setEditToolbarButtonState(bool state);
    void showOriginalKeyDown() override;
    void showOriginalKeyUp() override;
    bool validateMenuItem(NSMenuItem* item) override;
    // Knows only the edit item and answers false for others. It also refreshes that item's picture
    // and label, so it is more than a query.
    bool validateToolbarItem(NSToolbarItem* item) override;
    void toolbarItemAddedRemovedNotification(const NSNotification& notification);
    void toolbarShouldUpdateNotification();
    NSToolbarItem* editToolbarItem() const { return m_editToolbarItem.get(); }

private:
    // Only declared here; shared_ptr can hold it as an incomplete type, which keeps the loading
    // details out of the header.
    struct LoadState;
    void setUpIndicators(NSView* root);
    void updateLoadingViewWidth();
    void installLoadingShapeLayer();
    void removeDownloadLayers();
    void setupLoadingLayer();
    void bringSubviewToFront(NSView* view);
    void observeNotifications();
    // Takes the selector as text and wraps it in SEL. The grid responder is tried, and the command
    // is dropped when there is none.
    void forwardToGrid(const char* action, NSObject* sender);
    void applyPresetItem(NSObject* sender, bool replace);
    // Null outside edit mode or while the editor has no adjustment column, which is how the
    // clipping overlay comes to read as off there.
    HistogramUIController* histogramPanel() const;
    // The last step of a RAW or JPEG switch. It relies on the asset record already holding the
    // newly chosen original.
    void rebuildRendererForNewOriginal(const std::shared_ptr<PHAsset>& asset);
    void wireViewMenu();
    void exportAsset(bool original);
    void thumbnailsUpdated(const QList<QString>& identifiers);
    void _loadURLAsset(const std::shared_ptr<PHAsset>& asset);
    void _loadPHAsset(const std::shared_ptr<PHAsset>& asset);
    void alert(const QString& key, const QString& argument = QString());
    void firstRenderedImage();
    void discardEditor();
    void cancelOrRevertRequested(bool forceRevert);
    void postEditModeNotification(const QString& name);
    const void* windowObject() const;
    bool singleFileEditMode() const;

    // Only its lifetime matters, not its value. Callbacks capture a weak_ptr to it; expired()
    // turns true when the controller is destroyed, and a callback must then leave this alone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::shared_ptr<LoadState> m_load;
    std::unique_ptr<PrefetchController> m_prefetchController;
    dispatch_queue_t m_fullSizeLoadingQueue;
    dispatch_queue_t m_fullSizeRenderQueue;

    // Not owned. m_grid and m_gridResponder are set separately, so one being present says nothing
    // about the other.
    GridServices* m_grid = nullptr;
    NSResponder* m_gridResponder = nullptr;
    WindowControllerServices* m_documentController = nullptr;
    // Has to exist whenever a zoom command or its validation runs outside edit mode, since those
    // use it directly.
    std::unique_ptr<AssetScrollViewController> m_mainImageScrollViewController;
    QPointer<NSView> m_adjustmentView;
    QPointer<NSView> m_viewerEditGridViewControllerView;

    std::shared_ptr<PHAsset> m_currentViewerAsset;
    std::shared_ptr<AssetInfo> m_currentViewerAssetInfo;
    bool m_canEditSelectedAsset = false;
    double m_startWatchTime = 0;
    double m_endWatchTime = 0;
    // Weak, so timing a load does not keep its asset in memory.
    std::weak_ptr<PHAsset> m_startWatchAsset;

    // Indicators.
    QPointer<NSView> m_loadingView;
    QPointer<NSProgressIndicator> m_loadingViewSpinner;
    QPointer<NSTextField> m_savingTextField;
    QPointer<NSTextField> m_noItemsToShowTextField;
    QPointer<NSView> m_iconTextMessageView;
    QPointer<NSImageView> m_iconImageMessageView;
    QPointer<NSTextField> m_textMessageView;
    QPointer<NSImageView> m_startupImage;
    QPointer<NSButton> m_unsupportedMoreInfoButton;
    bool m_didAwakeFromNib = false;
    CAShapeLayerPtr m_loadingShapeLayer;
    CAShapeLayerPtr m_downloadingCircleShapeLayer;
    CAShapeLayerPtr m_downloadingShapeLayer;
    bool m_showLoadingIndicator = false;
    double m_loadingViewWidth = 0;

    // Edit mode.
    bool m_editing = false;
    bool m_inStartStopEditing = false;
    std::shared_ptr<PHAsset> m_currentEditedAsset;
    std::unique_ptr<PhotoEditingViewController> m_photoEditingVC;
    std::shared_ptr<EditDocument> m_editDocument;
    bool m_documentIsDirty = false;
    bool m_cancelEdits = false;
    std::uint64_t m_contentEditingRequestID = 0;
    NSCGImagePtr m_currentAssetThumbnail;
    bool m_firstRenderedImageNotified = false;
    bool m_shouldShowHideOneUpWithAnimation = false;
    bool m_keptEditAfterFailedSave = false;
    std::unique_ptr<PromptToSaveViewController> m_promptToSaveViewController;
    NSObserverToken m_initialImageDrawnObserver;

    // Commands.
    std::shared_ptr<NSToolbarItem> m_editToolbarItem;
    // Lets repeated key-down events through only once, and pairs each key-up with the key-down
    // before it.
    bool m_showOriginalKeyCurrentlyDown = false;

    QList<NSObserverToken> m_observers;
    QList<NSObserverToken> m_editObservers;
    NSUserDefaultsObserverToken m_brightnessObservation;
};
