// Items dragged out of a collection view and drops onto it.
#include "platform/appkit/NSCollectionView.h"

#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSPasteboard.h"

#include <cmath>

namespace {

// How far the pointer moves, in points, before a press on an item becomes a drag.
constexpr double kDragThreshold = 4;

} // namespace

// ---- source ----------------------------------------------------------------------------------

void NSCollectionView::draggingSessionWillBeginAtPoint(NSDraggingSession* session, const NSPoint& screenPoint)
{
    // The delegate gets m_draggedPaths, which mouseDragged() fills just before it starts the
    // session.
    if (m_delegate)
        m_delegate->draggingSessionWillBegin(this, session, screenPoint, m_draggedPaths);
}

void NSCollectionView::draggingSessionEndedAtPoint(NSDraggingSession* session, const NSPoint& screenPoint,
                                                   NSDragOperation operation)
{
    if (m_delegate)
        m_delegate->draggingSessionEnded(this, session, screenPoint, operation);
    // Cleared only after the delegate has heard of the end, so the paths are still held during
    // that call.
    m_draggedPaths.clear();
}

void NSCollectionView::mouseDragged(NSEvent* event)
{
    // One drag per press; the drag loop's own pointer moves come back here while it runs.
    if (m_pressPath.item < 0 || m_dragStarted || !m_delegate)
        return;
    const NSPoint point = convertPointFromView(event->locationInWindow(), nullptr);
    // The distance is measured from the press, not from the last move: 3 across and 2 down is
    // about 3.6 and stays a press, 3 and 3 is about 4.2 and becomes a drag.
    if (std::hypot(point.x - m_pressPoint.x, point.y - m_pressPoint.y) < kDragThreshold)
        return;
    // Set before the delegate is asked, so a refusal below also holds: later moves return at the
    // top while the flag stands.
    m_dragStarted = true;
    // Drops the selection change that mouseUp() would make, so dragging several selected items
    // leaves them selected.
    m_collapseTo = {-1, -1};
    // Pressing a selected item drags the whole selection, pressing another drags that one alone:
    // with items 1, 2 and 3 selected, a press on 2 takes all three and a press on 7 takes only 7.
    const NSIndexPathSet paths = m_selection.count(m_pressPath) ? m_selection : NSIndexPathSet{m_pressPath};
    if (!m_delegate->canDragItemsAtIndexPaths(this, paths, event))
        return;
    QList<NSDraggingItemPtr> items;
    NSIndexPathSet written;
    for (const NSIndexPath& path : paths)
        if (NSPasteboardItemPtr writer = m_delegate->pasteboardWriterForItemAtIndexPath(this, path)) {
            const NSRect frame = frameForItemAtIndexPath(path);
            auto item = std::make_shared<NSDraggingItem>(writer);
            item->setDraggingFrame(frame, NSDraggingItem::imageOfViewRect(this, frame));
            items << item;
            // Only items that got a writer are recorded, so the delegate is never told of a path
            // that is not in the drag.
            written.insert(path);
        }
    if (items.isEmpty())
        return;
    m_draggedPaths = written;
    beginDraggingSession(items, event, this);
}

void NSCollectionView::mouseUp(NSEvent*)
{
    const NSIndexPath path = m_collapseTo;
    m_collapseTo = {-1, -1};
    m_pressPath = {-1, -1};
    // The item test comes first, so the -1 marker never reaches the section lookup; the count test
    // drops a path whose item has gone since the press.
    if (path.item >= 0 && path.item < numberOfItemsInSection(path.section))
        changeSelection({path}, true);
}

// ---- destination -----------------------------------------------------------------------------

bool NSCollectionView::dropTarget(NSIndexPath* path, NSCollectionViewDropOperation* operation) const
{
    // A negative item means no target, and then the caller's variables are left untouched.
    if (m_dropPath.item < 0)
        return false;
    if (path)
        *path = m_dropPath;
    if (operation)
        *operation = m_dropOperation;
    return true;
}

void NSCollectionView::clearDropTarget()
{
    m_dropPath = {-1, -1};
    m_dropOperation = NSCollectionViewDropOn;
    update();
}

NSDragOperation NSCollectionView::draggingEntered(NSDraggingInfo* info) { return draggingUpdated(info); }

NSDragOperation NSCollectionView::draggingUpdated(NSDraggingInfo* info)
{
    NSIndexPath path;
    NSCollectionViewDropOperation operation = NSCollectionViewDropOn;
    proposedDropAtPoint(convertPointFromView(info->draggingLocation(), nullptr), &path, &operation);
    // The delegate receives pointers to the proposal and may move it elsewhere; the target stored
    // below is the one it leaves there.
    const NSDragOperation answer = m_delegate ? m_delegate->validateDrop(this, info, &path, &operation)
                                              : NSDragOperationNone;
    if (answer == NSDragOperationNone) {
        clearDropTarget();
        return answer;
    }
    m_dropPath = path;
    m_dropOperation = operation;
    update();
    return answer;
}

void NSCollectionView::draggingExited(NSDraggingInfo*) { clearDropTarget(); }

bool NSCollectionView::performDragOperation(NSDraggingInfo* info)
{
    // The delegate is offered the target that draggingUpdated() last stored, without a new hit
    // test. After acceptance it stays set until concludeDragOperation().
    const bool accepted = m_delegate && m_dropPath.item >= 0
        && m_delegate->acceptDrop(this, info, m_dropPath, m_dropOperation);
    if (!accepted)
        clearDropTarget(); // no conclusion follows a refusal
    return accepted;
}

void NSCollectionView::concludeDragOperation(NSDraggingInfo*) { clearDropTarget(); }
