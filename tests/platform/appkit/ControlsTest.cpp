/*
 * Drives buttons and text fields in a shown window with simulated clicks and keys, then checks
 * their state, the actions they send and, for some, the pixels they draw. Buttons and fields send
 * `clicked:` to a Target, which counts the calls, while a FieldDelegate logs what the window's
 * shared field editor reports. A control's mouse-down holds on until the button is up, so a
 * release has to be queued before its press, either by clickWidget or by a timer in the test.
 * Formatter and image-scaling checks need no window and call the classes directly.
 */
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSImageView.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSTextView.h"
#include "platform/appkit/NSWindow.h"
#include "platform/foundation/NSFormatter.h"
#include "platform/graphics/NSColor.h"

#include "ControlClicks.h"

#include <QPlainTextEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Receives the action under test. Tests that reuse one Target set `clicks` back to 0 before
// counting afresh.
class Target : public NSResponder {
    LM_RESPONDER(Target, NSResponder)
public:
    void clicked(NSObject* sender)
    {
        ++clicks;
        lastSender = sender;
    }
    int clicks = 0;
    NSObject* lastSender = nullptr;
};

/// Records when its inherited mouse-down returns, as the adjustment sliders rely on.
class GestureButton : public NSButton {
public:
    void mouseDown(NSEvent* event) override
    {
        NSButton::mouseDown(event);
        // Read straight after the inherited call: had that returned early, the left button would
        // still be down and this would be true.
        returnedWhileButtonHeld = QApplication::mouseButtons() & Qt::LeftButton;
        ++returned;
    }
    // Starts as true, the failing answer, so a mouse-down that never returns cannot pass the
    // check.
    bool returnedWhileButtonHeld = true;
    int returned = 0;
};

// A window that is on screen and key from the start, so clicks and keys have somewhere to go.
struct Window {
    Window() : window(NSMakeRect(200, 200, 400, 300)) { window.makeKeyAndOrderFront(nullptr); }
    // Hands back the view in its own type, so a test can create, place and keep it in one
    // statement.
    template <typename T> T* add(T* view, NSRect frame)
    {
        view->setFrame(frame);
        window.contentView()->addSubview(view);
        return view;
    }
    NSWindow window;
};

} // namespace

// Ties the selector name to the method; the controls below know the action just by the string
// "clicked:".
void Target::registerActions(NSActionTable& table)
{
    table.action("clicked:", &Target::clicked);
}

TEST(NSButton, ClicksAdvanceTheStateByButtonType)
{
    NSApplication::sharedApplication();
    Window w;
    Target target;
    // On is 1, Off is 0 and mixed is -1. A switch that allows mixed thus goes from 0 to 1, to -1
    // and back to 0, while a radio button stays at 1 however often it is clicked. A momentary
    // button sends its action but keeps no state.
    const struct {
        NSButtonType type;
        bool mixed;
        QList<NSControlStateValue> states; // after each of three clicks
    } cases[] = {
        {NSButtonTypeMomentaryPushIn, false, {0, 0, 0}},
        {NSButtonTypeSwitch, false, {1, 0, 1}},
        {NSButtonTypeSwitch, true, {1, -1, 0}},
        {NSButtonTypeOnOff, false, {1, 0, 1}},
        {NSButtonTypeRadio, false, {1, 1, 1}},
    };
    for (const auto& c : cases) {
        // Adds the type's number to a failure message from this round.
        SCOPED_TRACE(int(c.type));
        auto* button = w.add(NSButton::buttonWithTitle("Go", &target, "clicked:"), NSMakeRect(20, 20, 120, 28));
        button->setButtonType(c.type);
        button->setAllowsMixedState(c.mixed);
        // The target is shared by the rounds, so its count starts again here.
        target.clicks = 0;
        QList<NSControlStateValue> states;
        for (int i = 0; i < 3; ++i) {
            clickWidget(button);
            states << button->state();
        }
        EXPECT_EQ(states, c.states);
        EXPECT_EQ(target.clicks, 3);
        // The cast brings both pointers to the same base type for the comparison.
        EXPECT_EQ(target.lastSender, static_cast<NSObject*>(button));
        // Removed so that the next round's button, in the same place, has the spot to itself.
        delete button;
    }
    // Radios of one action in one view form a group.
    auto* first = w.add(NSButton::buttonWithTitle("A", &target, "clicked:"), NSMakeRect(20, 60, 80, 20));
    auto* second = w.add(NSButton::buttonWithTitle("B", &target, "clicked:"), NSMakeRect(120, 60, 80, 20));
    first->setButtonType(NSButtonTypeRadio);
    second->setButtonType(NSButtonTypeRadio);
    // Clicking A turns it On; clicking B then turns B On and has to turn A Off, though no code
    // here links the two beyond their shared action and parent.
    clickWidget(first);
    clickWidget(second);
    EXPECT_EQ(first->state(), NSControlStateValueOff);
    EXPECT_EQ(second->state(), NSControlStateValueOn);
    // A disabled button sends nothing.
    target.clicks = 0;
    second->setEnabled(false);
    clickWidget(second);
    EXPECT_EQ(target.clicks, 0);
}

TEST(NSButton, MouseDownReturnsOnlyWhenTheButtonIsReleased)
{
    NSApplication::sharedApplication();
    Window w;
    Target target;
    // GestureButton notes the moment its inherited mouse-down comes back, which is what this test
    // is about.
    auto* button = w.add(new GestureButton, NSMakeRect(20, 20, 120, 30));
    button->setTitle("Hold");
    button->setTarget(&target);
    button->setAction("clicked:");
    // A real press (through the window system), released later by a timer.
    QWindow* handle = w.window.windowHandle();
    ASSERT_NE(handle, nullptr);
    // The events go to the QWindow, so the point has to be in window coordinates, not the
    // button's.
    const QPoint inWindow = button->mapTo(&w.window, button->rect().center());
    bool highlightedWhileHeld = false;
    // Starting at -1 tells "the timer never ran" apart from "no clicks yet", which is 0.
    int clicksWhileHeld = -1;
    // Queued before the press, because the press may not return until this release has been
    // handled. What holds during the press has to be read in here, as it is gone afterwards.
    QTimer::singleShot(30, [&] {
        highlightedWhileHeld = button->isHighlighted();
        clicksWhileHeld = target.clicks;
        QTest::mouseRelease(handle, Qt::LeftButton, {}, inWindow);
    });
    QTest::mousePress(handle, Qt::LeftButton, {}, inWindow);
    QTest::qWait(60);
    EXPECT_EQ(button->returned, 1);
    EXPECT_FALSE(button->returnedWhileButtonHeld);
    EXPECT_TRUE(highlightedWhileHeld);
    EXPECT_EQ(clicksWhileHeld, 0); // the action waits for the release
    EXPECT_EQ(target.clicks, 1);
    EXPECT_FALSE(button->isHighlighted());
}

// A button that keeps its state shows On unmistakably in the program's dark palette too, where
// a sunken bevel alone looks like a raised one; a momentary button held down is not mistaken
// for it once released.
TEST(NSButton, AnOnButtonThatKeepsItsStateLooksPressed)
{
    NSApplication::sharedApplication();
    Window w;
    // A copy of the palette with dark colours, given to the buttons alone; the window keeps its
    // own.
    QPalette dark = w.window.contentView()->palette();
    dark.setColor(QPalette::Button, QColor(60, 60, 60));
    dark.setColor(QPalette::Window, QColor(50, 50, 50));
    dark.setColor(QPalette::ButtonText, QColor(220, 220, 220));
    dark.setColor(QPalette::Highlight, QColor(45, 110, 220));
    // Draws the view into an image and averages red, green and blue over its pixels, so a look is
    // compared as a whole and not by single pixels.
    const auto mean = [](NSView* view) {
        const QImage image = view->grab().toImage();
        double r = 0, g = 0, b = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                r += c.red(), g += c.green(), b += c.blue();
            }
        // At least 1, so an empty image gives zeros and not a division by zero.
        const double n = std::max(1, image.width() * image.height());
        return std::array<double, 3>{r / n, g / n, b / n};
    };
    // The largest difference in one channel: (60, 60, 60) against (50, 70, 110) gives 50.
    const auto apart = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
        return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
    };
    auto* picker = w.add(NSButton::buttonWithTitle("B", nullptr, {}), NSMakeRect(20, 20, 26, 22));
    picker->setButtonType(NSButtonTypePushOnPushOff);
    picker->setPalette(dark);
    const auto off = mean(picker);
    picker->setState(NSControlStateValueOn);
    const auto on = mean(picker);
    EXPECT_GT(apart(on, off), 20) << "On looks like Off";
    // The highlight (45, 110, 220) has 175 more blue than red, whereas an even grey has no
    // difference, so a margin of 15 shows that the colour took part.
    EXPECT_GT(on[2], on[0] + 15) << "On is not in the highlight colour";
    picker->setState(NSControlStateValueOff);
    // Going back to Off must bring back the first look, to within one level.
    EXPECT_LT(apart(mean(picker), off), 1);

    auto* plain = w.add(NSButton::buttonWithTitle("Go", nullptr, {}), NSMakeRect(80, 20, 60, 22));
    plain->setPalette(dark);
    const auto released = mean(plain);
    // The state is forced On by code, which a click does not do for this type; the look must stay
    // the same.
    plain->setState(NSControlStateValueOn);
    EXPECT_LT(apart(mean(plain), released), 1) << "a momentary button has no On look";
}

TEST(NSButton, ReturnPressesTheDefaultButtonAndAttributedTitlesDraw)
{
    NSApplication::sharedApplication();
    Window w;
    Target target;
    auto* ok = w.add(NSButton::buttonWithTitle("OK", &target, "clicked:"), NSMakeRect(280, 20, 100, 30));
    ok->setKeyEquivalent("\r");
    // Sent to the window and not to the button, so it is the key equivalent that presses it.
    QTest::keyClick(&w.window, Qt::Key_Return);
    EXPECT_EQ(target.clicks, 1);
    // Qt has a separate key code for Enter on the keypad, so it is tried as well.
    QTest::keyClick(&w.window, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(target.clicks, 2);

    // A red, underlined title on a borderless button: red pixels, and more of them underlined.
    auto* link = w.add(new NSButton, NSMakeRect(20, 100, 200, 30));
    link->setBordered(false);
    NSTextAttributes attributes;
    attributes.foregroundColor = NSColor::colorWithSRGBRed(1, 0, 0, 1);
    attributes.alignment = NSTextAlignmentLeft;
    link->setAttributedTitle(NSAttributedString("Open the web page", attributes));
    // Counts clearly red pixels; the paler or darker ones at the smoothed edges of letters are
    // left out. Each call draws the link afresh, so it sees the title set last.
    const auto redPixels = [&] {
        const QImage image = link->grab().toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // The condition adds 1 when true and 0 when false.
                count += c.red() > 200 && c.green() < 80 && c.blue() < 80;
            }
        return count;
    };
    const int plain = redPixels();
    EXPECT_GT(plain, 20);
    attributes.underlineStyle = NSUnderlineStyleSingle;
    link->setAttributedTitle(NSAttributedString("Open the web page", attributes));
    // A line under the whole title adds far more than 30 pixels to those of the letters alone.
    EXPECT_GT(redPixels(), plain + 30);
}

namespace {

/// Records the text field's delegate calls and can take Escape itself.
struct FieldDelegate : NSTextFieldDelegate {
    void controlTextDidBeginEditing(const NSNotification& n) override { log("begin", n); }
    void controlTextDidChange(const NSNotification& n) override { log("change", n); }
    void controlTextDidEndEditing(const NSNotification& n) override { log("end", n); }
    bool controlTextViewDoCommandBySelector(NSControl*, NSTextView* textView, SEL selector) override
    {
        commands << QString::fromLatin1(selector.name());
        commandViews << textView;
        // True means the delegate has dealt with the command, and the editor then leaves it alone.
        // That happens for Escape alone, and just while `takeEscape` is set; Return is logged and
        // goes on to its usual effect.
        return takeEscape && selector == SEL("cancelOperation:");
    }
    void log(const char* what, const NSNotification& n)
    {
        calls << QString::fromLatin1(what);
        // The editor travels in the notification as a QObject pointer. A missing entry or another
        // type turns into null here, which later fails the comparison with the real editor.
        editors << dynamic_cast<NSTextView*>(n.userInfo.value("NSFieldEditor").value<QObject*>());
    }
    QStringList calls, commands;
    QList<NSTextView*> editors, commandViews;
    bool takeEscape = false;
};

} // namespace

TEST(NSTextField, EditingGoesThroughTheWindowsFieldEditor)
{
    NSApplication::sharedApplication();
    Window w;
    Target target;
    FieldDelegate delegate;
    auto* field = w.add(NSTextField::textFieldWithString("Sunset"), NSMakeRect(20, 200, 200, 24));
    field->setDelegate(&delegate);
    field->setTarget(&target);
    field->setAction("clicked:");

    clickWidget(field);
    QTest::qWait(10);
    // Typing goes to a text view that the window lends to the field, so the test has to find that
    // view before it can send keys.
    auto* editor = dynamic_cast<NSTextView*>(w.window.firstResponder());
    ASSERT_NE(editor, nullptr); // the field editor, not the field, is first responder
    EXPECT_TRUE(editor->isFieldEditor());
    EXPECT_EQ(field->currentEditor(), editor);
    EXPECT_EQ(editor->string(), "Sunset");
    EXPECT_EQ(w.window.fieldEditor(false, field), editor);

    // With everything selected, the first letter typed replaces "Sunset".
    editor->selectAll(nullptr);
    QTest::keyClicks(editor->textEdit(), "Dunes");
    EXPECT_EQ(delegate.calls.first(), "begin");
    // Five letters, five changes.
    EXPECT_EQ(delegate.calls.count("change"), 5);
    for (NSTextView* view : delegate.editors)
        EXPECT_EQ(view, editor);

    // Return: the delegate sees the command first, then editing ends and the action goes.
    QTest::keyClick(editor->textEdit(), Qt::Key_Return);
    // Letters do not count as commands, so Return is the single entry.
    EXPECT_EQ(delegate.commands, QStringList({"insertNewline:"}));
    EXPECT_EQ(delegate.commandViews.first(), editor);
    EXPECT_EQ(delegate.calls.last(), "end");
    EXPECT_EQ(field->stringValue(), "Dunes");
    EXPECT_EQ(field->currentEditor(), nullptr);
    EXPECT_EQ(target.clicks, 1);

    // Escape ends editing with the earlier text, unless the delegate takes it.
    clickWidget(field);
    QTest::qWait(10);
    ASSERT_NE(field->currentEditor(), nullptr);
    auto* again = dynamic_cast<NSTextView*>(field->currentEditor());
    again->selectAll(nullptr);
    QTest::keyClicks(again->textEdit(), "Beach");
    // First Escape: the delegate takes it, so editing must go on with "Beach" still in the editor.
    delegate.takeEscape = true;
    QTest::keyClick(again->textEdit(), Qt::Key_Escape);
    EXPECT_NE(field->currentEditor(), nullptr);
    delegate.takeEscape = false;
    // Second Escape: now it cancels. The field falls back to "Dunes", and the click count stays at
    // 1 because a cancelled edit sends no action.
    QTest::keyClick(again->textEdit(), Qt::Key_Escape);
    EXPECT_EQ(field->currentEditor(), nullptr);
    EXPECT_EQ(field->stringValue(), "Dunes");
    EXPECT_EQ(target.clicks, 1);
}

TEST(NSTextField, LabelsAndFormattedValues)
{
    NSTextField* label = NSTextField::labelWithString("Exposure");
    EXPECT_FALSE(label->isEditable());
    EXPECT_FALSE(label->acceptsFirstResponder());
    // The frame was never set here, so a width above 20 shows that the label sized itself to its
    // text.
    EXPECT_GT(label->frame().size.width, 20);
    // It was never added to a view, so the test deletes it.
    delete label;

    // A formatter writes the value and reads typed text back.
    struct Percent : NSFormatter {
        QString stringForObjectValue(const QVariant& value) const override
        {
            // 0.25 becomes 25 and is written as "25%"; other fractions are rounded to whole
            // percents.
            return QString::number(qRound(value.toDouble() * 100)) + "%";
        }
        bool getObjectValue(QVariant* value, const QString& string, QString*) const override
        {
            bool ok = false;
            // Works on a copy, as remove() changes the string. "40%" becomes 40 and then 0.4; text
            // without a number leaves `ok` false and the value untouched.
            const double number = QString(string).remove('%').toDouble(&ok);
            if (ok && value)
                *value = number / 100;
            return ok;
        }
    };
    NSTextField field;
    field.setFormatter(std::make_shared<Percent>());
    // A value set as a number goes out through stringForObjectValue; the text set below comes back
    // in through getObjectValue.
    field.setDoubleValue(0.25);
    EXPECT_EQ(field.stringValue(), "25%");
    field.setStringValue("40%");
    EXPECT_DOUBLE_EQ(field.doubleValue(), 0.4);
}

TEST(NSImageView, ImageRectanglesByScaling)
{
    const NSRect bounds = NSMakeRect(0, 0, 100, 50);
    // Worked through for bounds of 100 by 50: an image of 200 by 50 is halved to 100 by 25 and
    // centred at y = (50 - 25) / 2 = 12.5. One of 20 by 10 is not enlarged by "down", so it sits
    // at x = 40, y = 20, but "up or down" scales it by 5 to fill the bounds. Unscaled, 200 by 100
    // hangs over evenly, from x = -50 and y = -25. An image with no width gives an empty
    // rectangle.
    const struct {
        NSSize image;
        NSImageScaling scaling;
        NSRect rect;
    } cases[] = {
        {{200, 50}, NSImageScaleProportionallyDown, NSMakeRect(0, 12.5, 100, 25)},
        {{20, 10}, NSImageScaleProportionallyDown, NSMakeRect(40, 20, 20, 10)},
        {{20, 10}, NSImageScaleProportionallyUpOrDown, NSMakeRect(0, 0, 100, 50)},
        {{20, 10}, NSImageScaleAxesIndependently, NSMakeRect(0, 0, 100, 50)},
        {{200, 100}, NSImageScaleNone, NSMakeRect(-50, -25, 200, 100)},
        {{0, 10}, NSImageScaleNone, NSRect{}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NSImageView::imageRectForBounds(bounds, c.image, c.scaling), c.rect) << c.scaling;
}
