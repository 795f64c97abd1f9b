#pragma once

#include "platform/appkit/NSGestureRecognizer.h"
#include "platform/appkit/NSTabView.h"
#include "platform/appkit/NSViewController.h"

#include <QPointer>
#include <memory>

class NSLayoutConstraint;
class WindowControllerServices;

/// "Tab View Selected Notification": posted with the window controller's notification object
/// and the selected item under "tabViewItem" (an NSObjectPtr).
inline const QString kTabViewSelectedNotification = QStringLiteral("Tab View Selected Notification");

/// The left-side tab view's controller: tells the window's parts which tab is selected and
/// lets the user drag the tab view's right edge (210 to 500 points), storing the width in
/// the window's configuration.
class BrowserTabController : public NSViewController, public NSTabViewDelegate, public NSGestureRecognizerDelegate {
    LM_RESPONDER(BrowserTabController, NSViewController)
public:
    BrowserTabController();
    ~BrowserTabController() override;

    NSTabView* tabView() const { return m_tabView; }
    void setTabView(NSTabView* tabView) { m_tabView = tabView; }
    NSLayoutConstraint* tabViewWidthConstraint() const { return m_tabViewWidthConstraint; }
    void setTabViewWidthConstraint(NSLayoutConstraint* constraint) { m_tabViewWidthConstraint = constraint; }
    WindowControllerServices* documentController() const { return m_documentController; }
    void setDocumentController(WindowControllerServices* controller) { m_documentController = controller; }
    NSPanGestureRecognizer* panGestureRecognizer() const { return m_panGestureRecognizer.get(); }

    void awakeFromNib() override;
    /// Announces the selected tab, then applies the stored width (none in single-file windows).
    void viewDidLoad() override;
    void tabViewDidSelectTabViewItem(NSTabView* tabView, NSTabViewItem* item) override;
    /// Only its own recognizer, and only within 5 points of the tab view's right edge.
    bool gestureRecognizerShouldAttemptToRecognizeWithEvent(NSGestureRecognizer* recognizer, NSEvent* event) override;
    void panGesture(NSObject* sender);
    bool validateMenuItem(NSMenuItem*) override { return false; }

private:
    void postSelected(NSTabViewItem* item);

    QPointer<NSTabView> m_tabView;
    NSLayoutConstraint* m_tabViewWidthConstraint = nullptr;
    WindowControllerServices* m_documentController = nullptr;
    std::shared_ptr<NSPanGestureRecognizer> m_panGestureRecognizer;
    double m_startingWidth = 0;
};
