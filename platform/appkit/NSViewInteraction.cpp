/*
 * Turns Qt's pointer, gesture and drag events into the AppKit-style calls a view and its tracking
 * area owners expect. Pointer events end in trackPointerAt, which compares each area's stored
 * inside flag with the new position and sends the difference. A drag runs from enter through moves
 * to a leave or a drop; dragTypesMatch reads its data once, and the later steps rely on what it
 * stored. This state sits in an Interaction made on first need, so readers test m_interaction
 * before using it.
 */
#include "platform/appkit/NSViewInteraction.h"

#include "platform/appkit/NSCursor.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSWindow.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QEnterEvent>
#include <QMouseEvent>

namespace {

// The one operation chosen for a drop as Qt's action (generic travels as a move).
Qt::DropAction qtDropActionForOperation(NSDragOperation op)
{
    // Anything but copy or link becomes a move, so callers must rule out NSDragOperationNone
    // first, as answerDrag and dropEvent do.
    return op == NSDragOperationCopy ? Qt::CopyAction : op == NSDragOperationLink ? Qt::LinkAction : Qt::MoveAction;
}

} // namespace

NSView::Interaction& NSView::interaction()
{
    // Only code that is about to store something should call this; a query that did would give a
    // plain view state it does not need.
    if (!m_interaction)
        m_interaction = std::make_unique<Interaction>();
    return *m_interaction;
}

// Tracking areas --------------------------------------------------------------------------------------------

void NSView::addTrackingArea(const NSTrackingAreaPtr& area)
{
    // The call to interaction() also creates the state, which is why the lines below can use
    // m_interaction directly.
    if (!area || interaction().trackingAreas.contains(area))
        return;
    // An area that assumes the pointer inside gets no entered event when the pointer is first
    // found there, but does get an exit when it is first found outside.
    area->setPointerInside((area->options() & NSTrackingAssumeInside) != 0);
    m_interaction->trackingAreas.append(area);
    updatePointerTracking();
}

void NSView::removeTrackingArea(const NSTrackingAreaPtr& area)
{
    if (!m_interaction)
        return;
    // The area goes without an exit event, even when the pointer is inside it.
    m_interaction->trackingAreas.removeAll(area);
    updatePointerTracking();
}

QList<NSTrackingAreaPtr> NSView::trackingAreas() const
{
    return m_interaction ? m_interaction->trackingAreas : QList<NSTrackingAreaPtr>();
}

void NSView::updateTrackingAreas() {}

void NSView::updatePointerTracking()
{
    // Moves are asked for only by areas that need them: moved events, or entries into a
    // part of the view (a whole-view area learns enough from Qt's enter and leave).
    bool track = false;
    // Worked out afresh from the areas left, so removing the last one that needs moves turns
    // tracking off again. In a view 100 wide, an entered-and-exited area over the left 50 needs
    // moves, because Qt reports nothing as the pointer crosses x = 50.
    for (const NSTrackingAreaPtr& area : trackingAreas()) {
        const unsigned options = area->options();
        const bool wholeView = (options & NSTrackingInVisibleRect) || area->rect() == bounds();
        if ((options & NSTrackingMouseMoved) || ((options & NSTrackingMouseEnteredAndExited) && !wholeView))
            track = true;
    }
    setMouseTracking(track);
}

void NSView::trackPointer(QEvent* qtEvent, bool insideWidget)
{
    if (!m_interaction || m_interaction->trackingAreas.isEmpty())
        return;
    QPointF local;
    Qt::MouseButtons buttons = Qt::NoButton;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    bool moved = false;
    if (qtEvent->type() == QEvent::Enter) {
        local = static_cast<QEnterEvent*>(qtEvent)->position();
    } else if (qtEvent->type() == QEvent::MouseMove) {
        const auto* e = static_cast<QMouseEvent*>(qtEvent);
        local = e->position();
        buttons = e->buttons();
        modifiers = e->modifiers();
        moved = true;
    } else {
        // Other events, such as a leave, are not read for a position, so the cursor's current one
        // is used. The buttons then stay empty, and the areas are handled as with no button down.
        local = mapFromGlobal(QCursor::pos());
    }
    trackPointerAt(local, insideWidget, buttons, modifiers, moved);
}

void NSView::trackPointerAcrossWindow(NSWindow* window, const QPoint& global, Qt::MouseButtons buttons,
                                      Qt::KeyboardModifiers modifiers)
{
    if (!window || !window->contentView())
        return;
    // A drag over a view reaches this both as its mouse move and as its drag move.
    static QPointer<NSWindow> lastWindow;
    static QPoint lastGlobal;
    // The same point in the same window is handled once; a second pass would repeat the mouseMoved
    // calls.
    if (lastWindow == window && lastGlobal == global)
        return;
    lastWindow = window;
    lastGlobal = global;
    QWidget* host = window->contentHost();
    // This is the deepest child widget at the point, or null when there is none, in which case the
    // views with tracking areas are all treated as left.
    QWidget* under = host->childAt(host->mapFromGlobal(global));
    QList<NSView*> leaving, entering;
    QList<QWidget*> widgets = window->contentView()->findChildren<QWidget*>();
    // findChildren leaves out the object it is called on, so the content view is added by hand.
    widgets.prepend(window->contentView());
    for (QWidget* widget : widgets) {
        auto* view = dynamic_cast<NSView*>(widget);
        if (!view || !view->m_interaction || view->m_interaction->trackingAreas.isEmpty())
            continue;
        // A view also counts as entered when the pointer is over one of its descendants, so nested
        // views can be inside together.
        const bool inside = under && (under == view || view->isAncestorOf(under));
        (inside ? entering : leaving) << view;
    }
    // Exits first, so a cursor set on entry is not undone by another view's exit.
    for (NSView* view : std::as_const(leaving))
        view->trackPointerAt(view->mapFromGlobal(QPointF(global)), false, buttons, modifiers, true);
    for (NSView* view : std::as_const(entering))
        view->trackPointerAt(view->mapFromGlobal(QPointF(global)), true, buttons, modifiers, true);
}

// Needs m_interaction to exist, which both callers check. The point is tested in the view's own
// coordinates, like the area rects, while the events sent carry window coordinates.
void NSView::trackPointerAt(const QPointF& local, bool insideWidget, Qt::MouseButtons buttons,
                            Qt::KeyboardModifiers modifiers, bool moved)
{
    NSWindow* w = window();
    const NSPoint inView = pointForWidgetPosition(local);
    const NSPoint base = convertPointToView(inView, nullptr);
    const NSEventModifierFlags flags = NSEvent::modifierFlagsFromQt(modifiers);
    const bool keyWindow = w && w->isKeyWindow();
    // Owners may remove areas while handling their events: walk a copy.
    const QList<NSTrackingAreaPtr> areas = m_interaction->trackingAreas;
    for (const NSTrackingAreaPtr& area : areas) {
        const unsigned options = area->options();
        // The inside flag is left as it was, so a crossing missed while a button was down is
        // reported by the first event after its release, if the pointer is still across.
        if (buttons != Qt::NoButton && !(options & NSTrackingEnabledDuringMouseDrag))
            continue;
        // An inactive area counts as having the pointer outside. When its window stops being key,
        // the owner therefore gets its exit with the next event tracked here, even if the pointer
        // has not left the rect.
        const bool active = (options & (NSTrackingActiveAlways | NSTrackingActiveInActiveApp))
            || ((options & NSTrackingActiveInKeyWindow) && keyWindow)
            || ((options & NSTrackingActiveWhenFirstResponder) && w && w->firstResponder() == area->owner());
        const NSRect r = (options & NSTrackingInVisibleRect) ? bounds() : area->rect();
        // The far edges are excluded: a rect at x = 10 with width 20 holds 10 up to but not
        // including 30, so two areas side by side do not both claim the shared edge.
        const bool inside = active && insideWidget && inView.x >= r.origin.x && inView.x < r.origin.x + r.size.width
            && inView.y >= r.origin.y && inView.y < r.origin.y + r.size.height;
        NSResponder* owner = area->owner();
        const auto send = [&](NSEventType type) {
            NSEvent event = NSEvent::mouseEvent(type, base, flags, 0, w, 0);
            event.setTrackingArea(area);
            if (!owner)
                return;
            switch (type) {
            case NSEventTypeMouseEntered: owner->mouseEntered(&event); break;
            case NSEventTypeMouseExited: owner->mouseExited(&event); break;
            case NSEventTypeCursorUpdate: owner->cursorUpdate(&event); break;
            default: owner->mouseMoved(&event); break;
            }
        };
        if (inside != area->pointerInside()) {
            // Stored before the owner is called, so tracking that runs again from inside a handler
            // does not send the same crossing twice.
            area->setPointerInside(inside);
            if (options & NSTrackingMouseEnteredAndExited)
                send(inside ? NSEventTypeMouseEntered : NSEventTypeMouseExited);
            // On entry the owner chooses the cursor; on exit the arrow is put back here, without
            // asking the owner.
            if (options & NSTrackingCursorUpdate) {
                if (inside)
                    send(NSEventTypeCursorUpdate);
                else
                    NSCursor::arrowCursor()->set();
            }
        }
        // Runs after the crossing test, so an owner hears mouseEntered before the first
        // mouseMoved.
        if (inside && moved && (options & NSTrackingMouseMoved))
            send(NSEventTypeMouseMoved);
    }
}

// Gesture recognizers ----------------------------------------------------------------------------------------

void NSView::addGestureRecognizer(const NSGestureRecognizerPtr& recognizer)
{
    if (!recognizer || interaction().recognizers.contains(recognizer))
        return;
    // A recognizer serves one view at a time. It must leave the old view before setView(this),
    // because the removal sets its view to null and would otherwise wipe the new link.
    if (NSView* previous = recognizer->view())
        previous->removeGestureRecognizer(recognizer);
    m_interaction->recognizers.append(recognizer);
    recognizer->setView(this);
}

void NSView::removeGestureRecognizer(const NSGestureRecognizerPtr& recognizer)
{
    // A recognizer that is not in this view's list is left alone, so its link to another view
    // survives.
    if (!m_interaction || !m_interaction->recognizers.removeAll(recognizer))
        return;
    recognizer->setView(nullptr);
}

QList<NSGestureRecognizerPtr> NSView::gestureRecognizers() const
{
    return m_interaction ? m_interaction->recognizers : QList<NSGestureRecognizerPtr>();
}

bool NSView::event(QEvent* event)
{
    if (event->type() == QEvent::NativeGesture) {
        forwardToWindow(event);
        // Accepting keeps Qt from offering the gesture to the parent widgets, where a parent view
        // would forward it to the window again.
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

// Drag destination ------------------------------------------------------------------------------------------

void NSView::registerForDraggedTypes(const QStringList& types)
{
    // Types add up over calls and duplicates are skipped: registering A, then A and B, leaves A
    // and B.
    for (const QString& type : types)
        if (!interaction().draggedTypes.contains(type))
            m_interaction->draggedTypes.append(type);
    setAcceptDrops(!m_interaction->draggedTypes.isEmpty());
}

void NSView::unregisterDraggedTypes()
{
    if (m_interaction)
        m_interaction->draggedTypes.clear();
    setAcceptDrops(false);
}

QStringList NSView::registeredDraggedTypes() const { return m_interaction ? m_interaction->draggedTypes : QStringList(); }

NSDragOperation NSView::draggingEntered(NSDraggingInfo*) { return NSDragOperationNone; }
// A view that overrides only draggingEntered keeps its first answer for the whole drag.
NSDragOperation NSView::draggingUpdated(NSDraggingInfo*) { return m_interaction ? m_interaction->enteredAnswer : NSDragOperationNone; }
void NSView::draggingExited(NSDraggingInfo*) {}
bool NSView::prepareForDragOperation(NSDraggingInfo*) { return true; }
// dropEvent counts a drop as done only when this returns true, so a view that takes drops must
// override it.
bool NSView::performDragOperation(NSDraggingInfo*) { return false; }
void NSView::concludeDragOperation(NSDraggingInfo*) {}

bool NSView::dragTypesMatch(QDropEvent* event)
{
    Interaction& state = interaction();
    // The mime data pointer identifies the drag. While it stays the same the stored match is
    // reused, so types registered in the middle of a drag do not count until the next read.
    if (state.dragMime != event->mimeData() || !state.dragPasteboard) {
        // Read once per drag, defensively, from what Qt carried: one path whether the drag
        // comes from this process or another.
        state.dragMime = event->mimeData();
        state.dragPasteboard = NSPasteboard::pasteboardWithMimeData(event->mimeData());
        state.dragTypesMatch = false;
        // The target and answer of an earlier drag must not carry over into this one.
        state.dropTarget = {};
        state.lastAnswer = NSDragOperationNone;
        // One item with a registered type is enough for the whole drag to match.
        for (const NSPasteboardItemPtr& item : state.dragPasteboard->pasteboardItems())
            if (!item->availableTypeFromArray(state.draggedTypes).isNull())
                state.dragTypesMatch = true;
    }
    return state.dragTypesMatch;
}

// Call only after dragTypesMatch, which fills the pasteboard dereferenced here.
std::unique_ptr<NSDraggingInfo> NSView::makeDraggingInfo(QDropEvent* event)
{
    // A session is found when the drag was started through this toolkit, and its source then
    // states the allowed operations. Otherwise they are derived from the actions Qt offers.
    NSDraggingSession* session = NSDraggingSession::sessionForMimeData(event->mimeData());
    const NSDragOperation mask = session ? session->sourceOperationMask(NSDraggingContextWithinApplication)
                                         : dragOperationsForQtActions(event->possibleActions());
    const NSPoint inView = pointForWidgetPosition(event->position());
    auto info = std::make_unique<NSDraggingInfo>(m_interaction->dragPasteboard.get(), mask,
                                                 convertPointToView(inView, nullptr), window(), session);
    info->setNumberOfValidItemsForDrop(m_interaction->dragPasteboard->pasteboardItems().size());
    // The info is rebuilt for each event, so the target set during the last one is handed on here
    // and saved back by the enter and move handlers.
    info->setDropTarget(m_interaction->dropTarget);
    return info;
}

void NSView::answerDrag(QDragMoveEvent* event, NSDragOperation answer, NSDragOperation mask)
{
    const NSDragOperation op = chosenDragOperation(answer, mask);
    if (op == NSDragOperationNone) {
        event->ignore();
        return;
    }
    event->setDropAction(qtDropActionForOperation(op));
    event->accept();
}

void NSView::dragEnterEvent(QDragEnterEvent* event)
{
    // Done before the types are checked, so tracking areas enabled during drags follow the pointer
    // even over a view that refuses the data.
    trackPointerAcrossWindow(window(), mapToGlobal(event->position()).toPoint(), event->buttons(), event->modifiers());
    if (!dragTypesMatch(event)) {
        event->ignore();
        return;
    }
    std::unique_ptr<NSDraggingInfo> info = makeDraggingInfo(event);
    // enteredAnswer keeps the first reply for the default draggingUpdated, while lastAnswer is
    // replaced on each move and decides the drop.
    m_interaction->enteredAnswer = m_interaction->lastAnswer = draggingEntered(info.get());
    m_interaction->dropTarget = info->dropTarget();
    answerDrag(event, m_interaction->enteredAnswer, info->draggingSourceOperationMask());
    // Taken even when refused: Qt sends the moves that follow only to a widget that took the
    // enter, and a view's answer may change as the pointer moves over it (a table's rows).
    // The move Qt sends right after carries the real answer.
    event->accept();
}

void NSView::dragMoveEvent(QDragMoveEvent* event)
{
    trackPointerAcrossWindow(window(), mapToGlobal(event->position()).toPoint(), event->buttons(), event->modifiers());
    if (!dragTypesMatch(event)) {
        event->ignore();
        return;
    }
    std::unique_ptr<NSDraggingInfo> info = makeDraggingInfo(event);
    const NSDragOperation answer = m_interaction->lastAnswer = draggingUpdated(info.get());
    m_interaction->dropTarget = info->dropTarget();
    answerDrag(event, answer, info->draggingSourceOperationMask());
}

void NSView::dragLeaveEvent(QDragLeaveEvent* event)
{
    event->accept();
    if (!m_interaction || !m_interaction->dragPasteboard)
        return;
    // draggingEntered was called only for matching types, so only then is there an exit to report.
    if (m_interaction->dragTypesMatch) {
        // A leave event has no position or actions, so the info carries the view's origin and no
        // operations.
        NSDraggingInfo info(m_interaction->dragPasteboard.get(), NSDragOperationNone,
                            convertPointToView(NSPoint{}, nullptr), window(),
                            NSDraggingSession::sessionForMimeData(m_interaction->dragMime));
        draggingExited(&info);
    }
    // Forgetting the drag makes dragTypesMatch read it afresh if the same one comes back over the
    // view.
    m_interaction->dragMime = nullptr;
    m_interaction->dragPasteboard.reset();
}

void NSView::dropEvent(QDropEvent* event)
{
    if (!dragTypesMatch(event)) {
        event->ignore();
        return;
    }
    std::unique_ptr<NSDraggingInfo> info = makeDraggingInfo(event);
    NSDraggingSession* session = NSDraggingSession::sessionForMimeData(event->mimeData());
    // The drop goes by the reply to the last enter or move; the view is not asked again.
    const NSDragOperation op = chosenDragOperation(m_interaction->lastAnswer, info->draggingSourceOperationMask());
    // The order matters: without an operation neither method runs, and performDragOperation runs
    // only once prepareForDragOperation has agreed.
    const bool done = op != NSDragOperationNone && prepareForDragOperation(info.get())
        && performDragOperation(info.get());
    if (done) {
        concludeDragOperation(info.get());
        event->setDropAction(qtDropActionForOperation(op));
        event->accept();
    } else {
        event->ignore();
    }
    // The session learns the outcome either way, with NSDragOperationNone standing for a drop that
    // was refused or failed.
    if (session)
        session->noteDestinationOperation(done ? op : NSDragOperationNone);
    // Cleared here as well, because a drop ends the drag without a leave event.
    m_interaction->dragMime = nullptr;
    m_interaction->dragPasteboard.reset();
}

// Drag source --------------------------------------------------------------------------------------------------

NSDraggingSessionPtr NSView::beginDraggingSession(const QList<std::shared_ptr<NSDraggingItem>>& items, NSEvent* event,
                                                  NSDraggingSource* source)
{
    NSPasteboard* shared = NSPasteboard::pasteboardWithName(NSPasteboardNameDrag);
    shared->clearContents();
    QList<NSPasteboardItemPtr> written;
    // Entries that are null or hold no pasteboard item are not written, though the session below
    // still receives the full list.
    for (const auto& item : items)
        if (item && item->item())
            written << item->item();
    shared->writeObjects(written);
    // The empty deleter is needed because the named drag pasteboard is shared: the session may
    // hold this pointer but must not delete what it points to.
    auto pasteboard = std::shared_ptr<NSPasteboard>(shared, [](NSPasteboard*) {});
    auto session = std::make_shared<NSDraggingSession>(items, source, this, pasteboard);
    session->run(event);
    return session;
}
