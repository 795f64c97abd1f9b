/*
 * Checks how Qt key and mouse events become NSEvent values and how those values then drive a
 * responder. Tables of Qt input run through the static conversion functions, while whole QKeyEvent
 * and QMouseEvent objects go through NSEvent::fromQt, which answers false for an event to be
 * dropped and otherwise fills the event passed in. The held-modifier query is shared state, so the
 * test that swaps it puts the old one back. The last test chains charactersFromQt, keyEvent and
 * interpretKeyEvents into a recording view.
 */
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSView.h"
#include "platform/appkit/NSWindow.h"

#include <gtest/gtest.h>

#include <QKeyEvent>

TEST(NSEvent, ModifierBitsFollowTheKeyMapping)
{
    // A combined value is the union of its bits: Control with Shift gives 0x100000 | 0x20000 =
    // 0x120000, and no modifier gives 0.
    struct Case {
        Qt::KeyboardModifiers qt;
        NSEventModifierFlags flags;
    } cases[] = {
        {Qt::ShiftModifier, 0x20000},
        {Qt::MetaModifier, 0x40000},    // Control
        {Qt::AltModifier, 0x80000},     // Option
        {Qt::ControlModifier, 0x100000}, // Command
        {Qt::ControlModifier | Qt::ShiftModifier, 0x120000},
        {Qt::NoModifier, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NSEvent::modifierFlagsFromQt(c.qt), c.flags) << int(c.qt);
}

TEST(NSEvent, CharactersAndKeyCodesOfQtKeys)
{
    const NSEventModifierFlags shift = NSEventModifierFlagShift, command = NSEventModifierFlagCommand;
    struct Case {
        // The text Qt supplies cannot be passed on as it is: Command+Shift+H carries the control
        // character 0x08, keypad Enter carries a return where 3 is expected, and the arrows carry
        // nothing. In those rows the result has to come from the key, as with F12, whose 0xF70F is
        // F1's 0xF704 plus 11.
        int key;
        QString text;
        NSEventModifierFlags flags;
        // Shift still counts in `ignoring`, so a plain shifted H expects "H" in both strings; the
        // two differ in the Command with Shift rows, where `ignoring` is the lower-case letter.
        QString characters, ignoring;
        unsigned short keyCode;
    } cases[] = {
        {Qt::Key_H, "h", 0, "h", "h", kVK_ANSI_H},
        {Qt::Key_H, "H", shift, "H", "H", kVK_ANSI_H},
        // With Command the platform reports the letter unshifted.
        {Qt::Key_H, "\x08", command | shift, "H", "h", kVK_ANSI_H},
        {Qt::Key_V, "\x16", command | shift, "V", "v", kVK_ANSI_V},
        {Qt::Key_Z, "z", 0, "z", "z", kVK_ANSI_Z},
        {Qt::Key_Exclam, "!", shift, "!", "!", kVK_Unknown},
        {Qt::Key_1, "1", 0, "1", "1", 0x12},
        {Qt::Key_Return, "\r", 0, "\r", "\r", kVK_Return},
        {Qt::Key_Enter, "\r", 0, QString(QChar(3)), QString(QChar(3)), kVK_ANSI_KeypadEnter},
        {Qt::Key_Backspace, "\b", 0, QString(QChar(127)), QString(QChar(127)), kVK_Delete},
        {Qt::Key_Escape, "\x1b", 0, QString(QChar(27)), QString(QChar(27)), kVK_Escape},
        {Qt::Key_Up, QString(), 0, QString(QChar(0xF700)), QString(QChar(0xF700)), kVK_UpArrow},
        {Qt::Key_Right, QString(), 0, QString(QChar(0xF703)), QString(QChar(0xF703)), kVK_RightArrow},
        {Qt::Key_F1, QString(), 0, QString(QChar(0xF704)), QString(QChar(0xF704)), kVK_Unknown},
        {Qt::Key_F12, QString(), 0, QString(QChar(0xF70F)), QString(QChar(0xF70F)), kVK_Unknown},
        {Qt::Key_Delete, QString(), 0, QString(QChar(0xF728)), QString(QChar(0xF728)), kVK_ForwardDelete},
    };
    for (const Case& c : cases) {
        QString characters, ignoring;
        unsigned short code = 0;
        NSEvent::charactersFromQt(c.key, c.text, c.flags, &characters, &ignoring, &code);
        EXPECT_EQ(characters, c.characters) << std::hex << c.key;
        EXPECT_EQ(ignoring, c.ignoring) << std::hex << c.key;
        EXPECT_EQ(code, c.keyCode) << std::hex << c.key;
    }
}

// Qt reports a held key as release and press pairs flagged as auto-repeat. The flagged release
// must yield no event, or a held key would look let go and struck again; the flagged press stays a
// key-down with isARepeat set, and the final unflagged release gives the key-up.
TEST(NSEvent, AutoRepeatMarksPressesAndDropsReleases)
{
    NSWindow window;
    NSEvent event;
    const QKeyEvent press(QEvent::KeyPress, Qt::Key_M, Qt::NoModifier, QStringLiteral("m"), false);
    const QKeyEvent repeatRelease(QEvent::KeyRelease, Qt::Key_M, Qt::NoModifier, QStringLiteral("m"), true);
    const QKeyEvent repeatPress(QEvent::KeyPress, Qt::Key_M, Qt::NoModifier, QStringLiteral("m"), true);
    const QKeyEvent release(QEvent::KeyRelease, Qt::Key_M, Qt::NoModifier, QStringLiteral("m"), false);
    ASSERT_TRUE(NSEvent::fromQt(&press, &window, &window, &event));
    EXPECT_EQ(event.type(), NSEventTypeKeyDown);
    EXPECT_FALSE(event.isARepeat());
    EXPECT_FALSE(NSEvent::fromQt(&repeatRelease, &window, &window, &event));
    ASSERT_TRUE(NSEvent::fromQt(&repeatPress, &window, &window, &event));
    EXPECT_TRUE(event.isARepeat());
    ASSERT_TRUE(NSEvent::fromQt(&release, &window, &window, &event));
    EXPECT_EQ(event.type(), NSEventTypeKeyUp);
    EXPECT_EQ(event.keyCode(), kVK_ANSI_M);
    EXPECT_EQ(event.window(), &window);
}

TEST(NSEvent, HeldModifiersComeFromOneInjectableQuery)
{
    // The setter hands back the query it replaces, which is kept so that the fixed answer does not
    // leak into later tests.
    const auto previous = NSEvent::setModifierFlagsQuery([] { return NSEventModifierFlags(NSEventModifierFlagOption); });
    EXPECT_EQ(NSEvent::currentModifierFlags(), NSEventModifierFlags(NSEventModifierFlagOption));
    NSEvent::setModifierFlagsQuery(previous);
    EXPECT_EQ(NSEvent::currentModifierFlags() & NSEventModifierFlagOption, 0u);
}

TEST(NSEvent, MouseLocationsAreInBaseCoordinates)
{
    // The view spans x 50 to 90 and y 20 to 50 in the window's y-up base coordinates. The Qt point
    // (10, 5) counts down from the view's top, so it lands at x = 50 + 10 = 60 and y = 20 + 30 - 5
    // = 45; converted back into the view it is (10, 25).
    NSWindow window(NSMakeRect(0, 0, 200, 100));
    auto* view = new NSView(NSMakeRect(50, 20, 40, 30));
    window.contentView()->addSubview(view);
    window.orderFront(nullptr);
    const QPointF local(10, 5); // 5 below the view's top
    const QMouseEvent press(QEvent::MouseButtonPress, local, view->mapToGlobal(local), Qt::LeftButton,
                            Qt::LeftButton, Qt::AltModifier);
    NSEvent event;
    ASSERT_TRUE(NSEvent::fromQt(&press, view, &window, &event));
    EXPECT_EQ(event.type(), NSEventTypeLeftMouseDown);
    EXPECT_EQ(event.locationInWindow(), (NSPoint{60, 20 + 30 - 5}));
    EXPECT_EQ(event.modifierFlags(), NSEventModifierFlags(NSEventModifierFlagOption));
    EXPECT_EQ(event.clickCount(), 1);
    EXPECT_EQ(view->convertPointFromView(event.locationInWindow(), nullptr), (NSPoint{10, 25}));
    const QMouseEvent twice(QEvent::MouseButtonDblClick, local, view->mapToGlobal(local), Qt::LeftButton,
                            Qt::LeftButton, Qt::NoModifier);
    ASSERT_TRUE(NSEvent::fromQt(&twice, view, &window, &event));
    EXPECT_EQ(event.clickCount(), 2);
}

namespace {

// Overrides both outlets of interpretKeyEvents and writes them to one list, so a case can check
// commands and typed text together with their order. The "text " prefix keeps an inserted string
// from passing for a selector name.
class TextSink : public NSView {
    LM_RESPONDER(TextSink, NSView)
public:
    using NSView::NSView;
    void doCommandBySelector(SEL selector) override { received << NSStringFromSelector(selector); }
    void insertText(const QString& text) override { received << QStringLiteral("text ") + text; }
    QStringList received;
};

} // namespace

void TextSink::registerActions(NSActionTable&) {}

TEST(NSEvent, StandardKeyBindingsTurnKeysIntoCommands)
{
    const NSEventModifierFlags shift = NSEventModifierFlagShift, option = NSEventModifierFlagOption;
    struct Case {
        int key;
        NSEventModifierFlags flags;
        QStringList expected;
    } cases[] = {
        {Qt::Key_Up, 0, {"moveUp:"}},
        {Qt::Key_Up, option, {"moveBackward:", "moveToBeginningOfParagraph:"}},
        {Qt::Key_Down, option | shift, {"moveParagraphForwardAndModifySelection:"}},
        {Qt::Key_Down, shift, {"moveDownAndModifySelection:"}},
        {Qt::Key_Home, 0, {"scrollToBeginningOfDocument:"}},
        {Qt::Key_Return, 0, {"insertNewline:"}},
        {Qt::Key_Tab, 0, {"insertTab:"}},
        {Qt::Key_Backtab, shift, {"insertBacktab:"}},
        {Qt::Key_Escape, 0, {"cancelOperation:"}},
        {Qt::Key_Backspace, 0, {"deleteBackward:"}},
        {Qt::Key_A, 0, {"text a"}},
        {Qt::Key_A, shift, {"text A"}},
        {Qt::Key_A, NSEventModifierFlagCommand, {}}, // a key equivalent, not text
    };
    for (const Case& c : cases) {
        TextSink sink;
        QString characters, ignoring;
        unsigned short code = 0;
        // No Qt text is supplied, so the characters must be derived from the key and flags: Key_A
        // gives "a" alone and "A" with Shift.
        NSEvent::charactersFromQt(c.key, QString(), c.flags, &characters, &ignoring, &code);
        sink.interpretKeyEvents(
            {NSEvent::keyEvent(NSEventTypeKeyDown, {}, c.flags, 0, nullptr, characters, ignoring, false, code)});
        EXPECT_EQ(sink.received, c.expected) << std::hex << c.key << " " << c.flags;
    }
}
