#include "LumoraExtension/panels/VignetteUIController_Mac.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/model/VignetteAdjustment.h"
#include "LumoraExtension/panels/AdjustmentSlider.h"
#include "LumoraExtension/panels/AdjustmentUIController.h"
#include "LumoraExtension/panels/PanelButton.h"
#include "platform/appkit/NSCursor.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindow.h"
#include "platform/dispatch/Dispatch.h"

#include <cmath>

namespace {

constexpr double kPreviewAmount = 0.8;
constexpr double kPreviewRadius = 1.0;

} // namespace

VignetteUIController_Mac::VignetteUIController_Mac() = default;
VignetteUIController_Mac::~VignetteUIController_Mac() = default;

AdjustmentPtr VignetteUIController_Mac::adjustmentWithDefaultValues(const CIFilterPtr&) const
{
    auto vignette = std::make_shared<VignetteAdjustment>();
    vignette->setAmount(0);
    vignette->setRadius(0.5);
    vignette->setCenter(CGPointMake(0.5, 0.5));
    return vignette;
}

std::shared_ptr<VignetteAdjustment> VignetteUIController_Mac::vignetteAdjustment() const
{
    return std::dynamic_pointer_cast<VignetteAdjustment>(adjustment());
}

bool VignetteUIController_Mac::adjustmentIsAtDefaultValues() const
{
    const auto vignette = vignetteAdjustment();
    return !vignette || (vignette->amount() == 0 && vignette->radius() == 0.5);
}

void VignetteUIController_Mac::buildBody(NSView* body)
{
    NSTextField* text = nullptr;
    m_amountSlider = addSliderRow(body, 26, QStringLiteral("Amount"), -1, 1, 0, &text, [this] { amountChanged(); }, true);
    m_amountSliderValue = text;
    m_radiusSlider = addSliderRow(body, 4, QStringLiteral("Radius"), 0, 10, 0.5, &text, [this] { radiusChanged(); }, true);
    m_radiusSliderValue = text;
    // In the header beside the title: the two rows take the body's whole width.
    auto* picker = new PanelButton(NSMakeRect(184, 5, 20, 18));
    picker->setButtonType(NSButtonTypePushOnPushOff);
    picker->setTitle(QStringLiteral("⊕"));
    picker->setToolTip(localizedString(QStringLiteral("Pick Vignette Center")));
    picker->setClickHandler(weak_from_this(), [this] { centerPickerClicked(); });
    (headerView() ? headerView() : body)->addSubview(picker);
    m_pickerButton = picker;
}

void VignetteUIController_Mac::showAmount(double amount)
{
    if (m_amountSlider)
        m_amountSlider->setDoubleValue(amount);
    if (m_amountSliderValue)
        m_amountSliderValue->setDoubleValue(amount);
}

void VignetteUIController_Mac::showRadius(double radius)
{
    if (m_radiusSlider)
        m_radiusSlider->setDoubleValue(radius);
    if (m_radiusSliderValue)
        m_radiusSliderValue->setDoubleValue(radius);
}

void VignetteUIController_Mac::setupControls(const CIFilterPtr& rawFilter)
{
    if (const auto vignette = vignetteAdjustment()) {
        showAmount(double(float(vignette->amount())));
        showRadius(double(float(vignette->radius())));
    }
    SingleAdjustmentUIController::setupControls(rawFilter);
}

void VignetteUIController_Mac::amountChanged()
{
    if (!m_amountSlider)
        return;
    _changeAdjustmentParameter(adjustment(), QStringLiteral("amount"), true, m_amountSlider.data(),
                               m_amountSliderValue.data(), appliedButton(), QStringLiteral("Change Amount"),
                               clamp(m_amountSlider->floatValue(), -1, 1));
}

void VignetteUIController_Mac::radiusChanged()
{
    if (!m_radiusSlider)
        return;
    _changeAdjustmentParameter(adjustment(), QStringLiteral("radius"), true, m_radiusSlider.data(),
                               m_radiusSliderValue.data(), appliedButton(), QStringLiteral("Change Radius"),
                               clamp(m_radiusSlider->floatValue(), 0, 10));
}

void VignetteUIController_Mac::reset() { resetVignetteCenter(CGPointMake(0.5, 0.5), 0, 0.5, false); }

void VignetteUIController_Mac::registerUndoOfCurrentState(const QString& actionName, bool asReset)
{
    const auto vignette = vignetteAdjustment();
    const auto column = adjustmentUIController();
    if (!vignette || !column)
        return;
    const CGPoint center = vignette->center();
    const double amount = vignette->amount();
    const double radius = vignette->radius();
    const bool applied = vignette->applied();
    const std::weak_ptr<SingleAdjustmentUIController> weak = weak_from_this();
    // Undo and redo alternate through the same operation.
    column->_registerUndoAction(actionName, this, [weak, asReset, center, amount, radius, applied] {
        const auto self = std::static_pointer_cast<VignetteUIController_Mac>(weak.lock());
        if (!self)
            return;
        if (asReset)
            self->resetVignetteCenter(center, amount, radius, applied);
        else
            self->_changeCenter(center, amount, radius, applied, true);
    });
}

void VignetteUIController_Mac::setCenterAmountRadius(CGPoint center, double amount, double radius)
{
    const auto vignette = vignetteAdjustment();
    vignette->setCenter(center);
    vignette->setAmount(amount);
    showAmount(amount);
    vignette->setRadius(radius);
    showRadius(radius);
}

void VignetteUIController_Mac::resetVignetteCenter(CGPoint center, double amount, double radius, bool applied)
{
    const auto vignette = vignetteAdjustment();
    if (!vignette)
        return;
    // A reset of a vignette already there registers nothing.
    if (vignette->center() != center || vignette->amount() != amount || vignette->radius() != radius
        || vignette->applied() != applied)
        registerUndoOfCurrentState(QStringLiteral("Reset Vignette"), true);
    setCenterAmountRadius(center, amount, radius);
    vignette->setApplied(applied);
    if (const auto column = adjustmentUIController()) {
        column->_applyAdjustment(vignette, applied, appliedButton());
        column->_postAdjustmentsChangedNotification();
    }
}

void VignetteUIController_Mac::_changeCenter(CGPoint center, double amount, double radius, bool applied, bool undo)
{
    const auto vignette = vignetteAdjustment();
    if (!vignette)
        return;
    if (undo)
        registerUndoOfCurrentState(QStringLiteral("Change Vignette Center"), false);
    const auto column = adjustmentUIController();
    if (column)
        column->_applyAdjustment(vignette, applied, appliedButton());
    else
        vignette->setApplied(applied);
    if (vignette->center() == center)
        return;
    setCenterAmountRadius(center, amount, radius);
    if (column)
        column->_postAdjustmentsChangedNotification();
}

// ---- the centre picker ------------------------------------------------------------------------

void VignetteUIController_Mac::viewWillAppearInWindow(NSWindow* window)
{
    // Set-up passes call this again: observe once per window.
    m_observers.clear();
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    const std::weak_ptr<SingleAdjustmentUIController> weak = weak_from_this();
    const auto observe = [&](const QString& name, const void* object, void (VignetteUIController_Mac::*handler)(const NSNotification&)) {
        m_observers << center.addObserverForName(name, object, dispatch_get_main_queue(),
                                                 [weak, handler](const NSNotification& n) {
                                                     if (const auto self = std::static_pointer_cast<VignetteUIController_Mac>(weak.lock()))
                                                         ((*self).*handler)(n);
                                                 });
    };
    if (m_pickerButton)
        observe(kPickerToolStartedNotification, m_pickerButton.data(), &VignetteUIController_Mac::pickerStarted);
    if (!window)
        return;
    observe(kPickerToolEndedNotification, window, &VignetteUIController_Mac::pickerEnded);
    observe(kStartingCropNotification, window, &VignetteUIController_Mac::pickerEnded);
    observe(kPickerToolCoordinatePickedNotification, window, &VignetteUIController_Mac::pickerCoordinatePicked);
}

void VignetteUIController_Mac::viewWillDisappear() { m_observers.clear(); }

void VignetteUIController_Mac::centerPickerClicked()
{
    discloseIfNotAlreadyDisclosed();
    const bool wasRunning = m_pickerToolStarted;
    QPointer<PanelButton> button = m_pickerButton;
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    center.postNotificationName(kPickerToolEndedNotification, button ? button->window() : nullptr);
    if (!wasRunning && button)
        center.postNotificationName(kPickerToolStartedNotification, button.data(),
                                    {{NSCursor::kUserInfoKey, QVariant::fromValue(NSCursor::crosshairCursor())}});
    else if (button)
        button->setState(NSControlStateValueOff);
}

void VignetteUIController_Mac::pickerStarted(const NSNotification& notification)
{
    const auto vignette = vignetteAdjustment();
    if (!vignette || !m_pickerButton || notification.object != static_cast<const void*>(m_pickerButton.data()))
        return;
    m_pickerButton->setState(NSControlStateValueOn);
    m_pickerToolStarted = true;
    m_saveCenterPoint = vignette->center();
    m_saveAmount = vignette->amount();
    m_saveRadius = vignette->radius();
    m_saveApplied = vignette->applied();
    // A strong vignette while picking shows where the centre goes; the sliders keep the
    // saved values and nothing is posted until a pick.
    if (vignette->amount() != kPreviewAmount || vignette->radius() != kPreviewRadius) {
        vignette->setAmount(kPreviewAmount);
        vignette->setRadius(kPreviewRadius);
        m_forcedVignetteValue = true;
    } else {
        m_forcedVignetteValue = false;
    }
}

void VignetteUIController_Mac::pickerCoordinatePicked(const NSNotification& notification)
{
    const auto vignette = vignetteAdjustment();
    if (!m_pickerToolStarted || !vignette)
        return;
    const QVariantMap pixelInfo = notification.userInfo.value(QStringLiteral("pixelInfo")).toMap();
    const QVariant pointValue = pixelInfo.value(QStringLiteral("transformedImagePoint"));
    const QVariant sizeValue = pixelInfo.value(QStringLiteral("masterImageSize"));
    if (!pointValue.canConvert<CGPoint>() || !sizeValue.canConvert<CGSize>())
        return;
    const CGPoint point = pointValue.value<CGPoint>();
    const CGSize size = sizeValue.value<CGSize>();
    const CGPoint picked = CGPointMake(point.x / size.width, point.y / size.height);
    // An empty or damaged size gives no centre the saved edit could load again.
    if (!std::isfinite(picked.x) || !std::isfinite(picked.y))
        return;
    if (picked != m_saveCenterPoint)
        _changeCenter(picked, vignette->amount(), vignette->radius(), true, false);
}

void VignetteUIController_Mac::pickerEnded(const NSNotification&)
{
    const bool wasRunning = m_pickerToolStarted;
    m_pickerToolStarted = false;
    if (m_pickerButton)
        m_pickerButton->setState(NSControlStateValueOff);
    const auto vignette = vignetteAdjustment();
    if (!wasRunning || !vignette)
        return;
    if (vignette->center() == m_saveCenterPoint) {
        // Nothing picked: only the preview goes.
        if (m_forcedVignetteValue) {
            vignette->setAmount(m_saveAmount);
            vignette->setRadius(m_saveRadius);
        }
        return;
    }
    const CGPoint picked = vignette->center();
    const bool applied = vignette->applied();
    double amount = vignette->amount();
    double radius = vignette->radius();
    if (m_forcedVignetteValue) {
        amount = m_saveAmount != 0 ? m_saveAmount : 0.5;
        radius = m_saveRadius != 0 ? m_saveRadius : 0.5;
    }
    // Back to the state before the picker, so that the one step undoes to there.
    vignette->setCenter(m_saveCenterPoint);
    vignette->setAmount(m_saveAmount);
    vignette->setRadius(m_saveRadius);
    vignette->setApplied(m_saveApplied);
    _changeCenter(picked, amount, radius, applied, true);
}

void VignetteUIController_Mac::copyExtraStateTo(SingleAdjustmentUIController& copy) const
{
    auto& other = static_cast<VignetteUIController_Mac&>(copy);
    other.m_amountSlider = m_amountSlider;
    other.m_radiusSlider = m_radiusSlider;
    other.m_amountSliderValue = m_amountSliderValue;
    other.m_radiusSliderValue = m_radiusSliderValue;
    other.m_pickerButton = m_pickerButton;
    other.m_pickerToolStarted = m_pickerToolStarted;
    other.m_saveCenterPoint = m_saveCenterPoint;
    other.m_saveAmount = m_saveAmount;
    other.m_saveRadius = m_saveRadius;
    other.m_saveApplied = m_saveApplied;
    other.m_forcedVignetteValue = m_forcedVignetteValue;
}

AdjustmentSlider* VignetteUIController_Mac::amountSlider() const { return m_amountSlider.data(); }
AdjustmentSlider* VignetteUIController_Mac::radiusSlider() const { return m_radiusSlider.data(); }
NSTextField* VignetteUIController_Mac::amountSliderValue() const { return m_amountSliderValue.data(); }
NSTextField* VignetteUIController_Mac::radiusSliderValue() const { return m_radiusSliderValue.data(); }
PanelButton* VignetteUIController_Mac::vignetteCenterPickerButton() const { return m_pickerButton.data(); }
