/*
 * Drives the themed controls in a real window, with presses sent through the window system and the
 * pointer actually moved, so that tracking areas and key-window rules take part. ShownWindow
 * supplies the key window, Clicks or Slider receives the actions, and the tests compare what
 * arrived with the control's state. Work that controls put on the main queue is drained before
 * counting, and the scroll view's delay runs on a virtual clock. Controls are mostly built in
 * code, so each test calls awakeFromNib itself, after the settings that waking is meant to pick
 * up.
 */
#include "ShellTestSupport.h"

#include "LumoraExtension/foundation/RunningInExtension.h"
#include "LumoraExtension/shell/DarkTextFieldCell.h"
#include "LumoraExtension/shell/ExtensionScrollView.h"
#include "LumoraExtension/shell/HoverButton.h"
#include "LumoraExtension/shell/LogoView.h"
#include "LumoraExtension/shell/MomentaryImageButton.h"
#include "LumoraExtension/shell/ResettableTextField.h"
#include "LumoraExtension/shell/SimpleBackgroundWashView.h"
#include "LumoraExtension/shell/TextButton.h"
#include "LumoraExtension/shell/ThemeManager.h"
#include "LumoraExtension/shell/URLTextField.h"
#include "LumoraExtension/shell/VerticalTextFieldCell.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSFont.h"
#include "platform/appkit/NSTrackingArea.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSFormatter.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/NSColor.h"

#include "tests/support/ScopedEnv.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QCursor>
#include <QEvent>
#include <QFontInfo>
#include <gtest/gtest.h>

using shell_test::Clicks;
using shell_test::pressAndRelease;

namespace {

NSColorPtr themeColor(const char* key)
{
    return ThemeManager::sharedThemeManager().colorForKey(QString::fromLatin1(key));
}

// Puts a 360 by 240 window on screen and makes it key before a test adds controls, since hovering
// is tracked only while the window is key.
struct ShownWindow {
    ShownWindow() : window(NSMakeRect(200, 200, 360, 240))
    {
        NSApplication::sharedApplication();
        window.makeKeyAndOrderFront(nullptr);
        // Qt has to regard the window as active too, and the short wait lets the showing and
        // activation events be handled before the first click.
        QApplication::setActiveWindow(&window);
        QTest::qWait(30);
    }
    // Returns the view with its own type, so a test can create, place and use a control without a
    // cast.
    template <typename T> T* add(T* view, NSRect frame)
    {
        window.contentView()->addSubview(view);
        view->setFrame(frame);
        return view;
    }
    NSWindow window;
};

// Qt answers -1 for a font that was sized in points, so this is meaningful only for fonts whose
// size was set in pixels.
int pixelSize(const NSControl& control)
{
    return control.font().pixelSize();
}

/// The slider stand-in: answers the "reset" action.
class Slider : public NSResponder {
    LM_RESPONDER(Slider, NSResponder)
public:
    void reset(NSObject*) { ++resets; }
    int resets = 0;
};

void Slider::registerActions(NSActionTable& table)
{
    // Registered without the trailing colon that Clicks uses, because the name must match exactly
    // what the text field sends.
    table.action("reset", &Slider::reset);
}

void writeTextFile(const QString& path, const QString& text)
{
    // QFile does not create missing folders, so the path leading to the file is made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(text.toUtf8());
}

/// Warps the X pointer to `local` of `widget` (its middle by default) and lets the server's
/// crossing events arrive: the tracking areas see them as a person's pointer would make them.
void movePointer(QWidget* widget, QPoint local = {})
{
    // The null point (0, 0) stands for the middle, so the top left corner itself cannot be asked
    // for. The wait gives the crossing events time to come back from the server.
    QCursor::setPos(widget->mapToGlobal(local.isNull() ? widget->rect().center() : local));
    QTest::qWait(40);
}

/// Moves the pointer to a corner of the window, away from the controls.
void movePointerAway(NSWindow& window)
{
    // In the 360 pixel wide window this is (355, 5), near the top right corner. It is still inside
    // the window but outside the controls the tests place.
    movePointer(&window, QPoint(window.width() - 5, 5));
}

} // namespace

// A title too wide for the button lowers the font from 13 to 11 pixels and no further, and a
// shorter title brings the 13 back. Both the colour and the firing follow the enabled state.
TEST(ThemedControls, TextButtonFiresOnPressAndShrinksAtMostTwoPoints)
{
    ShownWindow w;
    Clicks target;
    auto* button = w.add(new TextButton, NSMakeRect(20, 20, 60, 20));
    QFont font = button->font();
    // Set in pixels and before waking, this is the size that later titles start from.
    font.setPixelSize(13);
    button->setFont(font);
    button->awakeFromNib();
    EXPECT_TRUE(button->textColor()->isEqual(themeColor("Text Button Color").get()));
    button->setTarget(&target);
    button->setAction("clicked:");

    const struct {
        const char* title;
        int expectedSize;
    } cases[] = {
        {"Fits", 13},
        {"A title far too long to fit in sixty points", 11},
        {"Fits", 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        button->setStringValue(QString::fromLatin1(c.title));
        EXPECT_EQ(pixelSize(*button), c.expectedSize);
        const int before = target.count;
        // Repeated presses would expose a fit that starts from the current size instead of the
        // original one, because the long title would then fall below 11.
        pressAndRelease(w.window, button);
        pressAndRelease(w.window, button);
        pressAndRelease(w.window, button);
        EXPECT_EQ(target.count, before + 3) << "every press fires";
        EXPECT_EQ(pixelSize(*button), c.expectedSize) << "clicks set the title again without shrinking it further";
    }
    button->setEnabled(false);
    EXPECT_TRUE(button->textColor()->isEqual(themeColor("Disabled Text Button Color").get()));
    const int before = target.count;
    pressAndRelease(w.window, button);
    EXPECT_EQ(target.count, before);
    button->setEnabled(true);
    EXPECT_TRUE(button->textColor()->isEqual(themeColor("Text Button Color").get()));
    // The width must come from the button's current font, which is back at 13 pixels after the
    // last title.
    EXPECT_NEAR(button->widthOfString("Fits"), QFontMetricsF(button->font()).horizontalAdvance("Fits"), 1e-9);
}

TEST(ThemedControls, ResettableTextFieldResetsOnADoubleClickOnly)
{
    ShownWindow w;
    const struct {
        int clicks;
        int resets;
    } cases[] = {{1, 0}, {2, 1}};
    // One click sends the ordinary action and leaves the slider alone, while a double click also
    // resets the slider once.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clicks);
        Slider slider;
        Clicks target;
        auto* field = w.add(new ResettableTextField, NSMakeRect(20, 60, 120, 20));
        field->setStringValue("Exposure");
        field->setTarget(&target);
        field->setAction("clicked:");
        field->setAdjustmentSlider(&slider);
        if (c.clicks == 2) {
            // A double click as the window system reports it: press, release, double press, release.
            QTest::mouseDClick(w.window.windowHandle(), Qt::LeftButton, {}, field->mapTo(&w.window, field->rect().center()));
            QTest::qWait(30);
        } else {
            pressAndRelease(w.window, field, c.clicks);
        }
        EXPECT_EQ(slider.resets, c.resets);
        EXPECT_GE(target.count, 1) << "the first click is an ordinary one";
        // The field was given the addresses of the slider and the target, so it goes before they
        // do at the end of the round.
        delete field;
        QTest::qWait(400); // past the double-click interval
    }
}

// The press sends the action with the button highlighted and the end of the press sends it again
// without. The end may be a release or the pointer leaving, but it must count only once.
TEST(ThemedControls, MomentaryButtonFiresOnPressAndOnceWhenThePressEnds)
{
    ShownWindow w;
    for (const bool leave : {false, true}) {
        SCOPED_TRACE(leave ? "press, leave, release" : "press, release");
        Clicks target;
        auto* button = w.add(new MomentaryImageButton, NSMakeRect(20, 120, 60, 30));
        button->setTarget(&target);
        button->setAction("clicked:");
        // Target and action are set first because waking clears the button's plain action, and yet
        // the target still has to receive the presses.
        button->awakeFromNib();
        EXPECT_TRUE(button->action().isNull()) << "the plain click fires nothing";
        ASSERT_TRUE(button->trackingArea());
        EXPECT_EQ(button->trackingArea()->options(), 33u);
        QWindow* handle = w.window.windowHandle();
        // The pointer has to be over the button before the press, or moving away later would not
        // count as leaving it.
        movePointer(button);
        QTest::mousePress(handle, Qt::LeftButton, {}, button->mapTo(&w.window, button->rect().center()));
        QTest::qWait(20);
        EXPECT_EQ(target.count, 1);
        const QPoint releaseAt = leave ? QPoint(w.window.width() - 5, 5) : button->mapTo(&w.window, button->rect().center());
        if (leave)
            movePointerAway(w.window);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, releaseAt);
        QTest::qWait(30);
        movePointerAway(w.window);
        // Runs whatever the button left on the main queue, so a late extra action would show up in
        // the count.
        dispatch_main_queue_drain();
        // In the second round both the leaving and the release could end the press, and a third
        // entry would mean that both had done so.
        EXPECT_EQ(target.highlighted, (QList<bool>{true, false})) << "never three times";
        EXPECT_FALSE(button->isHighlighted());
        EXPECT_FALSE(button->isMouseDown());
        delete button;
    }
}

// The highlight acts as a switch: a first click turns it on, a second turns it off, and the
// pointer leaving turns it off as well. Each change sends one action.
TEST(ThemedControls, HoverButtonTogglesOverTwoClicksAndIgnoresMouseUp)
{
    ShownWindow w;
    Clicks target;
    auto* button = w.add(new HoverButton, NSMakeRect(20, 120, 60, 30));
    button->setTarget(&target);
    button->setAction("clicked:");
    button->awakeFromNib();
    ASSERT_TRUE(button->trackingArea());
    EXPECT_EQ(button->trackingArea()->options(), 33u);
    movePointer(button);
    pressAndRelease(w.window, button);
    // One whole click gives a single entry, and the button stays highlighted after the release.
    EXPECT_EQ(target.highlighted, QList<bool>{true}) << "nothing on mouse-up";
    EXPECT_TRUE(button->isHighlighted());
    pressAndRelease(w.window, button);
    EXPECT_EQ(target.highlighted, (QList<bool>{true, false}));
    // Pressed, then the pointer leaves: the release comes from the leaving.
    pressAndRelease(w.window, button);
    movePointerAway(w.window);
    dispatch_main_queue_drain();
    // The third click added true, and the pointer leaving added the last false.
    EXPECT_EQ(target.highlighted, (QList<bool>{true, false, true, false}));
    EXPECT_FALSE(button->isMouseDown());

    // Grown to twice its width: the area follows, so leaving from the new half ends a press.
    button->setFrame(NSMakeRect(20, 120, 120, 30));
    // Gives the button time to renew its tracking area for the new frame before the pointer is
    // moved.
    QTest::qWait(10);
    EXPECT_EQ(button->trackingArea()->rect(), button->bounds());
    // An x of 100 lies beyond the old width of 60 and inside the new 120, so an area left at the
    // old size would miss the pointer here.
    const QPoint newHalf(100, 15);
    movePointer(button, newHalf);
    QTest::mousePress(w.window.windowHandle(), Qt::LeftButton, {}, button->mapTo(&w.window, newHalf));
    QTest::mouseRelease(w.window.windowHandle(), Qt::LeftButton, {}, button->mapTo(&w.window, newHalf));
    movePointerAway(w.window);
    dispatch_main_queue_drain();
    // The press adds the fifth entry, the release adds nothing and the leaving adds the sixth.
    EXPECT_EQ(target.highlighted, (QList<bool>{true, false, true, false, true, false}));
}

TEST(ThemedControls, URLTextFieldUnderlinedWhileHoveredAndOpensItsLink)
{
    // A private desktop whose default for web links records what it is asked to open.
    QTemporaryDir desktop;
    ASSERT_TRUE(desktop.isValid());
    // These three variables send the lookup of desktop settings to the temporary folder, so the
    // programs and defaults of the person running the test play no part. The last one names a
    // folder that is never made.
    const lumora::test::ScopedEnv data("XDG_DATA_HOME", desktop.filePath("data"));
    const lumora::test::ScopedEnv config("XDG_CONFIG_HOME", desktop.filePath("config"));
    const lumora::test::ScopedEnv dataDirs("XDG_DATA_DIRS", desktop.filePath("none"));
    const QString opened = desktop.filePath("opened.txt");
    const QString recorder = desktop.filePath("record");
    // The script writes to a second file and then renames it, so the wait further down can never
    // see a record that is only half written.
    writeTextFile(recorder, QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"%1.tmp\" && mv \"%1.tmp\" \"%1\"\n").arg(opened));
    // Without the execute permission the script could not be started as a program.
    QFile::setPermissions(recorder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The entry declares that it handles https, and %u is where the address is handed to the
    // script. The list written next makes it the default by its file name.
    writeTextFile(desktop.filePath("data/applications/recorder.desktop"),
                  QStringLiteral("[Desktop Entry]\nType=Application\nName=Recorder\nExec=\"%1\" %u\n"
                                 "MimeType=x-scheme-handler/https;\n").arg(recorder));
    writeTextFile(desktop.filePath("config/mimeapps.list"),
                  QStringLiteral("[Default Applications]\nx-scheme-handler/https=recorder.desktop\n"));

    ShownWindow w;
    auto* link = w.add(new URLTextField, NSMakeRect(20, 180, 200, 20));
    link->awakeFromNib();
    ASSERT_TRUE(link->trackingArea());
    EXPECT_EQ(link->trackingArea()->options(), 545u);
    link->setUrlToOpen(QUrl(QStringLiteral("https://example.org/help")));
    link->setStringValue(QStringLiteral("Read the help"));
    // Reads the attributes afresh at each call, because hovering changes the field's attributed
    // string.
    const auto underline = [link] { return link->attributedStringValue().attributes().underlineStyle; };
    EXPECT_EQ(link->attributedStringValue().attributes().alignment, NSTextAlignmentCenter);
    EXPECT_EQ(underline(), NSUnderlineStyleNone);
    movePointer(link);
    EXPECT_TRUE(link->mouseInView());
    EXPECT_EQ(underline(), NSUnderlineStyleSingle);
    // Hovering alters only the attributes, never the words.
    EXPECT_EQ(link->stringValue(), "Read the help");
    movePointerAway(w.window);
    EXPECT_FALSE(link->mouseInView());
    EXPECT_EQ(underline(), NSUnderlineStyleNone);

    // Another window is key: the link's area sleeps.
    NSWindow other(NSMakeRect(700, 200, 120, 80));
    other.makeKeyAndOrderFront(nullptr);
    QTest::qWait(30);
    // The case means nothing unless the link's window has really lost its key state, so this is
    // settled before the pointer moves.
    ASSERT_FALSE(w.window.isKeyWindow());
    movePointer(link);
    EXPECT_FALSE(link->mouseInView());
    EXPECT_EQ(underline(), NSUnderlineStyleNone);
    movePointerAway(w.window);
    other.orderOut(nullptr);
    // The link's window must be key again before its tracking area reacts to the pointer.
    w.window.makeKeyAndOrderFront(nullptr);
    QApplication::setActiveWindow(&w.window);
    QTest::qWait(30);

    movePointer(link);
    pressAndRelease(w.window, link);
    // The recorder runs as a process of its own, so the test polls for its file for up to five
    // seconds and goes on as soon as it appears.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(opened); }, 5000)) << "the workspace ran the default";
    QFile record(opened);
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    // The script prints each argument on its own line, so the address must arrive whole and as the
    // only argument.
    EXPECT_EQ(record.readAll(), "https://example.org/help\n");
}

// While the field is edited it shows the theme's text colour, and when editing ends it goes back
// to the colour it had on waking.
TEST(ThemedControls, DarkTextFieldCellRestoresItsWakingColour)
{
    ShownWindow w;
    auto* field = w.add(new NSTextField, NSMakeRect(20, 20, 160, 24));
    auto cell = std::make_unique<DarkTextFieldCell>();
    // The field takes over the cell, so a plain pointer is kept for waking it afterwards.
    DarkTextFieldCell* dark = cell.get();
    field->setCell(std::move(cell));
    field->setEditable(true);
    field->setStringValue("12");
    // This light grey has to be in place before waking, because that is when the cell notes the
    // colour to restore.
    field->setTextColor(NSColor::colorWithSRGBRed(0.9, 0.9, 0.9, 1));
    dark->awakeFromNib();
    field->selectText(nullptr);
    ASSERT_TRUE(field->currentEditor());
    EXPECT_TRUE(field->textColor()->isEqual(themeColor("Dark Text Field Text Color").get()));
    field->setTextColor(NSColor::redColor()); // whatever is set meanwhile
    // Ending the edit must bring back the 0.9 grey and not the red set a moment ago.
    field->endEditing();
    ASSERT_TRUE(field->textColor());
    EXPECT_TRUE(field->textColor()->isEqual(NSColor::colorWithSRGBRed(0.9, 0.9, 0.9, 1).get()));
}

TEST(ThemedControls, LogoViewShowsItsImageAndBeepsOnMouseUp)
{
    ShownWindow w;
    int beeps = 0;
    // The replacement counts in a local variable, so the previous function is put back once the
    // click has been checked.
    const NSBeepFunction previous = setNSBeepFunction([&beeps] { ++beeps; });
    auto* logo = w.add(new LogoView, NSMakeRect(200, 20, 64, 64));
    logo->awakeFromNib();
    pressAndRelease(w.window, logo);
    EXPECT_EQ(beeps, 1);
    setNSBeepFunction(previous);

    // The layer shows the image's bitmap, from the bottom left.
    logo->setLogoImage(NSImage::imageWithSize(NSSize{64, 64}, false, [](const CGContextRef& context, NSRect rect) {
        CGContextSetRGBFillColor(context, 0, 0.5, 1, 1);
        CGContextFillRect(context, CGRectMake(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height));
        return true;
    }));
    const QImage image = logo->grab().toImage();
    const double dpr = image.devicePixelRatio();
    // The grabbed image is in device pixels, so the middle, 32, is scaled by the ratio: at 2 it is
    // pixel 64. The fill's 0.5 green is 127.5 of 255 and rounds to 128.
    EXPECT_EQ(image.pixelColor(int(32 * dpr), int(32 * dpr)), QColor(0, 128, 255));
}

TEST(ThemedControls, WashTextFieldsTakeTheSystemFontOnlyInTheExtension)
{
    for (const bool extension : {true, false}) {
        SCOPED_TRACE(extension);
        // The flag must be set before the view wakes, since waking is when the fonts of its text
        // fields are replaced or left alone.
        gRunningInExtension = extension;
        SimpleBackgroundWashView wash(NSMakeRect(0, 0, 200, 100));
        auto* field = new NSTextField(NSMakeRect(10, 10, 100, 20));
        QFont own = field->font();
        // 11 differs from the system size of 14, so a font that was kept can be told from one that
        // was replaced.
        own.setPixelSize(11);
        field->setFont(own);
        wash.addSubview(field);
        wash.awakeFromNib();
        const QFont expected = NSFont::systemFontOfSize(14)->qtFont();
        EXPECT_EQ(field->font().pixelSize(), extension ? 14 : 11);
        if (extension) {
            EXPECT_EQ(field->font().family(), expected.family());
        }
    }
    // The flag is global, so it is left on for the tests that follow.
    gRunningInExtension = true;
}

TEST(ThemedControls, CentringCellsPutTheTitleInTheMiddleOfTheirHeight)
{
    TextButtonCell centred;
    VerticalTextFieldCell vertical;
    NSTextFieldCell plain;
    // All three cells hold the same text, so the plain cell's natural height is a fair measure for
    // the other two.
    for (NSCell* cell : {static_cast<NSCell*>(&centred), static_cast<NSCell*>(&vertical), static_cast<NSCell*>(&plain)})
        cell->setStringValue(QStringLiteral("Exposure"));
    for (const double height : {40.0, 24.0}) {
        SCOPED_TRACE(height);
        const NSRect bounds = NSMakeRect(0, 0, 120, height);
        const NSRect inherited = plain.titleRectForBounds(bounds);
        const double natural = plain.cellSizeForBounds(bounds).height;
        for (const NSCell* cell : {static_cast<const NSCell*>(&centred), static_cast<const NSCell*>(&vertical)}) {
            const NSRect rect = cell->titleRectForBounds(bounds);
            EXPECT_DOUBLE_EQ(rect.size.height, natural);
            // The middle must match that of the plain cell's rectangle. If that rectangle filled a
            // height of 40 and the text needed 16, the title would start at 12.
            EXPECT_DOUBLE_EQ(rect.origin.y + rect.size.height / 2, inherited.origin.y + inherited.size.height / 2);
            EXPECT_DOUBLE_EQ(rect.origin.x, inherited.origin.x);
            EXPECT_DOUBLE_EQ(rect.size.width, inherited.size.width);
        }
    }
}

TEST(ThemedControls, ExtensionScrollViewDropsItsScrollerATenthOfASecondAfterWaking)
{
    // The clock is installed before the view wakes, because waking schedules the removal, and the
    // test can then pass the delay without waiting.
    DispatchVirtualClock::install();
    auto* view = new ExtensionScrollView(NSMakeRect(0, 0, 200, 100));
    view->awakeFromNib();
    EXPECT_TRUE(view->hasVerticalScroller());
    EXPECT_FALSE(view->drawsBackground());
    EXPECT_TRUE(view->autohidesScrollers());
    // A twentieth of a second is 50,000,000 ns, so this step stops halfway and the second one
    // reaches the 0.1 s mark.
    DispatchVirtualClock::advance(NSEC_PER_SEC / 20);
    EXPECT_TRUE(view->hasVerticalScroller()) << "still there after 0.05 s";
    DispatchVirtualClock::advance(NSEC_PER_SEC / 20);
    EXPECT_FALSE(view->hasVerticalScroller());
    // A view gone before its time is left alone.
    auto* gone = new ExtensionScrollView(NSMakeRect(0, 0, 50, 50));
    gone->awakeFromNib();
    delete gone;
    // A full second is well past the delay, so a removal still pending for the deleted view would
    // come due here.
    DispatchVirtualClock::advance(NSEC_PER_SEC);
    delete view;
    DispatchVirtualClock::uninstall();
}
