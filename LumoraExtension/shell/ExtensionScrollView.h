#pragma once

#include "platform/appkit/NSScrollView.h"

/// The scroll view of the editing extension's panels: no background, and a vertical
/// scroller that shows while the view is set up and goes a tenth of a second later.
class ExtensionScrollView : public NSScrollView {
    LM_RESPONDER_NO_ACTIONS(ExtensionScrollView, NSScrollView)
public:
    explicit ExtensionScrollView(const NSRect& frame = {});

    void awakeFromNib() override;
};
