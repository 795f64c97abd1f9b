#pragma once

#include "platform/appkit/NSView.h"

#include <QPointer>

/// The plain view a popover's content is drawn over.
class PopoverBackgroundView : public NSView {
public:
    using NSView::NSView;
};

/// A popover's content view: the first time it enters a popover window it puts a background
/// view under everything in the popover's frame view, sized with it.
class PopoverContentView : public NSView {
public:
    using NSView::NSView;
    PopoverBackgroundView* backgroundView() const { return m_backgroundView; }
    void viewDidMoveToWindow() override;

private:
    QPointer<PopoverBackgroundView> m_backgroundView;
    bool m_madeBackground = false;
};
