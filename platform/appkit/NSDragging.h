#pragma once

#include "platform/appkit/NSPasteboard.h"
#include "platform/foundation/NSGeometry.h"

#include <QImage>
#include <QPointer>
#include <Qt>
#include <functional>
#include <memory>

class NSDraggingSession;
class NSEvent;
class NSView;
class NSWindow;
class QDrag;
class QMimeData;

/// Drag operations by the platform's values; masks combine them with | and &.
enum NSDragOperation : unsigned {
    NSDragOperationNone = 0,
    NSDragOperationCopy = 1,
    NSDragOperationLink = 2,
    NSDragOperationGeneric = 4,
    NSDragOperationPrivate = 8,
    NSDragOperationMove = 16,
    NSDragOperationDelete = 32,
    NSDragOperationEvery = 0xffffffffu,
};
constexpr NSDragOperation operator|(NSDragOperation a, NSDragOperation b) { return NSDragOperation(unsigned(a) | unsigned(b)); }
constexpr NSDragOperation operator&(NSDragOperation a, NSDragOperation b) { return NSDragOperation(unsigned(a) & unsigned(b)); }
constexpr NSDragOperation& operator|=(NSDragOperation& a, NSDragOperation b) { return a = a | b; }

enum NSDraggingContext : long {
    NSDraggingContextOutsideApplication = 0,
    NSDraggingContextWithinApplication = 1,
};

/// Qt's actions for a mask (generic travels as a move), and back.
Qt::DropActions qtDropActionsForOperations(NSDragOperation mask);
NSDragOperation dragOperationsForQtActions(Qt::DropActions actions);
/// The one operation a destination's answer stands for, within what the source allows:
/// move, then copy, link and generic in turn; none when they share nothing.
NSDragOperation chosenDragOperation(NSDragOperation answer, NSDragOperation sourceMask);

/// A dragged thing: what it writes to the pasteboard, and its image at its frame (in the
/// coordinates of the view that starts the drag).
class NSDraggingItem {
public:
    explicit NSDraggingItem(NSPasteboardItemPtr pasteboardWriter) : m_item(std::move(pasteboardWriter)) {}
    const NSPasteboardItemPtr& item() const { return m_item; }
    NSRect draggingFrame() const { return m_frame; }
    QImage imageContents() const { return m_image; }
    void setDraggingFrame(const NSRect& frame, const QImage& contents)
    {
        m_frame = frame;
        m_image = contents;
    }
    void setDraggingFrame(const NSRect& frame) { m_frame = frame; }

    /// What `rect` of `view` shows now (rows or items dragged from it), at the view's scale.
    static QImage imageOfViewRect(NSView* view, const NSRect& rect);

private:
    NSPasteboardItemPtr m_item;
    NSRect m_frame;
    QImage m_image;
};
using NSDraggingItemPtr = std::shared_ptr<NSDraggingItem>;

/// The side that starts a drag. Only the mask is required.
class NSDraggingSource {
public:
    virtual ~NSDraggingSource() = default;
    virtual NSDragOperation draggingSessionSourceOperationMaskForDraggingContext(NSDraggingSession* session,
                                                                                NSDraggingContext context) = 0;
    /// Screen points, y up. Images may be replaced here, before the drag shows them.
    virtual void draggingSessionWillBeginAtPoint(NSDraggingSession*, const NSPoint&) {}
    virtual void draggingSessionMovedToPoint(NSDraggingSession*, const NSPoint&) {}
    virtual void draggingSessionEndedAtPoint(NSDraggingSession*, const NSPoint&, NSDragOperation) {}
};

/// A source whose masks are set for each context, as the item views' are: every operation
/// inside the application and none outside unless set.
class NSMaskedDraggingSource : public NSDraggingSource {
public:
    void setDraggingSourceOperationMask(NSDragOperation mask, bool forLocal)
    {
        (forLocal ? m_localMask : m_outsideMask) = mask;
    }
    NSDragOperation draggingSessionSourceOperationMaskForDraggingContext(NSDraggingSession*,
                                                                        NSDraggingContext context) override
    {
        return context == NSDraggingContextWithinApplication ? m_localMask : m_outsideMask;
    }

private:
    NSDragOperation m_localMask = NSDragOperationEvery;
    NSDragOperation m_outsideMask = NSDragOperationNone;
};

/// A drag under way. The loop runs inside beginDraggingSession: the call returns once the
/// drop is over (the platform's returns at once; callers here only see the ends later).
class NSDraggingSession {
public:
    NSDraggingSession(QList<NSDraggingItemPtr> items, NSDraggingSource* source, NSView* sourceView,
                      std::shared_ptr<NSPasteboard> pasteboard);

    NSPasteboard* draggingPasteboard() const { return m_pasteboard.get(); }
    const QList<NSDraggingItemPtr>& draggingItems() const { return m_items; }
    void enumerateDraggingItems(const std::function<void(NSDraggingItem&, long index, bool* stop)>& block);
    NSDraggingSource* source() const { return m_source; }
    NSView* sourceView() const { return m_sourceView; }
    bool animatesToStartingPositionsOnCancelOrFail() const { return m_animatesBack; }
    void setAnimatesToStartingPositionsOnCancelOrFail(bool value) { m_animatesBack = value; }
    long draggingSequenceNumber() const { return m_sequence; }
    /// The mask for a destination inside or outside the application.
    NSDragOperation sourceOperationMask(NSDraggingContext context);

    /// The session whose data `mime` is, while its loop runs (a drop inside the process).
    static NSDraggingSession* sessionForMimeData(const QMimeData* mime);

    /// Runs the drag of `drag` (its data and image set) and answers what the drop did. The
    /// application's loop is QDrag::exec; tests install one that sends the drag events.
    using DragLoop = std::function<Qt::DropAction(QDrag& drag, Qt::DropActions supported, Qt::DropAction proposed)>;
    /// Answers the previous loop; an empty function restores QDrag::exec.
    static DragLoop setDragLoop(DragLoop loop);

    // Internal: the view starting the drag and the destinations.
    void run(NSEvent* event);
    void noteDestinationOperation(NSDragOperation operation) { m_destinationOperation = operation; }

private:
    QImage compositeImage(NSRect* frame) const;

    QList<NSDraggingItemPtr> m_items;
    NSDraggingSource* m_source;
    QPointer<NSView> m_sourceView;
    std::shared_ptr<NSPasteboard> m_pasteboard;
    const QMimeData* m_mime = nullptr;
    bool m_animatesBack = true;
    long m_sequence;
    NSDragOperation m_destinationOperation = NSDragOperationNone;
};
using NSDraggingSessionPtr = std::shared_ptr<NSDraggingSession>;

/// How an item view's drop lands: on a row (0) or just above it (1).
enum NSTableViewDropOperation : long { NSTableViewDropOn = 0, NSTableViewDropAbove = 1 };

/// A drop position among rows: `row` may equal the row count (above nothing: after the last).
struct NSDropTarget {
    long row = -1;
    NSTableViewDropOperation operation = NSTableViewDropOn;
    friend bool operator==(const NSDropTarget&, const NSDropTarget&) = default;
};

/// What a destination learns of a drag passing over it.
class NSDraggingInfo {
public:
    NSDraggingInfo(NSPasteboard* pasteboard, NSDragOperation sourceMask, const NSPoint& location, NSWindow* window,
                   NSDraggingSession* session)
        : m_pasteboard(pasteboard), m_mask(sourceMask), m_location(location), m_window(window), m_session(session)
    {
    }

    NSPasteboard* draggingPasteboard() const { return m_pasteboard; }
    NSDragOperation draggingSourceOperationMask() const { return m_mask; }
    /// In the destination window's base coordinates (y up).
    NSPoint draggingLocation() const { return m_location; }
    NSWindow* draggingDestinationWindow() const { return m_window; }
    /// The source when the drag started in this process, else null.
    NSDraggingSource* draggingSource() const;
    /// The view that started the drag, when inside the process.
    NSView* draggingSourceView() const;
    long draggingSequenceNumber() const;
    long numberOfValidItemsForDrop() const { return m_validItems; }
    void setNumberOfValidItemsForDrop(long count) { m_validItems = count; }

    /// Where an item view proposes the drop; its delegate may retarget it while validating,
    /// and the drop then goes where it last pointed.
    NSDropTarget dropTarget() const { return m_target; }
    void setDropTarget(const NSDropTarget& target) { m_target = target; }

    /// The drop position a pointer at `point` proposes among `rowCount` rows laid out as
    /// `rectOfRow` answers (all in one view's coordinates; `flipped`: y grows downwards):
    /// the quarter of a row nearest its edge drops above it (or the next row), the middle on it.
    static NSDropTarget proposedDropTarget(const NSPoint& point, long rowCount,
                                           const std::function<NSRect(long row)>& rectOfRow, bool flipped);

private:
    NSPasteboard* m_pasteboard;
    NSDragOperation m_mask;
    NSPoint m_location;
    NSWindow* m_window;
    NSDraggingSession* m_session;
    long m_validItems = 0;
    NSDropTarget m_target;
};
