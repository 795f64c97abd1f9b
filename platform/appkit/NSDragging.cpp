/*
 * Runs drags on top of QDrag and translates between the platform's operation masks and Qt's drop
 * actions. NSDraggingSession::run builds the MIME data and the drag image, blocks in the drag
 * loop, then works out which operation took place and tells the source. While the loop runs,
 * runningSession() points to the session, so a destination in the same process can find it by its
 * MIME data and report back. The loop, the running session and the sequence counter are
 * process-wide statics without locks, so they belong to one thread.
 */
#include "platform/appkit/NSDragging.h"

#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSView.h"
#include "platform/appkit/NSWindow.h"

#include <QCursor>
#include <QDrag>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>

namespace {

NSDraggingSession::DragLoop& dragLoop()
{
    static NSDraggingSession::DragLoop loop;
    return loop;
}

NSDraggingSession*& runningSession()
{
    static NSDraggingSession* session = nullptr;
    return session;
}

// Counting starts at 1, which leaves 0 for NSDraggingInfo to answer when a drag has no session.
long nextSequence()
{
    static long sequence = 0;
    return ++sequence;
}

NSPoint pointerOnScreen() { return NSEvent::mouseLocation(); }

double minY(const NSRect& r) { return r.origin.y; }
double maxY(const NSRect& r) { return r.origin.y + r.size.height; }

NSRect unionOf(const NSRect& a, const NSRect& b)
{
    const double x0 = qMin(a.origin.x, b.origin.x), y0 = qMin(a.origin.y, b.origin.y);
    const double x1 = qMax(a.origin.x + a.size.width, b.origin.x + b.size.width);
    const double y1 = qMax(maxY(a), maxY(b));
    return {{x0, y0}, {x1 - x0, y1 - y0}};
}

} // namespace

// Private and delete have no Qt counterpart and drop out, so a mask of those alone gives no
// actions and run() skips the loop.
Qt::DropActions qtDropActionsForOperations(NSDragOperation mask)
{
    Qt::DropActions actions;
    if (mask & NSDragOperationCopy)
        actions |= Qt::CopyAction;
    if (mask & (NSDragOperationMove | NSDragOperationGeneric))
        actions |= Qt::MoveAction;
    if (mask & NSDragOperationLink)
        actions |= Qt::LinkAction;
    return actions;
}

// Not an exact inverse: generic goes out as a move, and a move comes back as move and generic
// together. run() narrows the result by the source's mask.
NSDragOperation dragOperationsForQtActions(Qt::DropActions actions)
{
    NSDragOperation mask = NSDragOperationNone;
    if (actions & Qt::CopyAction)
        mask |= NSDragOperationCopy;
    if (actions & (Qt::MoveAction | Qt::TargetMoveAction))
        mask |= NSDragOperationMove | NSDragOperationGeneric;
    if (actions & Qt::LinkAction)
        mask |= NSDragOperationLink;
    return mask;
}

// The order of the list decides when several bits are shared. For a source that allows generic (4)
// alone, a Qt move comes back as 16 | 4 = 20, and 20 & 4 leaves generic.
NSDragOperation chosenDragOperation(NSDragOperation answer, NSDragOperation sourceMask)
{
    const NSDragOperation shared = answer & sourceMask;
    for (NSDragOperation op : {NSDragOperationMove, NSDragOperationCopy, NSDragOperationLink, NSDragOperationGeneric})
        if (shared & op)
            return op;
    return NSDragOperationNone;
}

QImage NSDraggingItem::imageOfViewRect(NSView* view, const NSRect& rect)
{
    if (!view)
        return {};
    const QRect area = view->widgetRectForRect(rect);
    return view->grab(area).toImage();
}

// Sessions ----------------------------------------------------------------------------------------------

NSDraggingSession::NSDraggingSession(QList<NSDraggingItemPtr> items, NSDraggingSource* source, NSView* sourceView,
                                     std::shared_ptr<NSPasteboard> pasteboard)
    : m_items(std::move(items)), m_source(source), m_sourceView(sourceView), m_pasteboard(std::move(pasteboard)),
      m_sequence(nextSequence())
{
}

void NSDraggingSession::enumerateDraggingItems(const std::function<void(NSDraggingItem&, long, bool*)>& block)
{
    bool stop = false;
    for (long i = 0; i < m_items.size() && !stop; ++i)
        block(*m_items[i], i, &stop);
}

NSDragOperation NSDraggingSession::sourceOperationMask(NSDraggingContext context)
{
    return m_source ? m_source->draggingSessionSourceOperationMaskForDraggingContext(this, context)
                    : NSDragOperationNone;
}

// Compares addresses, not contents, and knows just the innermost running session; a null result
// means the data came from elsewhere.
NSDraggingSession* NSDraggingSession::sessionForMimeData(const QMimeData* mime)
{
    NSDraggingSession* session = runningSession();
    return session && mime && session->m_mime == mime ? session : nullptr;
}

NSDraggingSession::DragLoop NSDraggingSession::setDragLoop(DragLoop loop)
{
    DragLoop previous = std::move(dragLoop());
    dragLoop() = std::move(loop);
    return previous;
}

// The frame is written even when no image results. Items without an image count neither towards
// the union nor in the painting.
QImage NSDraggingSession::compositeImage(NSRect* frame) const
{
    NSRect all;
    bool first = true;
    for (const NSDraggingItemPtr& item : m_items) {
        if (item->imageContents().isNull())
            continue;
        all = first ? item->draggingFrame() : unionOf(all, item->draggingFrame());
        first = false;
    }
    *frame = all;
    if (first || all.size.width <= 0 || all.size.height <= 0)
        return {};
    const bool flipped = m_sourceView && m_sourceView->isFlipped();
    QImage image(qCeil(all.size.width), qCeil(all.size.height), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    for (const NSDraggingItemPtr& item : m_items) {
        if (item->imageContents().isNull())
            continue;
        // With a union from y 10 to 60 and an item from 30 to 50, the item is painted 20 down in a
        // flipped view (30 - 10) and 10 down otherwise (60 - 50).
        const NSRect f = item->draggingFrame();
        // The composite's top left is the union's top edge, whichever way y grows.
        const double top = flipped ? f.origin.y - all.origin.y
                                   : (all.origin.y + all.size.height) - (f.origin.y + f.size.height);
        painter.drawImage(QRectF(f.origin.x - all.origin.x, top, f.size.width, f.size.height), item->imageContents());
    }
    return image;
}

void NSDraggingSession::run(NSEvent* event)
{
    NSView* view = m_sourceView;
    if (!view)
        return;
    // The source hears of the start before compositeImage reads the items, or images it replaces
    // would come too late. It is called again after the loop, so it must outlive the run.
    const NSPoint start = pointerOnScreen();
    if (m_source)
        m_source->draggingSessionWillBeginAtPoint(this, start);

    auto* drag = new QDrag(view);
    QMimeData* mime = m_pasteboard->makeMimeData();
    m_mime = mime;
    drag->setMimeData(mime);
    NSRect frame;
    const QImage image = compositeImage(&frame);
    if (!image.isNull()) {
        drag->setPixmap(QPixmap::fromImage(image));
        // The hot spot is the pointer's place in the image, from the image's top left.
        const NSPoint at = event ? view->convertPointFromView(event->locationInWindow(), nullptr) : NSPoint{};
        // For a frame from y 10 to 60 and the pointer at 45, the hot spot lies 35 down when
        // flipped and 15 down otherwise.
        const double y = view->isFlipped() ? at.y - frame.origin.y : frame.origin.y + frame.size.height - at.y;
        drag->setHotSpot(QPoint(qRound(at.x - frame.origin.x), qRound(y)));
    }
    // Qt takes one set of actions for destinations of both kinds, so the masks for inside and
    // outside are joined.
    const NSDragOperation mask = sourceOperationMask(NSDraggingContextWithinApplication)
        | sourceOperationMask(NSDraggingContextOutsideApplication);
    const Qt::DropActions supported = qtDropActionsForOperations(mask);
    const Qt::DropAction proposed = supported & Qt::MoveAction ? Qt::MoveAction
        : supported & Qt::CopyAction                           ? Qt::CopyAction
                                                               : Qt::LinkAction;

    // The loop can start another drag, so the outer session is kept and put back. m_mime is
    // cleared afterwards because the drag owns the data and is about to be deleted.
    NSDraggingSession* outer = runningSession();
    runningSession() = this;
    m_destinationOperation = NSDragOperationNone;
    const Qt::DropAction result = supported == Qt::IgnoreAction ? Qt::IgnoreAction
        : dragLoop()                                            ? dragLoop()(*drag, supported, proposed)
                                                                : drag->exec(supported, proposed);
    runningSession() = outer;
    m_mime = nullptr;
    drag->deleteLater();

    // A destination in the process said exactly what it did; one outside only what Qt reports.
    NSDragOperation operation = m_destinationOperation;
    // Qt's result serves just when no destination noted an operation; an ignored drop ends as none
    // even if one did.
    if (operation == NSDragOperationNone && result != Qt::IgnoreAction)
        operation = chosenDragOperation(dragOperationsForQtActions(result), mask);
    if (result == Qt::IgnoreAction)
        operation = NSDragOperationNone;
    if (m_source)
        m_source->draggingSessionEndedAtPoint(this, pointerOnScreen(), operation);
}

// Destinations -----------------------------------------------------------------------------------------

NSDraggingSource* NSDraggingInfo::draggingSource() const { return m_session ? m_session->source() : nullptr; }
NSView* NSDraggingInfo::draggingSourceView() const { return m_session ? m_session->sourceView() : nullptr; }
long NSDraggingInfo::draggingSequenceNumber() const { return m_session ? m_session->draggingSequenceNumber() : 0; }

NSDropTarget NSDraggingInfo::proposedDropTarget(const NSPoint& point, long rowCount,
                                                const std::function<NSRect(long)>& rectOfRow, bool flipped)
{
    for (long row = 0; row < rowCount; ++row) {
        const NSRect r = rectOfRow(row);
        if (point.y < minY(r) || point.y >= maxY(r))
            continue;
        // Distance from the row's top edge, as a fraction of its height.
        const double fromTop = r.size.height > 0
            ? (flipped ? point.y - minY(r) : maxY(r) - point.y) / r.size.height
            : 0.5;
        if (fromTop < 0.25)
            return {row, NSTableViewDropAbove};
        if (fromTop >= 0.75)
            return {row + 1, NSTableViewDropAbove};
        return {row, NSTableViewDropOn};
    }
    return {rowCount, NSTableViewDropAbove};
}
