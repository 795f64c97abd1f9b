/*
 * Checks which filters a crop adjustment hands out, how it clamps a rectangle to the frame, and
 * that its settings survive archiving, copying and pasting. No pixel is rendered: the tests read
 * the transform and rectangle held by the returned filters and compare them with geometry worked
 * out by hand. A render at scale 1.0 may write the clamped rectangle back into the adjustment, so
 * the order of renders matters.
 */
#include "LumoraExtension/model/CropAdjustment.h"
#include "platform/coreimage/CIColor.h"
#include "platform/coreimage/CIContext.h"
#include "platform/coreimage/CIVector.h"
#include "platform/foundation/NSKeyedArchiver.h"
#include "platform/foundation/NSKeyedUnarchiver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

CIImagePtr grey(double w, double h)
{
    return CIImage::imageWithColor(CIColor::colorWithRed(0.5, 0.5, 0.5))->imageByCroppingToRect(CGRectMake(0, 0, w, h));
}

// Falls back to a rectangle of negative size when the filter holds no vector, so a missing
// rectangle fails a comparison instead of dereferencing null.
CGRect cropOf(const CIFilterPtr& filter)
{
    const auto v = objectFromVariant<CIVector>(filter->valueForKey(kCIInputRectangleKey));
    return v ? v->CGRectValue() : CGRect{{-1, -1}, {-1, -1}};
}

// Whether each corner of `crop`, turned back by the straighten angle about the centre of
// `extent`, lands inside `extent`: then the crop shows no empty corner of the turned image.
bool insideTurnedImage(CGRect crop, CGRect extent, double degrees)
{
    // Negated to undo the turn. Checking the four corners is enough: the extent is convex, so a
    // rectangle with its corners inside lies inside entirely.
    const double r = -degrees * std::numbers::pi / 180.0;
    const double cx = extent.origin.x + extent.size.width / 2, cy = extent.origin.y + extent.size.height / 2;
    const CGPoint corners[] = {{crop.origin.x, crop.origin.y},
                               {crop.origin.x + crop.size.width, crop.origin.y},
                               {crop.origin.x, crop.origin.y + crop.size.height},
                               {crop.origin.x + crop.size.width, crop.origin.y + crop.size.height}};
    for (const CGPoint& p : corners) {
        const double x = cx + (p.x - cx) * std::cos(r) - (p.y - cy) * std::sin(r);
        const double y = cy + (p.x - cx) * std::sin(r) + (p.y - cy) * std::cos(r);
        if (x < extent.origin.x - 0.5 || y < extent.origin.y - 0.5 || x > extent.origin.x + extent.size.width + 0.5
            || y > extent.origin.y + extent.size.height + 0.5)
            return false;
    }
    return true;
}

// A crop with a rectangle is applied to the turned image moved so that its bounding box
// starts at the origin; this takes such a crop back to the coordinates of the unturned image.
CGRect fromAlignedBoundingBox(CGRect crop, CGRect extent, double degrees)
{
    const double r = degrees * std::numbers::pi / 180.0;
    // Size of the box around the turned image; the absolute values make a negative angle give the
    // same box. For 6000 by 4000 at 5 degrees it is about 6325.8 by 4507.7, so the crop moves by
    // about -162.9 and -253.9.
    const double bw = extent.size.width * std::abs(std::cos(r)) + extent.size.height * std::abs(std::sin(r));
    const double bh = extent.size.width * std::abs(std::sin(r)) + extent.size.height * std::abs(std::cos(r));
    crop.origin.x += extent.origin.x + extent.size.width / 2 - bw / 2;
    crop.origin.y += extent.origin.y + extent.size.height / 2 - bh / 2;
    return crop;
}

TEST(CropAdjustmentTest, DefaultsAndEmptyRectangleContributeNothing)
{
    CropAdjustment crop;
    EXPECT_TRUE(crop.isDefaultCrop());
    EXPECT_TRUE(crop.configuredFiltersForImage(grey(400, 300), false, false, 1.0).isEmpty());
    // Applied without a rectangle or angle counts as a non-default crop, yet there is nothing to
    // cut, so the list stays empty.
    crop.setApplied(true);
    EXPECT_FALSE(crop.isDefaultCrop());
    EXPECT_FALSE(crop.hasOnlyStraighten());
    EXPECT_TRUE(crop.configuredFiltersForImage(grey(400, 300), true, false, 1.0).isEmpty());
    crop.setStraightenAngle(3);
    EXPECT_TRUE(crop.configuredLinearFilters().isEmpty());
}

TEST(CropAdjustmentTest, PlainCropScalesWithTheRender)
{
    CropAdjustment crop;
    crop.setApplied(true);
    crop.setCropRect(CGRectMake(100, 100, 400, 300));
    // The rectangle is held in full-size pixels and multiplied by the render scale: 100, 100, 400,
    // 300 at 0.5 becomes 50, 50, 200, 150. Without an angle there is no transform, just the crop.
    for (const bool isRAW : {false, true}) {
        const QList<CIFilterPtr> filters = crop.configuredFiltersForImage(grey(1000, 800), isRAW, false, 0.5);
        ASSERT_EQ(filters.size(), 1);
        EXPECT_EQ(filters[0]->name(), QStringLiteral("CICrop"));
        EXPECT_EQ(cropOf(filters[0]), CGRectMake(50, 50, 200, 150));
    }
    EXPECT_EQ(crop.cropRect(), CGRectMake(100, 100, 400, 300));
}

TEST(CropAdjustmentTest, StraightenOnlyTurnsAboutTheCentreAndCropsTheFilledPart)
{
    CropAdjustment crop;
    crop.setApplied(true);
    crop.setStraightenAngle(5);
    EXPECT_TRUE(crop.hasOnlyStraighten());
    const CGRect extent = CGRectMake(0, 0, 6000, 4000);
    // No rectangle is set, so the crop comes from the angle alone. The expected numbers are in
    // pixels of the image passed in, not multiplied by 0.25.
    const QList<CIFilterPtr> filters = crop.configuredFiltersForImage(grey(6000, 4000), false, false, 0.25);
    ASSERT_EQ(filters.size(), 2);
    EXPECT_EQ(filters[0]->name(), QStringLiteral("CIAffineTransform"));
    const auto t = filters[0]->valueForKey(kCIInputTransformKey).value<CGAffineTransform>();
    const CGPoint centre = CGPointApplyAffineTransform({3000, 2000}, t);
    EXPECT_NEAR(centre.x, 3000, 1e-9);
    EXPECT_NEAR(centre.y, 2000, 1e-9);
    // Positive degrees turn anticlockwise (y up): the right midpoint moves up.
    const CGPoint right = CGPointApplyAffineTransform({6000, 2000}, t);
    // The right midpoint lies 3000 from the pivot, so it rises by 3000 * sin(5 degrees), about
    // 261.5.
    EXPECT_NEAR(right.y - 2000, 3000 * std::sin(5 * std::numbers::pi / 180), 1e-6);

    const CGRect c = cropOf(filters[1]);
    EXPECT_NEAR(c.size.width / c.size.height, 1.5, 1e-6);
    EXPECT_NEAR(c.origin.x + c.size.width / 2, 3000, 1e-6);
    EXPECT_NEAR(c.origin.y + c.size.height / 2, 2000, 1e-6);
    // A 3:2 rectangle turned by 5 degrees can be at most about 5324 by 3549 in this frame, so the
    // lower bound rejects a crop that is inside but needlessly small.
    EXPECT_GT(c.size.width, 5000);
    // The transform keeps the centre in place, so this crop is already in image coordinates and
    // needs no fromAlignedBoundingBox.
    EXPECT_TRUE(insideTurnedImage(c, extent, 5));
    EXPECT_FALSE(crop.validCropRect());
}

TEST(CropAdjustmentTest, RotatedCropIsKeptInsideTheTurnedImageAndStoredOnlyAtFullScale)
{
    const CGRect extent = CGRectMake(0, 0, 6000, 4000);
    struct Case {
        double angle;
        CGRect rect;
        bool constrain;
        CGSize ratio;
    };
    const Case cases[] = {{5, CGRectMake(0, 0, 6000, 4000), true, {3, 2}},
                          {-8, CGRectMake(4000, 2500, 2000, 1500), false, {0, 0}},
                          {12, CGRectMake(500, 300, 3000, 3000), true, {1, 1}}};
    for (const Case& c : cases) {
        CropAdjustment crop;
        crop.setApplied(true);
        crop.setStraightenAngle(c.angle);
        crop.setConstrainCrop(c.constrain);
        crop.setAspectRatio(c.ratio);
        crop.setCropRect(c.rect);

        // Has to run before the full render, which may replace the stored rectangle and so break
        // the comparison with c.rect. The image is half size to match the scale, while c.rect
        // stays in full-size pixels.
        const QList<CIFilterPtr> half = crop.configuredFiltersForImage(grey(3000, 2000), false, true, 0.5);
        ASSERT_EQ(half.size(), 2);
        EXPECT_EQ(crop.cropRect(), c.rect) << "a scaled render never stores";
        const CGRect halfExtent = CGRectMake(0, 0, 3000, 2000);
        EXPECT_TRUE(insideTurnedImage(fromAlignedBoundingBox(cropOf(half[1]), halfExtent, c.angle), halfExtent, c.angle))
            << c.angle;

        const QList<CIFilterPtr> full = crop.configuredFiltersForImage(grey(6000, 4000), false, false, 1.0);
        ASSERT_EQ(full.size(), 2);
        const CGRect kept = cropOf(full[1]);
        EXPECT_TRUE(insideTurnedImage(fromAlignedBoundingBox(kept, extent, c.angle), extent, c.angle)) << c.angle;
        // Stored upright with its centre in the unturned image: a second full render finds it
        // already inside and crops the same pixels, instead of turning its centre again.
        const CGRect stored = crop.cropRect();
        // Only the sizes can be compared here: kept is measured from the corner of the turned
        // bounding box, stored from the unturned image.
        EXPECT_EQ(stored.size, kept.size) << c.angle;
        const QList<CIFilterPtr> again = crop.configuredFiltersForImage(grey(6000, 4000), false, false, 1.0);
        ASSERT_EQ(again.size(), 2);
        const CGRect second = cropOf(again[1]);
        EXPECT_NEAR(second.origin.x, kept.origin.x, 1.5) << c.angle;
        EXPECT_NEAR(second.origin.y, kept.origin.y, 1.5) << c.angle;
        EXPECT_EQ(crop.cropRect().size, stored.size);
    }
}

TEST(CropAdjustmentTest, Clamping)
{
    struct Case {
        const char* label;
        CGRect proposed, extent;
        bool constrain;
        CGSize ratio;
        double angle;
        int preservation;
        CGRect expected;
    };
    // With 3:2 set, 400 by 400 keeps its width and takes height 400 / 1.5 = 266.67, cut to 266,
    // with y at 66.67 becoming 67, so it shrinks about its middle. Preservation 2 keeps the height
    // instead, giving a width of 600. A rectangle from 800 to 1200 in a frame of 1000 moves left
    // by 200 under preservation 0 but loses 200 of width under 3; 4 cuts the height at the top
    // edge.
    const Case cases[] = {
        {"empty", CGRectZero, CGRectMake(0, 0, 400, 300), true, {3, 2}, 0, 0, CGRectZero},
        {"emptyWithAngle", CGRectMake(5, 5, 0, 10), CGRectMake(0, 0, 400, 300), false, {0, 0}, 4, 0, CGRectZero},
        {"intoExtent", CGRectMake(10, 10, 500, 500), CGRectMake(0, 0, 400, 300), false, {0, 0}, 0, 0,
         CGRectMake(0, 0, 400, 300)},
        {"ratioLongerSideGives", CGRectMake(0, 0, 400, 400), CGRectMake(0, 0, 1000, 1000), true, {3, 2}, 0, 0,
         CGRectMake(0, 67, 400, 266)},
        {"ratioKeepHeight", CGRectMake(0, 0, 400, 400), CGRectMake(0, 0, 1000, 1000), true, {3, 2}, 0, 2,
         CGRectMake(0, 0, 600, 400)},
        {"shrinkAtRightEdge", CGRectMake(800, 100, 400, 300), CGRectMake(0, 0, 1000, 1000), false, {0, 0}, 0, 3,
         CGRectMake(800, 100, 200, 300)},
        {"moveAtRightEdge", CGRectMake(800, 100, 400, 300), CGRectMake(0, 0, 1000, 1000), false, {0, 0}, 0, 0,
         CGRectMake(600, 100, 400, 300)},
        {"shrinkAtTopEdge", CGRectMake(100, 900, 300, 300), CGRectMake(0, 0, 1000, 1000), false, {0, 0}, 0, 4,
         CGRectMake(100, 900, 300, 100)},
    };
    for (const Case& c : cases) {
        CropAdjustment crop;
        crop.setConstrainCrop(c.constrain);
        crop.setAspectRatio(c.ratio);
        crop.setStraightenAngle(c.angle);
        // The {4, 3} argument shows in none of the results: a constrained row follows the ratio
        // set on the adjustment, and an unconstrained row follows none.
        EXPECT_EQ(crop.clampCropRect(c.proposed, c.extent, {4, 3}, c.preservation), c.expected) << c.label;
        EXPECT_EQ(crop.cropRect(), CGRectZero) << "clamping changes nothing";
    }
}

TEST(CropAdjustmentTest, ClampingStraightenedStaysInsideTheTurnedFrame)
{
    CropAdjustment crop;
    crop.setStraightenAngle(10);
    const CGRect extent = CGRectMake(0, 0, 6000, 4000);
    // Turned by 10 degrees, the full frame no longer fits, so the width must drop below 6000. The
    // ratio gets a tolerance of 0.01 because rounding the sides shifts it slightly.
    const CGRect r = crop.clampCropRect(CGRectMake(0, 0, 6000, 4000), extent, {3, 2});
    EXPECT_LT(r.size.width, 6000);
    EXPECT_NEAR(r.size.width / r.size.height, 1.5, 0.01);
    // No ratio anywhere: the frame's own shape is used instead of a not-a-number size.
    CropAdjustment free;
    free.setStraightenAngle(10);
    const CGRect f = free.clampCropRect(CGRectMake(0, 0, 3000, 2000), extent, {0, 0});
    EXPECT_TRUE(std::isfinite(f.size.width) && std::isfinite(f.size.height));
    EXPECT_GT(f.size.width, 0);
}

TEST(CropAdjustmentTest, CodingKeysAndOlderData)
{
    CropAdjustment crop;
    crop.setApplied(true);
    crop.setConstrainCrop(false);
    crop.setStraightenAngle(-2.5);
    crop.setAspectRatio({16, 9});
    crop.setCropRect(CGRectMake(1, 2, 300, 400));
    EXPECT_EQ(crop.parameters().keys(), QStringList({"Crop Rect", "Angle", "Aspect Ratio", "Constrain"}));
    NSError error;
    const QByteArray data =
        NSKeyedArchiver::archivedDataWithRootObject(std::static_pointer_cast<CropAdjustment>(crop.copy()), true, &error);
    ASSERT_TRUE(error.isNull());
    const auto back = NSKeyedUnarchiver::unarchivedObjectOfClass<CropAdjustment>(data, &error);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(&crop));
    EXPECT_EQ(back->cropRect(), CGRectMake(1, 2, 300, 400));
    EXPECT_EQ(back->aspectRatio(), (CGSize{16, 9}));
    const auto copy = crop.copy();
    // Changing the original shows that the copy holds its own values and that the ratio counts in
    // isEqual. From here on crop differs from the archived state, so the paste is checked against
    // back.
    crop.setAspectRatio({1, 1});
    EXPECT_FALSE(copy->isEqual(&crop));

    CropAdjustment pasted;
    pasted.replaceParameters(*back);
    EXPECT_TRUE(pasted.isEqual(back.get()));
}

} // namespace
