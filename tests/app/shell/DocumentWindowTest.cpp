/*
 * Sends keys, actions and menu updates to a live DocumentWindow and checks which part answers.
 * Doubles for the viewer, sidebar and grid write what they are asked into two lists, the viewer's
 * calls and the fixture's commands, and received() joins them for comparison. Most tests set the
 * editing state or the validation answers, act on the window and compare the lists, clearing them
 * first where earlier entries would get in the way. The last test opens a second window under a
 * virtual clock, since the fixture's own has already been shown.
 */
#include "WindowDoubles.h"

#include "platform/appkit/NSMenu.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSNotificationCenter.h"

#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumora::test;

namespace {

class DocumentWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        controller = DocumentController::newForFileBrowser(true);
        ASSERT_TRUE(controller->loadNibForFileBrowser(true, false));
        window = controller->window();
        window->show();
        window->activateWindow();
        // Simulated keys depend on focus, so the window must be active before a test starts. When
        // an assertion here fails, the test body is not run.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }
    // Everything the viewer and the window's parts were asked, in order.
    QStringList received() const { return fixture.viewer.calls + fixture.commands; }

    // Declared before the controller, so both doubles exist when the window is loaded and are
    // destroyed only after the controller is released.
    ShellDouble shell;
    WindowFixture fixture;
    std::shared_ptr<DocumentController> controller;
    DocumentWindow* window = nullptr;
};

TEST_F(DocumentWindowTest, PlainKeysBecomeViewerCommands)
{
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool editing;
        QStringList expected;
    };
    const QString zoom = QStringLiteral("viewer zoomToActualSize:");
    const QString edit = QStringLiteral("editToolbarItemPressed");
    // The rows fix three rules: z needs no editing but allows no modifier, m and Ctrl-Shift-h need
    // editing, and Return works plain or with Alt or Meta but not with Shift or Ctrl.
    const QList<Case> cases = {
        {"z, not editing", Qt::Key_Z, Qt::NoModifier, false, {zoom}},
        {"z, editing", Qt::Key_Z, Qt::NoModifier, true, {zoom}},
        {"Shift-z", Qt::Key_Z, Qt::ShiftModifier, true, {}},
        {"Ctrl-z stays undo", Qt::Key_Z, Qt::ControlModifier, true, {}},
        {"m, editing", Qt::Key_M, Qt::NoModifier, true, {"originalDown", "originalUp"}},
        {"m, not editing", Qt::Key_M, Qt::NoModifier, false, {}},
        {"Alt-m", Qt::Key_M, Qt::AltModifier, true, {}},
        {"Ctrl-Shift-h, editing", Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier, true, {"originalDown"}},
        {"Ctrl-Shift-h, not editing", Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier, false, {}},
        {"Ctrl-Shift-j", Qt::Key_J, Qt::ControlModifier | Qt::ShiftModifier, true, {}},
        {"Shift-h", Qt::Key_H, Qt::ShiftModifier, true, {}},
        {"Return", Qt::Key_Return, Qt::NoModifier, false, {edit}},
        {"Alt-Return", Qt::Key_Return, Qt::AltModifier, true, {edit}},
        {"Meta-Return", Qt::Key_Return, Qt::MetaModifier, true, {edit}},
        {"Shift-Return", Qt::Key_Return, Qt::ShiftModifier, true, {}},
        {"Ctrl-Return", Qt::Key_Return, Qt::ControlModifier, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture.viewer.calls.clear();
        fixture.commands.clear();
        fixture.viewer.isEditing = c.editing;
        // A click is a press and a release. That is why m while editing gives both originalDown
        // and originalUp, whereas Ctrl-Shift-h adds nothing on its release.
        QTest::keyClick(window, c.key, c.modifiers);
        EXPECT_EQ(received(), c.expected) << received().join(',').toStdString();
    }
}

TEST_F(DocumentWindowTest, AModifiedMKeyUpPassesOnSoTheOriginalKeepsShowing)
{
    fixture.viewer.isEditing = true;
    QTest::keyPress(window, Qt::Key_M);
    // The release carries Shift, so it does not count as the end of the plain press. The original
    // stays until the unmodified release that follows.
    QTest::keyRelease(window, Qt::Key_M, Qt::ShiftModifier);
    EXPECT_EQ(fixture.viewer.calls, QStringList{QStringLiteral("originalDown")});
    QTest::keyRelease(window, Qt::Key_M);
    EXPECT_EQ(fixture.viewer.calls, (QStringList{QStringLiteral("originalDown"), QStringLiteral("originalUp")}));
}

TEST_F(DocumentWindowTest, NoKeysAreTakenInModalStateOrFromAFocusedField)
{
    // Without editing, m would be ignored anyway and its silence in the modal state would prove
    // nothing.
    fixture.viewer.isEditing = true;
    NSNotificationCenter::defaultCenter().postNotificationName(QStringLiteral("entering modal state"), window);
    // Another window's sheet does not count.
    NSNotificationCenter::defaultCenter().postNotificationName(QStringLiteral("exiting modal state"), &fixture);
    EXPECT_TRUE(controller->inModalState());
    for (Qt::Key key : {Qt::Key_Z, Qt::Key_M, Qt::Key_Return})
        QTest::keyClick(window, key);
    EXPECT_TRUE(received().isEmpty()) << received().join(',').toStdString();
    NSNotificationCenter::defaultCenter().postNotificationName(QStringLiteral("exiting modal state"), window);
    EXPECT_FALSE(controller->inModalState());

    auto* field = new QLineEdit(window->contentView());
    field->show();
    field->setFocus();
    // Lets the event loop deliver the focus change before keys are typed into the field.
    QTest::qWait(20);
    QTest::keyClicks(field, QStringLiteral("zm"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(field->text(), QStringLiteral("zm"));
    EXPECT_TRUE(received().isEmpty()) << received().join(',').toStdString();
}

TEST_F(DocumentWindowTest, CommandsReachTheFirstPartThatAnswers)
{
    for (const char* action : {"zoomIn:", "sortChanged:", "zoomToActualSize:", "hideThumbnailsPicked:"})
        window->tryToPerform(SEL(action), nullptr);
    // Four actions are sent but three are recorded: no part answers hideThumbnailsPicked:, so it
    // leaves no entry.
    EXPECT_EQ(fixture.commands, (QStringList{QStringLiteral("sidebar zoomIn:"), QStringLiteral("grid sortChanged:"),
                                             QStringLiteral("viewer zoomToActualSize:")}));
}

// Menu items aimed at the window are validated by the part that would get the command,
// looking at the viewer before the grid; an action no part answers keeps the window's answer.
TEST_F(DocumentWindowTest, MenuItemsAreValidatedByTheFirstPartThatAnswers)
{
    fixture.sidebar.validations = {{QStringLiteral("zoomIn:"), false}};
    fixture.viewerResponder.validations = {{QStringLiteral("sortChanged:"), true}};
    // The grid refuses what the viewer allows, so an enabled item proves that the viewer was asked
    // and its answer was used.
    fixture.gridResponder.validations = {{QStringLiteral("sortChanged:"), false}};
    struct Case {
        const char* action;
        bool enabled;
        QStringList asked;
    };
    const QList<Case> cases = {
        {"zoomIn:", false, {QStringLiteral("sidebar validates zoomIn:")}},
        {"sortChanged:", true, {QStringLiteral("viewer validates sortChanged:")}},
        // A part that validates items but says nothing about this action answers NO.
        {"zoomToActualSize:", false, {QStringLiteral("viewer validates zoomToActualSize:")}},
        {"zoomOut:", true, {}},
    };
    NSMenu menu(QStringLiteral("View"));
    for (const Case& c : cases) {
        auto item = std::make_shared<NSMenuItem>(QString::fromLatin1(c.action), SEL(c.action));
        // Names the window as target, so the item's validation goes to the window, which passes it
        // on to its parts.
        item->setTarget(window);
        menu.addItem(item);
    }
    fixture.commands.clear();
    menu.update();
    QStringList asked;
    for (int i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].action);
        EXPECT_EQ(menu.itemAtIndex(i)->isEnabled(), cases[i].enabled);
        // The expected questions are joined in menu order, so the final comparison also catches a
        // part asked twice or out of turn. zoomOut: adds none.
        asked += cases[i].asked;
    }
    EXPECT_EQ(fixture.commands, asked);
}

TEST_F(DocumentWindowTest, TheFirstOrderFrontAsksForImportantNewsOnceASecondLater)
{
    // Installed before the window is ordered front, so the delayed request is timed by the virtual
    // clock and the test does not have to wait.
    DispatchVirtualClock::install();
    auto fresh = DocumentController::newForFileBrowser(true);
    fresh->loadNibForFileBrowser(true, false);
    fresh->window()->orderFront(nullptr);
    fresh->window()->orderFront(nullptr);
    DispatchVirtualClock::advance(900 * NSEC_PER_MSEC);
    EXPECT_TRUE(shell.importantInfoWindows.isEmpty());
    // 900 ms and 200 ms make 1100 ms, just past the second. The two calls to orderFront so far
    // must have produced a single request.
    DispatchVirtualClock::advance(200 * NSEC_PER_MSEC);
    EXPECT_EQ(shell.importantInfoWindows, QList<NSWindow*>{fresh->window()});
    // Ordering front again after the news was asked for must not start a new request, even with
    // two more seconds gone by.
    fresh->window()->orderFront(nullptr);
    DispatchVirtualClock::advance(2 * NSEC_PER_SEC);
    DispatchVirtualClock::uninstall();
    EXPECT_EQ(shell.importantInfoWindows.size(), 1);
}

} // namespace
