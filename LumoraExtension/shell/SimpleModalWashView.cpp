/*
 * Applies the wash both on construction and on waking from an interface file, so either way of
 * creating the view leaves it coloured.
 */
#include "LumoraExtension/shell/SimpleModalWashView.h"

#include "LumoraExtension/shell/ThemeDrawing.h"

#include <QColor>

SimpleModalWashView::SimpleModalWashView(const NSRect& frame)
    : NSView(frame)
{
    applyWash();
}

void SimpleModalWashView::awakeFromNib()
{
    NSView::awakeFromNib();
    applyWash();
}

void SimpleModalWashView::applyWash()
{
    setWantsLayer(true);
    if (layer())
        layer()->setBackgroundColor(ThemeDrawing::qtColor(QStringLiteral("Modal Wash Interior Color")));
}

void SimpleModalWashView::addToSuperview(NSView* view)
{
    if (!view)
        return;
    view->addSubview(this);
    // The parent's bounds, not its frame, because a subview's frame is measured in its parent's
    // coordinates.
    setFrame(view->bounds());
    setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    setTranslatesAutoresizingMaskIntoConstraints(true);
}
