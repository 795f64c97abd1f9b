#pragma once

#include "platform/appkit/NSTabView.h"

#include <memory>

class NSTrackingArea;

/// The left-side tab view: themed background, and the resize cursor along its right edge.
class BrowserTabView : public NSTabView {
    LM_RESPONDER_NO_ACTIONS(BrowserTabView, NSTabView)
public:
    using NSTabView::NSTabView;
    ~BrowserTabView() override;

    void awakeFromNib() override;
    void mouseEntered(NSEvent*) override {}
    void mouseExited(NSEvent* event) override;
    void mouseMoved(NSEvent* event) override;

private:
    std::shared_ptr<NSTrackingArea> m_resizeTrackingArea;
};
