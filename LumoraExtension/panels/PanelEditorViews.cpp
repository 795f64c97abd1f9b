/*
 * Fills in a panel's pointers to the image view and its tool overlay, keeping those already set.
 */
#include "LumoraExtension/panels/PanelEditorViews.h"

#include "LumoraExtension/panels/AdjustmentUIController.h"
#include "LumoraExtension/workspace/ImageView2.h"
#include "LumoraExtension/workspace/ToolOverlayView.h"

void findEditorViews(const SingleAdjustmentUIController& panel, QPointer<ImageView2>& imageView,
                     QPointer<ToolOverlayView>& toolOverlayView)
{
    const auto column = panel.adjustmentUIController();
    if (!imageView && column)
        imageView = dynamic_cast<ImageView2*>(column->imageView());
    // Searches direct children only and takes the first match. Without an image view the overlay
    // stays null, and a later call tries again.
    if (!toolOverlayView && imageView)
        for (NSView* child : imageView->subviews())
            if (auto* overlay = dynamic_cast<ToolOverlayView*>(child)) {
                toolOverlayView = overlay;
                break;
            }
}
