#pragma once

#include "LumoraExtension/panels/PickerNotifications.h"
#include "LumoraExtension/panels/SingleAdjustmentUIController.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/graphics/CGGeometry.h"

#include <QList>
#include <QPointer>

class PanelButton;
class VignetteAdjustment;


/// The vignette panel: amount and radius, and a centre picker. While the picker runs a strong
/// preview vignette follows each pick on the image live; ending the pick commits the new
/// centre as one step "Change Vignette Center" from the state before the picker started.
class VignetteUIController_Mac : public SingleAdjustmentUIController {
    LM_OBJECT(VignetteUIController_Mac)
public:
    VignetteUIController_Mac();
    ~VignetteUIController_Mac() override;

    QString nibName() const override { return QStringLiteral("Vignette"); }
    QString adjustmentDisplayName() const override { return QStringLiteral("Vignette"); }
    double expandedHeightForAdjustmentUI() const override { return 79; }
    AdjustmentPtr adjustmentWithDefaultValues(const CIFilterPtr& rawFilter) const override;
    /// Amount 0 and radius 0.5; the centre and the applied flag do not count.
    bool adjustmentIsAtDefaultValues() const override;
    void setupControls(const CIFilterPtr& rawFilter) override;
    /// Centre (0.5, 0.5), amount 0, radius 0.5 and off, as one step "Reset Vignette".
    void reset() override;
    void viewWillAppearInWindow(NSWindow* window) override;
    void viewWillDisappear() override;

    std::shared_ptr<VignetteAdjustment> vignetteAdjustment() const;
    void amountChanged();
    void radiusChanged();
    /// All four values at once; one undoable step when any of them changes.
    void resetVignetteCenter(CGPoint center, double amount, double radius, bool applied);
    void _changeCenter(CGPoint center, double amount, double radius, bool applied, bool undo);

    /// The picker button's action: ends any picker of the window, and starts this one when
    /// it was not running.
    void centerPickerClicked();
    void pickerStarted(const NSNotification& notification);
    void pickerEnded(const NSNotification& notification);
    void pickerCoordinatePicked(const NSNotification& notification);
    bool pickerToolStarted() const { return m_pickerToolStarted; }

    AdjustmentSlider* amountSlider() const;
    AdjustmentSlider* radiusSlider() const;
    NSTextField* amountSliderValue() const;
    NSTextField* radiusSliderValue() const;
    PanelButton* vignetteCenterPickerButton() const;

protected:
    void buildBody(NSView* body) override;
    void copyExtraStateTo(SingleAdjustmentUIController& copy) const override;

private:
    void showAmount(double amount);
    void showRadius(double radius);
    /// One step back to the vignette as it is now, through reset or the centre change.
    void registerUndoOfCurrentState(const QString& actionName, bool asReset);
    void setCenterAmountRadius(CGPoint center, double amount, double radius);

    QPointer<AdjustmentSlider> m_amountSlider;
    QPointer<AdjustmentSlider> m_radiusSlider;
    QPointer<NSTextField> m_amountSliderValue;
    QPointer<NSTextField> m_radiusSliderValue;
    QPointer<PanelButton> m_pickerButton;
    QList<NSObserverToken> m_observers;
    bool m_pickerToolStarted = false;
    CGPoint m_saveCenterPoint{0.5, 0.5};
    double m_saveAmount = 0;
    double m_saveRadius = 0.5;
    bool m_saveApplied = false;
    bool m_forcedVignetteValue = false;
};
