// The face detector and the face balance the automatic adjustments build from it.

#include "CoreImageTestSupport.h"

#include "platform/coreimage/CIAutoAdjustment.h"
#include "platform/coreimage/CIColor.h"
#include "platform/coreimage/CIDetector.h"
#include "platform/coreimage/CIFilter.h"
#include "platform/foundation/NSCoding.h"
#include "platform/graphics/CGColorSpace.h"
#include "tests/support/Fixtures.h"
#include "tests/support/SyntheticScenes.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>

using lumora::test::PortraitLayout;
using lumora::test::Scene;

namespace {

CIImagePtr imageOf(const Scene& scene)
{
    const QByteArray bytes(reinterpret_cast<const char*>(scene.rgba.data()), qsizetype(scene.rgba.size()));
    return CIImage::imageWithBitmapData(bytes, scene.rowBytes(), CGSizeMake(scene.width, scene.height), kCIFormatRGBA8,
                                        CGColorSpaceCreateWithName(kCGColorSpaceSRGB));
}

/// The drawn face's centre in image coordinates (y up).
CGPoint faceCentre(const Scene& scene, const PortraitLayout& layout)
{
    return {layout.centreX * scene.width, (1.0 - layout.centreY) * scene.height};
}

CIDetectorPtr faceDetector(const QString& accuracy = CIDetectorAccuracyHigh)
{
    return CIDetector::detectorOfType(CIDetectorTypeFace, nullptr, {{CIDetectorAccuracy, accuracy}});
}

/// The orientation that undoes `orientation`.
int inverseOrientation(int orientation) { return orientation == 6 ? 8 : orientation == 8 ? 6 : orientation; }

CIFilterPtr faceBalanceIn(const QList<CIFilterPtr>& filters)
{
    for (const CIFilterPtr& f : filters)
        if (f->name() == QLatin1String("CIFaceBalance"))
            return f;
    return nullptr;
}

} // namespace

// The drawn face is found in each orientation the file may be stored in, at its place in
// the stored image's own coordinates; searched without its orientation, a turned face is not.
TEST(FaceDetector, FindsTheDrawnFaceInEveryOrientation)
{
    const PortraitLayout layout{0.42, 0.45, 240};
    const Scene scene = lumora::test::syntheticPortrait(900, 700, layout);
    const CIImagePtr upright = imageOf(scene);
    const CGPoint centre = faceCentre(scene, layout);
    for (const QString& accuracy : {CIDetectorAccuracyHigh, CIDetectorAccuracyLow}) {
        const CIDetectorPtr detector = faceDetector(accuracy);
        ASSERT_TRUE(detector) << qPrintable(accuracy);
        for (const int orientation : {1, 2, 3, 4, 5, 6, 7, 8}) {
            SCOPED_TRACE(testing::Message() << qPrintable(accuracy) << " orientation " << orientation);
            // Stored so that applying `orientation` makes it upright again.
            const CIImagePtr stored = upright->imageByApplyingOrientation(inverseOrientation(orientation));
            const CGAffineTransform toStored =
                CGAffineTransformInvert(stored->imageTransformForOrientation(orientation));
            const CGPoint expected = CGPointApplyAffineTransform(centre, toStored);

            const QList<CIFeaturePtr> faces = detector->featuresInImage(stored, {{CIDetectorImageOrientation, orientation}});
            ASSERT_EQ(faces.size(), 1);
            EXPECT_EQ(faces[0]->type(), CIFeatureTypeFace);
            EXPECT_TRUE(std::dynamic_pointer_cast<CIFaceFeature>(faces[0]));
            const CGRect bounds = faces[0]->bounds();
            EXPECT_NEAR(CGRectGetMidX(bounds), expected.x, 0.15 * layout.faceWidth);
            EXPECT_NEAR(CGRectGetMidY(bounds), expected.y, 0.2 * layout.faceWidth);
            EXPECT_GT(bounds.size.width, 0.4 * layout.faceWidth);
            EXPECT_LT(bounds.size.width, 1.6 * layout.faceWidth);
            if (orientation >= 5) { // a face lying on its side is not searched for
                EXPECT_TRUE(detector->featuresInImage(stored).isEmpty());
            }
        }
    }
    EXPECT_FALSE(CIDetector::detectorOfType(QStringLiteral("CIDetectorTypeRectangle"), nullptr));
}

// Inputs with no room for a face, or far too much, answer at once and never crash; a huge
// image is searched downscaled, so its face is still found.
TEST(FaceDetector, SmallEmptyUnboundedAndHugeImages)
{
    const CIDetectorPtr detector = faceDetector();
    ASSERT_TRUE(detector);
    const CIImagePtr grey = CIImage::imageWithColor(CIColor::colorWithRed(0.5, 0.5, 0.5));
    struct Case {
        const char* name;
        CIImagePtr image;
    };
    for (const Case& c : {Case{"nil", nullptr}, Case{"empty", CIImage::emptyImage()}, Case{"unbounded", grey},
                          Case{"1×1", grey->imageByCroppingToRect(CGRectMake(0, 0, 1, 1))},
                          Case{"23×23", grey->imageByCroppingToRect(CGRectMake(0, 0, 23, 23))},
                          Case{"1×100000", grey->imageByCroppingToRect(CGRectMake(0, 0, 1, 100000))},
                          Case{"half a pixel", grey->imageByCroppingToRect(CGRectMake(0.25, 0.25, 0.5, 0.5))},
                          Case{"beyond measure", grey->imageByCroppingToRect(CGRectMake(0, 0, 1e200, 1e200))},
                          Case{"no face, 30000×20000", imageOf(lumora::test::syntheticLandscape(600, 400))
                                                            ->imageByApplyingTransform(CGAffineTransformMakeScale(50, 50))}}) {
        EXPECT_TRUE(detector->featuresInImage(c.image).isEmpty()) << c.name;
        EXPECT_TRUE(detector->featuresInImage(c.image, {{CIDetectorImageOrientation, 6}}).isEmpty()) << c.name;
    }

    const PortraitLayout layout{0.5, 0.45, 200};
    const Scene scene = lumora::test::syntheticPortrait(600, 450, layout);
    const double scale = 40.0; // 24000 × 18000
    const CIImagePtr huge = imageOf(scene)->imageByApplyingTransform(CGAffineTransformMakeScale(scale, scale));
    const QList<CIFeaturePtr> faces = detector->featuresInImage(huge, {{CIDetectorImageOrientation, 99}});
    ASSERT_EQ(faces.size(), 1);
    const CGPoint centre = faceCentre(scene, layout);
    EXPECT_NEAR(CGRectGetMidX(faces[0]->bounds()), centre.x * scale, 0.15 * layout.faceWidth * scale);
    EXPECT_NEAR(CGRectGetMidY(faces[0]->bounds()), centre.y * scale, 0.2 * layout.faceWidth * scale);

    // Only faces at least the minimum feature size are answered.
    const CIDetectorPtr large = CIDetector::detectorOfType(
        CIDetectorTypeFace, nullptr, {{CIDetectorAccuracy, CIDetectorAccuracyHigh}, {CIDetectorMinFeatureSize, 0.9}});
    ASSERT_TRUE(large);
    EXPECT_TRUE(large->featuresInImage(huge).isEmpty());
}

// A face in the photo gives a face balance from its skin: the chroma of the drawn skin (the
// shading towards the cheeks dims it a little), within the filter's ranges, first in the
// list. Photos without faces, and a given empty list of faces, give none.
TEST(AutoAdjustmentFaces, FaceBalanceMeasuresTheSkin)
{
    struct Tone {
        const char* name;
        std::array<double, 3> skin;
    };
    for (const Tone& tone : {Tone{"light", {0.86, 0.66, 0.54}}, Tone{"darker", {0.66, 0.47, 0.36}},
                             Tone{"blue cast", {0.62, 0.64, 0.78}}, Tone{"green cast", {0.62, 0.72, 0.5}}}) {
        SCOPED_TRACE(tone.name);
        PortraitLayout layout;
        layout.skin = tone.skin;
        const CIImagePtr photo = imageOf(lumora::test::syntheticPortrait(1024, 768, layout));
        const QList<CIFilterPtr> filters = autoAdjustmentFiltersWithOptions(photo, {{kCIImageAutoAdjustRedEye, false}});
        ASSERT_FALSE(filters.isEmpty());
        const CIFilterPtr balance = filters.first();
        ASSERT_EQ(balance->name(), QStringLiteral("CIFaceBalance"));
        const double i = balance->valueForKey(QStringLiteral("inputOrigI")).toDouble();
        const double q = balance->valueForKey(QStringLiteral("inputOrigQ")).toDouble();
        const auto& [r, g, b] = tone.skin;
        const double skinI = 0.595716 * r - 0.274453 * g - 0.321263 * b;
        const double skinQ = 0.211456 * r - 0.522591 * g + 0.311135 * b;
        EXPECT_NEAR(i, 0.9 * skinI, 0.15 * std::fabs(skinI) + 0.01);
        EXPECT_NEAR(q, 0.9 * skinQ, 0.15 * std::fabs(skinQ) + 0.01);
        EXPECT_LE(std::fabs(i), 0.5957);
        EXPECT_LE(std::fabs(q), 0.5226);
        for (const CIFilterPtr& f : filters)
            EXPECT_NE(f->name(), QStringLiteral("CIRedEyeCorrections"));

        // The caller's faces replace the search: none given, no face balance.
        EXPECT_FALSE(faceBalanceIn(autoAdjustmentFiltersWithOptions(photo, {{kCIImageAutoAdjustFeatures, QVariantList()}})));
        EXPECT_TRUE(autoAdjustmentFiltersWithOptions(photo, {{kCIImageAutoAdjustEnhance, false}}).isEmpty());
    }

    // Faces handed in are measured where they are.
    const PortraitLayout layout;
    const Scene scene = lumora::test::syntheticPortrait(1024, 768, layout);
    const CGPoint centre = faceCentre(scene, layout);
    const auto face = std::make_shared<CIFaceFeature>(CGRectMake(centre.x - 120, centre.y - 130, 240, 240));
    const CIFilterPtr given = faceBalanceIn(autoAdjustmentFiltersWithOptions(
        imageOf(scene), {{kCIImageAutoAdjustFeatures, QVariantList{variantFromObject(face)}}}));
    ASSERT_TRUE(given);
    EXPECT_GT(given->valueForKey(QStringLiteral("inputOrigI")).toDouble(), 0.1);

    const CIImagePtr landscape = imageOf(lumora::test::syntheticLandscape(1024, 683));
    EXPECT_FALSE(faceBalanceIn(autoAdjustmentFiltersWithOptions(landscape)));
    EXPECT_FALSE(autoAdjustmentFiltersWithOptions(landscape).isEmpty()); // the rest still runs
    LUMORA_REQUIRE_FIXTURE(sony, "jpeg/sony-a6000.jpg");
    const CIImagePtr city = CIImage::imageWithContentsOfURL(QUrl::fromLocalFile(sony));
    ASSERT_TRUE(city);
    EXPECT_FALSE(faceBalanceIn(autoAdjustmentFiltersWithOptions(city)));
}
