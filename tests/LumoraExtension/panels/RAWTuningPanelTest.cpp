// The RAW processing panel: every row through its widget on the Kodak fixture, reaching the
// RAW filter and the rendered pixels; the row layout by the filter's keys, the system and
// ProRAW on older systems (with a filter double); reset, reprocess, conform and bad values.
#include "ColorPanelsTestSupport.h"

#include "LumoraExtension/foundation/RAWFilterSettings.h"
#include "LumoraExtension/model/RFTAdjustment.h"
#include "LumoraExtension/panels/RFTUIController_Mac.h"
#include "LumoraExtension/panels/WhiteBalanceUIController_Mac.h"
#include "platform/coreimage/CIColor.h"
#include "platform/coreimage/CIContext.h"
#include "tests/support/Fixtures.h"

#include <cmath>

using namespace color_test;

namespace {

using R = RFTUIController_Mac;

/// A RAW filter double: chosen decoder versions, active keys and values; an optional ProRAW
/// output (the DNG profile older systems cannot develop fully).
class FakeRAWFilter : public CIFilter {
public:
    FakeRAWFilter(QStringList versions, QVariantMap values, bool proRAW = false)
        : versions(std::move(versions))
        , values(std::move(values))
        , proRAW(proRAW)
    {
        version = this->versions.isEmpty() ? QString() : this->versions.last();
    }
    bool setValue(const QVariant& value, const QString& key, NSError* = nullptr) override
    {
        if (key == kCIInputDecoderVersionKey)
            version = value.toString();
        else
            values.insert(key, value);
        return true;
    }
    QVariant valueForKey(const QString& key) override
    {
        if (key == kCISupportedDecoderVersionsKey)
            return versions;
        if (key == kCIInputDecoderVersionKey)
            return version;
        if (key == kCIActiveKeys) {
            QStringList keys = values.keys();
            // The older version lacks moiré.
            if (version != versions.value(versions.size() - 1))
                keys.removeAll(kCIInputMoireAmountKey);
            return keys;
        }
        return values.value(key);
    }
    CIImagePtr outputImage() override
    {
        const auto image = CIImage::imageWithColor(CIColor::colorWithRed(0.5, 0.5, 0.5, 1));
        if (!proRAW || !image)
            return image;
        return image->imageBySettingProperties(
            {{QStringLiteral("{DNG}"),
              QVariantMap{{QStringLiteral("ProfileName"), QStringLiteral("Apple Embedded Color Profile")}}}});
    }
    QStringList versions;
    QString version;
    QVariantMap values;
    bool proRAW;
};

/// Every key of the panel with a value away from the slider ends.
QVariantMap allKeys()
{
    QVariantMap values;
    for (int i = 0; i < R::RowCount; ++i)
        values.insert(QLatin1String(R::rowInfo(i).filterKey), 0.25);
    values.insert(kCIInputDisableGamutMapKey, 0);
    values.insert(kCIInputEnableVendorLensCorrectionKey, 1);
    return values;
}

CIFilterPtr kodakFilter()
{
    const QString path = lumora::test::fixturePath(QStringLiteral("raw/kodak-c330.kdc.raw"));
    return path.isEmpty() ? nullptr : CIRAWFilter::filterWithImageURL(QUrl::fromLocalFile(path));
}

using Panel = OnePanel<RFTUIController_Mac, RFTAdjustment>;

/// The Kodak fixture developed small through a copy of `filter` configured by `rft`.
std::vector<float> develop(const CIFilterPtr& filter, const RFTAdjustment& rft, CIContext& context)
{
    const CIFilterPtr copy = filter->copy();
    auto tuned = std::static_pointer_cast<RFTAdjustment>(rft.copy());
    tuned->configureRAWFilter(copy, false);
    copy->setValue(0.25, kCIInputScaleFactorKey);
    const CIImagePtr image = copy->outputImage();
    if (!image)
        return {};
    const CGRect extent = CGRectIntegral(image->extent());
    std::vector<float> pixels(std::size_t(extent.size.width * extent.size.height * 4));
    context.render(image, pixels.data(), std::size_t(extent.size.width) * 16, extent, kCIFormatRGBAf, nullptr);
    return pixels;
}

double largestDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size() || a.empty())
        return 1e9;
    double worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, double(std::fabs(a[i] - b[i])));
    return worst;
}

} // namespace

// Each of the eleven rows, the gamut pair and the lens switch on the Kodak fixture: the widget
// writes rawKeys as one step under the row's name, the renderer's RAW filter gets the value,
// and the developed picture changes exactly for the keys the filter lists as active. Rows the
// photo does not show are set through the model so that their keys are still checked.
TEST(RAWTuningPanel, EveryRowReachesTheFilterAndThePixels)
{
    if (const QString why = xcbSkipReason(); !why.isEmpty())
        GTEST_SKIP() << qPrintable(why);
    const CIFilterPtr filter = kodakFilter();
    if (!filter)
        GTEST_SKIP() << "fixture raw/kodak-c330.kdc.raw not present";
    Panel p(filter, true);
    ASSERT_TRUE(p.panel);
    const auto rft = p.adjustment();
    const QStringList active = filter->valueForKey(kCIActiveKeys).toStringList();
    EXPECT_EQ(p.panel->activeRows() * 25 + 26, p.panel->expandedHeightForAdjustmentUI());
    p.screenshot(QStringLiteral("rft-kodak"));

    const auto context = CIContext::contextWithOptions({{kCIContextOutputColorSpace, QVariant()}});
    // The detail rows refine noise reduction: measure them with some of it on.
    rft->setLumaNoise(0.5);
    rft->setColorNoise(0.5);
    rft->setApplied(true);
    const std::vector<float> baseline = develop(filter, *rft, *context);
    ASSERT_FALSE(baseline.empty());

    for (int row = 0; row < R::RowCount; ++row) {
        const R::RowInfo& info = R::rowInfo(row);
        SCOPED_TRACE(info.key);
        const QString key = QLatin1String(info.key);
        const QString filterKey = QLatin1String(info.filterKey);
        const double before = rft->valueForKey(key).toDouble();
        const double target = before < (info.minimum + info.maximum) / 2 ? info.maximum : info.minimum;
        AdjustmentSlider* slider = p.panel->slider(row);
        ASSERT_TRUE(slider);
        // The general amount stands in only while the finer luminance amount is 0.
        if (row == R::NoiseReduction)
            rft->setLumaNoise(0);
        const std::vector<float> reference = develop(filter, *rft, *context);
        if (slider->isVisible()) {
            dragSlider(p.c.window, slider, target);
            EXPECT_NEAR(rft->valueForKey(key).toDouble(), target, (info.maximum - info.minimum) * 0.04);
            EXPECT_NEAR(rft->rawKeys().value(filterKey).toDouble(), rft->valueForKey(key).toDouble(), 1e-6);
            EXPECT_EQ(p.c.undo()->undoActionName(), QLatin1String(info.undoName));
        } else {
            rft->setValueForKey(target, key);
        }
        const CIFilterPtr configured = filter->copy();
        rft->configureRAWFilter(configured, false);
        EXPECT_NEAR(configured->valueForKey(filterKey).toDouble(), rft->valueForKey(key).toDouble(), 1e-6)
            << "the renderer's filter receives the value";
        const double change = largestDifference(develop(filter, *rft, *context), reference);
        if (active.contains(filterKey))
            EXPECT_GT(change, 1e-3) << "an active key changes the picture";
        else
            EXPECT_LT(change, 1e-6) << "an inactive key changes nothing";
        if (slider->isVisible()) {
            p.c.undo()->undo();
            turnMainQueue();
            EXPECT_FLOAT_EQ(float(rft->valueForKey(key).toDouble()), float(before)) << "one step per drag";
        } else {
            rft->setValueForKey(before, key);
        }
    }

    // The gamut pair: "off" disables gamut mapping, and the filter hears it.
    ASSERT_TRUE(p.panel->gamutMapOff()->isEnabled());
    p.panel->gamutMapOff()->performClick(nullptr);
    turnMainQueue();
    EXPECT_EQ(rft->disableGamutMap(), 1.0);
    EXPECT_EQ(p.panel->gamutMapOn()->state(), NSControlStateValueOff);
    EXPECT_EQ(p.c.undo()->undoActionName(), QStringLiteral("Gamut Map"));
    const double gamutChange = largestDifference(develop(filter, *rft, *context), baseline);
    EXPECT_EQ(gamutChange > 1e-4, active.contains(kCIInputDisableGamutMapKey));
    p.c.undo()->undo();
    turnMainQueue();
    EXPECT_EQ(rft->disableGamutMap(), 0.0);
    EXPECT_EQ(p.panel->gamutMapOn()->state(), NSControlStateValueOn);

    // Lens correction shows only where the camera offers it.
    const bool lens = active.contains(kCIInputEnableVendorLensCorrectionKey);
    EXPECT_EQ(p.panel->lensCorrectionCheckbox()->isVisible(), lens);
    EXPECT_EQ(p.panel->noLensCorrectionMessage()->isVisible(), !lens);
    // The message or the checkbox, and every other label, show whole and clear of their neighbours.
    expectLabelsWholeAndClear(p.panel->adjustmentView());
    if (lens) {
        p.panel->lensCorrectionCheckbox()->performClick(nullptr);
        turnMainQueue();
        EXPECT_EQ(rft->disableLensCorrection(), 1.0);
        EXPECT_EQ(p.c.undo()->undoActionName(), QStringLiteral("Lens Correction"));
        EXPECT_GT(largestDifference(develop(filter, *rft, *context), baseline), 1e-4);
    }

    // Bias with Ctrl held shows the clipped pixels (the shadow side).
    {
        CommandHeld ctrl;
        keyOnSlider(p.c.window, p.panel->slider(R::Bias), Qt::Key_Up);
        EXPECT_TRUE(p.editController->hotPixelsEnabled());
        EXPECT_EQ(p.editController->hotPixelsMultichannelMode(), 2);
    }
    p.c.column->_updateHotPixels(0);
    EXPECT_FALSE(p.editController->hotPixelsEnabled());
}

// The row layout by what the photo and the system offer.
TEST(RAWTuningPanel, RowsFollowTheFilterTheSystemAndProRAW)
{
    if (const QString why = xcbSkipReason(); !why.isEmpty())
        GTEST_SKIP() << qPrintable(why);

    {   // Not RAW: nothing shows.
        Panel p(std::make_shared<FakeRAWFilter>(QStringList{"7", "8"}, allKeys()), false);
        EXPECT_EQ(p.panel->activeRows(), 0);
        EXPECT_EQ(p.panel->expandedHeightForAdjustmentUI(), 26);
        EXPECT_TRUE(p.panel->adjustmentIsAtDefaultValues());
    }
    {   // Every key: the luminance-noise row hides the general noise-reduction row.
        Panel p(std::make_shared<FakeRAWFilter>(QStringList{"7", "8"}, allKeys()), true);
        EXPECT_TRUE(p.panel->rowShown(R::LumaNoise));
        EXPECT_FALSE(p.panel->rowShown(R::NoiseReduction));
        EXPECT_TRUE(p.panel->boostHelp()->isHidden()) << "local tone mapping shows";
        // Ten slider rows, gamut, and the lens and reprocess line.
        EXPECT_EQ(p.panel->activeRows(), 12);
        EXPECT_EQ(p.panel->gamutMapOn()->state(), NSControlStateValueOn);
        EXPECT_TRUE(p.panel->lensCorrectionCheckbox()->isVisible());
        EXPECT_EQ(p.panel->lensCorrectionCheckbox()->state(), NSControlStateValueOn);
        p.screenshot(QStringLiteral("rft-every-key"));
    }
    {   // Without luminance noise the general row shows; gamut 1 selects "off".
        QVariantMap keys = allKeys();
        keys.remove(kCIInputLuminanceNoiseReductionAmountKey);
        keys.insert(kCIInputDisableGamutMapKey, 1);
        Panel p(std::make_shared<FakeRAWFilter>(QStringList{"8"}, keys), true);
        EXPECT_TRUE(p.panel->rowShown(R::NoiseReduction));
        EXPECT_EQ(p.panel->gamutMapOff()->state(), NSControlStateValueOn);
        EXPECT_EQ(p.panel->gamutMapOn()->state(), NSControlStateValueOff);
    }
    {   // ProRAW on an older system: no boost, shadow boost or noise reduction; the boost help shows.
        SystemVersion old({11, 0, 0});
        QVariantMap keys = allKeys();
        keys.remove(kCIInputLuminanceNoiseReductionAmountKey);
        Panel p(std::make_shared<FakeRAWFilter>(QStringList{"8.dng"}, keys, true), true);
        EXPECT_FALSE(p.panel->rowShown(R::Boost));
        EXPECT_FALSE(p.panel->rowShown(R::ShadowBoost));
        EXPECT_FALSE(p.panel->rowShown(R::NoiseReduction));
        EXPECT_FALSE(p.panel->rowShown(R::LocalToneMapping)) << "before 11.1";
        EXPECT_TRUE(p.panel->boostHelp()->isHidden()) << "ProRAW-old below 11.1";
    }
    {   // Switched-off sharpening keeps its place, disabled; a missing bias key stays, disabled, uncounted.
        QVariantMap keys = allKeys();
        keys.remove(kCIInputBiasKey);
        keys.insert(QStringLiteral("inputEnableSharpening"), false);
        Panel p(std::make_shared<FakeRAWFilter>(QStringList{"8"}, keys), true);
        EXPECT_TRUE(p.panel->rowShown(R::Sharpening));
        EXPECT_FALSE(p.panel->slider(R::Sharpening)->isEnabled());
        EXPECT_TRUE(p.panel->slider(R::Bias)->isVisible());
        EXPECT_FALSE(p.panel->slider(R::Bias)->isEnabled());
        EXPECT_EQ(p.panel->label(R::Sharpening)->textColor()->qtColor(),
                  AdjustmentUIController::disabledLabelColor()->qtColor());
        EXPECT_EQ(p.panel->activeRows(), 11) << "sharpening counted, bias not";

        // Leaving the original enables every slider, field and label of the eleven rows.
        p.panel->viewWillAppearInWindow(&p.c.window);
        NSNotificationCenter::defaultCenter().postNotificationName(kShowOriginalNotification, &p.c.window,
                                                                   {{QStringLiteral("showOriginal"), true}});
        EXPECT_FALSE(p.panel->slider(R::Boost)->isEnabled());
        NSNotificationCenter::defaultCenter().postNotificationName(kShowOriginalNotification, &p.c.window,
                                                                   {{QStringLiteral("showOriginal"), false}});
        int enabled = 0;
        for (int row = 0; row < R::RowCount; ++row)
            enabled += int(p.panel->slider(row)->isEnabled()) + int(p.panel->field(row)->isEnabled())
                       + int(p.panel->label(row)->isEnabled());
        EXPECT_EQ(enabled, 33);
    }
}

// The header menu's reset is one undoable step back to the photo's own settings and off; a new
// original resets without a step.
TEST(RAWTuningPanel, ResetIsOneStepAndLeavesDefaults)
{
    if (const QString why = xcbSkipReason(); !why.isEmpty())
        GTEST_SKIP() << qPrintable(why);
    QVariantMap keys = allKeys();
    keys.insert(kCIInputDisableGamutMapKey, 0);
    Panel p(std::make_shared<FakeRAWFilter>(QStringList{"8"}, keys), true);
    const auto rft = p.adjustment();
    dragSlider(p.c.window, p.panel->slider(R::Boost), 0.9);
    p.panel->gamutMapOff()->performClick(nullptr);
    turnMainQueue();
    ASSERT_FALSE(p.panel->adjustmentIsAtDefaultValues());
    const double dragged = rft->boost();

    p.panel->reset();
    turnMainQueue();
    EXPECT_EQ(p.c.undo()->undoActionName(), QStringLiteral("Reset RAW Processing"));
    EXPECT_FALSE(rft->applied());
    EXPECT_FLOAT_EQ(float(rft->boost()), 0.25f);
    EXPECT_FLOAT_EQ(float(p.panel->slider(R::Boost)->doubleValue()), 0.25f);
    EXPECT_EQ(rft->disableGamutMap(), 0.0);
    EXPECT_EQ(p.panel->gamutMapOn()->state(), NSControlStateValueOn);
    EXPECT_TRUE(p.panel->adjustmentIsAtDefaultValues());

    p.c.undo()->undo();
    turnMainQueue();
    EXPECT_FLOAT_EQ(float(rft->boost()), float(dragged));
    EXPECT_EQ(rft->disableGamutMap(), 1.0);
    EXPECT_EQ(p.panel->gamutMapOff()->state(), NSControlStateValueOn);
    EXPECT_TRUE(rft->applied());

    p.c.undo()->removeAllActions();
    p.panel->resetWithUndo(false);
    turnMainQueue();
    EXPECT_FALSE(p.c.undo()->canUndo()) << "the reset after a new original leaves no step";
    EXPECT_TRUE(p.panel->adjustmentIsAtDefaultValues());
}

// Reprocessing an edit of the older decoder: the button shows only then, the step posts the
// new version and keeps the supported keys both versions hold; undo goes back the same way.
TEST(RAWTuningPanel, ReprocessMovesToTheNewestVersionAndBack)
{
    if (const QString why = xcbSkipReason(); !why.isEmpty())
        GTEST_SKIP() << qPrintable(why);
    auto filter = std::make_shared<FakeRAWFilter>(QStringList{"7", "8"}, allKeys());
    filter->version = QStringLiteral("7");
    Panel p(nullptr, true);
    const auto rft = p.adjustment();
    rft->setRawVersion(QStringLiteral("7"));
    rft->setRawKeys(copyRAWKeysToDictionary(filter));
    rft->setDefaultValues(rft->rawKeys());
    rft->setBoost(0.75);
    p.panel->setupControls(filter);
    ASSERT_TRUE(p.panel->reprocessingAvailable());
    EXPECT_TRUE(p.panel->reprocessButton()->isVisible());
    EXPECT_FALSE(p.panel->rowShown(R::Moire)) << "the older version has no moiré";

    QStringList versions;
    const auto token = NSNotificationCenter::defaultCenter().addObserverForName(
        kRAWVersionChangedNotification, nullptr, nullptr,
        [&](const NSNotification& note) { versions << note.userInfo.value(QStringLiteral("newVersion")).toString(); });
    p.panel->reprocessButton()->performClick(nullptr);
    turnMainQueue();
    EXPECT_EQ(versions, QStringList{"8"});
    EXPECT_EQ(rft->rawVersion(), QStringLiteral("8"));
    EXPECT_EQ(filter->version, QStringLiteral("8"));
    EXPECT_FLOAT_EQ(float(rft->boost()), 0.75f) << "a supported key keeps its value";
    EXPECT_TRUE(rft->rawKeys().contains(kCIInputMoireAmountKey)) << "the new version's own keys come in";
    EXPECT_FALSE(p.panel->reprocessButton()->isVisible());
    EXPECT_TRUE(p.panel->rowShown(R::Moire));
    EXPECT_EQ(p.c.undo()->undoActionName(), QStringLiteral("Reprocess RAW"));

    p.c.undo()->undo();
    turnMainQueue();
    EXPECT_EQ(versions, (QStringList{"8", "7"}));
    EXPECT_EQ(rft->rawVersion(), QStringLiteral("7"));
    EXPECT_FLOAT_EQ(float(rft->boost()), 0.75f);
    EXPECT_TRUE(p.panel->reprocessButton()->isVisible());
}

// A preset's values are fitted to this photo's filter: its moiré stays the filter's; stored
// data keeps the panel's own values; bad decoder versions and values do no harm.
TEST(RAWTuningPanel, ConformStoredDataAndBadValues)
{
    if (const QString why = xcbSkipReason(); !why.isEmpty())
        GTEST_SKIP() << qPrintable(why);
    auto filter = std::make_shared<FakeRAWFilter>(QStringList{"7", "8"}, allKeys());
    Panel p(filter, true);
    const auto rft = p.adjustment();

    auto preset = std::make_shared<RFTAdjustment>();
    QVariantMap presetKeys = allKeys();
    presetKeys.insert(kCIInputMoireAmountKey, 0.9);
    presetKeys.insert(kCIInputBoostKey, 0.6);
    presetKeys.insert(QStringLiteral("inputSomethingUnknown"), 3);
    preset->setRawKeys(presetKeys);
    preset->setRawVersion(QStringLiteral("99"));
    p.panel->conformAdjustment(preset, filter);
    EXPECT_FLOAT_EQ(float(preset->moire()), 0.25f) << "moiré is never carried";
    EXPECT_FLOAT_EQ(float(preset->boost()), 0.6f);
    EXPECT_FALSE(preset->rawKeys().contains(QStringLiteral("inputSomethingUnknown")));
    EXPECT_EQ(preset->rawVersion(), QStringLiteral("8")) << "an unsupported version becomes the newest";

    // Values that are no numbers read 0 and are never written as numbers.
    EXPECT_FALSE(rft->setValueForKey(QStringLiteral("loud"), QStringLiteral("boost")));
    QVariantMap damaged = rft->rawKeys();
    damaged.insert(kCIInputBoostKey, QStringLiteral("loud"));
    rft->setRawKeys(damaged);
    EXPECT_EQ(rft->boost(), 0.0);
    p.panel->setupControls(filter);
    EXPECT_EQ(p.panel->slider(R::Boost)->doubleValue(), 0.0);

    // Stored data: where both hold a key the panel's value stays, a key only the stored side
    // holds comes in, and the rest is the filter's.
    auto stored = std::make_shared<RFTAdjustment>();
    stored->setRawKeys({{kCIInputBiasKey, 0.4}, {kCIInputNoiseReductionDetailAmountKey, 0.6}});
    rft->setRawKeys({{kCIInputBiasKey, 0.1}, {kCIInputBoostKey, 0.3}});
    p.panel->applyAdjustmentData(stored);
    EXPECT_FLOAT_EQ(float(rft->bias()), 0.1f);
    EXPECT_FLOAT_EQ(float(rft->detail()), 0.6f);
    EXPECT_FLOAT_EQ(float(rft->boost()), 0.25f);
}
