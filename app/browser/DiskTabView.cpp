#include "app/browser/DiskTabView.h"

#include "LumoraExtension/shell/ThemeManager.h"
#include "app/browser/BrowserTabController.h"
#include "app/shell/document/Document.h"
#include "app/shell/document/WindowControllerServices.h"
#include "platform/appkit/NSBox.h"
#include "platform/appkit/NSCursor.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSLayoutConstraint.h"
#include "platform/appkit/NSTabView.h"
#include "platform/appkit/NSTrackingArea.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr unsigned kTrackingOptions = NSTrackingMouseEnteredAndExited | NSTrackingMouseMoved
    | NSTrackingActiveInKeyWindow | NSTrackingInVisibleRect;
constexpr double kMinimumHeight = 90;
constexpr double kMaximumHeight = 500;

bool inDividerZone(const NSPoint& point) { return point.y >= -10 && point.y <= 0; }
} // namespace

void DiskTabView::registerActions(NSActionTable& table) { table.action("panGesture:", &DiskTabView::panGesture); }

DiskTabView::~DiskTabView() = default;

void DiskTabView::awakeFromNib()
{
    NSView::awakeFromNib();
    m_resizeTrackingArea = std::make_shared<NSTrackingArea>(bounds(), kTrackingOptions, this);
    addTrackingArea(m_resizeTrackingArea);
    // Off until this window's tab controller says the disk tab is selected.
    m_panGestureRecognizer = std::make_shared<NSPanGestureRecognizer>(this, "panGesture:");
    m_panGestureRecognizer->setEnabled(false);
    m_panGestureRecognizer->setDelegate(this);
    addGestureRecognizer(m_panGestureRecognizer);
    if (m_documentController) {
        QPointer<DiskTabView> self(this);
        m_selectionObserver = NSNotificationCenter::defaultCenter().addObserverForName(
            kTabViewSelectedNotification, m_documentController->notificationObject(), nullptr,
            [self](const NSNotification& note) {
                if (self)
                    self->tabViewItemSelected(note);
            });
        const auto document = m_documentController->document();
        const qint64 saved = document ? document->favoritesHeightConstraint() : 0;
        if (m_favoritesViewHeight && saved > 0 && double(saved) != m_favoritesViewHeight->constant())
            m_favoritesViewHeight->setConstant(double(saved));
    }
    ThemeManager& theme = ThemeManager::sharedThemeManager();
    if (m_dividerLine2)
        m_dividerLine2->setBorderColor(theme.colorForKey(QStringLiteral("Box Border Color")));
    if (m_dividerLine)
        m_dividerLine->setBorderColor(theme.colorForKey(QStringLiteral("Box Highlight Color")));
}

void DiskTabView::tabViewItemSelected(const NSNotification& notification)
{
    const auto item = objectFromVariant<NSTabViewItem>(notification.userInfo.value(QStringLiteral("tabViewItem")));
    m_panGestureRecognizer->setEnabled(item && item.get() == m_diskTabViewItem);
}

bool DiskTabView::gestureRecognizerShouldAttemptToRecognizeWithEvent(NSGestureRecognizer* recognizer, NSEvent* event)
{
    if (recognizer != m_panGestureRecognizer.get() || !m_favoritesView || !event)
        return false;
    return inDividerZone(m_favoritesView->convertPointFromView(event->locationInWindow(), nullptr));
}

void DiskTabView::mouseExited(NSEvent*) { NSCursor::arrowCursor()->set(); }

void DiskTabView::mouseMoved(NSEvent* event)
{
    if (!event || !m_favoritesView)
        return;
    const NSPoint p = m_favoritesView->convertPointFromView(event->locationInWindow(), nullptr);
    const NSRect area = m_favoritesView->bounds();
    if (inDividerZone(p))
        NSCursor::resizeUpDownCursor()->set();
    // Left alone near the right edge, where the tab view's resize cursor belongs.
    else if (std::abs(p.y - (area.origin.y + area.size.height)) >= 5 && p.x < area.origin.x + area.size.width - 5)
        NSCursor::arrowCursor()->set();
}

void DiskTabView::panGesture(NSObject*)
{
    if (!m_favoritesViewHeight || !m_panGestureRecognizer)
        return;
    switch (m_panGestureRecognizer->state()) {
    case NSGestureRecognizerStateBegan:
        m_startingHeight = m_favoritesViewHeight->constant();
        break;
    case NSGestureRecognizerStateEnded:
    case NSGestureRecognizerStateCancelled:
        if (m_favoritesViewHeight->constant() != m_startingHeight && m_documentController)
            if (const auto document = m_documentController->document())
                document->setFavoritesHeightConstraint(qint64(m_favoritesViewHeight->constant()));
        break;
    default: {
        const double t = m_panGestureRecognizer->translationInView(this).y;
        m_favoritesViewHeight->setConstant(std::min(std::max(kMinimumHeight, m_startingHeight - t), kMaximumHeight));
        break;
    }
    }
}
