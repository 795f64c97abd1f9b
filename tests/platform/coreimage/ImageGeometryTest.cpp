/*
 * Builds small float images whose pixel values encode their own position, puts them through
 * transforms, crops, orientations, clamps, composites and a warp, and checks what comes back. Some
 * checks need no rendering, because extents, regions of interest and object identity are answered
 * by the image graph itself. The others render through a plain context and compare floats with
 * values worked out by hand, with an orientation helper, or with a second graph that must give the
 * same pixels. Image coordinates have y pointing up, while the raw rendered data starts at the top
 * row.
 */
#include "platform/coreimage/CIColor.h"
#include "platform/coreimage/CIFilter.h"
#include "platform/coreimage/CIKernel.h"
#include "platform/coreimage/CIVector.h"

#include "CoreImageTestSupport.h"
#include "tests/support/Orientation.h"

#include <gtest/gtest.h>

#include <cmath>

using citest::Pixel;

namespace {

// Red holds x and green holds y, so a rendered pixel tells which source pixel it was read from.
// The values go well above 1, so this only works with float rendering.
CIImagePtr gradient(int w, int h)
{
    return citest::floatImage(w, h, [](int x, int y) { return Pixel{float(x), float(y), 0.25f, 1.f}; });
}

// The tolerance is needed because transformed corners carry rounding: the cosine of M_PI / 2 is
// about 6e-17 in doubles, not 0. The label says which case failed, since the reported line is the
// same for all callers.
void expectRect(const CGRect& actual, const CGRect& expected, const char* what)
{
    EXPECT_NEAR(actual.origin.x, expected.origin.x, 1e-9) << what;
    EXPECT_NEAR(actual.origin.y, expected.origin.y, 1e-9) << what;
    EXPECT_NEAR(actual.size.width, expected.size.width, 1e-9) << what;
    EXPECT_NEAR(actual.size.height, expected.size.height, 1e-9) << what;
}

} // namespace

TEST(CIImageGeometry, OperationsThatChangeNothingAnswerTheSameImage)
{
    const CIImagePtr image = gradient(6, 4);
    // Comparing shared pointers checks identity, not equal pixels: a new node with the same
    // content would fail here.
    EXPECT_EQ(image->imageByApplyingTransform(CGAffineTransformIdentity), image);
    // The rectangle spans -1 to 9 both ways and so contains the whole 6 by 4 extent; there is
    // nothing to cut.
    EXPECT_EQ(image->imageByCroppingToRect(CGRectMake(-1, -1, 10, 10)), image);
    EXPECT_EQ(image->imageByCroppingToRect(CGRectInfinite), image);
    // 1 is the upright orientation; 0, 9 and -3 lie outside the valid range 1 to 8 and count as
    // upright too.
    for (int orientation : {0, 1, 9, -3})
        EXPECT_EQ(image->imageByApplyingOrientation(orientation), image) << orientation;
    EXPECT_EQ(image->imageByCompositingOverImage(nullptr), image);
    const CIImagePtr clamped = image->imageByClampingToExtent();
    EXPECT_EQ(clamped->imageByClampingToExtent(), clamped);

    // Filters with nothing to do answer their input object.
    for (const char* name : {"CIColorMatrix", "CICrop", "CIAffineTransform"}) {
        CIFilterPtr filter = CIFilter::filterWithName(QString::fromLatin1(name));
        ASSERT_TRUE(filter) << name;
        // Only the image is set, so the other inputs keep their defaults, and those must amount to
        // no change.
        filter->setValue(variantFromObject(image), kCIInputImageKey);
        EXPECT_EQ(filter->outputImage(), image) << name;
    }
}

TEST(CIImageGeometry, Extents)
{
    const CIImagePtr image = gradient(6, 4);
    // Lies at (10, 10) to (16, 14), apart from the original, so the composite's extent must be the
    // union including the empty gap: 16 by 14 from the origin.
    const CIImagePtr moved = image->imageByApplyingTransform(CGAffineTransformMakeTranslation(10, 10));
    // The quarter turn sends (x, y) to (-y, x), so 6 by 4 becomes 4 by 6, reaching from x = -4 to
    // 0. The crop asks for 10 by 10 from (2, 1), but only 4 by 3 of that lies inside the image.
    // Scaling comes before moving: 6 by 4 doubles to 12 by 8 and the offset (10, 5) is not
    // doubled.
    struct Case {
        const char* what;
        CGRect actual;
        CGRect expected;
    } cases[] = {
        {"source", image->extent(), CGRectMake(0, 0, 6, 4)},
        {"scale and move",
         image->imageByApplyingTransform(CGAffineTransformConcat(CGAffineTransformMakeScale(2, 2),
                                                                 CGAffineTransformMakeTranslation(10, 5)))->extent(),
         CGRectMake(10, 5, 12, 8)},
        {"quarter turn", image->imageByApplyingTransform(CGAffineTransformMakeRotation(M_PI / 2))->extent(),
         CGRectMake(-4, 0, 4, 6)},
        {"crop", image->imageByCroppingToRect(CGRectMake(2, 1, 10, 10))->extent(), CGRectMake(2, 1, 4, 3)},
        {"composite", image->imageByCompositingOverImage(moved)->extent(), CGRectMake(0, 0, 16, 14)},
        {"cropped colour",
         CIImage::imageWithColor(CIColor::whiteColor())->imageByCroppingToRect(CGRectMake(1, 2, 3, 4))->extent(),
         CGRectMake(1, 2, 3, 4)},
    };
    for (const Case& c : cases)
        expectRect(c.actual, c.expected, c.what);

    // Orientations 5 to 8 exchange width and height. In all eight the result starts at the origin
    // again, whatever turn or flip was made.
    for (int o = 1; o <= 8; ++o)
        expectRect(image->imageByApplyingOrientation(o)->extent(),
                   o <= 4 ? CGRectMake(0, 0, 6, 4) : CGRectMake(0, 0, 4, 6), "orientation");

    EXPECT_TRUE(CGRectIsInfinite(CIImage::imageWithColor(CIColor::blackColor())->extent()));
    EXPECT_TRUE(CGRectIsInfinite(image->imageByClampingToExtent()->extent()));
    // Three kinds of nothing are told apart: a crop that misses gives an empty extent, the empty
    // image a null one, and a null pointer the zero rectangle.
    EXPECT_TRUE(CGRectIsEmpty(image->imageByCroppingToRect(CGRectMake(100, 100, 5, 5))->extent()));
    EXPECT_TRUE(CGRectIsNull(CIImage::emptyImage()->extent()));
    EXPECT_TRUE(CGRectEqualToRect(CIImageExtent(nullptr), CGRectZero));
}

TEST(CIImageGeometry, OrientationsMoveEveryPixelAsExifSays)
{
    // Unequal sides make a mix-up of width and height visible. The six values are 0, 1, 2 in the
    // top row and 10, 11, 12 below, all different, so no wrong move can go unnoticed.
    const int W = 3, H = 2;
    // Stored pixel (sx, sy), counted from the top left, carries the value sx + 10·sy.
    const CIImagePtr stored =
        citest::floatImage(W, H, [&](int x, int y) { return Pixel{float(x + 10 * (H - 1 - y)), 0, 0, 1}; });
    const auto context = citest::plainContext();
    for (int o = 1; o <= 8; ++o) {
        const CIImagePtr upright = stored->imageByApplyingOrientation(o);
        const bool swapped = o >= 5;
        // The displayed size, with the sides exchanged for orientations 5 to 8.
        const int dw = swapped ? H : W, dh = swapped ? W : H;
        const auto r = citest::renderFloat(*context, upright, CGRectMake(0, 0, dw, dh));
        for (int dy = 0; dy < dh; ++dy)
            for (int dx = 0; dx < dw; ++dx) {
                int sx = 0, sy = 0;
                // Goes from the displayed position back to the stored one, both counted from the
                // top left, so the expected value can be computed without the image code under
                // test.
                lumora::test::storedPixelShownAt(o, dx, dy, W, H, &sx, &sy);
                // Rendered rows run top to bottom as the display does.
                EXPECT_FLOAT_EQ(r.data[(dy * dw + dx) * 4], float(sx + 10 * sy)) << "orientation " << o;
            }
    }
}

TEST(CIImageGeometry, RegionsOfInterestMapBackThroughEveryNode)
{
    const CIImagePtr source = gradient(20, 20);
    const CIImagePtr cropped = source->imageByCroppingToRect(CGRectMake(2, 1, 3, 2));
    // Asks which part of the source is needed to draw the given output rectangle. A crop passes on
    // only the overlap, here the whole crop rectangle.
    expectRect(cropped->regionOfInterestForImage(source, CGRectMake(0, 0, 10, 10)), CGRectMake(2, 1, 3, 2), "crop");

    const CIImagePtr scaled = source->imageByApplyingTransform(
        CGAffineTransformConcat(CGAffineTransformMakeScale(2, 2), CGAffineTransformMakeTranslation(10, 5)));
    // The inverse transform is applied: taking off (10, 5) leaves (0, 0, 4, 2), and halving gives
    // (0, 0, 2, 1).
    expectRect(scaled->regionOfInterestForImage(source, CGRectMake(10, 5, 4, 2)), CGRectMake(0, 0, 2, 1), "affine");

    // The empty body does no harm: the declaration is matched with a registered routine, and that
    // routine does the moving.
    const auto shift = CIWarpKernel::kernelWithString(QStringLiteral("kernel vec2 testShift(vec2 d) {}"));
    ASSERT_TRUE(shift);
    // The extent moves forward by (3, 1), while the callback maps an output rectangle back by the
    // same amount. Both must agree with the vector given to the kernel, or the wrong part of the
    // source would be asked for.
    const CIImagePtr warped = shift->applyWithExtent(
        CGRectOffset(source->extent(), 3, 1), [](int, CGRect r) { return CGRectOffset(r, -3, -1); }, source,
        {variantFromObject(CIVector::vectorWithX(3, 1))});
    ASSERT_TRUE(warped);
    expectRect(warped->regionOfInterestForImage(source, CGRectMake(5, 5, 2, 2)), CGRectMake(2, 4, 2, 2), "warp");

    // A chain: warp, then scale, then crop.
    const CIImagePtr chain = warped->imageByApplyingTransform(CGAffineTransformMakeScale(2, 2))
                                 ->imageByCroppingToRect(CGRectMake(0, 0, 8, 8));
    // Walks back from the last step: the crop cuts (4, 4, 100, 2) to (4, 4, 4, 2), the scale
    // halves it to (2, 2, 2, 1), and the warp moves it to (-1, 1, 2, 1). The result is not cut to
    // the source's extent, hence the negative x.
    expectRect(chain->regionOfInterestForImage(source, CGRectMake(4, 4, 100, 2)), CGRectMake(-1, 1, 2, 1), "chain");

    // Not reachable, or nothing needed: the null rectangle, whose origin lies above 1e7.
    const CGRect none = cropped->regionOfInterestForImage(gradient(2, 2), CGRectMake(0, 0, 1, 1));
    EXPECT_TRUE(CGRectIsNull(none));
    EXPECT_GT(none.origin.x, 1e7);
    // The source is part of this graph, but the request at (50, 50) misses the crop, so nothing of
    // it is needed.
    EXPECT_GT(cropped->regionOfInterestForImage(source, CGRectMake(50, 50, 1, 1)).origin.x, 1e7);

    // The warp renders the source moved by (3, 1).
    const auto r = citest::renderFloat(*citest::plainContext(), warped, CGRectMake(3, 1, 20, 20));
    // Pixels are looked up by image coordinates, not by offsets into the buffer, so the loops
    // start at the rendered rectangle's corner (3, 1).
    for (int y = 1; y < 21; ++y)
        for (int x = 3; x < 23; ++x) {
            EXPECT_FLOAT_EQ(r.at(x, y)[0], float(x - 3));
            EXPECT_FLOAT_EQ(r.at(x, y)[1], float(y - 1));
        }
}

TEST(CIImageGeometry, TransformsSampleBetweenPixels)
{
    // A horizontal ramp moved by half a pixel reads the mean of its neighbours.
    const CIImagePtr ramp = citest::floatImage(8, 2, [](int x, int) { return Pixel{float(x), 0, 0, 1}; });
    // The centre of output pixel x, at x + 0.5, falls on source position x, the border between
    // pixels x - 1 and x. Pixel 3 therefore reads (2 + 3) / 2 = 2.5.
    const auto moved = ramp->imageByApplyingTransform(CGAffineTransformMakeTranslation(0.5, 0));
    // Starts at 1 because pixel 0 has no left neighbour to average with; it is checked separately
    // below.
    const auto r = citest::renderFloat(*citest::plainContext(), moved, CGRectMake(1, 0, 7, 1));
    for (int x = 1; x < 8; ++x)
        EXPECT_NEAR(r.at(x, 0)[0], x - 0.5f, 1e-5f);
    // At the left edge half the coverage comes from outside the image.
    const auto edge = citest::renderFloat(*citest::plainContext(), moved, CGRectMake(0, 0, 1, 1));
    EXPECT_NEAR(edge.at(0, 0)[3], 0.5f, 1e-6f);
}

TEST(CIImageGeometry, EnlargedImagesKeepOpaqueEdges)
{
    // Every output pixel of an enlargement lies inside the image: none may take in the
    // transparent outside, and the border pixels carry the edge colours.
    const CIImagePtr ramp = citest::floatImage(5, 4, [](int x, int y) { return Pixel{float(x), float(y), 0.5f, 1}; });
    // All three extents come out as whole pixels (4 rows at 250 % make 10), so no output pixel is
    // only partly covered and full alpha can be demanded throughout.
    struct Case {
        const char* what;
        CGAffineTransform transform;
    } cases[] = {
        {"200 %", CGAffineTransformMakeScale(2, 2)},
        {"300 % across, 250 % up", CGAffineTransformMakeScale(3, 2.5)},
        {"200 % moved by whole pixels",
         CGAffineTransformConcat(CGAffineTransformMakeScale(2, 2), CGAffineTransformMakeTranslation(7, -3))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CIImagePtr big = ramp->imageByApplyingTransform(c.transform);
        const CGRect e = big->extent();
        const auto r = citest::renderFloat(*citest::plainContext(), big, e);
        // The bounds come from the rendered rectangle because the moved case starts at (7, -3),
        // not at the origin.
        for (int y = r.y0; y < r.y0 + r.h; ++y)
            for (int x = r.x0; x < r.x0 + r.w; ++x)
                ASSERT_FLOAT_EQ(r.at(x, y)[3], 1.f) << x << "," << y;
        const int left = r.x0, right = r.x0 + r.w - 1, bottom = r.y0, top = r.y0 + r.h - 1;
        // At 200 % the first output centre lies at source position 0.25, outside the first pixel's
        // centre at 0.5. Blending with the transparent outside would lower alpha here; the edge
        // pixel's own value must come back instead.
        EXPECT_FLOAT_EQ(r.at(left, bottom)[0], 0.f);
        EXPECT_FLOAT_EQ(r.at(left, bottom)[1], 0.f);
        EXPECT_FLOAT_EQ(r.at(right, top)[0], 4.f);
        EXPECT_FLOAT_EQ(r.at(right, top)[1], 3.f);
        // Inside, still the bilinear blend: the centre between source pixels 1 and 2.
        const double sx = c.transform.a;
        // Source x = 2 is the border between pixels 1 and 2. At 200 % it maps to 4, and output
        // pixel 4 has its centre at 4.5, which is source 2.25. That is three quarters of the way
        // from centre 1.5 to centre 2.5, giving 1.75.
        const CGPoint p = CGPointApplyAffineTransform(CGPointMake(2.0, 1.5), c.transform);
        // The expected 1.75 holds only for a horizontal scale of 2; at 300 % the sampled centre
        // would be 6.5 / 3, about 2.17.
        if (std::abs(sx - 2) < 1e-9) {
            EXPECT_NEAR(r.at(int(std::floor(p.x)), int(std::floor(p.y)))[0], 1.5f + 0.25f, 1e-5f);
        }
    }
    // A single pixel enlarged is that pixel throughout; reduced, it covers a quarter of one
    // output pixel and blends with the outside by that share.
    const Pixel dotColour{0.25f, 0.5f, 1.f, 1.f};
    const CIImagePtr dot = citest::floatImage(1, 1, [&](int, int) { return dotColour; });
    const auto grown = citest::renderFloat(*citest::plainContext(),
                                           dot->imageByApplyingTransform(CGAffineTransformMakeScale(3, 3)),
                                           CGRectMake(0, 0, 3, 3));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_FLOAT_EQ(grown.at(x, y)[c], dotColour[static_cast<std::size_t>(c)]) << x << "," << y;
    // Half a pixel each way covers 0.5 · 0.5 = 0.25 of the output pixel, and alpha shows that
    // share.
    const auto shrunk = citest::renderFloat(*citest::plainContext(),
                                            dot->imageByApplyingTransform(CGAffineTransformMakeScale(0.5, 0.5)),
                                            CGRectMake(0, 0, 1, 1));
    EXPECT_NEAR(shrunk.at(0, 0)[3], 0.25f, 1e-6f);
    // A constant colour has no edge: scaled, it stays that colour everywhere.
    const CIImagePtr colour = CIImage::imageWithColor(CIColor::colorWithRed(0.2, 0.4, 0.6, 1));
    // The rectangle reaches into negative coordinates on purpose: the colour's extent is infinite,
    // so the origin must not act as an edge.
    const auto flat = citest::renderFloat(*citest::plainContext(),
                                          colour->imageByApplyingTransform(CGAffineTransformMakeScale(2.5, 2.5)),
                                          CGRectMake(-3, -2, 6, 4));
    for (int y = flat.y0; y < flat.y0 + flat.h; ++y)
        for (int x = flat.x0; x < flat.x0 + flat.w; ++x)
            ASSERT_NEAR(flat.at(x, y)[3], 1.f, 1e-6f) << x << "," << y;

    // A rotated image still fades at its edges, and stays clear beyond them.
    const CIImagePtr turned = ramp->imageByApplyingTransform(CGAffineTransformMakeRotation(0.3));
    // The lowest left pixel of the bounding box lies outside the turned image, whose leftmost
    // corner is almost four rows up.
    const auto r = citest::renderFloat(*citest::plainContext(), turned, CGRectIntegral(turned->extent()));
    EXPECT_FLOAT_EQ(r.at(r.x0, r.y0)[3], 0.f);
}

TEST(CIImageGeometry, StrongReductionsOfASourceMatchTheWholeBlockSampling)
{
    // A reduction of a source reads only the rows its taps fall on; the same reduction of a
    // non-source node (clamped, then cropped back: the same pixels) evaluates the whole block.
    // Noise, so that a row read wrongly or left out cannot go unseen.
    const int w = 203, h = 157;
    // Unsigned products wrap around without undefined behaviour, so the pattern is repeatable.
    // Different divisors keep the three channels from following one another.
    const CIImagePtr noise = citest::floatImage(w, h, [](int x, int y) {
        const unsigned v = (unsigned(x) * 73856093u) ^ (unsigned(y) * 19349663u);
        return Pixel{float(v % 997) / 997.f, float(v % 101) / 101.f, float((v >> 7) % 89) / 89.f, 1.f};
    });
    // The same pixels and extent as the noise, but the node on top is a crop and no longer a
    // source, which selects the other sampling path.
    const CIImagePtr wrapped = noise->imageByClampingToExtent()->imageByCroppingToRect(noise->extent());
    // The uneven factors and fractional offsets keep taps from lining up with source rows, and the
    // flip makes the rows run backwards.
    const struct {
        const char* name;
        CGAffineTransform transform;
    } cases[] = {
        {"a fifth", CGAffineTransformMakeScale(0.2, 0.2)},
        {"a half", CGAffineTransformMakeScale(0.5, 0.5)},
        {"unequal, moved", CGAffineTransformConcat(CGAffineTransformMakeScale(0.37, 0.25),
                                                   CGAffineTransformMakeTranslation(3.3, -1.7))},
        {"flipped", CGAffineTransformConcat(CGAffineTransformMakeScale(0.3, -0.3),
                                            CGAffineTransformMakeTranslation(0, 60))},
        {"mild (whole block either way)", CGAffineTransformMakeScale(0.8, 0.8)},
    };
    // Tile size changes where the output is cut, and so which source rows a block asks for; the
    // two paths must agree for all three sizes.
    for (const int tile : {0, 16, 64}) {
        const CIContextPtr context = citest::plainContext({{kCIContextLumoraTileSize, tile}});
        for (const auto& c : cases) {
            const CIImagePtr ours = noise->imageByApplyingTransform(c.transform);
            const CIImagePtr reference = wrapped->imageByApplyingTransform(c.transform);
            // Rounds outward, so partly covered border pixels are compared as well: a fifth of 203
            // by 157 is 40.6 by 31.4, rendered as 41 by 32.
            const CGRect rect = CGRectIntegral(ours->extent());
            const auto got = citest::renderFloat(*context, ours, rect);
            const auto expected = citest::renderFloat(*context, reference, rect);
            ASSERT_EQ(got.data.size(), expected.data.size()) << c.name;
            // Exact equality, with no tolerance: reading fewer rows may not alter a single float.
            // The first difference stops the test instead of flooding the log.
            for (std::size_t i = 0; i < got.data.size(); ++i)
                ASSERT_EQ(got.data[i], expected.data[i]) << c.name << ", tile " << tile << ", float " << i;
        }
    }
}
