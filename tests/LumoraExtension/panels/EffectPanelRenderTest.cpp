// What the depth, mix, vignette and perspective panels do to the picture, each set through its
// panel and rendered: statistics computed here from what the adjustment means, on the camera
// JPEG or on a drawn grid where fringes and keystone show.
#include "EffectPanelsTestSupport.h"

#include "LumoraExtension/panels/BlackAndWhiteUIController_Mac.h"
#include "LumoraExtension/panels/ChannelMixerUIController_Mac.h"
#include "LumoraExtension/panels/ChromaticAberrationUIController_Mac.h"
#include "LumoraExtension/panels/DepthUIController_Mac.h"
#include "LumoraExtension/panels/PerspectiveUIController_Mac.h"
#include "LumoraExtension/panels/VignetteUIController_Mac.h"
#include "LumoraExtension/render/macOSRenderer.h"
#include "platform/coreimage/CIImage.h"
#include "platform/graphics/CGColorSpace.h"
#include "platform/graphics/CGImage.h"
#include "tests/LumoraExtension/render/RendererTestSupport.h"
#include "tests/support/Fixtures.h"

#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <functional>
#include <future>

using namespace effects_test;

namespace {

constexpr double kSonyScale = 0.1; // 600 × 400 of the 6000 × 4000 photo

QImage render(const EditModelPtr& model, const QUrl& url, CGSize size, double scale, const CIImagePtr& disparity = nullptr)
{
    auto renderer = std::make_shared<macOSRenderer>(model, url, QByteArray(), QString(), true, true);
    if (disparity)
        renderer->prepareDisparityMap(disparity);
    std::promise<CGImageRef> done;
    renderer->renderCGImageAtSize(size, model, CGColorSpaceCreateWithName(kCGColorSpaceSRGB), scale, 8, nullptr,
                                  [&](const CGImageRef& image, const NSError*, bool success) {
                                      done.set_value(success ? image : nullptr);
                                  });
    const CGImageRef image = done.get_future().get();
    return image ? CGImageCopyQImage(image).convertToFormat(QImage::Format_RGB32) : QImage();
}

double meanLuma(const QImage& image, QRect area)
{
    double sum = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            sum += 0.2126 * qRed(p) + 0.7152 * qGreen(p) + 0.0722 * qBlue(p);
        }
    return sum / (area.width() * area.height());
}

/// Black lines two pixels wide every 50 pixels on white, both ways.
QUrl drawnGrid(const QTemporaryDir& dir, int width = 600, int height = 400)
{
    QImage grid(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            grid.setPixel(x, y, (x % 50 == 24 || x % 50 == 25 || y % 50 == 24 || y % 50 == 25) ? qRgb(0, 0, 0)
                                                                                              : qRgb(255, 255, 255));
    const QString path = dir.filePath(QStringLiteral("grid.png"));
    grid.save(path, "PNG");
    return QUrl::fromLocalFile(path);
}

/// Centres of the dark runs along a row (or, with `vertical`, a column).
QList<double> lineCentres(const QImage& image, int at, bool vertical)
{
    QList<double> centres;
    const int length = vertical ? image.height() : image.width();
    int start = -1;
    for (int i = 0; i <= length; ++i) {
        const bool dark = i < length && qGreen(vertical ? image.pixel(at, i) : image.pixel(i, at)) < 128;
        if (dark && start < 0)
            start = i;
        if (!dark && start >= 0) {
            centres << (start + i - 1) / 2.0;
            start = -1;
        }
    }
    return centres;
}

double medianGap(const QList<double>& centres)
{
    QList<double> gaps;
    for (int i = 1; i < centres.size(); ++i)
        if (centres[i] - centres[i - 1] > 5) // runs of the crossing lines are not lines
            gaps << centres[i] - centres[i - 1];
    if (gaps.isEmpty())
        return 0;
    std::sort(gaps.begin(), gaps.end());
    return gaps[gaps.size() / 2];
}

class EffectPanelRender : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "typing into the panels needs X11 (run under xvfb-run)";
    }
    QString sony()
    {
        const QString path = lumora::test::fixturePath(QStringLiteral("jpeg/sony-a6000.jpg"));
        return path;
    }
    static EditModelPtr modelFor(const QUrl& url) { return std::make_shared<EditModel>(url); }
    QTemporaryDir m_dir;
};

#define REQUIRE_SONY(path)                                                                                         \
    const QString path = sony();                                                                                   \
    if (path.isEmpty())                                                                                            \
        GTEST_SKIP() << "fixture jpeg/sony-a6000.jpg not present";

} // namespace

TEST_F(EffectPanelRender, VignetteAmountDarkensOrLightensTheCorners)
{
    REQUIRE_SONY(path);
    const QUrl url = QUrl::fromLocalFile(path);
    const CGSize size = CGSizeMake(600, 400);
    const QImage plain = render(modelFor(url), url, size, kSonyScale);
    ASSERT_FALSE(plain.isNull());
    const QList<QRect> corners{QRect(0, 0, 60, 40), QRect(540, 0, 60, 40), QRect(0, 360, 60, 40), QRect(540, 360, 60, 40)};
    const QRect centre(270, 170, 60, 60);
    for (const double amount : {0.8, -0.8}) {
        SCOPED_TRACE(amount);
        OnePanel<VignetteUIController_Mac, VignetteAdjustment> t(modelFor(url));
        typeIntoField(t.panel->amountSliderValue(), QString::number(amount));
        ASSERT_FLOAT_EQ(float(t.adjustment()->amount()), float(amount));
        ASSERT_TRUE(t.adjustment()->applied());
        const QImage edited = render(t.c.model, url, size, kSonyScale);
        for (const QRect& corner : corners) {
            const double before = meanLuma(plain, corner), after = meanLuma(edited, corner);
            if (amount > 0)
                EXPECT_LT(after, before * 0.9) << corner.x() << "," << corner.y();
            else
                EXPECT_GT(after, before * 1.05 + 2) << corner.x() << "," << corner.y();
        }
        EXPECT_NEAR(meanLuma(edited, centre), meanLuma(plain, centre), 0.1 * meanLuma(plain, centre));
    }
}

TEST_F(EffectPanelRender, MixerRedFromGreenGivesRedEqualToGreen)
{
    REQUIRE_SONY(path);
    const QUrl url = QUrl::fromLocalFile(path);
    OnePanel<ChannelMixerUIController_Mac, ChannelMixerAdjustment> t(modelFor(url));
    using Row = ChannelMixerUIController_Mac::Row;
    typeIntoField(t.panel->sliderValue(Row::Red), QStringLiteral("0"));
    typeIntoField(t.panel->sliderValue(Row::Green), QStringLiteral("1"));
    ASSERT_EQ(t.adjustment()->redChannel_red(), 0);
    ASSERT_EQ(t.adjustment()->redChannel_green(), 1);
    const QImage plain = render(modelFor(url), url, CGSizeMake(600, 400), kSonyScale);
    const QImage edited = render(t.c.model, url, CGSizeMake(600, 400), kSonyScale);
    ASSERT_FALSE(edited.isNull());
    int plainDiffers = 0, worst = 0;
    for (int y = 5; y < 400; y += 10)
        for (int x = 5; x < 600; x += 10) {
            const QRgb p = plain.pixel(x, y), e = edited.pixel(x, y);
            plainDiffers += std::abs(qRed(p) - qGreen(p)) > 8;
            worst = std::max(worst, std::abs(qRed(e) - qGreen(e)));
            EXPECT_NEAR(qGreen(e), qGreen(p), 2) << "green passes";
        }
    EXPECT_GT(plainDiffers, 100) << "the photo has colour to lose";
    EXPECT_LE(worst, 2);
}

TEST_F(EffectPanelRender, DepthExposureBrightensTheNearSide)
{
    REQUIRE_SONY(path);
    const QUrl url = QUrl::fromLocalFile(path);
    // Disparity rising from the left (far) to the right (near).
    const CIImagePtr map = rendertest::rampDisparityMap(40, 30);

    OnePanel<DepthUIController_Mac, DepthAdjustment> t(modelFor(url));
    typeIntoField(t.panel->field(1), QStringLiteral("1"));
    ASSERT_EQ(t.adjustment()->exposure(), 1);
    const CGSize size = CGSizeMake(600, 400);
    const QImage plain = render(modelFor(url), url, size, kSonyScale, map);
    const QImage edited = render(t.c.model, url, size, kSonyScale, map);
    ASSERT_FALSE(edited.isNull());
    const QRect far(10, 100, 60, 200), near(530, 100, 60, 200);
    const double farGain = meanLuma(edited, far) / meanLuma(plain, far);
    const double nearGain = meanLuma(edited, near) / meanLuma(plain, near);
    EXPECT_GT(nearGain, 1.25) << "the subject gets the stop";
    EXPECT_LT(farGain, 1.08) << "the background hardly";
}

// Red/cyan moves red against green along the radius: a positive amount takes red from
// further out, so on the right half red follows green shifted outward (+x) and on the
// left half inward.
TEST_F(EffectPanelRender, RedCyanShiftsRedRadiallyOnAGrid)
{
    const QUrl url = drawnGrid(m_dir);
    const CGSize size = CGSizeMake(600, 400);
    // Σ (R − G)·dG/dx over a band: its sign is the sign of red's shift along +x.
    const auto correlation = [](const QImage& image, int x0, int x1) {
        double sum = 0;
        for (int y = 150; y < 250; ++y)
            for (int x = std::max(x0, 1); x < std::min(x1, image.width() - 1); ++x) {
                const double slope = qGreen(image.pixel(x + 1, y)) - qGreen(image.pixel(x - 1, y));
                sum += (qRed(image.pixel(x, y)) - qGreen(image.pixel(x, y))) * slope;
            }
        return sum;
    };
    const QImage plain = render(modelFor(url), url, size, 1.0);
    ASSERT_FALSE(plain.isNull());
    EXPECT_NEAR(correlation(plain, 450, 600), 0, 1);
    double right[2], left[2];
    for (int i = 0; i < 2; ++i) {
        OnePanel<ChromaticAberrationUIController_Mac, ChromaticAberrationAdjustment> t(modelFor(url));
        typeIntoField(t.panel->sliderValue(ChromaticAberrationUIController_Mac::RedCyan), i == 0 ? QStringLiteral("3")
                                                                                                 : QStringLiteral("-3"));
        const QImage edited = render(t.c.model, url, size, 1.0);
        right[i] = correlation(edited, 450, 600);
        left[i] = correlation(edited, 0, 150);
    }
    EXPECT_GT(right[0], 1000);
    EXPECT_LT(left[0], -1000);
    EXPECT_LT(right[1], -1000);
    EXPECT_GT(left[1], 1000);
}

// Keystone: a vertical correction makes the grid's columns wider apart at one edge than at
// the other, the opposite way for the opposite angle; the horizontal one does that to rows.
TEST_F(EffectPanelRender, KeystoneSpreadsOneEdgeOfAGrid)
{
    const QUrl url = drawnGrid(m_dir);
    const CGSize size = CGSizeMake(600, 400);
    const auto ratio = [&](const char* label, NSTextField* (*field)(PerspectiveUIController_Mac&), const QString& value,
                           bool vertical) {
        SCOPED_TRACE(label);
        OnePanel<PerspectiveUIController_Mac, PerspectiveAdjustment> t(modelFor(url));
        typeIntoField(field(*t.panel), value);
        const QImage edited = render(t.c.model, url, size, 1.0);
        // Vertical correction: gaps between columns along the top row against the bottom row.
        const double a = vertical ? medianGap(lineCentres(edited, 40, false)) : medianGap(lineCentres(edited, 40, true));
        const double b = vertical ? medianGap(lineCentres(edited, 360, false)) : medianGap(lineCentres(edited, 560, true));
        EXPECT_GT(a, 0);
        EXPECT_GT(b, 0);
        return b > 0 ? a / b : 0.0;
    };
    const auto verticalField = [](PerspectiveUIController_Mac& p) { return p.sliderValue(0); };
    const auto horizontalField = [](PerspectiveUIController_Mac& p) { return p.sliderValue(1); };
    const double up = ratio("vertical +12", verticalField, QStringLiteral("12"), true);
    const double down = ratio("vertical −12", verticalField, QStringLiteral("-12"), true);
    EXPECT_GT(std::abs(up - 1), 0.04);
    EXPECT_LT((up - 1) * (down - 1), 0) << up << " " << down;
    const double leftward = ratio("horizontal +12", horizontalField, QStringLiteral("12"), false);
    const double rightward = ratio("horizontal −12", horizontalField, QStringLiteral("-12"), false);
    EXPECT_GT(std::abs(leftward - 1), 0.04);
    EXPECT_LT((leftward - 1) * (rightward - 1), 0) << leftward << " " << rightward;

    // The scale widens the part of the image the corrected frame takes in, by its factor, so
    // the grid shows that much smaller.
    const auto gapAtCentre = [&](const QString& scale) {
        OnePanel<PerspectiveUIController_Mac, PerspectiveAdjustment> t(modelFor(url));
        typeIntoField(t.panel->sliderValue(0), QStringLiteral("12"));
        typeIntoField(t.panel->sliderValue(2), scale);
        return medianGap(lineCentres(render(t.c.model, url, size, 1.0), 200, false));
    };
    const double unscaled = gapAtCentre(QStringLiteral("1"));
    EXPECT_NEAR(gapAtCentre(QStringLiteral("1.5")), unscaled / 1.5, unscaled * 0.05);
}

namespace {

/// The panel's edit rendered before and after the row's value is typed.
struct Renders {
    QImage baseline, edited;
};
using ThroughPanel = std::function<Renders(const QUrl&, CGSize, double, const CIImagePtr&)>;

/// Opens a panel of class P on the photo, runs `prepare` (settings the row is read against),
/// renders, types `text` into the row's field and renders again.
template <typename P, typename A>
ThroughPanel typed(std::function<NSTextField*(P&)> field, QString text, std::function<void(P&, AdjustmentUIController&)> prepare = {})
{
    return [=](const QUrl& url, CGSize size, double scale, const CIImagePtr& map) {
        OnePanel<P, A> t(std::make_shared<EditModel>(url));
        Renders r;
        if (!t.panel) {
            ADD_FAILURE() << "no panel";
            return r;
        }
        if (prepare)
            prepare(*t.panel, *t.c.column);
        r.baseline = render(t.c.model, url, size, scale, map);
        typeIntoField(field(*t.panel), text);
        EXPECT_TRUE(t.adjustment()->applied());
        r.edited = render(t.c.model, url, size, scale, map);
        return r;
    };
}

double linearOf(int encoded)
{
    const double v = encoded / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double channelOf(QRgb p, int c) { return c == 0 ? qRed(p) : c == 1 ? qGreen(p) : qBlue(p); }

/// Black and white: the grey a channel's weight adds, as a share of the photo's light, is
/// larger where that channel leads the photo's colour than where it is the weakest.
double greyGainWhereChannelLeads(int c, const QImage& plain, const Renders& r)
{
    double lead = 0, weak = 0;
    int leads = 0, weaks = 0;
    for (int y = 0; y < plain.height(); y += 2)
        for (int x = 0; x < plain.width(); x += 2) {
            const QRgb p = plain.pixel(x, y);
            double v[3];
            for (int i = 0; i < 3; ++i)
                v[i] = linearOf(int(channelOf(p, i)));
            const double sum = v[0] + v[1] + v[2];
            if (sum < 0.05)
                continue;
            const double share = (linearOf(qGreen(r.edited.pixel(x, y))) - linearOf(qGreen(r.baseline.pixel(x, y)))) / sum;
            const double others[2] = {v[(c + 1) % 3], v[(c + 2) % 3]};
            if (v[c] > 1.1 * std::max(others[0], others[1])) {
                lead += share;
                ++leads;
            } else if (v[c] * 1.1 < std::min(others[0], others[1])) {
                weak += share;
                ++weaks;
            }
        }
    EXPECT_GT(leads, 20);
    EXPECT_GT(weaks, 20);
    return leads && weaks ? lead / leads - weak / weaks : 0;
}

double gain(const Renders& r, QRect area) { return meanLuma(r.edited, area) / meanLuma(r.baseline, area); }

// The ramp map: far on the left, near on the right.
const QRect kFar(10, 100, 60, 200), kMiddle(270, 100, 60, 200), kNear(530, 100, 60, 200);

/// How much more the near side's brightness changes than the far side's.
double nearGainOverFar(const QImage&, const Renders& r) { return gain(r, kNear) - gain(r, kFar); }

/// The mean change of output channel c against the largest mean change of the two others.
double channelChange(int c, const Renders& r)
{
    double change[3] = {0, 0, 0};
    for (int y = 0; y < r.edited.height(); y += 2)
        for (int x = 0; x < r.edited.width(); x += 2)
            for (int i = 0; i < 3; ++i)
                change[i] += channelOf(r.edited.pixel(x, y), i) - channelOf(r.baseline.pixel(x, y), i);
    const double n = (r.edited.height() / 2) * (r.edited.width() / 2);
    return (change[c] - std::max(std::abs(change[(c + 1) % 3]), std::abs(change[(c + 2) % 3]))) / n;
}

/// Σ (B − G)·dG/dx over a band: its sign is the sign of blue's shift along +x.
double blueShift(const QImage& image, int x0, int x1)
{
    double sum = 0;
    for (int y = 150; y < 250; ++y)
        for (int x = std::max(x0, 1); x < std::min(x1, image.width() - 1); ++x) {
            const double slope = qGreen(image.pixel(x + 1, y)) - qGreen(image.pixel(x - 1, y));
            sum += (qBlue(image.pixel(x, y)) - qGreen(image.pixel(x, y))) * slope;
        }
    return sum;
}

} // namespace

// The rows above have their own picture tests; every other row: set through its panel, one
// expected sign of a statistic written from what the row means, beyond a margin.
TEST_F(EffectPanelRender, EachRowMovesThePictureItsWay)
{
    REQUIRE_SONY(path);
    const QUrl photo = QUrl::fromLocalFile(path), grid = drawnGrid(m_dir);
    using BW = BlackAndWhiteUIController_Mac;
    using Depth = DepthUIController_Mac;
    using Mixer = ChannelMixerUIController_Mac;
    using CA = ChromaticAberrationUIController_Mac;
    using Vignette = VignetteUIController_Mac;
    // Black and white at its default weights, then one weight raised.
    const auto bwOn = [](BW& p, AdjustmentUIController& column) { column._applyAdjustment(p.adjustment(), true, p.appliedButton()); };
    const auto bw = [&](int channel) {
        return typed<BW, BlackAndWhiteAdjustment>([channel](BW& p) { return p.sliderValue(channel); }, QStringLiteral("0.9"), bwOn);
    };
    const auto bwMeasure = [](int channel) {
        return [channel](const QImage& plain, const Renders& r) { return greyGainWhereChannelLeads(channel, plain, r); };
    };
    const auto depth = [](int row, const char* text, std::function<void(Depth&, AdjustmentUIController&)> prepare = {}) {
        return typed<Depth, DepthAdjustment>([row](Depth& p) { return p.field(row); }, QString::fromLatin1(text), prepare);
    };
    const auto mixer = [](Mixer::Row row, int output, const char* text) {
        return typed<Mixer, ChannelMixerAdjustment>([row](Mixer& p) { return p.sliderValue(row); }, QString::fromLatin1(text),
                                                    [output](Mixer& p, AdjustmentUIController&) {
                                                        if (output)
                                                            clickSegment(p.channelControl(), output);
                                                    });
    };
    const auto channel = [](int c) { return [c](const QImage&, const Renders& r) { return channelChange(c, r); }; };
    struct Row {
        const char* label;
        bool onGrid, withDepth;
        ThroughPanel through;
        std::function<double(const QImage& plain, const Renders&)> measure;
        int sign;
        double margin;
    };
    const QList<Row> rows{
        // A weight adds its channel's light to the grey.
        {"black and white red", false, false, bw(0), bwMeasure(0), +1, 0.02},
        {"black and white green", false, false, bw(1), bwMeasure(1), +1, 0.02},
        {"black and white blue", false, false, bw(2), bwMeasure(2), +1, 0.02},
        // The blur effect steepens the subject mask: half-way depths get less of the subject's stop.
        {"depth blur effect", false, true,
         depth(0, "3", [](Depth& p, AdjustmentUIController&) { typeIntoField(p.field(1), QStringLiteral("1")); }),
         [](const QImage&, const Renders& r) { return gain(r, kMiddle) - gain(r, kNear); }, -1, 0.05},
        // Subject highlights and shadows work on the near side, the BG ones on the far side;
        // highlights on the white grid, as the night photo has few.
        {"depth highlights", true, true, depth(2, "0.2"), nearGainOverFar, -1, 0.05},
        {"depth shadows", false, true, depth(3, "0.8"), nearGainOverFar, +1, 0.05},
        {"depth BG highlights", true, true, depth(4, "0.2"), nearGainOverFar, +1, 0.05},
        {"depth BG shadows", false, true, depth(5, "0.8"), nearGainOverFar, -1, 0.05},
        // A positive amount takes blue from further out: on the right blue follows green
        // shifted outward, on the left inward.
        {"blue / yellow", true, false,
         typed<CA, ChromaticAberrationAdjustment>([](CA& p) { return p.sliderValue(CA::BlueYellow); }, QStringLiteral("3")),
         [](const QImage&, const Renders& r) { return blueShift(r.edited, 450, 600) - blueShift(r.edited, 0, 150); }, +1, 1e5},
        // A larger radius brings the darkening of a set amount further in.
        {"vignette radius", false, false,
         typed<Vignette, VignetteAdjustment>(&Vignette::radiusSliderValue, QStringLiteral("1"),
                                             [](Vignette& p, AdjustmentUIController&) {
                                                 typeIntoField(p.amountSliderValue(), QStringLiteral("0.8"));
                                             }),
         [](const QImage&, const Renders& r) { return gain(r, QRect(100, 180, 40, 40)) - 1; }, -1, 0.2},
        // A source channel's weight adds it to the output channel shown; the constant lifts it.
        {"mixer red ← blue", false, false, mixer(Mixer::Blue, 0, "0.5"), channel(0), +1, 5},
        {"mixer green constant", false, false, mixer(Mixer::Bias, 1, "0.2"), channel(1), +1, 5},
        {"mixer blue ← red", false, false, mixer(Mixer::Red, 2, "0.5"), channel(2), +1, 5},
    };
    const CGSize size = CGSizeMake(600, 400);
    const CIImagePtr map = rendertest::rampDisparityMap(40, 30);
    const QImage plainPhoto = render(modelFor(photo), photo, size, kSonyScale);
    ASSERT_FALSE(plainPhoto.isNull());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const QUrl& url = row.onGrid ? grid : photo;
        const Renders r = row.through(url, size, row.onGrid ? 1.0 : kSonyScale, row.withDepth ? map : nullptr);
        ASSERT_FALSE(r.baseline.isNull() || r.edited.isNull());
        const double value = row.measure(plainPhoto, r);
        EXPECT_GT(row.sign * value, row.margin) << value;
    }
}
