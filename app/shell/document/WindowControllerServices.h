#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <memory>

class Adjustment;

class PHAsset;
class PhotoEditingViewController;

class Document;
class NSObject;
class NSWindow;

/// What the sidebar, the grid and the viewer ask of their window's controller. The window
/// controller implements it; their tests use doubles.
class WindowControllerServices {
public:
    virtual ~WindowControllerServices() = default;
    virtual std::shared_ptr<Document> document() const = 0;
    /// Read from the document: YES for a Photos library window.
    virtual bool forPhotosLibrary() const = 0;
    virtual bool forFileBrowser() const { return !forPhotosLibrary(); }
    /// A file to edit is set, or the application runs in plug-in mode.
    virtual bool singleFileEditMode() const = 0;
    virtual bool pluginMode() const = 0;
    /// Between "entering modal state" and "exiting modal state" for this window.
    virtual bool inModalState() const = 0;
    /// Shows the info panel when it is hidden.
    virtual void showInfo() = 0;
    /// Covers the info panel's rows with the adjustment info view while the editor's column is
    /// on its way, or uncovers them.
    virtual void showAdjustmentInfo(bool shown) { (void)shown; }
    /// The object of the notifications between this window's parts.
    virtual const void* notificationObject() const = 0;

    // What the one-up viewer asks besides.
    /// Plug-in mode's output folder; empty otherwise.
    virtual QString pluginOutputDirectory() const { return {}; }
    /// The image of the current sidebar's toolbar set, in its selected form when asked.
    virtual QString toolbarImageNamed(const QString& name, bool selected) const { (void)selected; return name; }
    /// Opens the export dialog for the asset, rendered through the editor when one is given.
    virtual void singleImageLiveExport(const std::shared_ptr<PHAsset>& asset, PhotoEditingViewController* editor,
                                       bool exportOriginal)
    {
        (void)asset, (void)editor, (void)exportOriginal;
    }
    /// The browser window; nullptr without one.
    virtual NSWindow* browserWindow() const { return nullptr; }
    /// Writes the window's configuration.
    virtual void saveConfiguration() {}
    /// The window's Copy Adjustments can run (the viewer edits, or the primary photo is edited).
    virtual bool canCopyAdjustments() const { return false; }
    /// The asset's stored adjustments, handed to `completion` (on the main queue).
    virtual void copyAdjustmentsForAsset(const std::shared_ptr<PHAsset>& asset,
                                         std::function<void(const QList<std::shared_ptr<Adjustment>>&)> completion)
    {
        (void)asset, (void)completion;
    }
    /// Opens the export dialog for the assets.
    virtual void batchExport(const QList<std::shared_ptr<PHAsset>>& assets, bool exportOriginal)
    {
        (void)assets, (void)exportOriginal;
    }

    // What the grid's commands ask besides.
    virtual bool canPasteAdjustments() const { return false; }
    /// Pastes into the viewer when it can paste; otherwise nothing.
    virtual void pasteAdjustments(const QList<std::shared_ptr<Adjustment>>& adjustments, bool replace)
    {
        (void)adjustments, (void)replace;
    }

    // What the application's menu commands ask besides.
    /// The viewer's or the primary photo's adjustments, handed to `completion`; not called
    /// when there is nothing to copy from.
    virtual void copyAdjustmentsWithCompletionHandler(std::function<void(const QList<std::shared_ptr<Adjustment>>&)> completion)
    {
        (void)completion;
    }
    /// A click in the viewer: the grid takes the keyboard focus.
    virtual void viewerFocused(NSObject* sender) { (void)sender; }
};
