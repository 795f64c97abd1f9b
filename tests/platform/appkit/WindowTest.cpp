/*
 * Exercises windows together with the application object that tracks the key, main and modal
 * window: focus, saved frames, sheets, tabs, modal runs, termination, field editors and the Tab
 * key. Small delegates and views record what reaches them, and the tests compare those records,
 * order included, with what is expected. Events are built by hand and given straight to a window's
 * sendEvent(), so no real input is needed. NSApp, the user defaults and the field editor maker are
 * shared by the tests, so what one test installs there has to be taken out again before it can
 * affect the next.
 */
#include "tests/platform/appkit/AppKitTestSupport.h"

#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSPanel.h"
#include "platform/appkit/NSView.h"
#include "platform/appkit/NSWindow.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSUserDefaults.h"

#include <gtest/gtest.h>

#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using appkit_test::BeepCounter;
using appkit_test::Recorder;

namespace {

// Keeps one list for all the callbacks, so a test can check their order as well as their number.
class RecordingDelegate : public NSWindowDelegate {
public:
    bool windowShouldClose(NSWindow*) override
    {
        // Logged before the answer is given, so a refused close leaves a trace too.
        calls << "shouldClose";
        return allowClose;
    }
    void windowWillClose(const NSNotification&) override { calls << "willClose"; }
    void windowDidBecomeKey(const NSNotification&) override { calls << "becomeKey"; }
    void windowDidResignKey(const NSNotification&) override { calls << "resignKey"; }
    void windowDidBecomeMain(const NSNotification&) override { calls << "becomeMain"; }
    void windowDidResignMain(const NSNotification&) override { calls << "resignMain"; }
    QStringList calls;
    bool allowClose = true;
};

// Stores the click positions in window coordinates, not in the view's own.
class ClickView : public NSView {
public:
    using NSView::NSView;
    void mouseDown(NSEvent* event) override { downs << event->locationInWindow(); }
    QList<NSPoint> downs;
};

// Acts as window delegate and action target at once: set as a window's delegate, it can be reached
// by actions that travel along that window's responder chain. Actions other than newWindowForTab:
// are left to Recorder, whose received list the modal test reads.
class NewTabTaker : public Recorder, public NSWindowDelegate {
    LM_RESPONDER(NewTabTaker, Recorder)
public:
    void newWindowForTab(NSObject* sender) { tabSenders << sender; }
    QList<NSObject*> tabSenders;
};

// Ties the selector's text to the member function. The string must match the action being sent,
// colon included.
void NewTabTaker::registerActions(NSActionTable& table) { table.action("newWindowForTab:", &NewTabTaker::newWindowForTab); }

struct Window : ::testing::Test {
    void TearDown() override
    {
        // TearDown runs after the test body has returned, when its local windows and delegates are
        // already destroyed. Clearing these pointers keeps the next test from starting with them.
        NSApp->setKeyWindow(nullptr);
        NSApp->setMainWindow(nullptr);
        NSApp->setDelegate(nullptr);
    }
};

} // namespace

TEST_F(Window, KeyAndMainAreTrackedWithDelegateCallsAndNotifications)
{
    NSWindow a, b;
    NSPanel panel;
    RecordingDelegate da, db;
    a.setDelegate(&da);
    b.setDelegate(&db);
    int keyNotes = 0;
    // Registered for b alone: a becomes key first, and that must not be counted.
    NSObserverToken token = NSNotificationCenter::defaultCenter().addObserverForName(
        NSWindow::NSWindowDidBecomeKeyNotification, &b, nullptr, [&](const NSNotification&) { ++keyNotes; });

    a.makeKeyAndOrderFront(nullptr);
    b.makeKeyAndOrderFront(nullptr);
    EXPECT_TRUE(b.isKeyWindow());
    EXPECT_TRUE(b.isMainWindow());
    // Key changes are reported before main changes, both on gaining and on losing the state.
    EXPECT_EQ(da.calls, (QStringList{"becomeKey", "becomeMain", "resignKey", "resignMain"}));
    EXPECT_EQ(db.calls, (QStringList{"becomeKey", "becomeMain"}));
    EXPECT_EQ(keyNotes, 1);

    // A panel takes the keyboard but leaves the document window main.
    panel.makeKeyAndOrderFront(nullptr);
    EXPECT_TRUE(panel.isKeyWindow());
    EXPECT_TRUE(b.isMainWindow());

    // Closing asks the delegate; a refusal keeps the window.
    db.calls.clear();
    db.allowClose = false;
    b.performClose(nullptr);
    EXPECT_TRUE(b.isVisible());
    db.allowClose = true;
    b.performClose(nullptr);
    EXPECT_FALSE(b.isVisible());
    // Each performClose asks once, but only the second goes on to close. There is no resignKey,
    // because the panel had already taken the keyboard from b.
    EXPECT_EQ(db.calls, (QStringList{"shouldClose", "shouldClose", "willClose", "resignMain"}));
    EXPECT_TRUE(a.isMainWindow()); // the next window in front takes over
    panel.close();
    EXPECT_TRUE(a.isKeyWindow());
}

TEST_F(Window, FramesSaveCascadeAndRestore)
{
    NSWindow window(NSMakeRect(100, 100, 300, 200));
    window.setFrame(NSMakeRect(120, 140, 320, 240));
    window.saveFrameUsingName(QStringLiteral("Inspector"));
    // The defaults key is "NSWindow Frame " followed by the name, and the value begins with x, y,
    // width and height.
    const QString saved = NSUserDefaults::standardUserDefaults().stringForKey(QStringLiteral("NSWindow Frame Inspector"));
    EXPECT_TRUE(saved.startsWith(QStringLiteral("120 140 320 240 "))) << saved.toStdString();

    NSWindow other;
    EXPECT_TRUE(other.setFrameUsingName(QStringLiteral("Inspector")));
    EXPECT_EQ(other.frame(), NSMakeRect(120, 140, 320, 240));
    // A value that can't be read and a name that was never saved both make setFrameUsingName
    // return false, and the window keeps the frame it had.
    NSUserDefaults::standardUserDefaults().setObject(QStringLiteral("12 nonsense"), QStringLiteral("NSWindow Frame Bad"));
    EXPECT_FALSE(other.setFrameUsingName(QStringLiteral("Bad")));
    EXPECT_FALSE(other.setFrameUsingName(QStringLiteral("Never Saved")));
    EXPECT_EQ(other.frame(), NSMakeRect(120, 140, 320, 240));

    // An autosaved frame follows every later change.
    other.setFrameAutosaveName(QStringLiteral("Auto"));
    // No explicit save follows: moving the window is enough to store the frame that the third
    // window then reads.
    other.setFrameOrigin({10, 20});
    NSWindow third;
    third.setFrameUsingName(QStringLiteral("Auto"));
    EXPECT_EQ(third.frame().origin, (NSPoint{10, 20}));

    // Cascading: each window's top left goes where the previous one said.
    NSPoint next = window.cascadeTopLeftFromPoint({0, 0});
    EXPECT_EQ(next, (NSPoint{140, 140 + 240 - 20}));
    // Here the window does move. Its top left goes to (140, 360), which for a height of 240 means
    // an origin y of 120, and the next place is (160, 340).
    next = other.cascadeTopLeftFromPoint(next);
    EXPECT_EQ(other.frame().origin.x, 140);
    EXPECT_EQ(other.frame().origin.y + other.frame().size.height, 140 + 240 - 20);
    EXPECT_EQ(next, (NSPoint{160, 140 + 240 - 40}));
}

TEST_F(Window, SheetsSitAtTheTopCentreAndBlockTheParent)
{
    BeepCounter beeps;
    NSWindow parent(NSMakeRect(200, 200, 400, 300));
    auto* target = new ClickView(NSMakeRect(0, 0, 400, 300));
    parent.contentView()->addSubview(target);
    parent.makeKeyAndOrderFront(nullptr);
    NSWindow sheet(NSMakeRect(0, 0, 200, 100), NSWindowStyleMaskTitled);
    auto* button = new ClickView(NSMakeRect(0, 0, 200, 100));
    sheet.contentView()->addSubview(button);

    NSModalResponse answered = 0;
    int handlerCalls = 0;
    // beginSheet returns at once, and the handler runs when endSheet is called. It captures locals
    // by reference, so the sheet has to end within this test.
    parent.beginSheet(&sheet, [&](NSModalResponse code) {
        answered = code;
        ++handlerCalls;
    });
    EXPECT_EQ(parent.attachedSheet(), &sheet);
    EXPECT_EQ(sheet.sheetParent(), &parent);
    EXPECT_TRUE(sheet.isKeyWindow());
    const NSRect content = parent.contentRectForFrameRect(parent.frame());
    // Centred across the parent: 200 + (400 - 200) / 2 = 300. The sheet's top edge meets the top
    // of the parent's content area, hence the subtraction of its height of 100.
    EXPECT_EQ(sheet.frame(), NSMakeRect(300, content.origin.y + content.size.height - 100, 200, 100));

    // The parent ignores clicks while the sheet is up (and beeps).
    NSEvent click = NSEvent::mouseEvent(NSEventTypeLeftMouseDown, {50, 50}, 0, 0, &parent, 1);
    parent.sendEvent(&click);
    EXPECT_TRUE(target->downs.isEmpty());
    EXPECT_EQ(beeps.count(), 1);

    // A second sheet waits for the first.
    NSWindow second(NSMakeRect(0, 0, 100, 50), NSWindowStyleMaskTitled);
    NSModalResponse secondCode = 0;
    parent.beginSheet(&second, [&](NSModalResponse code) { secondCode = code; });
    EXPECT_EQ(parent.attachedSheet(), &sheet);

    // Ending the first sheet hides it, passes the code to its handler and brings up the waiting
    // one, all before endSheet returns.
    parent.endSheet(&sheet, NSModalResponseOK);
    EXPECT_EQ(answered, NSModalResponseOK);
    EXPECT_EQ(handlerCalls, 1);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(parent.attachedSheet(), &second);
    parent.endSheet(&second, NSModalResponseCancel);
    EXPECT_EQ(secondCode, NSModalResponseCancel);
    EXPECT_TRUE(parent.isKeyWindow());
    parent.endSheet(&sheet, NSModalResponseOK); // not attached: nothing happens
    EXPECT_EQ(handlerCalls, 1);

    parent.sendEvent(&click);
    EXPECT_EQ(target->downs.size(), 1);
}

// The editing extension's window lies inside the editing host's: its sheets hang from where it
// shows, not from the frame it keeps relative to the host's window (the screen's corner).
TEST_F(Window, AnEmbeddedWindowsSheetHangsFromWhereItShows)
{
    QWidget host;
    host.setGeometry(300, 250, 900, 600);
    // Allocated on the heap because setParent hands it to the host widget, which deletes its
    // children.
    auto* embedded = new NSWindow(NSMakeRect(0, 0, 700, 500));
    embedded->setParent(&host);
    embedded->move(100, 50);
    host.show();
    // The comparison needs real screen positions, and those are settled once the window system has
    // shown the host.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    NSWindow sheet(NSMakeRect(0, 0, 200, 100), NSWindowStyleMaskTitled);
    embedded->beginSheet(&sheet, [](NSModalResponse) {});
    const QPoint shows = embedded->mapToGlobal(QPoint(0, 0));
    const QRect placed = sheet.geometry();
    // Centres are compared, not left edges: 350 is half of the embedded window's width of 700.
    EXPECT_EQ(placed.x() + placed.width() / 2, shows.x() + 350) << "sheet at " << placed.x() << ", window at " << shows.x();
    EXPECT_NEAR(placed.top(), shows.y(), 1) << "sheet at " << placed.y() << ", window at " << shows.y();
    // What the window converts to the screen lands where it shows too.
    const NSRect onScreen = embedded->convertRectToScreen(NSMakeRect(10, 20, 30, 40));
    // A wrong offset would cancel out on the way there and back, so the round trip proves little
    // alone. The check of onScreen against Qt's own position catches that.
    const NSRect back = embedded->convertRectFromScreen(onScreen);
    EXPECT_EQ(back, NSMakeRect(10, 20, 30, 40));
    EXPECT_EQ(onScreen.origin.x, shows.x() + 10);
    embedded->endSheet(&sheet, NSModalResponseOK);
}

TEST_F(Window, TabsShareOneFrameAndShowTheSelectedWindow)
{
    NSWindow a(NSMakeRect(100, 100, 400, 300)), b, c;
    a.setTitle(QStringLiteral("A"));
    b.setTitle(QStringLiteral("B"));
    c.setTitle(QStringLiteral("C"));
    for (NSWindow* w : {&a, &b, &c})
        w->setTabbingIdentifier(QStringLiteral("Browser"));
    a.makeKeyAndOrderFront(nullptr);
    // A window without tabs still lists itself, so callers needn't treat an empty list as the
    // ordinary case.
    EXPECT_EQ(a.tabbedWindows(), QList<NSWindow*>{&a});
    EXPECT_TRUE(a.tabBar()->parentWidget()->isHidden());

    // Adding a tab places it directly after the receiver and selects it. b comes first, then c
    // slips in between, which gives a, c, b with c at index 1.
    a.addTabbedWindow(&b, NSWindowAbove);
    a.addTabbedWindow(&c, NSWindowAbove); // right after a
    EXPECT_EQ(a.tabGroup(), b.tabGroup());
    EXPECT_EQ(a.tabbedWindows(), (QList<NSWindow*>{&a, &c, &b}));
    EXPECT_EQ(a.tabGroup()->selectedWindow(), &c);
    EXPECT_TRUE(c.isVisible());
    EXPECT_FALSE(a.isVisible());
    EXPECT_EQ(c.frame(), a.frame());
    EXPECT_TRUE(c.isKeyWindow());
    EXPECT_FALSE(c.tabBar()->parentWidget()->isHidden());
    EXPECT_EQ(c.tabBar()->count(), 3);
    EXPECT_EQ(c.tabBar()->tabText(2), QStringLiteral("B"));
    EXPECT_EQ(c.tabBar()->currentIndex(), 1);

    // Clicking a tab selects its window.
    c.tabBar()->setCurrentIndex(2);
    EXPECT_EQ(a.tabGroup()->selectedWindow(), &b);
    EXPECT_TRUE(b.isVisible());
    EXPECT_FALSE(c.isVisible());

    // The new-tab button asks the key window's chain for newWindowForTab:.
    NewTabTaker taker;
    b.setDelegate(&taker);
    b.newTabButton()->click();
    EXPECT_EQ(taker.tabSenders, QList<NSObject*>{&b});
    // taker is declared after the windows and so destroyed before them; the delegate is unhooked
    // while both still exist.
    b.setDelegate(nullptr);

    // Closing the selected tab shows its neighbour in the same frame.
    b.close();
    EXPECT_EQ(a.tabbedWindows(), (QList<NSWindow*>{&a, &c}));
    EXPECT_TRUE(c.isVisible());
    c.moveTabToNewWindow(nullptr);
    EXPECT_EQ(a.tabbedWindows(), QList<NSWindow*>{&a});
    EXPECT_EQ(c.tabbedWindows(), QList<NSWindow*>{&c});
}


TEST_F(Window, ModalRunsAnswerTheirCode)
{
    NSWindow dialog(NSMakeRect(0, 0, 200, 100));
    // Queued before the run starts, because runModalForWindow blocks: the timer fires from inside
    // the modal loop and ends it.
    QTimer::singleShot(0, [] { NSApp->stopModalWithCode(1234); });
    EXPECT_EQ(NSApp->runModalForWindow(&dialog), 1234);
    QTimer::singleShot(0, [] { NSApp->abortModal(); });
    EXPECT_EQ(NSApp->runModalForWindow(&dialog), NSModalResponseAbort);
    EXPECT_EQ(NSApp->modalWindow(), nullptr);
    EXPECT_EQ(NSAppleEventManager::sharedAppleEventManager()->currentAppleEvent(), nullptr);
}

TEST_F(Window, AModalRunTakesEveryKeyAndEndsWhenItsWindowIsClosed)
{
    NSWindow document(NSMakeRect(100, 100, 400, 300));
    NewTabTaker editor; // answers copy: as the document window's delegate
    document.setDelegate(&editor);
    NSWindow question(NSMakeRect(150, 150, 200, 100));
    auto main = std::make_shared<NSMenu>();
    auto file = std::make_shared<NSMenu>();
    main->addItemWithTitle(QStringLiteral("File"), SEL(), QString())->setSubmenu(file);
    // The "e" is a key equivalent, and pressIn sends it with the Command modifier. The event's key
    // code is kVK_Unknown, so the match has to come from the character.
    NSMenuItem* edit = file->addItemWithTitle(QStringLiteral("Edit"), "copy:", QStringLiteral("e"));
    NSApp->setMainMenu(main);
    appkit_test::BeepCounter beeps;
    const auto pressIn = [](NSWindow& window) {
        NSEvent event = NSEvent::keyEvent(NSEventTypeKeyDown, {}, NSEventModifierFlagCommand, 0, &window,
                                          QStringLiteral("e"), QStringLiteral("e"), false, kVK_Unknown);
        window.sendEvent(&event);
    };
    document.makeKeyAndOrderFront(nullptr);
    // Proves that the shortcut reaches the editor before the modal run; otherwise its absence
    // later would mean nothing.
    pressIn(document);
    ASSERT_EQ(editor.received, QStringList{"copy:"});

    // Starts as true so that the test fails if the timer's code never runs.
    bool itemWorked = true;
    QTimer::singleShot(0, [&] {
        // The key equivalent finds the document behind the question, which answers it: the
        // item is off, in the question's window and in the document's alike.
        itemWorked = NSMenu::validateItem(edit);
        pressIn(question);
        pressIn(document);
        // The window manager's close button.
        question.close();
    });
    EXPECT_EQ(NSApp->runModalForWindow(&question), NSModalResponseAbort) << "a closed question is not answered";
    EXPECT_FALSE(itemWorked);
    EXPECT_EQ(editor.received.size(), 1) << "no key reached the window behind the question";
    // One beep for each of the two refused key presses.
    EXPECT_EQ(beeps.count(), 2);
    EXPECT_FALSE(question.isVisible());
    EXPECT_EQ(NSApp->modalWindow(), nullptr);

    // Everything works again.
    EXPECT_TRUE(NSMenu::validateItem(edit));
    document.makeKeyAndOrderFront(nullptr);
    pressIn(document);
    EXPECT_EQ(editor.received.size(), 2);
    // TearDown doesn't clear the main menu, so the test does it here. The delegate goes too, since
    // editor is destroyed before document.
    NSApp->setMainMenu(nullptr);
    document.setDelegate(nullptr);
}

namespace {

// Its reply can be changed between calls, so one delegate can take the application through
// cancelling, waiting and quitting. The default is to cancel.
class TerminationDelegate : public NSApplicationDelegate {
public:
    NSApplicationTerminateReply applicationShouldTerminate(NSApplication*) override
    {
        ++asked;
        return reply;
    }
    void applicationWillTerminate(const NSNotification&) override { ++willTerminate; }
    void applicationOpenFiles(NSApplication*, const QStringList& paths) override { opened << paths; }
    void applicationDidBecomeActive(const NSNotification&) override { ++active; }
    void applicationDidResignActive(const NSNotification&) override { ++inactive; }
    NSApplicationTerminateReply reply = NSTerminateCancel;
    int asked = 0, willTerminate = 0, active = 0, inactive = 0;
    QStringList opened;
};

} // namespace

TEST_F(Window, TerminationNowCancelAndLater)
{
    TerminationDelegate delegate;
    NSApp->setDelegate(&delegate);
    // The default reply cancels, and this is the first of the two questions counted below.
    NSApp->terminate(nullptr);
    EXPECT_FALSE(NSApp->isTerminating());
    delegate.reply = NSTerminateLater;
    NSApp->terminate(nullptr);
    NSApp->terminate(nullptr); // while waiting for the reply nothing is asked again
    EXPECT_EQ(delegate.asked, 2);
    // A negative reply ends the waiting, so the next terminate() asks the delegate afresh.
    NSApp->replyToApplicationShouldTerminate(false);
    EXPECT_FALSE(NSApp->isTerminating());
    NSApp->terminate(nullptr);
    NSApp->replyToApplicationShouldTerminate(true);
    EXPECT_TRUE(NSApp->isTerminating());
    EXPECT_EQ(delegate.willTerminate, 1);
    // The terminating state lives in the shared NSApp and would carry over into later tests.
    NSApp->resetTerminationForTesting();

    NSApp->openFiles({QStringLiteral("/tmp/a.dng")});
    EXPECT_EQ(delegate.opened, QStringList{QStringLiteral("/tmp/a.dng")});
    // The starting state depends on the environment. Switching to the opposite and back gives one
    // activation and one deactivation either way, and leaves the state as it was.
    const bool wasActive = NSApp->isActive();
    NSApp->setActiveFromSystem(!wasActive);
    NSApp->setActiveFromSystem(wasActive);
    EXPECT_EQ(delegate.active + delegate.inactive, 2);
}

TEST_F(Window, TerminatedWhileLaunchingThereIsNothingToRun)
{
    TerminationDelegate delegate;
    delegate.reply = NSTerminateNow;
    NSApp->setDelegate(&delegate);
    NSApp->terminate(nullptr); // an alert during launch ended the application
    ASSERT_TRUE(NSApp->isTerminating());
    QTimer watchdog;
    watchdog.setSingleShot(true);
    bool hung = false;
    // If run() did enter its loop, this would end it after five seconds with code 1, turning a
    // hang into an ordinary failure.
    QObject::connect(&watchdog, &QTimer::timeout, [&hung] {
        hung = true;
        QCoreApplication::exit(1);
    });
    watchdog.start(5000);
    EXPECT_EQ(NSApp->run(), 0);
    EXPECT_FALSE(hung) << "run() waited for a loop nobody would end";
    EXPECT_FALSE(NSApp->isRunning());
    NSApp->setDelegate(nullptr);
    NSApp->resetTerminationForTesting();
}

namespace {

// What a text control does: it becomes first responder, and while it edits the window's
// field editor, made by the controls library, takes over.
class EditorView : public NSView {
public:
    using NSView::NSView;
    bool acceptsFirstResponder() const override { return true; }
};

// Never stays first responder while an editor is to be had: it gives the focus to the editor and
// refuses it for itself.
class FieldLike : public NSView {
public:
    using NSView::NSView;
    bool acceptsFirstResponder() const override { return true; }
    bool becomeFirstResponder() override
    {
        NSResponder* editor = window()->fieldEditor(true, this);
        // This runs inside the window's own makeFirstResponder(field). Returning false must leave
        // the editor chosen here in place instead of undoing it. Without an editor, or if the
        // editor refuses, the view takes the focus in the usual way.
        return editor && window()->makeFirstResponder(editor) ? false : NSView::becomeFirstResponder();
    }
};

} // namespace

TEST_F(Window, FieldEditorsComeFromTheInstalledMaker)
{
    NSWindow::setFieldEditorMaker({}); // text fields made by earlier tests install one
    NSWindow window;
    EXPECT_EQ(window.fieldEditor(true, nullptr), nullptr); // nothing installed
    int made = 0;
    // The maker both creates the editor and puts it into the window's content view; the window
    // asks for it when needed.
    NSWindow::setFieldEditorMaker([&](NSWindow* w) -> NSResponder* {
        ++made;
        auto* editor = new EditorView(NSMakeRect(0, 0, 10, 10));
        w->contentView()->addSubview(editor);
        return editor;
    });
    NSWindow other;
    auto* field = new FieldLike(NSMakeRect(0, 0, 100, 20));
    other.contentView()->addSubview(field);
    other.makeKeyAndOrderFront(nullptr);
    // With false the call just looks: it returns null and makes nothing, so made is still 0 here.
    EXPECT_EQ(other.fieldEditor(false, nullptr), nullptr);
    other.makeFirstResponder(field);
    NSResponder* editor = other.fieldEditor(false, nullptr);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(other.firstResponder(), editor);
    EXPECT_EQ(other.fieldEditor(true, field), editor); // one per window
    EXPECT_EQ(made, 1);
    // The maker captures the local counter by reference, so it must be removed before this test
    // returns.
    NSWindow::setFieldEditorMaker({});
}

TEST_F(Window, TabWalksTheKeyViewLoop)
{
    NSWindow window;
    QList<EditorView*> fields;
    for (int i = 0; i < 3; ++i) {
        fields << new EditorView(NSMakeRect(0, i * 30, 100, 20));
        window.contentView()->addSubview(fields.last());
    }
    auto* plain = new NSView(NSMakeRect(0, 100, 10, 10)); // refuses first responder: skipped
    window.contentView()->addSubview(plain);
    // The loop runs from field 0 through plain, field 1 and field 2 back to field 0.
    fields[0]->setNextKeyView(plain);
    plain->setNextKeyView(fields[1]);
    fields[1]->setNextKeyView(fields[2]);
    fields[2]->setNextKeyView(fields[0]);
    fields[1]->setHidden(true); // hidden: skipped too
    window.makeKeyAndOrderFront(nullptr);
    window.makeFirstResponder(fields[0]);
    const auto tab = [&](NSEventModifierFlags flags) {
        NSEvent event = NSEvent::keyEvent(NSEventTypeKeyDown, {}, flags, 0, &window, QStringLiteral("\t"),
                                          QStringLiteral("\t"), false, kVK_Tab);
        window.sendEvent(&event);
    };
    // From field 0, Tab passes over plain and the hidden field 1 and stops at field 2; the next
    // one closes the loop. Shift-Tab follows the links backwards, from field 0 to field 2.
    tab(0);
    EXPECT_EQ(window.firstResponder(), fields[2]);
    tab(0);
    EXPECT_EQ(window.firstResponder(), fields[0]);
    tab(NSEventModifierFlagShift);
    EXPECT_EQ(window.firstResponder(), fields[2]);
}
