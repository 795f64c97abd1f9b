#pragma once

/// What drag sources and destinations agree on. The drag session and the dragging info
/// come with drag and drop support; item views only pass them on to their data sources.
class NSDraggingInfo;
class NSDraggingSession;

/// The platform's drag operations, by value.
enum NSDragOperation : unsigned {
    NSDragOperationNone = 0,
    NSDragOperationCopy = 1,
    NSDragOperationLink = 2,
    NSDragOperationGeneric = 4,
    NSDragOperationMove = 16,
};
