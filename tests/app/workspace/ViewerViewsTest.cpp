// The viewer's contextual menu and the dimming overlay.
#include "ViewerTestSupport.h"

#include "LumoraExtension/render/RendererDefaults.h"
#include "LumoraExtension/workspace/DimOverlayView.h"
#include "app/workspace/ViewerEditView.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/display/CALayer.h"
#include "platform/foundation/NSUserDefaults.h"

#include <QColor>
#include <gtest/gtest.h>

using namespace lumora::viewer_test;

namespace {

// Accepts the commands it is told to.
class MenuGrid : public GridDouble {
public:
    // Decides by title alone, so a test chooses exactly which commands survive; an empty list
    // refuses them all.
    bool validateContextualMenuItem(NSMenuItem* item) override { return accepted.contains(item->title()); }
    QStringList accepted;
};

} // namespace

// Rebuild is the one refused command and sits between two separators. Dropping it leaves those two
// side by side, and they must merge into one.
TEST(ViewerViews, TheContextualMenuKeepsWhatTheGridAcceptsAndNoStraySeparator)
{
    auto menu = std::make_shared<NSMenu>(QStringLiteral("viewer"));
    menu->addItemWithTitle(QStringLiteral("Rate"), SEL("changeRating:"), QString());
    menu->addItem(NSMenuItem::separatorItem());
    menu->addItemWithTitle(QStringLiteral("Rebuild"), SEL("rebuildThumbnails:"), QString());
    menu->addItem(NSMenuItem::separatorItem());
    menu->addItemWithTitle(QStringLiteral("Flag"), SEL("changeFlag:"), QString());
    MenuGrid grid;
    grid.accepted = {QStringLiteral("Rate"), QStringLiteral("Flag")};
    ViewerEditView view(NSMakeRect(0, 0, 100, 100));
    view.setMenu(menu);
    view.setMenuDelegate(&grid);

    const auto shown = view.menuForEvent(nullptr);
    ASSERT_TRUE(shown);
    QStringList titles;
    // Separators become dashes so that a single comparison covers order, count and separators.
    for (const auto& item : shown->itemArray())
        titles << (item->isSeparatorItem() ? QStringLiteral("-") : item->title());
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Rate"), QStringLiteral("-"), QStringLiteral("Flag")}));
    EXPECT_EQ(shown->itemArray().first()->representedObject(), QVariant(true)) << "marked as the viewer's";
    // Three commands and two separators: the filtering has to work on a separate menu, or a second
    // right-click would start from a shortened one.
    EXPECT_EQ(menu->numberOfItems(), 5) << "the view's own menu is left as it was";
}

TEST(ViewerViews, TheOverlayDimsByTheInterfaceBrightness)
{
    NSUserDefaults& shared = NSUserDefaults::sharedSuite(kLumoraSharedDefaultsSuite);
    // Written before the overlay exists, so the first checks cover the value read at construction
    // and the later write covers a live change.
    shared.setDouble(0.95, QStringLiteral("interfaceBrightness"));
    DimOverlayView overlay(NSMakeRect(0, 0, 50, 50));
    ASSERT_TRUE(overlay.layer());
    EXPECT_EQ(overlay.layer()->backgroundColor().black(), 255);
    // The alpha is 1 - 0.95 = 0.05; the tolerance leaves room for rounding to 8 bits, where 13 /
    // 255 is about 0.051.
    EXPECT_NEAR(overlay.layer()->backgroundColor().alphaF(), 0.05, 0.005);
    // Zero is a special case: 1 - 0 would give solid black, yet the overlay is expected to be
    // fully transparent.
    shared.setDouble(0.0, QStringLiteral("interfaceBrightness"));
    EXPECT_EQ(overlay.layer()->backgroundColor().alpha(), 0) << "follows the setting";
    // The suite is shared, so the key is removed to keep it from reaching later tests.
    shared.removeObjectForKey(QStringLiteral("interfaceBrightness"));
    EXPECT_TRUE(overlay.acceptsFirstMouse(nullptr));
}
