/*
 * Drives a parameter text field and its slider with key events in a shown window, then checks the
 * slider's value, the field's text and how often the slider committed. A case builds a
 * FieldWindow, starts editing with edit(), sends input through type() or key(), and calls settle()
 * where the result depends on deferred steps. The slider's action handler appends to a shared list
 * in state 2, so the length of that list tells one commit from none or several. The number
 * formatter is also called directly for texts it must refuse.
 */
#include "PanelTestSupport.h"

#include "LumoraExtension/panels/ParameterNumberFormatter.h"
#include "platform/appkit/NSText.h"

#include <QKeyEvent>
#include <gtest/gtest.h>

using namespace panels_test;

namespace {

/// A slider with its field (and a second field to tab to) in a shown window; counts the
/// slider's changes as a panel would see them (state 2 calls).
struct FieldWindow {
    // The locale defaults to C so that expected texts such as 0.25 do not depend on the machine's
    // settings.
    FieldWindow(double minimum, double maximum, double value, const QLocale& locale = QLocale::c())
        : window(NSMakeRect(140, 140, 320, 100))
    {
        NSApplication::sharedApplication();
        NSTextField::ensureFieldEditorMaker();
        slider = new AdjustmentSlider(NSMakeRect(10, 40, 180, 20));
        slider->setMinValue(minimum);
        slider->setMaxValue(maximum);
        slider->setDoubleValue(value);
        // Installed after the start value is set, so the setup itself cannot add to committed. The
        // handler captures this, so the FieldWindow has to stay where it was built.
        slider->setActionHandler(owner, [this] {
            if (slider->sliderState() == 2)
                committed << slider->doubleValue();
        });
        field = new ParameterTextField(NSMakeRect(200, 40, 60, 20));
        field->setFormatter(std::make_shared<ParameterNumberFormatter>(2, locale));
        field->setSlider(slider);
        // The formatter is already in place, so the start value shows with its two decimals: 0
        // reads 0,00 in the German test.
        field->setDoubleValue(value);
        next = new ParameterTextField(NSMakeRect(200, 10, 60, 20));
        // The two fields point at each other as next key view, which gives Tab a definite place to
        // go from either one.
        field->setNextKeyView(next);
        next->setNextKeyView(field);
        field->awakeFromNib();
        for (NSView* view : {static_cast<NSView*>(slider), static_cast<NSView*>(field), static_cast<NSView*>(next)})
            window.contentView()->addSubview(view);
        window.makeKeyAndOrderFront(nullptr);
        QApplication::setActiveWindow(&window);
        // key() and type() ask the application for its focus widget, so the window needs time to
        // be shown and become active first.
        QTest::qWait(30);
    }
    // Starts an edit by selecting the field's text, as a click or Tab into it would; type()
    // asserts that an editor exists and so needs this call first.
    void edit()
    {
        field->selectText(nullptr);
        QTest::qWait(20);
    }
    /// A key pressed and released as the window system delivers it to whatever edits (the
    /// field editor while editing), modifiers on the event itself.
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        // Looked up once per key, so the release goes to the widget that got the press even when
        // the press moved the focus. With no focus widget the window itself receives the key.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
        // A hand-built event carries only the text it is given. Arrows, Home and End are left with
        // an empty one.
        const QString text = key == Qt::Key_Return ? QStringLiteral("\r") : key == Qt::Key_Tab ? QStringLiteral("\t")
            : key == Qt::Key_Escape ? QString(QChar(0x1b)) : QString();
        QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
        QApplication::sendEvent(target, &release);
        QTest::qWait(10);
    }
    // Replaces the whole text, since everything is selected before the first key. A failed ASSERT
    // leaves only this helper and the calling test runs on.
    void type(const QString& text)
    {
        NSText* editor = field->currentEditor();
        ASSERT_TRUE(editor);
        editor->selectAll(nullptr);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus);
        // keyClicks sends nothing for an empty text, so the selected old text has to be deleted by
        // a key of its own.
        if (text.isEmpty())
            QTest::keyClick(focus, Qt::Key_Backspace);
        QTest::keyClicks(focus, text);
        QTest::qWait(10);
    }
    void settle()
    {
        QTest::qWait(260); // the 0.2 s deferred steps
        turnMainQueue();
    }
    NSWindow window;
    AdjustmentSlider* slider = nullptr;
    ParameterTextField* field = nullptr;
    ParameterTextField* next = nullptr;
    std::shared_ptr<int> owner = std::make_shared<int>(0);
    QList<double> committed;
};

} // namespace

// The step table in four ranges, each key a single commit (one change) or none.
TEST(ParameterTextField, ArrowKeysStepByTheRangesTable)
{
    // In 0…100 a plain arrow moves by 1, Shift by 10, Alt by 0.1, and both together by 1 again.
    // Steps stop at the ends: -0.95 goes down to -1, and 30 in 0…5000 goes down to 0. From 0.126
    // Alt-Up ends at 0.14, a value with the two decimals the field shows.
    const struct {
        double minimum, maximum, start;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        double expected;
    } cases[] = {
        {0, 100, 50, Qt::Key_Up, {}, 51},
        {0, 100, 50, Qt::Key_Up, Qt::ShiftModifier, 60},
        {0, 100, 50, Qt::Key_Up, Qt::AltModifier, 50.1},
        {0, 100, 50, Qt::Key_Up, Qt::AltModifier | Qt::ShiftModifier, 51},
        {-1, 1, 0, Qt::Key_Down, Qt::ShiftModifier, -0.2},
        {-1, 1, -0.95, Qt::Key_Down, {}, -1},
        {0, 5000, 30, Qt::Key_Down, {}, 0},
        {0, 2, 0.126, Qt::Key_Up, Qt::AltModifier, 0.14},
        {0, 2, 1, Qt::Key_Home, {}, 0},
        {0, 2, 1, Qt::Key_End, {}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1…%2 from %3, key %4 mods %5")
                         .arg(c.minimum).arg(c.maximum).arg(c.start).arg(c.key).arg(int(c.modifiers))
                         .toStdString());
        // A new window for each case starts with an empty commit list, so the count below belongs
        // to this one key.
        FieldWindow w(c.minimum, c.maximum, c.start);
        w.edit();
        w.key(c.key, c.modifiers);
        EXPECT_NEAR(w.slider->doubleValue(), c.expected, 1e-9);
        EXPECT_EQ(w.committed.size(), 1);
        ASSERT_TRUE(w.field->currentEditor()) << "arrow keys commit without ending the edit";
        EXPECT_EQ(w.field->currentEditor()->string(), QString::number(c.expected, 'f', 2));
    }
    FieldWindow w(0, 2, 0);
    w.edit();
    w.key(Qt::Key_Home);
    EXPECT_TRUE(w.committed.isEmpty()) << "Home at the minimum sends nothing";
}

// Return commits and keeps editing with the text selected; a second Return ends it. Tab ends
// editing and moves into the next field; Escape discards; text that is no finite number, or
// lies outside the slider's range as it is now (widened after load), reads as the slider's
// value or is clamped.
TEST(ParameterTextField, TypedValuesReturnTabEscapeAndBadText)
{
    {
        FieldWindow w(-1, 1, 0);
        w.edit();
        w.type(QStringLiteral("0.5"));
        w.key(Qt::Key_Return);
        EXPECT_DOUBLE_EQ(w.slider->doubleValue(), 0.5);
        EXPECT_EQ(w.committed, QList<double>{0.5});
        w.settle();
        ASSERT_TRUE(w.field->currentEditor());
        // Read after settle(), because selecting the text again belongs to the deferred steps.
        const auto selection = w.field->currentEditor()->selectedRange();
        EXPECT_EQ(selection.length, long(w.field->currentEditor()->string().size()));
        w.key(Qt::Key_Return);
        w.settle();
        EXPECT_FALSE(w.field->currentEditor()) << "the equal value ends editing";
        EXPECT_EQ(w.committed.size(), 1);
        EXPECT_NE(w.window.firstResponder(), static_cast<NSResponder*>(w.field));
        // Editing is over and currentEditor() is null here, so this line also requires that the
        // window still has some first responder.
        EXPECT_NE(w.window.firstResponder(), static_cast<NSResponder*>(w.field->currentEditor()));
    }
    {
        FieldWindow w(-1, 1, 0);
        w.edit();
        w.type(QStringLiteral("0.3"));
        w.key(Qt::Key_Tab);
        w.settle();
        EXPECT_DOUBLE_EQ(w.slider->doubleValue(), 0.3) << "Tab keeps the typed value";
        EXPECT_TRUE(w.next->currentEditor()) << "the next field edits";
    }
    {
        FieldWindow w(-1, 1, 0.25);
        w.edit();
        w.type(QStringLiteral("0.9"));
        w.key(Qt::Key_Escape);
        w.settle();
        EXPECT_DOUBLE_EQ(w.slider->doubleValue(), 0.25);
        EXPECT_TRUE(w.committed.isEmpty());
    }
    // 1e999 is written like a number but exceeds the largest double, about 1.8e308, so it counts
    // as not finite. Each text falls back to the slider's own 0.25, and an equal value commits
    // nothing.
    for (const char* bad : {"abc", "nan", "inf", "1e999", ""}) {
        SCOPED_TRACE(bad);
        FieldWindow w(-1, 1, 0.25);
        w.edit();
        w.type(QString::fromLatin1(bad));
        w.key(Qt::Key_Tab);
        w.settle();
        EXPECT_DOUBLE_EQ(w.slider->doubleValue(), 0.25);
        EXPECT_EQ(w.field->stringValue(), QStringLiteral("0.25"));
        EXPECT_TRUE(w.committed.isEmpty());
    }
    {
        FieldWindow w(0, 5, 1);
        w.slider->setMaxValue(10); // a range widened after the field was set up
        w.edit();
        w.type(QStringLiteral("7"));
        w.key(Qt::Key_Return);
        EXPECT_DOUBLE_EQ(w.slider->doubleValue(), 7);
        // Return left the field in editing, so type() finds its editor without another edit(). The
        // typed 12 lies above the new maximum of 10.
        w.type(QStringLiteral("12"));
        w.key(Qt::Key_Return);
        EXPECT_DOUBLE_EQ(w.slider->doubleValue(), 10) << "clamped to the current maximum";
    }
}

TEST(ParameterTextField, GermanLocaleReadsAndShowsCommas)
{
    FieldWindow w(-1, 1, 0, QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(w.field->stringValue(), QStringLiteral("0,00"));
    w.edit();
    w.type(QStringLiteral("0,5"));
    w.key(Qt::Key_Return);
    EXPECT_DOUBLE_EQ(w.slider->doubleValue(), 0.5);
    EXPECT_EQ(w.field->currentEditor()->string(), QStringLiteral("0,50"));
    w.type(QStringLiteral("-0.25")); // the C form is read too
    w.key(Qt::Key_Return);
    EXPECT_DOUBLE_EQ(w.slider->doubleValue(), -0.25);

    ParameterNumberFormatter german(2, QLocale(QLocale::German, QLocale::Germany));
    double number = 0;
    // Read with grouping this would be 1000.5; the formatter refuses it instead of guessing.
    EXPECT_FALSE(german.numberFromString(QStringLiteral("1.000,5"), &number)) << "no group separators";
    EXPECT_FALSE(german.numberFromString(QStringLiteral("nan"), &number));
}

// The field loses its slider but the window keeps it, so the test can still see that the slider
// stays at 0.5. Without a slider there is no range: rangeCheck hands an invalid value back as
// invalid and lets 7 through, although the slider ends at 1.
TEST(ParameterTextField, WithoutSliderNothingChanges)
{
    FieldWindow w(0, 1, 0.5);
    w.field->setSlider(nullptr);
    EXPECT_FALSE(w.field->rangeCheck(QVariant()).isValid());
    EXPECT_EQ(w.field->rangeCheck(7.0).toDouble(), 7.0);
    w.edit();
    w.key(Qt::Key_Up);
    EXPECT_DOUBLE_EQ(w.slider->doubleValue(), 0.5);
    EXPECT_TRUE(w.committed.isEmpty());
}
