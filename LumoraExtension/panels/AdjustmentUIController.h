#pragma once

#include "LumoraExtension/panels/PanelColumnToolServices.h"
#include "LumoraExtension/panels/SingleAdjustmentUIController.h"
#include "LumoraExtension/workspace/ImageViewPanelColumn.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSResponder.h"
#include "platform/appkit/NSScrollView.h"
#include "platform/appkit/NSTableView.h"
#include "platform/coreimage/CIFilter.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSObject.h"
#include "platform/graphics/CGGeometry.h"

#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

class AdjustmentUIState;
class BoxView;
class DimOverlayView;
class EditController;
class HistogramUIController;
class EditPresetsTableViewController;
class ReorderAdjustmentsController;
class SavePresetController;
class EditModel;
class MetadataParser;
class NSButton;
class NSMenuItem;
class NSPopUpButton;
class NSTextField;
class Preset;
class SimpleBackgroundWashView;
class NSScrollView;
class NSUndoManager;
class NSView;
class NSWindow;

inline const QString kUndoStateChangedNotification = QStringLiteral("Undo State Changed Notification");
inline const QString kLeaveToolStateDirectiveNotification = QStringLiteral("Leave Tool State Directive Notification");
inline const QString kCancelEditsNotification = QStringLiteral("Cancel Edits Notification");
inline const QString kHideAdjustmentNotification = QStringLiteral("Hide Adjustment Notification");
inline const QString kReloadForNewOriginalNotification = QStringLiteral("Reload for New Original Notification");

inline const QString kEnteringModalStateNotification = QStringLiteral("entering modal state");
inline const QString kExitingModalStateNotification = QStringLiteral("exiting modal state");
inline const QString kWillExitEditModeNotification = QStringLiteral("Will Exit Edit Mode Notification");

inline const QString kOverlaysChangedNotification = QStringLiteral("Overlays Changed Notification");

inline const QString kDefaultAdjustmentClassListKey = QStringLiteral("Default Adjustment Class List 2");
inline const QString kAdjustmentOrderKey = QStringLiteral("Adjustment Order 2");
inline const QString kSoloAdjustmentModeKey = QStringLiteral("Solo Adjustment Mode");
inline const QString kHideAdjustmentHelpKey = QStringLiteral("Hide Adjustment Help");
inline const QString kAddAdjustmentsToDefaultsAutomaticallyKey = QStringLiteral("Add Adjustments to Defaults Automatically");
inline const QString kAddAdjustmentsToDefaultsHasBeenAskedKey = QStringLiteral("Add Adjustments to Defaults Has Been Asked");

/// The column of adjustment panels beside the image: which panels exist and in which order
/// (the factory list "AdjustmentInfo.plist" merged with the user's stored set and order), the
/// table that shows them with a closable help row, one undo step per change through the
/// window's undo manager, the change notifications, and whole-state snapshots (undo, revert).
///
/// Its panel list and the edit model's adjustment stack are kept in step; the model keeps its
/// own application order. Held by std::shared_ptr; undo steps and panels hold it weakly.
/// A responder, so the editor's commands (rotate, flip, revert) reach it. Main thread only.
class AdjustmentUIController : public NSResponder,
                               public ImageViewPanelColumn,
                               public PanelColumnToolServices,
                               public NSTableViewDataSource,
                               public NSTableViewDelegate,
                               public NSMenuDelegate {
    LM_RESPONDER(AdjustmentUIController, NSResponder)
public:
    /// This object as its own shared type (NSObject owns the enable_shared_from_this base).
    std::shared_ptr<AdjustmentUIController> shared_from_this() { return std::static_pointer_cast<AdjustmentUIController>(NSObject::shared_from_this()); }
    std::shared_ptr<const AdjustmentUIController> shared_from_this() const
    {
        return std::static_pointer_cast<const AdjustmentUIController>(NSObject::shared_from_this());
    }
    std::weak_ptr<AdjustmentUIController> weak_from_this() { return shared_from_this(); }
    using PanelList = QList<SingleAdjustmentUIControllerPtr>;

    AdjustmentUIController();
    ~AdjustmentUIController() override;

    /// The column that is `object`, or whose panel is `object` (the senders of geometry
    /// notifications); null for anything else.
    static AdjustmentUIController* columnForNotificationObject(const void* object);

    // ImageViewPanelColumn
    const void* notificationObject() const override { return this; }
    bool isCropPanel(const void* object) const override;

    /// The factory configuration; the bundle's "AdjustmentInfo.plist" unless one was set.
    static QVariantMap loadAdjustmentInfo();
    /// Replaces the factory configuration for the column made next (tests, tools).
    static void setAdjustmentInfoOverride(const QVariantMap& info);
    static void clearAdjustmentInfoOverride();

    // Set-up ----------------------------------------------------------------------------------
    /// Builds the column's views (root view, scrolling table) and reads the stored lists.
    void awakeFromNib();
    void registerDefaultsForAdjustments();
    void loadDefaultAdjustmentInfo();
    virtual void viewWillAppear();
    virtual void viewWillDisappear();

    // Building --------------------------------------------------------------------------------
    virtual void startEditing();
    /// A fresh edit may start from the camera's preset.
    void setApplyCameraPresetIfAny(bool apply) { m_applyCameraPresetIfAny = apply; }
    bool applyCameraPresetIfAny() const { return m_applyCameraPresetIfAny; }
    /// Copies of the applied adjustments that may go to the clipboard.
    virtual QList<AdjustmentPtr> copyAdjustments() const;
    virtual void pasteAdjustments(const QList<AdjustmentPtr>& adjustments, bool replace, bool undo,
                                  const QString& commandName);
    /// NO when there is no auto-enhance panel or a run without undo (batch work) found nothing to
    /// apply; a run with undo happens a turn later and tells the user itself.
    virtual bool applyAutoEnhance(NSObject* sender, bool undo, bool allowReset);
    void sortAdjustmentControllers(PanelList& panels) const;
    static QStringList sortedAdjustmentClasses(const QStringList& names, const QVariantMap& orderingDict);
    static QVariantMap insertMissingAdjustmentClasses(const QStringList& missing, const QVariantMap& orderingDict,
                                                      const QStringList& intoArray);
    PanelList defaultAdjustmentControllers();
    void addAutoEnhanceToControllerList(PanelList& panels, QList<AdjustmentPtr>* adjustments);
    /// Appends the external-edit panel when the photo is a RAW edited by another program and
    /// the list has none yet; answers the panel added, else nullptr.
    SingleAdjustmentUIControllerPtr addExternalEditToControllerList(PanelList& panels);
    bool isExternallyEditedRAW() const { return m_externallyEdited && m_hasRAWOriginal; }
    QList<AdjustmentPtr> adjustmentsFromControllerArray(const PanelList& panels) const;
    void _setupNewAdjustmentController(const SingleAdjustmentUIControllerPtr& panel, bool forceOpen);
    /// A new panel for an adjustment class (nullptr when the class has no panel).
    SingleAdjustmentUIControllerPtr makeControllerForAdjustmentClass(const QString& adjustmentClassName);

    // Look-ups --------------------------------------------------------------------------------
    SingleAdjustmentUIControllerPtr firstControllerForAdjustmentName(const QString& name) const;
    SingleAdjustmentUIControllerPtr firstControllerForPanelClass(const QString& panelClassName) const;
    SingleAdjustmentUIControllerPtr rftUIController() const;
    SingleAdjustmentUIControllerPtr cropUIController() const;

    // Changing the column -----------------------------------------------------------------------
    /// The adjustment menu's action: the template adjustment of an entry (or the tag -3 reset).
    void addAdjustmentIfNotPresent(const AdjustmentPtr& templateAdjustment, long tag = 0);
    void deleteAdjustmentController(const SingleAdjustmentUIControllerPtr& panel);
    void addRemoveFromDefaultSet(const QString& adjustmentClassName);
    void addRemoveFromDefaultSet(const QString& adjustmentClassName, bool remove, const QString& commandName);
    bool adjustmentClassNameIsInDefaultList(const QString& adjustmentClassName) const;
    void addAdjustmentClassNameToDefaultList(const QString& adjustmentClassName);
    void removeAdjustmentClassNameFromDefaultList(const QString& adjustmentClassName);
    void updateAdjustmentListForChangeInDefaults();
    void resetDefaultAdjustmentList();
    void resetDefaultAdjustmentOrder();
    void updateAdjustmentOrderListDefault();
    void askAboutAutoAddingAdjustmentsToDefaultsIfNecessary();
    void addRemoveAdjustmentControllerArray(const PanelList& newPanels, const PanelList& previousPanels, bool insert,
                                            long insertLocation, const QString& commandName);

    // Folding and scrolling ------------------------------------------------------------------
    void collapseAllAdjustments();
    void expandAllAdjustments();
    void collapseAllOtherAdjustments(const SingleAdjustmentUIControllerPtr& panel);
    void collapseAllOtherAdjustmentsInternal(const SingleAdjustmentUIControllerPtr& panel);
    bool soloAdjustmentMode() const { return m_soloAdjustmentMode; }
    /// Toggles solo mode (stored); a panel sender first collapses the others.
    void soloAdjustmentMode(const SingleAdjustmentUIControllerPtr& sender);
    void _setupDisclosureTriangle(NSButton* button, bool open, bool animate) override;
    /// The on-image tools close the shooting-information popover when it shows.
    void removeOverlay() override;
    const void* columnNotificationObject() const override { return this; }
    void updateHeightForAdjustmentBrickForController(const SingleAdjustmentUIController* panel, bool animate);
    void scrollAdjustmentRowIntoView(long row, bool forceScroll, bool scrollToTop);
    void scrollAdjustmentControllerIntoView(const SingleAdjustmentUIControllerPtr& panel);

    // Undo, notifications, state ---------------------------------------------------------------
    NSUndoManager* undoManager() const;
    void _registerUndoAction(const QString& actionName, const void* target, std::function<void()> handler);
    virtual void cleanup();
    void _applyAdjustment(const AdjustmentPtr& adjustment, bool apply, NSButton* button);
    void _postAdjustmentsChangedNotification();
    void _postGeometryChangedNotification(const void* sender);
    void _updateRevertToOriginalButton();
    virtual bool imageIsUnadjusted() const;
    std::shared_ptr<AdjustmentUIState> saveAdjustmentUIState() const;
    void _applyAdjustmentState(const std::shared_ptr<AdjustmentUIState>& state);
    void _applyAdjustmentState(const std::shared_ptr<AdjustmentUIState>& newState,
                               const std::shared_ptr<AdjustmentUIState>& oldState, qint32 newOrientation,
                               qint32 oldOrientation, bool undo, const QString& commandName);
    /// Registers nothing when both states hold equal adjustments.
    void _applyAdjustmentState(const std::shared_ptr<AdjustmentUIState>& newState,
                               const std::shared_ptr<AdjustmentUIState>& oldState, bool undo,
                               const QString& commandName);
    void revertToOriginal();
    void revertToOriginalWithUndo(bool undo);
    void cancelEdits();
    void resetAdjustments(const QList<AdjustmentPtr>& adjustments, bool undo, const QString& commandName);
    void rotateLeft();
    void rotateRight();
    void flipVertical();
    void flipHorizontal();
    // The same as menu and toolbar actions (sender ignored).
    void rotateLeftAction(NSObject*) { rotateLeft(); }
    void rotateRightAction(NSObject*) { rotateRight(); }
    void flipVerticalAction(NSObject*) { flipVertical(); }
    void flipHorizontalAction(NSObject*) { flipHorizontal(); }
    void revertToOriginalAction(NSObject*) { revertToOriginal(); }
    void cancelEditsAction(NSObject*) { cancelEdits(); }
    void collapseAllAdjustmentsAction(NSObject*) { collapseAllAdjustments(); }
    void expandAllAdjustmentsAction(NSObject*) { expandAllAdjustments(); }

    // Table -------------------------------------------------------------------------------------
    long numberOfRowsInTableView(NSTableView* table) override;
    NSView* viewForTableColumn(NSTableView* table, NSTableColumn* column, long row) override;
    double heightOfRow(NSTableView* table, long row) override;
    NSTableRowView* rowViewForRow(NSTableView* table, long row) override;
    void reloadData();
    bool shouldShowAdjustmentHelp() const;
    void _closeHelp();
    void _setupControls(const CIFilterPtr& rawFilter);
    void _initialSetupControls(const CIFilterPtr& rawFilter);
    void rawFilterLoaded(const CIFilterPtr& rawFilter);
    /// "Reload for New Original Notification": the renderer's RAW filter, the RAW tuning back
    /// to that original's settings, a full set-up pass and a render.
    void _reloadForNewOriginal(const NSNotification& notification);
    bool hasWindow() const;

    // State -------------------------------------------------------------------------------------
    const PanelList& adjustmentUIControllers() const { return m_adjustmentUIControllers; }
    const QHash<QString, QString>& adjustmentClassNameToControllerClassDictionary() const { return m_classMap; }
    const QHash<QString, AdjustmentPtr>& adjustmentLocalizedNameToAdjustment() const { return m_localizedNameToAdjustment; }
    const QStringList& defaultAdjustmentClassList() const { return m_defaultAdjustmentClassList; }
    const QVariantMap& adjustmentClassOrderList() const { return m_adjustmentClassOrderList; }
    void setAdjustmentClassOrderList(const QVariantMap& order) { m_adjustmentClassOrderList = order; }
    std::shared_ptr<EditModel> editModel() const override { return m_editModel.lock(); }
    void setEditModel(const std::shared_ptr<EditModel>& model) { m_editModel = model; }
    const CIFilterPtr& rawFilter() const { return m_rawFilter; }
    bool isRAW() const { return m_isRAW; }
    void setIsRAW(bool flag) { m_isRAW = flag; }
    bool canApplyDepth() const { return m_canApplyDepth; }
    void setCanApplyDepth(bool flag) { m_canApplyDepth = flag; }
    bool externallyEdited() const { return m_externallyEdited; }
    void setExternallyEdited(bool flag) { m_externallyEdited = flag; }
    bool hasRAWOriginal() const { return m_hasRAWOriginal; }
    void setHasRAWOriginal(bool flag) { m_hasRAWOriginal = flag; }
    bool initialSetupComplete() const { return m_initialSetupComplete; }
    bool controllersSetupComplete() const { return m_controllersSetupComplete; }
    bool inPresetMenu() const { return m_inPresetMenu; }
    void setInPresetMenu(bool flag) { m_inPresetMenu = flag; }
    virtual bool hasRemovedUndoActions() const { return m_hasRemovedUndoActions; }
    /// The oriented image's size in pixels, which turns and flips map the crop through.
    CGSize orientedImageSize() const { return m_orientedImageSize; }
    void setOrientedImageSize(CGSize size) { m_orientedImageSize = size; }

    // Adjustment menu, preset popup, clipping key, shooting information, help, LUTs ------------
    /// Rebuilds the entries that add panels: ascending names from position 1, tags from 0
    /// counting up from the alphabetically last.
    void loadAdjustmentMenu();
    bool skipAdjustmentForMenu(const AdjustmentPtr& adjustment) const;
    static void keyEquivalentForAdjustment(const AdjustmentPtr& adjustment, NSMenuItem* item);
    /// Check marks on the entries whose adjustment has an applied panel.
    void updateAdjustmentMenuForCurrentControllers();
    static std::shared_ptr<NSMenuItem> menuItemWithTitle(const QString& title, bool isSeparator, long tag,
                                                         bool enabled, long state);
    /// The menu entries' action (sender: the entry).
    void addAdjustmentFromMenuItem(NSObject* sender);
    void updatePresetPopupMenu();
    void _loadPresets(const QList<std::shared_ptr<NSMenuItem>>& leadingEntries);
    std::shared_ptr<Preset> lastEditPreset() const { return m_lastEditPreset; }
    void setLastEditPreset(const std::shared_ptr<Preset>& preset) { m_lastEditPreset = preset; }
    /// Presets listed by the popup; the shared manager's unless set (tests).
    void setPresetsForPopup(std::optional<QList<std::shared_ptr<Preset>>> presets) { m_presetsOverride = std::move(presets); }
    /// A tone slider moved: with Ctrl held the clipped pixels of its side show (type 0
    /// shadows, 1 highlights, 2 depth blur); without, the earlier display comes back.
    void _updateHotPixels(int type);
    /// The 0.5 s poll that ends the clipped-pixel display once Ctrl is released.
    void hotPixelTimer();
    bool hotPixelsHotKeySet() const { return m_hotPixelsHotKeySet; }
    bool createdHotPixelTimer() const { return m_createdHotPixelTimer; }
    void _setMetadataDisplay();
    void metadataButtonPressed();
    void nonRAWButtonPressed(NSObject* sender);
    void helpPressed(NSView* sender, double yOffsetInButtonCoordinates, NSView* buttonView);
    /// How far below the button the help popover opens, by currentLanguageCode().
    static double helpPopoverYOffset(int languageCode, bool inExtension);
    void adjustmentHelpPressed(NSView* view, const QString& stringToDisplay);
    /// Converts the user's foreign LUT files behind a sheet; the block runs in every case.
    void processUserLUTsWithMainQueueCompletionBlock(std::function<void()> block);
    /// The same, the one alert also naming `refusedNames`: files an import did not take.
    void processUserLUTsWithMainQueueCompletionBlock(std::function<void()> block, const QStringList& refusedNames);
    /// The alert text naming the files, each name as it is (never read as a format).
    static QString unreadableLUTsMessage(const QStringList& fileNames);
    /// The row titles of panels whose rows follow what the photo offers: the theme's label
    /// colour, and the same dimmed for rows that cannot be edited.
    static NSColorPtr enabledLabelColor();
    static NSColorPtr disabledLabelColor();

    /// The editor's edit controller (clipping display settings, image properties).
    void setEditController(const std::shared_ptr<EditController>& controller) { m_editController = controller; }
    std::shared_ptr<EditController> editController() const { return m_editController.lock(); }
    NSPopUpButton* adjustmentMenu() const;
    NSPopUpButton* presetNSPopupMenu() const;
    SimpleBackgroundWashView* metadataView() const;
    NSTextField* metadataField(int index) const;
    NSTextField* shootingInfoLabel() const;
    NSButton* nonRAWAlertButton() const;
    SimpleBackgroundWashView* helpView() const;
    NSTextField* helpViewTextField() const;
    /// The view the popovers open in: the editor's main view in the extension, the window's
    /// content view in the application.
    void setMainContainingView(NSView* view) { m_mainContainingView = view; }
    NSView* popoverContainer() const;
    NSWindow* lutConversionWindow() const { return m_lutConversionWindow.get(); }
    /// Puts the shooting-information line and the non-RAW button into the editor's bar.
    void placeShootingInfo(NSView* parent, const NSRect& labelFrame, const NSRect& buttonFrame);

    // Presets: the popup's live preview, applying, saving and editing presets, reordering ------
    // The popup's menu: a snapshot on opening, a preview per highlighted entry against it, and
    // on closing either one "Apply Preset" step (an entry was triggered) or the snapshot back.
    void menuWillOpen(NSMenu* menu) override;
    void menuWillHighlightItem(NSMenu* menu, NSMenuItem* item) override;
    void menuDidClose(NSMenu* menu) override;
    /// The popup's action and the preview of a highlighted entry (sender: the entry or popup).
    void presetSelected(NSObject* sender);
    /// An entry of the popup was triggered: applied against the snapshot and accepted.
    void presetMenuItemChosen(NSObject* sender);
    void _presetSelected(long tag, bool undo);
    void specialPopupItems(long tag, bool accepted, bool apply);
    void showSaveNewPresetWindow();
    void showEditPresetsWindow();
    void applyPresetName(const QString& name, bool replace, bool undo);
    void applyPreset(const std::shared_ptr<Preset>& preset, bool replace, bool undo,
                     const std::shared_ptr<AdjustmentUIState>& currentAdjustmentState);
    void applyPresetWithCurrentState(const std::shared_ptr<Preset>& preset, bool replace, bool undo);
    /// The merge of incoming adjustments into a state; classes without a panel are left out.
    std::shared_ptr<AdjustmentUIState> makeAdjustmentUIStateWithAdjustments(
        const QList<AdjustmentPtr>& adjustments, const std::shared_ptr<AdjustmentUIState>& currentState,
        bool replace);
    void _applyCameraPreset(const CIFilterPtr& rawFilter);
    void savePresetWithName(const QString& name, bool asCameraPreset);
    void savePresetCancelled();
    void editPresetOKButtonHit();
    void editPresetCancelButtonHit();
    void _presetsChanged();
    void _willExitEdit();
    void viewerHidden();
    /// The reorder sheet (adjustment menu tag -2, the viewer's command) and its result.
    void reorderAdjustments(NSObject* sender);
    void reorderAdjustmentsFinished(long code, const QStringList& localizedNames);
    /// Observers of "Presets Did Change" and "Will Exit Edit Mode Notification", the previous
    /// edit's preset, and the popup's delegate and entry actions (when the column appears).
    void startObservingPresets();
    /// Gives every entry of the popup the column's choice action.
    void wirePresetPopupItems();
    std::shared_ptr<AdjustmentUIState> presetAdjustmentState() const { return m_presetAdjustmentState; }
    bool didAccept() const { return m_didAccept; }
    /// The camera model of the open photo, as the save sheet and edit window see it.
    QString cameraModelForPresets() const;
    SavePresetController* savePresetController();
    EditPresetsTableViewController* editPresetsTableViewController();
    ReorderAdjustmentsController* reorderAdjustmentsController();

    // Outlets -----------------------------------------------------------------------------------
    NSView* adjustmentView() const { return m_adjustmentView.data(); }
    /// The editor's container for the column; awakeFromNib builds the table inside it (it
    /// makes its own root view when none is set).
    void setAdjustmentView(NSView* view) { m_adjustmentView = view; }
    NSTableView* adjustmentTableView() const { return m_adjustmentTableView.data(); }
    NSScrollView* adjustmentTableViewScrollView() const { return m_scrollView.data(); }
    /// The editor's image view: its window is the notifications' object.
    NSView* imageView() const { return m_imageView.data(); }
    void setImageView(NSView* view) { m_imageView = view; }
    /// The boxes the interface file gives the column's root: the tools (the adjustment menu
    /// and the preset popup), the histogram panel's box, and the dimming overlay. Set-up puts
    /// them above the table in that order, so the overlay ends on top.
    BoxView* toolsBox() const;
    void setToolsBox(BoxView* box);
    BoxView* histogramView() const;
    void setHistogramView(BoxView* box);
    DimOverlayView* overlayView() const;
    void setOverlayView(DimOverlayView* view);
    /// The histogram panel, set up with the column's panels. Weak.
    std::shared_ptr<HistogramUIController> histogramUIController() const { return m_histogramUIController.lock(); }
    void setHistogramUIController(const std::shared_ptr<HistogramUIController>& controller)
    {
        m_histogramUIController = controller;
    }
    NSButton* activeRevertToOriginalButton() const { return m_revertButton.data(); }
    void setActiveRevertToOriginalButton(NSButton* button) { m_revertButton = button; }

private:
    /// The window the change notifications carry: the image view's, else the column's.
    NSWindow* notificationWindow() const;
    void setPanelList(const PanelList& panels);
    /// Removes `className` from the stored order when no panel class exists for it, etc.
    QStringList repairedClassList(const QVariant& stored, bool* changed) const;
    QVariantMap repairedOrder(const QVariant& stored, bool* changed) const;
    void storeDefaultClassList();
    void mapCropThroughOrientationChange(int quarterTurnsLeft, int flip);
    // Undo of a turn or flip runs the inverse whatever modifier is held then.
    void rotateRightIgnoringOption();
    void flipHorizontalIgnoringOption();
    /// One step whose undo runs `inverse` on this column, held weakly: a step that outlives
    /// the column (the edit ended) is logged and does nothing.
    void registerColumnUndo(const QString& actionName, std::function<void(AdjustmentUIController&)> inverse);
    /// A turn (quarter turns left, ±1) or mirror (1 horizontal, 2 vertical) as one step.
    void changeOrientation(const QString& actionName, int quarterTurnsLeft, int flip,
                           std::function<void(AdjustmentUIController&)> inverse);

    QVariantMap m_info;
    PanelList m_adjustmentUIControllers;
    QHash<QString, QString> m_classMap; // adjustment class → panel class
    QHash<QString, AdjustmentPtr> m_localizedNameToAdjustment;
    QStringList m_defaultAdjustmentClassList;
    QVariantMap m_adjustmentClassOrderList;
    std::weak_ptr<EditModel> m_editModel;
    CIFilterPtr m_rawFilter;
    bool m_isRAW = false;
    bool m_canApplyDepth = false;
    bool m_externallyEdited = false;
    bool m_hasRAWOriginal = false;
    bool m_soloAdjustmentMode = false;
    bool m_initialSetupComplete = false;
    bool m_controllersSetupComplete = false;
    bool m_reloadPending = false;
    bool m_inPresetMenu = false;
    bool m_hasRemovedUndoActions = false;
    bool m_awake = false;
    bool m_applyCameraPresetIfAny = false;
    CGSize m_orientedImageSize{0, 0};

    QPointer<NSView> m_adjustmentView;
    QPointer<NSScrollView> m_scrollView;
    QPointer<NSTableView> m_adjustmentTableView;
    QPointer<NSView> m_imageView;
    QPointer<NSButton> m_revertButton;
    QPointer<BoxView> m_toolsBox;
    QPointer<BoxView> m_histogramBox;
    QPointer<DimOverlayView> m_overlayView;
    std::weak_ptr<HistogramUIController> m_histogramUIController;
    /// Makes the popups, popovers and the non-RAW button when the interface file gave none.
    void makeMenuAndPopoverViews();
    std::weak_ptr<EditController> m_editController;
    QPointer<NSPopUpButton> m_adjustmentMenu;
    QPointer<NSPopUpButton> m_presetPopup;
    QPointer<SimpleBackgroundWashView> m_metadataView;
    QList<QPointer<NSTextField>> m_metadataFields;
    QPointer<NSTextField> m_shootingInfoLabel;
    QPointer<NSButton> m_nonRAWAlertButton;
    QPointer<SimpleBackgroundWashView> m_helpView;
    QPointer<NSTextField> m_helpViewTextField;
    QPointer<NSView> m_mainContainingView;
    std::shared_ptr<NSWindow> m_lutConversionWindow;
    std::shared_ptr<MetadataParser> m_metadataParser;
    std::shared_ptr<Preset> m_lastEditPreset;
    std::optional<QList<std::shared_ptr<Preset>>> m_presetsOverride;
    std::shared_ptr<AdjustmentUIState> m_presetAdjustmentState;
    bool m_didAccept = false;
    quint64 m_presetMenuOpening = 0; // which opening a deferred restore belongs to
    std::shared_ptr<SavePresetController> m_savePresetController;
    std::shared_ptr<EditPresetsTableViewController> m_editPresetsTableViewController;
    std::shared_ptr<ReorderAdjustmentsController> m_reorderAdjustmentsController;
    QList<NSObserverToken> m_presetObservers;
    bool m_hotPixelsHotKeySet = false;
    bool m_saveHotPixelsEnabled = false;
    int m_saveHotPixelsLuminanceMode = 0;
    bool m_createdHotPixelTimer = false;
    QList<NSObserverToken> m_observers;
    NSObserverToken m_helpObserver;
};

using AdjustmentUIControllerPtr = std::shared_ptr<AdjustmentUIController>;
