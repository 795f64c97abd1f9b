#pragma once

#include "platform/appkit/NSResponder.h"
#include "platform/display/CALayer.h"
#include "platform/foundation/NSGeometry.h"

#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class NSAppearance;
class NSDraggingInfo;
class NSDraggingItem;
class NSDraggingSession;
class NSDraggingSource;
class NSGestureRecognizer;
class NSLayoutConstraint;
class NSTrackingArea;
class NSViewController;
class NSWindow;
class QRect;

/// The platform's autoresizing bits.
enum NSAutoresizingMaskOptions : unsigned {
    NSViewNotSizable = 0,
    NSViewMinXMargin = 1,
    NSViewWidthSizable = 2,
    NSViewMaxXMargin = 4,
    NSViewMinYMargin = 8,
    NSViewHeightSizable = 16,
    NSViewMaxYMargin = 32,
};

enum NSDragOperation : unsigned; // NSDragging.h names the values

enum NSWindowOrderingMode : int { NSWindowBelow = -1, NSWindowOut = 0, NSWindowAbove = 1 };

/// A view over a QWidget. Frames are doubles in the superview's coordinates, y up from its
/// bottom left unless the superview isFlipped; the widget's Qt geometry is only their
/// rounding, computed in qtRectForFrame and nowhere else. Bounds always start at zero.
///
/// Mouse and key events reaching the widget become NSEvents and go through the window's
/// sendEvent:, which picks the hit view (mouse) or the first responder (keys).
class NSView;

/// What a view's animator changes over time (the platform's `[view animator]`).
class NSViewAnimator {
public:
    explicit NSViewAnimator(NSView* view) : m_view(view) {}
    void setFrame(const NSRect& frame);
    void setFrameOrigin(const NSPoint& origin);
    void setFrameSize(const NSSize& size);
    void setAlphaValue(double alpha);
    /// Unhiding fades in from transparent; hiding fades out, then hides and restores alpha.
    void setHidden(bool hidden);
    /// Another key, animated with the view's defaultAnimationForKey: (set at once without one).
    void setValue(const QVariant& value, const QString& key);

private:
    NSView* m_view;
};

class NSView : public QWidget, public NSResponder, public CALayerDelegate, public CALayerHost {
    LM_RESPONDER(NSView, NSResponder)
public:
    explicit NSView(const NSRect& frame = {});
    ~NSView() override;

    NSRect frame() const { return m_frame; }
    virtual void setFrame(const NSRect& frame);
    void setFrameOrigin(const NSPoint& origin);
    virtual void setFrameSize(const NSSize& size);
    NSRect bounds() const { return {{0, 0}, m_frame.size}; }
    virtual bool isFlipped() const { return false; }

    /// How much larger than its frame the view and everything in it show: a magnifying clip
    /// view sets it on its document, 1 otherwise. Frames, bounds, conversions and event
    /// locations stay in points; the widget, drawRect:, the layer tree and the subviews'
    /// widgets scale, so a point of the view covers this many points of its superview.
    double contentScale() const { return m_contentScale; }
    void setContentScale(double scale);
    /// This view's scale times its superviews': widget points per point of this view.
    double effectiveContentScale() const;
    /// The part of the widget (Qt coordinates, integral edges) that `rect` of the view's
    /// bounds covers, at the effective content scale.
    QRect widgetRectForRect(const NSRect& rect) const;

    NSView* superview() const;
    QList<NSView*> subviews() const;
    /// Adds on top of the siblings (reparenting from another superview).
    void addSubview(NSView* view);
    /// Adds above or below `relativeTo` (a sibling), or, when that is null or not a
    /// sibling, above or below every sibling.
    void addSubview(NSView* view, NSWindowOrderingMode place, NSView* relativeTo);
    void removeFromSuperview();
    bool isDescendantOf(const NSView* view) const;
    NSWindow* window() const;
    NSViewController* viewController() const { return m_viewController; }

    /// Points and rectangles between this view and `view` (nullptr: the window's base
    /// coordinates, y up from the bottom left of its content).
    NSPoint convertPointToView(const NSPoint& point, const NSView* view) const;
    NSPoint convertPointFromView(const NSPoint& point, const NSView* view) const;
    NSRect convertRectToView(const NSRect& rect, const NSView* view) const;
    NSRect convertRectFromView(const NSRect& rect, const NSView* view) const;

    /// The deepest visible subview containing `point` (in the superview's coordinates),
    /// this view when no subview does, nullptr when outside.
    virtual NSView* hitTest(const NSPoint& point);
    bool mouseInRect(const NSPoint& point, const NSRect& rect) const;
    virtual bool acceptsFirstMouse(NSEvent* event) const;

    unsigned autoresizingMask() const { return m_autoresizingMask; }
    void setAutoresizingMask(unsigned mask) { m_autoresizingMask = mask; }
    bool autoresizesSubviews() const { return m_autoresizesSubviews; }
    void setAutoresizesSubviews(bool value) { m_autoresizesSubviews = value; }
    virtual void resizeSubviewsWithOldSize(const NSSize& oldSize);
    virtual void resizeWithOldSuperviewSize(const NSSize& oldSize);

    /// Draws into the current graphics context: y up (or down when flipped) in the view's
    /// bounds. The context is made only when drawRect: asks for it.
    virtual void drawRect(const NSRect& dirtyRect);
    void setNeedsDisplay(bool needsDisplay);
    void setNeedsDisplayInRect(const NSRect& rect);
    void display();

    bool needsLayout() const { return m_needsLayout; }
    void setNeedsLayout(bool needsLayout);
    /// Applies the view's constraints to its subviews; overrides call the base first.
    virtual void layout();
    void layoutSubtreeIfNeeded();
    /// Constraints held by this view, relating it or its subviews.
    QList<std::shared_ptr<NSLayoutConstraint>> constraints() const { return m_constraints; }
    void addConstraint(std::shared_ptr<NSLayoutConstraint> constraint);
    void addConstraints(const QList<std::shared_ptr<NSLayoutConstraint>>& constraints);
    void removeConstraint(const std::shared_ptr<NSLayoutConstraint>& constraint);
    bool translatesAutoresizingMaskIntoConstraints() const { return m_translatesMask; }
    void setTranslatesAutoresizingMaskIntoConstraints(bool value) { m_translatesMask = value; }

    bool inLiveResize() const;
    virtual void viewWillStartLiveResize();
    virtual void viewDidEndLiveResize();
    virtual void viewWillMoveToWindow(NSWindow* window);
    virtual void viewDidMoveToWindow();
    virtual void viewWillMoveToSuperview(NSView* superview);
    virtual void viewDidMoveToSuperview();

    /// The menu of a right click or Control-click; the default is the view's menu.
    virtual std::shared_ptr<NSMenu> menuForEvent(NSEvent* event);
    std::shared_ptr<NSMenu> menu() const override { return m_menu; }
    void setMenu(std::shared_ptr<NSMenu> menu) { m_menu = std::move(menu); }

    /// The keyboard loop: Tab moves the first responder to the next key view.
    NSView* nextKeyView() const { return m_nextKeyView; }
    void setNextKeyView(NSView* view);
    NSView* previousKeyView() const { return m_previousKeyView; }
    /// The next (previous) key view, following the loop, that accepts first responder.
    NSView* nextValidKeyView() const;
    NSView* previousValidKeyView() const;

    long tag() const { return m_tag; }
    void setTag(long tag) { m_tag = tag; }
    QString identifier() const { return m_identifier; }
    void setIdentifier(const QString& identifier) { m_identifier = identifier; }
    /// Hidden as the view was told (setHidden:), whether or not its window shows.
    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden);
    void setVisible(bool visible) override;
    bool isHiddenOrHasHiddenAncestor() const;
    double alphaValue() const { return m_alphaValue; }
    void setAlphaValue(double alpha);

    /// The view's own appearance, else the superview's, else what the default provider
    /// answers: the application's effective appearance unless a provider is set.
    std::shared_ptr<const NSAppearance> appearance() const { return m_appearance; }
    void setAppearance(std::shared_ptr<const NSAppearance> appearance);
    std::shared_ptr<const NSAppearance> effectiveAppearance() const;
    virtual void viewDidChangeEffectiveAppearance();
    /// Where effectiveAppearance ends when no view up the tree has one (the application's).
    using AppearanceProvider = std::function<std::shared_ptr<const NSAppearance>()>;
    static void setDefaultAppearanceProvider(AppearanceProvider provider);

    /// Posts "NSViewFrameDidChangeNotification" on frame changes (on by default).
    bool postsFrameChangedNotifications() const { return m_postsFrameChanges; }
    void setPostsFrameChangedNotifications(bool value) { m_postsFrameChanges = value; }
    static const QString NSViewFrameDidChangeNotification;
    /// Posts "NSViewBoundsDidChangeNotification" when the bounds change apart from the frame
    /// (a clip view scrolled or magnified; on by default).
    bool postsBoundsChangedNotifications() const { return m_postsBoundsChanges; }
    void setPostsBoundsChangedNotifications(bool value) { m_postsBoundsChanges = value; }
    static const QString NSViewBoundsDidChangeNotification;

    NSResponder* nextResponder() const override;
    bool acceptsFirstResponder() const override { return false; }
    bool becomeFirstResponder() override;
    NSUndoManager* undoManager() const override;
    /// Asks the subviews in turn; YES when one handled the key.
    bool performKeyEquivalent(NSEvent* event) override;
    /// Pops up menuForEvent:'s menu, else passes the event on.
    void rightMouseDown(NSEvent* event) override;

    // Layers.
    bool wantsLayer() const { return m_wantsLayer; }
    /// A layer-backed view paints through a backing layer: its background, what drawRect:
    /// (or updateLayer) puts in it, the sublayers code adds (under the subviews) and its border.
    void setWantsLayer(bool wants);
    /// The backing layer, or the layer a layer-hosting view shows; null otherwise.
    CALayerPtr layer() const { return m_layer; }
    /// Makes the view layer-hosting: `layer` is the root of the tree it shows.
    void setLayer(const CALayerPtr& layer);
    virtual CALayerPtr makeBackingLayer();
    /// YES: display calls updateLayer instead of drawing through drawRect:.
    virtual bool wantsUpdateLayer() const { return false; }
    virtual void updateLayer() {}
    /// The animation the view's animator uses for `key`; null for keys that set at once.
    virtual CAAnimationPtr defaultAnimationForKey(const QString& key) const;
    /// The values of animatable keys ("frame", "alphaValue" and the view's own); the base
    /// knows the first two and answers invalid, or does nothing, for others.
    virtual QVariant animatableValueForKey(const QString& key) const;
    virtual void setAnimatableValue(const QVariant& value, const QString& key);
    NSViewAnimator animator() { return NSViewAnimator(this); }

    // Tracking areas (NSTrackingArea.h). The pointer is tracked on the widget only while an
    // area asks for moves or watches a part of the view.
    void addTrackingArea(const std::shared_ptr<NSTrackingArea>& area);
    void removeTrackingArea(const std::shared_ptr<NSTrackingArea>& area);
    QList<std::shared_ptr<NSTrackingArea>> trackingAreas() const;
    /// Called when the view's size or window changes, for areas that follow the view.
    virtual void updateTrackingAreas();

    // Gesture recognizers (NSGestureRecognizer.h).
    void addGestureRecognizer(const std::shared_ptr<NSGestureRecognizer>& recognizer);
    void removeGestureRecognizer(const std::shared_ptr<NSGestureRecognizer>& recognizer);
    QList<std::shared_ptr<NSGestureRecognizer>> gestureRecognizers() const;

    // Drag and drop (NSDragging.h). A view takes drags carrying one of its registered types;
    // others pass it by as refused.
    void registerForDraggedTypes(const QStringList& types);
    void unregisterDraggedTypes();
    QStringList registeredDraggedTypes() const;
    virtual NSDragOperation draggingEntered(NSDraggingInfo* info);
    /// The default answers what draggingEntered: answered.
    virtual NSDragOperation draggingUpdated(NSDraggingInfo* info);
    virtual void draggingExited(NSDraggingInfo* info);
    virtual bool prepareForDragOperation(NSDraggingInfo* info);
    virtual bool performDragOperation(NSDraggingInfo* info);
    virtual void concludeDragOperation(NSDraggingInfo* info);
    /// Starts a drag of `items` (frames in this view's coordinates) from the mouse event;
    /// returns once it is over.
    std::shared_ptr<NSDraggingSession> beginDraggingSession(const QList<std::shared_ptr<NSDraggingItem>>& items,
                                                            NSEvent* event, NSDraggingSource* source);

    // The view as its layer's delegate and host.
    std::optional<CAActionPtr> actionForLayer(CALayer& layer, const QString& key) override;
    void layerTreeNeedsRepaint(CALayer& root) override;
    void layerTreeNeedsRepaintInRect(CALayer& root, CGRect rect) override;

    /// Qt rectangle (y down from the parent's top left, integral edges) for a frame in a
    /// superview of `superviewHeight` that may be flipped; and the inverse, exact.
    static QRect qtRectForFrame(const NSRect& frame, double superviewHeight, bool superviewFlipped);
    static NSRect frameForQtRect(const QRect& rect, double superviewHeight, bool superviewFlipped);

    // Internal: the window and the view controller keep these links.
    /// With a button held or a drag under way Qt tells only one widget of the pointer: the
    /// window's views with tracking areas learn of it here.
    static void trackPointerAcrossWindow(NSWindow* window, const QPoint& global, Qt::MouseButtons buttons,
                                         Qt::KeyboardModifiers modifiers);
    void setViewController(NSViewController* controller) { m_viewController = controller; }
    void applyQtGeometry();
    void notifyWindowChange(NSWindow* oldWindow, NSWindow* newWindow);
    void notifyLiveResize(bool starting);
    void notifyAppearanceChanged();

protected:
    bool event(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    NSPoint toBase(const NSPoint& point) const;
    /// A widget position (Qt, y down) as a point of the view.
    NSPoint pointForWidgetPosition(const QPointF& position) const;
    NSRect rectForWidgetRect(const QRect& rect) const;
    QRect qtRectInSuperview() const;
    void contentScaleChanged();
    NSPoint fromBase(const NSPoint& point) const;
    double superviewHeight() const;
    bool superviewFlipped() const;
    void adoptQtGeometry();
    bool forwardToWindow(QEvent* event);
    void syncLayerGeometry();
    void paintLayerTree(QPaintEvent* event);
    void placeLayerWidgets();
    struct Interaction;
    Interaction& interaction();
    void trackPointer(QEvent* event, bool inside);
    void trackPointerAt(const QPointF& local, bool insideWidget, Qt::MouseButtons buttons,
                        Qt::KeyboardModifiers modifiers, bool moved);
    void updatePointerTracking();
    bool dragTypesMatch(QDropEvent* event);
    std::unique_ptr<NSDraggingInfo> makeDraggingInfo(QDropEvent* event);
    void answerDrag(QDragMoveEvent* event, NSDragOperation answer, NSDragOperation mask);

    NSRect m_frame;
    unsigned m_autoresizingMask = NSViewNotSizable;
    bool m_autoresizesSubviews = true;
    bool m_needsLayout = false;
    bool m_translatesMask = true;
    bool m_applyingGeometry = false;
    bool m_inLayout = false;
    bool m_hidden = false;
    bool m_reparenting = false;
    bool m_layoutScheduled = false;
    bool m_postsFrameChanges = true;
    bool m_postsBoundsChanges = true;
    long m_tag = 0;
    double m_alphaValue = 1;
    double m_contentScale = 1;
    QString m_identifier;
    std::shared_ptr<NSMenu> m_menu;
    std::shared_ptr<const NSAppearance> m_appearance;
    NSViewController* m_viewController = nullptr;
    QList<std::shared_ptr<NSLayoutConstraint>> m_constraints;
    CALayerPtr m_layer;
    bool m_wantsLayer = false;
    bool m_layerHosting = false;
    bool m_layerContentsStale = true;
    bool m_layerWidgetsPending = false;
    QPointer<NSView> m_nextKeyView;
    QPointer<NSView> m_previousKeyView;
    std::unique_ptr<Interaction> m_interaction;
};
