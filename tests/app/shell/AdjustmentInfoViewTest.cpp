// The window's information view takes the theme's label and box colours.
#include "app/shell/AdjustmentInfoViewController.h"

#include "LumoraExtension/shell/ThemeManager.h"
#include "platform/appkit/NSBox.h"
#include "platform/appkit/NSTextField.h"
#include "platform/graphics/NSColor.h"

#include <gtest/gtest.h>

TEST(AdjustmentInfoView, LabelAndLinesTakeTheThemeColours)
{
    AdjustmentInfoViewController controller;
    ASSERT_TRUE(controller.view());
    const ThemeManager& theme = ThemeManager::sharedThemeManager();
    const struct {
        const char* key;
        NSColorPtr shown;
    } cases[] = {{"Label Text Field Text Color", controller.infoLabel()->textColor()},
                 {"Box Border Color", controller.dividerLine()->borderColor()},
                 {"Box Highlight Color", controller.dividerLine2()->borderColor()}};
    for (const auto& c : cases) {
        const NSColorPtr expected = theme.colorForKey(QString::fromLatin1(c.key));
        ASSERT_TRUE(expected) << c.key;
        ASSERT_TRUE(c.shown) << c.key;
        EXPECT_EQ(c.shown->qtColor(), expected->qtColor()) << c.key;
    }
    EXPECT_TRUE(controller.infoLabel()->wantsLayer());
    EXPECT_EQ(controller.metadataOutlineViewController(), nullptr);
}
