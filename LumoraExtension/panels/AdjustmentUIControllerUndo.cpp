/*
 * Changes the whole set of adjustments or the photo's orientation in ways that can be undone. A
 * change of adjustments is held as two snapshots of copied panels, old and new;
 * _applyAdjustmentState registers the swapped pair with the window's undo manager and then merges
 * the new one into the live panels. Turns and flips go through changeOrientation, which registers
 * the opposite turn or flip instead of a snapshot. Both paths register before they change
 * anything, and running an undo step takes the same path again, which is how the redo step arises.
 * Notifications then tell the window and the revert button about the result.
 */
#include "LumoraExtension/panels/AdjustmentUIController.h"

#include "LumoraExtension/workspace/EditController.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/model/AdjustmentUIState.h"
#include "LumoraExtension/model/CropAdjustment.h"
#include "LumoraExtension/model/EditModel.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSTableView.h"
#include "platform/appkit/NSWindow.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSUndoManager.h"

namespace {

// These two names are handled apart from the rest in _applyAdjustmentState: an unchanged
// adjustment is skipped there, and neither is queued for automatic calculation.
const QString kRFTName = QStringLiteral("RAW Fine Tuning");
const QString kCropName = QStringLiteral("Crop");

bool optionHeld() { return (NSEvent::currentModifierFlags() & NSEventModifierFlagOption) != 0; }

// Compares the adjustments pair by pair in list order, so the same adjustments in another order
// count as different. Two missing states are equal, and so are two panels that both lack an
// adjustment.
bool sameAdjustments(const std::shared_ptr<AdjustmentUIState>& a, const std::shared_ptr<AdjustmentUIState>& b)
{
    if (!a || !b)
        return a == b;
    const auto& x = a->adjustmentControllerArray();
    const auto& y = b->adjustmentControllerArray();
    if (x.size() != y.size())
        return false;
    for (int i = 0; i < x.size(); ++i) {
        const AdjustmentPtr p = x[i] ? x[i]->adjustment() : nullptr;
        const AdjustmentPtr q = y[i] ? y[i]->adjustment() : nullptr;
        if (!p || !q ? p != q : !p->isEqual(q.get()))
            return false;
    }
    return true;
}

} // namespace

// The image view's window comes first, the column's own window second. Senders and observers both
// use this method, so their notifications meet on the same window.
NSWindow* AdjustmentUIController::notificationWindow() const
{
    if (m_imageView && m_imageView->window())
        return m_imageView->window();
    return m_adjustmentView ? m_adjustmentView->window() : nullptr;
}

NSUndoManager* AdjustmentUIController::undoManager() const
{
    NSWindow* window = m_adjustmentView ? m_adjustmentView->window() : nullptr;
    return window ? window->undoManager() : nullptr;
}

void AdjustmentUIController::_registerUndoAction(const QString& actionName, const void* target,
                                                 std::function<void()> handler)
{
    NSUndoManager* manager = undoManager();
    if (!manager)
        return; // without a window nothing is undoable; the change itself still happens
    // The first step this column registers clears what the manager held before, so undo cannot run
    // back past the start of this edit. The flag keeps later steps from wiping each other.
    if (!m_hasRemovedUndoActions) {
        manager->removeAllActions();
        m_hasRemovedUndoActions = true;
    }
    manager->registerUndoWithTarget(target, std::move(handler));
    // While an undo runs, the name is left alone: undoing "Rotate Right" calls rotateLeft, whose
    // own name would otherwise label the redo step.
    if (!manager->isUndoing())
        manager->setActionName(localizedString(actionName));
    NSNotificationCenter::defaultCenter().postNotificationName(kUndoStateChangedNotification, manager,
                                                               {{QStringLiteral("changeType"), QStringLiteral("adjustments")}});
}

// Wraps an inverse so that it receives the column when it runs. The weak pointer keeps the undo
// stack from holding the column alive; if the column is gone by then, the step logs a line and
// changes nothing.
void AdjustmentUIController::registerColumnUndo(const QString& actionName,
                                                std::function<void(AdjustmentUIController&)> inverse)
{
    const std::weak_ptr<AdjustmentUIController> weak = weak_from_this();
    _registerUndoAction(actionName, this, [weak, actionName, inverse = std::move(inverse)] {
        const std::shared_ptr<AdjustmentUIController> self = weak.lock();
        if (!self) {
            NSLog(QStringLiteral("AdjustmentUIController: \"%1\" outlived its edit; nothing to restore").arg(actionName));
            return;
        }
        inverse(*self);
    });
}

// Clears the undo stack if this column has registered steps, since they would refer to an edit
// that has ended. A column that registered none leaves the manager's other actions in place.
void AdjustmentUIController::cleanup()
{
    if (m_hasRemovedUndoActions)
        if (NSUndoManager* manager = undoManager())
            manager->removeAllActions();
}

void AdjustmentUIController::_applyAdjustment(const AdjustmentPtr& adjustment, bool apply, NSButton* button)
{
    if (!adjustment)
        return;
    adjustment->setApplied(apply);
    // The state is read back from the adjustment rather than taken from the argument, so the
    // button shows what the adjustment accepted.
    if (button)
        button->setState(adjustment->applied() ? NSControlStateValueOn : NSControlStateValueOff);
}

void AdjustmentUIController::_postAdjustmentsChangedNotification()
{
    NSNotificationCenter::defaultCenter().postNotificationName(kAdjustmentsChangedNotification, notificationWindow());
    _updateRevertToOriginalButton();
    updateAdjustmentMenuForCurrentControllers();
}

void AdjustmentUIController::_postGeometryChangedNotification(const void* sender)
{
    NSNotificationCenter::defaultCenter().postNotificationName(kGeometryChangedNotification, sender);
    _updateRevertToOriginalButton();
}

void AdjustmentUIController::_updateRevertToOriginalButton()
{
    // A hidden button is skipped, which also saves the walk through the panels in
    // imageIsUnadjusted.
    if (NSButton* button = m_revertButton.data(); button && !button->isHidden())
        button->setEnabled(!imageIsUnadjusted());
}

// A panel counts as an edit if its values differ from the defaults or if it is applied, even at
// default values. Without a model, the panels alone decide.
bool AdjustmentUIController::imageIsUnadjusted() const
{
    for (const auto& panel : m_adjustmentUIControllers)
        if (panel && panel->adjustment() && (!panel->adjustmentIsAtDefaultValues() || panel->adjustment()->applied()))
            return false;
    const EditModelPtr model = editModel();
    if (!model)
        return true;
    // Adjustments without a panel in this build still render: an applied one is an edit.
    for (const AdjustmentPtr& adjustment : model->adjustments()) {
        const bool shown = std::any_of(m_adjustmentUIControllers.begin(), m_adjustmentUIControllers.end(),
                                       [&](const auto& panel) { return panel && panel->adjustment() == adjustment; });
        if (!shown && adjustment && adjustment->applied())
            return false;
    }
    // An orientation counts as an edit if one was set and it differs from the file's, so a photo
    // turned right and then left again is unadjusted.
    return !(model->orientationSet() && model->tiffOrientation() != model->fileOrientation());
}

// Takes the snapshot that undo and revert work with. The panels are copied, so later changes to
// the live ones do not reach it, and the copies give up their view, which belongs to the live
// panel in the table.
std::shared_ptr<AdjustmentUIState> AdjustmentUIController::saveAdjustmentUIState() const
{
    auto state = std::make_shared<AdjustmentUIState>();
    for (const auto& panel : m_adjustmentUIControllers) {
        if (!panel)
            continue;
        if (SingleAdjustmentUIControllerPtr copy = panel->copy()) {
            copy->setAdjustmentView(nullptr);
            state->adjustmentControllerArray().append(copy);
        }
    }
    return state;
}

// Merges a snapshot into the live column in stages: hand over the adjustment data, match panels by
// class, drop those the snapshot lacks, then set up the list and announce the change. Live panels
// are kept where possible, so their views and their places in the table survive.
void AdjustmentUIController::_applyAdjustmentState(const std::shared_ptr<AdjustmentUIState>& state)
{
    if (!state)
        return;
    PanelList autoList;
    bool geometryChanged = false;
    const SingleAdjustmentUIControllerPtr rft = rftUIController();
    const SingleAdjustmentUIControllerPtr crop = cropUIController();
    const auto& statePanels = state->adjustmentControllerArray();
    for (const auto& q : statePanels) {
        if (!q || !q->adjustment())
            continue;
        const QString name = q->adjustment()->name();
        if (name == kRFTName) {
            // An unchanged RAW tuning is passed over, so an undo of some other adjustment does not
            // hand over its data again.
            if (rft && rft->adjustment() && q->adjustment()->isEqual(rft->adjustment().get()))
                continue;
            q->applyAdjustmentData(rft ? rft->adjustment() : nullptr);
        } else if (name == kCropName) {
            if (crop && crop->adjustment() && q->adjustment()->isEqual(crop->adjustment().get()))
                continue;
            geometryChanged = q->adjustment()->applied();
            q->applyAdjustmentData(crop ? crop->adjustment() : nullptr);
        } else {
            const SingleAdjustmentUIControllerPtr p = firstControllerForAdjustmentName(name);
            if (p)
                q->applyAdjustmentData(p->adjustment());
            // Automatic calculations are collected here and run after the set-up below, when the
            // panels have their filter and final list. The live panel is preferred; the snapshot's
            // own panel serves where there is none.
            if (q->adjustment()->needsAutoCalculation())
                autoList << (p ? p : q);
        }
    }
    PanelList updated = m_adjustmentUIControllers;
    QList<QString> stateClasses;
    for (const auto& q : statePanels) {
        if (!q)
            continue;
        stateClasses << q->className();
        // Matched by class name, so a live panel keeps its identity and takes over just the
        // parameters. Without a match, the snapshot's panel itself joins the list.
        auto it = std::find_if(updated.begin(), updated.end(),
                               [&](const auto& panel) { return panel && panel->className() == q->className(); });
        if (it != updated.end()) {
            if ((*it)->adjustment() && q->adjustment())
                (*it)->adjustment()->replaceParameters(*q->adjustment());
        } else {
            // A copy from a snapshot becomes a live panel: it serves this column from now on.
            q->setAdjustmentUIController(shared_from_this());
            updated << q;
        }
    }
    // What the snapshot does not hold must go, or undoing the addition of a panel would leave it
    // in the column.
    updated.erase(std::remove_if(updated.begin(), updated.end(),
                                 [&](const auto& panel) { return !panel || !stateClasses.contains(panel->className()); }),
                  updated.end());
    sortAdjustmentControllers(updated);
    setPanelList(updated);
    // The list may have changed, so _setupControls has to take the first pass again, which also
    // queues the table's reload.
    m_initialSetupComplete = false;
    // The table learns the new row count before the set-up, because
    // updateHeightForAdjustmentBrickForController ignores height changes while the table and the
    // list disagree.
    if (!m_inPresetMenu && m_adjustmentTableView)
        m_adjustmentTableView->noteNumberOfRowsChanged();
    _setupControls(m_rawFilter);
    for (const auto& panel : autoList)
        panel->runAutoCalculation();
    if (geometryChanged)
        _postGeometryChangedNotification(this);
    _postAdjustmentsChangedNotification();
}

void AdjustmentUIController::_applyAdjustmentState(const std::shared_ptr<AdjustmentUIState>& newState,
                                                   const std::shared_ptr<AdjustmentUIState>& oldState,
                                                   qint32 newOrientation, qint32 oldOrientation, bool undo,
                                                   const QString& commandName)
{
    // The step holds both states and orientations in swapped places and passes undo as true again.
    // After a change from A to B, undoing applies A and registers B, which becomes the redo step.
    if (undo)
        registerColumnUndo(commandName, [newState, oldState, newOrientation, oldOrientation, commandName](
                                            AdjustmentUIController& column) {
            column._applyAdjustmentState(oldState, newState, oldOrientation, newOrientation, true, commandName);
        });
    // The orientation is set before the panels are merged, so the set-up and the notifications
    // that follow already see the new one.
    if (const EditModelPtr model = editModel())
        model->setTiffOrientation(newOrientation);
    NSNotificationCenter::defaultCenter().postNotificationName(kLeaveToolStateDirectiveNotification, notificationWindow());
    _applyAdjustmentState(newState);
}

// For changes that leave the orientation alone: the current one is passed as both old and new, or
// 1 when there is no model. Equal states are still applied, just without an undo step.
void AdjustmentUIController::_applyAdjustmentState(const std::shared_ptr<AdjustmentUIState>& newState,
                                                   const std::shared_ptr<AdjustmentUIState>& oldState, bool undo,
                                                   const QString& commandName)
{
    const EditModelPtr model = editModel();
    const qint32 orientation = model ? model->tiffOrientation() : 1;
    // Installing what is already there would leave an undo step that changes nothing.
    if (undo && sameAdjustments(newState, oldState))
        undo = false;
    _applyAdjustmentState(newState, oldState, orientation, orientation, undo, commandName);
}

void AdjustmentUIController::revertToOriginal()
{
    NSNotificationCenter::defaultCenter().postNotificationName(kLeaveToolStateDirectiveNotification, notificationWindow());
    revertToOriginalWithUndo(true);
}

void AdjustmentUIController::revertToOriginalWithUndo(bool undo)
{
    const EditModelPtr model = editModel();
    if (!model)
        return;
    // The snapshot must be taken before anything is installed; it is what the undo step brings
    // back, together with the current orientation.
    const std::shared_ptr<AdjustmentUIState> oldState = saveAdjustmentUIState();
    PanelList panels = defaultAdjustmentControllers();
    addAutoEnhanceToControllerList(panels, nullptr);
    const auto newState = std::make_shared<AdjustmentUIState>(panels);
    const QString name = m_revertButton ? m_revertButton->title() : QStringLiteral("Revert to Original");
    _applyAdjustmentState(newState, oldState, model->fileOrientation(), model->tiffOrientation(), undo, name);
}

// Changes no adjustment itself. The tools are told to leave first, and then the cancel request
// goes out with this column as its sender.
void AdjustmentUIController::cancelEdits()
{
    NSNotificationCenter::defaultCenter().postNotificationName(kLeaveToolStateDirectiveNotification, notificationWindow());
    NSNotificationCenter::defaultCenter().postNotificationName(kCancelEditsNotification, this);
}

// Builds a new state from the panels that are not listed plus fresh default panels for those that
// are, so the other adjustments keep their values.
void AdjustmentUIController::resetAdjustments(const QList<AdjustmentPtr>& adjustments, bool undo,
                                              const QString& commandName)
{
    const EditModelPtr model = editModel();
    if (!model)
        return;
    const std::shared_ptr<AdjustmentUIState> oldState = saveAdjustmentUIState();
    PanelList panels;
    for (const auto& panel : m_adjustmentUIControllers) {
        const bool listed = std::any_of(adjustments.begin(), adjustments.end(), [&](const AdjustmentPtr& a) {
            return a && panel && panel->adjustment() && panel->adjustment()->isEqual(a.get());
        });
        if (!listed)
            panels << panel;
    }
    const PanelList fresh = defaultAdjustmentControllers();
    // Fresh panels are found by class, since their values differ from the listed ones. They are
    // appended at the end, and _applyAdjustmentState sorts the list later.
    for (const AdjustmentPtr& adjustment : adjustments)
        for (const auto& panel : fresh)
            if (adjustment && panel->adjustment() && panel->adjustment()->className() == adjustment->className())
                panels << panel;
    addAutoEnhanceToControllerList(panels, nullptr);
    _applyAdjustmentState(std::make_shared<AdjustmentUIState>(panels), oldState, model->fileOrientation(),
                          model->tiffOrientation(), undo, commandName);
}

// ---- turns and flips ---------------------------------------------------------------------------

void AdjustmentUIController::mapCropThroughOrientationChange(int quarterTurnsLeft, int flip)
{
    const EditModelPtr model = editModel();
    auto crop = model ? std::dynamic_pointer_cast<CropAdjustment>(model->cropAdjustment()) : nullptr;
    if (!crop || !crop->validCropRect())
        return;
    // In a 400 by 300 image, a crop at (50, 20) of 100 by 60 turned left goes to x = 300 - 20 - 60
    // = 220, y = 50, with size 60 by 100. Turning right in the resulting 300 by 400 image gives
    // (50, 20) and 100 by 60 again. A horizontal flip of the first crop moves x to 400 - 50 - 100
    // = 250.
    CGRect r = crop->cropRect();
    const double W = m_orientedImageSize.width, H = m_orientedImageSize.height;
    if (W <= 0 || H <= 0) {
        // Without the image's size only the shape can follow the turn.
        NSLog(QStringLiteral("AdjustmentUIController: crop turned without the image size; its position is kept"));
        if (quarterTurnsLeft != 0)
            crop->setCropRect(CGRectMake(r.origin.x, r.origin.y, r.size.height, r.size.width));
        return;
    }
    // The rectangle lies in the oriented image (y up); follow the same turn or mirror so
    // the same part of the photo stays cropped.
    if (quarterTurnsLeft == 1)
        r = CGRectMake(H - r.origin.y - r.size.height, r.origin.x, r.size.height, r.size.width);
    else if (quarterTurnsLeft == -1)
        r = CGRectMake(r.origin.y, W - r.origin.x - r.size.width, r.size.height, r.size.width);
    if (flip == 1)
        r.origin.x = W - r.origin.x - r.size.width;
    else if (flip == 2)
        r.origin.y = H - r.origin.y - r.size.height;
    crop->setCropRect(r);
    // A quarter turn swaps the sides, and the next call needs the new size for its sums. A flip
    // leaves the size as it is.
    if (quarterTurnsLeft != 0)
        m_orientedImageSize = CGSizeMake(H, W);
}

// quarterTurnsLeft is 1 for left, -1 for right and 0 for a flip; flip is 1 for horizontal and 2
// for vertical, and is used on the model just when there is no turn. The inverse must undo exactly
// this change, since no snapshot is taken.
void AdjustmentUIController::changeOrientation(const QString& actionName, int quarterTurnsLeft, int flip,
                                               std::function<void(AdjustmentUIController&)> inverse)
{
    const EditModelPtr model = editModel();
    if (!model)
        return;
    registerColumnUndo(actionName, std::move(inverse));
    if (quarterTurnsLeft != 0)
        model->rotate(90 * quarterTurnsLeft);
    else
        model->flip(flip == 1);
    mapCropThroughOrientationChange(quarterTurnsLeft, flip);
    _postGeometryChangedNotification(this);
    // The pixel size shown follows the turn.
    _setMetadataDisplay();
}

void AdjustmentUIController::rotateRight()
{
    if (optionHeld())
        rotateLeft();
    else
        rotateRightIgnoringOption();
}

void AdjustmentUIController::rotateRightIgnoringOption()
{
    // The inverse is a left turn, which does not look at the Option key.
    changeOrientation(QStringLiteral("Rotate Right"), -1, 0, [](AdjustmentUIController& c) { c.rotateLeft(); });
}

void AdjustmentUIController::rotateLeft()
{
    // The inverse must not be rotateRight: with Option held during the undo, that would turn left
    // once more instead of back.
    changeOrientation(QStringLiteral("Rotate Left"), 1, 0, [](AdjustmentUIController& c) { c.rotateRightIgnoringOption(); });
}

void AdjustmentUIController::flipHorizontal()
{
    if (optionHeld())
        flipVertical();
    else
        flipHorizontalIgnoringOption();
}

void AdjustmentUIController::flipHorizontalIgnoringOption()
{
    // A flip is its own inverse. The variant that ignores Option is used so that a key held during
    // the undo cannot turn it into a vertical flip.
    changeOrientation(QStringLiteral("Flip Horizontal"), 0, 1,
                      [](AdjustmentUIController& c) { c.flipHorizontalIgnoringOption(); });
}

void AdjustmentUIController::flipVertical()
{
    // Flipping twice restores the photo, so the method registers itself; it does not read the
    // Option key and needs no separate variant.
    changeOrientation(QStringLiteral("Flip Vertical"), 0, 2, [](AdjustmentUIController& c) { c.flipVertical(); });
}
