/*
 * Tests of the process-wide colour and font panels against a real window. The fixture shows a
 * window whose first responder notes each action it receives and who sent it; a test then works a
 * panel's dialog as a user would and reads what reached the view. Since the panels outlive a test,
 * teardown clears what was set on them before the window goes.
 */
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSAttributedString.h"
#include "platform/appkit/NSColorPanel.h"
#include "platform/appkit/NSFontPanel.h"
#include "platform/appkit/NSView.h"
#include "platform/appkit/NSWindow.h"
#include "tests/platform/appkit/ColorPanelTyping.h"

#include <QColorDialog>
#include <QFontDialog>
#include <QFontInfo>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <gtest/gtest.h>

using appkit_test::typeColour;

namespace {

/// The view a window's choices reach when the panels address nobody in particular.
class ChoiceView : public NSView {
    LM_RESPONDER(ChoiceView, NSView)
public:
    using NSView::NSView;
    bool acceptsFirstResponder() const override { return true; }
    void changeColor(NSObject* sender) { record("changeColor:", sender); }
    void changeFont(NSObject* sender) { record("changeFont:", sender); }
    void colourPicked(NSObject* sender) { record("colourPicked:", sender); }
    void record(const char* action, NSObject* sender)
    {
        received << QString::fromLatin1(action);
        senders << sender;
    }
    // Both lists grow by one for each action. The colour test clears only this one, which shifts
    // the indexes, so the tests compare the last entries.
    QStringList received;
    QList<NSObject*> senders;
};

struct SharedPanels : ::testing::Test {
    void SetUp() override
    {
        NSApplication::sharedApplication();
        window = new NSWindow(NSMakeRect(200, 200, 300, 200));
        view = new ChoiceView(NSMakeRect(0, 0, 300, 200));
        window->contentView()->addSubview(view);
        window->makeKeyAndOrderFront(nullptr);
        // A failure here ends SetUp early; gtest then skips the test body but still runs TearDown.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        window->makeFirstResponder(view);
    }
    void TearDown() override
    {
        NSColorPanel::sharedColorPanel()->orderOut(nullptr);
        // Target and action are cleared while the window still exists: the target was made for one
        // test, and the panel would keep naming it in the next.
        NSColorPanel::sharedColorPanel()->setAction(SEL());
        NSColorPanel::sharedColorPanel()->setTarget(nullptr);
        NSFontPanel::sharedFontPanel()->orderOut(nullptr);
        // The application is made to let go of the window before it is deleted.
        NSApp->setKeyWindow(nullptr);
        NSApp->setMainWindow(nullptr);
        delete window;
    }
    NSWindow* window = nullptr;
    ChoiceView* view = nullptr;
};

} // namespace

void ChoiceView::registerActions(NSActionTable& table)
{
    table.action("changeColor:", &ChoiceView::changeColor);
    table.action("changeFont:", &ChoiceView::changeFont);
    table.action("colourPicked:", &ChoiceView::colourPicked);
}

TEST_F(SharedPanels, TheColourPanelSendsTheUsersChoiceNotItsOwnSettingAndLeavesTheWindowKey)
{
    NSColorPanel* panel = NSColorPanel::sharedColorPanel();
    EXPECT_TRUE(NSColorPanel::sharedColorPanelExists());
    EXPECT_EQ(panel, NSColorPanel::sharedColorPanel());
    panel->orderFront(nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    EXPECT_TRUE(window->isKeyWindow());

    // A colour set from code reaches the dialog, 1.0 blue becoming 255, but must send no action,
    // or the view would hear it.
    panel->setColor(NSColor::colorWithSRGBRed(0, 0, 1, 1));
    EXPECT_EQ(panel->colorDialog()->currentColor(), QColor(0, 0, 255));
    EXPECT_TRUE(view->received.isEmpty());

    // Without an action the choice goes along the key window's chain.
    typeColour(panel, "#00ff00");
    ASSERT_FALSE(view->received.isEmpty());
    EXPECT_EQ(view->received.last(), "changeColor:");
    EXPECT_EQ(view->senders.last(), panel);
    EXPECT_EQ(qColorFromNSColor(panel->color().get()), QColor(0, 255, 0));

    // With a target and action it goes there only.
    auto* other = new ChoiceView(NSMakeRect(0, 0, 10, 10));
    window->contentView()->addSubview(other);
    panel->setTarget(other);
    panel->setAction("colourPicked:");
    // Emptied after the first choice, so that anything found here later came from the second one.
    view->received.clear();
    typeColour(panel, "#ff8000");
    EXPECT_TRUE(view->received.isEmpty());
    ASSERT_FALSE(other->received.isEmpty());
    EXPECT_EQ(other->received.last(), "colourPicked:");
    // Hex 80 is 128, hence the green part.
    EXPECT_EQ(qColorFromNSColor(panel->color().get()), QColor(255, 128, 0));
    EXPECT_TRUE(window->isKeyWindow());
}

TEST_F(SharedPanels, TheFontPanelSendsChangeFontWithTheChosenFace)
{
    NSFontPanel* panel = NSFontPanel::sharedFontPanel();
    // Set before the panel shows; the view's empty list below proves that this sends nothing.
    panel->setPanelFont(NSFont::systemFontOfSize(13));
    panel->orderFront(nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    EXPECT_TRUE(view->received.isEmpty());
    EXPECT_TRUE(window->isKeyWindow());

    // The first list of the dialog is its families: pick the last one named without a
    // foundry (a "[foundry]" suffix names the same family twice).
    QListView* families = panel->fontDialog()->findChild<QListView*>();
    ASSERT_TRUE(families);
    QModelIndex last;
    // Walks up from the last row and stops at the first name without a bracket. If every name has
    // one, the index stays invalid and the assertion below ends the test.
    for (int row = families->model()->rowCount() - 1; row >= 0 && !last.isValid(); --row)
        if (!families->model()->index(row, 0).data().toString().contains(QLatin1Char('[')))
            last = families->model()->index(row, 0);
    ASSERT_TRUE(last.isValid());
    // The row may lie outside the visible part of the list, where a click at its rectangle would
    // miss the viewport.
    families->scrollTo(last);
    QTest::mouseClick(families->viewport(), Qt::LeftButton, {}, families->visualRect(last).center());
    QTest::qWait(10);
    ASSERT_FALSE(view->received.isEmpty());
    EXPECT_EQ(view->received.last(), "changeFont:");
    EXPECT_EQ(view->senders.last(), panel);
    ASSERT_TRUE(panel->panelFont());
    // The family drawn for the name picked (a generic "Serif" draws an installed one).
    EXPECT_EQ(panel->panelFont()->familyName(), QFontInfo(QFont(last.data().toString())).family());
}
