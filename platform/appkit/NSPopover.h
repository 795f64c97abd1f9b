#pragma once

#include "platform/appkit/NSView.h"
#include "platform/foundation/NSGeometry.h"
#include "platform/foundation/NSNotificationCenter.h"

#include <QPointer>
#include <memory>

class NSAppearance;
class NSPanel;
class NSPopover;

class NSViewController;
class PopoverClickWatcher;

enum NSPopoverBehavior : int {
    NSPopoverBehaviorApplicationDefined = 0,
    NSPopoverBehaviorTransient = 1,
    NSPopoverBehaviorSemitransient = 2,
};

enum NSRectEdge : int {
    NSRectEdgeMinX = 0,
    NSRectEdgeMinY = 1,
    NSRectEdgeMaxX = 2,
    NSRectEdgeMaxY = 3,
};

inline const QString NSPopoverWillShowNotification = QStringLiteral("NSPopoverWillShowNotification");
inline const QString NSPopoverDidShowNotification = QStringLiteral("NSPopoverDidShowNotification");
inline const QString NSPopoverWillCloseNotification = QStringLiteral("NSPopoverWillCloseNotification");
inline const QString NSPopoverDidCloseNotification = QStringLiteral("NSPopoverDidCloseNotification");

/// A popover's delegate; every method is optional. Notification objects are the popover.
class NSPopoverDelegate {
public:
    virtual ~NSPopoverDelegate() = default;
    virtual bool popoverShouldClose(NSPopover*) { return true; }
    virtual void popoverWillShow(const NSNotification&) {}
    virtual void popoverDidShow(const NSNotification&) {}
    virtual void popoverWillClose(const NSNotification&) {}
    virtual void popoverDidClose(const NSNotification&) {}
};

/// A floating panel next to a rectangle of a view, holding a view controller's view. Its
/// window's content view is the controller's view, inside the popover's frame view (which
/// draws the background in the popover's appearance). A transient popover closes on a click
/// anywhere outside it; a click on the view it points at closes it and is then swallowed,
/// so the button that opened it does not open it again.
class NSPopover : public NSResponder {
    LM_RESPONDER(NSPopover, NSResponder)
public:
    NSPopover();
    ~NSPopover() override;

    NSViewController* contentViewController() const { return m_controller; }
    void setContentViewController(NSViewController* controller);
    /// The content's size; the controller's view size until set.
    NSSize contentSize() const;
    void setContentSize(const NSSize& size);
    NSPopoverBehavior behavior() const { return m_behavior; }
    void setBehavior(NSPopoverBehavior behavior) { m_behavior = behavior; }
    /// The appearance of the frame view and the content (nullptr: the window's).
    std::shared_ptr<const NSAppearance> appearance() const { return m_appearance; }
    void setAppearance(std::shared_ptr<const NSAppearance> appearance);
    bool animates() const { return m_animates; }
    void setAnimates(bool animates) { m_animates = animates; }
    NSPopoverDelegate* delegate() const { return m_delegate; }
    void setDelegate(NSPopoverDelegate* delegate) { m_delegate = delegate; }

    bool isShown() const;
    NSRect positioningRect() const { return m_positioningRect; }
    NSView* positioningView() const { return m_positioningView; }

    /// Shows the popover at `rect` of `view` (in its coordinates) on the preferred edge, or on
    /// the opposite one when the screen has no room there. A shown popover moves.
    void showRelativeToRect(const NSRect& rect, NSView* view, NSRectEdge preferredEdge);
    /// Asks the delegate, then closes.
    void performClose(NSObject* sender);
    /// Closes without asking.
    void close();

    /// The popover's window (made on first show); nullptr before.
    NSPanel* window() const { return m_window; }
    /// The view around the content view, drawing the popover's background.
    NSView* frameView() const { return m_frameView; }

    /// Where a popover of `size` goes for the anchor rectangle (global, y up), with `gap`
    /// points between them, kept within `visible`.
    static NSRect frameForPopover(const NSSize& size, const NSRect& anchor, NSRectEdge edge, const NSRect& visible,
                                  double gap = 2);

private:
    friend class PopoverClickWatcher;
    void ensureWindow();
    void post(const QString& name, void (NSPopoverDelegate::*method)(const NSNotification&));
    /// A press reaching `widget`: closes when it lies outside; YES when the press is swallowed.
    bool handleOutsidePress(QWidget* widget);

    NSViewController* m_controller = nullptr;
    NSSize m_contentSize;
    NSPopoverBehavior m_behavior = NSPopoverBehaviorApplicationDefined;
    std::shared_ptr<const NSAppearance> m_appearance;
    bool m_animates = true;
    NSPopoverDelegate* m_delegate = nullptr;
    NSPanel* m_window = nullptr;
    NSView* m_frameView = nullptr;
    QPointer<NSView> m_positioningView;
    NSRect m_positioningRect;
    std::unique_ptr<PopoverClickWatcher> m_watcher;
    bool m_closing = false;
};
