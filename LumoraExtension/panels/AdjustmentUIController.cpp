#include "LumoraExtension/panels/AdjustmentUIController.h"

#include "LumoraExtension/foundation/RunningInExtension.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/model/AdjustmentUIState.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/RFTAdjustment.h"
#include "LumoraExtension/panels/AdjustmentPanelRegistry.h"
#include "LumoraExtension/panels/AutoEnhanceUIController_Mac.h"
#include "LumoraExtension/shell/ThemeManager.h"
#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/NSPopUpButton.h"
#include "LumoraExtension/shell/SimpleBackgroundWashView.h"
#include "platform/appkit/NSScrollView.h"
#include "platform/appkit/NSWindow.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSUndoManager.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/foundation/PropertyList.h"

#include <QSet>
#include <algorithm>
#include <optional>

namespace {

const QString kDefaultsArrayKey = QStringLiteral("defaultAdjustmentsArray");
const QString kDefaultsOrderKey = QStringLiteral("defaultAdjustmentsOrderDict");
const QString kControllerDictKey = QStringLiteral("adjustmentToControllerDict");
const QString kAutoEnhanceAdjustmentClass = QStringLiteral("AutoEnhanceAdjustment");
const QString kAutoEnhancePanelClass = QStringLiteral("AutoEnhanceUIController_Mac");
const QString kDepthPanelClass = QStringLiteral("DepthUIController_Mac");
const QString kExternalEditPanelClass = QStringLiteral("ExternalEditUIController");
const QString kRFTName = QStringLiteral("RAW Fine Tuning");
const QString kCropName = QStringLiteral("Crop");

std::optional<QVariantMap>& infoOverride()
{
    static std::optional<QVariantMap> info;
    return info;
}

NSUserDefaults& defaults() { return NSUserDefaults::standardUserDefaults(); }

// The number a stored order gives a class: integral numbers only (a float is truncated).
std::optional<qint64> orderNumber(const QVariant& value)
{
    if (!isPropertyListNumber(value) || value.metaType().id() == QMetaType::Bool)
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number))
        return std::nullopt;
    return qint64(number);
}

// The columns alive now, so that a notification's sender can be matched to one.
QSet<AdjustmentUIController*>& liveColumns()
{
    static QSet<AdjustmentUIController*> columns;
    return columns;
}

} // namespace

void AdjustmentUIController::registerActions(NSActionTable& table)
{
    table.action(SEL("rotateLeft:"), &AdjustmentUIController::rotateLeftAction);
    table.action(SEL("rotateRight:"), &AdjustmentUIController::rotateRightAction);
    table.action(SEL("flipVertical:"), &AdjustmentUIController::flipVerticalAction);
    table.action(SEL("flipHorizontal:"), &AdjustmentUIController::flipHorizontalAction);
    table.action(SEL("revertToOriginal:"), &AdjustmentUIController::revertToOriginalAction);
    table.action(SEL("cancelEdits:"), &AdjustmentUIController::cancelEditsAction);
    table.action(SEL("collapseAllAdjustments:"), &AdjustmentUIController::collapseAllAdjustmentsAction);
    table.action(SEL("expandAllAdjustments:"), &AdjustmentUIController::expandAllAdjustmentsAction);
    table.action(SEL("addAdjustmentIfNotPresent:"), &AdjustmentUIController::addAdjustmentFromMenuItem);
    table.action(SEL("presetSelected:"), &AdjustmentUIController::presetSelected);
    table.action(SEL("presetMenuItemChosen:"), &AdjustmentUIController::presetMenuItemChosen);
    table.action(SEL("reorderAdjustments:"), &AdjustmentUIController::reorderAdjustments);
}

AdjustmentUIController::AdjustmentUIController()
{
    m_adjustmentUIControllers.reserve(30);
    liveColumns().insert(this);
}

AdjustmentUIController::~AdjustmentUIController()
{
    liveColumns().remove(this);
    // Views the interface placed belong to their parents; the others go with the column.
    for (QWidget* view : {static_cast<QWidget*>(m_adjustmentMenu.data()), static_cast<QWidget*>(m_presetPopup.data()),
                          static_cast<QWidget*>(m_metadataView.data()), static_cast<QWidget*>(m_shootingInfoLabel.data()),
                          static_cast<QWidget*>(m_nonRAWAlertButton.data()), static_cast<QWidget*>(m_helpView.data())})
        if (view && !view->parentWidget())
            delete view;
}

AdjustmentUIController* AdjustmentUIController::columnForNotificationObject(const void* object)
{
    if (!object)
        return nullptr;
    for (AdjustmentUIController* column : liveColumns()) {
        if (static_cast<const void*>(column) == object)
            return column;
        for (const auto& panel : column->m_adjustmentUIControllers)
            if (static_cast<const void*>(panel.get()) == object)
                return column;
    }
    return nullptr;
}

bool AdjustmentUIController::isCropPanel(const void* object) const
{
    const SingleAdjustmentUIControllerPtr crop = cropUIController();
    return object && crop && static_cast<const void*>(crop.get()) == object;
}

QVariantMap AdjustmentUIController::loadAdjustmentInfo()
{
    if (infoOverride())
        return *infoOverride();
    const QString path = NSBundle::mainBundle().pathForResource(QStringLiteral("AdjustmentInfo"), QStringLiteral("plist"));
    NSError error;
    const QVariant plist = path.isEmpty() ? QVariant() : propertyListFromFile(path, &error);
    if (plist.metaType().id() != QMetaType::QVariantMap) {
        NSLog(QStringLiteral("AdjustmentUIController: cannot read AdjustmentInfo.plist (%1)").arg(path));
        return {};
    }
    return plist.toMap();
}

void AdjustmentUIController::setAdjustmentInfoOverride(const QVariantMap& info) { infoOverride() = info; }
void AdjustmentUIController::clearAdjustmentInfoOverride() { infoOverride().reset(); }

// ---- defaults and the factory list ------------------------------------------------------------

void AdjustmentUIController::registerDefaultsForAdjustments()
{
    ensurePanelClassesRegistered();
    m_info = loadAdjustmentInfo();
    // Always the current factory lists: registered values never hide the user's own, and a
    // guard on "has a value" would keep the first factory list a process registered.
    defaults().registerDefaults({{kDefaultAdjustmentClassListKey, m_info.value(kDefaultsArrayKey)},
                                 {kAdjustmentOrderKey, m_info.value(kDefaultsOrderKey)}});
    m_classMap.clear();
    const QVariantMap controllers = m_info.value(kControllerDictKey).toMap();
    for (auto it = controllers.begin(); it != controllers.end(); ++it) {
        const QString panelClass = it.value().toString() + QStringLiteral("_Mac");
        // A factory row without a panel class would crash its panel later: leave it out.
        if (!AdjustmentPanelRegistry::hasPanelClass(panelClass)) {
            NSLog(QStringLiteral("AdjustmentUIController: no panel class %1 for %2").arg(panelClass, it.key()));
            continue;
        }
        m_classMap.insert(it.key(), panelClass);
    }
}

QStringList AdjustmentUIController::repairedClassList(const QVariant& stored, bool* changed) const
{
    *changed = false;
    QStringList list;
    QVariantList values;
    if (stored.metaType().id() == QMetaType::QVariantList || stored.metaType().id() == QMetaType::QStringList)
        values = stored.toList();
    else if (stored.isValid()) {
        NSLog(QStringLiteral("AdjustmentUIController: \"%1\" is not a list; using the factory set")
                  .arg(kDefaultAdjustmentClassListKey));
        *changed = true;
        values = m_info.value(kDefaultsArrayKey).toList();
    }
    for (const QVariant& value : values) {
        const QString name = value.toString();
        if (value.metaType().id() != QMetaType::QString || !m_classMap.contains(name) || list.contains(name)) {
            NSLog(QStringLiteral("AdjustmentUIController: dropping \"%1\" from the default set").arg(value.toString()));
            *changed = true;
            continue;
        }
        list << name;
    }
    return list;
}

QVariantMap AdjustmentUIController::repairedOrder(const QVariant& stored, bool* changed) const
{
    *changed = false;
    const QVariantMap factory = m_info.value(kDefaultsOrderKey).toMap();
    QVariantMap map;
    if (stored.metaType().id() == QMetaType::QVariantMap)
        map = stored.toMap();
    else if (stored.isValid()) {
        NSLog(QStringLiteral("AdjustmentUIController: \"%1\" is not a dictionary; using the factory order")
                  .arg(kAdjustmentOrderKey));
        *changed = true;
        map = factory;
    }
    struct Entry {
        QString name;
        qint64 stored;
        qint64 factory;
    };
    std::vector<Entry> entries;
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (!m_classMap.contains(it.key())) {
            NSLog(QStringLiteral("AdjustmentUIController: dropping unknown class \"%1\" from the order").arg(it.key()));
            *changed = true;
            continue;
        }
        const std::optional<qint64> number = orderNumber(it.value());
        const qint64 factoryNumber = orderNumber(factory.value(it.key())).value_or(std::numeric_limits<qint64>::max());
        if (!number) {
            *changed = true;
            entries.push_back({it.key(), factoryNumber, factoryNumber});
        } else
            entries.push_back({it.key(), *number, factoryNumber});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.stored != b.stored ? a.stored < b.stored : a.factory < b.factory;
    });
    QVariantMap result;
    for (qint64 i = 0; i < qint64(entries.size()); ++i) {
        result.insert(entries[size_t(i)].name, i);
        if (map.value(entries[size_t(i)].name) != QVariant(i) && orderNumber(map.value(entries[size_t(i)].name)) != i)
            *changed = true; // duplicates or gaps renumbered
    }
    return result;
}

void AdjustmentUIController::loadDefaultAdjustmentInfo()
{
    defaults().removeObjectForKey(QStringLiteral("Default Adjustment Class List"));
    defaults().removeObjectForKey(QStringLiteral("Adjustment Order"));

    bool listChanged = false;
    m_defaultAdjustmentClassList = repairedClassList(defaults().objectForKey(kDefaultAdjustmentClassListKey), &listChanged);
    if (listChanged)
        storeDefaultClassList();

    bool orderChanged = false;
    m_adjustmentClassOrderList = repairedOrder(defaults().objectForKey(kAdjustmentOrderKey), &orderChanged);

    const QVariantMap factoryOrder = m_info.value(kDefaultsOrderKey).toMap();
    QStringList missing;
    for (auto it = factoryOrder.begin(); it != factoryOrder.end(); ++it)
        if (m_classMap.contains(it.key()) && !m_adjustmentClassOrderList.contains(it.key()))
            missing << it.key();
    if (!missing.isEmpty()) {
        const QStringList existing = sortedAdjustmentClasses(m_adjustmentClassOrderList.keys(), m_adjustmentClassOrderList);
        m_adjustmentClassOrderList = insertMissingAdjustmentClasses(missing, factoryOrder, existing);
        orderChanged = true;
    }
    if (orderChanged)
        updateAdjustmentOrderListDefault();
}

QStringList AdjustmentUIController::sortedAdjustmentClasses(const QStringList& names, const QVariantMap& orderingDict)
{
    QStringList sorted = names;
    std::stable_sort(sorted.begin(), sorted.end(), [&](const QString& a, const QString& b) {
        return orderingDict.value(a).toLongLong() < orderingDict.value(b).toLongLong();
    });
    return sorted;
}

QVariantMap AdjustmentUIController::insertMissingAdjustmentClasses(const QStringList& missing,
                                                                   const QVariantMap& orderingDict,
                                                                   const QStringList& intoArray)
{
    QStringList array = intoArray;
    for (const QString& name : sortedAdjustmentClasses(missing, orderingDict)) {
        const qint64 position = orderingDict.value(name).toLongLong();
        if (position > array.size())
            array.append(name);
        else
            array.insert(std::max<qint64>(0, position), name);
    }
    QVariantMap result;
    for (qint64 i = 0; i < array.size(); ++i)
        result.insert(array[int(i)], i);
    return result;
}

void AdjustmentUIController::storeDefaultClassList()
{
    defaults().setObject(QVariant(m_defaultAdjustmentClassList), kDefaultAdjustmentClassListKey);
}

bool AdjustmentUIController::adjustmentClassNameIsInDefaultList(const QString& name) const
{
    return m_defaultAdjustmentClassList.contains(name);
}

void AdjustmentUIController::addAdjustmentClassNameToDefaultList(const QString& name)
{
    if (m_defaultAdjustmentClassList.contains(name) || !m_classMap.contains(name))
        return;
    m_defaultAdjustmentClassList << name;
    storeDefaultClassList();
}

void AdjustmentUIController::removeAdjustmentClassNameFromDefaultList(const QString& name)
{
    if (m_defaultAdjustmentClassList.removeAll(name) > 0)
        storeDefaultClassList();
}

void AdjustmentUIController::resetDefaultAdjustmentList()
{
    if (!m_info.contains(kDefaultsArrayKey))
        return;
    bool changed = false;
    m_defaultAdjustmentClassList = repairedClassList(m_info.value(kDefaultsArrayKey), &changed);
    defaults().removeObjectForKey(QStringLiteral("Default Adjustment Class List"));
    defaults().removeObjectForKey(kDefaultAdjustmentClassListKey);
}

void AdjustmentUIController::resetDefaultAdjustmentOrder()
{
    if (!m_info.contains(kDefaultsOrderKey))
        return;
    bool changed = false;
    m_adjustmentClassOrderList = repairedOrder(m_info.value(kDefaultsOrderKey), &changed);
    defaults().removeObjectForKey(kAdjustmentOrderKey);
    defaults().removeObjectForKey(QStringLiteral("Adjustment Order"));
}

void AdjustmentUIController::updateAdjustmentOrderListDefault()
{
    defaults().setObject(m_adjustmentClassOrderList, kAdjustmentOrderKey);
}

// ---- building -------------------------------------------------------------------------------

SingleAdjustmentUIControllerPtr AdjustmentUIController::makeControllerForAdjustmentClass(const QString& adjustmentClass)
{
    const QString panelClass = m_classMap.value(adjustmentClass);
    if (panelClass.isEmpty())
        return nullptr;
    SingleAdjustmentUIControllerPtr panel = AdjustmentPanelRegistry::makePanel(panelClass);
    if (panel)
        panel->initWithAdjustmentUIController(shared_from_this());
    return panel;
}

void AdjustmentUIController::startEditing()
{
    const EditModelPtr model = editModel();
    if (!model)
        return;
    PanelList panels;
    QList<AdjustmentPtr> stack;
    QSet<QString> remembered;
    for (const AdjustmentPtr& adjustment : model->adjustments()) {
        if (!adjustment)
            continue;
        SingleAdjustmentUIControllerPtr panel = makeControllerForAdjustmentClass(adjustment->className());
        // The auto-enhance panel is offered in no menu, so the class map leaves it out; a
        // stored result is still shown in it, switched on as it was saved, instead of a
        // second, empty result beside it.
        if (!panel && adjustment->className() == kAutoEnhanceAdjustmentClass
            && AdjustmentPanelRegistry::hasPanelClass(kAutoEnhancePanelClass)) {
            panel = AdjustmentPanelRegistry::makePanel(kAutoEnhancePanelClass);
            if (panel)
                panel->initWithAdjustmentUIController(shared_from_this());
        }
        if (!panel) {
            stack << adjustment; // no panel: it stays in the model
            continue;
        }
        panel->setAdjustment(adjustment);
        if (!panel->adjustmentIsAtDefaultValues() || adjustment->applied()
            || dynamic_cast<const RFTAdjustment*>(adjustment.get())) {
            panels << panel;
            stack << adjustment;
            remembered.insert(adjustment->className());
        }
    }
    for (auto it = m_adjustmentClassOrderList.begin(); it != m_adjustmentClassOrderList.end(); ++it) {
        if (!m_defaultAdjustmentClassList.contains(it.key()) || remembered.contains(it.key()))
            continue;
        SingleAdjustmentUIControllerPtr panel = makeControllerForAdjustmentClass(it.key());
        const AdjustmentPtr adjustment = panel ? panel->newAdjustment() : nullptr;
        if (!panel || !adjustment)
            continue;
        panel->setAdjustment(adjustment);
        panels << panel;
        stack << adjustment;
    }
    addAutoEnhanceToControllerList(panels, &stack);
    model->setAdjustments(stack);
    m_adjustmentUIControllers = panels;
    if (m_adjustmentTableView)
        m_adjustmentTableView->noteNumberOfRowsChanged();
    // An edit that starts after the image's first set-up pass (a second edit in the same
    // editor) needs its own full pass; otherwise the RAW properties' pass follows.
    if (m_controllersSetupComplete) {
        m_initialSetupComplete = false;
        _setupControls(m_rawFilter);
    }
}

void AdjustmentUIController::sortAdjustmentControllers(PanelList& panels) const
{
    auto key = [this](const SingleAdjustmentUIControllerPtr& panel) -> qint64 {
        const AdjustmentPtr& adjustment = panel ? panel->adjustment() : nullptr;
        if (!adjustment)
            return 0;
        if (adjustment->className() == kAutoEnhanceAdjustmentClass)
            return -1;
        return m_adjustmentClassOrderList.value(adjustment->className()).toLongLong();
    };
    std::stable_sort(panels.begin(), panels.end(),
                     [&](const SingleAdjustmentUIControllerPtr& a, const SingleAdjustmentUIControllerPtr& b) {
                         return key(a) < key(b);
                     });
}

AdjustmentUIController::PanelList AdjustmentUIController::defaultAdjustmentControllers()
{
    PanelList panels;
    for (auto it = m_adjustmentClassOrderList.begin(); it != m_adjustmentClassOrderList.end(); ++it) {
        if (!m_defaultAdjustmentClassList.contains(it.key()))
            continue;
        SingleAdjustmentUIControllerPtr panel = makeControllerForAdjustmentClass(it.key());
        if (!panel)
            continue;
        panel->setAdjustment(panel->adjustmentWithDefaultValues(m_rawFilter));
        if (panel->adjustment())
            panels << panel;
    }
    return panels;
}

void AdjustmentUIController::addAutoEnhanceToControllerList(PanelList& panels, QList<AdjustmentPtr>* adjustments)
{
    if (!AdjustmentPanelRegistry::hasPanelClass(kAutoEnhancePanelClass))
        return; // the auto-enhance panel is not part of this build yet
    for (const auto& panel : panels)
        if (panel && panel->className() == kAutoEnhancePanelClass)
            return;
    SingleAdjustmentUIControllerPtr panel = AdjustmentPanelRegistry::makePanel(kAutoEnhancePanelClass);
    if (!panel)
        return;
    panel->initWithAdjustmentUIController(shared_from_this());
    panel->setAdjustment(panel->newAdjustment());
    panels << panel;
    if (adjustments && panel->adjustment())
        adjustments->append(panel->adjustment());
}

SingleAdjustmentUIControllerPtr AdjustmentUIController::addExternalEditToControllerList(PanelList& panels)
{
    if (!isExternallyEditedRAW())
        return nullptr;
    // Set-up can run again for the same photo; one panel is enough.
    for (const auto& panel : panels)
        if (panel && panel->className() == kExternalEditPanelClass)
            return nullptr;
    SingleAdjustmentUIControllerPtr panel = AdjustmentPanelRegistry::makePanel(kExternalEditPanelClass);
    if (!panel)
        return nullptr;
    panel->initWithAdjustmentUIController(shared_from_this());
    panel->setAdjustment(panel->newAdjustment());
    panels << panel;
    return panel;
}

QList<AdjustmentPtr> AdjustmentUIController::adjustmentsFromControllerArray(const PanelList& panels) const
{
    QList<AdjustmentPtr> adjustments;
    for (const auto& panel : panels)
        if (panel && panel->adjustment())
            adjustments << panel->adjustment();
    return adjustments;
}

void AdjustmentUIController::setPanelList(const PanelList& panels)
{
    m_adjustmentUIControllers = panels;
    if (const EditModelPtr model = editModel())
        model->setAdjustments(adjustmentsFromControllerArray(panels));
}

void AdjustmentUIController::_setupNewAdjustmentController(const SingleAdjustmentUIControllerPtr& panel, bool forceOpen)
{
    if (!panel)
        return;
    panel->loadInterface();
    panel->setAdjustmentUIController(shared_from_this());
    panel->setEditModel(editModel());
    panel->setupControls(m_rawFilter);
    if (forceOpen)
        panel->discloseIfNotAlreadyDisclosed();
    else if (panel->adjustment() && panel->adjustment()->disclosed() && m_soloAdjustmentMode)
        panel->toggleDisclosure();
}

QList<AdjustmentPtr> AdjustmentUIController::copyAdjustments() const
{
    QList<AdjustmentPtr> copies;
    for (const auto& panel : m_adjustmentUIControllers) {
        const AdjustmentPtr& adjustment = panel ? panel->adjustment() : nullptr;
        if (adjustment && adjustment->applied() && adjustment->canBeAddedToPresetOrClipboard())
            copies << adjustment->copy();
    }
    return copies;
}

void AdjustmentUIController::pasteAdjustments(const QList<AdjustmentPtr>& adjustments, bool replace, bool undo,
                                              const QString& commandName)
{
    if (!editModel() || adjustments.isEmpty())
        return;
    const std::shared_ptr<AdjustmentUIState> oldState = saveAdjustmentUIState();
    _applyAdjustmentState(makeAdjustmentUIStateWithAdjustments(adjustments, oldState, replace), oldState, undo,
                          commandName);
}

bool AdjustmentUIController::applyAutoEnhance(NSObject* sender, bool undo, bool allowReset)
{
    for (const auto& panel : m_adjustmentUIControllers)
        if (auto* autoEnhance = dynamic_cast<AutoEnhanceUIController_Mac*>(panel.get()))
            return autoEnhance->handleAutoEnhance(sender, undo, allowReset);
    return false;
}

// ---- look-ups -----------------------------------------------------------------------------------

SingleAdjustmentUIControllerPtr AdjustmentUIController::firstControllerForAdjustmentName(const QString& name) const
{
    for (const auto& panel : m_adjustmentUIControllers)
        if (panel && panel->adjustment() && panel->adjustment()->name() == name)
            return panel;
    return nullptr;
}

SingleAdjustmentUIControllerPtr AdjustmentUIController::firstControllerForPanelClass(const QString& panelClass) const
{
    for (const auto& panel : m_adjustmentUIControllers)
        if (panel && panel->className() == panelClass)
            return panel;
    return nullptr;
}

SingleAdjustmentUIControllerPtr AdjustmentUIController::rftUIController() const
{
    return firstControllerForAdjustmentName(kRFTName);
}

SingleAdjustmentUIControllerPtr AdjustmentUIController::cropUIController() const
{
    return firstControllerForAdjustmentName(kCropName);
}

// ---- changing the column ------------------------------------------------------------------------

void AdjustmentUIController::addAdjustmentIfNotPresent(const AdjustmentPtr& templateAdjustment, long tag)
{
    if (tag == -3) {
        resetDefaultAdjustmentList();
        updateAdjustmentListForChangeInDefaults();
        return;
    }
    if (!templateAdjustment)
        return;
    const QString adjustmentClass = templateAdjustment->className();
    for (int row = 0; row < m_adjustmentUIControllers.size(); ++row) {
        const SingleAdjustmentUIControllerPtr& panel = m_adjustmentUIControllers[row];
        if (!panel || !panel->adjustment() || panel->adjustment()->className() != adjustmentClass)
            continue;
        const SingleAdjustmentUIControllerPtr keep = panel;
        scrollAdjustmentRowIntoView(row, true, true);
        if (!keep->adjustment()->applied())
            keep->appliedHit();
        if (!keep->adjustment()->disclosed())
            keep->toggleDisclosure();
        return;
    }
    SingleAdjustmentUIControllerPtr panel = makeControllerForAdjustmentClass(adjustmentClass);
    if (!panel)
        return;
    panel->setAdjustment(panel->adjustmentWithDefaultValues(m_rawFilter));
    if (!panel->adjustment())
        return;
    panel->adjustment()->setApplied(true);
    _setupNewAdjustmentController(panel, true);
    panel->viewWillAppearInWindow(m_adjustmentView ? m_adjustmentView->window() : nullptr);
    PanelList updated = m_adjustmentUIControllers;
    updated << panel;
    sortAdjustmentControllers(updated);
    const long index = updated.indexOf(panel);
    addRemoveAdjustmentControllerArray(updated, m_adjustmentUIControllers, true, index, QStringLiteral("Add Adjustment"));
    askAboutAutoAddingAdjustmentsToDefaultsIfNecessary();
    if (defaults().boolForKey(kAddAdjustmentsToDefaultsAutomaticallyKey)) {
        const std::weak_ptr<AdjustmentUIController> weak = weak_from_this();
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 200 * 1000 * 1000), dispatch_get_main_queue(),
                       [weak, adjustmentClass] {
                           if (auto self = weak.lock())
                               self->addAdjustmentClassNameToDefaultList(adjustmentClass);
                       });
    }
}

void AdjustmentUIController::deleteAdjustmentController(const SingleAdjustmentUIControllerPtr& panel)
{
    if (!panel || !panel->adjustment())
        return;
    if (adjustmentClassNameIsInDefaultList(panel->adjustment()->className())) {
        if (panel->adjustment()->applied())
            panel->reset();
        return;
    }
    const long index = m_adjustmentUIControllers.indexOf(panel);
    if (index < 0)
        return;
    PanelList updated = m_adjustmentUIControllers;
    updated.removeAt(index);
    addRemoveAdjustmentControllerArray(updated, m_adjustmentUIControllers, false, index, QStringLiteral("Delete Adjustment"));
}

void AdjustmentUIController::addRemoveFromDefaultSet(const QString& name)
{
    const bool remove = adjustmentClassNameIsInDefaultList(name);
    addRemoveFromDefaultSet(name, remove,
                            remove ? QStringLiteral("Remove from Default Set") : QStringLiteral("Add to Default Set"));
}

void AdjustmentUIController::addRemoveFromDefaultSet(const QString& name, bool remove, const QString&)
{
    if (remove) {
        removeAdjustmentClassNameFromDefaultList(name);
        updateAdjustmentListForChangeInDefaults();
    } else
        addAdjustmentClassNameToDefaultList(name);
}

void AdjustmentUIController::updateAdjustmentListForChangeInDefaults()
{
    PanelList panels;
    for (const auto& panel : m_adjustmentUIControllers) {
        if (!panel || !panel->adjustment())
            continue;
        const bool droppable = panel->adjustmentIsAtDefaultValues() && !panel->adjustment()->applied()
            && !adjustmentClassNameIsInDefaultList(panel->adjustment()->className())
            && panel->className() != kAutoEnhancePanelClass;
        if (!droppable)
            panels << panel;
    }
    for (const auto& fresh : defaultAdjustmentControllers()) {
        const bool present = std::any_of(panels.begin(), panels.end(),
                                         [&](const auto& panel) { return panel->className() == fresh->className(); });
        if (present || (!m_canApplyDepth && fresh->className() == kDepthPanelClass))
            continue;
        _setupNewAdjustmentController(fresh, false);
        panels << fresh;
    }
    if (const auto externalEdit = addExternalEditToControllerList(panels))
        _setupNewAdjustmentController(externalEdit, false);
    sortAdjustmentControllers(panels);
    setPanelList(panels);
    reloadData();
}

void AdjustmentUIController::askAboutAutoAddingAdjustmentsToDefaultsIfNecessary()
{
    if (defaults().boolForKey(kAddAdjustmentsToDefaultsHasBeenAskedKey))
        return;
    NSAlert alert;
    alert.setMessageText(localizedString(QStringLiteral("Adding Default Adjustments Title")));
    alert.setInformativeText(localizedString(QStringLiteral("Adding Default Adjustments Message")));
    alert.addButtonWithTitle(localizedString(QStringLiteral("Automatically Add")));
    alert.addButtonWithTitle(localizedString(QStringLiteral("Manually Manage")));
    alert.addButtonWithTitle(localizedString(QStringLiteral("Ask Me Again")));
    const NSModalResponse response = alert.runModal();
    if (response == NSAlertFirstButtonReturn || response == NSAlertSecondButtonReturn) {
        defaults().setBool(response == NSAlertFirstButtonReturn, kAddAdjustmentsToDefaultsAutomaticallyKey);
        defaults().setBool(true, kAddAdjustmentsToDefaultsHasBeenAskedKey);
    }
}

void AdjustmentUIController::addRemoveAdjustmentControllerArray(const PanelList& newPanels,
                                                                const PanelList& previousPanels, bool insert,
                                                                long insertLocation, const QString& commandName)
{
    registerColumnUndo(commandName, [newPanels, previousPanels, insert, insertLocation, commandName](
                                        AdjustmentUIController& column) {
        column.addRemoveAdjustmentControllerArray(previousPanels, newPanels, !insert, insertLocation, commandName);
    });
    setPanelList(newPanels);
    if (NSTableView* table = m_adjustmentTableView.data()) {
        if (insertLocation < 0 || !m_controllersSetupComplete)
            reloadData();
        else if (insert) {
            if (const SingleAdjustmentUIControllerPtr& panel = newPanels.value(insertLocation))
                _setupNewAdjustmentController(panel, false);
            table->insertRowsAtIndexes(NSIndexSet::indexSetWithIndex(insertLocation), NSTableViewAnimationSlideDown);
            const std::weak_ptr<AdjustmentUIController> later = weak_from_this();
            dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 200 * 1000 * 1000), dispatch_get_main_queue(),
                           [later, insertLocation] {
                               if (auto self = later.lock())
                                   self->scrollAdjustmentRowIntoView(insertLocation, false, true);
                           });
        } else
            table->removeRowsAtIndexes(NSIndexSet::indexSetWithIndex(insertLocation), NSTableViewAnimationSlideUp);
        table->noteNumberOfRowsChanged();
    }
    _postAdjustmentsChangedNotification();
}
