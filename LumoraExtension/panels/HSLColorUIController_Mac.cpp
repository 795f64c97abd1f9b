#include "LumoraExtension/panels/HSLColorUIController_Mac.h"

#include "LumoraExtension/foundation/Geometry.h"
#include "LumoraExtension/foundation/ImageFunctions.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/model/HSLColorAdjustment.h"
#include "LumoraExtension/panels/AdjustmentSlider.h"
#include "LumoraExtension/panels/AdjustmentUIController.h"
#include "LumoraExtension/panels/PanelEditorViews.h"
#include "LumoraExtension/panels/PanelActionTarget.h"
#include "LumoraExtension/workspace/ImageView2.h"
#include "LumoraExtension/workspace/ToolOverlayView.h"
#include "LumoraExtension/workspace/ViewerOverlay.h"
#include "platform/appkit/NSCursor.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/NSSegmentedControl.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindow.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/NSColor.h"

#include <QHash>
#include <cmath>

namespace {

const SEL kPotChanged("colorPotSegmentChanged:");
const SEL kTargetChanged("targetHSLSegmentChanged:");
const QString kInCropToolStarted = QStringLiteral("In Crop Tool Started Notification");
const QString kInCropToolEnded = QStringLiteral("In Crop Tool Ended Notification");
constexpr int kPots = HSLColorAdjustment::kPotCount;
// A press moves nothing until the pointer leaves this circle around it.
constexpr double kDragThreshold = 5;

const char* const kPotNames[kPots] = {"Red", "Orange", "Yellow", "Green", "Cyan", "Light Blue", "Blue", "Purple",
                                      "Magenta"};
const char* const kPotImages[kPots] = {"pot_red",  "pot_orange", "pot_yellow", "pot_green", "pot_cyan",
                                       "pot_lightBlue", "pot_blue", "pot_purple", "pot_magenta"};
const double kPotHues[kPots] = {0, 30, 60, 120, 180, 210, 240, 270, 300};
const char* const kRowNames[4] = {"hue", "saturation", "lightness", "range"};
const char* const kRowTitles[4] = {"Hue", "Saturation", "Luminance", "Range"};
const double kRowRanges[4][2] = {{-60, 60}, {-1, 1}, {-1, 1}, {-1, 1}};

int rowOfName(const QString& name)
{
    for (int i = 0; i < 4; ++i)
        if (name == QLatin1String(kRowNames[i]))
            return i;
    return -1;
}

/// The segment image: the pot's colour, ringed when selected, dotted when changed.
NSImagePtr potImage(int pot, bool selected, bool active)
{
    static QHash<int, NSImagePtr> cache;
    const int key = pot * 4 + (selected ? 2 : 0) + (active ? 1 : 0);
    if (const NSImagePtr image = cache.value(key))
        return image;
    const NSImagePtr image = NSImage::imageWithSize(NSMakeSize(18, 18), false, [=](const CGContextRef& context, NSRect) {
        const auto rgb = hsl2rgb(kPotHues[pot], 0.8, 0.5);
        if (selected) {
            CGContextSetRGBFillColor(context, 1, 1, 1, 1);
            CGContextFillEllipseInRect(context, CGRectMake(0, 0, 18, 18));
        }
        CGContextSetRGBFillColor(context, rgb[0], rgb[1], rgb[2], 1);
        CGContextFillEllipseInRect(context, CGRectMake(3, 3, 12, 12));
        if (active) {
            CGContextSetRGBFillColor(context, 1, 1, 1, 1);
            CGContextFillEllipseInRect(context, CGRectMake(7, 7, 4, 4));
        }
        return true;
    });
    cache.insert(key, image);
    return image;
}

/// A ring with a cross, its centre (17, 17) the hot spot.
NSCursorPtr makeTargetCursor()
{
    NSImagePtr image = NSImage::imageNamed(QStringLiteral("targetCursor"));
    if (!image || !image->isValid())
        image = NSImage::imageWithSize(NSMakeSize(34, 34), false, [](const CGContextRef& context, NSRect) {
            for (const auto& [width, grey] : {std::pair{3.0, 0.0}, std::pair{1.0, 1.0}}) {
                CGContextSetRGBStrokeColor(context, grey, grey, grey, 1);
                CGContextSetLineWidth(context, width);
                CGContextStrokeRect(context, CGRectMake(11, 11, 12, 12));
                CGContextBeginPath(context);
                CGContextMoveToPoint(context, 17, 2);
                CGContextAddLineToPoint(context, 17, 12);
                CGContextMoveToPoint(context, 17, 22);
                CGContextAddLineToPoint(context, 17, 32);
                CGContextMoveToPoint(context, 2, 17);
                CGContextAddLineToPoint(context, 12, 17);
                CGContextMoveToPoint(context, 22, 17);
                CGContextAddLineToPoint(context, 32, 17);
                CGContextStrokePath(context);
            }
            return true;
        });
    return NSCursor::cursorWithImage(image->qtImage(1), NSMakePoint(17, 17));
}

NSUserDefaults& defaults() { return NSUserDefaults::standardUserDefaults(); }

} // namespace

HSLColorUIController_Mac::HSLColorUIController_Mac() = default;
HSLColorUIController_Mac::~HSLColorUIController_Mac() = default;

std::shared_ptr<HSLColorAdjustment> HSLColorUIController_Mac::hslColorAdjustment() const
{
    return std::dynamic_pointer_cast<HSLColorAdjustment>(adjustment());
}

AdjustmentPtr HSLColorUIController_Mac::adjustmentWithDefaultValues(const CIFilterPtr&) const
{
    return std::make_shared<HSLColorAdjustment>();
}

bool HSLColorUIController_Mac::adjustmentIsAtDefaultValues() const
{
    const auto hsl = hslColorAdjustment();
    const auto fresh = std::make_shared<HSLColorAdjustment>();
    return !hsl || fresh->isEqual(hsl.get());
}

QString HSLColorUIController_Mac::stringForColorPot(long pot)
{
    return pot >= 0 && pot < kPots ? QLatin1String(kPotNames[pot]) : QString();
}

ImageView2* HSLColorUIController_Mac::imageView() const { return m_imageView.data(); }
void HSLColorUIController_Mac::setImageView(ImageView2* view) { m_imageView = view; }
ToolOverlayView* HSLColorUIController_Mac::toolOverlayView() const { return m_toolOverlayView.data(); }
void HSLColorUIController_Mac::setToolOverlayView(ToolOverlayView* view) { m_toolOverlayView = view; }
NSSegmentedControl* HSLColorUIController_Mac::colorPotSegmentedControl() const
{
    return m_colorPotSegmentedControl.data();
}
NSSegmentedControl* HSLColorUIController_Mac::targetHSLSegmentedControl() const
{
    return m_targetHSLSegmentedControl.data();
}

AdjustmentSlider* HSLColorUIController_Mac::sliderForName(const QString& name) const
{
    const int row = rowOfName(name);
    return row >= 0 ? m_sliders[row].data() : nullptr;
}

NSTextField* HSLColorUIController_Mac::fieldForName(const QString& name) const
{
    const int row = rowOfName(name);
    return row >= 0 ? m_fields[row].data() : nullptr;
}

// ---- building -----------------------------------------------------------------------------------------

void HSLColorUIController_Mac::buildBody(NSView* body)
{
    const std::weak_ptr<SingleAdjustmentUIController> weak = weak_from_this();
    m_actionTarget = std::make_shared<PanelActionTarget>();
    m_actionTarget->setHandler(kPotChanged, weak, [this](NSObject*) { colorPotSegmentChanged(); });
    m_actionTarget->setHandler(kTargetChanged, weak, [this](NSObject*) { targetHSLSegmentChanged(); });

    const double top = body->frame().size.height;
    auto* pots = new NSSegmentedControl(NSMakeRect(8, top - 28, 248, 24));
    pots->setSegmentCount(kPots + 1);
    for (int i = 0; i <= kPots; ++i) {
        pots->setTag(i, i);
        pots->setWidth(24, i);
        if (i < kPots)
            pots->setToolTip(localizedString(QLatin1String(kPotNames[i])), i);
    }
    pots->setLabel(QStringLiteral("⊕"), kPots);
    pots->setToolTip(localizedString(QStringLiteral("Target Color")), kPots);
    pots->setTarget(m_actionTarget.get());
    pots->setAction(kPotChanged);
    body->addSubview(pots);
    m_colorPotSegmentedControl = pots;

    auto* rows = new NSView(NSMakeRect(0, 0, body->frame().size.width, top - 32));
    body->addSubview(rows);
    m_rowsView = rows;
    const double rowsTop = rows->frame().size.height;
    for (int i = 0; i < 4; ++i) {
        NSTextField* field = nullptr;
        const double y = rowsTop - 26.0 * (i + 1);
        void (HSLColorUIController_Mac::*actions[4])()
            = {&HSLColorUIController_Mac::hueChanged, &HSLColorUIController_Mac::saturationChanged,
               &HSLColorUIController_Mac::lightnessChanged, &HSLColorUIController_Mac::rangeChanged};
        const auto action = actions[i];
        m_sliders[i] = addSliderRowInFrames(rows, NSMakeRect(10, y + 2, 78, 16), NSMakeRect(88, y, 112, 20),
                                            NSMakeRect(204, y, 48, 20), QLatin1String(kRowTitles[i]),
                                            kRowRanges[i][0], kRowRanges[i][1], 0, &field,
                                            [this, action] { (this->*action)(); });
        m_fields[i] = field;
    }

    auto* target = new NSView(NSMakeRect(0, 0, body->frame().size.width, top - 32));
    auto* quantity = new NSSegmentedControl(NSMakeRect(20, target->frame().size.height - 40, 220, 24));
    quantity->setSegmentCount(3);
    const char* const labels[3] = {"Hue", "Saturation", "Luminance"};
    for (int i = 0; i < 3; ++i) {
        quantity->setLabel(localizedString(QLatin1String(labels[i])), i);
        quantity->setTag(i, i);
        quantity->setWidth(72, i);
    }
    quantity->setTarget(m_actionTarget.get());
    quantity->setAction(kTargetChanged);
    target->addSubview(quantity);
    body->addSubview(target);
    target->setHidden(true);
    m_targetControlView = target;
    m_targetHSLSegmentedControl = quantity;

    m_targetCursor = makeTargetCursor();
}

void HSLColorUIController_Mac::copyExtraStateTo(SingleAdjustmentUIController& copy) const
{
    auto& other = static_cast<HSLColorUIController_Mac&>(copy);
    other.m_targetControlView = m_targetControlView;
    other.m_rowsView = m_rowsView;
    other.m_colorPotSegmentedControl = m_colorPotSegmentedControl;
    other.m_targetHSLSegmentedControl = m_targetHSLSegmentedControl;
    other.m_selectedPotIndex = m_selectedPotIndex;
    other.m_toolOverlayView = m_toolOverlayView;
    other.m_imageView = m_imageView;
    for (int i = 0; i < 4; ++i) {
        other.m_sliders[i] = m_sliders[i];
        other.m_fields[i] = m_fields[i];
    }
    other.m_currentOverlay = m_currentOverlay;
    other.m_actionTarget = m_actionTarget;
    other.m_targetCursor = m_targetCursor;
}

void HSLColorUIController_Mac::findEditorViews() { ::findEditorViews(*this, m_imageView, m_toolOverlayView); }

// ---- set-up and refresh ------------------------------------------------------------------------------

void HSLColorUIController_Mac::setupControls(const CIFilterPtr& rawFilter)
{
    findEditorViews();
    if (const auto hsl = hslColorAdjustment()) {
        if (hsl->selectedPot() < 0 || hsl->selectedPot() >= kPots)
            hsl->setSelectedPot(0);
        m_selectedPotIndex = long(hsl->selectedPot());
    }
    if (m_colorPotSegmentedControl)
        m_colorPotSegmentedControl->setSelectedSegment(m_selectedPotIndex);
    m_showingTargetPot = false;
    updateUIDueToColorPotChange();
    if (m_targetHSLSegmentedControl) {
        const long stored = defaults().hasObjectForKey(kTargetHSLSegmentedControlDefaultParameterKey)
                                ? long(defaults().integerForKey(kTargetHSLSegmentedControlDefaultParameterKey))
                                : 0;
        m_targetHSLSegmentedControl->setSelectedSegment(stored >= 0 && stored < 3 ? stored : 0);
    }
    SingleAdjustmentUIController::setupControls(rawFilter);
}

void HSLColorUIController_Mac::setSliderForName(const QString& name)
{
    const auto hsl = hslColorAdjustment();
    AdjustmentSlider* slider = sliderForName(name);
    NSTextField* field = fieldForName(name);
    if (!hsl)
        return;
    const double value = double(float(hsl->valueForKey(QStringLiteral("%1|%2").arg(m_selectedPotIndex).arg(name)).toDouble()));
    if (slider) {
        slider->setDoubleValue(value);
        slider->setEnabled(!m_showingTargetPot);
    }
    if (field) {
        field->setDoubleValue(value);
        field->setEnabled(!m_showingTargetPot);
    }
}

QString HSLColorUIController_Mac::imageNameForPot(long pot) const
{
    const auto hsl = hslColorAdjustment();
    if (pot < 0 || pot >= kPots)
        return {};
    const bool active = hsl && pot < hsl->colorPotArray().size() && hsl->colorPotArray()[pot]
                        && !hsl->colorPotArray()[pot]->atDefaults();
    const bool selected = pot == m_selectedPotIndex;
    return QLatin1String(kPotImages[pot]) + (selected ? QStringLiteral("_selected") : QString())
           + (active ? QStringLiteral("_active") : QString());
}

void HSLColorUIController_Mac::updateUI()
{
    for (const char* name : kRowNames)
        setSliderForName(QLatin1String(name));
    if (m_targetControlView)
        m_targetControlView->setHidden(!m_showingTargetPot);
    if (m_rowsView)
        m_rowsView->setHidden(m_showingTargetPot);
    if (NSButton* applied = appliedButton())
        applied->setState(adjustment() && adjustment()->applied() ? NSControlStateValueOn : NSControlStateValueOff);
    if (m_colorPotSegmentedControl)
        for (int i = 0; i < kPots; ++i) {
            const QString name = imageNameForPot(i);
            m_colorPotSegmentedControl->setImage(
                potImage(i, name.contains(QLatin1String("_selected")), name.endsWith(QLatin1String("_active"))), i);
        }
}

void HSLColorUIController_Mac::updateUIDueToColorPotChange()
{
    updateUI();
    setupGradientSliders();
}

void HSLColorUIController_Mac::setupGradientSliders()
{
    const auto hsl = hslColorAdjustment();
    const long index = std::clamp<long>(m_selectedPotIndex, 0, kPots - 1);
    const double centre
        = hsl && index < hsl->colorPotArray().size() && hsl->colorPotArray()[index]
              ? hsl->colorPotArray()[index]->baseHueValue()
              : kPotHues[index];
    const int h = int(std::trunc(centre));
    int left = h - 30, right = h + 30;
    if (left < 0)
        left += 360;
    if (right > 359)
        right -= 360;
    const double l = left / 360.0, r = right / 360.0;
    const struct {
        int row;
        double leftSat, leftBright, rightSat, rightBright;
    } gradients[] = {{0, 0.6, 0.8, 0.6, 0.8}, {1, 0.2, 0.8, 1.0, 0.8}, {2, 0.6, 0.2, 0.6, 1.0}};
    for (const auto& g : gradients) {
        AdjustmentSlider* slider = m_sliders[g.row].data();
        if (!slider)
            continue;
        slider->invalidateGradient();
        slider->setLeftGradientColor(NSColor::colorWithHue(l, g.leftSat, g.leftBright, 1));
        slider->setRightGradientColor(NSColor::colorWithHue(r, g.rightSat, g.rightBright, 1));
        slider->setDrawGradient(true);
        slider->setNeedsDisplay(true);
    }
}

// ---- the rows and the selectors ---------------------------------------------------------------------

void HSLColorUIController_Mac::changeSliderWithPrefix(const QString& name, long potIndex, const QString& commandSuffix)
{
    AdjustmentSlider* slider = sliderForName(name);
    if (!slider)
        return;
    _changeAdjustmentParameter(adjustment(), QStringLiteral("%1|%2").arg(potIndex).arg(name), true, slider,
                               fieldForName(name), appliedButton(), QStringLiteral("Change ") + commandSuffix,
                               slider->floatValue());
}

void HSLColorUIController_Mac::colorPotSegmentChanged()
{
    if (!m_colorPotSegmentedControl)
        return;
    const long segment = m_colorPotSegmentedControl->selectedSegment();
    const long tag = m_colorPotSegmentedControl->tagForSegment(segment);
    if (tag == kTargetSegmentTag) {
        m_showingTargetPot = !m_showingTargetPot;
        activateToolOverlay(m_showingTargetPot);
        if (!m_showingTargetPot)
            m_colorPotSegmentedControl->setSelectedSegment(m_selectedPotIndex);
    } else if (tag >= 0 && tag < kPots) {
        m_showingTargetPot = false;
        activateToolOverlay(false);
        m_selectedPotIndex = tag;
        if (const auto hsl = hslColorAdjustment())
            hsl->setSelectedPot(tag);
        // A choice of view, not an edit: no step, no render.
        defaults().setInteger(tag, kHSLSelectedPotKey);
    }
    updateUIDueToColorPotChange();
}

void HSLColorUIController_Mac::targetHSLSegmentChanged()
{
    if (m_targetHSLSegmentedControl)
        defaults().setInteger(m_targetHSLSegmentedControl->selectedSegment(),
                              kTargetHSLSegmentedControlDefaultParameterKey);
}

void HSLColorUIController_Mac::reset() { doResetWithAdjustment(std::make_shared<HSLColorAdjustment>()); }

void HSLColorUIController_Mac::doResetWithAdjustment(const std::shared_ptr<HSLColorAdjustment>& replacement)
{
    const auto hsl = hslColorAdjustment();
    const auto column = adjustmentUIController();
    if (!hsl || !replacement)
        return;
    const auto before = std::static_pointer_cast<HSLColorAdjustment>(hsl->copy());
    if (column) {
        const std::weak_ptr<SingleAdjustmentUIController> weak = weak_from_this();
        column->_registerUndoAction(QStringLiteral("Reset HSL Color"), this, [weak, before] {
            if (auto self = std::static_pointer_cast<HSLColorUIController_Mac>(weak.lock()))
                self->doResetWithAdjustment(before);
        });
    }
    if (m_showingTargetPot) {
        m_showingTargetPot = false;
        // Picking ends with the target segment, so that the image takes its clicks again.
        activateToolOverlay(false);
        if (m_colorPotSegmentedControl)
            m_colorPotSegmentedControl->setSelectedSegment(0);
    }
    hsl->replaceParameters(*replacement);
    if (column)
        column->_applyAdjustment(hsl, replacement->applied(), appliedButton());
    else
        hsl->setApplied(replacement->applied());
    updateUIDueToColorPotChange();
    if (column)
        column->_postAdjustmentsChangedNotification();
}

// ---- target picking ------------------------------------------------------------------------------------

void HSLColorUIController_Mac::activateToolOverlay(bool flag)
{
    findEditorViews();
    // The views hold the tool strongly while picking; it shares this panel's lifetime.
    const ToolOverlayDrawingPtr tool =
        flag ? ToolOverlayDrawingPtr(shared_from_this(), static_cast<ToolOverlayDrawingProtocol*>(this)) : nullptr;
    if (m_toolOverlayView) {
        m_toolOverlayView->setEnableGestureRecognizing(flag);
        m_toolOverlayView->setToolDelegate(tool);
    }
    if (m_imageView)
        m_imageView->setToolDelegate(tool);
    m_currentOverlay = flag ? std::make_shared<HSLColorTargetOverlay>() : nullptr;
    if (!flag && m_lastCursor) {
        m_lastCursor->set();
        m_lastCursor.reset();
    }
    NSWindow* window = m_imageView ? m_imageView->window() : nullptr;
    NSNotificationCenter::defaultCenter().postNotificationName(flag ? kInCropToolStarted : kInCropToolEnded, window);
    if (m_toolOverlayView)
        m_toolOverlayView->setNeedsDisplay(true);
}

void HSLColorUIController_Mac::closestHueIndicesToTargetHue(double h)
{
    if (h < 0)
        h += 360;
    if (h > 359)
        h = 360 - h;
    // A hue just below a full turn counts as that far past red.
    if (h < 0)
        h = -h;
    long lower = 0;
    for (long i = 0; i < kPots; ++i)
        if (kPotHues[i] <= h)
            lower = i;
    const long upper = (lower + 1) % kPots;
    const double upperCentre = upper == 0 ? 360 : kPotHues[upper];
    m_lowerHueIndex = lower;
    m_upperHueIndex = upper;
    m_proportionOfLowerHueToApply = std::clamp((upperCentre - h) / (upperCentre - kPotHues[lower]), 0.0, 1.0);
}

CGPoint HSLColorUIController_Mac::overlayPointOfEvent(const NSEvent* event) const
{
    if (!event)
        return CGPointZero;
    const NSPoint location = event->locationInWindow();
    const NSPoint local = m_toolOverlayView ? m_toolOverlayView->convertPointFromView(location, nullptr) : location;
    return CGPointMake(local.x, local.y);
}

void HSLColorUIController_Mac::redisplayImage()
{
    if (m_imageView)
        m_imageView->setNeedsDisplay(true);
    if (m_toolOverlayView)
        m_toolOverlayView->setNeedsDisplay(true);
}

void HSLColorUIController_Mac::toolMouseDown(NSEvent* event)
{
    const CGPoint point = overlayPointOfEvent(event);
    m_startDragPoint = m_endDragPoint = point;
    m_hasTargetPixelValue = m_constrained = m_targetHueWasChanged = m_targetShouldUpdatePots = false;
    m_targetOffset = 0;
    const auto hsl = hslColorAdjustment();
    m_savedAdjustment = hsl ? std::static_pointer_cast<HSLColorAdjustment>(hsl->copy()) : nullptr;
    const quint64 press = ++m_pressCount;
    if (!m_imageView)
        return;
    const NSPoint local = NSMakePoint(point.x, point.y);
    const NSPoint inImage = m_toolOverlayView ? m_toolOverlayView->convertPointToView(local, m_imageView) : local;
    const CGPoint viewPoint = CGPointMake(inImage.x, inImage.y);
    const std::weak_ptr<SingleAdjustmentUIController> weak = weak_from_this();
    m_imageView->samplePointColor(viewPoint, [weak, press](bool success, double r, double g, double b, double a) {
        const auto self = std::static_pointer_cast<HSLColorUIController_Mac>(weak.lock());
        if (self && self->m_pressCount == press)
            self->targetSampleArrived(success, r, g, b, a);
    });
}

void HSLColorUIController_Mac::targetSampleArrived(bool success, double red, double green, double blue, double alpha)
{
    // Outside the image or on a transparent pixel there is no colour to pick: zeros would
    // read as red.
    if (!success || !(alpha > 0))
        return;
    // The components come premultiplied.
    const HSLColor hsl = rgb2hsl(red / alpha, green / alpha, blue / alpha);
    m_targetPixelHSLValue = {float(hsl.h), float(hsl.s), float(hsl.l)};
    m_hasTargetPixelValue = true;
    m_targetShouldUpdatePots = true;
    closestHueIndicesToTargetHue(hsl.h);
}

void HSLColorUIController_Mac::toolMouseDragged(NSEvent* event)
{
    m_endDragPoint = overlayPointOfEvent(event);
    if (distanceBetweenPoints(m_startDragPoint, m_endDragPoint) <= kDragThreshold) {
        m_constrained = false;
        return;
    }
    if (!m_constrained) {
        m_constrainHorizontal
            = std::fabs(m_endDragPoint.x - m_startDragPoint.x) > std::fabs(m_endDragPoint.y - m_startDragPoint.y);
        m_constrained = true;
    }
    double offset = 0;
    if (m_constrainHorizontal) {
        m_endDragPoint.y = m_startDragPoint.y;
        offset = m_endDragPoint.x - m_startDragPoint.x;
    } else {
        m_endDragPoint.x = m_startDragPoint.x;
        offset = m_endDragPoint.y - m_startDragPoint.y;
    }
    if (m_hasTargetPixelValue) {
        m_targetOffset = offset;
        m_targetHueWasChanged = true;
        changeHSLForTargetHue(m_targetPixelHSLValue.hue, offset, false);
        if (m_targetShouldUpdatePots) {
            updateUI();
            m_targetShouldUpdatePots = false;
        }
    }
    redisplayImage();
}

void HSLColorUIController_Mac::toolMouseUp(NSEvent*)
{
    m_startDragPoint = m_endDragPoint;
    redisplayImage();
    if (m_targetHueWasChanged) {
        changeHSLForTargetHue(m_targetPixelHSLValue.hue, m_targetOffset, true);
        updateUI();
    }
    m_targetHueWasChanged = false;
}

void HSLColorUIController_Mac::changeHSLForTargetHue(double, double totalDistance, bool undo)
{
    const auto hsl = hslColorAdjustment();
    if (!hsl || !m_savedAdjustment)
        return;
    const HSLColorPotArray& pots = m_savedAdjustment->colorPotArray();
    if (m_lowerHueIndex >= pots.size() || m_upperHueIndex >= pots.size() || !pots[m_lowerHueIndex]
        || !pots[m_upperHueIndex])
        return;
    const HSLColorPotData& lower = *pots[m_lowerHueIndex];
    const HSLColorPotData& upper = *pots[m_upperHueIndex];
    double lh = lower.hueAmount(), ls = lower.saturationAmount(), ll = lower.lightnessAmount();
    double uh = upper.hueAmount(), us = upper.saturationAmount(), ul = upper.lightnessAmount();
    const double p = m_proportionOfLowerHueToApply;
    const long segment = m_targetHSLSegmentedControl ? m_targetHSLSegmentedControl->selectedSegment() : 0;
    if (segment == 0) {
        const double x = totalDistance / 10;
        lh += p * x;
        uh += (1 - p) * x;
    } else if (segment == 1) {
        const double x = totalDistance / 200;
        ls += p * x;
        us += (1 - p) * x;
    } else if (segment == 2) {
        const double x = totalDistance / 200;
        ll += p * x;
        ul += (1 - p) * x;
    }
    // The step records the state before the press, not the last drag event's.
    if (undo) {
        hsl->replaceParameters(*m_savedAdjustment);
        hsl->setApplied(m_savedAdjustment->applied());
    }
    changeLowerHue(lh, ls, ll, m_lowerHueIndex, uh, us, ul, m_upperHueIndex, true, undo);
}

void HSLColorUIController_Mac::changeLowerHue(double lowerHue, double lowerSaturation, double lowerLuminance,
                                              long lowerHueIndex, double upperHue, double upperSaturation,
                                              double upperLuminance, long upperHueIndex, bool applied, bool undo)
{
    const auto hsl = hslColorAdjustment();
    if (!hsl)
        return;
    const HSLColorPotArray& pots = hsl->colorPotArray();
    if (lowerHueIndex < 0 || upperHueIndex < 0 || lowerHueIndex >= pots.size() || upperHueIndex >= pots.size()
        || !pots[lowerHueIndex] || !pots[upperHueIndex])
        return;
    HSLColorPotData& lower = *pots[lowerHueIndex];
    HSLColorPotData& upper = *pots[upperHueIndex];
    const auto column = adjustmentUIController();
    if (undo && column) {
        const double olh = lower.hueAmount(), ols = lower.saturationAmount(), oll = lower.lightnessAmount();
        const double ouh = upper.hueAmount(), ous = upper.saturationAmount(), oul = upper.lightnessAmount();
        const bool oldApplied = hsl->applied();
        const std::weak_ptr<SingleAdjustmentUIController> weak = weak_from_this();
        column->_registerUndoAction(QStringLiteral("Change Custom Hue"), this,
                                    [weak, olh, ols, oll, ouh, ous, oul, lowerHueIndex, upperHueIndex, oldApplied] {
                                        if (auto self = std::static_pointer_cast<HSLColorUIController_Mac>(weak.lock()))
                                            self->changeLowerHue(olh, ols, oll, lowerHueIndex, ouh, ous, oul,
                                                                 upperHueIndex, oldApplied, true);
                                    });
    }
    lower.setHueAmount(lowerHue);
    lower.setSaturationAmount(lowerSaturation);
    lower.setLightnessAmount(lowerLuminance);
    upper.setHueAmount(upperHue);
    upper.setSaturationAmount(upperSaturation);
    upper.setLightnessAmount(upperLuminance);
    if (column)
        column->_applyAdjustment(hsl, applied, appliedButton());
    else
        hsl->setApplied(applied);
    // Pot amounts set directly leave the cube as it was.
    hsl->updateCubeData();
    updateUI();
    if (column)
        column->_postAdjustmentsChangedNotification();
}

void HSLColorUIController_Mac::toolDrawRect(CGRect rect, double scaleFactor, const std::shared_ptr<CIContext>&, double,
                                            CGRect)
{
    if (!m_toolOverlayView || !m_currentOverlay)
        return;
    m_currentOverlay->setTargetColor(NSColor::colorWithHue(m_targetPixelHSLValue.hue / 360.0, 1, 1, 1));
    m_currentOverlay->drawInLayer(m_toolOverlayView->layer(), scaleFactor, rect, m_startDragPoint, m_endDragPoint);
}

void HSLColorUIController_Mac::toolMouseEntered(NSEvent*)
{
    m_mouseInView = true;
    if (!m_showingTargetPot || !m_targetCursor)
        return;
    m_lastCursor = NSCursor::currentSystemCursor();
    m_targetCursor->set();
}

void HSLColorUIController_Mac::toolMouseExited(NSEvent*)
{
    m_mouseInView = false;
    if (m_lastCursor) {
        m_lastCursor->set();
        m_lastCursor.reset();
    } else if (m_showingTargetPot)
        NSCursor::arrowCursor()->set();
}
