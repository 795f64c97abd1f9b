#include "LumoraExtension/panels/WhiteBalanceUIController_Mac.h"

#include "LumoraExtension/foundation/SimpleAlert.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/WhiteBalanceAdjustment.h"
#include "LumoraExtension/panels/AdjustmentSlider.h"
#include "LumoraExtension/panels/AdjustmentUIController.h"
#include "LumoraExtension/panels/PanelActionTarget.h"
#include "LumoraExtension/panels/PanelButton.h"
#include "LumoraExtension/panels/ParameterNumberFormatter.h"
#include "LumoraExtension/panels/SliderRowsUIController.h"
#include "LumoraExtension/render/AutoEnhance.h"
#include "LumoraExtension/shell/ThemeManager.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindow.h"
#include "platform/coreimage/CIRAWFilter.h"
#include "platform/coreimage/CIVector.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSLog.h"

#include <cmath>

namespace {

const QString kTemperature = QStringLiteral("temperature");
const QString kTint = QStringLiteral("tint");
const QString kAutoWB = QStringLiteral("autoWB");
const QString kChangeTemperatureAndTint = QStringLiteral("Change Temperature and Tint");
const SEL kPresetChosen("presetPicked:");

struct LightSource {
    long tag;
    const char* title;
    double temperature;
    double tint;
};

constexpr LightSource kLightSources[] = {
    { 0, "Daylight", 5000, 10 },
    { 1, "Cloudy", 6500, 10 },
    { 2, "Shade", 7500, 10 },
    { 3, "Tungsten", 2850, 0 },
    { 4, "Fluorescent", 3800, 21 },
    { 5, "Flash", 5500, 0 },
};

double asFloat(double value)
{
    return double(float(value));
}

// A neutral value of the filter truncated toward zero, as the sliders count whole units; no
// value when the file's figure is damaged (not finite), since converting it is undefined.
std::optional<double> truncatedNeutral(const CIFilterPtr& filter, const QString& key)
{
    if (!filter)
        return std::nullopt;
    const QVariant value = filter->valueForKey(key);
    bool ok = false;
    const float number = value.toFloat(&ok);
    if (!ok || !std::isfinite(number) || std::fabs(number) > 1e9f)
        return std::nullopt;
    return std::trunc(double(number));
}

} // namespace

WhiteBalanceUIController_Mac::WhiteBalanceUIController_Mac() = default;
WhiteBalanceUIController_Mac::~WhiteBalanceUIController_Mac() = default;

std::shared_ptr<WhiteBalanceAdjustment> WhiteBalanceUIController_Mac::whiteBalanceAdjustment() const
{
    return std::dynamic_pointer_cast<WhiteBalanceAdjustment>(adjustment());
}

bool WhiteBalanceUIController_Mac::presetForTag(long tag, double* temperature, double* tint)
{
    for (const LightSource& source : kLightSources)
        if (source.tag == tag) {
            *temperature = source.temperature;
            *tint = source.tint;
            return true;
        }
    return false;
}

// ---- interface ------------------------------------------------------------------------------

void WhiteBalanceUIController_Mac::buildBody(NSView* body)
{
    const double top = body->frame().size.height;
    NSTextField* field = nullptr;
    m_temperatureSlider = SliderRowsUIController::addInlineRow(*this, body, top - 26,
        QStringLiteral("Temperature"), 2000, 10000, 5000, &field, [this] { temperatureChanged(); });
    m_temperatureField = field;
    field->setFormatter(std::make_shared<ParameterNumberFormatter>(0));
    m_tintSlider = SliderRowsUIController::addInlineRow(
        *this, body, top - 50, QStringLiteral("Tint"), -150, 150, 0, &field, [this] { tintChanged(); });
    m_tintField = field;
    field->setFormatter(std::make_shared<ParameterNumberFormatter>(0));

    const std::weak_ptr<SingleAdjustmentUIController> weak = weak_from_this();
    auto* dropper = new PanelButton(NSMakeRect(10, 4, 26, 22));
    dropper->setButtonType(NSButtonTypePushOnPushOff);
    dropper->setTitle(QStringLiteral("✎"));
    dropper->setToolTip(localizedString(QStringLiteral("White Balance Eyedropper")));
    dropper->setClickHandler(weak, [this] { eyeDropperClicked(); });
    body->addSubview(dropper);
    m_eyeDropper = dropper;

    auto* autoButton = new PanelButton(NSMakeRect(42, 4, 56, 22));
    autoButton->setTitle(localizedString(QStringLiteral("Auto")));
    autoButton->setClickHandler(weak, [this] { autoButtonClicked(); });
    body->addSubview(autoButton);
    m_autoButton = autoButton;

    // A pull-down: the first item is its title; the light sources follow with their tags.
    m_menuTarget = std::make_shared<PanelActionTarget>();
    const std::weak_ptr<SingleAdjustmentUIController> owner = weak;
    m_menuTarget->setHandler(kPresetChosen, owner, [this](NSObject* sender) {
        if (auto* item = dynamic_cast<NSMenuItem*>(sender))
            presetChosen(item->tag());
    });
    auto* popup = new NSPopUpButton(NSMakeRect(128, 4, 124, 22), true);
    auto menu = std::make_shared<NSMenu>();
    menu->setAutoenablesItems(false);
    auto titleItem = std::make_shared<NSMenuItem>(localizedString(QStringLiteral("Light Source")));
    titleItem->setTag(-1);
    menu->addItem(titleItem);
    for (const LightSource& source : kLightSources) {
        auto item
            = std::make_shared<NSMenuItem>(localizedString(QString::fromLatin1(source.title)), kPresetChosen);
        item->setTarget(m_menuTarget.get());
        item->setTag(source.tag);
        menu->addItem(item);
    }
    popup->setMenu(menu);
    menu->setDelegate(this);
    body->addSubview(popup);
    m_presetPopup = popup;
}

void WhiteBalanceUIController_Mac::copyExtraStateTo(SingleAdjustmentUIController& copy) const
{
    auto* other = dynamic_cast<WhiteBalanceUIController_Mac*>(&copy);
    if (!other)
        return;
    // The picker state and the popup (whose menu reports to this panel) stay with this one.
    other->m_temperatureSlider = m_temperatureSlider;
    other->m_tintSlider = m_tintSlider;
    other->m_temperatureField = m_temperatureField;
    other->m_tintField = m_tintField;
    other->m_eyeDropper = m_eyeDropper;
    other->m_autoButton = m_autoButton;
    other->m_autoButtonImageName = m_autoButtonImageName;
}

void WhiteBalanceUIController_Mac::showValues(double temperature, double tint)
{
    if (m_temperatureSlider)
        m_temperatureSlider->setDoubleValue(asFloat(temperature));
    if (m_temperatureField)
        m_temperatureField->setDoubleValue(asFloat(temperature));
    if (m_tintSlider)
        m_tintSlider->setDoubleValue(asFloat(tint));
    if (m_tintField)
        m_tintField->setDoubleValue(asFloat(tint));
    // The pull-down names the light source whose balance is shown, and its own title otherwise:
    // after a choice it says which one holds.
    if (m_presetPopup) {
        QString title = localizedString(QStringLiteral("Light Source"));
        for (const LightSource& source : kLightSources)
            if (asFloat(source.temperature) == asFloat(temperature) && asFloat(source.tint) == asFloat(tint))
                title = localizedString(QString::fromLatin1(source.title));
        m_presetPopup->setTitle(title);
    }
}

NSWindow* WhiteBalanceUIController_Mac::panelWindow() const
{
    if (NSView* view = adjustmentView())
        if (NSWindow* window = view->window())
            return window;
    const auto column = adjustmentUIController();
    NSView* image = column ? column->imageView() : nullptr;
    return image ? image->window() : nullptr;
}

// ---- set-up and defaults ---------------------------------------------------------------------

void WhiteBalanceUIController_Mac::setupControls(const CIFilterPtr& rawFilter)
{
    const auto wb = whiteBalanceAdjustment();
    if (rawFilter) {
        m_savedRAWFilter = rawFilter;
        const std::optional<double> t = truncatedNeutral(rawFilter, kCIInputNeutralTemperatureKey);
        const std::optional<double> n = truncatedNeutral(rawFilter, kCIInputNeutralTintKey);
        // A damaged as-shot temperature would become the bounds and the image's own balance.
        if (!t || *t <= 0 || !n) {
            NSLog(QStringLiteral("WhiteBalanceUIController_Mac: the image has no usable as-shot white balance"));
        } else {
            const double T = *t, N = *n;
            if (AdjustmentSlider* s = m_temperatureSlider.data()) {
                if (T > s->maxValue())
                    s->setMaxValue(double((qint64(T) + 1000) / 500 * 500));
                if (s->minValue() > T)
                    s->setMinValue(double(std::clamp<qint64>((qint64(T) - 1000) / 500 * 500, 0, 10000)));
            }
            if (wb && wb->temperature() == 0) {
                wb->setTemperature(T);
                wb->setTemperatureDefault(T);
                wb->setTint(N);
                wb->setTintDefault(N);
            }
            if (wb && m_temperatureSlider)
                m_temperatureSlider->setDefaultValue(wb->temperatureDefault());
            if (wb && m_tintSlider)
                m_tintSlider->setDefaultValue(wb->tintDefault());
        }
    }
    if (wb)
        showValues(wb->temperature(), wb->tint());
    const ThemeManager& theme = ThemeManager::sharedThemeManager();
    const auto gradient = [&theme](AdjustmentSlider* slider, const QString& left, const QString& right) {
        if (!slider)
            return;
        slider->setLeftGradientColor(theme.colorForKey(left));
        slider->setRightGradientColor(theme.colorForKey(right));
        slider->setDrawGradient(true);
    };
    gradient(m_temperatureSlider.data(), QStringLiteral("Temp Slider Left Gradient Color"),
        QStringLiteral("Temp Slider Right Gradient Color"));
    gradient(m_tintSlider.data(), QStringLiteral("Tint Slider Left Gradient Color"),
        QStringLiteral("Tint Slider Right Gradient Color"));
    updateUI();
    SingleAdjustmentUIController::setupControls(rawFilter);
}

AdjustmentPtr WhiteBalanceUIController_Mac::adjustmentWithDefaultValues(const CIFilterPtr& rawFilter) const
{
    auto wb = std::make_shared<WhiteBalanceAdjustment>();
    if (!rawFilter)
        return wb;
    const CIFilterPtr asShot = rawFilter->copy();
    if (!asShot)
        return wb;
    asShot->setDefaults();
    const std::optional<double> t = truncatedNeutral(asShot, kCIInputNeutralTemperatureKey);
    const std::optional<double> n = truncatedNeutral(asShot, kCIInputNeutralTintKey);
    if (t && *t > 0 && n) {
        wb->setTemperature(*t);
        wb->setTemperatureDefault(*t);
        wb->setTint(*n);
        wb->setTintDefault(*n);
    }
    return wb;
}

void WhiteBalanceUIController_Mac::conformAdjustment(
    const AdjustmentPtr& adjustment, const CIFilterPtr& rawFilter)
{
    auto wb = std::dynamic_pointer_cast<WhiteBalanceAdjustment>(adjustment);
    const std::optional<double> t = truncatedNeutral(rawFilter, kCIInputNeutralTemperatureKey);
    const std::optional<double> n = truncatedNeutral(rawFilter, kCIInputNeutralTintKey);
    if (!wb || !t || *t <= 0 || !n)
        return;
    wb->setTemperatureDefault(*t);
    wb->setTintDefault(*n);
}

bool WhiteBalanceUIController_Mac::adjustmentIsAtDefaultValues() const
{
    const auto wb = whiteBalanceAdjustment();
    return !wb || (wb->temperature() == wb->temperatureDefault() && wb->tint() == wb->tintDefault());
}

bool WhiteBalanceUIController_Mac::needsAutoCalculation() const
{
    const auto wb = whiteBalanceAdjustment();
    return wb && wb->autoWB();
}

void WhiteBalanceUIController_Mac::updateUI()
{
    const auto wb = whiteBalanceAdjustment();
    const bool on = wb && wb->autoWB();
    m_autoButtonImageName = on ? QStringLiteral("autoButton_active") : QStringLiteral("autoButton");
    // The bundle carries no button artwork: the state shows the flag.
    if (m_autoButton)
        m_autoButton->setState(on ? NSControlStateValueOn : NSControlStateValueOff);
}

// ---- changes ------------------------------------------------------------------------------------

void WhiteBalanceUIController_Mac::_changeTemperature(double temperature, double tint, bool undo, bool autoWB)
{
    const auto wb = whiteBalanceAdjustment();
    if (!wb)
        return;
    const auto column = adjustmentUIController();
    const double oldTemperature = wb->temperature();
    const double oldTint = wb->tint();
    const bool oldApplied = wb->applied();
    const bool oldAuto = wb->autoWB();
    const bool valuesChange = oldTemperature != temperature || oldTint != tint;
    // A step that would change nothing (a light source equal to the balance) is not registered.
    if (undo && column && (valuesChange || oldAuto != autoWB || !oldApplied)) {
        const SingleAdjustmentUIControllerPtr self = shared_from_this();
        const std::weak_ptr<AdjustmentUIController> weakColumn = column;
        column->_registerUndoAction(kChangeTemperatureAndTint, this,
            [self, oldTemperature, oldTint, oldAuto, oldApplied, weakColumn] {
                auto* panel = static_cast<WhiteBalanceUIController_Mac*>(self.get());
                panel->_changeTemperature(oldTemperature, oldTint, true, oldAuto);
                if (auto c = weakColumn.lock()) {
                    c->_applyAdjustment(panel->adjustment(), oldApplied, panel->appliedButton());
                    c->_postAdjustmentsChangedNotification();
                }
            });
    }
    showValues(temperature, tint);
    wb->setAutoWB(autoWB);
    if (column)
        column->_applyAdjustment(wb, true, appliedButton());
    else
        wb->setApplied(true);
    if (!valuesChange) {
        if (oldAuto != autoWB)
            updateUI();
        // Switching the adjustment on still changes the rendered image.
        if (!oldApplied && column)
            column->_postAdjustmentsChangedNotification();
        return;
    }
    wb->setTemperature(temperature);
    wb->setTint(tint);
    updateUI();
    if (column)
        column->_postAdjustmentsChangedNotification();
}

void WhiteBalanceUIController_Mac::temperatureChanged()
{
    if (!m_temperatureSlider)
        return;
    _changeAdjustmentParameter(adjustment(), kTemperature, true, kAutoWB, 0, m_temperatureSlider.data(),
        m_temperatureField.data(), appliedButton(), QStringLiteral("Change Temperature"),
        asFloat(m_temperatureSlider->doubleValue()));
}

void WhiteBalanceUIController_Mac::tintChanged()
{
    if (!m_tintSlider)
        return;
    _changeAdjustmentParameter(adjustment(), kTint, true, kAutoWB, 0, m_tintSlider.data(), m_tintField.data(),
        appliedButton(), QStringLiteral("Change Tint"), asFloat(m_tintSlider->doubleValue()));
}

void WhiteBalanceUIController_Mac::reset()
{
    const auto wb = whiteBalanceAdjustment();
    if (!wb)
        return;
    _changeAllAdjustmentParameters(wb, { kTemperature, kTint },
        { QPointer<NSView>(m_temperatureSlider.data()), QPointer<NSView>(m_tintSlider.data()) },
        { m_temperatureField, m_tintField }, appliedButton(), false, kAutoWB, 0, true,
        QStringLiteral("Reset White Balance"), { wb->temperatureDefault(), wb->tintDefault() });
}

// ---- the neutral picker --------------------------------------------------------------------------

void WhiteBalanceUIController_Mac::eyeDropperClicked()
{
    discloseIfNotAlreadyDisclosed();
    const bool wasRunning = m_pickerToolStarted;
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    center.postNotificationName(kPickerToolEndedNotification, static_cast<const void*>(panelWindow()));
    if (!wasRunning)
        center.postNotificationName(
            kPickerToolStartedNotification, static_cast<const void*>(m_eyeDropper.data()));
}

void WhiteBalanceUIController_Mac::pickerStarted(const NSNotification& notification)
{
    if (!m_eyeDropper || notification.object != static_cast<const void*>(m_eyeDropper.data()))
        return;
    m_eyeDropper->setState(NSControlStateValueOn);
    m_pickerToolStarted = true;
    const auto wb = whiteBalanceAdjustment();
    m_pickerSaveTemp = wb ? wb->temperature() : 0;
    m_pickerSaveTint = wb ? wb->tint() : 0;
}

void WhiteBalanceUIController_Mac::pickerCoordinatePicked(const NSNotification& notification)
{
    if (!m_pickerToolStarted)
        return;
    const std::optional<CGPoint> picked = pickedImagePoint(notification);
    if (!picked)
        return;
    const CGPoint point = *picked;
    m_pickerNeutralPoint = point;
    if (point.x != m_savedNeutralPoint.x || point.y != m_savedNeutralPoint.y)
        _changeNeutralPoint(point, false, false);
}

void WhiteBalanceUIController_Mac::_changeNeutralPoint(CGPoint point, bool undo, bool autoWB)
{
    if (!m_savedRAWFilter)
        return;
    if (const EditModelPtr model = editModel())
        m_savedRAWFilter->setValue(
            QVariant::fromValue<qulonglong>(qulonglong(std::max(1, model->tiffOrientation()))),
            kCIInputImageOrientationKey);
    m_savedRAWFilter->setValue(
        variantFromObject(CIVector::vectorWithX(point.x, point.y)), kCIInputNeutralLocationKey);
    const float temperature = m_savedRAWFilter->valueForKey(kCIInputNeutralTemperatureKey).toFloat();
    const float tint = m_savedRAWFilter->valueForKey(kCIInputNeutralTintKey).toFloat();
    if (!std::isfinite(temperature) || !std::isfinite(tint))
        return;
    _changeTemperature(std::clamp(double(temperature), 2000.0, 20000.0), double(tint), undo, autoWB);
}

void WhiteBalanceUIController_Mac::pickerEnded(const NSNotification&)
{
    const bool wasRunning = m_pickerToolStarted;
    m_pickerToolStarted = false;
    if (m_eyeDropper)
        m_eyeDropper->setState(NSControlStateValueOff);
    const auto wb = whiteBalanceAdjustment();
    if (!wasRunning || !wb || (wb->temperature() == m_pickerSaveTemp && wb->tint() == m_pickerSaveTint))
        return;
    // The whole pick becomes one step from the values at the press to the last picked ones.
    const double temperature = wb->temperature();
    const double tint = wb->tint();
    wb->setTemperature(m_pickerSaveTemp);
    wb->setTint(m_pickerSaveTint);
    _changeTemperature(temperature, tint, true, false);
}

void WhiteBalanceUIController_Mac::rawVersionChanged(const NSNotification& notification)
{
    if (m_savedRAWFilter)
        m_savedRAWFilter->setValue(
            notification.userInfo.value(QStringLiteral("newVersion")), kCIInputDecoderVersionKey);
}

// ---- automatic balance ----------------------------------------------------------------------------

void WhiteBalanceUIController_Mac::autoButtonClicked()
{
    discloseIfNotAlreadyDisclosed();
    const auto wb = whiteBalanceAdjustment();
    if (wb && wb->autoWB())
        reset();
    else
        autoWhiteBalanceWithUndo(true);
}

void WhiteBalanceUIController_Mac::autoWhiteBalanceWithUndo(bool undo)
{
    AutoEnhance calculator;
    calculator.setRawFilter(m_savedRAWFilter);
    bool called = false;
    calculator.calculateAutoWBWithSynchronousCompletion([&](bool success, double temperature, double tint) {
        called = true;
        if (success && std::isfinite(temperature) && std::isfinite(tint)) {
            _changeTemperature(temperature, tint, undo, true);
            return;
        }
        if (undo)
            simpleAlertWithMessageText(localizedString(QStringLiteral("Unable to Auto White Balance")));
        NSLog(QStringLiteral("could not calculate auto white balance for this image"));
    });
    if (!called)
        NSLog(QStringLiteral("could not calculate auto white balance for this image"));
}

void WhiteBalanceUIController_Mac::runAutoCalculation()
{
    autoWhiteBalanceWithUndo(false);
}

// ---- the light sources -------------------------------------------------------------------------

void WhiteBalanceUIController_Mac::presetPicked(long tag)
{
    NSLog(QStringLiteral("preset picked, sender = %1").arg(tag));
    double temperature = 0, tint = 0;
    if (presetForTag(tag, &temperature, &tint))
        _changeTemperature(temperature, tint, !m_inInteractiveMode, false);
}

void WhiteBalanceUIController_Mac::presetChosen(long tag)
{
    // Qt hides the menu before the item triggers: the preview is still showing here.
    if (m_inInteractiveMode) {
        m_inInteractiveMode = false;
        _changeTemperature(m_menuSaveTemp, m_menuSaveTint, false, false);
    }
    presetPicked(tag);
}

void WhiteBalanceUIController_Mac::withdrawPreview()
{
    if (!m_inInteractiveMode)
        return;
    m_inInteractiveMode = false;
    _changeTemperature(m_menuSaveTemp, m_menuSaveTint, false, false);
}

void WhiteBalanceUIController_Mac::menuWillOpen(NSMenu*)
{
    m_menuSaveTemp = m_temperatureSlider ? asFloat(m_temperatureSlider->doubleValue()) : 0;
    m_menuSaveTint = m_tintField ? asFloat(m_tintField->doubleValue()) : 0;
    m_inInteractiveMode = true;
}

void WhiteBalanceUIController_Mac::menuWillHighlightItem(NSMenu*, NSMenuItem* item)
{
    if (item && m_inInteractiveMode)
        presetPicked(item->tag());
}

void WhiteBalanceUIController_Mac::menuDidClose(NSMenu*)
{
    // A choice triggers after the hide; without one the preview goes a main-queue turn later.
    const std::weak_ptr<SingleAdjustmentUIController> weak = weak_from_this();
    dispatch_async(dispatch_get_main_queue(), [weak] {
        if (auto self = weak.lock())
            static_cast<WhiteBalanceUIController_Mac*>(self.get())->withdrawPreview();
    });
}

// ---- observation ----------------------------------------------------------------------------------

void WhiteBalanceUIController_Mac::viewWillAppearInWindow(NSWindow* window)
{
    m_observers.clear();
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    const std::weak_ptr<SingleAdjustmentUIController> weak = weak_from_this();
    const auto observe = [&](const QString& name, const void* object,
                             void (WhiteBalanceUIController_Mac::*handler)(const NSNotification&)) {
        m_observers << center.addObserverForName(
            name, object, nullptr, [weak, handler](const NSNotification& n) {
                if (auto self = weak.lock())
                    (static_cast<WhiteBalanceUIController_Mac*>(self.get())->*handler)(n);
            });
    };
    const void* win = static_cast<const void*>(window);
    observe(kPickerToolStartedNotification, static_cast<const void*>(m_eyeDropper.data()),
        &WhiteBalanceUIController_Mac::pickerStarted);
    observe(kPickerToolEndedNotification, win, &WhiteBalanceUIController_Mac::pickerEnded);
    observe(kStartingCropNotification, win, &WhiteBalanceUIController_Mac::pickerEnded);
    observe(kPickerToolCoordinatePickedNotification, win, &WhiteBalanceUIController_Mac::pickerCoordinatePicked);
    observe(kRAWVersionChangedNotification, win, &WhiteBalanceUIController_Mac::rawVersionChanged);
}

void WhiteBalanceUIController_Mac::viewWillDisappear()
{
    m_observers.clear();
}
