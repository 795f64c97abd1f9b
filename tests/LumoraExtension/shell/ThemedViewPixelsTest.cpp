/*
 * Draws themed views into images and compares chosen pixels with colours looked up in
 * ThemeManager, so the expected values follow the theme instead of being written here. Views that
 * leave parts clear or translucent sit on a red backdrop, and the expected colour there is red or
 * a blend with it. Grab takes positions in points and maps them to device pixels, which lets one
 * set of coordinates serve several screen scales. Two tests also open a window, one to send clicks
 * at a button under a modal wash and one to compare text rows and start editing.
 */
#include "ShellTestSupport.h"

#include "LumoraExtension/shell/BoxView.h"
#include "LumoraExtension/shell/DarkTextFieldCell.h"
#include "LumoraExtension/shell/SimpleBackgroundWashView.h"
#include "LumoraExtension/shell/SimpleBoxView.h"
#include "LumoraExtension/shell/SimpleModalWashView.h"
#include "LumoraExtension/shell/TextBoxView.h"
#include "LumoraExtension/shell/ThemeManager.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSGraphicsContext.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindow.h"
#include "platform/graphics/NSColor.h"

#include <QImage>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// Has to match the fill in Backdrop, since the expected blends are computed from this value.
const QColor kRed(255, 0, 0);

/// A solid red view under the view tested, so what the themed view leaves uncovered shows.
class Backdrop : public NSView {
public:
    explicit Backdrop(const NSRect& frame) : NSView(frame) {}
    void drawRect(const NSRect&) override
    {
        // Drawing happens in the view's own coordinates, so the rectangle starts at (0, 0) and
        // takes just its size from the frame.
        const CGContextRef context = NSGraphicsContext::currentContext()->CGContext();
        CGContextSetRGBFillColor(context, 1, 0, 0, 1);
        CGContextFillRect(context, CGRectMake(0, 0, frame().size.width, frame().size.height));
    }
};

QColor themeColor(const char* key)
{
    return ThemeManager::sharedThemeManager().colorForKey(QString::fromLatin1(key))->qtColor();
}

/// `over` composited with its alpha over opaque `under`.
QColor over(const QColor& top, const QColor& under)
{
    // Alpha weighs the two colours channel by channel: with alpha 128, a is about 0.502, so a
    // channel of 0 over 255 gives 255 * 0.498, rounded to 127. The result is opaque, as the colour
    // beneath is.
    const double a = top.alphaF();
    return QColor(int(std::lround(top.red() * a + under.red() * (1 - a))),
                  int(std::lround(top.green() * a + under.green() * (1 - a))),
                  int(std::lround(top.blue() * a + under.blue() * (1 - a))));
}

// Compares red, green and blue separately and ignores alpha, leaving room for rounding while
// drawing. At the default tolerance 100 matches 102 but not 103.
bool near(const QColor& a, const QColor& b, int tolerance = 2)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

/// Pixels of an image grabbed from a view, addressed in points with y down from the top.
struct Grab {
    explicit Grab(QWidget& widget) : image(widget.grab().toImage()), dpr(image.devicePixelRatio()) {}
    /// The device pixel that starts at point (x, y).
    QColor at(double x, double y) const { return image.pixelColor(int(std::floor(x * dpr)), int(std::floor(y * dpr))); }
    // Must stay declared before dpr: members are initialised in declaration order, and dpr is read
    // from the image.
    QImage image;
    double dpr;
};

/// The first and last device-pixel rows holding text: pixels much brighter than the black
/// background the text is drawn on.
std::pair<int, int> inkRows(const QImage& image)
{
    // Both stay -1 when no row is bright enough, so a caller has to rule that out before using the
    // rows.
    int first = -1, last = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) > 128) {
                if (first < 0)
                    first = y;
                last = y;
                // One bright pixel settles the row. The scan still goes on to the rows below,
                // which leaves last at the lowest row with ink.
                break;
            }
        }
    }
    return {first, last};
}

} // namespace

TEST(ThemedViewPixels, TextBoxViewFillsAndOutlinesOnePointIn)
{
    // Grabbed without a backdrop, since the fill is expected right out to the edge.
    TextBoxView view(NSMakeRect(0, 0, 40, 30));
    const Grab g(view);
    const QColor fill = themeColor("General Background Color");
    const QColor outline = themeColor("Light Gray Color");
    EXPECT_TRUE(near(g.at(0, 0), fill)) << "the outer point is the fill";
    EXPECT_TRUE(near(g.at(1, 1), outline));
    EXPECT_TRUE(near(g.at(20, 1), outline));
    // The line is inset by one point and one point wide, so in a 40 by 30 view its right side
    // covers x 38 to 39 and its lower side y 28 to 29.
    EXPECT_TRUE(near(g.at(38, 15), outline));
    EXPECT_TRUE(near(g.at(20, 28), outline));
    EXPECT_TRUE(near(g.at(2, 2), fill));
    EXPECT_TRUE(near(g.at(20, 15), fill));
}

TEST(ThemedViewPixels, BoxViewLinesFourPointsFromTheEdges)
{
    Backdrop backdrop(NSMakeRect(0, 0, 100, 40));
    auto* box = new BoxView(NSMakeRect(0, 0, 100, 40));
    backdrop.addSubview(box);
    // The view is built in code and not loaded from a nib, so the hook is called by hand.
    box->awakeFromNib();
    box->setDrawTopLine(true);
    const Grab g(backdrop);
    const QColor line = themeColor("Box Border Color");
    // The bottom line: y up 4 … 4.5, so 35.5 … 36 points from the top, x 5 … 95.
    // The top line: y up 36.5 … 37, so 3 … 3.5 points from the top, the full width.
    if (g.dpr >= 2) {
        // At a scale of 2, point 35.5 is pixel row 71, which the line fills exactly. Points 35 and
        // 36 are rows 70 and 72, and both must stay red.
        EXPECT_TRUE(near(g.at(50, 35.5), line)) << "half points are whole pixels";
        EXPECT_TRUE(near(g.at(50, 35), kRed));
        EXPECT_TRUE(near(g.at(50, 36), kRed));
        EXPECT_TRUE(near(g.at(5, 35.5), line));
        // 90 % of 100 points leaves 5 at each end, so at a scale of 2 the line starts at pixel
        // column 10 and column 9 is still clear.
        EXPECT_TRUE(near(g.at(4.5, 35.5), kRed)) << "90 % of the width, centred";
        EXPECT_TRUE(near(g.at(95, 35.5), kRed));
        EXPECT_TRUE(near(g.at(0, 3), line));
        EXPECT_TRUE(near(g.at(99.5, 3), line));
        EXPECT_TRUE(near(g.at(50, 3.5), kRed));
        EXPECT_TRUE(near(g.at(50, 2.5), kRed));
    } else {
        // A half-point line covers half a pixel: the two meet half and half.
        EXPECT_TRUE(near(g.at(50, 35), over(QColor(line.red(), line.green(), line.blue(), 128), kRed), 3));
        // Pixel row 3 spans points 3 to 4 and the line covers 3 to 3.5 of it, hence alpha 128 for
        // half coverage. The tolerance is 3 here because 128 is itself a rounded half.
        EXPECT_TRUE(near(g.at(50, 3), over(QColor(line.red(), line.green(), line.blue(), 128), kRed), 3));
        EXPECT_TRUE(near(g.at(2, 35), kRed));
        EXPECT_TRUE(near(g.at(50, 20), kRed));
    }
}

TEST(ThemedViewPixels, WashViewNotchesAndTheirRemoval)
{
    const QColor fill = themeColor("Tool Background Color");
    // The notch is a triangle that sticks out of a body inset by 6 points, with its tip on the
    // view's edge. The two columns measure y from opposite sides: for direction 3 the inside point
    // (50, 3) is y up 57, halfway between the base at 54 and the tip at 60.
    const struct {
        int direction;
        std::vector<CGPoint> notch; // y up
        QPointF inside; // y down, a point inside the notch
    } cases[] = {
        {3, {{47, 54}, {50, 60}, {53, 54}}, {50, 3}},
        {4, {{53, 6}, {50, 0}, {47, 6}}, {49.5, 56.5}},
        {1, {{6, 27}, {0, 30}, {6, 33}}, {3, 29.5}},
        {2, {{94, 33}, {100, 30}, {94, 27}}, {96.5, 29.5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.direction);
        Backdrop backdrop(NSMakeRect(0, 0, 100, 60));
        auto* wash = new SimpleBackgroundWashView(NSMakeRect(0, 0, 100, 60));
        backdrop.addSubview(wash);
        wash->awakeFromNib();
        {
            const Grab g(backdrop);
            EXPECT_TRUE(near(g.at(50, 30), over(themeColor("Wash Interior Color"), kRed))) << "the wash before a shape";
        }
        wash->setArrowDirection(c.direction);
        // The inset of 6 on both sides leaves 100 - 12 = 88 by 60 - 12 = 48.
        EXPECT_EQ(wash->pathRect(), NSMakeRect(6, 6, 88, 48));
        ASSERT_TRUE(wash->shapePath());
        // A point exactly on the outline could count either way, so the corner is pulled 0.1 %
        // toward the centre (50, 30) before the test. The tip (50, 60) becomes (50, 59.97), which
        // must be inside.
        for (const CGPoint& p : c.notch) {
            // Each notch corner lies on the outline: a hair outside it is outside the shape.
            EXPECT_TRUE(CGPathContainsPoint(wash->shapePath(), nullptr, CGPoint{p.x * 0.999 + 50 * 0.001, p.y * 0.999 + 30 * 0.001}, false))
                << p.x << "," << p.y;
        }
        const Grab g(backdrop);
        EXPECT_TRUE(near(g.at(c.inside.x(), c.inside.y()), fill)) << "inside the notch";
        EXPECT_TRUE(near(g.at(50, 30), fill)) << "the body";
        EXPECT_TRUE(near(g.at(20, 2), kRed)) << "the margin beside the notch stays clear";
        // Lies in the left margin but well below the left notch, which spans 27 to 33, so it is
        // clear for all four directions.
        EXPECT_TRUE(near(g.at(2, 50), kRed));

        // Direction 0 drops the path without bringing back the wash seen at first: afterwards the
        // backdrop shows through in the middle too.
        wash->setArrowDirection(0);
        EXPECT_FALSE(wash->shapePath());
        wash->setNeedsDisplay(true);
        const Grab cleared(backdrop);
        EXPECT_TRUE(near(cleared.at(50, 30), kRed)) << "neither outline nor wash";
        EXPECT_TRUE(near(cleared.at(6, 30), kRed));
    }
}

TEST(ThemedViewPixels, SimpleBoxViewOutlinesItsBounds)
{
    Backdrop backdrop(NSMakeRect(0, 0, 30, 20));
    auto* box = new SimpleBoxView(NSMakeRect(0, 0, 30, 20));
    backdrop.addSubview(box);
    const Grab g(backdrop);
    const QColor line = themeColor("Box Border Color");
    // In a 30 by 20 view, 29 is the last column and 19 the last row, so the line has to lie wholly
    // inside the bounds. At (1, 1) it must already have ended.
    for (const QPointF p : {QPointF(0, 0), QPointF(15, 0), QPointF(29, 10), QPointF(15, 19), QPointF(0, 10)})
        EXPECT_TRUE(near(g.at(p.x(), p.y()), line)) << p.x() << "," << p.y();
    EXPECT_TRUE(near(g.at(1, 1), kRed));
    EXPECT_TRUE(near(g.at(15, 10), kRed));
}

TEST(ThemedViews, ModalWashKeepsClicksFromTheViewsBeneath)
{
    NSApplication::sharedApplication();
    NSWindow window(NSMakeRect(200, 200, 300, 200));
    window.makeKeyAndOrderFront(nullptr);
    shell_test::Clicks target;
    auto* button = new NSButton(NSMakeRect(100, 80, 100, 30));
    button->setTitle(QStringLiteral("Beneath"));
    button->setTarget(&target);
    button->setAction("clicked:");
    window.contentView()->addSubview(button);
    // Proves that the simulated click reaches the button at all; without this, an unchanged count
    // later would mean nothing.
    shell_test::pressAndRelease(window, button);
    ASSERT_EQ(target.count, 1) << "the button takes clicks before the wash";

    // Starts at 10 by 10, well away from the button at (100, 80), so it can cover the button only
    // if addToSuperview stretches it.
    auto* wash = new SimpleModalWashView(NSMakeRect(0, 0, 10, 10));
    wash->addToSuperview(window.contentView());
    EXPECT_EQ(wash->frame(), window.contentView()->bounds());
    // 18 is the AppKit sum of width sizable (2) and height sizable (16), which the window resize
    // below then exercises.
    EXPECT_EQ(wash->autoresizingMask(), 18u);
    EXPECT_EQ(wash->layer()->backgroundColor(), themeColor("Modal Wash Interior Color"));
    shell_test::pressAndRelease(window, button);
    EXPECT_EQ(target.count, 1);
    window.setFrame(NSMakeRect(200, 200, 400, 260), false);
    EXPECT_EQ(wash->frame().size, window.contentView()->bounds().size) << "follows the view's size";
}

TEST(ThemedViewPixels, DarkTextFieldCellDrawsThreePointsAboveTheCentredTitle)
{
    NSApplication::sharedApplication();
    NSWindow window(NSMakeRect(200, 200, 300, 120));
    window.makeKeyAndOrderFront(nullptr);
    // The same white title on black in the two centring cells, one field above the other.
    const auto makeField = [&](std::unique_ptr<NSTextFieldCell> cell, double y) {
        // Both fields get the same size, text and colours, so a difference in their ink rows comes
        // from the cell.
        auto* field = new NSTextField(NSMakeRect(10, y, 200, 40));
        field->setCell(std::move(cell));
        field->setBezeled(false);
        field->setBordered(false);
        field->setDrawsBackground(true);
        field->setBackgroundColor(NSColor::colorWithSRGBRed(0, 0, 0, 1));
        field->setTextColor(NSColor::colorWithSRGBRed(1, 1, 1, 1));
        field->setStringValue(QStringLiteral("Hg 12"));
        window.contentView()->addSubview(field);
        return field;
    };
    NSTextField* plain = makeField(std::make_unique<TextButtonCell>(), 70);
    auto darkCell = std::make_unique<DarkTextFieldCell>();
    // The field takes over the cell in the next call, so this plain pointer is kept for later use
    // and owns nothing.
    DarkTextFieldCell* dark = darkCell.get();
    NSTextField* field = makeField(std::move(darkCell), 10);
    dark->awakeFromNib();

    const Grab plainGrab(*plain);
    const Grab darkGrab(*field);
    const auto [plainTop, plainBottom] = inkRows(plainGrab.image);
    const auto [darkTop, darkBottom] = inkRows(darkGrab.image);
    // inkRows gives -1 when it finds no text, and the row comparisons below would then say nothing
    // about the title's position.
    ASSERT_GE(plainTop, 0) << "the title is drawn";
    ASSERT_GT(plainBottom - plainTop, 4 * plainGrab.dpr);
    // Image rows count downward, so a raised title has smaller row numbers: at a scale of 2, 3
    // points make it start 6 rows earlier.
    const int shift = int(std::lround(3 * darkGrab.dpr));
    EXPECT_EQ(darkTop, plainTop - shift) << "3 points higher, the centred height kept";
    EXPECT_EQ(darkBottom, plainBottom - shift);

    // While editing, the field editor draws the theme's light background behind dark text.
    field->setEditable(true);
    // Starts editing, which creates the field editor that the checks below depend on.
    field->selectText(nullptr);
    ASSERT_TRUE(field->currentEditor());
    // The editor sits at the centred title rectangle itself, not the raised one.
    const NSRect centred = dark->titleRectForBounds(field->bounds());
    // The title rectangle is in the field's AppKit coordinates while the editor's geometry is in
    // Qt's, so it is converted with the field's height and flippedness before comparing.
    EXPECT_EQ(field->currentEditor()->geometry(), NSView::qtRectForFrame(centred, field->bounds().size.height, field->isFlipped()));
    // Gives the event loop time to handle pending work for the new editor before the grab.
    QTest::qWait(20);
    const Grab editing(*field);
    // Taken 10 points from the right edge of the 200-point field, so that the background is
    // sampled and not the short title.
    EXPECT_TRUE(near(editing.at(190, 20), themeColor("Dark Text Field Background Color")))
        << editing.at(190, 20).name().toStdString();
    // Saves the picture for viewing when the variable names a folder; the test's outcome does not
    // depend on it.
    if (const QString folder = qEnvironmentVariable("LUMORA_SCREENSHOT_DIR"); !folder.isEmpty())
        editing.image.save(folder + "/dark-text-field-editing.png");
    EXPECT_TRUE(field->textColor()->isEqual(
        ThemeManager::sharedThemeManager().colorForKey(QStringLiteral("Dark Text Field Text Color")).get()));
}
