#pragma once

#include "LumoraExtension/model/Adjustment.h"
#include "LumoraExtension/panels/PanelButton.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSView.h"
#include "platform/coreimage/CIFilter.h"
#include "platform/foundation/NSObject.h"

#include <QList>
#include <functional>
#include <QPointer>
#include <QVariant>
#include <memory>

class AdjustmentSlider;
class AdjustmentUIController;
class EditModel;
class NSButton;
class NSTextField;
class NSView;
class NSWindow;
class PanelButton;

/// The controller of one panel of the adjustment column: one adjustment, the views its
/// builder makes (header with applied checkbox, title, disclosure triangle and menu button;
/// the body with the controls), the height rules, and the parameter-change operations that
/// turn a control gesture into exactly one undo step through the column.
///
/// Held by std::shared_ptr (snapshots and undo steps keep copies); the views belong to Qt and
/// are reached through QPointer. The column is held weakly. Main thread only.
class SingleAdjustmentUIController : public NSObject {
    LM_OBJECT(SingleAdjustmentUIController)
public:
    /// This object as its own shared type (NSObject owns the enable_shared_from_this base).
    std::shared_ptr<SingleAdjustmentUIController> shared_from_this() { return std::static_pointer_cast<SingleAdjustmentUIController>(NSObject::shared_from_this()); }
    std::shared_ptr<const SingleAdjustmentUIController> shared_from_this() const
    {
        return std::static_pointer_cast<const SingleAdjustmentUIController>(NSObject::shared_from_this());
    }
    std::weak_ptr<SingleAdjustmentUIController> weak_from_this() { return shared_from_this(); }
    using Ptr = std::shared_ptr<SingleAdjustmentUIController>;

    SingleAdjustmentUIController();
    ~SingleAdjustmentUIController() override;

    /// initWithAdjustmentUIController:.
    void initWithAdjustmentUIController(const std::shared_ptr<AdjustmentUIController>& column);

    /// A panel of the same class (made through the registry) with a copy of the adjustment,
    /// the same column, buttons, views and edit model, and the gesture values.
    Ptr copy() const;

    // Overridable operations --------------------------------------------------------------
    virtual void applyAdjustmentData(const AdjustmentPtr& adjustment) { Q_UNUSED(adjustment); }
    virtual void runAutoCalculation() {}
    virtual bool needsAutoCalculation() const { return false; }
    virtual void conformAdjustment(const AdjustmentPtr& adjustment, const CIFilterPtr& rawFilter);
    virtual void toggleDisclosure();
    void disclosureHit();
    void discloseIfNotAlreadyDisclosed();
    virtual void appliedHit();
    /// Returns the parameters to their defaults as one step and switches the adjustment off.
    virtual void reset() {}
    void collapseAllOtherAdjustments();
    void soloAdjustmentMode();
    void addRemoveFromDefaultSet();
    void deleteAdjustment();
    void updateDisclosureUI(bool expanded, bool animate);
    /// One entry of the header menu, by the template's tags: 0 reset, 1 default set, 2 delete,
    /// 5 collapse others, 7 solo.
    struct HeaderMenuItem {
        long tag = 0;
        QString title;
        bool enabled = false;
        bool checked = false;
        std::function<void()> action;
    };
    /// The header menu prepared for this panel (what is enabled, titled and checked now).
    virtual QList<HeaderMenuItem> setupAdjustmentPopupMenu();
    /// Shows the header menu below-left of the menu button.
    void adjustmentPopupMenuHit();
    /// A new adjustment of the panel's class at its defaults for `rawFilter`.
    virtual AdjustmentPtr adjustmentWithDefaultValues(const CIFilterPtr& rawFilter) const;
    /// The adjustment class's plain init (no RAW defaults).
    virtual AdjustmentPtr newAdjustment() const { return adjustmentWithDefaultValues(nullptr); }
    virtual bool adjustmentIsAtDefaultValues() const { return true; }
    virtual void viewWillAppearInWindow(NSWindow* window) { Q_UNUSED(window); }
    virtual void viewWillDisappear() {}
    /// Subclasses set their controls from the adjustment, then call this.
    virtual void setupControls(const CIFilterPtr& rawFilter);
    virtual QString nibName() const { return {}; }
    virtual double expandedHeightForAdjustmentUI() const { return 0; }
    virtual QString adjustmentDisplayName() const { return {}; }
    double collapsedHeightForAdjustmentUI() const { return 34; }
    virtual void updateUI() {}
    double heightForAdjustmentUI() const;

    /// Loads the panel's interface: the root view, header and body (the body by buildBody).
    void loadInterface();
    /// A slider row in the given frames of `body`: title, slider and field wired to `action`
    /// (weakly to this panel).
    AdjustmentSlider* addSliderRowInFrames(NSView* body, const NSRect& titleFrame, const NSRect& sliderFrame,
                                           const NSRect& fieldFrame, const QString& title, double minimum,
                                           double maximum, double defaultValue, NSTextField** field,
                                           std::function<void()> action, AdjustmentSlider* slider = nullptr);

    // Parameter changes -------------------------------------------------------------------
    /// One parameter from a slider (or a forced undo call). At state 0 the start is recorded;
    /// at state 2 one undo step is registered, but only when the value or the applied flag
    /// differs from the start: a gesture that ends where it began changes nothing (and leaves
    /// the applied flag as it was).
    void _changeAdjustmentParameter(const AdjustmentPtr& adjustment, const QString& keyName, bool applied,
                                    const QString& autoKeyName, qint64 autoValue, AdjustmentSlider* slider,
                                    NSTextField* textField, NSButton* applyButton, const QString& commandName,
                                    double newValue, bool postNotification = true, bool forceUndo = false);
    void _changeAdjustmentParameter(const AdjustmentPtr& adjustment, const QString& keyName, bool applied,
                                    AdjustmentSlider* slider, NSTextField* textField, NSButton* applyButton,
                                    const QString& commandName, double newValue)
    {
        _changeAdjustmentParameter(adjustment, keyName, applied, QString(), 0, slider, textField, applyButton,
                                   commandName, newValue);
    }
    /// One integer or Boolean parameter from a checkbox; one step when it changes something.
    void _changeAdjustmentParameterCheckbox(const AdjustmentPtr& adjustment, const QString& keyName, bool applied,
                                            NSButton* checkbox, NSButton* applyButton, const QString& commandName,
                                            qint64 newValue, bool postNotification = true);
    /// Several parameters at once. `textFields[i]` null marks `controls[i]` as a checkbox.
    /// With undoable, one step, registered only when a value or the applied flag changes.
    void _changeAllAdjustmentParameters(const AdjustmentPtr& adjustment, const QStringList& keyNames,
                                        const QList<QPointer<NSView>>& controls,
                                        const QList<QPointer<NSTextField>>& textFields, NSButton* applyButton,
                                        bool apply, const QString& autoKeyName, qint64 autoValue, bool undoable,
                                        const QString& commandName, const QList<double>& newValues);
    void _changeAllAdjustmentParameters(const AdjustmentPtr& adjustment, const QStringList& keyNames,
                                        const QList<QPointer<NSView>>& controls,
                                        const QList<QPointer<NSTextField>>& textFields, NSButton* applyButton,
                                        const QString& commandName, const QList<double>& newValues)
    {
        _changeAllAdjustmentParameters(adjustment, keyNames, controls, textFields, applyButton, false, QString(), 0,
                                       true, commandName, newValues);
    }

    // Fields --------------------------------------------------------------------------------
    bool oldApplied() const { return m_oldApplied; }
    double oldValue() const { return m_oldValue; }
    const AdjustmentPtr& adjustment() const { return m_adjustment; }
    void setAdjustment(const AdjustmentPtr& adjustment) { m_adjustment = adjustment; }
    std::shared_ptr<AdjustmentUIController> adjustmentUIController() const { return m_column.lock(); }
    void setAdjustmentUIController(const std::shared_ptr<AdjustmentUIController>& column) { m_column = column; }
    NSView* adjustmentView() const { return m_adjustmentView.data(); }
    void setAdjustmentView(NSView* view) { m_adjustmentView = view; }
    NSView* headerView() const { return m_headerView.data(); }
    NSView* sliderView() const { return m_sliderView.data(); }
    NSButton* popupMenuButton() const;
    NSButton* disclosureButton() const;
    NSButton* appliedButton() const;
    NSButton* resetButton() const { return m_resetButton.data(); }
    const std::shared_ptr<EditModel>& editModel() const { return m_editModel; }
    void setEditModel(const std::shared_ptr<EditModel>& model) { m_editModel = model; }
    double headerOriginY() const { return m_headerOriginY; }

protected:
    /// Builds the body's controls into `body` (y up, `expandedHeightForAdjustmentUI() − 28`
    /// high) and keeps outlets.
    virtual void buildBody(NSView* body) { Q_UNUSED(body); }
    /// Subclasses with state of their own copy it here.
    virtual void copyExtraStateTo(SingleAdjustmentUIController& copy) const { Q_UNUSED(copy); }
    /// A slider row: title, slider and field wired to `action` (weakly to this panel). With
    /// `inlineTitle` the title sits left of the slider on one 20-point line; `slider` may be
    /// one made by the caller (a subclass), which the row then takes.
    AdjustmentSlider* addSliderRow(NSView* body, double y, const QString& title, double minimum, double maximum,
                                   double defaultValue, NSTextField** field, std::function<void()> action,
                                   bool inlineTitle = false, AdjustmentSlider* slider = nullptr);
    void setResetButton(NSButton* button) { m_resetButton = button; }
    /// A panel's reset: every row's key back to its slider's default value and the adjustment
    /// off, as one step named `commandName` (none when nothing changes).
    void resetSliderRowsToDefaults(const QStringList& keys, const QList<AdjustmentSlider*>& sliders,
                                   const QList<NSTextField*>& fields, const QString& commandName);

    bool m_oldApplied = false;
    double m_oldValue = 0;

private:
    AdjustmentPtr m_adjustment;
    std::weak_ptr<AdjustmentUIController> m_column;
    QPointer<NSView> m_adjustmentView;
    QPointer<NSView> m_headerView;
    QPointer<NSView> m_sliderView;
    QPointer<PanelButton> m_popupMenuButton;
    QPointer<PanelButton> m_disclosureButton;
    QPointer<PanelButton> m_appliedButton;
    QPointer<NSButton> m_resetButton;
    std::shared_ptr<EditModel> m_editModel;
    double m_headerOriginY = 0;
};

using SingleAdjustmentUIControllerPtr = SingleAdjustmentUIController::Ptr;
