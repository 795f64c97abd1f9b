// The crop panel's tools on the image: the crop frame, the straighten line and pinch to
// crop; hit testing, drag arithmetic, the overlay drawing and how a tool starts and ends.
#include "LumoraExtension/panels/CropUIController_Mac.h"

#include "LumoraExtension/foundation/Geometry.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/model/CropAdjustment.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/panels/AdjustmentUIController.h"
#include "LumoraExtension/panels/InteractiveSlider.h"
#include "LumoraExtension/panels/PickerNotifications.h"
#include "LumoraExtension/render/Renderer.h"
#include "LumoraExtension/render/RendererDefaults.h"
#include "LumoraExtension/workspace/EditController.h"
#include "LumoraExtension/workspace/ImageView2.h"
#include "LumoraExtension/workspace/ToolOverlayView.h"
#include "LumoraExtension/workspace/ViewerOverlay.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindow.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSUserDefaults.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Runs the crop, straighten and pinch tools on the image, from the click that starts one to
// applying or cancelling it. cropStarted saves the crop and the panel's flags, and the mouse
// methods then write to the model or measure a line while overlays draw the result. Applying puts
// the saved state back first, so that one undo step spans the whole use of the tool; cancelling
// restores the saved state through cropEnded. m_cropToolState says which tool runs, with 0 for
// none. Hit testing and dragging rely on the scale, extent and bounds that toolDrawRect stored at
// the last draw.
constexpr double kHandle = 24;
// Distance from the frame's edges within which a press does not move the crop. A frame 100 or less
// on a side, as displayed, therefore has no area to move it by.
constexpr double kMoveInset = 50;
// A straighten line must be longer than this to be drawn, measured or applied, so a plain click
// does not count as a line.
constexpr double kLineMinimum = 5;
// Reach around either end of the straighten line, per axis, within which a press picks that end up
// again.
constexpr double kGrab = 6;
constexpr unsigned short kReturnKeyCode = 36;
const QString kChangeCropRect = QStringLiteral("Change Crop Rect");

// Shared edges count as inside, so a crop of the whole photo passes.
bool rectInside(CGRect inner, CGRect outer)
{
    return inner.origin.x >= outer.origin.x && inner.origin.y >= outer.origin.y
           && inner.origin.x + inner.size.width <= outer.origin.x + outer.size.width
           && inner.origin.y + inner.size.height <= outer.origin.y + outer.size.height;
}

} // namespace

// ---- starting and ending ----------------------------------------------------------------------

void CropUIController_Mac::cropStarted(int tool)
{
    const auto crop = cropAdjustment();
    if (!crop)
        return;
    // The copy and the two flags are what apply and cancel go back to. They must be taken before
    // the crop rectangle or the angle is touched below.
    m_cropToolState = tool;
    m_saveCropAdjustment = std::static_pointer_cast<CropAdjustment>(crop->copy());
    m_saveSwapAspectRatioDirection = m_swapAspectRatioDirection;
    m_saveCustomCrop = m_customCrop;
    if (tool == 1) {
        const CGRect r = crop->cropRect();
        // An empty crop or one covering the whole photo would leave no useful frame, so the
        // default one is proposed. It goes straight into the model without an undo step; the saved
        // copy still holds the earlier rectangle.
        if (r.size.width <= 0 || r.size.height <= 0 || CGRectEqualToRect(r, _rotateImageExtent()))
            crop->setCropRect(fittedCropRect(defaultCropRect(), 0));
        m_cropChanged = false;
        activateToolOverlay(true);
        showHideToolUI(true);
        if (m_cropToolHelpString)
            m_cropToolHelpString->setStringValue(localizedString(QStringLiteral("Crop Tool Help")));
        if (m_cropToolShowGuidesButton) {
            m_cropToolShowGuidesButton->setHidden(false);
            m_cropToolShowGuidesButton->setState(m_showCropGuides ? NSControlStateValueOn : NSControlStateValueOff);
        }
        if (m_straightenToolTextField)
            m_straightenToolTextField->setHidden(true);
        if (m_straightenAngle)
            m_straightenAngle->setEnabled(false);
        if (m_toolButtons[0])
            m_toolButtons[0]->setState(NSControlStateValueOn);
        if (m_cropToolMegapixels)
            m_cropToolMegapixels->setHidden(false);
        _setCropTextFields(crop->cropRect(), crop->aspectRatio());
        m_currentOverlay = std::make_shared<CropToolOverlay>();
        // Type 10 is the whole-frame move; it is passed to the overlay when drawing until the
        // first press decides the real type.
        m_dragType = 10;
    } else {
        m_cropChanged = false;
        activateToolOverlay(true);
        showHideToolUI(true);
        // Equal points mean that no line exists yet, which toolMouseDown relies on before it looks
        // for an end to pick up.
        m_startDragPoint = m_endDragPoint = CGPointZero;
        if (m_cropToolShowGuidesButton)
            m_cropToolShowGuidesButton->setHidden(true);
        // The pinch tool sets no overlay of its own, so toolDrawRect supplies the grid.
        if (tool == 3) {
            if (m_cropToolHelpString)
                m_cropToolHelpString->setStringValue(localizedString(QStringLiteral("Pinch To Crop Tool Help")));
            if (m_toolButtons[2])
                m_toolButtons[2]->setState(NSControlStateValueOn);
        } else if (tool == 2) {
            // The line is drawn on the photo as it is without the angle.
            m_saveStraightenAngle = crop->straightenAngle();
            // Has to follow the save above. The zero is written to the model directly, and
            // cropEnded puts the saved angle back unless a new one was applied.
            crop->setStraightenAngle(0);
            if (m_straightenAngle)
                m_straightenAngle->setEnabled(false);
            _setStraightenAngleHUDField(0);
            if (m_cropToolHelpString)
                m_cropToolHelpString->setStringValue(localizedString(QStringLiteral("Straighten Tool Help")));
            if (m_straightenToolTextField)
                m_straightenToolTextField->setHidden(false);
            if (m_toolButtons[1])
                m_toolButtons[1]->setState(NSControlStateValueOn);
            if (m_cropToolMegapixels)
                m_cropToolMegapixels->setHidden(true);
            m_currentOverlay = std::make_shared<StraightenToolOverlay>();
        }
    }
    if (m_imageView)
        m_imageView->doZoomToFit(false);
    NSNotificationCenter::defaultCenter().postNotificationName(kStartingCropNotification, imageWindow(),
                                                               {{QStringLiteral("whichTool"), uint(tool)}});
    if (NSWindow* window = imageWindow())
        window->makeKeyWindow();
}

// With didCancel the saved crop comes back. Without it the crop stays as the tool left it, but a
// straighten line that was not applied is still dropped.
void CropUIController_Mac::cropEnded(bool notify, bool didCancel)
{
    const auto crop = cropAdjustment();
    for (const QPointer<NSButton>& button : m_toolButtons)
        if (button)
            button->setState(NSControlStateValueOff);
    if (NSButton* applied = appliedButton())
        applied->setEnabled(true);
    // The state is cleared at once and kept in a local, so that code called from here on sees no
    // tool running.
    const int state = m_cropToolState;
    m_cropToolState = 0;
    // Ending with the proposed default frame untouched counts as accepting it, though nothing was
    // dragged.
    if (crop && !m_cropChanged && CGRectEqualToRect(crop->cropRect(), defaultCropRect()))
        m_cropChanged = true;
    bool changed = !didCancel && m_cropChanged;
    if (!changed && crop) {
        // Starting the straighten tool set the model's angle to 0, so restoring it is itself a
        // change that observers must hear about.
        if (state == 2) {
            crop->setStraightenAngle(m_saveStraightenAngle);
            changed = true;
        }
        // The two flags belong to the panel and not to the crop adjustment, so they are restored
        // separately. This must happen before setPopupMenu, which reads them together with the
        // crop.
        if (didCancel && m_saveCropAdjustment) {
            crop->replaceParameters(*m_saveCropAdjustment);
            m_swapAspectRatioDirection = m_saveSwapAspectRatioDirection;
            m_customCrop = m_saveCustomCrop;
            // The controls show what came back, so the next typed value starts from it.
            setPopupMenu();
            _setCropTextFields(crop->cropRect(), crop->aspectRatio());
            enableAspectRatioFields();
            showStraightenAngle(crop->straightenAngle());
            if (NSButton* applied = appliedButton())
                applied->setState(crop->applied() ? NSControlStateValueOn : NSControlStateValueOff);
        }
    }
    if (crop && state == 2)
        showStraightenAngle(crop->straightenAngle());
    m_cropChanged = false;
    activateToolOverlay(false);
    showHideToolUI(false);
    if (m_straightenAngle)
        m_straightenAngle->setEnabled(true);
    // pickerToolStarted ends a tool with notify off; the crop is then kept, but nothing is posted
    // from here.
    if (notify && changed) {
        NSNotificationCenter::defaultCenter().postNotificationName(kEndingCropNotification, imageWindow());
        if (const auto column = adjustmentUIController())
            column->_postGeometryChangedNotification(this);
    }
}

void CropUIController_Mac::cropClicked(int tool, bool didCancel)
{
    // Read before cropEnded, which sets the state to 0; the comparison below needs the tool that
    // was running.
    const int state = m_cropToolState;
    if (state != 0) {
        cropEnded(true, didCancel);
        // Posted whether or not cropEnded found a change, so a cancelled crop tells observers too.
        NSNotificationCenter::defaultCenter().postNotificationName(kEndingCropNotification, imageWindow());
    }
    // Clicking the running tool just ends it, and clicking another switches over: with 1 running,
    // a 2 ends the crop tool and starts the straighten tool. A tool of 0 starts nothing.
    if (state != tool && tool != 0)
        cropStarted(tool);
}

void CropUIController_Mac::cropToolClicked(int tool)
{
    discloseIfNotAlreadyDisclosed();
    cropClicked(tool, false);
}

NSButton* CropUIController_Mac::_currentToolButton() const
{
    // Tools 1 to 3 sit at indexes 0 to 2 of the buttons.
    return m_cropToolState >= 1 && m_cropToolState <= 3 ? m_toolButtons[m_cropToolState - 1].data() : nullptr;
}

void CropUIController_Mac::cropHelpApplyButtonPressed()
{
    const auto crop = cropAdjustment();
    if (!crop)
        return;
    if (m_cropToolState == 1) {
        // One step for the whole use of the tool, ratio choices made in it included.
        const CGRect r = crop->cropRect();
        // The tool's result is held in locals because the model is about to go back to its earlier
        // state.
        const CGSize ratio = crop->aspectRatio();
        const bool constrain = crop->constrainCrop();
        const bool swap = m_swapAspectRatioDirection, custom = m_customCrop;
        // _changeCropAndAspect records whatever the model holds as the old state. Going back to
        // the saved values first makes undo return to the crop from before the tool instead of the
        // last drag or ratio choice.
        if (m_saveCropAdjustment) {
            crop->setCropRect(m_saveCropAdjustment->cropRect());
            crop->setAspectRatio(m_saveCropAdjustment->aspectRatio());
            crop->setConstrainCrop(m_saveCropAdjustment->constrainCrop());
            m_swapAspectRatioDirection = m_saveSwapAspectRatioDirection;
            m_customCrop = m_saveCustomCrop;
        }
        _changeCropAndAspect(truncateRect(r), ratio, constrain, true, swap, custom, kChangeCropRect, true);
        // The tool is already running, so this click ends it and does not start it again.
        cropToolClicked(1);
    } else if (m_cropToolState == 2) {
        if (distanceBetweenPoints(m_startDragPoint, m_endDragPoint) > kLineMinimum) {
            // Puts back the angle from before the tool, so that _changeStraightenAngle does not
            // start from the temporary 0.
            crop->setStraightenAngle(m_saveStraightenAngle);
            _changeStraightenAngle(m_currentStraightenAngle, true);
            // Without this, cropEnded would take the tool as unchanged and write the saved angle
            // over the new one.
            m_cropChanged = true;
            cropToolClicked(2);
            if (const auto column = adjustmentUIController())
                column->_postAdjustmentsChangedNotification();
        } else {
            // The line is too short to apply, so the tool ends unchanged and cropEnded restores
            // the angle.
            cropToolClicked(2);
        }
    }
}

// Passing the running tool as the clicked one makes cropClicked end it without starting another;
// with no tool running nothing happens.
void CropUIController_Mac::cropCancelPressed() { cropClicked(m_cropToolState, true); }

void CropUIController_Mac::showCropGuidesButtonPressed()
{
    m_showCropGuides = !m_showCropGuides;
    NSUserDefaults::sharedSuite(kLumoraSharedDefaultsSuite).setBool(m_showCropGuides, kShowCropGuidesDefaultsKey);
    if (m_cropToolShowGuidesButton)
        m_cropToolShowGuidesButton->setState(m_showCropGuides ? NSControlStateValueOn : NSControlStateValueOff);
    redrawImage();
}

void CropUIController_Mac::activateToolOverlay(bool on)
{
    findEditorViews();
    // The views hold the tool strongly while it runs; it shares the panel's lifetime.
    const ToolOverlayDrawingPtr tool =
        on ? ToolOverlayDrawingPtr(shared_from_this(), static_cast<ToolOverlayDrawingProtocol*>(this)) : nullptr;
    // Switching off passes null, which releases the views' strong references to this controller.
    if (m_toolOverlayView) {
        m_toolOverlayView->setEnableGestureRecognizing(on);
        m_toolOverlayView->setToolDelegate(tool);
    }
    if (m_imageView)
        m_imageView->setToolDelegate(tool);
    // Dropped before the redraw. A later use that sets no overlay, such as the slider's, then gets
    // a new grid from toolDrawRect.
    if (!on)
        m_currentOverlay.reset();
    redrawImage();
}

void CropUIController_Mac::showHideToolUI(bool show)
{
    NSNotificationCenter::defaultCenter().postNotificationName(
        show ? kInCropToolStartedNotification : kInCropToolEndedNotification, imageWindow());
    // The first two buttons are locked while a tool runs; the third keeps its state.
    for (int i = 0; i < 2; ++i)
        if (m_toolButtons[i])
            m_toolButtons[i]->setEnabled(!show);
    layoutForToolArea(show);
    const auto column = adjustmentUIController();
    if (column)
        column->updateHeightForAdjustmentBrickForController(this, false);
    if (NSButton* disclosure = disclosureButton())
        disclosure->setEnabled(!show);
    if (show && column) {
        // The block runs 0.2 seconds later, when the panel may be gone. A weak pointer neither
        // keeps it alive nor leaves it dangling.
        const std::weak_ptr<SingleAdjustmentUIController> weak = weak_from_this();
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, int64_t(0.2 * NSEC_PER_SEC)), dispatch_get_main_queue(), [weak] {
            if (const auto self = weak.lock())
                if (const auto c = self->adjustmentUIController())
                    c->scrollAdjustmentControllerIntoView(self);
        });
    }
}

void CropUIController_Mac::interactiveSliderStarted()
{
    findEditorViews();
    if (m_imageView && m_imageView->zoomToFit())
        m_imageView->doZoomToFit(true);
    // m_cropToolState stays 0 during a slider drag, which is how toolDrawRect comes to draw the
    // grid.
    activateToolOverlay(true);
    // Each step refits the crop, and with it the scale the whole source would be resampled
    // at. The drag reads one resampled source instead, large enough for the smallest crop
    // the slider's range can refit to.
    if (const std::shared_ptr<Renderer> renderer = m_imageView ? m_imageView->renderer() : nullptr) {
        const double scale = m_imageView->lastRequestedRenderScale();
        const CGSize extent = renderer->imageExtent().size;
        const auto crop = cropAdjustment();
        const double angle = crop ? crop->straightenAngle() : 0;
        // The end of the slider's range farther from zero gives the strongest rotation, and with
        // it the smallest refitted crop.
        const double range = m_straightenAngle ? std::max(std::abs(m_straightenAngle->minValue()),
                                                          std::abs(m_straightenAngle->maxValue()))
                                               : 0;
        const double now = scaleFactorWhenRectRotatedByDegrees(angle, extent);
        const double least = scaleFactorWhenRectRotatedByDegrees(range, extent);
        // A photo shown at a half or a quarter or less is decoded reduced: a held scale past
        // that step would decode the whole photo once more, for more than the drag saves.
        const double decodeStep = scale <= 0.25 ? 0.25 : scale <= 0.5 ? 0.5 : 1.0;
        // With a scale of 0.3, `now` 1 and `least` 0.75 the held scale is 0.4. A scale of 0.45
        // would give 0.6 and is held at its decode step, 0.5. The tests keep a zero divisor and an
        // angle that is not finite out of the result.
        if (scale > 0 && least > 0 && std::isfinite(angle))
            renderer->setHeldSourceScale(std::min(decodeStep, scale * now / least));
    }
}

void CropUIController_Mac::interactiveSliderEnded()
{
    activateToolOverlay(false);
    // The image at rest is rendered from the source at its own scale again.
    if (const std::shared_ptr<Renderer> renderer = m_imageView ? m_imageView->renderer() : nullptr) {
        // Must undo the scale held by interactiveSliderStarted, or the image at rest would still
        // be drawn from the drag's source.
        renderer->setHeldSourceScale(0);
        m_imageView->invalidateImage();
    }
}

void CropUIController_Mac::leaveToolState()
{
    // Keeps what the crop tool has done so far, while a straighten line that was not applied is
    // dropped.
    if (m_cropToolState != 0)
        cropEnded(true, false);
}

void CropUIController_Mac::pickerToolStarted(const NSNotification& notification)
{
    // The object is the picker's button; its window says which editor it belongs to. It is
    // compared by identity only.
    const void* sender = notification.object;
    NSWindow* mine = m_toolButtons[0] ? m_toolButtons[0]->window() : nullptr;
    NSView* content = mine ? mine->contentView() : nullptr;
    bool sameWindow = false;
    // The same view can have different addresses as an NSView and as its QWidget base, so the
    // sender is compared with both.
    if (content && sender)
        for (NSView* view : content->findChildren<NSView*>())
            if (sender == static_cast<const void*>(view) || sender == static_cast<const void*>(static_cast<QWidget*>(view))) {
                sameWindow = true;
                break;
            }
    // Ends without a notification and without cancelling, so a dragged crop survives the switch to
    // the picker.
    if (sameWindow && m_cropToolState != 0)
        cropEnded(false, false);
}

// ---- drawing -----------------------------------------------------------------------------------

CGRect CropUIController_Mac::displayCropRect(CGRect bounds, double cropScale, CGRect) const
{
    const auto crop = cropAdjustment();
    if (!crop)
        return CGRectZero;
    NSWindow* window = m_toolOverlayView ? m_toolOverlayView->window() : imageWindow();
    // The crop scale leads to device pixels, while the overlay is drawn in points. With a crop
    // 2000 wide, a scale of 0.5 and a backing factor of 2, the frame is 500 points wide.
    const double backing = window ? window->backingScaleFactor() : 1;
    const double k = backing > 0 ? 1 / backing : 1;
    const double a = crop->straightenAngle();
    const CGRect r = crop->cropRect();
    CGRect d;
    if (a == 0) {
        d = scaleRect(r, cropScale * k);
    } else {
        const CGRect e = _rotateImageExtent();
        const CGSize q = crop->constrainCrop() ? crop->aspectRatio() : r.size;
        // Builds a rectangle of the photo's height in the crop's proportions for the rotated fit:
        // {3, 2} on a photo 4000 high gives a width of 6000. A ratio with a zero term leaves the
        // whole photo.
        CGRect s = e;
        if (q.width != 0 && q.height != 0)
            s.size.width = std::trunc(q.width * e.size.height / q.height);
        d = constrainRectToRectWithAngle(a, r, e, s);
        d = CGRectIntegral(scaleRect(scaleRect(d, cropScale), k));
    }
    // The result is in the overlay view's coordinates; _dragTypeForPoint takes this origin off
    // again.
    d.origin.x += bounds.origin.x;
    d.origin.y += bounds.origin.y;
    return d;
}

void CropUIController_Mac::toolDrawRect(CGRect rect, double scaleFactor, const std::shared_ptr<CIContext>&,
                                        double cropScale, CGRect imageExtent)
{
    // Stored before the early return below because redrawCropFrame, _dragTypeForPoint and
    // toolMouseDragged convert with these values between draws.
    m_cropToolScale = cropScale;
    m_imageExtent = imageExtent;
    m_overlayDrawBounds = rect;
    if (!m_toolOverlayView)
        return;
    const CALayerPtr layer = m_toolOverlayView->layer();
    if (m_cropToolState == 1) {
        // An overlay that is missing or of another kind is replaced, so a leftover from another
        // tool is not drawn.
        auto overlay = std::dynamic_pointer_cast<CropToolOverlay>(m_currentOverlay);
        if (!overlay)
            m_currentOverlay = overlay = std::make_shared<CropToolOverlay>();
        overlay->drawInLayer(layer, scaleFactor, rect, displayCropRect(rect, cropScale, imageExtent), m_showCropGuides,
                             m_dragType);
    } else if (m_cropToolState == 2) {
        if (distanceBetweenPoints(m_startDragPoint, m_endDragPoint) > kLineMinimum) {
            auto overlay = std::dynamic_pointer_cast<StraightenToolOverlay>(m_currentOverlay);
            if (!overlay)
                m_currentOverlay = overlay = std::make_shared<StraightenToolOverlay>();
            overlay->drawInLayer(layer, scaleFactor, rect, m_startDragPoint, m_endDragPoint);
        }
    } else {
        // Reached by the slider and the pinch tool. An overlay already set is kept and the grid is
        // the fallback.
        if (!m_currentOverlay)
            m_currentOverlay = std::make_shared<StraightenGridOverlay>();
        m_currentOverlay->drawInLayer(layer, scaleFactor, rect);
    }
}

void CropUIController_Mac::redrawCropFrame()
{
    const auto overlay = std::dynamic_pointer_cast<CropToolOverlay>(m_currentOverlay);
    // A partial repaint needs a crop overlay that has already drawn with the same bounds and
    // guides; otherwise the whole image is redrawn.
    if (!overlay || !m_imageView || !m_toolOverlayView
        || !overlay->canRedrawPartly(m_overlayDrawBounds, overlay->scaleFactor(), m_showCropGuides)) {
        redrawImage();
        return;
    }
    // The image under the frame stays as it is: the view draws it again (the same pixels) and
    // the window repaints only where the frame was and is now.
    const CGRect to = displayCropRect(m_overlayDrawBounds, m_cropToolScale, m_imageExtent);
    // The overlay still holds the frame as last drawn, while `to` comes from the model. The crop
    // must therefore be updated before this method is called, or the two would coincide.
    for (const CGRect& rect : CropToolOverlay::changedArea(overlay->cropRect(), to, m_showCropGuides)) {
        const NSRect area = NSMakeRect(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
        m_imageView->doSetNeedsDisplayInRect(m_toolOverlayView->convertRectToView(area, m_imageView.data()));
        m_toolOverlayView->setNeedsDisplayInRect(area);
    }
}

// ---- the mouse and the keys -------------------------------------------------------------------

CGPoint CropUIController_Mac::overlayPoint(NSEvent* event) const
{
    if (!event || !m_toolOverlayView)
        return CGPointZero;
    // A null source view means that the point is in window coordinates, as an event's location is.
    const NSPoint p = m_toolOverlayView->convertPointFromView(event->locationInWindow(), nullptr);
    return CGPointMake(p.x, p.y);
}

int CropUIController_Mac::_dragTypeForPoint(CGPoint p) const
{
    const CGRect bounds = m_toolOverlayView ? NSRectToCGRect(m_toolOverlayView->bounds()) : CGRectZero;
    // Relative to the draw bounds' origin, as the point is.
    CGRect d = displayCropRect(bounds, m_cropToolScale, m_imageExtent);
    d.origin.x -= bounds.origin.x;
    d.origin.y -= bounds.origin.y;
    const double x = d.origin.x, y = d.origin.y, w = d.size.width, h = d.size.height;
    // Handles are square zones reaching 24 to either side of their centre, measured per axis.
    auto near = [](double a, double b) { return std::abs(a - b) <= kHandle; };
    // Types 1 to 8 run round the frame: 1 is the middle of the side at x, 2 the corner at x and y
    // + h, and so on to 8 at the origin. Corners are tested before middles. On a 400 x 300 frame
    // at the origin, (10, 290) gives 2, while (10, 80) lies between handles and gives 0, which
    // drags nothing.
    if (near(p.x, x)) {
        if (near(p.y, y))
            return 8;
        if (std::abs(p.y - (y + h)) < kHandle)
            return 2;
        if (near(p.y, y + h / 2))
            return 1;
        return 0;
    }
    if (near(p.y, y)) {
        if (near(p.x, x + w))
            return 6;
        if (near(p.x, x + w / 2))
            return 7;
        return 0;
    }
    if (near(p.x, x + w)) {
        if (near(p.y, y + h))
            return 4;
        if (near(p.y, y + h / 2))
            return 5;
        return 0;
    }
    if (near(p.x, x + w / 2) && near(p.y, y + h))
        return 3;
    // The inset may leave nothing of a small frame, and then a press inside it has no effect.
    const CGRect inner = CGRectInset(d, kMoveInset, kMoveInset);
    if (!CGRectIsEmpty(inner) && p.x >= inner.origin.x && p.x <= inner.origin.x + inner.size.width
        && p.y >= inner.origin.y && p.y <= inner.origin.y + inner.size.height)
        return 10;
    return 0;
}

void CropUIController_Mac::toolMouseDown(NSEvent* event)
{
    const auto crop = cropAdjustment();
    CGPoint p = overlayPoint(event);
    // Crop points are relative to the draw bounds, as _dragTypeForPoint expects; straighten points
    // stay in view coordinates.
    if (m_cropToolState == 1)
        p = subtractPoint(p, m_overlayDrawBounds.origin);
    bool grabbed = false;
    // A second press on an existing line can adjust it. Near the end point the drag simply goes
    // on; near the start point the old end becomes the fixed start, so the pressed end is the one
    // that moves.
    if (m_cropToolState == 2 && !CGPointEqualToPoint(m_startDragPoint, m_endDragPoint)) {
        if (std::abs(p.x - m_endDragPoint.x) <= kGrab && std::abs(p.y - m_endDragPoint.y) <= kGrab) {
            grabbed = true;
        } else if (std::abs(p.x - m_startDragPoint.x) <= kGrab && std::abs(p.y - m_startDragPoint.y) <= kGrab) {
            m_startDragPoint = m_originalDragPoint = m_endDragPoint;
            grabbed = true;
        }
    }
    const CGSize size = m_toolOverlayView ? CGSize{m_toolOverlayView->bounds().size.width,
                                                   m_toolOverlayView->bounds().size.height}
                                          : CGSize{1, 1};
    if (!grabbed) {
        m_startDragPoint = m_originalDragPoint = p;
        m_startDragPointUnitized = m_endDragPointUnitized =
            CGPointMake(size.width > 0 ? p.x / size.width : 0, size.height > 0 ? p.y / size.height : 0);
    }
    m_endDragPoint = p;
    m_saveCropRectBeforeDragStart = crop ? crop->cropRect() : CGRectZero;
    // Shift is read at the press and holds for the whole drag; the axis stays open until the first
    // movement.
    m_constrainCropDrag = event && (event->modifierFlags() & NSEventModifierFlagShift);
    m_constraintDirection = 0;
    m_draggingDelta = CGPointZero;
    // The handle is decided once here, so a drag keeps its type even when the pointer crosses
    // another handle.
    if (m_cropToolState == 1)
        m_dragType = _dragTypeForPoint(p);
}

void CropUIController_Mac::toolMouseDragged(NSEvent* event)
{
    const auto crop = cropAdjustment();
    CGPoint p = overlayPoint(event);
    const CGRect bounds = m_toolOverlayView ? NSRectToCGRect(m_toolOverlayView->bounds()) : CGRectZero;
    p.x = clamp(p.x, bounds.origin.x, bounds.origin.x + bounds.size.width);
    p.y = clamp(p.y, bounds.origin.y, bounds.origin.y + bounds.size.height);
    if (m_cropToolState == 1 && crop) {
        p = subtractPoint(p, m_overlayDrawBounds.origin);
        if (m_constrainCropDrag) {
            // The first movement picks the axis: 1 keeps horizontal motion and 2 vertical, and
            // equal distances give 2. It then stays fixed until the next press.
            if (m_constraintDirection == 0)
                m_constraintDirection =
                    std::abs(p.x - m_originalDragPoint.x) > std::abs(p.y - m_originalDragPoint.y) ? 1 : 2;
            if (m_constraintDirection == 2)
                p.x = m_startDragPoint.x;
            else
                p.y = m_startDragPoint.y;
        }
        const CGPoint delta = subtractPoint(p, m_startDragPoint);
        m_draggingDelta = delta;
        // The start point follows the pointer, so each delta covers one event; _offsetCropForDrag
        // adds it to the crop as it stands.
        m_startDragPoint = p;
        const CGRect b = CGRectIntegral(m_overlayDrawBounds);
        double m = 1;
        // Converts view points to source pixels, using the larger quotient of the two sides. An
        // extent of 3000 x 2000 in bounds of 1500 x 1000 gives 2, so 10 points become 20, and a
        // crop scale of 0.5 makes that 40.
        if (b.size.width > 0 && b.size.height > 0)
            m = std::max(m_imageExtent.size.width / b.size.width, m_imageExtent.size.height / b.size.height);
        CGPoint d = scalePoint(delta, m);
        if (m_cropToolScale > 0)
            d = scalePoint(d, 1 / m_cropToolScale);
        // A refused step leaves the crop, the fields and the changed mark as they were.
        if (!_offsetCropForDrag(d))
            return;
        redrawCropFrame();
        m_cropChanged = true;
        _setCropTextFields(truncateRect(crop->cropRect()), crop->aspectRatio());
    } else if (m_cropToolState == 2) {
        m_endDragPoint = p;
        if (bounds.size.width > 0 && bounds.size.height > 0)
            m_endDragPointUnitized = CGPointMake(p.x / bounds.size.width, p.y / bounds.size.height);
        if (distanceBetweenPoints(m_startDragPoint, m_endDragPoint) > kLineMinimum) {
            // Sorting the ends by y makes the angle independent of the direction in which the line
            // was drawn.
            const bool endIsUpper = !(m_startDragPoint.y > m_endDragPoint.y);
            const CGPoint upper = endIsUpper ? m_endDragPoint : m_startDragPoint;
            const CGPoint lower = endIsUpper ? m_startDragPoint : m_endDragPoint;
            const CGPoint v = subtractPoint(upper, lower);
            // Measures from the vertical, then folds lines nearer the horizontal onto that axis. A
            // line of (5, 100) gives about 2.9 degrees; (100, 5) gives about 87.1, which becomes
            // -2.9. The result is held within 20 degrees either way.
            double t = std::atan2(v.x, v.y) * 180 / std::numbers::pi;
            if (t <= -45)
                t += 90;
            else if (t > 45)
                t -= 90;
            t = clamp(t, -20, 20);
            m_currentStraightenAngle = t;
            _setStraightenAngleHUDField(t);
        }
        redrawImage();
    }
}

void CropUIController_Mac::toolMouseUp(NSEvent*)
{
    const auto crop = cropAdjustment();
    // Dragging wrote the rectangle directly to the crop; the release passes the truncated
    // rectangle to _changeCropRect under the command name.
    if (m_cropToolState == 1 && m_cropChanged && crop)
        _changeCropRect(truncateRect(crop->cropRect()), crop->aspectRatio(), crop->constrainCrop(), true, kChangeCropRect,
                        0, false);
}

void CropUIController_Mac::toolKeyDown(NSEvent* event)
{
    if (!event)
        return;
    // Return is recognised by its key code, Escape by the character it produces.
    if (event->keyCode() == kReturnKeyCode)
        cropHelpApplyButtonPressed();
    else if (event->characters().startsWith(QChar(27)))
        cropCancelPressed();
}

// ---- drag arithmetic ---------------------------------------------------------------------------

bool CropUIController_Mac::_offsetCropForDrag(CGPoint d)
{
    const auto crop = cropAdjustment();
    if (!crop)
        return false;
    // Fields that read 0 (no renderer yet, a ratio being retyped) give no usable ratio: the
    // drag then goes unconstrained rather than to an infinite or empty crop.
    const double r = fieldRatio();
    const bool constrained = crop->constrainCrop() && r > 0;
    const double a = crop->straightenAngle();
    double X = d.x, Y = d.y;
    // The crop's axes are turned against the screen by the straighten angle, so the movement is
    // turned back by it. With an angle of 10, a movement of (100, 0) becomes about (98.5, -17.4).
    if (a != 0) {
        const double length = std::hypot(d.x, d.y);
        const double direction = std::atan2(d.y, d.x) - a * std::numbers::pi / 180;
        X = length * std::cos(direction);
        Y = length * std::sin(direction);
    }
    const CGRect old = crop->cropRect();
    double x = old.origin.x, y = old.origin.y, w = old.size.width, h = old.size.height;
    // Without a ratio a handle moves just its own sides. Where x or y shifts, the size shrinks by
    // the same amount, so the opposite side stays put.
    if (!constrained) {
        switch (m_dragType) {
        case 1: x += X; w -= X; break;
        case 2: x += X; w -= X; h += Y; break;
        case 3: h += Y; break;
        case 4: w += X; h += Y; break;
        case 5: w += X; break;
        case 6: w += X; y += Y; h -= Y; break;
        case 7: y += Y; h -= Y; break;
        case 8: x += X; y += Y; w -= X; h -= Y; break;
        case 10: x += X; y += Y; break;
        default: break;
        }
    } else {
        // With a ratio the second dimension follows from the first. Corners follow X alone, and
        // side handles grow evenly about the middle. For type 1 with r at 1.5 and X at 30, the
        // width loses 30, the height loses 20 and y moves by 10.
        switch (m_dragType) {
        case 1: x += X; w -= X; h -= X / r; y += X / (2 * r); break;
        case 2: x += X; w -= X; h -= X / r; break;
        case 3: h += Y; w += r * Y; x -= r * Y / 2; break;
        case 4: w += X; h += X / r; break;
        case 5: w += X; h += X / r; y -= X / (2 * r); break;
        case 6: w += X; h += X / r; y -= X / r; break;
        case 7: y += Y; h -= Y; w -= r * Y; x += r * Y / 2; break;
        case 8: x += X; w -= X; y += X / r; h -= X / r; break;
        case 10: x += X; y += Y; break;
        default: break;
        }
    }
    // Neither side goes below 100 source pixels at this step; the ratio correction at the end can
    // still shorten one.
    CGRect n = CGRectMake(x, y, std::max(w, 100.0), std::max(h, 100.0));
    const CGRect e = _rotateImageExtent();
    if (a != 0) {
        // Under an angle the size is capped by the shape that still fits the turned photo: full
        // height in the crop's proportions, scaled by the rotation factor.
        const double q = constrained ? r : n.size.width / n.size.height;
        const CGSize s{std::trunc(e.size.height * q), e.size.height};
        const double f = scaleFactorWhenRectRotatedByDegrees(a, s);
        n.size.width = std::min(n.size.width, s.width * f);
        n.size.height = std::min(n.size.height, e.size.height * f);
    }
    // Written as a negated test so that a size that is not a number is refused too.
    if (!(n.size.width > 0 && n.size.height > 0) || !std::isfinite(n.origin.x) || !std::isfinite(n.origin.y))
        return false;
    // A resize that would leave the photo falls back to the old rectangle. A move is handled per
    // axis: it stops at the low edge, and past the high edge it keeps its old coordinate, so the
    // frame can still slide along the border.
    if (!rectInside(n, e)) {
        if (m_dragType == 10) {
            n.origin.x = std::max(n.origin.x, e.origin.x);
            n.origin.y = std::max(n.origin.y, e.origin.y);
            if (n.origin.x + n.size.width > e.origin.x + e.size.width)
                n.origin.x = old.origin.x;
            if (n.origin.y + n.size.height > e.origin.y + e.size.height)
                n.origin.y = old.origin.y;
        } else {
            n = old;
        }
    }
    // The old rectangle may itself lie outside the photo, and then the step is refused.
    if (!rectInside(n, e))
        return false;
    // The minimum and the rotation cap act on the sides separately and can break the ratio, so one
    // side is derived again. With r at 1.5, a 100 x 100 result becomes about 100 x 66.7.
    if (constrained) {
        if (r > 1)
            n.size.height = n.size.width / r;
        else
            n.size.width = r * n.size.height;
    }
    crop->setCropRect(n);
    return true;
}
