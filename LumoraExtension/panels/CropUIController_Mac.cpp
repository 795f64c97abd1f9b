// The crop panel's controls, its one change routine, the straighten angle, reset and the
// refits that follow the photo's geometry.
#include "LumoraExtension/panels/CropUIController_Mac.h"

#include "LumoraExtension/foundation/Geometry.h"
#include "LumoraExtension/foundation/OVExtension.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/model/CropAdjustment.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/panels/AdjustmentUIController.h"
#include "LumoraExtension/panels/InteractiveSlider.h"
#include "LumoraExtension/panels/PanelActionTarget.h"
#include "LumoraExtension/panels/PickerNotifications.h"
#include "LumoraExtension/render/Renderer.h"
#include "LumoraExtension/render/RendererDefaults.h"
#include "LumoraExtension/shell/ThemeManager.h"
#include "LumoraExtension/workspace/EditController.h"
#include "LumoraExtension/workspace/ImageView2.h"
#include "LumoraExtension/workspace/ToolOverlayView.h"
#include "LumoraExtension/workspace/ViewerOverlay.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindow.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSUserDefaults.h"

#include <cmath>

namespace {

// Height of the panel without its tool area. layoutForToolArea and expandedHeightForAdjustmentUI
// both start from it, so they agree on 180 without the tools and 252 with them.
constexpr double kBaseHeight = 180;
constexpr double kHeaderHeight = 28;
constexpr double kToolAreaHeight = 72;
// Smallest width and height of a crop in pixels; fittedCropRect lowers it for a photo that is
// itself smaller.
constexpr double kMinimumSide = 100;
const QString kStraightenKey = QStringLiteral("straightenAngle");
const QString kChangeCropRect = QStringLiteral("Change Crop Rect");
const SEL kCropRectChanged = SEL("cropRectChanged:");
const SEL kPopupChanged = SEL("aspectRatioPopupChanged:");
const SEL kRatioChanged = SEL("aspectRatioChanged:");

// Nothing here restricts what can be typed. cropRect reads the crop fields with integerValue, and
// limits are applied afterwards.
NSTextField* integerField(NSView* parent, const NSRect& frame)
{
    auto* field = new NSTextField(frame);
    field->setEditable(true);
    field->setBezeled(true);
    field->setAlignment(NSTextAlignmentRight);
    parent->addSubview(field);
    return field;
}

NSTextField* label(NSView* parent, const NSRect& frame, const QString& text)
{
    NSTextField* field = NSTextField::labelWithString(text);
    field->setFrame(frame);
    parent->addSubview(field);
    return field;
}

// A value read from a stored edit that cannot be trusted to be a number.
double finiteOr(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

} // namespace

CropUIController_Mac::CropUIController_Mac() = default;
CropUIController_Mac::~CropUIController_Mac() = default;

std::shared_ptr<CropAdjustment> CropUIController_Mac::cropAdjustment() const
{
    return std::dynamic_pointer_cast<CropAdjustment>(adjustment());
}

AdjustmentPtr CropUIController_Mac::adjustmentWithDefaultValues(const CIFilterPtr&) const
{
    return std::make_shared<CropAdjustment>();
}

bool CropUIController_Mac::adjustmentIsAtDefaultValues() const
{
    const auto model = editModel();
    // The edit model's crop is preferred to the panel's own, which serves when there is no model.
    // A crop that is switched off counts as default whatever its rectangle.
    auto crop = model ? std::dynamic_pointer_cast<CropAdjustment>(model->cropAdjustment()) : cropAdjustment();
    return !crop || crop->isDefaultCrop() || !crop->applied();
}

double CropUIController_Mac::expandedHeightForAdjustmentUI() const
{
    // Follows the visibility that layoutForToolArea sets, so the reported height changes when the
    // tool area is shown or hidden.
    return m_toolEnclosingView && !m_toolEnclosingView->isHidden() ? kBaseHeight + m_toolEnclosingViewHeight
                                                                   : kBaseHeight;
}

// ---- the interface ("Crop") -------------------------------------------------------------------

void CropUIController_Mac::buildBody(NSView* body)
{
    const std::weak_ptr<SingleAdjustmentUIController> weak = weak_from_this();
    m_actionTarget = std::make_shared<PanelActionTarget>();
    // The sender is passed on because cropRectChanged tells the four fields apart by it. A sender
    // that is not a text field becomes null and counts as no particular field.
    m_actionTarget->setHandler(kCropRectChanged, weak,
                               [this](NSObject* sender) { cropRectChanged(dynamic_cast<NSTextField*>(sender)); });
    m_actionTarget->setHandler(kPopupChanged, weak, [this](NSObject*) { aspectRatioPopupChanged(); });
    m_actionTarget->setHandler(kRatioChanged, weak, [this](NSObject*) { aspectRatioChanged(); });

    const char* const toolTitles[3] = {"Crop", "Straighten", "Pinch"};
    // Button tags and the tool number given to cropToolClicked start at 1 while the array starts
    // at 0, so m_toolButtons[0] belongs to tool 1.
    for (int i = 0; i < 3; ++i) {
        auto* button = new PanelButton(NSMakeRect(10 + 82.0 * i, 126, 76, 22));
        button->setButtonType(NSButtonTypePushOnPushOff);
        button->setTitle(localizedString(QLatin1String(toolTitles[i])));
        button->setTag(i + 1);
        button->setClickHandler(weak, [this, i] { cropToolClicked(i + 1); });
        body->addSubview(button);
        m_toolButtons[i] = button;
    }

    label(body, NSMakeRect(10, 100, 16, 18), QStringLiteral("X"));
    m_cropOriginX = integerField(body, NSMakeRect(28, 98, 92, 22));
    label(body, NSMakeRect(136, 100, 16, 18), QStringLiteral("Y"));
    m_cropOriginY = integerField(body, NSMakeRect(154, 98, 92, 22));
    label(body, NSMakeRect(10, 74, 16, 18), QStringLiteral("W"));
    m_cropWidth = integerField(body, NSMakeRect(28, 72, 92, 22));
    label(body, NSMakeRect(136, 74, 16, 18), QStringLiteral("H"));
    m_cropHeight = integerField(body, NSMakeRect(154, 72, 92, 22));
    // Named as the slider rows are, so that a host embedding the editor (and its tests) finds them.
    m_cropOriginX->setObjectName(QStringLiteral("CropUIController.x.field"));
    m_cropOriginY->setObjectName(QStringLiteral("CropUIController.y.field"));
    m_cropWidth->setObjectName(QStringLiteral("CropUIController.width.field"));
    m_cropHeight->setObjectName(QStringLiteral("CropUIController.height.field"));
    // One action serves the four fields, because a change to one of them leads to the whole
    // rectangle being read and fitted again.
    for (NSTextField* field : {m_cropOriginX.data(), m_cropOriginY.data(), m_cropWidth.data(), m_cropHeight.data()}) {
        field->setAction(kCropRectChanged);
        field->setTarget(m_actionTarget.get());
    }

    auto* popup = new NSPopUpButton(NSMakeRect(10, 44, 132, 24));
    popup->setAction(kPopupChanged);
    popup->setTarget(m_actionTarget.get());
    body->addSubview(popup);
    m_aspectRatioNSPopup = popup;
    m_aspectRatioWidth = integerField(body, NSMakeRect(146, 45, 40, 22));
    label(body, NSMakeRect(188, 47, 8, 18), QStringLiteral(":"));
    m_aspectRatioHeight = integerField(body, NSMakeRect(196, 45, 40, 22));
    for (NSTextField* field : {m_aspectRatioWidth.data(), m_aspectRatioHeight.data()}) {
        field->setAction(kRatioChanged);
        field->setTarget(m_actionTarget.get());
    }
    auto* swap = new PanelButton(NSMakeRect(238, 45, 20, 22));
    swap->setBordered(false);
    swap->setTitle(QStringLiteral("⇅"));
    swap->setToolTip(localizedString(QStringLiteral("Swap Aspect Ratio")));
    swap->setClickHandler(weak, [this] { cropAspectDirectionChanged(); });
    body->addSubview(swap);
    m_cropAspectRatioButton = swap;

    NSTextField* angleField = nullptr;
    // An InteractiveSlider is made here and handed to addSliderRow because _changeStraightenAngle
    // needs its sliderState to turn a whole drag into one undo step.
    auto* slider = new InteractiveSlider();
    addSliderRow(body, 12, QStringLiteral("Straighten"), -20, 20, 0, &angleField, [this] { straightenAngleChanged(); },
                 true, slider);
    m_straightenAngle = slider;
    m_straightenAngleTextField = angleField;

    // The tool controls sit below the body in the panel's root view, shown while a tool runs.
    NSView* root = body->superview() ? body->superview() : body;
    auto* tools = new NSView(NSMakeRect(0, 0, 260, kToolAreaHeight));
    m_cropToolHelpString = label(tools, NSMakeRect(10, 48, 240, 18), QString());
    auto* guides = new PanelButton(NSMakeRect(10, 26, 96, 20));
    guides->setButtonType(NSButtonTypeSwitch);
    guides->setTitle(localizedString(QStringLiteral("Show Guides")));
    guides->setClickHandler(weak, [this] { showCropGuidesButtonPressed(); });
    tools->addSubview(guides);
    m_cropToolShowGuidesButton = guides;
    // This label and the straighten readout below have the same frame, so they would overlap if
    // both were visible with text.
    m_cropToolMegapixels = label(tools, NSMakeRect(112, 27, 138, 18), QString());
    m_straightenToolTextField = label(tools, NSMakeRect(112, 27, 138, 18), QString());
    auto* cancel = new PanelButton(NSMakeRect(112, 2, 66, 22));
    cancel->setTitle(localizedString(QStringLiteral("Cancel")));
    cancel->setClickHandler(weak, [this] { cropCancelPressed(); });
    tools->addSubview(cancel);
    m_cancelButton = cancel;
    auto* apply = new PanelButton(NSMakeRect(184, 2, 66, 22));
    apply->setTitle(localizedString(QStringLiteral("Apply")));
    apply->setClickHandler(weak, [this] { cropHelpApplyButtonPressed(); });
    tools->addSubview(apply);
    m_applyButton = apply;
    root->addSubview(tools);
    m_toolEnclosingView = tools;

    // What the interface file's awakeFromNib does.
    m_showCropGuides = NSUserDefaults::sharedSuite(kLumoraSharedDefaultsSuite).boolForKey(kShowCropGuidesDefaultsKey);
    setPopupMenu();
    // Measured from the view itself, so the layout and the reported height follow if the tool area
    // is built with another size.
    m_toolEnclosingViewHeight = tools->bounds().size.height;
    tools->setHidden(true);
    // A typed angle goes to the slider rather than to the panel, so typing and dragging share one
    // path through straightenAngleChanged.
    angleField->setAction(SEL("takeFloatValueFrom:"));
    angleField->setTarget(slider);
    setButtonTitleColor(guides, ThemeManager::sharedThemeManager().colorForKey(QStringLiteral("Crop Megapixels Text Color Color")),
                        false);
}

// Moves the parts of the panel to make room for the tool area at the bottom. With the tools shown
// the root is 252 high, the body starts at 72 and the header at 224; without them the figures are
// 180, 0 and 152. Body and header have to move together with the root's height, or they would
// overlap or leave a gap.
void CropUIController_Mac::layoutForToolArea(bool shown)
{
    const double toolHeight = shown ? m_toolEnclosingViewHeight : 0;
    const double height = kBaseHeight + toolHeight;
    if (NSView* root = adjustmentView())
        root->setFrameSize(NSMakeSize(root->frame().size.width, height));
    if (NSView* body = sliderView())
        body->setFrameOrigin(NSMakePoint(0, toolHeight));
    if (NSView* header = headerView())
        header->setFrameOrigin(NSMakePoint(header->frame().origin.x, height - kHeaderHeight));
    if (m_toolEnclosingView) {
        m_toolEnclosingView->setFrameOrigin(NSMakePoint(0, 0));
        m_toolEnclosingView->setHidden(!shown);
    }
}

void CropUIController_Mac::copyExtraStateTo(SingleAdjustmentUIController& copy) const
{
    // Unchecked cast: the copy must be a crop panel. It shares the views and takes over the tool,
    // drag and straighten state in mid-course, so a new member that matters to a running tool has
    // to be added to this list. The observers are not passed on; viewWillAppearInWindow registers
    // them for the panel it is called on.
    auto& other = static_cast<CropUIController_Mac&>(copy);
    other.m_imageView = m_imageView;
    other.m_toolOverlayView = m_toolOverlayView;
    other.m_cropWidth = m_cropWidth;
    other.m_cropHeight = m_cropHeight;
    other.m_cropOriginX = m_cropOriginX;
    other.m_cropOriginY = m_cropOriginY;
    other.m_straightenAngle = m_straightenAngle;
    other.m_straightenAngleTextField = m_straightenAngleTextField;
    other.m_aspectRatioNSPopup = m_aspectRatioNSPopup;
    other.m_aspectRatioWidth = m_aspectRatioWidth;
    other.m_aspectRatioHeight = m_aspectRatioHeight;
    other.m_cropAspectRatioButton = m_cropAspectRatioButton;
    for (int i = 0; i < 3; ++i)
        other.m_toolButtons[i] = m_toolButtons[i];
    other.m_cropToolHelpString = m_cropToolHelpString;
    other.m_cropToolShowGuidesButton = m_cropToolShowGuidesButton;
    other.m_cropToolMegapixels = m_cropToolMegapixels;
    other.m_straightenToolTextField = m_straightenToolTextField;
    other.m_toolEnclosingView = m_toolEnclosingView;
    other.m_applyButton = m_applyButton;
    other.m_cancelButton = m_cancelButton;
    other.m_actionTarget = m_actionTarget;
    other.m_toolEnclosingViewHeight = m_toolEnclosingViewHeight;
    other.m_cropToolState = m_cropToolState;
    other.m_cropChanged = m_cropChanged;
    other.m_customCrop = m_customCrop;
    other.m_removedAspectRatioTag = m_removedAspectRatioTag;
    other.m_swapAspectRatioDirection = m_swapAspectRatioDirection;
    other.m_showCropGuides = m_showCropGuides;
    other.m_currentOverlay = m_currentOverlay;
    other.m_cropToolScale = m_cropToolScale;
    other.m_imageExtent = m_imageExtent;
    other.m_overlayDrawBounds = m_overlayDrawBounds;
    other.m_originalDragPoint = m_originalDragPoint;
    other.m_startDragPoint = m_startDragPoint;
    other.m_endDragPoint = m_endDragPoint;
    other.m_startDragPointUnitized = m_startDragPointUnitized;
    other.m_endDragPointUnitized = m_endDragPointUnitized;
    other.m_draggingDelta = m_draggingDelta;
    other.m_saveCropRectBeforeDragStart = m_saveCropRectBeforeDragStart;
    other.m_constrainCropDrag = m_constrainCropDrag;
    other.m_constraintDirection = m_constraintDirection;
    other.m_dragType = m_dragType;
    other.m_currentStraightenAngle = m_currentStraightenAngle;
    other.m_saveStraightenAngle = m_saveStraightenAngle;
    other.m_saveImageExtentWithRotation = m_saveImageExtentWithRotation;
    other.m_saveCropAdjustment = m_saveCropAdjustment;
    other.m_saveSwapAspectRatioDirection = m_saveSwapAspectRatioDirection;
    other.m_saveCustomCrop = m_saveCustomCrop;
    // These three belong together: a fitted rectangle without its base would make the next angle
    // change start from the wrong crop.
    other.m_straightenBaseRect = m_straightenBaseRect;
    other.m_straightenFittedRect = m_straightenFittedRect;
    other.m_hasStraightenBase = m_hasStraightenBase;
}

// ---- views -----------------------------------------------------------------------------------

void CropUIController_Mac::findEditorViews()
{
    const auto column = adjustmentUIController();
    // A view that is already set is kept, so setImageView takes precedence over the column's view.
    // A view of another type casts to null and is looked for again on the next call.
    if (!m_imageView && column)
        m_imageView = dynamic_cast<ImageView2*>(column->imageView());
    // The overlay is found through the image view, so this has to follow the lookup above.
    if (!m_toolOverlayView)
        m_toolOverlayView = ToolOverlayView::overlayOfImageView(m_imageView.data());
}

ImageView2* CropUIController_Mac::imageView() const { return m_imageView.data(); }
void CropUIController_Mac::setImageView(ImageView2* view) { m_imageView = view; }
ToolOverlayView* CropUIController_Mac::toolOverlayView() const { return m_toolOverlayView.data(); }
void CropUIController_Mac::setToolOverlayView(ToolOverlayView* view) { m_toolOverlayView = view; }
InteractiveSlider* CropUIController_Mac::straightenAngle() const { return m_straightenAngle.data(); }

// Also serves as the sender that reset posts with and that _geometryNotification compares against,
// so it is null while there is no image view.
NSWindow* CropUIController_Mac::imageWindow() const { return m_imageView ? m_imageView->window() : nullptr; }

void CropUIController_Mac::redrawImage()
{
    if (m_imageView)
        m_imageView->doSetNeedsDisplay();
    if (m_toolOverlayView)
        m_toolOverlayView->setNeedsDisplay(true);
}

// ---- geometry --------------------------------------------------------------------------------

CGRect CropUIController_Mac::_rotateImageExtent() const
{
    const auto renderer = m_imageView ? m_imageView->renderer() : nullptr;
    // The zero rectangle means that the photo's size is not known yet. Callers test for a positive
    // width and height before they rely on it.
    if (!renderer)
        return CGRectZero;
    CGRect extent = renderer->imageExtent();
    // The panel's own model comes first, then the image view's.
    const auto model = editModel() ? editModel() : (m_imageView ? m_imageView->editModel() : nullptr);
    // The crop lives in the turned picture's coordinates: a 6000 by 4000 extent becomes 4000 by
    // 6000. The origin is left as it is.
    if (model && model->rotatedFromFile())
        extent.size = swapSize(extent.size);
    return extent;
}

CGSize CropUIController_Mac::_nearestAspectRatio(CGSize size)
{
    // Written as a negated test so that NaN, which fails both comparisons, is turned away along
    // with zero and negative sizes. It also prevents a division by zero below.
    if (!(size.width > 0 && size.height > 0))
        return {0, 0};
    struct Entry {
        double value;
        CGSize ratio;
    };
    static const Entry table[] = {{1.5, {3, 2}},        {2.0 / 3, {2, 3}},       {4.0 / 3, {4, 3}},
                                  {0.75, {3, 4}},       {1.25, {5, 4}},          {0.8, {4, 5}},
                                  {16.0 / 9, {16, 9}},  {0.5625, {9, 16}}};
    const double q = size.width / size.height;
    // The table values lie at least 0.05 apart, so no more than one can be within 0.01 and their
    // order does not matter. A 4032 by 3024 photo gives 1.333 and matches 4:3; a square one gives
    // 1, matches nothing and returns 0:0.
    for (const Entry& e : table)
        if (std::abs(q - e.value) < 0.01)
            return e.ratio;
    return {0, 0};
}

CGRect CropUIController_Mac::defaultCropRect() const
{
    const auto crop = cropAdjustment();
    const CGRect e = _rotateImageExtent();
    // Starts from nine tenths of the photo. The clamp then uses the crop's own ratio rather than
    // the photo's nearest one, so a caller changing the ratio must store it on the crop first.
    CGRect r = scaleRect(e, 0.9);
    if (crop)
        r = crop->clampCropRect(r, e, crop->aspectRatio());
    // Centred after the clamp, because the clamp may have changed the rectangle's size or place.
    r = centerRect1InsideRect2PreservingRect1AspectRatio(r, e);
    return truncateRect(r);
}

CGRect CropUIController_Mac::cropRect() const
{
    // A missing field reads as 0, so the method also works before the interface is built.
    auto value = [](const QPointer<NSTextField>& field) { return field ? double(field->integerValue()) : 0.0; };
    // The Y field counts down from the photo's top edge, as people read a picture; the crop
    // itself is kept with y up.
    const double height = value(m_cropHeight);
    // In a photo 4000 high with its origin at 0, a Y field of 500 and a height of 1000 give y =
    // 4000 - 500 - 1000 = 2500. _setCropTextFields does the reverse.
    const CGRect e = _rotateImageExtent();
    // An empty crop, or no photo yet, has no top edge to count from.
    const double y = height > 0 && e.size.height > 0 ? e.origin.y + e.size.height - value(m_cropOriginY) - height
                                                      : value(m_cropOriginY);
    return CGRectMake(value(m_cropOriginX), y, value(m_cropWidth), height);
}

CGRect CropUIController_Mac::fittedCropRect(CGRect rect, int preservation) const
{
    const auto crop = cropAdjustment();
    if (!crop)
        return rect;
    const CGRect e = _rotateImageExtent();
    // The clamp is given the photo's nearest standard ratio, and preservation says which field was
    // edited, with 0 for none.
    CGRect r = crop->clampCropRect(rect, e, _nearestAspectRatio(e.size), preservation);
    // The 100-pixel floors never reach past a smaller photo, and a floor that grows the crop
    // must not push it over the far edge.
    const bool known = e.size.width > 0 && e.size.height > 0;
    // For a photo 80 wide the floor is 80, not 100. While the extent is unknown the full 100
    // applies.
    const double minWidth = known ? std::min(kMinimumSide, e.size.width) : kMinimumSide;
    const double minHeight = known ? std::min(kMinimumSide, e.size.height) : kMinimumSide;
    r.origin.x = std::max(r.origin.x, 0.0);
    r.origin.y = std::max(r.origin.y, 0.0);
    r.size.width = std::max(r.size.width, minWidth);
    r.size.height = std::max(r.size.height, minHeight);
    // The upper limits need an extent. Going on with a zero one would shrink the rectangle to
    // nothing.
    if (!known)
        return r;
    // The size is capped before the origin is limited, since the origin's limit depends on the
    // size. In a photo 4000 wide, a crop at x = 3950 raised to the floor of 100 moves back to x =
    // 3900.
    r.size.width = std::min(r.size.width, e.size.width);
    r.size.height = std::min(r.size.height, e.size.height);
    r.origin.x = std::min(r.origin.x, e.origin.x + e.size.width - r.size.width);
    r.origin.y = std::min(r.origin.y, e.origin.y + e.size.height - r.size.height);
    // A straightened crop is kept where the render will show it, a pixel inside the turned
    // image's edge: renders of a copy of the edit then keep exactly this size and place.
    const double angle = crop->straightenAngle();
    // Comes last, so that it works on the final size and place. The angle is read from the crop,
    // so a caller changing it must store it before fitting, as _changeStraightenAngle does.
    if (angle != 0)
        r = keepRectInsideTurnedImage(angle, r, e, 1);
    return r;
}

// Stores a new rectangle, ratio, constraint and applied flag, then brings fields, column and
// viewer into line. Undo runs the same routine with the former four values, which registers the
// opposite step and so provides the redo. The rectangle is fitted again on that way back too, so
// what is stored is the fitted result rather than the argument.
void CropUIController_Mac::_changeCropRect(CGRect rect, CGSize aspectRatio, bool constrain, bool applied,
                                           const QString& commandName, int preservation, bool undo, bool updateView)
{
    const auto crop = cropAdjustment();
    const auto column = adjustmentUIController();
    if (!crop)
        return;
    // The old state has to be read before the setters below overwrite it on this same object.
    const CGRect oldRect = crop->cropRect();
    const bool oldApplied = crop->applied();
    const bool oldConstrain = crop->constrainCrop();
    const CGSize oldRatio = crop->aspectRatio();
    if (undo && column) {
        // A strong pointer: the panel stays alive for as long as the undo step holds it, even if
        // its view has gone.
        const auto self = std::static_pointer_cast<CropUIController_Mac>(shared_from_this());
        column->_registerUndoAction(commandName, this, [self, oldRect, oldRatio, oldConstrain, oldApplied, commandName,
                                                        preservation, undo, updateView] {
            self->_changeCropRect(oldRect, oldRatio, oldConstrain, oldApplied, commandName, preservation, undo,
                                  updateView);
        });
    }
    // Stored before the rectangle is worked out, because defaultCropRect reads the ratio from the
    // crop.
    crop->setAspectRatio(aspectRatio);
    crop->setConstrainCrop(constrain);
    // A width or height of 0 asks for the default crop, which is how clearing a size field brings
    // it back.
    if (rect.size.width == 0 || rect.size.height == 0)
        rect = defaultCropRect();
    const CGRect r = fittedCropRect(rect, preservation);
    crop->setCropRect(r);
    _setCropTextFields(r, aspectRatio);
    // The column normally switches the adjustment on or off together with its button. Without a
    // column the flag is set on the crop directly.
    if (column)
        column->_applyAdjustment(crop, applied, appliedButton());
    else
        crop->setApplied(applied);
    // While tool 1 runs, the change is shown by redrawing and no geometry notice is sent.
    // Otherwise the notice goes out, whatever updateView says.
    if (m_cropToolState == 1) {
        if (updateView)
            redrawImage();
    } else {
        _postGeometryChangedNotification();
    }
    if (m_cropAspectRatioButton)
        m_cropAspectRatioButton->setEnabled(crop->validCropRect());
}

void CropUIController_Mac::cropRectChanged(NSTextField* sender)
{
    const auto crop = cropAdjustment();
    if (!crop)
        return;
    CGRect r = cropRect();
    // A typed 40 becomes 100, but 0 is left alone because _changeCropRect takes it as a request
    // for the default crop.
    if (r.size.width != 0 && r.size.width < kMinimumSide && m_cropWidth)
        m_cropWidth->setIntegerValue(long(kMinimumSide));
    if (r.size.height != 0 && r.size.height < kMinimumSide && m_cropHeight)
        m_cropHeight->setIntegerValue(long(kMinimumSide));
    // Writing the number back replaces whatever text was typed with the integer that was read from
    // it. A negative x is left for fittedCropRect to raise to 0.
    if (r.origin.x >= 0 && m_cropOriginX)
        m_cropOriginX->setIntegerValue(long(r.origin.x));
    // Uses the field's own number, not r.origin.y, which cropRect has already converted to count
    // from the bottom.
    if (m_cropOriginY && m_cropOriginY->integerValue() >= 0)
        m_cropOriginY->setIntegerValue(m_cropOriginY->integerValue());
    // The code handed to the clamp for the edited field: 1 width, 2 height, 3 x, 4 y. It stays 0
    // when the sender is none of them.
    int preservation = 0;
    if (sender && sender == m_cropWidth.data())
        preservation = 1;
    else if (sender && sender == m_cropHeight.data())
        preservation = 2;
    else if (sender && sender == m_cropOriginX.data())
        preservation = 3;
    else if (sender && sender == m_cropOriginY.data())
        preservation = 4;
    // Read again because the corrections above can move the rectangle as well as resize it. In a
    // photo 4000 high with Y at 500, raising the height from 40 to 100 changes y from 3460 to
    // 3400.
    r = cropRect();
    // Typing a value switches the crop on. The last argument leaves the redraw to the lines below.
    _changeCropRect(r, crop->aspectRatio(), crop->constrainCrop(), true, kChangeCropRect, preservation, true, false);
    if (m_cropToolState == 1)
        redrawImage();
}

// ---- straighten ------------------------------------------------------------------------------

void CropUIController_Mac::straightenAngleChanged()
{
    if (!m_straightenAngle)
        return;
    // Not forced, so the slider's state decides when the old angle is recorded and when the undo
    // step is registered.
    _changeStraightenAngle(clamp(m_straightenAngle->floatValue(), -20, 20), false);
    // Posted here and not in _changeStraightenAngle; the undo action posts its own after restoring
    // the applied flag.
    if (const auto column = adjustmentUIController())
        column->_postAdjustmentsChangedNotification();
}

void CropUIController_Mac::_changeStraightenAngle(double angle, bool forceUndo)
{
    const auto crop = cropAdjustment();
    const auto column = adjustmentUIController();
    if (!crop)
        return;
    // Without a slider the state counts as 0, which records the old values but registers no step
    // unless the caller forces one.
    const int state = m_straightenAngle ? m_straightenAngle->sliderState() : 0;
    // The starting angle and flag are taken before the new angle is stored, and kept in members
    // because the step may be registered by a later call. A drag from 0 through 3 to 5 thus yields
    // one step that goes back to 0.
    if (forceUndo || state == 0) {
        m_oldValue = crop->valueForKey(kStraightenKey).toDouble();
        m_oldApplied = crop->applied();
    }
    if ((forceUndo || state == 2) && column) {
        const auto self = std::static_pointer_cast<CropUIController_Mac>(shared_from_this());
        const double oldAngle = m_oldValue;
        const bool oldApplied = m_oldApplied;
        column->_registerUndoAction(QStringLiteral("Change Straighten"), this, [self, oldAngle, oldApplied] {
            // Forced, so that the undo records the current angle and registers its own reverse.
            // The routine switches the crop on as it goes, which is why the old applied flag has
            // to be put back afterwards.
            self->_changeStraightenAngle(oldAngle, true);
            if (const auto c = self->adjustmentUIController()) {
                c->_applyAdjustment(self->adjustment(), oldApplied, self->appliedButton());
                c->_postAdjustmentsChangedNotification();
            }
        });
    }
    showStraightenAngle(angle);
    if (column)
        column->_applyAdjustment(crop, true, appliedButton());
    else
        crop->setApplied(true);
    // Must come before the refit below, which reads the angle from the crop.
    if (crop->valueForKey(kStraightenKey).toDouble() != angle)
        crop->setValueForKey(angle, kStraightenKey);
    // The rectangle shrinks and moves to stay inside the straightened image. It is refitted
    // from the crop as it was before any angle touched it, not from the last refit, which
    // would only ever shrink and drift.
    const CGRect current = crop->cropRect();
    // A rectangle that differs from the last fit was changed by something other than the angle, so
    // it becomes the new base. Otherwise the base stays: going from 5 degrees back to 1 fits the
    // original crop at 1 degree, not the smaller one left by 5.
    if (!m_hasStraightenBase || !CGRectEqualToRect(current, m_straightenFittedRect))
        m_straightenBaseRect = current;
    // No undo step for the rectangle, since the angle's step fits it again from the angle it
    // restores.
    _changeCropRect(m_straightenBaseRect, crop->aspectRatio(), crop->constrainCrop(), true, kChangeCropRect, 0, false,
                    false);
    // Read back from the crop because _changeCropRect stores a fitted rectangle, and the
    // comparison above needs exactly that one.
    m_straightenFittedRect = crop->cropRect();
    m_hasStraightenBase = true;
}

// ---- reset -----------------------------------------------------------------------------------

void CropUIController_Mac::reset()
{
    // A running tool is ended and the end announced before the values change, so the reset does
    // not work underneath a drag.
    cropEnded(false, false);
    NSNotificationCenter::defaultCenter().postNotificationName(kEndingCropNotification, imageWindow());
    const std::weak_ptr<SingleAdjustmentUIController> weak = weak_from_this();
    // The values are reset a tenth of a second later on the main queue. The weak pointer lets the
    // panel go away in the meantime, in which case nothing happens.
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, int64_t(0.1 * NSEC_PER_SEC)), dispatch_get_main_queue(), [weak] {
        if (const auto self = std::static_pointer_cast<CropUIController_Mac>(weak.lock()))
            self->_resetCrop(CGRectZero, {0, 0}, 0, false, true, false);
    });
}

// Sets the complete crop state in one go, so that a single undo step covers it. The step calls
// this method with the previous values, which registers the opposite step for redo.
void CropUIController_Mac::_resetCrop(CGRect rect, CGSize aspectRatio, double angle, bool applied, bool constrain,
                                      bool swapAspect)
{
    const auto crop = cropAdjustment();
    const auto column = adjustmentUIController();
    if (!crop)
        return;
    if (column) {
        const auto self = std::static_pointer_cast<CropUIController_Mac>(shared_from_this());
        // Captured before the first setter, including the swap flag, which belongs to the panel
        // and not to the crop.
        const CGRect oldRect = crop->cropRect();
        const CGSize oldRatio = crop->aspectRatio();
        const double oldAngle = crop->straightenAngle();
        const bool oldApplied = crop->applied(), oldConstrain = crop->constrainCrop();
        const bool oldSwap = m_swapAspectRatioDirection;
        column->_registerUndoAction(QStringLiteral("Reset Crop"), this,
                                    [self, oldRect, oldRatio, oldAngle, oldApplied, oldConstrain, oldSwap] {
                                        self->_resetCrop(oldRect, oldRatio, oldAngle, oldApplied, oldConstrain, oldSwap);
                                    });
    }
    m_swapAspectRatioDirection = swapAspect;
    crop->setAspectRatio(aspectRatio);
    crop->setConstrainCrop(constrain);
    // The entries' titles follow the swap.
    setPopupMenu();
    // The angle first: the rectangle is fitted inside the image turned by it.
    crop->setStraightenAngle(angle);
    const CGRect e = _rotateImageExtent();
    // Clamped directly rather than through fittedCropRect, so the 100-pixel floors are not applied
    // to a rectangle that is being restored.
    CGRect r = crop->clampCropRect(rect, e, _nearestAspectRatio(e.size));
    // An empty result is replaced by the default crop. A real rectangle on a turned image is
    // pulled inside it, as fittedCropRect does.
    if (r.size.width == 0 || r.size.height == 0)
        r = defaultCropRect();
    else if (angle != 0)
        r = keepRectInsideTurnedImage(angle, r, e, 1);
    crop->setCropRect(r);
    _setCropTextFields(r, aspectRatio);
    if (m_cropToolState == 1)
        redrawImage();
    // Slider, field and tool readout are set from the argument, so they follow on undo as well.
    showStraightenAngle(angle);
    _setStraightenAngleHUDField(angle);
    if (column) {
        column->_applyAdjustment(crop, applied, appliedButton());
        // Sent with this panel as the sender, which _geometryNotification recognises and ignores.
        column->_postGeometryChangedNotification(this);
    } else {
        crop->setApplied(applied);
    }
    if (m_cropAspectRatioButton)
        m_cropAspectRatioButton->setEnabled(r.size.width != 0 && r.size.height != 0);
}

// ---- readouts --------------------------------------------------------------------------------

void CropUIController_Mac::_setCropTextFields(CGRect rect, CGSize aspectRatio)
{
    const CGRect e = _rotateImageExtent();
    // The reverse of the conversion in cropRect: in a photo 4000 high, a crop with y = 2500 and
    // height 1000 shows 4000 - 3500 = 500. An empty crop or an unknown extent shows the stored y
    // unchanged.
    const double fromTop = rect.size.height > 0 && e.size.height > 0
                               ? e.origin.y + e.size.height - (rect.origin.y + rect.size.height)
                               : rect.origin.y;
    const std::pair<QPointer<NSTextField>, double> fields[4] = {{m_cropOriginX, rect.origin.x},
                                                                {m_cropOriginY, fromTop},
                                                                {m_cropWidth, rect.size.width},
                                                                {m_cropHeight, rect.size.height}};
    // Fractions are cut, not rounded, so 12.9 shows as 12. Values that are not finite show as 0,
    // because converting them to long is undefined.
    for (const auto& [field, value] : fields)
        if (field)
            field->setStringValue(QString::asprintf("%ld", long(std::trunc(finiteOr(value, 0)))));
    _updateMegapixels(rect);
    _setAspectRatioPopupWithAspectRatio(aspectRatio);
    _setAspectRatioTextFields(aspectRatio);
}

void CropUIController_Mac::_updateMegapixels(CGRect rect)
{
    // The readout belongs to the tool area, so it is left alone while no tool runs.
    if (m_cropToolState == 0 || !m_cropToolMegapixels)
        return;
    const ThemeManager& theme = ThemeManager::sharedThemeManager();
    NSColorPtr colour = theme.colorForKey(QStringLiteral("Crop Megapixels Text Color Color"));
    QString text;
    if (rect.size.width != 0 && rect.size.height != 0) {
        // A crop of 2000 by 1000 is 2.0 megapixels and gets the low colour; 1600 by 1300 is 2.08
        // and keeps the normal one. An empty crop clears the text.
        const double megapixels = rect.size.width * rect.size.height / 1000000.0;
        // The localized string serves as a printf format, so a translation must keep one
        // conversion that takes a double.
        text = QString::asprintf(localizedString(QStringLiteral("megapixels")).toUtf8().constData(), megapixels);
        if (megapixels < 2.05)
            colour = theme.colorForKey(QStringLiteral("Crop Low Megapixels Text Color Color"));
    }
    m_cropToolMegapixels->setStringValue(text);
    m_cropToolMegapixels->setTextColor(colour);
}

void CropUIController_Mac::showStraightenAngle(double angle)
{
    if (m_straightenAngle)
        m_straightenAngle->setDoubleValue(double(float(angle)));
    if (m_straightenAngleTextField)
        m_straightenAngleTextField->setDoubleValue(double(float(angle)));
}

void CropUIController_Mac::_setStraightenAngleHUDField(double angle)
{
    // As with the megapixels, the translated text is a printf format and must hold one conversion
    // for a double.
    if (m_straightenToolTextField)
        m_straightenToolTextField->setStringValue(
            QString::asprintf(localizedString(QStringLiteral("Straighten Angle")).toUtf8().constData(), angle));
}

void CropUIController_Mac::_updateUI()
{
    for (NSTextField* field : {m_cropOriginX.data(), m_cropOriginY.data(), m_cropWidth.data(), m_cropHeight.data()})
        if (field)
            field->setEnabled(true);
    if (m_straightenAngle)
        m_straightenAngle->setEnabled(true);
    if (m_aspectRatioNSPopup)
        m_aspectRatioNSPopup->setEnabled(true);
    // Tag 7 is the custom ratio, the one choice for which the two ratio fields can be typed into.
    const bool custom = m_aspectRatioNSPopup && m_aspectRatioNSPopup->selectedTag() == 7;
    for (NSTextField* field : {m_aspectRatioWidth.data(), m_aspectRatioHeight.data()})
        if (field)
            field->setEnabled(custom);
    const auto crop = cropAdjustment();
    if (m_cropAspectRatioButton)
        m_cropAspectRatioButton->setEnabled(crop && crop->validCropRect());
    // Covers Crop and Straighten; the third button's state is not touched here.
    for (int i = 0; i < 2; ++i)
        if (m_toolButtons[i])
            m_toolButtons[i]->setEnabled(true);
}

void CropUIController_Mac::_postGeometryChangedNotification()
{
    // Nothing is announced while the image view reports its image as not valid for the geometry.
    if (m_imageView && m_imageView->geometryChangedImageNotValid())
        return;
    if (const auto column = adjustmentUIController())
        column->_postGeometryChangedNotification(this);
}

// ---- set-up and the photo's geometry ------------------------------------------------------------

void CropUIController_Mac::refitCropToImage()
{
    const auto crop = cropAdjustment();
    if (!crop)
        return;
    // A damaged or foreign edit: angles the slider cannot show, ratios with a term that is
    // not a positive number, rectangles that are not numbers.
    crop->setStraightenAngle(clamp(finiteOr(crop->straightenAngle(), 0), -20, 20));
    const CGSize q = crop->aspectRatio();
    // The negated test also catches terms of zero or below. The ratio 0:0 that replaces them
    // stands for no fixed ratio.
    if (!(std::isfinite(q.width) && std::isfinite(q.height) && q.width > 0 && q.height > 0))
        crop->setAspectRatio({0, 0});
    CGRect r = crop->cropRect();
    if (!(std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width)
          && std::isfinite(r.size.height)))
        r = CGRectZero;
    const CGRect e = _rotateImageExtent();
    // Without an extent there is nothing to fit to. The angle and ratio have been corrected by
    // now, but the stored rectangle stays as it was.
    if (!(e.size.width > 0 && e.size.height > 0))
        return;
    // An empty or unreadable rectangle becomes the whole photo here, unlike in _changeCropRect,
    // where an empty one becomes the smaller default crop.
    if (r.size.width <= 0 || r.size.height <= 0)
        r = e;
    // Negative origins count from the photo's edge, as the clamp does for sizes.
    r.origin.x = std::max(r.origin.x, 0.0);
    r.origin.y = std::max(r.origin.y, 0.0);
    crop->setCropRect(fittedCropRect(r, 0));
}

void CropUIController_Mac::setupControls(const CIFilterPtr& rawFilter)
{
    // The views and the model come first because _rotateImageExtent needs the renderer of the one
    // and the rotation of the other.
    findEditorViews();
    if (const auto column = adjustmentUIController())
        setEditModel(column->editModel());
    const auto crop = cropAdjustment();
    if (crop) {
        // Both sides 0 means that no crop has been set yet, so it starts out as the full photo.
        if (crop->cropRect().size.width == 0 && crop->cropRect().size.height == 0)
            crop->setCropRect(_rotateImageExtent());
        refitCropToImage();
        // Follows the refit, which may have cleared an unusable ratio, and comes before the
        // fields, whose update also selects the ratio in the pop-up.
        setPopupMenu();
        _setCropTextFields(crop->cropRect(), crop->aspectRatio());
        const double angle = crop->straightenAngle();
        if (m_straightenAngle) {
            m_straightenAngle->setIntegerValue(long(std::trunc(angle)));
            m_straightenAngle->setMinValue(-20);
            m_straightenAngle->setMaxValue(20);
        }
        _setStraightenAngleHUDField(angle);
        if (m_straightenAngleTextField)
            m_straightenAngleTextField->setDoubleValue(double(float(angle)));
        const bool custom = _tagForAspectRatio(crop->aspectRatio()) == 7;
        for (NSTextField* field : {m_aspectRatioWidth.data(), m_aspectRatioHeight.data()})
            if (field)
                field->setEnabled(custom);
        // The size that _geometryNotification compares with to tell whether the photo's geometry
        // has really changed.
        m_saveImageExtentWithRotation = _rotateImageExtent();
        if (m_cropAspectRatioButton)
            m_cropAspectRatioButton->setEnabled(crop->validCropRect());
    }
    _updateUI();
    // A guarded pointer is captured instead of the panel, so the delayed redraw is skipped if the
    // slider is destroyed within the 0.2 seconds.
    const QPointer<InteractiveSlider> slider = m_straightenAngle;
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, int64_t(0.2 * NSEC_PER_SEC)), dispatch_get_main_queue(), [slider] {
        if (slider)
            slider->setNeedsDisplay(true);
    });
    SingleAdjustmentUIController::setupControls(rawFilter);
    // The base places the header for the height without the tool controls.
    layoutForToolArea(m_toolEnclosingView && !m_toolEnclosingView->isHidden());
}

void CropUIController_Mac::applyAdjustmentData(const AdjustmentPtr&)
{
    // The argument is unused: the panel's current adjustment is the one that gets fitted to this
    // photo.
    const auto crop = cropAdjustment();
    if (!crop)
        return;
    const CGRect e = _rotateImageExtent();
    // An editor without its picture yet (the windowless one that pastes onto photos from the
    // grid) knows no extent: clamped to nothing, the crop would be stored as none at all.
    if (e.size.width > 0 && e.size.height > 0)
        crop->setCropRect(crop->clampCropRect(crop->cropRect(), e, _nearestAspectRatio(e.size)));
    // Runs even without an extent, because the angle and ratio are still checked in that case.
    refitCropToImage();
    if (m_straightenAngleTextField)
        m_straightenAngleTextField->setDoubleValue(double(float(crop->straightenAngle())));
    _setStraightenAngleHUDField(crop->straightenAngle());
}

void CropUIController_Mac::appliedHit()
{
    // The base class handles the click first, so the notice and the button states below reflect
    // the new applied flag.
    SingleAdjustmentUIController::appliedHit();
    _postGeometryChangedNotification();
    const auto crop = cropAdjustment();
    if (m_cropAspectRatioButton)
        m_cropAspectRatioButton->setEnabled(crop && crop->validCropRect());
    _updateUI();
}

void CropUIController_Mac::_geometryNotification(const NSNotification& notification)
{
    // Heard: this window's image view, and this column or its other panels. Crop panels'
    // own changes (this one's, or a copy's) and other windows' are not.
    const void* object = notification.object;
    const auto column = adjustmentUIController();
    // A notice without a sender, or from this window, goes straight on to the size test.
    if (object && object != static_cast<const void*>(imageWindow())) {
        if (object == this || (column && column->isCropPanel(object)))
            return;
        if (!column || AdjustmentUIController::columnForNotificationObject(object) != column.get())
            return;
    }
    const CGRect e = _rotateImageExtent();
    // Compares the size with the one last handled, so repeated notices or a mere move of the
    // extent leave the crop untouched. A quarter turn of a photo that is not square does change
    // it.
    if (e.size == m_saveImageExtentWithRotation.size)
        return;
    const auto crop = cropAdjustment();
    if (crop) {
        // Clamped to the new extent first; refitCropToImage then applies the floors and the
        // straighten angle.
        crop->setCropRect(crop->clampCropRect(crop->cropRect(), e, _nearestAspectRatio(e.size)));
        refitCropToImage();
        _setCropTextFields(crop->cropRect(), crop->aspectRatio());
    }
    if (!(m_imageView && m_imageView->geometryChangedImageNotValid()))
        _postGeometryChangedNotification();
    // Remembered so that a further notice for the same size returns early above.
    m_saveImageExtentWithRotation = e;
    setPopupMenu();
}

void CropUIController_Mac::viewWillAppearInWindow(NSWindow*)
{
    findEditorViews();
    // Starting from an empty list keeps a second appearance without a disappearance in between
    // from adding to the earlier registrations.
    m_observers.clear();
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    const std::weak_ptr<SingleAdjustmentUIController> weak = weak_from_this();
    // The handlers receive the panel as an argument and are run through a weak pointer, so a
    // registration does not keep the panel alive and a late notice finds nothing to call.
    auto observe = [&](const QString& name, const void* object, std::function<void(CropUIController_Mac&, const NSNotification&)> run) {
        m_observers << center.addObserverForName(name, object, dispatch_get_main_queue(),
                                                 [weak, run](const NSNotification& n) {
                                                     if (const auto self = std::static_pointer_cast<CropUIController_Mac>(weak.lock()))
                                                         run(*self, n);
                                                 });
    };
    // A null object listens to the name from whatever sender, so _geometryNotification and the RAW
    // handler have to do their own filtering.
    observe(kPickerToolStartedNotification, nullptr,
            [](CropUIController_Mac& self, const NSNotification& n) { self.pickerToolStarted(n); });
    observe(kGeometryChangedNotification, nullptr,
            [](CropUIController_Mac& self, const NSNotification& n) { self._geometryNotification(n); });
    observe(kRAWPropertiesLoadedNotification, nullptr, [](CropUIController_Mac& self, const NSNotification& n) {
        // The slider's window stands for the panel's own, so properties loaded for a photo in
        // another window do not rebuild this menu.
        NSWindow* window = self.m_straightenAngle ? self.m_straightenAngle->window() : nullptr;
        if (window && n.object == static_cast<const void*>(window))
            self.setPopupMenu();
    });
    // Registered for this slider as the sender, so the sliders of other panels do not reach these
    // handlers.
    if (m_straightenAngle) {
        observe(kInteractiveSliderStartedNotification, m_straightenAngle.data(),
                [](CropUIController_Mac& self, const NSNotification&) { self.interactiveSliderStarted(); });
        observe(kInteractiveSliderEndedNotification, m_straightenAngle.data(),
                [](CropUIController_Mac& self, const NSNotification&) { self.interactiveSliderEnded(); });
    }
    observe(kLeaveToolStateDirectiveNotification, nullptr,
            [](CropUIController_Mac& self, const NSNotification&) { self.leaveToolState(); });
}

// Gives up the registrations made in viewWillAppearInWindow, which builds them anew when the panel
// is shown again.
void CropUIController_Mac::viewWillDisappear() { m_observers.clear(); }
