#pragma once

#include "LumoraExtension/panels/PickerNotifications.h"
#include "LumoraExtension/panels/AdjustmentSlider.h"
#include "LumoraExtension/panels/PanelButton.h"
#include "LumoraExtension/panels/SingleAdjustmentUIController.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/graphics/CGGeometry.h"

#include <QList>
#include <QPointer>
#include <memory>

class PanelActionTarget;
class WhiteBalanceAdjustment;

inline const QString kRAWVersionChangedNotification = QStringLiteral("RAW Version Changed");

/// The white balance panel: temperature (kelvin) and tint, handed by the renderer to the RAW
/// filter as its neutral values. Besides the two rows it has an eyedropper that samples a
/// neutral point on the image, an automatic balance button and a pull-down of six light
/// sources previewed live while the menu is open. New adjustments start from the photo's
/// as-shot balance, which is also what reset returns to.
class WhiteBalanceUIController_Mac : public SingleAdjustmentUIController, public NSMenuDelegate {
    LM_OBJECT(WhiteBalanceUIController_Mac)
public:
    WhiteBalanceUIController_Mac();
    ~WhiteBalanceUIController_Mac() override;

    QString nibName() const override { return QStringLiteral("WhiteBalance"); }
    QString adjustmentDisplayName() const override { return QStringLiteral("White Balance"); }
    double expandedHeightForAdjustmentUI() const override { return 110; }

    void setupControls(const CIFilterPtr& rawFilter) override;
    void viewWillAppearInWindow(NSWindow* window) override;
    void viewWillDisappear() override;
    AdjustmentPtr adjustmentWithDefaultValues(const CIFilterPtr& rawFilter) const override;
    void conformAdjustment(const AdjustmentPtr& adjustment, const CIFilterPtr& rawFilter) override;
    bool adjustmentIsAtDefaultValues() const override;
    bool needsAutoCalculation() const override;
    void runAutoCalculation() override;
    void updateUI() override;
    void reset() override;

    std::shared_ptr<WhiteBalanceAdjustment> whiteBalanceAdjustment() const;

    /// Both values at once, from the picker, the automatic balance and the light sources.
    /// With `undo`, one step "Change Temperature and Tint", registered only when a value, the
    /// auto flag or the applied flag changes.
    void _changeTemperature(double temperature, double tint, bool undo, bool autoWB);
    /// Samples the RAW filter at an image point (clamping the temperature to 2000…20000).
    void _changeNeutralPoint(CGPoint point, bool undo, bool autoWB);
    void autoWhiteBalanceWithUndo(bool undo);

    // Actions.
    void temperatureChanged();
    void tintChanged();
    void eyeDropperClicked();
    void autoButtonClicked();
    /// A light source by its item's tag: a preview while the menu is open, else one step.
    void presetPicked(long tag);
    /// The light-source menu's choice: back to the values before the menu, then one step.
    void presetChosen(long tag);

    // Notifications.
    void pickerStarted(const NSNotification& notification);
    void pickerEnded(const NSNotification& notification);
    void pickerCoordinatePicked(const NSNotification& notification);
    void rawVersionChanged(const NSNotification& notification);

    // NSMenuDelegate of the light-source pull-down.
    void menuWillOpen(NSMenu* menu) override;
    void menuWillHighlightItem(NSMenu* menu, NSMenuItem* item) override;
    void menuDidClose(NSMenu* menu) override;

    /// The light source of a tag: temperature and tint; false for an unknown tag.
    static bool presetForTag(long tag, double* temperature, double* tint);

    // Outlets and state.
    AdjustmentSlider* temperatureSlider() const { return m_temperatureSlider.data(); }
    AdjustmentSlider* tintSlider() const { return m_tintSlider.data(); }
    NSTextField* temperatureSliderValue() const { return m_temperatureField.data(); }
    NSTextField* tintSliderValue() const { return m_tintField.data(); }
    PanelButton* eyeDropper() const { return m_eyeDropper.data(); }
    PanelButton* autoButton() const { return m_autoButton.data(); }
    NSPopUpButton* presetPopup() const { return m_presetPopup.data(); }
    /// The image the auto button shows ("autoButton_active" while the auto flag is on).
    QString autoButtonImageName() const { return m_autoButtonImageName; }
    const CIFilterPtr& savedRAWFilter() const { return m_savedRAWFilter; }
    bool pickerToolStarted() const { return m_pickerToolStarted; }
    bool inInteractiveMode() const { return m_inInteractiveMode; }

protected:
    void buildBody(NSView* body) override;
    void copyExtraStateTo(SingleAdjustmentUIController& copy) const override;

private:
    NSWindow* panelWindow() const;
    void showValues(double temperature, double tint);
    /// The silent return to the values from before the menu opened.
    void withdrawPreview();

    QPointer<AdjustmentSlider> m_temperatureSlider;
    QPointer<AdjustmentSlider> m_tintSlider;
    QPointer<NSTextField> m_temperatureField;
    QPointer<NSTextField> m_tintField;
    QPointer<PanelButton> m_eyeDropper;
    QPointer<PanelButton> m_autoButton;
    QPointer<NSPopUpButton> m_presetPopup;
    std::shared_ptr<PanelActionTarget> m_menuTarget;
    QString m_autoButtonImageName = QStringLiteral("autoButton");

    CIFilterPtr m_savedRAWFilter;
    bool m_pickerToolStarted = false;
    double m_pickerSaveTemp = 0;
    double m_pickerSaveTint = 0;
    CGPoint m_pickerNeutralPoint { 0, 0 };
    CGPoint m_savedNeutralPoint { 0, 0 };
    double m_menuSaveTemp = 0;
    double m_menuSaveTint = 0;
    bool m_inInteractiveMode = false;
    QList<NSObserverToken> m_observers;
};
