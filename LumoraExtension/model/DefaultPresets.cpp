/*
 * Assembles the built-in presets in code. Small helpers create adjustments that are already
 * switched on, each preset method sets only the values that differ or matter, and the list methods
 * call those methods in display order. Whatever a method does not set stays at the default of the
 * adjustment class, so changing such a default also changes the presets built here.
 */
#include "LumoraExtension/model/DefaultPresets.h"

#include "LumoraExtension/model/BasicsAdjustment.h"
#include "LumoraExtension/model/BlackAndWhiteAdjustment.h"
#include "LumoraExtension/model/CurvesAdjustment.h"
#include "LumoraExtension/model/EnhanceAdjustment.h"
#include "LumoraExtension/model/LevelsAdjustment.h"
#include "LumoraExtension/model/Preset.h"
#include "LumoraExtension/model/RFTAdjustment.h"
#include "LumoraExtension/model/ToneAdjustment.h"
#include "LumoraExtension/model/WhiteBalanceAdjustment.h"

namespace {

/// A new adjustment at its defaults, switched on: presets only carry applied steps.
template <typename A>
std::shared_ptr<A> appliedAdjustment()
{
    // Callers still hold the concrete type after this, so they can go on setting values before the
    // adjustment is handed to a preset.
    auto adjustment = std::make_shared<A>();
    adjustment->setApplied(true);
    return adjustment;
}

PresetPtr preset(const char* name, const QList<AdjustmentPtr>& adjustments)
{
    // The name is read as UTF-8, so a literal may hold characters beyond ASCII.
    return std::make_shared<Preset>(QString::fromUtf8(name), adjustments);
}

PresetPtr whiteBalance(const char* name, double temperature, double tint)
{
    auto wb = appliedAdjustment<WhiteBalanceAdjustment>();
    wb->setTemperature(temperature);
    wb->setTint(tint);
    return preset(name, {wb});
}

/// Curves whose master curve keeps the default's invisible end points around new knots.
std::shared_ptr<CurvesAdjustment> curvesWithMasterKnots(const QList<NSPoint>& knots)
{
    // The end points come from the current default curve rather than from constants, so they
    // follow any change to that default. For the knots (0, 1) and (1, 0) the master list has four
    // points: the default's first point, the two knots, then the default's last point.
    auto curves = appliedAdjustment<CurvesAdjustment>();
    const CurvePointArray standard = LevelsCurvesAdjustment::defaultCurve();
    CurvePointArray master{standard.first()};
    // The knots are appended as given, without sorting, so callers must pass them in ascending x.
    for (const NSPoint& knot : knots)
        master.append(CurvePoint::curvePointWithPoint(knot, false));
    master.append(standard.last());
    // Only curve 0 is replaced; the other curves of the new adjustment keep their defaults.
    curves->replaceCurvePointArray(master, 0);
    return curves;
}

} // namespace

QList<PresetPtr> DefaultPresets::defaultPresets()
{
    // Every entry is a call, so each request for the list builds the presets again and no two
    // lists share an adjustment.
    return {autoWhiteBalance(),     autoLevelsRGB(),          autoCurvesRGB(),      overexposedPreset1(),
            tonePreset1(),          tonePreset2(),            rawLighten(),         rawUnderexposed(),
            wbPreset1(),            wbPreset2(),              wbPreset3(),          wbPreset4(),
            wbPreset5(),            wbPreset6(),              lowContrastGradeZero(), higherContrastGradeTwo(),
            highContrastGradeFive(), infrared(),              invertImage()};
}

QList<PresetPtr> DefaultPresets::defaultPresets_2()
{
    // All six are also in defaultPresets(), so a caller that joins both lists gets them twice.
    return {rawLighten(),           rawUnderexposed(),       lowContrastGradeZero(),
            higherContrastGradeTwo(), highContrastGradeFive(), infrared()};
}

// These three open the full list as well, so they are meant for lists that lack them.
QList<PresetPtr> DefaultPresets::defaultPresets_3() { return {autoWhiteBalance(), autoLevelsRGB(), autoCurvesRGB()}; }

PresetPtr DefaultPresets::autoWhiteBalance()
{
    auto wb = appliedAdjustment<WhiteBalanceAdjustment>();
    // Temperature and tint are left at their defaults here; only the automatic flag is set.
    wb->setAutoWB(true);
    return preset("Auto White Balance", {wb});
}

PresetPtr DefaultPresets::autoLevelsRGB()
{
    auto levels = appliedAdjustment<LevelsAdjustment>();
    // The same algorithm number is used for the automatic curves preset, so the two stay a
    // matching pair as long as both change together.
    levels->setAutoAlgorithm(2);
    return preset("Auto Levels (RGB)", {levels});
}

PresetPtr DefaultPresets::autoCurvesRGB()
{
    auto curves = appliedAdjustment<CurvesAdjustment>();
    curves->setAutoAlgorithm(2);
    return preset("Auto Curves (RGB)", {curves});
}

PresetPtr DefaultPresets::overexposedPreset1()
{
    auto rft = appliedAdjustment<RFTAdjustment>();
    rft->setBoost(0.5);
    auto tone = appliedAdjustment<ToneAdjustment>();
    tone->setShadows(0.2);
    tone->setRecovery(0.5);
    auto basics = appliedAdjustment<BasicsAdjustment>();
    basics->setVibrancy(0.15);
    return preset("Fix Overexposure (RAW)", {rft, tone, basics});
}

PresetPtr DefaultPresets::tonePreset1()
{
    auto tone = appliedAdjustment<ToneAdjustment>();
    tone->setRecovery(0.5);
    tone->setHighlights(0.75);
    return preset("Hold Highlights", {tone});
}

PresetPtr DefaultPresets::tonePreset2()
{
    auto tone = appliedAdjustment<ToneAdjustment>();
    tone->setShadows(0.3);
    auto basics = appliedAdjustment<BasicsAdjustment>();
    basics->setVibrancy(0.15);
    return preset("Brighten Shadows", {tone, basics});
}

PresetPtr DefaultPresets::rawLighten()
{
    auto rft = appliedAdjustment<RFTAdjustment>();
    rft->setBoost(0.75);
    rft->setShadowBoost(1.0);
    // Set explicitly although it is zero, so the preset does not depend on the default bias of the
    // class.
    rft->setBias(0.0);
    auto tone = appliedAdjustment<ToneAdjustment>();
    tone->setHighlights(0.75);
    tone->setShadows(0.25);
    auto enhance = appliedAdjustment<EnhanceAdjustment>();
    enhance->setDeepen(0.2);
    enhance->setLighten(0.2);
    // The end knots pin black and white in place while the middle knot lifts 0.5 to 0.537125, a
    // gentle brightening of the midtones.
    auto curves = curvesWithMasterKnots({{0, 0}, {0.5, 0.537125}, {1, 1}});
    curves->setOperateOnGray(false);
    return preset("RAW Lighten", {rft, tone, enhance, curves});
}

PresetPtr DefaultPresets::rawUnderexposed()
{
    auto rft = appliedAdjustment<RFTAdjustment>();
    // Boost and bias are zeroed while the shadow boost is 1.0; the darkening itself comes from the
    // exposure of -1.0 set on the tone step below.
    rft->setBoost(0.0);
    rft->setBias(0.0);
    rft->setShadowBoost(1.0);
    auto tone = appliedAdjustment<ToneAdjustment>();
    tone->setExposure(-1.0);
    return preset("RAW: Underexpose", {rft, tone});
}

// The arguments are temperature, then tint. Daylight and Flash share 5500 and differ only in tint,
// 10 against 0, so swapping or dropping the tint would make them identical.
PresetPtr DefaultPresets::wbPreset1() { return whiteBalance("White Balance - Daylight", 5500, 10); }
PresetPtr DefaultPresets::wbPreset2() { return whiteBalance("White Balance - Cloudy", 6500, 10); }
PresetPtr DefaultPresets::wbPreset3() { return whiteBalance("White Balance - Shade", 7500, 10); }
PresetPtr DefaultPresets::wbPreset4() { return whiteBalance("White Balance - Tungsten", 2850, 0); }
PresetPtr DefaultPresets::wbPreset5() { return whiteBalance("White Balance - Fluorescent", 3800, 21); }
PresetPtr DefaultPresets::wbPreset6() { return whiteBalance("White Balance - Flash", 5500, 0); }

PresetPtr DefaultPresets::lowContrastGradeZero()
{
    auto rft = appliedAdjustment<RFTAdjustment>();
    rft->setBias(1.73);
    auto basics = appliedAdjustment<BasicsAdjustment>();
    basics->setContrast(0.3);
    // The black-and-white step is added at its defaults; being applied is all it needs to take
    // part in the preset.
    return preset("Low Contrast (Grade 0)", {rft, basics, appliedAdjustment<BlackAndWhiteAdjustment>()});
}

PresetPtr DefaultPresets::higherContrastGradeTwo()
{
    auto rft = appliedAdjustment<RFTAdjustment>();
    rft->setBias(-0.62);
    auto tone = appliedAdjustment<ToneAdjustment>();
    tone->setRecovery(0.05);
    return preset("Higher Contrast (Grade 2)", {rft, tone, appliedAdjustment<BlackAndWhiteAdjustment>()});
}

PresetPtr DefaultPresets::highContrastGradeFive()
{
    auto rft = appliedAdjustment<RFTAdjustment>();
    rft->setBias(6.6);
    auto tone = appliedAdjustment<ToneAdjustment>();
    tone->setExposure(0.23);
    tone->setRecovery(1.0);
    auto basics = appliedAdjustment<BasicsAdjustment>();
    basics->setContrast(2.0);
    return preset("High Contrast (Grade 5)", {rft, tone, basics, appliedAdjustment<BlackAndWhiteAdjustment>()});
}

PresetPtr DefaultPresets::infrared()
{
    auto bw = appliedAdjustment<BlackAndWhiteAdjustment>();
    // Green dominates at 1.5 and blue is removed entirely, so foliage turns bright and blue skies
    // dark.
    bw->setRed(0.4);
    bw->setGreen(1.5);
    bw->setBlue(0.0);
    return preset("Infrared Simulation", {bw});
}

PresetPtr DefaultPresets::invertImage()
{
    // The falling knots map 0 to 1 and 1 to 0, which turns the picture into its negative.
    return preset("Invert Image", {curvesWithMasterKnots({{0, 1}, {1, 0}})});
}
