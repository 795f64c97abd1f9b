// The viewer's commands, menu and toolbar validation, and showing or hiding the viewer.
#include "app/workspace/ViewerEditViewController.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/panels/AdjustmentUIController.h"
#include "LumoraExtension/workspace/EditController.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "LumoraExtension/workspace/WorkspaceImages.h"
#include "app/shell/document/Document.h"
#include "app/shell/document/GridServices.h"
#include "app/shell/document/ShellServices.h"
#include "app/shell/document/WindowControllerServices.h"
#include "app/workspace/AssetScrollViewController.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSWindow.h"
#include "LumoraExtension/library/AssetInfo.h"
#include "LumoraExtension/model/LibraryServices.h"
#include "LumoraExtension/model/PresetManager.h"
#include "LumoraExtension/render/Renderer.h"
#include "LumoraExtension/workspace/HistogramUIController.h"
#include "LumoraExtension/workspace/ImageView2.h"
#include "app/shell/document/BatchProcessingServices.h"
#include "platform/appkit/NSMenu.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSCoding.h"

// Filmstrip mode 1 means the viewer is showing and 0 means it is hidden. Without a grid the answer
// is false.
bool ViewerEditViewController::imageViewVisible() const
{
    return m_grid && m_grid->filmstripMode() == 1;
}

void ViewerEditViewController::showImageViewer()
{
    if (m_grid)
        m_grid->setFilmstripMode(1);
}

// The grid changes mode first, then the adjustment column hears that the viewer is gone. Editing
// itself goes on; m_editing is not touched.
void ViewerEditViewController::hideImageViewer()
{
    if (m_grid)
        m_grid->setFilmstripMode(0);
    // A tool left active would go on drawing over an image nobody sees.
    if (m_editing && m_photoEditingVC && m_photoEditingVC->adjustmentUIController())
        m_photoEditingVC->adjustmentUIController()->viewerHidden();
}

// Applies the change and then stores it in the document. A missing controller or document skips
// only the storing, not the change on screen.
void ViewerEditViewController::showHideImageViewer(bool show)
{
    if (show)
        showImageViewer();
    else
        hideImageViewer();
    if (m_documentController)
        if (const auto document = m_documentController->document())
            document->setShowViewerOnOpen(show);
}

void ViewerEditViewController::toggleImageViewer()
{
    // Read before the change, because showHideImageViewer alters the mode this is derived from. In
    // mode 1, show becomes false, the mode goes to 0 and nothing is loaded; in mode 0 the reverse
    // happens and the current asset is loaded.
    const bool show = !imageViewVisible();
    showHideImageViewer(show);
    if (show)
        _loadCurrentAsset();
}

void ViewerEditViewController::zoomIn(NSObject* sender)
{
    // Both tests are needed: if edit mode is on but the editor does not exist, the command falls
    // back to the main image. The other three zoom commands choose in the same way.
    if (m_editing && m_photoEditingVC)
        m_photoEditingVC->zoomIn(sender);
    else
        m_mainImageScrollViewController->zoomIn(sender);
}

void ViewerEditViewController::zoomOut(NSObject* sender)
{
    if (m_editing && m_photoEditingVC)
        m_photoEditingVC->zoomOut(sender);
    else
        m_mainImageScrollViewController->zoomOut(sender);
}

void ViewerEditViewController::zoomToFit(NSObject* sender)
{
    if (m_editing && m_photoEditingVC)
        m_photoEditingVC->zoomToFit(sender);
    else
        m_mainImageScrollViewController->zoomToFit(sender);
}

void ViewerEditViewController::zoomToActualSize(NSObject* sender)
{
    if (m_editing && m_photoEditingVC)
        m_photoEditingVC->zoomToActualSize(sender);
    else
        m_mainImageScrollViewController->zoomToActualSize(sender);
}

bool ViewerEditViewController::canZoomIn() const
{
    // In edit mode a missing editor or edit controller gives false, with no fallback to the main
    // image's answer.
    if (m_editing)
        return m_photoEditingVC && m_photoEditingVC->editController() && m_photoEditingVC->editController()->canZoomIn();
    return m_mainImageScrollViewController->canZoomIn();
}

bool ViewerEditViewController::canZoomOut() const
{
    if (m_editing)
        return m_photoEditingVC && m_photoEditingVC->editController() && m_photoEditingVC->editController()->canZoomOut();
    return m_mainImageScrollViewController->canZoomOut();
}

bool ViewerEditViewController::canZoomToFit() const
{
    // Fit is offered in the editor unless the image is already at fit, so the command is never
    // enabled where it would change nothing.
    if (m_editing)
        return m_photoEditingVC && m_photoEditingVC->editController() && !m_photoEditingVC->editController()->atZoomToFit();
    return m_mainImageScrollViewController->canZoomToFit();
}

bool ViewerEditViewController::canZoomToActualSize() const
{
    // The same idea as for fit: in the editor the command is available unless the image is already
    // at actual size.
    if (m_editing)
        return m_photoEditingVC && m_photoEditingVC->editController() && !m_photoEditingVC->editController()->atActualSize();
    return m_mainImageScrollViewController->canZoomToActualSize();
}

// In edit mode the adjustment column reverts the open edit. Otherwise the grid does it, with this
// controller passed as the sender.
void ViewerEditViewController::revertToOriginal(NSObject*)
{
    if (m_editing) {
        if (m_photoEditingVC && m_photoEditingVC->adjustmentUIController())
            m_photoEditingVC->adjustmentUIController()->revertToOriginal();
    } else if (m_grid) {
        m_grid->revertToOriginal(this);
    }
}

void ViewerEditViewController::showOriginal(NSObject* sender)
{
    // The original can be shown only in the editor; outside edit mode the command does nothing.
    if (m_editing && m_photoEditingVC && m_photoEditingVC->editController())
        m_photoEditingVC->editController()->showOriginalAction(sender);
}

void ViewerEditViewController::editToolbarItemPressed(NSObject*)
{
    // A plain toggle: the window stays open, no revert is forced and nobody waits for the result.
    doToggleEditAndClose(false, false, nullptr);
}

void ViewerEditViewController::doToggleEditAndClose(bool close, bool forceRevert, std::function<void(bool)> completion)
{
    // A switch already running or an asset that cannot be edited ends the call here, and the
    // completion is not run. A caller must not count on it firing in that case.
    if (m_inStartStopEditing || !m_canEditSelectedAsset)
        return;
    // The switch can finish later, for instance after a save prompt, and the window may be gone by
    // then. The weak copy lets the callback notice.
    const std::weak_ptr<bool> alive = m_alive;
    startStopEditing(!m_editing, forceRevert, true, [this, alive, close, completion](bool success) {
        if (!alive.expired() && success) {
            // m_editing is read when the callback runs, so the button shows the state reached by
            // the switch rather than the one before it.
            setEditToolbarButtonState(m_editing);
            if (close && view()->window())
                view()->window()->close();
        }
        // Runs even if the controller has gone, and after a possible close. It uses only the
        // captured copies, so no member is touched past this point.
        if (completion)
            completion(success);
    });
}

void ViewerEditViewController::setEditToolbarButtonState(bool state)
{
    if (!m_editToolbarItem)
        return;
    const QString name = state ? QStringLiteral("toolbar_editSelected") : QStringLiteral("toolbar_edit");
    // The document controller may supply another name for the picture. Without a controller the
    // plain name is used.
    const QString resolved = m_documentController ? m_documentController->toolbarImageNamed(name, state) : name;
    // The toolbar's own picture when the resources have it, so the button matches its neighbours.
    const NSImagePtr named = resolved.isEmpty() ? nullptr : NSImage::imageNamed(resolved);
    // Falls back to the workspace's own picture when the named one is missing or invalid, so the
    // item does not end up blank.
    m_editToolbarItem->setImage(named && named->isValid() ? named : workspaceImageNamed(name));
    // The item's view need not be a button; when it is not, only the picture shows the state.
    if (auto* button = dynamic_cast<NSButton*>(m_editToolbarItem->view()))
        button->setState(state ? NSControlStateValueOn : NSControlStateValueOff);
}

void ViewerEditViewController::showOriginalKeyDown()
{
    // A held key sends repeated key-down events. Only the first gets past this test, so the editor
    // is told once.
    if (m_showOriginalKeyCurrentlyDown)
        return;
    // Set even when there is no editor, so that the matching key-up is still recognised and clears
    // it.
    m_showOriginalKeyCurrentlyDown = true;
    if (m_photoEditingVC && m_photoEditingVC->editController())
        m_photoEditingVC->editController()->showOriginalKeyDown();
}

void ViewerEditViewController::showOriginalKeyUp()
{
    // A key-up whose key-down did not arrive here is ignored.
    if (!m_showOriginalKeyCurrentlyDown)
        return;
    // Cleared before the editor is looked up, so an editor that closed while the key was held
    // cannot leave the flag stuck.
    m_showOriginalKeyCurrentlyDown = false;
    if (m_photoEditingVC && m_photoEditingVC->editController())
        m_photoEditingVC->editController()->showOriginalKeyUp();
}

void ViewerEditViewController::switchRAWPlusJPEGSourceImage(NSObject*)
{
    if (!m_editing || !m_photoEditingVC || !m_photoEditingVC->editController())
        return;
    const auto model = m_photoEditingVC->editController()->editModel();
    if (!model)
        return;
    // The command name describes the action, not the current state. If the JPEG is the original
    // now, useJPEG becomes false and the name is "Edit RAW as Original"; if the RAW is, it is the
    // other way round.
    const bool jpeg = model->editJPEGAsOriginal();
    switchRAWPlusJPEGSourceImage(!jpeg, jpeg ? QStringLiteral("Edit RAW as Original") : QStringLiteral("Edit JPEG as Original"));
}

void ViewerEditViewController::switchRAWPlusJPEGSourceImage(bool useJPEG, const QString& commandName)
{
    if (!m_photoEditingVC || !m_photoEditingVC->editController())
        return;
    const std::weak_ptr<bool> alive = m_alive;
    // Undo calls this same method with the opposite choice, which registers its own reverse in
    // turn. Undoing a switch to JPEG calls it with useJPEG false, and that run registers a call
    // with true. The command name is the same in both directions.
    if (AdjustmentUIController* column = m_photoEditingVC->adjustmentUIController())
        column->_registerUndoAction(commandName, this, [this, alive, useJPEG, commandName] {
            if (!alive.expired())
                switchRAWPlusJPEGSourceImage(!useJPEG, commandName);
        });
    // The model takes the choice before the session is set up again, because the renderer is later
    // rebuilt from this model.
    if (const auto model = m_photoEditingVC->editController()->editModel())
        model->setEditJPEGAsOriginal(useJPEG);
    // Held in a local so that the completion rebuilds for the asset the switch began with,
    // whatever the editor holds by then.
    const auto asset = m_photoEditingVC->asset();
    // The completion's success value is ignored; rebuildRendererForNewOriginal checks for itself
    // whether there is an asset record to work from.
    _setupSessionWithAsset(asset, false, true, useJPEG, [this, alive, asset](bool) {
        if (!alive.expired())
            rebuildRendererForNewOriginal(asset);
    });
}

void ViewerEditViewController::rebuildRendererForNewOriginal(const std::shared_ptr<PHAsset>& asset)
{
    // Tested again although the caller did so, because this runs from a completion and the editor
    // may have closed in the meantime.
    if (!m_photoEditingVC || !m_photoEditingVC->editController())
        return;
    ImageView2* imageView = m_photoEditingVC->imageView();
    const std::shared_ptr<Renderer> renderer = imageView ? imageView->renderer() : nullptr;
    const auto services = LibraryServices::shared();
    const auto info = services && asset ? services->assetInfoForAsset(asset, true) : nullptr;
    // Without both a renderer and a record the old picture stays, and neither notification below
    // is posted.
    if (!renderer || !info)
        return;
    // The record now holds the chosen original's bytes; the renderer decodes them in place,
    // so every panel keeps its renderer and only the source changes.
    renderer->setupRendererWithModel(m_photoEditingVC->editController()->editModel(), QUrl(), info->rawImageData(),
                                     info->uti(), false, false, true, false);
    // Has to follow the renderer's setup, so that the view reacts to the new source and not to the
    // old one.
    imageView->rendererOriginalChanged();
    // The image view can go away before the controller does, so the delayed block checks the two
    // separately.
    const QPointer<ImageView2> view = imageView;
    const std::weak_ptr<bool> alive = m_alive;
    // One fifth of a second, 200 milliseconds, passes before the panels are told. The block runs
    // on the main queue, where views may be used.
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, NSEC_PER_SEC / 5), dispatch_get_main_queue(), [alive, view] {
        if (alive.expired() || !view)
            return;
        // Looked up when the block runs. As the notification's object it lets observers limit
        // themselves to their own window.
        const void* window = static_cast<const void*>(view->window());
        NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
        center.postNotificationName(kReloadForNewOriginalNotification, window,
                                    {{QStringLiteral("renderer"), variantFromObject(view->renderer())}});
        // Posted after the reload notice, so observers of both hear about the new original first.
        center.postNotificationName(kLeaveToolStateDirectiveNotification, window);
    });
}

// Returns whether the item is enabled and, for several commands, also updates its title, check
// mark or submenu. Titles are set before the enabled state is worked out, so a disabled item still
// reads correctly.
bool ViewerEditViewController::validateMenuItem(NSMenuItem* item)
{
    if (!item)
        return false;
    const SEL action = item->action();
    const bool single = singleFileEditMode();
    // A result that holds a value is final even if that value is false. An empty one means the
    // tests below decide.
    if (const auto zoom = validateZoomAction(action, *this))
        return *zoom;
    if (action == SEL("revertToOriginal:")) {
        item->setTitle(localizedString(QStringLiteral("Revert Menu Item")));
        return true;
    }
    // The check mark follows the edit controller, and the item is enabled only while editing. With
    // no controller it is unchecked and disabled.
    if (action == SEL("showOriginal:")) {
        EditController* controller = m_photoEditingVC ? m_photoEditingVC->editController() : nullptr;
        item->setState(controller && controller->showOriginal() ? NSControlStateValueOn : NSControlStateValueOff);
        return m_editing && controller;
    }
    // The title names what a click will do. In single-file mode the item is disabled, as there is
    // no viewer state to return to by this command.
    if (action == SEL("editToolbarItemPressed:")) {
        item->setTitle(localizedString(m_editing ? QStringLiteral("Done Editing") : QStringLiteral("Edit Image")));
        return !single && m_canEditSelectedAsset && !m_inStartStopEditing;
    }
    // Needs a window that browses files, in line with editInNewWindow, which acts only on assets
    // that have a file URL.
    if (action == SEL("editInNewWindow:"))
        return !single && m_documentController && m_documentController->forFileBrowser() && m_canEditSelectedAsset
               && !m_inStartStopEditing;
    // Depends on the asset and not on edit mode, since exportAsset works with or without an open
    // editor.
    if (action == SEL("exportClicked:") || action == SEL("exportOriginalClicked:"))
        return m_canEditSelectedAsset;
    // The counterpart of the edit item: available only in single-file mode. When no shell is
    // installed, plug-in mode counts as off.
    if (action == SEL("saveChangesAndClose:"))
        return single && !(ShellServices::installed() && ShellServices::installed()->inPluginMode());
    // These act on the editor's adjustment column, so they make sense only in edit mode.
    if (action == SEL("reorderAdjustments:") || action == SEL("collapseAllAdjustments:")
        || action == SEL("collapseAllOtherAdjustments:") || action == SEL("expandAllAdjustments:")
        || action == SEL("soloAdjustmentMode:"))
        return m_editing;
    // The grid decides for these, since its selection is what they act on. Without a grid they are
    // disabled.
    if (action == SEL("copyAdjustments:") || action == SEL("pasteAdjustmentsWithAdd:")
        || action == SEL("pasteAdjustmentsWithReplace:") || action == SEL("rebuildThumbnails:")
        || action == SEL("changeFlag:") || action == SEL("changeTag:") || action == SEL("changeRating:"))
        return m_grid && m_grid->validateMenuItem(item);
    if (action == SEL("applyPreset_add:") || action == SEL("applyPreset_replace:")) {
        const bool add = action == SEL("applyPreset_add:");
        ShellServices* shell = ShellServices::installed();
        NSMenu* menu = shell ? (add ? shell->applyPresetsAdd() : shell->applyPresetsReplace()) : nullptr;
        // The submenu is refilled at each validation, with entries aimed at the add or the replace
        // action, so it follows changes to the presets. Without a batch service it is left as it
        // is.
        if (BatchProcessingServices* batch = BatchProcessingServices::installed(); batch && menu)
            batch->updatePresetMenu(menu, this, add ? SEL("applyPreset_add_item:") : SEL("applyPreset_replace_item:"),
                                    item->representedObject());
        item->setTitle(localizedString(add ? QStringLiteral("Apply Preset Add Menu Item")
                                           : QStringLiteral("Apply Preset Replace Menu Item")));
        // Counted after the refill, so a parent item with no presets under it is disabled.
        return menu && menu->numberOfItems() > 0;
    }
    // The preset entries were just made for this menu; an entry refused here could never be chosen.
    if (action == SEL("applyPreset_add_item:") || action == SEL("applyPreset_replace_item:"))
        return item->isEnabled();
    if (action == SEL("switchRAWPlusJPEGSourceImage:")) {
        // Enabled only for an asset with both a RAW and a JPEG original. The title is left alone
        // otherwise, because the model has no choice to report.
        const bool enabled = m_editing && m_photoEditingVC && m_photoEditingVC->assetIsRAWPlusJPEG();
        if (enabled) {
            const auto model = m_photoEditingVC->editController() ? m_photoEditingVC->editController()->editModel() : nullptr;
            item->setTitle(localizedString(model && model->editJPEGAsOriginal() ? QStringLiteral("Edit RAW as Original")
                                                                                : QStringLiteral("Edit JPEG as Original")));
        }
        return enabled;
    }
    // An action not handled above is disabled, so a new command needs its own test here before it
    // can be chosen.
    return false;
}

bool ViewerEditViewController::validateContextualMenuItem(NSMenuItem* item)
{
    if (!item)
        return false;
    // Two actions are settled here and the rest go to the shell. Without a shell the remaining
    // items are disabled.
    const SEL action = item->action();
    if (action == SEL("editToolbarItemPressed:")) {
        item->setTitle(localizedString(m_editing ? QStringLiteral("Done Editing") : QStringLiteral("Edit Image")));
        return !singleFileEditMode() && m_canEditSelectedAsset && !m_inStartStopEditing;
    }
    // Refused in the contextual menu whatever the asset, although validateMenuItem can allow the
    // same action.
    if (action == SEL("editInNewWindow:"))
        return false;
    ShellServices* shell = ShellServices::installed();
    return shell && shell->validateContextualMenuItem(item);
}

bool ViewerEditViewController::validateToolbarItem(NSToolbarItem* item)
{
    // Compared by pointer with the item kept from the toolbar notification. An equal-looking item
    // from elsewhere is refused.
    if (!item || item != m_editToolbarItem.get())
        return false;
    // Validation is also used to bring the picture and label up to date, before the enabled state
    // is returned.
    setEditToolbarButtonState(m_editing);
    item->setLabel(localizedString(m_editing ? QStringLiteral("Done") : QStringLiteral("Edit")));
    // A modal state disables the button. A switch in progress is not tested here, but
    // doToggleEditAndClose refuses the click in that case.
    return m_canEditSelectedAsset && !(m_documentController && m_documentController->inModalState());
}

void ViewerEditViewController::toolbarItemAddedRemovedNotification(const NSNotification& notification)
{
    // The notification is sent for other toolbar items too; only the edit item's identifier is of
    // interest.
    if (notification.userInfo.value(QStringLiteral("ToolbarItem Added Notification Identifier Key")).toString()
        != QLatin1String("Edit Toolbar Item"))
        return;
    const auto object = qvariant_cast<NSObjectPtr>(notification.userInfo.value(QStringLiteral("ToolbarItem Added Notification ToolbarItem Key")));
    // Assigned before it is tested, so a notification with a missing or unsuitable object clears
    // the item kept earlier.
    m_editToolbarItem = std::dynamic_pointer_cast<NSToolbarItem>(object);
    if (!m_editToolbarItem)
        return;
    // From here a click on the item runs editToolbarItemPressed on this controller, without going
    // through the responder chain.
    m_editToolbarItem->setTarget(this);
    m_editToolbarItem->setAction(SEL("editToolbarItemPressed:"));
}

void ViewerEditViewController::toolbarShouldUpdateNotification()
{
    // Calling validateToolbarItem also refreshes the picture and label, so this one line updates
    // the whole item.
    if (m_editToolbarItem)
        m_editToolbarItem->setEnabled(validateToolbarItem(m_editToolbarItem.get()));
}

// Commands passed on ---------------------------------------------------------------------------

void ViewerEditViewController::forwardToGrid(const char* action, NSObject* sender)
{
    // tryToPerform's result is dropped, so a command the grid does not take has no effect and is
    // not reported.
    if (m_gridResponder)
        m_gridResponder->tryToPerform(SEL(action), sender);
}

void ViewerEditViewController::pasteAdjustmentsWithAdd(NSObject* sender)
{
    // Goes to the grid whether or not an edit is open. The paste that goes through the editor is
    // pasteAdjustments.
    forwardToGrid("pasteAdjustmentsWithAdd:", sender);
}

void ViewerEditViewController::pasteAdjustmentsWithReplace(NSObject* sender)
{
    forwardToGrid("pasteAdjustmentsWithReplace:", sender);
}

void ViewerEditViewController::rebuildThumbnails(NSObject* sender)
{
    // These commands act on the grid's selection rather than on m_currentViewerAsset, so the
    // viewer adds nothing of its own.
    forwardToGrid("rebuildThumbnails:", sender);
}

void ViewerEditViewController::changeRating(NSObject* sender)
{
    forwardToGrid("changeRating:", sender);
}

void ViewerEditViewController::changeFlag(NSObject* sender)
{
    forwardToGrid("changeFlag:", sender);
}

void ViewerEditViewController::changeTags(NSObject* sender)
{
    forwardToGrid("changeTags:", sender);
}

void ViewerEditViewController::reorderAdjustments(NSObject* sender)
{
    // Sent as an action rather than called directly, so the column receives the original sender.
    if (m_editing && m_photoEditingVC && m_photoEditingVC->adjustmentUIController())
        m_photoEditingVC->adjustmentUIController()->tryToPerform(SEL("reorderAdjustments:"), sender);
}

void ViewerEditViewController::collapseAllAdjustments(NSObject*)
{
    if (m_editing && m_photoEditingVC && m_photoEditingVC->adjustmentUIController())
        m_photoEditingVC->adjustmentUIController()->collapseAllAdjustments();
}

void ViewerEditViewController::expandAllAdjustments(NSObject*)
{
    if (m_editing && m_photoEditingVC && m_photoEditingVC->adjustmentUIController())
        m_photoEditingVC->adjustmentUIController()->expandAllAdjustments();
}

void ViewerEditViewController::applyAutoEnhance(NSObject* sender)
{
    if (m_editing && m_photoEditingVC)
        m_photoEditingVC->applyAutoEnhanceWithSender(sender);
}

void ViewerEditViewController::exportAsset(bool original)
{
    // The editor is passed only while editing; otherwise the exporter gets a null pointer and has
    // just the asset to go by. With no current asset or no controller nothing is exported.
    if (m_currentViewerAsset && m_documentController)
        m_documentController->singleImageLiveExport(m_currentViewerAsset, m_editing ? m_photoEditingVC.get() : nullptr,
                                                    original);
}

void ViewerEditViewController::exportClicked(NSObject*)
{
    exportAsset(false);
}

void ViewerEditViewController::exportOriginalClicked(NSObject*)
{
    exportAsset(true);
}

void ViewerEditViewController::exportImage(NSObject*, bool exportOriginal)
{
    exportAsset(exportOriginal);
}

QList<std::shared_ptr<Adjustment>> ViewerEditViewController::copyAdjustments() const
{
    // An empty list stands for "not editing" as well as for an edit with nothing to copy;
    // canCopyAdjustments tells the two apart.
    return m_editing && m_photoEditingVC ? m_photoEditingVC->copyAdjustments() : QList<std::shared_ptr<Adjustment>>();
}

void ViewerEditViewController::editInNewWindow(NSObject*)
{
    // Only file assets have a URL to open. The cast gives null for other kinds and also when no
    // asset is showing, and the command then does nothing.
    const auto* file = dynamic_cast<const PHURLAsset*>(m_currentViewerAsset.get());
    if (file)
        if (ShellServices* shell = ShellServices::installed())
            shell->openURLForEditingInNewWindow(file->url());
}

// Presets ------------------------------------------------------------------------------------

namespace {

// Finds the preset by using the menu item's tag as an index. With five presets, tags 0 to 4 find
// one; a tag of 5, a negative tag or a sender that is not a menu item gives null. The preset list
// must not be reordered between filling the menu and choosing an entry, or the tag points at
// another preset.
std::shared_ptr<Preset> presetOfItem(const NSObject* sender)
{
    const auto* item = dynamic_cast<const NSMenuItem*>(sender);
    const auto& presets = PresetManager::sharedPresetManager().presets();
    if (!item || item->tag() < 0 || item->tag() >= presets.size())
        return nullptr;
    return presets.at(item->tag());
}

} // namespace

void ViewerEditViewController::applyPresetItem(NSObject* sender, bool replace)
{
    // Looked up before the mode is tested, so an entry with an unknown tag is not forwarded to the
    // grid either.
    const std::shared_ptr<Preset> preset = presetOfItem(sender);
    if (!preset)
        return;
    // The editor gets the preset itself. The grid gets the action with the original sender, whose
    // tag still identifies the preset.
    if (m_editing)
        applyPreset(preset, replace);
    else
        forwardToGrid(replace ? "applyPreset_replace_item:" : "applyPreset_add_item:", sender);
}

void ViewerEditViewController::applyPreset_add_item(NSObject* sender)
{
    applyPresetItem(sender, false);
}

void ViewerEditViewController::applyPreset_replace_item(NSObject* sender)
{
    applyPresetItem(sender, true);
}

void ViewerEditViewController::applyPreset(const std::shared_ptr<Preset>& preset, bool replace)
{
    // Tests for an editor but not for m_editing; applyPresetItem has already checked the mode for
    // the menu entries. A null preset is ignored.
    if (preset && m_photoEditingVC && m_photoEditingVC->adjustmentUIController())
        m_photoEditingVC->adjustmentUIController()->applyPresetWithCurrentState(preset, replace, true);
}

// Hot and cold pixels -------------------------------------------------------------------------

HistogramUIController* ViewerEditViewController::histogramPanel() const
{
    // Each link on the way to the panel can be missing, so callers have to expect null.
    if (!m_editing || !m_photoEditingVC || !m_photoEditingVC->adjustmentUIController())
        return nullptr;
    // A borrowed pointer, meant for use within the calling method and not for keeping.
    return m_photoEditingVC->adjustmentUIController()->histogramUIController().get();
}

bool ViewerEditViewController::showingHotPixels() const
{
    // Channel 0 is the luminance overlay, the same channel that toggleHotPixels switches. No panel
    // reads as off.
    const HistogramUIController* histogram = histogramPanel();
    return histogram && histogram->hotPixelsEnabledForChannel(0);
}

void ViewerEditViewController::toggleHotPixels()
{
    // Luminance, the one overlay the window's command switches.
    if (HistogramUIController* histogram = histogramPanel())
        histogram->toggleHotPixelsForChannel(0, 0);
}
