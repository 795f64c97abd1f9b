// The editor's bottom bar at the widths a window gives it: the image tools, the zoom tools, the
// shooting information and its "i" button follow the right edge together and never overlap.
#include "WorkspaceTestSupport.h"

#include "LumoraExtension/panels/AdjustmentUIController.h"
#include "LumoraExtension/shell/MomentaryImageButton.h"
#include "LumoraExtension/shell/TextButton.h"
#include "LumoraExtension/workspace/EditController.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindow.h"

#include <gtest/gtest.h>

namespace {

// Loads the editor's interface into a window that is never shown, resizes the controller's view to
// three widths and compares the resulting frames of the bar's controls. Every pair is tested with
// a strict rectangle intersection, so controls that merely touch pass: one ending at x = 100 does
// not overlap one starting at 100. Spacing is checked against the first width measured, not
// against a fixed number.
bool overlaps(const NSRect& a, const NSRect& b)
{
    return a.origin.x < b.origin.x + b.size.width && b.origin.x < a.origin.x + a.size.width
        && a.origin.y < b.origin.y + b.size.height && b.origin.y < a.origin.y + a.size.height;
}

} // namespace

TEST(EditorToolbarLayout, InfoButtonAndToolsKeepApartAtEveryWidth)
{
    auto window = std::make_unique<NSWindow>(NSMakeRect(0, 0, 1280, 800));
    auto controller = PhotoEditingViewController::makeFromInterfaceFile();
    window->setContentView(controller->view());
    EditController& edit = *controller->editController();
    AdjustmentUIController* column = edit.adjustmentUIController;
    ASSERT_NE(column, nullptr);
    NSButton* info = column->nonRAWAlertButton();
    NSTextField* label = column->shootingInfoLabel();
    ASSERT_TRUE(info && label && edit.showOriginalButton && edit.bottomToolbarView);
    // A frame is given in its superview's coordinates, so the "i" can be compared with the bar's
    // width only if the bar is its direct parent.
    ASSERT_EQ(info->superview(), edit.bottomToolbarView.data());

    // The names serve only the failure messages.
    const QList<std::pair<const char*, NSView*>> views{
        {"i", info},
        {"shooting info", label},
        {"Original", edit.showOriginalButton.data()},
        {"Rotate", edit.rotateButton.data()},
        {"Flip", edit.flipButton.data()},
        {"zoom label", edit.zoomFactorLabel.data()},
        {"zoom out", edit.zoomOutButton.data()},
        {"zoom in", edit.zoomInButton.data()},
        {"Fit", edit.zoomToFitButton.data()},
        {"1:1", edit.zoomActualSizeButton.data()},
    };
    // Narrower than the interface was laid out for, as laid out, and wider.
    double firstGap = -1;
    // The first width sets firstGap, whose negative start means not measured yet; the other two
    // are compared with it.
    for (const double width : {1100.0, 1280.0, 1700.0}) {
        SCOPED_TRACE(width);
        // Only the view is resized, not the window. The assertion after it proves that the bar
        // took the new width, without which the checks below would say nothing about it.
        controller->view()->setFrameSize(NSMakeSize(width, 800));
        ASSERT_DOUBLE_EQ(edit.bottomToolbarView->frame().size.width, width);
        for (qsizetype i = 0; i < views.size(); ++i) {
            const NSRect a = views[i].second->frame();
            EXPECT_LE(a.origin.x + a.size.width, width) << views[i].first << " runs off the bar";
            // Starting after i tests each pair once and never a view against itself; ten views
            // give 45 pairs.
            for (qsizetype j = i + 1; j < views.size(); ++j)
                EXPECT_FALSE(overlaps(a, views[j].second->frame())) << views[i].first << " over " << views[j].first;
        }
        // The "i" stays beside the image tools, right of its text.
        EXPECT_LT(info->frame().origin.x + info->frame().size.width, edit.rotateButton->frame().origin.x);
        EXPECT_LE(label->frame().origin.x + label->frame().size.width, info->frame().origin.x);
        // Measured between left edges. If the bar grows by 420, from 1280 to 1700, both controls
        // must move by the same amount for the gap to stay equal.
        const double gap = edit.showOriginalButton->frame().origin.x - info->frame().origin.x;
        if (firstGap < 0)
            firstGap = gap;
        EXPECT_DOUBLE_EQ(gap, firstGap) << "the \"i\" and \"Original\" drift apart";
    }
}
