#pragma once

#include <QByteArray>
#include <QList>
#include <functional>
#include <memory>

class Adjustment;
class NSMenuItem;
class NSObject;
class PHAsset;
class Preset;

/// What a window asks of its viewer and editing workspace.
class ViewerServices {
public:
    virtual ~ViewerServices() = default;
    virtual bool editing() const = 0;
    /// YES when the edit under way has changes not yet saved.
    virtual bool documentIsDirty() const { return false; }
    /// Starts or ends editing; `completion` gets YES when it happened (for an end: the window
    /// may close). A request while one is under way does nothing.
    virtual void startStopEditing(bool start, bool forceRevert, bool animate, std::function<void(bool)> completion) = 0;
    /// Writes an unsaved edit to its edit document at once, asking nothing (the program is being
    /// ended from outside); NO when it was not written.
    virtual bool saveEditWithoutAsking() { return true; }
    virtual void doToggleEditAndClose(bool close, bool forceRevert, std::function<void(bool)> completion) = 0;
    virtual void editToolbarItemPressed(NSObject* sender) = 0;
    virtual void showOriginalKeyDown() = 0;
    virtual void showOriginalKeyUp() = 0;

    // What the grid asks of the viewer of its window.
    /// Makes the asset (may be null) the viewer's and loads it when the viewer is visible.
    virtual void loadImageIntoViewer(const std::shared_ptr<PHAsset>& asset) { (void)asset; }
    virtual bool imageViewVisible() const { return false; }
    virtual std::shared_ptr<PHAsset> currentEditedAsset() const { return nullptr; }
    /// The adjustment data of the edit under way (unsaved changes included); empty without.
    virtual QByteArray currentAdjustmentData() const { return {}; }
    /// Shows a hidden viewer and hides a shown one.
    virtual void toggleImageViewer() {}
    virtual void zoomToActualSize(NSObject* sender) { (void)sender; }
    /// The adjustments of the photo being edited; empty when not editing.
    virtual QList<std::shared_ptr<Adjustment>> copyAdjustments() const { return {}; }
    /// Opens the export dialog for the viewer's own image, the edit live while editing.
    virtual void exportImage(NSObject* sender, bool exportOriginal) { (void)sender, (void)exportOriginal; }
    /// The grid's batch commands on the photo being edited, through the editor and its undo.
    virtual void applyPreset(const std::shared_ptr<Preset>& preset, bool replace) { (void)preset, (void)replace; }
    virtual void applyAutoEnhance(NSObject* sender) { (void)sender; }
    virtual void revertToOriginal(NSObject* sender) { (void)sender; }
    /// The viewer decides the grid's contextual items it knows while editing.
    virtual bool validateContextualMenuItem(NSMenuItem* item) { (void)item; return false; }

    // What the window's commands and its adjustment clipboard ask.
    /// The clipping overlay of over- and under-exposed pixels is on.
    virtual bool showingHotPixels() const { return false; }
    virtual void toggleHotPixels() {}
    virtual bool canCopyAdjustments() const { return false; }
    virtual bool canPasteAdjustments() const { return false; }
    virtual void pasteAdjustments(const QList<std::shared_ptr<Adjustment>>& adjustments, bool replace)
    {
        (void)adjustments, (void)replace;
    }
};
