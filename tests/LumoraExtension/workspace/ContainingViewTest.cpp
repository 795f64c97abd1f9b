/*
 * Drives a ContainingView in a real window with synthetic key events and checks where each key
 * ends up. CommandRecorder serves as both the view's edit controller and the button's target, so
 * its log holds the commands the view sends. ChainEnd is the view's next responder, so its log
 * holds the keys the view lets through. The tests send keys, let the event loop run, and compare
 * the two logs, also after modal-state notifications posted for this window or for another one.
 */
#include "LumoraExtension/shell/MomentaryImageButton.h"
#include "LumoraExtension/workspace/ContainingView.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSWindow.h"
#include "platform/dispatch/Dispatch.h"

#include "WorkspaceTestSupport.h"

#include <QGuiApplication>
#include <QTest>
#include <gtest/gtest.h>

namespace {

/// The edit controller's zoom commands and the show-original button's action, recorded.
class CommandRecorder : public NSResponder {
    LM_RESPONDER(CommandRecorder, NSResponder)
public:
    void zoomIn(NSObject*) { log.append(QStringLiteral("zoomIn")); }
    void zoomOut(NSObject*) { log.append(QStringLiteral("zoomOut")); }
    void zoomToFit(NSObject*) { log.append(QStringLiteral("zoomToFit")); }
    void zoomToActualSize(NSObject*) { log.append(QStringLiteral("zoomToActualSize")); }
    void showOriginal(NSObject* sender)
    {
        // The button's highlight at the moment of the call tells a press from a release: a
        // highlighted sender logs "original", while a sender that is not highlighted, or is no
        // button at all, logs "edit".
        const auto* button = dynamic_cast<NSButton*>(sender);
        log.append(button && button->isHighlighted() ? QStringLiteral("original") : QStringLiteral("edit"));
    }
    QStringList log;
};

// Ties each selector string to its member function. The strings have to match what the senders
// use, as "showOriginal:" matches the action given to the button in SetUp.
void CommandRecorder::registerActions(NSActionTable& table)
{
    table.action(SEL("zoomIn:"), &CommandRecorder::zoomIn);
    table.action(SEL("zoomOut:"), &CommandRecorder::zoomOut);
    table.action(SEL("zoomToFit:"), &CommandRecorder::zoomToFit);
    table.action(SEL("zoomToActualSize:"), &CommandRecorder::zoomToActualSize);
    table.action(SEL("showOriginal:"), &CommandRecorder::showOriginal);
}

/// What reaches the window's end of the chain.
class ChainEnd : public NSResponder {
public:
    void keyDown(NSEvent* event) override { log.append(QStringLiteral("passed ") + event->characters()); }
    // The prefix differs from the key-down one so that a filter for "passed m" does not also match
    // "passed up m".
    void keyUp(NSEvent* event) override { log.append(QStringLiteral("passed up ") + event->characters()); }
    QStringList log;
};

/// Lets the main queue and Qt's events run for a while.
void pump(int milliseconds)
{
    // The condition never holds, so the wait runs for its whole time. The argument is in seconds:
    // 20 ms becomes 0.02.
    lumora::workspace_test::waitFor([] { return false; }, milliseconds / 1000.0);
}

class ContainingViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip leaves the three pointers null, and the delete in TearDown then does nothing.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs X11 (run under xvfb-run)";
        window = new NSWindow(NSMakeRect(100, 100, 400, 300));
        root = new ContainingView(NSMakeRect(0, 0, 400, 300));
        window->setContentView(root);
        button = new MomentaryImageButton(NSMakeRect(10, 10, 90, 28));
        button->setAction(SEL("showOriginal:"));
        button->setTarget(&commands);
        root->addSubview(button);
        button->awakeFromNib();
        root->awakeFromNib();
        root->setEditController(&commands);
        root->setShowOriginalButton(button);
        // Keys the view does not take go to its next responder, so this puts the recorder directly
        // behind it.
        root->setNextResponder(&chainEnd);
        window->makeKeyAndOrderFront(nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        window->makeFirstResponder(root);
    }
    void TearDown() override { delete window; }

    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(root, k, modifiers);
        pump(20);
    }

    // Both recorders are fixture members, so they outlive the window that TearDown deletes while
    // the view and the button may still point at them.
    CommandRecorder commands;
    ChainEnd chainEnd;
    NSWindow* window = nullptr;
    ContainingView* root = nullptr;
    MomentaryImageButton* button = nullptr;
};

TEST_F(ContainingViewTest, ZoomKeysGoToTheEditControllerAndOthersPassOn)
{
    key(Qt::Key_Equal, Qt::ControlModifier);
    key(Qt::Key_Minus, Qt::ControlModifier);
    key(Qt::Key_0, Qt::ControlModifier);
    key(Qt::Key_Z);
    EXPECT_EQ(commands.log, (QStringList{"zoomIn", "zoomOut", "zoomToFit", "zoomToActualSize"}));
    // Cleared so that the second half can show that the same keys with the modifier swapped, 0
    // without Control and Z with it, send no command.
    commands.log.clear();
    key(Qt::Key_0);
    key(Qt::Key_Z, Qt::ControlModifier);
    key(Qt::Key_A);
    EXPECT_TRUE(commands.log.isEmpty()) << commands.log.join(", ").toStdString();
    EXPECT_EQ(chainEnd.log.filter(QStringLiteral("passed 0")).size(), 1);
    EXPECT_EQ(chainEnd.log.filter(QStringLiteral("passed z")).size(), 1);
    EXPECT_EQ(chainEnd.log.filter(QStringLiteral("passed a")).size(), 1);
}

TEST_F(ContainingViewTest, HoldingMShowsTheOriginalOnceAndReleaseTheEdit)
{
    // A held key: one press, the platform's repeats, one release.
    QTest::keyPress(root, Qt::Key_M);
    pump(20);
    for (int i = 0; i < 3; ++i) {
        // The repeat flag is true and the event goes straight to the window, which hands it to the
        // first responder set in SetUp.
        NSEvent repeat = NSEvent::keyEvent(NSEventTypeKeyDown, NSMakePoint(0, 0), 0, 0, window, QStringLiteral("m"),
                                           QStringLiteral("m"), true, 46);
        window->sendEvent(&repeat);
    }
    pump(50);
    EXPECT_EQ(commands.log, QStringList{QStringLiteral("original")});
    EXPECT_TRUE(root->alreadyKeyDown());
    QTest::keyRelease(root, Qt::Key_M);
    pump(50);
    EXPECT_EQ(commands.log, (QStringList{"original", "edit"}));
    EXPECT_FALSE(root->alreadyKeyDown());
    // A release without its press passes on.
    QTest::keyRelease(root, Qt::Key_M);
    pump(20);
    // The whole log is compared, so it also proves that the first press, its repeats and its
    // release were not passed on.
    EXPECT_EQ(chainEnd.log, QStringList{QStringLiteral("passed up m")});
}

TEST_F(ContainingViewTest, ASheetOnThisWindowPassesEveryKeyOnAndAnotherWindowsChangesNothing)
{
    NSWindow other(NSMakeRect(600, 100, 200, 100));
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    center.postNotificationName(QStringLiteral("entering modal state"), &other);
    // The notification names its window as the object, and one for another window must leave this
    // view's state alone.
    EXPECT_FALSE(root->inModalState());
    key(Qt::Key_Z);
    EXPECT_EQ(commands.log, QStringList{QStringLiteral("zoomToActualSize")});

    commands.log.clear();
    center.postNotificationName(QStringLiteral("entering modal state"), window);
    EXPECT_TRUE(root->inModalState());
    key(Qt::Key_M);
    key(Qt::Key_Z);
    key(Qt::Key_Equal, Qt::ControlModifier);
    pump(50);
    EXPECT_TRUE(commands.log.isEmpty()) << commands.log.join(", ").toStdString();
    EXPECT_EQ(chainEnd.log.filter(QStringLiteral("passed m")).size(), 1);
    EXPECT_EQ(chainEnd.log.filter(QStringLiteral("passed z")).size(), 1);
    EXPECT_EQ(chainEnd.log.filter(QStringLiteral("passed =")).size(), 1);
    center.postNotificationName(QStringLiteral("exiting modal state"), window);
    EXPECT_FALSE(root->inModalState());
    key(Qt::Key_Z);
    EXPECT_EQ(commands.log, QStringList{QStringLiteral("zoomToActualSize")});
}

} // namespace
