#pragma once

#include "app/shell/DocumentController.h"
#include "platform/appkit/NSPopover.h"
#include "platform/appkit/NSToolbarItem.h"

#include <memory>

class BackgroundTaskViewController;
class BatchExport;
class NSImage;

/// The window controller's action target: the toolbar items' target and the responder after
/// the window, so menu commands without a target reach the controller. Forwards only.
class DocumentControllerTarget : public NSResponder, public NSToolbarItemValidation, public NSPopoverDelegate {
    LM_RESPONDER(DocumentControllerTarget, NSResponder)
public:
    explicit DocumentControllerTarget(DocumentController* owner) : m_owner(owner) {}

    void showHideBrowser(NSObject* sender);
    void showHideInfo(NSObject* sender);
    void showHideBackgroundTasks(NSObject* sender);
    void showHideHotPixels(NSObject* sender);
    void changePreviewSize(NSObject* sender);
    bool validateMenuItem(NSMenuItem* item) override;
    bool validateToolbarItem(NSToolbarItem* item) override;
    void popoverDidClose(const NSNotification& notification) override;
    /// Also the sidebar's commands: its view is seldom in the focused chain (the grid or no
    /// view holds the focus), yet the menus' Add Folder…, Back and Forward are its own.
    bool respondsToSelector(SEL selector) const override;
    bool performAction(SEL action, NSObject* sender) override;

private:
    DocumentController* m_owner;
};

/// What the controller keeps for its toolbar items, task indicator and export.
struct DocumentController::ToolbarState {
    /// Leaves the task popover, which outlives the controller, without a delegate.
    ~ToolbarState();
    NSToolbarItemPtr browserItem;
    NSToolbarItemPtr infoItem;
    NSToolbarItemPtr tasksItem;
    std::shared_ptr<NSImage> emptyImage;
    std::shared_ptr<NSImage> spinnerImage;
    BackgroundTaskViewController* tasksController = nullptr;
    BatchExport* exporter = nullptr;
    std::unique_ptr<DocumentControllerTarget> target;
    std::shared_ptr<class DocumentWindowServices> services;
    QList<NSObserverToken> observers;
};

/// What the window's parts know of their controller. The parts outlive the controller by a
/// turn of the event loop (the window is deleted later), so they hold this stand-in, which
/// forwards while the controller lives and afterwards answers as a window going away would.
class DocumentWindowServices : public NSObject, public WindowControllerServices {
    LM_OBJECT(DocumentWindowServices)
public:
    explicit DocumentWindowServices(DocumentController* owner) : m_owner(owner), m_object(owner) {}
    void detach() { m_owner = nullptr; }

    std::shared_ptr<Document> document() const override;
    bool forPhotosLibrary() const override { return m_owner && m_owner->forPhotosLibrary(); }
    bool forFileBrowser() const override { return !m_owner || m_owner->forFileBrowser(); }
    bool singleFileEditMode() const override { return m_owner && m_owner->singleFileEditMode(); }
    bool pluginMode() const override { return m_owner && m_owner->pluginMode(); }
    // A window going away takes no more commands.
    bool inModalState() const override { return !m_owner || m_owner->inModalState(); }
    void showInfo() override;
    void showAdjustmentInfo(bool shown) override
    {
        if (m_owner)
            m_owner->showAdjustmentInfo(shown);
    }
    // The controller's address stays the notifications' object, alive or not.
    const void* notificationObject() const override { return m_object; }
    QString pluginOutputDirectory() const override;
    QString toolbarImageNamed(const QString& name, bool selected) const override;
    void singleImageLiveExport(const std::shared_ptr<PHAsset>& asset, PhotoEditingViewController* editor,
                               bool exportOriginal) override;
    NSWindow* browserWindow() const override;
    void saveConfiguration() override;
    bool canCopyAdjustments() const override { return m_owner && m_owner->canCopyAdjustments(); }
    void copyAdjustmentsForAsset(const std::shared_ptr<PHAsset>& asset,
                                 std::function<void(const QList<std::shared_ptr<Adjustment>>&)> completion) override;
    void batchExport(const QList<std::shared_ptr<PHAsset>>& assets, bool exportOriginal) override;
    bool canPasteAdjustments() const override { return m_owner && m_owner->canPasteAdjustments(); }
    void pasteAdjustments(const QList<std::shared_ptr<Adjustment>>& adjustments, bool replace) override;

private:
    DocumentController* m_owner;
    const void* m_object;
};
