/*
 * Broadcasts tab selection and resizes the tab view by dragging its right edge. Waking from the
 * nib hooks up the pan recognizer and the tab view's delegate; loading the view then announces the
 * initial tab and applies the width kept in the document. A drag passes the edge test, remembers
 * its starting width, moves the width constraint and writes the result to the document when it
 * finishes. The tab view and the document controller must be set before these steps for them to
 * take effect.
 */
#include "app/browser/BrowserTabController.h"

#include "app/shell/document/Document.h"
#include "app/shell/document/WindowControllerServices.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSLayoutConstraint.h"
#include "platform/foundation/NSNotificationCenter.h"

#include <algorithm>

namespace {
constexpr double kMinimumWidth = 210;
constexpr double kMaximumWidth = 500;
constexpr double kEdgeGrip = 5;
} // namespace

void BrowserTabController::registerActions(NSActionTable& table)
{
    table.action("panGesture:", &BrowserTabController::panGesture);
}

BrowserTabController::BrowserTabController() = default;
BrowserTabController::~BrowserTabController() = default;

void BrowserTabController::awakeFromNib()
{
    m_panGestureRecognizer = std::make_shared<NSPanGestureRecognizer>(this, "panGesture:");
    m_panGestureRecognizer->setEnabled(true);
    m_panGestureRecognizer->setDelegate(this);
    if (m_tabView) {
        m_tabView->addGestureRecognizer(m_panGestureRecognizer);
        m_tabView->setDelegate(this);
    }
}

// The item travels in the user info only while it is the tab view's current selection. With
// nothing selected the notification still goes out, with empty user info, so receivers must cope
// with a missing item.
void BrowserTabController::postSelected(NSTabViewItem* item)
{
    if (!m_documentController)
        return;
    QVariantMap userInfo;
    NSTabViewItemPtr selected = m_tabView ? m_tabView->selectedTabViewItem() : nullptr;
    if (selected && selected.get() == item)
        userInfo.insert(QStringLiteral("tabViewItem"), variantFromObject(selected));
    NSNotificationCenter::defaultCenter().postNotificationName(kTabViewSelectedNotification,
                                                               m_documentController->notificationObject(), userInfo);
}

void BrowserTabController::viewDidLoad()
{
    postSelected(m_tabView && m_tabView->selectedTabViewItem() ? m_tabView->selectedTabViewItem().get() : nullptr);
    if (!m_documentController || !m_tabViewWidthConstraint)
        return;
    const auto document = m_documentController->document();
    // Zero stands for no stored width and leaves the constraint as it was.
    const qint64 saved = document ? document->tabWidthConstraint() : 0;
    // A single-file window collapses and hides the view without touching the stored width, so
    // other windows' setting is not overwritten.
    if (m_documentController->singleFileEditMode()) {
        m_tabViewWidthConstraint->setConstant(0);
        if (NSView* own = view())
            own->setHidden(true);
        return;
    }
    // The drag's bounds do not apply here: what was stored is what the user had.
    if (saved > 0 && double(saved) != m_tabViewWidthConstraint->constant())
        m_tabViewWidthConstraint->setConstant(double(saved));
}

void BrowserTabController::tabViewDidSelectTabViewItem(NSTabView*, NSTabViewItem* item) { postSelected(item); }

bool BrowserTabController::gestureRecognizerShouldAttemptToRecognizeWithEvent(NSGestureRecognizer* recognizer,
                                                                              NSEvent* event)
{
    if (recognizer != m_panGestureRecognizer.get() || !m_tabView || !event)
        return false;
    // A null source view means window coordinates. For bounds starting at 0 and 300 wide, the drag
    // is accepted from x = 295 on.
    const NSPoint point = m_tabView->convertPointFromView(event->locationInWindow(), nullptr);
    const NSRect bounds = m_tabView->bounds();
    return point.x >= bounds.origin.x + bounds.size.width - kEdgeGrip;
}

void BrowserTabController::panGesture(NSObject*)
{
    if (!m_tabViewWidthConstraint || !m_panGestureRecognizer)
        return;
    switch (m_panGestureRecognizer->state()) {
    case NSGestureRecognizerStateBegan:
        // The translation counts from the start of the drag, so it has to be added to this width
        // and not to the current one, which already includes earlier movement.
        m_startingWidth = m_tabViewWidthConstraint->constant();
        break;
    case NSGestureRecognizerStateEnded:
    case NSGestureRecognizerStateCancelled:
        // A cancelled drag keeps its width and is stored like a finished one. Unchanged widths are
        // not written, and fractions of a point are dropped.
        if (m_tabViewWidthConstraint->constant() != m_startingWidth && m_documentController)
            if (const auto document = m_documentController->document())
                document->setTabWidthConstraint(qint64(m_tabViewWidthConstraint->constant()));
        break;
    default: {
        const double t = m_panGestureRecognizer->translationInView(m_tabView).x;
        // From a starting width of 300, a translation of -120 gives 180 and is held at 210; one of
        // 250 gives 550 and is held at 500.
        m_tabViewWidthConstraint->setConstant(std::min(std::max(kMinimumWidth, m_startingWidth + t), kMaximumWidth));
        break;
    }
    }
}
