#pragma once

#include "platform/appkit/NSViewController.h"

#include <QPointer>

class GridServices;
class NSView;
class ViewerEditViewController;

/// Shares the window's area between the one-up viewer (above) and the thumbnail strip or grid
/// (below) by the grid's filmstrip mode and strip height. Main thread.
class ViewerEditGridViewController : public NSViewController {
    LM_RESPONDER_NO_ACTIONS(ViewerEditGridViewController, NSViewController)
public:
    ViewerEditGridViewController();
    void loadView() override;
    void viewWillLayout() override;

    void setCollectionViewController(GridServices* grid) { m_collectionViewController = grid; }
    void setViewerView(NSView* viewer);
    void setGridView(NSView* grid);
    NSView* viewerView() const { return m_viewerView; }
    NSView* gridView() const { return m_gridView; }

    /// Strip shown: grid height = the strip height, viewer = the rest (all of it with the
    /// thumbnails hidden); grid only: the grid takes all, the viewer nothing.
    void updateSubviewConstraints(GridServices* grid);
    void filmstripSizeChanged(GridServices* grid) { updateSubviewConstraints(grid); }
    double gridViewHeightConstraint() const { return m_gridHeight; }
    double viewerHeightConstraint() const { return m_viewerHeight; }

private:
    GridServices* m_collectionViewController = nullptr;
    QPointer<NSView> m_viewerView;
    QPointer<NSView> m_gridView;
    double m_gridHeight = 0;
    double m_viewerHeight = 0;
};
