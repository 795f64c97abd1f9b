/*
 * Drives the image view with synthetic clicks, drags, keys and notifications and checks what comes
 * back: picked coordinates, sampled colours, cursor and recognizer states, and the overlay for
 * clipped pixels. The tests open a small picture, let the view settle, and turn picture pixels
 * into click positions through the view's own rectangles. The picker fixture's observers sort the
 * answers into coordinates and notification names, which the tests clear between steps. A click
 * ends a started picker, so it has to be started again before the next click. The suites run once
 * for OpenGL and once for Metal.
 */
#include "ImageViewTestSupport.h"

#include "LumoraExtension/model/CropAdjustment.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/panels/PanelColumnToolServices.h"
#include "LumoraExtension/workspace/EditController.h"
#include "LumoraExtension/workspace/HistogramUIController.h"
#include "platform/appkit/NSCursor.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSGestureRecognizer.h"
#include "platform/appkit/NSWindow.h"
#include "platform/foundation/NSError.h"
#include "platform/graphics/CGColorSpace.h"
#include "platform/graphics/CGContext.h"
#include "platform/imageio/CGImageDestination.h"
#include "tests/support/Fixtures.h"

#include <QDir>
#include <QTest>
#include <array>
#include <cmath>
#include <limits>

namespace {

// These strings tie the tests to the view's notifications: one spelled differently would reach
// nobody and raise no error.
const QString kPickerStarted = QStringLiteral("Picker Tool Started Notification");
const QString kPickerEnded = QStringLiteral("Picker Tool Ended Notification");
const QString kPicked = QStringLiteral("Picker Tool Coordinate Picked Notification");
const QString kGeometryChanged = QStringLiteral("Geometry Changed Notification");

/// The panel column: what the image view asks of it, recording the strip's closing.
class PickerColumn : public ImageViewPanelColumn, public PanelColumnToolServices {
public:
    const void* notificationObject() const override { return this; }
    std::shared_ptr<EditModel> editModel() const override { return nullptr; }
    bool isCropPanel(const void*) const override { return false; }
    void removeOverlay() override { log.append(QStringLiteral("removeOverlay")); }
    void _setupDisclosureTriangle(NSButton*, bool, bool) override {}
    const void* columnNotificationObject() const override { return this; }
    QStringList log;
};

/// What reaches the responder after the image view.
class ChainEnd : public NSResponder {
public:
    // Does not hand the event to the base class, so the chain really ends here and each key is
    // recorded once.
    void keyDown(NSEvent* event) override { keys.append(event->characters()); }
    QStringList keys;
};

constexpr int kImageWidth = 400, kImageHeight = 300;
// Quadrant colours, y up: bottom-left, bottom-right, top-left, top-right.
const QRgb kBottomLeft = qRgb(220, 30, 30), kBottomRight = qRgb(30, 200, 40), kTopLeft = qRgb(30, 40, 210),
           kTopRight = qRgb(230, 220, 30);

/// An sRGB colour in Display P3, components 0…1: same white and transfer curve, the
/// primaries' linear matrix between them.
std::array<double, 3> srgbToDisplayP3(QRgb colour)
{
    const auto decode = [](int v) {
        const double c = v / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const auto encode = [](double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055; };
    // Example for the bottom-left colour: red 220 is 0.863, decoded 0.716, mixed with a little
    // green to 0.591 and encoded again as about 0.79. That shift of 0.07 is well above the later
    // tolerance of 0.015, so colours left in sRGB would be noticed.
    const double r = decode(qRed(colour)), g = decode(qGreen(colour)), b = decode(qBlue(colour));
    // The factors of each row add up to 1 within rounding, so white and greys keep their values
    // and only coloured pixels move.
    return {encode(0.8225 * r + 0.1774 * g), encode(0.0332 * r + 0.9669 * g),
            encode(0.0171 * r + 0.0724 * g + 0.9108 * b)};
}

QString writeQuadrants()
{
    QImage image(kImageWidth, kImageHeight, QImage::Format_RGBA8888);
    for (int row = 0; row < kImageHeight; ++row)
        for (int x = 0; x < kImageWidth; ++x) {
            // QImage counts rows from the top, so rows 0 to 149 form the top half, while the
            // colour names and the expected points use y up.
            const bool top = row < kImageHeight / 2, right = x >= kImageWidth / 2;
            image.setPixel(x, row, top ? (right ? kTopRight : kTopLeft) : (right ? kBottomRight : kBottomLeft));
        }
    const QString folder = QDir(lumora::test::testHome()).filePath(QStringLiteral("picker"));
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(QStringLiteral("quadrants.png"));
    const CGImageDestinationRef destination
        = CGImageDestinationCreateWithURL(QUrl::fromLocalFile(path), QStringLiteral("public.png"), 1, {});
    // The sRGB tag gives the pixel values a defined meaning; the expected Display P3 colours are
    // computed from exactly that space.
    CGImageDestinationAddImage(destination, CGImageCreateWithQImage(image, CGColorSpaceCreateWithName(kCGColorSpaceSRGB)),
                               {});
    // The fatal ASSERT macros only compile in functions returning void, so a failed write is
    // recorded here and the path is returned all the same.
    EXPECT_TRUE(CGImageDestinationFinalize(destination));
    return path;
}

// Connects the view to a recording panel column and listens for the picker's answers. The starting
// notification is not observed, because the tests post it themselves.
class PickerTest : public ImageViewTest {
protected:
    void SetUp() override
    {
        ImageViewTest::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be asked for here
        // before the view is touched.
        if (IsSkipped())
            return;
        view->setAdjustmentUIController(&column);
        for (const QString& name : {kPickerEnded, kPicked, kGeometryChanged})
            observers.append(NSNotificationCenter::defaultCenter().addObserverForName(
                name, nullptr, nullptr, [this, name](const NSNotification& n) {
                    if (name == kPicked)
                        picked.append(n.userInfo.value(QStringLiteral("pixelInfo")).toMap());
                    else
                        posted.append(name);
                }));
    }
    void TearDown() override
    {
        // The column is a member of this fixture and is destroyed with it, so the view lets go of
        // it first.
        view->setAdjustmentUIController(nullptr);
        ImageViewTest::TearDown();
    }

    /// The Qt pixel whose press the view reads as y-up view point (x, y): a row's press
    /// reports the row's top edge.
    QPoint qtPixel(double x, double y) const { return QPoint(int(x), kViewHeight - int(std::ceil(y))); }
    // The picked point in the picture as shown, after a crop, while original() gives the same
    // point in the whole photo. An index past the end reads an empty map and yields a default
    // point, so the tests check the number of picks first.
    CGPoint userSpace(int i) const
    {
        return picked.value(i).value(QStringLiteral("transformedImagePoint_UserSpace")).value<CGPoint>();
    }
    CGPoint original(int i) const { return picked.value(i).value(QStringLiteral("transformedImagePoint")).value<CGPoint>(); }
    // The sender decides how the view reacts: one from its own window starts picking, one from
    // another window only changes the cursor.
    void startPicker()
    {
        // The picker's button lives in this window.
        NSNotificationCenter::defaultCenter().postNotificationName(kPickerStarted, static_cast<const void*>(slider));
    }

    PickerColumn column;
    QList<QVariantMap> picked;
    QStringList posted;
};

// Clicks the four outermost pixels at two zoom levels, where an error of one pixel or a swapped
// axis shows at once, then samples the colour inside each quadrant.
TEST_P(PickerTest, CornerClicksAtFitAndAt200PercentPickTheCornerPixels)
{
    if (!open(writeQuadrants()))
        GTEST_SKIP() << "no first image";
    settle();
    startPicker();
    EXPECT_TRUE(view->pickerStarted());
    EXPECT_EQ(view->currentCursor(), view->eyedropperCursor());
    EXPECT_EQ(view->eyedropperCursor()->hotSpot().y, view->eyedropperCursor()->image().height() - 1);

    struct Corner {
        const char* name;
        CGPoint pixel; // the image pixel, y up
        CGPoint center; // where the view is panned to at 200 %
        QRgb colour;
    };
    const Corner corners[] = {{"bottom-left", {0, 0}, {0, 0}, kBottomLeft},
                              {"bottom-right", {kImageWidth - 1, 0}, {1, 0}, kBottomRight},
                              {"top-left", {0, kImageHeight - 1}, {0, 1}, kTopLeft},
                              {"top-right", {kImageWidth - 1, kImageHeight - 1}, {1, 1}, kTopRight}};
    for (const double zoom : {1.0, 2.0}) {
        for (const Corner& c : corners) {
            if (zoom == 1) {
                view->doZoomToFit(true);
            } else {
                view->_doZoom(zoom, CGPointMake(300, 200), true);
                view->setDisplayCenter(view->_clampDisplayCenter(c.center));
            }
            settle();
            // The image's rectangle on screen, in view points (the backing scale is 1 here).
            const CGRect shown = view->destRect();
            const CGSize image = view->imageRect().size;
            // View points per photo pixel: an 800 point wide image rectangle for the 400 pixel
            // wide photo gives 2.
            const double perPixel = image.width / kImageWidth;
            // When zoomed in, the source rectangle's origin is the part of the picture scrolled
            // out of sight. Subtracting it gives the place of the picture's corner, which may lie
            // outside the view. At fit nothing is scrolled away.
            const double originX = shown.origin.x - (zoom == 1 ? 0 : view->sourceRect().origin.x);
            const double originY = shown.origin.y - (zoom == 1 ? 0 : view->sourceRect().origin.y);
            // The added 0.5 aims at the middle of the pixel, away from the edge where rounding
            // could pick its neighbour. At 2 points per pixel, column 399 is hit 399.5 × 2 = 799
            // points from the picture's left edge.
            const QPoint at = qtPixel(originX + (c.pixel.x + 0.5) * perPixel, originY + (c.pixel.y + 0.5) * perPixel);
            picked.clear();
            posted.clear();
            QTest::mouseClick(view, Qt::LeftButton, {}, at, 300);
            ASSERT_EQ(picked.size(), 1) << c.name << " at " << zoom;
            const CGPoint p = userSpace(0);
            // Half a pixel either way means the answer must lie within the clicked pixel: between
            // 399 and 400 for column 399.
            EXPECT_NEAR(p.x, c.pixel.x + 0.5, 0.5) << c.name << " at " << zoom;
            EXPECT_NEAR(p.y, c.pixel.y + 0.5, 0.5) << c.name << " at " << zoom;
            // No crop and no turn: the original's pixel is the same one.
            EXPECT_NEAR(original(0).x, p.x, 0.5) << c.name;
            EXPECT_NEAR(original(0).y, p.y, 0.5) << c.name;
            EXPECT_EQ(picked[0].value(QStringLiteral("fileTransformedImagePoint")).value<CGPoint>().x, p.x);
            EXPECT_EQ(picked[0].value(QStringLiteral("masterImageSize")).value<CGSize>().width, kImageWidth);
            EXPECT_TRUE(posted.contains(kPickerEnded)) << c.name;
            // The click has ended the picker, so the next corner needs it started again.
            startPicker();
        }
    }
    // The colour a few pixels into each quadrant.
    view->doZoomToFit(true);
    settle();
    const CGRect shown = view->destRect();
    for (const Corner& c : corners) {
        // Ten pixels in from the corner keeps the whole sampled area inside one colour: 0 becomes
        // 10 and 399 becomes 389, and the area reaches 3 pixels to each side.
        const CGPoint inside = CGPointMake(shown.origin.x + (c.pixel.x ? c.pixel.x - 10 : 10),
                                           shown.origin.y + (c.pixel.y ? c.pixel.y - 10 : 10));
        bool done = false, success = false;
        double rgba[4] = {};
        view->samplePointColor(inside, [&](bool ok, double r, double g, double b, double a) {
            success = ok;
            rgba[0] = r, rgba[1] = g, rgba[2] = b, rgba[3] = a;
            // Set last, so that the colour and the success flag are already stored when the wait
            // ends.
            done = true;
        });
        ASSERT_TRUE(waitFor([&] { return done; })) << c.name;
        EXPECT_TRUE(success) << c.name;
        // Rendered in the output space, Display P3.
        const std::array<double, 3> p3 = srgbToDisplayP3(c.colour);
        EXPECT_NEAR(rgba[0], p3[0], 0.015) << c.name;
        EXPECT_NEAR(rgba[1], p3[1], 0.015) << c.name;
        EXPECT_NEAR(rgba[2], p3[2], 0.015) << c.name;
    }
    saveScreenshot(frame(), QStringLiteral("picker-quadrants-%1.png").arg(metal() ? "metal" : "opengl"));
}

// Checks the two coordinate systems of a pick against each other: the cropped picture as shown,
// and the whole upright photo behind it.
TEST_P(PickerTest, ATurnedPhotoWithACropPicksThroughTheCropIntoTheUprightOriginal)
{
    // Stored 80 × 40 and turned a quarter clockwise when shown: the upright photo is 40 × 80.
    // The crop is in the upright photo's pixels, y up.
    const CGRect crop = CGRectMake(8, 16, 24, 48);
    const bool opened = open(QStringLiteral("jpeg/orientation/f6-exif.jpg"), [&](EditModel& edit) {
        auto adjustment = std::make_shared<CropAdjustment>();
        adjustment->setCropRect(crop);
        adjustment->setApplied(true);
        QList<AdjustmentPtr> adjustments = edit.adjustments();
        // Added to the adjustments already in the edit, which would be lost if the list held the
        // crop alone.
        adjustments.append(adjustment);
        edit.setAdjustments(adjustments);
    });
    if (!opened)
        GTEST_SKIP() << "fixture not available";
    settle();
    startPicker();
    view->doZoomToFit(true);
    settle();
    const CGRect shown = view->destRect();
    const CGSize image = view->imageRect().size;
    ASSERT_NEAR(image.width / image.height, crop.size.width / crop.size.height, 0.02) << "the view shows the crop";
    // The shown picture is the crop, so the scale comes from its 24 pixels and not from the
    // photo's 40.
    const double perPixel = image.width / crop.size.width;
    struct Corner {
        const char* name;
        CGPoint pixel; // in the cropped picture, y up
    } corners[] = {{"bottom-left", {0, 0}},
                   {"bottom-right", {crop.size.width - 1, 0}},
                   {"top-left", {0, crop.size.height - 1}},
                   {"top-right", {crop.size.width - 1, crop.size.height - 1}}};
    for (const Corner& c : corners) {
        picked.clear();
        const QPoint at = qtPixel(shown.origin.x + (c.pixel.x + 0.5) * perPixel, shown.origin.y + (c.pixel.y + 0.5) * perPixel);
        QTest::mouseClick(view, Qt::LeftButton, {}, at, 300);
        ASSERT_EQ(picked.size(), 1) << c.name;
        EXPECT_NEAR(userSpace(0).x, c.pixel.x + 0.5, 0.5) << c.name;
        EXPECT_NEAR(userSpace(0).y, c.pixel.y + 0.5, 0.5) << c.name;
        // Through the crop into the whole upright photo.
        EXPECT_NEAR(original(0).x, crop.origin.x + userSpace(0).x, 0.5) << c.name;
        EXPECT_NEAR(original(0).y, crop.origin.y + userSpace(0).y, 0.5) << c.name;
        // Taking the smaller and the larger side accepts 40 × 80 as well as 80 × 40. The check is
        // that the size is the uncropped photo's and not the crop's 24 × 48.
        const CGSize master = picked[0].value(QStringLiteral("masterImageSize")).value<CGSize>();
        EXPECT_EQ(std::min(master.width, master.height), 40) << c.name;
        EXPECT_EQ(std::max(master.width, master.height), 80) << c.name;
        startPicker();
    }
}

// Covers who may start a picker, what starting it ends, and how long it goes on during a drag.
TEST_P(PickerTest, DragsOutsideKeepPickingAndOtherWindowsOnlySetTheCursor)
{
    if (!open(writeQuadrants()))
        GTEST_SKIP() << "no first image";
    settle();
    // Another window's picker: the cursor is taken, nothing more.
    NSWindow other(NSMakeRect(800, 100, 100, 100));
    const auto cross = NSCursor::crosshairCursor();
    NSNotificationCenter::defaultCenter().postNotificationName(kPickerStarted, &other,
                                                               {{NSCursor::kUserInfoKey, QVariant::fromValue(cross)}});
    EXPECT_EQ(view->currentCursor(), cross);
    EXPECT_FALSE(view->pickerStarted());
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(300, 200), 300);
    EXPECT_TRUE(picked.isEmpty());

    // A picker of this window ends the crop tool and redraws the geometry.
    NSNotificationCenter::defaultCenter().postNotificationName(QStringLiteral("Starting Crop Notification"), window,
                                                               {{QStringLiteral("whichTool"), 1}});
    EXPECT_TRUE(view->cropToolEnabled());
    EXPECT_EQ(view->whichCropTool(), 1);
    // Cleared so that the exact comparison below sees only what starting the picker posts: one
    // geometry change and no ending.
    posted.clear();
    startPicker();
    EXPECT_FALSE(view->cropToolEnabled());
    EXPECT_EQ(posted, QStringList{kGeometryChanged});

    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(300, 200), 300);
    QTest::mouseMove(view, QPoint(-40, 450));
    QTest::mouseMove(view, QPoint(650, -30));
    // One pick for the press and one for each of the two moves, though both moves end outside the
    // photo.
    EXPECT_EQ(picked.size(), 3);
    // Points beyond the photo are reported as they are, not clamped to its edge: below 0 on the
    // left and above 400 on the right.
    EXPECT_LT(userSpace(1).x, 0);
    EXPECT_GT(userSpace(2).x, kImageWidth);
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(650, -30));
    EXPECT_TRUE(posted.contains(kPickerEnded));
    EXPECT_FALSE(view->pickerStarted());
}

// The recognizers have two reasons to be off, a crop tool and a picker, and the end of one must
// not switch them on while the other still holds.
TEST_P(PickerTest, CropToolNotificationsSwitchTheRecognizersAndAPickerKeepsThemOff)
{
    if (!open(writeQuadrants()))
        GTEST_SKIP() << "no first image";
    const QList<std::shared_ptr<NSGestureRecognizer>> recognizers = view->gestureRecognizers();
    ASSERT_EQ(recognizers.size(), 3);
    const auto enabled = [&] {
        int n = 0;
        for (const auto& r : recognizers)
            n += r->isEnabled();
        return n;
    };
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    center.postNotificationName(QStringLiteral("In Crop Tool Started Notification"), window);
    EXPECT_EQ(enabled(), 0);
    center.postNotificationName(QStringLiteral("In Crop Tool Ended Notification"), window);
    EXPECT_EQ(enabled(), 3);
    startPicker();
    EXPECT_EQ(enabled(), 2); // the pan recognizer is off while picking
    center.postNotificationName(QStringLiteral("In Crop Tool Started Notification"), window);
    center.postNotificationName(QStringLiteral("In Crop Tool Ended Notification"), window);
    // Without a picker the same ending notification brought back all three; here they stay off
    // because the picker is still running.
    EXPECT_EQ(enabled(), 0);
    center.postNotificationName(kPickerEnded, window);
    EXPECT_FALSE(view->pickerStarted());
}

TEST_P(PickerTest, EscapeWhilePickingClosesTheStripThenGoesOnUpTheChain)
{
    if (!open(writeQuadrants()))
        GTEST_SKIP() << "no first image";
    settle();
    startPicker();
    ASSERT_TRUE(view->pickerStarted());
    ChainEnd chainEnd;
    // Kept so that the last line can restore it: chainEnd is a local object, and the view must not
    // point at it after the test.
    NSResponder* const next = view->nextResponder();
    view->setNextResponder(&chainEnd);
    window->makeFirstResponder(view);
    column.log.clear();
    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_EQ(column.log, QStringList{QStringLiteral("removeOverlay")});
    // Character 27 is Escape. The view acts on the key and still passes it on, so both the column
    // and the chain see it.
    EXPECT_EQ(chainEnd.keys, QStringList{QString(QChar(27))});
    // Other keys only go on.
    QTest::keyClick(view, Qt::Key_A);
    EXPECT_EQ(column.log.size(), 1);
    EXPECT_EQ(chainEnd.keys.size(), 2);
    view->setNextResponder(next);
}

// Replaces the mapping and the area render with canned answers, so that each failure can be
// produced on its own, without the real renderer.
TEST_P(PickerTest, APointTheRendererCannotMapPostsNothingAndAFailedAreaRenderGivesZeros)
{
    if (!open(writeQuadrants()))
        GTEST_SKIP() << "no first image";
    settle();
    const QPoint centre(kViewWidth / 2, kViewHeight / 2);

    // The mapping refuses, or claims an answer at the infinite rectangle's origin (a region
    // it cannot bound), or at no number at all.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The refused case carries a plausible point on purpose: only the success flag tells that it
    // must be ignored. The other two claim success, so the point itself has to be examined.
    const struct {
        const char* name;
        bool success;
        CGPoint answer;
    } mappings[] = {{"refused", false, {10, 10}},
                    {"unbounded", true, CGRectInfinite.origin},
                    {"not a number", true, {nan, nan}}};
    for (const auto& m : mappings) {
        view->setPickerRenderingForTesting(
            [&m](CGPoint, std::function<void(bool, CGPoint)> answer) { answer(m.success, m.answer); }, nullptr);
        startPicker();
        picked.clear();
        posted.clear();
        QTest::mousePress(view, Qt::LeftButton, {}, centre, 300);
        QTest::mouseMove(view, centre + QPoint(20, 20));
        QTest::mouseRelease(view, Qt::LeftButton, {}, centre + QPoint(20, 20));
        EXPECT_TRUE(picked.isEmpty()) << m.name;
        EXPECT_TRUE(posted.contains(kPickerEnded)) << m.name;
        bool answered = false;
        view->samplePointColor(CGPointMake(centre.x(), centre.y()), [&](bool, double, double, double, double) {
            answered = true;
        });
        // The wait is expected to run out: when the point cannot be mapped, the completion is not
        // called at all, whereas a failed area render does answer, with zeros.
        waitFor([&] { return answered; }, 300);
        EXPECT_FALSE(answered) << m.name;
    }

    // The point maps; the area render then fails in each way it can, around a bitmap that
    // holds a colour, so that only the failure gives zeros.
    const CGContextRef bitmap = CGBitmapContextCreate(nullptr, 6, 6, 8, 0, CGColorSpaceCreateWithName(kCGColorSpaceSRGB),
                                                      CGBitmapInfo(kCGImageAlphaPremultipliedLast));
    ASSERT_TRUE(bitmap);
    CGContextSetRGBFillColor(bitmap, 0.8, 0.4, 0.2, 1);
    CGContextFillRect(bitmap, CGRectMake(0, 0, 6, 6));
    const NSError error(QStringLiteral("test"), 1);
    // A colour counts only if there is a bitmap, no error and success together. The second case
    // has a bitmap and claims success, so the error alone must turn it down.
    const struct {
        const char* name;
        bool withBitmap;
        bool withError;
        bool success;
    } renders[] = {{"nothing drawn", false, false, false},
                   {"an error", true, true, true},
                   {"refused", true, false, false},
                   {"drawn", true, false, true}};
    for (const auto& r : renders) {
        CGRect asked = CGRectNull;
        view->setPickerRenderingForTesting(
            [](CGPoint, std::function<void(bool, CGPoint)> answer) { answer(true, CGPointMake(100, 50)); },
            [&](CGRect rect, std::function<void(const CGContextRef&, const NSError*, bool)> completion) {
                asked = rect;
                completion(r.withBitmap ? bitmap : CGContextRef(), r.withError ? &error : nullptr, r.success);
            });
        // Success starts as true and the components at -1, values a failure must not leave behind,
        // so the zeros have to come from the callback.
        bool done = false, success = true;
        std::array<double, 4> rgba{-1, -1, -1, -1};
        view->samplePointColor(CGPointMake(centre.x(), centre.y()), [&](bool ok, double red, double green, double blue,
                                                                       double alpha) {
            success = ok;
            rgba = {red, green, blue, alpha};
            done = true;
        });
        ASSERT_TRUE(waitFor([&] { return done; })) << r.name;
        // The area is 6 × 6 around the mapped point (100, 50): 100 − 3 = 97 and 50 − 3 = 47.
        EXPECT_TRUE(CGRectEqualToRect(asked, CGRectMake(97, 47, 6, 6))) << r.name;
        const bool usable = r.withBitmap && !r.withError && r.success;
        EXPECT_EQ(success, usable) << r.name;
        const std::array<double, 4> want = usable ? std::array<double, 4>{0.8, 0.4, 0.2, 1} : std::array<double, 4>{};
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(rgba[i], want[i], 0.01) << r.name << " component " << i;
    }
    view->setPickerRenderingForTesting(nullptr, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Paths, PickerTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Metal" : "OpenGL"; });

} // namespace

namespace {

/// The histogram panel beside the image view: a click on the red indicator shows the
/// clipped-pixel overlay over the clipped reds, a second click takes it away.
class ClippedPixelsTest : public ImageViewTest {};

// Averages the channels over a block, so that the comparison is about an area and not a single
// pixel. QRect's bottom and right are the last row and column inside it, hence the <= in both
// loops.
QRgb meanColour(const QImage& image, QRect block)
{
    double r = 0, g = 0, b = 0;
    for (int y = block.top(); y <= block.bottom(); ++y)
        for (int x = block.left(); x <= block.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            r += qRed(p), g += qGreen(p), b += qBlue(p);
        }
    const double n = block.width() * block.height();
    return qRgb(int(r / n), int(g / n), int(b / n));
}

// Measures one block in each half of the picture before, during and after the overlay. Only the
// left half has a channel at 255, so only that block may change.
TEST_P(ClippedPixelsTest, TheRedIndicatorShowsTheClippedRedsInTheImage)
{
    QImage image(kImageWidth, kImageHeight, QImage::Format_RGBA8888);
    for (int y = 0; y < kImageHeight; ++y)
        for (int x = 0; x < kImageWidth; ++x)
            image.setPixel(x, y, x < kImageWidth / 2 ? qRgb(255, 40, 40) : qRgb(128, 128, 128));
    const QString path = QDir(lumora::test::testHome()).filePath(QStringLiteral("clipped-red.png"));
    const CGImageDestinationRef destination
        = CGImageDestinationCreateWithURL(QUrl::fromLocalFile(path), QStringLiteral("public.png"), 1, {});
    CGImageDestinationAddImage(destination, CGImageCreateWithQImage(image, CGColorSpaceCreateWithName(kCGColorSpaceSRGB)),
                               {});
    ASSERT_TRUE(CGImageDestinationFinalize(destination));

    // The panel and the view must share one edit controller, since the mode set through the panel
    // reaches the view by way of it.
    EditController editController;
    view->setEditController(&editController);
    HistogramUIController panel;
    panel.setEditController(&editController);
    panel.buildViews(window->contentView(), CGPointMake(0, 0), 300);
    panel.histogramBox->setHidden(true); // over the slider strip, out of the image's way
    if (!open(path))
        GTEST_SKIP() << "no first image";
    settle();
    const QRect clipped(150, 150, 60, 60), grey(390, 150, 60, 60);
    const QImage before = frame();
    panel.toggleHotPixelsForChannel(1, 3); // what the red indicator's click sends
    EXPECT_EQ(editController.hotPixelsMultichannelMode(), 3);
    settle();
    const QImage shown = frame();
    saveScreenshot(shown, QStringLiteral("clipped-reds-%1.png").arg(metal() ? "metal" : "opengl"));
    EXPECT_NE(meanColour(shown, clipped), meanColour(before, clipped));
    // The means are compared exactly: an overlay that tinted the whole picture would change the
    // first block as wanted but fail here.
    EXPECT_EQ(meanColour(shown, grey), meanColour(before, grey));
    panel.toggleHotPixelsForChannel(1, 3);
    settle();
    EXPECT_EQ(meanColour(frame(), clipped), meanColour(before, clipped));
    // The view outlives this test body's local controller, so it gets the fixture's own back
    // before the local one is destroyed.
    view->setEditController(&controller);
    delete panel.histogramBox.data(); // its indicators point at the panel, which goes first
}

INSTANTIATE_TEST_SUITE_P(Paths, ClippedPixelsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Metal" : "OpenGL"; });

} // namespace
