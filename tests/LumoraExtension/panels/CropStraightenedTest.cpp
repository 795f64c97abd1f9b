// Straightened crops: the stored crop and the frame on screen stay inside the turned photo
// at every corner, and an export of a copy of the edit is exactly the typed size and place.
#include "CropPanelTestSupport.h"

#include "LumoraExtension/foundation/ColorSpaces.h"
#include "LumoraExtension/foundation/Geometry.h"
#include "LumoraExtension/workspace/EditController.h"

#include <future>

using namespace crop_test;

namespace {

/// The four corners of `extent` for a crop of `size`, as typed origins.
QList<CGPoint> cornerOrigins(CGRect extent, CGSize size)
{
    // For a 6000 x 4000 extent and a 2000 x 1500 crop, right is 4000 and top is 2500. The order is
    // bottom left, bottom right, top left, top right, and the export test indexes its colours by
    // it.
    const double right = extent.size.width - size.width, top = extent.size.height - size.height;
    return {{0, 0}, {right, 0}, {0, top}, {right, top}};
}

// Sets a crop through the panel's fields and reads the drawn frame back from the window's pixels,
// so the stored crop and the picture on screen are checked separately.
class StraightenedCrop : public CropEditor {
protected:
    void typeCrop(CGRect r)
    {
        const auto p = panel();
        // The height first: a straightened crop is limited by its shape as typed so far, and
        // a narrow, tall intermediate shape would limit the width about to be typed.
        effects_test::typeIntoField(p->cropHeight(), QString::number(long(r.size.height)));
        // The size goes in before the origin because a corner origin is worked out for the final
        // size: x = 4000 leaves just 2000 of a 6000 wide photo.
        effects_test::typeIntoField(p->cropWidth(), QString::number(long(r.size.width)));
        effects_test::typeIntoField(p->cropOriginX(), QString::number(long(r.origin.x)));
        effects_test::typeIntoField(p->cropOriginY(), QString::number(long(fieldY(r))));
    }
    /// The white crop frame in a grab of the overlay, mapped back to pixels of the turned
    /// photo's bounding box (y up). Empty when no frame shows.
    CGRect frameFromGrab() const
    {
        ToolOverlayView* o = overlay();
        QTest::qWait(80);
        // The grab is limited to the overlay's rectangle, so row and column 0 are the overlay's
        // top left corner. The image is in device pixels, not points.
        const QImage shot = m_window->grab(QRect(o->mapTo(m_window.get(), QPoint(0, 0)), o->size())).toImage();
        // The bounds start inside out, so the first white pixel sets all four. If right is still
        // -1 after the scan, no pixel was white.
        int left = shot.width(), right = -1, top = shot.height(), bottom = -1;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QRgb c = shot.pixel(x, y);
                // The result is the box around every near-white pixel, so the photo under the
                // overlay must hold no white of its own.
                if (qRed(c) > 245 && qGreen(c) > 245 && qBlue(c) > 245) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
        if (right < 0)
            return CGRectZero;
        const double k = shot.devicePixelRatio();
        // Points, y up, from the draw bounds' origin; then pixels of the turned photo.
        const CGPoint b = panel()->overlayDrawBounds().origin;
        // Points on screen for one photo pixel. With a tool scale of 0.2 and a backing scale of 2
        // this is 0.1, so a frame 300 points wide is 3000 photo pixels.
        const double perPixel = panel()->cropToolScale() / m_window->backingScaleFactor();
        // The + 1 takes the far edge of the last white pixel; without it the frame would come out
        // one device pixel short.
        const double x0 = left / k - b.x, x1 = (right + 1) / k - b.x;
        // Image rows count down and the photo's y counts up, so the bottom row gives the lower y.
        // In an overlay 400 points high at ratio 1, a bottom row of 299 gives 100 before the
        // bounds' origin is taken off.
        const double y0 = (o->height() - (bottom + 1) / k) - b.y, y1 = (o->height() - top / k) - b.y;
        return CGRectMake(x0 / perPixel, y0 / perPixel, (x1 - x0) / perPixel, (y1 - y0) / perPixel);
    }
    /// Whether a rectangle of the turned photo's bounding box lies inside the turned photo.
    static bool insideTurnedQuadrilateral(CGRect r, CGRect extent, double degrees, double tolerance)
    {
        const double t = degrees * M_PI / 180;
        // The size of the box around the turned photo: 6000 x 4000 at 10 degrees needs about 6603
        // x 4981.
        const double bw = extent.size.width * std::abs(std::cos(t)) + extent.size.height * std::abs(std::sin(t));
        const double bh = extent.size.width * std::abs(std::sin(t)) + extent.size.height * std::abs(std::cos(t));
        // The turned photo is convex, so a rectangle whose four corners lie inside it lies inside
        // as a whole.
        for (const double x : {r.origin.x, r.origin.x + r.size.width})
            for (const double y : {r.origin.y, r.origin.y + r.size.height}) {
                // Back into the unturned photo about the common centre.
                const double px = x - bw / 2, py = y - bh / 2;
                const double ux = px * std::cos(-t) - py * std::sin(-t) + extent.size.width / 2;
                const double uy = px * std::sin(-t) + py * std::cos(-t) + extent.size.height / 2;
                if (ux < -tolerance || uy < -tolerance || ux > extent.size.width + tolerance
                    || uy > extent.size.height + tolerance)
                    return false;
            }
        return true;
    }
    // Needs an open photo. At each angle it types a crop into the four corners, then drags the
    // frame towards them, and leaves the tool before the next angle. A failed ASSERT ends only
    // this helper, not the test that called it.
    void checkEveryCorner(const char* label)
    {
        const auto p = panel();
        const CGRect e = p->_rotateImageExtent();
        choose(6);
        for (const double angle : {10.0, -10.0}) {
            SCOPED_TRACE(testing::Message() << label << " at " << angle);
            p->_changeStraightenAngle(angle, true);
            turnMainQueue();
            // Truncated because typeCrop enters whole numbers and the size is compared exactly
            // below: a third of 6000 x 4000 is 2000 x 1333.
            const CGSize size{std::trunc(e.size.width / 3), std::trunc(e.size.height / 3)};
            for (const CGPoint origin : cornerOrigins(e, size)) {
                SCOPED_TRACE(testing::Message() << "typed at " << origin.x << "," << origin.y);
                typeCrop(CGRectMakeWithOriginAndSize(origin, size));
                // The origin may be pulled back into the turned photo, so it is not compared with
                // the typed one. The size has to survive unchanged, and the fields have to show
                // the crop as stored.
                EXPECT_TRUE(insideTurnedImage(crop()->cropRect(), e, angle));
                EXPECT_EQ(crop()->cropRect().size, size) << "a crop that fits only moves";
                EXPECT_EQ(fieldsOf(crop()->cropRect()), fields());
            }
            // Dragged towards each corner of the shown photo.
            p->cropToolClicked(1);
            ASSERT_EQ(p->cropToolState(), 1);
            settle();
            redraw();
            const double far = 2000;
            for (const CGPoint towards : {CGPoint{-far, -far}, CGPoint{far, -far}, CGPoint{-far, far}, CGPoint{far, far}}) {
                SCOPED_TRACE(testing::Message() << "dragged towards " << towards.x << "," << towards.y);
                // Three drags of 2000 / 20 = 100 points each way. The frame's centre is read again
                // before each one, because the last drag may have moved it and a press at the old
                // centre could miss.
                for (int step = 0; step < 3; ++step) {
                    const CGRect f = frameOnScreen();
                    const CGPoint c{f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2};
                    drag(c, {c.x + towards.x / 20, c.y + towards.y / 20});
                }
                EXPECT_TRUE(insideTurnedImage(crop()->cropRect(), e, angle));
                redraw();
                const CGRect shown = frameFromGrab();
                if (CGRectIsEmpty(shown))
                    save(QStringLiteral("straightened-no-frame.png"));
                ASSERT_FALSE(CGRectIsEmpty(shown));
                // Three points on screen, turned into photo pixels by the inverse of perPixel: 15
                // pixels at a tool scale of 0.2 and a backing scale of 1.
                const double slack = 3 * m_window->backingScaleFactor() / p->cropToolScale();
                EXPECT_TRUE(insideTurnedQuadrilateral(shown, e, angle, slack))
                    << shown.origin.x << "," << shown.origin.y << " " << shown.size.width << "x" << shown.size.height;
            }
            // Taken before Return, while the tool and its frame are still showing.
            save(QStringLiteral("straightened-frame-%1.png").arg(angle > 0 ? QStringLiteral("plus") : QStringLiteral("minus")));
            key(Qt::Key_Return);
            // If Return fails to apply, the button is pressed instead, so that the next angle does
            // not start with the tool still running.
            EXPECT_EQ(p->cropToolState(), 0) << "Return applies";
            if (p->cropToolState() != 0)
                p->cropHelpApplyButtonPressed();
        }
    }
};

} // namespace

TEST_F(StraightenedCrop, InsideTheTurnedPhotoAtEveryCorner)
{
    ASSERT_TRUE(openPhoto(quadrantPhoto(6000, 4000)));
    checkEveryCorner("upright");
}

TEST_F(StraightenedCrop, InsideTheTurnedPhotoTurnedAQuarter)
{
    ASSERT_TRUE(openPhoto(quadrantPhoto(6000, 4000)));
    column().rotateLeft();
    settle();
    turnMainQueue();
    // checkEveryCorner works out its corners from this extent, so the turn must have swapped the
    // sides first.
    ASSERT_EQ(panel()->_rotateImageExtent().size, (CGSize{4000, 6000}));
    checkEveryCorner("quarter turn");
}

TEST_F(StraightenedCrop, InsideTheTurnedPhotoOfAnOrientationSixFile)
{
    // The pixels are stored as 6000 x 4000 and only the orientation tag turns them, yet the panel
    // has to give the same 4000 x 6000 extent as after a quarter turn by the button.
    const QString photo = quadrantPhoto(6000, 4000, 6);
    if (photo.isEmpty())
        GTEST_SKIP() << "exiftool is needed to write the orientation";
    ASSERT_TRUE(openPhoto(photo, QStringLiteral("turned.jpg")));
    ASSERT_EQ(panel()->_rotateImageExtent().size, (CGSize{4000, 6000}));
    checkEveryCorner("orientation 6");
}

TEST_F(StraightenedCrop, ExportIsTheTypedSizeFromTheRightQuadrant)
{
    ASSERT_TRUE(openPhoto(quadrantPhoto(6000, 4000)));
    const auto p = panel();
    choose(6);
    const CGRect e = p->_rotateImageExtent();
    // Smaller than a 3000 x 2000 quadrant by 1000 x 500, which leaves room for a straightened crop
    // to be moved inwards and still show a single colour.
    const CGSize size{2000, 1500};
    // Upright quadrant colours at the four corners, in cornerOrigins' order.
    const QColor colours[4] = {kBottomLeft, kBottomRight, kTopLeft, kTopRight};
    // Runs on over both angles, so the eight exports get different file names, while corner starts
    // again at 0 to pick the colour.
    int index = 0;
    for (const double angle : {0.0, 7.5}) {
        p->_changeStraightenAngle(angle, true);
        turnMainQueue();
        int corner = 0;
        for (const CGPoint origin : cornerOrigins(e, size)) {
            SCOPED_TRACE(testing::Message() << angle << " degrees, corner " << corner);
            typeCrop(CGRectMakeWithOriginAndSize(origin, size));
            // Read before the export: the file is held to the size the panel shows, at indexes 2
            // and 3.
            const QStringList shown = fields();
            const QString path = QDir(lumora::test::testHome()).filePath(QStringLiteral("crop-export-%1.png").arg(index++));
            std::promise<bool> written;
            m_controller->editController()->exportToURL(
                QUrl::fromLocalFile(path), nullptr, sRGBColorSpace(), 8, CGSizeZero, 0, 0, 0, true, QString(), {},
                [&written](const QByteArray&, const NSError&, bool success) { written.set_value(success); });
            // Polled with a zero timeout while events are pumped, for up to a minute. A blocking
            // get() here would stop the event loop for as long as the export runs.
            auto future = written.get_future();
            ASSERT_TRUE(pumpUntil([&future] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60000));
            ASSERT_TRUE(future.get());
            const QImage out(path);
            ASSERT_FALSE(out.isNull());
            EXPECT_EQ(out.width(), shown[2].toInt());
            EXPECT_EQ(out.height(), shown[3].toInt());
            // Every pixel of the border ring and a cross through the middle: the quadrant's
            // colour, opaque, no wedge.
            const QColor want = colours[corner];
            // Bad pixels are counted, so a broken export gives one failure and not one for each of
            // about 10500 checks.
            int wrong = 0;
            auto check = [&](int x, int y) {
                // Alpha must be exactly 255, since an uncovered wedge could be transparent. Each
                // colour channel may be off by 24.
                const QColor c = out.pixelColor(x, y);
                if (c.alpha() != 255 || std::abs(c.red() - want.red()) > 24 || std::abs(c.green() - want.green()) > 24
                    || std::abs(c.blue() - want.blue()) > 24)
                    ++wrong;
            };
            for (int x = 0; x < out.width(); ++x) {
                check(x, 0);
                check(x, out.height() - 1);
                check(x, out.height() / 2);
            }
            for (int y = 0; y < out.height(); ++y) {
                check(0, y);
                check(out.width() - 1, y);
                check(out.width() / 2, y);
            }
            EXPECT_EQ(wrong, 0);
            ++corner;
        }
    }
}
