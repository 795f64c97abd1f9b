#pragma once

#include "LumoraExtension/panels/SingleAdjustmentUIController.h"
#include "LumoraExtension/workspace/ToolOverlayDrawingProtocol.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/graphics/CGGeometry.h"

#include <QList>
#include <QPointer>
#include <memory>

class CropAdjustment;
class ImageView2;
class InteractiveSlider;
class NSButton;
class NSTextField;
class PanelActionTarget;
class ToolOverlayView;
class ViewerOverlay;

inline const QString kEndingCropNotification = QStringLiteral("Ending Crop Notification");
inline const QString kShowCropGuidesDefaultsKey = QStringLiteral("Show Crop Guides Defaults Key");

/// The crop-and-straighten panel: the crop rectangle in four integer fields, the aspect-ratio
/// popup with its two ratio fields and orientation swap, the straighten slider, and the three
/// on-image tools (crop frame, straighten line, pinch to crop) with their controls.
///
/// Coordinates are y up throughout. The crop rectangle is in pixels of the rotated image
/// extent (the renderer's extent, its sides exchanged when the photo is turned a quarter from
/// the file); a straightened crop keeps its sides upright while its centre turns with the
/// image, and every rectangle the panel stores already lies inside the turned image, so that
/// a render of a copy of the edit (an export) shows exactly the size in the fields.
///
/// Every change of the rectangle goes through `_changeCropRect`. Main thread only.
class CropUIController_Mac : public SingleAdjustmentUIController, public ToolOverlayDrawingProtocol {
    LM_OBJECT(CropUIController_Mac)
public:
    CropUIController_Mac();
    ~CropUIController_Mac() override;

    // Panel base -----------------------------------------------------------------------------
    QString nibName() const override { return QStringLiteral("Crop"); }
    QString adjustmentDisplayName() const override { return QStringLiteral("Crop"); }
    AdjustmentPtr adjustmentWithDefaultValues(const CIFilterPtr& rawFilter) const override;
    bool adjustmentIsAtDefaultValues() const override;
    /// 180 points, plus the tool controls while a tool runs.
    double expandedHeightForAdjustmentUI() const override;
    void setupControls(const CIFilterPtr& rawFilter) override;
    void viewWillAppearInWindow(NSWindow* window) override;
    void viewWillDisappear() override;
    void appliedHit() override;
    void reset() override;
    void applyAdjustmentData(const AdjustmentPtr& adjustment) override;

    std::shared_ptr<CropAdjustment> cropAdjustment() const;

    // Geometry and the one change routine ---------------------------------------------------
    /// The renderer's extent, sides exchanged for a quarter turn; zero without a renderer.
    CGRect _rotateImageExtent() const;
    /// The standard ratio within 0.01 of the size's shape, else (0, 0).
    static CGSize _nearestAspectRatio(CGSize size);
    /// 90 % of the image, clamped to the ratio, fitted and centred.
    CGRect defaultCropRect() const;
    /// The four fields' integer values.
    CGRect cropRect() const;
    void _changeCropRect(CGRect rect, CGSize aspectRatio, bool constrain, bool applied, const QString& commandName,
                         int preservation, bool undo, bool updateView = false);
    void _changeStraightenAngle(double angle, bool forceUndo);
    void _resetCrop(CGRect rect, CGSize aspectRatio, double angle, bool applied, bool constrain, bool swapAspect);
    void _setCropTextFields(CGRect rect, CGSize aspectRatio);
    void _updateMegapixels(CGRect rect);
    void _setStraightenAngleHUDField(double angle);
    void _updateUI();
    void _postGeometryChangedNotification();
    /// What `rect` becomes when stored: clamped to the image and the ratio, at least 100 pixels
    /// a side (never more than the image), inside the image and inside the turned image.
    CGRect fittedCropRect(CGRect rect, int preservation) const;

    // Actions -------------------------------------------------------------------------------
    void cropRectChanged(NSTextField* sender);
    void straightenAngleChanged();

    // Aspect ratios ---------------------------------------------------------------------------
    void setPopupMenu();
    CGSize _aspectRatioFromTag(long tag, bool rotated) const;
    long _tagForAspectRatio(CGSize ratio) const;
    void _setAspectRatioPopupWithAspectRatio(CGSize ratio);
    void _setAspectRatioTextFields(CGSize ratio);
    void _updateCustomCropAspect();
    void aspectRatioPopupChanged();
    void aspectRatioChanged();
    void cropAspectDirectionChanged();
    /// The crop with its ratio and the popup's state (orientation swap, "Custom"), as one
    /// step named `commandName` when `undo`; its undo brings all of them back.
    void _changeCropAndAspect(CGRect rect, CGSize aspectRatio, bool constrain, bool applied, bool swapAspect,
                              bool customCrop, const QString& commandName, bool undo);

    // On-image tools --------------------------------------------------------------------------
    void cropStarted(int tool);
    void cropEnded(bool notify, bool didCancel);
    /// Ends the running tool, then starts `tool` unless it was the one running.
    void cropClicked(int tool, bool didCancel);
    void cropToolClicked(int tool);
    void cropHelpApplyButtonPressed();
    void cropCancelPressed();
    void showCropGuidesButtonPressed();
    void activateToolOverlay(bool on);
    void showHideToolUI(bool show);
    NSButton* _currentToolButton() const;
    /// The stored crop as drawn over the fitted image, in overlay points.
    CGRect displayCropRect(CGRect bounds, double cropScale, CGRect imageExtent) const;
    int _dragTypeForPoint(CGPoint point) const;
    /// Moves or resizes the crop by `delta` image pixels for the current drag type; NO when
    /// the result would leave the image or vanish.
    bool _offsetCropForDrag(CGPoint delta);
    void interactiveSliderStarted();
    void interactiveSliderEnded();
    void leaveToolState();
    void pickerToolStarted(const NSNotification& notification);
    void _geometryNotification(const NSNotification& notification);

    // ToolOverlayDrawingProtocol --------------------------------------------------------------
    unsigned toolMethods() const override { return DrawRect | MouseDown | MouseDragged | MouseUp | KeyDown; }
    void toolDrawRect(CGRect rect, double scaleFactor, const std::shared_ptr<CIContext>& context, double cropScale,
                      CGRect imageExtent) override;
    void toolMouseDown(NSEvent* event) override;
    void toolMouseDragged(NSEvent* event) override;
    void toolMouseUp(NSEvent* event) override;
    void toolKeyDown(NSEvent* event) override;

    // Views and state --------------------------------------------------------------------------
    ImageView2* imageView() const;
    void setImageView(ImageView2* view);
    ToolOverlayView* toolOverlayView() const;
    void setToolOverlayView(ToolOverlayView* view);
    NSTextField* cropOriginX() const { return m_cropOriginX.data(); }
    NSTextField* cropOriginY() const { return m_cropOriginY.data(); }
    NSTextField* cropWidth() const { return m_cropWidth.data(); }
    NSTextField* cropHeight() const { return m_cropHeight.data(); }
    InteractiveSlider* straightenAngle() const;
    NSTextField* straightenAngleTextField() const { return m_straightenAngleTextField.data(); }
    NSPopUpButton* aspectRatioNSPopup() const { return m_aspectRatioNSPopup.data(); }
    NSTextField* aspectRatioWidth() const { return m_aspectRatioWidth.data(); }
    NSTextField* aspectRatioHeight() const { return m_aspectRatioHeight.data(); }
    NSButton* cropAspectRatioButton() const { return m_cropAspectRatioButton.data(); }
    NSButton* cropToolButton() const { return m_toolButtons[0].data(); }
    NSButton* straightenToolButton() const { return m_toolButtons[1].data(); }
    NSButton* pinchCropToolButton() const { return m_toolButtons[2].data(); }
    NSTextField* cropToolHelpString() const { return m_cropToolHelpString.data(); }
    NSButton* cropToolShowGuidesButton() const { return m_cropToolShowGuidesButton.data(); }
    NSTextField* cropToolMegapixels() const { return m_cropToolMegapixels.data(); }
    NSTextField* straightenToolTextField() const { return m_straightenToolTextField.data(); }
    NSView* toolEnclosingView() const { return m_toolEnclosingView.data(); }
    NSButton* applyButton() const { return m_applyButton.data(); }
    NSButton* cancelButton() const { return m_cancelButton.data(); }

    int cropToolState() const { return m_cropToolState; }
    bool cropChanged() const { return m_cropChanged; }
    bool customCrop() const { return m_customCrop; }
    qint64 removedAspectRatioTag() const { return m_removedAspectRatioTag; }
    bool swapAspectRatioDirection() const { return m_swapAspectRatioDirection; }
    bool showCropGuides() const { return m_showCropGuides; }
    int dragType() const { return m_dragType; }
    double currentStraightenAngle() const { return m_currentStraightenAngle; }
    CGPoint startDragPoint() const { return m_startDragPoint; }
    CGPoint endDragPoint() const { return m_endDragPoint; }
    CGRect overlayDrawBounds() const { return m_overlayDrawBounds; }
    double cropToolScale() const { return m_cropToolScale; }
    ViewerOverlay* currentOverlay() const { return m_currentOverlay.get(); }

protected:
    void buildBody(NSView* body) override;
    void copyExtraStateTo(SingleAdjustmentUIController& copy) const override;

private:
    void findEditorViews();
    NSWindow* imageWindow() const;
    /// The stored crop, angle and ratio made sound and fitted to the image, without undo.
    void refitCropToImage();
    void layoutForToolArea(bool shown);
    void redrawImage();
    /// After a drag step: the view and the overlay repaint only where the frame changed.
    void redrawCropFrame();
    /// The slider and its field show the angle (as the slider holds it, in single precision).
    void showStraightenAngle(double angle);
    /// The ratio fields take typing exactly while "Custom" is chosen.
    void enableAspectRatioFields();
    /// A mouse position in the overlay view's points (y up), from the window's.
    CGPoint overlayPoint(NSEvent* event) const;
    /// The ratio of the two ratio fields; 0 while either is not a positive number.
    double fieldRatio() const;

    QPointer<ImageView2> m_imageView;
    QPointer<ToolOverlayView> m_toolOverlayView;
    QPointer<NSTextField> m_cropWidth, m_cropHeight, m_cropOriginX, m_cropOriginY;
    QPointer<InteractiveSlider> m_straightenAngle;
    QPointer<NSTextField> m_straightenAngleTextField;
    QPointer<NSPopUpButton> m_aspectRatioNSPopup;
    QPointer<NSTextField> m_aspectRatioWidth, m_aspectRatioHeight;
    QPointer<NSButton> m_cropAspectRatioButton;
    QPointer<NSButton> m_toolButtons[3];
    QPointer<NSTextField> m_cropToolHelpString;
    QPointer<NSButton> m_cropToolShowGuidesButton;
    QPointer<NSTextField> m_cropToolMegapixels;
    QPointer<NSTextField> m_straightenToolTextField;
    QPointer<NSView> m_toolEnclosingView;
    QPointer<NSButton> m_applyButton, m_cancelButton;
    std::shared_ptr<PanelActionTarget> m_actionTarget;

    double m_toolEnclosingViewHeight = 0;
    int m_cropToolState = 0;
    bool m_cropChanged = false;
    bool m_customCrop = false;
    qint64 m_removedAspectRatioTag = 0;
    bool m_swapAspectRatioDirection = false;
    bool m_showCropGuides = false;
    std::shared_ptr<ViewerOverlay> m_currentOverlay;
    double m_cropToolScale = 0;
    CGRect m_imageExtent = CGRectZero;
    CGRect m_overlayDrawBounds = CGRectZero;
    CGPoint m_originalDragPoint = CGPointZero, m_startDragPoint = CGPointZero, m_endDragPoint = CGPointZero;
    CGPoint m_startDragPointUnitized = CGPointZero, m_endDragPointUnitized = CGPointZero;
    CGPoint m_draggingDelta = CGPointZero;
    CGRect m_saveCropRectBeforeDragStart = CGRectZero;
    bool m_constrainCropDrag = false;
    int m_constraintDirection = 0;
    int m_dragType = 0;
    double m_currentStraightenAngle = 0;
    double m_saveStraightenAngle = 0;
    CGRect m_saveImageExtentWithRotation = CGRectZero;
    std::shared_ptr<CropAdjustment> m_saveCropAdjustment;
    bool m_saveSwapAspectRatioDirection = false;
    bool m_saveCustomCrop = false;
    // The crop as the person left it before the angle refitted it, and the rectangle the last
    // refit made from it: while the crop still is that rectangle, every angle refits the same
    // crop, so going back to 0 degrees gives it back unshrunk and unmoved.
    CGRect m_straightenBaseRect = CGRectZero;
    CGRect m_straightenFittedRect = CGRectZero;
    bool m_hasStraightenBase = false;
    QList<NSObserverToken> m_observers;
};
