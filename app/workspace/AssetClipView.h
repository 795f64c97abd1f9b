#pragma once

#include "platform/appkit/NSClipView.h"

/// A clip view that centres a document smaller than itself instead of pinning it to the
/// origin.
class AssetClipView : public NSClipView {
    LM_RESPONDER_NO_ACTIONS(AssetClipView, NSClipView)
public:
    using NSClipView::NSClipView;
    bool centersDocumentView() const { return m_centersDocumentView; }
    void setCentersDocumentView(bool centers) { m_centersDocumentView = centers; }
    NSRect constrainBoundsRect(const NSRect& proposedBounds) const override;

private:
    bool m_centersDocumentView = false;
};
