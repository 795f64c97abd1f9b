// The column's preset side: the presets popup with its live preview, applying presets by
// object or name, the merge of adjustments into the panels, the camera preset, the save sheet
// and edit window hand-offs with their writes into the store, and the reorder sheet.
#include "LumoraExtension/panels/AdjustmentUIController.h"

#include "LumoraExtension/foundation/RunningInExtension.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/model/AdjustmentUIState.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/Preset.h"
#include "LumoraExtension/model/PresetManager.h"
#include "LumoraExtension/panels/EditPresetsTableViewController.h"
#include "LumoraExtension/panels/ReorderAdjustmentsController.h"
#include "LumoraExtension/panels/SavePresetController.h"
#include "LumoraExtension/raw/MetadataParser.h"
#include "LumoraExtension/shell/SimpleBackgroundWashView.h"
#include "LumoraExtension/render/AutoEnhanceAdjustment.h"
#include "LumoraExtension/workspace/EditController.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSWindow.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSLog.h"

#include <QSet>

namespace {

// Set as the action on the popup's entries by wirePresetPopupItems, with this controller as
// target, so a chosen entry ends up in presetMenuItemChosen.
const SEL kPresetChosen("presetMenuItemChosen:");
constexpr long kSaveItemTag = 1;
constexpr long kEditItemTag = 2;
// Negative, so it can't meet the fixed tags 1 and 2 or the preset tags from 4 upwards.
// _presetSelected tests for it before looking up any title.
constexpr long kLastEditTag = -1000;
const QString kApplyPreset = QStringLiteral("Apply Preset");

// Reads the keyboard at the moment of the call. Pressing or releasing Option while an entry is
// already highlighted therefore shows only at the next highlight or at the choice.
bool optionHeld() { return (NSEvent::currentModifierFlags() & NSEventModifierFlagOption) != 0; }

PresetManager& store() { return PresetManager::sharedPresetManager(); }

void post(const QString& name, const void* object)
{
    NSNotificationCenter::defaultCenter().postNotificationName(name, object);
}

} // namespace

// ---- the popup ----------------------------------------------------------------------------------

void AdjustmentUIController::startObservingPresets()
{
    // The observer blocks hold only a weak pointer, so being registered doesn't keep the
    // controller alive. The controller must already be owned by a shared_ptr here, otherwise the
    // pointer stays empty and the blocks do nothing.
    const std::weak_ptr<AdjustmentUIController> weak = weak_from_this();
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    m_presetObservers.clear();
    m_presetObservers << center.addObserverForName(PresetManager::PresetsDidChangeNotification, nullptr, nullptr,
                                                   [weak](const NSNotification&) {
                                                       if (auto self = weak.lock())
                                                           self->_presetsChanged();
                                                   });
    m_presetObservers << center.addObserverForName(kWillExitEditModeNotification, nullptr, nullptr,
                                                   [weak](const NSNotification&) {
                                                       if (auto self = weak.lock())
                                                           self->_willExitEdit();
                                                   });
    // The preset that _presetSelected applies for the tag -1000.
    m_lastEditPreset = store().loadLastEditPreset();
    updatePresetPopupMenu();
}

// Runs again at each opening, so entries added since the last one also get their action and
// target. Separators are left alone.
void AdjustmentUIController::wirePresetPopupItems()
{
    NSPopUpButton* popup = presetNSPopupMenu();
    if (!popup)
        return;
    popup->menu()->setDelegate(this);
    for (const NSMenuItemPtr& item : popup->menu()->itemArray())
        if (item && !item->isSeparatorItem()) {
            item->setAction(kPresetChosen);
            item->setTarget(this);
        }
}

void AdjustmentUIController::menuWillOpen(NSMenu*)
{
    // Gives each opening its own number. If the menu closes as number 5 and reopens as 6 before
    // the deferred block of menuDidClose runs, that block still holds 5, sees 6 and leaves the new
    // preview alone.
    ++m_presetMenuOpening;
    wirePresetPopupItems();
    // Posted before the snapshot: the notification centre calls its observers synchronously, so
    // whatever they change on leaving a tool is already part of the saved state.
    post(kLeaveToolStateDirectiveNotification, notificationWindow());
    // The base for the whole menu session. Each preview is merged into this snapshot and not into
    // the preview before it, and it is what gets restored when nothing is chosen.
    m_presetAdjustmentState = saveAdjustmentUIState();
    m_didAccept = false;
    m_inPresetMenu = true;
}

// A highlighted entry is previewed; no highlighted entry brings the snapshot back. Calls that
// arrive once the menu session has ended are ignored, so they can't disturb an accepted choice.
void AdjustmentUIController::menuWillHighlightItem(NSMenu*, NSMenuItem* item)
{
    if (!m_inPresetMenu)
        return;
    if (item)
        presetSelected(item);
    else
        _applyAdjustmentState(m_presetAdjustmentState);
}

void AdjustmentUIController::menuDidClose(NSMenu*)
{
    m_inPresetMenu = false;
    // Qt hides a menu before its entry triggers: the choice, if any, arrives after this. A
    // close without one withdraws the preview a turn later.
    const std::weak_ptr<AdjustmentUIController> weak = weak_from_this();
    const quint64 opening = m_presetMenuOpening;
    // By the time this block runs, a choice has gone through presetMenuItemChosen and set
    // m_didAccept. If it is still false, the call with tag 0 and both flags false falls through to
    // the last branch of specialPopupItems, which restores the snapshot.
    dispatch_async(dispatch_get_main_queue(), [weak, opening] {
        auto self = weak.lock();
        if (self && self->m_presetMenuOpening == opening && !self->m_didAccept)
            self->specialPopupItems(0, false, false);
    });
}

// Previews without an undo step. A sender that is not a menu item falls back to the popup's
// selected tag; without a popup the tag stays 0, which _presetSelected applies nothing for.
void AdjustmentUIController::presetSelected(NSObject* sender)
{
    long tag = 0;
    if (auto* item = dynamic_cast<NSMenuItem*>(sender))
        tag = item->tag();
    else if (NSPopUpButton* popup = presetNSPopupMenu())
        tag = popup->selectedTag();
    _presetSelected(tag, false);
}

// Needs the snapshot from menuWillOpen, since both the merge and the undo step are based on it.
// menuDidClose leaves the snapshot in place because this call comes after it.
void AdjustmentUIController::presetMenuItemChosen(NSObject* sender)
{
    auto* item = dynamic_cast<NSMenuItem*>(sender);
    if (!item || !m_presetAdjustmentState)
        return;
    m_inPresetMenu = false;
    // The entry's preset goes in once more against the snapshot, whatever was previewed last.
    if (item->tag() != kSaveItemTag && item->tag() != kEditItemTag)
        presetSelected(item);
    // For a preset entry this records the undo step that the previews left out; for the save and
    // edit entries it opens their panels instead.
    specialPopupItems(item->tag(), true, true);
}

void AdjustmentUIController::_presetSelected(long tag, bool undo)
{
    const bool replace = optionHeld();
    if (tag == kSaveItemTag || tag == kEditItemTag) {
        applyPresetName(QString(), replace, undo);
        return;
    }
    // The last edit is applied as an object and not by name, so it needs no entry in the store's
    // list and can't be confused with a saved preset of the same title.
    if (tag == kLastEditTag) {
        applyPreset(m_lastEditPreset, replace, undo, m_presetAdjustmentState);
        return;
    }
    NSPopUpButton* popup = presetNSPopupMenu();
    NSMenuItem* item = popup ? popup->menu()->itemWithTag(tag) : nullptr;
    // Only the preset entries (tags from 4) name presets; fixed items and "No Presets" do not.
    if (item && tag > kEditItemTag + 1)
        applyPresetName(item->title(), replace, undo);
}

// Settles a menu session. An accepted save or edit entry opens its panel and returns before the
// apply branch, so neither records an undo step. With apply set, the state on show is committed;
// otherwise the snapshot comes back, unless something was accepted.
void AdjustmentUIController::specialPopupItems(long tag, bool accepted, bool apply)
{
    if (tag == kSaveItemTag && accepted) {
        if (!gRunningInExtension)
            if (NSWindow* window = notificationWindow(); window && window->contentView())
                window->contentView()->setHidden(false);
        showSaveNewPresetWindow();
        post(kEnteringModalStateNotification, notificationWindow());
        m_didAccept = true;
        return;
    }
    if (tag == kEditItemTag && accepted) {
        showEditPresetsWindow();
        m_didAccept = true;
        return;
    }
    if (apply) {
        // The panels already show the preset, so their present state goes in as the new one and
        // the snapshot as the old one. One undo thus leads back to the state before the menu
        // opened, however many entries were previewed on the way.
        _applyAdjustmentState(saveAdjustmentUIState(), m_presetAdjustmentState, true, kApplyPreset);
        m_didAccept = true;
        return;
    }
    if (!m_didAccept)
        _applyAdjustmentState(m_presetAdjustmentState);
}

// ---- applying ---------------------------------------------------------------------------------------

void AdjustmentUIController::applyPresetName(const QString& name, bool replace, bool undo)
{
    if (name.isEmpty())
        return;
    const QList<PresetPtr> presets = m_presetsOverride ? *m_presetsOverride : store().presets();
    for (const PresetPtr& preset : presets)
        if (preset && preset->name() == name) {
            applyPreset(preset, replace, undo, m_presetAdjustmentState);
            return;
        }
}

// Merges the preset into the given state, not into what the panels show now. Previewing A and then
// B against one snapshot therefore gives B alone, not A and B together. The same state is handed
// on as the old one for undo. Without a preset or a state nothing happens.
void AdjustmentUIController::applyPreset(const PresetPtr& preset, bool replace, bool undo,
                                         const std::shared_ptr<AdjustmentUIState>& state)
{
    if (!preset || !state)
        return;
    // Presets the program makes never hold an analysis result; one from another photo's
    // file would claim results this photo does not have.
    QList<AdjustmentPtr> adjustments;
    for (const AdjustmentPtr& adjustment : preset->adjustments()) {
        if (std::dynamic_pointer_cast<AutoEnhanceAdjustment>(adjustment)) {
            NSLog(QStringLiteral("AdjustmentUIController: preset \"%1\" carries an auto-enhance result; left out")
                      .arg(preset->name()));
            continue;
        }
        if (adjustment)
            adjustments << adjustment;
    }
    _applyAdjustmentState(makeAdjustmentUIStateWithAdjustments(adjustments, state, replace), state, undo, kApplyPreset);
}

// For callers outside the menu: the state of this moment takes the place of the menu snapshot,
// both as merge base and as the state to undo to.
void AdjustmentUIController::applyPresetWithCurrentState(const PresetPtr& preset, bool replace, bool undo)
{
    applyPreset(preset, replace, undo, saveAdjustmentUIState());
}

// Builds a new state in three passes: panels the preset has values for, new panels for what is
// left of the preset, then the untouched panels. With panels A, B, B, C and a preset holding B and
// D, the result is B with the preset's values, D, A, the second B, C. A missing current state
// gives an empty result.
std::shared_ptr<AdjustmentUIState> AdjustmentUIController::makeAdjustmentUIStateWithAdjustments(
    const QList<AdjustmentPtr>& adjustments, const std::shared_ptr<AdjustmentUIState>& currentState, bool replace)
{
    auto result = std::make_shared<AdjustmentUIState>();
    if (!currentState)
        return result;
    const PanelList& current = currentState->adjustmentControllerArray();
    result->adjustmentControllerArray().reserve(current.size());
    QList<AdjustmentPtr> remaining;
    for (const AdjustmentPtr& adjustment : adjustments)
        if (adjustment)
            remaining << adjustment;
    // Remembers panels by pointer and not by class name, because two panels may share a class. In
    // the example above the second B must still reach the last pass. The pointers stay valid while
    // currentState holds the panels.
    QSet<const SingleAdjustmentUIController*> matched;
    for (const SingleAdjustmentUIControllerPtr& panel : current) {
        if (!panel || !panel->adjustment())
            continue;
        const QString className = panel->adjustment()->className();
        const auto it = std::find_if(remaining.begin(), remaining.end(),
                                     [&](const AdjustmentPtr& a) { return a->className() == className; });
        if (it == remaining.end())
            continue;
        const AdjustmentPtr incoming = *it;
        // Each preset adjustment is used once. Two of the same class go to the first two panels of
        // that class, in order, and any surplus gets new panels in the next pass.
        remaining.erase(it);
        // The panel from the current state is never written to. It may belong to the menu
        // snapshot, which has to stay as it was for the next preview and for the undo.
        const SingleAdjustmentUIControllerPtr copy = panel->copy();
        if (!copy)
            continue;
        // A copy goes in so that later changes in the panel can't reach back into the stored
        // preset.
        copy->adjustment()->replaceParameters(incoming->copy());
        // The copied panel starts without a view, so it can't hold on to the one that belongs to
        // its source.
        copy->setAdjustmentView(nullptr);
        result->adjustmentControllerArray() << copy;
        matched.insert(panel.get());
    }
    // What remains has no panel in the current state. A class that
    // makeControllerForAdjustmentClass can't serve is logged and skipped, and the rest of the
    // preset still goes in.
    for (const AdjustmentPtr& incoming : remaining) {
        SingleAdjustmentUIControllerPtr panel = makeControllerForAdjustmentClass(incoming->className());
        if (!panel) {
            NSLog(QStringLiteral("AdjustmentUIController: no panel for %1; left out").arg(incoming->className()));
            continue;
        }
        panel->setAdjustment(incoming->copy());
        // Has to follow setAdjustment, as it works on the panel's own copy and fits that to the
        // photo's raw filter.
        panel->conformAdjustment(panel->adjustment(), m_rawFilter);
        result->adjustmentControllerArray() << panel;
    }
    for (const SingleAdjustmentUIControllerPtr& panel : current) {
        if (!panel || !panel->adjustment() || matched.contains(panel.get()))
            continue;
        const SingleAdjustmentUIControllerPtr copy = panel->copy();
        if (!copy)
            continue;
        // Without replace, the panels the preset doesn't mention keep their values. With it, those
        // of a class in the default list go back to default values and the others are dropped, so
        // only the preset and the default set remain.
        if (replace) {
            if (!adjustmentClassNameIsInDefaultList(panel->adjustment()->className()))
                continue;
            // If no default adjustment can be made, the copy keeps the values it has.
            if (const AdjustmentPtr fresh = copy->adjustmentWithDefaultValues(m_rawFilter))
                copy->setAdjustment(fresh);
        }
        copy->setAdjustmentView(nullptr);
        result->adjustmentControllerArray() << copy;
    }
    return result;
}

// Goes from the photo's camera model to a preset name and from there to the preset. A missing
// controller, metadata entry or assignment yields an empty string and ends the search. The preset
// is merged without replacing other panels and without an undo step.
void AdjustmentUIController::_applyCameraPreset(const CIFilterPtr&)
{
    const auto controller = m_editController.lock();
    const QString model = controller
        ? controller->metadataProperties().value(QStringLiteral("{TIFF}")).toMap().value(QStringLiteral("Model")).toString()
        : QString();
    if (model.isEmpty())
        return;
    const QString name = store().cameraPresetsDictionary().value(model);
    if (name.isEmpty())
        return;
    for (const PresetPtr& preset : store().presets())
        if (preset && preset->name() == name) {
            applyPresetWithCurrentState(preset, false, false);
            return;
        }
}

// ---- saving and editing --------------------------------------------------------------------------------

QString AdjustmentUIController::cameraModelForPresets() const
{
    if (m_metadataParser && !m_metadataParser->cameraModel().isEmpty())
        return m_metadataParser->cameraModel();
    const auto controller = m_editController.lock();
    return controller
        ? controller->metadataProperties().value(QStringLiteral("{TIFF}")).toMap().value(QStringLiteral("Model")).toString().trimmed()
        : QString();
}

// Made on first use and kept, so later calls return the same object. awakeFromNib is called by
// hand, once, before anyone gets the pointer. This controller keeps ownership, so callers must not
// delete it.
SavePresetController* AdjustmentUIController::savePresetController()
{
    if (!m_savePresetController) {
        m_savePresetController = std::make_shared<SavePresetController>();
        m_savePresetController->awakeFromNib();
    }
    return m_savePresetController.get();
}

EditPresetsTableViewController* AdjustmentUIController::editPresetsTableViewController()
{
    if (!m_editPresetsTableViewController) {
        m_editPresetsTableViewController = std::make_shared<EditPresetsTableViewController>();
        m_editPresetsTableViewController->awakeFromNib();
    }
    return m_editPresetsTableViewController.get();
}

ReorderAdjustmentsController* AdjustmentUIController::reorderAdjustmentsController()
{
    if (!m_reorderAdjustmentsController) {
        m_reorderAdjustmentsController = std::make_shared<ReorderAdjustmentsController>();
        m_reorderAdjustmentsController->awakeFromNib();
    }
    return m_reorderAdjustmentsController.get();
}

// Opens the modal state before the sheet appears; both ways out of the sheet, savePresetWithName
// and savePresetCancelled, post the matching exit.
void AdjustmentUIController::showSaveNewPresetWindow()
{
    post(kEnteringModalStateNotification, notificationWindow());
    const bool cameraAllowed = !cameraModelForPresets().isEmpty();
    const std::weak_ptr<AdjustmentUIController> weak = weak_from_this();
    savePresetController()->presentPanelForWindow(
        notificationWindow(), cameraAllowed, [weak](NSModalResponse code, const QString& name, bool camera) {
            // The sheet can outlive this controller. In that case its answer is dropped and
            // nothing is saved.
            auto self = weak.lock();
            if (!self)
                return;
            if (code != 0)
                self->savePresetWithName(name, camera);
            else
                self->savePresetCancelled();
        });
}

void AdjustmentUIController::savePresetWithName(const QString& name, bool asCameraPreset)
{
    // Takes copies of the adjustments as they are when the sheet is confirmed, so further edits to
    // the photo don't alter the saved preset.
    const auto preset = std::make_shared<Preset>(name, copyAdjustments());
    store().savePreset(preset);
    const QString model = cameraModelForPresets();
    // The assignment links a camera model to a preset by name, which is why the preset is stored
    // first. The model is checked again, as the sheet's answer alone doesn't prove there is one.
    if (asCameraPreset && !model.isEmpty())
        store().assignPresetName(preset->name(), model);
    updatePresetPopupMenu();
    post(kExitingModalStateNotification, notificationWindow());
    post(PresetManager::PresetsDidChangeNotification, nullptr);
}

void AdjustmentUIController::savePresetCancelled() { post(kExitingModalStateNotification, notificationWindow()); }

void AdjustmentUIController::showEditPresetsWindow()
{
    EditPresetsTableViewController* sheet = editPresetsTableViewController();
    sheet->setCameraModel(cameraModelForPresets());
    // The sheet gets its camera model and lists before it is presented. Its changes come back only
    // through editPresetOKButtonHit; cancelling writes nothing to the store.
    sheet->loadEditPresetsPanel(store().cameraPresetsDictionary(), store().presets());
    post(kEnteringModalStateNotification, notificationWindow());
    const std::weak_ptr<AdjustmentUIController> weak = weak_from_this();
    sheet->presentPanelForWindow(notificationWindow(), [weak](NSModalResponse code) {
        auto self = weak.lock();
        if (!self)
            return;
        if (code != 0)
            self->editPresetOKButtonHit();
        else
            self->editPresetCancelButtonHit();
    });
}

// Brings the store in line with the sheet by comparing the two lists. If the store holds A, B, C
// and the sheet returns C, A, D, then B is deleted, D is saved and the list is set to C, A, D. A
// preset edited so that it no longer equals its stored form is deleted and saved anew.
void AdjustmentUIController::editPresetOKButtonHit()
{
    EditPresetsTableViewController* sheet = editPresetsTableViewController();
    QList<PresetPtr> edited;
    // Copies keep the store's presets apart from the sheet's own. The sheet's list must not hold
    // null entries, as each one is dereferenced here.
    for (const PresetPtr& preset : sheet->tableViewPresetsList())
        edited << preset->copy();
    const QMap<QString, QString> cameras = sheet->tableViewCameraPresetsDict();
    const auto contains = [](const QList<PresetPtr>& list, const PresetPtr& preset) {
        // Compares by content, because the edited list holds copies and their pointers would never
        // match those in the store.
        return std::any_of(list.begin(), list.end(), [&](const PresetPtr& p) { return p && p->isEqual(preset.get()); });
    };
    QList<PresetPtr> deleted;
    for (const PresetPtr& preset : store().presets())
        if (!contains(edited, preset))
            deleted << preset;
    if (!deleted.isEmpty())
        store().deletePresets(deleted);
    QList<PresetPtr> added;
    // Reads the store again after the deletions, so the comparison runs against what is really
    // left in it.
    for (const PresetPtr& preset : edited)
        if (!contains(store().presets(), preset))
            added << preset;
    for (const PresetPtr& preset : added)
        store().savePreset(preset);
    // Comes after the deletions and saves, so the sheet's order has the last word. savePresetOrder
    // takes no list and therefore has to run after this.
    store().setPresets(edited);
    store().setCameraPresetsDictionary(cameras);
    store().savePresetOrder();
    updatePresetPopupMenu();
    post(kExitingModalStateNotification, notificationWindow());
    post(PresetManager::PresetsDidChangeNotification, nullptr);
}

void AdjustmentUIController::editPresetCancelButtonHit() { post(kExitingModalStateNotification, notificationWindow()); }

void AdjustmentUIController::_presetsChanged() { updatePresetPopupMenu(); }

void AdjustmentUIController::_willExitEdit()
{
    // The button press is sent only while the metadata view is showing; a hidden or missing view
    // is left as it is.
    if (SimpleBackgroundWashView* view = metadataView(); view && !view->isHidden())
        metadataButtonPressed();
    post(kLeaveToolStateDirectiveNotification, notificationWindow());
}

void AdjustmentUIController::viewerHidden() { post(kLeaveToolStateDirectiveNotification, notificationWindow()); }

// ---- the reorder sheet ---------------------------------------------------------------------------------

void AdjustmentUIController::reorderAdjustments(NSObject*)
{
    // One slot per class, filled by stored position, because the map itself runs in key order.
    // With three classes the positions 0 to 2 are valid; a class at position 7, or one without a
    // panel or adjustment, leaves its slot empty, and the empty slots are removed before the sheet
    // opens.
    QStringList names(m_adjustmentClassOrderList.size());
    for (auto it = m_adjustmentClassOrderList.begin(); it != m_adjustmentClassOrderList.end(); ++it) {
        const qint64 position = it.value().toLongLong();
        // This panel serves only to get at the adjustment's display name and is not added to the
        // column.
        SingleAdjustmentUIControllerPtr panel = makeControllerForAdjustmentClass(it.key());
        const AdjustmentPtr adjustment = panel ? panel->newAdjustment() : nullptr;
        if (position >= 0 && position < names.size() && adjustment)
            names[position] = adjustment->localizedName();
    }
    names.removeAll(QString());
    const std::weak_ptr<AdjustmentUIController> weak = weak_from_this();
    reorderAdjustmentsController()->reorderAdjustments(names, notificationWindow(),
                                                       [weak](long code, const QStringList& list) {
                                                           if (auto self = weak.lock())
                                                               self->reorderAdjustmentsFinished(code, list);
                                                       });
}

void AdjustmentUIController::reorderAdjustmentsFinished(long code, const QStringList& names)
{
    if (code == ReorderAdjustmentsController::kCancel)
        return;
    if (code == ReorderAdjustmentsController::kRestore)
        resetDefaultAdjustmentOrder();
    else if (code == ReorderAdjustmentsController::kSave) {
        // Starts from the old order, so classes the sheet didn't list keep their position. A
        // listed name gets its index as position; an unknown one is logged and leaves a gap, so X,
        // unknown, Y become 0 and 2. The gap doesn't upset the relative order.
        QVariantMap order = m_adjustmentClassOrderList;
        for (int i = 0; i < names.size(); ++i) {
            const AdjustmentPtr adjustment = m_localizedNameToAdjustment.value(names[i]);
            if (adjustment)
                order.insert(adjustment->className(), i);
            else
                NSLog(QStringLiteral("AdjustmentUIController: no adjustment is called \"%1\"").arg(names[i]));
        }
        m_adjustmentClassOrderList = order;
    }
    // Reached after both restore and save; cancel has already returned, with order and panels
    // untouched.
    updateAdjustmentOrderListDefault();
    // Sorts a copy and puts it back whole, so the member list is never seen half sorted. The
    // reload comes last, once the new order is in place.
    PanelList panels = m_adjustmentUIControllers;
    sortAdjustmentControllers(panels);
    m_adjustmentUIControllers = panels;
    reloadData();
}
