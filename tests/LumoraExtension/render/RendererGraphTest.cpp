/*
 * Pins down which filters the renderer builds, with which inputs and in which order, by turning
 * its filter trace into text and comparing that with expected strings. A request runs through the
 * linear stage and then the post-linear stage, with a bar in the trace between them, so a string
 * also shows on which side an adjustment landed. The fixture's trace holds one request at a time,
 * and the maximum quality setting lives in shared user defaults, so it is removed after each test.
 * The last test adds pixel comparisons, to show that skipping filters by reusing a kept image does
 * not alter the picture.
 */
#include "LumoraExtension/model/BasicsAdjustment.h"
#include "LumoraExtension/model/CropAdjustment.h"
#include "LumoraExtension/model/CurvesAdjustment.h"
#include "LumoraExtension/model/LevelsAdjustment.h"
#include "LumoraExtension/model/RFTAdjustment.h"
#include "LumoraExtension/model/ToneAdjustment.h"
#include "LumoraExtension/model/VignetteAdjustment.h"
#include "LumoraExtension/model/WhiteBalanceAdjustment.h"
#include "LumoraExtension/render/RendererDefaults.h"
#include "LumoraExtension/render/filters/LinearComboFilter.h"
#include "LumoraExtension/render/macOSRenderer.h"
#include "RendererTestSupport.h"
#include "platform/coreimage/CIColor.h"
#include "platform/coreimage/CIRAWFilter.h"
#include "platform/coreimage/CIVector.h"
#include "platform/foundation/NSUserDefaults.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <algorithm>
#include <functional>

namespace {

using rendertest::modelFor;

// Five significant digits keep the expected strings short and hide floating-point noise: 1000 /
// 3000 prints as 0.33333.
QString number(double v) { return QString::number(v, 'g', 5); }

// A filter as the trace shows it: its name and the inputs that shape the graph.
QString describe(const CIFilterPtr& filter)
{
    // Filters without a name are shown by class name, so that they still leave a readable entry.
    const QString name = filter->name().isEmpty() ? filter->className() : filter->name();
    if (name == QStringLiteral("CILanczosScaleTransform"))
        return QStringLiteral("Lanczos %1").arg(number(filter->valueForKey(kCIInputScaleKey).toDouble()));
    if (name == QStringLiteral("CIAffineTransform")) {
        const auto t = filter->valueForKey(kCIInputTransformKey).value<CGAffineTransform>();
        // The tests run from narrow to general. An identity prints as "translate 0,0", a uniform
        // scale prints without any offset it may carry, and whatever has rotation, shear or
        // unequal scales is just "affine".
        if (t.a == 1 && t.d == 1 && t.b == 0 && t.c == 0)
            return QStringLiteral("translate %1,%2").arg(number(t.tx), number(t.ty));
        if (t.b == 0 && t.c == 0 && t.a == t.d)
            return QStringLiteral("scale %1").arg(number(t.a));
        return QStringLiteral("affine");
    }
    if (name == QStringLiteral("CICrop")) {
        const auto v = objectFromVariant<CIVector>(filter->valueForKey(kCIInputRectangleKey));
        // A crop filter without a rectangle is described with the null rectangle, so the trace
        // shows it and nothing is dereferenced.
        const CGRect r = v ? v->CGRectValue() : CGRectNull;
        return QStringLiteral("crop %1,%2 %3x%4")
            .arg(number(r.origin.x), number(r.origin.y), number(r.size.width), number(r.size.height));
    }
    // Recognised by type and not by name, as the tests depend on its inputs being printed.
    if (isKindOf<CIRAWFilter>(filter.get())) {
        QString text = QStringLiteral("RAW scale %1 draft %2 ev %3")
                           .arg(number(filter->valueForKey(kCIInputScaleFactorKey).toDouble()))
                           .arg(filter->valueForKey(kCIInputAllowDraftModeKey).toBool() ? 1 : 0)
                           .arg(number(filter->valueForKey(kCIInputEVKey).toDouble()));
        // Filters run inside the decode are listed in brackets, described by the same function.
        // Empty brackets mean that a linear filter is set but holds nothing; no brackets mean that
        // none is set.
        if (auto linear = objectFromVariant<LinearComboFilter>(filter->valueForKey(kCIInputLinearSpaceFilter))) {
            QStringList chain;
            for (const CIFilterPtr& f : linear->ciFilterArray())
                chain << describe(f);
            text += QStringLiteral(" [%1]").arg(chain.join(QStringLiteral(", ")));
        }
        return text;
    }
    return name;
}

// Sets the applied flag, without which the renderer passes an adjustment over, as the steps that
// turn one off show.
template <typename A>
std::shared_ptr<A> appliedAdjustment()
{
    auto adjustment = std::make_shared<A>();
    adjustment->setApplied(true);
    return adjustment;
}

// The arguments one request gives the two stages.
struct Request {
    // Used as a label in failure messages. The cases fill this struct by position, so inserting or
    // reordering a field silently changes their meaning wherever the types still fit.
    const char* kind;
    bool originalOnly = false;
    // These two choose which stage receives the stop adjustment handed to run(); with both false
    // it is ignored.
    bool stopLinear = false;
    bool stopPost = false;
    double scale = 1.0;
    bool previewLinear = false;
    bool applyCrop = true;
    bool previewPost = false;
};

// Holds one renderer, the text of its last request and a folder for generated pictures. A test
// calls open() first, then run() as often as it likes, reading traced() after each run.
class RendererGraph : public testing::Test {
protected:
    // The setting outlives the test object, so a value left behind would change the scaling that
    // later tests expect.
    void TearDown() override
    {
        NSUserDefaults::sharedSuite(kLumoraSharedDefaultsSuite).removeObjectForKey(kMaximumScaleQualityKey);
    }

    void open(const QUrl& url)
    {
        m_renderer = std::make_unique<macOSRenderer>(modelFor(url), url, QByteArray(), QString(), false, false);
        // The callback writes into this fixture and is installed after construction, so the trace
        // starts with the requests that follow.
        m_renderer->setFilterTrace([this](const CIFilterPtr& filter) { m_trace << describe(filter); });
    }

    /// source: the render source filter when nil.
    CIImagePtr run(const EditModelPtr& model, const Request& r, const AdjustmentPtr& stop = nullptr,
                   CIFilterPtr source = nullptr, bool keepUpstream = false)
    {
        // Without this the entries of earlier requests would precede those of the current one.
        m_trace.clear();
        // The target size is the original's extent times the scale: a 400x300 picture at 0.5 is
        // requested as 200x150.
        const CGSize size = CGSizeMake(m_renderer->imageExtent().size.width * r.scale,
                                       m_renderer->imageExtent().size.height * r.scale);
        if (!source)
            source = m_renderer->renderQueueRAWFilter();
        const CIImagePtr linear =
            m_renderer->_imageWithLinearFiltersApplied(model, size, r.originalOnly, r.stopLinear ? stop : nullptr,
                                                       source, r.scale, r.previewLinear);
        // Marks the border of the stages. Filters reported while the linear image is built stand
        // before it, those of the second stage after it.
        m_trace << QStringLiteral("|");
        return m_renderer->_image(linear, model, size, r.originalOnly, r.stopPost ? stop : nullptr, false, r.scale,
                                  r.applyCrop, r.previewPost, keepUpstream);
    }

    QString traced() const { return m_trace.join(QStringLiteral("; ")); }

    std::unique_ptr<macOSRenderer> m_renderer;
    QStringList m_trace;
    // Deletes its files when destroyed, so the generated pictures stay readable for as long as a
    // test runs.
    QTemporaryDir m_dir;
};

TEST_F(RendererGraph, RequestKindsOnAnOrdinaryImage)
{
    open(rendertest::writeGreyPNG(m_dir, 400, 300));
    const EditModelPtr model = modelFor(QUrl());
    auto tone = appliedAdjustment<ToneAdjustment>();
    // Exposure is the one tone value set, and it goes to the decoder as "ev 1", which is why no
    // expected string holds a separate tone filter.
    tone->setExposure(1.0);
    auto curves = appliedAdjustment<CurvesAdjustment>();
    auto crop = appliedAdjustment<CropAdjustment>();
    crop->setCropRect(CGRectMake(40, 30, 200, 150));
    auto vignette = appliedAdjustment<VignetteAdjustment>();
    vignette->setAmount(0.5);
    vignette->setRadius(0.5);
    model->setAdjustments({model->rftAdjustment(), tone, curves, crop, vignette});

    struct Case {
        Request request;
        QString expected;
    };
    // At scale 0.5 the crop 40,30 200x150 becomes 20,15 100x75 and is then moved back by 20,15.
    // The original keeps the crop but loses exposure, curves and vignette. Requests that stop at
    // the curves have nothing after the bar, and the histogram one expects draft 0 although it
    // asks for a linear preview.
    const Case cases[] = {
        {{"screen", false, false, false, 0.5, true, true, true}, 
         QStringLiteral("RAW scale 0.5 draft 1 ev 1; |; Curves; crop 20,15 100x75; translate -20,-15; CIVignetteEffect")},
        {{"export", false, false, false, 1.0, false, true, false}, 
         QStringLiteral("RAW scale 1 draft 0 ev 1; |; Curves; crop 40,30 200x150; translate -40,-30; CIVignetteEffect")},
        {{"region", false, true, true, 1.0, false, false, false}, 
         QStringLiteral("RAW scale 1 draft 0 ev 1; |")},
        {{"point mapping", false, false, false, 1.0, false, false, false}, 
         QStringLiteral("RAW scale 1 draft 0 ev 1; |; Curves; CIVignetteEffect")},
        {{"curves histogram", false, true, true, 0.25, true, true, false}, 
         QStringLiteral("RAW scale 0.25 draft 0 ev 1; |")},
        {{"original", true, false, false, 1.0, false, true, false}, 
         QStringLiteral("RAW scale 1 draft 0 ev 0; |; crop 40,30 200x150; translate -40,-30")},
    };
    for (const Case& c : cases) {
        // The curves are offered as the stop adjustment every time; run() passes them on only
        // where the request's stop flags say so.
        const CIImagePtr image = run(model, c.request, curves);
        ASSERT_NE(image, nullptr) << c.request.kind;
        EXPECT_EQ(traced().toStdString(), c.expected.toStdString()) << c.request.kind;
    }
}

// Scaling, clamping after the linear stage and stop-before on a RAW original.
TEST_F(RendererGraph, RawLinearStage)
{
    LUMORA_REQUIRE_FIXTURE(path, "raw/kodak-c330.kdc.raw");
    open(QUrl::fromLocalFile(path));
    ASSERT_TRUE(m_renderer->isRAW());
    const EditModelPtr model = modelFor(QUrl());
    auto curves = appliedAdjustment<CurvesAdjustment>();
    model->setAdjustments({model->rftAdjustment(), curves});

    struct Case {
        Request request;
        double localToneMapping;
        bool maxQuality;
        QString expected;
    };
    // With local tone mapping at 0 the curves run inside the decode; at 0.4 they move behind the
    // bar and leave the brackets empty. Maximum quality decodes at full size and shrinks with
    // Lanczos inside the brackets, except in preview, where the decoder scales. At 2.0 the decoder
    // stays at 1 and a transform enlarges its result.
    const Case cases[] = {
        {{"curves in the linear stage", false, false, false, 1.0, false, false, false}, 0.0, false,
         QStringLiteral("RAW scale 1 draft 0 ev 0 [Curves]; |")},
        {{"curves after it, for local tone mapping", false, false, false, 1.0, false, false, false}, 0.4, false,
         QStringLiteral("RAW scale 1 draft 0 ev 0 []; |; Curves")},
        {{"maximum quality", false, false, false, 0.5, false, false, false}, 0.0, true,
         QStringLiteral("RAW scale 1 draft 0 ev 0 [Lanczos 0.5, Curves]; |")},
        {{"maximum quality in preview", false, false, false, 0.5, true, false, true}, 0.0, true,
         QStringLiteral("RAW scale 0.5 draft 1 ev 0 [Curves]; |")},
        {{"decoder scale", false, false, false, 0.5, false, false, false}, 0.0, false,
         QStringLiteral("RAW scale 0.5 draft 0 ev 0 [Curves]; |")},
        {{"enlarged", false, false, false, 2.0, false, false, false}, 0.0, false,
         QStringLiteral("RAW scale 1 draft 0 ev 0 [Curves]; scale 2; |")},
        {{"original only", true, false, false, 0.5, false, false, false}, 0.0, true,
         QStringLiteral("RAW scale 1 draft 0 ev 0 [Lanczos 0.5]; |")},
    };
    for (const Case& c : cases) {
        model->rftAdjustment()->setLocalToneMapping(c.localToneMapping);
        // Written for every case, true or false, because the value would otherwise carry over from
        // the case before.
        NSUserDefaults::sharedSuite(kLumoraSharedDefaultsSuite).setBool(c.maxQuality, kMaximumScaleQualityKey);
        EXPECT_EQ(m_renderer->runClampingFiltersAfterLinear(model), c.localToneMapping != 0) << c.request.kind;
        EXPECT_NE(run(model, c.request), nullptr) << c.request.kind;
        EXPECT_EQ(traced().toStdString(), c.expected.toStdString()) << c.request.kind;
    }
}

// An operation holding its source filter across a rebuild that changes the original's
// type builds both stages as that filter's original needs, in either direction.
TEST_F(RendererGraph, RebuildToAnotherTypeLeavesAHeldFilterItsOwnGraph)
{
    LUMORA_REQUIRE_FIXTURE(path, "raw/kodak-c330.kdc.raw");
    const QUrl raw = QUrl::fromLocalFile(path);
    const QUrl png = rendertest::writeGreyPNG(m_dir);
    const EditModelPtr model = modelFor(QUrl());
    model->setAdjustments({model->rftAdjustment(), appliedAdjustment<CurvesAdjustment>()});
    const Request request{"screen", false, false, false, 1.0, false, false, false};

    open(raw);
    // Stands for an operation that fetched its filter before the rebuild: the pointer keeps the
    // RAW decoder in use while the renderer moves on to the PNG.
    CIFilterPtr held = m_renderer->renderQueueRAWFilter();
    m_renderer->setupRendererWithModel(modelFor(png), png, {}, {}, false, false, true, false);
    ASSERT_FALSE(m_renderer->isRAW());
    EXPECT_NE(run(model, request, nullptr, held), nullptr);
    // The curves run once, inside the decode, as for any RAW original.
    EXPECT_EQ(traced().toStdString(), "RAW scale 1 draft 0 ev 0 [Curves]; |");

    // The other direction: now the PNG's filter is held while the renderer returns to the RAW
    // file.
    held = m_renderer->renderQueueRAWFilter();
    // Records what the held filter yields before the rebuild, as the yardstick for afterwards. The
    // lambda returns a value, so it has to use EXPECT_NE; the ASSERT macros work only in functions
    // returning void.
    const QString ordinaryTrace = [&] {
        EXPECT_NE(run(model, request, nullptr, held), nullptr);
        return traced();
    }();
    m_renderer->setupRendererWithModel(modelFor(raw), raw, {}, {}, false, false, true, false);
    ASSERT_TRUE(m_renderer->isRAW());
    EXPECT_NE(run(model, request, nullptr, held), nullptr);
    EXPECT_EQ(traced().toStdString(), ordinaryTrace.toStdString());
    // Equal traces alone could both be wrong, so this also fixes the absolute result: for an
    // ordinary picture the curves come after the bar.
    EXPECT_TRUE(ordinaryTrace.endsWith(QStringLiteral("|; Curves"))) << qPrintable(ordinaryTrace);
}

TEST_F(RendererGraph, StopBeforeLevelsOnRawAnswersTheLevelsInput)
{
    LUMORA_REQUIRE_FIXTURE(path, "raw/kodak-c330.kdc.raw");
    open(QUrl::fromLocalFile(path));
    // Taken before the request, as the reference for the orientation check: a quarter turn
    // exchanges width and height.
    const CGRect unrotated = m_renderer->imageExtent();
    const EditModelPtr model = modelFor(QUrl());
    model->setTiffOrientation(6);
    auto levels = appliedAdjustment<LevelsAdjustment>();
    model->setAdjustments({model->rftAdjustment(), levels, appliedAdjustment<CurvesAdjustment>()});

    const Request request{"histogram of the levels input", false, true, true, 1.0, true, false, false};
    // The levels adjustment is the stop for both stages, since the request sets both flags.
    const CIImagePtr image = run(model, request, levels);
    ASSERT_NE(image, nullptr);
    // Turned by the model's orientation, like the photo.
    EXPECT_EQ(image->extent().size.width, unrotated.size.height);
    EXPECT_EQ(image->extent().size.height, unrotated.size.width);
    // The levels filter is left out of the post-linear stage, and so is everything after it.
    EXPECT_EQ(traced().toStdString(), "RAW scale 1 draft 0 ev 0 [Levels, Curves]; |");
    // The renderer remembers the image that enters the levels. The curves come later than the
    // stopping point, so no input image is recorded for them.
    EXPECT_NE(m_renderer->lastLevelsHistogramInputImage(), nullptr);
    EXPECT_EQ(m_renderer->lastCurvesHistogramInputImage(), nullptr);

    // A stop adjustment that is not applied has no input to answer with: the request gives null,
    // and the remembered image from the run before is dropped as well.
    levels->setApplied(false);
    EXPECT_EQ(run(model, request, levels), nullptr);
    EXPECT_EQ(m_renderer->lastLevelsHistogramInputImage(), nullptr);
}

TEST_F(RendererGraph, OrdinaryImageScalingCropAndWhiteBalance)
{
    open(rendertest::writeGreyPNG(m_dir, 400, 300));
    const EditModelPtr model = modelFor(QUrl());
    auto crop = appliedAdjustment<CropAdjustment>();
    model->setAdjustments({model->rftAdjustment(), crop});

    struct Case {
        Request request;
        bool maxQuality;
        double straighten;
        QString expected;
    };
    // No crop rectangle is set, so the crop spans the scaled picture, 200x150 at 0.5. Turned by 5
    // degrees, the upright 4:3 area that still fits shrinks by 300 / (400 sin 5° + 300 cos 5°),
    // about 0.899, to 359.58x269.69. Half of the remainder on each side gives the origin
    // 20.209,15.157.
    const Case cases[] = {
        {{"maximum quality after decoding", false, false, false, 0.5, false, true, false}, true, 0,
         QStringLiteral("RAW scale 1 draft 0 ev 0; Lanczos 0.5; |; crop 0,0 200x150")},
        {{"decoder scale", false, false, false, 0.5, false, true, false}, false, 0,
         QStringLiteral("RAW scale 0.5 draft 0 ev 0; |; crop 0,0 200x150")},
        {{"straightened", false, false, false, 1.0, false, true, false}, false, 5,
         QStringLiteral("RAW scale 1 draft 0 ev 0; |; affine; crop 20.209,15.157 359.58x269.69")},
        // Without applyCrop the crop adjustment is passed over as a whole, turn included.
        {{"straightened, crop not applied", false, false, false, 1.0, false, false, false}, false, 5,
         QStringLiteral("RAW scale 1 draft 0 ev 0; |")},
    };
    for (const Case& c : cases) {
        NSUserDefaults::sharedSuite(kLumoraSharedDefaultsSuite).setBool(c.maxQuality, kMaximumScaleQualityKey);
        crop->setStraightenAngle(c.straighten);
        EXPECT_NE(run(model, c.request), nullptr) << c.request.kind;
        EXPECT_EQ(traced().toStdString(), c.expected.toStdString()) << c.request.kind;
    }

    // Without a stored balance the file's own is kept: a grey stays grey.
    const CIFilterPtr source = m_renderer->renderQueueRAWFilter();
    // run() falls back to this same render queue filter, so its inputs can be read afterwards to
    // see what the request set on it.
    CIImagePtr image = run(model, {"no white balance"});
    EXPECT_EQ(source->valueForKey(kCIInputNeutralTemperatureKey).toDouble(),
              static_cast<CIRAWFilter&>(*source).asShotTemperature());
    std::vector<float> pixel = rendertest::renderFloats(image, CGRectMake(10, 10, 1, 1));
    // Red and blue pull apart when the balance shifts between warm and cool, so their agreement
    // shows that the grey was left neutral.
    EXPECT_NEAR(pixel[0], pixel[2], 1e-3);

    auto wb = appliedAdjustment<WhiteBalanceAdjustment>();
    wb->setTemperature(4000);
    wb->setTint(10);
    wb->setTemperatureDefault(6500);
    wb->setTintDefault(0);
    model->setAdjustments({model->rftAdjustment(), wb, crop});
    run(model, {"white balance"});
    EXPECT_EQ(source->valueForKey(kCIInputNeutralTemperatureKey).toDouble(), 4000);
    EXPECT_EQ(source->valueForKey(kCIInputNeutralTintKey).toDouble(), 10);
    run(model, {"original", true});
    // A request for the original uses the stored default balance, 6500 and 0, and not the edited
    // 4000 and 10, even though the adjustment is applied.
    EXPECT_EQ(source->valueForKey(kCIInputNeutralTemperatureKey).toDouble(), 6500);
    EXPECT_EQ(source->valueForKey(kCIInputNeutralTintKey).toDouble(), 0);
}

TEST_F(RendererGraph, FillAndCentreCrop)
{
    open(rendertest::writeGreyPNG(m_dir, 8, 8));
    const CIImagePtr photo = CIImage::imageWithColor(CIColor::colorWithRed(0.5, 0.5, 0.5))
                                 ->imageByCroppingToRect(CGRectMake(0, 0, 4000, 3000));
    for (const bool preview : {true, false}) {
        // Scaling is called directly here and not through run(), so the trace has to be cleared by
        // hand.
        m_trace.clear();
        // To fill the square, the larger ratio wins: 1000 / 3000 against 1000 / 4000. The photo
        // becomes about 1333x1000, and half of the 333 surplus, rounded down, gives the crop
        // offset 166. The target's own origin 50,50 plays no part, as the result lies at 0,0.
        const CIImagePtr out = m_renderer->scaleImage(photo, CGRectMake(50, 50, 1000, 1000), preview);
        ASSERT_NE(out, nullptr);
        EXPECT_TRUE(CGRectEqualToRect(out->extent(), CGRectMake(0, 0, 1000, 1000))) << preview;
        // value() returns an empty string for a missing entry, so a trace that is too short fails
        // the comparison and does not read past the end.
        EXPECT_EQ(m_trace.value(0), preview ? QStringLiteral("scale 0.33333") : QStringLiteral("Lanczos 0.33333"));
        EXPECT_EQ(m_trace.value(1), QStringLiteral("crop 166,0 1000x1000")) << qPrintable(m_trace.join("; "));
    }
    // An empty target leaves nothing to fit; the very same image object comes back, as the
    // pointers are compared.
    EXPECT_EQ(m_renderer->scaleImage(photo, CGRectZero, true), photo);
}

// While one adjustment changes from render to render, the image entering it is kept and
// the adjustments ahead of it are not applied again; the pixels stay those of a renderer
// that builds the whole graph.
TEST_F(RendererGraph, AdjustmentsAheadOfAChangingOneAreKept)
{
    // Colours differ across the whole picture, so a wrong tone, curve or vignette shows up in the
    // pixel comparison. At scale 0.5 the 96x64 pixels become the 48x32 seen in the traces.
    const QUrl url = rendertest::writePNG(m_dir, QStringLiteral("ramp.png"), 96, 64, [](int x, int y) {
        return QColor(x * 255 / 95, y * 255 / 63, (x * 7 + y * 3) % 256);
    });
    open(url);
    const EditModelPtr model = modelFor(QUrl());
    auto tone = appliedAdjustment<ToneAdjustment>();
    tone->setExposure(0.2);
    tone->setHighlights(0.6);
    tone->setShadows(0.3);
    auto basics = appliedAdjustment<BasicsAdjustment>();
    basics->setContrast(1.2);
    auto curves = appliedAdjustment<CurvesAdjustment>();
    auto vignette = appliedAdjustment<VignetteAdjustment>();
    vignette->setAmount(0.5);
    vignette->setRadius(0.5);
    model->setAdjustments({model->rftAdjustment(), tone, basics, curves, vignette});
    // Replaces the knots of curve 0 with the two corners and a middle point at height y; different
    // heights therefore make the curves the changing adjustment.
    auto bendCurve = [&](double y) {
        CurvePointArray knots;
        for (const auto& [kx, ky] : {std::pair{0.0, 0.0}, {0.5, y}, {1.0, 1.0}})
            knots << CurvePoint::curvePointWithPoint(NSPoint{kx, ky}, false);
        curves->replaceCurvePointArray(knots, 0);
    };
    // The model keeps its own order: tone, curves, basics.
    const QString whole = QStringLiteral("RAW scale 0.5 draft 1 ev 0.2; |; CIHighlightShadowAdjust; Curves; "
                                         "CIColorControls; CIVignetteEffect; crop 0,0 48x32");
    // The decoder entry remains because the linear stage is built on every request; what a kept
    // image saves is the work between the bar and the changing adjustment, here the highlight and
    // shadow filter.
    const QString fromCurves =
        QStringLiteral("RAW scale 0.5 draft 1 ev 0.2; |; Curves; CIColorControls; CIVignetteEffect; crop 0,0 48x32");
    // Each step changes the same model and renderer as the one before, so the expected string
    // depends on the whole sequence, and steps cannot be reordered or removed on their own.
    struct Step {
        const char* change;
        std::function<void()> apply;
        QString expected;
    };
    // The first bend after a change elsewhere builds everything and keeps the curves' input; later
    // bends start from it. Changing the shadows, the tone's quality or the exposure alters that
    // input, so the whole graph is built again. Turning the curves off still reads the kept image.
    // The strings are copied before replace(), which edits in place and would otherwise alter the
    // shared text.
    const Step steps[] = {
        {"first render", [] {}, whole},
        // The first change of the curve keeps the image entering it; the next ones read it.
        {"curve", [&] { bendCurve(0.6); }, whole},
        {"curve again", [&] { bendCurve(0.65); }, fromCurves},
        {"curve a third time", [&] { bendCurve(0.7); }, fromCurves},
        {"unchanged", [] {}, fromCurves},
        {"shadows, ahead of the curve", [&] { tone->setShadows(0.35); }, whole},
        {"curve once more", [&] { bendCurve(0.62); }, whole},
        {"the tone's quality, ahead of the curve", [&] { tone->setHighQualityMode(true); }, whole},
        {"exposure, in the linear stage", [&] { tone->setExposure(0.3); }, QString(whole).replace("ev 0.2", "ev 0.3")},
        {"curve after the exposure", [&] { bendCurve(0.55); }, QString(whole).replace("ev 0.2", "ev 0.3")},
        {"and again", [&] { bendCurve(0.5); }, QString(fromCurves).replace("ev 0.2", "ev 0.3")},
        {"curves turned off", [&] { curves->setApplied(false); },
         QString(fromCurves).replace("ev 0.2", "ev 0.3").remove("Curves; ")},
        {"tone turned off", [&] { tone->setApplied(false); },
         QStringLiteral("RAW scale 0.5 draft 1 ev 0; |; CIColorControls; CIVignetteEffect; crop 0,0 48x32")},
    };
    const Request screen{"screen", false, false, false, 0.5, true, true, true};
    // Requests that trace their input through the graph never read a kept image.
    bendCurve(0.4);
    run(model, screen);
    // Two curve changes in a row would let the next request start from the kept image, but
    // keepUpstream is left false here, so both requests build everything.
    bendCurve(0.45);
    run(model, screen);
    EXPECT_EQ(traced().toStdString(), whole.toStdString());
    for (const Step& step : steps) {
        step.apply();
        // The last argument permits reuse of the kept image; otherwise the request equals the
        // screen one used above.
        const CIImagePtr image = run(model, screen, nullptr, nullptr, true);
        ASSERT_NE(image, nullptr) << step.change;
        EXPECT_EQ(traced().toStdString(), step.expected.toStdString()) << step.change;
        // The whole graph, built by a renderer that has seen no other request.
        macOSRenderer fresh(modelFor(url), url, QByteArray(), QString(), false, false);
        // A copy of the model keeps the reference renderer from sharing adjustment objects with
        // the one under test.
        const EditModelPtr copy = model->copy();
        const CGSize size = CGSizeMake(48, 32);
        // Calls both stages directly with the same scale, preview and crop values as the screen
        // request, but without asking for a kept image.
        const CIImagePtr reference = fresh._image(
            fresh._imageWithLinearFiltersApplied(copy, size, false, nullptr, fresh.renderQueueRAWFilter(), 0.5, true),
            copy, size, false, nullptr, false, 0.5, true, true);
        const CGRect rect = CGRectMake(0, 0, 48, 32);
        const std::vector<float> pixels = rendertest::renderFloats(image, rect);
        EXPECT_GT(*std::max_element(pixels.begin(), pixels.end()), 0.5f) << step.change; // rendered, not the fill
        // Compares the floats exactly, without tolerance, so reuse may not introduce even a
        // rounding difference.
        EXPECT_EQ(pixels, rendertest::renderFloats(reference, rect)) << step.change;
    }
}

} // namespace
