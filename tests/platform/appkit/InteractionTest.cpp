// Pointer tracking, cursors, gesture recognizers, drag and drop and tab views, driven through
// real widgets as a person uses them (QTest on X11 under Xvfb).
#include "tests/platform/appkit/AppKitTestSupport.h"

#include "platform/appkit/NSCursor.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSGestureRecognizer.h"
#include "platform/appkit/NSTrackingArea.h"
#include "platform/appkit/NSView.h"
#include "platform/appkit/NSWindow.h"
#include "platform/foundation/NSNotificationCenter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QTest>
#include <QWindow>

namespace {


// QTest moves a widget's pointer by warping it on X11; the server's enter, leave and motion
// events come back asynchronously.
void movePointer(QWidget* widget, QPoint local)
{
    QTest::mouseMove(widget, local);
    // Runs the event loop for 30 ms so that the events of this move are handled before the next
    // one; without it they could arrive after the test's checks.
    QTest::qWait(30);
}

// A touchpad gesture as Qt delivers it, two fingers at (60, 60) of `widget`.
void sendNativeGesture(QWidget* widget, Qt::NativeGestureType type, double value)
{
    const QPointF local(60, 60);
    // The event can live on the stack because sendEvent delivers it before returning and takes no
    // ownership. The trailing 1 is the sequence id, the same for the events of one gesture.
    QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, local, local,
                              widget->mapToGlobal(local), value, {}, 1);
    QApplication::sendEvent(widget, &event);
}

// Waits until the window is exposed, so that pointer events sent afterwards find it on screen. A
// failed ASSERT ends this helper and not the test that called it.
void showWindow(NSWindow& window)
{
    window.makeKeyAndOrderFront(nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
}

// Tracking ---------------------------------------------------------------------------------------------------

class HoverView : public NSView {
public:
    using NSView::NSView;
    void mouseEntered(NSEvent* event) override
    {
        log << QStringLiteral("entered ") + event->trackingArea()->userInfo().value("name").toString();
        NSCursor::crosshairCursor()->set();
        // Read back from the window's handle at once: setting a cursor must reach the window
        // without waiting for another event.
        cursorInside = window()->windowHandle()->cursor().shape();
    }
    void mouseExited(NSEvent* event) override
    {
        log << QStringLiteral("exited ") + event->trackingArea()->userInfo().value("name").toString();
        NSCursor::arrowCursor()->set();
    }
    void mouseMoved(NSEvent* event) override
    {
        ++moves;
        // The event carries window coordinates; passing null as the source view converts from
        // those into this view's own, y up.
        lastMove = convertPointFromView(event->locationInWindow(), nullptr);
    }
    QStringList log;
    int moves = 0;
    NSPoint lastMove;
    // A shape that the handlers here never set, so finding it later means no enter event came.
    Qt::CursorShape cursorInside = Qt::BlankCursor;
};

TEST(TrackingArea, OptionsDecideWhichEventsTheOwnerGets)
{
    struct Case {
        // The numbers are sums of option bits: 33 is 1 (entered and exited) + 32 (key window), 545
        // adds 512 (visible rect), 547 adds 2 (moves) and 1571 adds 1024 (during drags). 0x221 is
        // 545 again in hexadecimal, and 0x281 swaps the key window bit for 128 (always active).
        unsigned options;
        bool key; // the view's window is the key window
        bool entersAndExits, moves;
    } cases[] = {
        {33, true, true, false},      // entered/exited in the key window
        {33, false, false, false},    // ... silent in another window
        {545, true, true, false},     // following the visible rect
        {547, true, true, true},      // with moves
        {1571, true, true, true},     // and during drags
        {0x221, true, true, false},
        {0x281, false, true, false},  // always active
    };
    for (const Case& c : cases) {
        NSWindow window(NSMakeRect(100, 100, 300, 200));
        auto* view = new HoverView(NSMakeRect(100, 50, 100, 100));
        window.contentView()->addSubview(view);
        NSWindow other(NSMakeRect(500, 100, 100, 100));
        showWindow(window);
        if (!c.key) {
            showWindow(other);
            // Takes key status away from `window`, whose area must then stay silent unless it is
            // always active.
            other.makeKeyWindow();
        }
        // A visible-rect area ignores its rectangle; the others watch theirs (the whole view).
        const NSRect rect = (c.options & NSTrackingInVisibleRect) ? NSRect{} : view->bounds();
        auto area = NSTrackingArea::make(rect, c.options, view, {{"name", "hover"}});
        view->addTrackingArea(area);
        EXPECT_EQ(view->trackingAreas().size(), 1);
        // An area that covers the whole view can follow Qt's enter and leave events, so mouse
        // tracking is expected only where moves are asked for.
        EXPECT_EQ(view->hasMouseTracking(), c.moves) << c.options;

        // The path starts and ends outside the view, which covers x 100 to 200 and y 50 to 150 of
        // the window, so one enter and one exit are expected.
        movePointer(window.contentView(), QPoint(20, 20));
        movePointer(view, QPoint(50, 50));
        movePointer(view, QPoint(60, 40));
        movePointer(window.contentView(), QPoint(280, 20));
        const QStringList expected = c.entersAndExits ? QStringList{"entered hover", "exited hover"} : QStringList{};
        EXPECT_EQ(view->log, expected) << c.options;
        // Tested as more than zero because the number of motion events that come back from the
        // server is not fixed.
        EXPECT_EQ(view->moves > 0, c.moves) << c.options;
        if (c.moves) {
            // The last move inside was to (60, 40) from the top of a view 100 high, so y is 100 -
            // 40 = 60.
            EXPECT_EQ(view->lastMove, (NSPoint{60, 60})) << c.options;
        }
        if (c.entersAndExits) {
            EXPECT_EQ(view->cursorInside, Qt::CrossCursor) << c.options;
            EXPECT_EQ(window.windowHandle()->cursor().shape(), Qt::ArrowCursor) << c.options;
        }
        view->removeTrackingArea(area);
        EXPECT_TRUE(view->trackingAreas().isEmpty());
        EXPECT_FALSE(view->hasMouseTracking());
    }
}

TEST(TrackingArea, APartOfTheViewIsEnteredByMovesAndTheViewRefreshesItsAreas)
{
    // Replaces its area on each update: the old one is removed first, or every resize would leave
    // another behind, and the new one covers the left half of the current bounds.
    class Resizing : public HoverView {
    public:
        using HoverView::HoverView;
        int updates = 0;
        void updateTrackingAreas() override
        {
            ++updates;
            for (const auto& area : trackingAreas())
                removeTrackingArea(area);
            addTrackingArea(NSTrackingArea::make(NSMakeRect(0, 0, bounds().size.width / 2, bounds().size.height),
                                                 NSTrackingMouseEnteredAndExited | NSTrackingActiveAlways, this,
                                                 {{"name", "left"}}));
        }
    };
    NSWindow window(NSMakeRect(100, 100, 300, 200));
    auto* view = new Resizing(NSMakeRect(0, 0, 200, 100));
    window.contentView()->addSubview(view);
    showWindow(window);
    // Sets up the first area, x < 100, by hand; the resize that follows has to call the override
    // by itself. Hence at least two updates.
    view->updateTrackingAreas();
    view->setFrameSize(NSMakeSize(100, 100)); // the left half is now x < 50
    EXPECT_GE(view->updates, 2);
    ASSERT_EQ(view->trackingAreas().size(), 1);
    EXPECT_TRUE(view->hasMouseTracking()); // a part of the view needs moves
    // x = 80 lies inside the old left half (x < 100) and outside the new one (x < 50), so an entry
    // here would mean the area was not refreshed.
    movePointer(view, QPoint(80, 50)); // right half: nothing
    EXPECT_TRUE(view->log.isEmpty());
    movePointer(view, QPoint(20, 50));
    // Still inside the view, so Qt sends no leave event; the exit has to be worked out from the
    // move.
    movePointer(view, QPoint(70, 50));
    EXPECT_EQ(view->log, (QStringList{"entered left", "exited left"}));
}

namespace {

// A drop zone: logs its area's events and shows the closed hand on cursor updates, leaving
// the arrow's return to the area.
class DropZone : public NSView {
public:
    using NSView::NSView;
    void mouseEntered(NSEvent*) override { log << QStringLiteral("entered"); }
    void mouseExited(NSEvent*) override { log << QStringLiteral("exited"); }
    void mouseMoved(NSEvent*) override { ++moves; }
    void cursorUpdate(NSEvent* event) override
    {
        log << QStringLiteral("cursor ") + event->trackingArea()->userInfo().value("name").toString();
        NSCursor::closedHandCursor()->set();
        cursorAfterUpdate = window()->windowHandle()->cursor().shape();
    }
    QStringList log;
    int moves = 0;
    Qt::CursorShape cursorAfterUpdate = Qt::BlankCursor;
};

} // namespace

// The same two zones are crossed twice, first with a mouse button held and then by a drag and
// drop, and must log the same thing both times.
TEST(TrackingArea, WhileDraggingOnlyAreasThatAskHearThePointerAndCursorUpdatesFollowIt)
{
    NSWindow window(NSMakeRect(100, 100, 400, 200));
    auto* start = new NSView(NSMakeRect(0, 0, 100, 200));
    auto* zone = new DropZone(NSMakeRect(150, 50, 100, 100));
    auto* plain = new DropZone(NSMakeRect(280, 50, 100, 100));
    for (NSView* view : {start, static_cast<NSView*>(zone), static_cast<NSView*>(plain)})
        window.contentView()->addSubview(view);
    // 1575: entered/exited, moves, cursor updates, key window, visible rect, during drags; 545
    // and cursor updates without the drag bit.
    zone->addTrackingArea(NSTrackingArea::make({}, 1571 | NSTrackingCursorUpdate, zone, {{"name", "zone"}}));
    // Here the sum is 545 + 4 = 549, which lacks the 1024 bit that keeps an area listening while a
    // button is down.
    plain->addTrackingArea(NSTrackingArea::make({}, 545 | NSTrackingCursorUpdate, plain, {{"name", "plain"}}));
    showWindow(window);
    NSCursor::arrowCursor()->set();

    // A press in one view, held across the others: Qt sends every move to the pressed widget.
    const auto dragTo = [&](NSView* over, QPoint local) {
        // Positions are given in the view under the pointer and translated into the pressed view's
        // coordinates, where they fall outside its bounds. The left button is listed as held but
        // not as the cause of the event, as in a real drag move.
        const QPoint global = over->mapToGlobal(local);
        QMouseEvent move(QEvent::MouseMove, start->mapFromGlobal(QPointF(global)), QPointF(global), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(start, &move);
    };
    QTest::mousePress(start, Qt::LeftButton, {}, QPoint(50, 100));
    // This move both enters the zone and counts as a move in it, so two moves are expected below
    // along with one entry and one cursor update.
    dragTo(zone, {40, 40});
    dragTo(zone, {60, 50});
    EXPECT_EQ(window.windowHandle()->cursor().shape(), Qt::ClosedHandCursor);
    dragTo(plain, {50, 50});
    QTest::mouseRelease(start, Qt::LeftButton, {}, QPoint(50, 100));
    EXPECT_EQ(zone->log, (QStringList{"entered", "cursor zone", "exited"}));
    EXPECT_EQ(zone->moves, 2);
    EXPECT_EQ(zone->cursorAfterUpdate, Qt::ClosedHandCursor);
    EXPECT_EQ(window.windowHandle()->cursor().shape(), Qt::ArrowCursor) << "the exit restores the arrow";
    EXPECT_TRUE(plain->log.isEmpty()) << "no drag bit: silent while the button is down";

    // A drag and drop brings no mouse events at all, only drag events, to views that take no drops.
    zone->log.clear();
    zone->moves = 0;
    QMimeData mime;
    mime.setText(QStringLiteral("from elsewhere"));
    // Two positions over the zone and one over the plain view repeat the path of the mouse drag,
    // hence the same log and two moves.
    const Qt::DropAction result = appkit_test::scriptedDrag(
        &mime, Qt::CopyAction,
        {zone->mapToGlobal(QPoint(30, 30)), zone->mapToGlobal(QPoint(35, 30)), plain->mapToGlobal(QPoint(30, 30))},
        false);
    EXPECT_EQ(result, Qt::IgnoreAction) << "nothing there takes drops";
    EXPECT_EQ(zone->log, (QStringList{"entered", "cursor zone", "exited"}));
    EXPECT_EQ(zone->moves, 2);
    EXPECT_TRUE(plain->log.isEmpty());
}

TEST(NSCursor, StandardShapesImageHotSpotsAndTheNotificationKey)
{
    EXPECT_EQ(NSCursor::arrowCursor(), NSCursor::arrowCursor());
    struct Case {
        NSCursorPtr cursor;
        Qt::CursorShape shape;
    } cases[] = {
        {NSCursor::arrowCursor(), Qt::ArrowCursor},
        {NSCursor::crosshairCursor(), Qt::CrossCursor},
        {NSCursor::openHandCursor(), Qt::OpenHandCursor},
        {NSCursor::closedHandCursor(), Qt::ClosedHandCursor},
        {NSCursor::resizeLeftRightCursor(), Qt::SizeHorCursor},
        {NSCursor::resizeUpDownCursor(), Qt::SizeVerCursor},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.cursor->shape(), c.shape);
        c.cursor->set();
        EXPECT_EQ(NSCursor::currentSystemCursor(), c.cursor);
    }
    // An odd side has an exact centre pixel: 17 of 0 to 34, with 17 on either side.
    QImage target(35, 35, QImage::Format_ARGB32);
    target.fill(Qt::red);
    QImage dropper(24, 20, QImage::Format_ARGB32);
    dropper.fill(Qt::blue);
    const auto targetCursor = NSCursor::cursorWithImage(target, {17, 17});
    // Hot spots count from the top left, so the last row is 20 - 1 = 19.
    const auto eyedropper = NSCursor::cursorWithImage(dropper, {0, double(dropper.height() - 1)});
    EXPECT_EQ(targetCursor->qCursor().hotSpot(), QPoint(17, 17));
    EXPECT_EQ(eyedropper->qCursor().hotSpot(), QPoint(0, 19)); // the bottom left of the image
    EXPECT_EQ(eyedropper->qCursor().shape(), Qt::BitmapCursor);
    eyedropper->set();
    EXPECT_EQ(NSCursor::currentCursor(), eyedropper);

    NSCursorPtr received;
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    const auto token = center.addObserverForName("CursorChanged", nullptr, nullptr, [&](const NSNotification& note) {
        received = note.userInfo.value(NSCursor::kUserInfoKey).value<NSCursorPtr>();
    });
    // Posting runs the observer before it returns, so `received` is set by the time it is
    // compared. The literal key here is read back through NSCursor::kUserInfoKey, which ties the
    // constant to that text.
    center.postNotificationName("CursorChanged", nullptr, {{"Cursor", QVariant::fromValue(targetCursor)}});
    center.removeObserver(token);
    EXPECT_EQ(received, targetCursor);
    // The current cursor outlives the test, so the arrow is put back.
    NSCursor::arrowCursor()->set();
}

// Gestures --------------------------------------------------------------------------------------------------

// Keeps the width-drag rule of a resizable sidebar: a pan starts only within 5 points of the
// right edge. Counts its own mouse events, which it must get whatever the recognizer does.
class EdgePanView : public NSView, public NSGestureRecognizerDelegate {
public:
    using NSView::NSView;
    // A recognizer other than `pan` is refused, so `pan` has to be set before the press. For a
    // view 200 wide the edge rule admits x from 195, so a press at 197 starts and one at 194 does
    // not.
    bool gestureRecognizerShouldAttemptToRecognizeWithEvent(NSGestureRecognizer* recognizer, NSEvent* event) override
    {
        if (recognizer != pan.get())
            return false;
        const NSPoint p = convertPointFromView(event->locationInWindow(), nullptr);
        return p.x >= bounds().origin.x + bounds().size.width - 5;
    }
    bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(NSGestureRecognizer*,
                                                                             NSGestureRecognizer*) override
    {
        return simultaneous;
    }
    void mouseDown(NSEvent*) override { ++downs; }
    void mouseDragged(NSEvent*) override { ++drags; }
    void mouseUp(NSEvent*) override { ++ups; }
    void magnifyWithEvent(NSEvent* event) override { magnifyPhases << event->phase(); }
    std::shared_ptr<NSPanGestureRecognizer> pan;
    bool simultaneous = false;
    int downs = 0, drags = 0, ups = 0;
    QList<unsigned> magnifyPhases;
};

struct StateLog {
    QList<long> states;
    NSPoint lastTranslation;
};

TEST(GestureRecognizer, PanStartsWhereItsDelegateAllowsAndTheViewStillGetsTheEvents)
{
    NSWindow window(NSMakeRect(100, 100, 300, 200));
    auto* view = new EdgePanView(NSMakeRect(0, 0, 200, 200));
    window.contentView()->addSubview(view);
    view->pan = std::make_shared<NSPanGestureRecognizer>();
    view->pan->setDelegate(view);
    StateLog log;
    // The handler runs on each state change, and the translation is asked for in the view's own
    // coordinates.
    view->pan->setHandler([&](NSGestureRecognizer* r) {
        log.states << r->state();
        log.lastTranslation = static_cast<NSPanGestureRecognizer*>(r)->translationInView(view);
    });
    view->addGestureRecognizer(view->pan);
    EXPECT_EQ(view->pan->view(), view);
    showWindow(window);

    struct Case {
        // Began comes from the first move, Changed from the second and Ended from the release; the
        // press alone reports nothing.
        int startX;
        QList<long> states;
    } cases[] = {
        {197, {NSGestureRecognizerStateBegan, NSGestureRecognizerStateChanged, NSGestureRecognizerStateEnded}},
        {194, {}}, // 6 points from the edge: refused
        {100, {}},
    };
    for (const Case& c : cases) {
        log = {};
        const int downs = view->downs, drags = view->drags, ups = view->ups;
        QTest::mousePress(view, Qt::LeftButton, {}, QPoint(c.startX, 100));
        // The two moves end 30 to the left and 10 up from the press, from y 100 to 90 counted
        // downward, hence a translation of (-30, 10).
        QTest::mouseMove(view, QPoint(c.startX - 10, 95));
        QTest::mouseMove(view, QPoint(c.startX - 30, 90));
        QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(c.startX - 30, 90));
        EXPECT_EQ(log.states, c.states) << c.startX;
        if (!c.states.isEmpty()) {
            EXPECT_EQ(log.lastTranslation, (NSPoint{-30, 10})) << c.startX; // y up
        }
        // One press, two drags and one release for each row, whether the pan was refused or
        // recognized.
        EXPECT_EQ(view->downs - downs, 1);
        EXPECT_EQ(view->drags - drags, 2);
        EXPECT_EQ(view->ups - ups, 1);
    }

    // Disabled in the middle of a pan: cancelled, and silent while disabled.
    log = {};
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(198, 100));
    QTest::mouseMove(view, QPoint(180, 100));
    // Disabling during the pan reports the cancellation; the move and release after it add no
    // further state.
    view->pan->setEnabled(false);
    QTest::mouseMove(view, QPoint(170, 100));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(170, 100));
    EXPECT_EQ(log.states, (QList<long>{NSGestureRecognizerStateBegan, NSGestureRecognizerStateCancelled}));
}

TEST(GestureRecognizer, SubviewEventsReachTheSuperviewsRecognizersAndOnlySimultaneousOnesShare)
{
    NSWindow window(NSMakeRect(100, 100, 300, 200));
    // The inner view spans the outer one's full width, so a press at x = 298 satisfies the outer
    // edge rule, which starts at 300 - 5 = 295, and also lands in the inner view.
    auto* outer = new EdgePanView(NSMakeRect(0, 0, 300, 200));
    auto* inner = new NSView(NSMakeRect(0, 0, 300, 100));
    window.contentView()->addSubview(outer);
    outer->addSubview(inner);
    auto outerPan = std::make_shared<NSPanGestureRecognizer>();
    auto innerPan = std::make_shared<NSPanGestureRecognizer>();
    outerPan->setDelegate(outer);
    int outerStates = 0, innerStates = 0;
    outerPan->setHandler([&](NSGestureRecognizer*) { ++outerStates; });
    innerPan->setHandler([&](NSGestureRecognizer*) { ++innerStates; });
    outer->pan = outerPan; // the delegate lets only this one attempt
    outer->addGestureRecognizer(outerPan);
    inner->addGestureRecognizer(innerPan);
    showWindow(window);
    // Without the delegate's consent the inner recognizer claims the gesture and the outer one
    // stays silent; with it both report their states.
    for (bool simultaneous : {false, true}) {
        outer->simultaneous = simultaneous;
        outerStates = innerStates = 0;
        // Pressed inside `inner`, within 5 points of the outer view's right edge.
        QTest::mousePress(inner, Qt::LeftButton, {}, QPoint(298, 50));
        // A single move brings Began and the release Ended, with no Changed between, so a
        // recognizer that takes part makes two calls.
        QTest::mouseMove(inner, QPoint(280, 50));
        QTest::mouseRelease(inner, Qt::LeftButton, {}, QPoint(280, 50));
        EXPECT_EQ(innerStates, 2) << simultaneous; // began and ended: innermost first
        EXPECT_EQ(outerStates, simultaneous ? 2 : 0) << simultaneous;
    }
}

TEST(GestureRecognizer, DoubleClicksAndPinchesFromNativeGestures)
{
    NSWindow window(NSMakeRect(100, 100, 300, 200));
    auto* view = new EdgePanView(NSMakeRect(0, 0, 200, 200));
    window.contentView()->addSubview(view);
    auto twice = std::make_shared<NSClickGestureRecognizer>();
    twice->setNumberOfClicksRequired(2);
    int doubleTaps = 0;
    NSPoint tapAt;
    twice->setHandler([&](NSGestureRecognizer* r) {
        ++doubleTaps;
        tapAt = r->locationInView(view);
    });
    auto pinch = std::make_shared<NSMagnificationGestureRecognizer>();
    QList<QPair<long, double>> pinches;
    pinch->setHandler([&](NSGestureRecognizer* r) {
        pinches << qMakePair(long(r->state()), static_cast<NSMagnificationGestureRecognizer*>(r)->magnification());
    });
    view->addGestureRecognizer(twice);
    view->addGestureRecognizer(pinch);
    showWindow(window);

    // One click must not count, and the wait below keeps it from joining the presses that follow.
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(40, 50));
    QTest::qWait(600); // past the double-click interval
    EXPECT_EQ(doubleTaps, 0);
    // QTest's double click reaches the view as one double-click press with no release
    // after it here; the second release follows as a person's would.
    QTest::mouseDClick(view, Qt::LeftButton, {}, QPoint(40, 50));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(40, 50));
    EXPECT_EQ(doubleTaps, 1);
    // Counted from the bottom of a view 200 high: 200 - 50 = 150.
    EXPECT_EQ(tapAt, (NSPoint{40, 150}));

    const auto gesture = [&](Qt::NativeGestureType type, double value) { sendNativeGesture(view, type, value); };
    gesture(Qt::BeginNativeGesture, 0);
    // Zoom values are increments that the recognizer adds up: 0.25, then 0.25 + 0.5 = 0.75. The
    // end event brings no change, so Ended repeats 0.75.
    gesture(Qt::ZoomNativeGesture, 0.25);
    gesture(Qt::ZoomNativeGesture, 0.5);
    gesture(Qt::EndNativeGesture, 0);
    const QList<QPair<long, double>> expected{{NSGestureRecognizerStateBegan, 0},
                                              {NSGestureRecognizerStateChanged, 0.25},
                                              {NSGestureRecognizerStateChanged, 0.75},
                                              {NSGestureRecognizerStateEnded, 0.75}};
    EXPECT_EQ(pinches, expected);
    EXPECT_EQ(view->magnifyPhases, (QList<unsigned>{NSEventPhaseBegan, NSEventPhaseChanged, NSEventPhaseChanged,
                                                     NSEventPhaseEnded}));

    // A second pinch accumulates from 0 again; a disabled recognizer sees none.
    pinches.clear();
    gesture(Qt::BeginNativeGesture, 0);
    gesture(Qt::ZoomNativeGesture, -0.1);
    EXPECT_DOUBLE_EQ(pinch->magnification(), -0.1);
    // Cancels the pinch under way with its sum kept at -0.1; if the next zoom were still heard, it
    // would read -0.2.
    pinch->setEnabled(false);
    gesture(Qt::ZoomNativeGesture, -0.1);
    EXPECT_EQ(pinches.last().first, long(NSGestureRecognizerStateCancelled));
    EXPECT_DOUBLE_EQ(pinch->magnification(), -0.1);
}

TEST(NSResponder, RotationsAndSwipesFromNativeGestures)
{
    class Sink : public NSView {
    public:
        using NSView::NSView;
        void rotateWithEvent(NSEvent* event) override { rotations << event->rotation(); }
        void swipeWithEvent(NSEvent* event) override { swipes << QPointF(event->deltaX(), event->deltaY()); }
        QList<double> rotations;
        QList<QPointF> swipes;
    };
    NSWindow window(NSMakeRect(100, 100, 200, 200));
    auto* view = new Sink(NSMakeRect(0, 0, 200, 200));
    window.contentView()->addSubview(view);
    showWindow(window);
    const auto gesture = [&](Qt::NativeGestureType type, double value) { sendNativeGesture(view, type, value); };
    gesture(Qt::RotateNativeGesture, 15);
    gesture(Qt::SwipeNativeGesture, 180);
    EXPECT_EQ(view->rotations, QList<double>{15});
    // The swipe's value is an angle: 180 degrees becomes one step of -1 in x and 0 in y.
    EXPECT_EQ(view->swipes, QList<QPointF>{QPointF(-1, 0)});
}

} // namespace
