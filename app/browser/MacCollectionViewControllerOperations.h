#pragma once

#include "platform/appkit/NSCollectionView.h"

#include <optional>

class NSEvent;
class NSMenuItem;
class NSObject;

/// What the grid view asks of its controller: every key and mouse gesture becomes one of
/// these requests, so that the controller stays the one authority over the selection.
class MacCollectionViewControllerOperations {
public:
    virtual ~MacCollectionViewControllerOperations() = default;

    virtual std::optional<NSIndexPath> primarySelection() const = 0;
    virtual void selectIndexPaths(const NSIndexPathSet& paths, const std::optional<NSIndexPath>& primary,
                                  unsigned scrollPosition, bool deselectOthers, bool force) = 0;
    void selectIndexPaths(const NSIndexPathSet& paths, const std::optional<NSIndexPath>& primary,
                          unsigned scrollPosition, bool deselectOthers)
    {
        selectIndexPaths(paths, primary, scrollPosition, deselectOthers, false);
    }

    virtual void goToPreviousImageByExtendingSelection(bool extend) = 0;
    virtual void goToNextImageByExtendingSelection(bool extend) = 0;
    virtual void goToFirstImageByExtendingSelection(bool extend) = 0;
    virtual void goToLastImageByExtendingSelection(bool extend) = 0;
    virtual void goToImageInPreviousRowByExtendingSelection(bool extend) = 0;
    virtual void goToImageInNextRowByExtendingSelection(bool extend) = 0;
    virtual void goToPreviousContainer() = 0;
    virtual void handleSpaceBarPressed() = 0;
    /// Shows or hides the viewer.
    virtual void viewerToolbarItemPressed(NSObject* sender) = 0;
    virtual void doubleClick(NSEvent* event) = 0;
    virtual void setCallSelectionPath(bool call) = 0;
    virtual void openImageInNewTab(const NSIndexPath& path, bool activateTab) = 0;
    /// NO drops the item from the grid's context menu.
    virtual bool validateContextualMenuItem(NSMenuItem* item) = 0;
};
