// Auto enhance on photos with and without faces: the analysis' face balance and what the
// adjustment makes of it.

#include "LumoraExtension/model/WhiteBalanceAdjustment.h"
#include "LumoraExtension/render/AutoEnhance.h"
#include "LumoraExtension/render/AutoEnhanceAdjustment.h"
#include "tests/LumoraExtension/render/AutoEnhanceTestSupport.h"
#include "platform/coreimage/CIRAWFilter.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/graphics/CGImage.h"
#include "platform/imageio/CGImageDestination.h"
#include "platform/imageio/CGImageProperties.h"
#include "tests/support/Fixtures.h"
#include "tests/support/SyntheticScenes.h"

#include <QImage>
#include <QTransform>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace lumora::test;

QImage qImageOf(const Scene& scene)
{
    return QImage(scene.rgba.data(), scene.width, scene.height, qsizetype(scene.rowBytes()), QImage::Format_RGBA8888)
        .copy();
}

/// A JPEG of the image stored with an EXIF orientation.
QByteArray jpegWithOrientation(const QImage& image, int orientation)
{
    QByteArray data;
    auto destination = CGImageDestinationCreateWithData(&data, QStringLiteral("public.jpeg"), 1);
    if (!destination)
        return {};
    CGImageDestinationAddImage(destination, CGImageCreateWithQImage(image, CGColorSpaceCreateWithName(kCGColorSpaceSRGB)),
                               {{kCGImagePropertyOrientation, orientation}});
    return CGImageDestinationFinalize(destination) ? data : QByteArray();
}

struct Analysis {
    bool success = false;
    QList<CIFilterPtr> filters;
    double temperature = -1, tint = -1;
    CIFilterPtr faceBalance;
};

Analysis analyse(AutoEnhance& analyser)
{
    Analysis a;
    analyser.calculateAutoEnhanceWithSynchronousCompletion(
        [&](bool ok, const QList<CIFilterPtr>& filters, double temperature, double tint, double) {
            a.success = ok;
            a.filters = filters;
            a.temperature = temperature;
            a.tint = tint;
        });
    for (const CIFilterPtr& f : a.filters)
        if (AutoEnhanceAdjustment::filterIsFaceBalance(f))
            a.faceBalance = f;
    return a;
}

/// "Include AWB in Auto Enhance" on for the test's length.
struct IncludeWhiteBalance {
    IncludeWhiteBalance() { NSUserDefaults::standardUserDefaults().setBool(true, kKey); }
    ~IncludeWhiteBalance() { NSUserDefaults::standardUserDefaults().removeObjectForKey(kKey); }
    const QString kKey = QStringLiteral("Include AWB in Auto Enhance");
};

} // namespace

// A portrait larger than the working scale, searched at it: the face gives a face balance,
// which stands in for the automatic white balance. The adjustment stores and applies it, and
// its expansion shows the edit's own white balance at its defaults, not applied.
TEST(AutoEnhanceFaces, FaceBalanceStandsInForTheWhiteBalance)
{
    const IncludeWhiteBalance include;
    PortraitLayout layout;
    layout.faceWidth = 380;
    const CIFilterPtr filter = filterForImage(qImageOf(syntheticPortrait(1500, 1100, layout)));
    ASSERT_TRUE(filter);
    AutoEnhance analyser;
    analyser.setRawFilter(filter);
    const Analysis a = analyse(analyser);
    ASSERT_TRUE(a.faceBalance);
    const double i = a.faceBalance->valueForKey(QStringLiteral("inputOrigI")).toDouble();
    const double q = a.faceBalance->valueForKey(QStringLiteral("inputOrigQ")).toDouble();
    EXPECT_GT(i, 0.05); // skin leans warm
    EXPECT_LT(i, 0.5957);
    EXPECT_LT(std::fabs(q), 0.1);
    EXPECT_TRUE(AutoEnhance::shouldApplyCIFaceBalanceBasedOnCIAutoAdjustments(a.filters));
    // No automatic white balance ran.
    EXPECT_TRUE(a.success);
    EXPECT_EQ(a.temperature, 0);
    EXPECT_EQ(a.tint, 0);

    const auto adjustment = AutoEnhanceAdjustment::performAutoEnhance(analyser, false);
    ASSERT_TRUE(adjustment);
    EXPECT_FALSE(adjustment->hasTempTint());
    EXPECT_TRUE(adjustment->applyFaceBalance());
    ASSERT_TRUE(adjustment->faceBalanceFilter());
    const QList<CIFilterPtr> rendered = adjustment->configuredFiltersForImage(nullptr, false, false, 1);
    ASSERT_EQ(rendered.size(), 1);
    EXPECT_TRUE(AutoEnhanceAdjustment::filterIsFaceBalance(rendered[0]));

    auto whiteBalance = std::make_shared<WhiteBalanceAdjustment>();
    whiteBalance->setTemperatureDefault(5400);
    whiteBalance->setTintDefault(12);
    whiteBalance->setTemperature(3000);
    whiteBalance->setApplied(true);
    std::shared_ptr<WhiteBalanceAdjustment> shown;
    for (const AdjustmentPtr& added : adjustment->adjustmentsForAutoEnhanceWithWhiteBalanceAdjustment(whiteBalance))
        if (auto wb = std::dynamic_pointer_cast<WhiteBalanceAdjustment>(added))
            shown = wb;
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->temperature(), 5400);
    EXPECT_EQ(shown->tint(), 12);
    EXPECT_FALSE(shown->applied());
    for (const AdjustmentPtr& added : adjustment->adjustmentsForAutoEnhanceWithWhiteBalanceAdjustment(nullptr))
        EXPECT_FALSE(std::dynamic_pointer_cast<WhiteBalanceAdjustment>(added));
}

// Photos without faces propose no face balance, and the automatic white balance runs.
TEST(AutoEnhanceFaces, NoFacesNoFaceBalance)
{
    const IncludeWhiteBalance include;
    std::vector<std::pair<const char*, CIFilterPtr>> photos{{"landscape", filterForImage(qImageOf(syntheticLandscape(1500, 1000)))}};
    if (const QString sony = fixturePath(QStringLiteral("jpeg/sony-a6000.jpg")); !sony.isEmpty())
        photos.emplace_back("sony", CIRAWFilter::filterWithImageURL(QUrl::fromLocalFile(sony)));
    for (const auto& [name, filter] : photos) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(filter);
        AutoEnhance analyser;
        analyser.setRawFilter(filter);
        const Analysis a = analyse(analyser);
        EXPECT_FALSE(a.faceBalance);
        EXPECT_FALSE(a.filters.isEmpty());
        const auto adjustment = AutoEnhanceAdjustment::performAutoEnhance(analyser, false);
        EXPECT_FALSE(adjustment->faceBalanceFilter());
        EXPECT_FALSE(adjustment->applyFaceBalance());
    }
}

// A photo stored on its side: the RAW filter turns it upright, and the face is found there
// (the file's orientation is not applied a second time).
TEST(AutoEnhanceFaces, FaceInAPhotoStoredOnItsSide)
{
    PortraitLayout layout;
    layout.faceWidth = 300;
    const QImage upright = qImageOf(syntheticPortrait(1200, 900, layout));
    // Orientation 6 shows the stored pixels turned a quarter clockwise.
    const QByteArray jpeg = jpegWithOrientation(upright.transformed(QTransform().rotate(-90)), 6);
    ASSERT_FALSE(jpeg.isEmpty());
    const CIFilterPtr filter = CIRAWFilter::filterWithImageData(jpeg);
    ASSERT_TRUE(filter);
    const CGRect shown = filter->outputImage()->extent();
    EXPECT_GT(shown.size.width, shown.size.height); // upright: landscape again
    AutoEnhance analyser;
    analyser.setRawFilter(filter);
    EXPECT_TRUE(analyse(analyser).faceBalance);
}
