#pragma once

#include "platform/appkit/NSPanel.h"

/// A panel that swallows every key, so none travels on to the window below.
class MyPanel : public NSPanel {
    LM_RESPONDER_NO_ACTIONS(MyPanel, NSPanel)
public:
    using NSPanel::NSPanel;
    void keyDown(NSEvent*) override {}
};
