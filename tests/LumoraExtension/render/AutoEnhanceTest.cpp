/*
 * Checks the photo analyser from its smallest decisions up to a whole run: the histogram verdict,
 * working scale and patch size, the search for grey patches, white balance, then all together. The
 * small tests call single steps on hand-made data whose results can be worked out by hand. The
 * larger ones give an AutoEnhance a filter and read locals filled by the completion straight after
 * the call, which works because the completion has run by then. TintShiftFilter replaces the RAW
 * filter where a test must dictate the tint; its static fields are set before a run.
 */
#include "LumoraExtension/render/AutoEnhance.h"
#include "tests/LumoraExtension/render/AutoEnhanceTestSupport.h"

#include "platform/coreimage/CIColor.h"
#include "platform/coreimage/CIContext.h"
#include "platform/coreimage/CIRAWFilter.h"
#include "platform/coreimage/CIVector.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/graphics/CGImage.h"

#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QMap>
#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace lumora::test;

namespace {

// ---- overexposure ----------------------------------------------------------------------

struct HistogramCase {
    const char* name;
    std::vector<std::pair<int, vImagePixelCount>> buckets;
    bool overexposed;
    double value;
};

TEST(AutoEnhanceOverexposure, HistogramVerdicts)
{
    // In the rows with enough bright pixels the value is the target bucket divided by 128, less 1:
    // 218 gives 0.703125 and counts as overexposed, 217 gives 0.6953125 and does not, so the limit
    // lies between the two. The one percent row expects 0.01, its bright share of 1 in 100, and
    // not 250 / 128 - 1.
    const HistogramCase cases[] = {
        {"nothing above middle grey", {{50, 1000}}, false, 0.0},
        {"exactly one percent is not enough", {{50, 99}, {250, 1}}, false, 0.01},
        {"every bright pixel in bucket 128", {{10, 500}, {128, 500}}, false, 0.0},
        {"a tenth in bucket 255 makes it the target", {{128, 90}, {255, 10}}, true, 0.9921875},
        {"bucket 218 is the first overexposed one", {{0, 100}, {218, 100}}, true, 218.0 / 128 - 1},
        {"bucket 217 is not", {{0, 100}, {217, 100}}, false, 217.0 / 128 - 1},
        {"an empty histogram", {}, false, 0.0},
    };
    for (const HistogramCase& c : cases) {
        std::array<vImagePixelCount, 256> histogram{};
        for (const auto& [bucket, count] : c.buckets)
            histogram[static_cast<std::size_t>(bucket)] = count;
        // No row expects -1, so a verdict that leaves the value unwritten fails.
        double value = -1;
        EXPECT_EQ(AutoEnhance::overexposureForLuminanceHistogram(histogram, &value), c.overexposed) << c.name;
        EXPECT_DOUBLE_EQ(value, c.value) << c.name;
    }
}

TEST(AutoEnhanceOverexposure, AnalysesTheFilterOneStopDarker)
{
    // White one stop darker is linear 0.5, sRGB 188: bucket 188 gives 188/128 - 1.
    AutoEnhance analyser;
    analyser.setRawFilter(filterForImage(solidImage(300, 200, QColor(255, 255, 255))));
    bool flag = true;
    double value = 0;
    analyser.computeExtendedRangeHistogramForImage(nullptr, [&](bool overexposed, double v) {
        flag = overexposed;
        value = v;
    });
    EXPECT_FALSE(flag);
    EXPECT_NEAR(value, 188.0 / 128 - 1, 2.0 / 128);
    EXPECT_EQ(analyser.rawFilter()->valueForKey(kCIInputEVKey).toDouble(), 0.0);
    // 188 / 128 - 1 is about 0.47, but without the overexposed flag the answer is 0.
    EXPECT_EQ(analyser.calculateOverexposure(), 0.0);

    // A black image has no bright pixels and no division by its empty share.
    analyser.setRawFilter(filterForImage(solidImage(300, 200, QColor(0, 0, 0))));
    // The value still holds about 0.47 from the white image, so a 0 afterwards shows that this
    // second completion ran.
    analyser.computeExtendedRangeHistogramForImage(nullptr, [&](bool overexposed, double v) {
        flag = overexposed;
        value = v;
    });
    EXPECT_FALSE(flag);
    EXPECT_EQ(value, 0.0);

    AutoEnhance empty;
    EXPECT_EQ(empty.calculateOverexposure(), 0.0);
}

// ---- working scale and patch size ------------------------------------------------------

TEST(AutoEnhanceScale, PatchSizesForScales)
{
    // The size is 24 times the scale cut to a whole number, capped at 24, lowered by one when even
    // and raised to at least 13. An odd size gives the patch a centre pixel: 0.75 gives 18, then
    // 17, with 8 pixels on either side of the centre.
    const std::pair<double, long> cases[] = {
        {1024.0 / 6000, 13}, // 4 → 3 → at least 13
        {14.0 / 24, 13},     // 14 → 13
        {0.5, 13},           // 12 → 11 → 13
        {0.625, 15},         // 15 stays
        {0.75, 17},          // 18 → 17
        {1.0, 23},           // 24 → 23
        {2.0, 23},           // capped at 24 before the odd rule
        {0.0, 13},
    };
    for (const auto& [scale, size] : cases)
        EXPECT_EQ(AutoEnhance::patchSizeForScale(scale), size) << scale;
    EXPECT_EQ(AutoEnhance::patchSizeForScale(0.25, 9), 9); // the diagnostic minimum
}

TEST(AutoEnhanceScale, LongSideBecomes1024AndSmallImagesAreEnlarged)
{
    const CIImagePtr large = CIImage::imageWithColor(CIColor::colorWithRed(0.5, 0.5, 0.5))
                                 ->imageByCroppingToRect(CGRectMake(0, 0, 6000, 4000));
    EXPECT_DOUBLE_EQ(AutoEnhance::scaleFactorForImage(large, 1024), 1024.0 / 6000);
    EXPECT_EQ(AutoEnhance::scaleFactorForImage(nullptr, 1024), 0.0);

    AutoEnhance analyser;
    analyser.setRawFilter(filterForImage(solidImage(512, 300, QColor(128, 128, 128))));
    // The completion is empty because the test reads what the run leaves behind: 1024 / 512 = 2 as
    // the scale on the analyser's filter, and 24 × 2 = 48 capped to 24, then 23, as the patch
    // size.
    analyser.calculateAutoWBWithSynchronousCompletion([](bool, double, double) {});
    EXPECT_DOUBLE_EQ(analyser.rawFilter()->valueForKey(kCIInputScaleFactorKey).toDouble(), 2.0);
    EXPECT_EQ(analyser.patchSize(), 23);
    const CIImagePtr output = analyser.rawFilter()->outputImage();
    ASSERT_TRUE(output);
    EXPECT_NEAR(output->extent().size.width, 1024, 1);
}

// ---- sampling points -------------------------------------------------------------------

/// A luminance plane: 255 (rejected) everywhere but in the given rectangles (x, y, w, h; rows from the top).
struct Plane {
    // Rectangles are written without clipping, so each has to lie inside w × h. The value 100 is a
    // luminance the search accepts.
    Plane(int w, int h, std::initializer_list<std::array<int, 4>> open) : width(w), height(h), bytes(w * h, 255)
    {
        for (const auto& r : open)
            for (int y = r[1]; y < r[1] + r[3]; ++y)
                for (int x = r[0]; x < r[0] + r[2]; ++x)
                    bytes[static_cast<std::size_t>(y * w + x)] = 100;
    }
    // Lends the bytes without copying them, so the buffer is valid only while this Plane lives.
    // The order is data, height, width, row bytes; with one byte per pixel and no padding a row
    // takes `width` bytes.
    vImage_Buffer buffer() { return {bytes.data(), vImagePixelCount(height), vImagePixelCount(width), std::size_t(width)}; }
    int width, height;
    std::vector<std::uint8_t> bytes;
};

// On a 100 × 80 plane the quadrants meet at (50, 40), numbered 0 and 1 across the top, 2 and 3
// below. The answers are patch centres, 6 pixels in from the left and top edge for size 13: on the
// open plane the corner (50, 40) gives (56, 46).
TEST(AutoEnhanceSampling, PointsFollowTheQuadrants)
{
    AutoEnhance analyser;
    analyser.setPatchSize(13);

    Plane open(100, 80, {{0, 0, 100, 80}});
    EXPECT_EQ(analyser.findSamplingPointsInVImageBuffer(open.buffer()),
              (QList<CGPoint>{{6, 6}, {56, 6}, {6, 46}, {56, 46}}));

    // Quadrant 0's search finds a patch whose centre lies in quadrant 1, so the next
    // search starts in quadrant 2 (lower half) and the third in quadrant 3.
    Plane shifted(100, 80, {{44, 0, 20, 20}, {0, 60, 100, 20}});
    // The block at columns 44 to 63 first fits a patch at column 44, centred on x = 50, the first
    // column of quadrant 1. The strip begins at row 60, hence y = 66.
    EXPECT_EQ(analyser.findSamplingPointsInVImageBuffer(shifted.buffer()),
              (QList<CGPoint>{{50, 6}, {6, 66}, {56, 66}}));

    // One open region in the top-left: quadrant 1's search finds nothing and ends the collection.
    Plane single(100, 80, {{0, 0, 30, 30}});
    EXPECT_EQ(analyser.findSamplingPointsInVImageBuffer(single.buffer()).size(), 1);

    // Regions narrower than the patch or at the edge give no point and read nothing outside.
    Plane narrow(100, 80, {{90, 70, 10, 10}, {0, 0, 12, 80}});
    // The regions are 10 and 12 pixels wide, short of the 13 a patch needs.
    EXPECT_TRUE(analyser.findSamplingPointsInVImageBuffer(narrow.buffer()).isEmpty());
    Plane tiny(8, 8, {{0, 0, 8, 8}});
    EXPECT_TRUE(analyser.findSamplingPointsInVImageBuffer(tiny.buffer()).isEmpty());
}

// Arguments go in as row, then column, while the answer is a point with x first: row 17, column 0
// comes back as (6, 23). A patch that leaves the plane or holds a rejected pixel answers (-1, -1).
TEST(AutoEnhanceSampling, PatchValidityAndQuadrants)
{
    AutoEnhance analyser;
    analyser.setPatchSize(13);
    Plane plane(40, 30, {{0, 0, 40, 30}});
    // Closes pixel (20, 20). The patch from row 10, column 10 covers 10 to 22 both ways and
    // contains it; the patch from row 17, column 0 ends at column 12 and misses it.
    plane.bytes[static_cast<std::size_t>(20 * 40 + 20)] = 255;
    const vImage_Buffer buffer = plane.buffer();
    EXPECT_EQ(analyser.patchIsValidWithRow(0, 0, buffer), (CGPoint{6, 6}));
    EXPECT_EQ(analyser.patchIsValidWithRow(10, 10, buffer), (CGPoint{-1, -1})); // holds the rejected pixel
    EXPECT_EQ(analyser.patchIsValidWithRow(17, 0, buffer), (CGPoint{6, 23}));   // last row that fits
    EXPECT_EQ(analyser.patchIsValidWithRow(18, 0, buffer), (CGPoint{-1, -1}));  // one row past the bottom
    EXPECT_EQ(analyser.patchIsValidWithRow(-1, 0, buffer), (CGPoint{-1, -1}));

    // 50 and 40 are half the width and height. A point on a dividing line belongs to the right or
    // lower quadrant, so x = 50 is already in 1 and y = 40 already in 2.
    const std::pair<CGPoint, int> quadrants[] = {
        {{49, 39}, 0}, {{50, 39}, 1}, {{49, 40}, 2}, {{50, 40}, 3}, {{0, 0}, 0}, {{99, 79}, 3}};
    for (const auto& [point, quadrant] : quadrants)
        EXPECT_EQ(AutoEnhance::findQuadrantForPoint(point, 50, 40), quadrant) << point.x << ", " << point.y;
}

// A patch size of 3 gives 9 pixels around each point and, at red 100, a sum of 900. The answer is
// an index into the list of points, or -1 for an empty list.
TEST(AutoEnhanceSampling, BestPointHasTheSmallestRedSum)
{
    AutoEnhance analyser;
    analyser.setPatchSize(3);
    std::vector<std::uint8_t> rgba(10 * 10 * 4, 100);
    const vImage_Buffer buffer{rgba.data(), 10, 10, 40};
    EXPECT_EQ(analyser.findBestSamplingPoint({{2, 2}, {7, 7}}, buffer), 0); // equal sums: the first
    rgba[(7 * 10 + 7) * 4] = 99;                                             // red of the second's centre
    EXPECT_EQ(analyser.findBestSamplingPoint({{2, 2}, {7, 7}}, buffer), 1);
    rgba[(7 * 10 + 7) * 4 + 1] = 0; // other channels do not count
    rgba[(2 * 10 + 2) * 4 + 1] = 0;
    EXPECT_EQ(analyser.findBestSamplingPoint({{2, 2}, {7, 7}}, buffer), 1);
    // Around (9, 9) four of the nine pixels lie inside the image and sum to 400. The sum is not
    // scaled up for the lost pixels, so the clipped patch beats 900.
    EXPECT_EQ(analyser.findBestSamplingPoint({{2, 2}, {9, 9}}, buffer), 1); // clipped at the corner
    EXPECT_EQ(analyser.findBestSamplingPoint({}, buffer), -1);
}

// ---- one search ------------------------------------------------------------------------

TEST(AutoEnhanceSearch, WhiteShareAndPointCountDecide)
{
    // 250 × 200 white, with grey blocks: 0.4 % grey is too white, two 13 × 13 blocks in
    // different quadrants (0.68 %) are enough, and the darker one wins.
    const auto search = [](const QImage& image, CGPoint origin = {0, 0}) {
        AutoEnhance analyser;
        analyser.setPatchSize(13);
        CIImagePtr found;
        // Both start at -1, so a 0 in the result shows that the completion ran and delivered it.
        double x = -1, y = -1;
        const CIImagePtr placed =
            ciImage(image)->imageByApplyingTransform(CGAffineTransformMakeTranslation(origin.x, origin.y));
        analyser.computeAutoWhiteBalanceForImage(placed, 0.4, [&](const CIImagePtr& i, double px, double py) {
            found = i;
            x = px;
            y = py;
        });
        return std::make_tuple(found, x, y);
    };
    QImage tooWhite = solidImage(250, 200, Qt::white);
    // The block has 13 × 15 = 195 of 50000 pixels, 0.39 %, though it is large enough to hold a
    // patch. The unnamed painter is destroyed at the end of the statement, which finishes the
    // drawing before the image is searched.
    QPainter(&tooWhite).fillRect(10, 10, 13, 15, QColor(128, 128, 128));
    const auto [none, nx, ny] = search(tooWhite);
    EXPECT_FALSE(none);
    EXPECT_EQ(nx, 0.0);

    QImage twoBlocks = solidImage(250, 200, Qt::white);
    {
        QPainter painter(&twoBlocks);
        painter.fillRect(10, 10, 13, 13, QColor(128, 128, 128));
        painter.fillRect(220, 170, 13, 13, QColor(80, 80, 80));
    }
    const auto [image, x, y] = search(twoBlocks);
    ASSERT_TRUE(image);
    // The darker block starts at (220, 170), so its centre is (226, 176) from the top, which is y
    // = 24 from the bottom.
    EXPECT_EQ(x, 226.0);
    EXPECT_EQ(y, 200.0 - 176); // image coordinates count from the bottom
    // An image away from the origin answers its own coordinates.
    const auto [moved, mx, my] = search(twoBlocks, {100, 50});
    ASSERT_TRUE(moved);
    EXPECT_EQ(mx, 326.0);
    EXPECT_EQ(my, 74.0);

    QImage oneBlock = solidImage(250, 200, Qt::white);
    // 1600 grey pixels are 3.2 %, far above the share that was enough for two blocks, so it is the
    // single sampling point that makes this search fail.
    QPainter(&oneBlock).fillRect(10, 10, 40, 40, QColor(128, 128, 128));
    EXPECT_FALSE(std::get<0>(search(oneBlock)));
}

// ---- white balance ---------------------------------------------------------------------

/// A grey card with a blue cast in the middle of a saturated orange surround.
QImage blueCastCard()
{
    // The card's channels differ by at most 15, from 118 in red to 133 in blue. It is vertically
    // centred, so its rows run from 60 to 240 whether counted from the top or the bottom.
    QImage image = solidImage(400, 300, QColor(230, 120, 20));
    QPainter(&image).fillRect(100, 60, 200, 180, QColor(118, 123, 133));
    return image;
}

TEST(AutoEnhanceWhiteBalance, BlueCastGreyCardComesOutNeutral)
{
    const CIFilterPtr filter = filterForImage(blueCastCard());
    ASSERT_TRUE(filter);
    AutoEnhance analyser;
    analyser.setRawFilter(filter);
    bool success = false;
    double temperature = 0, tint = 0;
    analyser.calculateAutoWBWithSynchronousCompletion([&](bool ok, double k, double t) {
        success = ok;
        temperature = k;
        tint = t;
    });
    ASSERT_TRUE(success);
    EXPECT_GT(temperature, 0);
    // The caller's filter is untouched.
    EXPECT_FALSE(filter->valueForKey(kCIInputNeutralLocationKey).isValid());

    // The correction goes on a copy so that `filter` can still render the uncorrected card for the
    // comparison below. Defaults come first, since setting them afterwards would overwrite the
    // temperature and tint.
    const CIFilterPtr balanced = filter->copy();
    balanced->setDefaults();
    balanced->setValue(temperature, kCIInputNeutralTemperatureKey);
    balanced->setValue(tint, kCIInputNeutralTintKey);
    // The rectangle keeps 50 pixels away from each edge of the card, so no orange enters the mean.
    const std::array<double, 3> card = meanColour(balanced->outputImage(), CGRectMake(150, 110, 100, 80));
    // Neutral within 2 % of full scale in each channel.
    EXPECT_NEAR(card[0], card[1], 0.02);
    EXPECT_NEAR(card[2], card[1], 0.02);
    const std::array<double, 3> before = meanColour(filter->outputImage(), CGRectMake(150, 110, 100, 80));
    // The card's blue exceeds its red by 15 of 255, about 0.059, just over the 0.05 asked here.
    EXPECT_GT(before[2] - before[0], 0.05); // the cast was there to begin with
}

/// A stand-in RAW filter whose neutral point moves the tint by a set amount.
class TintShiftFilter : public CIFilter {
    LM_OBJECT(TintShiftFilter)
public:
    // Static, hence shared by all instances: a test can set and read these fields without knowing
    // which filter object the analyser works on. They keep their values between tests, so a run
    // has to set them first.
    static inline double shiftedTint = 0;
    static inline int neutralPoints = 0;
    // The neutral location has no default and starts unset. Tint starts at 0, which makes
    // `shiftedTint` the whole change.
    static QList<CIFilterInput> inputTable()
    {
        return {{kCIInputImageKey, CIInputType::Image},
                {kCIInputEVKey, CIInputType::Number, 0.0},
                {kCIInputScaleFactorKey, CIInputType::Number, 1.0},
                {kCIInputNeutralTemperatureKey, CIInputType::Number, 5000.0},
                {kCIInputNeutralTintKey, CIInputType::Number, 0.0},
                {kCIInputNeutralLocationKey, CIInputType::Vector}};
    }
    // Setting a valid neutral point also overwrites temperature and tint. The inner calls name
    // CIFilter explicitly and so bypass this override; an invalid value, which clears the point,
    // is stored but neither counted nor followed by a shift.
    bool setValue(const QVariant& value, const QString& key, NSError* error = nullptr) override
    {
        if (!CIFilter::setValue(value, key, error))
            return false;
        if (key == kCIInputNeutralLocationKey && value.isValid()) {
            ++neutralPoints;
            CIFilter::setValue(6100.0, kCIInputNeutralTemperatureKey);
            CIFilter::setValue(shiftedTint, kCIInputNeutralTintKey);
        }
        return true;
    }
    // Applies only the scale factor, so the pixels searched do not depend on exposure, temperature
    // or tint.
    CIImagePtr outputImage() override
    {
        const CIImagePtr image = imageValue(kCIInputImageKey);
        const double s = numberValue(kCIInputScaleFactorKey, 1.0);
        return image ? image->imageByApplyingTransform(CGAffineTransformMakeScale(s, s)) : nullptr;
    }
};
LM_REGISTER_CIFILTER(TintShiftFilter)

TEST(AutoEnhanceWhiteBalance, TintChangeLimitAndThresholdLoop)
{
    // The limit on the tint change is 50 in either direction and includes 50 itself: 50.1 is
    // refused, and a refusal answers 0 for both numbers.
    const struct {
        double tint;
        bool success;
        double temperature;
    } cases[] = {{50.0, true, 6100}, {-50.0, true, 6100}, {50.1, false, 0}};
    for (const auto& c : cases) {
        CIFilterPtr stand = CIFilter::filterWithName(QStringLiteral("TintShiftFilter"));
        stand->setValue(variantFromObject(ciImage(blueCastCard())), kCIInputImageKey);
        TintShiftFilter::shiftedTint = c.tint;
        TintShiftFilter::neutralPoints = 0;
        AutoEnhance analyser;
        analyser.setRawFilter(stand);
        bool success = !c.success;
        double temperature = -1, tint = -1;
        analyser.calculateAutoWBWithSynchronousCompletion([&](bool ok, double k, double t) {
            success = ok;
            temperature = k;
            tint = t;
        });
        EXPECT_EQ(success, c.success) << c.tint;
        EXPECT_EQ(temperature, c.temperature) << c.tint;
        EXPECT_FLOAT_EQ(tint, c.success ? c.tint : 0.0) << c.tint;
        // The first found patch ends the loop, accepted or not.
        EXPECT_EQ(TintShiftFilter::neutralPoints, 1) << c.tint;
    }

    // Nothing but rejected pixels: every threshold fails.
    CIFilterPtr white = CIFilter::filterWithName(QStringLiteral("TintShiftFilter"));
    white->setValue(variantFromObject(ciImage(solidImage(200, 100, Qt::white))), kCIInputImageKey);
    TintShiftFilter::neutralPoints = 0;
    AutoEnhance analyser;
    analyser.setRawFilter(white);
    bool success = true;
    analyser.calculateAutoWBWithSynchronousCompletion([&](bool ok, double, double) { success = ok; });
    EXPECT_FALSE(success);
    EXPECT_EQ(TintShiftFilter::neutralPoints, 0);
}

// ---- the full analysis -----------------------------------------------------------------

TEST(AutoEnhanceFull, WhiteBalanceOnlyWhenIncluded)
{
    // The setting lives in the process-wide defaults, so it is written before each run and removed
    // at the end, leaving no stored value for later tests.
    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    for (const bool include : {true, false}) {
        defaults.setBool(include, QStringLiteral("Include AWB in Auto Enhance"));
        CIFilterPtr stand = CIFilter::filterWithName(QStringLiteral("TintShiftFilter"));
        stand->setValue(variantFromObject(ciImage(blueCastCard())), kCIInputImageKey);
        TintShiftFilter::shiftedTint = 4;
        TintShiftFilter::neutralPoints = 0;
        AutoEnhance analyser;
        analyser.setRawFilter(stand);
        int calls = 0;
        bool success = false;
        double temperature = -1, tint = -1;
        analyser.calculateAutoEnhanceWithSynchronousCompletion(
            [&](bool ok, const QList<CIFilterPtr>&, double k, double t, double) {
                ++calls;
                success = ok;
                temperature = k;
                tint = t;
            });
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(success);
        EXPECT_EQ(temperature, include ? 6100 : 0);
        EXPECT_EQ(tint, include ? 4 : 0);
        EXPECT_EQ(TintShiftFilter::neutralPoints, include ? 1 : 0);
        // What the analysis made is released at its end.
        EXPECT_FALSE(analyser.rawFilterImage());
        EXPECT_FALSE(analyser.autoWBCIContext());
        EXPECT_FALSE(analyser.autoWBBitmapContext());
    }
    defaults.removeObjectForKey(QStringLiteral("Include AWB in Auto Enhance"));
}

/// The numbers and vectors a filter holds, by key, for comparing analyses.
QMap<QString, QList<double>> filterInputs(const CIFilterPtr& filter)
{
    // A vector gives its X and Y, a number a list of one; inputs of other kinds are left out. QMap
    // keeps its keys sorted, so two key lists can be compared directly.
    QMap<QString, QList<double>> inputs;
    for (const QString& key : filter->inputKeys()) {
        const QVariant value = filter->valueForKey(key);
        if (const auto vector = objectFromVariant<CIVector>(value))
            inputs[key] = {vector->X(), vector->Y()};
        else if (bool ok = false; value.toDouble(&ok), ok)
            inputs[key] = {value.toDouble()};
    }
    return inputs;
}

// The combined run and the separate calls start from the same filter but use two analysers, so the
// second does not read state kept in the first. Scaled by 1024 / 1500, the height of 1000 becomes
// about 682.7.
TEST(AutoEnhanceFull, AnswersWhatItsStepsAnswerAlone)
{
    // Larger than the working scale, so the photo is resampled, to a height that is not whole
    // pixels; bright sky, a grey card and a dark foreground give every step something to find.
    QImage photo(1500, 1000, QImage::Format_RGB32);
    {
        QPainter painter(&photo);
        QLinearGradient sky(0, 0, 0, 600);
        sky.setColorAt(0, QColor(255, 255, 250));
        sky.setColorAt(1, QColor(120, 160, 230));
        painter.fillRect(0, 0, 1500, 600, sky);
        painter.fillRect(0, 600, 1500, 400, QColor(40, 70, 30));
        painter.fillRect(700, 650, 200, 150, QColor(120, 118, 112));
    }
    NSUserDefaults::standardUserDefaults().setBool(true, QStringLiteral("Include AWB in Auto Enhance"));
    // A shared_ptr calls its deleter even for a null pointer. That makes it a scope guard: the
    // setting is removed also when an ASSERT returns early.
    const std::shared_ptr<void> restore(nullptr, [](void*) {
        NSUserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("Include AWB in Auto Enhance"));
    });
    const CIFilterPtr filter = filterForImage(photo);
    ASSERT_TRUE(filter);

    AutoEnhance full;
    full.setRawFilter(filter);
    bool success = false;
    QList<CIFilterPtr> filters;
    double temperature = 0, tint = 0, overexposure = -1;
    full.calculateAutoEnhanceWithSynchronousCompletion(
        [&](bool ok, const QList<CIFilterPtr>& f, double k, double t, double o) {
            success = ok;
            filters = f;
            temperature = k;
            tint = t;
            overexposure = o;
        });

    AutoEnhance alone;
    alone.setRawFilter(filter);
    EXPECT_DOUBLE_EQ(overexposure, alone.calculateOverexposure());
    const QList<CIFilterPtr> aloneFilters = alone.calculateCoreImageAuto();
    ASSERT_EQ(filters.size(), aloneFilters.size());
    // An empty list would let the loop below pass without comparing anything.
    ASSERT_FALSE(filters.isEmpty());
    for (qsizetype i = 0; i < filters.size(); ++i) {
        ASSERT_EQ(filters[i]->className(), aloneFilters[i]->className());
        const auto a = filterInputs(filters[i]), b = filterInputs(aloneFilters[i]);
        // The keys have to match first, because the values of `b` are looked up with the keys of
        // `a`.
        ASSERT_EQ(a.keys(), b.keys()) << qPrintable(filters[i]->className());
        for (const QString& key : a.keys())
            for (qsizetype c = 0; c < a[key].size(); ++c)
                EXPECT_NEAR(a[key][c], b[key][c], 1e-6) << qPrintable(filters[i]->className()) << qPrintable(key);
    }
    bool aloneSuccess = false;
    double aloneTemperature = 0, aloneTint = 0;
    alone.calculateAutoWBWithSynchronousCompletion([&](bool ok, double k, double t) {
        aloneSuccess = ok;
        aloneTemperature = k;
        aloneTint = t;
    });
    ASSERT_TRUE(success);
    EXPECT_EQ(aloneSuccess, success);
    EXPECT_NEAR(temperature, aloneTemperature, 1e-3);
    EXPECT_NEAR(tint, aloneTint, 1e-3);
    EXPECT_FALSE(full.rawFilterImage());
}

TEST(AutoEnhanceFull, PixelBufferOperations)
{
    const CVPixelBufferRef buffer = AutoEnhance::pixelBufferForWidth(16, 8, kCVPixelFormatType_32BGRA);
    ASSERT_TRUE(buffer);
    ASSERT_TRUE(CVImageBufferGetColorSpace(buffer));
    EXPECT_EQ(CGColorSpaceCopyName(CVImageBufferGetColorSpace(buffer)), kCGColorSpaceSRGB);
    EXPECT_FALSE(AutoEnhance::pixelBufferForWidth(0, 8, kCVPixelFormatType_32BGRA));

    // An image away from the origin is moved to it; the buffer then holds its pixels.
    const CIImagePtr red = CIImage::imageWithColor(CIColor::colorWithRed(1.0, 0.0, 0.0))
                               ->imageByCroppingToRect(CGRectMake(100, 50, 16, 8));
    AutoEnhance analyser;
    const CIImagePtr image = AutoEnhance::pixelBuffer(buffer, red, analyser.makeCIContext());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->extent(), CGRectMake(0, 0, 16, 8));
    // The base address is read between lock and unlock, and both take the same flag. In BGRA order
    // byte 0 is blue, 2 red and 3 alpha.
    CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
    const auto* bgra = static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddress(buffer));
    EXPECT_EQ(bgra[0], 0);
    EXPECT_EQ(bgra[2], 255);
    EXPECT_EQ(bgra[3], 255);
    CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
}

} // namespace
