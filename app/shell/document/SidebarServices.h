#pragma once

#include <QString>
#include <QUrl>
#include <memory>

class PHAsset;

/// What a window asks of its sidebar controller (the folder or the Photos one).
class SidebarServices {
public:
    virtual ~SidebarServices() = default;
    virtual void setupAndRestoreSelection(bool restoreSelection) = 0;
    /// The toolbar image of that name, in its selected form when asked; empty without one.
    virtual QString toolbarImageNamed(const QString& name, bool selected) = 0;
    /// Absolute time in seconds of the last selection change or finished container load.
    virtual double lastChangeTime() const { return 0; }
    /// Moves the sidebar's selection one item up (the grid's Command-Up).
    virtual void selectPreviousItem() {}

    // What the grid asks of the sidebar beside the above.
    /// A window tab on the current sidebar item; NO when none opened.
    virtual bool openNewTabForAsset(bool /*activateTab*/) { return false; }
    /// The current item's saved grid selection put back, else its first image.
    virtual void goToFirstImageOrSelectionOfCurrentItem() {}
    /// Opens the sidebar down to the folder holding that file or folder.
    virtual void expandCurrentItemToShowSubItemWithFullPath(const QString& /*fullPath*/) {}
    virtual bool canExpandCurrentItemToShowSubItem() const { return false; }
    /// A folder opened in the grid: the subfolder of the current folder is selected, or shown
    /// in a new window tab.
    virtual void selectSubItemAtURL(const QUrl& /*url*/) {}
    virtual bool openNewTabForFolderURL(const QUrl& /*url*/, bool /*activateTab*/) { return false; }
    /// A window tab for that asset of the grid; the current item's tab unless told otherwise.
    virtual bool openNewTabForGridAsset(const std::shared_ptr<PHAsset>& /*asset*/, bool activateTab)
    {
        return openNewTabForAsset(activateTab);
    }

    // What the application's new-tab command asks.
    /// Selects the item of that partial path under the first root of that class.
    virtual bool selectItemWithPartialPath(const QString& /*partialPath*/, const QString& /*nodeClass*/) { return false; }
};
