#pragma once

#include "platform/appkit/NSWindow.h"

/// A borderless sheet that still takes keyboard input.
class KeySheetWindow : public NSWindow {
    LM_RESPONDER_NO_ACTIONS(KeySheetWindow, NSWindow)
public:
    using NSWindow::NSWindow;
    bool canBecomeKeyWindow() const override { return true; }
};
