// A demonstration window built by an interface-file builder from the stand-in's classes and
// driven as a person would: real widgets on X11 (Xvfb), clicks and keys through QTest.
#include "tests/platform/appkit/AppKitTestSupport.h"

#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSNib.h"
#include "platform/appkit/NSView.h"
#include "platform/appkit/NSWindow.h"
#include "platform/foundation/NSBundle.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {

// Counts the clicks and keys that reach it, so a test can tell whether an event got through or was
// taken earlier by a menu, a sheet or a key equivalent.
class DemoCanvas : public NSView {
    LM_RESPONDER(DemoCanvas, NSView)
public:
    explicit DemoCanvas(const NSNibDecoding&) : NSView(NSMakeRect(0, 0, 200, 150)) {}
    // Needed for the key tests: the fixture makes the canvas first responder, and keys go there.
    bool acceptsFirstResponder() const override { return true; }
    void mouseDown(NSEvent* event) override
    {
        ++clicks;
        // Asks NSEvent for the modifiers held now and not the event for its own, so a test can
        // pretend a key is down by installing a query.
        heldAtClick = NSEvent::currentModifierFlags();
        // A null view stands for the window: the point is turned from window coordinates into the
        // canvas's own.
        lastClick = convertPointFromView(event->locationInWindow(), nullptr);
    }
    void keyDown(NSEvent* event) override
    {
        // Repeats of a held key are counted apart, so `keyDowns` is the number of real presses.
        event->isARepeat() ? ++repeats : ++keyDowns;
    }
    void keyUp(NSEvent*) override { ++keyUps; }
    int clicks = 0, keyDowns = 0, repeats = 0, keyUps = 0;
    NSEventModifierFlags heldAtClick = 0;
    NSPoint lastClick;
};

// The canvas has no actions of its own, so its table stays empty.
void DemoCanvas::registerActions(NSActionTable&) {}

// The sheet's answer button: a click ends the sheet with its tag as the code.
class AnswerButton : public NSView {
public:
    using NSView::NSView;
    void mouseUp(NSEvent*) override
    {
        NSWindow* sheet = window();
        // Does nothing in a window that is not a sheet. Otherwise the parent ends the sheet, and
        // the tag reaches the completion handler as the answer.
        if (sheet && sheet->sheetParent())
            sheet->sheetParent()->endSheet(sheet, tag());
    }
};

// Owns the interface files and answers for the menu: the builders fill in its pointers, the menu
// items act on it, and its validator decides how they look. The tests change the plain fields,
// such as `editing` and `hideThumbnails`, and watch the menu follow.
class DemoController : public NSResponder, public NSWindowDelegate {
    LM_RESPONDER(DemoController, NSResponder)
public:
    // This and `canvas` are set by the DemoWindow builder on each load, so loading a second window
    // overwrites them; newWindowForTab puts them back.
    NSWindow* window = nullptr;
    DemoCanvas* canvas = nullptr;
    std::shared_ptr<NSMenu> presets;
    // The windows built so far, in order. The next window's title number comes from its size, and
    // the fixture deletes what is listed here.
    QList<NSWindow*> tabs;

    bool hideThumbnails = false;
    bool editing = true;
    // Compared with the tags of the two sort items: 1 is by name, 2 is by date.
    long sortOrder = 2;
    int presetGeneration = 0;
    // Counted by action name, so two items that share an action add up under one key.
    QHash<QString, int> validations;
    QStringList performed;

    void hideThumbnailsPicked(NSObject*)
    {
        performed << QStringLiteral("hideThumbnailsPicked:");
        hideThumbnails = !hideThumbnails;
    }
    void sortChanged(NSObject* sender)
    {
        // A sender that is not a menu item has no tag to read, and the order stays as it is.
        if (auto* item = dynamic_cast<NSMenuItem*>(sender))
            sortOrder = item->tag();
    }
    // Picking the parent item does nothing. Its action is there so that the menu asks the
    // validator about it, and that is when the submenu gets filled.
    void applyPreset_add(NSObject*) {}
    void applyPreset_add_item(NSObject* sender)
    {
        if (auto* item = dynamic_cast<NSMenuItem*>(sender))
            performed << item->title();
    }
    void newWindowForTab(NSObject*);

    bool validateMenuItem(NSMenuItem* item) override
    {
        const QString action = NSStringFromSelector(item->action());
        ++validations[action];
        if (action == QLatin1String("hideThumbnailsPicked:")) {
            // The title says what the next pick would do, so it is the opposite of the present
            // state.
            item->setTitle(hideThumbnails ? QStringLiteral("Show Thumbs") : QStringLiteral("Hide Thumbs"));
            return editing;
        }
        if (action == QLatin1String("sortChanged:")) {
            item->setState(item->tag() == sortOrder ? NSControlStateValueOn : NSControlStateValueOff);
            return true;
        }
        if (action == QLatin1String("applyPreset_add:")) {
            // Refilled on every opening, as the preset list may have changed.
            ++presetGeneration;
            // Emptied first, or the list would grow by three on each opening. The generation goes
            // into the titles: the first opening gives Preset 1.1 to 1.3, the second starts at
            // Preset 2.1, which lets a test see that a refill took place.
            presets->removeAllItems();
            for (int i = 1; i <= 3; ++i) {
                NSMenuItem* entry = presets->addItemWithTitle(
                    QStringLiteral("Preset %1.%2").arg(presetGeneration).arg(i), "applyPreset_add_item:", QString());
                // With a set target the action goes straight to the controller, with no search
                // along the responder chain.
                entry->setTarget(this);
            }
            return presets->numberOfItems() > 0;
        }
        return true;
    }
};

void DemoController::registerActions(NSActionTable& table)
{
    table.action("hideThumbnailsPicked:", &DemoController::hideThumbnailsPicked);
    table.action("sortChanged:", &DemoController::sortChanged);
    table.action("applyPreset_add:", &DemoController::applyPreset_add);
    table.action("applyPreset_add_item:", &DemoController::applyPreset_add_item);
    table.action("newWindowForTab:", &DemoController::newWindowForTab);
    // Not an action, but declared here as a selector the controller answers, beside the actions it
    // can perform.
    table.answers("validateMenuItem:");
}

// Stores two builders under the bundle's identifier and a name. Nothing is built yet: loadNibNamed
// with the same name runs the matching one, with the controller as owner.
void registerDemoFiles()
{
    const QString bundle = NSBundle::mainBundle().bundleIdentifier();
    NSNib::registerBuilder(bundle, QStringLiteral("DemoWindow"), [](NSNibContext& nib) {
        // Null when the owner is not a DemoController, which is why the wiring below is
        // conditional.
        auto* owner = nib.ownerAs<DemoController>();
        auto* window = nib.make<NSWindow>(NSMakeRect(0, 0, 480, 320));
        // The window is added to `tabs` further down, so the size is still one short here: the
        // first window becomes Demonstration 1, the next one Demonstration 2.
        window->setTitle(QStringLiteral("Demonstration %1").arg(owner ? owner->tabs.size() + 1 : 1));
        // The same identifier for each window built here, marking them as belonging together as
        // tabs.
        window->setTabbingIdentifier(QStringLiteral("Demo"));
        auto* canvas = nib.make<DemoCanvas>();
        canvas->setFrame(NSMakeRect(20, 20, 440, 200));
        canvas->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
        // Without this the widget would not paint the palette's background colour.
        canvas->setAutoFillBackground(true);
        canvas->setPalette(QPalette(QColor(220, 230, 245)));
        window->contentView()->addSubview(canvas);
        if (owner) {
            owner->window = window;
            owner->canvas = canvas;
            owner->tabs << window;
            window->setDelegate(owner);
        }
        nib.addTopLevel(window);
    });
    NSNib::registerBuilder(bundle, QStringLiteral("DemoMainMenu"), [](NSNibContext& nib) {
        auto* owner = nib.ownerAs<DemoController>();
        auto main = nib.makeShared<NSMenu>(QStringLiteral("Main"));
        // The order matters to the tests, which reach the items by position. Separators count too:
        // 0 hide, 1 separator, 2 by name, 3 by date, 4 separator, 5 presets, 6 orphan.
        auto view = nib.makeShared<NSMenu>(QStringLiteral("View"));
        NSMenuItem* hide = view->addItemWithTitle(QStringLiteral("Hide Thumbs"), "hideThumbnailsPicked:", QStringLiteral("v"));
        // Command is Qt's Control, so the menu shows this as Ctrl+Shift+V.
        hide->setKeyEquivalentModifierMask(NSEventModifierFlagCommand | NSEventModifierFlagShift);
        view->addItem(NSMenuItem::separatorItem());
        view->addItemWithTitle(QStringLiteral("Sort by Name"), "sortChanged:", QString())->setTag(1);
        view->addItemWithTitle(QStringLiteral("Sort by Date"), "sortChanged:", QString())->setTag(2);
        view->addItem(NSMenuItem::separatorItem());
        NSMenuItem* apply = view->addItemWithTitle(QStringLiteral("Apply Preset"), "applyPreset_add:", QString());
        auto presets = nib.makeShared<NSMenu>(QStringLiteral("Presets"));
        // A placeholder, thrown out when the validator first fills the submenu.
        presets->addItemWithTitle(QStringLiteral("(none yet)"), SEL(), QString());
        apply->setSubmenu(presets);
        // No class here registers this action, so the item has nobody to answer it and must come
        // up disabled.
        view->addItemWithTitle(QStringLiteral("Orphan Command"), "orphanCommand:", QString());
        NSMenuItem* viewItem = main->addItemWithTitle(QStringLiteral("View"), SEL(), QString());
        viewItem->setSubmenu(view);
        // The validator refills this very menu, so it has to be set before the View menu is first
        // opened.
        if (owner)
            owner->presets = presets;
        // The bar's menu is the one top-level object; the fixture takes it as the first entry of
        // the list.
        nib.addTopLevel(main);
    });
}

void DemoController::newWindowForTab(NSObject*)
{
    QList<std::shared_ptr<NSObject>> top;
    // Loading makes the builder point the controller at the new window and canvas. Both are saved
    // here and put back below, so the tests go on talking to the first window.
    const NSWindow* previous = window;
    DemoCanvas* previousCanvas = canvas;
    if (!loadNibNamed(NSBundle::mainBundle(), QStringLiteral("DemoWindow"), this, &top))
        return;
    NSWindow* added = window;
    window = const_cast<NSWindow*>(previous);
    canvas = previousCanvas;
    tabs.last() = added;
    // Joins the group of the first window, whichever one the request came from.
    tabs.first()->addTabbedWindow(added, NSWindowAbove);
}

bool onX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// Takes the whole screen, menus and sheets included. Without the variable no picture is made and
// the test goes on as usual.
void saveScreenshot(const QString& name)
{
    const QString folder = qEnvironmentVariable("LUMORA_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    QGuiApplication::primaryScreen()->grabWindow(0).save(QDir(folder).filePath(name));
}

// Puts up the menu and one window afresh for each test. GoogleTest makes a new fixture object
// every time, so the controller's counters start from zero.
struct Demonstration : ::testing::Test {
    void SetUp() override
    {
        if (!onX11())
            GTEST_SKIP() << "needs X11 (run under Xvfb)";
        // The application object comes first, as the menu is set on it through NSApp below.
        NSApplication::sharedApplication();
        registerDemoFiles();
        QList<std::shared_ptr<NSObject>> top;
        ASSERT_TRUE(loadNibNamed(NSBundle::mainBundle(), QStringLiteral("DemoMainMenu"), &controller, &top));
        mainMenu = std::dynamic_pointer_cast<NSMenu>(top.value(0));
        ASSERT_TRUE(mainMenu);
        NSApp->setMainMenu(mainMenu);
        ASSERT_TRUE(loadNibNamed(NSBundle::mainBundle(), QStringLiteral("DemoWindow"), &controller, &top));
        // The builder has just set this on the controller, which is its owner.
        window = controller.window;
        window->setFrame(NSMakeRect(200, 300, 480, 320));
        window->makeKeyAndOrderFront(nullptr);
        // Clicks sent before the window is on screen could get lost, so a window that never
        // appears ends the test here.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        // Keys have to start at the canvas, so that a test can tell whether it got them.
        window->makeFirstResponder(controller.canvas);
    }
    void TearDown() override
    {
        // A test that stopped early may leave a menu open, which would grab the input of the next
        // one.
        while (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        // Goes while the controller still exists, since it is the delegate of these windows.
        for (NSWindow* w : controller.tabs)
            delete w;
        NSApp->setMainMenu(nullptr);
        // The query is shared by the whole process, so one left behind would hold its modifiers
        // down in later tests.
        NSEvent::setModifierFlagsQuery({});
    }

    DemoController controller;
    std::shared_ptr<NSMenu> mainMenu;
    NSWindow* window = nullptr;
};

} // namespace

TEST_F(Demonstration, OpeningTheMenuValidatesEachItemOnceAgainstTheKeyWindow)
{
    QMenuBar* bar = window->qtMenuBar();
    ASSERT_FALSE(bar->isHidden());
    QAction* viewAction = bar->actions().value(0);
    ASSERT_NE(viewAction, nullptr);
    // Differs from the built title "Hide Thumbs", so reading "Show Thumbs" below proves that the
    // validator ran before the menu was shown.
    controller.hideThumbnails = true;
    // A menu bar entry is not a widget of its own; the click goes to the bar, at the middle of the
    // entry's area.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(viewAction).center());
    QMenu* menu = viewAction->menu();
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 2000));

    EXPECT_EQ(controller.validations.value("hideThumbnailsPicked:"), 1);
    EXPECT_EQ(controller.validations.value("sortChanged:"), 2); // two items
    EXPECT_EQ(controller.validations.value("applyPreset_add:"), 1);
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 7);
    // Qt menus put the shortcut after a tab in the item's text.
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Show Thumbs\tCtrl+Shift+V"));
    EXPECT_TRUE(actions[0]->isEnabled());
    EXPECT_FALSE(actions[2]->isChecked()); // Sort by Name
    EXPECT_TRUE(actions[3]->isChecked());  // Sort by Date: the current order
    EXPECT_FALSE(actions[6]->isEnabled()); // nobody answers orphanCommand:
    // The submenu shows what the validator filled in while the menu opened.
    QMenu* presets = actions[5]->menu();
    ASSERT_NE(presets, nullptr);
    QStringList names;
    for (QAction* a : presets->actions())
        names << a->text();
    EXPECT_EQ(names, (QStringList{"Preset 1.1", "Preset 1.2", "Preset 1.3"}));

    // Open the submenu too, for the picture, and pick a preset with a click.
    QTest::mouseMove(menu, menu->actionGeometry(actions[5]).center());
    menu->setActiveAction(actions[5]); // as the hover does, without waiting on its timer
    ASSERT_TRUE(QTest::qWaitFor([&] { return presets->isVisible(); }, 2000));
    QTest::qWait(100);
    saveScreenshot(QStringLiteral("appkit-demo-menu.png"));
    // Index 1 is the second preset, so "Preset 1.2" must be what gets performed.
    QTest::mouseClick(presets, Qt::LeftButton, {}, presets->actionGeometry(presets->actions().value(1)).center());
    // Picking from the submenu has to close the menu it hangs from as well.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible(); }, 2000));
    EXPECT_EQ(controller.performed, QStringList{"Preset 1.2"});

    // A second opening validates once more and refills again.
    controller.validations.clear();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(viewAction).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 2000));
    EXPECT_EQ(controller.validations.value("hideThumbnailsPicked:"), 1);
    EXPECT_EQ(presets->actions().value(0)->text(), QStringLiteral("Preset 2.1"));
    menu->hide();
}

TEST_F(Demonstration, CommandShiftVReachesItsActionOnlyWhileEnabled)
{
    // Sent to the canvas, which has the focus, and still has to end up at the menu item.
    QTest::keyClick(controller.canvas, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(controller.performed, QStringList{"hideThumbnailsPicked:"});
    EXPECT_EQ(controller.canvas->keyDowns, 0); // taken as a key equivalent
    controller.editing = false; // the validator now refuses the item
    QTest::keyClick(controller.canvas, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    // Still one entry: the refused key press added nothing.
    EXPECT_EQ(controller.performed, QStringList{"hideThumbnailsPicked:"});
    // Refusing the key also leaves the item itself disabled, though the menu was never opened.
    EXPECT_FALSE(mainMenu->itemAtIndex(0)->submenu()->itemAtIndex(0)->isEnabled());
    // A plain v is an ordinary key for the first responder.
    QTest::keyClick(controller.canvas, Qt::Key_V);
    EXPECT_EQ(controller.canvas->keyDowns, 2); // the refused equivalent fell through too
}

TEST_F(Demonstration, HeldKeysAndModifiers)
{
    // A test holds Option through the one modifier query; the click reads it.
    NSEvent::setModifierFlagsQuery([] { return NSEventModifierFlags(NSEventModifierFlagOption); });
    // Qt counts y down from the top and the canvas counts it up from the bottom: in a canvas 200
    // high, 40 from the top would be 160.
    QTest::mouseClick(controller.canvas, Qt::LeftButton, {}, QPoint(30, 40));
    EXPECT_EQ(controller.canvas->clicks, 1);
    EXPECT_EQ(controller.canvas->heldAtClick, NSEventModifierFlags(NSEventModifierFlagOption));
    // y up from the canvas's bottom (the menu bar took some of the window's height).
    EXPECT_EQ(controller.canvas->lastClick, (NSPoint{30, controller.canvas->frame().size.height - 40}));
    NSEvent::setModifierFlagsQuery({});

    // X11 reports a held key as release/press pairs marked auto-repeat.
    QWidget* focus = QApplication::focusWidget();
    // The events below go straight to the focus widget, so it must be the canvas.
    ASSERT_EQ(focus, controller.canvas);
    // The last argument marks auto-repeat. This first press is a real one.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_M, Qt::NoModifier, QStringLiteral("m"), false);
    QApplication::sendEvent(focus, &press);
    // Three repeats, each as a release and a press, both marked as repeats.
    for (int i = 0; i < 3; ++i) {
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_M, Qt::NoModifier, QStringLiteral("m"), true);
        QKeyEvent again(QEvent::KeyPress, Qt::Key_M, Qt::NoModifier, QStringLiteral("m"), true);
        QApplication::sendEvent(focus, &up);
        QApplication::sendEvent(focus, &again);
    }
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_M, Qt::NoModifier, QStringLiteral("m"), false);
    QApplication::sendEvent(focus, &release);
    EXPECT_EQ(controller.canvas->keyDowns, 1);
    EXPECT_EQ(controller.canvas->repeats, 3);
    // The three releases in between are part of holding the key. As the canvas counts each keyUp
    // it gets, they must be dropped before they reach it.
    EXPECT_EQ(controller.canvas->keyUps, 1);
}

TEST_F(Demonstration, ASheetAnsweredByAClickWhileTheParentIgnoresClicks)
{
    NSWindow sheet(NSMakeRect(0, 0, 240, 120), NSWindowStyleMaskTitled);
    auto* ok = new AnswerButton(NSMakeRect(140, 20, 80, 30));
    ok->setTag(NSModalResponseOK);
    ok->setAutoFillBackground(true);
    ok->setPalette(QPalette(QColor(80, 140, 220)));
    sheet.contentView()->addSubview(ok);
    // Stays 0 until the sheet is answered, so the check after the first click can tell that it is
    // still open.
    NSModalResponse code = 0;
    window->beginSheet(&sheet, [&](NSModalResponse answer) { code = answer; });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    saveScreenshot(QStringLiteral("appkit-demo-sheet.png"));

    // A click on the parent while the sheet is up: neither the canvas nor the answer may change.
    QTest::mouseClick(controller.canvas, Qt::LeftButton, {}, QPoint(30, 40));
    EXPECT_EQ(controller.canvas->clicks, 0);
    EXPECT_EQ(code, 0);
    // The middle of the button, which is 80 by 30. Its mouse-up ends the sheet with the OK tag.
    QTest::mouseClick(ok, Qt::LeftButton, {}, QPoint(40, 15));
    EXPECT_EQ(code, NSModalResponseOK);
    EXPECT_FALSE(sheet.isVisible());
    // The same click as before, now that the sheet is gone, must get through.
    QTest::mouseClick(controller.canvas, Qt::LeftButton, {}, QPoint(30, 40));
    EXPECT_EQ(controller.canvas->clicks, 1);
}

TEST_F(Demonstration, TheNewTabButtonMakesATabGroupOfTwo)
{
    window->toggleTabBar(nullptr); // show the bar with its new-tab button on a single window
    QToolButton* plus = window->newTabButton();
    ASSERT_TRUE(QTest::qWaitFor([&] { return plus->isVisible(); }, 2000));
    // This ends up in the controller's newWindowForTab, which loads a second window and joins it
    // to the first.
    QTest::mouseClick(plus, Qt::LeftButton);
    ASSERT_EQ(controller.tabs.size(), 2);
    NSWindow* second = controller.tabs[1];
    EXPECT_EQ(window->tabGroup(), second->tabGroup());
    EXPECT_EQ(window->tabGroup()->selectedWindow(), second);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(second));
    // The windows of a group share one place on screen, and just the selected one shows; the equal
    // frames below make the switch look like a change of tab.
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(second->frame(), window->frame());
    // The bar is taken from the second window, as the first one is hidden at this point.
    QTabBar* tabs = second->tabBar();
    EXPECT_EQ(tabs->count(), 2);
    saveScreenshot(QStringLiteral("appkit-demo-tabs.png"));
    // A click on the first tab brings its window back.
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());
    EXPECT_EQ(window->tabGroup()->selectedWindow(), window);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_TRUE(window->isKeyWindow());
}

namespace {

// Writes openings, highlights and closings into one list, so their order can be checked. A null
// item means the pointer has left the items.
class MenuWatcher : public NSMenuDelegate {
public:
    void menuWillOpen(NSMenu*) override { calls << "willOpen"; }
    void menuDidClose(NSMenu*) override { calls << "didClose"; }
    void menuWillHighlightItem(NSMenu*, NSMenuItem* item) override
    {
        calls << (item ? item->title() : QStringLiteral("nothing"));
    }
    QStringList calls;
};

// A slider-like view that tracks the mouse inside its mouseDown:.
class Tracker : public NSView {
public:
    using NSView::NSView;
    void mouseDown(NSEvent*) override
    {
        // Fetches events itself until the button is up, so mouseDown does not return before then.
        // The mask lets through drags and the release, and whatever is not a drag ends the loop.
        for (;;) {
            const NSEvent next = window()->nextEventMatchingMask(NSEventMaskLeftMouseDragged | NSEventMaskLeftMouseUp);
            if (next.type() != NSEventTypeLeftMouseDragged)
                break;
            ++drags;
        }
        returnedAfterUp = true;
    }
    int drags = 0;
    bool returnedAfterUp = false;
};

} // namespace

TEST_F(Demonstration, ContextualMenusAndTheirDelegate)
{
    auto contextual = std::make_shared<NSMenu>(QStringLiteral("Canvas"));
    MenuWatcher watcher;
    contextual->setDelegate(&watcher);
    contextual->addItemWithTitle(QStringLiteral("Sort by Name"), "sortChanged:", QString())->setTag(1);
    contextual->addItemWithTitle(QStringLiteral("Orphan Command"), "orphanCommand:", QString());
    controller.canvas->setMenu(contextual);

    // Right click and Control-click (Qt's Meta) both bring it up; the test closes it from
    // inside its run after looking at it.
    for (const Qt::MouseButton button : {Qt::RightButton, Qt::LeftButton}) {
        watcher.calls.clear();
        QMenu* menu = contextual->qMenu();
        bool sawIt = false;
        // The menu runs inside the click below, which does not return until it closes, so looking
        // at it and closing it has to be left to a timer set beforehand.
        QTimer::singleShot(200, [&] {
            // Checks validation as well: the sort item has the controller to answer it, the orphan
            // has nobody.
            sawIt = menu->isVisible() && !menu->actions().value(1)->isEnabled() && menu->actions().value(0)->isEnabled();
            QTest::mouseMove(menu, menu->actionGeometry(menu->actions().value(0)).center());
            menu->setActiveAction(menu->actions().value(0)); // the hover, should the pointer already be there
            QTest::qWait(50);
            EXPECT_EQ(contextual->highlightedItem(), contextual->itemAtIndex(0));
            // Off the items: the delegate hears of no item.
            QTest::mouseMove(menu, QPoint(menu->width() + 30, menu->height() / 2));
            QTest::qWait(50);
            EXPECT_EQ(watcher.calls.value(watcher.calls.size() - 1), QStringLiteral("nothing"));
            EXPECT_EQ(contextual->highlightedItem(), nullptr);
            // Picks the sort item, which also closes the menu and lets the outer click return.
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(menu->actions().value(0)).center());
        });
        const Qt::KeyboardModifiers modifiers = button == Qt::LeftButton ? Qt::MetaModifier : Qt::NoModifier;
        QTest::mouseClick(controller.canvas, button, modifiers, QPoint(50, 50));
        // Waits for both: the menu is also invisible before it opens, so `sawIt` shows that it
        // really was up.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible() && sawIt; }, 3000)) << int(button);
        EXPECT_EQ(watcher.calls.value(0), QStringLiteral("willOpen"));
        EXPECT_TRUE(watcher.calls.contains(QStringLiteral("Sort by Name")));
        EXPECT_EQ(watcher.calls.last(), QStringLiteral("didClose"));
        EXPECT_EQ(controller.sortOrder, 1);
        // Back to by date, so that the next round has to change it again to pass.
        controller.sortOrder = 2;
    }
    EXPECT_EQ(controller.canvas->clicks, 0); // the menu took the clicks
}

TEST_F(Demonstration, AControlsMouseDownReturnsOnlyOnRelease)
{
    auto* tracker = new Tracker(NSMakeRect(300, 20, 100, 40));
    window->contentView()->addSubview(tracker);
    // The press below stays inside Tracker's loop, so the drags and the release must come from a
    // timer that fires while it runs.
    QTimer::singleShot(50, [&] {
        // No button changes in a move, hence NoButton first; LeftButton after it says the button
        // is held, which makes the move a drag.
        QMouseEvent drag(QEvent::MouseMove, QPointF(30, 20), tracker->mapToGlobal(QPointF(30, 20)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tracker, &drag);
        QApplication::sendEvent(tracker, &drag);
        // Two drags are in, but the button is still down, so mouseDown must not have returned.
        EXPECT_FALSE(tracker->returnedAfterUp);
        QTest::mouseRelease(tracker, Qt::LeftButton, {}, QPoint(40, 20));
    });
    QTest::mousePress(tracker, Qt::LeftButton, {}, QPoint(10, 20));
    // No wait is needed: mousePress itself has come back just now, after the release ended the
    // loop.
    EXPECT_TRUE(tracker->returnedAfterUp);
    EXPECT_EQ(tracker->drags, 2);
}
