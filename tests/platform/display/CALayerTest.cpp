#include "platform/display/CAAnimation.h"
#include "platform/display/CALayer.h"
#include "platform/display/CAShapeLayer.h"

#include "platform/graphics/CGColorSpace.h"
#include "platform/graphics/CGImage.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTransform>
#include "tests/support/Fixtures.h"
#include "tests/support/TimingCurves.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Paints a tree into an image the way a non-flipped host view of that size does.
QImage paint(CALayer& root, int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    root.renderInPainter(painter, QTransform(1, 0, 0, -1, 0, height));
    return image;
}

CALayerPtr makeLayer(CGRect frame, QColor background = QColor())
{
    CATransaction::begin();
    CATransaction::setDisableActions(true);
    CALayerPtr layer = CALayer::layer();
    layer->setFrame(frame);
    layer->setBackgroundColor(background);
    CATransaction::commit();
    return layer;
}

class Layers : public ::testing::Test {
protected:
    void SetUp() override { CAAnimationClock::installSteppedClock(); }
    void TearDown() override
    {
        CATransaction::flush();
        CAAnimationClock::uninstallSteppedClock();
    }
};

} // namespace

TEST_F(Layers, FrameBoundsPositionAndAnchor)
{
    struct Case {
        CGRect bounds;
        CGPoint anchor;
        CGPoint position;
        CGRect frame;
    } cases[] = {
        {{{0, 0}, {100, 50}}, {0.5, 0.5}, {50, 25}, {{0, 0}, {100, 50}}},
        {{{0, 0}, {100, 50}}, {0, 0}, {10, 20}, {{10, 20}, {100, 50}}},
        {{{30, 40}, {10, 10}}, {1, 1}, {10, 10}, {{0, 0}, {10, 10}}}, // a bounds origin moves only the content
        {{{0, 0}, {3.5, 7.25}}, {0.5, 0.5}, {1.75, 3.625}, {{0, 0}, {3.5, 7.25}}},
    };
    CATransaction::setDisableActions(true);
    for (const Case& c : cases) {
        CALayerPtr layer = CALayer::layer();
        layer->setAnchorPoint(c.anchor);
        layer->setBounds(c.bounds);
        layer->setPosition(c.position);
        EXPECT_EQ(layer->frame(), c.frame);
        CALayerPtr other = CALayer::layer();
        other->setAnchorPoint(c.anchor);
        other->setBounds({c.bounds.origin, {1, 1}});
        other->setFrame(c.frame);
        EXPECT_EQ(other->position(), c.position);
        EXPECT_EQ(other->bounds(), c.bounds);
    }
}

TEST_F(Layers, SublayerAtTheBottomPaintsAtTheBottomAndBordersCornersAndMasksShow)
{
    CALayerPtr root = makeLayer({{0, 0}, {100, 100}}, Qt::white);
    CALayerPtr strip = makeLayer({{10, 0}, {20, 10}}, Qt::red);
    root->addSublayer(strip);
    // A layer whose bounds start at (50, 50): its sublayer at (50, 50) sits at its corner.
    CALayerPtr shifted = makeLayer({{60, 60}, {30, 30}});
    CATransaction::setDisableActions(true);
    shifted->setBounds({{50, 50}, {30, 30}});
    shifted->setBorderWidth(2);
    shifted->setBorderColor(Qt::black);
    shifted->setMasksToBounds(true);
    CALayerPtr corner = makeLayer({{50, 50}, {40, 5}}, Qt::blue); // sticks out to the right: clipped
    shifted->addSublayer(corner);
    root->addSublayer(shifted);
    CALayerPtr hidden = makeLayer({{0, 90}, {10, 10}}, Qt::green);
    hidden->setHidden(true);
    root->addSublayer(hidden);

    const QImage image = paint(*root, 100, 100);
    EXPECT_EQ(image.pixelColor(15, 95), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(15, 85), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(70, 37), QColor(Qt::blue));     // y-up 62 → row 37
    EXPECT_EQ(image.pixelColor(95, 37), QColor(Qt::white));    // clipped by the mask
    EXPECT_EQ(image.pixelColor(75, 10), QColor(Qt::black));    // top border at y-up 88…90
    EXPECT_EQ(image.pixelColor(5, 5), QColor(Qt::white));      // hidden
}

TEST_F(Layers, ShapeLayerFillsAndStrokesItsPath)
{
    CALayerPtr root = makeLayer({{0, 0}, {60, 60}}, Qt::white);
    CAShapeLayerPtr shape = CAShapeLayer::layer();
    CATransaction::setDisableActions(true);
    shape->setFrame({{0, 0}, {60, 60}});
    shape->setPath(CGPathCreateWithRect({{10, 10}, {40, 20}}, nullptr));
    shape->setFillColor(QColor(0, 0, 255));
    shape->setStrokeColor(QColor(0, 255, 0));
    shape->setLineWidth(4);
    root->addSublayer(shape);
    const QImage image = paint(*root, 60, 60);
    EXPECT_EQ(image.pixelColor(30, 40), QColor(0, 0, 255));  // inside: y-up 20
    EXPECT_EQ(image.pixelColor(30, 50), QColor(0, 255, 0));  // on the bottom edge, y-up 10
    EXPECT_EQ(image.pixelColor(30, 20), QColor(Qt::white));  // above the rectangle
}

TEST_F(Layers, ContentsAreUprightAndFollowTheirGravity)
{
    // Top row red, bottom row blue.
    QImage source(2, 2, QImage::Format_ARGB32_Premultiplied);
    source.setPixelColor(0, 0, Qt::red);
    source.setPixelColor(1, 0, Qt::red);
    source.setPixelColor(0, 1, Qt::blue);
    source.setPixelColor(1, 1, Qt::blue);
    const CGImageRef image = CGImageCreateWithQImage(source);

    CALayerPtr root = makeLayer({{0, 0}, {100, 50}}, Qt::white);
    CATransaction::setDisableActions(true);
    root->setContents(image);
    root->setContentsGravity(kCAGravityResizeAspect);
    const QImage painted = paint(*root, 100, 50);
    EXPECT_EQ(painted.pixelColor(50, 5), QColor(Qt::red));
    EXPECT_EQ(painted.pixelColor(50, 45), QColor(Qt::blue));
    EXPECT_EQ(painted.pixelColor(10, 25), QColor(Qt::white)); // beside the 50×50 square
}

TEST_F(Layers, ContentsScaledToHalfAverageEachFourPixels)
{
    // Columns alternate black and white, rows alternate opaque and clear: every 2 × 2 block
    // holds one of each row and column.
    QImage source(8, 6, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            source.setPixelColor(x, y, y % 2 ? QColor(Qt::transparent) : x % 2 ? QColor(Qt::white) : QColor(Qt::black));
    CALayerPtr root = makeLayer({{0, 0}, {4, 3}});
    CATransaction::setDisableActions(true);
    root->setContents(CGImageCreateWithQImage(source));
    const QImage painted = paint(*root, 4, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            const QRgb pixel = painted.pixel(x, y); // premultiplied: half grey at half cover
            EXPECT_NEAR(qAlpha(pixel), 128, 1) << x << "," << y;
            EXPECT_NEAR(qRed(pixel), 64, 1) << x << "," << y;
        }
}

TEST_F(Layers, ChangedContentsRepaintAndTranslucentPixelsScaleTrue)
{
    const auto image = [](QColor colour, QImage::Format format) {
        QImage source(40, 30, format);
        source.fill(colour);
        return CGImageCreateWithQImage(source);
    };
    CALayerPtr root = makeLayer({{0, 0}, {40, 30}});
    CATransaction::setDisableActions(true);
    CGImageRef first = image(Qt::red, QImage::Format_RGB32);
    root->setContents(first);
    EXPECT_EQ(paint(*root, 40, 30).pixelColor(20, 15), QColor(Qt::red));
    // The old image goes before the new one is made, as a reused grid cell's thumbnail can.
    root->setContents(nullptr);
    first.reset();
    root->setContents(image(Qt::green, QImage::Format_RGB32));
    EXPECT_EQ(paint(*root, 40, 30).pixelColor(20, 15), QColor(Qt::green));

    // Translucent unpremultiplied pixels, drawn 1:1 and scaled down, over white.
    CALayerPtr back = makeLayer({{0, 0}, {40, 30}}, Qt::white);
    CALayerPtr shown = makeLayer({{0, 0}, {40, 30}});
    back->addSublayer(shown);
    shown->setContents(image(QColor(255, 0, 0, 128), QImage::Format_ARGB32));
    for (const CGSize size : {CGSize{40, 30}, CGSize{20, 15}, CGSize{30, 20}}) {
        shown->setFrame({{0, 0}, size});
        const QColor pixel = paint(*back, 40, 30).pixelColor(5, 25);
        EXPECT_EQ(pixel.red(), 255) << size.width;
        EXPECT_NEAR(pixel.green(), 127, 1) << size.width;
        EXPECT_NEAR(pixel.blue(), 127, 1) << size.width;
    }
}

namespace {

struct HalfFiller : CALayerDelegate {
    int draws = 0;
    CGSize contextSize;
    void drawLayer(CALayer& layer, const CGContextRef& context) override
    {
        ++draws;
        contextSize = {double(CGBitmapContextGetWidth(context)), double(CGBitmapContextGetHeight(context))};
        CGContextSetRGBFillColor(context, 1, 0, 0, 1);
        const CGRect b = layer.bounds();
        CGContextFillRect(context, {b.origin, {b.size.width, b.size.height / 2}}); // the lower half
    }
};

} // namespace

TEST_F(Layers, DelegateDrawsInAYUpContextAtTheContentsScale)
{
    HalfFiller filler;
    CALayerPtr root = makeLayer({{0, 0}, {40, 40}}, Qt::white);
    CATransaction::setDisableActions(true);
    root->setDelegate(&filler);
    root->setContentsScale(2);
    root->setNeedsDisplay();
    const QImage image = paint(*root, 40, 40);
    EXPECT_EQ(filler.draws, 1);
    EXPECT_EQ(filler.contextSize, (CGSize{80, 80}));
    EXPECT_EQ(image.pixelColor(20, 35), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(20, 5), QColor(Qt::white));
    paint(*root, 40, 40);
    EXPECT_EQ(filler.draws, 1) << "drawn again without setNeedsDisplay";
}

namespace {

/// Fills the lower or the upper half, as asked, in red.
struct HalfPicker : CALayerDelegate {
    bool upper = false;
    void drawLayer(CALayer& layer, const CGContextRef& context) override
    {
        CGContextSetRGBFillColor(context, 1, 0, 0, 1);
        const CGRect b = layer.bounds();
        const double h = b.size.height / 2;
        CGContextFillRect(context, {{b.origin.x, b.origin.y + (upper ? h : 0)}, {b.size.width, h}});
    }
};

QColor pixelOf(const CGImageRef& image, int x, int yFromTop)
{
    return CGImageCopyQImage(image).pixelColor(x, yFromTop);
}

} // namespace

TEST_F(Layers, RedisplayDrawsOverItsLastPixelsOnlyWhenNoImageHoldsThem)
{
    HalfPicker picker;
    CALayerPtr root = makeLayer({{0, 0}, {40, 40}}, Qt::white);
    root->setDelegate(&picker);
    root->display();
    const std::uint8_t* first = root->contents()->data();
    picker.upper = true;
    root->display();
    EXPECT_EQ(root->contents()->data(), first) << "a fresh bitmap for every display";
    // Nothing of the lower half drawn before is left over.
    const QImage shown = paint(*root, 40, 40);
    EXPECT_EQ(shown.pixelColor(20, 5), QColor(Qt::red));
    EXPECT_EQ(shown.pixelColor(20, 35), QColor(Qt::white));

    // An image someone kept is never drawn over.
    const CGImageRef kept = root->contents();
    picker.upper = false;
    root->display();
    EXPECT_NE(root->contents()->data(), kept->data());
    EXPECT_EQ(pixelOf(kept, 20, 5), QColor(Qt::red));
    EXPECT_EQ(pixelOf(kept, 20, 35).alpha(), 0);
    const QImage again = paint(*root, 40, 40);
    EXPECT_EQ(again.pixelColor(20, 35), QColor(Qt::red));
    EXPECT_EQ(again.pixelColor(20, 5), QColor(Qt::white));

    // A new size gets a bitmap of that size.
    root->setBounds({{0, 0}, {20, 10}});
    root->display();
    EXPECT_EQ(CGImageGetWidth(root->contents()), 20u);
    EXPECT_EQ(CGImageGetHeight(root->contents()), 10u);
}

namespace {

/// A host that records what it was asked to repaint.
struct RecordingHost : CALayerHost {
    int whole = 0;
    QList<CGRect> parts;
    void layerTreeNeedsRepaint(CALayer&) override { ++whole; }
    void layerTreeNeedsRepaintInRect(CALayer&, CGRect rect) override { parts.append(rect); }
};

} // namespace

TEST_F(Layers, ARedisplayOfARectDrawsOnlyThatPartOverTheLastPixels)
{
    HalfPicker picker;
    RecordingHost host;
    CALayerPtr root = makeLayer({{0, 0}, {40, 40}});
    CATransaction::setDisableActions(true);
    root->setContentsScale(2);
    root->setHost(&host);
    root->setDelegate(&picker);
    root->display();
    const CGImageRef kept = root->contents();
    picker.upper = true;
    host = {};
    root->setNeedsDisplayInRect({{5, 30}, {10, 4.25}});
    EXPECT_TRUE(root->needsDisplay());
    EXPECT_EQ(host.whole, 0);
    ASSERT_EQ(host.parts.size(), 1);
    EXPECT_EQ(host.parts[0], (CGRect{{5, 30}, {10, 4.25}}));
    root->display();
    EXPECT_FALSE(root->needsDisplay());
    EXPECT_EQ(host.whole, 0) << "the host repaints only the rectangle";
    // Bitmap rows from the top, at scale 2: the rectangle covers rows 11 to 19 and columns
    // 10 to 29 (its fractional top edge taken whole).
    const QImage shown = CGImageCopyQImage(root->contents());
    EXPECT_EQ(shown.pixelColor(10, 11), QColor(Qt::red));
    EXPECT_EQ(shown.pixelColor(29, 19), QColor(Qt::red));
    EXPECT_EQ(shown.pixelColor(9, 15).alpha(), 0) << "beside the rectangle the upper half stays as drawn";
    EXPECT_EQ(shown.pixelColor(10, 10).alpha(), 0);
    EXPECT_EQ(shown.pixelColor(10, 20).alpha(), 0);
    EXPECT_EQ(shown.pixelColor(20, 60), QColor(Qt::red)) << "the lower half, drawn before, stays";
    EXPECT_EQ(pixelOf(kept, 10, 11).alpha(), 0) << "an image someone kept keeps its pixels";

    // Inside the lower half a redraw clears what is not drawn there any more.
    root->setNeedsDisplayInRect({{0, 0}, {40, 5}});
    root->display();
    const QImage cleared = CGImageCopyQImage(root->contents());
    EXPECT_EQ(cleared.pixelColor(20, 75).alpha(), 0);
    EXPECT_EQ(cleared.pixelColor(20, 60), QColor(Qt::red));

    // A whole redisplay asked for as well wins; a rectangle of a sublayer reaches the host
    // in the root's space.
    root->setNeedsDisplayInRect({{0, 0}, {4, 4}});
    root->setNeedsDisplay();
    root->display();
    const QImage whole = CGImageCopyQImage(root->contents());
    EXPECT_EQ(whole.pixelColor(20, 60).alpha(), 0);
    EXPECT_EQ(whole.pixelColor(20, 20), QColor(Qt::red));
    CALayerPtr sub = makeLayer({{10, 6}, {20, 20}});
    root->addSublayer(sub);
    host = {};
    sub->setNeedsDisplayInRect({{1, 2}, {3, 4}});
    ASSERT_EQ(host.parts.size(), 1);
    EXPECT_EQ(host.parts[0], (CGRect{{11, 8}, {3, 4}}));
    root->setHost(nullptr);
}

namespace {

struct NullActionDelegate : CALayerDelegate {
    std::optional<CAActionPtr> actionForLayer(CALayer&, const QString& key) override
    {
        if (key == QLatin1String("position"))
            return CAActionPtr();
        return std::nullopt;
    }
};

struct CountingAction : CAAction {
    QStringList keys;
    void runActionForKey(const QString& key, CALayer&, const QVariant&) override { keys.append(key); }
};

} // namespace

TEST_F(Layers, ActionsAreLookedUpAndSwitchedOff)
{
    CALayerPtr layer = CALayer::layer();
    layer->setOpacity(0.7f);
    EXPECT_FALSE(layer->animationForKey("opacity")) << "never shown: nothing to animate from";
    paint(*layer, 10, 10);
    layer->setOpacity(0.5f);
    ASSERT_TRUE(layer->animationForKey("opacity")) << "a standalone layer animates implicitly";

    CALayerPtr quiet = CALayer::layer();
    quiet->setActions({{"opacity", nullptr}});
    quiet->setOpacity(0.2f);
    EXPECT_FALSE(quiet->animationForKey("opacity")) << "a null action switches the key off";
    EXPECT_EQ(quiet->opacity(), 0.2f) << "the model value is set at once";

    CATransaction::begin();
    CATransaction::setDisableActions(true);
    layer->setBounds({{0, 0}, {5, 5}});
    CATransaction::commit();
    EXPECT_FALSE(layer->animationForKey("bounds"));

    NullActionDelegate delegate;
    layer->setDelegate(&delegate);
    layer->setPosition({3, 3});
    EXPECT_FALSE(layer->animationForKey("position"));
    layer->setDelegate(nullptr);

    auto counter = std::make_shared<CountingAction>();
    CALayerPtr parent = CALayer::layer();
    parent->setActions({{"sublayers", counter}});
    CALayerPtr child = CALayer::layer();
    child->setActions({{"onOrderIn", counter}, {"onOrderOut", counter}});
    parent->addSublayer(child);
    child->removeFromSuperlayer();
    EXPECT_EQ(counter->keys, (QStringList{"onOrderIn", "sublayers", "onOrderOut", "sublayers"}));
}

namespace {

// A layer with a custom animatable key that redisplays on each frame, reading the
// presentation value as a zooming layer does.
class ScaleLayer : public CALayer {
public:
    QList<double> shown;
    bool needsDisplayForKey(const QString& key) const override
    {
        return key == QLatin1String("scaleFactor") || CALayer::needsDisplayForKey(key);
    }
    void display() override { shown.append(presentationLayer()->valueForKey("scaleFactor").toDouble()); }
};

struct Recorder : CAAnimationDelegate {
    int started = 0;
    QList<bool> stops;
    void animationDidStart(CAAnimation&) override { ++started; }
    void animationDidStop(CAAnimation&, bool finished) override { stops.append(finished); }
};

} // namespace

TEST_F(Layers, BasicAnimationOfACustomKeyFollowsItsCurveOnTheSteppedClock)
{
    auto layer = std::make_shared<ScaleLayer>();
    layer->setValueWithoutActions(2.0, "scaleFactor");
    Recorder recorder;
    bool completed = false;

    CATransaction::begin();
    CATransaction::setCompletionBlock([&] { completed = true; });
    auto animation = CABasicAnimation::animationWithKeyPath("scaleFactor");
    animation->setFromValue(1.0);
    animation->setToValue(2.0);
    animation->setDuration(1.0);
    animation->setTimingFunction(CAMediaTimingFunction::functionWithName(kCAMediaTimingFunctionEaseInEaseOut));
    animation->setDelegate(&recorder);
    layer->addAnimation(animation, "zoom");
    animation->setToValue(9.0); // the layer runs its own copy
    EXPECT_EQ(recorder.started, 0) << "starts at commit";
    CATransaction::commit();
    EXPECT_EQ(recorder.started, 1);

    for (int step = 1; step <= 4; ++step) {
        CAAnimationClock::step(0.2);
        const double expected = 1 + easeInEaseOutReference(0.2 * step);
        EXPECT_NEAR(layer->presentationLayer()->valueForKey("scaleFactor").toDouble(), expected, 1e-3) << step;
        ASSERT_FALSE(layer->shown.isEmpty());
        EXPECT_NEAR(layer->shown.back(), expected, 1e-3);
    }
    EXPECT_EQ(layer->valueForKey("scaleFactor").toDouble(), 2.0) << "the model keeps its value";
    CAAnimationClock::step(0.3);
    EXPECT_EQ(recorder.stops, (QList<bool>{true}));
    EXPECT_FALSE(layer->animationForKey("zoom"));
    EXPECT_TRUE(completed);
}

TEST_F(Layers, NoAnimationWithActionsDisabledAndRemovalStopsUnfinished)
{
    auto layer = std::make_shared<ScaleLayer>();
    CATransaction::begin();
    CATransaction::setDisableActions(true);
    layer->setValue(3.0, "scaleFactor");
    layer->setOpacity(0.1f);
    CATransaction::commit();
    EXPECT_TRUE(layer->animationKeys().isEmpty());
    EXPECT_EQ(layer->presentationLayer()->valueForKey("scaleFactor").toDouble(), 3.0);

    Recorder recorder;
    auto animation = CABasicAnimation::animationWithKeyPath("opacity");
    animation->setFromValue(0.0);
    animation->setToValue(1.0);
    animation->setDuration(1);
    animation->setDelegate(&recorder);
    CATransaction::begin();
    layer->addAnimation(animation, "fade");
    CATransaction::commit();
    CAAnimationClock::step(0.5);
    EXPECT_NEAR(layer->presentationLayer()->opacity(), 0.5, 1e-3) << "linear unless told otherwise";
    layer->removeAnimationForKey("fade");
    EXPECT_EQ(recorder.stops, (QList<bool>{false}));
    EXPECT_FLOAT_EQ(layer->presentationLayer()->opacity(), 0.1f);
}

TEST_F(Layers, ImplicitAnimationStartsFromTheShownValueAndCommitsWithTheEventLoop)
{
    CALayerPtr layer = CALayer::layer();
    paint(*layer, 10, 10);
    layer->setPosition({100, 0});
    CATransaction::flush();
    CAAnimationClock::step(1); // finished
    layer->setPosition({0, 0});
    QCoreApplication::processEvents(); // the implicit transaction commits
    CAAnimationClock::step(0.125);     // half of the default 0.25 s
    const double x = layer->presentationLayer()->position().x;
    EXPECT_GT(x, 0);
    EXPECT_LT(x, 100);
    layer->setPosition({200, 0}); // re-targeted mid-flight: starts where it is shown
    auto running = std::dynamic_pointer_cast<CABasicAnimation>(layer->animationForKey("position"));
    ASSERT_TRUE(running);
    EXPECT_NEAR(running->fromValue().value<CGPoint>().x, x, 1e-9);
}

TEST_F(Layers, TreeOrderHitTestingAndConversion)
{
    CALayerPtr root = makeLayer({{0, 0}, {100, 100}});
    CALayerPtr a = makeLayer({{0, 0}, {50, 50}});
    CALayerPtr b = makeLayer({{10, 10}, {20, 20}});
    CALayerPtr c = makeLayer({{60, 60}, {10, 10}});
    root->addSublayer(a);
    root->insertSublayerBelow(b, a.get());
    root->insertSublayerAbove(c, a.get());
    EXPECT_EQ(root->sublayers(), (QList<CALayerPtr>{b, a, c}));
    a->addSublayer(root); // a cycle is refused
    EXPECT_EQ(root->superlayer(), nullptr);
    EXPECT_EQ(root->hitTest({15, 15}), a.get()) << "a lies above b";
    EXPECT_EQ(root->hitTest({65, 65}), c.get());
    EXPECT_EQ(root->hitTest({200, 200}), nullptr);
    const CGPoint inC = c->convertPointFromLayer({65, 65}, root.get());
    EXPECT_EQ(inC, (CGPoint{5, 5}));
    EXPECT_EQ(c->convertPointToLayer({5, 5}, root.get()), (CGPoint{65, 65}));
    c->removeFromSuperlayer();
    a->addSublayer(c); // reparented
    EXPECT_EQ(root->sublayers(), (QList<CALayerPtr>{b, a}));
    EXPECT_EQ(c->superlayer(), a.get());
}

// A layer's picture in another colour space than the screen's is painted converted to it, as
// a colour-managed viewer shows it: a Display P3 red, which ImageMagick converts with the
// reference profiles (`convert p3.jpg -profile sRGB.icm`) to (191, 40, 21), and the same red
// tagged sRGB, painted as it is.
TEST_F(Layers, ContentsInAnotherColourSpaceArePaintedConvertedForTheScreen)
{
    QImage source(20, 10, QImage::Format_RGB32);
    source.fill(qRgb(176, 55, 36));
    QFile profile(lumora::test::fixturePath(QStringLiteral("icc/DisplayP3.icm")));
    const CGColorSpaceRef fromProfile =
        profile.open(QIODevice::ReadOnly) ? CGColorSpaceCreateWithICCData(profile.readAll()) : nullptr;
    struct Case {
        const char* name;
        CGColorSpaceRef space;
        QColor expected;
    } cases[] = {
        {"named Display P3", CGColorSpaceCreateWithName(kCGColorSpaceDisplayP3), QColor(191, 40, 21)},
        {"the reference Display P3 profile", fromProfile, QColor(191, 40, 21)},
        {"sRGB", CGColorSpaceCreateWithName(kCGColorSpaceSRGB), QColor(176, 55, 36)},
    };
    for (const Case& c : cases) {
        if (!c.space)
            continue; // the fixtures are not here
        SCOPED_TRACE(c.name);
        CALayerPtr root = makeLayer({{0, 0}, {20, 10}});
        CATransaction::setDisableActions(true);
        root->setContents(CGImageCreateWithQImage(source, c.space));
        const QColor painted = paint(*root, 20, 10).pixelColor(10, 5);
        EXPECT_LE(std::abs(painted.red() - c.expected.red()), 2) << painted.red();
        EXPECT_LE(std::abs(painted.green() - c.expected.green()), 2) << painted.green();
        EXPECT_LE(std::abs(painted.blue() - c.expected.blue()), 2) << painted.blue();
    }
}
