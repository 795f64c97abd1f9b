#pragma once

#include "platform/appkit/NSView.h"

/// A translucent wash over a whole view while something modal runs on it; it takes the
/// clicks, so nothing underneath reacts.
class SimpleModalWashView : public NSView {
    LM_RESPONDER_NO_ACTIONS(SimpleModalWashView, NSView)
public:
    explicit SimpleModalWashView(const NSRect& frame = {});
    void awakeFromNib() override;
    /// Covers `view`'s bounds and follows its size.
    void addToSuperview(NSView* view);
    void mouseDown(NSEvent*) override {}

private:
    void applyWash();
};
