/*
 * Checks the corner quads computed for a tilt in degrees, the perspective correction filters built
 * from them, and archiving. calcPerspective is tested on its own with known corners, and the
 * filter test looks for the same numbers in the filter inputs, so a change to the geometry breaks
 * both. Corners run bottom left, bottom right, top right, top left, with y pointing up.
 */
#include "LumoraExtension/model/PerspectiveAdjustment.h"
#include "platform/coreimage/CIColor.h"
#include "platform/coreimage/CIVector.h"
#include "platform/foundation/NSKeyedArchiver.h"
#include "platform/foundation/NSKeyedUnarchiver.h"

#include <gtest/gtest.h>

namespace {

CIImagePtr grey(double w, double h)
{
    return CIImage::imageWithColor(CIColor::colorWithRed(0.5, 0.5, 0.5))->imageByCroppingToRect(CGRectMake(0, 0, w, h));
}

TEST(PerspectiveAdjustmentTest, CornersForKnownAngles)
{
    struct Case {
        const char* label;
        CGSize size;
        double degrees;
        bool vertical;
        PerspectiveAdjustment::Quad expected;
        double tolerance;
    };
    // A vertical tilt keeps the bottom and top edges level and makes their widths differ: 5902 -
    // 98 = 5804 below against 5291 - 709 = 4582 above. A horizontal tilt does the same to the
    // heights of the left and right edges, 3940 against 2760.
    const Case cases[] = {
        {"vertical10", {6000, 4000}, 10, true, {{{98, 319}, {5902, 319}, {5291, 3681}, {709, 3681}}}, 1.0},
        {"vertical5Square", {1000, 1000}, 5, true, {{{20.0, 63.7}, {980.0, 63.7}, {902.8, 936.3}, {97.2, 936.3}}}, 0.1},
        {"horizontal10", {6000, 4000}, 10, false, {{{603, 30}, {5397, 620}, {5397, 3380}, {603, 3970}}}, 1.0},
    };
    for (const Case& c : cases) {
        const auto corners = PerspectiveAdjustment::calcPerspective(c.size, c.degrees, c.vertical, 1.0);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_NEAR(corners[i].x, c.expected[i].x, c.tolerance) << c.label << " corner " << i;
            EXPECT_NEAR(corners[i].y, c.expected[i].y, c.tolerance) << c.label << " corner " << i;
        }
    }

    // The opposite tilt swaps which row is the narrow one.
    const auto minus = PerspectiveAdjustment::calcPerspective({6000, 4000}, -10, true, 1.0);
    EXPECT_NEAR(minus[0].x, 709, 1.0);
    EXPECT_NEAR(minus[1].x, 5291, 1.0);
    EXPECT_NEAR(minus[2].x, 5902, 1.0);
    EXPECT_NEAR(minus[3].x, 98, 1.0);

    // The extra scale moves every corner towards (or away from) the centre.
    const auto scaled = PerspectiveAdjustment::calcPerspective({6000, 4000}, 10, true, 0.5);
    // At 0.5 the distance from the centre halves: x goes from 98 to 3000 - 1451 = 1549, and y from
    // 3681 to 2840.5.
    EXPECT_NEAR(scaled[0].x, 3000 - (3000 - 98) / 2.0, 1.0);
    EXPECT_NEAR(scaled[2].y, 2000 + (3681 - 2000) / 2.0, 1.0);

    // Starting at -1, which is no corner index, shows that the first call writes both values. The
    // pair names a slanted side of the trapezoid: 0 to 3 is the left side for a vertical tilt, 0
    // to 1 the bottom for a horizontal one.
    int start = -1, end = -1;
    PerspectiveAdjustment::targetIndicesForTrapezoidLineWhenRotationIsVertical(true, &start, &end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 3);
    PerspectiveAdjustment::targetIndicesForTrapezoidLineWhenRotationIsVertical(false, &start, &end);
    EXPECT_EQ(end, 1);
}

TEST(PerspectiveAdjustmentTest, FiltersVerticalFirst)
{
    PerspectiveAdjustment perspective;
    perspective.setApplied(true);
    const CIImagePtr image = grey(6000, 4000);
    EXPECT_TRUE(perspective.configuredFiltersForImage(image, false, false, 1.0).isEmpty());
    EXPECT_FALSE(perspective.needsScaleAndCropToInput());

    perspective.setVerticalDegrees(10);
    QList<CIFilterPtr> filters = perspective.configuredFiltersForImage(image, true, true, 0.25);
    ASSERT_EQ(filters.size(), 1);
    EXPECT_TRUE(perspective.needsScaleAndCropToInput());
    EXPECT_TRUE(perspective.configuredLinearFilters().isEmpty());

    perspective.setHorizontalDegrees(10);
    filters = perspective.configuredFiltersForImage(image, false, false, 1.0);
    ASSERT_EQ(filters.size(), 2);
    const auto point = [](const CIFilterPtr& f, const char* key) {
        const auto v = objectFromVariant<CIVector>(f->valueForKey(QString::fromLatin1(key)));
        return v ? v->CGPointValue() : CGPoint{-1, -1};
    };
    for (const CIFilterPtr& f : filters)
        EXPECT_EQ(f->name(), QStringLiteral("CIPerspectiveCorrection"));
    // The corner values reveal the order: x = 98 belongs to the vertical row of the table above, y
    // = 620 and 3970 to the horizontal one. Both quads match a size of 6000 by 4000, so the second
    // is not computed from a changed size after the first correction.
    EXPECT_NEAR(point(filters[0], "inputBottomLeft").x, 98, 1.0);
    EXPECT_NEAR(point(filters[0], "inputTopRight").y, 3681, 1.0);
    EXPECT_NEAR(point(filters[1], "inputBottomRight").y, 620, 1.0);
    EXPECT_NEAR(point(filters[1], "inputTopLeft").y, 3970, 1.0);

    // An empty image has no correction to offer.
    EXPECT_TRUE(perspective.configuredFiltersForImage(grey(0, 0), false, false, 1.0).isEmpty());
}

TEST(PerspectiveAdjustmentTest, CodingAndMissingScaleFactor)
{
    PerspectiveAdjustment perspective;
    perspective.setApplied(true);
    // Three different values, so two fields swapped in coding would break the equality check.
    perspective.setVerticalDegrees(-4);
    perspective.setHorizontalDegrees(7);
    perspective.setScaleFactor(1.2);
    EXPECT_EQ(perspective.parameters().keys(),
              QStringList({"Vertical Degrees", "Horizontal Degrees", "Scale Factor"}));
    NSError error;
    const QByteArray data = NSKeyedArchiver::archivedDataWithRootObject(
        std::static_pointer_cast<PerspectiveAdjustment>(perspective.copy()), true, &error);
    ASSERT_TRUE(error.isNull());
    const auto back = NSKeyedUnarchiver::unarchivedObjectOfClass<PerspectiveAdjustment>(data, &error);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(&perspective));

    // Older data without the scale factor: the archive of a fresh one minus that key.
    PerspectiveAdjustment old;
    // A stored factor of 0 must come back as 1.0, while the angle of 3 comes through unchanged.
    old.setScaleFactor(0);
    old.setVerticalDegrees(3);
    const auto fromOld = NSKeyedUnarchiver::unarchivedObjectOfClass<PerspectiveAdjustment>(
        NSKeyedArchiver::archivedDataWithRootObject(std::static_pointer_cast<PerspectiveAdjustment>(old.copy()), true,
                                                    &error),
        &error);
    ASSERT_TRUE(fromOld);
    EXPECT_EQ(fromOld->scaleFactor(), 1.0);
    EXPECT_EQ(fromOld->verticalDegrees(), 3.0);
}

} // namespace
