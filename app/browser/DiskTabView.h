#pragma once

#include "platform/appkit/NSGestureRecognizer.h"
#include "platform/appkit/NSView.h"
#include "platform/foundation/NSNotificationCenter.h"

#include <QPointer>
#include <memory>

class NSBox;
class NSLayoutConstraint;
class NSTabViewItem;
class NSTrackingArea;
class WindowControllerServices;

/// The disk tab's view: the browser outline over the favourites, with a divider the user
/// drags (90 to 500 points of favourites) while this tab is selected; the height is stored
/// in the window's configuration. Flipped: y grows downwards.
class DiskTabView : public NSView, public NSGestureRecognizerDelegate {
    LM_RESPONDER(DiskTabView, NSView)
public:
    using NSView::NSView;
    ~DiskTabView() override;

    bool isFlipped() const override { return true; }
    NSView* favoritesView() const { return m_favoritesView; }
    void setFavoritesView(NSView* view) { m_favoritesView = view; }
    NSTabViewItem* diskTabViewItem() const { return m_diskTabViewItem; }
    void setDiskTabViewItem(NSTabViewItem* item) { m_diskTabViewItem = item; }
    NSLayoutConstraint* favoritesViewHeight() const { return m_favoritesViewHeight; }
    void setFavoritesViewHeight(NSLayoutConstraint* constraint) { m_favoritesViewHeight = constraint; }
    WindowControllerServices* documentController() const { return m_documentController; }
    void setDocumentController(WindowControllerServices* controller) { m_documentController = controller; }
    void setDividerLines(NSBox* line, NSBox* line2) { m_dividerLine = line, m_dividerLine2 = line2; }
    NSPanGestureRecognizer* panGestureRecognizer() const { return m_panGestureRecognizer.get(); }

    void awakeFromNib() override;
    bool gestureRecognizerShouldAttemptToRecognizeWithEvent(NSGestureRecognizer* recognizer, NSEvent* event) override;
    void mouseEntered(NSEvent*) override {}
    void mouseExited(NSEvent* event) override;
    void mouseMoved(NSEvent* event) override;
    void panGesture(NSObject* sender);

private:
    void tabViewItemSelected(const NSNotification& notification);

    QPointer<NSView> m_favoritesView;
    NSTabViewItem* m_diskTabViewItem = nullptr;
    NSLayoutConstraint* m_favoritesViewHeight = nullptr;
    WindowControllerServices* m_documentController = nullptr;
    NSBox* m_dividerLine = nullptr;
    NSBox* m_dividerLine2 = nullptr;
    std::shared_ptr<NSTrackingArea> m_resizeTrackingArea;
    std::shared_ptr<NSPanGestureRecognizer> m_panGestureRecognizer;
    NSObserverToken m_selectionObserver;
    double m_startingHeight = 0;
};
