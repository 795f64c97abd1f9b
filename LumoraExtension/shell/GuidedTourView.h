#pragma once

#include "platform/appkit/NSView.h"

#include <QPointer>

class WKWebView;

/// The tour panel's content view; only an outlet of its own.
class GuidedTourView : public NSView {
    LM_RESPONDER_NO_ACTIONS(GuidedTourView, NSView)
public:
    using NSView::NSView;
    QPointer<WKWebView> textView;
};
