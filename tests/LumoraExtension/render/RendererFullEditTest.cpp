#include "LumoraExtension/model/BasicsAdjustment.h"
#include "LumoraExtension/model/CropAdjustment.h"
#include "LumoraExtension/model/CurvePoint.h"
#include "LumoraExtension/model/CurvesAdjustment.h"
#include "LumoraExtension/model/HSLColorAdjustment.h"
#include "LumoraExtension/model/RFTAdjustment.h"
#include "LumoraExtension/model/SharpenAdjustment.h"
#include "LumoraExtension/model/ToneAdjustment.h"
#include "LumoraExtension/model/VignetteAdjustment.h"
#include "LumoraExtension/model/WhiteBalanceAdjustment.h"
#include "LumoraExtension/render/LUTAdjustment.h"
#include "LumoraExtension/render/macOSRenderer.h"
#include "RendererTestSupport.h"
#include "platform/coreimage/CIRAWFilter.h"
#include "platform/foundation/UniformTypeIdentifiers.h"
#include "platform/imageio/CGImageDestination.h"
#include "platform/imageio/CGImageSource.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <cstring>
#include <future>

namespace {

template <typename A>
std::shared_ptr<A> applied()
{
    auto adjustment = std::make_shared<A>();
    adjustment->setApplied(true);
    return adjustment;
}

// A small warming look: red lifted, blue lowered, as a 2-point cube.
QByteArray warmCube()
{
    QByteArray data(8 * 16, Qt::Uninitialized);
    auto* p = reinterpret_cast<float*>(data.data());
    for (int b = 0; b < 2; ++b)
        for (int g = 0; g < 2; ++g)
            for (int r = 0; r < 2; ++r, p += 4) {
                p[0] = 0.05f + 0.95f * float(r);
                p[1] = float(g);
                p[2] = 0.9f * float(b);
                p[3] = 1.f;
            }
    return data;
}

EditModelPtr fullEdit(const QUrl& url)
{
    const EditModelPtr model = std::make_shared<EditModel>(url);
    auto wb = applied<WhiteBalanceAdjustment>();
    wb->setTemperature(5200);
    wb->setTint(8);
    wb->setTemperatureDefault(6500);
    auto tone = applied<ToneAdjustment>();
    tone->setExposure(0.3);
    tone->setShadows(0.2);
    tone->setHighlights(0.8);
    auto basics = applied<BasicsAdjustment>();
    basics->setContrast(1.1);
    basics->setSaturation(1.2);
    basics->setVibrancy(0.2);
    auto curves = applied<CurvesAdjustment>();
    CurveSet set = CurvesAdjustment::defaultCurves();
    set[3] = {std::make_shared<CurvePoint>(NSPoint{0, 0}, true, false),
              std::make_shared<CurvePoint>(NSPoint{0, 0}, false, false),
              std::make_shared<CurvePoint>(NSPoint{0.5, 0.58}, false, false),
              std::make_shared<CurvePoint>(NSPoint{1, 1}, false, false),
              std::make_shared<CurvePoint>(NSPoint{1, 1}, true, false)};
    curves->setCurvePoints(set);
    auto hsl = applied<HSLColorAdjustment>();
    hsl->setValueForKey(0.3, QStringLiteral("4|saturation"));
    hsl->setValueForKey(-0.1, QStringLiteral("1|hue"));
    auto lut = applied<LUTAdjustment>();
    lut->setAmount(0.8);
    lut->setCubeSize(2);
    lut->setCubeData(warmCube());
    auto sharpen = applied<SharpenAdjustment>();
    sharpen->setSharpen(0.5);
    auto crop = applied<CropAdjustment>();
    crop->setCropRect(CGRectMake(600, 400, 4000, 2800));
    auto vignette = applied<VignetteAdjustment>();
    vignette->setAmount(0.6);
    vignette->setRadius(0.7);
    model->setAdjustments({model->rftAdjustment(), wb, tone, basics, curves, hsl, lut, sharpen, crop, vignette});
    return model;
}

CIImagePtr through(const QList<CIFilterPtr>& filters, CIImagePtr image, bool toOrigin)
{
    for (const CIFilterPtr& filter : filters) {
        filter->setValue(variantFromObject(image), kCIInputImageKey);
        image = filter->outputImage();
        filter->setValue(QVariant(), kCIInputImageKey);
        if (!image)
            return nullptr;
        const CGRect e = image->extent();
        if (toOrigin && (e.origin.x != 0 || e.origin.y != 0))
            image = image->imageByApplyingTransform(CGAffineTransformMakeTranslation(-e.origin.x, -e.origin.y));
    }
    return image;
}

// The same edit, one adjustment after another, with the engine's filters.
CIImagePtr stepByStep(const QUrl& url, const EditModelPtr& model, double scale)
{
    const CIFilterPtr source = CIRAWFilter::filterWithImageURL(url);
    const auto wb = std::dynamic_pointer_cast<WhiteBalanceAdjustment>(model->firstWhiteBalanceAdjustment());
    source->setValue(std::dynamic_pointer_cast<ToneAdjustment>(model->firstToneAdjustment())->exposure(), kCIInputEVKey);
    source->setValue(wb->temperature(), kCIInputNeutralTemperatureKey);
    source->setValue(wb->tint(), kCIInputNeutralTintKey);
    source->setValue(scale, kCIInputScaleFactorKey);
    CIImagePtr image = source->outputImage();
    CGRect cropRect = CGRectZero;
    for (const AdjustmentPtr& adjustment : model->adjustments()) {
        const bool isCrop = isKindOf<CropAdjustment>(adjustment.get());
        image = through(adjustment->configuredFiltersForImage(image, false, false, scale), image, isCrop);
        if (isCrop)
            cropRect = std::static_pointer_cast<CropAdjustment>(adjustment)->cropRect();
    }
    for (const AdjustmentPtr& adjustment : model->adjustments())
        image = through(adjustment->configuredPostCropFilters(image, false, scale, cropRect), image, true);
    return image;
}

QByteArray pixelsOf(const CGImageRef& image) { return CGDataProviderCopyData(CGImageGetDataProvider(image)); }

TEST(RendererFullEdit, SonyPhotoThroughTheGraphMatchesTheStepByStepEdit)
{
    LUMORA_REQUIRE_FIXTURE(path, "jpeg/sony-a6000.jpg");
    const QUrl url = QUrl::fromLocalFile(path);
    constexpr double kScale = 0.25;
    const EditModelPtr model = fullEdit(url);
    const CGSize size = CGSizeMake(4000 * kScale, 2800 * kScale);
    const CGColorSpaceRef sRGB = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);

    auto renderer = std::make_shared<macOSRenderer>(model, url, QByteArray(), QString(), true, true);
    std::promise<CGImageRef> done;
    renderer->renderCGImageAtSize(size, model, sRGB, kScale, 16, nullptr,
                                  [&](const CGImageRef& image, const NSError*, bool success) {
                                      done.set_value(success ? image : nullptr);
                                  });
    const CGImageRef rendered = done.get_future().get();
    ASSERT_NE(rendered, nullptr);
    ASSERT_EQ(CGImageGetWidth(rendered), std::size_t(size.width));
    ASSERT_EQ(CGImageGetHeight(rendered), std::size_t(size.height));

    QTemporaryDir dir;
    const QUrl file = QUrl::fromLocalFile(dir.filePath(QStringLiteral("edited.png")));
    const CGImageDestinationRef destination = CGImageDestinationCreateWithURL(file, kUTTypePNG, 1);
    CGImageDestinationAddImage(destination, rendered);
    ASSERT_TRUE(CGImageDestinationFinalize(destination));
    const CGImageRef written = CGImageSourceCreateImageAtIndex(CGImageSourceCreateWithURL(file), 0);
    ASSERT_NE(written, nullptr);
    ASSERT_EQ(CGImageGetBitsPerComponent(written), 16u);

    const CIImagePtr expected = stepByStep(url, fullEdit(url), kScale);
    ASSERT_NE(expected, nullptr);
    const CGImageRef reference = CIContext::contextWithOptions({})->createCGImage(
        expected, CGRectMake(0, 0, size.width, size.height), kCIFormatRGBA16, sRGB);
    ASSERT_NE(reference, nullptr);

    const QByteArray a = pixelsOf(written), b = pixelsOf(reference);
    const std::size_t rowA = CGImageGetBytesPerRow(written), rowB = CGImageGetBytesPerRow(reference);
    // The photo is opaque, so its file holds no alpha: the colours are compared.
    const std::size_t channelsA = CGImageGetBitsPerPixel(written) / 16;
    ASSERT_GE(channelsA, 3u);
    int worst = 0;
    double meanDifference = 0;
    for (std::size_t y = 0; y < std::size_t(size.height); ++y)
        for (std::size_t x = 0; x < std::size_t(size.width); ++x)
            for (std::size_t c = 0; c < 3; ++c) {
                quint16 va, vb;
                std::memcpy(&va, a.constData() + y * rowA + (x * channelsA + c) * 2, 2);
                std::memcpy(&vb, b.constData() + y * rowB + (x * 4 + c) * 2, 2);
                worst = std::max(worst, std::abs(int(va) - int(vb)));
                meanDifference += std::abs(int(va) - int(vb));
            }
    meanDifference /= size.width * size.height * 3;
    // Both run the same filters; the file adds only 16-bit rounding.
    EXPECT_LE(worst, 2 * 257) << "mean " << meanDifference;
    EXPECT_LT(meanDifference, 20.0);

    // Neither side dropped the edit: the unedited crop differs clearly.
    const CIFilterPtr plainSource = CIRAWFilter::filterWithImageURL(url);
    plainSource->setValue(kScale, kCIInputScaleFactorKey);
    const CIImagePtr plain = plainSource->outputImage()
                                 ->imageByCroppingToRect(CGRectMake(150, 100, size.width, size.height))
                                 ->imageByApplyingTransform(CGAffineTransformMakeTranslation(-150, -100));
    const QByteArray c = pixelsOf(CIContext::contextWithOptions({})->createCGImage(
        plain, CGRectMake(0, 0, size.width, size.height), kCIFormatRGBA16, sRGB));
    double editDifference = 0;
    for (std::size_t y = 0; y < std::size_t(size.height); ++y)
        for (std::size_t x = 0; x < std::size_t(size.width) * 3; ++x) {
            quint16 va, vc;
            std::memcpy(&va, a.constData() + y * rowA + (x / 3 * 4 + x % 3) * 2, 2);
            std::memcpy(&vc, c.constData() + y * rowB + (x / 3 * 4 + x % 3) * 2, 2);
            editDifference += std::abs(int(va) - int(vc));
        }
    EXPECT_GT(editDifference / (size.width * size.height * 3), 1000.0);
}

} // namespace
