#include "LumoraExtension/panels/SingleAdjustmentUIController.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/panels/AdjustmentPanelRegistry.h"
#include "LumoraExtension/panels/AdjustmentSlider.h"
#include "LumoraExtension/panels/AdjustmentUIController.h"
#include "LumoraExtension/panels/PanelButton.h"
#include "LumoraExtension/panels/ParameterNumberFormatter.h"
#include "LumoraExtension/panels/ParameterTextField.h"
#include "LumoraExtension/shell/ResettableTextField.h"
#include "LumoraExtension/shell/TextButton.h"
#include "platform/appkit/NSAnimationContext.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSView.h"
#include "platform/foundation/NSLog.h"

#include <QAction>
#include <QMenu>

namespace {

constexpr double kPanelWidth = 260;
constexpr double kHeaderHeight = 28;
constexpr double kCollapsedHeaderY = 6;

double floatOf(const QVariant& value) { return double(float(value.toDouble())); }

void showValue(AdjustmentSlider* slider, NSTextField* field, double value)
{
    if (slider)
        slider->setDoubleValue(value);
    if (field)
        field->setDoubleValue(value);
}

void setControl(NSView* control, NSTextField* field, double value)
{
    if (!field) {
        if (auto* checkbox = dynamic_cast<NSButton*>(control))
            checkbox->setState(value != 0 ? NSControlStateValueOn : NSControlStateValueOff);
        return;
    }
    if (auto* slider = dynamic_cast<NSControl*>(control))
        slider->setDoubleValue(value);
    field->setDoubleValue(value);
}

} // namespace

SingleAdjustmentUIController::SingleAdjustmentUIController() = default;
SingleAdjustmentUIController::~SingleAdjustmentUIController() = default;

void SingleAdjustmentUIController::initWithAdjustmentUIController(const std::shared_ptr<AdjustmentUIController>& column)
{
    m_column = column;
}

SingleAdjustmentUIControllerPtr SingleAdjustmentUIController::copy() const
{
    SingleAdjustmentUIControllerPtr panel = AdjustmentPanelRegistry::makePanel(className());
    if (!panel) {
        NSLog(QStringLiteral("SingleAdjustmentUIController: no registered panel class %1 to copy").arg(className()));
        return nullptr;
    }
    panel->m_oldApplied = m_oldApplied;
    panel->m_oldValue = m_oldValue;
    panel->m_headerOriginY = m_headerOriginY;
    panel->m_adjustment = m_adjustment ? m_adjustment->copy() : nullptr;
    panel->m_column = m_column;
    panel->m_popupMenuButton = m_popupMenuButton;
    panel->m_disclosureButton = m_disclosureButton;
    panel->m_appliedButton = m_appliedButton;
    panel->m_resetButton = m_resetButton;
    panel->m_adjustmentView = m_adjustmentView;
    panel->m_headerView = m_headerView;
    panel->m_sliderView = m_sliderView;
    panel->m_editModel = m_editModel;
    copyExtraStateTo(*panel);
    return panel;
}

NSButton* SingleAdjustmentUIController::popupMenuButton() const { return m_popupMenuButton.data(); }
NSButton* SingleAdjustmentUIController::disclosureButton() const { return m_disclosureButton.data(); }
NSButton* SingleAdjustmentUIController::appliedButton() const { return m_appliedButton.data(); }

void SingleAdjustmentUIController::conformAdjustment(const AdjustmentPtr&, const CIFilterPtr&) {}

AdjustmentPtr SingleAdjustmentUIController::adjustmentWithDefaultValues(const CIFilterPtr&) const { return nullptr; }

double SingleAdjustmentUIController::heightForAdjustmentUI() const
{
    if (!m_adjustment || m_adjustment->disclosed())
        return expandedHeightForAdjustmentUI();
    return collapsedHeightForAdjustmentUI();
}

// ---- views --------------------------------------------------------------------------------

void SingleAdjustmentUIController::loadInterface()
{
    if (m_adjustmentView)
        return;
    const double height = expandedHeightForAdjustmentUI();
    auto* root = new NSView(NSMakeRect(0, 0, kPanelWidth, height));
    // The table pools views it does not own by identifier instead of deleting them.
    root->setIdentifier(QStringLiteral("AdjustmentPanelView"));
    auto* header = new NSView(NSMakeRect(0, height - kHeaderHeight, kPanelWidth, kHeaderHeight));
    const std::weak_ptr<SingleAdjustmentUIController> weak = weak_from_this();

    auto* applied = new PanelButton(NSMakeRect(8, 5, 18, 18));
    applied->setButtonType(NSButtonTypeSwitch);
    applied->setTitle(QString());
    applied->setClickHandler(weak, [weak] {
        if (auto self = weak.lock())
            self->appliedHit();
    });
    header->addSubview(applied);

    auto* title = new TextButton(NSMakeRect(30, 6, 150, 16));
    title->awakeFromNib();
    title->setStringValue(localizedString(adjustmentDisplayName()));
    header->addSubview(title);

    auto* disclosure = new PanelButton(NSMakeRect(kPanelWidth - 52, 5, 18, 18));
    disclosure->setBordered(false);
    disclosure->setClickHandler(weak, [weak] {
        if (auto self = weak.lock())
            self->disclosureHit();
    });
    header->addSubview(disclosure);

    auto* menuButton = new PanelButton(NSMakeRect(kPanelWidth - 28, 5, 18, 18));
    menuButton->setBordered(false);
    menuButton->setTitle(QStringLiteral("⋯"));
    menuButton->setClickHandler(weak, [weak] {
        if (auto self = weak.lock())
            self->adjustmentPopupMenuHit();
    });
    header->addSubview(menuButton);

    auto* body = new NSView(NSMakeRect(0, 0, kPanelWidth, std::max(0.0, height - kHeaderHeight)));
    root->addSubview(body);
    root->addSubview(header);
    m_adjustmentView = root;
    m_headerView = header;
    m_sliderView = body;
    m_appliedButton = applied;
    m_disclosureButton = disclosure;
    m_popupMenuButton = menuButton;
    buildBody(body);
}

AdjustmentSlider* SingleAdjustmentUIController::addSliderRow(NSView* body, double y, const QString& title,
                                                             double minimum, double maximum, double defaultValue,
                                                             NSTextField** field, std::function<void()> action,
                                                             bool inlineTitle, AdjustmentSlider* slider)
{
    const NSRect titleFrame = inlineTitle ? NSMakeRect(10, y + 2, 86, 16) : NSMakeRect(10, y + 20, 160, 16);
    const NSRect sliderFrame = inlineTitle ? NSMakeRect(98, y, 98, 20) : NSMakeRect(10, y, 184, 20);
    return addSliderRowInFrames(body, titleFrame, sliderFrame, NSMakeRect(200, y, 50, 20), title, minimum, maximum,
                                defaultValue, field, std::move(action), slider);
}

AdjustmentSlider* SingleAdjustmentUIController::addSliderRowInFrames(NSView* body, const NSRect& titleFrame,
                                                                     const NSRect& sliderFrame,
                                                                     const NSRect& fieldFrame, const QString& title,
                                                                     double minimum, double maximum,
                                                                     double defaultValue, NSTextField** field,
                                                                     std::function<void()> action,
                                                                     AdjustmentSlider* slider)
{
    auto* label = new ResettableTextField(titleFrame);
    label->awakeFromNib();
    label->setStringValue(localizedString(title));
    body->addSubview(label);

    if (slider)
        slider->setFrame(sliderFrame);
    else
        slider = new AdjustmentSlider(sliderFrame);
    slider->setMinValue(minimum);
    slider->setMaxValue(maximum);
    slider->setDefaultValue(defaultValue);
    slider->setDoubleValue(defaultValue);
    slider->setContinuous(true);
    slider->setActionHandler(weak_from_this(), std::move(action));
    body->addSubview(slider);
    label->setAdjustmentSlider(slider);

    auto* text = new ParameterTextField(fieldFrame);
    text->setFormatter(std::make_shared<ParameterNumberFormatter>(2));
    text->setSlider(slider);
    text->setDoubleValue(defaultValue);
    body->addSubview(text);
    if (field)
        *field = text;
    return slider;
}

void SingleAdjustmentUIController::resetSliderRowsToDefaults(const QStringList& keys,
                                                             const QList<AdjustmentSlider*>& sliders,
                                                             const QList<NSTextField*>& fields,
                                                             const QString& commandName)
{
    QList<QPointer<NSView>> controls;
    QList<QPointer<NSTextField>> texts;
    QList<double> values;
    for (int i = 0; i < keys.size(); ++i) {
        AdjustmentSlider* slider = i < sliders.size() ? sliders[i] : nullptr;
        controls << QPointer<NSView>(slider);
        texts << QPointer<NSTextField>(i < fields.size() ? fields[i] : nullptr);
        values << (slider ? slider->defaultValue() : 0.0);
    }
    _changeAllAdjustmentParameters(m_adjustment, keys, controls, texts, appliedButton(), commandName, values);
}

QList<SingleAdjustmentUIController::HeaderMenuItem> SingleAdjustmentUIController::setupAdjustmentPopupMenu()
{
    QList<HeaderMenuItem> items;
    auto column = m_column.lock();
    if (!column || !m_adjustment)
        return items;
    const std::weak_ptr<SingleAdjustmentUIController> weak = weak_from_this();
    auto run = [weak](void (SingleAdjustmentUIController::*method)()) {
        return [weak, method] {
            if (auto self = weak.lock())
                ((*self).*method)();
        };
    };
    const QString className = m_adjustment->className();
    const bool inDefaultSet = column->adjustmentClassNameIsInDefaultList(className);
    items.append({0, localizedString(QStringLiteral("Reset")), m_adjustment->applied() || !adjustmentIsAtDefaultValues(),
                  false, run(&SingleAdjustmentUIController::reset)});
    // The RAW tuning and depth panels belong to their images, never to the default set.
    const bool fixedSet = className == QLatin1String("RFTAdjustment") || className == QLatin1String("DepthAdjustment");
    items.append({1,
                  localizedString(inDefaultSet ? QStringLiteral("Remove from Default Set") : QStringLiteral("Add to Default Set")),
                  !fixedSet, false, run(&SingleAdjustmentUIController::addRemoveFromDefaultSet)});
    items.append({2, localizedString(QStringLiteral("Delete Adjustment")), !inDefaultSet, false,
                  run(&SingleAdjustmentUIController::deleteAdjustment)});
    items.append({5, localizedString(QStringLiteral("Collapse Other Adjustments")), true, false,
                  run(&SingleAdjustmentUIController::collapseAllOtherAdjustments)});
    items.append({7, localizedString(QStringLiteral("Solo Adjustment Mode")), true, column->soloAdjustmentMode(),
                  run(&SingleAdjustmentUIController::soloAdjustmentMode)});
    return items;
}

void SingleAdjustmentUIController::adjustmentPopupMenuHit()
{
    NSButton* button = popupMenuButton();
    if (!button)
        return;
    QMenu menu(button);
    for (const HeaderMenuItem& item : setupAdjustmentPopupMenu()) {
        QAction* action = menu.addAction(item.title);
        action->setEnabled(item.enabled);
        action->setCheckable(item.tag == 7);
        action->setChecked(item.checked);
        QObject::connect(action, &QAction::triggered, action, item.action);
    }
    // Right-aligned under the button, as the header's other controls sit at the right edge.
    const QPoint anchor = button->mapToGlobal(QPoint(button->width() - menu.sizeHint().width() + 14, button->height()));
    menu.exec(anchor);
}

// ---- header behaviour -----------------------------------------------------------------------

void SingleAdjustmentUIController::toggleDisclosure()
{
    if (!m_adjustment)
        return;
    m_adjustment->setDisclosed(!m_adjustment->disclosed());
    updateDisclosureUI(m_adjustment->disclosed(), true);
}

void SingleAdjustmentUIController::disclosureHit()
{
    toggleDisclosure();
    auto column = m_column.lock();
    if (column && m_adjustment && m_adjustment->disclosed() && column->soloAdjustmentMode())
        column->collapseAllOtherAdjustmentsInternal(shared_from_this());
}

void SingleAdjustmentUIController::discloseIfNotAlreadyDisclosed()
{
    if (m_adjustment && !m_adjustment->disclosed())
        disclosureHit();
}

void SingleAdjustmentUIController::appliedHit()
{
    auto column = m_column.lock();
    if (!column || !m_adjustment)
        return;
    const std::weak_ptr<SingleAdjustmentUIController> weak = weak_from_this();
    const SingleAdjustmentUIControllerPtr self = shared_from_this();
    column->_registerUndoAction(QStringLiteral("Apply %1").arg(localizedString(adjustmentDisplayName())), this, [self] {
        self->appliedHit();
    });
    column->_applyAdjustment(m_adjustment, !m_adjustment->applied(), appliedButton());
    column->_postAdjustmentsChangedNotification();
    if (column->soloAdjustmentMode())
        column->collapseAllOtherAdjustmentsInternal(self);
}

void SingleAdjustmentUIController::collapseAllOtherAdjustments()
{
    if (auto column = m_column.lock())
        column->collapseAllOtherAdjustments(shared_from_this());
}

void SingleAdjustmentUIController::soloAdjustmentMode()
{
    if (auto column = m_column.lock())
        column->soloAdjustmentMode(shared_from_this());
}

void SingleAdjustmentUIController::addRemoveFromDefaultSet()
{
    if (auto column = m_column.lock(); column && m_adjustment)
        column->addRemoveFromDefaultSet(m_adjustment->className());
}

void SingleAdjustmentUIController::deleteAdjustment()
{
    if (auto column = m_column.lock())
        column->deleteAdjustmentController(shared_from_this());
}

void SingleAdjustmentUIController::updateDisclosureUI(bool expanded, bool animate)
{
    auto column = m_column.lock();
    if (column) {
        column->_setupDisclosureTriangle(disclosureButton(), expanded, animate);
        column->updateHeightForAdjustmentBrickForController(this, false);
    }
    if (m_adjustment)
        m_adjustment->updateDefaultsForDisclosure(expanded);
    if (!m_sliderView)
        return;
    if (NSView* header = m_headerView.data()) {
        const NSRect frame = header->frame();
        header->setFrameOrigin(NSMakePoint(frame.origin.x, expanded ? m_headerOriginY : kCollapsedHeaderY));
    }
    if (expanded) {
        // A click fades the body in over 0.3 s while the row grows; set-up shows it at once.
        if (animate) {
            NSView* body = m_sliderView.data();
            NSAnimationContext::runAnimationGroup([body](NSAnimationContext& context) {
                context.setDuration(0.3);
                body->animator().setHidden(false);
            });
        } else {
            m_sliderView->setHidden(false);
        }
    } else {
        m_sliderView->setHidden(true);
    }
}

void SingleAdjustmentUIController::setupControls(const CIFilterPtr&)
{
    if (auto column = m_column.lock())
        m_editModel = column->editModel();
    m_headerOriginY = expandedHeightForAdjustmentUI() - kHeaderHeight;
    if (NSButton* button = appliedButton())
        button->setState(m_adjustment && m_adjustment->applied() ? NSControlStateValueOn : NSControlStateValueOff);
    updateDisclosureUI(m_adjustment ? m_adjustment->disclosed() : true, false);
}

// ---- parameter changes ------------------------------------------------------------------------

void SingleAdjustmentUIController::_changeAdjustmentParameter(const AdjustmentPtr& adjustment, const QString& keyName,
                                                              bool applied, const QString& autoKeyName,
                                                              qint64 autoValue, AdjustmentSlider* slider,
                                                              NSTextField* textField, NSButton* applyButton,
                                                              const QString& commandName, double newValue,
                                                              bool postNotification, bool forceUndo)
{
    if (!adjustment)
        return;
    auto column = m_column.lock();
    auto stateOf = [&slider] { return slider ? slider->sliderState() : 0; };
    if (forceUndo || stateOf() == 0) {
        // Kept exact for undo (0.299 must come back as 0.299); compared as the slider shows it.
        m_oldValue = adjustment->valueForKey(keyName).toDouble();
        m_oldApplied = adjustment->applied();
    }
    const qint64 oldAutoValue = autoKeyName.isEmpty() ? 0 : adjustment->valueForKey(autoKeyName).toLongLong();
    bool appliedFlag = applied;
    if (forceUndo || stateOf() == 2) {
        const bool sameValue = !forceUndo && float(newValue) == float(m_oldValue);
        const bool unchanged = sameValue && applied == m_oldApplied;
        if (sameValue) {
            // A click, or a drag back to where it began: nothing to undo, and the adjustment
            // stays switched as it was.
            appliedFlag = m_oldApplied;
        } else if (!unchanged && column) {
            const SingleAdjustmentUIControllerPtr self = shared_from_this();
            const QPointer<AdjustmentSlider> s(slider);
            const QPointer<NSTextField> t(textField);
            const QPointer<NSButton> b(applyButton);
            const double oldValue = m_oldValue;
            const bool oldApplied = m_oldApplied;
            const std::weak_ptr<AdjustmentUIController> weakColumn = column;
            column->_registerUndoAction(commandName, this,
                                        [self, adjustment, keyName, autoKeyName, s, t, b, commandName, oldAutoValue,
                                         oldValue, oldApplied, weakColumn] {
                                            self->_changeAdjustmentParameter(adjustment, keyName, oldApplied,
                                                                             autoKeyName, oldAutoValue, s.data(),
                                                                             t.data(), b.data(), commandName,
                                                                             oldValue, true, true);
                                            if (auto c = weakColumn.lock())
                                                c->_applyAdjustment(adjustment, oldApplied, b.data());
                                        });
        }
    }
    showValue(slider, textField, newValue);
    if (column)
        column->_applyAdjustment(adjustment, appliedFlag, applyButton);
    else
        adjustment->setApplied(appliedFlag);
    if (floatOf(adjustment->valueForKey(keyName)) != newValue)
        adjustment->setValueForKey(newValue, keyName);
    if (!autoKeyName.isEmpty() && stateOf() == 2)
        adjustment->setValueForKey(autoValue, autoKeyName);
    updateUI();
    if (postNotification && column)
        column->_postAdjustmentsChangedNotification();
}

void SingleAdjustmentUIController::_changeAdjustmentParameterCheckbox(const AdjustmentPtr& adjustment,
                                                                      const QString& keyName, bool applied,
                                                                      NSButton* checkbox, NSButton* applyButton,
                                                                      const QString& commandName, qint64 newValue,
                                                                      bool postNotification)
{
    if (!adjustment)
        return;
    auto column = m_column.lock();
    const qint64 oldValue = adjustment->valueForKey(keyName).toLongLong();
    const bool oldApplied = adjustment->applied();
    if (column && (oldValue != newValue || oldApplied != applied)) {
        const SingleAdjustmentUIControllerPtr self = shared_from_this();
        const QPointer<NSButton> x(checkbox);
        const QPointer<NSButton> b(applyButton);
        const std::weak_ptr<AdjustmentUIController> weakColumn = column;
        column->_registerUndoAction(commandName, this,
                                    [self, adjustment, keyName, oldApplied, x, b, commandName, oldValue, weakColumn] {
                                        self->_changeAdjustmentParameterCheckbox(adjustment, keyName, oldApplied,
                                                                                 x.data(), b.data(), commandName,
                                                                                 oldValue, true);
                                        if (auto c = weakColumn.lock())
                                            c->_applyAdjustment(adjustment, oldApplied, b.data());
                                    });
    }
    if (checkbox)
        checkbox->setState(newValue ? NSControlStateValueOn : NSControlStateValueOff);
    if (column)
        column->_applyAdjustment(adjustment, applied, applyButton);
    else
        adjustment->setApplied(applied);
    if (adjustment->valueForKey(keyName).toLongLong() != newValue)
        adjustment->setValueForKey(QVariant::fromValue<qint64>(newValue), keyName);
    updateUI();
    if (postNotification && column)
        column->_postAdjustmentsChangedNotification();
}

void SingleAdjustmentUIController::_changeAllAdjustmentParameters(
    const AdjustmentPtr& adjustment, const QStringList& keyNames, const QList<QPointer<NSView>>& controls,
    const QList<QPointer<NSTextField>>& textFields, NSButton* applyButton, bool apply, const QString& autoKeyName,
    qint64 autoValue, bool undoable, const QString& commandName, const QList<double>& newValues)
{
    if (!adjustment)
        return;
    auto column = m_column.lock();
    if (undoable && column) {
        QList<double> oldValues;
        bool differs = adjustment->applied() != apply;
        for (int i = 0; i < keyNames.size(); ++i) {
            // Exact for undo; compared in single precision, as the controls show values.
            oldValues << adjustment->valueForKey(keyNames[i]).toDouble();
            if (i < newValues.size() && float(oldValues.last()) != float(newValues[i]))
                differs = true;
        }
        const bool oldApplied = adjustment->applied();
        const qint64 oldAutoValue = autoKeyName.isEmpty() ? 0 : adjustment->valueForKey(autoKeyName).toLongLong();
        if (!autoKeyName.isEmpty() && oldAutoValue != autoValue)
            differs = true;
        // A reset of a panel already at its defaults and off registers nothing.
        if (differs) {
            const SingleAdjustmentUIControllerPtr self = shared_from_this();
            const QPointer<NSButton> b(applyButton);
            const std::weak_ptr<AdjustmentUIController> weakColumn = column;
            column->_registerUndoAction(
                commandName, this,
                [self, adjustment, keyNames, controls, textFields, b, oldApplied, autoKeyName, oldAutoValue,
                 commandName, oldValues, weakColumn] {
                    self->_changeAllAdjustmentParameters(adjustment, keyNames, controls, textFields, b.data(),
                                                         oldApplied, autoKeyName, oldAutoValue, true, commandName,
                                                         oldValues);
                    if (auto c = weakColumn.lock()) {
                        c->_applyAdjustment(adjustment, oldApplied, b.data());
                        c->_postAdjustmentsChangedNotification();
                    }
                });
        }
    }
    for (int i = 0; i < controls.size() && i < newValues.size(); ++i)
        setControl(controls[i].data(), i < textFields.size() ? textFields[i].data() : nullptr, newValues[i]);
    if (column)
        column->_applyAdjustment(adjustment, apply, applyButton);
    else
        adjustment->setApplied(apply);
    if (!autoKeyName.isEmpty())
        adjustment->setValueForKey(autoValue, autoKeyName);
    for (int i = 0; i < keyNames.size() && i < newValues.size(); ++i)
        adjustment->setValueForKey(newValues[i], keyNames[i]);
    updateUI();
    if (column)
        column->_postAdjustmentsChangedNotification();
}
