/*
 * Runs the perspective panel: three slider rows that edit the adjustment, and a grid shown over
 * the image while a slider is held. A row's index links its table entry, slider and field, and
 * changes go through rowChanged. The start and end notifications of the sliders reach
 * activateToolOverlay, which installs this object as the drawing tool of the editor's views or
 * removes it again. While installed, toolDrawRect draws the grid into the overlay view's layer.
 * The editor views are looked up again at several points, since they may not exist when the panel
 * is first set up.
 */
#include "LumoraExtension/panels/PerspectiveUIController_Mac.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/model/PerspectiveAdjustment.h"
#include "LumoraExtension/panels/AdjustmentUIController.h"
#include "LumoraExtension/panels/PanelEditorViews.h"
#include "LumoraExtension/panels/InteractiveSlider.h"
#include "LumoraExtension/workspace/ImageView2.h"
#include "LumoraExtension/workspace/ToolOverlayView.h"
#include "LumoraExtension/workspace/ViewerOverlay.h"
#include "platform/appkit/NSTextField.h"
#include "platform/dispatch/Dispatch.h"

namespace {

// `key` names the adjustment parameter to change, and `commandName` goes along with that change.
// The limits serve both the slider and the clamp in rowChanged.
struct Row {
    const char* key;
    const char* title;
    double minimum, maximum, defaultValue;
    const char* commandName;
};
// The order is fixed: setupControls fills the rows in the order vertical, horizontal, scale, and
// the named accessors and change methods use the indices 0, 1 and 2.
const Row kRows[3] = {
    {"verticalDegrees", "Vertical", -30, 30, 0, "Change Vertical Degrees"},
    {"horizontalDegrees", "Horizontal", -30, 30, 0, "Change Horizontal Degrees"},
    // Default 1: the slider's own reset and the panel's reset must give back the unscaled image.
    {"scaleFactor", "Scale", 1, 2, 1, "Change Scale Factor"},
};

} // namespace

PerspectiveUIController_Mac::PerspectiveUIController_Mac() = default;
PerspectiveUIController_Mac::~PerspectiveUIController_Mac() = default;

AdjustmentPtr PerspectiveUIController_Mac::adjustmentWithDefaultValues(const CIFilterPtr&) const
{
    auto perspective = std::make_shared<PerspectiveAdjustment>();
    perspective->setVerticalDegrees(0);
    perspective->setHorizontalDegrees(0);
    perspective->setScaleFactor(1);
    return perspective;
}

std::shared_ptr<PerspectiveAdjustment> PerspectiveUIController_Mac::perspectiveAdjustment() const
{
    return std::dynamic_pointer_cast<PerspectiveAdjustment>(adjustment());
}

// A missing adjustment counts as default. The comparison is exact, so even a tiny angle such as
// 0.01 counts as a change.
bool PerspectiveUIController_Mac::adjustmentIsAtDefaultValues() const
{
    const auto p = perspectiveAdjustment();
    return !p || (p->verticalDegrees() == 0 && p->horizontalDegrees() == 0 && p->scaleFactor() == 1);
}

void PerspectiveUIController_Mac::buildBody(NSView* body)
{
    for (int i = 0; i < 3; ++i) {
        const Row& row = kRows[i];
        NSTextField* text = nullptr;
        auto* slider = new InteractiveSlider();
        // The rows sit at y = 50, 28 and 6. The call fills in `text`, which must be set before it
        // is stored and wired below.
        addSliderRow(body, 50 - 22.0 * i, QLatin1String(row.title), row.minimum, row.maximum, row.defaultValue, &text,
                     [this, i] { rowChanged(i); }, true, slider);
        m_sliders[i] = slider;
        m_fields[i] = text;
        // A number entered in the Vertical or Horizontal field is sent to its slider through this
        // action.
        if (i < 2) {
            text->setAction(SEL("takeFloatValueFrom:"));
            text->setTarget(slider);
        }
    }
}

void PerspectiveUIController_Mac::setupControls(const CIFilterPtr& rawFilter)
{
    if (const auto p = perspectiveAdjustment()) {
        const double values[3] = {p->verticalDegrees(), p->horizontalDegrees(), p->scaleFactor()};
        // Slider and field get the same float-rounded number, so the two cannot differ in the
        // digits beyond single precision.
        for (int i = 0; i < 3; ++i) {
            if (m_sliders[i])
                m_sliders[i]->setDoubleValue(double(float(values[i])));
            if (m_fields[i])
                m_fields[i]->setDoubleValue(double(float(values[i])));
        }
    }
    findEditorViews();
    SingleAdjustmentUIController::setupControls(rawFilter);
}

// The leading :: is required, because this member hides the free function of the same name. Views
// already set are kept.
void PerspectiveUIController_Mac::findEditorViews() { ::findEditorViews(*this, m_imageView, m_toolOverlayView); }

void PerspectiveUIController_Mac::rowChanged(int i)
{
    if (!m_sliders[i])
        return;
    const Row& row = kRows[i];
    // The slider's value is held to the row's limits before it reaches the adjustment: a scale of
    // 0.5 would be stored as 1, an angle of 40 as 30.
    const double value = clamp(m_sliders[i]->floatValue(), row.minimum, row.maximum);
    _changeAdjustmentParameter(adjustment(), QLatin1String(row.key), true, m_sliders[i].data(), m_fields[i].data(),
                               appliedButton(), QLatin1String(row.commandName), value);
}

void PerspectiveUIController_Mac::verticalChanged() { rowChanged(0); }
void PerspectiveUIController_Mac::horizontalChanged() { rowChanged(1); }
void PerspectiveUIController_Mac::scaleChanged() { rowChanged(2); }

void PerspectiveUIController_Mac::reset()
{
    QStringList keys;
    QList<AdjustmentSlider*> sliders;
    QList<NSTextField*> fields;
    // The three lists are parallel and must keep the same order. A slider or field that has been
    // deleted goes in as null, so the positions still match the keys.
    for (int i = 0; i < 3; ++i) {
        keys << QLatin1String(kRows[i].key);
        sliders << m_sliders[i].data();
        fields << m_fields[i].data();
    }
    resetSliderRowsToDefaults(keys, sliders, fields, QStringLiteral("Reset Perspective"));
}

// ---- the grid while a slider is held ---------------------------------------------------------

void PerspectiveUIController_Mac::viewWillAppearInWindow(NSWindow*)
{
    findEditorViews();
    // Set-up passes call this again: one registration per slider and notification.
    m_observers.clear();
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    // The blocks hold the panel weakly, so a registration does not keep it alive and a late
    // notification finds nothing to call. The static cast in them is valid because the pointer
    // comes from this very object.
    const std::weak_ptr<SingleAdjustmentUIController> weak = weak_from_this();
    for (const QPointer<InteractiveSlider>& slider : m_sliders) {
        if (!slider)
            continue;
        // Passing the slider as the object limits the registration to that slider, so sliders of
        // other panels do not bring up this grid.
        m_observers << center.addObserverForName(kInteractiveSliderStartedNotification, slider.data(),
                                                 dispatch_get_main_queue(), [weak](const NSNotification&) {
                                                     if (const auto self = std::static_pointer_cast<PerspectiveUIController_Mac>(weak.lock()))
                                                         self->interactiveSliderStarted();
                                                 });
        m_observers << center.addObserverForName(kInteractiveSliderEndedNotification, slider.data(),
                                                 dispatch_get_main_queue(), [weak](const NSNotification&) {
                                                     if (const auto self = std::static_pointer_cast<PerspectiveUIController_Mac>(weak.lock()))
                                                         self->interactiveSliderEnded();
                                                 });
    }
}

void PerspectiveUIController_Mac::interactiveSliderStarted()
{
    findEditorViews();
    // Called only when the view already reports zoom-to-fit, so an image at another zoom is left
    // as it is.
    if (m_imageView && m_imageView->zoomToFit())
        m_imageView->doZoomToFit(true);
    activateToolOverlay(true);
}

void PerspectiveUIController_Mac::interactiveSliderEnded() { activateToolOverlay(false); }

// Each call with true needs a later call with false: that call gives both views a null tool and so
// releases their shared ownership of the panel. shared_from_this requires the panel to be held by
// a shared_ptr.
void PerspectiveUIController_Mac::activateToolOverlay(bool on)
{
    // The views hold the tool strongly while a slider is held; the panel's own lifetime
    // owns this object, so the tool pointer shares it.
    const ToolOverlayDrawingPtr tool =
        on ? ToolOverlayDrawingPtr(shared_from_this(), static_cast<ToolOverlayDrawingProtocol*>(this)) : nullptr;
    if (m_toolOverlayView) {
        m_toolOverlayView->setEnableGestureRecognizing(on);
        m_toolOverlayView->setToolDelegate(tool);
    }
    if (m_imageView) {
        m_imageView->setToolDelegate(tool);
        // The grid draws with the image: a redisplay brings it (or takes it away).
        m_imageView->setNeedsDisplay(true);
    }
    // Dropped at the end of a hold, so the next hold starts with a fresh grid object.
    if (!on)
        m_currentOverlay.reset();
    if (m_toolOverlayView)
        m_toolOverlayView->setNeedsDisplay(true);
}

void PerspectiveUIController_Mac::toolDrawRect(CGRect rect, double scaleFactor, const std::shared_ptr<CIContext>&,
                                               double, CGRect)
{
    if (!m_toolOverlayView)
        return;
    // Created on the first draw of a hold and reused for the redraws that follow, until
    // activateToolOverlay(false) resets it.
    if (!m_currentOverlay)
        m_currentOverlay = std::make_shared<StraightenGridOverlay>();
    m_currentOverlay->drawInLayer(m_toolOverlayView->layer(), scaleFactor, rect);
}

void PerspectiveUIController_Mac::copyExtraStateTo(SingleAdjustmentUIController& copy) const
{
    // The static cast requires `copy` to be a perspective panel. The notification registrations
    // are not copied; the copy makes its own in viewWillAppearInWindow.
    auto& other = static_cast<PerspectiveUIController_Mac&>(copy);
    for (int i = 0; i < 3; ++i) {
        other.m_sliders[i] = m_sliders[i];
        other.m_fields[i] = m_fields[i];
    }
    other.m_imageView = m_imageView;
    other.m_toolOverlayView = m_toolOverlayView;
    other.m_currentOverlay = m_currentOverlay;
}

ImageView2* PerspectiveUIController_Mac::imageView() const { return m_imageView.data(); }
void PerspectiveUIController_Mac::setImageView(ImageView2* view) { m_imageView = view; }
ToolOverlayView* PerspectiveUIController_Mac::toolOverlayView() const { return m_toolOverlayView.data(); }
void PerspectiveUIController_Mac::setToolOverlayView(ToolOverlayView* view) { m_toolOverlayView = view; }
InteractiveSlider* PerspectiveUIController_Mac::verticalSlider() const { return m_sliders[0].data(); }
InteractiveSlider* PerspectiveUIController_Mac::horizontalSlider() const { return m_sliders[1].data(); }
InteractiveSlider* PerspectiveUIController_Mac::scaleSlider() const { return m_sliders[2].data(); }
// A row outside 0 to 2 gives null instead of reading past the array.
NSTextField* PerspectiveUIController_Mac::sliderValue(int row) const { return row >= 0 && row < 3 ? m_fields[row].data() : nullptr; }
