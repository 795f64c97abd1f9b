/*
 * Tests of the toolbar, from the items its delegate makes to their validation, selection, layout,
 * saved configuration and drawing. Most tests build a ToolbarWindow, whose delegate points the
 * items at a controller; the controller counts presses and validations, and the test compares
 * those counts with the state of the item views. Validation follows events, so tests turn the
 * event loop before they read a result, or ask for validation themselves after changing a
 * controller's flags. Controllers are declared before the window that uses them and so are
 * destroyed after it.
 */
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSToolbar.h"
#include "platform/appkit/NSWindow.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/graphics/CGImage.h"

#include "ControlClicks.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

// One flat colour, so that a single pixel, such as the (8, 8) the tests read, tells which image an
// item holds.
NSImagePtr filled(QColor color)
{
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return NSImage::imageWithCGImage(CGImageCreateWithQImage(image), {});
}

/// Acts on the "Info" item and validates it: the image follows `shown`, enabled follows `allowed`.
class InfoController : public NSResponder, public NSToolbarItemValidation {
    LM_RESPONDER(InfoController, NSResponder)
public:
    void showHideInfo(NSObject*)
    {
        ++presses;
        shown = !shown;
    }
    // Runs once for each item that targets this controller, so one round over Back, Info and Share
    // adds three to the count. A new image is made each time, even when nothing changed. The cast
    // gives null for an item without a button as its view, and then only the image is set. The
    // returned value becomes the item's enabled state.
    bool validateToolbarItem(NSToolbarItem* item) override
    {
        ++validations;
        item->setImage(filled(shown ? Qt::blue : Qt::gray));
        if (auto* button = dynamic_cast<NSButton*>(item->view()))
            button->setState(shown ? NSControlStateValueOn : NSControlStateValueOff);
        return allowed;
    }
    bool shown = false;
    bool allowed = true;
    // Back and Share send the same action as Info, so a click on one of them counts here too.
    int presses = 0;
    int validations = 0;
};

/// A delegate with image items, a view item and the standard spaces.
class Delegate : public NSToolbarDelegate {
public:
    explicit Delegate(NSResponder* target) : m_target(target) {}
    // Makes a new item at each call, of three kinds: Info has a button as its own view, Sort has a
    // pop-up and neither action nor target, and the rest have only an image, for which the toolbar
    // makes the button.
    NSToolbarItemPtr toolbarItemForItemIdentifier(NSToolbar*, const QString& identifier, bool) override
    {
        auto item = std::make_shared<NSToolbarItem>(identifier);
        item->setLabel(identifier);
        item->setTag(2);
        if (identifier == "Info") {
            auto* button = new NSButton(NSMakeRect(0, 0, 44, 30));
            button->setButtonType(NSButtonTypeOnOff);
            button->setBezelStyle(NSBezelStyleTexturedRounded);
            button->setImagePosition(NSImageOnly);
            item->setView(button);
            item->setAction(SEL("showHideInfo:"));
            item->setTarget(m_target);
        } else if (identifier == "Sort") {
            // A pop-up as the item's view; its validation is the owner's, not the toolbar's.
            auto* popup = new NSPopUpButton(NSMakeRect(0, 0, 120, 24));
            // The first title is the one shown until another is selected; the retitling test
            // depends on this order.
            popup->addItemsWithTitles({"File Name", "Newest", "Oldest"});
            item->setView(popup);
        } else {
            item->setImage(filled(Qt::darkGreen));
            // Orphan gets an action that no controller here registers, and no target, so that
            // validation finds nobody to answer and disables it.
            item->setAction(SEL(identifier == "Orphan" ? "nobodyAnswers:" : "showHideInfo:"));
            if (identifier != "Orphan")
                item->setTarget(m_target);
        }
        return item;
    }
    QStringList toolbarDefaultItemIdentifiers(NSToolbar*) override
    {
        // The tests use these positions: Back is 0, Info 1, the flexible space 2 and Share 3, so
        // inserting at 4 appends.
        return {"Back", "Info", NSToolbarFlexibleSpaceItemIdentifier, "Share"};
    }
    QStringList toolbarAllowedItemIdentifiers(NSToolbar*) override
    {
        // Orphan and Sort are allowed but not among the defaults; they appear only when a test
        // inserts them or the customization sheet adds them.
        return {"Back", "Info", "Share", "Orphan", "Sort", NSToolbarFlexibleSpaceItemIdentifier, NSToolbarSpaceItemIdentifier};
    }
    // Info is left out, as the on or off state of its button is set by the controller during
    // validation.
    QStringList toolbarSelectableItemIdentifiers(NSToolbar*) override { return {"Back", "Share"}; }
    void toolbarWillAddItem(const NSNotification& notification) override
    {
        // The cast is unchecked: the object under this key has to be a toolbar item. Keeping
        // shared pointers lets a test look at an item even after the toolbar has dropped it.
        added << std::static_pointer_cast<NSToolbarItem>(notification.userInfo.value("item").value<NSObjectPtr>());
    }
    void toolbarDidRemoveItem(const NSNotification& notification) override
    {
        removed << std::static_pointer_cast<NSToolbarItem>(notification.userInfo.value("item").value<NSObjectPtr>())
                       ->itemIdentifier();
    }
    QList<NSToolbarItemPtr> added;
    QStringList removed;

private:
    NSResponder* m_target;
};

/// A shown window whose toolbar holds the test delegate's items; `configure` runs before the
/// delegate loads them.
struct ToolbarWindow {
    // The order matters: settings first, then the delegate, which loads the items, then the
    // window, whose showing validates them. The wait at the end lets that first validation run
    // before the test goes on.
    ToolbarWindow(const QString& identifier, NSResponder* target, const std::function<void(NSToolbar&)>& configure = {})
        : delegate(target)
        , toolbar(std::make_shared<NSToolbar>(identifier))
    {
        NSApplication::sharedApplication();
        if (configure)
            configure(*toolbar);
        toolbar->setDelegate(&delegate);
        setWindowToolbar(&window, toolbar);
        window.makeKeyAndOrderFront(nullptr);
        QTest::qWait(20);
    }
    // Declared first and so destroyed last: the toolbar is given this object's address and must
    // not outlive it.
    Delegate delegate;
    NSWindow window{NSMakeRect(200, 200, 640, 300)};
    NSToolbarPtr toolbar;
};

QStringList identifiers(const NSToolbar& toolbar)
{
    QStringList list;
    for (const NSToolbarItemPtr& item : toolbar.items())
        list << item->itemIdentifier();
    return list;
}

// Reads what the widget really paints, so a test can tell a stored image from one that reached the
// screen.
QColor centreColour(QWidget* widget)
{
    return widget->grab().toImage().pixelColor(widget->width() / 2, widget->height() / 2);
}

/// The lightest value drawn in the widget: its text, on the dark palettes of the test below.
int lightest(QWidget* widget)
{
    // The value of a colour is the largest of its red, green and blue. Text of (240, 240, 240) on
    // a ground of (30, 30, 30) gives about 240, the disabled grey of (110, 110, 110) about 110,
    // and an empty widget 30, so the limits of 200 and 150 in the test keep the cases apart.
    const QImage image = widget->grab().toImage();
    int value = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            value = std::max(value, image.pixelColor(x, y).value());
    return value;
}

} // namespace

void InfoController::registerActions(NSActionTable& table)
{
    table.action(SEL("showHideInfo:"), &InfoController::showHideInfo);
    // Only the name is declared, with no function: validation is a virtual method that takes an
    // item and returns a result, not an action with a sender.
    table.answers(SEL("validateToolbarItem:"));
}

TEST(NSToolbar, DelegateMakesItemsAndHearsAdditionsUnderItem)
{
    InfoController controller;
    Delegate delegate(&controller);
    auto toolbar = std::make_shared<NSToolbar>("Browser Toolbar");
    // Setting the delegate is enough to load the items; this test needs no window.
    toolbar->setDelegate(&delegate);
    EXPECT_EQ(identifiers(*toolbar), QStringList({"Back", "Info", NSToolbarFlexibleSpaceItemIdentifier, "Share"}));
    // Standard spaces come from the toolbar itself; the delegate hears every addition.
    ASSERT_EQ(delegate.added.size(), 4);
    EXPECT_EQ(delegate.added[1]->itemIdentifier(), "Info");
    EXPECT_EQ(delegate.added[1]->toolbar(), toolbar.get());
    EXPECT_TRUE(delegate.added[2]->isSpace());

    toolbar->removeItemAtIndex(0);
    EXPECT_EQ(delegate.removed, QStringList({"Back"}));
    EXPECT_EQ(toolbar->itemWithIdentifier("Back"), nullptr);
}

TEST(NSToolbar, ValidationChangesStateAndImageAfterAnUpdate)
{
    InfoController controller;
    ToolbarWindow shown("Validation Toolbar", &controller);
    const NSToolbarPtr& toolbar = shown.toolbar;
    // Index 4 is just past the four default items.
    toolbar->insertItemWithItemIdentifier("Orphan", 4);
    toolbar->validateVisibleItems();
    ASSERT_EQ(windowToolbar(&shown.window), toolbar);
    ASSERT_TRUE(toolbar->toolbarView()->isVisible());

    auto* info = dynamic_cast<NSButton*>(toolbar->itemWithIdentifier("Info")->view());
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->isVisible());
    EXPECT_GT(controller.validations, 0); // validated when the window showed
    EXPECT_EQ(info->state(), NSControlStateValueOff);
    EXPECT_EQ(info->image()->qtImage().pixelColor(8, 8), QColor(Qt::gray));
    // An item whose action nobody answers is disabled.
    EXPECT_FALSE(toolbar->itemWithIdentifier("Orphan")->isEnabled());

    // A click sends the action; the update after the event validates again.
    const int validationsBefore = controller.validations;
    // The click flips shown from false to true; the validation that follows reads it and sets the
    // state to on and the image to blue.
    clickWidget(info);
    QTest::qWait(20);
    EXPECT_GT(controller.validations, validationsBefore);
    EXPECT_EQ(controller.presses, 1);
    EXPECT_EQ(info->state(), NSControlStateValueOn);
    EXPECT_EQ(info->image()->qtImage().pixelColor(8, 8), QColor(Qt::blue));
    const QColor drawn = centreColour(info);
    // Pure blue is (0, 0, 255) and the limits leave room for how it is painted. Qt's gray, (160,
    // 160, 164), would fail both of them.
    EXPECT_GT(drawn.blue(), 200);
    EXPECT_LT(drawn.red(), 60);

    // Changing the flag causes no event, so validation is asked for by hand.
    controller.allowed = false;
    toolbar->validateVisibleItems();
    EXPECT_FALSE(toolbar->itemWithIdentifier("Info")->isEnabled());
    EXPECT_FALSE(info->isEnabled());
    clickWidget(info);
    EXPECT_EQ(controller.presses, 1); // a disabled item sends nothing

    // Labels under the items in the default mode, none in icon-only mode.
    EXPECT_NE(toolbar->toolbarView()->labelForItem(toolbar->itemWithIdentifier("Info")), nullptr);
    // The label goes at once, with no turn of the event loop between the two calls.
    toolbar->setDisplayMode(NSToolbarDisplayModeIconOnly);
    EXPECT_EQ(toolbar->toolbarView()->labelForItem(toolbar->itemWithIdentifier("Info")), nullptr);
}

TEST(NSToolbar, ItsViewsAnswerKeyEquivalentsWhileItShows)
{
    InfoController controller;
    ToolbarWindow shown("Key Toolbar", &controller);
    auto* info = dynamic_cast<NSButton*>(shown.toolbar->itemWithIdentifier("Info")->view());
    ASSERT_NE(info, nullptr);
    info->setKeyEquivalent("i");
    info->setKeyEquivalentModifierMask(NSEventModifierFlagCommand);
    // The key goes to the window and not to the button, so the press has to be found by a search
    // through the toolbar's views. Qt's control modifier is the one that matches the Command flag.
    QTest::keyClick(&shown.window, Qt::Key_I, Qt::ControlModifier);
    EXPECT_EQ(controller.presses, 1);
    shown.toolbar->setVisible(false);
    QTest::keyClick(&shown.window, Qt::Key_I, Qt::ControlModifier);
    EXPECT_EQ(controller.presses, 1) << "a hidden toolbar's button";
}

TEST(NSToolbar, SelectedItemFollowsClicksOnSelectableItems)
{
    InfoController controller;
    ToolbarWindow shown("Preferences Toolbar", &controller);
    const NSToolbarPtr& toolbar = shown.toolbar;
    // Selecting from code runs no action: presses ends at 1, which is the click on Back alone.
    toolbar->setSelectedItemIdentifier("Share");
    EXPECT_EQ(toolbar->selectedItemIdentifier(), "Share");
    // These items have only an image, so the button is the one the toolbar made for them, and its
    // state shows the selection.
    auto* back = dynamic_cast<NSButton*>(toolbar->itemWithIdentifier("Back")->shownView());
    auto* share = dynamic_cast<NSButton*>(toolbar->itemWithIdentifier("Share")->shownView());
    ASSERT_TRUE(back && share);
    EXPECT_EQ(share->state(), NSControlStateValueOn);
    clickWidget(back);
    EXPECT_EQ(toolbar->selectedItemIdentifier(), "Back");
    EXPECT_EQ(back->state(), NSControlStateValueOn);
    EXPECT_EQ(share->state(), NSControlStateValueOff);
    EXPECT_EQ(controller.presses, 1); // and the item's action ran
}

TEST(NSToolbar, DisplayModeMenuAndCustomizationSurviveReopening)
{
    NSApplication::sharedApplication();
    // Saved settings last from one run to the next. An entry left by an earlier run would replace
    // the default items that this test starts from.
    NSUserDefaults::standardUserDefaults().removeObjectForKey(NSToolbar::autosaveKey("Saved Toolbar"));
    InfoController controller;
    {
        // Both flags are set before the delegate loads the items, the moment when a saved
        // configuration would be applied.
        ToolbarWindow shown("Saved Toolbar", &controller, [](NSToolbar& toolbar) {
            toolbar.setAllowsUserCustomization(true);
            toolbar.setAutosavesConfiguration(true);
        });
        const NSToolbarPtr& toolbar = shown.toolbar;
        NSWindow& window = shown.window;

        // The context menu offers the three modes by tag with one action.
        const std::shared_ptr<NSMenu> menu = toolbar->toolbarView()->menu();
        ASSERT_NE(menu, nullptr);
        QList<long> tags;
        for (const NSMenuItemPtr& item : menu->itemArray())
            if (item->action() == SEL("changeToolbarDisplayMode:"))
                tags << item->tag();
        EXPECT_EQ(tags, QList<long>({1, 2, 3}));
        // The check mark is brought up to date by the update. No mode has been chosen yet, and tag
        // 1 is the one marked.
        menu->update();
        EXPECT_EQ(menu->itemWithTag(1)->state(), NSControlStateValueOn);
        menu->performActionForItemAtIndex(menu->indexOfItemWithTag(2));
        EXPECT_EQ(toolbar->displayMode(), NSToolbarDisplayModeIconOnly);

        // Customize: drop "Back", add "Orphan" through the sheet.
        toolbar->runCustomizationPalette(nullptr);
        NSWindow* sheet = window.attachedSheet();
        ASSERT_NE(sheet, nullptr);
        // Each box carries the identifier of its item, and a click flips it: Back was in the
        // toolbar and leaves, Orphan was not and joins at the end.
        for (NSView* view : sheet->contentView()->subviews())
            if (auto* box = dynamic_cast<NSButton*>(view)) {
                if (box->identifier() == "Back" || box->identifier() == "Orphan")
                    clickWidget(box);
            }
        // A second pass, so that both boxes are clicked before the button that closes the sheet,
        // wherever it stands among the subviews.
        for (NSView* view : sheet->contentView()->subviews())
            if (view->identifier() == "toolbarCustomizationDone")
                clickWidget(view);
        EXPECT_EQ(window.attachedSheet(), nullptr);
        EXPECT_EQ(identifiers(*toolbar),
                  QStringList({"Info", NSToolbarFlexibleSpaceItemIdentifier, "Share", "Orphan"}));
    }
    // A new window with a toolbar of the same identifier shows the customized set.
    Delegate delegate(&controller);
    // The first window and its toolbar are destroyed by now, so the changed set and mode can only
    // come from the saved settings.
    auto reopened = std::make_shared<NSToolbar>("Saved Toolbar");
    reopened->setAutosavesConfiguration(true);
    reopened->setDelegate(&delegate);
    EXPECT_EQ(identifiers(*reopened), QStringList({"Info", NSToolbarFlexibleSpaceItemIdentifier, "Share", "Orphan"}));
    EXPECT_EQ(reopened->displayMode(), NSToolbarDisplayModeIconOnly);
    // Without autosave the defaults come back.
    Delegate plainDelegate(&controller);
    // The identifier is the same and the saved entry still exists, but without the autosave flag
    // it is not read.
    NSToolbar plain("Saved Toolbar");
    plain.setDelegate(&plainDelegate);
    EXPECT_EQ(identifiers(plain), QStringList({"Back", "Info", NSToolbarFlexibleSpaceItemIdentifier, "Share"}));
}

TEST(NSToolbar, FlexibleSpaceTakesTheRestOfTheRow)
{
    InfoController controller;
    ToolbarWindow shown("Layout Toolbar", &controller);
    const NSToolbarPtr& toolbar = shown.toolbar;
    NSView* info = toolbar->itemWithIdentifier("Info")->view();
    NSView* share = toolbar->itemWithIdentifier("Share")->shownView();
    const double rowWidth = toolbar->toolbarView()->bounds().size.width;
    // The row spans the window's content, give or take a point. At a width of 640 its middle is
    // near 320, with Info before it and Share after.
    EXPECT_NEAR(rowWidth, shown.window.contentView()->bounds().size.width, 1);
    // "Share" ends near the right edge, pushed there by the flexible space.
    EXPECT_GT(share->frame().origin.x, rowWidth / 2);
    EXPECT_LT(info->frame().origin.x, rowWidth / 2);

    // A window made wider later (a tab joining a group, the person dragging its edge) widens
    // the row, and only its flexible space: the items after it stay at the right edge.
    const double shareX = share->frame().origin.x;
    const double infoX = info->frame().origin.x;
    NSRect frame = shown.window.frame();
    frame.size.width += 300;
    shown.window.setFrame(frame, true);
    // The new size may arrive later than the call. The limit of 299 for a growth of 300 allows a
    // point of rounding.
    ASSERT_TRUE(QTest::qWaitFor([&] { return toolbar->toolbarView()->bounds().size.width > rowWidth + 299; }));
    // The row has its new width here; this wait gives its items time to be placed again before
    // their positions are read.
    QTest::qWait(20);
    EXPECT_NEAR(share->frame().origin.x, shareX + 300, 1);
    EXPECT_NEAR(info->frame().origin.x, infoX, 1);
}

namespace {

class History : public NSResponder, public NSToolbarItemValidation {
    LM_RESPONDER(History, NSResponder)
public:
    void backToolbarItemPressed(NSObject*) { ++backs; }
    void forwardToolbarItemPressed(NSObject*) {}
    bool validateToolbarItem(NSToolbarItem* item) override
    {
        // Tells the two items apart by their action; any action other than back gets the answer
        // for forward.
        return item->action() == SEL("backToolbarItemPressed:") ? canGoBack : canGoForward;
    }
    // The starting values differ, so one validation shows both an enabled and a disabled subitem
    // in the same group.
    bool canGoBack = true, canGoForward = false;
    int backs = 0;
};

class GroupDelegate : public NSToolbarDelegate {
public:
    explicit GroupDelegate(History* history) : m_history(history) {}
    // Builds the same group for any identifier. Target and action belong to the two parts, not to
    // the group, so each part is validated and pressed on its own.
    NSToolbarItemPtr toolbarItemForItemIdentifier(NSToolbar*, const QString& identifier, bool) override
    {
        auto group = std::make_shared<NSToolbarItemGroup>(identifier);
        QList<NSToolbarItemPtr> parts;
        for (const char* name : {"Back", "Forward"}) {
            auto item = std::make_shared<NSToolbarItem>(QString::fromLatin1(name) + " Toolbar Item");
            auto* button = new NSButton(NSMakeRect(0, 0, 30, 30));
            button->setBezelStyle(NSBezelStyleTexturedRounded);
            item->setView(button);
            item->setTag(2);
            // Equal minimum and maximum sizes fix each part at the 30 by 30 of its button.
            item->setMinSize(button->bounds().size);
            item->setMaxSize(button->bounds().size);
            item->setTarget(m_history);
            item->setAction(QString::fromLatin1(name) == "Back" ? SEL("backToolbarItemPressed:")
                                                                : SEL("forwardToolbarItemPressed:"));
            parts << item;
        }
        group->setSubitems(parts);
        group->setLabel(QStringLiteral("Back/Forward"));
        group->setNavigational(true);
        return group;
    }
    QStringList toolbarDefaultItemIdentifiers(NSToolbar*) override { return {"NavigationGroupToolbarItem"}; }

private:
    History* m_history;
};

} // namespace

void History::registerActions(NSActionTable& table)
{
    table.action("backToolbarItemPressed:", &History::backToolbarItemPressed);
    table.action("forwardToolbarItemPressed:", &History::forwardToolbarItemPressed);
    table.answers("validateToolbarItem:");
}

TEST(NSToolbar, GroupShowsItsSubitemsSideBySideAndValidatesEach)
{
    NSApplication::sharedApplication();
    History history;
    GroupDelegate delegate(&history);
    NSWindow window(NSMakeRect(200, 200, 500, 200));
    auto toolbar = std::make_shared<NSToolbar>("Group Toolbar");
    toolbar->setDelegate(&delegate);
    setWindowToolbar(&window, toolbar);
    window.makeKeyAndOrderFront(nullptr);
    QTest::qWait(20);
    // The delegate names a single default item, so the first one is the group.
    auto* group = dynamic_cast<NSToolbarItemGroup*>(toolbar->items().first().get());
    ASSERT_NE(group, nullptr);
    auto* back = dynamic_cast<NSButton*>(group->subitems()[0]->view());
    auto* forward = dynamic_cast<NSButton*>(group->subitems()[1]->view());
    ASSERT_TRUE(back && forward);
    EXPECT_TRUE(back->isVisible() && forward->isVisible());
    // Each button is 30 wide, so the second begins at 30 + 3 = 33 from the first one's left edge.
    EXPECT_DOUBLE_EQ(forward->frame().origin.x, back->frame().origin.x + 33); // 3 points apart
    // One label for the group.
    EXPECT_NE(toolbar->toolbarView()->labelForItem(group), nullptr);
    EXPECT_TRUE(back->isEnabled());
    EXPECT_FALSE(forward->isEnabled());
    // The group is enabled while at least one part is: back yes and forward no gives yes. Once
    // canGoBack is false both say no, and the group follows.
    EXPECT_TRUE(group->isEnabled());
    clickWidget(back);
    EXPECT_EQ(history.backs, 1);
    history.canGoBack = false;
    toolbar->validateVisibleItems();
    EXPECT_FALSE(back->isEnabled());
    EXPECT_FALSE(group->isEnabled());
}

namespace {

/// Validates as the program's window controllers do: after every event the same label, the
/// same picture and the same tool tip again, changed only when the state they show changed.
class SteadyController : public NSResponder, public NSToolbarItemValidation {
    LM_RESPONDER(SteadyController, NSResponder)
public:
    void showHideInfo(NSObject*)
    {
        ++presses;
        shown = !shown;
    }
    // Always allows the item, so enabled never changes here and only the label and the image
    // depend on shown. The count goes up once for each item validated.
    bool validateToolbarItem(NSToolbarItem* item) override
    {
        ++validations;
        item->setLabel(shown ? QStringLiteral("Hide") : QStringLiteral("Show"));
        item->setImage(shown ? m_on : m_off);
        item->setToolTip(QStringLiteral("Shows or hides the info"));
        return true;
    }
    bool shown = false;
    int presses = 0;
    int validations = 0;

private:
    // Made once and handed over again at each validation, so the toolbar gets the same image
    // object while nothing changes. InfoController makes a new one each time and would not do for
    // the tests of a still row.
    NSImagePtr m_on = filled(Qt::blue);
    NSImagePtr m_off = filled(Qt::gray);
};

/// What happens to the toolbar's row and the widgets inside it.
class RowEvents : public QObject {
public:
    // Installed on the application, the filter sees the events of every object, including widgets
    // added to the row after this point. The destructor takes it off, so only the events of one
    // block are counted.
    explicit RowEvents(QWidget* row) : m_row(row) { qApp->installEventFilter(this); }
    ~RowEvents() override { qApp->removeEventFilter(this); }
    int count = 0;
    QStringList seen;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only showing, hiding and changes of parent or children count. Painting, moving and
        // resizing are let through uncounted.
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ChildAdded:
        case QEvent::ChildRemoved:
        case QEvent::ParentChange:
            // The type check comes first because the cast to a widget is valid only after it.
            if (watched->isWidgetType() && (watched == m_row || m_row->isAncestorOf(static_cast<QWidget*>(watched)))) {
                ++count;
                // The type is written as its number: a label being shown reads "17 on QLabel".
                seen << QStringLiteral("%1 on %2").arg(int(event->type())).arg(QString::fromLatin1(watched->metaObject()->className()));
            }
            break;
        default:
            break;
        }
        // Returning false passes the event on, so watching does not alter what happens.
        return false;
    }

private:
    QPointer<QWidget> m_row;
};

/// A click at a point of the window, delivered by the window system's path: the widget under
/// the point gets it, as under a person's pointer. NO when the press was still held a second
/// later: the button was taken away under the pointer and never heard the release. It is then
/// told directly, so that the press ends and the test goes on.
bool clickInWindow(NSWindow& window, QWidget* target)
{
    QWindow* handle = window.windowHandle();
    // A window that has no native handle yet counts as a failed click.
    if (!handle)
        return false;
    // Worked out once, in window coordinates, so press and release land on the same point even if
    // the row is laid out again in between.
    const QPoint at = target->mapTo(&window, target->rect().center());
    // The release is queued before the press is sent, because the press may not return until the
    // button hears the release in an event loop of its own. If the press returns at once, the
    // release is delivered during the wait at the end.
    QTimer::singleShot(0, handle, [handle, at] { QTest::mouseRelease(handle, Qt::LeftButton, {}, at); });
    // Held by shared pointers that the timer copies: after a good click this function returns long
    // before the second is over, and the timer must still find the flags.
    auto pressing = std::make_shared<bool>(true);
    auto lost = std::make_shared<bool>(false);
    // Becomes null if the widget is destroyed meanwhile, and the timer then does nothing.
    QPointer<QWidget> pressed(target);
    QTimer::singleShot(1000, [pressing, lost, pressed] {
        if (*pressing && pressed) {
            *lost = true;
            QTest::mouseRelease(pressed, Qt::LeftButton, {}, pressed->rect().center());
        }
    });
    // Returns when the press is over. Clearing the flag right after it turns the pending timer
    // into a no-op.
    QTest::mousePress(handle, Qt::LeftButton, {}, at);
    *pressing = false;
    QTest::qWait(20);
    return !*lost;
}

} // namespace

void SteadyController::registerActions(NSActionTable& table)
{
    table.action(SEL("showHideInfo:"), &SteadyController::showHideInfo);
    table.answers(SEL("validateToolbarItem:"));
}

TEST(NSToolbar, AnUnchangedValidationChangesNothingAndAsksForNoOther)
{
    SteadyController controller;
    ToolbarWindow shown("Steady Toolbar", &controller);
    const NSToolbarPtr& toolbar = shown.toolbar;
    NSToolbarView* row = toolbar->toolbarView();
    NSToolbarItem* info = toolbar->itemWithIdentifier("Info");
    ASSERT_TRUE(row->isVisible() && info);
    // Lets the validations caused by showing the window finish, so that the count taken below is a
    // resting one.
    QTest::qWait(100);
    ASSERT_GT(controller.validations, 0) << "validated when the window showed";

    // Nobody touches the window: the toolbar is still.
    int before = controller.validations;
    QTest::qWait(300);
    EXPECT_EQ(controller.validations, before) << "a validation asked for the next one";

    // Validating again with nothing changed: one round, and nothing in the row moves, comes or goes.
    int validated = 0;
    // Spaces and items without an action are not counted. The default set gives 3: Back, Info and
    // Share.
    for (const NSToolbarItemPtr& item : toolbar->visibleItems())
        validated += !item->isSpace() && item->action() ? 1 : 0;
    // Taken before the round and compared as sets, since the order means nothing. It covers
    // widgets outside the row, which the event count does not.
    const QWidgetList widgets = QApplication::allWidgets();
    QWidget* label = row->labelForItem(info);
    ASSERT_NE(label, nullptr);
    {
        RowEvents events(row);
        before = controller.validations;
        toolbar->validateVisibleItems();
        QTest::qWait(200);
        // Exactly one round: a larger number would mean that a validation had set off another.
        EXPECT_EQ(controller.validations - before, validated);
        EXPECT_EQ(events.count, 0) << events.seen.join(", ").toStdString();
        const QWidgetList after = QApplication::allWidgets();
        EXPECT_EQ(QSet<QWidget*>(after.cbegin(), after.cend()), QSet<QWidget*>(widgets.cbegin(), widgets.cend()))
            << "widgets were made or deleted";
        EXPECT_EQ(row->labelForItem(info), label);
    }

    // A changed result shows in place: the new label in the same label widget, the views stay.
    controller.shown = true;
    {
        RowEvents events(row);
        toolbar->validateVisibleItems();
        QTest::qWait(50);
        EXPECT_EQ(row->labelForItem(info), label);
        // The cast relies on the row using a QLabel for an item's label.
        EXPECT_EQ(static_cast<QLabel*>(label)->text(), "Hide");
        EXPECT_EQ(events.count, 0) << events.seen.join(", ").toStdString();
    }
}

TEST(NSToolbar, AClickOnItsButtonsLandsAndTheRowSettles)
{
    SteadyController controller;
    ToolbarWindow shown("Click Toolbar", &controller);
    const NSToolbarPtr& toolbar = shown.toolbar;
    QTest::qWait(100);
    // The custom view and the button made for an image item.
    auto* info = dynamic_cast<NSButton*>(toolbar->itemWithIdentifier("Info")->view());
    auto* share = dynamic_cast<NSButton*>(toolbar->itemWithIdentifier("Share")->shownView());
    ASSERT_TRUE(info && share);
    EXPECT_TRUE(clickInWindow(shown.window, info)) << "the release reached the view item";
    EXPECT_EQ(controller.presses, 1) << "the click on the view item";
    EXPECT_TRUE(controller.shown);
    // Share sends the same action, so over the two clicks shown goes from false to true and back
    // to false. That is why Info's label ends as Show.
    EXPECT_TRUE(clickInWindow(shown.window, share)) << "the release reached the image item";
    EXPECT_EQ(controller.presses, 2) << "the click on the image item";
    QTest::qWait(50);
    EXPECT_EQ(static_cast<QLabel*>(toolbar->toolbarView()->labelForItem(toolbar->itemWithIdentifier("Info")))->text(), "Show")
        << "the validation after the click";
    const int before = controller.validations;
    // The count must stand still after clicks too, not only in a window that nobody has touched.
    QTest::qWait(300);
    EXPECT_EQ(controller.validations, before) << "the row settles after the clicks";
}

TEST(NSToolbar, ADisabledItemLooksDisabledAndItsPopUpShowsItsRetitledEntry)
{
    InfoController controller;
    ToolbarWindow shown("Dimmed Toolbar", &controller);
    const NSToolbarPtr& toolbar = shown.toolbar;
    // Sort goes between Back and Info. It has no action, so the enabled state that the test sets
    // on it stays as set.
    toolbar->insertItemWithItemIdentifier("Sort", 1);
    NSToolbarView* row = toolbar->toolbarView();
    // Light text on dark ground, dark grey text when disabled, for the row and the pop-up.
    QPalette palette = row->palette();
    // Every ground and bevel role gets the same dark grey; otherwise a light frame could be the
    // lightest thing drawn and hide the state of the text.
    for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Button, QPalette::Base, QPalette::Light,
                                           QPalette::Midlight, QPalette::Mid, QPalette::Dark, QPalette::Shadow})
        palette.setColor(role, QColor(30, 30, 30));
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
        // All groups first, then the disabled one: the other way round, the light colour would
        // overwrite the grey.
        palette.setColor(QPalette::All, role, QColor(240, 240, 240));
        palette.setColor(QPalette::Disabled, role, QColor(110, 110, 110));
    }
    row->setPalette(palette);
    NSToolbarItem* sort = toolbar->itemWithIdentifier("Sort");
    // If the item was not inserted this yields null, and the assertion ends the test instead of a
    // crash.
    auto* popup = dynamic_cast<NSPopUpButton*>(sort ? sort->view() : nullptr);
    ASSERT_TRUE(popup);
    popup->setPalette(palette);
    QWidget* label = row->labelForItem(sort);
    ASSERT_TRUE(label);
    QTest::qWait(20);
    // Proves that light text is drawn to begin with. Without it, a blank widget would pass the
    // checks for dimmed text below.
    ASSERT_GT(lightest(popup), 200);
    ASSERT_GT(lightest(label), 200);

    // Disabled by its owner as it validates, the item says so: its pop-up's title and its
    // label turn grey, and a click opens nothing.
    sort->setEnabled(false);
    QTest::qWait(20);
    EXPECT_FALSE(popup->isEnabled());
    EXPECT_LT(lightest(popup), 150) << "the disabled pop-up is drawn as an enabled one";
    EXPECT_LT(lightest(label), 150) << "the disabled item's label is drawn as an enabled one's";
    sort->setEnabled(true);
    QTest::qWait(20);
    EXPECT_GT(lightest(popup), 200);
    EXPECT_GT(lightest(label), 200);
    // An item the toolbar disables when nobody answers its action dims its label too.
    toolbar->insertItemWithItemIdentifier("Orphan", 2);
    // Asked for by hand, since the test looks at the label at once and no event comes in between.
    toolbar->validateVisibleItems();
    QWidget* orphan = row->labelForItem(toolbar->itemWithIdentifier("Orphan"));
    ASSERT_TRUE(orphan);
    EXPECT_FALSE(orphan->isEnabled());

    // The entry the pop-up shows, retitled, is the pop-up's title; another entry's new title is not.
    const QImage before = popup->grab().toImage();
    // Entry 0 is the one selected, so its new title has to reach both the title and the drawing,
    // which is compared pixel by pixel.
    popup->itemAtIndex(0)->setTitle("Album Order");
    EXPECT_EQ(popup->title(), "Album Order");
    QTest::qWait(20);
    EXPECT_NE(popup->grab().toImage(), before) << "the pop-up still shows the old title";
    // Entry 1 is not selected, so its new title stays unseen until the selection moves to it.
    popup->itemAtIndex(1)->setTitle("Newest (Capture Date)");
    EXPECT_EQ(popup->title(), "Album Order");
    popup->selectItemAtIndex(1);
    EXPECT_EQ(popup->title(), "Newest (Capture Date)");
}
