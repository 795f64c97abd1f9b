#pragma once

#include "app/shell/document/WindowControllerServices.h"
#include "platform/appkit/NSResponder.h"
#include "platform/appkit/NSWindow.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSGeometry.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSObject.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <array>
#include <functional>
#include <memory>

class Document;
class DocumentWindow;
class GridServices;
class NSLayoutConstraint;
class NSMenuItem;
class NSToolbarItem;
class SidebarServices;
class ViewerServices;
class AdjustmentInfoViewController;
class DocumentSaveViewController;
class DocumentRenameViewController;
// Toolbar items, background tasks, commands and adjustments.
class Adjustment;
class BackgroundTaskViewController;
class BatchExport;
class NSImage;
class NSPopover;
class PHAsset;
class PhotoEditingViewController;

/// The controller of one browser or single-file window: owns the window's configuration
/// (`Document`) and its file, holds the window's parts, shows and hides the sidebar and the
/// info panel and decides about closing. Main thread.
class DocumentController : public NSObject, public NSWindowDelegate, public WindowControllerServices {
    LM_OBJECT(DocumentController)
public:
    /// What the window's interface file fills in. Parts a kind of window lacks stay null.
    struct WindowParts {
        DocumentWindow* window = nullptr;
        NSResponder* browserTabController = nullptr;
        SidebarServices* fileBrowserController = nullptr;
        SidebarServices* photoBrowserController = nullptr;
        NSResponder* fileBrowserResponder = nullptr;
        NSResponder* photoBrowserResponder = nullptr;
        GridServices* collectionViewController = nullptr;
        NSResponder* collectionViewResponder = nullptr;
        ViewerServices* viewerEditViewController = nullptr;
        NSResponder* viewerResponder = nullptr;
        NSLayoutConstraint* browserLeadingConstraint = nullptr;
        NSLayoutConstraint* browserWidthConstraint = nullptr;
        NSLayoutConstraint* infoTrailingConstraint = nullptr;
        NSLayoutConstraint* infoWidthConstraint = nullptr;
        NSResponder* metadataOutlineViewController = nullptr;
    };
    /// The "DocumentWindow" interface file: builds the window for `owner`, fills the parts
    /// and answers whether that worked.
    using WindowBuilder = std::function<bool(DocumentController& owner, WindowParts& parts)>;
    /// Replaces the interface file for every later window (tests); an empty builder restores it.
    static void setWindowBuilder(WindowBuilder builder);
    /// Registers the "DocumentWindow" interface file under the main bundle unless one is: the
    /// window with its left-side tabs and the folder or Photos sidebar, the viewer above the
    /// grid, the info panel, the task list and the export dialog, with the sidebar and info
    /// constraints.
    static void registerWindowInterface();
    /// For the interface file's builder: the outlets it fills.
    WindowParts& interfaceParts() { return m_parts; }

    explicit DocumentController(bool forFileBrowser);
    ~DocumentController() override;
    static std::shared_ptr<DocumentController> newForFileBrowser(bool forFileBrowser);

    // Configuration files --------------------------------------------------------------------
    static QString pathToApplicationSupport();
    static QString pathToDocuments();
    /// Every file below Application Support named "*.lmconfiguration" (exactly), at any
    /// depth, never through a link to a folder.
    static QList<QUrl> documents();
    /// Reads, decodes (only the classes such a file holds) and loads the window. nullptr
    /// when the file cannot be read or decoded; an undecodable file is moved aside first,
    /// and so is one whose damaged fields or selections were left out.
    static std::shared_ptr<DocumentController> documentControllerWithFullFileName(const QString& path,
                                                                                  bool restoreSelection);
    QString fullFileName() const;
    /// Writes atomically (an interrupted write leaves the old file), then stores the window
    /// frame under the file name even when the write failed. A configuration already on disk
    /// as it would be written is not written again.
    bool saveWithFullFileName(const QString& path);
    bool save();
    NSError deleteDocument();
    /// Moves the file to `name` + ".lmconfiguration" beside it; never over another file,
    /// and never out of the folder (a name with a slash fails).
    NSError renameWithFullFileName(const QString& name);

    // Window -----------------------------------------------------------------------------------
    /// The window's information view controller, held for the window's interface.
    const std::shared_ptr<AdjustmentInfoViewController>& adjustmentInfoViewController() const
    {
        return m_adjustmentInfoViewController;
    }
    void setAdjustmentInfoViewController(std::shared_ptr<AdjustmentInfoViewController> controller)
    {
        m_adjustmentInfoViewController = std::move(controller);
    }
    bool loadNibForFileBrowser(bool fileBrowser, bool restoreSelection);
    void open(bool sizeToMaximum);
    void displayDocument();
    void sizeWindowToMaximum();
    void cascadeFrame(const NSRect& frame);
    bool browserCurrentlyShown() const;
    bool infoCurrentlyShown() const;
    void showHideBrowser(NSObject* sender);
    void showHideInfo(NSObject* sender);
    void showInfo() override;
    void showAdjustmentInfo(bool shown) override;
    const void* notificationObject() const override { return this; }
    bool windowShouldClose(NSWindow* sender) override;
    void handleWindowPreCloseWithCompletionHandler(std::function<void(bool)> completion);
    bool close() { return false; }
    /// Sends `action` to the first of tabs, sidebar, grid and viewer that responds.
    bool commonCommandDispatch(SEL action, NSObject* sender);
    /// YES when tabs, sidebar, grid or viewer responds to the item's action.
    bool shouldValidateMenuItem(NSMenuItem* item) const;
    /// The first of tabs, sidebar, viewer and grid that responds validates the item; NO when
    /// none does.
    bool validateMenuItem(NSMenuItem* item);
    /// Sends `action` to the part that validates it (tabs, sidebar, viewer, grid): the command
    /// a menu item showed enabled goes where it was judged.
    bool dispatchAsValidated(SEL action, NSObject* sender);

    // Toolbar, modal state, background tasks, commands and adjustments ------------------------
    /// The window's own action target: toolbar items and menu commands reach the controller
    /// through it (it follows the window in the responder chain).
    NSResponder* commandResponder() const;
    /// What the window's parts are given for this controller: forwards to it while it lives.
    std::shared_ptr<WindowControllerServices> windowServices() const;
    NSToolbarItem* backgroundTasksToolbarItem() const;
    /// Adopts (or, on removal, forgets) the browser, info and background-tasks items.
    void toolbarItemAddedRemovedNotification(const NSNotification& notification);
    /// nullptr or a notification about this controller: validates the info, then the browser item.
    void toolbarShouldUpdateNotification(const NSNotification* notification);
    bool validateToolbarItem(NSToolbarItem* item);
    void windowDidBecomeKey(const NSNotification& notification) override;
    void enteringModalState(const NSNotification& notification);
    void exitingModalState(const NSNotification& notification);

    void setBackgroundTaskViewController(BackgroundTaskViewController* controller);
    BackgroundTaskViewController* backgroundTaskViewController() const;
    void showHideBackgroundTasks(NSObject* sender);
    bool backgroundTasksShown() const;
    void popoverDidClose(const NSNotification& notification);
    void setBackgroundTasksImageToEmpty();
    void setBackgroundTasksImageToSpinner();
    void backgroundTaskUpdated(const NSNotification* notification);
    /// The indicator's pie for the fraction `done` (0…1) at `scale` pixels per point.
    static std::shared_ptr<NSImage> backgroundTasksPieImage(double done, double scale);
    const std::shared_ptr<NSImage>& backgroundImageWhenEmpty() const;
    const std::shared_ptr<NSImage>& backgroundImageSpinner() const;

    void showHideHotPixels(NSObject* sender);
    void changePreviewSize(NSObject* sender);
    void toggleViewer(NSObject* sender);
    void toggleThumbnails(NSObject* sender);
    void sortChanged(NSObject* sender);
    void viewerFocused(NSObject* sender);

    void setBatchExporter(BatchExport* exporter);
    BatchExport* batchExporter() const;
    void batchExport(const QList<std::shared_ptr<PHAsset>>& assets, bool exportOriginal) override;
    void singleImageLiveExport(const std::shared_ptr<PHAsset>& asset, PhotoEditingViewController* editor,
                               bool exportOriginal) override;
    std::shared_ptr<PHAsset> currentlyEditedAsset() const;
    QByteArray currentlyEditedAssetAdjustmentData() const;

    using AdjustmentsCompletion = std::function<void(const QList<std::shared_ptr<Adjustment>>&)>;
    bool canCopyAdjustments() const override;
    bool canPasteAdjustments() const override;
    void copyAdjustmentsWithCompletionHandler(AdjustmentsCompletion completion);
    void copyAdjustmentsForAsset(const std::shared_ptr<PHAsset>& asset, AdjustmentsCompletion completion) override;
    /// The applied adjustments of the data's edit model that may go to the clipboard, in order.
    static void adjustmentDataToAdjustments(const QByteArray& data, const AdjustmentsCompletion& completion);
    void pasteAdjustments(const QList<std::shared_ptr<Adjustment>>& adjustments, bool replace) override;
    NSWindow* browserWindow() const override;
    QString toolbarImageNamed(const QString& name, bool selected) const override;

    // State ------------------------------------------------------------------------------------
    std::shared_ptr<Document> document() const override { return m_document; }
    void setDocument(std::shared_ptr<Document> document) { m_document = std::move(document); }
    bool forPhotosLibrary() const override;
    QUrl fileURLToEdit() const;
    void setFileURLToEdit(const QUrl& url);
    bool pluginMode() const override { return m_inPluginMode; }
    bool singleFileEditMode() const override;
    bool inModalState() const override { return m_inModalState; }
    void setInModalState(bool value) { m_inModalState = value; }
    QString pluginOutputDirectory() const { return m_pluginOutputDirectory; }
    void setPluginOutputDirectory(const QString& path) { m_pluginOutputDirectory = path; }
    SidebarServices* currentBrowserController() const;
    NSResponder* currentBrowserResponder() const;

    DocumentWindow* window() const { return m_parts.window; }
    const WindowParts& parts() const { return m_parts; }
    ViewerServices* viewerEditViewController() const { return m_parts.viewerEditViewController; }
    GridServices* collectionViewController() const { return m_parts.collectionViewController; }
    // The toolbar items come with the window toolbar; until then they stay null.
    NSToolbarItem* browserToolbarItem() const;
    NSToolbarItem* infoToolbarItem() const;

    /// For tests: forget which window kinds have sent their usage ping.
    static void resetUsagePings();

private:
    /// Tabs, sidebar, viewer and grid, in the order that validates their commands.
    std::array<NSResponder*, 4> partsInValidationOrder() const;

    void showHide(NSLayoutConstraint* edge, NSLayoutConstraint* width, bool shown);
    void startSingleFileEdit();

    std::shared_ptr<Document> m_document;
    std::shared_ptr<AdjustmentInfoViewController> m_adjustmentInfoViewController;
    WindowParts m_parts;
    // What the last save wrote, and where, with the file's size and change time then.
    struct Written {
        QString path;
        QByteArray data;
        qint64 size = -1;
        qint64 changed = 0;
    } m_written;
    QList<std::shared_ptr<NSObject>> m_topLevelObjects; // what the interface file made
    bool m_inPluginMode = false;
    bool m_inModalState = false;
    QString m_pluginOutputDirectory;
    QList<NSObserverToken> m_observers;
    std::weak_ptr<DocumentController> m_self;

    // Toolbar items, task indicator and the command target.
    struct ToolbarState;
    void setUpToolbarObservers();
    std::shared_ptr<ToolbarState> m_toolbar;

    // ---- Configuration sheets (DocumentControllerSheets.cpp)
public:
    /// The list of saved configurations, run modally; never answers before a window loaded.
    static void promptToOpenWithCompletion(const std::function<void(bool opened, const QString& path)>& completion);
    /// The rename sheet on the window's sidebar; YES and the name when the user renamed.
    void promptToRenameWithCompletionHandler(std::function<void(bool renamed, const QString& name)> completion);
    DocumentSaveViewController* documentSaveViewController();
    DocumentRenameViewController* documentRenameViewController();

private:
    std::shared_ptr<DocumentSaveViewController> m_documentSaveViewController;
    std::shared_ptr<DocumentRenameViewController> m_documentRenameViewController;
    // ---- end of configuration sheets
};
