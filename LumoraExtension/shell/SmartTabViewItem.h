#pragma once

#include "platform/appkit/NSNibAwakening.h"
#include "platform/appkit/NSTabView.h"

#include <QPointer>

/// A tab view item that remembers the frame its container view had when loaded, so a window
/// can size itself to the selected tab.
class SmartTabViewItem : public NSTabViewItem, public NSNibAwakening {
    LM_OBJECT(SmartTabViewItem)
public:
    using NSTabViewItem::NSTabViewItem;
    NSView* containerView() const { return m_containerView; }
    void setContainerView(NSView* view) { m_containerView = view; }
    /// The container's frame at load; the zero rectangle without a container.
    NSRect initialFrame() const { return m_initialFrame; }
    void awakeFromNib() override { m_initialFrame = m_containerView ? m_containerView->frame() : NSRect{}; }

private:
    QPointer<NSView> m_containerView;
    NSRect m_initialFrame{};
};
