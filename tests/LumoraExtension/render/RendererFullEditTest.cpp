/*
 * Checks the renderer's finished pictures against pictures got by another route, pixel by pixel,
 * for one photo carrying an edit of ten adjustments. The first test exports at a quarter scale,
 * sends the result through a PNG file and compares it with the same edit applied filter by filter
 * outside the renderer. The second test drives a screen renderer through a simulated slider drag,
 * then asks that the frame at rest equal a fresh export of the model as the drag left it. Both
 * build their model with the same helper, and their render sizes are its crop size times the
 * scale, so a changed crop must be carried into those sizes.
 */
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
#include "platform/display/CGLContext.h"
#include "platform/foundation/UniformTypeIdentifiers.h"
#include "platform/imageio/CGImageDestination.h"
#include "platform/imageio/CGImageSource.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <cstring>
#include <future>

namespace {

// Makes an adjustment with its applied flag already set; fullEdit() then needs to fill in just the
// values.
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
    // Two points on each of three axes give 8 entries of four floats, 16 bytes each, so 128 bytes.
    // The loops write every one of them, which is why the array may start uninitialized.
    QByteArray data(8 * 16, Qt::Uninitialized);
    auto* p = reinterpret_cast<float*>(data.data());
    // Blue is the outermost loop and red the innermost, so red varies fastest, the order Core
    // Image uses for cube data. Swapping the loops would exchange the channels.
    for (int b = 0; b < 2; ++b)
        for (int g = 0; g < 2; ++g)
            for (int r = 0; r < 2; ++r, p += 4) {
                // Red 0 becomes 0.05 and red 1 stays 1.0, while full blue drops to 0.9; black
                // therefore gains a little red and white loses a little blue.
                p[0] = 0.05f + 0.95f * float(r);
                p[1] = float(g);
                p[2] = 0.9f * float(b);
                p[3] = 1.f;
            }
    return data;
}

// Builds a new model with new adjustment objects on each call, so two callers can hold equal edits
// without sharing state.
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
    // The knot at index 2, (0.5, 0.58), lifts the middle of the curve at index 3; the drag test
    // replaces exactly that element, so its position in this list matters. The end points are each
    // given twice, differing in the first flag.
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
    // Must agree with the cube data: size 2 means 2 x 2 x 2 = 8 entries, which is what warmCube()
    // returns.
    lut->setCubeSize(2);
    lut->setCubeData(warmCube());
    auto sharpen = applied<SharpenAdjustment>();
    sharpen->setSharpen(0.5);
    auto crop = applied<CropAdjustment>();
    // Given in pixels of the full-size photo. At scale 0.25 it becomes 1000x700 at 150,100, and at
    // 0.2 it becomes 800x560; the tests below repeat these numbers.
    crop->setCropRect(CGRectMake(600, 400, 4000, 2800));
    auto vignette = applied<VignetteAdjustment>();
    vignette->setAmount(0.6);
    vignette->setRadius(0.7);
    // The model's own RFT adjustment is put back in the list, since setAdjustments() is given the
    // complete set.
    model->setAdjustments({model->rftAdjustment(), wb, tone, basics, curves, hsl, lut, sharpen, crop, vignette});
    return model;
}

// Chains the filters by feeding each one's output to the next. An empty list returns the image as
// it came, and a filter without output ends the chain with null. With toOrigin set, each result is
// moved so that its extent starts at 0,0.
CIImagePtr through(const QList<CIFilterPtr>& filters, CIImagePtr image, bool toOrigin)
{
    for (const CIFilterPtr& filter : filters) {
        // The output has to be fetched while the input is set. The input is then cleared so that a
        // filter object living longer than this loop does not hold on to the image.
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
    // Exposure, temperature and tint are inputs of the decoder, so they are set here and not met
    // as separate filters. The model must contain a tone and a white balance adjustment, as both
    // casts are dereferenced directly.
    const CIFilterPtr source = CIRAWFilter::filterWithImageURL(url);
    const auto wb = std::dynamic_pointer_cast<WhiteBalanceAdjustment>(model->firstWhiteBalanceAdjustment());
    source->setValue(std::dynamic_pointer_cast<ToneAdjustment>(model->firstToneAdjustment())->exposure(), kCIInputEVKey);
    source->setValue(wb->temperature(), kCIInputNeutralTemperatureKey);
    source->setValue(wb->tint(), kCIInputNeutralTintKey);
    source->setValue(scale, kCIInputScaleFactorKey);
    CIImagePtr image = source->outputImage();
    CGRect cropRect = CGRectZero;
    // First pass, in the order the model reports its adjustments. The result is moved to the
    // origin after the crop alone, so what follows works in the cropped picture's coordinates.
    for (const AdjustmentPtr& adjustment : model->adjustments()) {
        const bool isCrop = isKindOf<CropAdjustment>(adjustment.get());
        image = through(adjustment->configuredFiltersForImage(image, false, false, scale), image, isCrop);
        if (isCrop)
            cropRect = std::static_pointer_cast<CropAdjustment>(adjustment)->cropRect();
    }
    // Second pass, for filters that need the finished crop. It cannot be merged into the first,
    // because cropRect is known only once the crop adjustment has been reached; without one it
    // stays CGRectZero.
    for (const AdjustmentPtr& adjustment : model->adjustments())
        image = through(adjustment->configuredPostCropFilters(image, false, scale, cropRect), image, true);
    return image;
}

// Returns the raw bitmap including any padding at the row ends, so callers must step by the
// image's bytes per row and not by width times pixel size.
QByteArray pixelsOf(const CGImageRef& image) { return CGDataProviderCopyData(CGImageGetDataProvider(image)); }

/// The export of `model` at `size` and `scale`, through a fresh export renderer; null on failure.
CGImageRef exportedImage(const EditModelPtr& model, const QUrl& url, CGSize size, const CGColorSpaceRef& space,
                         double scale, qint64 bitsPerChannel)
{
    // The model and the URL go to the constructor and again the model to the render call, so the
    // export shows the model's values at the moment of the call.
    auto renderer = std::make_shared<macOSRenderer>(model, url, QByteArray(), QString(), true, true);
    // The completion captures this promise by reference. That holds because the function does not
    // return before the future has its value, whichever thread runs the completion; the completion
    // may fulfil it just once.
    std::promise<CGImageRef> done;
    renderer->renderCGImageAtSize(size, model, space, scale, bitsPerChannel, nullptr,
                                  [&](const CGImageRef& image, const NSError*, bool success) {
                                      done.set_value(success ? image : nullptr);
                                  });
    return done.get_future().get();
}

TEST(RendererFullEdit, SonyPhotoThroughTheGraphMatchesTheStepByStepEdit)
{
    LUMORA_REQUIRE_FIXTURE(path, "jpeg/sony-a6000.jpg");
    const QUrl url = QUrl::fromLocalFile(path);
    constexpr double kScale = 0.25;
    const EditModelPtr model = fullEdit(url);
    // 4000 x 0.25 by 2800 x 0.25, so 1000x700 whole pixels. A scale that left a fraction would be
    // cut off in the size checks and pixel loops.
    const CGSize size = CGSizeMake(4000 * kScale, 2800 * kScale);
    const CGColorSpaceRef sRGB = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);

    const CGImageRef rendered = exportedImage(model, url, size, sRGB, kScale, 16);
    ASSERT_NE(rendered, nullptr);
    ASSERT_EQ(CGImageGetWidth(rendered), std::size_t(size.width));
    ASSERT_EQ(CGImageGetHeight(rendered), std::size_t(size.height));

    // The export is written to disk and read back, so the comparison also covers the 16-bit PNG
    // round trip.
    QTemporaryDir dir;
    const QUrl file = QUrl::fromLocalFile(dir.filePath(QStringLiteral("edited.png")));
    const CGImageDestinationRef destination = CGImageDestinationCreateWithURL(file, kUTTypePNG, 1);
    CGImageDestinationAddImage(destination, rendered);
    ASSERT_TRUE(CGImageDestinationFinalize(destination));
    const CGImageRef written = CGImageSourceCreateImageAtIndex(CGImageSourceCreateWithURL(file), 0);
    ASSERT_NE(written, nullptr);
    // The loop below reads two bytes per channel, so an 8-bit file must stop the test here.
    ASSERT_EQ(CGImageGetBitsPerComponent(written), 16u);

    // Uses a second model, so nothing the renderer may have left in the first one's adjustments
    // can influence the reference.
    const CIImagePtr expected = stepByStep(url, fullEdit(url), kScale);
    ASSERT_NE(expected, nullptr);
    // The rectangle starts at 0,0 because stepByStep() has already moved the cropped picture
    // there.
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
                // The bitmaps may differ in pixel width. For x = 10 and c = 1, a three-channel
                // file is read at byte (10 x 3 + 1) x 2 = 62 of the row and the RGBA reference at
                // (10 x 4 + 1) x 2 = 82.
                quint16 va, vb;
                std::memcpy(&va, a.constData() + y * rowA + (x * channelsA + c) * 2, 2);
                std::memcpy(&vb, b.constData() + y * rowB + (x * 4 + c) * 2, 2);
                worst = std::max(worst, std::abs(int(va) - int(vb)));
                meanDifference += std::abs(int(va) - int(vb));
            }
    meanDifference /= size.width * size.height * 3;
    // Both run the same filters; the file adds only 16-bit rounding.
    EXPECT_LE(worst, 2 * 257) << "mean " << meanDifference;
    // The limit on the worst channel, 514, is two 8-bit steps of 257 each. The mean is held much
    // tighter, to catch a small shift spread over the whole picture that no single pixel would
    // reveal.
    EXPECT_LT(meanDifference, 20.0);

    // Neither side dropped the edit: the unedited crop differs clearly.
    const CIFilterPtr plainSource = CIRAWFilter::filterWithImageURL(url);
    // Scale is the one input set here, so the decoder runs without the edit's exposure or white
    // balance. The crop offset 150,100 is the edit's 600,400 times 0.25.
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

/// What a screen render hands the view, as 8-bit pixels in `space`.
QByteArray screenPixels(const CIImagePtr& image, const CGColorSpaceRef& space, std::size_t* rowBytes)
{
    // Renders the image's own extent, so the first byte belongs to its corner wherever that lies.
    // On failure the result is empty and rowBytes keeps its old value.
    const CGImageRef cg =
        CIContext::contextWithOptions({})->createCGImage(image, image->extent(), kCIFormatRGBA8, space);
    if (!cg)
        return {};
    *rowBytes = CGImageGetBytesPerRow(cg);
    return pixelsOf(cg);
}

/// The largest difference of the colour channels of two 8-bit RGBA bitmaps of `size`.
int largestDifference(const QByteArray& a, std::size_t rowA, const QByteArray& b, std::size_t rowB, CGSize size)
{
    // Alpha is left out. Both bitmaps must have four bytes per pixel and cover the whole size, as
    // the indexes are computed from it without a check against the arrays.
    int worst = 0;
    for (std::size_t y = 0; y < std::size_t(size.height); ++y)
        for (std::size_t x = 0; x < std::size_t(size.width); ++x)
            for (std::size_t c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(int(quint8(a[qsizetype(y * rowA + x * 4 + c)]))
                                                 - int(quint8(b[qsizetype(y * rowB + x * 4 + c)]))));
    return worst;
}

// The frame the view shows once the hand stops is the export's picture at that size: a drag
// renders reduced frames (some in preview mode, as the straighten and perspective sliders
// ask), moves the exposure and a curve knot, and leaves kept inputs, reduced bases and pooled
// tiles behind, none of which may reach the resting frame.
TEST(RendererFullEdit, TheRestingFrameAfterADragIsTheExportAtItsSize)
{
    LUMORA_REQUIRE_FIXTURE(path, "jpeg/sony-a6000.jpg");
    const QUrl url = QUrl::fromLocalFile(path);
    constexpr double kRest = 0.2;
    const CGSize rest = CGSizeMake(4000 * kRest, 2800 * kRest); // the crop at the fitted scale
    // Half of 800x560 is 400x280, which the drag renders at half the scale, 0.1, so the crop still
    // fills the frame.
    const CGSize reduced = CGSizeMake(rest.width / 2, rest.height / 2);
    // Compared in the screen's own space: its frames are drawn into a Display P3 buffer.
    const CGColorSpaceRef space = Renderer::outputColorSpace();

    const EditModelPtr model = fullEdit(url);
    // These are the model's own objects, not copies: setting a value on them during the drag
    // changes what the next render of the model sees.
    const auto tone = std::dynamic_pointer_cast<ToneAdjustment>(model->firstToneAdjustment());
    const auto curves = std::dynamic_pointer_cast<CurvesAdjustment>(model->firstCurvesAdjustment());
    ASSERT_TRUE(tone && curves);
    CGLContextRef gl;
    const auto format = std::make_shared<CGLPixelFormat>();
    CGLCreateContext(format, nullptr, &gl);
    // The image view's kind of renderer: its frames are drawn into the pixel buffer.
    auto screen = std::make_shared<macOSRenderer>(model, url, gl, format, QVariantMap(), QByteArray(), QString(),
                                                  false, false);
    // The result is read directly after the call, so the completion must have run by then. A
    // render that did not finish yields null, which the assertions below catch.
    const auto render = [&](CGSize size, double scale, bool preview) {
        CIImagePtr shown;
        screen->renderCIImageAtSize(size, model, CGRectZero, scale, false, false, 8, nullptr, true, true, preview,
                                    false, false, false,
                                    [&](const CIImagePtr& image, const EditModelPtr&, const NSError*, bool finished) {
                                        shown = finished ? image : nullptr;
                                    });
        return shown;
    };
    // Exports the model as it stands at the time of the call, so it serves for both before and
    // after the drag. The size is checked first because largestDifference() walks the bitmap by
    // that size; a mismatch gives an empty array.
    const auto exported = [&](std::size_t* rowBytes) {
        const CGImageRef image = exportedImage(model, url, rest, space, kRest, 8);
        if (!image || CGImageGetWidth(image) != std::size_t(rest.width)
            || CGImageGetHeight(image) != std::size_t(rest.height))
            return QByteArray();
        *rowBytes = CGImageGetBytesPerRow(image);
        return pixelsOf(image);
    };

    std::size_t rowBefore = 0;
    const QByteArray before = exported(&rowBefore);
    ASSERT_FALSE(before.isEmpty());
    // Renders at the resting size before the drag, so that the renderer has already seen this size
    // with the old values when the same request returns at the end.
    const CIImagePtr first = render(rest, kRest, false);
    ASSERT_TRUE(first);
    QByteArray firstReduced;
    // Exposure climbs from 0.35 to 0.70 over eight steps. From step 5 the knot moves as well, from
    // 0.59 to 0.62, and steps 3 and 6 render in preview mode.
    for (int step = 1; step <= 8; ++step) {
        tone->setExposure(0.3 + 0.05 * step);
        if (step > 4) { // then the knot, whose input stays the same from frame to frame
            CurveSet set = curves->curvePoints();
            set[3][2] = std::make_shared<CurvePoint>(NSPoint{0.5, 0.58 + 0.01 * (step - 4)}, false, false);
            curves->setCurvePoints(set);
        }
        const CIImagePtr frame = render(reduced, kRest / 2, step % 3 == 0);
        ASSERT_TRUE(frame) << "step " << step;
        ASSERT_EQ(frame->extent().size, reduced) << "step " << step;
        std::size_t row = 0;
        const QByteArray pixels = screenPixels(frame, space, &row);
        // Frames of the first and last step have the same size, hence the shared row length. If
        // they looked alike, the drag would have exercised nothing and the final comparison would
        // prove little.
        if (step == 1) {
            firstReduced = pixels;
        } else if (step == 8) {
            EXPECT_GT(largestDifference(pixels, row, firstReduced, row, reduced), 2) << "the drag changed nothing";
        }
    }

    const CIImagePtr resting = render(rest, kRest, false);
    ASSERT_TRUE(resting);
    ASSERT_EQ(resting->extent().size, rest);
    std::size_t rowResting = 0, rowExport = 0;
    const QByteArray shown = screenPixels(resting, space, &rowResting);
    const QByteArray written = exported(&rowExport);
    ASSERT_FALSE(written.isEmpty());
    // One 8-bit step is allowed for rounding; anything left over from the drag at a visible
    // strength would exceed it.
    EXPECT_LE(largestDifference(shown, rowResting, written, rowExport, rest), 1);
    // The comparison sees the edit: the export before the drag is another picture.
    EXPECT_GT(largestDifference(shown, rowResting, before, rowBefore, rest), 8);
}

} // namespace
