#pragma once

#include "platform/appkit/NSWindow.h"

class NSView;

/// Centres the panel horizontally on the window with its top 100 points below the window's
/// top (whole points; moved only when that top is above y = 0, the primary screen's bottom)
/// and runs it application-modal, answering the modal response.
NSModalResponse positionAndRunModalPanel(NSWindow* panel, NSWindow* window);
/// Centres the panel on the window, 150 points to the left, its bottom a tenth of the
/// window's height above the window's bottom (moved only when its top is above y = 0), and
/// brings it to the front as the key window.
void positionPanelAtBottomCenter(NSWindow* panel, NSWindow* window);
/// Logs "responder = …" for the first responder of the view's window and each next
/// responder in turn, then an empty line.
void dumpResponderChain(NSView* view);
