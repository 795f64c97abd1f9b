#include "app/workspace/ViewerEditGridViewController.h"

#include "app/shell/document/GridServices.h"
#include "platform/appkit/NSView.h"

namespace {

// Keeps the two heights laid out whenever the area changes size.
class SplitView : public NSView {
public:
    SplitView(const NSRect& frame, ViewerEditGridViewController* owner) : NSView(frame), m_owner(owner) {}
    void setFrame(const NSRect& frame) override
    {
        NSView::setFrame(frame);
        m_owner->viewWillLayout();
    }

private:
    ViewerEditGridViewController* m_owner;
};

} // namespace

ViewerEditGridViewController::ViewerEditGridViewController() : NSViewController(QStringLiteral("ViewerEditGridViewController")) {}

void ViewerEditGridViewController::loadView()
{
    setView(new SplitView(NSMakeRect(0, 0, 800, 600), this));
}

void ViewerEditGridViewController::setViewerView(NSView* viewer)
{
    m_viewerView = viewer;
    if (viewer)
        view()->addSubview(viewer);
    viewWillLayout();
}

void ViewerEditGridViewController::setGridView(NSView* grid)
{
    m_gridView = grid;
    if (grid)
        view()->addSubview(grid);
    viewWillLayout();
}

void ViewerEditGridViewController::viewWillLayout()
{
    updateSubviewConstraints(m_collectionViewController);
}

void ViewerEditGridViewController::updateSubviewConstraints(GridServices* grid)
{
    const NSRect area = view()->bounds();
    const double h = area.size.height;
    if (grid && grid->filmstripMode() != 0) {
        m_gridHeight = grid->filmstripHeight();
        m_viewerHeight = grid->hideThumbnails() ? h : h - m_gridHeight;
    } else {
        m_gridHeight = h;
        m_viewerHeight = 0;
    }
    // y up: the viewer along the top, the strip along the bottom.
    if (m_viewerView) {
        m_viewerView->setHidden(m_viewerHeight <= 0);
        m_viewerView->setFrame(NSMakeRect(0, h - m_viewerHeight, area.size.width, m_viewerHeight));
    }
    if (m_gridView) {
        const bool stripHidden = grid && grid->filmstripMode() != 0 && grid->hideThumbnails();
        m_gridView->setHidden(stripHidden);
        m_gridView->setFrame(NSMakeRect(0, 0, area.size.width, stripHidden ? 0 : m_gridHeight));
    }
}
