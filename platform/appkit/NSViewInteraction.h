#pragma once

// The state a view keeps for pointer tracking, gestures and drops: private to the view.
#include "platform/appkit/NSDragging.h"
#include "platform/appkit/NSGestureRecognizer.h"
#include "platform/appkit/NSTrackingArea.h"
#include "platform/appkit/NSView.h"

struct NSView::Interaction {
    QList<NSTrackingAreaPtr> trackingAreas;
    QList<NSGestureRecognizerPtr> recognizers;
    QStringList draggedTypes;
    // The drag over the view now: its data (read once), whether its types match, and the
    // answer of draggingEntered: that draggingUpdated: repeats by default.
    const QMimeData* dragMime = nullptr;
    std::shared_ptr<NSPasteboard> dragPasteboard;
    bool dragTypesMatch = false;
    NSDragOperation enteredAnswer = NSDragOperationNone;
    NSDragOperation lastAnswer = NSDragOperationNone; // what the drop goes by
    NSDropTarget dropTarget;
};
