#include "tests/platform/appkit/AppKitTestSupport.h"

#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSView.h"
#include "platform/appkit/NSViewController.h"
#include "platform/appkit/NSWindow.h"
#include "platform/foundation/NSUndoManager.h"

#include <gtest/gtest.h>

using appkit_test::LogCapture;
using appkit_test::Recorder;

namespace {

class FocusView : public NSView {
    LM_RESPONDER(FocusView, NSView)
public:
    using NSView::NSView;
    bool acceptsFirstResponder() const override { return true; }
    void copy(NSObject*) { ++copies; }
    int copies = 0;
};

class DelegateResponder : public Recorder, public NSWindowDelegate, public NSApplicationDelegate {
public:
    using Recorder::Recorder;
};

} // namespace

void FocusView::registerActions(NSActionTable& table) { table.action("copy:", &FocusView::copy); }

struct ActionRouter : ::testing::Test {
    void TearDown() override
    {
        NSApp->setDelegate(nullptr);
        NSApp->setKeyWindow(nullptr);
        NSApp->setMainWindow(nullptr);
    }
};

TEST_F(ActionRouter, ActionTablesInheritAndAnswer)
{
    FocusView view;
    EXPECT_TRUE(view.respondsToSelector("copy:"));
    EXPECT_FALSE(view.respondsToSelector("paste:"));
    EXPECT_FALSE(view.respondsToSelector("cut:"));
    NSWindow window;
    EXPECT_TRUE(window.respondsToSelector("performClose:"));
    EXPECT_TRUE(window.respondsToSelector("validateMenuItem:")); // an answer, not an action
    EXPECT_FALSE(window.performAction("validateMenuItem:", nullptr));
    EXPECT_TRUE(view.tryToPerform("copy:", nullptr));
    EXPECT_EQ(view.copies, 1);
    EXPECT_FALSE(view.tryToPerform("paste:", nullptr));
}

TEST_F(ActionRouter, ChainOrderFromKeyWindowToApplicationDelegate)
{
    // Each candidate takes the action in turn as the earlier ones lose it.
    NSWindow key, main;
    DelegateResponder keyDelegate("key delegate"), mainDelegate("main delegate"), appDelegate("app delegate");
    key.setDelegate(&keyDelegate);
    main.setDelegate(&mainDelegate);
    auto* focus = new FocusView(NSMakeRect(0, 0, 10, 10));
    auto* holder = new NSView(NSMakeRect(0, 0, 50, 50));
    key.contentView()->addSubview(holder);
    holder->addSubview(focus);
    NSViewController controller;
    controller.setView(holder);
    main.makeKeyAndOrderFront(nullptr);
    key.makeKeyAndOrderFront(nullptr);
    NSApp->setMainWindow(&main);
    NSApp->setDelegate(&appDelegate);
    ASSERT_TRUE(key.makeFirstResponder(focus));
    ASSERT_EQ(NSApp->keyWindow(), &key);
    ASSERT_EQ(NSApp->mainWindow(), &main);

    QStringList order;
    NSApp->forEachInChain([&](NSResponder* r) {
        order << (r == &keyDelegate ? QStringLiteral("key delegate")
                      : r == &mainDelegate ? QStringLiteral("main delegate")
                      : r == &appDelegate ? QStringLiteral("app delegate")
                                          : r->className());
        return false;
    });
    EXPECT_EQ(order, (QStringList{"FocusView", "NSView", "NSViewController", "NSView", "NSWindow", "key delegate",
                                  "NSWindow", "main delegate", "NSApplication", "app delegate"}));

    EXPECT_EQ(NSApp->targetForAction("copy:"), focus);
    EXPECT_EQ(NSApp->targetForAction("paste:"), &keyDelegate);
    key.setDelegate(nullptr);
    EXPECT_EQ(NSApp->targetForAction("paste:"), &mainDelegate);
    main.setDelegate(nullptr);
    EXPECT_EQ(NSApp->targetForAction("paste:"), &appDelegate);
    EXPECT_TRUE(NSApp->sendAction("paste:", nullptr, &key));
    EXPECT_EQ(appDelegate.received, QStringList{"paste:"});
    EXPECT_EQ(appDelegate.senders.value(0), &key);
    EXPECT_EQ(NSApp->targetForAction("terminate:"), NSApp);
}

TEST_F(ActionRouter, BadTargetsAreLoggedOnceAndNothingRuns)
{
    NSWindow window;
    window.makeKeyAndOrderFront(nullptr);
    auto* deleted = new Recorder("gone");
    const NSWeakResponder weak(deleted);
    delete deleted;
    Recorder deaf;

    struct Case {
        const char* name;
        std::function<bool()> send;
        const char* logged;
    } cases[] = {
        {"unknown selector", [] { return NSApp->sendAction("noSuchAction:", nullptr, nullptr); }, "noSuchAction:"},
        {"null selector", [] { return NSApp->sendAction(SEL(), nullptr, nullptr); }, "no action"},
        {"deleted target", [&] { return NSApp->sendAction("copy:", weak, nullptr); }, "Recorder target of copy: was deleted"},
        {"target without the action", [&] { return NSApp->sendAction("selectAll:", &deaf, nullptr); },
         "Recorder does not respond to selectAll:"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_FALSE(c.send()) << c.name;
        ASSERT_EQ(log.lines().size(), 1) << c.name;
        EXPECT_TRUE(log.lines().first().contains(QLatin1String(c.logged))) << log.lines().first().toStdString();
    }
    EXPECT_TRUE(deaf.received.isEmpty());
}

TEST_F(ActionRouter, UndoAndRedoAreTitledFromTheWindowsUndoManager)
{
    NSWindow window;
    window.makeKeyAndOrderFront(nullptr);
    NSUndoManager* undo = window.undoManager();
    ASSERT_NE(undo, nullptr);
    int value = 0;
    std::function<void(int)> setValue = [&](int v) {
        const int old = value;
        value = v;
        undo->registerUndoWithTarget(&value, [&setValue, old] { setValue(old); });
        undo->setActionName(QStringLiteral("Exposure"));
    };
    undo->beginUndoGrouping();
    setValue(1);
    undo->endUndoGrouping();

    NSMenu menu;
    NSMenuItem* undoItem = menu.addItemWithTitle(QStringLiteral("Undo"), "undo:", QStringLiteral("z"));
    NSMenuItem* redoItem = menu.addItemWithTitle(QStringLiteral("Redo"), "redo:", QStringLiteral("Z"));
    menu.update();
    EXPECT_TRUE(undoItem->isEnabled());
    EXPECT_EQ(undoItem->title(), QStringLiteral("Undo Exposure"));
    EXPECT_FALSE(redoItem->isEnabled());
    menu.performActionForItemAtIndex(0);
    EXPECT_EQ(value, 0);
    menu.update();
    EXPECT_FALSE(undoItem->isEnabled());
    EXPECT_TRUE(redoItem->isEnabled());
    EXPECT_EQ(redoItem->title(), QStringLiteral("Redo Exposure"));
}

TEST_F(ActionRouter, MenuValidationAsksEachItemsTarget)
{
    NSWindow window;
    auto* focus = new FocusView(NSMakeRect(0, 0, 10, 10));
    window.contentView()->addSubview(focus);
    window.makeKeyAndOrderFront(nullptr);
    window.makeFirstResponder(focus);
    Recorder explicitTarget;
    explicitTarget.enabled.insert(QStringLiteral("paste:"), false);
    auto* gone = new Recorder;

    NSMenu menu;
    NSMenuItem* viaChain = menu.addItemWithTitle(QStringLiteral("Copy"), "copy:", QString());
    NSMenuItem* noTarget = menu.addItemWithTitle(QStringLiteral("Paste"), "paste:", QString());
    NSMenuItem* refused = menu.addItemWithTitle(QStringLiteral("Paste Here"), "paste:", QString());
    refused->setTarget(&explicitTarget);
    NSMenuItem* deletedTarget = menu.addItemWithTitle(QStringLiteral("Copy There"), "copy:", QString());
    deletedTarget->setTarget(gone);
    delete gone;
    NSMenuItem* noAction = menu.addItemWithTitle(QStringLiteral("Nothing"), SEL(), QString());
    auto sub = std::make_shared<NSMenu>(QStringLiteral("More"));
    NSMenuItem* withSubmenu = menu.addItemWithTitle(QStringLiteral("More"), SEL(), QString());
    withSubmenu->setSubmenu(sub);
    menu.addItem(NSMenuItem::separatorItem());

    menu.update();
    EXPECT_TRUE(viaChain->isEnabled());      // the focused view answers copy:
    EXPECT_FALSE(noTarget->isEnabled());     // nobody in the chain answers paste:
    EXPECT_FALSE(refused->isEnabled());      // its target's validateMenuItem: says no
    EXPECT_EQ(explicitTarget.validations, 1);
    EXPECT_FALSE(deletedTarget->isEnabled());
    EXPECT_FALSE(noAction->isEnabled());
    EXPECT_TRUE(withSubmenu->isEnabled());

    // Without auto-enabling the items keep what they were given.
    menu.setAutoenablesItems(false);
    noTarget->setEnabled(true);
    menu.update();
    EXPECT_TRUE(noTarget->isEnabled());
}

TEST_F(ActionRouter, DeepCopiesOfMenusAreIndependent)
{
    NSMenu menu(QStringLiteral("Grid"));
    menu.setIdentifier(QStringLiteral("CollectionViewContextualMenuIdentifier"));
    Recorder target;
    NSMenuItem* item = menu.addItemWithTitle(QStringLiteral("Rating"), "copy:", QStringLiteral("r"));
    item->setTarget(&target);
    item->setTag(3);
    item->setState(NSControlStateValueMixed);
    item->setRepresentedObject(42);
    auto sub = std::make_shared<NSMenu>();
    sub->addItemWithTitle(QStringLiteral("Five"), "paste:", QString())->setTag(5);
    item->setSubmenu(sub);

    std::shared_ptr<NSMenu> copy = menu.copy();
    ASSERT_EQ(copy->numberOfItems(), 1);
    NSMenuItem* copied = copy->itemAtIndex(0);
    EXPECT_NE(copied, item);
    EXPECT_EQ(copy->identifier(), menu.identifier());
    EXPECT_EQ(copied->target(), &target);
    EXPECT_EQ(copied->tag(), 3);
    EXPECT_EQ(copied->state(), NSControlStateValueMixed);
    EXPECT_EQ(copied->representedObject().toInt(), 42);
    EXPECT_EQ(copied->menu(), copy.get());
    ASSERT_TRUE(copied->submenu());
    EXPECT_NE(copied->submenu(), sub);
    EXPECT_EQ(copied->submenu()->itemWithTag(5)->title(), QStringLiteral("Five"));
    EXPECT_EQ(copied->submenu()->supermenu(), copy.get());
    copy->removeItemAtIndex(0);
    EXPECT_EQ(menu.numberOfItems(), 1);
    EXPECT_EQ(sub->numberOfItems(), 1);
}

namespace {

class ShortcutView : public NSView {
public:
    using NSView::NSView;
    bool performKeyEquivalent(NSEvent* event) override
    {
        if (event->charactersIgnoringModifiers() != QLatin1String("k"))
            return NSView::performKeyEquivalent(event);
        ++taken;
        return true;
    }
    int taken = 0;
};

} // namespace

TEST_F(ActionRouter, KeyEquivalentsGoToTheWindowsViewsThenTheMainMenuThenKeyDown)
{
    NSWindow window;
    auto* holder = new NSView(NSMakeRect(0, 0, 100, 100));
    auto* shortcut = new ShortcutView(NSMakeRect(0, 0, 10, 10));
    window.contentView()->addSubview(holder);
    holder->addSubview(shortcut);
    window.makeKeyAndOrderFront(nullptr);
    Recorder target;
    auto main = std::make_shared<NSMenu>();
    auto file = std::make_shared<NSMenu>();
    main->addItemWithTitle(QStringLiteral("File"), SEL(), QString())->setSubmenu(file);
    for (const char* key : {"k", "j"})
        file->addItemWithTitle(QString::fromLatin1(key), "copy:", QString::fromLatin1(key))->setTarget(&target);
    NSApp->setMainMenu(main);
    appkit_test::BeepCounter beeps;

    const auto press = [&](const char* key, NSEventModifierFlags flags) {
        NSEvent event = NSEvent::keyEvent(NSEventTypeKeyDown, {}, flags, 0, &window, QString::fromLatin1(key),
                                          QString::fromLatin1(key), false, kVK_Unknown);
        window.sendEvent(&event);
    };
    press("k", NSEventModifierFlagCommand); // a view takes it first
    EXPECT_EQ(shortcut->taken, 1);
    EXPECT_TRUE(target.received.isEmpty());
    press("j", NSEventModifierFlagCommand); // no view: the menu item fires
    EXPECT_EQ(target.received, QStringList{"copy:"});
    press("j", NSEventModifierFlagCommand | NSEventModifierFlagOption); // another mask: keyDown:, a beep
    EXPECT_EQ(target.received.size(), 1);
    EXPECT_EQ(beeps.count(), 1);
    NSApp->setMainMenu(nullptr);
}
