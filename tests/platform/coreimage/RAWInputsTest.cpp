// The RAW filter's detail, tone and lens inputs (moiré, noise-reduction detail, contrast and
// sharpness, local tone mapping, lens correction) and four-colour sensors, on mosaics made
// here with known content and on the Kodak fixture.
#include "CoreImageTestSupport.h"

#include "platform/coreimage/CIRAWFilter.h"
#include "platform/coreimage/RAWDevelop.h"
#include "platform/coreimage/RAWLensCorrection.h"
#include "platform/foundation/NSLog.h"
#include "tests/support/Fixtures.h"
#include "tests/support/SyntheticDNG.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <lensfun/lensfun.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <vector>

using namespace lumora::raw;
using lumora::test::SyntheticDNG;

namespace {

const QString kKnownMake = QStringLiteral("Sony");
const QString kKnownModel = QStringLiteral("ILCE-6000");
const QString kKnownLens = QStringLiteral("E PZ 16-50mm F3.5-5.6 OSS");

// A rendered picture, rows from the top as in the sensor.
struct Picture {
    int w = 0, h = 0;
    std::vector<float> rgba;
    const float* px(int x, int row) const { return rgba.data() + (static_cast<std::size_t>(row) * w + x) * 4; }
    float luma(int x, int row) const
    {
        const float* p = px(x, row);
        return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
    }
};

Picture render(const CIImagePtr& image)
{
    Picture p;
    if (!image)
        return p;
    const CGRect e = image->extent();
    auto context = citest::plainContext();
    const citest::Rendered r = citest::renderFloat(*context, image, e);
    p.w = r.w;
    p.h = r.h;
    p.rgba = r.data;
    return p;
}

QByteArray bytesOf(const SyntheticDNG& dng)
{
    QString error;
    const QByteArray bytes = lumora::test::syntheticDNGBytes(dng, &error);
    EXPECT_FALSE(bytes.isEmpty()) << qPrintable(error);
    return bytes;
}

CIFilterPtr filterFor(const SyntheticDNG& dng)
{
    const QByteArray bytes = bytesOf(dng);
    return bytes.isEmpty() ? nullptr : CIRAWFilter::filterWithImageData(bytes);
}

QByteArray kodakBytes()
{
    const QString path = lumora::test::fixturePath(QStringLiteral("raw/kodak-c330.kdc.raw"));
    QFile f(path);
    return !path.isEmpty() && f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every input this file adds, off.
const QStringList kNewKeys{kCIInputMoireAmountKey,
                           kCIInputLocalToneMapAmountKey,
                           kCIInputNoiseReductionDetailAmountKey,
                           kCIInputNoiseReductionContrastAmountKey,
                           kCIInputNoiseReductionSharpnessAmountKey,
                           kCIInputEnableVendorLensCorrectionKey};

Picture developWith(const CIFilterPtr& filter, const QVariantMap& values)
{
    CIFilterPtr f = filter->copy();
    f->setValue(0.0, kCIInputBoostKey);
    for (const QString& key : kNewKeys)
        f->setValue(0.0, key);
    for (auto it = values.begin(); it != values.end(); ++it)
        f->setValue(it.value(), it.key());
    return render(f->outputImage());
}

double maxDifference(const Picture& a, const Picture& b)
{
    if (a.rgba.size() != b.rgba.size())
        return 1e9;
    double d = 0;
    for (std::size_t i = 0; i < a.rgba.size(); ++i)
        d = std::max(d, static_cast<double>(std::abs(a.rgba[i] - b.rgba[i])));
    return d;
}

double noise(int x, int y) { return citest::hashNoise(x, y); }

// A grey scene: `value(x, row)` in every plane.
SyntheticDNG greyScene(int w, int h, std::function<double(int, int)> value)
{
    SyntheticDNG dng;
    dng.width = w;
    dng.height = h;
    dng.sample = [value = std::move(value)](int x, int y, int) { return value(x, y); };
    return dng;
}

// How strongly the column means of rows [r0, r1) follow `wave` (±1) over columns [c0, c1):
// the amplitude of that pattern in brightness.
double patternAmplitude(const Picture& p, int r0, int r1, int c0, int c1, const std::function<double(int)>& wave)
{
    double sum = 0, norm = 0, mean = 0;
    std::vector<double> cols;
    for (int x = c0; x < c1; ++x) {
        double m = 0;
        for (int r = r0; r < r1; ++r)
            m += p.luma(x, r);
        cols.push_back(m / (r1 - r0));
        mean += cols.back();
    }
    mean /= cols.size();
    for (int x = c0; x < c1; ++x) {
        sum += (cols[x - c0] - mean) * wave(x);
        norm += wave(x) * wave(x);
    }
    return sum / norm;
}

double meanLuma(const Picture& p, int x0, int x1, int r0, int r1)
{
    double s = 0;
    for (int r = r0; r < r1; ++r)
        for (int x = x0; x < x1; ++x)
            s += p.luma(x, r);
    return s / ((x1 - x0) * (r1 - r0));
}

} // namespace

// A textured colour scene: a little of everything the stages react to.
SyntheticDNG texturedScene()
{
    SyntheticDNG dng;
    dng.width = 160;
    dng.height = 120;
    dng.sample = [](int x, int y, int plane) {
        const double base = 0.05 + 0.5 * x / 160.0 + 0.1 * ((x / 9 + y / 7) % 2);
        return base * (0.7 + 0.15 * plane) * (1.0 + 0.05 * noise(x, y));
    };
    return dng;
}

TEST(RAWInputs, AtZeroTheDevelopmentIsTodays)
{
    // Today's chain built from the development's own pieces (colour matrix, noise reduction,
    // tone, orientation): with every new input at 0 the filter must give exactly it.
    const QList<QPair<const char*, QByteArray>> files{{"synthetic", bytesOf(texturedScene())},
                                                      {"kodak", kodakBytes()}};
    for (const auto& [label, bytes] : files) {
        if (bytes.isEmpty())
            continue; // the Kodak fixture is absent
        CIFilterPtr filter = CIRAWFilter::filterWithImageData(bytes);
        ASSERT_TRUE(filter) << label;
        const Picture ours = developWith(filter, {{kCIInputLuminanceNoiseReductionAmountKey, 0.6},
                                                  {kCIInputColorNoiseReductionAmountKey, 0.4}});
        auto mosaic = std::make_shared<RAWMosaic>();
        QString error;
        ASSERT_TRUE(decodeRAWMosaic(bytes, mosaic.get(), &error)) << qPrintable(error);
        CIImagePtr today = applyColorMatrix(developedSourceImage(mosaic, false), mosaic->rgbCam);
        today = applyNoiseReduction(today, 0.6, 0.4);
        ToneParameters tone;
        tone.boost = 0.0;
        today = applyTone(today, tone);
        today = today->imageByApplyingOrientation(filter->valueForKey(kCIInputImageOrientationKey).toInt());
        // The as-shot balance goes through temperature and back: a few millionths.
        EXPECT_LT(maxDifference(ours, render(today)), 2e-4) << label;
    }
}

TEST(RAWInputs, EachInputChangesTheKodakFileTheRightWay)
{
    const QByteArray bytes = kodakBytes();
    if (bytes.isEmpty())
        GTEST_SKIP() << "Kodak fixture not present";
    CIFilterPtr filter = CIRAWFilter::filterWithImageData(bytes);
    ASSERT_TRUE(filter);
    // Measures over the picture: spread of log brightness between its darker and brighter
    // tenth, brightness energy between neighbours, chroma energy between neighbours.
    auto logRange = [](const Picture& p) {
        std::vector<float> l;
        for (int r = 0; r < p.h; r += 2)
            for (int x = 0; x < p.w; x += 2)
                l.push_back(std::log2(std::max(p.luma(x, r), 1e-4f)));
        std::sort(l.begin(), l.end());
        return static_cast<double>(l[l.size() * 9 / 10] - l[l.size() / 10]);
    };
    auto lumaSteps = [](const Picture& p) {
        double s = 0;
        for (int r = 0; r < p.h; ++r)
            for (int x = 1; x < p.w; ++x)
                s += std::abs(p.luma(x, r) - p.luma(x - 1, r));
        return s;
    };
    auto chromaSteps = [](const Picture& p) {
        double s = 0;
        for (int r = 0; r < p.h; ++r)
            for (int x = 1; x < p.w; ++x) {
                const float* a = p.px(x, r);
                const float* b = p.px(x - 1, r);
                s += std::abs((a[0] - a[1]) - (b[0] - b[1])) + std::abs((a[2] - a[1]) - (b[2] - b[1]));
            }
        return s;
    };
    const QVariantMap denoised{{kCIInputLuminanceNoiseReductionAmountKey, 1.0}};
    struct Case {
        QString key;
        QVariantMap base;
        std::function<double(const Picture&)> measure;
        double low, high; // bounds of measure(on) / measure(off)
    };
    const Case cases[] = {
        {kCIInputLocalToneMapAmountKey, {}, logRange, 0.3, 0.9},
        {kCIInputMoireAmountKey, {}, chromaSteps, 0.0, 0.97},
        {kCIInputNoiseReductionDetailAmountKey, denoised, lumaSteps, 1.05, 2.0},
        {kCIInputNoiseReductionContrastAmountKey, denoised, lumaSteps, 1.01, 2.0},
        {kCIInputNoiseReductionSharpnessAmountKey, denoised, lumaSteps, 1.1, 3.0},
        // Lensfun has no profile for this camera: nothing changes, whatever the key says.
        {kCIInputEnableVendorLensCorrectionKey, {}, lumaSteps, 1.0, 1.0},
    };
    for (const Case& c : cases) {
        const Picture off = developWith(filter, c.base);
        QVariantMap values = c.base;
        values.insert(c.key, 1.0);
        const Picture on = developWith(filter, values);
        const double ratio = c.measure(on) / c.measure(off);
        EXPECT_GE(ratio, c.low) << qPrintable(c.key);
        EXPECT_LE(ratio, c.high) << qPrintable(c.key);
        if (c.low == 1.0 && c.high == 1.0) {
            EXPECT_EQ(maxDifference(on, off), 0.0) << qPrintable(c.key);
        }
    }
}

TEST(RAWInputs, LocalToneMappingCompressesTheGradientAndKeepsTheFinePattern)
{
    // Four stops from left to right around middle grey; a band of stripes of ±10 % with a
    // period of 4 pixels runs across the middle rows.
    const int w = 768, h = 256;
    auto stripe = [](int x) { return (x / 2) % 2 ? 1.0 : -1.0; };
    SyntheticDNG dng = greyScene(w, h, [&](int x, int row) {
        const double v = 0.18 * std::exp2(4.0 * x / (w - 1) - 2.0);
        return row >= 96 && row < 160 ? v * (1.0 + 0.1 * stripe(x)) : v;
    });
    CIFilterPtr filter = filterFor(dng);
    ASSERT_TRUE(filter);
    EXPECT_TRUE(filter->valueForKey(kCIActiveKeys).toStringList().contains(kCIInputLocalToneMapAmountKey));
    EXPECT_EQ(filter->valueForKey(kCIInputLocalToneMapAmountKey).toDouble(), 0.0);
    auto range = [&](const Picture& p) { return std::log2(meanLuma(p, w - 60, w - 20, 20, 60) / meanLuma(p, 20, 60, 20, 60)); };
    // Michelson contrast of the stripes, which does not depend on the local exposure.
    auto contrast = [&](const Picture& p, int c0) {
        return patternAmplitude(p, 110, 146, c0, c0 + 48, stripe) / meanLuma(p, c0, c0 + 48, 110, 146);
    };
    const Picture off = developWith(filter, {});
    const double range0 = range(off);
    EXPECT_NEAR(range0, 4.0 * 680 / 767, 0.1);
    double previous = range0;
    for (double amount : {0.5, 1.0}) {
        const Picture on = developWith(filter, {{kCIInputLocalToneMapAmountKey, amount}});
        const double r = range(on);
        // The base moves towards middle grey by 0.6 × amount of its distance.
        EXPECT_NEAR(r / range0, 1.0 - 0.6 * amount, 0.1) << amount;
        EXPECT_LT(r, previous);
        previous = r;
        for (int c0 : {120, 360, 600}) {
            const double before = contrast(off, c0), after = contrast(on, c0);
            EXPECT_GT(before, 0.05);
            EXPECT_NEAR(after / before, 1.0, 0.1) << amount << " at " << c0;
        }
        // The narrow form of the rows gives the same.
        CIEngine::setWideVectorsDisabled(true);
        EXPECT_LT(maxDifference(developWith(filter, {{kCIInputLocalToneMapAmountKey, amount}}), on), 1e-5);
        CIEngine::setWideVectorsDisabled(false);
        // Where the base is middle grey, the stripes keep their size in value too.
        EXPECT_NEAR(patternAmplitude(on, 110, 146, 360, 408, stripe) / patternAmplitude(off, 110, 146, 360, 408, stripe),
                    1.0, 0.1);
    }
}

TEST(RAWInputs, MoireReductionRemovesFalseColourAndLeavesGreyDetail)
{
    // Left: red and blue sites alternate from cell to cell in opposite senses under a flat
    // green, a colour pattern at the pixel pitch whose brightness does not change. Right:
    // grey stripes of the same pitch.
    const int w = 256, h = 128;
    SyntheticDNG dng;
    dng.width = w;
    dng.height = h;
    dng.sample = [](int x, int, int plane) {
        const double s = (x / 2) % 2 ? 1.0 : -1.0;
        if (x < 128)
            return plane == 1 ? 0.3 : plane == 0 ? 0.3 + 0.15 * s : 0.3 - 0.15 * s;
        return 0.3 + 0.15 * s;
    };
    CIFilterPtr filter = filterFor(dng);
    ASSERT_TRUE(filter);
    EXPECT_TRUE(filter->valueForKey(kCIActiveKeys).toStringList().contains(kCIInputMoireAmountKey));
    auto chromaSpread = [](const Picture& p) {
        double mean = 0, spread = 0;
        int n = 0;
        for (int r = 16; r < 112; ++r)
            for (int x = 16; x < 112; ++x, ++n)
                mean += p.px(x, r)[0] - p.px(x, r)[2];
        mean /= n;
        for (int r = 16; r < 112; ++r)
            for (int x = 16; x < 112; ++x)
                spread += std::abs(p.px(x, r)[0] - p.px(x, r)[2] - mean);
        return spread / n;
    };
    auto greyChange = [](const Picture& a, const Picture& b) {
        double d = 0;
        for (int r = 16; r < 112; ++r)
            for (int x = 144; x < 240; ++x)
                for (int c = 0; c < 3; ++c)
                    d = std::max(d, static_cast<double>(std::abs(a.px(x, r)[c] - b.px(x, r)[c])));
        return d;
    };
    const Picture off = developWith(filter, {});
    const double spread0 = chromaSpread(off);
    EXPECT_GT(spread0, 0.1);
    for (double amount : {0.5, 1.0}) {
        const Picture on = developWith(filter, {{kCIInputMoireAmountKey, amount}});
        EXPECT_LT(chromaSpread(on), spread0 * (1.0 - 0.7 * amount)) << amount;
        // Brightness stays where it was in the coloured half too.
        EXPECT_NEAR(meanLuma(on, 16, 112, 16, 112), meanLuma(off, 16, 112, 16, 112), 0.002);
        EXPECT_LT(greyChange(on, off), 0.005) << amount;
        // The narrow form of the rows gives the same.
        CIEngine::setWideVectorsDisabled(true);
        const Picture narrow = developWith(filter, {{kCIInputMoireAmountKey, amount}});
        CIEngine::setWideVectorsDisabled(false);
        EXPECT_LT(maxDifference(narrow, on), 1e-5);
    }
}

TEST(RAWInputs, NoiseReductionDetailContrastAndSharpnessRestoreWhatDenoisingTakes)
{
    // Grey with noise of ±3 % and a pattern per input: fine stripes for detail, broad
    // squares for contrast, a step for sharpness. Each measure at 1 against 0, with the
    // luminance noise reduction at full strength.
    const int w = 192, h = 128;
    struct Case {
        QString key;
        std::function<double(int)> wave; // ±1 across columns
        double amplitude;
        double minimumGain;
    };
    const Case cases[] = {
        {kCIInputNoiseReductionDetailAmountKey, [](int x) { return (x / 3) % 2 ? 1.0 : -1.0; }, 0.03, 1.2},
        {kCIInputNoiseReductionContrastAmountKey, [](int x) { return (x / 8) % 2 ? 1.0 : -1.0; }, 0.05, 1.1},
        {kCIInputNoiseReductionSharpnessAmountKey, [](int x) { return x < 96 ? -1.0 : 1.0; }, 0.1, 1.15},
    };
    for (const Case& c : cases) {
        SyntheticDNG dng = greyScene(w, h, [&](int x, int row) { return 0.3 + c.amplitude * c.wave(x) + 0.03 * noise(x, row); });
        CIFilterPtr filter = filterFor(dng);
        ASSERT_TRUE(filter);
        EXPECT_TRUE(filter->valueForKey(kCIActiveKeys).toStringList().contains(c.key));
        EXPECT_EQ(filter->valueForKey(c.key).toDouble(), 0.5) << qPrintable(c.key); // the table's default
        const QVariantMap denoise{{kCIInputLuminanceNoiseReductionAmountKey, 1.0}};
        QVariantMap on = denoise;
        on.insert(c.key, 1.0);
        const Picture raw = developWith(filter, {});
        const Picture off = developWith(filter, denoise);
        const Picture more = developWith(filter, on);
        double measureOff, measureOn;
        if (c.key == kCIInputNoiseReductionSharpnessAmountKey) {
            // The steepest step across the edge, on column means.
            auto steepest = [&](const Picture& p) {
                double best = 0;
                for (int x = 88; x < 104; ++x)
                    best = std::max(best, meanLuma(p, x + 1, x + 2, 8, h - 8) - meanLuma(p, x, x + 1, 8, h - 8));
                return best;
            };
            measureOff = steepest(off);
            measureOn = steepest(more);
        } else {
            measureOff = patternAmplitude(off, 8, h - 8, 8, w - 8, c.wave);
            measureOn = patternAmplitude(more, 8, h - 8, 8, w - 8, c.wave);
            // Denoising alone takes some of the pattern.
            if (c.key == kCIInputNoiseReductionDetailAmountKey) {
                EXPECT_LT(measureOff, patternAmplitude(raw, 8, h - 8, 8, w - 8, c.wave));
            }
        }
        EXPECT_GT(measureOn, measureOff * c.minimumGain) << qPrintable(c.key);
        // Without noise reduction the refinements have nothing to refine.
        QVariantMap alone{{c.key, 1.0}};
        EXPECT_EQ(maxDifference(developWith(filter, alone), raw), 0.0) << qPrintable(c.key);
    }
}

namespace {

// A grid of dark lines every 40 pixels, seen through the lens of the known camera at 16 mm:
// each sensor pixel shows the scene point that lensfun's own model of the lens sends there.
// `make` other than the known camera's gives a file lensfun does not know.
SyntheticDNG distortedGrid(const QString& make, const QString& model, bool* ok)
{
    const int w = 600, h = 400;
    *ok = false;
    SyntheticDNG dng;
    dng.width = w;
    dng.height = h;
    dng.make = make;
    dng.model = model;
    dng.lensModel = kKnownLens;
    dng.focalLength = 16;
    dng.aperture = 8;
    auto db = std::make_shared<lfDatabase>();
    if (db->Load() != LF_NO_ERROR)
        return dng;
    const lfCamera** cameras = db->FindCamerasExt(kKnownMake.toUtf8().constData(), kKnownModel.toUtf8().constData());
    if (!cameras)
        return dng;
    const lfCamera* camera = cameras[0];
    lf_free(cameras);
    const lfLens** lenses = db->FindLenses(camera, nullptr, kKnownLens.toUtf8().constData());
    if (!lenses)
        return dng;
    const lfLens* lens = lenses[0];
    lf_free(lenses);
    lfModifier modifier(lens, camera->CropFactor, w, h);
    modifier.Initialize(lens, LF_PF_F32, 16.f, 8.f, 1000.f, 1.f, lens->Type, LF_MODIFY_DISTORTION, true);
    auto scene = std::make_shared<std::vector<float>>(static_cast<std::size_t>(w) * h);
    std::vector<float> coords(static_cast<std::size_t>(w) * 2);
    for (int row = 0; row < h; ++row) {
        modifier.ApplyGeometryDistortion(0, static_cast<float>(row), w, 1, coords.data());
        for (int x = 0; x < w; ++x) {
            // Distance to the nearest line through the centre's grid, lines 2.5 pixels wide.
            auto line = [](float u, float centre) {
                const float d = std::abs(std::remainder(u - centre, 40.f));
                return std::exp(-d * d / 2.f);
            };
            const float dark = std::max(line(coords[2 * x], w / 2.f), line(coords[2 * x + 1], h / 2.f));
            (*scene)[static_cast<std::size_t>(row) * w + x] = 0.6f - 0.5f * dark;
        }
    }
    dng.sample = [scene, w](int x, int row, int) { return (*scene)[static_cast<std::size_t>(row) * w + x]; };
    *ok = true;
    return dng;
}

// How far the vertical line near column `near` strays from straight: the spread of its
// centre (darkness-weighted) over the rows away from the frame.
double lineStraying(const Picture& p, int near)
{
    const int mid = p.h / 2 + 20; // between two horizontal lines
    int x0 = near;
    for (int x = near - 20; x <= near + 20; ++x)
        if (p.luma(x, mid) < p.luma(x0, mid))
            x0 = x;
    double lowest = 1e9, highest = -1e9;
    for (int row = 30; row < p.h - 30; ++row) {
        // The line's own centre in this row, then its centroid around it; rows that cross
        // a horizontal line are dark throughout and say nothing.
        int c = x0;
        float brightest = 0;
        for (int x = x0 - 14; x <= x0 + 14; ++x) {
            brightest = std::max(brightest, p.luma(x, row));
            if (p.luma(x, row) < p.luma(c, row))
                c = x;
        }
        int darkPixels = 0;
        for (int x = x0 - 14; x <= x0 + 14; ++x)
            darkPixels += p.luma(x, row) < 0.75f * brightest;
        if (darkPixels > 8 || p.luma(c, row) > 0.5f * brightest)
            continue;
        double sum = 0, weight = 0;
        for (int x = c - 5; x <= c + 5; ++x) {
            const double dark = std::max(0.0, 0.9 * brightest - static_cast<double>(p.luma(x, row)));
            sum += dark * x;
            weight += dark;
        }
        if (weight <= 0)
            continue;
        const double centre = sum / weight;
        lowest = std::min(lowest, centre);
        highest = std::max(highest, centre);
    }
    return highest - lowest;
}

} // namespace

TEST(RAWInputs, LensCorrectionStraightensTheGridOfAKnownLensAndLeavesOthersAlone)
{
    bool ok = false;
    const SyntheticDNG known = distortedGrid(kKnownMake, kKnownModel, &ok);
    ASSERT_TRUE(ok) << "lensfun's database lacks the test's camera and lens";
    CIFilterPtr filter = filterFor(known);
    ASSERT_TRUE(filter);
    // Known: the key is active and on by default.
    EXPECT_TRUE(filter->valueForKey(kCIActiveKeys).toStringList().contains(kCIInputEnableVendorLensCorrectionKey));
    EXPECT_TRUE(filter->valueForKey(kCIInputEnableVendorLensCorrectionKey).toBool());
    const Picture off = developWith(filter, {});
    const Picture on = developWith(filter, {{kCIInputEnableVendorLensCorrectionKey, 1}});
    for (int column : {60, 100, 500, 540}) {
        // Centres found to a pixel or so on the corrected picture, whose corners the
        // vignetting correction brightens unevenly; the bow before is several pixels.
        EXPECT_GT(lineStraying(off, column), 5.0) << column;
        EXPECT_LT(lineStraying(on, column), std::min(1.5, lineStraying(off, column) / 5)) << column;
    }
    // The sampling four pixels at a time gives what the pixel-by-pixel form gives (a new
    // filter: the first one keeps its result).
    CIEngine::setWideVectorsDisabled(true);
    EXPECT_EQ(maxDifference(developWith(filterFor(known), {{kCIInputEnableVendorLensCorrectionKey, 1}}), on), 0.0);
    CIEngine::setWideVectorsDisabled(false);
    // The same file from a camera lensfun does not know: no key, no value, no change.
    SyntheticDNG unknown = known;
    unknown.make = QStringLiteral("Lumora");
    unknown.model = QStringLiteral("Test Mosaic");
    CIFilterPtr plain = filterFor(unknown);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->valueForKey(kCIActiveKeys).toStringList().contains(kCIInputEnableVendorLensCorrectionKey));
    EXPECT_FALSE(plain->valueForKey(kCIInputEnableVendorLensCorrectionKey).isValid());
    EXPECT_EQ(maxDifference(developWith(plain, {}), developWith(plain, {})), 0.0);
    EXPECT_EQ(maxDifference(developWith(plain, {{kCIInputEnableVendorLensCorrectionKey, 1}}), developWith(plain, {})),
              0.0);
    // Kodak's compact is not in the database either.
    const QByteArray kodak = kodakBytes();
    if (!kodak.isEmpty()) {
        CIFilterPtr k = CIRAWFilter::filterWithImageData(kodak);
        ASSERT_TRUE(k);
        EXPECT_FALSE(k->valueForKey(kCIActiveKeys).toStringList().contains(kCIInputEnableVendorLensCorrectionKey));
        EXPECT_FALSE(k->valueForKey(kCIInputEnableVendorLensCorrectionKey).isValid());
    }
}

TEST(RAWInputs, ActiveKeysAndOwnValuesAgree)
{
    bool ok = false;
    const SyntheticDNG known = distortedGrid(kKnownMake, kKnownModel, &ok);
    ASSERT_TRUE(ok);
    SyntheticDNG unknown = known;
    unknown.make = QStringLiteral("Lumora");
    const QList<QPair<QByteArray, bool>> files{{bytesOf(known), true}, {bytesOf(unknown), false}, {kodakBytes(), false}};
    for (const auto& [bytes, hasLens] : files) {
        if (bytes.isEmpty())
            continue;
        CIFilterPtr filter = CIRAWFilter::filterWithImageData(bytes);
        ASSERT_TRUE(filter);
        const QStringList active = filter->valueForKey(kCIActiveKeys).toStringList();
        // Every active key has a value, and the new ones their table's defaults.
        for (const QString& key : active)
            EXPECT_TRUE(filter->valueForKey(key).isValid()) << qPrintable(key);
        for (const QString& key : kNewKeys)
            EXPECT_EQ(active.contains(key), key != kCIInputEnableVendorLensCorrectionKey || hasLens) << qPrintable(key);
        EXPECT_EQ(filter->valueForKey(kCIInputMoireAmountKey).toDouble(), 0.0);
        EXPECT_EQ(filter->valueForKey(kCIInputLocalToneMapAmountKey).toDouble(), 0.0);
        EXPECT_EQ(filter->valueForKey(kCIInputNoiseReductionDetailAmountKey).toDouble(), 0.5);
        // setDefaults restores the lens value after an edit.
        filter->setValue(hasLens ? 0 : 1, kCIInputEnableVendorLensCorrectionKey);
        filter->setDefaults();
        EXPECT_EQ(filter->valueForKey(kCIInputEnableVendorLensCorrectionKey).isValid(), hasLens);
    }
}

TEST(RAWInputs, AMissingOrDamagedLensDatabaseGivesNoCorrectionAndALogLine)
{
    bool ok = false;
    const SyntheticDNG known = distortedGrid(kKnownMake, kKnownModel, &ok);
    ASSERT_TRUE(ok);
    const QByteArray bytes = bytesOf(known);
    QTemporaryDir damaged;
    {
        QFile f(damaged.filePath(QStringLiteral("slr-broken.xml")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<lensdatabase version=\"1\"><camera><maker>Sony</maker><model>ILCE-6000</mo\x01\xff");
    }
    QTemporaryDir empty;
    QStringList lines;
    NSLogHandler previous = setNSLogHandler([&lines](const QString& line) { lines << line; });
    for (const QString& folder : {damaged.path(), empty.path(), QStringLiteral("/nonexistent/lensfun")}) {
        lines.clear();
        setLensDatabaseFolder(folder);
        CIFilterPtr filter = CIRAWFilter::filterWithImageData(bytes);
        ASSERT_TRUE(filter) << qPrintable(folder);
        EXPECT_FALSE(filter->valueForKey(kCIActiveKeys).toStringList().contains(kCIInputEnableVendorLensCorrectionKey));
        filter->setValue(1, kCIInputEnableVendorLensCorrectionKey);
        EXPECT_GT(render(filter->outputImage()).w, 0);
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [](const QString& l) { return l.contains(QStringLiteral("lens correction is off")); }))
            << qPrintable(folder);
    }
    setLensDatabaseFolder(QString());
    setNSLogHandler(previous);
    EXPECT_TRUE(CIRAWFilter::filterWithImageData(bytes)->valueForKey(kCIActiveKeys).toStringList().contains(
        kCIInputEnableVendorLensCorrectionKey));
}
TEST(RAWDemosaic, ImageBordersComeOutTheSameOnEveryRender)
{
    // The demosaic's frame once read direction estimates that no step had written, left in
    // the thread's scratch planes by whatever block it developed before.
    SyntheticDNG dng = greyScene(600, 400, [](int x, int r) { return 0.3 + 0.2 * noise(x, r); });
    CIFilterPtr filter = filterFor(dng);
    ASSERT_TRUE(filter);
    const Picture first = developWith(filter, {});
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(maxDifference(developWith(filter, {}), first), 0.0);
}

TEST(RAWInputs, FourColourSensorsDevelopToTheirColours)
{
    // A cyan, yellow, magenta and green sensor (each complementary filter passes two of
    // sRGB's primaries) over four flat patches. LibRaw interpolates; white balance, tone and
    // the rest are ours.
    struct Patch {
        double rgb[3];
    };
    const Patch patches[4] = {{{0.6, 0.2, 0.1}}, {{0.1, 0.5, 0.2}}, {{0.15, 0.2, 0.6}}, {{0.4, 0.4, 0.4}}};
    // Planes in the order LibRaw gives such a tile (yellow, cyan, magenta, green), each with
    // the sRGB primaries it passes.
    const double response[4][3] = {{1, 1, 0}, {0, 1, 1}, {1, 0, 1}, {0, 1, 0}};
    const int w = 128, h = 96;
    auto patchAt = [&](int x, int row) -> const Patch& { return patches[(x >= w / 2) + 2 * (row >= h / 2)]; };
    SyntheticDNG dng;
    dng.width = w;
    dng.height = h;
    dng.planeColors = {5, 3, 4, 1};
    dng.cfa = {3, 5, 4, 1}; // C Y / M G
    dng.colorMatrix.clear();
    for (const auto& r : response)
        for (int j = 0; j < 3; ++j)
            dng.colorMatrix.push_back(static_cast<float>(0.5 * (r[0] * lumora::test::kXYZToSRGB[0][j] +
                                                                 r[1] * lumora::test::kXYZToSRGB[1][j] +
                                                                 r[2] * lumora::test::kXYZToSRGB[2][j])));
    dng.neutral = {1.f, 1.f, 1.f, 0.5f}; // white lights the two-primary planes twice as much as green
    dng.sample = [&](int x, int row, int plane) {
        const Patch& p = patchAt(x, row);
        return 0.5 * (response[plane][0] * p.rgb[0] + response[plane][1] * p.rgb[1] + response[plane][2] * p.rgb[2]);
    };
    CIFilterPtr filter = filterFor(dng);
    ASSERT_TRUE(filter) << "a four-colour file must open";
    ASSERT_FALSE(filter->valueForKey(kCISupportedDecoderVersionsKey).toStringList().isEmpty());
    EXPECT_TRUE(filter->valueForKey(kCIActiveKeys).toStringList().contains(kCIInputNeutralTemperatureKey));
    // The neutral is daylight's own: about 6500 K.
    EXPECT_NEAR(filter->valueForKey(kCIInputNeutralTemperatureKey).toDouble(), 6500, 400);
    const Picture p = developWith(filter, {});
    ASSERT_EQ(p.w, w);
    ASSERT_EQ(p.h, h);
    // Patch centres within 0.02 of the scene's linear sRGB (away from the patch edges).
    for (int q = 0; q < 4; ++q) {
        const int x = (q % 2) * w / 2 + w / 4, row = (q / 2) * h / 2 + h / 4;
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(p.px(x, row)[c], patches[q].rgb[c], 0.02) << "patch " << q << " channel " << c;
    }
    // Our white balance acts as on a Bayer sensor that sees sRGB: a lower neutral
    // temperature turns the grey as much bluer.
    SyntheticDNG bayer = greyScene(w, h, [](int, int) { return 0.4; });
    CIFilterPtr reference = filterFor(bayer);
    ASSERT_TRUE(reference);
    auto blueOverRed = [](const CIFilterPtr& f, double kelvin) {
        CIFilterPtr c = f->copy();
        c->setValue(kelvin, kCIInputNeutralTemperatureKey);
        const Picture p = developWith(c, {});
        const float* px = p.px(p.w - 20, p.h - 20);
        return px[2] / px[0];
    };
    const double ours = blueOverRed(filter, 3500) / blueOverRed(filter, 6500);
    EXPECT_GT(ours, 2.0);
    EXPECT_NEAR(ours, blueOverRed(reference, 3500) / blueOverRed(reference, 6500), 0.05 * ours);
}

TEST(RAWDevelop, NoiseReductionAgreesWithItsFormulaInEveryWidth)
{
    // A noisy colour field; the window of a pixel well inside it against the formula: each
    // neighbour weighs 1 / (1 + d² / h²) by its brightness difference d, with h from the
    // centre's brightness, for brightness and (with a wider h) for chroma.
    const int w = 96, h = 40;
    auto value = [](int x, int y) {
        return citest::Pixel{static_cast<float>(0.3 + 0.05 * noise(x, y)), static_cast<float>(0.4 + 0.05 * noise(y, x)),
                             static_cast<float>(0.2 + 0.04 * noise(x + 7, y)), 1.f};
    };
    const CIImagePtr image = citest::floatImage(w, h, value);
    const double luma = 0.7, color = 0.6, detail = 0.3;
    auto expected = [&](int x, int y, int c) {
        auto bright = [](const citest::Pixel& p) { return 0.25 * (p[0] + 2 * p[1] + p[2]); };
        const citest::Pixel centre = value(x, y);
        const double y0 = bright(centre);
        const double hh = 0.002 + 0.03 * std::sqrt(y0);
        const double hLuma = hh * (0.5 + 2 * luma * (1 - 0.7 * detail)), hColor = 2 * hh;
        double sumY = 0, wY = 0, sumC = 0, wC = 0;
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                const citest::Pixel q = value(x + dx, y + dy);
                const double yq = bright(q), d = yq - y0;
                const double wl = 1 / (1 + d * d / (hLuma * hLuma)), wc = 1 / (1 + d * d / (hColor * hColor));
                sumY += wl * yq;
                wY += wl;
                sumC += wc * (q[c] - yq);
                wC += wc;
            }
        const double chroma = centre[c] - y0;
        return y0 + luma * (1 - 0.4 * detail) * (sumY / wY - y0) + chroma + color * (sumC / wC - chroma);
    };
    for (bool narrow : {false, true}) {
        CIEngine::setWideVectorsDisabled(narrow);
        const Picture p = render(applyNoiseReduction(image, luma, color, detail));
        CIEngine::setWideVectorsDisabled(false);
        ASSERT_EQ(p.w, w);
        // Rows counted from the top in the picture, from the bottom in the image.
        for (int x : {3, 17, 50, 92})
            for (int y : {3, 20, 36})
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(p.px(x, h - 1 - y)[c], expected(x, y, c), 2e-6) << x << "," << y << " narrow " << narrow;
    }
}
