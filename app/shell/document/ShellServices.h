#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <memory>

class Adjustment;
class NSMenu;
class NSMenuItem;
class NSObject;
class PHAsset;
class NSWindow;

/// What window controllers and windows ask of the application delegate. The delegate installs
/// itself; tests install doubles. Main thread.
class ShellServices {
public:
    virtual ~ShellServices() = default;
    virtual bool inPluginMode() const = 0;
    virtual void terminate(NSObject* sender) = 0;
    virtual void showImportantUpdateInfoInWindow(NSWindow* window) = 0;
    /// A modal alert with the (localized) message and an "OK" button; the button's code.
    virtual long simpleAlertWithMessageText(const QString& message) { (void)message; return 0; }
    /// YES when another open window edits the file asset.
    virtual bool isAssetBeingEdited(const std::shared_ptr<PHAsset>& asset) { (void)asset; return false; }
    virtual void alertImageAlreadyBeingEdited() {}
    /// Opens the file in a new single-file editing window; NO (with an alert) when a window
    /// edits it already.
    virtual bool openURLForEditingInNewWindow(const QUrl& url) { (void)url; return false; }
    /// Opens a window tab showing the sidebar node of that partial path under the root of
    /// that class; YES when a tab opened. Nothing by default.
    virtual bool newTabForPartialPath(const QString& /*partialPath*/, const QString& /*nodeClass*/, bool /*activateTab*/)
    {
        return false;
    }

    /// Opens a new Photos library browser window, cascaded from the front one when asked.
    virtual void newPhotoLibraryDocumentWithCascade(bool cascade) { (void)cascade; }
    /// The application's Copy Adjustments command (the primary photo's or the viewer's).
    virtual void copyAdjustments(NSObject* sender) { (void)sender; }
    virtual void saveAdjustmentsToClipboard(const QList<std::shared_ptr<Adjustment>>& adjustments) { (void)adjustments; }
    /// The adjustments last copied; empty when nothing was copied.
    virtual QList<std::shared_ptr<Adjustment>> clipboardAdjustments() const { return {}; }
    /// The main menu's Rating, Tags, add-preset and replace-preset submenus; nullptr without.
    virtual NSMenu* ratingMenu() const { return nullptr; }
    virtual NSMenu* tagsMenu() const { return nullptr; }
    virtual NSMenu* applyPresetsAdd() const { return nullptr; }
    virtual NSMenu* applyPresetsReplace() const { return nullptr; }
    /// The main menu's Edit With submenu, which every window's grid fills; nullptr without.
    virtual std::shared_ptr<NSMenu> editWithMenu() const { return nullptr; }

    /// Whether the viewer's contextual menu keeps an item the viewer leaves to the application.
    virtual bool validateContextualMenuItem(NSMenuItem* item) const { (void)item; return false; }

    /// nullptr while none is installed.
    static ShellServices* installed();
    static void install(ShellServices* services);
};
