// A magnified scroll view seen on screen: what the document draws (drawRect:, sublayers,
// subviews) grows by the magnification about the clip's origin, clicks land on the document
// points under them, and the clip view announces its bounds changes.
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSClipView.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSGraphicsContext.h"
#include "platform/appkit/NSScrollView.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSView.h"
#include "platform/appkit/NSWindow.h"
#include "platform/display/CAAnimation.h"
#include "platform/display/CAShapeLayer.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/graphics/NSColor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QTest>

namespace {

void fill(const NSRect& rect, QColor c)
{
    CGContextRef context = NSGraphicsContext::currentContext()->CGContext();
    CGContextSetRGBFillColor(context, c.redF(), c.greenF(), c.blueF(), 1);
    CGContextFillRect(context, {{rect.origin.x, rect.origin.y}, {rect.size.width, rect.size.height}});
}

// Records where clicks land, in its own coordinates.
class ClickedView : public NSView {
public:
    ClickedView(const NSRect& frame, QColor color) : NSView(frame), color(color) {}
    void drawRect(const NSRect&) override { fill(bounds(), color); }
    void mouseDown(NSEvent* event) override { clicks << convertPointFromView(event->locationInWindow(), nullptr); }
    QColor color;
    QList<NSPoint> clicks;
};

// Four quadrants meeting at (200, 150), y up.
class QuadrantsDocument : public ClickedView {
public:
    QuadrantsDocument() : ClickedView(NSMakeRect(0, 0, 400, 300), Qt::white) {}
    void drawRect(const NSRect&) override
    {
        fill(NSMakeRect(0, 0, 200, 150), Qt::red);
        fill(NSMakeRect(200, 0, 200, 150), Qt::green);
        fill(NSMakeRect(0, 150, 200, 150), Qt::blue);
        fill(NSMakeRect(200, 150, 200, 150), Qt::yellow);
    }
};

QColor pixelAt(const QImage& image, QPoint p)
{
    const qreal dpr = image.devicePixelRatio();
    return image.pixelColor(int(p.x() * dpr), int(p.y() * dpr));
}

// Clicks the widget under the content-view point `at` (Qt coordinates), as a person would.
void clickAt(NSWindow& window, QPoint at)
{
    const QPoint global = window.contentView()->mapToGlobal(at);
    QWidget* under = QApplication::widgetAt(global);
    ASSERT_NE(under, nullptr);
    QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFromGlobal(global));
}

// A 400 × 300 window filled by a scroll view that may magnify the quadrants.
struct MagnifiedWindow {
    MagnifiedWindow()
    {
        NSApplication::sharedApplication();
        window.contentView()->addSubview(scroll);
        scroll->setDocumentView(document);
        scroll->setAllowsMagnification(true);
    }
    bool show()
    {
        window.makeKeyAndOrderFront(nullptr);
        return QTest::qWaitForWindowExposed(&window);
    }
    NSWindow window{NSMakeRect(100, 100, 400, 300)};
    NSScrollView* scroll = new NSScrollView(NSMakeRect(0, 0, 400, 300));
    QuadrantsDocument* document = new QuadrantsDocument;
};

} // namespace

TEST(Magnification, TheDocumentDrawsScaledAboutTheClipOriginAndClicksMapBack)
{
    CAAnimationClock::installSteppedClock();
    MagnifiedWindow magnified;
    NSWindow& window = magnified.window;
    NSScrollView* scroll = magnified.scroll;
    QuadrantsDocument* document = magnified.document;
    document->setWantsLayer(true);
    // A sublayer and a subview in document points, both inside the magnified view.
    CAShapeLayerPtr square = CAShapeLayer::layer();
    CATransaction::begin();
    CATransaction::setDisableActions(true);
    square->setFrame({{220, 100}, {20, 20}});
    square->setPath(CGPathCreateWithRect({{0, 0}, {20, 20}}, nullptr));
    square->setFillColor(Qt::magenta);
    document->layer()->addSublayer(square);
    CATransaction::commit();
    auto* badge = new ClickedView(NSMakeRect(60, 160, 20, 20), Qt::cyan);
    document->addSubview(badge);
    // A control's cell draws enlarged too.
    NSTextField* field = NSTextField::labelWithString(QString());
    field->setFrame(NSMakeRect(150, 170, 30, 10));
    field->setDrawsBackground(true);
    field->setBackgroundColor(NSColor::colorWithSRGBRed(1, 0.5, 0, 1));
    document->addSubview(field);
    ASSERT_TRUE(magnified.show());

    // Doubled about (100, 75): that point stays put, the clip origin goes to (50, 37.5), and a
    // document point (x, y) shows at ((x − 50) · 2, 300 − (y − 37.5) · 2) from the top left.
    scroll->setMagnification(2, {100, 75});
    ASSERT_DOUBLE_EQ(scroll->contentView()->boundsRect().origin.x, 50);
    ASSERT_DOUBLE_EQ(scroll->contentView()->boundsRect().origin.y, 37.5);
    EXPECT_EQ(document->frame().size, (NSSize{400, 300})) << "the frame stays in document points";
    EXPECT_EQ(document->size(), QSize(800, 600));
    EXPECT_EQ(badge->geometry(), QRect(120, 240, 40, 40)) << "a subview's widget grows with it";

    const QImage image = window.contentView()->grab().toImage();
    if (const QString folder = qEnvironmentVariable("LUMORA_SCREENSHOT_DIR"); !folder.isEmpty())
        image.save(folder + "/magnified-document.png");
    // The quadrants meet at (300, 75) on screen, not at (200, 150) as unmagnified.
    EXPECT_EQ(pixelAt(image, {296, 79}), QColor(Qt::red));
    EXPECT_EQ(pixelAt(image, {304, 79}), QColor(Qt::green));
    EXPECT_EQ(pixelAt(image, {296, 71}), QColor(Qt::blue));
    EXPECT_EQ(pixelAt(image, {304, 71}), QColor(Qt::yellow));
    // The sublayer covers (340…380, 135…175), the subview (20…60, 15…55).
    EXPECT_EQ(pixelAt(image, {342, 173}), QColor(Qt::magenta));
    EXPECT_EQ(pixelAt(image, {378, 137}), QColor(Qt::magenta));
    EXPECT_EQ(pixelAt(image, {337, 155}), QColor(Qt::green));
    EXPECT_EQ(pixelAt(image, {22, 53}), QColor(Qt::cyan));
    EXPECT_EQ(pixelAt(image, {58, 17}), QColor(Qt::cyan));
    EXPECT_EQ(pixelAt(image, {17, 35}), QColor(Qt::blue));
    // The field covers (200…260, 15…35).
    EXPECT_EQ(pixelAt(image, {203, 17}), QColor(255, 128, 0));
    EXPECT_EQ(pixelAt(image, {257, 33}), QColor(255, 128, 0));
    EXPECT_EQ(pixelAt(image, {263, 25}), QColor(Qt::blue));

    // Clicks go back through the scale, to the document and to the subview under them.
    clickAt(window, {300, 75});
    clickAt(window, {30, 45});
    ASSERT_EQ(document->clicks.size(), 1);
    EXPECT_DOUBLE_EQ(document->clicks[0].x, 200);
    EXPECT_DOUBLE_EQ(document->clicks[0].y, 150);
    ASSERT_EQ(badge->clicks.size(), 1);
    EXPECT_DOUBLE_EQ(badge->clicks[0].x, 5);
    EXPECT_DOUBLE_EQ(badge->clicks[0].y, 5);
    EXPECT_EQ(document->convertPointToView({200, 150}, nullptr), (NSPoint{300, 225}));

    // Back to 1: everything as drawn unmagnified.
    scroll->setMagnification(1, {100, 75});
    EXPECT_EQ(document->size(), QSize(400, 300));
    EXPECT_EQ(badge->geometry(), QRect(60, 120, 20, 20));
    const QImage plain = window.contentView()->grab().toImage();
    EXPECT_EQ(pixelAt(plain, {196, 154}), QColor(Qt::red));
    EXPECT_EQ(pixelAt(plain, {204, 146}), QColor(Qt::yellow));
    CATransaction::flush();
    CAAnimationClock::uninstallSteppedClock();
}

TEST(Magnification, APinchKeepsTheDocumentPointUnderTheFingers)
{
    MagnifiedWindow magnified;
    ASSERT_TRUE(magnified.show());
    NSWindow& window = magnified.window;
    NSScrollView* scroll = magnified.scroll;
    QuadrantsDocument* document = magnified.document;
    // Two pinches that each double, with the fingers at (100, 100) from the top left: the
    // document point there, (100, 200), stays there, the second time through the scale.
    const struct {
        double magnification;
        NSPoint origin;
    } steps[] = {{2, {50, 100}}, {4, {75, 150}}};
    for (const auto& step : steps) {
        const QPoint at(100, 100);
        QWidget* under = QApplication::widgetAt(window.contentView()->mapToGlobal(at));
        ASSERT_EQ(under, document);
        const QPointF local = document->mapFrom(window.contentView(), QPointF(at));
        QNativeGestureEvent pinch(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, local, local,
                                  document->mapToGlobal(local), 1.0, {}, 1);
        QApplication::sendEvent(document, &pinch);
        EXPECT_DOUBLE_EQ(scroll->magnification(), step.magnification);
        EXPECT_DOUBLE_EQ(scroll->contentView()->boundsRect().origin.x, step.origin.x) << step.magnification;
        EXPECT_DOUBLE_EQ(scroll->contentView()->boundsRect().origin.y, step.origin.y) << step.magnification;
    }
}

TEST(Magnification, TheClipViewPostsBoundsChangesFromScrollingAndMagnifyingOnly)
{
    NSWindow window(NSMakeRect(100, 100, 400, 300));
    auto* scroll = new NSScrollView(NSMakeRect(0, 0, 400, 300));
    window.contentView()->addSubview(scroll);
    auto* document = new NSView(NSMakeRect(0, 0, 1000, 1000));
    scroll->setDocumentView(document);
    scroll->setAllowsMagnification(true);
    NSClipView* clip = scroll->contentView();
    QList<NSRect> posted;
    NSObserverToken token = NSNotificationCenter::defaultCenter().addObserverForName(
        NSView::NSViewBoundsDidChangeNotification, clip, nullptr,
        [&](const NSNotification&) { posted << clip->boundsRect(); });

    clip->scrollToPoint({100, 200});
    clip->scrollToPoint({100, 200}); // no change
    scroll->setMagnification(2);
    scroll->setFrameSize({380, 300}); // a resize that keeps the origin changes the frame only
    ASSERT_EQ(posted.size(), 2);
    EXPECT_EQ(posted[0].origin, (NSPoint{100, 200}));
    EXPECT_DOUBLE_EQ(posted[1].size.width, 200);

    clip->scrollToPoint({5000, 5000}); // constrained: still a change
    EXPECT_EQ(posted.size(), 3);
    clip->setPostsBoundsChangedNotifications(false);
    clip->scrollToPoint({0, 0});
    EXPECT_EQ(posted.size(), 3);
    NSNotificationCenter::defaultCenter().removeObserver(token);
}
